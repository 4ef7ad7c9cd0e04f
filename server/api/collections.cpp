// Collections: the list, one record, creation and change, the user's own view of it (active zone,
// own uses, tags), its stored order and moving all its games. Who else may use it: collection_access.cpp.

#include "api/collections.h"

#include <algorithm>

#include "api/administrators.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "api/paging.h"
#include "db/sql_text.h"
#include "db/values.h"
#include "games/access.h"
#include "games/collection_kind.h"
#include "games/game_copy.h"
#include "games/game_list.h"
#include "games/pgn_archive.h"

namespace vesklar::api {

using games::Role;

namespace {

// Short names are capped at 20 code points, not bytes, so a 20-letter name with accented letters
// passes even when its UTF-8 form is longer than 20 bytes.
constexpr std::size_t kShortNameChars = 20;
constexpr std::size_t kDescriptionChars = 2000;

// Uses are plain words from a fixed list, so the array text needs no quoting.
std::vector<std::string> usesMember(const boost::json::object& body, std::string_view key) {
  // A missing or null member gives an empty list. In update a `"uses": null` therefore clears the
  // uses, because update only asks whether the key is present.
  const auto* value = body.if_contains(key);
  if (!value || value->is_null()) return {};
  if (!value->is_array()) throw http::ApiError(400, "invalid_uses");
  std::vector<std::string> uses;
  for (const auto& item : value->as_array()) {
    if (!item.is_string()) throw http::ApiError(400, "invalid_uses");
    std::string use(item.as_string());
    if (!games::isKnownUse(use)) throw http::ApiError(400, "invalid_uses");
    // Repeats are dropped and first-seen order is kept, so ["reference", "reference"] is stored as
    // a single "reference".
    if (std::find(uses.begin(), uses.end(), use) == uses.end()) uses.push_back(use);
  }
  return uses;
}

// Reference collections feed everyone's reference search: only system administrators define them.
void checkReferenceUse(db::Connection& conn, const std::string& userId, const std::vector<std::string>& uses) {
  // The administrator lookup runs only when the list holds "reference", so ordinary uses cost no
  // extra query.
  if (std::find(uses.begin(), uses.end(), "reference") != uses.end() && !isSystemAdmin(conn, userId))
    throw http::ApiError(403, "reference_admin_only");
}

http::Response list(Call& call) {
  // The alias `a` and the `$1` user come from collectionRecordSelect. A non-null `a.user_id` means
  // the user has an access row, so shared collections are listed next to owned ones. Starred
  // collections come first, then names without regard to case, with id as the final tiebreak so
  // the order is stable.
  auto rows = call.conn.query(collectionRecordSelect() + "WHERE c.owner_id = $1::bigint OR a.user_id IS NOT NULL "
                                           "ORDER BY c.is_starred DESC, lower(c.name), c.id",
                          {call.user.id});
  return http::Response::json(200, jsonRows(rows, collectionRecordJson));
}

// Every collection of every user, for system administrators: a page of them, by owner and name, with
// `q` found in the collection's or the owner's name.
http::Response adminList(Call& call) {
  if (!isSystemAdmin(call.conn, call.user.id)) throw http::ApiError(403, "system_admin_required");
  const ListPage page = readListPage(call.req);
  // `$1` is still passed because collectionRecordSelect uses it for the caller's role, even though
  // this filter ignores it. An empty `q` matches every collection.
  auto rows = call.conn.query(collectionRecordSelect() +
                                  "WHERE $2 = '' OR strpos(lower(c.name), lower($2)) > 0 "
                                  "OR strpos(lower(o.username), lower($2)) > 0 "
                                  "ORDER BY lower(o.username), lower(c.name), c.id OFFSET $3::bigint LIMIT $4::bigint",
                              {call.user.id, page.q, page.offset, page.limit});
  // The total repeats the page's filter with `q` as `$1`, since there is no user parameter here.
  // Both WHERE clauses must stay in step or the total will not match the pages.
  auto total = call.conn.query(
      "SELECT count(*) FROM collections c JOIN users o ON o.id = c.owner_id "
      "WHERE $1 = '' OR strpos(lower(c.name), lower($1)) > 0 OR strpos(lower(o.username), lower($1)) > 0",
      {page.q});
  return http::Response::json(
      200, boost::json::object{{"collections", jsonRows(rows, collectionRecordJson)}, {"total", total.integer(0, 0)}});
}

http::Response getOne(Call& call) {
  // The Reader role was already checked by onCollection. collectionRecord still answers 404 for a
  // collection the user cannot see.
  return http::Response::json(200, collectionRecord(call.conn, call.req.params[0], call.user.id));
}

std::optional<std::string> shortNameMember(const boost::json::object& body) {
  // textMember applies a loose 1000-character bound first, and the 20-code-point rule follows.
  // Both failures give the same error code.
  auto shortName = textMember(body, "shortName", 1000, "invalid_short_name");
  if (shortName && db::codePoints(*shortName) > kShortNameChars) throw http::ApiError(400, "invalid_short_name");
  return shortName;
}

http::Response create(Call& call) {
  const auto body = call.body();
  const std::string name = collectionNameMember(body, "name");
  const auto shortName = shortNameMember(body);
  const auto description = textMember(body, "description", kDescriptionChars, "invalid_description");
  const auto uses = usesMember(body, "uses");
  // Every check on the body runs before the transaction starts, so a rejected request writes
  // nothing.
  checkReferenceUse(call.conn, call.user.id, uses);
  // A collection made to receive a file is not made for a file the import would refuse.
  if (const auto file = optionalString(body, "importFileName"); file && games::isForeignDatabase(*file))
    throw http::ApiError(400, "foreign_database");
  // Creating the collection and setting its short name and description commit together. If the
  // UPDATE fails, no bare collection is left behind.
  const std::string id = db::transaction(call.conn, [&] {
    std::string made = createCollection(call.conn, call.user.id, name, uses);
    db::Param shortParam, descParam;
    // An absent or empty value leaves the parameter at its default, the same value update passes
    // to clear a column.
    if (shortName && !shortName->empty()) shortParam = *shortName;
    if (description && !description->empty()) descParam = *description;
    call.conn.query("UPDATE collections SET short_name = $2, description = $3 WHERE id = $1::bigint",
                {made, shortParam, descParam});
    return made;
  });
  // The record is read again after the commit, so the 201 answer shows the stored row, including
  // its derived role and kinds.
  return http::Response::json(201, collectionRecord(call.conn, id, call.user.id));
}

http::Response update(Call& call) {
  const std::string& id = call.req.params[0];
  // The route is only signedIn, so the Editor check happens here, before the body is read.
  games::requireCollectionRole(call.conn, id, call.user.id, Role::Editor);
  const auto body = call.body();
  std::vector<std::string> sets;
  // `$1` is always the id. set numbers each new placeholder from the params count. For example, a
  // body with name and isStarred yields "name = $2" and "is_starred = $3::boolean".
  std::vector<db::Param> params{id};
  auto set = [&](const char* column, db::Param value, const char* cast = "") {
    params.push_back(std::move(value));
    sets.push_back(std::string(column) + " = $" + std::to_string(params.size()) + cast);
  };
  // Only keys present in the body are changed; absent keys leave their columns untouched.
  if (body.contains("name")) set("name", collectionNameMember(body, "name"));
  if (body.contains("shortName")) {
    auto shortName = shortNameMember(body);
    set("short_name", shortName && !shortName->empty() ? db::Param(*shortName) : db::Param());
  }
  if (body.contains("description")) {
    auto description = textMember(body, "description", kDescriptionChars, "invalid_description");
    set("description", description && !description->empty() ? db::Param(*description) : db::Param());
  }
  // Each flag must be a JSON boolean. It is sent as the text "true" or "false" and cast on the SQL
  // side.
  for (auto [key, column] : {std::pair{"allowExternalDuplicates", "allow_external_duplicates"},
                             std::pair{"isStarred", "is_starred"}, std::pair{"isTrainingEnabled", "is_training_enabled"}})
    if (body.contains(key)) {
      if (!body.at(key).is_bool()) throw http::ApiError(400, "invalid");
      set(column, body.at(key).as_bool() ? "true" : "false", "::boolean");
    }
  if (body.contains("uses")) {
    const auto uses = usesMember(body, "uses");
    // Keeping a reference use that is already there is fine; adding one is for system administrators.
    auto current = games::usesFromJson(call.conn.query("SELECT to_json(uses)::text FROM collections WHERE id = $1::bigint", {id}).text(0, 0));
    if (std::find(current.begin(), current.end(), "reference") == current.end()) checkReferenceUse(call.conn, call.user.id, uses);
    set("uses", db::arrayLiteral(uses), "::text[]");
  }
  if (body.contains("modelDatabaseId")) {
    const auto& v = body.at("modelDatabaseId");
    // Null or an empty string unlinks the model collection.
    if (v.is_null() || (v.is_string() && v.as_string().empty())) {
      set("model_collection_id", db::Param(), "::bigint");
    } else {
      const std::string modelId = db::idText(v).value_or("");
      // A collection cannot be its own model, and the user must be able to read the model.
      if (modelId == id) throw http::ApiError(400, "invalid_model_collection");
      games::requireCollectionRole(call.conn, modelId, call.user.id, Role::Reader);
      set("model_collection_id", modelId, "::bigint");
    }
  }
  // updated_at moves only when some column changes. A body with no known keys just answers the
  // current record.
  if (!sets.empty()) {
    std::string sql = "UPDATE collections SET updated_at = now()";
    for (const auto& s : sets) sql += ", " + s;
    call.conn.query(sql + " WHERE id = $1::bigint", params);
  }
  return http::Response::json(200, collectionRecord(call.conn, id, call.user.id));
}

// There is one row per collection and user. A conflict replaces only the named column and keeps
// the row's other columns. `column` and `cast` are spliced into the SQL text, so callers pass
// fixed literals, while the value goes in as `$3`.
void upsertUserState(db::Connection& conn, const std::string& collectionId, const std::string& userId,
                     const char* column, const std::string& value, const char* cast) {
  conn.query(std::string("INSERT INTO collection_user_state (collection_id, user_id, ") + column +
                 ") VALUES ($1::bigint, $2::bigint, $3" + cast + ") ON CONFLICT (collection_id, user_id) DO UPDATE SET " +
                 column + " = EXCLUDED." + column,
             {collectionId, userId, value});
}

http::Response setActive(Call& call) {
  const auto body = call.body();
  const auto* active = body.if_contains("active");
  if (!active || !active->is_bool()) throw http::ApiError(400, "invalid");
  // The active flag belongs to this user's own state row and leaves the shared collection row
  // unchanged.
  upsertUserState(call.conn, call.req.params[0], call.user.id, "is_active", active->as_bool() ? "true" : "false", "::boolean");
  return http::Response::json(200, boost::json::object{{"ok", true}, {"isActive", active->as_bool()}});
}

http::Response setMyUses(Call& call) {
  const auto body = call.body();
  // Unlike update, the key is required here. An explicit null or empty array still clears the
  // user's own uses, with no administrator check for "reference".
  if (!body.contains("uses")) throw http::ApiError(400, "invalid_uses");
  const auto uses = usesMember(body, "uses");
  upsertUserState(call.conn, call.req.params[0], call.user.id, "my_uses", db::arrayLiteral(uses), "::text[]");
  return http::Response::json(200, collectionRecord(call.conn, call.req.params[0], call.user.id));
}

http::Response setTags(Call& call) {
  const std::string& id = call.req.params[0];
  // The route is only signedIn, so reading the collection is checked here.
  games::requireCollectionRole(call.conn, id, call.user.id, Role::Reader);
  const auto tagIds = idList(call.body(), "tagIds", "invalid_tag_ids");
  db::transaction(call.conn, [&] {
    // Every id must be one of this user's tags. One foreign or unknown id makes the counts differ,
    // the request answers 404, and nothing is changed.
    auto owned = call.conn.query("SELECT count(*) FROM collection_tags WHERE user_id = $1::bigint AND id = ANY($2::bigint[])",
                             {call.user.id, db::arrayLiteral(tagIds)});
    if (owned.integer(0, 0) != static_cast<long long>(tagIds.size())) throw http::ApiError(404, "tag_not_found");
    // Only links to this user's tags are replaced; other users' tags on the same collection stay.
    // An empty tagIds list passes the count check (0 = 0) and removes all of this user's tags.
    call.conn.query("DELETE FROM collection_tag_links l USING collection_tags t "
                "WHERE l.tag_id = t.id AND t.user_id = $2::bigint AND l.collection_id = $1::bigint",
                {id, call.user.id});
    call.conn.query("INSERT INTO collection_tag_links (tag_id, collection_id) "
                "SELECT unnest($2::bigint[]), $1::bigint ON CONFLICT DO NOTHING",
                {id, db::arrayLiteral(tagIds)});
  });
  return http::Response::json(200, collectionRecord(call.conn, id, call.user.id));
}

http::Response remove(Call& call) {
  // The Admin role was checked by onCollection before this runs.
  call.conn.query("DELETE FROM collections WHERE id = $1::bigint", {call.req.params[0]});
  return http::Response::json(200, boost::json::object{{"ok", true}});
}

http::Response setSort(Call& call) {
  const auto body = call.body();
  const auto sortBy = optionalString(body, "sortBy", "invalid_sort");
  // The direction defaults to "asc" and is validated even when no sortBy is given.
  std::string sortDir = optionalString(body, "sortDir", "invalid_sort").value_or("asc");
  if (sortBy && !games::isGameSortField(*sortBy)) throw http::ApiError(400, "invalid_sort");
  if (sortDir != "asc" && sortDir != "desc") throw http::ApiError(400, "invalid_sort");
  // Without sortBy, both parameters stay at their default and the stored order is cleared. The
  // answer then reports null for both fields.
  db::Param byParam, dirParam;
  if (sortBy) {
    byParam = *sortBy;
    dirParam = sortDir;
  }
  call.conn.query("UPDATE collections SET sort_by = $2, sort_dir = $3, updated_at = now() WHERE id = $1::bigint",
              {call.req.params[0], byParam, dirParam});
  return http::Response::json(200, boost::json::object{
                                       {"sortBy", sortBy ? boost::json::value(*sortBy) : boost::json::value(nullptr)},
                                       {"sortDir", sortBy ? boost::json::value(sortDir) : boost::json::value(nullptr)}});
}

// All the games of one collection into another: moved (the recycle bin stays behind) or copied.
http::Response transfer(Call& call) {
  const std::string& source = call.req.params[0];
  const auto body = call.body();
  const std::string mode = optionalString(body, "mode").value_or("");
  if (mode != "move" && mode != "copy") throw http::ApiError(400, "invalid_transfer_mode");
  // Moving empties the source, so it needs Editor there. Copying only reads it, so Reader is
  // enough.
  games::requireCollectionRole(call.conn, source, call.user.id, mode == "move" ? Role::Editor : Role::Reader);
  const std::string target = idMember(body, "targetId", "invalid_target");
  if (target == source) throw http::ApiError(400, "same_collection");
  // The target is checked after the same-collection test, so a 400 for the same collection comes
  // before any role lookup on it.
  games::requireCollectionRole(call.conn, target, call.user.id, Role::Editor);
  long long count = db::transaction(call.conn, [&] {
    // Games with deleted_at set are skipped, which is why the recycle bin stays behind. Ordering
    // by id keeps the games' relative order.
    auto ids = call.conn.query("SELECT id FROM games WHERE collection_id = $1::bigint AND deleted_at IS NULL ORDER BY id",
                           {source});
    std::vector<std::string> gameIds;
    for (int i = 0; i < ids.rows(); ++i) gameIds.push_back(ids.text(i, 0));
    if (mode == "move")
      return games::moveGames(call.conn, gameIds, target);
    // The copy count is the number of copies returned, so it can differ from the number of source
    // games.
    return static_cast<long long>(games::copyGames(call.conn, gameIds, target).size());
  });
  // The count's key follows the mode, for example {"moved": 12, "targetName": …}.
  return http::Response::json(200, boost::json::object{{mode == "move" ? "moved" : "copied", count},
                                                       {"targetName", collectionName(call.conn, target)}});
}

// --- other reads ------------------------------------------------------------------------------------

http::Response gameList(Call& call) {
  const auto query = games::parseGameListQuery(call.req);
  return http::Response::json(200, games::listGames(call.conn, call.req.params[0], call.user.id, query));
}

// The game of the collection that starts from a position (an idea worked on from it), if any.
http::Response ideaPosition(Call& call) {
  const auto fen = call.req.queryParam("fen");
  // A missing or empty fen is rejected before the lookup. No game found answers 200 with a null
  // gameId.
  if (!fen || fen->empty()) throw http::ApiError(400, "invalid_fen");
  const auto gameId = games::gameStartingAt(call.conn, call.req.params[0], *fen);
  return http::Response::json(200, boost::json::object{
                                       {"gameId", gameId ? boost::json::value(*gameId) : boost::json::value(nullptr)}});
}

}  // namespace

// Routes wrapped by onCollection have their role checked before the handler runs. The signedIn
// routes update, setTags and transfer check roles themselves, since their rules depend on the
// body. The admin list is cloud-only and also checks for a system administrator inside.
void registerCollectionRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/collections", signedIn(ctx, list));
  router.add("POST", "/api/collections", signedIn(ctx, create));
  router.add("GET", "/api/collections/admin", cloudOnly(ctx, "cloud_session", adminList));
  router.add("GET", "/api/collections/{id}", onCollection(ctx, Role::Reader, getOne));
  router.add("PATCH", "/api/collections/{id}", signedIn(ctx, update));
  router.add("DELETE", "/api/collections/{id}", onCollection(ctx, Role::Admin, remove));
  router.add("PATCH", "/api/collections/{id}/active", onCollection(ctx, Role::Reader, setActive));
  router.add("PATCH", "/api/collections/{id}/my-uses", onCollection(ctx, Role::Reader, setMyUses));
  router.add("PUT", "/api/collections/{id}/tags", signedIn(ctx, setTags));
  router.add("PATCH", "/api/collections/{id}/sort", onCollection(ctx, Role::Editor, setSort));
  router.add("POST", "/api/collections/{id}/transfer", signedIn(ctx, transfer));
  router.add("GET", "/api/collections/{id}/games", onCollection(ctx, Role::Reader, gameList));
  router.add("GET", "/api/collections/{id}/idea-position", onCollection(ctx, Role::Reader, ideaPosition));
}

}  // namespace vesklar::api
