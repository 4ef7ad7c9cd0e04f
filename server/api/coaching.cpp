// Coaches and students: invitations and their acceptance, unlinking, collections shared through a
// relation (both ways, while it lasts), and the goals a coach's new students start with. Cloud only.

#include <boost/json.hpp>

#include "api/coaching.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "db/sql_text.h"
#include "db/values.h"
#include "games/access.h"
#include "training/goals.h"

namespace vesklar::api {

namespace {

using boost::json::object;
using http::ApiError;

// The relations of a user as they see them: the other party and the user's own role in each.
const std::string& relationSelect() {
  // Built once on first use. `$1` is the caller's id, and it picks both the other party and the
  // caller's role. The text ends inside an open WHERE clause with a trailing space, so each caller
  // appends either `AND ...` or `ORDER BY ...`. The eight columns are in the order that
  // relationJson reads.
  static const std::string sql =
      "SELECT r.id::text, o.id::text, coalesce(nullif(o.display_name, ''), o.username), o.username, "
      "CASE WHEN r.coach_id = $1::bigint THEN 'coach' ELSE 'student' END, r.status, " +
      db::isoTime("r.created_at") + ", " + db::isoTime("r.accepted_at") +
      " FROM coaching_relations r JOIN users o ON o.id = CASE WHEN r.coach_id = $1::bigint THEN r.student_id "
      "ELSE r.coach_id END WHERE (r.coach_id = $1::bigint OR r.student_id = $1::bigint) ";
  return sql;
}

// Reads row `i` by the column positions of relationSelect. `acceptedAt` comes out as null for a
// relation whose accepted_at is null.
object relationJson(const db::Result& r, int i) {
  return object{{"id", r.text(i, 0)},          {"otherId", r.text(i, 1)},   {"otherName", r.text(i, 2)},
                {"otherUsername", r.text(i, 3)}, {"role", r.text(i, 4)},     {"status", r.text(i, 5)},
                {"createdAt", r.text(i, 6)},   {"acceptedAt", db::textOrNull(r, i, 7)}};
}

// `other` returns studentId when `me` is the coach and coachId for any other id. Callers get a
// Relation from partyRelation first, so `me` is always one of the two parties.
struct Relation {
  std::string id, coachId, studentId, status;
  std::string other(const std::string& me) const { return me == coachId ? studentId : coachId; }
};

// A relation the caller is a party of, locked until the caller's transaction ends; 404
// relation_not_found for any other.
Relation partyRelation(Call& call, const std::string& id) {
  // An id that is not well formed gets the same 404 as an id with no row, so the query only runs
  // on ids that `isId` accepts.
  if (!games::isId(id)) throw ApiError(404, "relation_not_found");
  // FOR UPDATE locks the row until the surrounding transaction ends. accept runs this inside
  // db::transaction, so its status check and its update see the same row, and a second acceptance
  // running at the same time waits for the first.
  auto rows = call.conn.query("SELECT coach_id::text, student_id::text, status FROM coaching_relations "
                              "WHERE id = $1::bigint AND (coach_id = $2::bigint OR student_id = $2::bigint) FOR UPDATE",
                              {id, call.user.id});
  if (rows.empty()) throw ApiError(404, "relation_not_found");
  return {id, rows.text(0, 0), rows.text(0, 1), rows.text(0, 2)};
}

// Reads the relation back through relationSelect, with `$2` as its id, and takes row 0. Callers
// pass only ids they have just found or created. inviteStudent passes 201; the other callers use
// the default 200.
http::Response oneRelation(Call& call, const std::string& id, int status = 200) {
  auto rows = call.conn.query(relationSelect() + "AND r.id = $2::bigint", {call.user.id, id});
  return http::Response::json(status, relationJson(rows, 0));
}

http::Response relations(Call& call) {
  // With status descending, 'pending' sorts before 'accepted'. Within each status, the other
  // party's username is compared without regard to case.
  auto rows = call.conn.query(relationSelect() + "ORDER BY r.status DESC, lower(o.username)", {call.user.id});
  return http::Response::json(200, jsonRows(rows, relationJson));
}

// POST /coaching/students {emailOrNick}: the caller invites someone to be their student.
http::Response inviteStudent(Call& call) {
  const std::string student = namedPerson(call.conn, call.body(), call.user.id);
  // The unique key is (coach_id, student_id). An existing pair returns no row, whatever its
  // status, and that gives 409 already_linked. The same two people in the other roles count as a
  // different pair.
  auto made = call.conn.query(
      "INSERT INTO coaching_relations (coach_id, student_id) VALUES ($1::bigint, $2::bigint) "
      "ON CONFLICT (coach_id, student_id) DO NOTHING RETURNING id::text",
      {call.user.id, student});
  if (made.empty()) throw ApiError(409, "already_linked");
  notifyUser(call.conn, student, "coaching:request", object{{"relationId", made.text(0, 0)}});
  return oneRelation(call, made.text(0, 0), 201);
}

http::Response accept(Call& call) {
  // The lock, the checks and the update commit together. The goals and the notice below run only
  // after the commit.
  const Relation relation = db::transaction(call.conn, [&] {
    Relation r = partyRelation(call, call.req.params.at(0));
    // Only the invited student accepts, and only once.
    if (r.studentId != call.user.id) throw ApiError(403, "not_invited");
    // A coach who accepts their own invitation gets 403 not_invited before the status is checked.
    // Only a student whose relation is still unaccepted gets past both checks.
    if (r.status == "accepted") throw ApiError(409, "already_accepted");
    call.conn.query("UPDATE coaching_relations SET status = 'accepted', accepted_at = now() WHERE id = $1::bigint", {r.id});
    return r;
  });
  // Runs outside the transaction, so the relation stays accepted even if this step throws.
  giveDefaultGoals(call.conn, relation.coachId, relation.studentId);
  notifyUser(call.conn, relation.coachId, "coaching:accepted", object{{"relationId", relation.id}});
  return oneRelation(call, relation.id);
}

// Either party ends the relation; what it shared goes with it, direct access stays.
http::Response unlink(Call& call) {
  const Relation relation = partyRelation(call, call.req.params.at(0));
  call.conn.query("DELETE FROM coaching_relations WHERE id = $1::bigint", {relation.id});
  // The other party is notified with the id of the deleted relation.
  notifyUser(call.conn, relation.other(call.user.id), "coaching:accepted", object{{"relationId", relation.id}});
  return http::Response::noContent();
}

// Ten columns, in the order that shareJson reads. `shared_by` is the giver and `user_id` the
// receiver. The join to the relation lets callers filter on its status. `uses` comes out as JSON
// text.
const std::string& shareSelect() {
  static const std::string sql =
      "SELECT s.relation_id::text, s.collection_id::text, c.name, s.role, s.shared_by::text, "
      "coalesce(nullif(u.display_name, ''), u.username), s.user_id::text, "
      "coalesce(nullif(w.display_name, ''), w.username), to_json(c.uses)::text, " +
      db::isoTime("s.created_at") +
      " FROM coaching_shares s JOIN coaching_relations r ON r.id = s.relation_id "
      "JOIN collections c ON c.id = s.collection_id JOIN users u ON u.id = s.shared_by JOIN users w ON w.id = s.user_id ";
  return sql;
}

// `uses` is parsed back into a JSON value, so the client gets an array or object and not a string.
object shareJson(const db::Result& r, int i) {
  return object{{"relationId", r.text(i, 0)}, {"collectionId", r.text(i, 1)}, {"name", r.text(i, 2)},
                {"role", r.text(i, 3)},       {"sharedBy", r.text(i, 4)},     {"sharedByName", r.text(i, 5)},
                {"userId", r.text(i, 6)},     {"userName", r.text(i, 7)},     {"uses", boost::json::parse(r.text(i, 8))},
                {"createdAt", r.text(i, 9)}};
}

// Both directions: what the caller gave and what they were given, of one relation or of all.
http::Response sharesOf(Call& call, const std::optional<std::string>& relationId) {
  // The caller sees what they gave whatever the relation's status, but sees what they were given
  // only while the relation is accepted. A null `$2` means every relation.
  auto rows = call.conn.query(shareSelect() +
                                  "WHERE (s.shared_by = $1::bigint OR (s.user_id = $1::bigint AND r.status = 'accepted')) "
                                  "AND ($2::bigint IS NULL OR s.relation_id = $2::bigint) ORDER BY lower(c.name), c.id",
                              {call.user.id, relationId});
  boost::json::array byMe, withMe;
  // A row goes to `sharedByMe` when the caller is its giver, and to `sharedWithMe` otherwise.
  for (int i = 0; i < rows.rows(); ++i) (rows.text(i, 4) == call.user.id ? byMe : withMe).push_back(shareJson(rows, i));
  return http::Response::json(200, object{{"sharedByMe", byMe}, {"sharedWithMe", withMe}});
}

http::Response relationShares(Call& call) {
  // partyRelation gives 404 unless the caller is a party of the relation. Only the id it returns
  // is used.
  return sharesOf(call, partyRelation(call, call.req.params.at(0)).id);
}

http::Response allShares(Call& call) { return sharesOf(call, std::nullopt); }

// POST /coaching/relations/{id}/share {collectionId, role}: a collection the caller administers, for
// the other party of an accepted relation.
http::Response share(Call& call) {
  const Relation relation = partyRelation(call, call.req.params.at(0));
  // A pending relation can list its shares but cannot add one.
  if (relation.status != "accepted") throw ApiError(403, "relation_not_accepted");
  const object body = call.body();
  games::Role role;
  // parseRole fills `role` and returns false for an unknown name. A missing `role` is read as ""
  // and so also gives 400.
  if (!games::parseRole(optionalString(body, "role", "invalid_role").value_or(""), role))
    throw ApiError(400, "invalid_role");
  const std::string collection = idMember(body, "collectionId", "invalid_target");
  // The caller must hold at least the Admin role on the collection.
  games::requireCollectionRole(call.conn, collection, call.user.id, games::Role::Admin);
  const std::string other = relation.other(call.user.id);
  // A collection the receiver already owns is refused with 400 owner_access.
  if (call.conn.query("SELECT 1 FROM collections WHERE id = $1::bigint AND owner_id = $2::bigint", {collection, other})
          .rows())
    throw ApiError(400, "owner_access");
  // There is one share per relation and collection. Sharing the same collection again replaces its
  // role and its giver, which can be the other party.
  call.conn.query(
      "INSERT INTO coaching_shares (relation_id, collection_id, user_id, shared_by, role) "
      "VALUES ($1::bigint, $2::bigint, $3::bigint, $4::bigint, $5) "
      "ON CONFLICT (relation_id, collection_id) DO UPDATE SET role = EXCLUDED.role, shared_by = EXCLUDED.shared_by",
      {relation.id, collection, other, call.user.id, games::roleName(role)});
  notifyUser(call.conn, other, "collection:changed", object{{"collectionId", collection}});
  return sharesOf(call, relation.id);
}

// Either party withdraws a share of their relation; direct access to the collection is not touched.
http::Response unshare(Call& call) {
  const Relation relation = partyRelation(call, call.req.params.at(0));
  const std::string& collection = call.req.params.at(1);
  // A malformed collection id gets the same 404 as a share that does not exist.
  if (!games::isId(collection)) throw ApiError(404, "collection_not_found");
  auto gone = call.conn.query(
      "DELETE FROM coaching_shares WHERE relation_id = $1::bigint AND collection_id = $2::bigint RETURNING user_id::text",
      {relation.id, collection});
  if (gone.empty()) throw ApiError(404, "collection_not_found");
  // The notice goes to the receiver named in the deleted row. When the receiver is the one
  // withdrawing, that is the caller.
  notifyUser(call.conn, gone.text(0, 0), "collection:changed", object{{"collectionId", collection}});
  return sharesOf(call, relation.id);
}

// The collections the caller may share: those they administer, without the yearly History ones.
http::Response shareable(Call& call) {
  // The LEFT JOIN keeps collections the caller owns even with no role row. Collections with a
  // `history_year` are left out. The fourth column tells owner from admin.
  auto rows = call.conn.query(
      "SELECT c.id::text, c.name, to_json(c.uses)::text, c.owner_id = $1::bigint FROM collections c "
      "LEFT JOIN collection_roles a ON a.collection_id = c.id AND a.user_id = $1::bigint "
      "WHERE (c.owner_id = $1::bigint OR a.role = 'admin') AND c.history_year IS NULL ORDER BY lower(c.name), c.id",
      {call.user.id});
  return http::Response::json(200, jsonRows(rows, [](const db::Result& r, int i) {
    return object{{"id", r.text(i, 0)}, {"name", r.text(i, 1)}, {"uses", boost::json::parse(r.text(i, 2))},
                  {"isOwner", r.boolean(i, 3)}};
  }));
}

http::Response pendingCount(Call& call) {
  // Counts only invitations where the caller is the student and that are not yet accepted.
  auto rows = call.conn.query(
      "SELECT count(*) FROM coaching_relations WHERE student_id = $1::bigint AND status = 'pending'", {call.user.id});
  return http::Response::json(200, object{{"count", rows.integer(0, 0)}});
}

http::Response studentDefaults(Call& call) {
  auto rows =
      call.conn.query("SELECT goals::text FROM coaching_student_defaults WHERE coach_id = $1::bigint", {call.user.id});
  http::Response res;
  // Sends the stored jsonb text as it is, without parsing it, or "{}" when the coach has saved no
  // defaults.
  res.body = rows.empty() ? "{}" : rows.text(0, 0);
  return res;
}

// PUT /coaching/student-defaults: the goals as the training plan stores them, kept read the way it reads them.
http::Response saveStudentDefaults(Call& call) {
  const object body = call.body();
  // The body is normalised and then serialised once. The same text is both stored and returned, so
  // a later GET gives back exactly this answer.
  const std::string goals = boost::json::serialize(training::goalsJson(training::normaliseGoals(body)));
  call.conn.query(
      "INSERT INTO coaching_student_defaults (coach_id, goals) VALUES ($1::bigint, $2::jsonb) "
      "ON CONFLICT (coach_id) DO UPDATE SET goals = EXCLUDED.goals, updated_at = now()",
      {call.user.id, goals});
  http::Response res;
  res.body = goals;
  return res;
}

}  // namespace

// Each route here goes through cloudFeature. The invite, student and notice routes are registered
// by their own functions below.
void registerCoachingRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/coaching/relations", cloudFeature(ctx, relations));
  router.add("POST", "/api/coaching/students", cloudFeature(ctx, inviteStudent));
  router.add("POST", "/api/coaching/relations/{id}/accept", cloudFeature(ctx, accept));
  router.add("DELETE", "/api/coaching/relations/{id}", cloudFeature(ctx, unlink));
  router.add("GET", "/api/coaching/relations/{id}/shared", cloudFeature(ctx, relationShares));
  router.add("POST", "/api/coaching/relations/{id}/share", cloudFeature(ctx, share));
  router.add("DELETE", "/api/coaching/relations/{id}/share/{collectionId}", cloudFeature(ctx, unshare));
  router.add("GET", "/api/coaching/shared-collections", cloudFeature(ctx, allShares));
  router.add("GET", "/api/coaching/shareable-collections", cloudFeature(ctx, shareable));
  router.add("GET", "/api/coaching/pending-count", cloudFeature(ctx, pendingCount));
  router.add("GET", "/api/coaching/student-defaults", cloudFeature(ctx, studentDefaults));
  router.add("PUT", "/api/coaching/student-defaults", cloudFeature(ctx, saveStudentDefaults));
  registerCoachingInviteRoutes(router, ctx);
  registerCoachingStudentRoutes(router, ctx);
  registerCoachingNoticeRoutes(router, ctx);
}

}  // namespace vesklar::api
