// A coach following one student: the student's training figures (today, collections, activity), goals
// and their history, and the self-reviews of their games, read from the student's own records on this
// server. Only a coach the student accepted sees them; goals the coach sets are logged as the coach's.
// Cloud only.

#include <boost/json.hpp>

#include "api/coaching.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "api/preferences.h"
#include "api/training.h"
#include "db/sql_text.h"
#include "db/values.h"
#include "games/access.h"
#include "training/goals.h"

namespace vesklar::api {

namespace {

using boost::json::object;
using http::ApiError;

constexpr long long kMostActivityDays = 3660;

// The student the path names, checked against the caller: 403 not_your_student unless they accepted them.
std::string followedStudent(Call& call) {
  const std::string& id = call.req.params.at(0);
  requireStudent(call.conn, call.user.id, id);
  return id;
}

// GET /coaching/students/{id}/progress: today's record and the training collections with their counts.
http::Response progress(Call& call) {
  const std::string student = followedStudent(call);
  return http::Response::json(200, object{{"today", todayRecord(call.conn, student, storedZone(call.conn, student), {})},
                                          {"collections", trainingOverview(call.conn, student)}});
}

// GET /coaching/students/{id}/activity?days={n}: the student's days with units, the last n (1 to 3660,
// 365 by default) counted in the student's own zone.
http::Response activity(Call& call) {
  const std::string student = followedStudent(call);
  long long days = 365;
  if (auto text = call.req.queryParam("days")) {
    if (text->empty() || text->size() > 4 || text->find_first_not_of("0123456789") != std::string::npos)
      throw ApiError(400, "invalid_days");
    days = std::stoll(*text);
    if (days < 1 || days > kMostActivityDays) throw ApiError(400, "invalid_days");
  }
  const std::string zone = storedZone(call.conn, student);
  const std::string from = call.conn
                               .query("SELECT ((now() AT TIME ZONE $1)::date - $2::int + 1)::text",
                                      {zone, std::to_string(days)})
                               .text(0, 0);
  return http::Response::json(200, object{{"days", activityDays(call.conn, student, zone, from, std::nullopt)}});
}

object goalsOf(db::Connection& conn, const std::string& userId) {
  auto rows = conn.query("SELECT record FROM preferences WHERE user_id = $1::bigint", {userId});
  return training::goalsJson(rows.empty() ? training::Goals{} : training::goalsOfPreferences(rows.text(0, 0)));
}

http::Response goals(Call& call) {
  const std::string student = followedStudent(call);
  return http::Response::json(200, goalsOf(call.conn, student));
}

// PATCH /coaching/students/{id}/goals: the goals as the training plan stores them (clamped as it reads
// them); the student's goal log names the coach, and their windows read the goals again.
http::Response setGoals(Call& call) {
  const std::string student = followedStudent(call);
  const object body = call.body();
  const boost::json::value goals = training::goalsJson(training::normaliseGoals(body));
  mergePreferences(
      call.conn, student, [&](const object&) { return object{{"trainingGoals", goals}}; }, "", {},
      GoalsChangedBy{call.user.id, "coach"});
  return http::Response::json(200, goals);
}

http::Response goalsLog(Call& call) {
  const std::string student = followedStudent(call);
  return http::Response::json(200, object{{"entries", goalLogEntries(call.conn, student, goalLogLimit(call.req))}});
}

// The student's self-reviews with the game each is about; a review's id is its game's.
const std::string& reviewSelect() {
  static const std::string sql =
      "SELECT g.id::text, g.white, g.black, g.event, g.game_date, g.result, c.name, " + db::isoTime("r.completed_at") +
      ", " + db::isoTime("r.updated_at") +
      ", r.answers::text FROM self_reviews r JOIN games g ON g.id = r.game_id AND g.deleted_at IS NULL "
      "JOIN collections c ON c.id = g.collection_id WHERE r.user_id = $1::bigint ";
  return sql;
}

object reviewJson(const db::Result& r, int i) {
  return object{{"id", r.text(i, 0)},
                {"gameId", r.text(i, 0)},
                {"white", r.text(i, 1)},
                {"black", r.text(i, 2)},
                {"event", db::textOrNull(r, i, 3)},
                {"date", db::textOrNull(r, i, 4)},
                {"result", r.text(i, 5)},
                {"collectionName", r.text(i, 6)},
                {"completedAt", db::textOrNull(r, i, 7)},
                {"updatedAt", r.text(i, 8)}};
}

http::Response selfReviews(Call& call) {
  const std::string student = followedStudent(call);
  auto rows = call.conn.query(reviewSelect() + "ORDER BY r.updated_at DESC, g.id DESC LIMIT 200", {student});
  return http::Response::json(200, jsonRows(rows, reviewJson));
}

http::Response selfReview(Call& call) {
  const std::string student = followedStudent(call);
  const std::string& review = call.req.params.at(1);
  if (!games::isId(review)) throw ApiError(404, "self_review_not_found");
  auto rows = call.conn.query(reviewSelect() + "AND r.game_id = $2::bigint", {student, review});
  if (rows.empty()) throw ApiError(404, "self_review_not_found");
  object out = reviewJson(rows, 0);
  out["answers"] = boost::json::parse(rows.text(0, 9));
  return http::Response::json(200, out);
}

}  // namespace

void registerCoachingStudentRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/coaching/students/{id}/progress", cloudFeature(ctx, progress));
  router.add("GET", "/api/coaching/students/{id}/activity", cloudFeature(ctx, activity));
  router.add("GET", "/api/coaching/students/{id}/goals", cloudFeature(ctx, goals));
  router.add("PATCH", "/api/coaching/students/{id}/goals", cloudFeature(ctx, setGoals));
  router.add("GET", "/api/coaching/students/{id}/goals/log", cloudFeature(ctx, goalsLog));
  router.add("GET", "/api/coaching/students/{id}/self-reviews", cloudFeature(ctx, selfReviews));
  router.add("GET", "/api/coaching/students/{id}/self-reviews/{reviewId}", cloudFeature(ctx, selfReview));
}

}  // namespace vesklar::api
