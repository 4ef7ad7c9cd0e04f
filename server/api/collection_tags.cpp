// Each user's own labels for collections: the list, creation, renaming or recolouring, removal.

#include "api/collections.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "games/access.h"
#include "games/tag_color.h"

namespace vesklar::api {

namespace {

// Length limit handed to textMember for tag names, on both create and rename.
constexpr std::size_t kTagNameChars = 60;

// Column positions follow kTagSelect. collectionCount counts every link to the tag.
boost::json::object tagJson(const db::Result& rows, int row) {
  return {{"id", rows.text(row, 0)}, {"name", rows.text(row, 1)}, {"color", rows.text(row, 2)},
          {"collectionCount", rows.integer(row, 3)}};
}

// Has no WHERE clause; callers append their own, starting with "WHERE".
constexpr const char* kTagSelect =
    "SELECT t.id, t.name, t.color, (SELECT count(*) FROM collection_tag_links l WHERE l.tag_id = t.id) "
    "FROM collection_tags t ";

// Reads row 0 without checking, so it is only called with an id that was just inserted or already
// checked by requireOwnTag.
boost::json::object tagRecord(db::Connection& conn, const std::string& tagId) {
  auto rows = conn.query(std::string(kTagSelect) + "WHERE t.id = $1::bigint", {tagId});
  return tagJson(rows, 0);
}

// Another user's tag gets the same 404 as a missing one. The id format is checked before the
// ::bigint cast.
std::string requireOwnTag(db::Connection& conn, const std::string& tagId, const std::string& userId) {
  if (!games::isId(tagId) ||
      conn.query("SELECT 1 FROM collection_tags WHERE id = $1::bigint AND user_id = $2::bigint", {tagId, userId}).empty())
    throw http::ApiError(404, "tag_not_found");
  return tagId;
}

// An absent color yields nullopt, and the caller leaves the stored or default color in place. A
// color that is present but not accepted by isTagColor gives 400.
std::optional<std::string> colorMember(const boost::json::object& body) {
  auto color = optionalString(body, "color", "invalid_color");
  if (color && !games::isTagColor(*color)) throw http::ApiError(400, "invalid_color");
  return color;
}

// Names are unique per user whatever their case; the index says so, this turns it into a clear error.
template <class Fn>
auto uniqueName(Fn&& fn) {
  // Only unique violations become 409 tag_name_taken; any other database error is rethrown
  // unchanged. fn's result is returned as is.
  try {
    return fn();
  } catch (const db::DbError& e) {
    if (e.isUniqueViolation()) throw http::ApiError(409, "tag_name_taken");
    throw;
  }
}

http::Response list(Call& call) {
  auto rows = call.conn.query(std::string(kTagSelect) + "WHERE t.user_id = $1::bigint ORDER BY lower(t.name), t.id", {call.user.id});
  return http::Response::json(200, jsonRows(rows, tagJson));
}

// The name must be present and non-empty. A null color parameter makes the SQL coalesce fall back
// to its fixed default. The new tag is answered with 201, and its count is 0.
http::Response create(Call& call) {
  const auto body = call.body();
  const auto name = textMember(body, "name", kTagNameChars, "invalid_tag_name");
  if (!name || name->empty()) throw http::ApiError(400, "invalid_tag_name");
  const auto color = colorMember(body);
  const std::string id = uniqueName([&] {
    return call.conn
        .query("INSERT INTO collection_tags (user_id, name, color) VALUES ($1::bigint, $2, coalesce($3, '#64748b')) "
                "RETURNING id",
                {call.user.id, *name, color ? db::Param(*color) : db::Param()})
        .text(0, 0);
  });
  return http::Response::json(201, tagRecord(call.conn, id));
}

// An absent name or color is bound as NULL, so coalesce keeps the stored value. With both absent
// the update changes nothing, and the record is still returned. An empty name is refused, and a
// rename onto another of the user's names gives 409.
http::Response update(Call& call) {
  const std::string id = requireOwnTag(call.conn, call.req.params[0], call.user.id);
  const auto body = call.body();
  const auto name = textMember(body, "name", kTagNameChars, "invalid_tag_name");
  if (name && name->empty()) throw http::ApiError(400, "invalid_tag_name");
  const auto color = colorMember(body);
  uniqueName([&] {
    call.conn.query("UPDATE collection_tags SET name = coalesce($2, name), color = coalesce($3, color) WHERE id = $1::bigint",
                {id, name ? db::Param(*name) : db::Param(), color ? db::Param(*color) : db::Param()});
    return 0;
  });
  return http::Response::json(200, tagRecord(call.conn, id));
}

// Ownership is checked first, so the DELETE itself needs no user filter.
http::Response remove(Call& call) {
  const std::string id = requireOwnTag(call.conn, call.req.params[0], call.user.id);
  call.conn.query("DELETE FROM collection_tags WHERE id = $1::bigint", {id});
  return http::Response::json(200, boost::json::object{{"ok", true}});
}

}  // namespace

// Each route only needs a signed-in user; ownership is enforced inside, by the user_id filter in
// list and by requireOwnTag in the others.
void registerCollectionTagRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/collection-tags", signedIn(ctx, list));
  router.add("POST", "/api/collection-tags", signedIn(ctx, create));
  router.add("PATCH", "/api/collection-tags/{id}", signedIn(ctx, update));
  router.add("DELETE", "/api/collection-tags/{id}", signedIn(ctx, remove));
}

}  // namespace vesklar::api
