#pragma once

// The review ladder of a trained game: what one attempt does to its counters, state and next review.
// The offline layer of the interface repeats this rule, so it stays one small pure function.

#include <string>

namespace vesklar::training {

struct Progress {
  std::string state = "new";  // new, learning, mastered
  long long attempts = 0, successes = 0, failures = 0, consecutiveSuccesses = 0;
  long long totalCorrectMoves = 0, totalWrongMoves = 0;
  bool operator==(const Progress&) const = default;
};

struct Attempt {
  bool success = false;
  long long correctMoves = 0, wrongMoves = 0;
};

struct Scheduled {
  Progress progress;
  int dueInDays = 1;  // from the attempt's time
};

// Successes in a row give 1, 3, 7, 14 and then 30 days; a failure brings the game back tomorrow.
// Four successes in a row master it.
Scheduled schedule(const Progress& before, const Attempt& attempt);

}  // namespace vesklar::training
