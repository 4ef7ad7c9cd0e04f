// Engine shares: the people who may use the engines of this account's provider computer, with the
// settings its owner gave them. A share names a user, or a group whose accepted members use the engines
// while they stay in it.
#include "api/engine_shares.h"

#include <boost/json.hpp>

#include "api/accounts.h"
#include "api/coaching.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "api/moderation.h"
#include "db/values.h"
#include "engines/provider_hub.h"

namespace vesklar::api {

namespace json = boost::json;

// The shares that reach a user: their own, and those of the groups they accepted.
constexpr const char* kSharesReaching =
    "SELECT s.owner_id FROM engine_shares s WHERE s.user_id = $1::bigint "
    "UNION SELECT s.owner_id FROM engine_shares s JOIN group_members m ON m.group_id = s.group_id "
    "  AND m.user_id = $1::bigint AND m.status = 'accepted' WHERE s.owner_id <> $1::bigint";

// The UNION removes duplicates, so an owner who shares both directly and through a group appears
// once, in owner-id order.
std::vector<std::string> ownersSharingWith(db::Connection& conn, const std::string& userId) {
  auto rows = conn.query(std::string("SELECT owner_id::text FROM (") + kSharesReaching + ") s ORDER BY owner_id",
                         {userId});
  std::vector<std::string> out;
  for (int i = 0; i < rows.rows(); ++i) out.push_back(rows.text(i, 0));
  return out;
}

bool engineSharedWith(db::Connection& conn, const std::string& ownerId, const std::string& userId) {
  // $1 is the user, as inside kSharesReaching, and $2 filters the result down to one owner.
  return !conn.query(std::string("SELECT 1 FROM (") + kSharesReaching + ") s WHERE owner_id = $2::bigint",
                     {userId, ownerId})
              .empty();
}

namespace {

// Sharing needs the shareEngine permission; without it the list comes back empty and adding is
// refused.
bool mayShare(db::Connection& conn, const std::string& userId) { return hasPermission(conn, userId, "shareEngine"); }

constexpr const char* kCloudOnly = "engine_shares_cloud_only";

json::array sharesOf(db::Connection& conn, const std::string& ownerId) {
  // The name shown is the group's name, else the user's display name unless it is empty, else the
  // username.
  auto rows = conn.query(
      "SELECT s.id::text, coalesce(g.name, nullif(u.display_name, ''), u.username), s.group_id::text "
      "FROM engine_shares s LEFT JOIN users u ON u.id = s.user_id LEFT JOIN training_groups g ON g.id = s.group_id "
      "WHERE s.owner_id = $1::bigint ORDER BY s.id",
      {ownerId});
  json::array out;
  for (int i = 0; i < rows.rows(); ++i) {
    // A share with a group id is a group share; one without is a share with a single user.
    const bool group = !rows.isNull(i, 2);
    out.push_back(json::object{{"id", rows.text(i, 0)},
                               {"name", rows.text(i, 1)},
                               {"kind", group ? "group" : "user"},
                               {"groupId", db::textOrNull(rows, i, 2)}});
  }
  return out;
}

json::object sharesAnswer(Context& ctx, db::Connection& conn, const std::string& userId) {
  const bool allowed = mayShare(conn, userId);
  return json::object{{"allowed", allowed},
                      {"connected", ctx.providers.connected(userId)},
                      {"shares", allowed ? sharesOf(conn, userId) : json::array{}}};
}

http::Response list(Call& call) {
  return http::Response::json(200, sharesAnswer(call.ctx, call.conn, call.user.id));
}

http::Response add(Context& ctx, http::Request& req) {
  // add has no wrapper. The mode is checked first, then the body is parsed before the user, so bad
  // JSON answers 400 even without a valid session.
  requireMode(ctx, server::Mode::Cloud, kCloudOnly);
  const auto body = parseBody(req);
  auto conn = ctx.pool.acquire();
  const auto user = requireUser(ctx, *conn, req);
  if (!mayShare(*conn, user.id)) throw http::ApiError(403, "engine_share_not_allowed");
  // A groupId that is absent or JSON null falls through to a share by login.
  if (const auto* group = body.if_contains("groupId"); group && !group->is_null()) {
    // A group its administrators manage; its members come and go without the share changing.
    const std::string groupId = idMember(body, "groupId", "invalid_group");
    // Only the group's administrators may share with it.
    requireGroupRole(*conn, groupId, user.id, GroupRole::Admin);
    // Sharing twice is not an error: the duplicate is ignored and the current list is returned.
    conn->query("INSERT INTO engine_shares (owner_id, group_id) VALUES ($1::bigint, $2::bigint) ON CONFLICT DO NOTHING",
                {user.id, groupId});
    return http::Response::json(200, sharesAnswer(ctx, *conn, user.id));
  }
  std::string login = optionalString(body, "login").value_or("");
  while (!login.empty() && login.back() == ' ') login.pop_back();
  while (!login.empty() && login.front() == ' ') login.erase(0, 1);
  if (login.empty()) throw http::ApiError(400, "engine_share_login_missing");
  // The login may be a username or an email, compared case-insensitively. When one user's username
  // and another's email both match, the username match is taken.
  auto found = conn->query(
      "SELECT id::text FROM users WHERE lower(username) = lower($1) OR lower(email) = lower($1) "
      "ORDER BY lower(username) = lower($1) DESC LIMIT 1",
      {login});
  if (found.empty()) throw http::ApiError(404, "user_not_found");
  const std::string target = found.text(0, 0);
  // Whoever blocked the caller does not exist for them.
  if (isBlocked(*conn, target, user.id)) throw http::ApiError(404, "user_not_found");
  // This check comes after the block check, so a user who blocked the caller answers 404 before
  // "self" is considered.
  if (target == user.id) throw http::ApiError(400, "self");
  conn->query("INSERT INTO engine_shares (owner_id, user_id) VALUES ($1::bigint, $2::bigint) ON CONFLICT DO NOTHING",
              {user.id, target});
  return http::Response::json(200, sharesAnswer(ctx, *conn, user.id));
}

http::Response remove(Call& call) {
  const std::string& id = call.req.params.at(0);
  // A malformed id, an unknown id and another owner's share all answer the same 404.
  if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos ||
      call.conn.query("DELETE FROM engine_shares WHERE id = $1::bigint AND owner_id = $2::bigint RETURNING id",
                  {id, call.user.id})
          .empty())
    throw http::ApiError(404, "engine_share_not_found");
  return http::Response::noContent();
}

}  // namespace

void registerEngineShareRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/engine-shares", cloudOnly(ctx, kCloudOnly, list));
  router.add("POST", "/api/engine-shares", endpoint(ctx, add));
  // Deleting a share checks the owner in the statement itself, so no collection or group role is
  // needed.
  router.add("DELETE", "/api/engine-shares/{id}", cloudOnly(ctx, kCloudOnly, remove));
}

}  // namespace vesklar::api
