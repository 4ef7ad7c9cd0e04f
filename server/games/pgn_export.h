#pragma once

// Games out as PGN: one game for GET /games/{id}/pgn, many for a collection's export, optionally
// with clock times turned into comment text.

#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "vesklar/chess/node.h"

namespace vesklar::games {

struct ClockLetters {
  std::string white, black;  // e.g. "W" and "B"
};

// Moves each clock time into the move's after-comment as text (`W130`) and removes the clock;
// answers how many moves changed.
int clocksToText(chess::NodeList& nodes, const ClockLetters& letters);

// The PGN text of a stored game (evaluations kept as [%eval]), or nothing when it does not exist.
std::optional<std::string> gamePgn(db::Connection& conn, const std::string& gameId,
                                   const std::optional<ClockLetters>& clocks = std::nullopt);

}  // namespace vesklar::games
