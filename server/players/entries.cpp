/*
 * Resolves player index ids and builds SQL fragments for the player routes. entryIdText validates
 * id text before any query uses it; entrySetSql gives the ids one user counts as one player, and
 * entryGamesSql embeds that set twice to select the readable, undeleted games of those entries.
 */
#include "players/entries.h"

#include "http/message.h"

namespace vesklar::players {

std::string entryIdText(std::string_view text) {
  // Eighteen digits at most always fits a Postgres bigint, so the ::bigint casts in the queries
  // cannot overflow.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string_view::npos)
    throw http::ApiError(400, "invalid_parameter");
  return std::string(text);
}

std::optional<std::string> liveEntry(db::Connection& conn, const std::string& id) {
  // coalesce yields merged_into when it is set, else the id itself; the query follows a merge one
  // step.
  const db::Result rows =
      conn.query("SELECT coalesce(merged_into, id) FROM player_index WHERE id = $1::bigint", {entryIdText(id)});
  if (rows.empty()) return std::nullopt;
  return rows.text(0, 0);
}

std::string requireEntry(db::Connection& conn, const std::string& id) {
  auto entry = liveEntry(conn, id);
  if (!entry) throw http::ApiError(404, "player_not_found");
  return *entry;
}

std::string entrySetSql(int playerParam, int userParam) {
  const std::string playerRef = "$" + std::to_string(playerParam) + "::bigint",
                    userRef = "$" + std::to_string(userParam) + "::bigint";
  // The parameters are placed by number into the text, so the caller binds the player and user
  // values at those positions; UNION removes an alias entry equal to the entry itself.
  return "SELECT " + playerRef + " UNION SELECT i.id FROM player_aliases a JOIN player_index i ON i.folded = a.folded "
         "AND i.merged_into IS NULL WHERE a.user_id = " + userRef + " AND a.player_id = " + playerRef;
}

std::string entryGamesSql(int playerParam, int userParam) {
  const std::string entrySet = entrySetSql(playerParam, userParam);
  const std::string userRef = "$" + std::to_string(userParam) + "::bigint";
  // UNION ALL keeps a game whose two players are both in the set twice, once per colour. The
  // fragment starts and ends with a space so callers can concatenate it with their SELECT and
  // further conditions.
  return " FROM (SELECT pg.game_id, 'white' AS color, pg.black_id AS opponent_id FROM player_games pg "
         "WHERE pg.white_id IN (" + entrySet + ") UNION ALL SELECT pg.game_id, 'black', pg.white_id FROM player_games pg "
         "WHERE pg.black_id IN (" + entrySet + ")) x "
         // Each game read by its key (OFFSET 0 keeps the planner from turning this into a scan of
         // every game, which it prefers for a few thousand games of a small table).
         "CROSS JOIN LATERAL (SELECT * FROM games WHERE id = x.game_id OFFSET 0) g "
         "JOIN collections c ON c.id = g.collection_id "
         "WHERE g.deleted_at IS NULL AND g.collection_id IN (SELECT readable_collections(" + userRef + ")) ";
}

}  // namespace vesklar::players
