// Who else may use a collection: the owner and the users given a role on it, for its admins.
#include <boost/json.hpp>

#include "api/context.h"
#include "api/endpoint.h"
#include "api/moderation.h"
#include "db/values.h"
#include "games/access.h"

namespace vesklar::api {

using games::Role;

namespace {

// Builds the access list. The owner comes from collections.owner_id, always with role 'admin' and
// isOwner true, so the owner never needs a collection_access row. Every other user comes from
// collection_access with their stored role, sorted by lowercased username inside the subquery. An
// unknown collection id yields no owner row.
boost::json::array accessList(db::Connection& conn, const std::string& collectionId) {
  auto rows = conn.query(
      "SELECT u.id, u.username, u.display_name, 'admin', true FROM collections c JOIN users u ON u.id = c.owner_id "
      " WHERE c.id = $1::bigint "
      "UNION ALL "
      "SELECT * FROM (SELECT u.id, u.username, u.display_name, a.role, false FROM collection_access a "
      "  JOIN users u ON u.id = a.user_id WHERE a.collection_id = $1::bigint ORDER BY lower(u.username)) others",
      {collectionId});
  boost::json::array out;
  for (int i = 0; i < rows.rows(); ++i)
    out.push_back(boost::json::object{{"userId", rows.text(i, 0)},
                                      {"username", rows.text(i, 1)},
                                      {"displayName", db::textOrNull(rows, i, 2)},
                                      {"role", rows.text(i, 3)},
                                      {"isOwner", rows.boolean(i, 4)}});
  return out;
}

// params[0] is the {id} of the route; the route is registered behind onCollection with
// Role::Admin.
http::Response listAccess(Call& call) {
  return http::Response::json(200, accessList(call.conn, call.req.params[0]));
}

http::Response grantAccess(Call& call) {
  const std::string& id = call.req.params[0];
  const auto body = call.body();
  Role role;
  // A missing role becomes an empty string and goes through parseRole like any other text;
  // whatever it rejects gives 400 invalid_role.
  if (!games::parseRole(optionalString(body, "role", "invalid_role").value_or(""), role))
    throw http::ApiError(400, "invalid_role");
  const std::string username = db::trim(optionalString(body, "username", "user_not_found").value_or(""));
  // The text matches either a username or an email, ignoring case. If it is one user's username
  // and another user's email, the ORDER BY puts the username match first, so that user is chosen.
  auto found = call.conn.query("SELECT id FROM users WHERE lower(username) = lower($1) OR lower(email) = lower($1) "
                           "ORDER BY lower(username) = lower($1) DESC LIMIT 1",
                           {username});
  // An empty name still runs the lookup above, but is refused here with the same 404 as an unknown
  // user.
  if (username.empty() || found.empty()) throw http::ApiError(404, "user_not_found");
  const std::string target = found.text(0, 0);
  // Whoever blocked the caller does not exist for them.
  if (isBlocked(call.conn, target, call.user.id)) throw http::ApiError(404, "user_not_found");
  auto owner = call.conn.query("SELECT owner_id FROM collections WHERE id = $1::bigint", {id});
  // The owner's access comes from ownership, not from a row, so granting the owner a role is
  // refused with 400 owner_access.
  if (owner.text(0, 0) == target) throw http::ApiError(400, "owner_access");
  // One row per (collection, user): granting again to the same user replaces the role instead of
  // failing.
  call.conn.query("INSERT INTO collection_access (collection_id, user_id, role) VALUES ($1::bigint, $2::bigint, $3) "
              "ON CONFLICT (collection_id, user_id) DO UPDATE SET role = EXCLUDED.role",
              {id, target, games::roleName(role)});
  return http::Response::json(200, accessList(call.conn, id));
}

http::Response revokeAccess(Call& call) {
  const std::string& id = call.req.params[0];
  // params[1] is {userId}; text that is not an id is refused before it reaches the ::bigint cast.
  if (!games::isId(call.req.params[1])) throw http::ApiError(404, "user_not_found");
  auto owner = call.conn.query("SELECT owner_id FROM collections WHERE id = $1::bigint", {id});
  if (owner.text(0, 0) == call.req.params[1]) throw http::ApiError(400, "owner_access");
  // Removing a user who has no row deletes nothing and still answers 200 with the current list.
  call.conn.query("DELETE FROM collection_access WHERE collection_id = $1::bigint AND user_id = $2::bigint",
              {id, call.req.params[1]});
  return http::Response::json(200, accessList(call.conn, id));
}

}  // namespace

// All three routes require Admin on the collection; the handlers check no role themselves.
void registerCollectionAccessRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/collections/{id}/access", onCollection(ctx, Role::Admin, listAccess));
  router.add("POST", "/api/collections/{id}/access", onCollection(ctx, Role::Admin, grantAccess));
  router.add("DELETE", "/api/collections/{id}/access/{userId}", onCollection(ctx, Role::Admin, revokeAccess));
}

}  // namespace vesklar::api
