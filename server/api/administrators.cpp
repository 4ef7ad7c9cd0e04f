/*
 * Reads, grants and takes back the system-administrator flag on `users` rows, and logs each grant
 * or removal in `admin_actions` with a notice to the account concerned.
 * `promoteNamedAdministrators` and `setSystemAdmin` both make their change and then call
 * `recordAdminAction` on the same connection. `recordAdminAction` writes the log row and then
 * calls `vesklar_notify`. `setSystemAdmin` runs inside `db::transaction`, so its check, update,
 * log and notice commit together or not at all.
 */
#include "api/administrators.h"

#include "db/sql_text.h"
#include "http/message.h"

namespace vesklar::api {

bool isSystemAdmin(db::Connection& conn, const std::string& userId) {
  auto rows = conn.query("SELECT is_system_admin FROM users WHERE id = $1::bigint", {userId});
  // An unknown id gives no row, so the answer is false rather than an error.
  return !rows.empty() && rows.boolean(0, 0);
}

void promoteNamedAdministrators(const server::Options& options, db::Connection& conn,
                                const std::optional<std::string>& userId) {
  // With no named addresses there is nothing to match, so no query is sent.
  if (options.systemAdmins.empty()) return;
  // `NOT is_system_admin` leaves accounts that are already administrators out of `RETURNING`, so
  // running this again at each start-up logs nothing twice. A null `userId` makes the `$2` test
  // true for every row.
  auto promoted = conn.query(
      "UPDATE users SET is_system_admin = true WHERE lower(email) = ANY($1::text[]) AND email_verified "
      "AND NOT is_system_admin AND ($2::bigint IS NULL OR id = $2::bigint) RETURNING id::text",
      {db::arrayLiteral(options.systemAdmins), userId});
  // A null admin id logs the change as made by nobody: `admin_id` and `admin_name` are both null,
  // with before "false" and after "true".
  for (int i = 0; i < promoted.rows(); ++i)
    recordAdminAction(conn, std::nullopt, "admin", promoted.text(i, 0), "false", "true");
}

void recordAdminAction(db::Connection& conn, const std::optional<std::string>& adminId, const std::string& action,
                       const std::string& targetId, const std::optional<std::string>& before,
                       const std::optional<std::string>& after) {
  // `INSERT ... SELECT` from `users t` writes the target's current username next to its id. An id
  // with no user inserts no row and raises no error.
  conn.query(
      "INSERT INTO admin_actions (admin_id, admin_name, action, target_id, target_name, before, after) "
      "SELECT $1::bigint, (SELECT username FROM users WHERE id = $1::bigint), $2, t.id, t.username, $4, $5 "
      "FROM users t WHERE t.id = $3::bigint",
      {adminId, action, targetId, before, after});
  conn.query("SELECT vesklar_notify($1::bigint, 'account:updated', json_build_object('action', $2::text)::jsonb)",
             {targetId, action});
}

bool setSystemAdmin(db::Connection& conn, const std::optional<std::string>& adminId, const std::string& targetId,
                    bool admin) {
  return db::transaction(conn, [&] {
    // The administrators' rows are locked, so two demotions at once cannot both see another one left.
    auto admins = conn.query("SELECT id::text FROM users WHERE is_system_admin ORDER BY id FOR UPDATE");
    auto target = conn.query("SELECT is_system_admin FROM users WHERE id = $1::bigint", {targetId});
    if (target.empty()) throw http::ApiError(404, "user_not_found");
    if (target.boolean(0, 0) == admin) return false;
    // `admins` counts every administrator, the target included, and the target is one at this
    // point. For example, admins {7} and demoting 7 gives 1 row and a 409. Admins {7, 9} gives 2
    // rows and the demotion proceeds.
    if (!admin && admins.rows() <= 1) throw http::ApiError(409, "last_admin");
    conn.query("UPDATE users SET is_system_admin = $2::boolean WHERE id = $1::bigint",
               {targetId, admin ? "true" : "false"});
    recordAdminAction(conn, adminId, "admin", targetId, admin ? "false" : "true", admin ? "true" : "false");
    return true;
  });
}

}  // namespace vesklar::api
