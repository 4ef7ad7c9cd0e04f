// Training groups: the group itself, its members and their roles, invitations and muting. The chat,
// the group's homework and its shared collections are in group_chat.cpp. Cloud only.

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

// Character limits passed to textMember for a group's name and description.
constexpr std::size_t kNameChars = 80;
constexpr std::size_t kDescriptionChars = 2000;

// The groups of a user with what waits for them in each: unread messages (not theirs), open homework,
// and for admins the invitations not yet accepted.
const std::string& groupSelect() {
  // Shared SELECT for one user's groups, with $1 the user id; callers append WHERE or ORDER BY.
  // The join keeps only groups where that user is accepted, so pending invitees see none here.
  // After id, name, description, owner, role and muted come four counts. These are accepted
  // members; unread messages (above last_read_message and not written by the user, IS DISTINCT
  // FROM counting null authors too); the user's open assignments in the group; and pending
  // invitations. The last column is the creation time.
  static const std::string sql =
      "SELECT g.id::text, g.name, g.description, g.owner_id::text, m.role, m.muted, "
      "(SELECT count(*) FROM group_members x WHERE x.group_id = g.id AND x.status = 'accepted'), "
      "(SELECT count(*) FROM group_messages x WHERE x.group_id = g.id AND x.id > m.last_read_message "
      "   AND x.user_id IS DISTINCT FROM m.user_id), "
      "(SELECT count(*) FROM assignments x WHERE x.group_id = g.id AND x.student_id = m.user_id AND x.status = 'open'), "
      "(SELECT count(*) FROM group_members x WHERE x.group_id = g.id AND x.status = 'pending'), " +
      db::isoTime("g.created_at") +
      " FROM training_groups g JOIN group_members m ON m.group_id = g.id AND m.user_id = $1::bigint "
      "AND m.status = 'accepted' ";
  return sql;
}

// pendingInvites reaches admins only; every other role gets 0 even when invitations wait. ownerId
// may be null.
object groupJson(const db::Result& r, int i) {
  const bool admin = r.text(i, 4) == "admin";
  return object{{"id", r.text(i, 0)},
                {"name", r.text(i, 1)},
                {"description", r.text(i, 2)},
                {"ownerId", db::textOrNull(r, i, 3)},
                {"role", r.text(i, 4)},
                {"muted", r.boolean(i, 5)},
                {"memberCount", r.integer(i, 6)},
                {"unread", r.integer(i, 7)},
                {"openHomework", r.integer(i, 8)},
                {"pendingInvites", admin ? r.integer(i, 9) : 0},
                {"createdAt", r.text(i, 10)}};
}

// One group as the current user sees it. 404 group_not_found also covers a group they are only
// invited to.
object oneGroup(Call& call, const std::string& id) {
  auto rows = call.conn.query(groupSelect() + "WHERE g.id = $2::bigint", {call.user.id, id});
  if (rows.empty()) throw ApiError(404, "group_not_found");
  return groupJson(rows, 0);
}

http::Response groups(Call& call) {
  // Sorted by name ignoring case, with id breaking ties so equal names keep a stable order.
  auto rows = call.conn.query(groupSelect() + "ORDER BY lower(g.name), g.id", {call.user.id});
  return http::Response::json(200, jsonRows(rows, groupJson));
}

// Invitations waiting for the user, and unread messages of the groups they did not mute.
http::Response pendingCount(Call& call) {
  // Adds two counts: invitations still pending for the user, and unread messages (newer than
  // last_read_message, not their own) in accepted groups they did not mute. Example: two
  // invitations plus three unread messages in one unmuted group give 5; unread messages in a muted
  // group add nothing.
  auto rows = call.conn.query(
      "SELECT (SELECT count(*) FROM group_members WHERE user_id = $1::bigint AND status = 'pending') + "
      "(SELECT count(*) FROM group_members m JOIN group_messages x ON x.group_id = m.group_id "
      "   AND x.id > m.last_read_message AND x.user_id IS DISTINCT FROM m.user_id "
      " WHERE m.user_id = $1::bigint AND m.status = 'accepted' AND NOT m.muted)",
      {call.user.id});
  return http::Response::json(200, object{{"count", rows.integer(0, 0)}});
}

// A name is required and must be non-empty; textMember applies the 80-character cap and reports
// with invalid_group_name.
std::string nameMember(const object& body) {
  const auto name = textMember(body, "name", kNameChars, "invalid_group_name");
  if (!name || name->empty()) throw ApiError(400, "invalid_group_name");
  return *name;
}

http::Response create(Call& call) {
  const object body = call.body();
  const std::string name = nameMember(body);
  const std::string description = textMember(body, "description", kDescriptionChars, "invalid_description").value_or("");
  // The group and its creator's membership are written together, so a new group starts with its
  // creator as an accepted admin. The reply is read after commit.
  const std::string id = db::transaction(call.conn, [&] {
    auto made = call.conn.query(
        "INSERT INTO training_groups (owner_id, name, description) VALUES ($1::bigint, $2, $3) RETURNING id::text",
        {call.user.id, name, description});
    call.conn.query(
        "INSERT INTO group_members (group_id, user_id, role, status) VALUES ($1::bigint, $2::bigint, 'admin', 'accepted')",
        {made.text(0, 0), call.user.id});
    return made.text(0, 0);
  });
  return http::Response::json(201, oneGroup(call, id));
}

// withPending is passed as the text "true" or "false" for $2; pending rows appear only when it is
// true. Sorting is by status text ('accepted' before 'pending'), then admin, editor, reader by
// array position, then username ignoring case. A role outside the array gets null from
// array_position and sorts after the others, since ascending order in PostgreSQL puts nulls last.
boost::json::array members(Call& call, const std::string& id, bool withPending) {
  auto rows = call.conn.query(
      "SELECT u.id::text, coalesce(nullif(u.display_name, ''), u.username), u.username, m.role, m.status, "
      "u.avatar IS NOT NULL FROM group_members m JOIN users u ON u.id = m.user_id "
      "WHERE m.group_id = $1::bigint AND ($2 OR m.status = 'accepted') "
      "ORDER BY m.status, array_position(ARRAY['admin', 'editor', 'reader'], m.role), lower(u.username)",
      {id, withPending ? "true" : "false"});
  return jsonRows(rows, [](const db::Result& r, int i) {
    return object{{"userId", r.text(i, 0)}, {"name", r.text(i, 1)},   {"username", r.text(i, 2)},
                  {"role", r.text(i, 3)},   {"status", r.text(i, 4)}, {"hasAvatar", r.boolean(i, 5)}};
  });
}

// GET /groups/{id}: the group with its members; admins also see who is invited.
http::Response group(Call& call) {
  const std::string& id = call.req.params.at(0);
  // Every member sees the accepted list; only admins also get pending invitations.
  const GroupRole role = requireGroupRole(call.conn, id, call.user.id, GroupRole::Reader);
  object out = oneGroup(call, id);
  out["members"] = members(call, id, role == GroupRole::Admin);
  return http::Response::json(200, out);
}

http::Response edit(Call& call) {
  const std::string& id = call.req.params.at(0);
  requireGroupRole(call.conn, id, call.user.id, GroupRole::Admin);
  const object body = call.body();
  // name is validated only when the key is present. An absent name or description is null, and
  // coalesce then keeps the stored value.
  const std::optional<std::string> name = body.contains("name") ? std::optional(nameMember(body)) : std::nullopt;
  const auto description = textMember(body, "description", kDescriptionChars, "invalid_description");
  call.conn.query("UPDATE training_groups SET name = coalesce($2, name), description = coalesce($3, description) "
                  "WHERE id = $1::bigint",
                  {id, name, description});
  // Replies with the refreshed group through the GET handler, which checks the caller's role
  // again.
  return group(call);
}

http::Response remove(Call& call) {
  const std::string& id = call.req.params.at(0);
  requireGroupRole(call.conn, id, call.user.id, GroupRole::Admin);
  call.conn.query("DELETE FROM training_groups WHERE id = $1::bigint", {id});
  return http::Response::noContent();
}

http::Response mute(Call& call) {
  const std::string& id = call.req.params.at(0);
  requireGroupRole(call.conn, id, call.user.id, GroupRole::Reader);
  const object body = call.body();
  // muted must be a JSON boolean; a string or number such as "true" or 1 gets invalid_flag.
  const auto* muted = body.if_contains("muted");
  if (!muted || !muted->is_bool()) throw ApiError(400, "invalid_flag");
  call.conn.query("UPDATE group_members SET muted = $3 WHERE group_id = $1::bigint AND user_id = $2::bigint",
                  {id, call.user.id, muted->as_bool() ? "true" : "false"});
  return http::Response::json(200, oneGroup(call, id));
}

// The admin's accepted students who are neither members nor invited yet.
http::Response candidates(Call& call) {
  const std::string& id = call.req.params.at(0);
  requireGroupRole(call.conn, id, call.user.id, GroupRole::Admin);
  // Draws from the caller's accepted coaching relations as coach. NOT EXISTS drops anyone with a
  // row in this group in any status, so members and pending invitees are both left out.
  auto rows = call.conn.query(
      "SELECT u.id::text, coalesce(nullif(u.display_name, ''), u.username), u.username FROM coaching_relations r "
      "JOIN users u ON u.id = r.student_id WHERE r.coach_id = $2::bigint AND r.status = 'accepted' "
      "AND NOT EXISTS (SELECT 1 FROM group_members m WHERE m.group_id = $1::bigint AND m.user_id = u.id) "
      "ORDER BY lower(u.username)",
      {id, call.user.id});
  return http::Response::json(200, jsonRows(rows, [](const db::Result& r, int i) {
    return object{{"userId", r.text(i, 0)}, {"name", r.text(i, 1)}, {"username", r.text(i, 2)}};
  }));
}

// An absent role gives the fallback. A present role that parseGroupRole rejects is 400
// invalid_role, and optionalString reports a non-string role with the same code.
GroupRole roleMember(const object& body, GroupRole fallback) {
  const auto text = optionalString(body, "role", "invalid_role");
  GroupRole role = fallback;
  if (text && !parseGroupRole(*text, role)) throw ApiError(400, "invalid_role");
  return role;
}

// The role as stored in group_members.role; anything other than Admin or Editor becomes "reader".
const char* roleText(GroupRole role) {
  return role == GroupRole::Admin ? "admin" : role == GroupRole::Editor ? "editor" : "reader";
}

// Taking the admin role from `userId` must leave another accepted admin. Holds the group's admins
// locked, so two changes at once cannot both pass.
void keepAnAdmin(Call& call, const std::string& groupId, const std::string& userId) {
  // The other admins are locked FOR UPDATE, so a concurrent demotion or removal waits for this
  // transaction and then rechecks. Example: with admins A and B, demoting A finds B and passes; a
  // second request demoting B then finds no other admin and gets 409. Pending admins do not count.
  // This needs an open transaction for the lock to last past the statement.
  auto others = call.conn.query(
      "SELECT user_id FROM group_members WHERE group_id = $1::bigint AND role = 'admin' AND status = 'accepted' "
      "AND user_id <> $2::bigint FOR UPDATE",
      {groupId, userId});
  if (others.empty()) throw ApiError(409, "last_group_admin");
}

// POST /groups/{id}/members {emailOrNick | userId, role}: invites someone (editor unless another role
// is chosen); someone already there with another role gets that role.
http::Response addMember(Call& call) {
  const std::string& id = call.req.params.at(0);
  requireGroupRole(call.conn, id, call.user.id, GroupRole::Admin);
  const object body = call.body();
  const GroupRole role = roleMember(body, GroupRole::Editor);
  const std::string person = namedPerson(call.conn, body, call.user.id);
  return db::transaction(call.conn, [&] {
    // The existing row, if any, stays locked while its role is compared and changed.
    auto existing = call.conn.query(
        "SELECT role, status FROM group_members WHERE group_id = $1::bigint AND user_id = $2::bigint FOR UPDATE",
        {id, person});
    if (!existing.empty()) {
      // Asking for the same role again is 409 already_member, whether the row is accepted or
      // pending. A different role is updated in place with status untouched, so a pending
      // invitation stays pending under its new role and no new notification goes out.
      if (existing.text(0, 0) == roleText(role)) throw ApiError(409, "already_member");
      call.conn.query("UPDATE group_members SET role = $3 WHERE group_id = $1::bigint AND user_id = $2::bigint",
                      {id, person, roleText(role)});
      return http::Response::json(200, object{{"changed", true}, {"members", members(call, id, true)}});
    }
    // The insert names no status, leaving it to the column default. The invited user gets a
    // group:invite notification. Both replies list members including pending ones.
    call.conn.query(
        "INSERT INTO group_members (group_id, user_id, role, invited_by) VALUES ($1::bigint, $2::bigint, $3, $4::bigint)",
        {id, person, roleText(role), call.user.id});
    notifyUser(call.conn, person, "group:invite", object{{"groupId", id}});
    return http::Response::json(201, object{{"changed", false}, {"members", members(call, id, true)}});
  });
}

http::Response setMemberRole(Call& call) {
  const std::string& id = call.req.params.at(0);
  const std::string& member = call.req.params.at(1);
  requireGroupRole(call.conn, id, call.user.id, GroupRole::Admin);
  const object body = call.body();
  // A role is required here, so roleMember's fallback is never used on this path.
  if (!body.contains("role")) throw ApiError(400, "invalid_role");
  const GroupRole role = roleMember(body, GroupRole::Editor);
  // A non-numeric id gives 404 before any SQL cast.
  if (!games::isId(member)) throw ApiError(404, "member_not_found");
  db::transaction(call.conn, [&] {
    // Only a change away from admin checks that another accepted admin remains. Example: when the
    // caller is the only admin, demoting themselves gives 409 last_group_admin.
    if (role != GroupRole::Admin) keepAnAdmin(call, id, member);
    auto changed = call.conn.query(
        "UPDATE group_members SET role = $3 WHERE group_id = $1::bigint AND user_id = $2::bigint RETURNING 1",
        {id, member, roleText(role)});
    // No row for that user in this group, accepted or pending, means 404.
    if (changed.empty()) throw ApiError(404, "member_not_found");
  });
  return http::Response::json(200, members(call, id, true));
}

// An admin removes a member or withdraws an invitation; any member leaves by removing themselves.
http::Response removeMember(Call& call) {
  const std::string& id = call.req.params.at(0);
  const std::string& member = call.req.params.at(1);
  // Leaving needs only the reader role; removing anyone else needs admin.
  requireGroupRole(call.conn, id, call.user.id, member == call.user.id ? GroupRole::Reader : GroupRole::Admin);
  if (!games::isId(member)) throw ApiError(404, "member_not_found");
  db::transaction(call.conn, [&] {
    // Runs for every removal and needs some accepted admin other than the one removed. Example: a
    // sole admin cannot leave (409) but can remove a reader, since the admin is then the one who
    // remains.
    keepAnAdmin(call, id, member);
    auto gone = call.conn.query("DELETE FROM group_members WHERE group_id = $1::bigint AND user_id = $2::bigint RETURNING 1",
                                {id, member});
    if (gone.empty()) throw ApiError(404, "member_not_found");
  });
  return http::Response::noContent();
}

http::Response invites(Call& call) {
  // The caller's pending invitations, newest first. The inviter is joined with LEFT JOIN, so
  // invitedByName is null when invited_by matches no user.
  auto rows = call.conn.query(
      "SELECT g.id::text, g.name, g.description, m.role, coalesce(nullif(u.display_name, ''), u.username), " +
          db::isoTime("m.created_at") +
          " FROM group_members m JOIN training_groups g ON g.id = m.group_id LEFT JOIN users u ON u.id = m.invited_by "
          "WHERE m.user_id = $1::bigint AND m.status = 'pending' ORDER BY m.created_at DESC",
      {call.user.id});
  return http::Response::json(200, jsonRows(rows, [](const db::Result& r, int i) {
    return object{{"groupId", r.text(i, 0)}, {"name", r.text(i, 1)},          {"description", r.text(i, 2)},
                  {"role", r.text(i, 3)},    {"invitedByName", db::textOrNull(r, i, 4)}, {"createdAt", r.text(i, 5)}};
  }));
}

// The invited user's answer; 404 no_invitation when nothing waits for them.
std::string pendingInvitation(Call& call) {
  // The id is checked before the cast, and the pending row is locked FOR UPDATE, so a concurrent
  // accept and decline of one invitation cannot both pass: the second finds nothing pending and
  // gets 404. Both callers run this inside db::transaction so the lock holds until commit.
  const std::string& id = call.req.params.at(0);
  if (!games::isId(id) || call.conn.query("SELECT 1 FROM group_members WHERE group_id = $1::bigint AND "
                                          "user_id = $2::bigint AND status = 'pending' FOR UPDATE",
                                          {id, call.user.id})
                              .empty())
    throw ApiError(404, "no_invitation");
  return id;
}

http::Response accept(Call& call) {
  const std::string id = db::transaction(call.conn, [&] {
    const std::string id = pendingInvitation(call);
    // Sets the read marker to the group's current highest message id (0 when empty), so messages
    // sent before joining do not show as unread. giveOpenGroupWork runs in the same transaction
    // and commits or rolls back with the acceptance.
    call.conn.query(
        "UPDATE group_members SET status = 'accepted', "
        "last_read_message = coalesce((SELECT max(id) FROM group_messages WHERE group_id = $1::bigint), 0) "
        "WHERE group_id = $1::bigint AND user_id = $2::bigint",
        {id, call.user.id});
    giveOpenGroupWork(call.conn, id, call.user.id);
    return id;
  });
  // Read after commit; the group is visible through groupSelect now that the membership is
  // accepted.
  return http::Response::json(200, oneGroup(call, id));
}

http::Response decline(Call& call) {
  db::transaction(call.conn, [&] {
    const std::string id = pendingInvitation(call);
    // The pending row is deleted outright, so the person can be invited again later.
    call.conn.query("DELETE FROM group_members WHERE group_id = $1::bigint AND user_id = $2::bigint", {id, call.user.id});
  });
  return http::Response::noContent();
}

}  // namespace

void registerGroupRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/groups", cloudFeature(ctx, groups));
  router.add("POST", "/api/groups", cloudFeature(ctx, create));
  router.add("GET", "/api/groups/pending-count", cloudFeature(ctx, pendingCount));
  router.add("GET", "/api/groups/invites", cloudFeature(ctx, invites));
  router.add("GET", "/api/groups/{id}", cloudFeature(ctx, group));
  router.add("PATCH", "/api/groups/{id}", cloudFeature(ctx, edit));
  router.add("DELETE", "/api/groups/{id}", cloudFeature(ctx, remove));
  router.add("POST", "/api/groups/{id}/mute", cloudFeature(ctx, mute));
  router.add("GET", "/api/groups/{id}/candidates", cloudFeature(ctx, candidates));
  router.add("POST", "/api/groups/{id}/members", cloudFeature(ctx, addMember));
  router.add("PATCH", "/api/groups/{id}/members/{userId}", cloudFeature(ctx, setMemberRole));
  router.add("DELETE", "/api/groups/{id}/members/{userId}", cloudFeature(ctx, removeMember));
  router.add("POST", "/api/groups/{id}/accept", cloudFeature(ctx, accept));
  router.add("POST", "/api/groups/{id}/decline", cloudFeature(ctx, decline));
}

}  // namespace vesklar::api
