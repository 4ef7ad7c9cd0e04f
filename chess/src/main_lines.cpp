/*
 * Merges the main lines of many games into one move tree that counts how many games reached each
 * node. add walks a game's main line from the root, following or creating children of merged_
 * keyed by the move's UCI text and bumping each count on the path; tree emits the merged nodes
 * breadth-first with children ordered by game count. Both assume merged_[0] exists as the root,
 * which is never emitted.
 */
#include "vesklar/chess/main_lines.h"

#include <algorithm>

#include "vesklar/chess/tree.h"

namespace vesklar::chess {

// At each step the first child flagged isMainLine is followed, and the walk stops where none is.
// Games agreeing move for move share nodes; the first differing move opens a branch. Ids are "t"
// plus the merged index, and the root's children get no parentId.
void MainLinesMerger::add(const NodeList& game) {
  const TreeIndex index(game);
  size_t at = 0;
  merged_[0].games++;
  std::optional<std::string> parent;
  for (;;) {
    const Node* next = nullptr;
    for (int c : index.children(parent))
      if (game[size_t(c)].isMainLine) {
        next = &game[size_t(c)];
        break;
      }
    if (!next) break;
    auto found = merged_[at].children.find(next->moveUci);
    size_t to;
    if (found == merged_[at].children.end()) {
      to = merged_.size();
      merged_[at].children.emplace(next->moveUci, to);
      Merged m;
      m.node.id = "t" + std::to_string(to);
      if (at) m.node.parentId = "t" + std::to_string(at);
      m.node.fen = next->fen;
      m.node.fenHash = next->fenHash;
      m.node.moveSan = next->moveSan;
      m.node.moveUci = next->moveUci;
      m.node.moveNumber = next->moveNumber;
      m.node.isWhiteMove = next->isWhiteMove;
      merged_.push_back(std::move(m));
    } else {
      to = found->second;
    }
    merged_[to].games++;
    at = to;
    parent = next->id;
  }
}

MainLinesTree MainLinesMerger::tree() const {
  MainLinesTree out;
  // total is the root's count, bumped once per add.
  out.total = merged_[0].games;
  std::vector<std::pair<size_t, bool>> queue{{0, true}};  // node, is on the main line
  for (size_t q = 0; q < queue.size(); ++q) {
    // at and isMain are copied out because emplace_back below may reallocate queue.
    const auto [at, isMain] = queue[q];
    std::vector<size_t> children;
    for (const auto& [uci, index] : merged_[at].children) children.push_back(index);
    // Most-played first; ties keep the order the children container yields.
    std::stable_sort(children.begin(), children.end(),
                     [this](size_t a, size_t b) { return merged_[a].games > merged_[b].games; });
    for (size_t order = 0; order < children.size(); ++order) {
      Node node = merged_[children[order]].node;
      node.orderIndex = int(order);
      // Only the top-ranked child of a main-line node stays on the main line, so it follows the
      // most-played move at each step.
      node.isMainLine = isMain && order == 0;
      queue.emplace_back(children[order], node.isMainLine);
      // out.games runs parallel to out.nodes, one count per emitted node.
      out.games.push_back(merged_[children[order]].games);
      out.nodes.push_back(std::move(node));
    }
  }
  return out;
}

}  // namespace vesklar::chess
