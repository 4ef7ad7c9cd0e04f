#pragma once

// Users, collections and games for the game tests, on the shared cloud server. Collections and
// empty games are made straight in the database (their own endpoints are tested elsewhere); all
// that is under test goes through HTTP.

#include <boost/json.hpp>

#include <string>

#include "db/connection.h"
#include "support.h"

namespace vesklar::test {

std::string api(const std::string& path);  // the shared cloud's address of /api + path
db::Connection& database();                 // a connection to the shared cloud's database

// A signed-up, confirmed and signed-in user with a unique address.
Account gameUser(const std::string& name);
// The shared cloud's system administrator (named on its command line), made once per process.
Account sharedCloudAdmin();
std::string makeCollection(const Account& owner, const std::string& name = "Games");
void grant(const std::string& collectionId, const Account& user, const std::string& role);
// An empty game (no moves), optionally from a starting FEN.
std::string makeGame(const std::string& collectionId, const std::string& startingFen = "");

// A digest of the shared cloud's tables of user data, to show that a refused call changed nothing.
std::string storedDataDigest();

// GET /games/{id}/moves.
boost::json::array moves(const Account& user, const std::string& gameId);
// The node of a list with this SAN and parent ("" for the first moves), or null.
const boost::json::object* findNode(const boost::json::array& nodes, const std::string& san,
                                    const std::string& parentId);

// The explorer's stored rows of the collection that a recount from position_index does not give, or
// the other way round, one a line ("" when every stored position equals its recount).
std::string storedAgainstRecount(const std::string& collection);

// The corpus folder (../shared/corpus beside the source tree, or /work/shared/corpus), "" when absent.
std::string corpusDir();

}  // namespace vesklar::test
