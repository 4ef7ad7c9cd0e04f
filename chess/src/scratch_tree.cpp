// Scratch trees: the analysis board's own trees, kept by the interface and never stored.

#include "vesklar/chess/scratch_tree.h"

#include <algorithm>

#include "tree_steps.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/san.h"

namespace vesklar::chess {

using namespace steps;

void normaliseScratch(NodeList& nodes) {
  TreeIndex index(nodes);
  std::vector<bool> reached(nodes.size(), false);
  std::vector<std::pair<std::optional<std::string>, bool>> stack{{std::nullopt, true}};
  while (!stack.empty()) {
    auto [parent, isMain] = stack.back();
    stack.pop_back();
    int k = 0;
    for (int c : index.children(parent)) {
      if (reached[c]) continue;
      reached[c] = true;
      nodes[c].orderIndex = k;
      nodes[c].isMainLine = isMain && k == 0;
      ++k;
      stack.emplace_back(nodes[c].id, nodes[c].isMainLine);
    }
  }
  std::vector<bool> removed(nodes.size());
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
  std::optional<std::string> parentId = nodes[i].parentId;
  std::vector<bool> removed(nodes.size(), false);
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
  for (size_t k = 1; k < sub.size(); ++k) removed[sub[k]] = true;
  nodes = without(nodes, removed);
  normaliseScratch(nodes);
  return TreeResult<NodeList>{std::move(nodes), {}};
}

namespace {
// Lowers the full-move field of a FEN by `by`, never below 1 (only when the field is all digits).
std::string lowerFullmove(const std::string& fen, int by) {
  std::string f = completeFen(fen);
  size_t sp = f.rfind(' ');
  if (sp == std::string::npos || by <= 0) return f;
  std::string field = f.substr(sp + 1);
  if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos || field.size() > 9) return f;
  return f.substr(0, sp + 1) + std::to_string(std::max(1, std::stoi(field) - by));
}
}  // namespace

TreeResult<ScratchTrimBeforeOutcome> scratchTrimBefore(const NodeList& input, const std::string& startFen,
                                                       const std::string& id) {
  using R = TreeResult<ScratchTrimBeforeOutcome>;
  TreeIndex index(input);
  int i = index.find(id);
  if (i < 0) return R::fail(notFound());
  NodeList nodes = withOrigins(input);
  const int shift = nodes[i].moveNumber - 1;
  std::string newStart = startFen;
  std::string parentComment;
  if (nodes[i].parentId) {
    int p = index.find(*nodes[i].parentId);
    if (p >= 0) {
      newStart = lowerFullmove(nodes[p].fen, shift);
      parentComment = trimmed(nodes[p].commentAfter);
    }
  }
  auto kept = subtree(nodes, index, i);
  for (int k : kept) {
    if (shift > 0) {
      nodes[k].moveNumber = std::max(1, nodes[k].moveNumber - shift);
      nodes[k].fen = lowerFullmove(nodes[k].fen, shift);
    }
  }
  std::string own = trimmed(nodes[i].commentBefore);
  std::string joined = parentComment.empty() ? own : own.empty() ? parentComment : parentComment + " " + own;
  nodes[i].commentBefore = joined.empty() ? std::nullopt : std::optional<std::string>(joined);
  nodes[i].parentId.reset();
  nodes[i].orderIndex = 0;
  std::vector<bool> removed(nodes.size(), true);
  for (int k : kept) removed[k] = false;
  nodes = without(nodes, removed);
  normaliseScratch(nodes);
  return R{ScratchTrimBeforeOutcome{std::move(nodes), newStart}, {}};
}

}  // namespace vesklar::chess
