/*
 * Tests the chess library against fixed expectations: move generation by perft node counts, FEN
 * validation, completion and loading, SAN writing and reading, end-of-game checks, repetition with
 * undo, null moves, position keys and the FEN hash. Most tests loop over a table of inputs and
 * expected outputs, streaming the input into the failure message so a failing row names itself.
 * Positions come from `at` or from a `Game` that is fresh or reloaded with `load` before each
 * check, so no test depends on another's state.
 */
#include <gtest/gtest.h>

#include "vesklar/chess/fen.h"
#include "vesklar/chess/game.h"
#include "vesklar/chess/sha256.h"

#include "test_positions.h"

using namespace vesklar::chess;

namespace {

// One perft row: a FEN, the number of plies to search and the expected count of leaf positions
// reached at that depth.
struct PerftCase {
  const char* fen;
  int depth;
  std::uint64_t nodes;
};

// Published counts (chessprogramming.org perft results); depths kept small for the suite.
const PerftCase PERFT[] = {
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 5, 4865609},
    {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 4, 4085603},
    {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 5, 674624},
    {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 4, 422333},
    {"r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1", 4, 422333},
    {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 4, 2103487},
    {"r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", 4, 3894594},
};

}  // namespace

// Any difference in generated moves at any ply, such as a missed castle, promotion, en passant
// capture or pinned-piece move, changes the leaf count, so a mismatch flags move generation rather
// than a single move.
TEST(Perft, PublishedCounts) {
  for (const auto& c : PERFT) EXPECT_EQ(perft(at(c.fen), c.depth), c.nodes) << c.fen;
}

// Each row breaks one rule while keeping the rest well formed, so the exact message shows which
// check fired; for example "- 0 0" has six fields and a valid clock, so only the move-number check
// can reject it.
TEST(Fen, ValidationMessagesInOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0", "Invalid FEN: must contain six space-delimited fields"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 0", "Invalid FEN: move number must be a positive integer"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - x 1",
       "Invalid FEN: half move counter number must be a non-negative integer"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e4 0 1", "Invalid FEN: en-passant square is invalid"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkx - 0 1", "Invalid FEN: castling availability is invalid"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1", "Invalid FEN: side-to-move is invalid"},
      {"rnbqkbnr/pppppppp/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
       "Invalid FEN: piece data does not contain 8 '/'-delimited rows"},
      {"rnbqkbnr/pppppppp/44/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
       "Invalid FEN: piece data is invalid (consecutive number)"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNX w KQkq - 0 1", "Invalid FEN: piece data is invalid (invalid piece)"},
      {"rnbqkbnr/ppppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
       "Invalid FEN: piece data is invalid (too many squares in rank)"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e3 0 1", "Invalid FEN: illegal en-passant square"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQ1BNR w kq - 0 1", "Invalid FEN: missing white king"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBKKBNR w kq - 0 1", "Invalid FEN: too many white kings"},
      {"rnbq1bnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQ - 0 1", "Invalid FEN: missing black king"},
      {"rnbkkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQ - 0 1", "Invalid FEN: too many black kings"},
      {"rnbqkbnP/pppppppp/8/8/8/8/PPPPPPP1/RNBQKBNR w KQkq - 0 1", "Invalid FEN: some pawns are on the edge rows"},
  };
  // Both the flag and the exact wording are checked, since callers show these strings as they are.
  for (const auto& [fen, message] : cases) {
    FenCheck c = validateFen(fen);
    EXPECT_FALSE(c.ok) << fen;
    EXPECT_EQ(c.error, message) << fen;
  }
  // Bare kings with no castling or en passant square must still pass, so validation needs only the
  // two kings.
  EXPECT_TRUE(validateFen(START_FEN).ok);
  EXPECT_TRUE(validateFen("4k3/8/8/8/8/8/8/4K3 w - - 0 1").ok);
}

// completeFen collapses runs of spaces and fills missing trailing fields with "-", "-", "0" and
// "1", so a FEN ending at the side to move gains all four. fenFourFields keeps placement, side,
// castling and en passant only. normaliseStartFen replaces an unreadable clock pair with "0 1" but
// leaves valid clocks and four-field text untouched. samePosition ignores the en passant square
// and clocks but not the side to move.
TEST(Fen, TreeConventions) {
  EXPECT_EQ(completeFen("  4k3/8/8/8/8/8/8/4K3   w  "), "4k3/8/8/8/8/8/8/4K3 w - - 0 1");
  EXPECT_EQ(completeFen("4k3/8/8/8/8/8/8/4K3 w - -"), "4k3/8/8/8/8/8/8/4K3 w - - 0 1");
  EXPECT_EQ(completeFen("4k3/8/8/8/8/8/8/4K3 w - - 7"), "4k3/8/8/8/8/8/8/4K3 w - - 7 1");
  EXPECT_EQ(fenFourFields(" 4k3/8/8/8/8/8/8/4K3  w -  - 3 9 "), "4k3/8/8/8/8/8/8/4K3 w - -");
  EXPECT_EQ(normaliseStartFen("4k3/8/8/8/8/8/8/4K3 w - - x 0"), "4k3/8/8/8/8/8/8/4K3 w - - 0 1");
  EXPECT_EQ(normaliseStartFen("4k3/8/8/8/8/8/8/4K3 w - - 5 17"), "4k3/8/8/8/8/8/8/4K3 w - - 5 17");
  EXPECT_EQ(normaliseStartFen("4k3/8/8/8/8/8/8/4K3 w - -"), "4k3/8/8/8/8/8/8/4K3 w - -");
  EXPECT_TRUE(samePosition("8/8/8/8/4Pp2/8/8/K6k b - e3 0 1", "8/8/8/8/4Pp2/8/8/K6k b - - 3 9"));
  EXPECT_FALSE(samePosition("8/8/8/8/8/8/8/K6k b - -", "8/8/8/8/8/8/8/K6k w - -"));
}

// After 1.e4 with no black pawn beside e4, the square is written as "-"; with a pawn on d4 it
// becomes "e3". In the pinned case, d4xe3 would clear both pawns from the fourth rank and expose
// the a4 king to the h4 rook, so "-" is written again.
TEST(Fen, EnPassantWrittenOnlyWhenCapturable) {
  Game g;
  ASSERT_TRUE(g.move("e4", false));
  EXPECT_EQ(g.fen(), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
  ASSERT_TRUE(g.load("rnbqkbnr/ppp1pppp/8/8/3p4/8/PPPPPPPP/RNBQKBNR w KQkq - 0 3"));
  ASSERT_TRUE(g.move("e4", false));
  EXPECT_EQ(g.fen(), "rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 3");
  // pinned capturer: the king on the rank would be exposed
  ASSERT_TRUE(g.load("8/8/8/8/k2p3R/8/4P3/4K3 w - - 0 1"));
  ASSERT_TRUE(g.move("e4", false));
  EXPECT_EQ(g.fen(), "8/8/8/8/k2pP2R/8/8/4K3 b - - 0 1");
}

// What validates loads as written: any white space that validation takes between fields, loading
// takes too (a vertical tab once shifted the fields and the move number came out 0), and clocks of
// any length load as valid clocks.
TEST(Fen, WhatValidatesLoadsAsWritten) {
  // Each row pairs text containing tabs, vertical tabs, form feeds or CR LF between fields with
  // the canonical FEN that loading writes back.
  const struct {
    const char* fen;
    const char* loaded;
  } cases[] = {
      {"4k3/8/8/8/8/8/8/R3K3 w\vQ\t\v- 0 1", "4k3/8/8/8/8/8/8/R3K3 w Q - 0 1"},
      {"4k3/8/8/8/8/8/8/4K3 b\f-\f-\f3\f40", "4k3/8/8/8/8/8/8/4K3 b - - 3 40"},
      {"4k3/8/8/8/8/8/8/4K3\tw\r\n-  -\t7 12", "4k3/8/8/8/8/8/8/4K3 w - - 7 12"},
      // Clocks too long for an int are held at 999,999,999 rather than wrapped to negative numbers.
      {"4k3/8/8/8/8/8/8/4K3 w - - 07777777777 30", "4k3/8/8/8/8/8/8/4K3 w - - 999999999 30"},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 99999999999999999999", "4k3/8/8/8/8/8/8/4K3 w - - 0 999999999"},
  };
  // Validation and setFen must both accept each row, and fen() must rewrite it with single spaces
  // and clamped clocks, so "07777777777" comes back as 999999999.
  for (const auto& c : cases) {
    ASSERT_TRUE(validateFen(c.fen).ok) << c.loaded;
    Position pos;
    ASSERT_TRUE(pos.setFen(c.fen)) << c.loaded;
    EXPECT_EQ(pos.fen(), c.loaded);
  }
}

// Only K survives: white has king e1 and rook h1 but no rook on a1, and black has no rooks, so Q,
// k and q are dropped on load.
TEST(Fen, CastlingRightsNeedKingAndRookAtHome) {
  EXPECT_EQ(at("4k3/8/8/8/8/8/8/4K2R w KQkq - 0 1").fen(), "4k3/8/8/8/8/8/8/4K2R w K - 0 1");
}

TEST(San, WritingAndDisambiguation) {
  struct Case {
    const char* fen;
    const char* uci;
    const char* san;
  };
  // Disambiguation rows: knights on b1 and f3 both reach d2, so the file is added; rooks on a1 and
  // a3 share a file, so the rank is added; queens on c1, c3 and e3 all reach d2, so c3 needs both
  // file and rank.
  const Case cases[] = {
      {"4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1", "b1d2", "Nbd2"},
      {"4k3/8/8/8/8/R7/8/R3K3 w - - 0 1", "a1a2", "R1a2"},
      {"4k3/8/8/8/8/R7/8/R3K3 w - - 0 1", "a3a2", "R3a2"},
      {"k7/8/8/8/8/2Q1Q3/8/2Q1K3 w - - 0 1", "c3d2", "Qc3d2"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", "O-O"},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8c8", "O-O-O"},
      {"4k3/3P4/8/8/8/8/8/4K3 w - - 0 1", "d7d8q", "d8=Q+"},
      {"7k/8/6K1/8/8/8/8/R7 w - - 0 1", "a1a8", "Ra8#"},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", "exd6"},
      {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", "0000", "--"},
  };
  // Each row is a full round trip: UCI to move, move to SAN, SAN back to the same move under
  // Strict, and move back to the same UCI text.
  for (const auto& c : cases) {
    Position p = at(c.fen);
    Move m = parseUci(p, c.uci);
    ASSERT_FALSE(m.isNone()) << c.uci;
    EXPECT_EQ(moveToSan(p, m), c.san) << c.fen;
    EXPECT_EQ(parseSan(p, c.san, SanReading::Strict), m) << c.san;
    EXPECT_EQ(moveToUci(m), c.uci);
  }
  // As "--": no null move out of check.
  EXPECT_TRUE(parseUci(at("4k3/8/8/8/8/8/8/4K2r w - - 0 1"), "0000").isNone());
}

// Strict takes SAN as moveToSan writes it, plus check and annotation suffixes. Permissive also
// takes long algebraic, coordinate moves and needless disambiguation. A move no piece can make,
// such as Nf5, and empty text fail under both.
TEST(San, StrictAndPermissiveReading) {
  Position start;
  struct Case {
    const char* text;
    bool strict;
    bool permissive;
  };
  const Case cases[] = {
      {"Nf3", true, true},   {"Nf3+", true, true},  {"Nf3!?", true, true}, {"Ng1f3", false, true},
      {"e2e4", false, true}, {"e2-e4", false, true}, {"Ngf3", false, true}, {"Nf5", false, false},
      {"xyz", false, false}, {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!parseSan(start, c.text, SanReading::Strict).isNone(), c.strict) << c.text;
    EXPECT_EQ(!parseSan(start, c.text, SanReading::Permissive).isNone(), c.permissive) << c.text;
  }
  // Strict still accepts a promotion without "=", while Permissive takes a coordinate promotion
  // with a lowercase piece letter and castling written with zeros.
  Position promo = at("4k3/3P4/8/8/8/8/8/4K3 w - - 0 1");
  EXPECT_EQ(moveToUci(parseSan(promo, "d8Q", SanReading::Strict)), "d7d8q");
  EXPECT_EQ(moveToUci(parseSan(promo, "d7d8n", SanReading::Permissive)), "d7d8n");
  Position castle = at("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
  EXPECT_EQ(moveToUci(parseSan(castle, "0-0-0", SanReading::Permissive)), "e1c1");
}

// Same-colour bishops (c1 and f8 are both light squares) count as insufficient, while
// opposite-colour bishops, two knights or a single pawn do not. isGameOver is checked as the OR of
// the three flags only for these rows.
TEST(Game, EndOfGameTests) {
  struct Case {
    const char* fen;
    bool checkmate, stalemate, insufficient;
  };
  const Case cases[] = {
      {"7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", true, false, false},
      {"7k/8/6Q1/8/8/8/8/K7 b - - 0 1", false, true, false},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", false, false, true},
      {"4k3/8/8/8/8/8/8/4KN2 w - - 0 1", false, false, true},
      {"4k3/8/8/8/8/8/8/4KB2 w - - 0 1", false, false, true},
      {"4kb2/8/8/8/8/8/8/2B1K3 w - - 0 1", false, false, true},   // both bishops on light squares
      {"4k1b1/8/8/8/8/8/8/2B1K3 w - - 0 1", false, false, false},  // opposite colours
      {"4k3/8/8/8/8/8/8/3NKN2 w - - 0 1", false, false, false},
      {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", false, false, false},
  };
  for (const auto& c : cases) {
    Game g;
    ASSERT_TRUE(g.load(c.fen));
    EXPECT_EQ(g.isCheckmate(), c.checkmate) << c.fen;
    EXPECT_EQ(g.isStalemate(), c.stalemate) << c.fen;
    EXPECT_EQ(g.isInsufficientMaterial(), c.insufficient) << c.fen;
    EXPECT_EQ(g.isGameOver(), c.checkmate || c.stalemate || c.insufficient) << c.fen;
  }
  Game fifty;
  // A halfmove clock of 100 makes the fifty-move draw hold even though a pawn is still on the
  // board.
  ASSERT_TRUE(fifty.load("4k3/8/8/8/8/8/4P3/4K3 w - - 100 80"));
  EXPECT_TRUE(fifty.isDrawByFiftyMoves());
  EXPECT_TRUE(fifty.isDraw());
}

// The four-ply knight shuffle returns to the start position, so after eight plies it has occurred
// three times: at the start, after ply 4 and after ply 8. undo must drop that occurrence and the
// last history entry, leaving seven moves ending with Ng1.
TEST(Game, ThreefoldRepetitionAndUndo) {
  Game g;
  for (const char* m : {"Nf3", "Nf6", "Ng1", "Ng8", "Nf3", "Nf6", "Ng1"}) ASSERT_TRUE(g.move(m, true)) << m;
  EXPECT_FALSE(g.isThreefoldRepetition());
  ASSERT_TRUE(g.move("Ng8", true));
  EXPECT_TRUE(g.isThreefoldRepetition());
  EXPECT_TRUE(g.undo());
  EXPECT_FALSE(g.isThreefoldRepetition());
  EXPECT_EQ(g.history().size(), 7u);
  EXPECT_EQ(g.history().back().san, "Ng1");
}

// A rejected SAN move quotes the text, while a rejected square move quotes a JSON object of from
// and to. Neither changes the position. A double pawn push reports flags "b"; at the start there
// are 20 legal moves, and two of them are for the g8 knight.
TEST(Game, MovesAndErrors) {
  Game g;
  std::string error;
  EXPECT_FALSE(g.move("e5", false, &error));
  EXPECT_EQ(error, "Invalid move: e5");
  EXPECT_FALSE(g.move(parseSquare("e2"), parseSquare("e5"), NO_PIECE_TYPE, &error));
  EXPECT_EQ(error, "Invalid move: {\"from\":\"e2\",\"to\":\"e5\"}");
  EXPECT_EQ(g.fen(), START_FEN);
  auto r = g.move(parseSquare("e2"), parseSquare("e4"), NO_PIECE_TYPE);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->san, "e4");
  EXPECT_EQ(r->lan, "e2e4");
  EXPECT_EQ(r->flags, "b");
  EXPECT_EQ(r->before, START_FEN);
  EXPECT_EQ(g.moves().size(), 20u);
  EXPECT_EQ(g.moves(parseSquare("g8")).size(), 2u);
  // promotion needs its piece
  ASSERT_TRUE(g.load("4k3/3P4/8/8/8/8/8/4K3 w - - 0 1"));
  // A promotion without a piece is refused, and a knight promotion reports "p". A promotion piece
  // given with a king move is ignored.
  EXPECT_FALSE(g.move(parseSquare("d7"), parseSquare("d8"), NO_PIECE_TYPE));
  EXPECT_EQ(g.move(parseSquare("d7"), parseSquare("d8"), KNIGHT)->flags, "p");
  EXPECT_EQ(g.move(parseSquare("e8"), parseSquare("e7"), QUEEN)->san, "Ke7");  // letter ignored
}

// A null move flips the side and raises the halfmove clock from 3 to 4, while the move number
// stays 10 because white passed. In check it is refused with its own message.
TEST(Game, NullMove) {
  Game g;
  ASSERT_TRUE(g.load("4k3/8/8/8/8/8/4P3/4K3 w - - 3 10"));
  auto r = g.move("--", false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->san, "--");
  EXPECT_EQ(g.fen(), "4k3/8/8/8/8/8/4P3/4K3 b - - 4 10");
  ASSERT_TRUE(g.load("4k3/8/8/8/8/8/4r3/4K3 w - - 0 1"));
  std::string error;
  EXPECT_FALSE(g.move("--", false, &error));
  EXPECT_EQ(error, "Null move not allowed when in check");
}

// Passing from black clears e3, hands the move to white and raises the move number from 1 to 2.
// Unreadable clocks "7 x" come out as "0 1". Fewer than four fields, a side in check or text that
// is not a FEN all give nullopt.
TEST(Fen, NullMovePosition) {
  EXPECT_EQ(nullMovePosition("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"),
            "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2");
  EXPECT_EQ(nullMovePosition("4k3/8/8/8/8/8/4P3/4K3 w - - 7 x"), "4k3/8/8/8/8/8/4P3/4K3 b - - 0 1");
  EXPECT_EQ(nullMovePosition("4k3/8/8/8/8/8/4P3/4K3 w -"), std::nullopt);  // fewer than four fields
  EXPECT_EQ(nullMovePosition("4k3/8/8/8/8/8/4r3/4K3 w - -"), std::nullopt);  // in check
  EXPECT_EQ(nullMovePosition("not a fen at all"), std::nullopt);
}

// sanEquivalent(played, expected) ignores spaces, check marks and annotations. played may omit a
// disambiguator that expected has (Nd2 against Nbd2) but not add or change one. The capture mark
// must agree in both directions.
TEST(San, Equivalence) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"Nf3", "Nf3+", true},  {"Nd2", "Nbd2", true},  {"Nbd2", "Nd2", false}, {"Nb1d2", "Nbd2", false},
      {"Rxe1", "R1xe1!", true}, {"e4", "e4!?", true},  {"exd5", "cxd5", false}, {"Nd2", "Bd2", false},
      {" O-O ", "O-O+", true}, {"Qh4xe1", "Qh4xe1", true}, {"Qxd5+", "Qxd5", true}, {"Nxd2", "Nd2", false},
      {"Nd2", "Nxd2", false},  {"Rad1", "Rad1?!", true},
  };
  for (const auto& [played, expected, match] : cases)
    EXPECT_EQ(sanEquivalent(played, expected), match) << played << " vs " << expected;
}

// Both games reach the same position by different move orders, so both keys agree. key leaves out
// the en passant square and keyWithEp includes it, so x and y differ only in keyWithEp; side to
// move always changes key.
TEST(Keys, SamePositionSameKeyEnPassantVariant) {
  Game a, b;
  for (const char* m : {"Nf3", "Nf6", "e4"}) ASSERT_TRUE(a.move(m, true));
  for (const char* m : {"e4", "Nf6", "Nf3"}) ASSERT_TRUE(b.move(m, true));
  EXPECT_EQ(a.position().key(), b.position().key());
  EXPECT_EQ(a.position().keyWithEp(), b.position().keyWithEp());
  Position x = at("4k3/8/8/8/3pP3/8/8/4K3 b - e3 0 1"), y = at("4k3/8/8/8/3pP3/8/8/4K3 b - - 0 1");
  EXPECT_EQ(x.key(), y.key());
  EXPECT_NE(x.keyWithEp(), y.keyWithEp());
  EXPECT_NE(at("4k3/8/8/8/8/8/8/4K3 w - - 0 1").key(), at("4k3/8/8/8/8/8/8/4K3 b - - 0 1").key());
}

// The cheap key of a written FEN is the position's own key, castling rights the position drops
// included; malformed placements, sides and castling fields give none.
TEST(Keys, WrittenFenKeyIsThePositionsKey) {
  // completeFen fills the missing clocks so `at` can parse the four-field rows, while
  // keyOfWrittenFen works on the text as given.
  for (const char* fen : {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
                          "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -",
                          "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                          "4k3/8/8/8/8/8/8/R3K2R b KQkq - 3 40", "4k3/8/8/8/8/8/8/4K2R w KQkq -",
                          "8/8/8/8/8/8/8/K6k w - -"})
    EXPECT_EQ(keyOfWrittenFen(fen), at(completeFen(fen)).key()) << fen;
  // Rows rejected: empty text, placement only, side "x", seven ranks, a rank of nine squares (K, 7
  // and k), nine ranks, an unknown letter z and a castling letter X.
  for (const char* fen : {"", "8/8/8/8/8/8/8/K6k", "8/8/8/8/8/8/8/K6k x - -", "8/8/8/8/8/8/K6k w - -",
                          "8/8/8/8/8/8/8/K7k w - -", "8/8/8/8/8/8/8/K6k/8 w - -", "8/8/8/8/8/8/8/K5zk w - -",
                          "8/8/8/8/8/8/8/K6k w KX -"})
    EXPECT_FALSE(keyOfWrittenFen(fen).has_value()) << fen;
}

// sha256Hex is checked against standard digests of "", "abc" and a thousand 'a's. fenHash hashes
// only the four position fields, so the start FEN's clocks are left out.
TEST(Hash, FenHashIsSha256OfFourFields) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256Hex(std::string(1000, 'a')), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
  EXPECT_EQ(fenHash(START_FEN), sha256Hex("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -"));
}
