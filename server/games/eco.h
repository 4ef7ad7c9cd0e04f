#pragma once

// ECO classification from our own table (data/eco/eco.tsv, compiled in): a game gets the code and
// opening name of the deepest position of its main line that the table names. Positions are matched
// by Position::key(), so transpositions find their line too. Games from another start get nothing.

#include <optional>
#include <string>
#include <vector>

#include "vesklar/chess/node.h"

namespace vesklar::games {

struct EcoOpening {
  std::string code;  // "C65"
  std::string name;  // "Ruy Lopez: Berlin Defence"
};

std::optional<EcoOpening> classifyEco(const chess::NodeList& nodes, const std::optional<std::string>& startingFen);

// The SAN moves ("e4 e5 Nf3") of the table's line "<code> <name>" ("C50 Italian Game"); nothing for a
// line the table does not hold.
std::optional<std::string> ecoLineMoves(const std::string& codeAndName);

// The number of lines in the table (for tests and the documentation's figures).
std::size_t ecoTableSize();
// Lines of the table that could not be read (skipped); empty for a sound table.
const std::vector<std::string>& ecoTableProblems();

}  // namespace vesklar::games
