#pragma once
// Writing a tree as PGN, and merging a PGN into a tree.

#include <optional>
#include <string>
#include <string_view>

#include "vesklar/chess/tree.h"

namespace vesklar::chess {

// The game record's fields that the writer uses; empty or missing values take the defaults.
struct PgnHeaders {
  std::optional<std::string> event, site, date, round, white, black, result;
  std::optional<std::string> eco, opening, whiteElo, blackElo, annotator, timeControl;
  std::optional<std::string> startingFen, startingComment;
};

struct PgnWriteOptions {
  bool evals = false;  // also write cbAnnotations.eval as [%eval] (the server's exports)
};

std::string writePgn(const PgnHeaders& headers, const NodeList& nodes, const PgnWriteOptions& options = {});

// A drawing colour as one PGN letter: R, G, B or Y (nearest for hex and rgb() colours, else G).
char drawingColorLetter(std::string_view colour);

struct MergeOutcome {
  NodeList nodes;
  int created = 0, updated = 0, matched = 0;
  std::vector<CreatedNode> createdNodes;
  std::optional<std::string> startingFen;      // the PGN's start when the empty game adopted it
  std::optional<std::string> startingComment;  // the PGN's
};

// anchorNodeId: absent (merge at the start), present and null (also the start, with the
// "current position" message), or a node id.
TreeResult<MergeOutcome> mergePgn(const NodeList& nodes, const std::optional<std::string>& startingFen,
                                  std::string_view pgn, const std::optional<std::optional<std::string>>& anchorNodeId,
                                  const IdSource& freshId);

}  // namespace vesklar::chess
