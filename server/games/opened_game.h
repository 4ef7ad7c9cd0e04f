#pragma once

// A game read from PGN as the viewing answers give it: the record's headers, `rootFen` and its
// nodes with temporary ids (`tempId`, `parentTempId`, `san`, `fenAfter`, ...).

#include <boost/json.hpp>

#include <string_view>

#include "vesklar/chess/pgn_reader.h"

namespace vesklar::games {

boost::json::object openedGameJson(const chess::PgnGame& game);
// A tag's text, or null when the game has none.
boost::json::value pgnTagOrNull(const chess::PgnGame& game, std::string_view tag);

}  // namespace vesklar::games
