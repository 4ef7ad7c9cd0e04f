#pragma once
// Scratch trees, the analysis board's: six-field positions, no open ends (every line's first move
// is its main move), nothing stored. Same answers and failures as the stored tree's operations.

#include <optional>
#include <string>

#include "vesklar/chess/tree.h"

namespace vesklar::chess {

void normaliseScratch(NodeList& nodes);
struct ScratchAddRequest {
  std::optional<std::string> parentId;
  std::string from, to;
  char promotion = 0;
};
TreeResult<AddMoveOutcome> scratchAddMove(const NodeList& nodes, const std::string& startFen,
                                          const ScratchAddRequest& request, const std::string& newId);
TreeResult<NodeList> scratchPromote(const NodeList& nodes, const std::string& id);
TreeResult<DeleteOutcome> scratchDelete(const NodeList& nodes, const std::string& id);
TreeResult<NodeList> scratchTrimFrom(const NodeList& nodes, const std::string& id);
struct ScratchTrimBeforeOutcome {
  NodeList nodes;
  std::string startFen;
};
TreeResult<ScratchTrimBeforeOutcome> scratchTrimBefore(const NodeList& nodes, const std::string& startFen,
                                                       const std::string& id);

}  // namespace vesklar::chess
