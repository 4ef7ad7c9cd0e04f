/*
 * Exercises the stored move tree's editing operations, each of which takes a node list and returns
 * a new list with an outcome while leaving its input as it was. The Tree helper builds trees
 * through addMove itself, turning SAN into the square requests the operations take, and adopts
 * every returned list so later steps see the edited tree. The tests check ids, order indexes,
 * main-line flags, move numbers and carried comments after each edit. The scratch operations are
 * checked for the same normalisation, with six-field positions. A seeded random walk of edits
 * checks the tree's structural rules after every step.
 */
#include <gtest/gtest.h>

#include "vesklar/chess/game.h"
#include "vesklar/chess/scratch_tree.h"
#include "vesklar/chess/tree.h"

using namespace vesklar::chess;

namespace {

// A tree built through addMove itself, moves given in SAN.
struct Tree {
  // Current tree, replaced by each operation's returned list.
  NodeList nodes;
  // Empty means a root move is resolved in a default Position. Otherwise the start is normalised
  // first.
  std::optional<std::string> start;
  // Node ids here are plain decimal numbers: "1", "2", and so on.
  int next = 1;

  const Node& get(const std::string& id) const {
    for (const auto& n : nodes)
      if (n.id == id) return n;
    throw std::runtime_error("no node " + id);
  }
  // Mutable access for tests that preset comments before an operation.
  Node& at(const std::string& id) { return const_cast<Node&>(get(id)); }
  // Takes the node list of an operation that must succeed, and returns its outcome.
  template <class Outcome>
  Outcome apply(const TreeResult<Outcome>& res) {
    if (!res.ok()) throw std::runtime_error("operation failed: " + std::string(res.error.message()));
    nodes = res.value->nodes;
    return *res.value;
  }
  bool has(const std::string& id) const {
    for (const auto& n : nodes)
      if (n.id == id) return true;
    return false;
  }
  AddMoveRequest request(const std::optional<std::string>& parent, const std::string& san) const {
    Position pos;
    // For a root with no start, the default Position is used, and the tests play opening moves
    // from it.
    if (parent) pos.setFen(completeFen(get(*parent).fen));
    else if (start) pos.setFen(normaliseStartFen(*start));
    Move m = parseSan(pos, san, SanReading::Strict);
    if (m.isNone()) throw std::runtime_error("bad move " + san);
    AddMoveRequest r;
    r.parentId = parent;
    r.from = squareName(m.from());
    r.to = squareName(m.to());
    if (m.kind() == MK_PROMOTION) r.promotion = pieceTypeLetter(m.promotion());
    return r;
  }
  // duplicate asks for a second node even when the move exists; asAnalysis keeps the new node off
  // the main line.
  std::string add(const std::optional<std::string>& parent, const std::string& san, bool duplicate = false,
                  bool asAnalysis = false) {
    AddMoveRequest r = request(parent, san);
    r.duplicate = duplicate;
    r.asAnalysis = asAnalysis;
    auto res = addMove(nodes, start, r, std::to_string(next++));
    if (!res.ok()) throw std::runtime_error("addMove failed: " + std::string(res.error.message()));
    nodes = res.value->nodes;
    return res.value->node.id;
  }
  // A line of moves from a parent; returns the ids.
  std::vector<std::string> line(std::optional<std::string> parent, std::initializer_list<const char*> sans) {
    std::vector<std::string> ids;
    for (const char* s : sans) {
      parent = add(parent, s);
      ids.push_back(*parent);
    }
    return ids;
  }
  // Main-line SANs in the order the nodes appear in the list.
  std::vector<std::string> mainLine() const {
    std::vector<std::string> out;
    for (const auto& n : nodes)
      if (n.isMainLine) out.push_back(n.moveSan);
    return out;
  }
};

using Strings = std::vector<std::string>;

}  // namespace

TEST(AddMove, ExistingMoveDuplicateAndVariations) {
  Tree t;
  auto main = t.line(std::nullopt, {"e4", "e5", "Nf3"});
  const NodeList before = t.nodes;
  // Asking again for e5 under e4 returns the existing node. Nothing is created, the fresh id "x"
  // goes unused, and the list keeps its size.
  auto again = addMove(t.nodes, std::nullopt, t.request(main[0], "e5"), "x");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.value->created);
  EXPECT_EQ(again.value->node.id, main[1]);
  EXPECT_EQ(again.value->nodes.size(), before.size());

  // With duplicate set, a second e5 is made and placed after the first, off the main line.
  std::string dup = t.add(main[0], "e5", true);
  EXPECT_EQ(t.get(dup).orderIndex, 1);
  EXPECT_FALSE(t.get(dup).isMainLine);
  std::string c5 = t.add(main[0], "c5");
  // c5 comes third and takes the move number and side of the position it is played from: Black, at
  // move 1.
  EXPECT_EQ(t.get(c5).orderIndex, 2);
  EXPECT_FALSE(t.get(c5).isMainLine);
  EXPECT_EQ(t.get(c5).moveNumber, 1);
  EXPECT_FALSE(t.get(c5).isWhiteMove);
  // Stored positions here have four FEN fields, without the clocks.
  EXPECT_EQ(t.get(c5).fen, "rnbqkbnr/pp1ppppp/8/2p5/4P3/8/PPPP1PPP/RNBQKBNR w KQkq -");
  EXPECT_EQ(t.get(c5).fenHash, "");
  EXPECT_EQ(t.get(main[2]).moveNumber, 2);
  EXPECT_TRUE(t.get(main[2]).isMainLine);
  EXPECT_EQ(t.mainLine(), (Strings{"e4", "e5", "Nf3"}));
}

TEST(AddMove, Failures) {
  Tree t;
  auto ids = t.line(std::nullopt, {"e4"});
  AddMoveRequest r;
  // An id no node has.
  r.parentId = "nope";
  r.from = "e7";
  r.to = "e5";
  auto res = addMove(t.nodes, std::nullopt, r, "n");
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error.failure, TreeFailure::ParentNotFound);
  r.parentId = ids[0];
  // e7 to e4 is not a legal pawn move in the position after 1.e4.
  r.to = "e4";
  res = addMove(t.nodes, std::nullopt, r, "n");
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error.failure, TreeFailure::IllegalMove);
  // a promotion needs its piece
  Tree p;
  // A White pawn on a7, at move 40.
  p.start = "4k3/P7/8/8/8/8/8/4K3 w - - 0 40";
  AddMoveRequest promo;
  promo.from = "a7";
  promo.to = "a8";
  // Without a piece, the a7-a8 promotion is refused.
  EXPECT_FALSE(addMove(p.nodes, p.start, promo, "n").ok());
  promo.promotion = 'q';
  auto ok = addMove(p.nodes, p.start, promo, "n");
  ASSERT_TRUE(ok.ok());
  // The SAN carries the check on the e8 king, and the move number comes from the start FEN.
  EXPECT_EQ(ok.value->node.moveSan, "a8=Q+");
  EXPECT_EQ(ok.value->node.moveUci, "a7a8q");
  EXPECT_EQ(ok.value->node.moveNumber, 40);
}

TEST(AddMove, StartWithJunkClocksAndAnalysisMoves) {
  Tree t;
  // A start with a half-move clock of "x" and a full-move number of 0.
  t.start = "4k3/8/8/8/8/8/4P3/4K3 b - - x 0";
  std::string k = t.add(std::nullopt, "Kd7");
  // The first move is still numbered 1.
  EXPECT_EQ(t.get(k).moveNumber, 1);
  EXPECT_FALSE(t.get(k).isWhiteMove);
  // asAnalysis keeps e3 off the main line even though it is Kd7's only child. White's reply is
  // move 2.
  std::string e3 = t.add(k, "e3", false, true);
  EXPECT_FALSE(t.get(e3).isMainLine);
  EXPECT_EQ(t.get(e3).moveNumber, 2);
}

TEST(DeleteNode, PrincipalChildHandsOverAndVariationLeavesMainLine) {
  Tree t;
  auto main = t.line(std::nullopt, {"e4", "e5", "Nf3", "Nc6"});
  // f4 and Nc3 become the second and third children of e5.
  auto alt = t.line(main[1], {"f4", "exf4", "Nf3"});
  auto third = t.line(main[1], {"Nc3"});
  // Deleting e5's principal child Nf3 also removes Nc6 and reports the parent. f4 takes orderIndex
  // 0 and the main line continues through f4 exf4 Nf3, while Nc3 moves up to 1.
  EXPECT_EQ(t.apply(deleteNode(t.nodes, main[2])).parentId, main[1]);
  EXPECT_EQ(t.mainLine(), (Strings{"e4", "e5", "f4", "exf4", "Nf3"}));
  EXPECT_EQ(t.get(alt[0]).orderIndex, 0);
  EXPECT_EQ(t.get(third[0]).orderIndex, 1);
  EXPECT_FALSE(t.has(main[3]));
  // Deleting a variation leaves the main line as it was.
  t.apply(deleteNode(t.nodes, third[0]));
  EXPECT_EQ(t.mainLine(), (Strings{"e4", "e5", "f4", "exf4", "Nf3"}));
  auto missing = deleteNode(t.nodes, "404");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error.failure, TreeFailure::NodeNotFound);
}

TEST(DeleteNode, VariationBesideAnOpenEndKeepsIt) {
  Tree t;
  auto main = t.line(std::nullopt, {"e4", "e5"});
  // Both children of e5 are added as analysis, so the main line ends at e5.
  std::string a = t.add(main[1], "Nf3", false, true);
  std::string b = t.add(main[1], "Bc4", false, true);
  EXPECT_EQ(t.mainLine(), (Strings{"e4", "e5"}));
  // Removing one of the two leaves the other off the main line; nothing is promoted into the open
  // end.
  t.apply(deleteNode(t.nodes, b));
  EXPECT_FALSE(t.get(a).isMainLine);
  EXPECT_EQ(t.mainLine(), (Strings{"e4", "e5"}));
}

TEST(PromoteNode, ThirdOfThreeAndAlreadyMainAndOpenEnd) {
  Tree t;
  auto main = t.line(std::nullopt, {"e4", "e5", "Nf3", "Nc6"});
  auto second = t.line(main[1], {"f4"});
  auto third = t.line(main[1], {"Bc4", "Nf6"});
  // Promoting the third child moves it to the front and shifts the others down one: Bc4 0, Nf3 1,
  // f4 2. The main line now runs through Bc4 Nf6, and Nc6 leaves it.
  EXPECT_FALSE(t.apply(promoteNode(t.nodes, third[0])).alreadyMain);
  EXPECT_EQ(t.get(third[0]).orderIndex, 0);
  EXPECT_EQ(t.get(main[2]).orderIndex, 1);
  EXPECT_EQ(t.get(second[0]).orderIndex, 2);
  EXPECT_EQ(t.mainLine(), (Strings{"e4", "e5", "Bc4", "Nf6"}));
  EXPECT_FALSE(t.get(main[3]).isMainLine);

  const NodeList before = t.nodes;
  // Promoting the node that is already first succeeds and reports alreadyMain.
  auto res = promoteNode(t.nodes, third[0]);
  ASSERT_TRUE(res.ok());
  EXPECT_TRUE(res.value->alreadyMain);

  Tree open;
  auto m = open.line(std::nullopt, {"d4", "d5"});
  // c4 is analysis under d5, so neither it nor its child e6 is on the main line.
  std::string v = open.add(m[1], "c4", false, true);
  std::string v2 = open.add(v, "e6");
  EXPECT_FALSE(open.get(v2).isMainLine);
  // Promoting c4 into the open end puts both it and e6 on the main line.
  EXPECT_FALSE(open.apply(promoteNode(open.nodes, v)).alreadyMain);
  EXPECT_EQ(open.mainLine(), (Strings{"d4", "d5", "c4", "e6"}));
  // An unknown id fails.
  EXPECT_FALSE(promoteNode(open.nodes, "zz").ok());
}

TEST(TruncateNode, CarriesTheLastCommentOfThePrincipalLine) {
  Tree t;
  auto main = t.line(std::nullopt, {"e4", "e5", "Nf3", "Nc6", "Bb5"});
  t.line(main[2], {"Nf6"});
  t.at(main[2]).commentAfter = "Main idea.";
  t.at(main[3]).commentBefore = "old";
  // The spaces around this comment are trimmed when it is carried.
  t.at(main[4]).commentAfter = "  White wins ";
  // Truncating at Nf3 deletes Nc6, Bb5 and the Nf6 variation, three nodes. The last comment of the
  // principal line is appended, trimmed, to Nf3's own after-comment with a space between them.
  // Nc6's before-comment "old" is not carried.
  auto res = t.apply(truncateNode(t.nodes, main[2]));
  EXPECT_EQ(res.deleted, 3);
  EXPECT_TRUE(res.commentMoved);
  EXPECT_EQ(res.comment, "Main idea. White wins");
  EXPECT_EQ(t.nodes.size(), 3u);
  // already contained: not repeated
  t.at(main[2]).commentAfter = "White wins!";
  // Nf3 now has no children, so nothing is deleted or carried.
  auto leaf = truncateNode(t.nodes, main[2]);
  ASSERT_TRUE(leaf.ok());
  EXPECT_EQ(leaf.value->deleted, 0);
  EXPECT_EQ(leaf.value->comment, std::nullopt);
  EXPECT_FALSE(leaf.value->commentMoved);
}

TEST(TruncateNodeBefore, NewStartRenumberAndComment) {
  Tree t;
  auto ids = t.line(std::nullopt, {"e4", "e5", "Nf3", "Nc6", "Bb5", "a6"});
  t.at(ids[2]).commentAfter = "The knight.";
  t.at(ids[3]).commentBefore = "Natural";
  // Truncating before Nc6 deletes e4, e5 and Nf3 and makes Nc6 a root. The new start is the
  // position after 2.Nf3 with its clocks reset to 0 and 1, so Nc6 is renumbered to move 1 and Bb5
  // to move 2.
  auto res = t.apply(truncateNodeBefore(t.nodes, ids[3]));
  // the new start
  EXPECT_EQ(res.startingFen, "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 0 1");
  EXPECT_EQ(res.deleted, 3);
  EXPECT_FALSE(t.get(ids[3]).parentId);
  // renumbered
  EXPECT_EQ(t.get(ids[3]).moveNumber, 1);
  EXPECT_EQ(t.get(ids[4]).moveNumber, 2);
  EXPECT_TRUE(t.get(ids[5]).isMainLine);
  // the comments of the moves before it
  EXPECT_TRUE(res.commentMoved);
  // Nf3's after-comment is joined in front of Nc6's own before-comment, with a space.
  EXPECT_EQ(t.get(ids[3]).commentBefore, "The knight. Natural");

  Tree first;
  auto e4 = first.line(std::nullopt, {"e4", "e5"});
  auto d4 = first.line(std::nullopt, {"d4"});
  // e4 is already a root, so truncating before it removes only the other root, d4, and leaves the
  // start unchanged.
  auto r = truncateNodeBefore(first.nodes, e4[0]);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value->deleted, 1);
  EXPECT_EQ(r.value->startingFen, std::nullopt);
  // The second time there is nothing left to remove.
  auto whole = truncateNodeBefore(r.value->nodes, e4[0]);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole.value->deleted, 0);
}

TEST(ReplaceMove, KeepsWhatStaysLegal) {
  Tree t;
  auto main = t.line(std::nullopt, {"e4", "e6", "d4", "d5", "Nc3", "dxe4", "Nxe4"});
  auto alt = t.line(main[4], {"Bb4"});
  auto gone = t.line(main[4], {"Nf6", "Bg5"});  // after 3.Nd2 the bishop on c1 is shut in
  // unchanged
  auto same = replaceMove(t.nodes, std::nullopt, main[4], "b1", "c3", 0);
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(same.value->unchanged);
  // With 3.Nd2 instead, dxe4, Nxe4, Bb4 and Nf6 stay legal and are kept, four nodes; Bg5 is
  // removed, one node.
  auto res = t.apply(replaceMove(t.nodes, std::nullopt, main[4], "b1", "d2", 0));
  EXPECT_EQ(res.nodeId, main[4]);
  EXPECT_EQ(res.removed, 1);
  EXPECT_EQ(res.kept, 4);
  EXPECT_EQ(t.get(main[4]).moveSan, "Nd2");
  EXPECT_EQ(t.get(main[6]).moveSan, "Nxe4");  // replayed from d2 by SAN
  EXPECT_EQ(t.get(alt[0]).moveSan, "Bb4");
  EXPECT_TRUE(t.has(gone[0]));
  EXPECT_FALSE(t.has(gone[1]));
  EXPECT_EQ(t.mainLine(), (Strings{"e4", "e6", "d4", "d5", "Nd2", "dxe4", "Nxe4"}));

  Tree c;
  auto line = c.line(std::nullopt, {"e4", "d5", "Nc3", "d4", "Nb1"});
  auto cap = c.line(line[1], {"exd5"});
  auto r = c.apply(replaceMove(c.nodes, std::nullopt, line[0], "d2", "d4", 0));  // 1.d4: exd5 and Nc3..d4 break
  EXPECT_EQ(c.get(line[2]).moveSan, "Nc3");
  EXPECT_FALSE(c.has(line[3]));  // ...d4 is no longer possible
  EXPECT_FALSE(c.has(line[4]));
  EXPECT_FALSE(c.has(cap[0]));
  // ...d4, Nb1 after it, and exd5 are removed: three nodes.
  EXPECT_EQ(r.removed, 3);
}

TEST(ReplaceMove, FailuresAndACaptureReplayedBySquares) {
  Tree t;
  auto main = t.line(std::nullopt, {"e4", "d5", "Nc3", "dxe4"});
  auto sib = t.line(main[1], {"Nf3"});
  // Nc3 cannot become Nf3 while d5 already has an Nf3 child, and the failure names that sibling.
  auto sibling = replaceMove(t.nodes, std::nullopt, main[2], "g1", "f3", 0);
  ASSERT_FALSE(sibling.ok());
  EXPECT_EQ(sibling.error.failure, TreeFailure::SiblingExists);
  EXPECT_EQ(sibling.error.siblingId, sib[0]);
  // a2 to a5 is not a pawn move.
  auto bad = replaceMove(t.nodes, std::nullopt, main[2], "a2", "a5", 0);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error.failure, TreeFailure::IllegalMove);
  EXPECT_EQ(replaceMove(t.nodes, std::nullopt, "none", "a2", "a3", 0).error.failure, TreeFailure::NodeNotFound);

  // 4.Nxd4 becomes ambiguous once a second knight reaches d4: kept by its squares as Nfxd4
  Tree k;
  auto l = k.line(std::nullopt, {"Nf3", "d5", "Nc3", "d4", "Ne4", "c5", "Nxd4"});
  // Ne4 is turned into Nc3-b5. c5 and Nxd4 stay legal, so nothing is removed and both are kept.
  // With knights on b5 and f3 both reaching d4, the capture's SAN gains its file.
  auto r = k.apply(replaceMove(k.nodes, std::nullopt, l[4], "c3", "b5", 0));
  EXPECT_EQ(r.removed, 0);
  EXPECT_EQ(r.kept, 2);
  EXPECT_EQ(k.get(l[6]).moveSan, "Nfxd4");
}

TEST(ReplaceMove, PrincipalLineRemovedHandsMainLineToNextVariation) {
  Tree t;
  auto main = t.line(std::nullopt, {"e4", "d5", "exd5", "Qxd5", "Nc3"});
  auto var = t.line(main[2], {"Nf6", "h3"});
  auto r = t.apply(replaceMove(t.nodes, std::nullopt, main[2], "b1", "c3", 0));  // 2.Nc3: ...Qxd5 is gone
  EXPECT_EQ(r.removed, 2);
  EXPECT_EQ(r.kept, 2);
  // Nf6 h3 are kept, and Nf6 takes the principal place, so the main line continues through it.
  EXPECT_EQ(t.get(var[0]).orderIndex, 0);
  EXPECT_EQ(t.mainLine(), (Strings{"e4", "d5", "Nc3", "Nf6", "h3"}));
}

TEST(AnnotateNode, PartialUpdates) {
  Tree t;
  auto ids = t.line(std::nullopt, {"e4"});
  AnnotatePatch p;
  p.nag = 3;
  // Each patch field wraps an optional. A value writes the field, an empty inner value clears it,
  // and leaving the field unset leaves it alone.
  p.commentAfter = std::optional<std::string>("Best");
  p.clk = 5405.0;
  // Sets the before-colour only; the second colour is left unset.
  p.commentColors = CommentColorsPatch{std::optional<std::string>("#ff0000"), std::nullopt};
  BoardAnnotations drawing;
  drawing.arrows = std::vector<BoardArrow>{{"e2", "e4", "G"}};
  p.boardAnnotations = drawing;
  auto r = annotateNode(t.nodes, ids[0], p);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value->id, ids[0]);
  const Node& n = r.value->nodes[0];
  EXPECT_EQ(n.nag, 3);
  EXPECT_EQ(n.commentAfter, "Best");
  EXPECT_EQ(n.cbAnnotations->clk, 5405.0);
  EXPECT_EQ(n.boardAnnotations->colorBefore, "#ff0000");
  ASSERT_TRUE(n.boardAnnotations->arrows);

  AnnotatePatch clear;
  clear.commentAfter = std::optional<std::string>("");
  clear.boardAnnotations = std::optional<BoardAnnotations>();
  clear.clk = std::optional<double>();
  // Clearing works like this: an empty comment becomes no comment, an empty drawing clears the
  // drawings, and clearing the clock leaves no cbAnnotations at all. nag is untouched, because the
  // patch does not name it.
  auto r2 = annotateNode(r.value->nodes, ids[0], clear);
  ASSERT_TRUE(r2.ok());
  const Node& m = r2.value->nodes[0];
  EXPECT_EQ(m.nag, 3);
  EXPECT_EQ(m.commentAfter, std::nullopt);
  EXPECT_EQ(m.cbAnnotations, std::nullopt);
  ASSERT_TRUE(m.boardAnnotations);  // the comment colour survives the drawings
  EXPECT_FALSE(m.boardAnnotations->hasDrawings());
  AnnotatePatch colours;
  colours.commentColors = CommentColorsPatch{std::optional<std::string>(), std::nullopt};
  // With the last colour cleared, boardAnnotations holds nothing and is dropped.
  auto r3 = annotateNode(r2.value->nodes, ids[0], colours);
  ASSERT_TRUE(r3.ok());
  EXPECT_EQ(r3.value->nodes[0].boardAnnotations, std::nullopt);
  EXPECT_EQ(annotateNode(t.nodes, "x", p).error.failure, TreeFailure::NodeNotFound);
}

TEST(CopyAndMatch, FreshIdsParentsFirstAndMatchingByPosition) {
  Tree t;
  auto main = t.line(std::nullopt, {"e4", "c5"});
  auto var = t.line(main[0], {"e5"});
  // Children are listed before their parents.
  NodeList shuffled = {t.get(var[0]), t.get(main[1]), t.get(main[0])};
  int counter = 0;
  // Ids come from the source in output order, so the parent e4 gets -t0.
  auto copy = copyNodes(shuffled, [&] { return "-t" + std::to_string(counter++); });
  ASSERT_EQ(copy.nodes.size(), 3u);
  EXPECT_EQ(copy.nodes[0].moveSan, "e4");
  EXPECT_EQ(copy.nodes[0].id, "-t0");
  EXPECT_EQ(copy.nodes[1].moveSan, "c5");
  EXPECT_EQ(copy.nodes[2].moveSan, "e5");
  EXPECT_EQ(copy.nodes[2].parentId, "-t0");
  // origin is the node's index in the input list, where e5 came first.
  EXPECT_EQ(copy.nodes[2].origin, 0);
  EXPECT_EQ(copy.created[1].parentId, "-t0");

  // the server answers with its own ids; en-passant fields may differ
  NodeList server = t.nodes;
  // Server ids are the local ones prefixed with "s".
  for (auto& n : server) {
    n.id = "s" + n.id;
    if (n.parentId) n.parentId = "s" + *n.parentId;
    // Replaces the last field of e4's four-field position, "-", with the en-passant square e3.
    if (n.moveSan == "e4") n.fen = fenFourFields(n.fen).substr(0, n.fen.size() - 1) + "e3";
  }
  // Matching goes by position despite the differing en-passant field, and all three copies find
  // their server node.
  auto map = matchCreatedNodes(copy.created, server, {});
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map["-t0"], "s" + main[0]);
  EXPECT_EQ(map["-t2"], "s" + var[0]);
  // A created node whose parent is unknown matches nothing.
  auto none = matchCreatedNodes({CreatedNode{"-z", std::string("unknown"), t.get(main[1]).fen}}, server, {});
  EXPECT_TRUE(none.empty());
}

TEST(ScratchTree, OperationsNormaliseWithoutOpenEnds) {
  NodeList nodes;
  const std::string start(START_FEN);
  auto add = [&](std::optional<std::string> parent, const char* from, const char* to, const char* id) {
    // Promotion letter 0 stands for no promotion.
    auto r = scratchAddMove(nodes, start, ScratchAddRequest{parent, from, to, 0}, id);
    EXPECT_TRUE(r.ok()) << from << to;
    nodes = r.value->nodes;
    return r.value->node;
  };
  Node e4 = add(std::nullopt, "e2", "e4", "loc-1");
  // Scratch positions keep all six FEN fields, unlike the stored tree's four.
  EXPECT_EQ(e4.fen, "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
  EXPECT_EQ(*e4.fromSquare, "e2");
  add("loc-1", "e7", "e5", "loc-2");
  add("loc-1", "c7", "c5", "loc-3");
  Node nf3 = add("loc-3", "g1", "f3", "loc-4");
  EXPECT_EQ(nf3.moveNumber, 2);
  // Nf3, under the second child c5, is off the main line.
  EXPECT_FALSE(nf3.isMainLine);
  // Promoting c5 puts it first and carries Nf3 onto the main line.
  auto pr = scratchPromote(nodes, "loc-3");
  ASSERT_TRUE(pr.ok());
  nodes = *pr.value;
  for (const auto& n : nodes) {
    if (n.id == "loc-3") {
      EXPECT_EQ(n.orderIndex, 0);
    } else if (n.id == "loc-2") {
      EXPECT_EQ(n.orderIndex, 1);
    } else if (n.id == "loc-4") {
      EXPECT_TRUE(n.isMainLine);
    }
  }
  for (auto& n : nodes)
    if (n.id == "loc-3") n.commentAfter = " Sicilian ";
  // Trimming before Nf3 leaves it as the only node. The new start is the position after 1...c5
  // with move number 1, and Nf3 is renumbered to 1. Its six-field FEN keeps a half-move clock of
  // 1, and c5's trimmed after-comment becomes Nf3's before-comment.
  auto tb = scratchTrimBefore(nodes, start, "loc-4");
  ASSERT_TRUE(tb.ok());
  EXPECT_EQ(tb.value->startFen, "rnbqkbnr/pp1ppppp/8/2p5/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 1");
  ASSERT_EQ(tb.value->nodes.size(), 1u);
  EXPECT_EQ(tb.value->nodes[0].moveNumber, 1);
  EXPECT_EQ(tb.value->nodes[0].fen, "rnbqkbnr/pp1ppppp/8/2p5/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 1");
  EXPECT_EQ(tb.value->nodes[0].commentBefore, "Sicilian");
  // Deleting c5 from the promoted tree also removes Nf3 and hands the main line to e5, which is
  // second in the list.
  auto del = scratchDelete(nodes, "loc-3");
  ASSERT_TRUE(del.ok());
  EXPECT_EQ(del.value->parentId, "loc-1");
  EXPECT_EQ(del.value->nodes.size(), 2u);
  EXPECT_TRUE(del.value->nodes[1].isMainLine);
  // Trimming from e4 removes all its descendants.
  auto tf = scratchTrimFrom(nodes, "loc-1");
  ASSERT_TRUE(tf.ok());
  EXPECT_EQ(tf.value->size(), 1u);
}

// Random edits keep the tree well formed: parents exist, at most one main-line child per parent,
// main-line children only under main-line parents, and the input list is never touched.
TEST(TreeInvariants, RandomEdits) {
  // A fixed seed, so every run sees the same edits.
  std::uint64_t seed = 20261212;
  auto random = [&seed](int n) {
    // A 64-bit linear congruential step; only the upper bits feed the result.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return int((seed >> 33) % std::uint64_t(n));
  };
  NodeList nodes;
  int nextId = 0;
  // Picks a random legal, non-promoting move from the parent's position, or from the default
  // Position for a root. It returns false when no move fits, and the step then does nothing.
  auto randomMove = [&](const std::optional<std::string>& parent, std::string& from, std::string& to) {
    Position pos;
    if (parent)
      for (const auto& n : nodes)
        if (n.id == *parent) pos.setFen(completeFen(n.fen));
    MoveList legal;
    generateLegal(pos, legal);
    if (!legal.size()) return false;
    Move m = legal[random(legal.size())];
    if (m.kind() == MK_PROMOTION) return false;
    from = squareName(m.from());
    to = squareName(m.to());
    return true;
  };
  for (int step = 0; step < 1500; ++step) {
    const NodeList before = nodes;
    std::optional<std::string> target;
    // One step in eight leaves the target empty, which yields root moves and no-ops.
    if (!nodes.empty() && random(8)) target = nodes[size_t(random(int(nodes.size())))].id;
    NodeList after = nodes;
    // Weights out of ten: add 4, delete 1, promote 2, truncate and truncate-before 1 each but
    // further thinned below, replace 1.
    switch (random(10)) {
      case 0: case 1: case 2: case 3: {
        AddMoveRequest r;
        r.parentId = target;
        if (!randomMove(target, r.from, r.to)) break;
        r.duplicate = random(10) == 0;
        r.asAnalysis = random(6) == 0;
        auto res = addMove(nodes, std::nullopt, r, "n" + std::to_string(nextId++));
        ASSERT_TRUE(res.ok());
        after = res.value->nodes;
        break;
      }
      case 4:
        // The result is dereferenced directly, since deleting any existing target is expected to
        // succeed.
        if (target) after = deleteNode(nodes, *target).value->nodes;
        break;
      case 5: case 6:
        if (target) after = promoteNode(nodes, *target).value->nodes;
        break;
      case 7:
        if (target && random(3) == 0) after = truncateNode(nodes, *target).value->nodes;
        break;
      case 8:
        if (target && random(5) == 0) after = truncateNodeBefore(nodes, *target).value->nodes;
        break;
      case 9:
        if (target) {
          std::optional<std::string> parent;
          for (const auto& n : nodes)
            if (n.id == *target) parent = n.parentId;
          std::string from, to;
          if (!randomMove(parent, from, to)) break;
          auto res = replaceMove(nodes, std::nullopt, *target, from, to, 0);
          if (res.ok()) after = res.value->nodes;
          else EXPECT_EQ(res.error.failure, TreeFailure::SiblingExists) << res.error.message();
        }
        break;
    }
    ASSERT_EQ(nodes.size(), before.size());  // inputs are never changed
    nodes = after;
    // Keeps the tree near 120 nodes by cutting everything before the last node in the list.
    if (nodes.size() > 120) nodes = truncateNodeBefore(nodes, nodes.back().id).value->nodes;
    TreeIndex index(nodes);
    std::map<std::string, int> mainChildren;
    for (const auto& n : nodes) {
      bool parentMain = true;
      if (n.parentId) {
        // Every parent must be in the list.
        int p = index.find(*n.parentId);
        ASSERT_GE(p, 0) << "dangling parent at step " << step;
        parentMain = nodes[size_t(p)].isMainLine;
      }
      if (n.isMainLine) {
        EXPECT_TRUE(parentMain) << "main-line node under a variation at step " << step;
        // Counted per parent, with "" standing for the roots, so a second main-line child or a
        // second main-line root shows up as 2.
        EXPECT_EQ(++mainChildren[n.parentId.value_or("")], 1) << "two main-line children at step " << step;
      }
    }
  }
}
