#pragma once

// The stored form of a game's node list: one compact binary record per game. Every member of the
// node record is kept exactly (present-but-empty lists included) except fenHash, which is left empty
// when the record is read: the JSON writer works it out for the nodes it writes.

#include <string>
#include <string_view>

#include "vesklar/chess/node.h"

namespace vesklar::games {

// The layout encodeTree writes, also kept in game_trees.format; decodeTree reads this one and 1.
inline constexpr int kTreeFormat = 2;

// Ids must be decimal (server ids); anything else throws std::invalid_argument.
std::string encodeTree(const chess::NodeList& nodes);
// Throws std::runtime_error on a damaged record.
chess::NodeList decodeTree(std::string_view bytes);

}  // namespace vesklar::games
