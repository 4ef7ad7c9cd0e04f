// Work a coach hands out: to accepted students one by one, or to a group they administer (one
// assignment per member, each followed on its own). Students complete and reopen their work; coaches
// edit, cancel, reopen and delete it. Cloud only.

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>

#include "api/coaching.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "db/sql_text.h"
#include "db/values.h"
#include "games/access.h"
#include "vesklar/chess/fen.h"

namespace vesklar::api {

namespace {

using boost::json::object;
using http::ApiError;

// `create` accepts only these kinds. `targetOf` reads no target for "free", so such work points at
// nothing.
constexpr std::array<std::string_view, 6> kKinds = {"lesson", "repertoire", "collection", "game", "position", "free"};
// Character caps passed to `textMember`: the title, the coach's notes, and the student's note on
// completion.
constexpr std::size_t kTitleChars = 200;
constexpr std::size_t kNotesChars = 4000;
constexpr std::size_t kNoteChars = 2000;

// Built once into a function-local static. Callers append their own WHERE and ORDER BY. Columns
// 0–22 are read by index in `assignmentJson`, so reordering the list means changing both. A
// person's name falls back to the username when `display_name` is null or empty.
const std::string& assignmentSelect() {
  static const std::string sql =
      "SELECT a.id::text, a.kind, a.title, a.notes, a.due_date::text, a.status, a.coach_id::text, "
      "coalesce(nullif(co.display_name, ''), co.username), a.student_id::text, "
      "coalesce(nullif(st.display_name, ''), st.username), a.group_id::text, g.name, a.group_work::text, " +
      db::isoTime("a.completed_at") + ", a.student_note, " + db::isoTime("a.created_at") +
      ", a.collection_id::text, c.name, a.game_id::text, ga.white, ga.black, a.fen, a.lesson_slug "
      "FROM assignments a JOIN users co ON co.id = a.coach_id JOIN users st ON st.id = a.student_id "
      "LEFT JOIN training_groups g ON g.id = a.group_id LEFT JOIN collections c ON c.id = a.collection_id "
      "LEFT JOIN games ga ON ga.id = a.game_id ";
  return sql;
}

// Columns 16–20 become nested `collection` and `game` objects, or null when the id column is null.
// The name, white and black columns are read only when that id is present.
object assignmentJson(const db::Result& r, int i) {
  object out{{"id", r.text(i, 0)},         {"kind", r.text(i, 1)},
             {"title", r.text(i, 2)},      {"notes", db::textOrNull(r, i, 3)},
             {"dueDate", db::textOrNull(r, i, 4)}, {"status", r.text(i, 5)},
             {"coachId", r.text(i, 6)},    {"coachName", r.text(i, 7)},
             {"studentId", r.text(i, 8)},  {"studentName", r.text(i, 9)},
             {"groupId", db::textOrNull(r, i, 10)}, {"groupName", db::textOrNull(r, i, 11)},
             {"groupWork", db::textOrNull(r, i, 12)}, {"completedAt", db::textOrNull(r, i, 13)},
             {"studentNote", db::textOrNull(r, i, 14)}, {"createdAt", r.text(i, 15)},
             {"fen", db::textOrNull(r, i, 21)}, {"lessonSlug", db::textOrNull(r, i, 22)}};
  out["collection"] = r.isNull(i, 16) ? boost::json::value(nullptr)
                                      : boost::json::value(object{{"id", r.text(i, 16)}, {"name", r.text(i, 17)}});
  out["game"] = r.isNull(i, 18) ? boost::json::value(nullptr)
                                : boost::json::value(object{{"id", r.text(i, 18)}, {"white", r.text(i, 19)},
                                                            {"black", r.text(i, 20)}});
  return out;
}

// GET /assignments?role=coach|student&status=open|done|cancelled|all (default open); both roles when
// none is named. Nearest due date first, undated ones after.
http::Response list(Call& call) {
  // A missing or empty `role` means both sides. A missing or empty `status` means open.
  const std::string role = call.req.queryParam("role").value_or("");
  std::string status = call.req.queryParam("status").value_or("");
  if (status.empty()) status = "open";
  if (role != "" && role != "coach" && role != "student") throw ApiError(400, "invalid_parameter");
  if (status != "all" && status != "open" && status != "done" && status != "cancelled")
    throw ApiError(400, "invalid_parameter");
  // With `$2` empty, both `<> 'student'` and `<> 'coach'` hold, so rows as coach or as student
  // match. "coach" turns off the student branch, and "student" turns off the coach branch. Ties on
  // due date go to the newest creation, then to the highest id.
  auto rows = call.conn.query(
      assignmentSelect() +
          "WHERE ((a.coach_id = $1::bigint AND $2 <> 'student') OR (a.student_id = $1::bigint AND $2 <> 'coach')) "
          "AND ($3 = 'all' OR a.status = $3) ORDER BY a.due_date NULLS LAST, a.created_at DESC, a.id DESC",
      {call.user.id, role, status});
  return http::Response::json(200, jsonRows(rows, assignmentJson));
}

http::Response pendingCount(Call& call) {
  // `count(*)` returns one row even when nothing matches, so reading row 0 gives 0 rather than
  // failing.
  auto rows = call.conn.query("SELECT count(*) FROM assignments WHERE student_id = $1::bigint AND status = 'open'",
                              {call.user.id});
  return http::Response::json(200, object{{"count", rows.integer(0, 0)}});
}

// Gregorian leap rule: 2000 is a leap year, but 1900 is not (divisible by 100 but not by 400), so
// February 29 of 1900 is refused.
bool realDay(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// A calendar date YYYY-MM-DD of a day that exists; null or "" clears it; 400 invalid_date otherwise.
std::optional<std::string> dueDateMember(const object& body) {
  const auto* value = body.if_contains("dueDate");
  // Absent, null and "" all give nullopt. In `edit` this clears the date, because `setDue` is true
  // whenever the key is present.
  if (!value || value->is_null() || (value->is_string() && value->as_string().empty())) return std::nullopt;
  // Exactly 10 characters, with dashes at positions 4 and 7 and digits elsewhere. A well-formed
  // 30th of February passes this shape test and is caught by `realDay`.
  if (!value->is_string() || value->as_string().size() != 10) throw ApiError(400, "invalid_date");
  const std::string text(value->as_string());
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((i == 4 || i == 7) ? text[i] != '-' : !std::isdigit(static_cast<unsigned char>(text[i])))
      throw ApiError(400, "invalid_date");
  // `std::stoi` only sees digit runs here, because of the loop above.
  if (!realDay(std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)), std::stoi(text.substr(8, 2))))
    throw ApiError(400, "invalid_date");
  return text;
}

std::string titleMember(const object& body) {
  // A missing or empty title is a 400. `edit` calls this only when the key is present, since a
  // title cannot be cleared.
  const auto title = textMember(body, "title", kTitleChars, "invalid_title");
  if (!title || title->empty()) throw ApiError(400, "invalid_title");
  return *title;
}

std::optional<std::string> notesMember(const object& body) {
  auto notes = textMember(body, "notes", kNotesChars, "invalid_notes");
  // Empty notes are stored as NULL rather than "".
  if (notes && notes->empty()) notes.reset();
  return notes;
}

// What a kind of work points at: one target, checked against what the coach may read.
struct Target {
  // Only the member that matches the kind is set. "free" leaves all four empty, and all four are
  // written as given.
  std::optional<std::string> collection, game, fen, lesson;
};

Target targetOf(Call& call, const std::string& kind, const object& body) {
  Target t;
  if (kind == "collection" || kind == "repertoire") {
    const std::string id = idMember(body, "collectionId", "invalid_target");
    games::requireCollectionRole(call.conn, id, call.user.id, games::Role::Reader);
    auto c = call.conn.query(
        "SELECT history_year IS NOT NULL, uses && ARRAY['repertoire_white', 'repertoire_black'] FROM collections "
        "WHERE id = $1::bigint",
        {id});
    // Collections with `history_year` set are refused for both kinds. "repertoire" also needs
    // `uses` to include one of the two repertoire values.
    if (c.boolean(0, 0)) throw ApiError(400, "invalid_target");
    if (kind == "repertoire" && !c.boolean(0, 1)) throw ApiError(400, "not_repertoire");
    t.collection = id;
  } else if (kind == "game") {
    const std::string id = idMember(body, "gameId", "invalid_target");
    games::requireGameRole(call.conn, id, call.user.id, games::Role::Reader);
    t.game = id;
  } else if (kind == "position") {
    const std::string fen = db::trim(optionalString(body, "fen", "invalid_fen").value_or(""));
    // Trimmed first, then capped at 100 characters and checked by `chess::validateFen`.
    if (fen.empty() || fen.size() > 100 || !chess::validateFen(fen).ok) throw ApiError(400, "invalid_fen");
    t.fen = fen;
  } else if (kind == "lesson") {
    const std::string slug = optionalString(body, "lessonSlug", "invalid_target").value_or("");
    // Accepts 1–120 characters of lowercase letters, digits and hyphens. "rook-endings-2" passes,
    // while "Rook" or "" fails.
    const bool plain = !slug.empty() && slug.size() <= 120 && std::all_of(slug.begin(), slug.end(), [](char ch) {
      return std::islower(static_cast<unsigned char>(ch)) || std::isdigit(static_cast<unsigned char>(ch)) || ch == '-';
    });
    if (!plain) throw ApiError(400, "invalid_target");
    t.lesson = slug;
  }
  return t;
}

// The recipients: accepted students named in studentIds, or the accepted members of a group the
// caller administers (but the caller); 400 invalid_recipients for neither or both.
struct Recipients {
  std::vector<std::string> students;
  std::optional<std::string> group;
};

Recipients recipientsOf(Call& call, const object& body) {
  // A member set to null counts as absent. Sending both members or neither is a 400.
  const bool hasStudents = body.contains("studentIds") && !body.at("studentIds").is_null();
  const bool hasGroup = body.contains("groupId") && !body.at("groupId").is_null();
  if (hasStudents == hasGroup) throw ApiError(400, "invalid_recipients");
  Recipients out;
  if (hasStudents) {
    out.students = idList(body, "studentIds", "invalid_recipients");
    if (out.students.empty()) throw ApiError(400, "invalid_recipients");
    // Every named student is checked against the caller before anything is written.
    for (const auto& id : out.students) requireStudent(call.conn, call.user.id, id);
    return out;
  }
  out.group = idMember(body, "groupId", "invalid_recipients");
  requireGroupRole(call.conn, *out.group, call.user.id, GroupRole::Admin);
  // Only accepted members other than the caller receive the work. A group with no other accepted
  // member yields an empty list, so `create` then inserts no assignment but still posts the group
  // card.
  auto members = call.conn.query(
      "SELECT user_id::text FROM group_members WHERE group_id = $1::bigint AND status = 'accepted' "
      "AND user_id <> $2::bigint ORDER BY user_id",
      {*out.group, call.user.id});
  for (int i = 0; i < members.rows(); ++i) out.students.push_back(members.text(i, 0));
  return out;
}

// POST /assignments: 201 {created, warnings}; warnings name the students who cannot open the work's
// collection (with their relation, so the coach may share it at once).
http::Response create(Call& call) {
  // Every field is checked before the transaction opens, so any bad field writes nothing.
  const object body = call.body();
  const std::string kind = optionalString(body, "kind", "invalid_kind").value_or("");
  if (std::find(kKinds.begin(), kKinds.end(), kind) == kKinds.end()) throw ApiError(400, "invalid_kind");
  const std::string title = titleMember(body);
  const auto notes = notesMember(body);
  const auto due = dueDateMember(body);
  const Target target = targetOf(call, kind, body);
  const Recipients to = recipientsOf(call, body);

  auto made = db::transaction(call.conn, [&] {
    std::optional<std::string> work;
    // One value drawn from the assignments' own sequence is stored as `group_work` on every
    // member's row, which ties them together as one piece of group work. Work sent to named
    // students leaves it null.
    if (to.group) work = call.conn.query("SELECT nextval('assignments_id_seq')::text").text(0, 0);
    std::vector<std::string> ids;
    for (const auto& student : to.students) {
      auto row = call.conn.query(
          "INSERT INTO assignments (coach_id, student_id, group_id, group_work, kind, title, notes, due_date, "
          "collection_id, game_id, fen, lesson_slug) VALUES ($1::bigint, $2::bigint, $3::bigint, $4::bigint, $5, $6, "
          "$7, $8::date, $9::bigint, $10::bigint, $11, $12) RETURNING id::text",
          {call.user.id, student, to.group, work, kind, title, notes, due, target.collection, target.game, target.fen,
           target.lesson});
      ids.push_back(row.text(0, 0));
      // Each student's notice is issued inside the transaction, right after their row is inserted.
      notifyUser(call.conn, student, "assignment:new", object{{"assignmentId", ids.back()}});
    }
    // Posted once per group hand-out, after all members' rows exist.
    if (to.group && work)
      postGroupCard(call.conn, *to.group, call.user.id,
                    object{{"kind", "homework"}, {"groupWork", *work}, {"title", title}, {"workKind", kind}});
    return ids;
  });

  boost::json::array warnings;
  if (target.collection) {
    // Runs after the commit. It lists recipients who neither own the collection nor have a
    // `collection_roles` row for it, ordered by lowercased username. `relationId` is the caller's
    // accepted coaching relation with that student, or null when there is none.
    auto blind = call.conn.query(
        "SELECT u.id::text, coalesce(nullif(u.display_name, ''), u.username), r.id::text FROM users u "
        "LEFT JOIN coaching_relations r ON r.coach_id = $2::bigint AND r.student_id = u.id AND r.status = 'accepted' "
        "JOIN collections c ON c.id = $3::bigint "
        "LEFT JOIN collection_roles a ON a.collection_id = c.id AND a.user_id = u.id "
        "WHERE u.id = ANY($1::bigint[]) AND c.owner_id <> u.id AND a.user_id IS NULL ORDER BY lower(u.username)",
        {db::arrayLiteral(to.students), call.user.id, *target.collection});
    warnings = jsonRows(blind, [](const db::Result& r, int i) {
      return object{{"code", "no_access"}, {"userId", r.text(i, 0)}, {"name", r.text(i, 1)},
                    {"relationId", db::textOrNull(r, i, 2)}};
    });
  }
  // Re-reads the new rows by id so the answer has the same shape as `list`. An empty id list
  // returns no rows.
  auto rows = call.conn.query(assignmentSelect() + "WHERE a.id = ANY($1::bigint[]) ORDER BY a.id",
                              {db::arrayLiteral(made)});
  return http::Response::json(201, object{{"created", jsonRows(rows, assignmentJson)}, {"warnings", warnings}});
}

struct Party {
  std::string id, coachId, studentId, status;
  // These say which side of the assignment the caller is on. Both are true only if `coach_id`
  // equals `student_id`.
  bool coach = false, student = false;
};

// An assignment the caller gave or received, locked for the change; 404 assignment_not_found otherwise.
Party partyOf(Call& call) {
  const std::string& id = call.req.params.at(0);
  // A malformed id gets the same 404 as an assignment the caller has no part in.
  if (!games::isId(id)) throw ApiError(404, "assignment_not_found");
  // `FOR UPDATE` holds the row until the surrounding transaction ends, so every caller runs this
  // inside `db::transaction`.
  auto rows = call.conn.query(
      "SELECT coach_id::text, student_id::text, status FROM assignments WHERE id = $1::bigint "
      "AND (coach_id = $2::bigint OR student_id = $2::bigint) FOR UPDATE",
      {id, call.user.id});
  if (rows.empty()) throw ApiError(404, "assignment_not_found");
  Party p{id, rows.text(0, 0), rows.text(0, 1), rows.text(0, 2)};
  p.coach = p.coachId == call.user.id;
  p.student = p.studentId == call.user.id;
  return p;
}

http::Response answerOne(Call& call, const std::string& id) {
  // Called after the transaction, so it reads the committed row.
  auto rows = call.conn.query(assignmentSelect() + "WHERE a.id = $1::bigint", {id});
  return http::Response::json(200, assignmentJson(rows, 0));
}

// PATCH /assignments/{id} {title, notes, dueDate, status: "cancelled"}: the coach's changes.
http::Response edit(Call& call) {
  const object body = call.body();
  const std::string id = db::transaction(call.conn, [&] {
    const Party p = partyOf(call);
    if (!p.coach) throw ApiError(403, "coach_only");
    // The only status a coach may set is "cancelled", and only from open. Other fields may change
    // in any status.
    if (body.contains("status")) {
      if (optionalString(body, "status", "invalid_status").value_or("") != "cancelled")
        throw ApiError(400, "invalid_status");
      if (p.status != "open") throw ApiError(409, "assignment_not_open");
    }
    const std::optional<std::string> title =
        body.contains("title") ? std::optional<std::string>(titleMember(body)) : std::nullopt;
    // These presence flags separate "not sent", which keeps the old value, from "sent empty or
    // null", which clears it. For example, {"notes": ""} gives `setNotes` true and null notes, so
    // the column becomes NULL.
    const bool setNotes = body.contains("notes"), setDue = body.contains("dueDate");
    const auto notes = notesMember(body);
    const auto due = dueDateMember(body);
    call.conn.query(
        "UPDATE assignments SET title = coalesce($2, title), notes = CASE WHEN $3 THEN $4 ELSE notes END, "
        "due_date = CASE WHEN $5 THEN $6::date ELSE due_date END, "
        "status = CASE WHEN $7 THEN 'cancelled' ELSE status END, updated_at = now() WHERE id = $1::bigint",
        {p.id, title, setNotes ? "true" : "false", notes, setDue ? "true" : "false", due,
         body.contains("status") ? "true" : "false"});
    return p.id;
  });
  return answerOne(call, id);
}

// POST /assignments/{id}/complete {note}: the student marks open work done.
http::Response complete(Call& call) {
  // The body may be absent. A note that is empty is stored as NULL.
  const object body = call.optionalBody();
  auto note = textMember(body, "note", kNoteChars, "invalid_note");
  if (note && note->empty()) note.reset();
  const Party done = db::transaction(call.conn, [&] {
    const Party p = partyOf(call);
    if (!p.student) throw ApiError(403, "student_only");
    if (p.status != "open") throw ApiError(409, "assignment_not_open");
    call.conn.query(
        "UPDATE assignments SET status = 'done', completed_at = now(), student_note = $2, updated_at = now() "
        "WHERE id = $1::bigint",
        {p.id, note});
    return p;
  });
  // Sent after the commit, to the coach only.
  notifyUser(call.conn, done.coachId, "assignment:done", object{{"assignmentId", done.id}});
  return answerOne(call, done.id);
}

// POST /assignments/{id}/reopen: done or cancelled work is open again, for either party.
http::Response reopen(Call& call) {
  const Party p = db::transaction(call.conn, [&] {
    const Party p = partyOf(call);
    // Done or cancelled work reopens. `completed_at` is cleared, but `student_note` is kept.
    if (p.status == "open") throw ApiError(409, "assignment_open");
    call.conn.query(
        "UPDATE assignments SET status = 'open', completed_at = NULL, updated_at = now() WHERE id = $1::bigint", {p.id});
    return p;
  });
  // The notice goes to the other party: the coach when the student reopened, otherwise the
  // student. It reuses the "assignment:new" event.
  notifyUser(call.conn, p.student ? p.coachId : p.studentId, "assignment:new", object{{"assignmentId", p.id}});
  return answerOne(call, p.id);
}

http::Response remove(Call& call) {
  db::transaction(call.conn, [&] {
    const Party p = partyOf(call);
    // Only the coach may delete. No notice is sent.
    if (!p.coach) throw ApiError(403, "coach_only");
    call.conn.query("DELETE FROM assignments WHERE id = $1::bigint", {p.id});
  });
  return http::Response::noContent();
}

}  // namespace

// Every route is wrapped in `cloudFeature`.
void registerAssignmentRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/assignments", cloudFeature(ctx, list));
  router.add("POST", "/api/assignments", cloudFeature(ctx, create));
  router.add("GET", "/api/assignments/pending-count", cloudFeature(ctx, pendingCount));
  router.add("PATCH", "/api/assignments/{id}", cloudFeature(ctx, edit));
  router.add("DELETE", "/api/assignments/{id}", cloudFeature(ctx, remove));
  router.add("POST", "/api/assignments/{id}/complete", cloudFeature(ctx, complete));
  router.add("POST", "/api/assignments/{id}/reopen", cloudFeature(ctx, reopen));
}

}  // namespace vesklar::api
