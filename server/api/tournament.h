#pragma once

// The table of a game's event, answered for a collection's games (game_actions.cpp) and for the
// shared archive's (archive.cpp).

#include <boost/json.hpp>

#include <string>

#include "db/connection.h"

namespace vesklar::api {

// How the answer names what the caller knows by other names: the archive's games are `orvel:{id}`
// and its collection `orvel` outside the server. Empty: the server's own ids.
struct TournamentNames {
  std::string gameIdPrefix;
  std::string collectionId;
};

// The event's games in the collection (recycle bin left out), scored per player with each result's
// game; 400 no_event for a game without an event.
boost::json::object tournamentAnswer(db::Connection& conn, const std::string& gameId, const std::string& collectionId,
                                     const TournamentNames& names);

}  // namespace vesklar::api
