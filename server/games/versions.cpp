#include "games/versions.h"

#include <stdexcept>

#include "games/game_copy.h"
#include "games/tree_store.h"
#include "http/message.h"
#include "vesklar/chess/tree.h"

namespace vesklar::games {

namespace {

const char* kindName(VersionKind kind) {
  switch (kind) {
    case VersionKind::BeforeDelete: return "before_delete";
    case VersionKind::BeforeRestore: return "before_restore";
    case VersionKind::SyncConflict: return "sync_conflict";
    case VersionKind::Daily: break;
  }
  return "daily";
}

// The user's History collection of the current year, made on first use: one statement gives the one
// there already, or inserts it when there is none (only then: an insert tried every time would take a
// collection id each time). One made by a concurrent request that committed while this statement ran
// is not in its snapshot: read again. The row is locked until the edit's transaction ends, so that
// the user deleting the collection meanwhile waits instead of leaving the copy without a collection.
std::string historyCollection(db::Connection& conn, const std::string& userId) {
  // Each round sees what committed before it; a collection deleted between the two reads of a round
  // (the user emptying their History) is made again in the next.
  for (int round = 0; round < 5; ++round) {
    auto rows = conn.query("WITH year AS (SELECT extract(year FROM now() AT TIME ZONE 'UTC')::integer AS y), "
               "found AS (SELECT c.id FROM collections c, year WHERE c.owner_id = $1::bigint AND c.history_year = year.y "
               "          FOR KEY SHARE OF c), "
               "made AS (INSERT INTO collections (owner_id, name, history_year, is_training_enabled) "
               "         SELECT $1::bigint, 'History ' || y, y, false FROM year WHERE NOT EXISTS (SELECT 1 FROM found) "
               "         ON CONFLICT (owner_id, history_year) WHERE history_year IS NOT NULL DO NOTHING RETURNING id) "
               "SELECT id FROM found UNION ALL SELECT id FROM made LIMIT 1",
               {userId});
    if (rows.empty())
      rows = conn.query("SELECT id FROM collections WHERE owner_id = $1::bigint "
                        "AND history_year = extract(year FROM now() AT TIME ZONE 'UTC')::integer FOR KEY SHARE",
                        {userId});
    if (!rows.empty()) return rows.text(0, 0);
  }
  throw std::runtime_error("the History collection kept disappearing");
}

int mainLinePlies(const chess::NodeList& nodes) {
  int plies = 0;
  for (const auto& n : nodes) plies += n.isMainLine ? 1 : 0;
  return plies;
}

}  // namespace

const char* const kVersionCheckColumns =
    "g.move_count + g.variant_move_count = 0 OR c.history_year IS NOT NULL, "
    "EXISTS (SELECT 1 FROM game_versions v WHERE v.game_id = g.id "
    "        AND v.created_at >= date_trunc('day', now() AT TIME ZONE 'UTC') AT TIME ZONE 'UTC'), "
    "EXISTS (SELECT 1 FROM game_versions v WHERE v.game_id = g.id AND v.state_at >= g.updated_at), "
    "g.updated_at::text";

VersionCheck versionCheckFrom(const db::Result& rows, int first) {
  return {rows.boolean(0, first), rows.boolean(0, first + 1), rows.boolean(0, first + 2), rows.text(0, first + 3)};
}

std::optional<std::string> keepVersion(db::Connection& conn, const std::string& gameId, const std::string& userId,
                                       VersionKind kind, const LockedGame* locked) {
  VersionCheck check;
  if (locked) {
    check = locked->version;
  } else {
    auto game = conn.query(std::string("SELECT ") + kVersionCheckColumns +
                               " FROM games g JOIN collections c ON c.id = g.collection_id WHERE g.id = $1::bigint",
                           {gameId});
    if (game.empty()) return std::nullopt;
    check = versionCheckFrom(game, 0);
  }
  if (check.never || check.stateKept || (kind == VersionKind::Daily && check.keptToday)) return std::nullopt;

  const GameHeaders headers = loadHeaders(conn, gameId);
  const chess::NodeList nodes = locked ? locked->nodes : loadTree(conn, gameId);
  const std::string copyId = insertGame(conn, historyCollection(conn, userId), headers, nodes).gameId;
  return conn
      .query("INSERT INTO game_versions (game_id, copy_id, user_id, kind, ply_count, state_at) "
             "VALUES ($1::bigint, $2::bigint, $3::bigint, $4, $5::integer, $6::timestamptz) RETURNING id",
             {gameId, copyId, userId, kindName(kind), std::to_string(mainLinePlies(nodes)), check.updatedAt})
      .text(0, 0);
}

void restoreVersion(db::Connection& conn, const std::string& gameId, const std::string& versionId,
                    const std::string& userId) {
  auto version = conn.query(
      "SELECT copy_id FROM game_versions WHERE id = $1::bigint AND game_id = $2::bigint AND user_id = $3::bigint",
      {versionId, gameId, userId});
  if (version.empty()) throw http::ApiError(404, "version_not_found");
  const std::string copyId = version.text(0, 0);
  const LockedGame locked = lockGame(conn, gameId);
  keepVersion(conn, gameId, userId, VersionKind::BeforeRestore, &locked);

  const GameHeaders h = loadHeaders(conn, copyId);
  // Fresh node ids: node ids are unique across the database, and the copy keeps its own.
  const auto copied = chess::copyNodes(loadTree(conn, copyId), [&] { return nodeIds().next(conn); });
  storeHeaders(conn, gameId, h, copied.nodes);
  replaceTree(conn, gameId, copied.nodes, h.startingComment);
}

}  // namespace vesklar::games
