#pragma once

// Games and collections as they travel between this server and another (the desktop's and the
// cloud's): read from the database into their wire form, checked when they arrive, and stored. A game
// travels with its synchronisation id, its collection's, its headers, recycle-bin state, edit time and
// its tree in the sync layout (games/tree_codec.h), which the receiver replays move by move.

#include <boost/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/connection.h"
#include "games/game_record.h"
#include "vesklar/chess/node.h"

namespace vesklar::sync {

// A record that cannot be taken: `code` names why (invalid_record, invalid_tree, illegal_move...).
struct RecordError : std::runtime_error {
  explicit RecordError(const std::string& code) : std::runtime_error(code), code(code) {}
  std::string code;
};

// A synchronisation id: a UUID in its text form.
bool isSyncId(std::string_view text);
// A time as the servers write them (2024-05-10T18:30:00.000Z); the database checks the rest.
bool isIsoTime(const std::string& text);

struct WireGame {
  std::string syncId, collectionSyncId;
  games::GameHeaders headers;
  std::optional<std::string> deletedAt;  // in the recycle bin since
  std::string updatedAt;                 // the last edit, ISO text
  chess::NodeList nodes;                 // replayed: a stored tree with ids "1", "2"...
};

// The wire form of stored games: {syncId, collectionSyncId, rev, updatedAt, deletedAt, headers, tree}.
// Games not found are left out.
std::vector<boost::json::object> readWireGames(db::Connection& conn, const std::vector<std::string>& gameIds);
// The wire form of a game as it stands in memory (rev left out).
boost::json::object wireGameJson(const WireGame& game);
// Checks and replays a received game; RecordError when it is malformed or a move is not legal.
WireGame parseWireGame(const boost::json::object& record);

// Node ids of `incoming` (ids of its own, parents before children) replaced by the ids of the nodes of
// `existing` reached by the same moves from the start, so that open pages and marks on known moves
// keep pointing at them; the other nodes get fresh server ids from `fresh`.
chess::NodeList keepKnownIds(const chess::NodeList& existing, chess::NodeList incoming,
                             const std::function<std::string()>& fresh);

// Counts of one game stored: nodes added, changed (annotations, order) or removed.
struct StoredGame {
  std::string gameId;
  bool created = false;
  long long nodesApplied = 0;
};
// Stores a received game into the collection `collectionId` (inside the caller's transaction): the
// game with that synchronisation id wherever it is (moved here when elsewhere), else a new one.
StoredGame storeWireGame(db::Connection& conn, const std::string& collectionId, const WireGame& game);

// The records of a batch by their sync ids, as uuid::text writes them: the first record of each id, and
// the ids in the order of those records. Records without a well-formed sync id are left out.
struct RecordsBySyncId {
  std::vector<std::string> syncIds;
  std::map<std::string, std::size_t> placeOf;
};
RecordsBySyncId firstRecordsBySyncId(const boost::json::array& records);

// Received games none of which is stored yet, each with the collection it goes into, written together
// as an import batch is (inside the caller's transaction): their sync ids and edit times set, tombstones
// of theirs in those collections cleared. A few statements for all of them where storeWireGame takes
// a dozen for each. Answers the games' ids, in order.
std::vector<std::string> storeNewWireGames(db::Connection& conn,
                                           const std::vector<std::pair<std::string, const WireGame*>>& games);

// A collection's fields as they travel: {syncId, rev, name, shortName, description, uses,
// isTrainingEnabled, allowExternalDuplicates, sortBy, sortDir, modelSyncId}; nothing when unknown.
std::optional<boost::json::object> readWireCollection(db::Connection& conn, const std::string& collectionId);
// Writes the fields of a received collection onto `collectionId`; RecordError when malformed.
void storeWireCollection(db::Connection& conn, const std::string& collectionId, const boost::json::object& record);

// Nodes of two lists (same ids) that differ, plus those only in one of them.
long long nodesDiffering(const chess::NodeList& before, const chess::NodeList& after);

}  // namespace vesklar::sync
