// Administration of the cloud's accounts, for system administrators: the user list, new accounts,
// permissions, suspension, passwords, deletion, the record of what was done and the platform's figures.
// A local server answers 403 cloud_session: its accounts are mirrors of the cloud's.

#include <boost/json.hpp>

#include <algorithm>
#include <cstdio>

#include "api/accounts.h"
#include "api/administrators.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "api/engine_programs.h"
#include "api/engine_shares.h"
#include "api/paging.h"
#include "db/sql_text.h"
#include "db/values.h"
#include "engines/engine_service.h"
#include "engines/provider_hub.h"
#include "engines/relay.h"
#include "notifications/hub.h"
#include "games/access.h"
#include "security/crypto.h"

namespace vesklar::api {

namespace {

using boost::json::object;
using http::ApiError;

// The error code cloudOnly is given for every route this file registers.
constexpr const char* kCloudSession = "cloud_session";
// The only permission names setPermission accepts.
const std::vector<std::string> kPermissions = {"engineSf", "engineLc0", "shareEngine"};

// Tables past this many rows are counted from PostgreSQL's estimate, not row by row.
constexpr double kExactCountRows = 200000;

// Checked against the database on each request, so removing an administrator's rights takes effect
// at their next call.
void requireAdmin(Call& call) {
  if (!isSystemAdmin(call.conn, call.user.id)) throw ApiError(403, "system_admin_required");
}

// The user of the path; 404 user_not_found for an unknown or malformed id.
std::string targetUser(Call& call) {
  // The {id} segment of the path. The isId check comes before the ::bigint cast, so a malformed id
  // answers 404 instead of raising a database cast error.
  const std::string& id = call.req.params.at(0);
  if (!games::isId(id) || call.conn.query("SELECT 1 FROM users WHERE id = $1::bigint", {id}).empty())
    throw ApiError(404, "user_not_found");
  return id;
}

// Used by remove, and by setSuspended only when it suspends, so an administrator cannot delete or
// suspend their own account.
void refuseSelf(Call& call, const std::string& target) {
  if (target == call.user.id) throw ApiError(409, "admin_self");
}

// Built once. The column order must match the indexes adminUserJson reads, and both times are
// turned into ISO text in SQL.
const std::string& adminUserColumns() {
  static const std::string columns =
      "id::text, username, email, display_name, is_system_admin, permissions, suspended, email_verified, "
      "password_hash IS NOT NULL, " +
      db::isoTime("created_at") + ", " + db::isoTime("last_active_at");
  return columns;
}

// displayName and lastActiveAt become JSON null when the column is NULL.
object adminUserJson(const db::Result& rows, int i) {
  boost::json::array permissions;
  for (auto& p : db::parseArray(rows.text(i, 5))) permissions.emplace_back(std::move(p));
  return object{{"id", rows.text(i, 0)},
                {"username", rows.text(i, 1)},
                {"email", rows.text(i, 2)},
                {"displayName", db::textOrNull(rows, i, 3)},
                {"isSystemAdmin", rows.boolean(i, 4)},
                {"permissions", std::move(permissions)},
                {"suspended", rows.boolean(i, 6)},
                {"emailVerified", rows.boolean(i, 7)},
                {"hasPassword", rows.boolean(i, 8)},
                {"createdAt", rows.text(i, 9)},
                {"lastActiveAt", db::textOrNull(rows, i, 10)}};
}

object adminUser(db::Connection& conn, const std::string& id) {
  auto rows = conn.query("SELECT " + adminUserColumns() + " FROM users WHERE id = $1::bigint", {id});
  if (rows.empty()) throw ApiError(404, "user_not_found");
  return adminUserJson(rows, 0);
}

// Strict: a missing key, the string "true" or a number all give 400 invalid_flag, never a default.
bool requiredFlag(const object& body, std::string_view key) {
  const auto* value = body.if_contains(key);
  if (!value || !value->is_bool()) throw ApiError(400, "invalid_flag");
  return value->as_bool();
}

// A search counts its matches up to this many and then says there are more: an exact count of a
// fragment most accounts share (a mail domain) would read every account, where the page itself stops
// after its rows.
constexpr long long kSearchCountLimit = 1000;

// GET /users: newest first; `q` finds a part of the name, user name or address (trigram indexes). Its
// plan is made for the fragment: a common one walks the newest accounts, a rare one the indexes.
http::Response list(Call& call) {
  // Unlike the search branch below, the unfiltered list counts every account exactly and is never
  // capped.
  requireAdmin(call);
  const ListPage page = readListPage(call.req);
  if (page.q.empty()) {
    auto rows = call.conn.query("SELECT " + adminUserColumns() +
                                    " FROM users ORDER BY created_at DESC, id DESC OFFSET $1::bigint LIMIT $2::bigint",
                                {page.offset, page.limit});
    auto total = call.conn.query("SELECT count(*) FROM users");
    return http::Response::json(200, object{{"users", jsonRows(rows, adminUserJson)},
                                            {"total", total.integer(0, 0)},
                                            {"totalCapped", false}});
  }
  // likeEscaped makes % and _ typed by the admin match literally; the added % on both sides turns
  // the pattern into a substring match.
  const std::string pattern = "%" + db::likeEscaped(page.q) + "%";
  const std::string where =
      " FROM users WHERE lower(username) LIKE lower($1) OR lower(email) LIKE lower($1) "
      "OR lower(coalesce(display_name, '')) LIKE lower($1)";
  auto rows = call.conn.queryPlannedForValues(
      "SELECT " + adminUserColumns() + where + " ORDER BY created_at DESC, id DESC OFFSET $2::bigint LIMIT $3::bigint",
      {pattern, page.offset, page.limit});
  // The count query numbers its limit $2, unlike the page query. At most 1001 rows are counted:
  // 5000 matches answer total 1000 with totalCapped true, while exactly 1000 matches answer total
  // 1000 with totalCapped false.
  auto counts = call.conn.queryPlannedForValues(
      "SELECT count(*) FROM (SELECT 1" + where + " LIMIT $2::bigint) m",
      {pattern, std::to_string(kSearchCountLimit + 1)});
  const long long total = counts.integer(0, 0);
  return http::Response::json(200, object{{"users", jsonRows(rows, adminUserJson)},
                                          {"total", std::min(total, kSearchCountLimit)},
                                          {"totalCapped", total > kSearchCountLimit}});
}

// POST /users {email, name, lang?}: an account without a password whose owner gets a link to choose
// one (answered with mail false when this server sends no mail).
http::Response create(Call& call) {
  requireAdmin(call);
  const object body = call.body();
  // The address is trimmed before validation, so surrounding spaces do not cause a rejection.
  const std::string email = db::trim(optionalString(body, "email", "invalid_email").value_or(""));
  if (!validEmail(email)) throw ApiError(400, "invalid_email");
  const std::string name = validName(optionalString(body, "name", "invalid_name"));
  const auto lang = optionalString(body, "lang", "invalid_language");
  if (lang && !http::isKnownLanguage(*lang)) throw ApiError(400, "invalid_language");
  // An explicit lang wins over the request's language. It is stored on the account and used for
  // the welcome mail.
  const std::string language = lang.value_or(call.req.language);
  const bool mail = call.ctx.mailer.enabled();
  std::string id;
  try {
    // The insert, the action record and the link mail run inside one db::transaction call. New
    // accounts start with only the engineSf permission.
    id = db::transaction(call.conn, [&] {
      const std::string made =
          call.conn
              .query("INSERT INTO users (username, email, display_name, permissions, lang) "
                     "VALUES ($1, $2, $3, '{engineSf}', $4) RETURNING id::text",
                     {freeUsername(call.conn, email), email, name, language})
              .text(0, 0);
      recordAdminAction(call.conn, call.user.id, "create", made, std::nullopt, email);
      if (mail) sendLinkMail(call.ctx, call.conn, made, email, "reset", language, "welcome");
      return made;
    });
  } catch (const db::DbError& e) {
    // Any unique violation here is reported as 409 email_taken; every other database error passes
    // through unchanged.
    if (e.isUniqueViolation()) throw ApiError(409, "email_taken");
    throw;
  }
  return http::Response::json(201, object{{"user", adminUser(call.conn, id)}, {"mail", mail}});
}

http::Response remove(Call& call) {
  requireAdmin(call);
  const std::string target = targetUser(call);
  refuseSelf(call, target);
  // The record is written before the delete, in the same transaction, while the target row can
  // still be read.
  db::transaction(call.conn, [&] {
    recordAdminAction(call.conn, call.user.id, "delete", target, std::nullopt, std::nullopt);
    call.conn.query("DELETE FROM users WHERE id = $1::bigint", {target});
  });
  // Runs after the transaction has ended, so cached account state is dropped only once the change
  // is written.
  forgetAccountState(target);
  return http::Response::noContent();
}

http::Response setSuspended(Call& call) {
  requireAdmin(call);
  const std::string target = targetUser(call);
  const bool suspended = requiredFlag(call.body(), "suspended");
  if (suspended) refuseSelf(call, target);
  db::transaction(call.conn, [&] {
    // The condition suspended <> $2 makes a repeated request match no row, so nothing is recorded
    // for a state that is already set.
    auto changed = call.conn.query(
        "UPDATE users SET suspended = $2::boolean WHERE id = $1::bigint AND suspended <> $2::boolean RETURNING id",
        {target, suspended ? "true" : "false"});
    if (!changed.empty())
      recordAdminAction(call.conn, call.user.id, "suspend", target, suspended ? "false" : "true",
                        suspended ? "true" : "false");
  });
  forgetAccountState(target);
  return http::Response::json(200, adminUser(call.conn, target));
}

http::Response setAdmin(Call& call) {
  requireAdmin(call);
  const std::string target = targetUser(call);
  // Every check and record of an admin change is left to setSystemAdmin.
  setSystemAdmin(call.conn, call.user.id, target, requiredFlag(call.body(), "isSystemAdmin"));
  return http::Response::json(200, adminUser(call.conn, target));
}

// PATCH /users/{id}/permissions {permission, enabled}: asking for what is already so changes nothing.
http::Response setPermission(Call& call) {
  requireAdmin(call);
  const std::string target = targetUser(call);
  const object body = call.body();
  const std::string permission = optionalString(body, "permission", "invalid_permission").value_or("");
  if (std::find(kPermissions.begin(), kPermissions.end(), permission) == kPermissions.end())
    throw ApiError(400, "invalid_permission");
  const bool enabled = requiredFlag(body, "enabled");
  db::transaction(call.conn, [&] {
    // The WHERE clause only matches when the flag actually changes. Enabling engineLc0 on
    // {engineSf} gives {engineSf,engineLc0}; a second identical request updates nothing, never
    // appends a duplicate and records no action.
    auto changed = call.conn.query(
        "UPDATE users SET permissions = CASE WHEN $3::boolean THEN array_append(permissions, $2) "
        "ELSE array_remove(permissions, $2) END "
        "WHERE id = $1::bigint AND ($2 = ANY(permissions)) <> $3::boolean RETURNING id",
        {target, permission, enabled ? "true" : "false"});
    if (!changed.empty())
      recordAdminAction(call.conn, call.user.id, "permission:" + permission, target, enabled ? "false" : "true",
                        enabled ? "true" : "false");
  });
  return http::Response::json(200, adminUser(call.conn, target));
}

// PATCH /users/{id}/password {newPassword}: every session of the account ends. An administrator
// changing their own password confirms the current one, as anyone does.
http::Response setPassword(Call& call) {
  requireAdmin(call);
  const std::string target = targetUser(call);
  const object body = call.body();
  const std::string password = optionalString(body, "newPassword", "weak_password").value_or("");
  // targetUser has already confirmed the row exists, so row 0 is present here.
  auto names = call.conn.query("SELECT username, email, password_hash FROM users WHERE id = $1::bigint", {target});
  // The current password is asked for only when the administrator targets themself and already has
  // one; an account without a hash skips the check.
  if (target == call.user.id && !names.isNull(0, 2)) {
    const auto current = optionalString(body, "currentPassword", "invalid_credentials");
    if (!current || !security::verifyPassword(names.text(0, 2), *current)) throw ApiError(403, "invalid_credentials");
  }
  checkPassword(password, names.text(0, 0), names.text(0, 1));
  db::transaction(call.conn, [&] {
    // The incremented token_version is passed to issueToken at sign-in; bumping it together with
    // forgetAccountState below is how the existing sessions end.
    call.conn.query("UPDATE users SET password_hash = $2, token_version = token_version + 1 WHERE id = $1::bigint",
                    {target, security::hashPassword(password)});
    recordAdminAction(call.conn, call.user.id, "password", target, std::nullopt, std::nullopt);
  });
  forgetAccountState(target);
  return http::Response::json(200, adminUser(call.conn, target));
}

// POST /users/{id}/reset-password: mails the account a link to choose a password.
http::Response resetPassword(Call& call) {
  requireAdmin(call);
  const std::string target = targetUser(call);
  // Without a mailer the request answers mail false before any query runs, so nothing is stored.
  if (!call.ctx.mailer.enabled()) return http::Response::json(200, object{{"mail", false}});
  auto user = call.conn.query("SELECT email, lang FROM users WHERE id = $1::bigint", {target});
  // The stored language of the account comes first; the requester's language is used only when
  // lang is NULL.
  sendLinkMail(call.ctx, call.conn, target, user.text(0, 0), "reset", user.optText(0, 1).value_or(call.req.language));
  return http::Response::json(200, object{{"mail", true}});
}

http::Response actions(Call& call) {
  requireAdmin(call);
  const ListPage page = readListPage(call.req);
  // An empty q matches every row through $1 = ''. strpos looks for a plain substring, so % and _
  // need no escaping here, and a NULL admin_name is treated as an empty string.
  auto rows = call.conn.query(
      "SELECT id::text, admin_id::text, admin_name, action, target_id::text, target_name, before, after, " +
          db::isoTime("created_at") +
          " FROM admin_actions WHERE $1 = '' OR strpos(lower(target_name), lower($1)) > 0 "
          "OR strpos(lower(coalesce(admin_name, '')), lower($1)) > 0 "
          "ORDER BY created_at DESC, id DESC OFFSET $2::bigint LIMIT $3::bigint",
      {page.q, page.offset, page.limit});
  auto total = call.conn.query(
      "SELECT count(*) FROM admin_actions WHERE $1 = '' OR strpos(lower(target_name), lower($1)) > 0 "
      "OR strpos(lower(coalesce(admin_name, '')), lower($1)) > 0",
      {page.q});
  auto json = [](const db::Result& r, int i) {
    return object{{"id", r.text(i, 0)},          {"adminId", db::textOrNull(r, i, 1)},
                  {"adminName", db::textOrNull(r, i, 2)}, {"action", r.text(i, 3)},
                  {"targetId", db::textOrNull(r, i, 4)}, {"targetName", r.text(i, 5)},
                  {"before", db::textOrNull(r, i, 6)}, {"after", db::textOrNull(r, i, 7)},
                  {"createdAt", r.text(i, 8)}};
  };
  return http::Response::json(200, object{{"actions", jsonRows(rows, json)}, {"total", total.integer(0, 0)}});
}

// A table's row count: exact while small, PostgreSQL's estimate for a big one (marked so).
object tableCount(db::Connection& conn, const std::string& table, const char* exactSql) {
  // reltuples is PostgreSQL's planner estimate. A table unknown to to_regclass gives no row or
  // NULL, and that -1 falls through to the exact count.
  auto estimate = conn.query("SELECT reltuples FROM pg_class WHERE oid = to_regclass($1)", {table});
  const double rows = estimate.empty() || estimate.isNull(0, 0) ? -1 : std::stod(estimate.text(0, 0));
  // For example, an estimate of 350000 answers count 350000 with estimated true, while 150000 runs
  // the exact query; any fractional part of the estimate is dropped.
  if (rows > kExactCountRows) return object{{"count", static_cast<long long>(rows)}, {"estimated", true}};
  return object{{"count", conn.query(exactSql).integer(0, 0)}, {"estimated", false}};
}

http::Response stats(Call& call) {
  requireAdmin(call);
  auto& conn = call.conn;
  // Each figure from its own index (the newest, the active, partial ones for the suspended and the
  // administrators): one pass over every account with a filter per figure took most of the time.
  auto u = conn.query(
      "SELECT (SELECT count(*) FROM users), (SELECT count(*) FROM users WHERE suspended), "
      "(SELECT count(*) FROM users WHERE is_system_admin), "
      "(SELECT count(*) FROM users WHERE created_at > now() - interval '7 days'), "
      "(SELECT count(*) FROM users WHERE created_at > now() - interval '30 days'), "
      "(SELECT count(*) FROM users WHERE last_active_at > now() - interval '7 days'), "
      "(SELECT count(*) FROM users WHERE last_active_at > now() - interval '30 days')");
  // One pass over the accounts of the last twelve weeks, grouped by week: a count per week was a
  // pass each, twelve in all (most of the figures' time on a large platform).
  auto weeks = conn.query(
      "WITH counted AS (SELECT date_trunc('week', created_at) AS w, count(*) AS n FROM users "
      "WHERE created_at >= date_trunc('week', now()) - interval '11 weeks' GROUP BY 1) "
      "SELECT to_char(w, 'YYYY-MM-DD'), COALESCE(counted.n, 0) "
      "FROM generate_series(date_trunc('week', now()) - interval '11 weeks', date_trunc('week', now()), interval '1 week') w "
      "LEFT JOIN counted USING (w) ORDER BY w");
  // generate_series yields all twelve week starts from eleven weeks back to the current week, and
  // the LEFT JOIN gives 0 to weeks with no sign-ups, so the array always has twelve entries,
  // oldest first.
  boost::json::array signups;
  for (int i = 0; i < weeks.rows(); ++i)
    signups.push_back(object{{"week", weeks.text(i, 0)}, {"count", weeks.integer(i, 1)}});
  auto size = conn.query("SELECT pg_database_size(current_database())");
  return http::Response::json(
      200, object{{"users", object{{"total", u.integer(0, 0)},
                                   {"suspended", u.integer(0, 1)},
                                   {"admins", u.integer(0, 2)},
                                   {"new7", u.integer(0, 3)},
                                   {"new30", u.integer(0, 4)},
                                   {"active7", u.integer(0, 5)},
                                   {"active30", u.integer(0, 6)}}},
                  {"signupsByWeek", std::move(signups)},
                  {"collections", tableCount(conn, "collections", "SELECT count(*) FROM collections")},
                  {"games", tableCount(conn, "games", "SELECT count(*) FROM games")},
                  {"imports", tableCount(conn, "import_logs", "SELECT count(*) FROM import_logs")},
                  {"relays", object{{"open", call.ctx.engines.openSessions()},
                                    {"providers", static_cast<long long>(call.ctx.providers.connectedCount())}}},
                  {"databaseBytes", size.integer(0, 0)}});
}

}  // namespace

// Registers one watcher on the notification hub for the whole process; it captures ctx by
// reference, so the context must outlive the hub.
void watchAccountChanges(Context& ctx) {
  ctx.hub.setWatcher([&ctx](const std::string& userId, const std::string& kind, const boost::json::value& payload) {
    if (kind != "account:updated") return;
    // Whichever instance made the change, this one reads the account afresh from now on.
    forgetAccountState(userId);
    const auto* action = payload.is_object() ? payload.as_object().if_contains("action") : nullptr;
    // A password change or deletion ends every connection, even when the account row still exists.
    const bool sessionsEnd = action && action->is_string() && (*action == "password" || *action == "delete");
    try {
      auto conn = ctx.pool.acquire();
      auto rows = conn->query("SELECT suspended FROM users WHERE id = $1::bigint", {userId});
      // A missing row (a deleted account) or a suspended one also closes every stream and relay;
      // the predicate that always returns false keeps no relay.
      if (sessionsEnd || rows.empty() || rows.boolean(0, 0)) {
        ctx.hub.closeStreams(userId);
        ctx.engines.closeRelays(userId, [](const std::string&) { return false; }, engines::kCloseUnauthorized);
        return;
      }
      // Otherwise the predicate returns true for each relay engine the account may still use, and
      // the call closes the rest with kCloseUnknownEngine.
      const auto allowed = serverEngines(ctx, *conn, userId);
      ctx.engines.closeRelays(
          userId,
          [&](const std::string& engine) {
            if (engine.starts_with("ext:")) {
              // The owner is the text between "ext:" and the first dash: "ext:42-abc" gives "42".
              // The relay stays open when the owner is this user or shares the engine with them.
              const std::string owner = engine.substr(4, engine.find('-') - 4);
              return owner == userId || engineSharedWith(*conn, owner, userId);
            }
            if (engine.starts_with("local:")) return true;  // this computer's own programs
            // A server engine stays open only if its id is the first element of one of the pairs
            // serverEngines returns for this user.
            return std::any_of(allowed.begin(), allowed.end(), [&](const auto& e) { return e.first == engine; });
          },
          engines::kCloseUnknownEngine);
    } catch (const std::exception& e) {
      // Errors are only logged, so a failing check never escapes into the hub's notification path.
      std::fprintf(stderr, "vesklar-server: checking the open connections of account %s: %s\n", userId.c_str(), e.what());
    }
  });
}

// Every route goes through cloudOnly with the same code, so each handler below runs only on the
// cloud.
void registerAdminRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/users", cloudOnly(ctx, kCloudSession, list));
  router.add("POST", "/api/users", cloudOnly(ctx, kCloudSession, create));
  router.add("DELETE", "/api/users/{id}", cloudOnly(ctx, kCloudSession, remove));
  router.add("PATCH", "/api/users/{id}/suspend", cloudOnly(ctx, kCloudSession, setSuspended));
  router.add("PATCH", "/api/users/{id}/admin", cloudOnly(ctx, kCloudSession, setAdmin));
  router.add("PATCH", "/api/users/{id}/permissions", cloudOnly(ctx, kCloudSession, setPermission));
  router.add("PATCH", "/api/users/{id}/password", cloudOnly(ctx, kCloudSession, setPassword));
  router.add("POST", "/api/users/{id}/reset-password", cloudOnly(ctx, kCloudSession, resetPassword));
  router.add("GET", "/api/admin/stats", cloudOnly(ctx, kCloudSession, stats));
  router.add("GET", "/api/admin/actions", cloudOnly(ctx, kCloudSession, actions));
}

}  // namespace vesklar::api
