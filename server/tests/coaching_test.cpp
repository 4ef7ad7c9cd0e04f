// Coaching through HTTP on the shared cloud: invitations and relations, collections shared through a
// relation (access while it lasts, direct access untouched), the goals new students start with, and
// assignments of every kind with their targets, recipients and life cycle.

#include <gtest/gtest.h>

#include "game_fixtures.h"
#include "account_calls.h"
#include "support.h"

namespace vesklar::test {
namespace {

namespace json = boost::json;
using json::object;

// Returns the string held by v, or "" for any other JSON kind. A null or numeric field therefore
// compares as "" instead of throwing as as_string would.
std::string str(const json::value& v) { return v.is_string() ? std::string(v.as_string()) : ""; }

// A coach and a student who accepted them.
struct Pair {
  // Relation holds the id returned by the invitation, which the student accepted.
  Account coach, student;
  std::string relation;
};
// Makes both users from the tag and links them. It uses EXPECT because gtest's ASSERT cannot be
// used in a function returning a value.
Pair linked(const std::string& tag) {
  Pair p{gameUser("Coach " + tag), gameUser("Student " + tag), ""};
  auto invited = send(p.coach, "POST", "/coaching/students", object{{"emailOrNick", p.student.email}});
  EXPECT_EQ(invited.status, 201) << invited.body;
  p.relation = str(invited.json.at("id"));
  EXPECT_EQ(send(p.student, "POST", "/coaching/relations/" + p.relation + "/accept").status, 200);
  return p;
}

// The caller's role on a collection as its record gives it ("" when they cannot see it).
std::string roleOn(const Account& who, const std::string& collection) {
  auto a = send(who, "GET", "/collections/" + collection);
  // Any status other than 200, for whatever reason, is reported as "".
  return a.status == 200 ? str(a.json.at("role")) : "";
}

long long countOf(const Account& who, const std::string& path) {
  auto a = send(who, "GET", path);
  EXPECT_EQ(a.status, 200) << path << " " << a.body;
  // Returns -1 when the reply is not an object, so a failed call yields a count no test expects.
  return a.json.is_object() ? a.json.at("count").as_int64() : -1;
}

TEST(Coaching, InvitationIsAcceptedByTheStudentAlone) {
  const Account coach = gameUser("Carla Coach"), student = gameUser("Sam Student"), stranger = gameUser("Stan Gers");
  // The coach's own view of the new invitation: role coach, status pending, and otherId pointing
  // at the student.
  auto invited = send(coach, "POST", "/coaching/students", object{{"emailOrNick", student.email}});
  ASSERT_EQ(invited.status, 201) << invited.body;
  const std::string id = str(invited.json.at("id"));
  EXPECT_EQ(str(invited.json.at("role")), "coach");
  EXPECT_EQ(str(invited.json.at("status")), "pending");
  EXPECT_EQ(str(invited.json.at("otherId")), student.id);

  struct Case {
    const char* what;
    object body;
    const char* expected;
  };
  // An empty emailOrNick is treated as an unknown user (404) rather than a bad parameter. A userId
  // field works as well for naming the invitee.
  const std::vector<Case> refused = {
      {"an unknown person", {{"emailOrNick", "nobody-at-all@example.com"}}, "404 user_not_found"},
      {"nobody named", {{"emailOrNick", ""}}, "404 user_not_found"},
      {"oneself", {{"emailOrNick", coach.email}}, "400 invite_self"},
      {"oneself by id", {{"userId", coach.id}}, "400 invite_self"},
      {"the same student again", {{"emailOrNick", student.email}}, "409 already_linked"},
      {"a name that is not text", {{"emailOrNick", 5}}, "400 invalid_parameter"},
  };
  for (const auto& c : refused) EXPECT_EQ(said(send(coach, "POST", "/coaching/students", c.body)), c.expected) << c.what;

  EXPECT_EQ(countOf(student, "/coaching/pending-count"), 1);
  // The student sees the same relation from their side, with role student and otherId pointing at
  // the coach.
  auto seen = send(student, "GET", "/coaching/relations");
  ASSERT_EQ(seen.json.as_array().size(), 1u);
  EXPECT_EQ(str(seen.json.at(0).at("role")), "student");
  EXPECT_EQ(str(seen.json.at(0).at("otherId")), coach.id);

  // The coach cannot accept their own invitation (403), while a stranger gets 404 and learns
  // nothing about the relation.
  EXPECT_EQ(said(send(coach, "POST", "/coaching/relations/" + id + "/accept")), "403 not_invited");
  EXPECT_EQ(said(send(stranger, "POST", "/coaching/relations/" + id + "/accept")), "404 relation_not_found");
  EXPECT_EQ(said(send(stranger, "DELETE", "/coaching/relations/" + id)), "404 relation_not_found");
  auto accepted = send(student, "POST", "/coaching/relations/" + id + "/accept");
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  EXPECT_EQ(str(accepted.json.at("status")), "accepted");
  // A second accept is refused with 409 instead of being repeated silently.
  EXPECT_EQ(said(send(student, "POST", "/coaching/relations/" + id + "/accept")), "409 already_accepted");
  EXPECT_EQ(countOf(student, "/coaching/pending-count"), 0);

  // Either party unlinks; afterwards neither sees the relation.
  EXPECT_EQ(send(student, "DELETE", "/coaching/relations/" + id).status, 204);
  EXPECT_TRUE(send(coach, "GET", "/coaching/relations").json.as_array().empty());
}

// Access given through a relation adds to access given directly and is removed with the relation,
// while the direct grant stays.
TEST(Coaching, SharesGiveAccessWhileTheRelationLastsAndLeaveDirectAccessAlone) {
  const Account coach = gameUser("Cleo Coach"), student = gameUser("Stef Student");
  const std::string repertoire = makeCollection(coach, "Coach's repertoire");
  const std::string annotated = makeCollection(coach, "Annotated games");
  const std::string othersCollection = makeCollection(gameUser("Otto Other"), "Not the coach's");
  grant(annotated, student, "reader");  // given directly, before any coaching

  auto invited = send(coach, "POST", "/coaching/students", object{{"emailOrNick", student.email}});
  const std::string relation = str(invited.json.at("id"));
  const std::string sharePath = "/coaching/relations/" + relation + "/share";
  // Sharing is refused while the relation is still pending.
  EXPECT_EQ(said(send(coach, "POST", sharePath, object{{"collectionId", repertoire}, {"role", "reader"}})),
            "403 relation_not_accepted");
  ASSERT_EQ(send(student, "POST", "/coaching/relations/" + relation + "/accept").status, 200);

  struct Case {
    const char* what;
    object body;
    const char* expected;
  };
  // Owner is not a role that can be shared. A body without a collection is refused, and a
  // collection the coach does not own is reported as not found.
  const std::vector<Case> refused = {
      {"a role that does not exist", {{"collectionId", repertoire}, {"role", "owner"}}, "400 invalid_role"},
      {"no collection", {{"role", "reader"}}, "400 invalid_target"},
      {"another user's collection", {{"collectionId", othersCollection}, {"role", "reader"}}, "404 collection_not_found"},
  };
  for (const auto& c : refused) EXPECT_EQ(said(send(coach, "POST", sharePath, c.body)), c.expected) << c.what;
  // An editor through the relation may not share the coach's collection onwards.
  ASSERT_EQ(send(coach, "POST", sharePath, object{{"collectionId", annotated}, {"role", "editor"}}).status, 200);
  EXPECT_EQ(said(send(student, "POST", sharePath, object{{"collectionId", annotated}, {"role", "reader"}})),
            "403 admin_required");

  EXPECT_EQ(roleOn(student, repertoire), "");
  auto shared = send(coach, "POST", sharePath, object{{"collectionId", repertoire}, {"role", "reader"}});
  ASSERT_EQ(shared.status, 200) << shared.body;
  // sharedByMe now holds both collections: the annotated one shared as editor and the repertoire
  // shared as reader.
  EXPECT_EQ(shared.json.at("sharedByMe").as_array().size(), 2u);
  EXPECT_EQ(roleOn(student, repertoire), "reader");
  EXPECT_EQ(roleOn(student, annotated), "editor");  // the highest of direct reader and shared editor
  // The student's side of the same list: both collections appear under sharedWithMe and nothing
  // under sharedByMe.
  auto theirs = send(student, "GET", "/coaching/relations/" + relation + "/shared");
  EXPECT_EQ(theirs.json.at("sharedWithMe").as_array().size(), 2u);
  EXPECT_TRUE(theirs.json.at("sharedByMe").as_array().empty());
  // The student's collection list holds what was shared.
  bool listed = false;
  const auto collections = send(student, "GET", "/collections");
  for (const auto& c : collections.json.as_array())
    listed = listed || str(c.at("id")) == repertoire;
  EXPECT_TRUE(listed);

  // The student drops the shared editor role on the annotated collection and falls back to the
  // direct reader grant.
  EXPECT_EQ(send(student, "DELETE", sharePath + "/" + annotated).status, 200);
  EXPECT_EQ(roleOn(student, annotated), "reader");
  // Unlinking removes the repertoire, which was reachable only through the relation.
  EXPECT_EQ(send(coach, "DELETE", "/coaching/relations/" + relation).status, 204);
  EXPECT_EQ(roleOn(student, repertoire), "");
  EXPECT_EQ(roleOn(student, annotated), "reader") << "unlinking took away access given directly";
}

TEST(Coaching, NewStudentsWithoutGoalsStartWithTheCoachsDefaults) {
  const Account coach = gameUser("Greta Goals");
  // The saved reply, not this request, is used as the expected goals afterwards, so any
  // normalising by the server is allowed for.
  const object defaults{{"daily", 0}, {"byCategory", object{{"tactics", 20}, {"repertoire", 10}}}, {"daysPerWeek", 5}};
  auto saved = send(coach, "PUT", "/coaching/student-defaults", defaults);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(send(coach, "GET", "/coaching/student-defaults").json, saved.json);

  const Account fresh = gameUser("Fresh Student"), keen = gameUser("Keen Student");
  // Keen sets goals of their own before being invited, and those must survive the acceptance.
  ASSERT_EQ(send(keen, "PATCH", "/auth/preferences", object{{"trainingGoals", object{{"daily", 3}}}}).status, 200);
  for (const Account* s : {&fresh, &keen}) {
    auto invited = send(coach, "POST", "/coaching/students", object{{"emailOrNick", s->email}});
    ASSERT_EQ(send(*s, "POST", "/coaching/relations/" + str(invited.json.at("id")) + "/accept").status, 200);
  }
  auto prefs = send(fresh, "GET", "/auth/preferences");
  EXPECT_EQ(prefs.json.at("trainingGoals"), saved.json);
  // Exactly one log row is expected for the fresh student. That row is the copy of the defaults,
  // marked as made by the coach.
  auto log = database().query(
      "SELECT source, changed_by::text FROM training_goal_log WHERE user_id = $1::bigint ORDER BY id DESC", {fresh.id});
  ASSERT_EQ(log.rows(), 1);
  EXPECT_EQ(log.text(0, 0), "coach");
  EXPECT_EQ(log.text(0, 1), coach.id);
  EXPECT_EQ(send(keen, "GET", "/auth/preferences").json.at("trainingGoals").at("daily").as_int64(), 3);
}

TEST(Coaching, AssignmentKindsTakeTheirTargetsAndRefuseOthers) {
  const Pair p = linked("Kinds");
  const Account notStudent = gameUser("Not A Student");
  const std::string collection = makeCollection(p.coach, "Exercises");
  const std::string repertoire = makeCollection(p.coach, "White repertoire");
  // Marks the second collection as a white repertoire directly in the database, so the repertoire
  // kind accepts it while the plain collection is refused.
  database().query("UPDATE collections SET uses = '{repertoire_white}' WHERE id = $1::bigint", {repertoire});
  const std::string game = makeGame(collection);
  const std::string othersGame = makeGame(makeCollection(notStudent, "Theirs"));
  const std::string to = p.student.id;

  struct Case {
    const char* what;
    object body;
    const char* expected;  // "201" when made
  };
  // Adds the single student and a default title to a case's fields. The recipient cases at the end
  // are built without it so they can leave recipients out or make them wrong.
  auto work = [&](object fields) {
    fields["studentIds"] = json::array{to};
    if (!fields.contains("title")) fields["title"] = "Homework";
    return fields;
  };
  // A made assignment is expected as "201 " with nothing after the space. 2028-02-29 is accepted
  // as a leap day, while 2030-02-30 and month 13 are refused, as is a position with no kings on
  // the board.
  const std::vector<Case> cases = {
      {"free text", work({{"kind", "free"}, {"notes", "Play 10 blitz games"}, {"dueDate", "2030-01-31"}}), "201 "},
      {"a collection", work({{"kind", "collection"}, {"collectionId", collection}}), "201 "},
      {"a repertoire", work({{"kind", "repertoire"}, {"collectionId", repertoire}}), "201 "},
      {"a game", work({{"kind", "game"}, {"gameId", game}}), "201 "},
      {"a position", work({{"kind", "position"}, {"fen", "8/8/8/4k3/8/8/4P3/4K3 w - - 0 1"}}), "201 "},
      {"a lesson", work({{"kind", "lesson"}, {"lessonSlug", "rook-endings-1"}}), "201 "},
      {"an unknown kind", work({{"kind", "puzzle"}}), "400 invalid_kind"},
      {"no kind", work({}), "400 invalid_kind"},
      {"a blank title", work({{"kind", "free"}, {"title", "   "}}), "400 invalid_title"},
      {"a repertoire that is not one", work({{"kind", "repertoire"}, {"collectionId", collection}}), "400 not_repertoire"},
      {"a collection without its id", work({{"kind", "collection"}}), "400 invalid_target"},
      {"a game of someone else", work({{"kind", "game"}, {"gameId", othersGame}}), "404 game_not_found"},
      {"a bad position", work({{"kind", "position"}, {"fen", "8/8/8/8/8/8/8/8 w - - 0 1"}}), "400 invalid_fen"},
      {"a lesson slug with a path in it", work({{"kind", "lesson"}, {"lessonSlug", "../x"}}), "400 invalid_target"},
      {"a leap day", work({{"kind", "free"}, {"dueDate", "2028-02-29"}}), "201 "},
      {"a date that does not exist", work({{"kind", "free"}, {"dueDate", "2030-02-30"}}), "400 invalid_date"},
      {"a month that does not exist", work({{"kind", "free"}, {"dueDate", "2030-13-01"}}), "400 invalid_date"},
      {"a date in another form", work({{"kind", "free"}, {"dueDate", "31/01/2030"}}), "400 invalid_date"},
      {"nobody", object{{"kind", "free"}, {"title", "x"}}, "400 invalid_recipients"},
      {"an empty list", object{{"kind", "free"}, {"title", "x"}, {"studentIds", json::array{}}}, "400 invalid_recipients"},
      {"someone who is not a student",
       object{{"kind", "free"}, {"title", "x"}, {"studentIds", json::array{notStudent.id}}}, "403 not_your_student"},
      {"a group not administered", object{{"kind", "free"}, {"title", "x"}, {"groupId", "999999999"}},
       "404 group_not_found"},
  };
  // Counts the made cases. Each one sends one student, so each must report exactly one created
  // assignment.
  long long made = 0;
  for (const auto& c : cases) {
    auto a = send(p.coach, "POST", "/assignments", c.body);
    EXPECT_EQ(said(a), c.expected) << c.what << ": " << a.body.substr(0, 200);
    if (a.status == 201) {
      ++made;
      EXPECT_EQ(a.json.at("created").as_array().size(), 1u) << c.what;
    }
  }
  EXPECT_EQ(countOf(p.student, "/assignments/pending-count"), made);
  // The student cannot open the coach's collections: the answer says so, with the relation to share through.
  auto blind = send(p.coach, "POST", "/assignments", work({{"kind", "collection"}, {"collectionId", collection}}));
  ASSERT_EQ(blind.json.at("warnings").as_array().size(), 1u);
  EXPECT_EQ(str(blind.json.at("warnings").at(0).at("userId")), to);
  EXPECT_EQ(str(blind.json.at("warnings").at(0).at("relationId")), p.relation);
  ASSERT_EQ(send(p.coach, "POST", "/coaching/relations/" + p.relation + "/share",
                 object{{"collectionId", collection}, {"role", "reader"}})
                .status,
            200);
  // After the share, the same assignment comes back with no warnings.
  auto sighted = send(p.coach, "POST", "/assignments", work({{"kind", "collection"}, {"collectionId", collection}}));
  EXPECT_TRUE(sighted.json.at("warnings").as_array().empty());
  // Each side lists it by its role.
  auto asStudent = send(p.student, "GET", "/assignments?role=student");
  // The student sees every made case plus the two assignments made for the warning checks.
  EXPECT_EQ(static_cast<long long>(asStudent.json.as_array().size()), made + 2);
  EXPECT_TRUE(send(p.student, "GET", "/assignments?role=coach").json.as_array().empty());
  // A status value the list does not know is refused rather than ignored.
  EXPECT_EQ(said(send(p.student, "GET", "/assignments?status=finished")), "400 invalid_parameter");
}

// Only the student completes or reopens, and only the coach edits, cancels or deletes. Each step
// is refused when the assignment is in the wrong state.
TEST(Coaching, AssignmentLifeCycleBelongsToItsParties) {
  const Pair p = linked("Cycle");
  const Account stranger = gameUser("Cycle Stranger");
  auto made = send(p.coach, "POST", "/assignments",
                   object{{"kind", "free"}, {"title", "Solve 20 puzzles"}, {"studentIds", json::array{p.student.id}}});
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string id = str(made.json.at("created").at(0).at("id"));
  const std::string path = "/assignments/" + id;

  // A stranger gets 404, while the coach, who can see the assignment, gets 403 for a student-only
  // step.
  EXPECT_EQ(said(send(stranger, "POST", path + "/complete", object{{"note", nullptr}})), "404 assignment_not_found");
  EXPECT_EQ(said(send(p.coach, "POST", path + "/complete", object{{"note", nullptr}})), "403 student_only");
  EXPECT_EQ(said(send(p.student, "PATCH", path, object{{"title", "Easier"}})), "403 coach_only");
  EXPECT_EQ(said(send(p.student, "DELETE", path)), "403 coach_only");
  // Reopening needs an assignment that is done, so an open one gets 409.
  EXPECT_EQ(said(send(p.student, "POST", path + "/reopen")), "409 assignment_open");

  // The note is stored trimmed.
  auto done = send(p.student, "POST", path + "/complete", object{{"note", "  All done  "}});
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(str(done.json.at("status")), "done");
  EXPECT_EQ(str(done.json.at("studentNote")), "All done");
  EXPECT_EQ(said(send(p.student, "POST", path + "/complete", object{{"note", nullptr}})), "409 assignment_not_open");
  EXPECT_EQ(countOf(p.student, "/assignments/pending-count"), 0);
  // The coach can filter by role and status together.
  EXPECT_EQ(send(p.coach, "GET", "/assignments?role=coach&status=done").json.as_array().size(), 1u);

  EXPECT_EQ(str(send(p.student, "POST", path + "/reopen").json.at("status")), "open");
  auto edited = send(p.coach, "PATCH", path, object{{"title", "Solve 30 puzzles"}, {"dueDate", "2031-05-01"}});
  EXPECT_EQ(str(edited.json.at("title")), "Solve 30 puzzles");
  EXPECT_EQ(str(edited.json.at("dueDate")), "2031-05-01");
  // A null dueDate clears the date and leaves the title as it was.
  EXPECT_EQ(str(send(p.coach, "PATCH", path, object{{"dueDate", nullptr}}).json.at("title")), "Solve 30 puzzles");
  // The coach may set cancelled but not done. A second cancel is refused because the assignment is
  // no longer open.
  EXPECT_EQ(said(send(p.coach, "PATCH", path, object{{"status", "done"}})), "400 invalid_status");
  EXPECT_EQ(str(send(p.coach, "PATCH", path, object{{"status", "cancelled"}}).json.at("status")), "cancelled");
  EXPECT_EQ(said(send(p.coach, "PATCH", path, object{{"status", "cancelled"}})), "409 assignment_not_open");
  // The delete answers 204, and a repeat finds nothing.
  EXPECT_EQ(send(p.coach, "DELETE", path).status, 204);
  EXPECT_EQ(said(send(p.coach, "DELETE", path)), "404 assignment_not_found");
}

}  // namespace
}  // namespace vesklar::test
