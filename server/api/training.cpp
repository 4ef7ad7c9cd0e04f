// Training records of games (`/training/games/...`, `/training/collections/{id}`): the attempts and
// their schedule, finished lines, exclusion and the saved sessions. The day's plan: training_plan.cpp.
#include <map>

#include "api/context.h"
#include "api/endpoint.h"
#include "api/offline.h"
#include "api/training.h"
#include "db/sql_text.h"
#include "db/values.h"
#include "games/access.h"
#include "games/tree_store.h"
#include "training/schedule.h"
#include "training/sessions.h"
#include "training/task_check.h"

namespace vesklar::api {

namespace json = boost::json;
using games::Role;

namespace {

// Upper bound for every move or line count and for the number of failed leaf ids an attempt may
// send.
constexpr long long kMaxCount = 1'000'000;
// Largest serialised session accepted: 1 << 20 is 1,048,576 bytes.
constexpr std::size_t kMaxSessionBytes = 1 << 20;

// Built once on first use; the column order is what recordJson reads by index, with game_id last
// at index 17, so a column added here must keep those positions in step.
const std::string& recordColumns() {
  static const std::string columns =
      "r.state, " + db::isoTime("r.due_at") +
      ", r.attempts, r.successes, r.failures, r.consecutive_successes, r.total_correct_moves, r.total_wrong_moves, "
      "r.last_result, r.last_correct_moves, r.last_wrong_moves, " + db::isoTime("r.last_attempt_at") +
      ", r.last_lines_trained, r.last_lines_total, r.excluded, r.session_state::text, r.learn_state::text, r.game_id";
  return columns;
}

// Stored JSON columns come back as text and are parsed again, so the answer carries the session
// object itself; SQL NULL stays null.
json::value jsonOrNull(const db::Result& rows, int row, int col) {
  return rows.isNull(row, col) ? json::value(nullptr) : json::parse(rows.text(row, col));
}

json::object recordJson(const db::Result& rows, int i) {
  return {{"gameId", rows.text(i, 17)},
          {"state", rows.text(i, 0)},
          {"dueDate", rows.text(i, 1)},
          {"attempts", rows.integer(i, 2)},
          {"successes", rows.integer(i, 3)},
          {"failures", rows.integer(i, 4)},
          {"consecutiveSuccesses", rows.integer(i, 5)},
          {"totalCorrectMoves", rows.integer(i, 6)},
          {"totalWrongMoves", rows.integer(i, 7)},
          {"lastResult", db::textOrNull(rows, i, 8)},
          {"lastCorrectMoves", db::integerOrNull(rows, i, 9)},
          {"lastWrongMoves", db::integerOrNull(rows, i, 10)},
          {"lastAttemptAt", db::textOrNull(rows, i, 11)},
          {"lastLinesTrained", db::integerOrNull(rows, i, 12)},
          {"lastLinesTotal", db::integerOrNull(rows, i, 13)},
          {"excluded", rows.boolean(i, 14)},
          {"sessionState", jsonOrNull(rows, i, 15)},
          {"learnState", jsonOrNull(rows, i, 16)}};
}

// The user's record of a game; a game never trained has a new one, due now.
json::object readRecord(db::Connection& conn, const std::string& userId, const std::string& gameId) {
  auto rows = conn.query("SELECT " + recordColumns() +
                             " FROM training_records r WHERE r.user_id = $1::bigint AND r.game_id = $2::bigint",
                         {userId, gameId});
  if (!rows.empty()) return recordJson(rows, 0);
  // Asks the database for now() through the same isoTime formatting as stored due dates, so a new
  // record's dueDate looks like any other.
  rows = conn.query("SELECT " + db::isoTime("now()"));  // a new record is due now
  return {{"gameId", gameId}, {"state", "new"}, {"dueDate", rows.text(0, 0)}, {"attempts", 0}, {"successes", 0},
          {"failures", 0}, {"consecutiveSuccesses", 0}, {"totalCorrectMoves", 0}, {"totalWrongMoves", 0},
          {"lastResult", nullptr}, {"lastCorrectMoves", nullptr}, {"lastWrongMoves", nullptr},
          {"lastAttemptAt", nullptr}, {"lastLinesTrained", nullptr}, {"lastLinesTotal", nullptr},
          {"excluded", false}, {"sessionState", nullptr}, {"learnState", nullptr}};
}

// The game (readable by the user) and the training category its collection gives the units trained
// in it; the repertoire's when the collection has none.
struct TrainedGame {
  // The game id returned by the access check, used in every later query.
  std::string id;
  // Category the units are counted under by countTrainingUnits.
  std::string category;
};
TrainedGame trainedGame(Call& call) {
  // The user's own uses of the collection win when that array is non-empty, otherwise the
  // collection's uses; when training_category gives null the category is 'repertoire'. The extra
  // expression is read back as column 4 of the row.
  auto read = games::requireGameRoleReading(
      call.conn, call.req.params.at(0), call.user.id, Role::Reader,
      "coalesce(training_category(CASE WHEN cardinality(coalesce(s.my_uses, '{}')) > 0 THEN s.my_uses "
      "ELSE c.uses END), 'repertoire')",
      "LEFT JOIN collection_user_state s ON s.collection_id = c.id AND s.user_id = $2::bigint");
  return {read.access.gameId, read.row.text(0, 4)};
}

// A count of moves or lines: an integer from 0 to 10^6. Absent: nothing, or 400 when required.
std::optional<long long> countMember(const json::object& body, std::string_view key, bool required) {
  const auto* v = body.if_contains(key);
  if (!v || v->is_null()) {
    if (required) throw http::ApiError(400, "invalid_attempt");
    return std::nullopt;
  }
  // n starts at -1 so anything that is not an integer (a double such as 3.0, a string, a bool)
  // falls through to the range check and is rejected.
  long long n = -1;
  if (v->is_int64()) n = v->as_int64();
  else if (v->is_uint64() && v->as_uint64() <= static_cast<std::uint64_t>(kMaxCount)) n = static_cast<long long>(v->as_uint64());
  if (n < 0 || n > kMaxCount) throw http::ApiError(400, "invalid_attempt");
  return n;
}

// Unlike countMember there is no optional form: a missing member or a non-boolean is a 400 with
// the code the caller names.
bool requiredFlag(const json::object& body, std::string_view key, const char* code) {
  const auto* v = body.if_contains(key);
  if (!v || !v->is_bool()) throw http::ApiError(400, code);
  return v->as_bool();
}

// An absent count binds as SQL NULL, which the attempt update's coalesce reads as keeping the
// previous value.
db::Param optionalNumber(std::optional<long long> n) { return n ? db::Param(std::to_string(*n)) : std::nullopt; }

// Each failed leaf still in the tree with its line, the UCI moves from the start; ids gone are dropped.
json::array failedLeavesWithLines(db::Connection& conn, const std::string& gameId, const std::vector<std::string>& ids) {
  json::array out;
  // Nothing failed: the tree is not loaded at all.
  if (ids.empty()) return out;
  const chess::NodeList nodes = games::loadTree(conn, gameId);
  std::map<std::string, const chess::Node*> byId;
  for (const auto& n : nodes) byId.emplace(n.id, &n);
  for (const auto& id : ids) {
    auto it = byId.find(id);
    if (it == byId.end()) continue;
    json::array line;
    // Walks from the leaf up through parentId, inserting each move at the front, so for a leaf c
    // under b under a the line comes out as a, b, c. The walk stops at a node without a parent or
    // whose parent is not in the tree.
    for (const chess::Node* n = it->second; n;) {
      line.emplace(line.begin(), n->moveUci);
      auto parent = n->parentId ? byId.find(*n->parentId) : byId.end();
      n = parent == byId.end() ? nullptr : parent->second;
    }
    // Ids repeated in the request give repeated entries; they are not merged.
    out.push_back(json::object{{"id", id}, {"line", std::move(line)}});
  }
  return out;
}

http::Response getRecord(Call& call) {
  const auto access = games::requireGameRole(call.conn, call.req.params.at(0), call.user.id, Role::Reader);
  return http::Response::json(200, readRecord(call.conn, call.user.id, access.gameId));
}

// One drill of the whole game. A line-based attempt was counted line by line already; it must name its
// lines, and a success must have reached them all (a review that trained nothing is no success).
http::Response attempt(Call& call) {
  const auto body = call.body();
  const bool success = requiredFlag(body, "success", "invalid_attempt");
  const long long correct = *countMember(body, "correctMoves", true);
  const long long wrong = *countMember(body, "wrongMoves", true);
  const auto linesTrained = countMember(body, "linesTrained", false);
  const auto linesTotal = countMember(body, "linesTotal", false);
  const auto* lineBasedMember = body.if_contains("lineBased");
  if (lineBasedMember && !lineBasedMember->is_bool() && !lineBasedMember->is_null())
    throw http::ApiError(400, "invalid_attempt");
  const bool lineBased = lineBasedMember && lineBasedMember->is_bool() && lineBasedMember->as_bool();
  // Rules checked in order: trained lines can't exceed the total; a line-based attempt needs both
  // counts and a total above zero; a success with a total must have trained all of it. For example
  // linesTotal 5, linesTrained 3 with success true is a 400.
  if (linesTrained && linesTotal && *linesTrained > *linesTotal) throw http::ApiError(400, "invalid_attempt");
  if (lineBased && (!linesTotal || *linesTotal == 0 || !linesTrained)) throw http::ApiError(400, "invalid_attempt");
  if (success && linesTotal && linesTrained.value_or(0) < *linesTotal) throw http::ApiError(400, "invalid_attempt");
  std::vector<std::string> failedIds;
  if (const auto* f = body.if_contains("failedLeafIds"); f && !f->is_null()) {
    if (!f->is_array() || f->as_array().size() > kMaxCount) throw http::ApiError(400, "invalid_attempt");
    for (const auto& id : f->as_array()) {
      // training::isNodeId decides which JSON values pass; strings are kept as they are and any
      // other accepted value is stored as its serialised text.
      if (!training::isNodeId(id)) throw http::ApiError(400, "invalid_attempt");
      failedIds.push_back(id.is_string() ? std::string(id.as_string()) : json::serialize(id));
    }
  }
  // Access is checked only after the body validated, so a malformed body answers 400 before any
  // lookup.
  const TrainedGame game = trainedGame(call);
  const std::string zone = trainingZone(call);
  json::array failedLeaves;
  editTransaction(call.conn, [&] {
    // The record must exist before it can be locked; a concurrent insert of the same row is
    // ignored.
    call.conn.query("INSERT INTO training_records (user_id, game_id) VALUES ($1::bigint, $2::bigint) ON CONFLICT DO NOTHING",
                    {call.user.id, game.id});
    // The row lock orders two attempts at once: each schedules from the other's result.
    auto row = call.conn.query(
        "SELECT state, attempts, successes, failures, consecutive_successes, total_correct_moves, total_wrong_moves "
        "FROM training_records WHERE user_id = $1::bigint AND game_id = $2::bigint FOR UPDATE",
        {call.user.id, game.id});
    // The state and counters are read from the locked row, and training::schedule turns them plus
    // this attempt's result into the new counters and the days until the next due date.
    const training::Progress before{row.text(0, 0),      row.integer(0, 1), row.integer(0, 2), row.integer(0, 3),
                                    row.integer(0, 4),   row.integer(0, 5), row.integer(0, 6)};
    const auto next = training::schedule(before, {success, correct, wrong});
    const auto& p = next.progress;
    // Clearing session_state ends any saved drill session once an attempt is recorded;
    // last_lines_* keep their old values when the attempt omits them, while the last correct and
    // wrong moves are always overwritten.
    call.conn.query(
        "UPDATE training_records SET state = $3, due_at = now() + make_interval(days => $4::int), "
        " attempts = $5::bigint, successes = $6::bigint, failures = $7::bigint, consecutive_successes = $8::bigint, "
        " total_correct_moves = $9::bigint, total_wrong_moves = $10::bigint, last_result = $11, "
        " last_correct_moves = $12::int, last_wrong_moves = $13::int, last_attempt_at = now(), "
        " last_lines_trained = coalesce($14::int, last_lines_trained), last_lines_total = coalesce($15::int, last_lines_total), "
        " session_state = NULL, updated_at = now() "
        "WHERE user_id = $1::bigint AND game_id = $2::bigint",
        {call.user.id, game.id, p.state, std::to_string(next.dueInDays), std::to_string(p.attempts),
         std::to_string(p.successes), std::to_string(p.failures), std::to_string(p.consecutiveSuccesses),
         std::to_string(p.totalCorrectMoves), std::to_string(p.totalWrongMoves), success ? "success" : "failure",
         std::to_string(correct), std::to_string(wrong), optionalNumber(linesTrained), optionalNumber(linesTotal)});
    // failedLeaves is assigned inside the argument so the lines are computed once, stored in the
    // attempt row, passed to the review task and returned in the answer.
    call.conn.query(
        "INSERT INTO training_attempts (user_id, game_id, success, correct_moves, wrong_moves, lines_trained, "
        " lines_total, line_based, failed_leaves) "
        "VALUES ($1::bigint, $2::bigint, $3::boolean, $4::int, $5::int, $6::int, $7::int, $8::boolean, $9::jsonb)",
        {call.user.id, game.id, success ? "true" : "false", std::to_string(correct), std::to_string(wrong),
         optionalNumber(linesTrained), optionalNumber(linesTotal), lineBased ? "true" : "false",
         json::serialize(failedLeaves = failedLeavesWithLines(call.conn, game.id, failedIds))});
    // A line-based attempt was already counted one unit per line through the line route, so only a
    // whole-game drill adds its single unit here, as a success or a failure.
    if (!lineBased) countTrainingUnits(call.conn, call.user.id, zone, game.category, false, 1, success, !success);
    // The lines failed are kept to review: the game's open review task gets them.
    training::recordFailedLines(call.conn, call.user.id, game.id, failedLeaves);
  });
  // Read after editTransaction returns, so the answer shows the record as just updated.
  auto record = readRecord(call.conn, call.user.id, game.id);
  record["failedLeaves"] = std::move(failedLeaves);
  return http::Response::json(200, record);
}

// One line answered: a unit of the day.
http::Response line(Call& call) {
  const auto body = call.body();
  const bool success = requiredFlag(body, "success", "invalid_attempt");
  // The counts are only validated here: a bad value is a 400, but nothing stores them.
  countMember(body, "correctMoves", false);
  countMember(body, "wrongMoves", false);
  const TrainedGame game = trainedGame(call);
  const std::string zone = trainingZone(call);
  // No training record changes; only the day's unit count moves, by one success or one failure.
  countTrainingUnits(call.conn, call.user.id, zone, game.category, false, 1, success, !success);
  return http::Response::json(200, json::object{{"ok", true}});
}

http::Response setExcluded(Call& call) {
  const auto body = call.body();
  const bool excluded = requiredFlag(body, "excluded", "invalid");
  const auto access = games::requireGameRole(call.conn, call.req.params.at(0), call.user.id, Role::Reader);
  // Excluding a game never trained creates its record with only the flag set; the other columns
  // take the table's defaults.
  call.conn.query(
      "INSERT INTO training_records (user_id, game_id, excluded) VALUES ($1::bigint, $2::bigint, $3::boolean) "
      "ON CONFLICT (user_id, game_id) DO UPDATE SET excluded = EXCLUDED.excluded, updated_at = now()",
      {call.user.id, access.gameId, excluded ? "true" : "false"});
  return http::Response::json(200, readRecord(call.conn, call.user.id, access.gameId));
}

using ShapeCheck = bool (*)(const json::value&);

// Saves or clears (null) a session in its column, after checking its shape and size.
http::Response saveSession(Call& call, const char* column, ShapeCheck isShape) {
  const auto body = call.body();
  const auto* state = body.if_contains("state");
  // A missing state is an error, while an explicit null clears the column.
  if (!state) throw http::ApiError(400, "invalid_training_session");
  std::optional<std::string> text;
  if (!state->is_null()) {
    if (!isShape(*state)) throw http::ApiError(400, "invalid_training_session");
    text = json::serialize(*state);
    // The limit applies to the re-serialised text, not to the request body as sent.
    if (text->size() > kMaxSessionBytes) throw http::ApiError(400, "training_session_too_large");
  }
  const auto access = games::requireGameRole(call.conn, call.req.params.at(0), call.user.id, Role::Reader);
  // column is spliced into the SQL text, so it must only be one of the fixed names passed by the
  // two routes below.
  call.conn.query(std::string("INSERT INTO training_records (user_id, game_id, ") + column +
                      ") VALUES ($1::bigint, $2::bigint, $3::jsonb) "
                      "ON CONFLICT (user_id, game_id) DO UPDATE SET " + column + " = EXCLUDED." + column +
                      ", updated_at = now()",
                  {call.user.id, access.gameId, text});
  return http::Response::json(200, readRecord(call.conn, call.user.id, access.gameId));
}

http::Response saveDrillSession(Call& call) { return saveSession(call, "session_state", training::isDrillSession); }
http::Response saveLearnSession(Call& call) { return saveSession(call, "learn_state", training::isLearnSession); }

// The user's records of the games of a collection, by game id (games never trained are left out).
http::Response collectionRecords(Call& call) {
  // Games in the recycle bin (deleted_at set) are skipped; the route's onCollection wrapper
  // receives Role::Reader.
  auto rows = call.conn.query("SELECT " + recordColumns() +
                                  " FROM training_records r JOIN games g ON g.id = r.game_id "
                                  "WHERE r.user_id = $1::bigint AND g.collection_id = $2::bigint AND g.deleted_at IS NULL",
                              {call.user.id, call.req.params.at(0)});
  json::object out;
  // Keyed by column 17, the game id; with one record per user and game, each game appears once.
  for (int i = 0; i < rows.rows(); ++i) out[rows.text(i, 17)] = recordJson(rows, i);
  return http::Response::json(200, out);
}

}  // namespace

// Reads go through signedIn, every write through clientEdit, and the day's plan routes are added
// from here too.
void registerTrainingRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/training/games/{id}", signedIn(ctx, getRecord));
  router.add("PATCH", "/api/training/games/{id}", clientEdit(ctx, setExcluded));
  router.add("POST", "/api/training/games/{id}/attempt", clientEdit(ctx, attempt));
  router.add("POST", "/api/training/games/{id}/line", clientEdit(ctx, line));
  router.add("PUT", "/api/training/games/{id}/session", clientEdit(ctx, saveDrillSession));
  router.add("PUT", "/api/training/games/{id}/learn-session", clientEdit(ctx, saveLearnSession));
  router.add("GET", "/api/training/collections/{id}", onCollection(ctx, Role::Reader, collectionRecords));
  registerTrainingPlanRoutes(router, ctx);
}

}  // namespace vesklar::api
