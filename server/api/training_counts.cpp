// The day's training counters and the user's zone they are counted in.
#include <mutex>
#include <unordered_map>

#include "api/training.h"
#include "training/goals.h"

namespace vesklar::api {

namespace {

// Zones the database was asked about (its list is read from disk, slowly); a zone list does not change
// while the server runs.
bool knownZone(db::Connection& conn, const std::string& zone) {
  // The cache is shared by every request thread, so it is a function-level static guarded by one
  // mutex; the lock is released around the database query so that a slow lookup does not block
  // other threads.
  static std::mutex mutex;
  static std::unordered_map<std::string, bool> known;
  // A value that is empty, longer than 64 characters, or holds anything but letters, digits and /
  // _ + - is refused before the cache or the database is touched, so arbitrary header text never
  // fills the cache.
  if (zone.empty() || zone.size() > 64 ||
      zone.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/_+-") != std::string::npos)
    return false;
  {
    std::lock_guard lock(mutex);
    if (auto it = known.find(zone); it != known.end()) return it->second;
  }
  // Two threads missing the same zone may both ask the database; emplace keeps the first answer
  // and leaves the second one out.
  const bool exists =
      conn.query("SELECT EXISTS (SELECT 1 FROM pg_timezone_names WHERE name = $1)", {zone}).boolean(0, 0);
  std::lock_guard lock(mutex);
  // Beyond 4096 entries answers are still returned but no longer kept, which bounds the memory;
  // refused zones (false) are kept as well.
  if (known.size() < 4096) known.emplace(zone, exists);
  return exists;
}

}  // namespace

std::string trainingZone(Call& call) {
  const std::string sent = call.req.header("x-time-zone");
  // IS DISTINCT FROM also matches a NULL stored zone, and it makes repeated requests with the same
  // header write nothing.
  if (knownZone(call.conn, sent)) {
    call.conn.query("UPDATE users SET time_zone = $2 WHERE id = $1::bigint AND time_zone IS DISTINCT FROM $2",
                    {call.user.id, sent});
    return sent;
  }
  // An unknown or malformed header is ignored without an error, and the zone already kept is used
  // instead.
  return storedZone(call.conn, call.user.id);
}

std::string storedZone(db::Connection& conn, const std::string& userId) {
  // current_setting('TimeZone') is the session's zone, used when the user has never sent a known
  // zone.
  return conn.query("SELECT coalesce(time_zone, current_setting('TimeZone')) FROM users WHERE id = $1::bigint", {userId})
      .text(0, 0);
}

void countTrainingUnits(db::Connection& conn, const std::string& userId, const std::string& zone,
                        const std::string& category, bool fromTask, long long units, long long successes,
                        long long failures) {
  // One row per user, day, category and task origin: a second call on the same day adds to that
  // row, so units 3 and then 2 leave count 5. The day is the current date in `zone`, so a call
  // just after midnight in the user's zone counts toward the new day even when the server's date
  // differs.
  conn.query(
      "INSERT INTO training_day_counts (user_id, day, category, from_task, count, successes, failures) "
      "VALUES ($1::bigint, (now() AT TIME ZONE $2)::date, $3, $4::boolean, $5::bigint, $6::bigint, $7::bigint) "
      "ON CONFLICT (user_id, day, category, from_task) DO UPDATE SET count = training_day_counts.count + EXCLUDED.count, "
      " successes = training_day_counts.successes + EXCLUDED.successes, "
      " failures = training_day_counts.failures + EXCLUDED.failures",
      {userId, zone, category, fromTask ? "true" : "false", std::to_string(units), std::to_string(successes),
       std::to_string(failures)});
}

void countGameAnalysis(Call& call, const std::string& gameId) {
  const std::string zone = trainingZone(call);
  // `mine` stays empty unless the game lies in a non-History collection whose uses in force (the
  // user's own my_uses when non-empty, else the collection's) include my_games. `first` inserts
  // (user, game, day) and returns a row only when that row is new, so only the first edit of a
  // game on a given day adds 1 to the analysis counter.
  call.conn.query(
      "WITH mine AS ("
      "  SELECT g.id FROM games g JOIN collections c ON c.id = g.collection_id "
      "  LEFT JOIN collection_user_state s ON s.collection_id = c.id AND s.user_id = $2::bigint "
      "  WHERE g.id = $1::bigint AND c.history_year IS NULL AND 'my_games' = ANY("
      "    CASE WHEN cardinality(coalesce(s.my_uses, '{}')) > 0 THEN s.my_uses ELSE c.uses END)), "
      "first AS (INSERT INTO training_analysis_days (user_id, game_id, day) "
      "  SELECT $2::bigint, id, (now() AT TIME ZONE $3)::date FROM mine ON CONFLICT DO NOTHING RETURNING day) "
      "INSERT INTO training_day_counts (user_id, day, category, from_task, count) "
      "SELECT $2::bigint, day, 'analysis', false, 1 FROM first "
      "ON CONFLICT (user_id, day, category, from_task) DO UPDATE SET count = training_day_counts.count + 1",
      {gameId, call.user.id, zone});
}

void logGoalChange(db::Connection& conn, const std::string& userId, const std::string& changedBy,
                   const std::string& source, std::string_view beforeRecord, std::string_view afterRecord) {
  const auto before = training::goalsOfPreferences(beforeRecord);
  const auto after = training::goalsOfPreferences(afterRecord);
  // Parsed goals are compared rather than the record texts, so changes to other preferences or to
  // formatting log nothing.
  if (before == after) return;
  conn.query(
      "INSERT INTO training_goal_log (user_id, before, after, changed_by, source) "
      "VALUES ($1::bigint, $2::jsonb, $3::jsonb, $4::bigint, $5)",
      {userId, boost::json::serialize(training::goalsJson(before)), boost::json::serialize(training::goalsJson(after)),
       changedBy, source});
  // The notice follows the insert on the same connection, so both belong to the caller's
  // transaction.
  conn.query("SELECT vesklar_notify($1::bigint, 'goals:updated', '{}'::jsonb)", {userId});
}

}  // namespace vesklar::api
