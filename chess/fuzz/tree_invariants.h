#pragma once
// The shape every node list must keep, whoever made it (an operation, the PGN reader, the codec):
// unique ids, a parent in the list for every node and no cycle, dense order indexes under each
// parent, one main line (a main node is its parent's first child and has a main parent), and each
// node's position and move number follow from its parent's by its move.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/node.h"
#include "vesklar/chess/position.h"
#include "vesklar/chess/san.h"

namespace vesklar::chess::fuzz {

inline void checkTreeShape(const NodeList& nodes, const std::optional<std::string>& startingFen,
                           bool checkMoves = true) {
  std::map<std::string, int> byId;
  for (int i = 0; i < int(nodes.size()); ++i) FUZZ_CHECK(byId.emplace(nodes[i].id, i).second);

  std::map<std::optional<std::string>, std::vector<int>> children;
  for (int i = 0; i < int(nodes.size()); ++i) {
    const Node& n = nodes[i];
    if (n.parentId) FUZZ_CHECK(byId.count(*n.parentId) == 1);
    children[n.parentId].push_back(i);
  }
  // Every node reaches a first move by its parents: no cycle.
  for (const Node& n : nodes) {
    std::optional<std::string> at = n.parentId;
    std::size_t steps = 0;
    while (at) {
      FUZZ_CHECK(++steps <= nodes.size());
      at = nodes[byId.at(*at)].parentId;
    }
  }
  for (const auto& [parent, kids] : children) {
    std::set<int> orders;
    int mains = 0;
    for (int k : kids) {
      orders.insert(nodes[k].orderIndex);
      if (nodes[k].isMainLine) {
        ++mains;
        FUZZ_CHECK(nodes[k].orderIndex == 0);
        if (parent) FUZZ_CHECK(nodes[byId.at(*parent)].isMainLine);
      }
    }
    FUZZ_CHECK(mains <= 1);
    FUZZ_CHECK(orders.size() == kids.size());
    FUZZ_CHECK(*orders.begin() == 0 && *orders.rbegin() == int(kids.size()) - 1);
  }
  if (!checkMoves) return;

  Position start;
  if (startingFen) FUZZ_CHECK(start.setFen(normaliseStartFen(*startingFen)));
  for (const Node& n : nodes) {
    Position before = start;
    if (n.parentId) {
      const Node& p = nodes[byId.at(*n.parentId)];
      FUZZ_CHECK(before.setFen(completeFen(p.fen)));
      FUZZ_CHECK(n.isWhiteMove == !p.isWhiteMove);
      FUZZ_CHECK(n.moveNumber == (p.isWhiteMove ? p.moveNumber : p.moveNumber + 1));
    } else {
      FUZZ_CHECK(n.isWhiteMove == (before.sideToMove() == WHITE));
    }
    Move m = n.moveUci == "0000" ? Move::nullMove() : parseUci(before, n.moveUci);
    FUZZ_CHECK(!m.isNone());
    FUZZ_CHECK(moveToSan(before, m) == n.moveSan);
    Position after = before;
    after.doMove(m);
    FUZZ_CHECK(after.fen4() == fenFourFields(n.fen));
  }
}

}  // namespace vesklar::chess::fuzz
