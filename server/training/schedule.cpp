/*
 * Applies one training attempt to a game's progress: counters always grow, a success climbs the
 * review ladder, and a failure resets the streak and keeps the one-day default.
 */
#include "training/schedule.h"

namespace vesklar::training {

Scheduled schedule(const Progress& before, const Attempt& attempt) {
  static constexpr int kLadder[] = {1, 3, 7, 14, 30};
  Scheduled out{before, 1};
  Progress& p = out.progress;
  ++p.attempts;
  p.totalCorrectMoves += attempt.correctMoves;
  p.totalWrongMoves += attempt.wrongMoves;
  if (attempt.success) {
    ++p.successes;
    ++p.consecutiveSuccesses;
    // Streaks past five stay on the last rung, so a sixth success in a row still gives 30 days.
    const long long step = p.consecutiveSuccesses < 5 ? p.consecutiveSuccesses : 5;
    out.dueInDays = kLadder[step - 1];
  } else {
    ++p.failures;
    p.consecutiveSuccesses = 0;
  }
  p.state = attempt.success && p.consecutiveSuccesses >= 4 ? "mastered" : "learning";
  return out;
}

}  // namespace vesklar::training
