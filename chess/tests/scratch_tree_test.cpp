// The analysis board's tree: merging a read PGN game into it, and replaying a tree the board sends
// to be stored.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "vesklar/chess/fen.h"
#include "vesklar/chess/position.h"
#include "vesklar/chess/san.h"
#include "vesklar/chess/scratch_tree.h"

using namespace vesklar::chess;

namespace {

// Default start for every Board. Tests that need another position overwrite Board::start before
// the first move is played.
const std::string kStart(START_FEN);

// A board built move by move as the interface builds it: SAN moves, "loc-" ids.
struct Board {
  // The board's tree as last returned by an operation. Each scratch call hands back a whole new
  // list, which replaces this one.
  NodeList nodes;
  std::string start = kStart;
  // Shared counter behind the "loc-N" ids of both play and ids(), so merged nodes continue the
  // board's numbering. After eight played moves, the merge's first new node is loc-9.
  int next = 1;

  // Linear search by id. Throwing makes a lookup of an absent node fail the test instead of
  // returning nothing.
  const Node& get(const std::string& id) const {
    for (const auto& n : nodes)
      if (n.id == id) return n;
    throw std::runtime_error("no node " + id);
  }
  // Plays a SAN move the way the interface sends it. The SAN is resolved in the parent's position
  // (or the start, for a root), reduced to from and to squares plus a promotion letter, and handed
  // to scratchAddMove under the next "loc-" id.
  std::string play(const std::optional<std::string>& parent, const std::string& san) {
    Position pos;
    pos.setFen(completeFen(parent ? get(*parent).fen : start));
    const Move m = parseSan(pos, san, SanReading::Strict);
    if (m.isNone()) throw std::runtime_error("bad move " + san);
    // The promotion letter is char(0) for every other move kind.
    ScratchAddRequest r{parent, squareName(m.from()), squareName(m.to()),
                        m.kind() == MK_PROMOTION ? pieceTypeLetter(m.promotion()) : char(0)};
    auto res = scratchAddMove(nodes, start, r, "loc-" + std::to_string(next++));
    if (!res.ok()) throw std::runtime_error("scratchAddMove failed: " + san);
    // The returned list becomes the board, and the reported node's id is handed back for later
    // calls to use as a parent.
    nodes = res.value->nodes;
    return res.value->node.id;
  }
  // Plays each SAN as the child of the one before, starting under parent, and returns the ids in
  // playing order.
  std::vector<std::string> line(std::optional<std::string> parent, std::initializer_list<const char*> sans) {
    std::vector<std::string> ids;
    // Assigning to parent inside push_back both records the new id and makes it the parent of the
    // next move.
    for (const char* s : sans) ids.push_back(*(parent = play(parent, s)));
    return ids;
  }
  // The returned source captures this and bumps the same counter as play, so it must not outlive
  // the Board it came from.
  IdSource ids() {
    return [this] { return "loc-" + std::to_string(next++); };
  }
  // The board's lines as SAN paths from the start, each node's children in order.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    TreeIndex index(nodes);
    std::vector<std::pair<int, std::string>> stack;
    // Roots are the children of no parent.
    for (int c : index.children(std::nullopt)) stack.emplace_back(c, nodes[size_t(c)].moveSan);
    while (!stack.empty()) {
      auto [i, path] = stack.back();
      stack.pop_back();
      const auto& kids = index.children(nodes[size_t(i)].id);
      if (kids.empty()) out.push_back(path);
      for (int c : kids) stack.emplace_back(c, path + " " + nodes[size_t(c)].moveSan);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A CbAnnotations with only the clock set, used both to preset a node and as the expected value
// after a merge.
CbAnnotations clock(double seconds) {
  CbAnnotations cb;
  cb.clk = seconds;
  return cb;
}

// Reads one game with its comment commands kept, which the merge tests need for the [%clk],
// [%cal], [%eval] and [%csl] commands. An unreadable text throws.
PgnGame pgn(const std::string& text) {
  PgnReadOptions options;
  options.keepCommands = true;  // as /open-pgn reads it
  auto game = readPgnGame(text, options);
  if (!game) throw std::runtime_error("unreadable PGN");
  return *game;
}

// Every node of a merged board is a well-formed scratch node: main line and order normalised, six-field
// positions that follow from the parent's.
void expectWellFormed(const Board& b) {
  // Each node is replayed from its parent's position. The SAN must be legal there and give the
  // stored FEN, the move number must be the full-move number before the move, and the from-square
  // must be present and match.
  TreeIndex index(b.nodes);
  for (const auto& n : b.nodes) {
    Position before;
    ASSERT_TRUE(before.setFen(completeFen(n.parentId ? b.get(*n.parentId).fen : b.start))) << n.id;
    const Move m = parseSan(before, n.moveSan, SanReading::Strict);
    ASSERT_FALSE(m.isNone()) << n.id << " " << n.moveSan;
    Position after = before;
    after.doMove(m);
    EXPECT_EQ(n.fen, after.fen()) << n.id;
    EXPECT_EQ(n.moveNumber, before.fullmoveNumber()) << n.id;
    EXPECT_EQ(*n.fromSquare, squareName(m.from())) << n.id;
    const auto& siblings = index.children(n.parentId);
    // orderIndex must be the node's place in its parent's child list; for example, a second child
    // has orderIndex 1 and sits at index 1 of its siblings.
    EXPECT_EQ(siblings[size_t(n.orderIndex)], index.find(n.id)) << n.id;
    const bool parentMain = !n.parentId || b.get(*n.parentId).isMainLine;
    // A node is main line only when its parent is (or it is a root) and it comes first among its
    // siblings, so the first child of a variation stays off the main line.
    EXPECT_EQ(n.isMainLine, parentMain && n.orderIndex == 0) << n.id;
  }
}

TEST(ScratchMerge, WhereTheGameJoinsTheBoard) {
  const std::string game = "1. e4 e5 2. Nf3 Nc6 3. Bb5 (3. Bc4 Bc5) a6";
  struct Case {
    const char* name;
    std::vector<const char*> board;  // the main line on the board; the anchor is its last move
    int created;
    std::vector<std::string> paths;
  };
  // The game holds eight moves: e4 e5 Nf3 Nc6 Bb5 a6 plus the Bc4 Bc5 variation. A board at
  // 2...Nc6, reached in either move order, takes the four moves after it under its own anchor. A
  // board at 1.d4 d5, which the game never reaches, gets all eight from its start, beside its own
  // line.
  const Case cases[] = {
      {"an empty board takes the whole game", {}, 8,
       {"e4 e5 Nf3 Nc6 Bb5 a6", "e4 e5 Nf3 Nc6 Bc4 Bc5"}},
      {"a position of the game adds only what follows it", {"e4", "e5", "Nf3", "Nc6"}, 4,
       {"e4 e5 Nf3 Nc6 Bb5 a6", "e4 e5 Nf3 Nc6 Bc4 Bc5"}},
      {"reached by another order of moves", {"Nf3", "Nc6", "e4", "e5"}, 4,
       {"Nf3 Nc6 e4 e5 Bb5 a6", "Nf3 Nc6 e4 e5 Bc4 Bc5"}},
      {"a position the game never reaches merges at the board's start", {"d4", "d5"}, 8,
       {"d4 d5", "e4 e5 Nf3 Nc6 Bb5 a6", "e4 e5 Nf3 Nc6 Bc4 Bc5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    std::optional<std::string> anchor;
    // With an empty board list the anchor stays empty, which merges at the board's start.
    for (const char* san : c.board) anchor = b.play(anchor, san);
    auto r = scratchMerge(b.nodes, b.start, anchor, pgn(game), b.ids());
    ASSERT_TRUE(r.ok()) << r.error.message();
    EXPECT_EQ(r.value->created, c.created);
    // No updates, since the game carries no comments or symbols for existing nodes to take.
    EXPECT_EQ(r.value->updated, 0);
    b.nodes = r.value->nodes;
    EXPECT_EQ(b.paths(), c.paths);
    expectWellFormed(b);
  }
}

TEST(ScratchMerge, RefusedWhenNeitherThePositionNorTheStartMatch) {
  Board b;
  // A start with kings and an e-pawn only. The game begins from the standard start, so neither its
  // start nor any position it reaches equals the board's position after e3.
  b.start = "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1";
  const auto e3 = b.play(std::nullopt, "e3");
  auto r = scratchMerge(b.nodes, b.start, e3, pgn("1. e4 e5"), b.ids());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error.code(), "position_not_in_pgn");
  // An id no call has issued.
  auto missing = scratchMerge(b.nodes, b.start, std::string("loc-99"), pgn("1. e4 e5"), b.ids());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error.code(), "anchor_not_found");
}

// A FEN tag that names an en-passant square nobody can take is still the board's position.
TEST(ScratchMerge, EnPassantSquareOfAFenTagDoesNotSplitTheJoin) {
  Board b;
  const auto e4 = b.play(std::nullopt, "e4");
  // The board's own position after e4 records no en-passant square.
  ASSERT_EQ(b.get(e4).fen, "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
  auto r = scratchMerge(b.nodes, b.start, e4,
                        pgn("[FEN \"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1\"]\n\n1... c5 2. Nf3"),
                        b.ids());
  ASSERT_TRUE(r.ok()) << r.error.message();
  // c5 and Nf3 are created under the board's e4.
  EXPECT_EQ(r.value->created, 2);
  b.nodes = r.value->nodes;
  EXPECT_EQ(b.paths(), std::vector<std::string>{"e4 c5 Nf3"});
  expectWellFormed(b);
}

// The game reaches the board's position by a double step, the board by two single ones: the game's
// en-passant capture cannot be played on the board and is left out with its continuation, while the
// game's other moves there are merged.
TEST(ScratchMerge, AMoveThatCannotBePlayedIsSkippedWithItsSubtree) {
  Board b;
  // The board reaches e5 against d5 by single pawn steps and knight moves out and back, so its
  // position has no en-passant right. The game gets there with 3...d5 as a double step.
  const auto ids = b.line(std::nullopt, {"e4", "Nf6", "e5", "Ng8", "Nf3", "d6", "Ng1", "d5"});
  auto r = scratchMerge(b.nodes, b.start, ids.back(), pgn("1. e3 Nf6 2. e4 Ng8 3. e5 d5 4. exd6 (4. Nf3 Nc6) cxd6 (4... exd6)"),
                        b.ids());
  ASSERT_TRUE(r.ok()) << r.error.message();
  // Only 4.Nf3 Nc6 is created. exd6 cannot be played without the en-passant right, and both
  // replies after it go with it.
  EXPECT_EQ(r.value->created, 2);
  b.nodes = r.value->nodes;
  EXPECT_EQ(b.paths(), std::vector<std::string>{"e4 Nf6 e5 Ng8 Nf3 d6 Ng1 d5 Nf3 Nc6"});
  EXPECT_EQ(b.get("loc-9").moveNumber, 5);  // numbered from the board's position, not the game's
  expectWellFormed(b);
}

TEST(ScratchMerge, MovesOnTheBoardOnlyTakeWhatTheyLack) {
  Board b;
  const auto ids = b.line(std::nullopt, {"e4", "e5", "Nf3", "Nc6"});
  // Indexes follow playing order, so nodes[1] is e5, nodes[2] is Nf3 and nodes[3] is Nc6.
  b.nodes[1].commentAfter = "mine";  // e5: has an after-comment, lacks the rest
  b.nodes[2].nag2 = 14;              // Nf3: has a symbol, so takes no symbols
  b.nodes[3].cbAnnotations = clock(60);  // Nc6: has annotations, keeps them whole
  const auto game = pgn(
      "1. e4 {A comment} e5 $1 {theirs} {[%cal Gd2d4]} 2. Nf3 $1 {[%eval 0.3] [%csl Re4]} Nc6 {[%eval -0.1]} "
      "3. Bb5 $2 $15 {[%clk 0:01:30] [%cal Rb5c6,Ga2a4]}");
  auto r = scratchMerge(b.nodes, b.start, std::nullopt, game, b.ids());
  ASSERT_TRUE(r.ok()) << r.error.message();
  EXPECT_EQ(r.value->created, 1);
  EXPECT_EQ(r.value->updated, 3);  // e4, e5, Nf3; Nc6 received nothing
  b.nodes = r.value->nodes;
  EXPECT_EQ(b.get(ids[0]).commentAfter, "A comment");
  EXPECT_EQ(b.get(ids[1]).commentAfter, "mine");
  EXPECT_EQ(b.get(ids[1]).nag, 1);
  ASSERT_TRUE(b.get(ids[1]).cbAnnotations);
  EXPECT_EQ(b.get(ids[1]).cbAnnotations->arrows->size(), 1u);
  EXPECT_EQ(b.get(ids[2]).nag, std::nullopt);
  EXPECT_EQ(b.get(ids[2]).nag2, 14);
  EXPECT_EQ(b.get(ids[2]).cbAnnotations, game.nodes[2].cbAnnotations);  // eval and squares, whole
  EXPECT_EQ(b.get(ids[3]).cbAnnotations, clock(60));
  // The only created node is appended last.
  const Node& bb5 = b.nodes.back();
  EXPECT_EQ(bb5.moveSan, "Bb5");
  EXPECT_EQ(bb5.nag, 2);
  EXPECT_EQ(bb5.nag2, 15);
  EXPECT_EQ(bb5.cbAnnotations, game.nodes[4].cbAnnotations);
  EXPECT_TRUE(bb5.isMainLine);
  // Merging the same game again finds everything in place.
  auto again = scratchMerge(b.nodes, b.start, std::nullopt, game, b.ids());
  ASSERT_TRUE(again.ok());
  // Nothing is created or updated the second time, because every move and every annotation the
  // merge could add is already on the board.
  EXPECT_EQ(again.value->created, 0);
  EXPECT_EQ(again.value->updated, 0);
}

TEST(ScratchMerge, NewVariationsFollowTheBoardsOwn) {
  Board b;
  const auto e4 = b.play(std::nullopt, "e4");
  // e5 and c6 become e4's first two children.
  b.play(e4, "e5");
  b.play(e4, "c6");
  // An id source that does not know the board's ids: the merge never reuses one.
  int counter = 0;
  // This source starts at loc-1 and would hand out ids the board already uses. The uniqueness
  // check below requires the merge to pass over them.
  auto r = scratchMerge(b.nodes, b.start, e4, pgn("1. e4 c5 (1... e6) (1... c6 2. d4)"),
                        [&counter] { return "loc-" + std::to_string(++counter); });
  ASSERT_TRUE(r.ok());
  b.nodes = r.value->nodes;
  std::set<std::string> ids;
  for (const auto& n : b.nodes) ids.insert(n.id);
  EXPECT_EQ(ids.size(), b.nodes.size());
  std::vector<std::string> order;
  for (const auto& n : b.nodes) {
    if (n.parentId != e4) continue;
    // Grows the vector to fit each orderIndex, so moves land by their index rather than by list
    // order.
    order.resize(std::max<size_t>(order.size(), size_t(n.orderIndex) + 1));
    order[size_t(n.orderIndex)] = n.moveSan;
  }
  // The board's children keep their places and the game's new ones follow in game order: c5, then
  // e6. The game's c6 joins the existing c6, so only 2.d4 is created under it, three nodes in all.
  EXPECT_EQ(order, (std::vector<std::string>{"e5", "c6", "c5", "e6"}));
  EXPECT_EQ(r.value->created, 3);
  expectWellFormed(b);
}

// --- replaying a tree sent to be stored -----------------------------------------------------------------

// The board of a typical analysis: a main line, variations, a promotion, annotations.
Board analysedBoard() {
  Board b;
  // Kings, a b7 pawn about to promote, an e-pawn and a rook with short castling still allowed, at
  // move 30. Promotion, castling and numbering from a later start therefore all appear.
  b.start = "4k3/1P6/8/8/8/8/4P3/4K2R w K - 0 30";
  // Ids follow playing order: loc-1 to loc-4 are this line, loc-5 and loc-6 the Ke7 variation, and
  // loc-7 and loc-8 the second root e4 Kd7.
  const auto main = b.line(std::nullopt, {"b8=Q+", "Kd7", "O-O", "Kc6"});
  b.line(main[0], {"Ke7", "Qb4+"});
  b.line(std::nullopt, {"e4", "Kd7"});
  for (auto& n : b.nodes) {
    // Only loc-2 is annotated. The Kd7 of the second root is off the main line.
    if (n.moveSan == "Kd7" && n.isMainLine) {
      n.nag = 2;
      n.nag2 = 18;
      // A blank after-comment, which the replay is expected to drop.
      n.commentAfter = "  ";
      n.commentBefore = "before";
      n.cbAnnotations = clock(12.5);
      n.cbAnnotations->nag3 = 146;
      n.cbAnnotations->eval = Eval{true, -3};
      n.boardAnnotations = BoardAnnotations{};
      n.boardAnnotations->arrows = std::vector<BoardArrow>{{"d7", "c6", "#34c759"}};
    }
  }
  return b;
}

TEST(ReplayClientTree, RebuildsWhatTheClientSays) {
  Board b = analysedBoard();
  NodeList sent = b.nodes;
  // What the replay must not take on trust, spoilt; the order of the list mixed up.
  for (auto& n : sent) {
    n.fen = "8/8/8/8/8/8/8/8 w - - 0 1";
    n.moveNumber = 99;
    n.isWhiteMove = !n.isWhiteMove;
    n.isMainLine = !n.isMainLine;
    // Multiplying by 7 and adding 3 keeps siblings' relative order: 0 and 1 become 3 and 10, while
    // the test expects 0 and 1 back.
    n.orderIndex = n.orderIndex * 7 + 3;
  }
  sent[0].fromSquare.reset();  // then its moveUci counts
  sent[0].moveSan.clear();     // a SAN not sent is not checked
  // Reversal puts children before parents, and the seeded shuffle then gives the same mixed order
  // on every run.
  std::reverse(sent.begin(), sent.end());
  std::mt19937 shuffle(7);
  std::shuffle(sent.begin(), sent.end(), shuffle);

  auto r = replayClientTree(sent, b.start);
  // On failure, the fault code and the node it names are printed.
  ASSERT_TRUE(r.ok()) << clientTreeFaultCode(r.error->fault) << " " << r.error->nodeId;
  ASSERT_EQ(r.nodes.size(), b.nodes.size());
  std::map<std::string, size_t> at;
  for (size_t i = 0; i < r.nodes.size(); ++i) at[r.nodes[i].id] = i;
  for (const auto& want : b.nodes) {
    SCOPED_TRACE(want.id + " " + want.moveSan);
    const Node& got = r.nodes[at.at(want.id)];
    if (want.parentId) {
      EXPECT_LT(at.at(*want.parentId), at.at(want.id));  // parents first
    }
    EXPECT_EQ(got.parentId, want.parentId);
    // Stored positions come back with four FEN fields.
    EXPECT_EQ(got.fen, fenFourFields(want.fen));
    EXPECT_EQ(got.moveSan, want.moveSan);
    EXPECT_EQ(got.moveUci, want.moveUci);
    EXPECT_EQ(got.moveNumber, want.moveNumber);
    EXPECT_EQ(got.isWhiteMove, want.isWhiteMove);
    EXPECT_EQ(got.orderIndex, want.orderIndex);
    EXPECT_EQ(got.isMainLine, want.isMainLine);
    EXPECT_EQ(got.nag, want.nag);
    EXPECT_EQ(got.nag2, want.nag2);
    EXPECT_EQ(got.commentBefore, want.commentBefore);
    EXPECT_EQ(got.commentAfter, std::nullopt);  // blank
    EXPECT_EQ(got.cbAnnotations, want.cbAnnotations);
    EXPECT_EQ(got.boardAnnotations, want.boardAnnotations);
    // The output carries no squares or promotion piece, only SAN and UCI.
    EXPECT_FALSE(got.fromSquare || got.toSquare || got.promotion);
  }
  EXPECT_EQ(r.nodes[at.at("loc-1")].moveUci, "b7b8q");
  // The first move is numbered from the start FEN's full-move field.
  EXPECT_EQ(r.nodes[at.at("loc-1")].moveNumber, 30);
}

// A null move read from a game is kept in the one form a stored tree takes back: "--", "0000", no squares
// (boards saved earlier gave it b1 twice, which still replays).
TEST(ReplayClientTree, ABoardWithANullMoveReplays) {
  Board b;
  // Merging into an empty board takes the whole game, null move included.
  auto merged = scratchMerge(b.nodes, b.start, std::nullopt, pgn("1. e4 -- 2. d4"), b.ids());
  ASSERT_TRUE(merged.ok()) << merged.error.message();
  const NodeList& nodes = merged.value->nodes;
  ASSERT_EQ(nodes.size(), 3u);
  const auto null = std::find_if(nodes.begin(), nodes.end(), [](const Node& n) { return n.moveSan == "--"; });
  ASSERT_NE(null, nodes.end());
  EXPECT_EQ(null->moveUci, "0000");
  EXPECT_FALSE(null->fromSquare || null->toSquare);

  NodeList older = nodes;
  // The earlier stored form of a null move, b1 to b1.
  for (auto& n : older)
    if (n.moveSan == "--") n.fromSquare = n.toSquare = "b1";
  // Both forms must replay to the same three moves.
  for (const NodeList& sent : {nodes, older}) {
    auto r = replayClientTree(sent, b.start);
    ASSERT_TRUE(r.ok()) << clientTreeFaultCode(r.error->fault) << " " << r.error->nodeId;
    std::vector<std::string> sans, ucis;
    for (const auto& n : r.nodes) sans.push_back(n.moveSan), ucis.push_back(n.moveUci);
    EXPECT_EQ(sans, (std::vector<std::string>{"e4", "--", "d4"}));
    EXPECT_EQ(ucis, (std::vector<std::string>{"e2e4", "0000", "d2d4"}));
    EXPECT_TRUE(r.nodes[2].isWhiteMove);  // White moves again after Black's null move
    EXPECT_EQ(r.nodes[2].moveNumber, 2);
    EXPECT_EQ(r.nodes[2].fen.rfind("rnbqkbnr/pppppppp/8/8/3PP3/8/PPP2PPP/RNBQKBNR b KQkq", 0), 0u) << r.nodes[2].fen;
  }
  // Out of check only, as when it is read.
  NodeList inCheck{nodes[0]};
  // With squares and SAN cleared, only the "0000" UCI says what the move is.
  inCheck[0].fromSquare.reset();
  inCheck[0].toSquare.reset();
  inCheck[0].moveSan.clear();
  inCheck[0].moveUci = "0000";
  // White's king on e1 is checked by the rook on h1, so a null move as the first move is refused.
  EXPECT_FALSE(replayClientTree(inCheck, "4k3/8/8/8/8/8/8/4K2r w - - 0 1").ok());
}

TEST(ReplayClientTree, MalformedTreesNameTheNode) {
  const Board b = analysedBoard();
  // Returns a reference into the list. Each case names an id that analysedBoard creates.
  auto find = [](NodeList& nodes, const std::string& id) -> Node& {
    return *std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return n.id == id; });
  };
  struct Case {
    const char* name;
    std::function<void(NodeList&, std::string&)> spoil;
    ClientTreeFault fault;
    std::string nodeId;
  };
  // Each case spoils one thing in a copy of the analysed board and names the expected fault and
  // the node it is reported at. For example, castling loc-3 sent to e4 is an illegal king move,
  // and Qb4+ hung under O-O is illegal because Black is to move there. Faults of the start, or of
  // an empty id, name no node.
  const std::vector<Case> cases = {
      {"start that does not load", [](NodeList&, std::string& start) { start = "8/8/8/8/8/8/8/8 w - - 0 1"; },
       ClientTreeFault::InvalidStart, ""},
      {"empty id", [&](NodeList& n, std::string&) { find(n, "loc-7").id = ""; }, ClientTreeFault::InvalidId, ""},
      {"repeated id", [&](NodeList& n, std::string&) { find(n, "loc-7").id = "loc-1"; }, ClientTreeFault::DuplicateId,
       "loc-1"},
      {"missing parent", [&](NodeList& n, std::string&) { find(n, "loc-4").parentId = "loc-40"; },
       ClientTreeFault::ParentNotFound, "loc-4"},
      {"its own parent", [&](NodeList& n, std::string&) { find(n, "loc-4").parentId = "loc-4"; }, ClientTreeFault::Cycle,
       "loc-4"},
      {"two nodes each other's parent",
       [&](NodeList& n, std::string&) {
         // loc-8 already has loc-7 as parent, so this closes a two-node loop, reported at loc-7.
         find(n, "loc-7").parentId = "loc-8";
       },
       ClientTreeFault::Cycle, "loc-7"},
      {"illegal squares", [&](NodeList& n, std::string&) { find(n, "loc-3").toSquare = "e4"; },
       ClientTreeFault::IllegalMove, "loc-3"},
      {"promotion without its piece", [&](NodeList& n, std::string&) { find(n, "loc-1").promotion.reset(); },
       ClientTreeFault::IllegalMove, "loc-1"},
      {"unreadable UCI without squares",
       [&](NodeList& n, std::string&) {
         Node& x = find(n, "loc-2");
         x.fromSquare.reset();
         // Without a from-square the UCI is read, and a SAN string does not read as UCI.
         x.moveUci = "Kd7";
       },
       ClientTreeFault::IllegalMove, "loc-2"},
      {"a move legal only in another position", [&](NodeList& n, std::string&) { find(n, "loc-6").parentId = "loc-3"; },
       ClientTreeFault::IllegalMove, "loc-6"},
      {"SAN of another move", [&](NodeList& n, std::string&) { find(n, "loc-2").moveSan = "Kf7"; },
       ClientTreeFault::SanMismatch, "loc-2"},
      {"SAN without its check mark", [&](NodeList& n, std::string&) { find(n, "loc-1").moveSan = "b8=Q"; },
       ClientTreeFault::SanMismatch, "loc-1"},
      {"evaluation symbol as nag", [&](NodeList& n, std::string&) { find(n, "loc-3").nag = 14; },
       ClientTreeFault::SymbolOutOfClass, "loc-3"},
      {"move symbol as nag2", [&](NodeList& n, std::string&) { find(n, "loc-3").nag2 = 1; },
       ClientTreeFault::SymbolOutOfClass, "loc-3"},
      {"move symbol as nag3",
       [&](NodeList& n, std::string&) {
         find(n, "loc-3").cbAnnotations = CbAnnotations{};
         // By this case's name, nag3 of 4 is a move symbol; likewise, nag 14 above is an
         // evaluation symbol, and nag 0 counts as no symbol.
         find(n, "loc-3").cbAnnotations->nag3 = 4;
       },
       ClientTreeFault::SymbolOutOfClass, "loc-3"},
      {"no symbol at all", [&](NodeList& n, std::string&) { find(n, "loc-3").nag = 0; },
       ClientTreeFault::SymbolOutOfClass, "loc-3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeList sent = b.nodes;
    std::string start = b.start;
    c.spoil(sent, start);
    auto r = replayClientTree(sent, start);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->fault, c.fault) << clientTreeFaultCode(r.error->fault);
    EXPECT_EQ(r.error->nodeId, c.nodeId);
    // A failed replay returns no nodes at all, not the part built before the fault.
    EXPECT_TRUE(r.nodes.empty());
  }
}

TEST(ReplayClientTree, LongLinesNeedNoRecursion) {
  NodeList sent;
  // Knights out and back, so the same four positions repeat every four plies.
  const char* shuffle[] = {"g1f3", "g8f6", "f3g1", "f6g8"};
  for (int i = 0; i < 5000; ++i) {
    Node n;
    n.id = "loc-" + std::to_string(i + 1);
    if (i) n.parentId = "loc-" + std::to_string(i);
    n.moveUci = shuffle[i % 4];
    sent.push_back(std::move(n));
  }
  // Reversed, every child comes before its parent, and the line is 5000 deep.
  std::reverse(sent.begin(), sent.end());
  // An empty start string is accepted, and the moves replay from the standard start.
  auto r = replayClientTree(sent, "");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.nodes.size(), 5000u);
  EXPECT_TRUE(std::all_of(r.nodes.begin(), r.nodes.end(), [](const Node& n) { return n.isMainLine; }));
  // The 5000th ply is Black's 2500th move, and 4999 % 4 == 3 picks f6g8, which is Ng8.
  EXPECT_EQ(r.nodes.back().moveNumber, 2500);
  EXPECT_EQ(r.nodes.back().moveSan, "Ng8");
  // A cycle below such a line is found as well.
  sent.back().parentId = "loc-5000";
  auto cycle = replayClientTree(sent, "");
  ASSERT_FALSE(cycle.ok());
  EXPECT_EQ(cycle.error->fault, ClientTreeFault::Cycle);
}

}  // namespace
