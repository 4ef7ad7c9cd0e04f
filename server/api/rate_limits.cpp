/*
 * Counts attempts per key in the rate_limits table: recordAttempt upserts the key's row and
 * restarts the count at 1 once its window has passed, rateLimited reads the count only while that
 * window is current, and clearAttempts drops the key.
 */
#include "api/rate_limits.h"

namespace vesklar::api {

bool rateLimited(db::Connection& conn, const std::string& key, int limit, int windowSeconds) {
  auto rows = conn.query(
      "SELECT attempts FROM rate_limits WHERE key = $1 AND window_start > now() - make_interval(secs => $2::int)",
      {key, std::to_string(windowSeconds)});
  // A row whose window has ended reads as no row, so an old count never blocks. With limit 5, the
  // fifth recorded attempt makes this true.
  return !rows.empty() && rows.integer(0, 0) >= limit;
}

void recordAttempt(db::Connection& conn, const std::string& key, int windowSeconds) {
  conn.query(
      "INSERT INTO rate_limits (key, window_start, attempts) VALUES ($1, now(), 1) "
      "ON CONFLICT (key) DO UPDATE SET "
      " attempts = CASE WHEN rate_limits.window_start <= now() - make_interval(secs => $2::int) THEN 1 "
      "                 ELSE rate_limits.attempts + 1 END, "
      " window_start = CASE WHEN rate_limits.window_start <= now() - make_interval(secs => $2::int) THEN now() "
      "                 ELSE rate_limits.window_start END",
      {key, std::to_string(windowSeconds)});
}

void clearAttempts(db::Connection& conn, const std::string& key) {
  conn.query("DELETE FROM rate_limits WHERE key = $1", {key});
}

}  // namespace vesklar::api
