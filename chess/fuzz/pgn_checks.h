#pragma once
// Checks shared by the PGN targets: a read game is a sound tree, and writing it as PGN and reading
// that back gives the same moves in the same places.

#include <optional>
#include <string>

#include "fuzz_check.h"
#include "tree_invariants.h"
#include "vesklar/chess/pgn_reader.h"
#include "vesklar/chess/pgn_writer.h"

namespace vesklar::chess::fuzz {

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
  for (std::size_t i = 0; i < game.nodes.size(); ++i) {
    const PgnNode& a = game.nodes[i];
    const PgnNode& b = back->nodes[i];
    FUZZ_CHECK(a.san == b.san && a.uci == b.uci && a.fenAfter == b.fenAfter);
    FUZZ_CHECK(a.parentTempId == b.parentTempId && a.orderIndex == b.orderIndex);
    FUZZ_CHECK(a.isMainLine == b.isMainLine);
  }
}

}  // namespace vesklar::chess::fuzz
