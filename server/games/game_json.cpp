/*
 * Builds the SELECT list for a game record and turns one result row back into JSON, keeping the
 * two in step by position. gameRecordColumns emits one column for each entry of kFields, in the
 * same order, followed by the five snapshot columns. gameRecordJson walks kFields, reading column
 * firstColumn + i, and then hands the columns after them to snapshotJson. kindOf maps a field's
 * position to the way its value is read. loadGameRecord joins both halves over kGameRecordJoins
 * for a single game.
 */
#include "games/game_json.h"

#include "db/values.h"
#include "games/role_sql.h"

namespace vesklar::games {

namespace json = boost::json;

namespace {

// In this order; gameRecordJson reads them by position.
const char* const kFields[] = {
    "id", "databaseId", "databaseName", "databaseShortName", "role", "white", "black", "whiteElo", "blackElo",
    "whiteFideId", "blackFideId", "event", "site", "round", "gameDate", "result", "eco", "opening", "variation",
    "annotator", "timeControl", "gameType", "moveCount", "variantMoveCount", "hasComments", "startingFen",
    "startingComment", "sourceFile", "importedAt", "isRepertoireWhite", "isRepertoireBlack", "isReference",
    "isMyGames", "isModel", "historyYear", "deletedAt", "syncId", "createdAt", "updatedAt", "extraHeaders"};
// The count is derived from the array, so the read loop follows kFields when fields are added.
constexpr int kFieldCount = sizeof(kFields) / sizeof(kFields[0]);

enum class Kind { Text, Int, Bool, Json };

// The cases are positions in kFields. Integers: 7 and 8 (whiteElo, blackElo), 22 and 23 (the move
// counts) and 34 (historyYear). Booleans: 24 (hasComments) and 29 to 33 (the use flags). JSON: 39
// (extraHeaders). Inserting or reordering a field shifts these numbers.
Kind kindOf(int i) {
  switch (i) {
    case 7: case 8: case 22: case 23: case 34: return Kind::Int;
    case 24: case 29: case 30: case 31: case 32: case 33: return Kind::Bool;
    case 39: return Kind::Json;
    default: return Kind::Text;
  }
}

}  // namespace

std::string gameRecordColumns(int userParam) {
  // For userParam 1 this is "$1::bigint", the same placeholder that kGameRecordJoins hard-codes
  // for its role and user-state joins.
  const std::string userRef = "$" + std::to_string(userParam) + "::bigint";
  // A user's own uses replace the collection's when non-empty: NULLIF turns an empty array into
  // NULL, so COALESCE falls back to c.uses.
  const std::string usesSql = "COALESCE(NULLIF(s.my_uses, '{}'), c.uses)";
  // Each expression below must sit at the kFields position of its field. Timestamps are written as
  // UTC ISO text with milliseconds and a trailing Z.
  return "g.id::text, g.collection_id::text, c.name, c.short_name, " +
         // The role as the access checks give it (games/access.h): however it was given.
         collectionRoleSql(userRef, "(SELECT is_system_admin FROM users WHERE id = " + userRef + ")") + ", "
         "g.white, g.black, g.white_elo, g.black_elo, g.white_fide_id, g.black_fide_id, g.event, g.site, g.round, "
         "g.game_date, g.result, g.eco, g.opening, g.variation, g.annotator, g.time_control, g.game_type, "
         "g.move_count, g.variant_move_count, g.has_comments, g.starting_fen, g.starting_comment, g.source_file, "
         "to_char(g.imported_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
         "'repertoire_white' = ANY(" + usesSql + "), 'repertoire_black' = ANY(" + usesSql + "), "
         "'reference' = ANY(" + usesSql + "), 'my_games' = ANY(" + usesSql + "), 'model' = ANY(" + usesSql + "), "
         "c.history_year, "
         "to_char(g.deleted_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), g.sync_id::text, "
         "to_char(g.created_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
         "to_char(g.updated_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), g.extra_headers::text, " +
         snapshotColumns(userParam);
}

std::string snapshotColumns(int userParam) {
  // The fifth column compares the version's owner with the caller and becomes `mine`.
  return "v.id, v.game_id, to_char(v.state_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), v.kind, "
         "v.user_id = $" + std::to_string(userParam) + "::bigint";
}

json::value snapshotJson(const db::Result& rows, int row, int firstColumn) {
  // A NULL v.id means the LEFT JOIN found no game_versions row, so the game has no snapshot.
  if (rows.isNull(row, firstColumn)) return nullptr;
  const int c = firstColumn;
  return json::object{{"id", rows.text(row, c)},
                      {"sourceGameId", db::textOrNull(rows, row, c + 1)},
                      {"stateAt", rows.text(row, c + 2)},
                      {"kind", rows.text(row, c + 3)},
                      {"mine", rows.boolean(row, c + 4)}};
}

json::object gameRecordJson(const db::Result& rows, int row, int firstColumn) {
  json::object o;
  for (int i = 0; i < kFieldCount; ++i) {
    const int col = firstColumn + i;
    // A NULL column becomes JSON null whatever its kind, so kindOf is consulted only for present
    // values.
    if (rows.isNull(row, col)) {
      o[kFields[i]] = nullptr;
      continue;
    }
    switch (kindOf(i)) {
      case Kind::Int: o[kFields[i]] = rows.integer(row, col); break;
      case Kind::Bool: o[kFields[i]] = rows.boolean(row, col); break;
      // The stored text is parsed, so extraHeaders is nested JSON, not a string.
      case Kind::Json: o[kFields[i]] = json::parse(rows.text(row, col)); break;
      default: o[kFields[i]] = rows.text(row, col);
    }
  }
  // The player ids are always null in this record; the list page fills them from player_games
  // instead.
  o["whitePlayerId"] = nullptr;
  o["blackPlayerId"] = nullptr;
  // The snapshot columns start right after the record's fields, where gameRecordColumns appends
  // them.
  o["snapshot"] = snapshotJson(rows, row, firstColumn + kFieldCount);
  return o;
}

std::optional<json::object> loadGameRecord(db::Connection& conn, const std::string& userId, const std::string& gameId) {
  // The user must be $1 because kGameRecordJoins refers to $1, so the game id is $2. A missing
  // game gives nullopt and leaves the error to the caller.
  auto rows = conn.query("SELECT " + gameRecordColumns(1) + " FROM " + kGameRecordJoins + " WHERE g.id = $2::bigint",
                         {userId, gameId});
  if (rows.empty()) return std::nullopt;
  return gameRecordJson(rows, 0);
}

}  // namespace vesklar::games
