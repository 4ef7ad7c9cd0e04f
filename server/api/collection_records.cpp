// Collection records as every family shows them, and the collections made on the way (model games).
#include "api/collections.h"

#include "db/sql_text.h"
#include "db/values.h"
#include "games/access.h"
#include "games/collection_kind.h"
#include "games/role_sql.h"
#include "http/message.h"

namespace vesklar::api {

using games::Role;

// Builds the record query without a WHERE clause. $1 is always the viewing user; callers append
// their own conditions with parameters from $2 on. The per-user joins (me, a, s) are LEFT JOINs,
// so a collection still appears when the viewer has no role or no state row, and the tag subquery
// lists only the viewer's own tags. The column order is exactly what collectionRecordJson reads by
// index, so adding or moving a column means changing both together.
std::string collectionRecordSelect() {
  return "SELECT c.id, c.name, c.short_name, c.description, "
         "       " + games::collectionRoleSql("$1::bigint", "me.is_system_admin") + ", "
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
         "       c.owner_id, o.username, " +
         db::isoTime("c.updated_at") +
         // The role the cloud gives the owner of a downloaded copy, told to that owner alone.
         ", CASE WHEN c.owner_id = $1::bigint THEN c.cloud_role END"
         " FROM collections c "
         "JOIN users o ON o.id = c.owner_id "
         "LEFT JOIN users me ON me.id = $1::bigint "
         "LEFT JOIN collection_roles a ON a.collection_id = c.id AND a.user_id = $1::bigint "
         "LEFT JOIN collection_user_state s ON s.collection_id = c.id AND s.user_id = $1::bigint "
         "LEFT JOIN collections m ON m.id = c.model_collection_id ";
}

// Reads every column by position from a row shaped by collectionRecordSelect.
boost::json::object collectionRecordJson(const db::Result& rows, int row) {
  const auto uses = games::usesFromJson(rows.text(row, 5));
  const auto myUses = games::usesFromJson(rows.text(row, 6));
  // The kind comes from the viewer's own uses when they have any, else from the collection's uses.
  // For example, with uses {"model"} and no per-user state, my_uses is coalesced to '{}', so the
  // kind is taken from {"model"}.
  const games::CollectionKind kind = games::kindFromUses(myUses.empty() ? uses : myUses);
  boost::json::array usesJson, myUsesJson;
  for (const auto& u : uses) usesJson.emplace_back(u);
  for (const auto& u : myUses) myUsesJson.emplace_back(u);
  // tags is already a JSON array built in SQL ('[]' when there are none), so it is parsed rather
  // than built here. cloudRole is null for everyone but the owner, because the CASE in the query
  // yields NULL for them.
  boost::json::object record{
      {"id", rows.text(row, 0)},
      {"name", rows.text(row, 1)},
      {"shortName", db::textOrNull(rows, row, 2)},
      {"description", db::textOrNull(rows, row, 3)},
      {"role", db::textOrNull(rows, row, 4)},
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
      {"imagePath", db::textOrNull(rows, row, 13)},
      {"sortBy", db::textOrNull(rows, row, 14)},
      {"sortDir", db::textOrNull(rows, row, 15)},
      {"modelDatabaseId", db::textOrNull(rows, row, 16)},
      {"modelName", db::textOrNull(rows, row, 17)},
      {"modelShortName", db::textOrNull(rows, row, 18)},
      {"historyYear", db::integerOrNull(rows, row, 19)},
      {"syncId", rows.text(row, 20)},
      {"tags", boost::json::parse(rows.text(row, 21))},
      {"ownerId", rows.text(row, 22)},
      {"ownerName", rows.text(row, 23)},
      {"updatedAt", rows.text(row, 24)},
      {"cloudRole", db::textOrNull(rows, row, 25)},
  };
  return record;
}

// The id format is checked before it reaches the ::bigint cast. A collection the user neither
// owns, holds a collection_roles row on, nor sees as a system admin gets the same 404 as a missing
// one. Parameters go as {user, collection} to match $1 and $2.
boost::json::object collectionRecord(db::Connection& conn, const std::string& collectionId, const std::string& userId) {
  if (!games::isId(collectionId)) throw http::ApiError(404, "collection_not_found");
  auto rows = conn.query(collectionRecordSelect() + "WHERE c.id = $2::bigint AND (c.owner_id = $1::bigint OR a.user_id IS NOT NULL OR me.is_system_admin)",
                         {userId, collectionId});
  if (rows.empty()) throw http::ApiError(404, "collection_not_found");
  return collectionRecordJson(rows, 0);
}

// Inserts with the caller as owner. When modelOf is given, the second statement sets that
// collection's model_collection_id to the new one, so modelOf names the collection that will use
// the new one as its model games.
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

// Needs Reader on a repertoire. An existing link needs Editor on the linked collection and returns
// created=false. Otherwise only an Admin of the repertoire creates and links a new collection with
// uses {"model"}, returning created=true.
ModelGamesTarget modelGamesOf(db::Connection& conn, const std::string& repertoireId, const std::string& userId) {
  const Role role = games::requireCollectionRole(conn, repertoireId, userId, Role::Reader);
  if (!games::collectionKind(conn, repertoireId, userId).isRepertoire()) throw http::ApiError(400, "not_repertoire");
  return db::transaction(conn, [&] {
    // Locked, so that two first saves make one collection between them.
    auto linked = conn.query("SELECT model_collection_id, name FROM collections WHERE id = $1::bigint FOR UPDATE",
                             {repertoireId});
    // A second concurrent first save waits on the row lock, then sees the link the first one set
    // and takes this branch.
    if (!linked.isNull(0, 0)) {
      games::requireCollectionRole(conn, linked.text(0, 0), userId, Role::Editor);
      return ModelGamesTarget{linked.text(0, 0), false};
    }
    // role was read before the transaction began; this compare relies on Role values being ordered
    // with Admin above Editor and Reader.
    if (role < Role::Admin) throw http::ApiError(403, "admin_required");
    // For a repertoire named "Sicilian" this makes "Sicilian · Model games".
    const std::string made = createCollection(conn, userId, linked.text(0, 1) + " · Model games", {"model"});
    // Linked here rather than through createCollection's modelOf argument; the outcome is the
    // same.
    conn.query("UPDATE collections SET model_collection_id = $2::bigint WHERE id = $1::bigint", {repertoireId, made});
    return ModelGamesTarget{made, true};
  });
}

// Returns an empty string when no such collection exists, instead of throwing.
std::string collectionName(db::Connection& conn, const std::string& collectionId) {
  auto rows = conn.query("SELECT name FROM collections WHERE id = $1::bigint", {collectionId});
  return rows.empty() ? std::string() : rows.text(0, 0);
}

}  // namespace vesklar::api
