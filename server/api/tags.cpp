// Each user's own move tags (`/tags`); attaching them to nodes is in games.cpp.

#include <boost/json.hpp>

#include "api/context.h"
#include "api/endpoint.h"
#include "db/values.h"
#include "games/access.h"
#include "games/tag_color.h"

namespace vesklar::api {

namespace json = boost::json;

namespace {

// Builds a tag object from columns 0 to 2 of a row, so each query feeding it must select id::text,
// name and color in that order.
json::object tagJson(const db::Result& rows, int row) {
  return {{"id", rows.text(row, 0)}, {"name", rows.text(row, 1)}, {"color", rows.text(row, 2)}};
}

// Trims the name and rejects a missing one, an empty one after trimming, or one longer than 60
// code points; "  Najdorf  " is stored as "Najdorf". Length counts code points, not bytes, so
// accented names get the same limit.
std::string validName(const std::optional<std::string>& name) {
  if (!name) throw http::ApiError(400, "invalid_tag");
  std::string t = db::trim(*name);
  if (t.empty() || db::codePoints(t) > 60) throw http::ApiError(400, "invalid_tag");
  return t;
}

// Accepts only colours games::isTagColor approves; anything else, or no value, is a 400
// invalid_tag.
std::string validColor(const std::optional<std::string>& color) {
  if (!color || !games::isTagColor(*color)) throw http::ApiError(400, "invalid_tag");
  return *color;
}

http::Response listTags(Call& call) {
  // Only the caller's tags, sorted case-insensitively by name with the id breaking ties, so the
  // order is stable between calls.
  auto rows = call.conn.query("SELECT id::text, name, color FROM move_tags WHERE user_id = $1::bigint ORDER BY lower(name), id",
                          {call.user.id});
  return http::Response::json(200, jsonRows(rows, tagJson));
}

http::Response createTag(Call& call) {
  const auto body = call.body();
  const std::string name = validName(optionalString(body, "name", "invalid_tag"));
  const auto sent = optionalString(body, "color", "invalid_tag");
  // A body without a colour gets the fixed default; a colour that is sent but not accepted fails
  // validation instead of falling back.
  const std::string color = sent ? validColor(sent) : "#3b82f6";
  try {
    auto rows = call.conn.query(
        "INSERT INTO move_tags (user_id, name, color) VALUES ($1::bigint, $2, $3) RETURNING id::text, name, color",
        {call.user.id, name, color});
    return http::Response::json(201, tagJson(rows, 0));
  } catch (const db::DbError& e) {
    // A unique constraint on move_tags turns a duplicate into 409 tag_exists; any other database
    // error propagates unchanged.
    if (e.isUniqueViolation()) throw http::ApiError(409, "tag_exists");
    throw;
  }
}

http::Response updateTag(Call& call) {
  const std::string& id = call.req.params.at(0);
  if (!games::isId(id)) throw http::ApiError(404, "not_found");
  const auto body = call.body();
  std::optional<std::string> name, color;
  if (body.contains("name")) name = validName(optionalString(body, "name", "invalid_tag"));
  if (body.contains("color")) color = validColor(optionalString(body, "color", "invalid_tag"));
  try {
    // An absent name or colour binds as null, and COALESCE then keeps the stored value, so a PATCH
    // changes only the members it sends.
    auto rows = call.conn.query(
        "UPDATE move_tags SET name = COALESCE($3, name), color = COALESCE($4, color) "
        "WHERE id = $1::bigint AND user_id = $2::bigint RETURNING id::text, name, color",
        {id, call.user.id, name, color});
    // The user_id condition makes another user's tag look the same as a missing one: no row, 404.
    if (rows.empty()) throw http::ApiError(404, "not_found");
    return http::Response::json(200, tagJson(rows, 0));
  } catch (const db::DbError& e) {
    if (e.isUniqueViolation()) throw http::ApiError(409, "tag_exists");
    throw;
  }
}

http::Response deleteTag(Call& call) {
  const std::string& id = call.req.params.at(0);
  if (!games::isId(id)) throw http::ApiError(404, "not_found");
  // node_tags rows go with the tag (ON DELETE CASCADE).
  auto rows = call.conn.query("DELETE FROM move_tags WHERE id = $1::bigint AND user_id = $2::bigint RETURNING id",
                          {id, call.user.id});
  if (rows.empty()) throw http::ApiError(404, "not_found");
  return http::Response::json(200, json::object{{"ok", true}});
}

}  // namespace

void registerMoveTagRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/tags", signedIn(ctx, listTags));
  router.add("POST", "/api/tags", signedIn(ctx, createTag));
  router.add("PATCH", "/api/tags/{id}", signedIn(ctx, updateTag));
  router.add("DELETE", "/api/tags/{id}", signedIn(ctx, deleteTag));
}

}  // namespace vesklar::api
