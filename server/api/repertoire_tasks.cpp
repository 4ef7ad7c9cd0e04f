// Repertoire tasks (`/repertoire-tasks`): the list and its count, one task, settling tasks alone and in
// bulk, the working copy, saving the game to the repertoire's model games, and the search of a
// collection that makes tasks. How games are matched: training/task_check.h.

#include <algorithm>
#include <cstdio>

#include "api/collections.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "api/training.h"
#include "db/sql_text.h"
#include "db/values.h"
#include "games/access.h"
#include "games/game_copy.h"
#include "training/task_check.h"

namespace vesklar::api {

namespace json = boost::json;
using games::Role;

namespace {

// At most this many tasks come back from the list; the chosen order decides which ones.
constexpr int kListLimit = 500;
// Games judged by one search. A larger range is cut at the end of the day that holds the 5,000th
// game, and the answer's continueTo tells where to resume.
constexpr long long kSearchGames = 5000;

// A game's date as a comparable day "YYYY.MM.DD" (unknown month or day read as 01), null when it has
// no year; the search's ranges and the list's order by game date use it.
const char* const kGameDay =
    "(CASE WHEN g.game_date ~ '^[0-9]{4}[.][0-9?]{2}[.][0-9?]{2}' THEN replace(substr(g.game_date, 1, 10), '?\?', '01') "
    "WHEN g.game_date ~ '^[0-9]{4}' THEN substr(g.game_date, 1, 4) || '.01.01' END)";

// The shared SELECT for a task row, built once. It ends on an open WHERE with the user as $1, so
// callers append "AND ..." clauses. The repertoire's uses come from the user's own my_uses when
// that array is non-empty, else from the collection's uses. The left joins keep tasks whose
// repertoire_id matches no collection, with those columns null.
const std::string& taskSelect() {
  static const std::string sql =
      "SELECT t.id::text, t.kind, t.status, " + db::isoTime("t.created_at") +
      ", t.payload::text, t.work_game_id::text, g.id::text, g.white, g.black, g.white_elo, g.black_elo, g.game_date, "
      "r.id::text, r.name, 'repertoire_white' = ANY(ru.uses), 'repertoire_black' = ANY(ru.uses) "
      "FROM repertoire_tasks t JOIN games g ON g.id = t.game_id "
      "LEFT JOIN collections r ON r.id = t.repertoire_id "
      "LEFT JOIN collection_user_state rs ON rs.collection_id = r.id AND rs.user_id = t.user_id "
      "LEFT JOIN LATERAL (SELECT CASE WHEN cardinality(coalesce(rs.my_uses, '{}')) > 0 THEN rs.my_uses "
      "  ELSE r.uses END AS uses) ru ON true "
      "WHERE t.user_id = $1::bigint ";
  return sql;
}

// Turns row i of a taskSelect() result into the task's JSON, reading columns by position, so it
// must change together with that SELECT list. The payload is stored JSON text and is parsed back
// into an object rather than sent as a string.
json::object taskJson(const db::Result& rows, int i) {
  json::object task{{"id", rows.text(i, 0)},
                    {"kind", rows.text(i, 1)},
                    {"status", rows.text(i, 2)},
                    {"createdAt", rows.text(i, 3)},
                    {"payload", json::parse(rows.text(i, 4))},
                    {"game", json::object{{"id", rows.text(i, 6)},
                                          {"white", rows.text(i, 7)},
                                          {"black", rows.text(i, 8)},
                                          {"whiteElo", db::integerOrNull(rows, i, 9)},
                                          {"blackElo", db::integerOrNull(rows, i, 10)},
                                          {"gameDate", db::textOrNull(rows, i, 11)}}}};
  // workGameId appears only once workCopy has made a working copy.
  if (!rows.isNull(i, 5)) task["workGameId"] = rows.text(i, 5);
  // Column 12 is null when the task has no repertoire collection, and then the database member is
  // left out.
  if (!rows.isNull(i, 12))
    task["database"] = json::object{{"id", rows.text(i, 12)},
                                    {"name", rows.text(i, 13)},
                                    {"isRepertoireWhite", rows.boolean(i, 14)},
                                    {"isRepertoireBlack", rows.boolean(i, 15)}};
  return task;
}

// The task of the path, the caller's own; 404 task_not_found otherwise (another user's tasks do not exist).
std::string taskIdOf(const Call& call) {
  // The first path parameter, the {id} of the routes registered below.
  const std::string& id = call.req.params.at(0);
  // Only the id's form is checked here. Ownership is checked by each later query, which filters by
  // user_id.
  if (!games::isId(id)) throw http::ApiError(404, "task_not_found");
  return id;
}

// Filtered by the caller's id, so another user's task reads as not found.
json::object readTask(Call& call, const std::string& taskId) {
  auto rows = call.conn.query(taskSelect() + "AND t.id = $2::bigint", {call.user.id, taskId});
  if (rows.empty()) throw http::ApiError(404, "task_not_found");
  return taskJson(rows, 0);
}

// The body's status, which must be one of the three stored states. The list's "closed" filter is
// not accepted here.
std::string statusMember(const json::object& body) {
  const auto* v = body.if_contains("status");
  if (!v || !v->is_string()) throw http::ApiError(400, "invalid_status");
  const std::string status(v->as_string());
  if (status != "open" && status != "done" && status != "dismissed") throw http::ApiError(400, "invalid_status");
  return status;
}

// Sets the status of the user's tasks (in the caller's transaction); a task done for the first time
// counts one repertoire unit of the day. Desktop tasks count as the user's own training, the cloud's as
// training from tasks, so that the desktop's day (its own, plus the cloud's tasks) counts each once.
long long setStatus(Call& call, const std::vector<std::string>& ids, const std::string& status) {
  // old locks the caller's named rows, and changed updates them. first_done is true only for a
  // task that never counted a done, since done_counted stays true once set, even after reopening.
  // Example: ids {7, 8}, 7 already counted, both set to done: the counts are 2 and 1, so one unit
  // is added. Duplicate ids make the changed count smaller than ids.size(), so they also end in
  // 404.
  auto changed = call.conn.query(
      "WITH old AS (SELECT id, done_counted FROM repertoire_tasks WHERE user_id = $1::bigint AND id = ANY($2::bigint[]) "
      "  FOR UPDATE), "
      "changed AS (UPDATE repertoire_tasks t SET status = $3, updated_at = now(), done_counted = t.done_counted OR $3 = 'done' "
      "  FROM old WHERE t.id = old.id RETURNING NOT old.done_counted AND $3 = 'done' AS first_done) "
      "SELECT count(*), count(*) FILTER (WHERE first_done) FROM changed",
      {call.user.id, db::arrayLiteral(ids), status});
  // One task that is not the caller's and the transaction is rolled back: nothing changes.
  if (changed.integer(0, 0) != static_cast<long long>(ids.size())) throw http::ApiError(404, "task_not_found");
  // Units count only first completions, so done, open, done again adds nothing the second time.
  // Whether the server runs in cloud mode is passed on.
  if (const long long units = changed.integer(0, 1); units > 0)
    countTrainingUnits(call.conn, call.user.id, trainingZone(call), "repertoire",
                       call.ctx.options.mode == server::Mode::Cloud, units, 0, 0);
  // On success every id was changed, so the count asked for is the count updated.
  return static_cast<long long>(ids.size());
}

// Lists the caller's tasks whose game is not deleted. status filters them: open by default, and
// closed means done or dismissed. sort orders them by creation, game day or the higher rating, up
// to kListLimit rows.
http::Response list(Call& call) {
  const std::string status = call.req.queryParam("status").value_or("open");
  const std::string sort = call.req.queryParam("sort").value_or("created");
  const std::string dir = call.req.queryParam("dir").value_or("desc");
  // Only fixed SQL fragments, chosen from the checked values below, are appended, so no raw query
  // parameter reaches the query text.
  std::string where = "AND g.deleted_at IS NULL AND ";
  if (status == "open") where += "t.status = 'open'";
  else if (status == "closed") where += "t.status IN ('done', 'dismissed')";
  else if (status == "done") where += "t.status = 'done'";
  else if (status == "dismissed") where += "t.status = 'dismissed'";
  else throw http::ApiError(400, "invalid_status");
  // dir is checked before use because it is pasted into ORDER BY.
  if (dir != "asc" && dir != "desc") throw http::ApiError(400, "invalid_sort");
  std::string order;
  // t.id in the same direction breaks ties, so rows with equal keys keep one order between
  // requests. NULLS LAST puts undated or unrated games at the end in either direction.
  if (sort == "created") order = "t.created_at " + dir + ", t.id " + dir;
  else if (sort == "date") order = std::string(kGameDay) + " " + dir + " NULLS LAST, t.id " + dir;
  else if (sort == "elo") order = "greatest(g.white_elo, g.black_elo) " + dir + " NULLS LAST, t.id " + dir;
  else throw http::ApiError(400, "invalid_sort");
  // taskSelect() ends in the user's WHERE, so the "AND ..." clauses follow it directly.
  auto rows = call.conn.query(taskSelect() + where + " ORDER BY " + order +
                                  " LIMIT " + std::to_string(kListLimit),
                              {call.user.id});
  return http::Response::json(200, jsonRows(rows, taskJson));
}

// Same condition as the default list but without its limit, so the number can exceed the 500 rows
// the list returns.
http::Response count(Call& call) {
  auto rows = call.conn.query(
      "SELECT count(*) FROM repertoire_tasks t JOIN games g ON g.id = t.game_id "
      "WHERE t.user_id = $1::bigint AND t.status = 'open' AND g.deleted_at IS NULL",
      {call.user.id});
  return http::Response::json(200, json::object{{"open", rows.integer(0, 0)}});
}

http::Response getTask(Call& call) { return http::Response::json(200, readTask(call, taskIdOf(call))); }

http::Response update(Call& call) {
  const std::string id = taskIdOf(call);
  const std::string status = statusMember(call.body());
  // Even a single change runs in a transaction, so setStatus's row locks and the training count
  // commit together.
  db::transaction(call.conn, [&] { setStatus(call, {id}, status); });
  // Read after the commit, so the answer shows the new status.
  return http::Response::json(200, readTask(call, id));
}

// All the tasks named, or none of them.
http::Response bulkUpdate(Call& call) {
  const auto body = call.body();
  const auto ids = idList(body, "ids", "invalid_ids");
  const std::string status = statusMember(body);
  // More than 10,000 ids is refused before any query runs.
  if (ids.size() > 10'000) throw http::ApiError(400, "invalid_ids");
  // The lambda's return, the number of ids, becomes the transaction's result.
  const long long updated = db::transaction(call.conn, [&] { return setStatus(call, ids, status); });
  return http::Response::json(200, json::object{{"updated", updated}});
}

// Deletes only when both the id and the owner match. An empty RETURNING tells a missing or foreign
// task apart from a deleted one.
http::Response removeTask(Call& call) {
  auto rows = call.conn.query("DELETE FROM repertoire_tasks WHERE id = $2::bigint AND user_id = $1::bigint RETURNING id",
                              {call.user.id, taskIdOf(call)});
  if (rows.empty()) throw http::ApiError(404, "task_not_found");
  return http::Response::json(200, json::object{{"ok", true}});
}

// The task's game, which the user must still be able to read.
std::string taskGame(Call& call, const std::string& taskId, bool lock) {
  // With lock, the task row is held FOR UPDATE, so concurrent workCopy calls on one task wait and
  // the later one finds the first one's copy. This needs the caller's transaction.
  auto rows = call.conn.query(lock ? "SELECT game_id::text FROM repertoire_tasks WHERE id = $2::bigint AND user_id = $1::bigint "
                                     "FOR UPDATE"
                                   : "SELECT game_id::text FROM repertoire_tasks WHERE id = $2::bigint AND user_id = $1::bigint",
                              {call.user.id, taskId});
  if (rows.empty()) throw http::ApiError(404, "task_not_found");
  // The user must still hold at least the Reader role on the game. The id returned is the one that
  // check gives back.
  return games::requireGameRole(call.conn, rows.text(0, 0), call.user.id, Role::Reader).gameId;
}

// The user's Library collection of working copies: made once, out of the active zone.
std::string copiesCollection(Call& call) {
  // A pointer that matches no collections row reads as none, and a new collection is made.
  auto rows = call.conn.query(
      "SELECT c.id::text FROM users u JOIN collections c ON c.id = u.task_copies_collection_id "
      "WHERE u.id = $1::bigint FOR UPDATE OF u",
      {call.user.id});
  if (!rows.empty()) return rows.text(0, 0);
  // Created with the my_games use. The next query marks it inactive for this user.
  const std::string id = createCollection(call.conn, call.user.id, "Repertoire tasks · Working copies", {"my_games"});
  call.conn.query(
      "INSERT INTO collection_user_state (collection_id, user_id, is_active) VALUES ($2::bigint, $1::bigint, false) "
      "ON CONFLICT (collection_id, user_id) DO UPDATE SET is_active = false",
      {call.user.id, id});
  // Remembered on the user, so later copies go to the same collection.
  call.conn.query("UPDATE users SET task_copies_collection_id = $2::bigint WHERE id = $1::bigint", {call.user.id, id});
  return id;
}

// A copy of the task's game to work on, made once: the same copy answers every later request.
http::Response workCopy(Call& call) {
  const std::string taskId = taskIdOf(call);
  // Lookup, copy and task update share one transaction, so a failure leaves no copy unlinked from
  // its task.
  const std::string copy = db::transaction(call.conn, [&] {
    const std::string gameId = taskGame(call, taskId, true);
    // An existing copy counts only while its game is not deleted. Once it is deleted, the next
    // request makes a fresh copy.
    auto existing = call.conn.query(
        "SELECT t.work_game_id::text FROM repertoire_tasks t JOIN games w ON w.id = t.work_game_id "
        "WHERE t.id = $1::bigint AND w.deleted_at IS NULL",
        {taskId});
    if (!existing.empty()) return existing.text(0, 0);
    // Locks the user row before copiesCollection, which may create the collection. When the user
    // has none yet, that function's SELECT returns no row and so locks nothing. This lock keeps
    // two workCopy calls for different tasks from both creating one.
    call.conn.query("SELECT 1 FROM users WHERE id = $1::bigint FOR UPDATE", {call.user.id});
    const std::string made = games::copyGame(call.conn, gameId, copiesCollection(call));
    // The copy has the game's tree, so the task's position is the same there.
    call.conn.query(
        "UPDATE repertoire_tasks SET work_game_id = $2::bigint, updated_at = now(), "
        " payload = CASE WHEN payload ? 'fen' THEN payload || jsonb_build_object('workFen', payload->'fen') ELSE payload END "
        "WHERE id = $1::bigint",
        {taskId, made});
    return made;
  });
  return http::Response::json(200, json::object{{"gameId", copy}});
}

// Saves the task's game to its repertoire's model games. taskGame has already checked that the
// task is the caller's and the game readable, so the row read next exists.
http::Response saveToModel(Call& call) {
  const std::string taskId = taskIdOf(call);
  const std::string gameId = taskGame(call, taskId, false);
  auto rows = call.conn.query("SELECT repertoire_id::text FROM repertoire_tasks WHERE id = $1::bigint", {taskId});
  // repertoire_id is null for a task tied to no repertoire, and such a task has no model games to
  // save to.
  if (rows.isNull(0, 0)) throw http::ApiError(400, "not_repertoire");
  return http::Response::json(200, saveGameToModel(call.conn, call.user.id, gameId, rows.text(0, 0)));
}

// --- search of a collection ----------------------------------------------------------------------------

// "2024-05-10" or "2024.05.10" as the comparable day "2024.05.10"; nothing when absent or empty.
std::optional<std::string> dayMember(const json::object& body, std::string_view key) {
  // Absent, null or empty all mean no bound. A non-string value fails with invalid_date.
  const auto text = optionalString(body, key, "invalid_date");
  if (!text || text->empty()) return std::nullopt;
  const std::string& t = *text;
  auto digits = [&](std::size_t from, std::size_t n) {
    return std::all_of(t.begin() + static_cast<long>(from), t.begin() + static_cast<long>(from + n),
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  // Exactly ten characters with the same separator twice: 2024-05-10 and 2024.05.10 pass, while
  // 2024-05.10 and 2024-5-10 do not.
  if (t.size() != 10 || !digits(0, 4) || !digits(5, 2) || !digits(8, 2) || (t[4] != '-' && t[4] != '.') || t[7] != t[4])
    throw http::ApiError(400, "invalid_date");
  const int month = std::stoi(t.substr(5, 2)), day = std::stoi(t.substr(8, 2));
  // Month and day are checked by range only, not against the length of the month.
  if (month < 1 || month > 12 || day < 1 || day > 31) throw http::ApiError(400, "invalid_date");
  // Rebuilt with dots, so it compares as text with kGameDay's form.
  return t.substr(0, 4) + "." + t.substr(5, 2) + "." + t.substr(8, 2);
}

// The calendar day before a comparable day, as "YYYY-MM-DD".
std::string dayBefore(const std::string& day) {
  // Expects the dotted "YYYY.MM.DD" form. Only the day is decremented here; the wrap follows.
  int y = std::stoi(day.substr(0, 4)), m = std::stoi(day.substr(5, 2)), d = std::stoi(day.substr(8, 2)) - 1;
  // Example: 2024.03.01 gives d = 0, so m becomes 2 and d becomes 29 for a leap February, giving
  // 2024-02-29. 2024.01.01 becomes 2023-12-31.
  if (d < 1) {
    if (--m < 1) {
      m = 12;
      --y;
    }
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Leap year: divisible by 4 but not by 100, or divisible by 400. The extra day applies only to
    // February.
    d = days[m - 1] + (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 1 : 0);
  }
  char text[16];
  // Written with dashes, a form dayMember accepts, so the client can send continueTo back as
  // dateTo.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  return text;
}

// Checks the most recent 5,000 games of the range (undated ones first, when no date bounds it) and
// the rest of the last day reached, so that searching again up to `continueTo`, the day before, neither
// repeats a game nor skips one.
http::Response scan(Call& call) {
  // Judges each played game of the collection against the user's repertoires, then writes the
  // resulting task plans.
  const auto body = call.body();
  const std::string collectionId = idMember(body, "collectionId", "collection_not_found");
  const auto from = dayMember(body, "dateFrom");
  const auto to = dayMember(body, "dateTo");
  // Both days are dotted with fixed widths, so text comparison orders them as dates.
  if (from && to && *from > *to) throw http::ApiError(400, "date_range_reversed");
  games::requireCollectionRole(call.conn, collectionId, call.user.id, Role::Reader);
  // Collections with a history_year are refused before any game is read.
  if (!call.conn.query("SELECT 1 FROM collections WHERE id = $1::bigint AND history_year IS NOT NULL", {collectionId}).empty())
    throw http::ApiError(400, "history_collection");

  std::vector<db::Param> params{collectionId};
  std::string where = "g.collection_id = $1::bigint AND g.deleted_at IS NULL";
  // Any date bound excludes undated games, since a null day cannot be compared.
  if (from || to) where += std::string(" AND ") + kGameDay + " IS NOT NULL";
  // Each bound's placeholder number is taken after the push, so $2 or $3 matches its place in
  // params.
  if (from) params.push_back(*from), where += std::string(" AND ") + kGameDay + " >= $" + std::to_string(params.size());
  if (to) params.push_back(*to), where += std::string(" AND ") + kGameDay + " <= $" + std::to_string(params.size());
  // Newest day first, with undated games before all dated ones. g.id DESC orders games within a
  // day, so the order is total and the OFFSET below picks one definite game.
  const std::string order = std::string(kGameDay) + " DESC NULLS FIRST, g.id DESC";
  // total counts the whole range, before any cut to 5,000.
  auto rows = call.conn.query("SELECT count(*) FROM games g WHERE " + where, params);
  const long long total = rows.integer(0, 0);

  const auto check = training::RepertoireCheck::load(call.conn, call.user.id, collectionId);
  const auto& rules = check.rules();
  json::object answer{{"scanned", 0}, {"matches", 0}, {"depth", rules.depthMoves}, {"created", 0}, {"total", total},
                      {"deviationsOn", rules.deviationsOn()},
                      {"deviationsNoNames", rules.deviationsOn() && rules.names.empty()},
                      {"deviations", 0}, {"deviationsCreated", 0}, {"deviationsBumped", 0}, {"truncated", false},
                      {"continueTo", nullptr}};
  // With no games or no repertoire, the zeros above are the answer and nothing is written.
  if (total == 0 || !check.hasRepertoires()) return http::Response::json(200, answer);

  // Example: 12,000 games with the 5,000th on 2023.06.14. The search keeps every undated game and
  // every game on or after that day, which may be more than 5,000, and continueTo is 2023-06-13.
  if (total > kSearchGames) {
    // The day of the last game of the first 5,000: the search goes on to that day's end.
    rows = call.conn.query("SELECT " + std::string(kGameDay) + " FROM games g WHERE " + where + " ORDER BY " + order +
                               " OFFSET " + std::to_string(kSearchGames - 1) + " LIMIT 1",
                           params);
    // When the 5,000th game is undated, no cut is added, the whole range is judged and continueTo
    // stays null.
    if (!rows.empty() && !rows.isNull(0, 0)) {
      const std::string day = rows.text(0, 0);
      params.push_back(day);
      where += std::string(" AND (") + kGameDay + " IS NULL OR " + kGameDay + " >= $" + std::to_string(params.size()) + ")";
      answer["continueTo"] = dayBefore(day);
    }
  }

  long long scanned = 0, matches = 0, deviations = 0;
  std::vector<training::TaskPlan> plans;
  // Games are judged in the order above. Counts add up and plans collect in memory, to be written
  // only after the loop.
  training::forEachPlayedGame(call.conn, where, order, params, check.maps(), [&](const training::PlayedGame& game, const std::string&) {
    ++scanned;
    auto verdict = check.judge(game);
    matches += verdict.matches;
    deviations += verdict.deviation;
    if (verdict.plan) plans.push_back(std::move(*verdict.plan));
  });
  // Reading is finished before this single write transaction. The answer's created counts come
  // from it.
  const auto made = db::transaction(call.conn, [&] { return training::writeTaskPlans(call.conn, call.user.id, plans); });
  answer["scanned"] = scanned;
  // Compared with the uncut total, so it reports whether fewer games were judged than the range
  // holds.
  answer["truncated"] = scanned < total;
  answer["matches"] = matches;
  answer["deviations"] = deviations;
  answer["created"] = made.created;
  answer["deviationsCreated"] = made.deviationsCreated;
  answer["deviationsBumped"] = made.deviationsBumped;
  return http::Response::json(200, answer);
}

}  // namespace

void registerRepertoireTaskRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/repertoire-tasks", signedIn(ctx, list));
  router.add("GET", "/api/repertoire-tasks/count", signedIn(ctx, count));
  router.add("PATCH", "/api/repertoire-tasks/bulk", signedIn(ctx, bulkUpdate));
  router.add("POST", "/api/repertoire-tasks/scan", signedIn(ctx, scan));
  // Added after the fixed paths count, bulk and scan, which these {id} routes would otherwise
  // take.
  router.add("GET", "/api/repertoire-tasks/{id}", signedIn(ctx, getTask));
  router.add("PATCH", "/api/repertoire-tasks/{id}", signedIn(ctx, update));
  router.add("DELETE", "/api/repertoire-tasks/{id}", signedIn(ctx, removeTask));
  router.add("POST", "/api/repertoire-tasks/{id}/work", signedIn(ctx, workCopy));
  router.add("POST", "/api/repertoire-tasks/{id}/save-to-model", signedIn(ctx, saveToModel));
}

}  // namespace vesklar::api
