#pragma once

// A game's headers as typed by users, shared by the families that write them.

#include <boost/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

#include "db/connection.h"

namespace vesklar::api {

// The longest text of a header.
inline constexpr std::size_t kHeaderChars = 200;

// A typed date as YYYY.MM.DD with ?? for unknown parts: day-first input is turned around, the month
// and day are checked, a day without a month is refused. "" for an empty text; nothing when invalid.
std::optional<std::string> readGameDate(const std::string& typed);

// The game record as the user sees it; 404 game_not_found when it is gone.
boost::json::object gameRecord(db::Connection& conn, const std::string& userId, const std::string& gameId);

}  // namespace vesklar::api
