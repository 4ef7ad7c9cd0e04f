#pragma once

// Exercises of the packs: a position from a real game and its solution, the solver's moves each the
// only good one. Kinds: mate (the solver mates with its last move, and each of its moves is the only
// one that mates that fast) and the others (each solver move is the engine's choice and every other
// move is at least kOnlyMoveMarginCp worse).

#include <optional>
#include <string>
#include <vector>

#include "engines/process.h"

namespace vesklar::packs {

inline constexpr int kOnlyMoveMarginCp = 150;
// The depth the exercises are checked at, when mined and again by the tests.
inline constexpr int kCheckDepth = 10;

struct Exercise {
  std::string fen;
  std::vector<std::string> solution;  // UCI, solver and opponent moves in turn, the solver first
  bool mate = false;                  // a mate in (solution.size() + 1) / 2
};

// Nothing when the exercise holds at `depth`, else what is wrong with it.
std::optional<std::string> checkExercise(engines::UciProcess& engine, const Exercise& exercise, int depth = kCheckDepth);

}  // namespace vesklar::packs
