// Scratch trees: the analysis board's own trees, kept by the interface and never stored.

#include "vesklar/chess/scratch_tree.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "tree_steps.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/san.h"

namespace vesklar::chess {

using namespace steps;

// Renumbers a tree in place by walking from the roots, whose parent is nullopt. Each node's
// orderIndex becomes its position in the list index.children gives for its parent. isMainLine
// holds only for a first child whose parent is on the main line. Nodes the walk never reaches are
// dropped.
void normaliseScratch(NodeList& nodes) {
  TreeIndex index(nodes);
  std::vector<bool> reached(nodes.size(), false);
  std::vector<std::pair<std::optional<std::string>, bool>> stack{{std::nullopt, true}};
  while (!stack.empty()) {
    auto [parent, isMain] = stack.back();
    stack.pop_back();
    int k = 0;
    for (int c : index.children(parent)) {
      // A node already numbered is skipped, so each node is numbered once and the walk ends.
      if (reached[c]) continue;
      reached[c] = true;
      nodes[c].orderIndex = k;
      nodes[c].isMainLine = isMain && k == 0;
      ++k;
      // The child's own main-line flag is handed down to its children.
      stack.emplace_back(nodes[c].id, nodes[c].isMainLine);
    }
  }
  std::vector<bool> removed(nodes.size());
  // Every unreached node is marked for removal.
  for (size_t i = 0; i < nodes.size(); ++i) removed[i] = !reached[i];
  nodes = without(nodes, removed);
}

TreeResult<AddMoveOutcome> scratchAddMove(const NodeList& input, const std::string& startFen,
                                          const ScratchAddRequest& req, const std::string& newId) {
  auto res = addChild(input, req.parentId, startFen, req.from, req.to, req.promotion, newId, true,
                      [&req](Node& node, const ChildMove& child) {
                        node.fen = child.after.fen();
                        node.moveNumber = child.before.fullmoveNumber();
                        node.fromSquare = req.from;
                        node.toSquare = req.to;
                        if (child.move.kind() == MK_PROMOTION)
                          node.promotion = std::string(1, pieceTypeLetter(child.move.promotion()));
                      });
  // Only a newly created node causes renumbering. The returned node is then copied again from the
  // renumbered list so its orderIndex and isMainLine are current.
  if (res.ok() && res.value->created) {
    normaliseScratch(res.value->nodes);
    for (const auto& n : res.value->nodes)
      if (n.id == newId) res.value->node = n;
  }
  return res;
}

TreeResult<NodeList> scratchPromote(const NodeList& input, const std::string& id) {
  TreeIndex index(input);
  int i = index.find(id);
  if (i < 0) return TreeResult<NodeList>::fail(notFound());
  NodeList nodes = withOrigins(input);
  // The loop also covers the node itself. Example: siblings at 0, 1 and 2; promoting the one at 2
  // sets it to -1, and renumbering then gives it 0 and the others 1 and 2.
  int lowest = nodes[i].orderIndex;
  for (int s : index.children(nodes[i].parentId)) lowest = std::min(lowest, nodes[s].orderIndex);
  nodes[i].orderIndex = lowest - 1;
  normaliseScratch(nodes);
  return TreeResult<NodeList>{std::move(nodes), {}};
}

TreeResult<DeleteOutcome> scratchDelete(const NodeList& input, const std::string& id) {
  TreeIndex index(input);
  int i = index.find(id);
  if (i < 0) return TreeResult<DeleteOutcome>::fail(notFound());
  NodeList nodes = withOrigins(input);
  // The parent is returned with the nodes, nullopt for a root, so the caller knows where the
  // deleted line hung.
  std::optional<std::string> parentId = nodes[i].parentId;
  std::vector<bool> removed(nodes.size(), false);
  // Removes every entry subtree lists for i, including i itself.
  for (int k : subtree(nodes, index, i)) removed[k] = true;
  nodes = without(nodes, removed);
  normaliseScratch(nodes);
  return TreeResult<DeleteOutcome>{DeleteOutcome{std::move(nodes), parentId}, {}};
}

TreeResult<NodeList> scratchTrimFrom(const NodeList& input, const std::string& id) {
  TreeIndex index(input);
  int i = index.find(id);
  if (i < 0) return TreeResult<NodeList>::fail(notFound());
  NodeList nodes = withOrigins(input);
  std::vector<bool> removed(nodes.size(), false);
  auto sub = subtree(nodes, index, i);
  // The first subtree entry, the node itself, is kept, so it stays as a leaf.
  for (size_t k = 1; k < sub.size(); ++k) removed[sub[k]] = true;
  nodes = without(nodes, removed);
  normaliseScratch(nodes);
  return TreeResult<NodeList>{std::move(nodes), {}};
}

namespace {
// Lowers the full-move field of a FEN by `by`, never below 1 (only when the field is all digits).
std::string lowerFullmove(const std::string& fen, int by) {
  std::string f = completeFen(fen);
  // The full-move number is the last space-separated field.
  size_t sp = f.rfind(' ');
  if (sp == std::string::npos || by <= 0) return f;
  std::string field = f.substr(sp + 1);
  // Non-numeric fields stay unchanged. So do fields over nine digits, which keeps std::stoi within
  // int range.
  if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos || field.size() > 9) return f;
  // Example: "... 0 12" lowered by 5 ends "... 0 7"; lowered by 20 it ends "... 0 1".
  return f.substr(0, sp + 1) + std::to_string(std::max(1, std::stoi(field) - by));
}
}  // namespace

// Makes the node the only root: its subtree is kept and shifted so the node's move becomes move 1,
// and the position before it becomes the new start.
TreeResult<ScratchTrimBeforeOutcome> scratchTrimBefore(const NodeList& input, const std::string& startFen,
                                                       const std::string& id) {
  using R = TreeResult<ScratchTrimBeforeOutcome>;
  TreeIndex index(input);
  int i = index.find(id);
  if (i < 0) return R::fail(notFound());
  NodeList nodes = withOrigins(input);
  // Example: a node at move 15 gives a shift of 14.
  const int shift = nodes[i].moveNumber - 1;
  std::string newStart = startFen;
  std::string parentComment;
  // A root node has no parent, so the start stays startFen and no parent comment is carried over.
  if (nodes[i].parentId) {
    int p = index.find(*nodes[i].parentId);
    if (p >= 0) {
      // The node's move is played from its parent's position, so that position, shifted, becomes
      // the new start.
      newStart = lowerFullmove(nodes[p].fen, shift);
      parentComment = trimmed(nodes[p].commentAfter);
    }
  }
  auto kept = subtree(nodes, index, i);
  for (int k : kept) {
    // A shift of 0 leaves numbers and FENs untouched.
    if (shift > 0) {
      nodes[k].moveNumber = std::max(1, nodes[k].moveNumber - shift);
      nodes[k].fen = lowerFullmove(nodes[k].fen, shift);
    }
  }
  std::string own = trimmed(nodes[i].commentBefore);
  // The dropped parent's comment after its move goes before the node's own comment, joined by one
  // space; either one alone is used as it is.
  std::string joined = parentComment.empty() ? own : own.empty() ? parentComment : parentComment + " " + own;
  nodes[i].commentBefore = joined.empty() ? std::nullopt : std::optional<std::string>(joined);
  nodes[i].parentId.reset();
  nodes[i].orderIndex = 0;
  // Everything outside the kept subtree goes: ancestors, siblings and every other line.
  std::vector<bool> removed(nodes.size(), true);
  for (int k : kept) removed[k] = false;
  nodes = without(nodes, removed);
  normaliseScratch(nodes);
  return R{ScratchTrimBeforeOutcome{std::move(nodes), newStart}, {}};
}

// --- merging a PGN game --------------------------------------------------------------------------------

namespace {

bool present(const std::optional<std::string>& v) { return v && !v->empty(); }

// The position of a full or shortened FEN, or nothing when it does not load.
std::optional<Position> loadPosition(const std::string& fen) {
  Position pos;
  // An empty FEN gives a default-constructed Position.
  if (fen.empty()) return pos;
  const std::string full = normaliseStartFen(completeFen(fen));
  // The FEN is normalised and validated before loading; failure at either step gives nullopt.
  if (!validateFen(full).ok || !pos.setFen(full)) return std::nullopt;
  return pos;
}

// The scratch record of a move played in `before`.
void setScratchMove(Node& node, const Position& before, const Position& after, Move m) {
  node.fen = after.fen();
  // The stored SAN carries the check suffix; moveToSan generates the legal moves again.
  node.moveSan = moveToSan(before, m);
  node.moveUci = moveToUci(m);
  node.moveNumber = before.fullmoveNumber();
  node.isWhiteMove = before.sideToMove() == WHITE;
  // A null move has no squares: its record names it by "--" and "0000" alone.
  if (m.isNull()) {
    node.fromSquare.reset();
    node.toSquare.reset();
  } else {
    node.fromSquare = squareName(m.from());
    node.toSquare = squareName(m.to());
  }
  // A non-promotion clears any earlier promotion letter on the node.
  if (m.kind() == MK_PROMOTION) node.promotion = std::string(1, pieceTypeLetter(m.promotion()));
  else node.promotion.reset();
}

}  // namespace

// Grafts a parsed PGN game onto the board at the anchor node, or at the root. The PGN is walked
// depth first from the node whose position matches the anchor. Moves that match an existing child
// by SAN reuse it and fill only its empty annotations. Other moves become new nodes. Counts of
// updated and created nodes are returned with the tree.
TreeResult<ScratchMergeOutcome> scratchMerge(const NodeList& input, const std::string& startFen,
                                             const std::optional<std::string>& anchorId, const PgnGame& game,
                                             const IdSource& freshId) {
  using R = TreeResult<ScratchMergeOutcome>;
  ScratchMergeOutcome out;
  out.nodes = withOrigins(input);
  const TreeIndex index(out.nodes);
  std::string anchorFen = startFen.empty() ? std::string(START_FEN) : startFen;
  if (anchorId) {
    const int a = index.find(*anchorId);
    // A named anchor must exist on the board.
    if (a < 0) return R::fail(TreeError{TreeFailure::AnchorNotFound, ""});
    anchorFen = out.nodes[size_t(a)].fen;
  }
  const std::string pgnStart = game.startingFen.empty() ? std::string(START_FEN) : game.startingFen;

  // The PGN's children in orderIndex order; slot 0 holds its first moves, slot i + 1 those of node i.
  const int count = int(game.nodes.size());
  std::unordered_map<int, int> slotOf;
  // Maps each PGN tempId to its slot, i + 1 for node i.
  for (int i = 0; i < count; ++i) slotOf.emplace(game.nodes[size_t(i)].tempId, i + 1);
  std::vector<std::vector<int>> kids(size_t(count) + 1);
  for (int i = 0; i < count; ++i) {
    const int parent = game.nodes[size_t(i)].parentTempId;
    if (parent < 0) {
      kids[0].push_back(i);
    } else if (auto it = slotOf.find(parent); it != slotOf.end() && it->second != i + 1) {
      kids[size_t(it->second)].push_back(i);
    }
  }
  // The stable sort keeps input order among equal orderIndex values.
  for (auto& list : kids)
    std::stable_sort(list.begin(), list.end(), [&game](int a, int b) {
      return game.nodes[size_t(a)].orderIndex < game.nodes[size_t(b)].orderIndex;
    });

  // Where the PGN joins the board: the slot whose children go under the local parent.
  int joinSlot = -1;
  std::optional<std::string> localParent = anchorId;
  std::string localFen = anchorFen;
  // Search order: the PGN start itself, then the first main-line PGN node whose position equals
  // the anchor, then any PGN node whose position does.
  if (samePosition(pgnStart, anchorFen)) {
    joinSlot = 0;
  } else {
    for (int i = 0; i < count && joinSlot < 0; ++i)
      if (game.nodes[size_t(i)].isMainLine && samePosition(game.nodes[size_t(i)].fenAfter, anchorFen)) joinSlot = i + 1;
    for (int i = 0; i < count && joinSlot < 0; ++i)
      if (samePosition(game.nodes[size_t(i)].fenAfter, anchorFen)) joinSlot = i + 1;
    // Last resort: when the PGN starts from the board's own start, it is merged at the root
    // instead of under the anchor.
    if (joinSlot < 0 && anchorId && samePosition(pgnStart, startFen.empty() ? std::string(START_FEN) : startFen)) {
      joinSlot = 0;
      localParent.reset();
      localFen = startFen;
    }
  }
  if (joinSlot < 0) return R::fail(TreeError{TreeFailure::PositionNotInPgn, ""});
  const auto joinPosition = loadPosition(localFen);
  if (!joinPosition) return R::fail(steps::illegal());

  // The board's children, kept current as nodes are added.
  std::map<std::optional<std::string>, std::vector<int>> localKids;
  // Root children sit under the nullopt key.
  for (int i = 0; i < int(out.nodes.size()); ++i) localKids[out.nodes[size_t(i)].parentId].push_back(i);
  // A source that hands out an id the board already has would merge two moves into one.
  std::set<std::string> used;
  for (const auto& n : out.nodes) used.insert(n.id);
  auto unusedId = [&] {
    std::string id = freshId();
    while (!used.insert(id).second) id = freshId();
    return id;
  };

  struct Step {
    int pgn;
    std::optional<std::string> parent;
    Position before;
  };
  std::vector<Step> stack;
  auto pushChildren = [&](int slot, const std::optional<std::string>& parent, const Position& before) {
    const auto& list = kids[size_t(slot)];
    // Pushed in reverse so the first child is popped first, keeping depth-first order.
    for (auto it = list.rbegin(); it != list.rend(); ++it) stack.push_back(Step{*it, parent, before});
  };
  pushChildren(joinSlot, localParent, *joinPosition);
  while (!stack.empty()) {
    Step step = std::move(stack.back());
    stack.pop_back();
    const PgnNode& pn = game.nodes[size_t(step.pgn)];
    const Move m = parseSan(step.before, pn.san);
    if (m.isNone()) continue;  // not playable here: the whole subtree stays out
    Position after = step.before;
    after.doMove(m);
    // The SAN is rebuilt with moveToSan so it compares with board nodes written the same way.
    const std::string san = moveToSan(step.before, m);
    auto& siblings = localKids[step.parent];
    // The first sibling with the same SAN is reused. highest places a new node after all existing
    // siblings.
    int match = -1, highest = -1;
    for (int c : siblings) {
      if (match < 0 && out.nodes[size_t(c)].moveSan == san) match = c;
      highest = std::max(highest, out.nodes[size_t(c)].orderIndex);
    }
    std::string id;
    if (match >= 0) {
      Node& n = out.nodes[size_t(match)];
      bool received = false;
      auto fill = [&received](auto& target, const auto& value) {
        target = value;
        received = true;
      };
      // Board text wins: a PGN comment is taken only where the board has none or an empty one.
      if (!present(n.commentBefore) && present(pn.commentBefore)) fill(n.commentBefore, pn.commentBefore);
      if (!present(n.commentAfter) && present(pn.commentAfter)) fill(n.commentAfter, pn.commentAfter);
      // The NAG pair is taken only when the board has neither. Filling nag2 marks the node as
      // updated even when only nag came from the PGN.
      if (!n.nag && !n.nag2 && (pn.nag || pn.nag2)) {
        n.nag = pn.nag;
        fill(n.nag2, pn.nag2);
      }
      // cbAnnotations go whole: a board that has some keeps its own.
      if ((!n.cbAnnotations || n.cbAnnotations->empty()) && pn.cbAnnotations && !pn.cbAnnotations->empty())
        fill(n.cbAnnotations, pn.cbAnnotations);
      // updated counts matched nodes that received anything, once each.
      if (received) ++out.updated;
      id = n.id;
    } else {
      Node n;
      n.id = unusedId();
      n.parentId = step.parent;
      setScratchMove(n, step.before, after, m);
      // With no siblings highest stays -1, so the first new child gets 0.
      n.orderIndex = highest + 1;
      n.nag = pn.nag;
      n.nag2 = pn.nag2;
      n.commentBefore = pn.commentBefore;
      n.commentAfter = pn.commentAfter;
      n.cbAnnotations = pn.cbAnnotations;
      id = n.id;
      // Registered at once, so a later PGN sibling with the same SAN merges into this node.
      siblings.push_back(int(out.nodes.size()));
      out.nodes.push_back(std::move(n));
      ++out.created;
    }
    // Children of PGN node i sit in slot i + 1.
    pushChildren(step.pgn + 1, id, after);
  }
  // Renumbering replaces the provisional orderIndex values and sets main-line flags.
  normaliseScratch(out.nodes);
  return R{std::move(out), {}};
}

// --- a scratch tree to be stored ----------------------------------------------------------------------

std::string_view clientTreeFaultCode(ClientTreeFault fault) {
  switch (fault) {
    case ClientTreeFault::InvalidStart: return "invalid_start";
    case ClientTreeFault::InvalidId: return "invalid_id";
    case ClientTreeFault::DuplicateId: return "duplicate_id";
    case ClientTreeFault::ParentNotFound: return "parent_not_found";
    case ClientTreeFault::Cycle: return "cycle";
    case ClientTreeFault::IllegalMove: return "illegal_move";
    case ClientTreeFault::SanMismatch: return "san_mismatch";
    case ClientTreeFault::SymbolOutOfClass: return "symbol_out_of_class";
  }
  // Reached only for a value outside the enumerators.
  return "illegal_move";
}

namespace {

std::optional<std::string> nonBlank(const std::optional<std::string>& s) {
  // A comment that trims to nothing becomes nullopt; any other comment is kept untrimmed.
  return steps::trimmed(s).empty() ? std::nullopt : s;
}

bool symbolsInClass(const Node& n) {
  // Each NAG slot must hold its own class: move, position, and other for nag3.
  if (n.nag && nagClass(*n.nag) != NagClass::Move) return false;
  if (n.nag2 && nagClass(*n.nag2) != NagClass::Position) return false;
  if (n.cbAnnotations && n.cbAnnotations->nag3 && nagClass(*n.cbAnnotations->nag3) != NagClass::Other) return false;
  return true;
}

// The move a client record names: its squares when it has two, else its UCI text (a null move's
// "0000"; records written before null moves lost their squares name one square twice).
Move clientMove(const Position& pos, const Node& n) {
  // Squares are used only when both are given and differ; otherwise the UCI text decides.
  if (present(n.fromSquare) && present(n.toSquare) && *n.fromSquare != *n.toSquare) {
    const std::string promotion = n.promotion.value_or("");
    // The promotion field must be empty or a single letter.
    if (promotion.size() > 1) return Move::none();
    return squaresMove(pos, *n.fromSquare, *n.toSquare, promotion.empty() ? char(0) : promotion[0]);
  }
  return parseUci(pos, n.moveUci);
}

}  // namespace

// Rebuilds a tree sent by a client by replaying every move from the start position, recomputing
// all derived fields. Any fault stops the replay and returns only the error.
ClientTreeResult replayClientTree(const NodeList& input, const std::string& startFen) {
  ClientTreeResult res;
  // The result is cleared so a failure carries no nodes. Index -1 leaves the error's id empty.
  auto fail = [&res](ClientTreeFault fault, int i, const NodeList& nodes) {
    res.nodes.clear();
    res.error = ClientTreeError{fault, i >= 0 ? nodes[size_t(i)].id : std::string(), i};
    return res;
  };
  const auto start = loadPosition(startFen);
  if (!start) return fail(ClientTreeFault::InvalidStart, -1, input);

  const int count = int(input.size());
  std::unordered_map<std::string, int> byId;
  byId.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    // Ids must be non-empty and unique; a duplicate is reported at its later index.
    if (input[size_t(i)].id.empty()) return fail(ClientTreeFault::InvalidId, i, input);
    if (!byId.emplace(input[size_t(i)].id, i).second) return fail(ClientTreeFault::DuplicateId, i, input);
  }
  // Children in the order of their sent orderIndex, ties in list order; slot 0 holds the first moves.
  std::vector<std::vector<int>> kids(size_t(count) + 1);
  for (int i = 0; i < count; ++i) {
    const auto& parent = input[size_t(i)].parentId;
    if (!parent) {
      kids[0].push_back(i);
      continue;
    }
    auto it = byId.find(*parent);
    if (it == byId.end()) return fail(ClientTreeFault::ParentNotFound, i, input);
    // A node naming itself as parent is a cycle.
    if (it->second == i) return fail(ClientTreeFault::Cycle, i, input);
    // Children of node i sit in slot i + 1.
    kids[size_t(it->second) + 1].push_back(i);
  }
  for (auto& list : kids)
    std::stable_sort(list.begin(), list.end(),
                     [&input](int a, int b) { return input[size_t(a)].orderIndex < input[size_t(b)].orderIndex; });

  struct Step {
    int index;
    int order;
    bool main;
    std::optional<std::string> parent;
    Position before;
  };
  std::vector<Step> stack;
  auto pushChildren = [&](int slot, bool parentMain, const std::optional<std::string>& parent, const Position& before) {
    const auto& list = kids[size_t(slot)];
    for (int k = int(list.size()) - 1; k >= 0; --k)
      stack.push_back(Step{list[size_t(k)], k, parentMain && k == 0, parent, before});
  };
  res.nodes.reserve(size_t(count));
  pushChildren(0, true, std::nullopt, *start);
  while (!stack.empty()) {
    Step step = std::move(stack.back());
    stack.pop_back();
    const Node& sent = input[size_t(step.index)];
    const Move m = clientMove(step.before, sent);
    // Checks run in order: a playable move, a matching SAN when one was sent, then NAG classes.
    if (m.isNone()) return fail(ClientTreeFault::IllegalMove, step.index, input);
    const std::string san = moveToSan(step.before, m);
    if (!sent.moveSan.empty() && sent.moveSan != san) return fail(ClientTreeFault::SanMismatch, step.index, input);
    if (!symbolsInClass(sent)) return fail(ClientTreeFault::SymbolOutOfClass, step.index, input);
    Position after = step.before;
    after.doMove(m);
    // Starts from the sent record, then overwrites every field derived from the move.
    Node n = sent;
    n.parentId = step.parent;
    n.fen = after.fen4();
    // The hash is cleared.
    n.fenHash.clear();
    n.positionKey = after.key();
    n.moveSan = san;
    n.moveUci = moveToUci(m);
    n.moveNumber = step.before.fullmoveNumber();
    n.isWhiteMove = step.before.sideToMove() == WHITE;
    n.orderIndex = step.order;
    n.isMainLine = step.main;
    n.commentBefore = nonBlank(sent.commentBefore);
    n.commentAfter = nonBlank(sent.commentAfter);
    if (n.cbAnnotations && n.cbAnnotations->empty()) n.cbAnnotations.reset();
    // Squares and promotion are cleared; the move is kept as SAN and UCI only.
    n.fromSquare.reset();
    n.toSquare.reset();
    n.promotion.reset();
    // Records the input index, used below to find unreached nodes.
    n.origin = step.index;
    res.nodes.push_back(std::move(n));
    pushChildren(step.index + 1, step.main, sent.id, after);
  }
  // Parents all exist, so what the walk did not reach hangs from a cycle.
  if (int(res.nodes.size()) < count) {
    std::vector<bool> reached(size_t(count), false);
    for (const auto& n : res.nodes) reached[size_t(n.origin)] = true;
    for (int i = 0; i < count; ++i)
      if (!reached[size_t(i)]) return fail(ClientTreeFault::Cycle, i, input);
  }
  return res;
}

}  // namespace vesklar::chess
