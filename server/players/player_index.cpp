#include "players/player_index.h"

#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "players/fide_list.h"

namespace vesklar::players {

namespace json = boost::json;

namespace {

// A header's FIDE id: 1 to 12 digits above zero, else none (0).
long long fideIdOf(const std::string& text) {
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoll(text);
}

struct Spelling {
  std::string name;
  long long fideId;
  bool operator<(const Spelling& o) const { return std::tie(name, fideId) < std::tie(o.name, o.fideId); }
};

}  // namespace

int indexQueuedGames(db::Connection& conn, int batch) {
  return db::transaction(conn, [&] {
    // Only games no writer holds: a writer locks its game, then its trigger queues it again; taking a
    // queued game a writer holds would make each wait for the other (a deadlock, and a failed edit).
    const db::Result claimed = conn.query(
        "DELETE FROM player_index_queue WHERE game_id IN (SELECT q.game_id FROM player_index_queue q "
        "JOIN games g ON g.id = q.game_id ORDER BY q.game_id LIMIT $1::int FOR UPDATE OF q SKIP LOCKED "
        "FOR KEY SHARE OF g SKIP LOCKED) RETURNING game_id",
        {std::to_string(batch)});
    if (claimed.empty()) {
      // What is left names games that are gone.
      return conn
          .query("DELETE FROM player_index_queue q WHERE NOT EXISTS (SELECT 1 FROM games g WHERE g.id = q.game_id) "
                 "RETURNING game_id")
          .rows();
    }
    json::array ids;
    for (int i = 0; i < claimed.rows(); ++i) ids.push_back(json::value(claimed.integer(i, 0)));
    const std::string idList = json::serialize(ids);
    const db::Result games = conn.query(
        "SELECT g.id, g.white, coalesce(g.white_fide_id, ''), g.black, coalesce(g.black_fide_id, '') "
        "FROM games g JOIN collections c ON c.id = g.collection_id "
        "WHERE g.id IN (SELECT (jsonb_array_elements_text($1::jsonb))::bigint) AND g.deleted_at IS NULL "
        "AND c.history_year IS NULL",
        {idList});
    conn.query("DELETE FROM player_games WHERE game_id IN (SELECT (jsonb_array_elements_text($1::jsonb))::bigint)",
               {idList});
    if (games.empty()) return claimed.rows();

    // Every spelling of the batch with its folded form; names without a letter or digit ("?") name nobody.
    std::set<Spelling> seen;
    json::array spellings, rows;
    auto side = [&](const std::string& name, long long fideId) -> json::value {
      const std::string folded = foldedName(name);
      if (folded.empty()) return nullptr;
      if (seen.insert({name, fideId}).second)
        spellings.push_back(json::object{{"name", name}, {"fide_id", fideId}, {"folded", folded}});
      return json::value(name);
    };
    for (int i = 0; i < games.rows(); ++i) {
      const long long whiteFide = fideIdOf(games.text(i, 2)), blackFide = fideIdOf(games.text(i, 4));
      rows.push_back(json::object{{"game_id", games.integer(i, 0)},
                                  {"white", side(games.text(i, 1), whiteFide)},
                                  {"white_fide", whiteFide},
                                  {"black", side(games.text(i, 3), blackFide)},
                                  {"black_fide", blackFide}});
    }
    // New spellings find their entry: the FIDE id the game gave (an entry made for an id no list
    // holds yet), else the one FIDE player whose name folds the same, else the entry of the folded
    // name. Merged entries hand their spellings on to the entry they went into.
    conn.query(
        "WITH new AS ("
        "  SELECT x.* FROM jsonb_to_recordset($1::jsonb) AS x(name text, fide_id bigint, folded text) "
        "  WHERE NOT EXISTS (SELECT 1 FROM player_spellings s WHERE s.name = x.name AND s.fide_id = x.fide_id)), "
        "by_fide AS ("
        "  INSERT INTO player_index (id, name, folded, fide_id) "
        "  SELECT DISTINCT ON (fide_id) fide_id, name, folded, fide_id FROM new WHERE fide_id > 0 "
        "  ORDER BY fide_id, name ON CONFLICT (id) DO NOTHING) "
        "SELECT 1",
        {json::serialize(spellings)});
    conn.query(
        "WITH new AS ("
        "  SELECT x.* FROM jsonb_to_recordset($1::jsonb) AS x(name text, fide_id bigint, folded text) "
        "  WHERE x.fide_id = 0 AND NOT EXISTS (SELECT 1 FROM player_spellings s WHERE s.name = x.name AND s.fide_id = 0)), "
        "unmatched AS ("
        "  SELECT DISTINCT n.folded, n.name FROM new n "
        "  WHERE (SELECT count(*) FROM (SELECT 1 FROM fide_players f WHERE f.folded = n.folded LIMIT 2) two) <> 1) "
        "INSERT INTO player_index (id, name, folded) "
        "SELECT nextval('player_index_ids'), name, folded FROM (SELECT DISTINCT ON (folded) folded, name FROM unmatched "
        "ORDER BY folded, name) u "
        "ON CONFLICT (folded) WHERE fide_id IS NULL DO NOTHING",
        {json::serialize(spellings)});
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
        {json::serialize(spellings)});
    conn.query(
        "INSERT INTO player_games (game_id, white_id, black_id) "
        "SELECT x.game_id, w.player_id, b.player_id "
        "FROM jsonb_to_recordset($1::jsonb) AS x(game_id bigint, white text, white_fide bigint, black text, black_fide bigint) "
        "LEFT JOIN player_spellings w ON w.name = x.white AND w.fide_id = x.white_fide "
        "LEFT JOIN player_spellings b ON b.name = x.black AND b.fide_id = x.black_fide "
        "ON CONFLICT (game_id) DO UPDATE SET white_id = EXCLUDED.white_id, black_id = EXCLUDED.black_id",
        {json::serialize(rows)});
    return claimed.rows();
  });
}

void catchUp(db::Connection& conn, int maxGames) {
  int done = 0;
  while (done < maxGames) {
    const int n = indexQueuedGames(conn);
    if (n == 0) break;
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
        while (!stopping_ && indexQueuedGames(*conn) > 0) {
        }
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
