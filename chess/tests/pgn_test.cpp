/*
 * Tests PGN reading, writing, merging and streaming. The helpers read one game, optionally keeping
 * the [%…] commands, and collect main-line SANs. streamGames feeds a file to PgnStreamReader in
 * chunks of any size and gathers its games, and summary prints a game as "[Event] {comment}
 * moves". freshId hands out ids from a counter that lives across tests. Most stream tests repeat
 * with chunk sizes 1, 7 and the whole file, so that splitting the bytes never changes the games.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "vesklar/chess/fen.h"
#include "vesklar/chess/game.h"
#include "vesklar/chess/pgn_reader.h"
#include "vesklar/chess/pgn_text.h"
#include "vesklar/chess/merge_pgn.h"
#include "vesklar/chess/pgn_writer.h"
#include "vesklar/chess/position.h"

using namespace vesklar::chess;

namespace {

PgnGame read(const std::string& text, bool server = false) {
  PgnReadOptions o;
  // The server reading keeps [%eval], [%csl] and [%cal], while the default reading drops them, as
  // ServerKeepsEvalAndDrawings shows.
  o.keepCommands = server;
  auto g = readPgnGame(text, o);
  if (!g) throw std::runtime_error("unreadable");
  return *g;
}

std::vector<std::string> sans(const PgnGame& g, bool mainOnly) {
  std::vector<std::string> out;
  for (const auto& n : g.nodes)
    if (!mainOnly || n.isMainLine) out.push_back(n.san);
  return out;
}

// The games of a file fed in chunks of the given size.
std::vector<PgnGame> streamGames(const std::string& file, size_t chunk, PgnStreamStats* stats = nullptr) {
  std::vector<PgnGame> games;
  // Each game is copied out, and the callback answers true for every game.
  PgnStreamReader reader({}, PgnEncoding::Auto, [&](PgnGame& g) {
    games.push_back(g);
    return true;
  });
  // The last chunk is shorter when the size does not divide the file.
  for (size_t i = 0; i < file.size(); i += chunk) reader.feed(file.data() + i, std::min(chunk, file.size() - i));
  // finish is what hands on a game that is still open when the bytes end.
  reader.finish();
  if (stats) *stats = reader.stats();
  return games;
}

// A game in one line: its Event, its starting comment and its main line.
std::string summary(const PgnGame& g) {
  std::string out;
  if (const std::string* event = g.header("Event")) out += "[" + *event + "] ";
  if (g.startingComment) out += "{" + *g.startingComment + "} ";
  for (const auto& san : sans(g, true)) out += san + " ";
  // Drops the one trailing space. An empty game stays "".
  if (!out.empty()) out.pop_back();
  return out;
}

using Strings = std::vector<std::string>;

int counter = 0;
// Gives "-1", "-2", and so on. MergePgn reads counter afterwards to work out which id a created
// node got.
std::string freshId() { return "-" + std::to_string(++counter); }

}  // namespace

TEST(PgnReader, VariationsCommentsClocksSymbols) {
  auto g = read("1. e4 e5 2. Nf3 (2. f4 exf4) 2... Nc6");
  EXPECT_EQ(sans(g, true), (Strings{"e4", "e5", "Nf3", "Nc6"}));
  ASSERT_EQ(g.nodes.size(), 6u);
  // Nodes come in reading order: e4, e5, Nf3, f4, exf4, Nc6. So f4, at index 3, hangs off e5 (temp
  // id 1) as its second child.
  const PgnNode& f4 = g.nodes[3];
  EXPECT_EQ(f4.san, "f4");
  EXPECT_EQ(f4.parentTempId, 1);
  EXPECT_EQ(f4.orderIndex, 1);
  EXPECT_FALSE(f4.isMainLine);
  EXPECT_FALSE(g.nodes[4].isMainLine);

  g = read("{Intro} 1. e4 {Best by test} (1. d4 {Solid}) 1... e5");
  EXPECT_EQ(g.startingComment, "Intro");
  EXPECT_EQ(g.nodes[0].commentAfter, "Best by test");
  EXPECT_EQ(g.nodes[1].commentAfter, "Solid");
  EXPECT_EQ(g.nodes[2].san, "e5");
  // After the variation, e5 continues from e4 (temp id 0) and not from d4.
  EXPECT_EQ(g.nodes[2].parentTempId, 0);

  g = read("1. e4 { [%clk 1:30:05.7] } e5");
  // 1:30:05.7 reads as 5405 seconds here, and the clock command is taken out of the comment,
  // leaving no text.
  EXPECT_EQ(g.nodes[0].cbAnnotations->clk, 5405);
  EXPECT_EQ(g.nodes[0].commentAfter, std::nullopt);

  g = read("1. e4!? $14 e5 $140 2. Nf3 ?? Nc6 !");
  EXPECT_EQ(g.nodes[0].nag, 5);
  EXPECT_EQ(g.nodes[0].nag2, 14);
  EXPECT_EQ(g.nodes[1].cbAnnotations->nag3, 140);
  EXPECT_EQ(g.nodes[2].nag, 4);
  EXPECT_EQ(g.nodes[3].nag, 1);

  g = read("1. e4 Xx9 e5 2. Ng1f3 Nb8c6 3. Bb5 a6 4. Ba4 b5 5. Bb3 O-O 5... Nf6 6. 0-0");
  // Long forms like Ng1f3 and the zero form 0-0 are read. Unknown tokens and moves that cannot be
  // played are skipped and counted.
  EXPECT_EQ(sans(g, true), (Strings{"e4", "e5", "Nf3", "Nc6", "Bb5", "a6", "Ba4", "b5", "Bb3", "Nf6", "O-O"}));
  EXPECT_EQ(g.skippedTokens, 2);  // Xx9 and Black's impossible O-O
}

// The first token written as a move that cannot be played is kept with where it stands, so that an
// import can name it; stray words are no move.
TEST(PgnReader, TheFirstIllegalMoveIsNamedWithItsPlace) {
  struct Case {
    std::string text;
    std::string token;  // empty: none
    int moveNumber;
    bool white, inVariation;
    int line, column;
    size_t nodesBefore;
  };
  for (const Case& c : std::vector<Case>{
           {"1. e4 e5 2. Ke3 Nf6 3. Nc3", "Ke3", 2, true, false, 1, 13, 2},
           {"[White \"A\"]\n\n1. e4 (1. d4 d5 2. Bxh7) 1... e5 2. Qxf7", "Bxh7", 2, true, true, 3, 20, 3},
           {"1. d4 Qh4 2. c4", "Qh4", 1, false, false, 1, 7, 1},
           {"1. e4 e5 2. Nf3 Nc6\r\n3. O-O Nf6", "O-O", 3, true, false, 2, 4, 4},
           {"{\xC3\xA9\xC3\xA9} 1.Ke2", "Ke2", 1, true, false, 1, 8, 0},
           {"1. e4 Xx9 e5 2. Nf3 zz *", "", 0, false, false, 0, 0, 0},
       }) {
    const PgnGame g = read(c.text);
    if (c.token.empty()) {
      EXPECT_FALSE(g.illegalMove) << c.text << ": " << g.illegalMove->token;
      continue;
    }
    ASSERT_TRUE(g.illegalMove) << c.text;
    const PgnIllegalMove& m = *g.illegalMove;
    EXPECT_EQ(m.token, c.token) << c.text;
    EXPECT_EQ(m.moveNumber, c.moveNumber) << c.text;
    EXPECT_EQ(m.white, c.white) << c.text;
    EXPECT_EQ(m.inVariation, c.inVariation) << c.text;
    EXPECT_EQ(m.line, c.line) << c.text;
    EXPECT_EQ(m.column, c.column) << c.text;
    EXPECT_EQ(m.nodesBefore, c.nodesBefore) << c.text;
  }
}

// Each game of a file knows the line it starts on, however the bytes were cut into chunks.
TEST(PgnStream, GamesKnowTheirFirstLine) {
  const std::string file =
      "\r\n[White \"A\"]\r\n\r\n1. e4 *\r\n\r\n\r\n[White \"B\"]\r\n[Black \"C\"]\r\n\r\n1. e4 e5 2. Ke3 *\r\n"
      "1. d4 d5 2. Ke3 *\r\n";
  // A chunk of 1 or 2 splits each "\r\n" pair across calls.
  for (size_t chunk : {size_t(1), size_t(2), size_t(7), file.size()}) {
    const auto games = streamGames(file, chunk);
    ASSERT_EQ(games.size(), 3u) << chunk;
    EXPECT_EQ(games[0].firstLine, 2) << chunk;
    EXPECT_EQ(games[1].firstLine, 7) << chunk;
    ASSERT_TRUE(games[1].illegalMove) << chunk;
    EXPECT_EQ(games[1].firstLine + games[1].illegalMove->line - 1, 10) << chunk;
    ASSERT_TRUE(games[2].illegalMove) << chunk;
    EXPECT_EQ(games[2].firstLine + games[2].illegalMove->line - 1, 11) << chunk;
  }
}

TEST(PgnReader, HeadersAndEndOfGame) {
  // A repeated tag keeps its last value, so there are two headers. The result 1-0 ends the game,
  // and 2. c4 after it is not read.
  auto g = read("[Event \"A \\\"quoted\\\" \\\\ name\"]\r\n[Site \"x\"]\r\n[Event \"Again\"]\r\n\r\n"
                "1. d4 d5 1-0 2. c4 [Event \"next\"]");
  EXPECT_EQ(*g.header("Event"), "Again");
  EXPECT_EQ(g.headers.size(), 2u);
  EXPECT_EQ(sans(g, false), (Strings{"d4", "d5"}));
  // A tag after moves starts the next game, so only this game's moves are read.
  g = read("[White \"a\"]\n\n1. d4 d5 2. c4 [Event \"next\"]\n\n1. e4");
  EXPECT_EQ(sans(g, false), (Strings{"d4", "d5", "c4"}));
  // A stray closing brace or bracket is skipped, and a comment left open runs to the end of the
  // text.
  g = read("1. e4 } e5 ) 2. Nf3 {unterminated");
  EXPECT_EQ(sans(g, true), (Strings{"e4", "e5", "Nf3"}));
  EXPECT_EQ(g.nodes[2].commentAfter, "unterminated");
  // A result inside a variation does not end the game.
  g = read("[Event \"v\\\"\"]\n1. e4 (1. d4 *) e5 *");
  EXPECT_EQ(*g.header("Event"), "v\"");
  EXPECT_EQ(sans(g, true), (Strings{"e4", "e5"}));
  // a start position that cannot be loaded makes the PGN unreadable
  EXPECT_FALSE(readPgnGame("[FEN \"8/8/8/8 w - - 0 1\"]\n\n1. e4"));
  // Spaces around the FEN are trimmed, and move numbers start from its fullmove 12 with Black to
  // move.
  g = read("[SetUp \"1\"]\n[FEN \" 4k3/8/8/8/8/8/4P3/4K3 b - - 0 12 \"]\n\n12... Kd7 13. e4");
  EXPECT_EQ(g.startingFen, "4k3/8/8/8/8/8/4P3/4K3 b - - 0 12");
  EXPECT_EQ(g.nodes[0].moveNumber, 12);
  EXPECT_FALSE(g.nodes[0].isWhiteMove);
  EXPECT_EQ(g.nodes[1].moveNumber, 13);
}

TEST(PgnReader, ServerKeepsEvalAndDrawings) {
  // 0.35 pawns becomes 35 with the mate flag off, and #-3 becomes a mate of -3.
  auto g = read("1. e4 { [%eval 0.35] [%csl Ge4,Rd5] [%cal Ge2e4] good } e5 { [%eval #-3] }", true);
  ASSERT_TRUE(g.nodes[0].cbAnnotations);
  EXPECT_EQ(g.nodes[0].cbAnnotations->eval, (Eval{false, 35}));
  EXPECT_EQ(g.nodes[0].cbAnnotations->squares->size(), 2u);
  EXPECT_EQ((*g.nodes[0].cbAnnotations->arrows)[0], (CbArrow{"e2", "e4", "G"}));
  EXPECT_EQ(g.nodes[0].commentAfter, "good");
  EXPECT_EQ(g.nodes[1].cbAnnotations->eval, (Eval{true, -3}));
  auto client = read("1. e4 { [%eval 0.35] [%csl Ge4] }");
  EXPECT_EQ(client.nodes[0].cbAnnotations, std::nullopt);
}

TEST(PgnWriter, MainLineVariationsAndBlocks) {
  auto g = read("{Intro} 1. e4 {Best} (1. d4 d5 2. c4) 1... e5 2. Nf3 $1 Nc6 (2... d6 {Philidor}) 3. Bb5");
  NodeList nodes = pgnNodesToList(g);
  // Node 5 is Nf3: the reading order is e4, d4, d5, c4, e5, Nf3.
  nodes[5].cbAnnotations = CbAnnotations{3723.25, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  nodes[5].boardAnnotations = BoardAnnotations{std::vector<BoardArrow>{{"e2", "e4", "#ff0000"}, {"e2", "e4", "rgb(60,130,240)"}},
                                               std::vector<std::pair<std::string, std::string>>{{"e4", "y"}, {"z9", "R"}},
                                               std::nullopt, std::nullopt};
  PgnHeaders h;
  h.white = "Cap\"a\nblanca";
  h.date = "1921-03-15";
  h.result = "1-0";
  h.startingComment = g.startingComment;
  h.eco = "C60";
  std::string pgn = writePgn(h, nodes);
  // The expected text shows that missing tags are written as "?", the quote becomes an apostrophe,
  // the line break becomes a space and the date uses dots. Of the two arrows on e2e4 only one, in
  // blue, is written, and the square z9 is dropped.
  EXPECT_EQ(pgn,
            "[Event \"?\"]\n[Site \"?\"]\n[Date \"1921.03.15\"]\n[Round \"?\"]\n[White \"Cap'a blanca\"]\n"
            "[Black \"?\"]\n[Result \"1-0\"]\n[ECO \"C60\"]\n\n"
            "{ Intro } 1. e4 { Best } (1. d4 d5 2. c4) 1... e5 2. Nf3 $1 { [%clk 1:02:03.25] [%csl Ye4] [%cal Be2e4] }"
            " 2... Nc6 (2... d6 { Philidor }) 3. Bb5 1-0\n");
}

// Tag values with quotes, backslashes and line breaks: each writer's tag stays one readable line and
// reads back as the value (the game object keeps quotes; the tree writer has always turned them
// into apostrophes).
TEST(PgnWriter, TagValuesReadBack) {
  struct Case {
    const char* value;
    const char* gameTag;  // as Game::pgn writes it
    const char* readBack;
    const char* treeReadBack;  // through writePgn
  };
  const Case cases[] = {
      {"Stockfish (nivell 4)", "\"Stockfish (nivell 4)\"", "Stockfish (nivell 4)", "Stockfish (nivell 4)"},
      {"The \"Immortal\" game", "\"The \\\"Immortal\\\" game\"", "The \"Immortal\" game", "The 'Immortal' game"},
      {"C:\\games\\", "\"C:\\\\games\\\\\"", "C:\\games\\", "C:\\games\\"},
      {"\\\"", "\"\\\\\\\"\"", "\\\"", "\\'"},
      {"two\nlines", "\"two lines\"", "two lines", "two lines"},
  };
  for (const Case& c : cases) {
    Game game;
    ASSERT_TRUE(game.move("e4", true));
    game.setHeader("Event", c.value);
    game.setHeader("Result", "1-0");
    const std::string text = game.pgn();
    // Game::pgn escapes quotes and backslashes and turns a line break into a space, as the gameTag
    // column shows.
    EXPECT_NE(text.find(std::string("[Event ") + c.gameTag + "]\n"), std::string::npos) << text;
    auto back = readPgnGame(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back->header("Event"), c.readBack) << text;
    EXPECT_EQ(*back->header("Result"), "1-0") << text;
    EXPECT_EQ(sans(*back, true), (Strings{"e4"})) << text;

    PgnHeaders h;
    h.event = c.value;
    // The same value written by writePgn reads back with the apostrophe form of treeReadBack.
    const std::string tree = writePgn(h, pgnNodesToList(*back));
    auto treeBack = readPgnGame(tree);
    ASSERT_TRUE(treeBack) << tree;
    EXPECT_EQ(*treeBack->header("Event"), c.treeReadBack) << tree;
    EXPECT_EQ(sans(*treeBack, true), (Strings{"e4"})) << tree;
  }
}

TEST(PgnWriter, OpenEndRepeatsTheMove) {
  auto g = read("1. e4 e5");
  NodeList nodes = pgnNodesToList(g);
  AddMoveRequest r;
  // Ids from pgnNodesToList follow reading order, so "1" is e5. "a" and "b" become its analysis
  // children, and "c" continues from "a".
  r.parentId = "1";
  r.from = "g1";
  r.to = "f3";
  r.asAnalysis = true;
  nodes = addMove(nodes, std::nullopt, r, "a").value->nodes;
  r.from = "f1";
  r.to = "c4";
  nodes = addMove(nodes, std::nullopt, r, "b").value->nodes;
  r.parentId = "a";
  r.from = "b8";
  r.to = "c6";
  nodes = addMove(nodes, std::nullopt, r, "c").value->nodes;
  std::string pgn = writePgn(PgnHeaders{}, nodes);
  // e5 has no main continuation, so each variation repeats "1... e5" before the analysis moves.
  EXPECT_NE(pgn.find("1. e4 e5 (1... e5 2. Nf3 Nc6) (1... e5 2. Bc4) *\n"), std::string::npos) << pgn;
}

TEST(MergePgn, AtTheStartAtANodeAndAdoptingTheStart) {
  auto base = read("1. e4 e5 2. Nf3");
  NodeList nodes = pgnNodesToList(base);
  // e4 gains a comment (one update), while e5 and Nf3 match as they are. f4 and Nc6 are the two
  // nodes created.
  auto m = mergePgn(nodes, std::nullopt, "1. e4 {King pawn} e5 2. Nf3 (2. f4) Nc6 $1", std::nullopt, freshId);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m.value->created, 2);
  EXPECT_EQ(m.value->updated, 1);
  EXPECT_EQ(m.value->matched, 2);
  ASSERT_EQ(m.value->createdNodes.size(), 2u);
  const Node& f4 = m.value->nodes[3];
  EXPECT_EQ(f4.moveSan, "f4");
  EXPECT_EQ(f4.orderIndex, 2);  // after the existing children, keeping the PGN's own index
  EXPECT_FALSE(f4.isMainLine);
  EXPECT_TRUE(m.value->nodes[4].isMainLine);
  EXPECT_EQ(m.value->nodes[4].nag, 1);

  // the whole game merged at a middle node: only the continuation, renumbered
  auto whole = mergePgn(nodes, std::nullopt, "1. d4 d5 2. e4 e5 3. Nf3 Nc6 4. Bb5", std::optional<std::optional<std::string>>("0"),
                        freshId);
  // The anchor "0" is the position after 1. e4, with Black to move, and this PGN never reaches it.
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error.failure, TreeFailure::PositionNotInPgn);
  auto mid = mergePgn(nodes, std::nullopt, "[Event \"x\"]\n1. Nf3 Nf6 2. e4 e5 3. Bc4", std::optional<std::optional<std::string>>("1"),
                      freshId);
  ASSERT_FALSE(mid.ok());  // e4 e5 without White's knight move first is another position
  auto cont = mergePgn(nodes, std::nullopt, "1. c4 e5 2. e4 Nc6 3. Nf3 Nf6 4. d4", std::optional<std::optional<std::string>>("2"),
                       freshId);
  ASSERT_FALSE(cont.ok());
  // 1. Nf3 e5 2. e4 reaches the same position as node "2", after 1. e4 e5 2. Nf3. So only Nc6, Bb5
  // and a6 are added.
  auto ok = mergePgn(nodes, std::nullopt, "1. Nf3 e5 2. e4 Nc6 3. Bb5 a6", std::optional<std::optional<std::string>>("2"), freshId);
  ASSERT_TRUE(ok.ok()) << ok.error.message();
  EXPECT_EQ(ok.value->created, 3);
  const Node& bb5 = ok.value->nodes[4];
  EXPECT_EQ(bb5.moveSan, "Bb5");
  EXPECT_EQ(bb5.moveNumber, 3);
  // The three new ids came out in order Nc6, Bb5, a6, so Bb5's parent, Nc6, got counter - 2.
  EXPECT_EQ(bb5.parentId, std::string("-") + std::to_string(counter - 2));

  auto missing = mergePgn(nodes, std::nullopt, "1. e4", std::optional<std::optional<std::string>>("77"), freshId);
  EXPECT_EQ(missing.error.failure, TreeFailure::AnchorNotFound);
  auto start = mergePgn(nodes, std::nullopt, "[FEN \"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1\"]\n1. e4", std::nullopt, freshId);
  EXPECT_EQ(start.error.failure, TreeFailure::PgnStartDiffers);
  auto empty = mergePgn(nodes, std::nullopt, "[Event \"x\"]\n*", std::nullopt, freshId);
  EXPECT_EQ(empty.error.failure, TreeFailure::PgnWithoutGame);
  // An empty tree takes on the PGN's starting FEN and starting comment instead of reporting a
  // different start.
  auto adopt = mergePgn({}, std::nullopt, "[FEN \"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1\"]\n{Endgame} 1. e4 Kd7", std::nullopt, freshId);
  ASSERT_TRUE(adopt.ok());
  EXPECT_EQ(adopt.value->startingFen, "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
  EXPECT_EQ(adopt.value->startingComment, "Endgame");
  EXPECT_EQ(adopt.value->created, 2);
}

TEST(PgnText, SmallRules) {
  EXPECT_TRUE(looksLikePgn("[Event \"x\"]"));
  EXPECT_TRUE(looksLikePgn("blah 1. e4"));
  // A move number glued to its move still counts as PGN.
  EXPECT_TRUE(looksLikePgn("12.Nf3"));
  EXPECT_FALSE(looksLikePgn("version 1.2 is out"));
  EXPECT_FALSE(looksLikePgn("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"));
  // The byte-order mark is dropped. Bytes that are not UTF-8 are read as Windows-1252, where 0x93
  // and 0x94 are curly quotes.
  EXPECT_EQ(decodePgnBytes("\xEF\xBB\xBFGr\xC3\xBCnfeld"), "Gr\xC3\xBCnfeld");
  EXPECT_EQ(decodePgnBytes("Gr\xFCnfeld \x93x\x94"), "Gr\xC3\xBCnfeld \xE2\x80\x9Cx\xE2\x80\x9D");
  // Dots and spaces around the dash are dropped, "?-?" falls back to the second argument, and long
  // names stop at 120 characters.
  EXPECT_EQ(downloadName("Alpha, A. - Beta, B.", "game-1"), "Alpha, A-Beta, B.pgn");
  EXPECT_EQ(downloadName("?-?", "game-12"), "game-12.pgn");
  EXPECT_EQ(downloadName("My:  games.PGN", "x"), "My games.pgn");
  EXPECT_EQ(downloadName(std::string(200, 'a'), "x"), std::string(120, 'a') + ".pgn");
  // 5400 seconds is 1:30 and prints as "130" after the prefix. 59 seconds is 0:00.
  EXPECT_EQ(clockAsText(5400, "W"), "W130");
  EXPECT_EQ(clockAsText(59, "B"), "B000");
  EXPECT_EQ(formatClock(3723.25), "1:02:03.25");
  EXPECT_EQ(formatClock(65), "0:01:05");
  EXPECT_EQ(drawingColorLetter("#eb4034"), 'R');
  EXPECT_EQ(drawingColorLetter("g"), 'G');
  EXPECT_EQ(drawingColorLetter("rgba(250, 200, 30, 0.5)"), 'Y');
  // A colour that is not recognised gives 'G'.
  EXPECT_EQ(drawingColorLetter("purple"), 'G');
  EXPECT_EQ(gameStartingFen(""), std::nullopt);
  // The standard start gives no starting FEN, even with other move counters. A four-field FEN is
  // completed with "0 1".
  EXPECT_EQ(gameStartingFen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 3 9"), std::nullopt);
  EXPECT_EQ(gameStartingFen("4k3/8/8/8/8/8/4P3/4K3 w - -"), "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
}

TEST(PgnText, EngineLines) {
  auto pgn = engineLinesToPgn("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
                              {{"f1b5", "a7a6", "b5a4"}, {"d2d4", "e5d4"}, {"f1c4", "zzzz"}});
  ASSERT_TRUE(pgn);
  EXPECT_EQ(*pgn,
            "[SetUp \"1\"]\n[FEN \"r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3\"]\n\n"
            "3.Bb5 (3.d4 exd4) (3.Bc4) a6 4.Ba4 *");
  auto black = engineLinesToPgn("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", {{"e7e5", "g1f3"}});
  EXPECT_NE(black->find("\n\n1...e5 2.Nf3 *"), std::string::npos);
  EXPECT_FALSE(engineLinesToPgn(START_FEN, {}));
  // No lines, an illegal first move or an unreadable FEN give no PGN.
  EXPECT_FALSE(engineLinesToPgn(START_FEN, {{"e2e5"}}));
  EXPECT_FALSE(engineLinesToPgn("garbage", {{"e2e4"}}));
}

TEST(PgnStream, ManyGamesBrokenOnesSkippedAndWindows1252) {
  std::string file =
      "[Event \"one\"]\n[White \"M\xFCller\"]\n\n1. e4 e5 1-0\n\n"
      "[Event \"broken\"]\n[FEN \"8/8/8/8/8/8/8/8 w - - 0 1\"]\n\n1. e4 *\n\n"
      "[Event \"headers only\"]\n[Result \"*\"]\n\n"
      "[Event \"two\"]\r\n\r\n1. d4 (1. c4) d5 *\r\n";
  for (size_t chunk : {size_t(1), size_t(7), file.size()}) {
    PgnStreamStats stats;
    // The empty-board FEN game is skipped and counted. The tags-only game is kept with no nodes,
    // and M\xFCller is decoded from Windows-1252.
    std::vector<PgnGame> games = streamGames(file, chunk, &stats);
    ASSERT_EQ(games.size(), 3u) << chunk;
    EXPECT_EQ(stats.skipped, 1u);
    EXPECT_EQ(*games[0].header("White"), "M\xC3\xBCller");
    EXPECT_EQ(games[1].nodes.size(), 0u);
    EXPECT_EQ(*games[2].header("Event"), "two");
    // d4, its variation c4, and d5 make three nodes.
    EXPECT_EQ(games[2].nodes.size(), 3u);
  }
}

// Games without tags end at their result; results inside comments, variations and escape lines do not
// end a game, and a tag section after a result starts exactly one new game.
TEST(PgnStream, GamesSplitAtResults) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> games;
  };
  const std::vector<Case> cases = {
      {"separate lines", "1. e4 e5 2. Nf3 Nc6 1-0\n\n1. d4 d5 0-1\n1. c4 *\n", {"e4 e5 Nf3 Nc6", "d4 d5", "c4"}},
      {"one line", "1. e4 e5 1-0 1. d4 d5 0-1 1. c4 1/2-1/2 1. Nf3 *", {"e4 e5", "d4 d5", "c4", "Nf3"}},
      {"windows line ends", "1. e4 1/2-1/2\r\n\r\n1. d4 *\r\n", {"e4", "d4"}},
      {"result on its own line", "1. e4 e5\n1-0\n1. d4\n0-1\n", {"e4 e5", "d4"}},
      {"result glued to a comment", "1. e4 1-0{end}1. d4 *", {"e4", "{end} d4"}},
      {"two results", "1. e4 1-0 *\n1. d4 *", {"e4", "d4"}},
      {"symbol before the result", "1. e4 $1 1-0 1. d4 *", {"e4", "d4"}},
      {"result in a comment", "1. e4 {1-0 or 0-1?} e5 *\n1. d4 *", {"e4 e5", "d4"}},
      {"result in a rest-of-line comment", "1. e4 ; resigns 1-0 (\ne5 *\n1. d4 *", {"e4 e5", "d4"}},
      {"result in a variation", "1. e4 (1. d4 0-1) e5 1-0\n1. c4 *", {"e4 e5", "c4"}},
      {"result in a nested variation", "1. e4 (1. d4 (1. c4 *) d5 1/2-1/2) e5 *\n1. Nf3 *", {"e4 e5", "Nf3"}},
      {"variation over lines", "1. e4 (1. d4\n0-1\n) e5 *\n1. c4 *", {"e4 e5", "c4"}},
      {"comment over lines", "1. e4 {a long note\n1-0 ( ;\nends here} e5 *\n1. d4 *", {"e4 e5", "d4"}},
      {"comment before the next game", "1. e4 1-0\n{Second game}\n1. d4 *", {"e4", "{Second game} d4"}},
      {"escape line between games", "1. e4 *\n% 1. d4 0-1 from the tool\n1. c4 *", {"e4", "c4"}},
      {"tags after a result", "[Event \"a\"]\n\n1. e4 1-0\n\n[Event \"b\"]\n\n1. d4 *\n", {"[a] e4", "[b] d4"}},
      {"tags after a result and a comment", "1. e4 1-0 {final}\n\n[Event \"b\"]\n1. d4 *", {"e4", "[b] d4"}},
      {"no tags after tags", "[Event \"a\"]\n\n1. e4 1-0\n\n1. d4 *\n", {"[a] e4", "d4"}},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {size_t(1), size_t(7), c.file.size()}) {
      std::vector<std::string> got;
      for (const auto& g : streamGames(c.file, chunk)) got.push_back(summary(g));
      EXPECT_EQ(got, c.games) << c.name << ", chunks of " << chunk;
    }
  }
}

// A bracketed line in the tags that is not a tag pair is skipped (the tags after it are read), and a
// variation opened before the first move opens nothing: either once took the whole game off its
// main line.
TEST(PgnReader, BrokenTagLinesAndEarlyVariationsKeepTheMainLine) {
  const struct {
    const char* name;
    std::string text;
    std::string game;
  } cases[] = {
      {"broken tag", "[Event \"a\"]\n[Opening(\"King's Indian\"]\n[Round \"2\"]\n\n1. d4 Nf6 2. c4 *\n",
       "[a] d4 Nf6 c4"},
      {"broken tag first", "[Opening (x]\n[Event \"b\"]\n\n1. e4 (1. d4) e5 *\n", "[b] e4 e5"},
      {"variation before the first move", "[Event \"c\"]\n\n(1. e4 e5) *\n", "[c] e4 e5"},
      {"after a starting comment", "[Event \"d\"]\n\n{Note} ( 1. e4 ) *\n", "[d] {Note} e4"},
  };
  for (const auto& c : cases) {
    PgnGame g = read(c.text);
    EXPECT_EQ(summary(g), c.game) << c.name;
    if (c.text.find("Round") != std::string::npos) {
      EXPECT_EQ(*g.header("Round"), "2");
    }
    for (size_t chunk : {size_t(1), size_t(5), c.text.size()}) {
      // Doubling the text checks that each broken case also ends where the next copy begins.
      auto games = streamGames(c.text + c.text, chunk);
      ASSERT_EQ(games.size(), 2u) << c.name << ", chunks of " << chunk;
      for (const auto& streamed : games) EXPECT_EQ(summary(streamed), c.game) << c.name << ", chunks of " << chunk;
    }
  }
}

// An oversized game without tags is counted as skipped and the game after its result is still read.
TEST(PgnStream, OversizedGameWithoutTagsThenNextGame) {
  std::string file = "1. e4 {";
  const std::string line(99, 'x');
  while (file.size() <= PgnStreamReader::MAX_GAME_BYTES) file += line + "\n";
  file += "} e5 1-0 1. d4 *\n1. c4 *\n";
  PgnStreamStats stats;
  // The whole file comes as one chunk, so only the size limit can cut the first game short.
  std::vector<PgnGame> games = streamGames(file, file.size(), &stats);
  EXPECT_EQ(stats.skipped, 1u);
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(summary(games[0]), "d4");
  EXPECT_EQ(summary(games[1]), "c4");
}

// Every corpus game read, written and read again gives the same tree.
TEST(PgnRoundTrip, Corpus) {
  size_t games = 0, nodes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(VESKLAR_CORPUS_DIR)) {
    if (entry.path().extension() != ".pgn") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string bytes = ss.str();
    PgnReadOptions server;
    server.keepCommands = true;
    PgnStreamReader reader(server, PgnEncoding::Auto, [&](PgnGame& g) {
      ++games;
      NodeList list = pgnNodesToList(g);
      nodes += list.size();
      // The key the reader hands on (castling and side included, from its incremental updates) is the
      // one the position's FEN gives.
      for (const Node& n : list) {
        Position fromFen;
        // Checks that the incremental position key on each node equals the key a position loaded
        // from the node's FEN gives.
        const bool same = fromFen.setFen(completeFen(n.fen)) && fromFen.key() == n.positionKey;
        EXPECT_TRUE(same) << entry.path() << " " << n.moveSan << " " << n.fen;
        // This callback answers false only on a mismatch and true on every other path.
        if (!same) return false;
      }
      PgnHeaders h;
      h.startingFen = gameStartingFen(g.startingFen);
      h.startingComment = g.startingComment;
      PgnWriteOptions w;
      // Evals are written so that the server reading gets back the same cbAnnotations.
      w.evals = true;
      std::string text = writePgn(h, list, w);
      auto again = readPgnGame(text, server);
      EXPECT_TRUE(again) << text;
      if (!again) return true;
      NodeList second = pgnNodesToList(*again);
      EXPECT_EQ(again->startingComment, g.startingComment);
      EXPECT_EQ(second.size(), list.size()) << entry.path() << "\n" << text;
      for (size_t i = 0; i < std::min(second.size(), list.size()); ++i) {
        const Node &a = list[i], &b = second[i];
        // Compares node by node in list order, which assumes the writer keeps the reading order of
        // the tree.
        bool same = a.parentId == b.parentId && a.moveSan == b.moveSan && a.fen == b.fen && a.isMainLine == b.isMainLine &&
                    a.orderIndex == b.orderIndex && a.moveNumber == b.moveNumber && a.nag == b.nag && a.nag2 == b.nag2 &&
                    a.commentBefore == b.commentBefore && a.commentAfter == b.commentAfter && a.cbAnnotations == b.cbAnnotations;
        EXPECT_TRUE(same) << entry.path() << " node " << i << " " << a.moveSan << "\n" << text;
        if (!same) return false;
      }
      return true;
    });
    reader.feed(bytes.data(), bytes.size());
    reader.finish();
  }
  // The corpus game count is fixed, so a change in game splitting shows up here.
  EXPECT_EQ(games, 980u);
  EXPECT_GT(nodes, 50000u);
}

// Damaged PGN text is read without hanging or crashing: cut, spliced and sprinkled with PGN symbols.
TEST(PgnReader, DamagedTextIsReadSafely) {
  std::ifstream in(std::string(VESKLAR_CORPUS_DIR) + "/tatamast22.pgn", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str().substr(0, 20000);
  const std::string symbols = "{}()[];$!?.-0123456789 abcdefghKQRBNOx\n\"%";
  std::uint64_t seed = 7;
  auto random = [&seed](size_t n) {
    // A fixed-seed 64-bit linear congruential step makes every run damage the text the same way.
    // The upper bits are used because they vary more than the low ones.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return size_t((seed >> 33) % n);
  };
  size_t games = 0;
  for (int round = 0; round < 300; ++round) {
    // Takes a slice of up to 3000 bytes from a random place, then inserts 20 PGN symbols at random
    // spots.
    std::string damaged = text.substr(random(text.size()), 1 + random(3000));
    for (int k = 0; k < 20; ++k) damaged.insert(random(damaged.size() + 1), 1, symbols[random(symbols.size())]);
    if (readPgnGame(damaged)) ++games;
    PgnStreamReader reader({}, PgnEncoding::Auto, [](PgnGame&) { return true; });
    reader.feed(damaged.data(), damaged.size());
    reader.finish();
  }
  // Some damaged slices must still read as games, so the reader is not simply refusing everything.
  EXPECT_GT(games, 0u);
}
