/*
 * Reads a stored game's header row into GameHeaders and writes it back, and builds on both to copy
 * games into another collection, move them, or find a live duplicate by content hash. copyGame
 * loads the headers and the tree (loadTree) and hands both to insertGame, so a copy is a fresh
 * insert with a new id. moveGames instead rewrites collection_id in place with one UPDATE.
 * storeHeaders recomputes the content hash from the headers together with the given node list, and
 * that hash is the column sameGameIn joins on.
 */
#include "games/game_copy.h"

#include "db/sql_text.h"
#include "games/tree_store.h"
#include "http/message.h"

namespace vesklar::games {

namespace {

// Only row 0 is read, since loadHeaders selects a single game; a NULL column becomes nullopt
// rather than zero, and the value is narrowed to int.
std::optional<int> optInt(const db::Result& rows, int col) {
  if (rows.isNull(0, col)) return std::nullopt;
  return static_cast<int>(rows.integer(0, col));
}

}  // namespace

GameHeaders loadHeaders(db::Connection& conn, const std::string& gameId) {
  // The order of this SELECT list fixes the column indexes read below. extra_headers and
  // imported_at are cast to text so they come back as strings.
  auto rows = conn.query(
      "SELECT white, black, white_elo, black_elo, white_fide_id, black_fide_id, event, site, round, game_date, "
      "       result, eco, opening, variation, annotator, time_control, game_type, extra_headers::text, "
      "       starting_fen, starting_comment, source_file, imported_at::text "
      "FROM games WHERE id = $1::bigint",
      {gameId});
  // No deleted_at test: a game in the recycle bin still loads; only an id with no row at all gives
  // 404.
  if (rows.empty()) throw http::ApiError(404, "game_not_found");
  GameHeaders h;
  h.white = rows.text(0, 0);
  h.black = rows.text(0, 1);
  h.whiteElo = optInt(rows, 2);
  h.blackElo = optInt(rows, 3);
  h.whiteFideId = rows.optText(0, 4);
  h.blackFideId = rows.optText(0, 5);
  h.event = rows.optText(0, 6);
  h.site = rows.optText(0, 7);
  h.round = rows.optText(0, 8);
  h.gameDate = rows.optText(0, 9);
  h.result = rows.text(0, 10);
  h.eco = rows.optText(0, 11);
  h.opening = rows.optText(0, 12);
  h.variation = rows.optText(0, 13);
  h.annotator = rows.optText(0, 14);
  h.timeControl = rows.optText(0, 15);
  h.gameType = rows.optText(0, 16);
  h.extraHeadersJson = rows.text(0, 17);
  h.startingFen = rows.optText(0, 18);
  h.startingComment = rows.optText(0, 19);
  h.sourceFile = rows.optText(0, 20);
  h.importedAt = rows.optText(0, 21);
  return h;
}

void storeHeaders(db::Connection& conn, const std::string& gameId, const GameHeaders& h, const chess::NodeList& nodes) {
  // Absent optional headers become NULL parameters. Integers are sent as text and cast in SQL
  // ($4::integer), so an absent Elo clears the stored column rather than keeping the old value.
  auto opt = [](const std::optional<std::string>& v) { return v ? db::Param(*v) : db::Param(); };
  auto optInt = [](const std::optional<int>& v) { return v ? db::Param(std::to_string(*v)) : db::Param(); };
  // Every header column is overwritten, so any field left empty in `h` is stored as NULL.
  // content_hash is computed here from `h` and `nodes`, so it matches the tree only if the caller
  // passes the tree the game will end up with.
  conn.query(
      "UPDATE games SET white = $2, black = $3, white_elo = $4::integer, black_elo = $5::integer, "
      "white_fide_id = $6, black_fide_id = $7, event = $8, site = $9, round = $10, game_date = $11, result = $12, "
      "eco = $13, opening = $14, variation = $15, annotator = $16, time_control = $17, game_type = $18, "
      "extra_headers = $19::jsonb, starting_fen = $20, starting_comment = $21, content_hash = $22, "
      "source_file = $23, imported_at = $24::timestamptz "
      "WHERE id = $1::bigint",
      {gameId, h.white, h.black, optInt(h.whiteElo), optInt(h.blackElo), opt(h.whiteFideId), opt(h.blackFideId),
       opt(h.event), opt(h.site), opt(h.round), opt(h.gameDate), h.result, opt(h.eco), opt(h.opening), opt(h.variation),
       opt(h.annotator), opt(h.timeControl), opt(h.gameType), h.extraHeadersJson, opt(h.startingFen),
       opt(h.startingComment), contentHash(h, nodes), opt(h.sourceFile), opt(h.importedAt)});
}

std::string copyGame(db::Connection& conn, const std::string& gameId, const std::string& targetCollection,
                     const std::optional<std::string>& event) {
  GameHeaders headers = loadHeaders(conn, gameId);
  // The event is replaced before insertGame, so the copy is stored with the new event from the
  // start.
  if (event) headers.event = *event;
  return insertGame(conn, targetCollection, headers, loadTree(conn, gameId)).gameId;
}

std::vector<std::string> copyGames(db::Connection& conn, const std::vector<std::string>& gameIds,
                                   const std::string& targetCollection) {
  std::vector<std::string> made;
  made.reserve(gameIds.size());
  // Copies run one by one in input order. If any id throws (for example 404 from loadHeaders), the
  // exception propagates and the ids already made are not returned.
  for (const auto& id : gameIds) made.push_back(copyGame(conn, id, targetCollection));
  return made;
}

long long moveGames(db::Connection& conn, const std::vector<std::string>& gameIds, const std::string& targetCollection) {
  // An empty list returns 0 without a query.
  if (gameIds.empty()) return 0;
  // RETURNING id makes rows() the number of games actually moved: unknown ids are skipped, and an
  // id listed twice is counted once because each row is updated once.
  auto rows = conn.query(
      "UPDATE games SET collection_id = $2::bigint, updated_at = now() WHERE id = ANY($1::bigint[]) RETURNING id",
      {db::arrayLiteral(gameIds), targetCollection});
  return rows.rows();
}

std::optional<std::string> sameGameIn(db::Connection& conn, const std::string& gameId, const std::string& collectionId) {
  // A self-join finds other rows with the same hash in the target collection that are live and are
  // not the game itself. A source whose hash is NULL never matches. ORDER BY o.id LIMIT 1 picks
  // the lowest id when there are several.
  auto rows = conn.query(
      "SELECT o.id FROM games g JOIN games o ON o.content_hash = g.content_hash AND o.collection_id = $2::bigint "
      "WHERE g.id = $1::bigint AND g.content_hash IS NOT NULL AND o.deleted_at IS NULL AND o.id <> g.id "
      "ORDER BY o.id LIMIT 1",
      {gameId, collectionId});
  if (rows.empty()) return std::nullopt;
  return rows.text(0, 0);
}

}  // namespace vesklar::games
