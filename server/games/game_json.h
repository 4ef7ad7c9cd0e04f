#pragma once

// The game record as the endpoints answer it: the game row's fields, the holding collection's
// fields and the caller's role. One SELECT list and one reader, for every endpoint that answers
// game records.

#include <boost/json.hpp>

#include <string>

#include "db/connection.h"

namespace vesklar::games {

// Columns for `FROM games g JOIN collections c ON c.id = g.collection_id
//   LEFT JOIN collection_roles a ON a.collection_id = c.id AND a.user_id = $U
//   LEFT JOIN collection_user_state s ON s.collection_id = c.id AND s.user_id = $U
//   LEFT JOIN game_versions v ON v.copy_id = g.id`
// where $U is the caller; `userParam` is that parameter's number.
std::string gameRecordColumns(int userParam);
inline constexpr const char* kGameRecordJoins =
    "games g JOIN collections c ON c.id = g.collection_id "
    "LEFT JOIN collection_roles a ON a.collection_id = c.id AND a.user_id = $1::bigint "
    "LEFT JOIN collection_user_state s ON s.collection_id = c.id AND s.user_id = $1::bigint "
    "LEFT JOIN game_versions v ON v.copy_id = g.id";

// A kept version's record (`snapshot`): the five columns over `game_versions v`, read back as
// {id, sourceGameId, stateAt, kind, mine}, or null for a game that is no kept copy.
std::string snapshotColumns(int userParam);
boost::json::value snapshotJson(const db::Result& rows, int row, int firstColumn);

// Reads the columns of gameRecordColumns starting at `firstColumn` of `row`.
boost::json::object gameRecordJson(const db::Result& rows, int row, int firstColumn = 0);

// One game's record for the caller (the user id is parameter 1); nothing when it does not exist.
std::optional<boost::json::object> loadGameRecord(db::Connection& conn, const std::string& userId,
                                                  const std::string& gameId);

}  // namespace vesklar::games
