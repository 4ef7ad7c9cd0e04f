#pragma once

// Games copied or moved between collections, whole: headers, tree and position index. Node tags are
// the user's marks on one copy and are not carried over.

#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "games/game_record.h"

namespace vesklar::games {

// The header columns of a stored game (404 game_not_found when it is gone).
GameHeaders loadHeaders(db::Connection& conn, const std::string& gameId);
// Writes every header column of a stored game and its content hash (worked out with `nodes`, the tree
// it is about to have); the tree itself is replaceTree's.
void storeHeaders(db::Connection& conn, const std::string& gameId, const GameHeaders& headers,
                  const chess::NodeList& nodes);

// A copy of the game in `targetCollection`, with `event` replaced when given; answers the new id.
std::string copyGame(db::Connection& conn, const std::string& gameId, const std::string& targetCollection,
                     const std::optional<std::string>& event = std::nullopt);
// Copies in the order given; answers the new ids in that order.
std::vector<std::string> copyGames(db::Connection& conn, const std::vector<std::string>& gameIds,
                                   const std::string& targetCollection);
// Moves games into another collection (the position index follows by trigger); answers how many.
long long moveGames(db::Connection& conn, const std::vector<std::string>& gameIds, const std::string& targetCollection);

// A live game of the collection with the same content (same content hash), if any.
std::optional<std::string> sameGameIn(db::Connection& conn, const std::string& gameId, const std::string& collectionId);

}  // namespace vesklar::games
