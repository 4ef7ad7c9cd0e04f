#pragma once
// Positions from FEN for the chess tests; a FEN that does not load fails the test that asked.

#include <gtest/gtest.h>

#include <string>

#include "vesklar/chess/position.h"

namespace vesklar::chess {

inline Position at(const std::string& fen) {
  Position p;
  EXPECT_TRUE(p.setFen(fen)) << fen;
  return p;
}

}  // namespace vesklar::chess
