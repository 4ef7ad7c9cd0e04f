#include "players/player_index.h"

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "players/fide_list.h"

namespace vesklar::players {

namespace json = boost::json;

namespace {

constexpr int kVacuumAfter = 10000;

// The games of a claimed batch ($1 an array of their ids, $2 and $3 the lowest and the highest, so
// that the games are read by a range of their key) that the index counts: live games outside the
// yearly History collections.
constexpr const char* kBatchFrom = " FROM games g JOIN collections c ON c.id = g.collection_id ";
constexpr const char* kBatchWhere =
    " WHERE g.id BETWEEN $2::bigint AND $3::bigint AND g.id = ANY($1::bigint[]) AND g.deleted_at IS NULL "
    "AND c.history_year IS NULL";

// Gives each new spelling (a JSON array of {name, fide_id, folded}, sorted, so that two instances take
// the index's rows in the same order) its entry: the FIDE id the game gave (an entry made for an id no
// list holds yet), else the one FIDE player whose name folds the same, else the entry of the folded
// name. Merged entries hand their spellings on to the entry they went into.
void linkSpellings(db::Connection& conn, const std::string& spellings) {
  conn.query(
      "INSERT INTO player_index (id, name, folded, fide_id) "
      "SELECT DISTINCT ON (x.fide_id) x.fide_id, x.name, x.folded, x.fide_id "
      "FROM jsonb_to_recordset($1::jsonb) AS x(name text, fide_id bigint, folded text) WHERE x.fide_id > 0 "
      "ORDER BY x.fide_id, x.name ON CONFLICT (id) DO NOTHING",
      {spellings});
  conn.query(
      "WITH unmatched AS ("
      "  SELECT DISTINCT x.folded, x.name FROM jsonb_to_recordset($1::jsonb) AS x(name text, fide_id bigint, folded text) "
      "  WHERE x.fide_id = 0 "
      "  AND (SELECT count(*) FROM (SELECT 1 FROM fide_players f WHERE f.folded = x.folded LIMIT 2) two) <> 1) "
      "INSERT INTO player_index (id, name, folded) "
      "SELECT nextval('player_index_ids'), name, folded FROM (SELECT DISTINCT ON (folded) folded, name FROM unmatched "
      "ORDER BY folded, name) u "
      "ON CONFLICT (folded) WHERE fide_id IS NULL DO NOTHING",
      {spellings});
  conn.query(
      "INSERT INTO player_spellings (name, fide_id, player_id) "
      "SELECT x.name, x.fide_id, coalesce(p.merged_into, p.id) "
      "FROM jsonb_to_recordset($1::jsonb) AS x(name text, fide_id bigint, folded text) "
      "CROSS JOIN LATERAL ("
      "  SELECT 1 AS rank, id, merged_into FROM player_index WHERE x.fide_id > 0 AND id = x.fide_id "
      "  UNION ALL "
      "  SELECT 2, i.id, i.merged_into FROM player_index i WHERE x.fide_id = 0 AND i.id = ("
      "    SELECT min(f.fide_id) FROM fide_players f WHERE f.folded = x.folded HAVING count(*) = 1) "
      "  UNION ALL "
      "  SELECT 3, id, merged_into FROM player_index WHERE x.fide_id = 0 AND fide_id IS NULL AND folded = x.folded "
      "  ORDER BY rank LIMIT 1) p "
      "ON CONFLICT (name, fide_id) DO NOTHING",
      {spellings});
}

}  // namespace

int indexQueuedGames(db::Connection& conn, int batch) {
  return db::transaction(conn, [&] {
    // Only games no writer holds: a writer locks its game, then its trigger queues it again; taking a
    // queued game a writer holds would make each wait for the other (a deadlock, and a failed edit).
    const db::Result claimed = conn.query(
        "WITH claimed AS (DELETE FROM player_index_queue WHERE ctid = ANY(ARRAY(SELECT q.ctid FROM player_index_queue q "
        "JOIN games g ON g.id = q.game_id ORDER BY q.game_id LIMIT $1::int FOR UPDATE OF q SKIP LOCKED "
        "FOR KEY SHARE OF g SKIP LOCKED)) RETURNING game_id) "
        "SELECT count(*), coalesce(array_agg(game_id), '{}'), min(game_id), max(game_id) FROM claimed",
        {std::to_string(batch)});
    const int taken = static_cast<int>(claimed.integer(0, 0));
    if (taken == 0) {
      // What is left names games that are gone.
      return conn
          .query("DELETE FROM player_index_queue q WHERE NOT EXISTS (SELECT 1 FROM games g WHERE g.id = q.game_id) "
                 "RETURNING game_id")
          .rows();
    }
    const std::vector<db::Param> range{claimed.text(0, 1), claimed.text(0, 2), claimed.text(0, 3)};

    // The batch's spellings the index does not know yet, each once: after the first batches of a
    // collection, few or none. Names without a letter or digit ("?") name nobody.
    json::array spellings;
    {
      const std::string sql =
          std::string("SELECT s.name, s.fide_id") + kBatchFrom +
          "CROSS JOIN LATERAL (VALUES (g.white, player_fide_of(g.white_fide_id)), "
          "(g.black, player_fide_of(g.black_fide_id))) s(name, fide_id)" +
          kBatchWhere +
          " AND NOT EXISTS (SELECT 1 FROM player_spellings p WHERE p.name = s.name AND p.fide_id = s.fide_id) "
          "GROUP BY 1, 2";
      const db::Result fresh = conn.queryPlannedForValues(sql, range);
      std::vector<std::pair<std::string, long long>> names;
      for (int i = 0; i < fresh.rows(); ++i) names.emplace_back(fresh.text(i, 0), fresh.integer(i, 1));
      std::sort(names.begin(), names.end());
      for (auto& [name, fideId] : names) {
        std::string folded = foldedName(name);
        if (folded.empty()) continue;
        spellings.push_back(json::object{{"name", std::move(name)}, {"fide_id", fideId}, {"folded", std::move(folded)}});
      }
    }
    if (!spellings.empty()) linkSpellings(conn, json::serialize(spellings));

    conn.queryPlannedForValues(
        "DELETE FROM player_games WHERE game_id BETWEEN $2::bigint AND $3::bigint AND game_id = ANY($1::bigint[])",
        range);
    const std::string sql =
        std::string("INSERT INTO player_games (game_id, white_id, black_id) SELECT g.id, w.player_id, b.player_id") +
        kBatchFrom +
        "LEFT JOIN player_spellings w ON w.name = g.white AND w.fide_id = player_fide_of(g.white_fide_id) "
        "LEFT JOIN player_spellings b ON b.name = g.black AND b.fide_id = player_fide_of(g.black_fide_id)" +
        kBatchWhere;
    conn.queryPlannedForValues(sql, range);
    return taken;
  });
}

void catchUp(db::Connection& conn, int maxGames) {
  int done = 0;
  while (done < maxGames) {
    const int n = indexQueuedGames(conn);
    if (n == 0) {
      // Games another instance (or the indexer thread) is indexing now were skipped above: wait for
      // those batches to commit, so that the page does not read the index from before them. Rows
      // skipped because a writer holds their game are not locked, and are passed at once.
      conn.query("SELECT count(*) FROM (SELECT 1 FROM player_index_queue FOR KEY SHARE) q");
      break;
    }
    done += n;
  }
}

long long queuedGames(db::Connection& conn) {
  return conn.query("SELECT count(*) FROM player_index_queue").integer(0, 0);
}

void PlayerIndexer::start() {
  if (thread_.joinable()) return;
  {
    auto conn = pool_.acquire();
    conn->query("SELECT player_index_enable()");
  }
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      lock.unlock();
      try {
        auto conn = pool_.acquire();
        int indexed = 0;
        for (int n; !stopping_ && (n = indexQueuedGames(*conn)) > 0;) indexed += n;
        // A backlog worked off leaves as many dead rows in the queue, which every read's look at the
        // queue would step over, and the index's tables with statistics of before it, by which the
        // player pages' reads would be planned, until autovacuum came by.
        if (indexed >= kVacuumAfter)
          conn->execScript("VACUUM player_index_queue; ANALYZE player_games, player_spellings, player_index");
      } catch (const std::exception& e) {
        std::fprintf(stderr, "vesklar-server: the player index could not take queued games: %s\n", e.what());
      }
      lock.lock();
      wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_.load(); });
    }
  });
}

void PlayerIndexer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vesklar::players
