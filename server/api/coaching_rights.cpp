// The rights of coaching (relations, group roles), the person a body names, and what the coaching
// families tell people.

#include "api/coaching.h"

#include "api/body_readers.h"
#include "api/moderation.h"
#include "api/preferences.h"
#include "db/values.h"
#include "games/access.h"
#include "http/message.h"

namespace vesklar::api {

using http::ApiError;

// A non-null userId takes precedence, and emailOrNick is read only without it. An id that names no
// user ends in 404. For the text form, the ORDER BY ranks a user-name match first. So if one
// person's user name equals another's address, the user-name owner is chosen. The block check runs
// before the self check.
std::string namedPerson(db::Connection& conn, const boost::json::object& body, const std::string& callerId) {
  std::optional<std::string> found;
  if (const auto* value = body.if_contains("userId"); value && !value->is_null()) {
    const auto id = db::idText(*value);
    if (id && games::isId(*id) && !conn.query("SELECT 1 FROM users WHERE id = $1::bigint", {*id}).empty()) found = id;
  } else {
    const std::string who = db::trim(optionalString(body, "emailOrNick", "invalid_parameter").value_or(""));
    if (!who.empty()) {
      auto rows = conn.query("SELECT id::text FROM users WHERE lower(username) = lower($1) OR lower(email) = lower($1) "
                             "ORDER BY lower(username) = lower($1) DESC LIMIT 1",
                             {who});
      if (!rows.empty()) found = rows.text(0, 0);
    }
  }
  // Whoever blocked the caller does not exist for them.
  if (!found || isBlocked(conn, *found, callerId)) throw ApiError(404, "user_not_found");
  if (*found == callerId) throw ApiError(400, "invite_self");
  return *found;
}

void giveDefaultGoals(db::Connection& conn, const std::string& coachId, const std::string& studentId) {
  // With no defaults row for the coach, nothing happens.
  auto defaults = conn.query("SELECT goals::text FROM coaching_student_defaults WHERE coach_id = $1::bigint", {coachId});
  if (defaults.empty()) return;
  const boost::json::value goals = boost::json::parse(defaults.text(0, 0));
  mergePreferences(
      conn, studentId,
      [&](const boost::json::object& stored) {
        // An empty object merges nothing, so a student who already has trainingGoals keeps them.
        return stored.contains("trainingGoals") ? boost::json::object{} : boost::json::object{{"trainingGoals", goals}};
      },
      "", {}, GoalsChangedBy{coachId, "coach"});
}

// isId guards the ::bigint cast. Only an accepted relation passes; a pending one gives 403 like no
// relation at all.
void requireStudent(db::Connection& conn, const std::string& coachId, const std::string& studentId) {
  if (!games::isId(studentId) ||
      conn.query("SELECT 1 FROM coaching_relations WHERE coach_id = $1::bigint AND student_id = $2::bigint "
                 "AND status = 'accepted'",
                 {coachId, studentId})
          .empty())
    throw ApiError(403, "not_your_student");
}

// On false, role is left as the caller set it.
bool parseGroupRole(std::string_view text, GroupRole& role) {
  if (text == "reader") role = GroupRole::Reader;
  else if (text == "editor") role = GroupRole::Editor;
  else if (text == "admin") role = GroupRole::Admin;
  else return false;
  return true;
}

GroupRole requireGroupRole(db::Connection& conn, const std::string& groupId, const std::string& userId,
                           GroupRole needed) {
  if (!games::isId(groupId)) throw ApiError(404, "group_not_found");
  auto rows = conn.query("SELECT role, status FROM group_members WHERE group_id = $1::bigint AND user_id = $2::bigint",
                         {groupId, userId});
  if (rows.empty()) throw ApiError(404, "group_not_found");
  if (rows.text(0, 1) != "accepted") throw ApiError(403, "group_invite_pending");
  // Stored text that parseGroupRole rejects leaves the role at Reader.
  GroupRole role = GroupRole::Reader;
  parseGroupRole(rows.text(0, 0), role);
  // This relies on the enum order Reader < Editor < Admin. For example, an editor needing Admin
  // gets group_admin_required, and a reader needing Editor gets group_read_only.
  if (role < needed) throw ApiError(403, needed == GroupRole::Admin ? "group_admin_required" : "group_read_only");
  return role;
}

void notifyUser(db::Connection& conn, const std::string& userId, const char* kind, const boost::json::object& payload) {
  // The payload travels as JSON text and is cast to jsonb.
  conn.query("SELECT vesklar_notify($1::bigint, $2, $3::jsonb)", {userId, std::string(kind), boost::json::serialize(payload)});
}

void giveOpenGroupWork(db::Connection& conn, const std::string& groupId, const std::string& userId) {
  // DISTINCT ON keeps one row per group work. Ordering by status = 'cancelled' puts non-cancelled
  // rows first (false sorts first), then lowest id. So a work is dropped only when all its rows
  // are cancelled. For example, with rows 10 cancelled and 12 open, row 12 is copied. Work due
  // today still counts. Work the member coaches themselves or already holds is skipped.
  conn.query(
      "INSERT INTO assignments (coach_id, student_id, group_id, group_work, kind, title, notes, due_date, "
      "  collection_id, game_id, fen, lesson_slug) "
      "SELECT w.coach_id, $2::bigint, w.group_id, w.group_work, w.kind, w.title, w.notes, w.due_date, "
      "       w.collection_id, w.game_id, w.fen, w.lesson_slug "
      "FROM (SELECT DISTINCT ON (group_work) * FROM assignments WHERE group_id = $1::bigint AND group_work IS NOT NULL "
      "      ORDER BY group_work, status = 'cancelled', id) w "
      "WHERE w.status <> 'cancelled' AND (w.due_date IS NULL OR w.due_date >= current_date) "
      "  AND w.coach_id <> $2::bigint "
      "  AND NOT EXISTS (SELECT 1 FROM assignments a WHERE a.group_work = w.group_work AND a.student_id = $2::bigint)",
      {groupId, userId});
}

void postGroupCard(db::Connection& conn, const std::string& groupId, const std::string& userId,
                   const boost::json::object& payload) {
  // The card is inserted first, so its id can go in each notification.
  auto made = conn.query(
      "INSERT INTO group_messages (group_id, user_id, payload) VALUES ($1::bigint, $2::bigint, $3::jsonb) RETURNING id::text",
      {groupId, userId, boost::json::serialize(payload)});
  // Muted members and the author are not disturbed; the message still counts as unread for them.
  conn.query(
      "SELECT vesklar_notify(m.user_id, 'group:message', "
      "  json_build_object('groupId', $1::text, 'messageId', $3::text)::jsonb) "
      "FROM group_members m WHERE m.group_id = $1::bigint AND m.status = 'accepted' AND NOT m.muted "
      "  AND m.user_id <> $2::bigint",
      {groupId, userId, made.text(0, 0)});
}

}  // namespace vesklar::api
