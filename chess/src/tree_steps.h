#pragma once
// Steps the tree operations share (the stored tree, scratch trees, merging PGN). Not installed:
// callers outside the core use the operations.

#include <optional>
#include <string>
#include <vector>

#include "vesklar/chess/position.h"
#include "vesklar/chess/tree.h"

namespace vesklar::chess::steps {

inline TreeError notFound() { return TreeError{TreeFailure::NodeNotFound, ""}; }
inline TreeError illegal() { return TreeError{TreeFailure::IllegalMove, ""}; }

// The text without surrounding white space ("" for none).
std::string trimmed(const std::optional<std::string>& s);

// A copy whose nodes each know the input record they came from.
NodeList withOrigins(const NodeList& nodes);

// The position a child of `parent` is played from: the parent's position, the game's start, or the
// standard start.
std::optional<Position> positionBefore(const Node* parent, const std::optional<std::string>& startingFen);

// The legal move between two squares (a promotion needs its piece), or Move::none().
Move squaresMove(const Position& pos, const std::string& from, const std::string& to, char promotion);

// Every node of the subtree under `rootIndex` (itself included), parents before children.
std::vector<int> subtree(const NodeList& nodes, const TreeIndex& index, int rootIndex);

NodeList without(const NodeList& nodes, const std::vector<bool>& removed);

// A move played under a parent (nullopt: a first move), before it becomes a node.
struct ChildMove {
  const Node* parent = nullptr;
  Position before, after;
  Move move;
  std::string san;
  int sameSan = -1;   // index of a sibling with the same move, -1 when none
  int nextOrder = 0;  // the orderIndex after every sibling's
};
TreeResult<ChildMove> childMove(const NodeList& nodes, const TreeIndex& index, const std::optional<std::string>& parentId,
                                const std::optional<std::string>& startingFen, const std::string& from,
                                const std::string& to, char promotion);

// The new node of a ChildMove, with its id, parent, move and order; the fen, number and flags are the
// caller's.
Node childNode(const ChildMove& child, const std::optional<std::string>& parentId, const std::string& id);

// Adding a move, the stored tree's way and the scratch tree's: the move checked under its parent,
// then the sibling that already plays it (created = false, unless `reuseSibling` is off) or a new
// node that `complete(node, child)` gives its position, number and flags.
template <class Complete>
TreeResult<AddMoveOutcome> addChild(const NodeList& input, const std::optional<std::string>& parentId,
                                    const std::optional<std::string>& startingFen, const std::string& from,
                                    const std::string& to, char promotion, const std::string& newId,
                                    bool reuseSibling, const Complete& complete) {
  using R = TreeResult<AddMoveOutcome>;
  TreeIndex index(input);
  auto child = childMove(input, index, parentId, startingFen, from, to, promotion);
  if (!child.ok()) return R::fail(child.error);
  NodeList nodes = withOrigins(input);
  if (reuseSibling && child.value->sameSan >= 0) {
    const Node existing = nodes[size_t(child.value->sameSan)];
    return R{AddMoveOutcome{std::move(nodes), existing, false}, {}};
  }
  Node node = childNode(*child.value, parentId, newId);
  complete(node, *child.value);
  nodes.push_back(node);
  return R{AddMoveOutcome{std::move(nodes), std::move(node), true}, {}};
}

}  // namespace vesklar::chess::steps
