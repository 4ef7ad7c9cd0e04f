/*
 * Shared steps for the tree edits: trimming comment text, tagging copies with origins, finding the
 * position before a move, resolving a move from squares, collecting subtrees, filtering lists, and
 * checking and building a child node. childMove validates a move under its parent and finds any
 * sibling that already plays it. childNode turns that result into a Node that the caller
 * completes.
 */
#include "tree_steps.h"

#include <algorithm>

#include "vesklar/chess/fen.h"
#include "vesklar/chess/movegen.h"
#include "vesklar/chess/san.h"

namespace vesklar::chess::steps {

// Trims the same six white-space characters at both ends. Both nullopt and all-space text give an
// empty string.
std::string trimmed(const std::optional<std::string>& s) {
  if (!s) return {};
  size_t b = s->find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return {};
  size_t e = s->find_last_not_of(" \t\r\n\f\v");
  return s->substr(b, e - b + 1);
}

NodeList withOrigins(const NodeList& nodes) {
  NodeList out = nodes;
  // Only unset origins (negative) are filled in, so across chained edits a node keeps the index it
  // had in the first input.
  for (int i = 0; i < int(out.size()); ++i)
    if (out[i].origin < 0) out[i].origin = i;
  return out;
}

std::optional<Position> positionBefore(const Node* parent, const std::optional<std::string>& startingFen) {
  Position pos;
  if (parent) {
    // A parent's stored FEN is completed with completeFen before it is parsed. If parsing fails,
    // nullopt is returned.
    if (!pos.setFen(completeFen(parent->fen))) return std::nullopt;
  } else if (startingFen && !startingFen->empty()) {
    if (!pos.setFen(normaliseStartFen(completeFen(*startingFen)))) return std::nullopt;
  }
  // With no parent and no non-empty starting FEN, a default-constructed Position is returned.
  return pos;
}

Move squaresMove(const Position& pos, const std::string& from, const std::string& to, char promotion) {
  Square f = parseSquare(from), t = parseSquare(to);
  if (f == SQ_NONE || t == SQ_NONE) return Move::none();
  MoveList legal;
  generateLegal(pos, legal);
  // Returns the first legal move between the squares. A promotion with no letter matches nothing
  // and ends as none.
  for (Move m : legal) {
    if (m.from() != f || m.to() != t) continue;
    // a promotion needs its piece; a letter given with any other move is ignored
    if (m.kind() != MK_PROMOTION) return m;
    // Setting the 0x20 bit makes an ASCII letter lowercase, so 'Q' and 'q' both match the queen
    // promotion.
    if (promotion && pieceTypeLetter(m.promotion()) == (promotion | 0x20)) return m;
  }
  return Move::none();
}

std::vector<int> subtree(const NodeList& nodes, const TreeIndex& index, int rootIndex) {
  std::vector<int> out{rootIndex};
  // Breadth first, with out growing while it is read, so parents always come before their
  // children.
  for (size_t i = 0; i < out.size(); ++i)
    for (int c : index.children(nodes[out[i]].id)) out.push_back(c);
  return out;
}

// removed needs an entry for every node in the list.
NodeList without(const NodeList& nodes, const std::vector<bool>& removed) {
  NodeList out;
  out.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i)
    if (!removed[i]) out.push_back(nodes[i]);
  return out;
}

TreeResult<ChildMove> childMove(const NodeList& nodes, const TreeIndex& index, const std::optional<std::string>& parentId,
                                const std::optional<std::string>& startingFen, const std::string& from,
                                const std::string& to, char promotion) {
  using R = TreeResult<ChildMove>;
  ChildMove child;
  if (parentId) {
    int p = index.find(*parentId);
    if (p < 0) return R::fail(TreeError{TreeFailure::ParentNotFound, ""});
    // child.parent points into nodes, so it is valid only while that list lives unchanged.
    child.parent = &nodes[p];
  }
  auto before = positionBefore(child.parent, startingFen);
  if (!before) return R::fail(illegal());
  child.before = *before;
  child.move = squaresMove(child.before, from, to, promotion);
  if (child.move.isNone()) return R::fail(illegal());
  child.after = child.before;
  child.after.doMove(child.move);
  child.san = moveToSan(child.before, child.move);
  int highest = -1;
  for (int s : index.children(parentId)) {
    // Keeps the first sibling whose SAN matches.
    if (child.sameSan < 0 && nodes[s].moveSan == child.san) child.sameSan = s;
    highest = std::max(highest, nodes[s].orderIndex);
  }
  // With no siblings, highest stays -1, so the new child gets order 0.
  child.nextOrder = highest + 1;
  return R{std::move(child), {}};
}

Node childNode(const ChildMove& child, const std::optional<std::string>& parentId, const std::string& id) {
  Node node;
  node.id = id;
  node.parentId = parentId;
  node.moveSan = child.san;
  node.moveUci = moveToUci(child.move);
  // Records who played the move from the side to move before it.
  node.isWhiteMove = child.before.sideToMove() == WHITE;
  node.orderIndex = child.nextOrder;
  return node;
}

}  // namespace vesklar::chess::steps
