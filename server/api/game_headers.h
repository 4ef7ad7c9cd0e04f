#pragma once

// A game's headers as typed by users, shared by the families that write them.

#include <boost/json.hpp>

#include <string>

#include "api/header_values.h"
#include "db/connection.h"

namespace vesklar::api {

// The game record as the user sees it; 404 game_not_found when it is gone.
boost::json::object gameRecord(db::Connection& conn, const std::string& userId, const std::string& gameId);

}  // namespace vesklar::api
