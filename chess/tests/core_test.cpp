/*
 * Checks that the start FEN has six space-separated fields and begins with Black's back rank.
 */
#include <gtest/gtest.h>

#include "vesklar/chess/core.h"

TEST(Core, StartFenHasSixFields) {
  const auto fen = vesklar::chess::startFen();
  int spaces = 0;
  for (char c : fen) spaces += c == ' ';
  EXPECT_EQ(spaces, 5);
  EXPECT_EQ(fen.substr(0, 8), "rnbqkbnr");
}
