#pragma once
// Legal move generation into a fixed array (no allocation), and perft.

#include <cstdint>

#include "vesklar/chess/position.h"

namespace vesklar::chess {

// All legal moves of the side to move.
void generateLegal(const Position& pos, MoveList& list);
inline int countLegal(const Position& pos) {
  MoveList list;
  generateLegal(pos, list);
  return list.size();
}
// The legal move from-to(-promotion), or Move::none(). A missing promotion piece finds nothing.
Move findLegal(const Position& pos, Square from, Square to, PieceType promotion);

std::uint64_t perft(const Position& pos, int depth);

}  // namespace vesklar::chess
