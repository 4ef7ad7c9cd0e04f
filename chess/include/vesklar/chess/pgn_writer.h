#pragma once
// Writing a tree as PGN.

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

}  // namespace vesklar::chess
