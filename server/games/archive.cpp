/*
 * Locates the single collection whose system_kind is 'archive' and answers count, membership and
 * PGN queries over its games whose deleted_at is NULL.
 */
#include "games/archive.h"

#include <stdexcept>

#include "games/access.h"
#include "games/pgn_export.h"

namespace vesklar::games {

std::string archiveCollection(db::Connection& conn) {
  auto rows = conn.query("SELECT id::text FROM collections WHERE system_kind = 'archive'");
  // A missing archive collection is an error rather than an empty answer.
  if (rows.empty()) throw std::runtime_error("the archive's collection is missing");
  return rows.text(0, 0);
}

long long archiveGameCount(db::Connection& conn) {
  return conn
      .query("SELECT count(*) FROM games WHERE deleted_at IS NULL "
             "AND collection_id = (SELECT id FROM collections WHERE system_kind = 'archive')")
      .integer(0, 0);
}

bool isArchiveGame(db::Connection& conn, const std::string& gameId) {
  // isId short-circuits, so a malformed id never reaches the ::bigint cast and simply answers
  // false.
  return isId(gameId) && !conn.query("SELECT 1 FROM games WHERE id = $1::bigint AND deleted_at IS NULL "
                                     "AND collection_id = (SELECT id FROM collections WHERE system_kind = 'archive')",
                                     {gameId})
                              .empty();
}

std::optional<std::string> archiveGamePgn(db::Connection& conn, const std::string& gameId) {
  if (!isArchiveGame(conn, gameId)) return std::nullopt;
  // gamePgn is reached only for ids confirmed as live archive games.
  return gamePgn(conn, gameId);
}

}  // namespace vesklar::games
