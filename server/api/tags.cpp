// Each user's own move tags (`/tags`); attaching them to nodes is in games.cpp.

#include <boost/json.hpp>

#include "api/context.h"
#include "api/endpoint.h"
#include "games/access.h"

namespace vesklar::api {

namespace json = boost::json;

namespace {

json::object tagJson(const db::Result& rows, int row) {
  return {{"id", rows.text(row, 0)}, {"name", rows.text(row, 1)}, {"color", rows.text(row, 2)}};
}

std::string validName(const std::optional<std::string>& name) {
  if (!name) throw http::ApiError(400, "invalid_tag");
  const auto b = name->find_first_not_of(" \t\r\n");
  if (b == std::string::npos) throw http::ApiError(400, "invalid_tag");
  std::string t = name->substr(b, name->find_last_not_of(" \t\r\n") - b + 1);
  std::size_t characters = 0;
  for (unsigned char c : t) characters += (c & 0xC0) != 0x80;
  if (characters > 60) throw http::ApiError(400, "invalid_tag");
  return t;
}

std::string validColor(const std::optional<std::string>& color) {
  if (!color || color->size() != 7 || (*color)[0] != '#' ||
      color->find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
    throw http::ApiError(400, "invalid_tag");
  return *color;
}

http::Response listTags(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  auto rows = conn->query("SELECT id::text, name, color FROM move_tags WHERE user_id = $1::bigint ORDER BY lower(name), id",
                          {user.id});
  return http::Response::json(200, jsonRows(rows, tagJson));
}

http::Response createTag(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const auto body = parseBody(req);
  const std::string name = validName(optionalString(body, "name", "invalid_tag"));
  const auto sent = optionalString(body, "color", "invalid_tag");
  const std::string color = sent ? validColor(sent) : "#3b82f6";
  try {
    auto rows = conn->query(
        "INSERT INTO move_tags (user_id, name, color) VALUES ($1::bigint, $2, $3) RETURNING id::text, name, color",
        {user.id, name, color});
    return http::Response::json(201, tagJson(rows, 0));
  } catch (const db::DbError& e) {
    if (e.isUniqueViolation()) throw http::ApiError(409, "tag_exists");
    throw;
  }
}

http::Response updateTag(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const std::string& id = req.params.at(0);
  if (!games::isId(id)) throw http::ApiError(404, "not_found");
  const auto body = parseBody(req);
  std::optional<std::string> name, color;
  if (body.contains("name")) name = validName(optionalString(body, "name", "invalid_tag"));
  if (body.contains("color")) color = validColor(optionalString(body, "color", "invalid_tag"));
  try {
    auto rows = conn->query(
        "UPDATE move_tags SET name = COALESCE($3, name), color = COALESCE($4, color) "
        "WHERE id = $1::bigint AND user_id = $2::bigint RETURNING id::text, name, color",
        {id, user.id, name, color});
    if (rows.empty()) throw http::ApiError(404, "not_found");
    return http::Response::json(200, tagJson(rows, 0));
  } catch (const db::DbError& e) {
    if (e.isUniqueViolation()) throw http::ApiError(409, "tag_exists");
    throw;
  }
}

http::Response deleteTag(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const std::string& id = req.params.at(0);
  if (!games::isId(id)) throw http::ApiError(404, "not_found");
  // node_tags rows go with the tag (ON DELETE CASCADE).
  auto rows = conn->query("DELETE FROM move_tags WHERE id = $1::bigint AND user_id = $2::bigint RETURNING id",
                          {id, user.id});
  if (rows.empty()) throw http::ApiError(404, "not_found");
  return http::Response::json(200, json::object{{"ok", true}});
}

}  // namespace

void registerMoveTagRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/tags", endpoint(ctx, listTags));
  router.add("POST", "/api/tags", endpoint(ctx, createTag));
  router.add("PATCH", "/api/tags/{id}", endpoint(ctx, updateTag));
  router.add("DELETE", "/api/tags/{id}", endpoint(ctx, deleteTag));
}

}  // namespace vesklar::api
