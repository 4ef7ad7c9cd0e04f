/*
 * Checks a caller's role on a collection, or on a game's collection, with one SQL statement built
 * around collectionRoleSql's CASE expression. A missing row, or a NULL role, becomes ApiError 404,
 * and a role below `needed` becomes 403. Roles are compared through the enum's order, Reader <
 * Editor < Admin. requireGameRole is requireGameRoleReading with no extra columns.
 */
#include "games/access.h"

#include "games/role_sql.h"
#include "http/message.h"

namespace vesklar::games {

namespace {

// parseRole leaves `role` untouched when it returns false, so any text other than the three names
// reads as Reader.
Role roleFromText(const std::string& text) {
  Role role = Role::Reader;
  parseRole(text, role);
  return role;
}

void requireAtLeast(Role role, Role needed) {
  if (role >= needed) return;
  // admin_required is used only when Admin is needed. Needing Editor and holding Reader gives
  // read_only.
  throw http::ApiError(403, needed == Role::Admin ? "admin_required" : "read_only");
}

}  // namespace

// Both arguments are pasted into the SQL text unchanged, so callers pass a placeholder such as
// "$2::bigint" and a column expression. When the caller is not the owner, not a system admin and
// has no collection_roles row, the LEFT JOIN leaves a.role NULL, and callers read that NULL as "no
// role".
std::string collectionRoleSql(std::string_view user, std::string_view isSystemAdmin) {
  std::string owner = "c.owner_id = ";
  owner += user;
  // A downloaded copy answers as the cloud would: a reader's edits here would only be refused there.
  return "CASE WHEN " + owner + " AND c.cloud_role IS NOT NULL THEN c.cloud_role WHEN " + owner + " OR " +
         std::string(isSystemAdmin) + " THEN 'admin' ELSE a.role END";
}

const char* roleName(Role role) {
  switch (role) {
    case Role::Admin: return "admin";
    case Role::Editor: return "editor";
    case Role::Reader: break;
  }
  // Reached for Reader, and for any value no case names.
  return "reader";
}

bool parseRole(std::string_view text, Role& role) {
  if (text == "reader") role = Role::Reader;
  else if (text == "editor") role = Role::Editor;
  else if (text == "admin") role = Role::Admin;
  else return false;
  return true;
}

// At most 18 digits keeps the value inside bigint range, whose maximum has 19 digits, so the
// ::bigint casts cannot overflow.
bool isId(std::string_view text) {
  return !text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

Role requireCollectionRole(db::Connection& conn, std::string_view collectionId, const std::string& userId,
                           Role needed) {
  // A malformed id gets the same 404 as a missing collection.
  if (!isId(collectionId)) throw http::ApiError(404, "collection_not_found");
  const std::string sql = "SELECT " + collectionRoleSql("$2::bigint", "u.is_system_admin") +
                          " FROM collections c LEFT JOIN collection_roles a ON a.collection_id = c.id "
                          "AND a.user_id = $2::bigint LEFT JOIN users u ON u.id = $2::bigint WHERE c.id = $1::bigint";
  auto rows = conn.query(sql, {std::string(collectionId), userId});
  // A NULL role means the caller has none, which is reported exactly like an unknown id.
  if (rows.empty() || rows.isNull(0, 0)) throw http::ApiError(404, "collection_not_found");
  const Role role = roleFromText(rows.text(0, 0));
  requireAtLeast(role, needed);
  return role;
}

GameRead requireGameRoleReading(db::Connection& conn, std::string_view gameId, const std::string& userId,
                                Role needed, std::string_view columns, std::string_view joins) {
  if (!isId(gameId)) throw http::ApiError(404, "game_not_found");
  // Columns 0 to 3 are fixed (collection id, role, in history, deleted), so caller columns start
  // at index 4.
  std::string sql = "SELECT g.collection_id, " + collectionRoleSql("$2::bigint", "u.is_system_admin") +
                    ", c.history_year IS NOT NULL, g.deleted_at IS NOT NULL";
  if (!columns.empty()) (sql += ", ") += columns;
  sql +=
      " FROM games g JOIN collections c ON c.id = g.collection_id "
      "LEFT JOIN collection_roles a ON a.collection_id = c.id AND a.user_id = $2::bigint "
      "LEFT JOIN users u ON u.id = $2::bigint ";
  // `joins` is appended verbatim after the fixed joins and before WHERE, so it may use c, g, a, u
  // and $1/$2.
  sql += joins;
  sql += " WHERE g.id = $1::bigint";
  auto rows = conn.query(sql, {std::string(gameId), userId});
  // A NULL role in column 1 hides the game behind the same 404 as an unknown id.
  if (rows.empty() || rows.isNull(0, 1)) throw http::ApiError(404, "game_not_found");
  GameAccess access{std::string(gameId), rows.text(0, 0), roleFromText(rows.text(0, 1)), rows.boolean(0, 2),
                    rows.boolean(0, 3)};
  requireAtLeast(access.role, needed);
  // This runs after the role check. An editor writing to a kept version gets snapshot_read_only,
  // while a reader writing gets read_only first.
  if (needed > Role::Reader && access.inHistory) throw http::ApiError(403, "snapshot_read_only");
  // The result rows are moved out with the access so the caller can read its extra columns.
  return {std::move(access), std::move(rows)};
}

GameAccess requireGameRole(db::Connection& conn, std::string_view gameId, const std::string& userId, Role needed) {
  return requireGameRoleReading(conn, gameId, userId, needed, {}).access;
}

}  // namespace vesklar::games
