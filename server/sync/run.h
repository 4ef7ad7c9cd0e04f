#pragma once

// The desktop's side of synchronisation: this server pulls a collection's changes from the cloud and
// pushes its own, merging a game edited on both sides (sync/merge.h). One run per collection at a time
// (a busy one is skipped). Every pulled page is stored with its cursor in one transaction, and every
// pushed batch is kept until its answer is stored, so a run killed anywhere is resumed by the next one
// without duplicates or losses.

#include <boost/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "db/connection.h"

namespace vesklar::sync {

// The cloud as one run reaches it: http::ApiError 503 cloud_unreachable when it does not answer,
// 403 cloud_auth when it refuses the token (not 401: that would end the local session in the client),
// 502 cloud_error for other failures.
class CloudLink {
 public:
  CloudLink(std::string base, std::string token) : base_(std::move(base)), token_(std::move(token)) {}
  boost::json::object post(const std::string& path, const boost::json::object& body) const;
  boost::json::value get(const std::string& path) const;

 private:
  std::string base_, token_;
};

// A session advisory lock of (space, hashtext(key)) on `conn`, taken if free (never waited for) and
// released when this goes: one run of a collection, or of a user's own data, at a time.
inline constexpr int kCollectionRuns = 7302, kPersonalRuns = 7304;
class TryLock {
 public:
  TryLock(db::Connection& conn, int space, std::string key);
  ~TryLock();
  TryLock(const TryLock&) = delete;
  TryLock& operator=(const TryLock&) = delete;
  bool held() const { return held_; }

 private:
  db::Connection& conn_;
  int space_;
  std::string key_;
  bool held_ = false;
};

// {pulled, pushResult: {databases, games, nodes, tombstones: {applied}, warnings}, skipped: [syncIds]}.
boost::json::object runSync(db::Connection& conn, const std::string& userId, const CloudLink& cloud,
                            const std::vector<std::string>& collectionSyncIds);

// Records of a synchronised collection here that the cloud has not taken yet (edits, deletions, a
// batch on its way, records it refused).
bool hasUnsyncedChanges(db::Connection& conn, const std::string& collectionSyncId);

// Keeps the role the cloud gives `userId` on each of their copies here (syncId -> "reader", "editor" or
// "admin"; anything else is read as "reader"), so that this server refuses what the cloud would refuse.
// Answers how many copies changed role.
long long storeCloudRoles(db::Connection& conn, const std::string& userId,
                          const std::vector<std::pair<std::string, std::string>>& roleBySyncId);

// Makes a synchronised collection independent: it and its games get new synchronisation ids and forget
// what they shared with the cloud, and its owner here has every right on it. The cloud's copy is
// untouched.
void unlinkLocally(db::Connection& conn, const std::string& collectionSyncId);

// Drops the local copy of a synchronised collection and what was kept to synchronise it.
void forgetLocally(db::Connection& conn, const std::string& collectionSyncId);

}  // namespace vesklar::sync
