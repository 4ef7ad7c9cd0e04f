#pragma once

// Shared by the collection endpoints and the game-level actions: collection records (the body readers,
// the name of a new collection among them, are in body_readers.h).

#include <boost/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/body_readers.h"
#include "db/connection.h"

namespace vesklar::api {

// The SELECT of collection records up to its WHERE ($1 is the user; kinds are derived in C++ from uses
// and own uses), and one row of it as JSON.
std::string collectionRecordSelect();
boost::json::object collectionRecordJson(const db::Result& rows, int row);

// The collection record as the user sees it (role, own uses, tags, counts); 404 when not visible.
boost::json::object collectionRecord(db::Connection& conn, const std::string& collectionId, const std::string& userId);

// Makes a collection owned by the user (name already checked) and answers its id.
std::string createCollection(db::Connection& conn, const std::string& userId, const std::string& name,
                             const std::vector<std::string>& uses = {},
                             const std::optional<std::string>& modelOf = std::nullopt);

std::string collectionName(db::Connection& conn, const std::string& collectionId);

// Where a repertoire's model games go: its linked model-games collection (which the user must be
// able to edit), else one made and linked now (only by the repertoire's admins). 400 not_repertoire
// for a collection that is no repertoire.
struct ModelGamesTarget {
  std::string id;
  bool created = false;
};
ModelGamesTarget modelGamesOf(db::Connection& conn, const std::string& repertoireId, const std::string& userId);

// Keeps a game the user may read among a repertoire's model games (its linked model-games collection,
// made and linked when it has none; a copy already there is not made again): the answer of the routes
// that save to model games, {already, created, targetName, gameId, targetId}.
boost::json::object saveGameToModel(db::Connection& conn, const std::string& userId, const std::string& gameId,
                                    const std::string& repertoireId);

}  // namespace vesklar::api
