// Moderation: users report other users (optionally about a collection of theirs, or a message they
// wrote in a live class) to the system administrators, who handle the reports; users block others.
// Cloud only (403 cloud_session locally).

#include "api/moderation.h"

#include <boost/json.hpp>

#include <algorithm>

#include "api/administrators.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "api/paging.h"
#include "db/sql_text.h"
#include "db/values.h"
#include "games/access.h"

namespace vesklar::api {

// True only when a row says blockerId blocks userId; the check runs one way, so userId blocking
// blockerId does not count.
bool isBlocked(db::Connection& conn, const std::string& blockerId, const std::string& userId) {
  return !conn.query("SELECT 1 FROM user_blocks WHERE blocker_id = $1::bigint AND blocked_id = $2::bigint",
                     {blockerId, userId})
              .empty();
}

namespace {

using boost::json::object;
using http::ApiError;

// The error code every route of this file hands to cloudOnly in registerModerationRoutes.
constexpr const char* kCloudSession = "cloud_session";
// A report's reason must equal one of these exactly; a missing reason becomes the empty string and
// is refused as invalid_reason.
const std::vector<std::string> kReasons = {"spam", "harassment", "inappropriate", "cheating", "impersonation", "other"};
// The statuses a report can be set to; "all" is accepted only as a filter in reports, never by
// handleReport.
const std::vector<std::string> kStatuses = {"open", "resolved", "dismissed"};
// Checked over a rolling day in report: with 19 reports in the last 24 hours the 20th is stored,
// and the 21st gets 429.
constexpr int kReportsPerDay = 20;
// Limit passed to textMember for the reporter's own details; a quoted class message is prepended
// after that check, so stored details can run longer.
constexpr std::size_t kDetailsChars = 2000;

// The other user a body names (`userId`); 404 user_not_found when unknown, 400 for oneself.
std::string otherUser(Call& call, const object& body) {
  const auto* value = body.if_contains("userId");
  const auto id = value ? db::idText(*value) : std::nullopt;
  // A missing userId, one that is not an id, and one with no user row all give the same 404; the
  // self check comes only after the user is known to exist.
  if (!id || !games::isId(*id) || call.conn.query("SELECT 1 FROM users WHERE id = $1::bigint", {*id}).empty())
    throw ApiError(404, "user_not_found");
  if (*id == call.user.id) throw ApiError(400, "invalid_subject");
  return *id;
}

// A message of a live class names its author's account (the coach's, or a signed-in student's seat);
// the report carries the message as it was written, since the class and its chat go when it ends.
struct ClassMessage {
  // The account id as text, taken from the coach or from the seat's user.
  std::string authorId;
  // The composed quote that report puts at the head of the details.
  std::string text;
};

// Gives nullopt only when classCode is absent; a classCode that is null or not a string, or a bad
// messageId, is 404 message_not_found rather than falling back to userId.
std::optional<ClassMessage> classMessage(Call& call, const object& body) {
  const auto* code = body.if_contains("classCode");
  if (!code) return std::nullopt;
  const auto* message = body.if_contains("messageId");
  const auto id = message ? db::idText(*message) : std::nullopt;
  if (!code->is_string() || !id || !games::isId(*id)) throw ApiError(404, "message_not_found");
  // The author is the class's coach when from_coach is set, else the seat's user; the LEFT JOIN
  // leaves that column NULL for a seat with no user. The code is matched against upper($1), and
  // the inner join with live_classes means a message whose class row is gone is not found.
  auto rows = call.conn.query(
      "SELECT CASE WHEN m.from_coach THEN c.coach_id ELSE s.user_id END::text, m.author, m.body, m.code "
      "FROM class_messages m JOIN live_classes c ON c.code = m.code LEFT JOIN class_seats s ON s.id = m.seat_id "
      "WHERE m.code = upper($1) AND m.id = $2::bigint",
      {std::string(code->as_string()), *id});
  if (rows.empty()) throw ApiError(404, "message_not_found");
  // A guest has no account to report: the coach removes guests from the class.
  if (rows.isNull(0, 0)) throw ApiError(400, "guest_message");
  // The reporter cannot report a message they wrote themselves.
  if (rows.text(0, 0) == call.user.id) throw ApiError(400, "invalid_subject");
  // Columns 3, 1 and 2 are the class code, author name and body: code AB12, author Ana and body hi
  // give "Live class AB12 · Ana: «hi»".
  return ClassMessage{rows.text(0, 0), "Live class " + rows.text(0, 3) + " · " + rows.text(0, 1) + ": «" + rows.text(0, 2) + "»"};
}

http::Response report(Call& call) {
  const object body = call.body();
  const auto message = classMessage(call, body);
  // A class message decides the subject, so any userId in the same body is ignored.
  const std::string subject = message ? message->authorId : otherUser(call, body);
  const std::string reason = optionalString(body, "reason", "invalid_reason").value_or("");
  if (std::find(kReasons.begin(), kReasons.end(), reason) == kReasons.end()) throw ApiError(400, "invalid_reason");
  std::string details = textMember(body, "details", kDetailsChars, "invalid_details").value_or("");
  // With a class message and details "rude", details become the quote, a newline, then "rude";
  // empty details leave just the quote.
  if (message) details = message->text + (details.empty() ? "" : "\n" + details);
  std::optional<std::string> collection;
  // An absent or null collectionId means the report names no collection.
  if (const auto* value = body.if_contains("collectionId"); value && !value->is_null()) {
    // Since the subject is never the reporter, the owner branch of the query cannot match, so the
    // reporter needs a collection_roles row on a collection the subject owns.
    collection = db::idText(*value);
    // Only a collection of the reported user, which the reporter can see, is named.
    if (!collection || !games::isId(*collection) ||
        call.conn.query("SELECT 1 FROM collections c LEFT JOIN collection_roles a ON a.collection_id = c.id "
                        "AND a.user_id = $3::bigint WHERE c.id = $1::bigint AND c.owner_id = $2::bigint "
                        "AND (a.user_id IS NOT NULL OR c.owner_id = $3::bigint)",
                        {*collection, subject, call.user.id})
            .empty())
      throw ApiError(404, "collection_not_found");
  }
  // An error thrown inside the transaction, such as 429, leaves no report behind.
  return db::transaction(call.conn, [&] {
    // Serialised per reporter, so two reports at once cannot both pass the day's count.
    call.conn.query("SELECT 1 FROM users WHERE id = $1::bigint FOR UPDATE", {call.user.id});
    auto today = call.conn.query(
        "SELECT count(*) FROM user_reports WHERE reporter_id = $1::bigint AND created_at > now() - interval '1 day'",
        {call.user.id});
    // count(*) arrives as the first cell of the only row.
    if (today.integer(0, 0) >= kReportsPerDay) throw ApiError(429, "rate_limited");
    auto made = call.conn.query(
        "INSERT INTO user_reports (reporter_id, subject_id, collection_id, reason, details) "
        "VALUES ($1::bigint, $2::bigint, $3::bigint, $4, $5) RETURNING id::text",
        {call.user.id, subject, collection, reason, details});
    return http::Response::json(201, object{{"id", made.text(0, 0)}});
  });
}

// Built once; its column order is what reportJson reads by index, and it ends with a space so a
// WHERE clause can be appended. The inner join on the subject drops reports whose subject row is
// gone, while reporter, handler and collection may be NULL.
const std::string& reportSelect() {
  static const std::string sql =
      "SELECT r.id::text, r.reporter_id::text, rp.username, r.subject_id::text, s.username, s.display_name, "
      "r.collection_id::text, c.name, r.reason, r.details, r.status, h.username, " +
      db::isoTime("r.handled_at") + ", " + db::isoTime("r.created_at") +
      " FROM user_reports r JOIN users s ON s.id = r.subject_id LEFT JOIN users rp ON rp.id = r.reporter_id "
      "LEFT JOIN users h ON h.id = r.handled_by LEFT JOIN collections c ON c.id = r.collection_id ";
  return sql;
}

// Reads row i; the columns that the query's LEFT JOINs or nullable fields can leave NULL go
// through textOrNull.
object reportJson(const db::Result& r, int i) {
  return object{{"id", r.text(i, 0)},
                {"reporterId", db::textOrNull(r, i, 1)},
                {"reporterName", db::textOrNull(r, i, 2)},
                {"subjectId", r.text(i, 3)},
                {"subjectName", r.text(i, 4)},
                {"subjectDisplayName", db::textOrNull(r, i, 5)},
                {"collectionId", db::textOrNull(r, i, 6)},
                {"collectionName", db::textOrNull(r, i, 7)},
                {"reason", r.text(i, 8)},
                {"details", r.text(i, 9)},
                {"status", r.text(i, 10)},
                {"handledByName", db::textOrNull(r, i, 11)},
                {"handledAt", db::textOrNull(r, i, 12)},
                {"createdAt", r.text(i, 13)}};
}

// GET /moderation/reports?status=open|resolved|dismissed|all (default open), newest first.
http::Response reports(Call& call) {
  if (!isSystemAdmin(call.conn, call.user.id)) throw ApiError(403, "system_admin_required");
  const ListPage page = readListPage(call.req);
  std::string status = call.req.queryParam("status").value_or("");
  // An empty status parameter counts as absent and falls back to open.
  if (status.empty()) status = "open";
  if (status != "all" && std::find(kStatuses.begin(), kStatuses.end(), status) == kStatuses.end())
    throw ApiError(400, "invalid_parameter");
  // $1 = 'all' lets one statement serve both the filtered and the unfiltered listing.
  auto rows = call.conn.query(reportSelect() +
                                  "WHERE $1 = 'all' OR r.status = $1 ORDER BY r.created_at DESC, r.id DESC "
                                  "OFFSET $2::bigint LIMIT $3::bigint",
                              {status, page.offset, page.limit});
  // The total uses the same filter without OFFSET and LIMIT, so the client can page through every
  // matching report.
  auto total = call.conn.query("SELECT count(*) FROM user_reports WHERE $1 = 'all' OR status = $1", {status});
  return http::Response::json(200, object{{"reports", jsonRows(rows, reportJson)}, {"total", total.integer(0, 0)}});
}

// PATCH /moderation/reports/{id} {status}
http::Response handleReport(Call& call) {
  if (!isSystemAdmin(call.conn, call.user.id)) throw ApiError(403, "system_admin_required");
  const std::string& id = call.req.params.at(0);
  if (!games::isId(id)) throw ApiError(404, "report_not_found");
  const std::string status = optionalString(call.body(), "status", "invalid_status").value_or("");
  if (std::find(kStatuses.begin(), kStatuses.end(), status) == kStatuses.end()) throw ApiError(400, "invalid_status");
  // Setting open clears handled_by and handled_at; any other status stamps the caller and now,
  // replacing an earlier handler.
  auto changed = call.conn.query(
      "UPDATE user_reports SET status = $2, handled_by = CASE WHEN $2 = 'open' THEN NULL ELSE $3::bigint END, "
      "handled_at = CASE WHEN $2 = 'open' THEN NULL ELSE now() END WHERE id = $1::bigint RETURNING id",
      {id, status, call.user.id});
  if (changed.empty()) throw ApiError(404, "report_not_found");
  // Read again through reportSelect so the answer carries the joined names, as reports does.
  auto rows = call.conn.query(reportSelect() + "WHERE r.id = $1::bigint", {id});
  return http::Response::json(200, reportJson(rows, 0));
}

// Ordered by lower(username), so the list sorts without regard to case.
boost::json::array blockList(db::Connection& conn, const std::string& userId) {
  auto rows = conn.query("SELECT u.id::text, u.username, u.display_name, " + db::isoTime("b.created_at") +
                             " FROM user_blocks b JOIN users u ON u.id = b.blocked_id WHERE b.blocker_id = $1::bigint "
                             "ORDER BY lower(u.username)",
                         {userId});
  return jsonRows(rows, [](const db::Result& r, int i) {
    return object{{"userId", r.text(i, 0)},
                  {"username", r.text(i, 1)},
                  {"displayName", db::textOrNull(r, i, 2)},
                  {"blockedAt", r.text(i, 3)}};
  });
}

http::Response blocks(Call& call) { return http::Response::json(200, blockList(call.conn, call.user.id)); }

http::Response block(Call& call) {
  const std::string other = otherUser(call, call.body());
  // ON CONFLICT DO NOTHING makes blocking an already blocked user succeed with the same list.
  call.conn.query("INSERT INTO user_blocks (blocker_id, blocked_id) VALUES ($1::bigint, $2::bigint) ON CONFLICT DO NOTHING",
                  {call.user.id, other});
  return http::Response::json(200, blockList(call.conn, call.user.id));
}

http::Response unblock(Call& call) {
  const std::string& other = call.req.params.at(0);
  // A non-id gets 404 without a query; an id that is not blocked still gets 200 and the current
  // list.
  if (!games::isId(other)) throw ApiError(404, "user_not_found");
  call.conn.query("DELETE FROM user_blocks WHERE blocker_id = $1::bigint AND blocked_id = $2::bigint",
                  {call.user.id, other});
  return http::Response::json(200, blockList(call.conn, call.user.id));
}

}  // namespace

// Every route is wrapped by cloudOnly with kCloudSession, so the local mode refuses each one.
void registerModerationRoutes(http::Router& router, Context& ctx) {
  router.add("POST", "/api/moderation/report", cloudOnly(ctx, kCloudSession, report));
  router.add("GET", "/api/moderation/reports", cloudOnly(ctx, kCloudSession, reports));
  router.add("PATCH", "/api/moderation/reports/{id}", cloudOnly(ctx, kCloudSession, handleReport));
  router.add("GET", "/api/moderation/blocks", cloudOnly(ctx, kCloudSession, blocks));
  router.add("POST", "/api/moderation/blocks", cloudOnly(ctx, kCloudSession, block));
  router.add("DELETE", "/api/moderation/blocks/{userId}", cloudOnly(ctx, kCloudSession, unblock));
}

}  // namespace vesklar::api
