/*
 * Tests how a window's tree merges fresh states of a live broadcast with the moves and annotations
 * a user added. play builds trees through addMove, broadcast numbers a main line's ids from 0, and
 * shape prints a tree as sorted lines so that node order does not matter. Buffer keeps the nodes
 * and the edited fields per path key, and every write it makes ends by merging its own broadcast
 * nodes back in. Table cases run a story of edits and broadcast states, then compare shape and the
 * number of renamed ids.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "vesklar/chess/live_merge.h"
#include "vesklar/chess/position.h"
#include "vesklar/chess/san.h"
#include "vesklar/chess/fen.h"

using namespace vesklar::chess;

namespace {

// keys[i] is the path key of nodes[i], as in "/e4/c5". The first node with that key and the wanted
// side wins.
const Node* atKey(const NodeList& nodes, const std::string& key, bool user = false) {
  auto keys = livePathKeys(nodes);
  for (size_t i = 0; i < nodes.size(); ++i)
    if (keys[i] == key && isLiveUserId(nodes[i].id) == user) return &nodes[i];
  return nullptr;
}

// Adds `san` under the node at `parentKey` ("" for a first move) with addMove itself.
NodeList play(const NodeList& nodes, const std::string& parentKey, const std::string& san, const std::string& id,
              bool asVariation, bool duplicate = false) {
  std::optional<std::string> parent;
  Position pos;
  // Without a parent the move is played from the start position. A parent's FEN is passed through
  // completeFen before setFen loads it.
  pos.setFen(START_FEN);
  if (!parentKey.empty()) {
    const Node* p = atKey(nodes, parentKey);
    // A broadcast node at that key is preferred, and a user node at the same key is the fallback.
    if (!p) p = atKey(nodes, parentKey, true);
    if (!p) throw std::runtime_error("no node at " + parentKey);
    parent = p->id;
    pos.setFen(completeFen(p->fen));
  }
  Move m = parseSan(pos, san, SanReading::Strict);
  if (m.isNone()) throw std::runtime_error("bad move " + san);
  // A promotion letter is filled in only for promotion moves.
  AddMoveRequest r{parent, squareName(m.from()), squareName(m.to()), 0, duplicate, asVariation};
  if (m.kind() == MK_PROMOTION) r.promotion = pieceTypeLetter(m.promotion());
  auto res = addMove(nodes, std::nullopt, r, id);
  // A move that exists already, without duplicate set, creates nothing and throws here, so a story
  // cannot silently reuse a node.
  if (!res.ok() || !res.value->created) throw std::runtime_error("addMove " + san + " created nothing");
  return res.value->nodes;
}

// The broadcast's main line, ids from 0 as the server numbers them.
NodeList broadcast(const std::string& moves) {
  NodeList nodes;
  std::istringstream in(moves);
  std::string san, key;
  // Each state is rebuilt from scratch with ids "0", "1", "2", and so on. Nf3 in "e4 c5 Nf3" is
  // therefore always "2", the id the rename test expects.
  for (int id = 0; in >> san; ++id) {
    nodes = play(nodes, key, san, std::to_string(id), false);
    key += "/" + san;
  }
  return nodes;
}

// One line per node, in a fixed order: key, whose, main line, order, and the fields that are set.
std::string shape(const NodeList& nodes) {
  auto keys = livePathKeys(nodes);
  std::vector<std::string> lines;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Node& n = nodes[i];
    // For example, "/e4/c5/Nc3 u1" is a user node off the main line at order 1. "/e4 bm0" is a
    // broadcast main-line node at order 0.
    std::string line = keys[i] + (isLiveUserId(n.id) ? " u" : " b") + (n.isMainLine ? "m" : "") +
                       std::to_string(n.orderIndex);
    if (n.commentAfter) line += " c=" + *n.commentAfter;
    if (n.nag) line += " nag=" + std::to_string(*n.nag);
    // The clock is printed cut to whole seconds.
    if (n.cbAnnotations && n.cbAnnotations->clk) line += " clk=" + std::to_string(int(*n.cbAnnotations->clk));
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

// A window's buffer over a broadcast, edited the way the live-game answerer edits it.
struct Buffer {
  NodeList nodes;
  // Maps a path key to a bitmask of the fields the user changed there. annotateBroadcast ORs new
  // fields in.
  LiveEdited edited;
  // Shared by add and by ids(), so user ids never repeat within one Buffer.
  int seq = 0;
  // Collects the (old id, new id) pairs of every merge, and the cases count them.
  std::vector<std::pair<std::string, std::string>> renamed;

  IdSource ids() {
    // The source captures this, so it must not outlive the Buffer.
    return [this] { return "u" + std::to_string(++seq); };
  }
  void merge(const NodeList& fresh) {
    // The merge takes the current edited map and returns a new one, and both replace the buffer's
    // state together.
    auto r = mergeLiveNodes(nodes, edited, fresh, ids());
    nodes = r.nodes;
    edited = r.edited;
    renamed.insert(renamed.end(), r.renamed.begin(), r.renamed.end());
  }
  NodeList broadcastNodes() const {
    NodeList out;
    // Keeps only broadcast nodes. Merging them back in is the normalisation, since no new
    // broadcast state has arrived.
    for (const auto& n : nodes)
      if (!isLiveUserId(n.id)) out.push_back(n);
    return out;
  }
  // The user's move, then the normalisation every write ends with.
  std::string add(const std::string& parentKey, const std::string& san, bool duplicate = false) {
    std::string id = "u" + std::to_string(++seq);
    // User moves are added as variations, so they do not take the main line from the broadcast.
    nodes = play(nodes, parentKey, san, id, true, duplicate);
    merge(broadcastNodes());
    return id;
  }
  // Returns a reference that tests edit directly. Such an edit is not recorded in edited by the
  // test itself.
  Node& node(const std::string& id) {
    for (auto& n : nodes)
      if (n.id == id) return n;
    throw std::runtime_error("no node " + id);
  }
  // An annotation on a broadcast node records which fields are the user's.
  void annotateBroadcast(const std::string& key, const AnnotatePatch& patch) {
    const Node* n = atKey(nodes, key);
    // In a void helper a failed ASSERT returns from this function only, and the story goes on.
    ASSERT_NE(n, nullptr) << key;
    auto res = annotateNode(nodes, n->id, patch);
    ASSERT_TRUE(res.ok());
    nodes = res.value->nodes;
    // The fields are recorded under the node's key before the merge, so the merge sees them as the
    // user's.
    edited[key] |= liveFieldsOf(patch);
    merge(broadcastNodes());
  }
};

AnnotatePatch comment(const std::string& text) {
  AnnotatePatch p;
  // Only commentAfter is set in the patch, so liveFieldsOf names only that field.
  p.commentAfter = std::optional<std::string>(text);
  return p;
}
AnnotatePatch clock(double seconds) {
  AnnotatePatch p;
  p.clk = std::optional<double>(seconds);
  return p;
}

// Stands for the broadcast's own annotation on a fresh state, set by path key.
NodeList withComment(NodeList nodes, const std::string& key, const std::string& text) {
  auto keys = livePathKeys(nodes);
  for (size_t i = 0; i < nodes.size(); ++i)
    if (keys[i] == key) nodes[i].commentAfter = text;
  return nodes;
}
NodeList withClock(NodeList nodes, const std::string& key, double seconds) {
  auto keys = livePathKeys(nodes);
  for (size_t i = 0; i < nodes.size(); ++i)
    if (keys[i] == key) nodes[i].cbAnnotations = CbAnnotations{seconds, {}, {}, {}, {}};
  return nodes;
}

struct MergeCase {
  const char* name;
  std::function<void(Buffer&)> story;  // the user's edits and the broadcast's states, in turn
  const char* expected;                // shape() of the buffer at the end
  size_t renamed;                      // ids handed on
};

// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class LiveMergeCases : public ::testing::TestWithParam<MergeCase> {};

TEST_P(LiveMergeCases, EndsInTheExpectedTree) {
  const MergeCase& c = GetParam();
  Buffer b;
  c.story(b);
  EXPECT_EQ(shape(b.nodes), c.expected);
  EXPECT_EQ(b.renamed.size(), c.renamed);
}

const MergeCase kCases[] = {
    {"VariationKeptAsMovesArrive",
     [](Buffer& b) {
       b.merge(broadcast("e4 c5"));
       b.add("/e4/c5", "Nc3");
       // The user's Nc3 keeps its id and stays a variation at order 1 beside the broadcast's Nf3.
       b.merge(broadcast("e4 c5 Nf3 d6"));
     },
     "/e4 bm0\n/e4/c5 bm0\n/e4/c5/Nc3 u1\n/e4/c5/Nf3 bm0\n/e4/c5/Nf3/d6 bm0\n", 0},
    {"BroadcastPlaysTheUsersMoveKeepingCommentAndLine",
     [](Buffer& b) {
       b.merge(broadcast("e4 c5"));
       std::string u = b.add("/e4/c5", "Nf3");
       b.node(u).commentAfter = "the main try";
       b.add("/e4/c5/Nf3", "Nc6");
       // The user's Nf3 becomes broadcast node "2" and keeps its comment, which is the one rename.
       // Nc6 stays a user variation at order 1 behind the broadcast's d6.
       b.merge(withComment(broadcast("e4 c5 Nf3 d6"), "/e4/c5/Nf3/d6", "broadcast note"));
     },
     "/e4 bm0\n/e4/c5 bm0\n/e4/c5/Nf3 bm0 c=the main try\n/e4/c5/Nf3/Nc6 u1\n"
     "/e4/c5/Nf3/d6 bm0 c=broadcast note\n",
     1},
    {"DuplicateStaysAVariation",
     [](Buffer& b) {
       b.merge(broadcast("e4 c5"));
       // The duplicate c5 is a second node under e4, and the broadcast's c5 does not absorb it.
       b.add("/e4", "c5", true);
       b.merge(broadcast("e4 c5 Nf3"));
     },
     "/e4 bm0\n/e4/c5 bm0\n/e4/c5 u1\n/e4/c5/Nf3 bm0\n", 0},
    {"ClockOnlyEditSurvivesAndLeavesTheBroadcastsComment",
     [](Buffer& b) {
       b.merge(broadcast("e4 c5"));
       std::string u = b.add("/e4/c5", "Nf3");
       b.node(u).cbAnnotations = CbAnnotations{100, {}, {}, {}, {}};
       b.merge(withComment(withClock(broadcast("e4 c5 Nf3"), "/e4/c5/Nf3", 90), "/e4/c5/Nf3", "book"));
       // A later state of the broadcast changes its comment: it follows, the user's clock stays.
       b.merge(withComment(withClock(broadcast("e4 c5 Nf3 d6"), "/e4/c5/Nf3", 90), "/e4/c5/Nf3", "book move"));
     },
     "/e4 bm0\n/e4/c5 bm0\n/e4/c5/Nf3 bm0 c=book move clk=100\n/e4/c5/Nf3/d6 bm0\n", 1},
    {"EditedBroadcastFieldWinsOthersFollow",
     [](Buffer& b) {
       b.merge(broadcast("e4 c5"));
       // The user's 3600-second clock outlasts the broadcast's 3500, while the comment the user
       // never touched follows the broadcast.
       b.annotateBroadcast("/e4/c5", clock(3600));
       b.merge(withComment(withClock(broadcast("e4 c5 Nf3"), "/e4/c5", 3500), "/e4/c5", "Sicilian"));
     },
     "/e4 bm0\n/e4/c5 bm0 c=Sicilian clk=3600\n/e4/c5/Nf3 bm0\n", 0},
    {"TakebackKeepsTheUsersLineAndEdits",
     [](Buffer& b) {
       b.merge(broadcast("e4 c5 Nf3"));
       b.annotateBroadcast("/e4/c5/Nf3", comment("sharp"));
       b.add("/e4/c5/Nf3", "d6");
       // Nf3 leaves the broadcast, but its comment and child are the user's. It turns into user
       // node u0, so its broadcast id is handed on once.
       b.merge(broadcast("e4 c5"));
     },
     "/e4 bm0\n/e4/c5 bm0\n/e4/c5/Nf3 u0 c=sharp\n/e4/c5/Nf3/d6 u0\n", 1},
    {"TakebackPlayedAgainIsAbsorbedBack",
     [](Buffer& b) {
       b.merge(broadcast("e4 c5 Nf3"));
       b.annotateBroadcast("/e4/c5/Nf3", comment("sharp"));
       b.add("/e4/c5/Nf3", "d6");
       b.merge(broadcast("e4 c5"));
       // Nf3 returning is taken back as broadcast node "2", which is the second rename. The user's
       // comment beats the broadcast's, and d6 drops to order 1 behind Nc6.
       b.merge(withComment(broadcast("e4 c5 Nf3 Nc6"), "/e4/c5/Nf3", "broadcast"));
     },
     "/e4 bm0\n/e4/c5 bm0\n/e4/c5/Nf3 bm0 c=sharp\n/e4/c5/Nf3/Nc6 bm0\n/e4/c5/Nf3/d6 u1\n", 2},
    {"CorrectionUndone",
     [](Buffer& b) {
       b.merge(broadcast("e4 c5 Nf3"));
       b.annotateBroadcast("/e4/c5/Nf3", comment("sharp"));
       // Nc3 replaces the edited Nf3, which is kept as a user node. When Nf3 returns it is
       // absorbed again, and the unedited Nc3 is gone.
       b.merge(broadcast("e4 c5 Nc3"));
       b.merge(broadcast("e4 c5 Nf3"));
     },
     "/e4 bm0\n/e4/c5 bm0\n/e4/c5/Nf3 bm0 c=sharp\n", 2},
    {"PlainTakebackLeavesNothingBehind",
     [](Buffer& b) {
       b.merge(broadcast("e4 c5 Nf3"));
       // The broadcast's Nf3 had no edits and disappears with the takeback. The user's e5 is left
       // as it was.
       b.add("/e4", "e5");
       b.merge(broadcast("e4 c5"));
     },
     "/e4 bm0\n/e4/c5 bm0\n/e4/e5 u1\n", 0},
    {"OpenEndLinePlayedByTheBroadcastUpToItsLastMove",
     [](Buffer& b) {
       b.merge(broadcast("e4 c5"));
       b.add("/e4/c5", "Nf3");
       b.add("/e4/c5/Nf3", "d6");
       b.add("/e4/c5/Nf3/d6", "d4");
       // Nf3 and d6 are absorbed as the broadcast plays them, which makes two renames. d4 stays
       // the user's, as the only child at order 0 but off the main line.
       b.merge(broadcast("e4 c5 Nf3 d6"));
     },
     "/e4 bm0\n/e4/c5 bm0\n/e4/c5/Nf3 bm0\n/e4/c5/Nf3/d6 bm0\n/e4/c5/Nf3/d6/d4 u0\n", 2},
};

INSTANTIATE_TEST_SUITE_P(LiveMerge, LiveMergeCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LiveMerge, UserIdsMapToTheBroadcastAndEditedKeysFollowTheTree) {
  Buffer b;
  b.merge(broadcast("e4 c5"));
  std::string u = b.add("/e4/c5", "Nf3");
  b.node(u).nag = 1;
  // The nag was set straight on the node, yet after the merge edited holds LIVE_NAG under Nf3's
  // key.
  b.merge(broadcast("e4 c5 Nf3"));
  ASSERT_EQ(b.renamed.size(), 1u);
  EXPECT_EQ(b.renamed[0], std::make_pair(u, std::string("2")));
  EXPECT_EQ(b.edited, (LiveEdited{{"/e4/c5/Nf3", LIVE_NAG}}));
  // Another game altogether: what the user edited stays, as the user's, beside it.
  b.annotateBroadcast("/e4", comment("x"));
  // A broadcast with no move in common keeps every edited line as user nodes beside d4. Nodes
  // under an edited node are kept too, with their edited keys.
  b.merge(broadcast("d4"));
  EXPECT_EQ(shape(b.nodes), "/d4 bm0\n/e4 u1 c=x\n/e4/c5 u0\n/e4/c5/Nf3 u0 nag=1\n");
  EXPECT_EQ(b.edited.count("/e4/c5/Nf3"), 1u);
  EXPECT_EQ(b.edited.at("/e4"), unsigned(LIVE_COMMENT_AFTER));
}

TEST(LiveMerge, PathKeysStopAtBrokenParents) {
  NodeList nodes = broadcast("e4 e5");
  // A parent that is not in the list gives an empty key, while the valid node before it keeps
  // "/e4".
  nodes[1].parentId = "missing";
  EXPECT_EQ(livePathKeys(nodes), (std::vector<std::string>{"/e4", ""}));
  nodes[0].parentId = nodes[1].id;  // a cycle
  nodes[1].parentId = nodes[0].id;
  // Two nodes parenting each other both get empty keys instead of looping.
  EXPECT_EQ(livePathKeys(nodes), (std::vector<std::string>{"", ""}));
}

TEST(LiveMerge, FieldsOfPatchesAndChanges) {
  AnnotatePatch p;
  // nag3 counts as a cb annotation and comment colours as a board annotation, as the next
  // expectation shows.
  p.nag3 = std::optional<int>(13);
  p.commentColors = CommentColorsPatch{};
  EXPECT_EQ(liveFieldsOf(p), unsigned(LIVE_CB_ANNOTATIONS | LIVE_BOARD_ANNOTATIONS));
  Node a, b;
  b.commentBefore = "x";
  b.nag2 = 14;
  // Only the fields that differ are reported, and identical nodes give 0.
  EXPECT_EQ(liveFieldsChanged(a, b), unsigned(LIVE_COMMENT_BEFORE | LIVE_NAG2));
  EXPECT_EQ(liveFieldsChanged(a, a), 0u);
}

}  // namespace
