#pragma once

// The server side of an exchange with a device: what a pull reads and a push writes, for one user.
// Both answer plain JSON; http::ApiError (400) for a body that is not an exchange at all, warnings for
// records that cannot be taken (the rest of the exchange goes on).

#include <boost/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "db/connection.h"

namespace vesklar::sync {

// At most this many games travel in one pull answer or one pushed batch.
inline constexpr std::size_t kBatchGames = 500;
// At most this many ids in one request of ids.
inline constexpr std::size_t kMaxIds = 5000;

// {collections: [{syncId, after}]} -> {collections: [{syncId, role, collection, games, tombstones,
// cursor, more} or {syncId, deleted: true}], warnings}. `after` is the cursor a previous answer gave
// ("" or absent: from the start). A page never passes a change still committing: it stops below its
// snapshot's xmin.
boost::json::object servePull(db::Connection& conn, const std::string& userId, const boost::json::object& body);

// {batchId, collections: [record + baseRev], games: [record + baseRev], tombstones: [{syncId, kind,
// collectionSyncId, baseRev}]} -> {databases, games, nodes, tombstones: {applied}, rev, revs: {syncId:
// rev}, removed: [syncIds deleted or gone already], conflicts: [{syncId, rev}], warnings: [{syncId,
// code}]}. One transaction; the answer is kept under
// batchId, and the same batch sent again gets it back without being applied twice. A record whose
// baseRev is not the stored rev is a conflict and changes nothing.
boost::json::object applyPush(db::Connection& conn, const std::string& userId, const boost::json::object& body);

// The collections among `syncIds` the user may read (not History collections or the archive):
// syncId -> id.
std::map<std::string, std::string> readableCollections(db::Connection& conn, const std::string& userId,
                                                       const std::vector<std::string>& syncIds);

// {games: [ids], databases: [ids]} -> {games: {id: syncId}, databases: {id: syncId}} over the records
// the user may read; ids not found are left out.
boost::json::object syncIdsOf(db::Connection& conn, const std::string& userId, const boost::json::object& body);
// {games: [syncIds], databases: [syncIds]} -> {games: {syncId: id}, databases: {syncId: id}, warnings}.
boost::json::object resolveSyncIds(db::Connection& conn, const std::string& userId, const boost::json::object& body);

}  // namespace vesklar::sync
