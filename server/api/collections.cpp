// Collections: the list, one record, creation and change, the user's own view of it (active zone,
// own uses, tags), its stored order, moving all its games, and who else may use it.

#include "api/collections.h"

#include <algorithm>

#include "api/context.h"
#include "api/endpoint.h"
#include "db/sql_text.h"
#include "games/access.h"
#include "games/collection_kind.h"
#include "games/game_copy.h"
#include "games/game_list.h"

namespace vesklar::api {

using games::Role;

namespace {

const std::vector<std::string> kUses = {"reference", "repertoire_white", "repertoire_black", "my_games", "model",
                                        "training",  "calculation",      "tactics",          "strategy", "endgames",
                                        "lesson"};

constexpr std::size_t kShortNameChars = 20;
constexpr std::size_t kDescriptionChars = 2000;

std::size_t utf8Length(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Uses are plain words from a fixed list, so the array text needs no quoting.
std::vector<std::string> usesMember(const boost::json::object& body, std::string_view key) {
  const auto* value = body.if_contains(key);
  if (!value || value->is_null()) return {};
  if (!value->is_array()) throw http::ApiError(400, "invalid_uses");
  std::vector<std::string> uses;
  for (const auto& item : value->as_array()) {
    if (!item.is_string()) throw http::ApiError(400, "invalid_uses");
    std::string use(item.as_string());
    if (std::find(kUses.begin(), kUses.end(), use) == kUses.end()) throw http::ApiError(400, "invalid_uses");
    if (std::find(uses.begin(), uses.end(), use) == uses.end()) uses.push_back(use);
  }
  return uses;
}

bool isSystemAdmin(db::Connection& conn, const std::string& userId) {
  auto rows = conn.query("SELECT is_system_admin FROM users WHERE id = $1::bigint", {userId});
  return !rows.empty() && rows.boolean(0, 0);
}

// Reference collections feed everyone's reference search: only system administrators define them.
void checkReferenceUse(db::Connection& conn, const std::string& userId, const std::vector<std::string>& uses) {
  if (std::find(uses.begin(), uses.end(), "reference") != uses.end() && !isSystemAdmin(conn, userId))
    throw http::ApiError(403, "reference_admin_only");
}

// The record's columns; $1 is the user. Kinds are derived in C++ from uses and own uses.
std::string recordSelect() {
  return "SELECT c.id, c.name, c.short_name, c.description, "
         "       CASE WHEN c.owner_id = $1::bigint THEN 'admin' ELSE a.role END, "
         "       to_json(c.uses)::text, to_json(coalesce(s.my_uses, '{}'))::text, coalesce(s.is_active, true), "
         "       c.is_starred, c.is_training_enabled, c.allow_external_duplicates, "
         "       (SELECT count(*) FROM games g WHERE g.collection_id = c.id AND g.deleted_at IS NULL), " +
         db::isoTime("c.created_at") +
         ", c.image_path, c.sort_by, c.sort_dir, "
         "       c.model_collection_id, m.name, m.short_name, c.history_year, c.sync_id, "
         "       (SELECT coalesce(json_agg(json_build_object('id', t.id::text, 'name', t.name, 'color', t.color) "
         "                                 ORDER BY lower(t.name)), '[]')::text "
         "          FROM collection_tag_links l JOIN collection_tags t ON t.id = l.tag_id "
         "         WHERE l.collection_id = c.id AND t.user_id = $1::bigint), "
         "       c.owner_id, o.username "
         "FROM collections c "
         "JOIN users o ON o.id = c.owner_id "
         "LEFT JOIN collection_access a ON a.collection_id = c.id AND a.user_id = $1::bigint "
         "LEFT JOIN collection_user_state s ON s.collection_id = c.id AND s.user_id = $1::bigint "
         "LEFT JOIN collections m ON m.id = c.model_collection_id ";
}

boost::json::value textOrNull(const db::Result& rows, int row, int col) {
  if (rows.isNull(row, col)) return nullptr;
  return boost::json::value(rows.text(row, col));
}

boost::json::object recordJson(const db::Result& rows, int row) {
  const auto uses = games::usesFromJson(rows.text(row, 5));
  const auto myUses = games::usesFromJson(rows.text(row, 6));
  const games::CollectionKind kind = games::kindFromUses(myUses.empty() ? uses : myUses);
  boost::json::array usesJson, myUsesJson;
  for (const auto& u : uses) usesJson.emplace_back(u);
  for (const auto& u : myUses) myUsesJson.emplace_back(u);
  boost::json::object record{
      {"id", rows.text(row, 0)},
      {"name", rows.text(row, 1)},
      {"shortName", textOrNull(rows, row, 2)},
      {"description", textOrNull(rows, row, 3)},
      {"role", rows.isNull(row, 4) ? boost::json::value(nullptr) : boost::json::value(rows.text(row, 4))},
      {"uses", std::move(usesJson)},
      {"myUses", std::move(myUsesJson)},
      {"isReference", kind.isReference},
      {"isRepertoireWhite", kind.isRepertoireWhite},
      {"isRepertoireBlack", kind.isRepertoireBlack},
      {"isMyGames", kind.isMyGames},
      {"isModel", kind.isModel},
      {"category", kind.category ? boost::json::value(*kind.category) : boost::json::value(nullptr)},
      {"isActive", rows.boolean(row, 7)},
      {"isStarred", rows.boolean(row, 8)},
      {"isTrainingEnabled", rows.boolean(row, 9)},
      {"allowExternalDuplicates", rows.boolean(row, 10)},
      {"gameCount", rows.integer(row, 11)},
      {"createdAt", rows.text(row, 12)},
      {"imagePath", textOrNull(rows, row, 13)},
      {"sortBy", textOrNull(rows, row, 14)},
      {"sortDir", textOrNull(rows, row, 15)},
      {"modelDatabaseId", textOrNull(rows, row, 16)},
      {"modelName", textOrNull(rows, row, 17)},
      {"modelShortName", textOrNull(rows, row, 18)},
      {"historyYear", rows.isNull(row, 19) ? boost::json::value(nullptr) : boost::json::value(rows.integer(row, 19))},
      {"syncId", rows.text(row, 20)},
      {"tags", boost::json::parse(rows.text(row, 21))},
      {"ownerId", rows.text(row, 22)},
      {"ownerName", rows.text(row, 23)},
  };
  return record;
}

http::Response list(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  auto rows = conn->query(recordSelect() + "WHERE c.owner_id = $1::bigint OR a.user_id IS NOT NULL "
                                           "ORDER BY c.is_starred DESC, lower(c.name), c.id",
                          {user.id});
  return http::Response::json(200, jsonRows(rows, recordJson));
}

// Every collection of every user, for system administrators.
http::Response adminList(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  if (!isSystemAdmin(*conn, user.id)) throw http::ApiError(403, "system_admin_required");
  auto rows = conn->query(recordSelect() + "ORDER BY lower(o.username), lower(c.name), c.id", {user.id});
  return http::Response::json(200, jsonRows(rows, recordJson));
}

http::Response getOne(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  games::requireCollectionRole(*conn, req.params[0], user.id, Role::Reader);
  return http::Response::json(200, collectionRecord(*conn, req.params[0], user.id));
}

std::optional<std::string> shortNameMember(const boost::json::object& body) {
  auto shortName = textMember(body, "shortName", 1000, "invalid_short_name");
  if (shortName && utf8Length(*shortName) > kShortNameChars) throw http::ApiError(400, "invalid_short_name");
  return shortName;
}

http::Response create(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const auto body = parseBody(req);
  const std::string name = collectionNameMember(body, "name");
  const auto shortName = shortNameMember(body);
  const auto description = textMember(body, "description", kDescriptionChars, "invalid_description");
  const auto uses = usesMember(body, "uses");
  checkReferenceUse(*conn, user.id, uses);
  const std::string id = db::transaction(*conn, [&] {
    std::string made = createCollection(*conn, user.id, name, uses);
    db::Param shortParam, descParam;
    if (shortName && !shortName->empty()) shortParam = *shortName;
    if (description && !description->empty()) descParam = *description;
    conn->query("UPDATE collections SET short_name = $2, description = $3 WHERE id = $1::bigint",
                {made, shortParam, descParam});
    return made;
  });
  return http::Response::json(201, collectionRecord(*conn, id, user.id));
}

http::Response update(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const std::string& id = req.params[0];
  games::requireCollectionRole(*conn, id, user.id, Role::Editor);
  const auto body = parseBody(req);
  std::vector<std::string> sets;
  std::vector<db::Param> params{id};
  auto set = [&](const char* column, db::Param value, const char* cast = "") {
    params.push_back(std::move(value));
    sets.push_back(std::string(column) + " = $" + std::to_string(params.size()) + cast);
  };
  if (body.contains("name")) set("name", collectionNameMember(body, "name"));
  if (body.contains("shortName")) {
    auto shortName = shortNameMember(body);
    set("short_name", shortName && !shortName->empty() ? db::Param(*shortName) : db::Param());
  }
  if (body.contains("description")) {
    auto description = textMember(body, "description", kDescriptionChars, "invalid_description");
    set("description", description && !description->empty() ? db::Param(*description) : db::Param());
  }
  for (auto [key, column] : {std::pair{"allowExternalDuplicates", "allow_external_duplicates"},
                             std::pair{"isStarred", "is_starred"}, std::pair{"isTrainingEnabled", "is_training_enabled"}})
    if (body.contains(key)) {
      if (!body.at(key).is_bool()) throw http::ApiError(400, "invalid");
      set(column, body.at(key).as_bool() ? "true" : "false", "::boolean");
    }
  if (body.contains("uses")) {
    const auto uses = usesMember(body, "uses");
    // Keeping a reference use that is already there is fine; adding one is for system administrators.
    auto current = games::usesFromJson(conn->query("SELECT to_json(uses)::text FROM collections WHERE id = $1::bigint", {id}).text(0, 0));
    if (std::find(current.begin(), current.end(), "reference") == current.end()) checkReferenceUse(*conn, user.id, uses);
    set("uses", db::arrayLiteral(uses), "::text[]");
  }
  if (body.contains("modelDatabaseId")) {
    const auto& v = body.at("modelDatabaseId");
    if (v.is_null() || (v.is_string() && v.as_string().empty())) {
      set("model_collection_id", db::Param(), "::bigint");
    } else {
      std::string modelId = v.is_string() ? std::string(v.as_string())
                            : v.is_int64() ? std::to_string(v.as_int64())
                                           : std::string();
      if (modelId == id) throw http::ApiError(400, "invalid_model_collection");
      games::requireCollectionRole(*conn, modelId, user.id, Role::Reader);
      set("model_collection_id", modelId, "::bigint");
    }
  }
  if (!sets.empty()) {
    std::string sql = "UPDATE collections SET updated_at = now()";
    for (const auto& s : sets) sql += ", " + s;
    conn->query(sql + " WHERE id = $1::bigint", params);
  }
  return http::Response::json(200, collectionRecord(*conn, id, user.id));
}

void upsertUserState(db::Connection& conn, const std::string& collectionId, const std::string& userId,
                     const char* column, const std::string& value, const char* cast) {
  conn.query(std::string("INSERT INTO collection_user_state (collection_id, user_id, ") + column +
                 ") VALUES ($1::bigint, $2::bigint, $3" + cast + ") ON CONFLICT (collection_id, user_id) DO UPDATE SET " +
                 column + " = EXCLUDED." + column,
             {collectionId, userId, value});
}

http::Response setActive(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  games::requireCollectionRole(*conn, req.params[0], user.id, Role::Reader);
  const auto body = parseBody(req);
  const auto* active = body.if_contains("active");
  if (!active || !active->is_bool()) throw http::ApiError(400, "invalid");
  upsertUserState(*conn, req.params[0], user.id, "is_active", active->as_bool() ? "true" : "false", "::boolean");
  return http::Response::json(200, boost::json::object{{"ok", true}, {"isActive", active->as_bool()}});
}

http::Response setMyUses(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  games::requireCollectionRole(*conn, req.params[0], user.id, Role::Reader);
  const auto body = parseBody(req);
  if (!body.contains("uses")) throw http::ApiError(400, "invalid_uses");
  const auto uses = usesMember(body, "uses");
  upsertUserState(*conn, req.params[0], user.id, "my_uses", db::arrayLiteral(uses), "::text[]");
  return http::Response::json(200, collectionRecord(*conn, req.params[0], user.id));
}

http::Response setTags(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const std::string& id = req.params[0];
  games::requireCollectionRole(*conn, id, user.id, Role::Reader);
  const auto tagIds = idList(parseBody(req), "tagIds", "invalid_tag_ids");
  db::transaction(*conn, [&] {
    auto owned = conn->query("SELECT count(*) FROM collection_tags WHERE user_id = $1::bigint AND id = ANY($2::bigint[])",
                             {user.id, db::arrayLiteral(tagIds)});
    if (owned.integer(0, 0) != static_cast<long long>(tagIds.size())) throw http::ApiError(404, "tag_not_found");
    conn->query("DELETE FROM collection_tag_links l USING collection_tags t "
                "WHERE l.tag_id = t.id AND t.user_id = $2::bigint AND l.collection_id = $1::bigint",
                {id, user.id});
    conn->query("INSERT INTO collection_tag_links (tag_id, collection_id) "
                "SELECT unnest($2::bigint[]), $1::bigint ON CONFLICT DO NOTHING",
                {id, db::arrayLiteral(tagIds)});
  });
  return http::Response::json(200, collectionRecord(*conn, id, user.id));
}

http::Response remove(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  games::requireCollectionRole(*conn, req.params[0], user.id, Role::Admin);
  conn->query("DELETE FROM collections WHERE id = $1::bigint", {req.params[0]});
  return http::Response::json(200, boost::json::object{{"ok", true}});
}

http::Response setSort(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  games::requireCollectionRole(*conn, req.params[0], user.id, Role::Editor);
  const auto body = parseBody(req);
  const auto sortBy = optionalString(body, "sortBy", "invalid_sort");
  std::string sortDir = optionalString(body, "sortDir", "invalid_sort").value_or("asc");
  if (sortBy && !games::isGameSortField(*sortBy)) throw http::ApiError(400, "invalid_sort");
  if (sortDir != "asc" && sortDir != "desc") throw http::ApiError(400, "invalid_sort");
  db::Param byParam, dirParam;
  if (sortBy) {
    byParam = *sortBy;
    dirParam = sortDir;
  }
  conn->query("UPDATE collections SET sort_by = $2, sort_dir = $3, updated_at = now() WHERE id = $1::bigint",
              {req.params[0], byParam, dirParam});
  return http::Response::json(200, boost::json::object{
                                       {"sortBy", sortBy ? boost::json::value(*sortBy) : boost::json::value(nullptr)},
                                       {"sortDir", sortBy ? boost::json::value(sortDir) : boost::json::value(nullptr)}});
}

// All the games of one collection into another: moved (the recycle bin stays behind) or copied.
http::Response transfer(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const std::string& source = req.params[0];
  const auto body = parseBody(req);
  const std::string mode = optionalString(body, "mode").value_or("");
  if (mode != "move" && mode != "copy") throw http::ApiError(400, "invalid_transfer_mode");
  games::requireCollectionRole(*conn, source, user.id, mode == "move" ? Role::Editor : Role::Reader);
  const std::string target = idMember(body, "targetId", "invalid_target");
  if (target == source) throw http::ApiError(400, "same_collection");
  games::requireCollectionRole(*conn, target, user.id, Role::Editor);
  long long count = db::transaction(*conn, [&] {
    auto ids = conn->query("SELECT id FROM games WHERE collection_id = $1::bigint AND deleted_at IS NULL ORDER BY id",
                           {source});
    std::vector<std::string> gameIds;
    for (int i = 0; i < ids.rows(); ++i) gameIds.push_back(ids.text(i, 0));
    if (mode == "move")
      return games::moveGames(*conn, gameIds, target);
    return static_cast<long long>(games::copyGames(*conn, gameIds, target).size());
  });
  return http::Response::json(200, boost::json::object{{mode == "move" ? "moved" : "copied", count},
                                                       {"targetName", collectionName(*conn, target)}});
}

// --- sharing --------------------------------------------------------------------------------------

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
                                      {"displayName", textOrNull(rows, i, 2)},
                                      {"role", rows.text(i, 3)},
                                      {"isOwner", rows.boolean(i, 4)}});
  return out;
}

http::Response listAccess(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  games::requireCollectionRole(*conn, req.params[0], user.id, Role::Admin);
  return http::Response::json(200, accessList(*conn, req.params[0]));
}

http::Response grantAccess(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const std::string& id = req.params[0];
  games::requireCollectionRole(*conn, id, user.id, Role::Admin);
  const auto body = parseBody(req);
  Role role;
  if (!games::parseRole(optionalString(body, "role", "invalid_role").value_or(""), role))
    throw http::ApiError(400, "invalid_role");
  const std::string username = trim(optionalString(body, "username", "user_not_found").value_or(""));
  auto found = conn->query("SELECT id FROM users WHERE lower(username) = lower($1) OR lower(email) = lower($1) "
                           "ORDER BY lower(username) = lower($1) DESC LIMIT 1",
                           {username});
  if (username.empty() || found.empty()) throw http::ApiError(404, "user_not_found");
  const std::string target = found.text(0, 0);
  auto owner = conn->query("SELECT owner_id FROM collections WHERE id = $1::bigint", {id});
  if (owner.text(0, 0) == target) throw http::ApiError(400, "owner_access");
  conn->query("INSERT INTO collection_access (collection_id, user_id, role) VALUES ($1::bigint, $2::bigint, $3) "
              "ON CONFLICT (collection_id, user_id) DO UPDATE SET role = EXCLUDED.role",
              {id, target, games::roleName(role)});
  return http::Response::json(200, accessList(*conn, id));
}

http::Response revokeAccess(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  const std::string& id = req.params[0];
  games::requireCollectionRole(*conn, id, user.id, Role::Admin);
  if (!games::isId(req.params[1])) throw http::ApiError(404, "user_not_found");
  auto owner = conn->query("SELECT owner_id FROM collections WHERE id = $1::bigint", {id});
  if (owner.text(0, 0) == req.params[1]) throw http::ApiError(400, "owner_access");
  conn->query("DELETE FROM collection_access WHERE collection_id = $1::bigint AND user_id = $2::bigint",
              {id, req.params[1]});
  return http::Response::json(200, accessList(*conn, id));
}

// --- other reads ------------------------------------------------------------------------------------

// The shared archive is not part of this installation.
http::Response orvelCollection(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  requireUser(ctx, *conn, req);
  return http::Response::json(200, boost::json::object{{"available", false}, {"gameCount", 0}});
}

http::Response gameList(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  games::requireCollectionRole(*conn, req.params[0], user.id, Role::Reader);
  const auto query = games::parseGameListQuery(req);
  return http::Response::json(200, games::listGames(*conn, req.params[0], user.id, query));
}

// The game of the collection that starts from a position (an idea worked on from it), if any.
http::Response ideaPosition(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const AuthUser user = requireUser(ctx, *conn, req);
  games::requireCollectionRole(*conn, req.params[0], user.id, Role::Reader);
  const auto fen = req.queryParam("fen");
  if (!fen || fen->empty()) throw http::ApiError(400, "invalid_fen");
  const auto gameId = games::gameStartingAt(*conn, req.params[0], *fen);
  return http::Response::json(200, boost::json::object{
                                       {"gameId", gameId ? boost::json::value(*gameId) : boost::json::value(nullptr)}});
}

}  // namespace

// --- shared helpers -----------------------------------------------------------------------------------

boost::json::object collectionRecord(db::Connection& conn, const std::string& collectionId, const std::string& userId) {
  if (!games::isId(collectionId)) throw http::ApiError(404, "collection_not_found");
  auto rows = conn.query(recordSelect() + "WHERE c.id = $2::bigint AND (c.owner_id = $1::bigint OR a.user_id IS NOT NULL)",
                         {userId, collectionId});
  if (rows.empty()) throw http::ApiError(404, "collection_not_found");
  return recordJson(rows, 0);
}

std::string createCollection(db::Connection& conn, const std::string& userId, const std::string& name,
                             const std::vector<std::string>& uses, const std::optional<std::string>& modelOf) {
  const std::string id =
      conn.query("INSERT INTO collections (owner_id, name, uses) VALUES ($1::bigint, $2, $3::text[]) RETURNING id",
                 {userId, name, db::arrayLiteral(uses)})
          .text(0, 0);
  if (modelOf)
    conn.query("UPDATE collections SET model_collection_id = $2::bigint, updated_at = now() WHERE id = $1::bigint",
               {*modelOf, id});
  return id;
}

ModelGamesTarget modelGamesOf(db::Connection& conn, const std::string& repertoireId, const std::string& userId) {
  const Role role = games::requireCollectionRole(conn, repertoireId, userId, Role::Reader);
  if (!games::collectionKind(conn, repertoireId, userId).isRepertoire()) throw http::ApiError(400, "not_repertoire");
  return db::transaction(conn, [&] {
    // Locked, so that two first saves make one collection between them.
    auto linked = conn.query("SELECT model_collection_id, name FROM collections WHERE id = $1::bigint FOR UPDATE",
                             {repertoireId});
    if (!linked.isNull(0, 0)) {
      games::requireCollectionRole(conn, linked.text(0, 0), userId, Role::Editor);
      return ModelGamesTarget{linked.text(0, 0), false};
    }
    if (role < Role::Admin) throw http::ApiError(403, "admin_required");
    const std::string made = createCollection(conn, userId, linked.text(0, 1) + " · Model games", {"model"});
    conn.query("UPDATE collections SET model_collection_id = $2::bigint WHERE id = $1::bigint", {repertoireId, made});
    return ModelGamesTarget{made, true};
  });
}

std::string collectionName(db::Connection& conn, const std::string& collectionId) {
  auto rows = conn.query("SELECT name FROM collections WHERE id = $1::bigint", {collectionId});
  return rows.empty() ? std::string() : rows.text(0, 0);
}

std::optional<std::string> textMember(const boost::json::object& body, std::string_view key, std::size_t maxChars,
                                      const char* code) {
  const auto* value = body.if_contains(key);
  if (!value) return std::nullopt;
  if (value->is_null()) return std::string();
  if (!value->is_string()) throw http::ApiError(400, code);
  std::string text = trim(value->as_string());
  if (utf8Length(text) > maxChars) throw http::ApiError(400, code);
  return text;
}

std::string collectionNameMember(const boost::json::object& body, std::string_view key) {
  auto name = textMember(body, key, 120, "invalid_collection_name");
  if (!name || name->empty()) throw http::ApiError(400, "invalid_collection_name");
  return *name;
}

namespace {
std::string idText(const boost::json::value& item) {
  if (item.is_string()) return std::string(item.as_string());
  if (item.is_int64() && item.as_int64() > 0) return std::to_string(item.as_int64());
  return {};
}
}  // namespace

std::string idMember(const boost::json::object& body, std::string_view key, const char* code) {
  const auto* value = body.if_contains(key);
  std::string id = value ? idText(*value) : std::string();
  if (!games::isId(id)) throw http::ApiError(400, code);
  return id;
}

std::vector<std::string> idList(const boost::json::object& body, std::string_view key, const char* code) {
  const auto* value = body.if_contains(key);
  if (!value || !value->is_array()) throw http::ApiError(400, code);
  std::vector<std::string> ids;
  for (const auto& item : value->as_array()) {
    std::string id = idText(item);
    if (!games::isId(id)) throw http::ApiError(400, code);
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}


bool flagMember(const boost::json::object& body, std::string_view key) {
  const auto* value = body.if_contains(key);
  if (!value || value->is_null()) return false;
  if (!value->is_bool()) throw http::ApiError(400, "invalid");
  return value->as_bool();
}

void registerCollectionRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/collections", endpoint(ctx, list));
  router.add("POST", "/api/collections", endpoint(ctx, create));
  router.add("GET", "/api/collections/admin", endpoint(ctx, adminList));
  router.add("GET", "/api/collections/{id}", endpoint(ctx, getOne));
  router.add("PATCH", "/api/collections/{id}", endpoint(ctx, update));
  router.add("DELETE", "/api/collections/{id}", endpoint(ctx, remove));
  router.add("PATCH", "/api/collections/{id}/active", endpoint(ctx, setActive));
  router.add("PATCH", "/api/collections/{id}/my-uses", endpoint(ctx, setMyUses));
  router.add("PUT", "/api/collections/{id}/tags", endpoint(ctx, setTags));
  router.add("PATCH", "/api/collections/{id}/sort", endpoint(ctx, setSort));
  router.add("POST", "/api/collections/{id}/transfer", endpoint(ctx, transfer));
  router.add("GET", "/api/collections/{id}/games", endpoint(ctx, gameList));
  router.add("GET", "/api/collections/{id}/idea-position", endpoint(ctx, ideaPosition));
  router.add("GET", "/api/collections/{id}/access", endpoint(ctx, listAccess));
  router.add("POST", "/api/collections/{id}/access", endpoint(ctx, grantAccess));
  router.add("DELETE", "/api/collections/{id}/access/{userId}", endpoint(ctx, revokeAccess));
  router.add("GET", "/api/orvel/collection", endpoint(ctx, orvelCollection));
}

}  // namespace vesklar::api
