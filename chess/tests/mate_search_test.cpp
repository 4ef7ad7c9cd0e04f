#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "vesklar/chess/fen.h"
#include "vesklar/chess/mate_search.h"
#include "vesklar/chess/movegen.h"
#include "vesklar/chess/san.h"

#include "test_positions.h"

using namespace vesklar::chess;

namespace {

const std::string LEGACY = "r5k1/5Npp/8/8/2Q5/8/8/7K w - - 0 1";  // Nh6+ Kh8 Qg8+ Rxg8 Nf7#
const std::string KRK_QUIET = "k7/8/2K5/8/8/8/8/7R w - - 0 1";   // Kb6 (or Kc7) then the rook mates
const std::string KRK_SIX = "k7/8/8/8/8/2K5/8/1R6 w - - 0 1";    // mate in six, out of reach

struct MateCase {
  const char* name;
  std::string fen;
  int maxMoves;
  std::uint64_t budget;
  const char* onlyFirst;  // SAN, or "" for any first move
  MateAnswer answer;
  int moves;          // for a mate
  const char* first;  // for a mate: the first move expected, or "" when several mate as fast
};

const MateCase MATES[] = {
    {"back rank", "6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", 1, MATE_SEARCH_BUDGET, "", MateAnswer::Mate, 1, "Ra8#"},
    {"shortest of several", "r1bqkbnr/pppp1ppp/2n5/4p3/2B1P3/5Q2/PPPP1PPP/RNB1K1NR w KQkq - 0 1", 3,
     MATE_SEARCH_BUDGET, "", MateAnswer::Mate, 1, "Qxf7#"},
    {"black mates", "r5k1/8/8/8/8/8/5PPP/6K1 b - - 0 1", 1, MATE_SEARCH_BUDGET, "", MateAnswer::Mate, 1, "Ra1#"},
    {"promotion mates", "k7/2P5/1K6/8/8/8/8/8 w - - 0 1", 1, MATE_SEARCH_BUDGET, "", MateAnswer::Mate, 1, ""},
    {"queen sacrifice", "2r3k1/5ppp/8/8/8/8/4QPPP/4R1K1 w - - 0 1", 2, MATE_SEARCH_BUDGET, "", MateAnswer::Mate, 2,
     "Qe8+"},
    {"smothered", "4r2k/6pp/7N/8/8/1Q6/8/7K w - - 0 1", 2, MATE_SEARCH_BUDGET, "", MateAnswer::Mate, 2, "Qg8+"},
    {"double check, sacrifice, smothered", LEGACY, 3, MATE_SEARCH_BUDGET, "", MateAnswer::Mate, 3, "Nh6+"},
    {"a quiet first move", KRK_QUIET, 2, MATE_SEARCH_BUDGET, "", MateAnswer::Mate, 2, ""},
    // Checks exist (Qe8+, Rh8+, Ra1+), none of them mates at once.
    {"only checks that do not mate", "2r3k1/5ppp/8/8/8/8/4QPPP/4R1K1 w - - 0 1", 1, MATE_SEARCH_BUDGET, "",
     MateAnswer::None, 0, ""},
    {"checks that do not mate, quiet mate later", KRK_QUIET, 1, MATE_SEARCH_BUDGET, "", MateAnswer::None, 0, ""},
    {"one move short", LEGACY, 2, MATE_SEARCH_BUDGET, "", MateAnswer::None, 0, ""},
    {"nothing to mate with", "4k3/8/8/8/8/8/8/4K3 w - - 0 1", 3, MATE_SEARCH_BUDGET, "", MateAnswer::None, 0, ""},
    {"stalemated side to move", "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", 3, MATE_SEARCH_BUDGET, "", MateAnswer::None, 0, ""},
    {"checkmated side to move", "7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", 3, MATE_SEARCH_BUDGET, "", MateAnswer::None, 0, ""},
    // Qf7 leaves Black without a move but not in check: that is a draw, whatever follows.
    {"stalemate is no mate", "7k/8/5QK1/8/8/8/8/8 w - - 0 1", 3, MATE_SEARCH_BUDGET, "Qf7", MateAnswer::None, 0, ""},
    {"the mating move of that position", "7k/8/5QK1/8/8/8/8/8 w - - 0 1", 3, MATE_SEARCH_BUDGET, "Qf8",
     MateAnswer::Mate, 1, "Qf8#"},
    // A drill's question: does the move played force mate within the moves the solution had left?
    {"alternative first move", LEGACY, 3, MATE_SEARCH_BUDGET, "Nh6", MateAnswer::Mate, 3, "Nh6+"},
    {"a check that lets the king out", LEGACY, 3, MATE_SEARCH_BUDGET, "Nd8+", MateAnswer::None, 0, ""},
    {"budget out before the mate", LEGACY, 3, 100, "", MateAnswer::BudgetOut, 0, ""},
    {"budget out on a long mate", KRK_SIX, 6, MATE_SEARCH_BUDGET, "", MateAnswer::BudgetOut, 0, ""},
};

}  // namespace

TEST(ForcedMate, AnswersTable) {
  for (const auto& c : MATES) {
    SCOPED_TRACE(c.name);
    const Position pos = at(c.fen);
    const Move only = *c.onlyFirst ? parseSan(pos, c.onlyFirst) : Move::none();
    ASSERT_TRUE(!*c.onlyFirst || only != Move::none());
    const MateResult r = forcedMate(pos, c.maxMoves, c.budget, only);
    EXPECT_EQ(mateAnswerName(r.answer), std::string(mateAnswerName(c.answer)));
    EXPECT_LE(r.visited, c.budget);
    if (c.answer == MateAnswer::BudgetOut) {
      EXPECT_EQ(r.visited, c.budget);
    }
    if (c.answer != MateAnswer::Mate) continue;
    EXPECT_EQ(r.moves, c.moves);
    if (*c.first) {
      EXPECT_EQ(moveToSan(pos, r.firstMove), c.first);
    }
    if (*c.onlyFirst) {
      EXPECT_EQ(r.firstMove, only);
    }
    // The first move reported starts a mate of that length, and no shorter one.
    EXPECT_EQ(forcedMate(pos, r.moves, c.budget, r.firstMove).answer, MateAnswer::Mate);
    if (r.moves > 1) {
      EXPECT_EQ(forcedMate(pos, r.moves - 1, c.budget).answer, MateAnswer::None);
    }
  }
}

TEST(ForcedMate, QuietFirstMoveIsNoCheck) {
  const Position pos = at(KRK_QUIET);
  const MateResult r = forcedMate(pos, 2, MATE_SEARCH_BUDGET);
  ASSERT_EQ(r.answer, MateAnswer::Mate);
  EXPECT_FALSE(pos.givesCheck(r.firstMove)) << moveToSan(pos, r.firstMove);
}

TEST(ForcedMate, IllegalFirstMoveFindsNothing) {
  const Position pos = at(LEGACY);
  const MateResult r = forcedMate(pos, 3, MATE_SEARCH_BUDGET, Move(parseSquare("a1"), parseSquare("a8")));
  EXPECT_EQ(r.answer, MateAnswer::None);
  EXPECT_EQ(r.visited, 0u);
}

TEST(ForcedMate, QuestionsInTextRefuseBadInput) {
  struct Case {
    MateQuestion q;
    const char* error;  // "" when the question is searched
  };
  const Case cases[] = {
      {{"x", 2, 100, ""}, "Invalid FEN: must contain six space-delimited fields"},
      {{LEGACY, 0, 100, ""}, "The number of moves must be a whole number from 1 to 50"},
      {{LEGACY, 51, 100, ""}, "The number of moves must be a whole number from 1 to 50"},
      {{LEGACY, 2.5, 100, ""}, "The number of moves must be a whole number from 1 to 50"},
      {{LEGACY, std::nan(""), 100, ""}, "The number of moves must be a whole number from 1 to 50"},
      {{LEGACY, 3, 0, ""}, "The budget must be a whole number of positions from 1 to 1000000000"},
      {{LEGACY, 3, 1e12, ""}, "The budget must be a whole number of positions from 1 to 1000000000"},
      {{LEGACY, 3, 100, "Qxa8"}, "Invalid move: Qxa8"},
      {{LEGACY, 3, 100, "--"}, "Invalid move: --"},
      {{LEGACY, 3, 60000, "f7h6"}, ""},
      {{LEGACY, 3, 60000, "Nh6+"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.q.fen + " " + c.q.firstMove);
    const MateReply r = answerMateQuestion(c.q);
    if (*c.error) {
      ASSERT_TRUE(r.error.has_value());
      EXPECT_EQ(*r.error, c.error);
      EXPECT_EQ(r.result.visited, 0u);
    } else {
      ASSERT_FALSE(r.error.has_value()) << *r.error;
      EXPECT_EQ(r.result.answer, MateAnswer::Mate);
      EXPECT_EQ(r.san, "Nh6+");
      EXPECT_EQ(r.uci, "f7h6");
    }
  }
}

// The search relies on telling checks without making the moves: it must agree with making them,
// over castling, en passant (discovered along the rank too), promotions and discovered checks.
TEST(GivesCheck, AgreesWithMakingTheMove) {
  const char* fens[] = {
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
      "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
      "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
      "5k2/8/8/8/8/8/8/4K2R w K - 0 1",  // castling gives check
  };
  std::uint64_t checks = 0, moves = 0;
  std::function<void(const Position&, int)> walk = [&](const Position& pos, int depth) {
    MoveList list;
    generateLegal(pos, list);
    for (Move m : list) {
      Position next = pos;
      next.doMove(m);
      ++moves;
      checks += next.inCheck();
      ASSERT_EQ(pos.givesCheck(m), next.inCheck()) << pos.fen() << " " << moveToUci(m);
      if (depth > 1) walk(next, depth - 1);
    }
  };
  for (const char* fen : fens) walk(at(fen), 3);
  EXPECT_GT(checks, 1000u);  // the walk did meet checks of every kind
  EXPECT_GT(moves, checks);
}
