#pragma once
// Checks shared by the PGN targets: a read game is a sound tree, and writing it as PGN and reading
// that back gives the same moves in the same places.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "tree_invariants.h"
#include "vesklar/chess/pgn_reader.h"
#include "vesklar/chess/pgn_writer.h"

namespace vesklar::chess::fuzz {

// Each node's move, position and main-line flag by its path of order indexes from the first moves.
inline std::map<std::vector<int>, std::string> shapeByPath(const std::vector<PgnNode>& nodes) {
  std::map<int, const PgnNode*> byId;
  for (const PgnNode& n : nodes) byId[n.tempId] = &n;
  std::map<std::vector<int>, std::string> out;
  for (const PgnNode& n : nodes) {
    std::vector<int> path;
    for (const PgnNode* at = &n; at; at = at->parentTempId < 0 ? nullptr : byId.at(at->parentTempId))
      path.insert(path.begin(), at->orderIndex);
    FUZZ_CHECK(out.emplace(path, n.san + " " + n.uci + " " + n.fenAfter + (n.isMainLine ? " main" : "")).second);
  }
  return out;
}

inline void checkReadGame(const PgnGame& game, const PgnReadOptions& options) {
  NodeList nodes = pgnNodesToList(game);
  std::optional<std::string> start = gameStartingFen(game.startingFen);
  checkTreeShape(nodes, start);
  if (game.illegalMove) FUZZ_CHECK(game.illegalMove->nodesBefore <= game.nodes.size());

  PgnHeaders headers;
  headers.startingFen = start;
  std::string written = writePgn(headers, nodes);
  std::optional<PgnGame> back = readPgnGame(written, options);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(back->nodes.size() == game.nodes.size());
  // The same tree, whatever order the nodes were read in (broken text can give another order than
  // the writer's): each node found by its path of order indexes from the first moves.
  FUZZ_CHECK(shapeByPath(back->nodes) == shapeByPath(game.nodes));
}

}  // namespace vesklar::chess::fuzz
