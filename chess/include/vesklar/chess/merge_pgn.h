#pragma once
// Merging one PGN game into a tree: moves already there are matched by position (their comments and
// symbols taken over where the PGN has them), the rest are added as new nodes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesklar/chess/tree.h"

namespace vesklar::chess {

struct MergeOutcome {
  NodeList nodes;
  int created = 0, updated = 0, matched = 0;
  std::vector<CreatedNode> createdNodes;
  std::optional<std::string> startingFen;      // the PGN's start when the empty game adopted it
  std::optional<std::string> startingComment;  // the PGN's
};

// anchorNodeId: absent (merge at the start), present and null (also the start, with the
// "current position" message), or a node id.
// A game with an illegal move is refused (PgnIllegalMove, naming the move) unless keepBeforeIllegal:
// then the moves read before it are merged and nothing after it.
TreeResult<MergeOutcome> mergePgn(const NodeList& nodes, const std::optional<std::string>& startingFen,
                                  std::string_view pgn, const std::optional<std::optional<std::string>>& anchorNodeId,
                                  const IdSource& freshId, bool keepBeforeIllegal = false);

}  // namespace vesklar::chess
