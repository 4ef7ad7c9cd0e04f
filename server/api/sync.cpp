// Synchronisation between a desktop's server and the cloud. The cloud answers pulls and pushes of the
// collections a user may reach; the desktop's server runs the synchronisation itself when its client
// asks, with the user's cloud session; both translate ids to synchronisation ids and back. The rules
// are in sync/.
#include <cctype>
#include <cstdio>
#include <set>
#include <thread>

#include "api/accounts.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "cloud/client.h"
#include "http/client.h"
#include "sync/exchange.h"
#include "sync/personal.h"
#include "sync/records.h"
#include "sync/run.h"

namespace vesklar::api {

namespace json = boost::json;
using http::ApiError;

namespace {

constexpr const char* kCloudSession = "cloud_session";
constexpr const char* kLocalOnly = "sync_local_only";

// --- the cloud's side -------------------------------------------------------------------------------

http::Response pull(Call& call) {
  return http::Response::json(200, sync::servePull(call.conn, call.user.id, call.body()));
}

http::Response push(Call& call) {
  return http::Response::json(200, sync::applyPush(call.conn, call.user.id, call.body()));
}

http::Response personalPull(Call& call) {
  return http::Response::json(200, sync::servePersonalPull(call.conn, call.user.id, call.body()));
}

http::Response personalPush(Call& call) {
  return http::Response::json(200, sync::applyPersonalPush(call.conn, call.user.id, call.body()));
}

// --- both -------------------------------------------------------------------------------------------

http::Response ids(Call& call) {
  return http::Response::json(200, sync::syncIdsOf(call.conn, call.user.id, call.body()));
}

http::Response resolve(Call& call) {
  return http::Response::json(200, sync::resolveSyncIds(call.conn, call.user.id, call.body()));
}

// --- the desktop's side -----------------------------------------------------------------------------

// The user's cloud session for this request: the token sent, or one signed in for this request alone
// from a name and password. It must be the account this computer's user mirrors.
sync::CloudLink cloudFor(Call& call, const json::object& body) {
  const std::string base = cloudBaseFor(call.ctx, body);
  std::string token = optionalString(body, "cloudToken").value_or("");
  if (token.empty()) {
    const auto name = optionalString(body, "cloudUsername"), password = optionalString(body, "cloudPassword");
    if (!name || name->empty() || !password || password->empty()) throw ApiError(400, "no_cloud_session");
    cloud::CloudAnswer answer;
    try {
      answer = cloud::CloudClient().post(base, "/auth/login",
                                         {{"login", *name}, {"username", *name}, {"password", *password}});
    } catch (const http::TransportError&) {
      throw ApiError(503, "cloud_unreachable");
    }
    if (answer.unavailable()) throw ApiError(503, "cloud_unreachable");
    if (!answer.ok() || !answer.body.is_object()) throw ApiError(403, "cloud_auth");
    token = jsonText(answer.body.as_object(), "token");
  }
  sync::CloudLink link(base, token);
  const auto me = link.get("/auth/me");
  const std::string cloudId = me.is_object() ? jsonText(me.as_object(), "id") : "";
  auto mine = call.conn.query("SELECT cloud_user_id::text FROM users WHERE id = $1::bigint", {call.user.id});
  if (cloudId.empty() || mine.empty() || mine.isNull(0, 0) || mine.text(0, 0) != cloudId)
    throw ApiError(403, "cloud_account_mismatch");
  return link;
}

std::string collectionSyncIdMember(const json::object& body) {
  const auto* v = body.if_contains("collectionSyncId");
  if (!v || !v->is_string() || !sync::isSyncId(v->as_string())) throw ApiError(400, "invalid_sync_ids");
  std::string id(v->as_string());
  for (auto& ch : id) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return id;
}

// A synchronised collection of this computer the caller owns here or administers. Its owner here may
// unlink or forget a copy they only read in the cloud: that changes nothing there.
std::string requireOwnSynced(Call& call, const std::string& syncId) {
  auto rows = call.conn.query("SELECT id::text, owner_id = $2::bigint FROM collections WHERE sync_id = $1::uuid",
                              {syncId, call.user.id});
  if (rows.empty()) throw ApiError(404, "collection_not_found");
  if (!rows.boolean(0, 1))
    games::requireCollectionRole(call.conn, rows.text(0, 0), call.user.id, games::Role::Admin);
  return rows.text(0, 0);
}

// After a run's collections went through, a failure of the user's own data is told in its part of the
// answer instead of hiding what the run did.
json::object personalOrFailure(Call& call, const sync::CloudLink& link) {
  try {
    return sync::runPersonal(call.conn, call.user.id, link);
  } catch (const ApiError& e) {
    return {{"error", e.code}};
  }
}

http::Response run(Call& call) {
  const auto body = call.body();
  std::vector<std::string> syncIds;
  const auto* list = body.if_contains("collectionSyncIds");
  if (!list || !list->is_array() || list->as_array().size() > sync::kMaxIds) throw ApiError(400, "invalid_sync_ids");
  for (const auto& v : list->as_array()) {
    if (!v.is_string() || !sync::isSyncId(v.as_string())) throw ApiError(400, "invalid_sync_ids");
    std::string id(v.as_string());
    for (auto& ch : id) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    syncIds.push_back(std::move(id));
  }
  const auto link = cloudFor(call, body);
  auto answer = sync::runSync(call.conn, call.user.id, link, syncIds);
  if (flagMember(body, "skipPersonal")) return http::Response::json(200, answer);
  if (flagMember(body, "personalInBackground")) {
    // The caller waits only for its collections; the user's own data follows on a connection of its own.
    std::thread([conninfo = call.ctx.pool.conninfo(), userId = call.user.id, link] {
      try {
        db::Connection conn(conninfo);
        sync::runPersonal(conn, userId, link);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "vesklar-server: synchronising the user's own data: %s\n", e.what());
      }
    }).detach();
    return http::Response::json(200, answer);
  }
  answer["personal"] = personalOrFailure(call, link);
  return http::Response::json(200, answer);
}

http::Response personalRun(Call& call) {
  const auto link = cloudFor(call, call.body());
  return http::Response::json(200, json::object{{"personal", sync::runPersonal(call.conn, call.user.id, link)}});
}

http::Response cloudList(Call& call) {
  const auto link = cloudFor(call, call.body());
  const auto listed = link.get("/collections");
  if (!listed.is_array()) throw ApiError(502, "cloud_error");
  auto local = call.conn.query("SELECT sync_id FROM collections WHERE system_kind IS NULL AND history_year IS NULL");
  std::set<std::string> here;
  for (int i = 0; i < local.rows(); ++i) here.insert(local.text(i, 0));
  json::array out;
  std::vector<std::pair<std::string, std::string>> roles;
  for (const auto& item : listed.as_array()) {
    if (!item.is_object()) continue;
    json::object c = item.as_object();
    const std::string syncId = jsonText(c, "syncId");
    c["localSynced"] = here.count(syncId) > 0;
    const auto* role = c.if_contains("role");
    if (here.count(syncId) && role && role->is_string()) roles.emplace_back(syncId, std::string(role->as_string()));
    out.push_back(std::move(c));
  }
  sync::storeCloudRoles(call.conn, call.user.id, roles);
  return http::Response::json(200, json::object{{"collections", std::move(out)}});
}

// Makes the copy here independent; the cloud copy is deleted too only when asked (the owner confirmed
// deleting it everywhere), so other devices keep theirs otherwise.
http::Response unlink(Call& call) {
  const auto body = call.body();
  const std::string syncId = collectionSyncIdMember(body);
  const std::string collectionId = requireOwnSynced(call, syncId);
  if (flagMember(body, "deleteCloud")) {
    const auto link = cloudFor(call, body);
    const auto record = link.post("/sync/pull", {{"collections", json::array{json::object{{"syncId", syncId}}}}});
    const auto& found = record.at("collections").as_array();
    if (!found.empty() && !found[0].as_object().contains("deleted")) {
      const auto& collection = found[0].at("collection");
      const std::string rev = collection.is_object() ? jsonText(collection.as_object(), "rev") : "";
      const auto answer = link.post(
          "/sync/push", {{"batchId", call.conn.query("SELECT gen_random_uuid()::text").text(0, 0)},
                         {"tombstones", json::array{json::object{{"syncId", syncId}, {"kind", "collection"}, {"baseRev", rev}}}}});
      if (answer.at("tombstones").at("applied").to_number<long long>() != 1)
        throw ApiError(403, "admin_required");
    }
  }
  db::transaction(call.conn, [&] { sync::unlinkLocally(call.conn, syncId); });
  const std::string newSyncId =
      call.conn.query("SELECT sync_id::text FROM collections WHERE id = $1::bigint", {collectionId}).text(0, 0);
  return http::Response::json(200, json::object{{"ok", true}, {"syncId", newSyncId}});
}

http::Response forget(Call& call) {
  const auto body = call.body();
  const std::string syncId = collectionSyncIdMember(body);
  requireOwnSynced(call, syncId);
  const auto link = cloudFor(call, body);
  const auto inCloud = link.post("/sync/pull", {{"collections", json::array{json::object{{"syncId", syncId}}}}});
  const auto& found = inCloud.at("collections").as_array();
  if (found.empty() || found[0].as_object().contains("deleted")) throw ApiError(409, "not_in_cloud");
  const auto* pushFirst = body.if_contains("push");
  const bool uploadFirst = !(pushFirst && pushFirst->is_bool() && !pushFirst->as_bool());
  if (uploadFirst) {
    sync::runSync(call.conn, call.user.id, link, {syncId});
    // What the cloud refused (a reader's edits) would be lost with the copy.
    if (sync::hasUnsyncedChanges(call.conn, syncId)) throw ApiError(409, "unsynced_changes");
  }
  db::transaction(call.conn, [&] { sync::forgetLocally(call.conn, syncId); });
  return http::Response::json(200, json::object{{"ok", true}});
}

}  // namespace

void registerSyncRoutes(http::Router& router, Context& ctx) {
  router.add("POST", "/api/sync/pull", cloudOnly(ctx, kCloudSession, pull));
  router.add("POST", "/api/sync/push", cloudOnly(ctx, kCloudSession, push));
  router.add("POST", "/api/sync/personal/pull", cloudOnly(ctx, kCloudSession, personalPull));
  router.add("POST", "/api/sync/personal/push", cloudOnly(ctx, kCloudSession, personalPush));
  router.add("POST", "/api/sync/ids", signedIn(ctx, ids));
  router.add("POST", "/api/sync/resolve", signedIn(ctx, resolve));
  router.add("POST", "/api/sync/run", localOnly(ctx, kLocalOnly, run));
  router.add("POST", "/api/sync/personal/run", localOnly(ctx, kLocalOnly, personalRun));
  router.add("POST", "/api/sync/cloud-list", localOnly(ctx, kLocalOnly, cloudList));
  router.add("POST", "/api/sync/unlink", localOnly(ctx, kLocalOnly, unlink));
  router.add("POST", "/api/sync/forget", localOnly(ctx, kLocalOnly, forget));
}

}  // namespace vesklar::api
