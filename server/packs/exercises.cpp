/*
 * Replays an exercise's solution on its position and, before each solver move, takes the engine's
 * two best lines to prove that the move is the engine's pick and the only good one. Mate exercises
 * must mate in exactly the solver moves left, with no second line mating as fast, and must end in
 * checkmate. The other exercises need the best line to lead the second by kOnlyMoveMarginCp.
 * Opponent moves are only checked for legality.
 */
#include "packs/exercises.h"

#include "engines/search.h"
#include "vesklar/chess/movegen.h"
#include "vesklar/chess/position.h"
#include "vesklar/chess/san.h"

namespace vesklar::packs {

namespace {

// A score from the side to move, mates as big numbers (a shorter mate is bigger).
int value(const engines::SearchInfo& line) {
  // Mate in 1 scores 99999 and mate in 2 scores 99998; being mated in 1 (-1) scores -99999, below
  // being mated in 2 at -99998, so longer resistance ranks higher.
  if (line.mate) return *line.mate > 0 ? 100000 - *line.mate : -100000 - *line.mate;
  return line.cp.value_or(0);
}

}  // namespace

std::optional<std::string> checkExercise(engines::UciProcess& engine, const Exercise& exercise, int depth) {
  chess::Position pos;
  if (!pos.setFen(exercise.fen)) return "the position does not load";
  if (exercise.solution.empty() || exercise.solution.size() % 2 == 0)
    return "the solution must end with a solver move";
  engine.write("ucinewgame");
  // A five-ply solution gives 3 solver moves, and mateIn below then counts 3, 2 and 1 at plies 0,
  // 2 and 4.
  const int solverMoves = static_cast<int>(exercise.solution.size() + 1) / 2;
  for (std::size_t i = 0; i < exercise.solution.size(); ++i) {
    const std::string& uci = exercise.solution[i];
    const chess::Move move = chess::parseUci(pos, uci);
    if (move == chess::Move::none()) return "move " + std::to_string(i + 1) + " (" + uci + ") is not legal";
    if (i % 2 == 0) {
      const int mateIn = solverMoves - static_cast<int>(i / 2);
      chess::MoveList legal;
      chess::generateLegal(pos, legal);
      // A forced move cannot count as the only good choice, and the two-line comparison below
      // would have no second move to compare against.
      if (legal.size() < 2) return "move " + std::to_string(i + 1) + " is the only legal one";
      const auto lines = engines::searchToDepth(engine, {pos.fen(), depth, 2, {}}, [] { return true; });
      if (!lines || lines->size() < 2) return "the engine gave no second line at move " + std::to_string(i + 1);
      const auto& best = (*lines)[0];
      const auto& second = (*lines)[1];
      if (best.pv.front() != uci)
        return "move " + std::to_string(i + 1) + " (" + uci + ") is not the engine's choice " + best.pv.front();
      // The mate check needs the exact distance, so a faster mate found by the engine also fails.
      if (exercise.mate) {
        if (!best.mate || *best.mate != mateIn)
          return "move " + std::to_string(i + 1) + " does not mate in " + std::to_string(mateIn);
        if (second.mate && *second.mate > 0 && *second.mate <= mateIn)
          return "move " + std::to_string(i + 1) + " is not the only mate: " + second.pv.front() + " mates too";
      } else if (value(best) - value(second) < kOnlyMoveMarginCp) {
        return "move " + std::to_string(i + 1) + " (" + uci + ") is not the only good move: " + second.pv.front() +
               " is within " + std::to_string(kOnlyMoveMarginCp) + " cp";
      }
    }
    pos.doMove(move);
  }
  // The last solver move must leave the opponent in check with no legal reply.
  if (exercise.mate) {
    chess::MoveList legal;
    chess::generateLegal(pos, legal);
    if (!pos.inCheck() || legal.size() != 0) return "the solution does not end in mate";
  }
  return std::nullopt;
}

}  // namespace vesklar::packs
