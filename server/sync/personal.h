#pragma once

// A user's own data about synchronised collections, kept in step between the desktop's server and the
// cloud: each collection's active flag and own uses, the collection tags and the collections they
// label, the move tags and the moves they mark (by move path, since node ids differ between servers),
// and the self-reviews of games. Collection tags and move tags are defined account-wide; the rest
// belongs to one collection.
//
// The data travels as items: per scope (a collection's syncId, or "" for the account-wide tags) a map
// from key to value. A value left at its default (an active collection without own uses) is no item.
// The desktop merges three ways against the items both sides last agreed on (sync_personal_bases): an
// item changed on one side takes that side's value (removal included), one changed on both keeps an
// edit over a removal, the later self-review, else the cloud's.

#include <boost/json.hpp>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "sync/run.h"

namespace vesklar::sync {

// scope -> key -> value.
using PersonalItems = std::map<std::string, std::map<std::string, boost::json::value>>;

// The user's items over the collections given (syncId -> id here) and the account-wide scope.
PersonalItems readPersonal(db::Connection& conn, const std::string& userId,
                           const std::map<std::string, std::string>& collections);

// The merge of one scope set: `base` may lack scopes (nothing agreed yet).
PersonalItems mergePersonal(const PersonalItems& base, const PersonalItems& local, const PersonalItems& remote);

// What applying a set of items changed, and the items it could not apply (a move path that is not in
// the game here, a tag name taken, a malformed value), each named in a warning.
struct PersonalApplied {
  long long applied = 0, deleted = 0;
  std::set<std::pair<std::string, std::string>> refused;  // (scope, key)
  boost::json::array warnings;
};
// Turns the stored items `from` (as readPersonal read them) into `to`, item by item, inside the
// caller's transaction. Items of `to` are checked as any input is: a bad one is refused, nothing else.
PersonalApplied applyPersonal(db::Connection& conn, const std::string& userId,
                              const std::map<std::string, std::string>& collections, const PersonalItems& from,
                              const PersonalItems& to);

// The cloud's side. {collections: [syncIds]} -> {collections: [the ones the user may read], scopes,
// digest}.
boost::json::object servePersonalPull(db::Connection& conn, const std::string& userId, const boost::json::object& body);
// {collections, baseDigest, scopes} -> {conflict: true} when the items changed since the pull that gave
// baseDigest, else {applied, deleted, refused: [[scope, key]], warnings}. One transaction.
boost::json::object applyPersonalPush(db::Connection& conn, const std::string& userId, const boost::json::object& body);

// The desktop's side: one exchange of the user's items over every synchronised collection here.
// {pulled: {applied, deleted}, pushed: {applied, deleted}, warnings}, or {skipped: true} while another
// exchange of this user runs.
boost::json::object runPersonal(db::Connection& conn, const std::string& userId, const CloudLink& cloud);

}  // namespace vesklar::sync
