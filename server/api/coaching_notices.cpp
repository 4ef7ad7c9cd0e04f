// Notices a coach writes for one student or for all of them (a change of plan, a reminder): the coach
// lists, edits and deletes their own; students read theirs in an inbox and mark them seen. Only
// accepted students receive them, and they hear `notice:new`. Cloud only.

#include <boost/json.hpp>

#include "api/coaching.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "db/sql_text.h"
#include "db/values.h"
#include "games/access.h"

namespace vesklar::api {

namespace {

using boost::json::object;
using http::ApiError;

// Limits handed to textMember together with the error code it raises for that member.
constexpr std::size_t kTitleChars = 200;
constexpr std::size_t kBodyChars = 4000;

// One SELECT shared by the coach's list, the inbox, seen-less single reads and create/update
// responses, built once on first use. Columns 0 to 8 are in the order noticeJson reads them, and
// the inbox appends a seen flag as column 9. The student is LEFT JOINed because a notice for all
// students has a null student_id. The trailing space lets callers append WHERE or a join directly.
const std::string& noticeSelect() {
  static const std::string sql =
      "SELECT n.id::text, n.coach_id::text, coalesce(nullif(c.display_name, ''), c.username), n.student_id::text, "
      "coalesce(nullif(s.display_name, ''), s.username), n.title, n.body, " +
      db::isoTime("n.created_at") + ", " + db::isoTime("n.updated_at") +
      " FROM coaching_notices n JOIN users c ON c.id = n.coach_id LEFT JOIN users s ON s.id = n.student_id ";
  return sql;
}

// Row i of a noticeSelect result; studentId and studentName come out null for a notice sent to all
// students.
object noticeJson(const db::Result& r, int i) {
  return object{{"id", r.text(i, 0)},         {"coachId", r.text(i, 1)},
                {"coachName", r.text(i, 2)},  {"studentId", db::textOrNull(r, i, 3)},
                {"studentName", db::textOrNull(r, i, 4)}, {"title", r.text(i, 5)},
                {"body", r.text(i, 6)},       {"createdAt", r.text(i, 7)},
                {"updatedAt", r.text(i, 8)}};
}

// Reads the notice back after an insert or update, so the response carries the names and the
// server-set times.
object oneNotice(Call& call, const std::string& id) {
  return noticeJson(call.conn.query(noticeSelect() + "WHERE n.id = $1::bigint", {id}), 0);
}

// A missing title and an empty one both give invalid_title. create always calls this; update calls
// it only when the body has a title key.
std::string titleMember(const object& body) {
  const auto title = textMember(body, "title", kTitleChars, "invalid_title");
  if (!title || title->empty()) throw ApiError(400, "invalid_title");
  return *title;
}

// The accepted students a notice reaches: the one it names, or all of the coach's.
void tellStudents(Call& call, const std::string& noticeId, const std::optional<std::string>& student) {
  // One query notifies each reached student. A null $2 reaches every accepted student of the
  // caller; otherwise it reaches only that student, and only while still accepted. Pending
  // relations get nothing.
  call.conn.query(
      "SELECT vesklar_notify(r.student_id, 'notice:new', json_build_object('noticeId', $3::text)::jsonb) "
      "FROM coaching_relations r WHERE r.coach_id = $1::bigint AND r.status = 'accepted' "
      "AND ($2::bigint IS NULL OR r.student_id = $2::bigint)",
      {call.user.id, student, noticeId});
}

// The caller's own notices as coach, newest first by id, at most 200.
http::Response list(Call& call) {
  auto rows = call.conn.query(noticeSelect() + "WHERE n.coach_id = $1::bigint ORDER BY n.id DESC LIMIT 200",
                              {call.user.id});
  return http::Response::json(200, jsonRows(rows, noticeJson));
}

// POST /coaching/notices {title, body, studentId}: for one accepted student, or all of them without studentId.
http::Response create(Call& call) {
  const object body = call.body();
  const std::string title = titleMember(body);
  const std::string text = textMember(body, "body", kBodyChars, "invalid_body").value_or("");
  std::optional<std::string> student;
  if (const auto* value = body.if_contains("studentId"); value && !value->is_null()) {
    student = idMember(body, "studentId", "invalid_student");
    requireStudent(call.conn, call.user.id, *student);
  }
  auto made = call.conn.query(
      "INSERT INTO coaching_notices (coach_id, student_id, title, body) VALUES ($1::bigint, $2::bigint, $3, $4) "
      "RETURNING id::text",
      {call.user.id, student, title, text});
  tellStudents(call, made.text(0, 0), student);
  return http::Response::json(201, oneNotice(call, made.text(0, 0)));
}

// The caller's own notice, locked for the change; 404 notice_not_found for any other.
std::string ownNotice(Call& call) {
  const std::string& id = call.req.params.at(0);
  // isId guards the ::bigint cast, so a non-numeric path gives 404 rather than a database error.
  if (!games::isId(id) ||
      call.conn.query("SELECT 1 FROM coaching_notices WHERE id = $1::bigint AND coach_id = $2::bigint FOR UPDATE",
                      {id, call.user.id})
          .empty())
    throw ApiError(404, "notice_not_found");
  return id;
}

http::Response update(Call& call) {
  const object body = call.body();
  // The body is validated before ownership is checked, so a bad title gets 400 even for another
  // coach's notice. coalesce keeps the stored value for a null parameter. For example, {"body":
  // "x"} changes only the body and leaves the title as it was.
  const std::optional<std::string> title = body.contains("title") ? std::optional(titleMember(body)) : std::nullopt;
  const auto text = textMember(body, "body", kBodyChars, "invalid_body");
  const std::string id = ownNotice(call);
  call.conn.query("UPDATE coaching_notices SET title = coalesce($2, title), body = coalesce($3, body), "
                  "updated_at = now() WHERE id = $1::bigint",
                  {id, title, text});
  return http::Response::json(200, oneNotice(call, id));
}

http::Response remove(Call& call) {
  // ownNotice is evaluated as the argument, so for another coach's notice it throws 404 and
  // nothing is deleted.
  call.conn.query("DELETE FROM coaching_notices WHERE id = $1::bigint", {ownNotice(call)});
  return http::Response::noContent();
}

// What reaches the caller as a student: notices of coaches they accepted, to them or to all.
constexpr const char* kReaching =
    "JOIN coaching_relations r ON r.coach_id = n.coach_id AND r.student_id = $1::bigint AND r.status = 'accepted' "
    "WHERE (n.student_id IS NULL OR n.student_id = $1::bigint) ";

http::Response inbox(Call& call) {
  // The inner query picks the 200 newest notices that reach the caller, and the outer query adds a
  // seen flag for each. A notice drops out of the inbox once the relation is no longer accepted.
  auto rows = call.conn.query(
      "SELECT q.*, EXISTS (SELECT 1 FROM coaching_notice_seen x WHERE x.notice_id = q.id::bigint AND x.user_id = $1::bigint) "
      "FROM (" + noticeSelect() + kReaching + "ORDER BY n.id DESC LIMIT 200) q",
      {call.user.id});
  return http::Response::json(200, jsonRows(rows, [](const db::Result& r, int i) {
    object out = noticeJson(r, i);
    out["seen"] = r.boolean(i, 9);
    return out;
  }));
}

http::Response seen(Call& call) {
  const std::string& id = call.req.params.at(0);
  // This is the inbox's reach test with the notice id bound as $2, built once. The caller can mark
  // only notices that reach them; any other gives 404.
  static const std::string reaching = [] {
    std::string sql = "SELECT 1 FROM coaching_notices n ";
    sql.append(kReaching).append("AND n.id = $2::bigint");
    return sql;
  }();
  if (!games::isId(id) || call.conn.query(reaching, {call.user.id, id}).empty())
    throw ApiError(404, "notice_not_found");
  // ON CONFLICT DO NOTHING makes a repeated call harmless: the second call also answers 204.
  call.conn.query("INSERT INTO coaching_notice_seen (notice_id, user_id) VALUES ($1::bigint, $2::bigint) "
                  "ON CONFLICT DO NOTHING",
                  {id, call.user.id});
  return http::Response::noContent();
}

}  // namespace

void registerCoachingNoticeRoutes(http::Router& router, Context& ctx) {
  // Every route is wrapped in cloudFeature.
  router.add("GET", "/api/coaching/notices", cloudFeature(ctx, list));
  router.add("POST", "/api/coaching/notices", cloudFeature(ctx, create));
  router.add("GET", "/api/coaching/notices/inbox", cloudFeature(ctx, inbox));
  router.add("PATCH", "/api/coaching/notices/{id}", cloudFeature(ctx, update));
  router.add("DELETE", "/api/coaching/notices/{id}", cloudFeature(ctx, remove));
  router.add("POST", "/api/coaching/notices/{id}/seen", cloudFeature(ctx, seen));
}

}  // namespace vesklar::api
