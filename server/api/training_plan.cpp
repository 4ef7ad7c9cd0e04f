// The day's training (`/training/today`, `activity`, `overview`, `next-due`), outside trainings ticked
// off and the goal log. Counters are written by training.cpp and training_counts.cpp.
#include <algorithm>
#include <map>

#include "api/context.h"
#include "api/endpoint.h"
#include "api/training.h"
#include "db/sql_text.h"
#include "db/values.h"
#include "training/goals.h"

namespace vesklar::api {

namespace json = boost::json;

namespace {

// The training collections of a user: visible, active, open to training, not a History collection,
// with a training category from the uses in force ($1 is the user).
constexpr const char* kTrainingCollections =
    "WITH cols AS ("
    "  SELECT c.id, c.name, u.uses, training_category(u.uses) AS category "
    "  FROM collections c "
    "  LEFT JOIN collection_roles a ON a.collection_id = c.id AND a.user_id = $1::bigint "
    "  LEFT JOIN collection_user_state s ON s.collection_id = c.id AND s.user_id = $1::bigint "
    "  CROSS JOIN LATERAL (SELECT CASE WHEN cardinality(coalesce(s.my_uses, '{}')) > 0 THEN s.my_uses "
    "                             ELSE c.uses END AS uses) u "
    "  WHERE (c.owner_id = $1::bigint OR a.user_id IS NOT NULL) AND coalesce(s.is_active, true) "
    "    AND c.is_training_enabled AND c.history_year IS NULL AND training_category(u.uses) IS NOT NULL) ";

// A query over the training collections (the CTE `cols`).
std::string overTrainingCollections(std::string_view text) {
  // The CTE text comes first, so the caller's text must start with a statement that uses `cols`,
  // and $1 inside the CTE is the user, so every caller's parameter list starts with the user id.
  std::string sql(kTrainingCollections);
  sql.append(text);
  return sql;
}

// `tasks`: all units, or those not from repertoire tasks (`exclude`), or only those (`only`).
std::optional<std::string> tasksFilter(const http::Request& req) {
  auto tasks = req.queryParam("tasks");
  // An absent parameter passes through as nullopt, meaning all units; any value other than the two
  // named ones is refused with 400.
  if (tasks && *tasks != "exclude" && *tasks != "only") throw http::ApiError(400, "invalid_training_query");
  return tasks;
}

// Gregorian rule: a year divisible by 4 is leap unless it is divisible by 100 and not by 400, so
// 2000 is leap and 1900 is not.
bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// A calendar date written YYYY-MM-DD; 400 otherwise.
std::optional<std::string> dateParam(const http::Request& req, std::string_view name) {
  auto text = req.queryParam(name);
  if (!text) return std::nullopt;
  const std::string& t = *text;
  // Shape check: exactly ten characters, dashes at positions 4 and 7, and the eight other
  // characters all digits. Because of this the std::stoi calls below cannot throw.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-' ||
      (t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2)).find_first_not_of("0123456789") != std::string::npos)
    throw http::ApiError(400, "invalid_training_query");
  const int y = std::stoi(t.substr(0, 4)), m = std::stoi(t.substr(5, 2)), d = std::stoi(t.substr(8, 2));
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The day is bounded by its month, with February getting 29 only in a leap year; years before
  // 1900 are refused.
  if (y < 1900 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1] + (m == 2 && leapYear(y) ? 1 : 0))
    throw http::ApiError(400, "invalid_training_query");
  // The text is returned as sent; its fixed width lets callers compare two such dates as strings.
  return t;
}

training::Goals storedGoals(db::Connection& conn, const std::string& userId) {
  auto rows = conn.query("SELECT record FROM preferences WHERE user_id = $1::bigint", {userId});
  // A user without a preferences row gets default-constructed goals.
  return rows.empty() ? training::Goals{} : training::goalsOfPreferences(rows.text(0, 0));
}

}  // namespace

// Query rows are tagged in their first column ('category', 'day' or 'tick'). A NULL $3 keeps every
// counter row, 'only' keeps rows from tasks and 'exclude' keeps the others; the filter applies to
// today's categories and to the week's days alike. The week starts on the Monday given by
// date_trunc('week').
json::object todayRecord(db::Connection& conn, const std::string& userId, const std::string& zone,
                         const std::optional<std::string>& tasks) {
  // One round trip: today's counts by category, the days of this week (from Monday) with units, and
  // the outside trainings ticked for today or this week.
  auto rows = conn.query(
      "WITH d AS (SELECT (now() AT TIME ZONE $2)::date AS today), "
      "w AS (SELECT today, date_trunc('week', today)::date AS monday FROM d), "
      "c AS (SELECT t.* FROM training_day_counts t, w WHERE t.user_id = $1::bigint "
      "      AND t.day BETWEEN w.monday AND w.today AND ($3::text IS NULL OR t.from_task = ($3 = 'only'))) "
      "SELECT 'category', c.category, sum(c.count), sum(c.successes), sum(c.failures) FROM c, w "
      "  WHERE c.day = w.today GROUP BY c.category "
      "UNION ALL SELECT 'day', c.day::text, sum(c.count), 0, 0 FROM c GROUP BY c.day HAVING sum(c.count) > 0 "
      "UNION ALL SELECT 'tick', x.external_id, x.weekly::int, 0, 0 FROM training_external_ticks x, w "
      "  WHERE x.user_id = $1::bigint AND ((NOT x.weekly AND x.period_start = w.today) "
      "                                 OR (x.weekly AND x.period_start = w.monday))",
      {userId, zone, tasks});
  const training::Goals goals = storedGoals(conn, userId);
  // Indexed by training::categoryIndex; a category the index does not know (index below zero) adds
  // nothing here, while its successes and failures still go into the totals.
  std::array<long long, 7> counts{};
  long long successes = 0, failures = 0, weekCount = 0;
  std::vector<std::string> weekDays;
  std::map<std::pair<std::string, bool>, bool> ticked;
  for (int i = 0; i < rows.rows(); ++i) {
    const std::string kind = rows.text(i, 0);
    if (kind == "category") {
      const int at = training::categoryIndex(rows.text(i, 1));
      if (at >= 0) counts[at] += rows.integer(i, 2);
      successes += rows.integer(i, 3);
      failures += rows.integer(i, 4);
    } else if (kind == "day") {
      // Day rows already have distinct days with a positive sum, but UNION ALL gives them no
      // order, hence the sort below.
      weekDays.push_back(rows.text(i, 1));
      weekCount += rows.integer(i, 2);
    } else {
      // The key pairs the external id with its weekly flag (the query casts weekly to int, 1
      // meaning weekly); a goal is shown as done only when a tick with the same id and the same
      // flag exists for the current period.
      ticked[{rows.text(i, 1), rows.integer(i, 2) == 1}] = true;
    }
  }
  std::sort(weekDays.begin(), weekDays.end());
  json::object byCategory;
  long long count = 0;
  // Every known category appears in byCategory, with zero when it has no units, and the total
  // `count` sums only those categories.
  for (std::size_t i = 0; i < training::kCategories.size(); ++i) {
    byCategory[training::kCategories[i]] = json::object{{"count", counts[i]}, {"goal", goals.byCategory[i]}};
    count += counts[i];
  }
  json::array weekDayKeys, external;
  for (const auto& day : weekDays) weekDayKeys.emplace_back(day);
  for (const auto& e : goals.external)
    external.push_back(json::object{{"id", e.id}, {"done", ticked.count({e.id, e.weekly}) > 0}});
  // `weekDays` is the number of days with units this week and `weekDayKeys` lists those dates, to
  // be read against `daysPerWeek`.
  return json::object{{"count", count},
                      {"goal", goals.daily},
                      {"successes", successes},
                      {"failures", failures},
                      {"byCategory", std::move(byCategory)},
                      {"weekCount", weekCount},
                      {"weekDays", static_cast<long long>(weekDays.size())},
                      {"weekDayKeys", std::move(weekDayKeys)},
                      {"daysPerWeek", goals.daysPerWeek},
                      {"external", std::move(external)}};
}

json::array activityDays(db::Connection& conn, const std::string& userId, const std::string& zone,
                         const std::optional<std::string>& from, const std::optional<std::string>& to) {
  // `to` defaults to today in the zone and `from` to `to` minus 364 days, so with neither given
  // the range is today and the 364 days before it. A `from` later than `to` simply yields no rows
  // here.
  auto rows = conn.query(
      "WITH d AS (SELECT (now() AT TIME ZONE $4)::date AS today) "
      "SELECT t.day::text, sum(t.count) FROM training_day_counts t, d WHERE t.user_id = $1::bigint "
      "  AND t.day BETWEEN coalesce($2::date, coalesce($3::date, d.today) - 364) AND coalesce($3::date, d.today) "
      "GROUP BY t.day HAVING sum(t.count) > 0 ORDER BY t.day",
      {userId, from, to, zone});
  json::array days;
  for (int i = 0; i < rows.rows(); ++i)
    days.push_back(json::object{{"date", rows.text(i, 0)}, {"count", rows.integer(i, 1)}});
  return days;
}

json::array trainingOverview(db::Connection& conn, const std::string& userId) {
  // One row per training collection; the LEFT JOINs keep collections without games (gameCount 0).
  // Deleted games are left out, excluded records are counted apart, and mastered, learning and due
  // counts take only non-excluded records; due also needs at least one attempt and a due time
  // already passed. Ordered by name ignoring case, with the id breaking ties.
  auto rows = conn.query(
      overTrainingCollections(
          "SELECT cols.id, cols.name, cols.category, cols.uses && '{repertoire_white}', "
          "  cols.uses && '{repertoire_black}', cols.uses && '{model}', count(g.id), "
          "  count(r.game_id) FILTER (WHERE r.excluded), "
          "  count(r.game_id) FILTER (WHERE NOT r.excluded AND r.state = 'mastered'), "
          "  count(r.game_id) FILTER (WHERE NOT r.excluded AND r.state = 'learning'), "
          "  count(r.game_id) FILTER (WHERE NOT r.excluded AND r.attempts > 0 AND r.due_at <= now()), "
          "  coalesce(sum(r.attempts), 0) "
          "FROM cols LEFT JOIN games g ON g.collection_id = cols.id AND g.deleted_at IS NULL "
          "LEFT JOIN training_records r ON r.game_id = g.id AND r.user_id = $1::bigint "
          "GROUP BY cols.id, cols.name, cols.category, cols.uses ORDER BY lower(cols.name), cols.id"),
      {userId});
  json::array out;
  for (int i = 0; i < rows.rows(); ++i)
    out.push_back(json::object{{"id", rows.text(i, 0)},
                               {"name", rows.text(i, 1)},
                               {"category", rows.text(i, 2)},
                               {"isRepertoireWhite", rows.boolean(i, 3)},
                               {"isRepertoireBlack", rows.boolean(i, 4)},
                               {"isModel", rows.boolean(i, 5)},
                               {"gameCount", rows.integer(i, 6)},
                               {"excludedCount", rows.integer(i, 7)},
                               {"masteredCount", rows.integer(i, 8)},
                               {"learningCount", rows.integer(i, 9)},
                               {"dueCount", rows.integer(i, 10)},
                               {"totalAttempts", rows.integer(i, 11)}});
  return out;
}

json::array goalLogEntries(db::Connection& conn, const std::string& userId, long long limit) {
  // Newest first, with the id breaking ties between equal times. The LEFT JOIN keeps entries whose
  // changed_by is null or names no user, and textOrNull turns those into nulls; an empty display
  // name falls back to the username.
  auto rows = conn.query("SELECT l.id, " + db::isoTime("l.at") +
                             ", l.before::text, l.after::text, l.changed_by, "
                             "coalesce(nullif(u.display_name, ''), u.username), l.source "
                             "FROM training_goal_log l LEFT JOIN users u ON u.id = l.changed_by "
                             "WHERE l.user_id = $1::bigint ORDER BY l.at DESC, l.id DESC LIMIT $2::int",
                         {userId, std::to_string(limit)});
  json::array entries;
  // before and after hold the JSON written by logGoalChange and are parsed back into values rather
  // than sent as text.
  for (int i = 0; i < rows.rows(); ++i)
    entries.push_back(json::object{{"id", rows.text(i, 0)},
                                   {"at", rows.text(i, 1)},
                                   {"before", json::parse(rows.text(i, 2))},
                                   {"after", json::parse(rows.text(i, 3))},
                                   {"changedById", db::textOrNull(rows, i, 4)},
                                   {"changedByName", db::textOrNull(rows, i, 5)},
                                   {"source", rows.text(i, 6)}});
  return entries;
}

long long goalLogLimit(const http::Request& req) {
  long long limit = 50;
  if (auto text = req.queryParam("limit")) {
    // At most three digits, so std::stoll cannot overflow; "0" or "000" passes this check but
    // fails the range check below, while "-5" or "1e2" fail here.
    if (text->empty() || text->size() > 3 || text->find_first_not_of("0123456789") != std::string::npos)
      throw http::ApiError(400, "invalid_training_query");
    limit = std::stoll(*text);
    if (limit < 1 || limit > 200) throw http::ApiError(400, "invalid_training_query");
  }
  return limit;
}

namespace {

http::Response today(Call& call) {
  // The tasks filter is checked first, so a bad query is refused before trainingZone can save the
  // user's zone.
  const auto tasks = tasksFilter(call.req);
  return http::Response::json(200, todayRecord(call.conn, call.user.id, trainingZone(call), tasks));
}

// Days with units between `from` and `to` (both included; by default the last 365 days).
http::Response activity(Call& call) {
  const auto from = dateParam(call.req, "from");
  const auto to = dateParam(call.req, "to");
  // Both dates have the fixed YYYY-MM-DD shape, so comparing them as strings orders them as dates.
  if (from && to && *from > *to) throw http::ApiError(400, "invalid_training_query");
  return http::Response::json(
      200, json::object{{"days", activityDays(call.conn, call.user.id, trainingZone(call), from, to)}});
}

http::Response overview(Call& call) {
  return http::Response::json(200, json::object{{"collections", trainingOverview(call.conn, call.user.id)}});
}

// What to train next: the game longest overdue, else one never trained, else the one due soonest.
http::Response nextDue(Call& call) {
  const auto cat = call.req.queryParam("cat");
  // Absent means every category; an unknown one is refused with 400.
  if (cat && training::categoryIndex(*cat) < 0) throw http::ApiError(400, "invalid_training_category");
  // Three groups in order: tried and already due (0), never tried, with no record or zero attempts
  // (1), the rest (2). Inside a group the earlier due time comes first; never-tried games have a
  // NULL due key and fall back to id order. Deleted games, games without moves and excluded games
  // are skipped.
  auto rows = call.conn.query(
      overTrainingCollections(
          "SELECT g.id, g.collection_id, cols.category FROM cols "
          "JOIN games g ON g.collection_id = cols.id AND g.deleted_at IS NULL AND g.move_count > 0 "
          "LEFT JOIN training_records r ON r.game_id = g.id AND r.user_id = $1::bigint "
          "WHERE ($2::text IS NULL OR cols.category = $2) AND NOT coalesce(r.excluded, false) "
          "ORDER BY CASE WHEN r.attempts > 0 AND r.due_at <= now() THEN 0 WHEN coalesce(r.attempts, 0) = 0 THEN 1 "
          "  ELSE 2 END, CASE WHEN r.attempts > 0 THEN r.due_at END, g.id LIMIT 1"),
      {call.user.id, cat});
  // Nothing to train is a 200 with three nulls, not an error.
  if (rows.empty())
    return http::Response::json(200, json::object{{"gameId", nullptr}, {"databaseId", nullptr}, {"category", nullptr}});
  return http::Response::json(
      200, json::object{{"gameId", rows.text(0, 0)}, {"databaseId", rows.text(0, 1)}, {"category", rows.text(0, 2)}});
}

// The day of a daily outside training, the Monday of a weekly one ($3 weekly, $4 the zone).
constexpr const char* kPeriodStart =
    "CASE WHEN $3::boolean THEN date_trunc('week', (now() AT TIME ZONE $4)::date)::date "
    "ELSE (now() AT TIME ZONE $4)::date END";

// Ticks or unticks an outside training for today (daily) or this week (weekly).
http::Response setExternalDone(Call& call) {
  const auto body = call.body();
  const auto* done = body.if_contains("done");
  // `done` must be a JSON boolean; a number or a string is refused.
  if (!done || !done->is_bool()) throw http::ApiError(400, "invalid");
  const std::string& id = call.req.params.at(0);
  // The id must name an outside training in the user's stored goals, and its weekly flag comes
  // from those goals, not from the request.
  const training::Goals goals = storedGoals(call.conn, call.user.id);
  const auto entry = std::find_if(goals.external.begin(), goals.external.end(),
                                  [&](const training::ExternalTraining& e) { return e.id == id; });
  if (entry == goals.external.end()) throw http::ApiError(404, "external_training_not_found");
  const std::string zone = trainingZone(call);
  // Ticking and unticking use the same parameters and the same period expression, so an untick
  // removes exactly the row a tick wrote for the current day or week. A repeated tick is absorbed
  // by ON CONFLICT DO NOTHING, and unticking something not ticked deletes nothing and still
  // answers 200.
  const std::vector<db::Param> params = {call.user.id, id, entry->weekly ? "true" : "false", zone};
  if (done->as_bool())
    call.conn.query("INSERT INTO training_external_ticks (user_id, external_id, weekly, period_start) "
                    "VALUES ($1::bigint, $2, $3::boolean, " + std::string(kPeriodStart) + ") ON CONFLICT DO NOTHING",
                    params);
  else
    call.conn.query("DELETE FROM training_external_ticks WHERE user_id = $1::bigint AND external_id = $2 "
                    "AND weekly = $3::boolean AND period_start = " + std::string(kPeriodStart),
                    params);
  return http::Response::json(200, json::object{{"id", id}, {"done", done->as_bool()}});
}

http::Response goalsLog(Call& call) {
  return http::Response::json(
      200, json::object{{"entries", goalLogEntries(call.conn, call.user.id, goalLogLimit(call.req))}});
}

}  // namespace

// Every route requires a signed-in user through signedIn; the {id} segment reaches setExternalDone
// as params[0].
void registerTrainingPlanRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/training/today", signedIn(ctx, today));
  router.add("GET", "/api/training/activity", signedIn(ctx, activity));
  router.add("GET", "/api/training/overview", signedIn(ctx, overview));
  router.add("GET", "/api/training/next-due", signedIn(ctx, nextDue));
  router.add("POST", "/api/training/external/{id}", signedIn(ctx, setExternalDone));
  router.add("GET", "/api/training/goals/log", signedIn(ctx, goalsLog));
}

}  // namespace vesklar::api
