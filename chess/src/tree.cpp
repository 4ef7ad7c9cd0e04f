/*
 * Edits a game tree stored as a flat NodeList, where each node holds a parent id, a sibling
 * orderIndex and an isMainLine flag. Every edit copies its input through withOrigins and returns
 * the new list inside a TreeResult, or a TreeError. TreeIndex maps ids to list positions and
 * parents to their children sorted by orderIndex. An index goes stale whenever nodes are removed
 * or reordered, which is why edits build a fresh one after changing the list. recompute then
 * reflags the main line below the changed parent. copyNodes and matchCreatedNodes re-id a tree and
 * pair the new ids with nodes stored elsewhere.
 */
#include "vesklar/chess/tree.h"

#include "tree_steps.h"

#include <algorithm>
#include <set>

#include "vesklar/chess/fen.h"
#include "vesklar/chess/movegen.h"
#include "vesklar/chess/san.h"

namespace vesklar::chess {

std::string_view treeFailureCode(TreeFailure failure) {
  // Stable machine-readable codes for each failure. The return after the switch covers values
  // outside the enumerators.
  switch (failure) {
    case TreeFailure::ParentNotFound: return "parent_not_found";
    case TreeFailure::IllegalMove: return "illegal_move";
    case TreeFailure::NodeNotFound: return "node_not_found";
    case TreeFailure::SiblingExists: return "sibling_exists";
    case TreeFailure::PgnWithoutGame: return "invalid_pgn";
    case TreeFailure::AnchorNotFound: return "anchor_not_found";
    case TreeFailure::PositionNotInPgn: return "position_not_in_pgn";
    case TreeFailure::PgnStartDiffers: return "pgn_start_differs";
    case TreeFailure::PgnIllegalMove: return "pgn_illegal_move";
  }
  return "illegal_move";
}

std::string_view treeFailureText(TreeFailure failure) {
  switch (failure) {
    case TreeFailure::ParentNotFound: return "The move's parent is not in the game.";
    case TreeFailure::IllegalMove: return "The move is not legal in this position.";
    case TreeFailure::NodeNotFound: return "The move is not in the game.";
    case TreeFailure::SiblingExists: return "This move is already a variation here.";
    case TreeFailure::PgnWithoutGame: return "The PGN has no game that can be read.";
    case TreeFailure::AnchorNotFound: return "The move to merge at is not in the game.";
    case TreeFailure::PositionNotInPgn: return "The current position does not occur in this game.";
    case TreeFailure::PgnStartDiffers: return "The PGN does not start from the game's starting position.";
    case TreeFailure::PgnIllegalMove: return "The PGN has a move that is not legal where it stands.";
  }
  return "";
}

// For example, 3 gives Move, 14 or 44 gives Position, 7 gives Other, and 0 or a negative value
// gives None.
NagClass nagClass(int nag) {
  if (nag >= 1 && nag <= 6) return NagClass::Move;
  if ((nag >= 10 && nag <= 21) || nag == 44 || nag == 45) return NagClass::Position;
  if (nag > 0) return NagClass::Other;
  return NagClass::None;
}

// Nodes whose parentId names a node missing from the list are not roots; they can only be reached
// through children(parentId).
TreeIndex::TreeIndex(const NodeList& nodes) {
  for (int i = 0; i < int(nodes.size()); ++i) {
    // emplace keeps the first index when an id repeats.
    byId_.emplace(nodes[i].id, i);
    if (nodes[i].parentId) children_[*nodes[i].parentId].push_back(i);
    else roots_.push_back(i);
  }
  // stable_sort keeps input order among siblings with equal orderIndex.
  auto byOrder = [&nodes](int a, int b) { return nodes[a].orderIndex < nodes[b].orderIndex; };
  std::stable_sort(roots_.begin(), roots_.end(), byOrder);
  for (auto& [id, list] : children_) std::stable_sort(list.begin(), list.end(), byOrder);
}

int TreeIndex::find(const std::string& id) const {
  auto it = byId_.find(id);
  return it == byId_.end() ? -1 : it->second;
}

// Returns a reference to an empty list for unknown parents. References stay valid only while this
// index lives.
const std::vector<int>& TreeIndex::children(const std::optional<std::string>& parentId) const {
  if (!parentId) return roots_;
  auto it = children_.find(*parentId);
  return it == children_.end() ? none_ : it->second;
}

namespace {

using namespace steps;

// Gives the parent's children consecutive order 0, 1, 2, ... in their current order, closing gaps
// after a removal: orders 0, 2, 3 become 0, 1, 2.
void renumberChildren(NodeList& nodes, const std::optional<std::string>& parentId) {
  TreeIndex index(nodes);
  int n = 0;
  for (int c : index.children(parentId)) nodes[c].orderIndex = n++;
}

// Uses an explicit stack rather than recursion, so long lines cannot exhaust the call stack. A
// child is on the main line only if its parent is, it is first in order, and the parent does not
// keep an open end.
void recompute(NodeList& nodes, const TreeIndex& index, const std::optional<std::string>& parentId,
               bool parentIsMain, bool parentWasMain, const std::set<std::string>* lostMain) {
  struct Frame {
    std::optional<std::string> parent;
    bool isMain, wasMain;
  };
  std::vector<Frame> stack{{parentId, parentIsMain, parentWasMain}};
  while (!stack.empty()) {
    Frame f = std::move(stack.back());
    stack.pop_back();
    const auto& kids = index.children(f.parent);
    bool anyMain = false;
    for (int c : kids) anyMain = anyMain || nodes[c].isMainLine;
    // An open end is a parent that was and still is on the main line and has children, none of
    // them flagged main; the main line stops there. That state is preserved rather than handed to
    // the first child.
    bool keepOpenEnd = f.isMain && f.wasMain && !kids.empty() && !anyMain;
    // A parent listed in lostMain had its main child removed, so its open end is not kept and the
    // next first child takes over the main line. Roots are looked up under the key "".
    if (keepOpenEnd && lostMain && lostMain->count(f.parent.value_or(""))) keepOpenEnd = false;
    for (int c : kids) {
      bool was = nodes[c].isMainLine;
      nodes[c].isMainLine = f.isMain && nodes[c].orderIndex == 0 && !keepOpenEnd;
      // A child's old flag is pushed as wasMain, so an open end is kept only where the child was
      // already on the main line.
      stack.push_back({nodes[c].id, nodes[c].isMainLine, was});
    }
  }
}

// Roots count as under a main parent. A parent id that is not in the list counts as not main.
bool parentFlag(const NodeList& nodes, const TreeIndex& index, const std::optional<std::string>& parentId) {
  if (!parentId) return true;
  int p = index.find(*parentId);
  return p >= 0 && nodes[p].isMainLine;
}

}  // namespace

void recomputeMainLine(NodeList& nodes, const std::optional<std::string>& parentId, bool parentIsMain,
                       bool parentWasMain) {
  TreeIndex index(nodes);
  recompute(nodes, index, parentId, parentIsMain, parentWasMain, nullptr);
}

// If req.duplicate is false, an existing sibling with the same SAN is returned instead of a new
// node.
TreeResult<AddMoveOutcome> addMove(const NodeList& input, const std::optional<std::string>& startingFen,
                                   const AddMoveRequest& req, const std::string& newId) {
  return addChild(input, req.parentId, startingFen, req.from, req.to, req.promotion, newId, !req.duplicate,
                  [&](Node& node, const ChildMove& child) {
                    const Node* parent = child.parent;
                    node.fen = child.after.fen4();
                    // A reply to White keeps the number and a reply to Black adds one: after
                    // 12.Nf3 the child is 12...; after 12...Nc6 it is 13.
                    if (parent) node.moveNumber = parent->isWhiteMove ? parent->moveNumber : parent->moveNumber + 1;
                    else node.moveNumber = startingFen ? fenFullmove(normaliseStartFen(*startingFen)) : 1;
                    // A new node joins the main line only when it is the first child of a
                    // main-line parent (or a first root) and is not added as analysis.
                    node.isMainLine = (!parent || parent->isMainLine) && node.orderIndex == 0 && !req.asAnalysis;
                  });
}

TreeResult<AnnotateOutcome> annotateNode(const NodeList& input, const std::string& id, const AnnotatePatch& patch) {
  using R = TreeResult<AnnotateOutcome>;
  TreeIndex index(input);
  int i = index.find(id);
  if (i < 0) return R::fail(notFound());
  NodeList nodes = withOrigins(input);
  Node& n = nodes[i];
  // An empty string clears a text field in the same way nullopt does.
  auto text = [](const std::optional<std::string>& v) -> std::optional<std::string> {
    if (!v || v->empty()) return std::nullopt;
    return v;
  };
  // Each patch field present means change it. Absent fields leave the node as it was.
  if (patch.nag) n.nag = *patch.nag;
  if (patch.nag2) n.nag2 = *patch.nag2;
  if (patch.commentBefore) n.commentBefore = text(*patch.commentBefore);
  if (patch.commentAfter) n.commentAfter = text(*patch.commentAfter);
  if (patch.boardAnnotations || patch.commentColors) {
    BoardAnnotations b = n.boardAnnotations.value_or(BoardAnnotations{});
    // A present boardAnnotations always clears arrows and squares. An inner value then supplies
    // the new ones, while an empty inner value leaves them cleared.
    if (patch.boardAnnotations) {
      b.arrows.reset();
      b.squares.reset();
      if (*patch.boardAnnotations) {
        b.arrows = (*patch.boardAnnotations)->arrows;
        b.squares = (*patch.boardAnnotations)->squares;
      }
    }
    if (patch.commentColors) {
      if (patch.commentColors->before) b.colorBefore = text(*patch.commentColors->before);
      if (patch.commentColors->after) b.colorAfter = text(*patch.commentColors->after);
    }
    // The annotation block is kept only while it still holds drawings or comment colours.
    if (b.hasDrawings() || b.hasCommentColors()) n.boardAnnotations = b;
    else n.boardAnnotations.reset();
  }
  if (patch.clk || patch.nag3) {
    CbAnnotations cb = n.cbAnnotations.value_or(CbAnnotations{});
    if (patch.clk) cb.clk = *patch.clk;
    if (patch.nag3) cb.nag3 = *patch.nag3;
    // The clock and NAG block is dropped once empty, so clearing its last field leaves no empty
    // record.
    if (cb.empty()) n.cbAnnotations.reset();
    else n.cbAnnotations = cb;
  }
  return R{AnnotateOutcome{std::move(nodes), id}, {}};
}

TreeResult<DeleteOutcome> deleteNode(const NodeList& input, const std::string& id) {
  using R = TreeResult<DeleteOutcome>;
  TreeIndex index(input);
  int i = index.find(id);
  if (i < 0) return R::fail(notFound());
  // The parent and the flag are read before the removal shifts indices.
  const std::optional<std::string> parentId = input[i].parentId;
  const bool deletedWasMain = input[i].isMainLine;
  NodeList nodes = withOrigins(input);
  std::vector<bool> removed(nodes.size(), false);
  for (int k : subtree(nodes, index, i)) removed[k] = true;
  nodes = without(nodes, removed);
  renumberChildren(nodes, parentId);
  TreeIndex after(nodes);
  const bool parentIsMain = parentFlag(nodes, after, parentId);
  // When the deleted node was on the main line, passing wasMain false stops an open end from being
  // kept. With children A (order 0, main) and B (order 1), deleting A renumbers B to 0, and B
  // takes the main line.
  recompute(nodes, after, parentId, parentIsMain, deletedWasMain ? false : parentIsMain, nullptr);
  return R{DeleteOutcome{std::move(nodes), parentId}, {}};
}

TreeResult<PromoteOutcome> promoteNode(const NodeList& input, const std::string& id) {
  using R = TreeResult<PromoteOutcome>;
  TreeIndex index(input);
  int i = index.find(id);
  if (i < 0) return R::fail(notFound());
  NodeList nodes = withOrigins(input);
  const std::optional<std::string> parentId = nodes[i].parentId;
  const bool parentIsMain = parentFlag(nodes, index, parentId);
  // The second outcome field is true only when the node was already first and nothing changed.
  if (nodes[i].orderIndex == 0) {
    // This case promotes the first child under an open end: it is flagged main, and its subtree is
    // reflagged with wasMain false so its own first child follows.
    if (!nodes[i].isMainLine && parentIsMain) {  // the first child under an open end
      nodes[i].isMainLine = true;
      recompute(nodes, index, nodes[i].id, true, false, nullptr);
      return R{PromoteOutcome{std::move(nodes), false}, {}};
    }
    return R{PromoteOutcome{std::move(nodes), true}, {}};
  }
  int n = 1;
  // The promoted node gets order 0 and the others keep their relative order: A0, B1, C2 with C
  // promoted becomes C0, A1, B2.
  for (int s : index.children(parentId)) nodes[s].orderIndex = s == i ? 0 : n++;
  TreeIndex after(nodes);
  // Under a main parent that is an open end, keepOpenEnd still holds, so the promoted node stays a
  // variation.
  recompute(nodes, after, parentId, parentIsMain, parentIsMain, nullptr);
  return R{PromoteOutcome{std::move(nodes), false}, {}};
}

TreeResult<TruncateOutcome> truncateNode(const NodeList& input, const std::string& id) {
  using R = TreeResult<TruncateOutcome>;
  TreeIndex index(input);
  int i = index.find(id);
  if (i < 0) return R::fail(notFound());
  NodeList nodes = withOrigins(input);
  // A node with no children is returned unchanged, with nothing removed.
  if (index.children(nodes[i].id).empty()) return R{TruncateOutcome{std::move(nodes), 0, std::nullopt, false}, {}};
  // The comment at the end of the principal continuation survives on the node.
  std::string carried;
  // Follows the first child at each step to the end of the principal continuation. A later
  // non-empty comment replaces an earlier one, and a node's commentAfter replaces its
  // commentBefore.
  for (int c = i;;) {
    const auto& kids = index.children(nodes[c].id);
    if (kids.empty()) break;
    c = kids.front();
    for (const auto* comment : {&nodes[c].commentBefore, &nodes[c].commentAfter})
      if (std::string t = trimmed(*comment); !t.empty()) carried = t;
  }
  bool moved = false;
  if (!carried.empty()) {
    std::string own = trimmed(nodes[i].commentAfter);
    // The carried comment is appended only when the node's own comment does not already contain
    // it, so repeated truncation does not duplicate text.
    if (own.find(carried) == std::string::npos) {
      nodes[i].commentAfter = own.empty() ? carried : own + " " + carried;
      moved = true;
    }
  }
  std::vector<bool> removed(nodes.size(), false);
  auto sub = subtree(nodes, index, i);
  // sub[0] is the node itself, which is kept. The count reported is sub.size() - 1.
  for (size_t k = 1; k < sub.size(); ++k) removed[sub[k]] = true;
  std::optional<std::string> comment = nodes[i].commentAfter;
  nodes = without(nodes, removed);
  return R{TruncateOutcome{std::move(nodes), int(sub.size()) - 1, comment, moved}, {}};
}

TreeResult<TruncateBeforeOutcome> truncateNodeBefore(const NodeList& input, const std::string& id) {
  using R = TreeResult<TruncateBeforeOutcome>;
  TreeIndex index(input);
  int i = index.find(id);
  if (i < 0) return R::fail(notFound());
  NodeList nodes = withOrigins(input);
  auto kept = subtree(nodes, index, i);
  // When the node's subtree is already the whole list, there is nothing to cut and the list comes
  // back unchanged.
  if (kept.size() == nodes.size()) return R{TruncateBeforeOutcome{std::move(nodes), 0, false, std::nullopt}, {}};
  std::optional<std::string> startingFen;
  std::string parentComment;
  if (nodes[i].parentId) {
    int p = index.find(*nodes[i].parentId);
    if (p >= 0) {
      // The new start is the parent's position with a halfmove clock of 0 and a fullmove number of
      // 1. It stays nullopt when the parent is not in the list.
      startingFen = fenFourFields(nodes[p].fen) + " 0 1";
      parentComment = trimmed(nodes[p].commentAfter);
    }
  }
  // Renumbers so the node's own move becomes move 1: a node at move 15 shifts the whole kept
  // subtree down by 14.
  const int shift = nodes[i].moveNumber - 1;
  if (shift > 0)
    for (int k : kept) nodes[k].moveNumber -= shift;
  nodes[i].parentId.reset();
  nodes[i].orderIndex = 0;
  nodes[i].isMainLine = true;
  bool moved = false;
  if (!parentComment.empty()) {
    std::string own = trimmed(nodes[i].commentBefore);
    if (own.find(parentComment) == std::string::npos) {
      // The parent's comment goes before the node's own, unless the node already contains it.
      nodes[i].commentBefore = own.empty() ? parentComment : parentComment + " " + own;
      moved = true;
    }
  }
  std::vector<bool> removed(nodes.size(), true);
  for (int k : kept) removed[k] = false;
  const int deleted = int(nodes.size() - kept.size());
  nodes = without(nodes, removed);
  TreeIndex after(nodes);
  // The node is forced onto the main line, and its subtree is reflagged from it as a main parent.
  recompute(nodes, after, std::optional<std::string>(id), true, true, nullptr);
  return R{TruncateBeforeOutcome{std::move(nodes), deleted, moved, startingFen}, {}};
}

TreeResult<ReplaceOutcome> replaceMove(const NodeList& input, const std::optional<std::string>& startingFen,
                                       const std::string& id, const std::string& from, const std::string& to,
                                       char promotion) {
  using R = TreeResult<ReplaceOutcome>;
  TreeIndex index(input);
  int i = index.find(id);
  if (i < 0) return R::fail(notFound());
  const Node* parent = nullptr;
  if (input[i].parentId) {
    int p = index.find(*input[i].parentId);
    if (p >= 0) parent = &input[p];
  }
  auto before = positionBefore(parent, startingFen);
  if (!before) return R::fail(illegal());
  Move m = squaresMove(*before, from, to, promotion);
  if (m.isNone()) return R::fail(illegal());
  const std::string san = moveToSan(*before, m);
  NodeList nodes = withOrigins(input);
  // Same SAN means the same move, so nothing changes and the last outcome flag reports it.
  if (san == nodes[i].moveSan) return R{ReplaceOutcome{std::move(nodes), id, 0, 0, true}, {}};
  for (int s : index.children(nodes[i].parentId))
    if (s != i && nodes[s].moveSan == san) return R::fail(TreeError{TreeFailure::SiblingExists, nodes[s].id});

  Position after = *before;
  after.doMove(m);
  nodes[i].moveSan = san;
  nodes[i].moveUci = moveToUci(m);
  nodes[i].fen = after.fen4();
  // The NAG judged the old move, so it is cleared.
  nodes[i].nag.reset();

  // Replay the line after it breadth first; what no longer fits goes with its subtree.
  std::vector<bool> removed(nodes.size(), false);
  std::set<std::string> lostMain;
  int kept = 0;
  // The queue grows while it is read, so it is indexed by q. The position is copied out of it,
  // because emplace_back may reallocate and invalidate a reference.
  std::vector<std::pair<int, Position>> queue{{i, after}};
  for (size_t q = 0; q < queue.size(); ++q) {
    const int at = queue[q].first;
    const Position pos = queue[q].second;
    MoveList legal;
    generateLegal(pos, legal);
    for (int c : index.children(nodes[at].id)) {
      // Each stored child is first read as SAN against the new position. If that fails, its UCI
      // squares are tried. A child that is legal in neither form is removed together with its
      // subtree.
      Move cm = parseSan(pos, nodes[c].moveSan, SanReading::Permissive, legal);
      if (cm.isNone() && nodes[c].moveUci.size() >= 4) {
        const std::string& u = nodes[c].moveUci;
        cm = squaresMove(pos, u.substr(0, 2), u.substr(2, 2), u.size() > 4 ? u[4] : 0);
      }
      if (cm.isNone()) {
        for (int k : subtree(nodes, index, c)) removed[k] = true;
        // Records the parent whose main child was removed, for recompute's lostMain.
        if (nodes[c].isMainLine) lostMain.insert(nodes[at].id);
        continue;
      }
      Position next = pos;
      next.doMove(cm);
      // SAN is regenerated because disambiguation and the check suffix can differ in the new
      // position.
      nodes[c].moveSan = moveToSanNoSuffix(pos, cm, legal) + checkSuffix(next);
      nodes[c].moveUci = moveToUci(cm);
      nodes[c].fen = next.fen4();
      ++kept;
      queue.emplace_back(c, next);
    }
  }
  int removedCount = int(std::count(removed.begin(), removed.end(), true));
  if (!removedCount) return R{ReplaceOutcome{std::move(nodes), id, 0, kept, false}, {}};
  // Read before the removal, which shifts indices.
  const bool nodeIsMain = nodes[i].isMainLine;
  nodes = without(nodes, removed);
  {
    TreeIndex idx(nodes);
    std::set<std::string> parents;
    // Roots are gathered under the key "", which is mapped back to nullopt below. Every sibling
    // group gets consecutive order again.
    for (const auto& n : nodes) parents.insert(n.parentId.value_or(""));
    for (const auto& p : parents) {
      int k = 0;
      for (int c : idx.children(p.empty() ? std::nullopt : std::optional<std::string>(p))) nodes[c].orderIndex = k++;
    }
  }
  // A line whose principal move was removed hands the main line to the next one: a removed move
  // must not leave an open end behind.
  TreeIndex idx(nodes);
  // Reflags from the replaced node down, with lostMain letting lines whose first move was removed
  // pass the main line to the next sibling.
  recompute(nodes, idx, id, nodeIsMain, nodeIsMain, &lostMain);
  return R{ReplaceOutcome{std::move(nodes), id, removedCount, kept, false}, {}};
}

// Gives every node a fresh id from freshId and remaps parent ids to the new ids. Parent ids that
// are not in the input are kept as they are. origin records each node's input index.
CopyOutcome copyNodes(const NodeList& input, const IdSource& freshId) {
  TreeIndex index(input);
  std::vector<int> depth(input.size(), 0);
  for (size_t i = 0; i < input.size(); ++i) {
    int d = 0;
    std::optional<std::string> p = input[i].parentId;
    // Depth counts ancestors found in the list. The 10000 cap ends the walk if the parent links
    // loop.
    while (p && d < 10000) {
      int k = index.find(*p);
      if (k < 0) break;
      ++d;
      p = input[k].parentId;
    }
    depth[i] = d;
  }
  std::vector<int> order(input.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
  // Sorting by depth, then by orderIndex, puts every parent before its children. This ensures ids
  // already holds a parent's new id when its child is copied.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    if (depth[a] != depth[b]) return depth[a] < depth[b];
    return input[a].orderIndex < input[b].orderIndex;
  });
  CopyOutcome out;
  std::map<std::string, std::string> ids;
  for (int i : order) {
    Node n = input[i];
    n.origin = i;
    n.id = freshId();
    if (n.parentId) {
      auto it = ids.find(*n.parentId);
      if (it != ids.end()) n.parentId = it->second;
    }
    ids[input[i].id] = n.id;
    out.created.push_back(CreatedNode{n.id, n.parentId, n.fen});
    out.nodes.push_back(std::move(n));
  }
  return out;
}

// Pairs each created temporary id with a stored node that has the same resolved parent and the
// same position. The first such node wins, and unmatched nodes are left out.
std::map<std::string, std::string> matchCreatedNodes(const std::vector<CreatedNode>& created,
                                                     const NodeList& serverNodes,
                                                     const std::map<std::string, std::string>& known) {
  std::map<std::string, std::string> matched;
  for (const auto& c : created) {
    // A parent id resolves through known first and then through earlier matches, so created must
    // list parents before children, as copyNodes does.
    std::optional<std::string> parent = c.parentId;
    if (parent) {
      if (auto k = known.find(*parent); k != known.end()) parent = k->second;
      else if (auto m = matched.find(*parent); m != matched.end()) parent = m->second;
    }
    for (const auto& s : serverNodes) {
      if (s.parentId == parent && samePosition(s.fen, c.fen)) {
        matched[c.tempId] = s.id;
        break;
      }
    }
  }
  return matched;
}

}  // namespace vesklar::chess
