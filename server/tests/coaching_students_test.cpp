// A coach's students on the shared cloud: invitations by code or link (made, shown, taken up, refused,
// expired), the coach's follow-up of one student (their own training records, goals set by the coach
// and logged as the coach's, self-reviews), and notices from coach to students.

#include <gtest/gtest.h>

#include "game_fixtures.h"
#include "account_calls.h"
#include "support.h"

namespace vesklar::test {
namespace {

namespace json = boost::json;
using json::object;

std::string str(const json::value& v) { return v.is_string() ? std::string(v.as_string()) : ""; }

// Invites the student by email and has them accept, then returns the relation id. It uses EXPECT
// rather than ASSERT because gtest's ASSERT macros only work in functions returning void, so a
// failed step is recorded and the test goes on.
std::string linkStudent(const Account& coach, const Account& student) {
  auto invited = send(coach, "POST", "/coaching/students", object{{"emailOrNick", student.email}});
  EXPECT_EQ(invited.status, 201) << invited.body;
  const std::string id = str(invited.json.at("id"));
  EXPECT_EQ(send(student, "POST", "/coaching/relations/" + id + "/accept").status, 200);
  return id;
}

// One code links any number of students. It is looked up case-insensitively and with a dash, it
// joins a pending invitation that was made by name, and it stops working once expired, renewed or
// withdrawn.
TEST(CoachingStudents, AnInvitationCodeMakesAStudentOfWhoeverTakesItUp) {
  const Account coach = gameUser("Ivana Invites"), taker = gameUser("Tomas Taker"), named = gameUser("Nadia Named");
  // Before the coach has made a code, the current code reads as null rather than as a missing
  // field.
  EXPECT_TRUE(send(coach, "GET", "/coaching/invite-code").json.at("code").is_null());
  // Each value is refused for its own reason. 0 and 31 are out of range while the 3 below is
  // accepted, "7" is text rather than a number, and 1.5 is not whole.
  for (const auto& days : {json::value(0), json::value(31), json::value("7"), json::value(1.5)})
    EXPECT_EQ(said(send(coach, "POST", "/coaching/invite-code", object{{"days", days}})), "400 invalid_days")
        << json::serialize(days);
  // The defaults are set before anyone takes the code up, so the preferences check after
  // acceptance can see daily 12 copied to the taker.
  ASSERT_EQ(send(coach, "PUT", "/coaching/student-defaults", object{{"daily", 12}}).status, 200);
  auto made = send(coach, "POST", "/coaching/invite-code", object{{"days", 3}});
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string code = str(made.json.at("code"));
  // The alphabet the code must come from leaves out I, O, 0 and 1, and the code is always eight
  // characters long.
  ASSERT_EQ(code.size(), 8u);
  EXPECT_EQ(code.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"), std::string::npos) << code;
  // Reading the current code gives back exactly the object the POST returned.
  EXPECT_EQ(send(coach, "GET", "/coaching/invite-code").json, made.json);

  // Typed as people type it: lower case, split by a dash.
  const std::string typed = "/coaching/invites/" + code.substr(0, 4) + "-" + code.substr(4);
  std::string lower = typed;
  // The char is cast to unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The taker can look at the invitation before accepting it, and sees the coach's name.
  auto shown = send(taker, "GET", lower);
  ASSERT_EQ(shown.status, 200) << shown.body;
  EXPECT_EQ(str(shown.json.at("coachName")), "Ivana Invites");
  // "none" means the viewer has no relation to this coach yet. Compare the "pending" that the
  // named student sees below.
  EXPECT_EQ(str(shown.json.at("status")), "none");
  EXPECT_FALSE(shown.json.at("own").as_bool());
  // The coach looking at their own code in upper case gets own set to true.
  EXPECT_TRUE(send(coach, "GET", typed).json.at("own").as_bool());

  auto taken = send(taker, "POST", lower + "/accept");
  ASSERT_EQ(taken.status, 200) << taken.body;
  EXPECT_EQ(str(taken.json.at("status")), "accepted");
  EXPECT_EQ(str(taken.json.at("otherId")), coach.id);
  // The taker had no goals of their own, so acceptance copies the coach's daily 12 into their
  // preferences.
  EXPECT_EQ(send(taker, "GET", "/auth/preferences").json.at("trainingGoals").at("daily").as_int64(), 12)
      << "a student without goals starts with the coach's";
  auto students = send(coach, "GET", "/coaching/relations").json.as_array();
  ASSERT_EQ(students.size(), 1u);
  EXPECT_EQ(str(students.at(0).at("status")), "accepted");

  // Someone already invited by name takes the code up instead: the one relation is accepted.
  ASSERT_EQ(send(coach, "POST", "/coaching/students", object{{"emailOrNick", named.email}}).status, 201);
  EXPECT_EQ(str(send(named, "GET", typed).json.at("status")), "pending");
  // A pending count of 0 and two relations in total show that the code accepted the existing
  // invitation instead of adding a third relation.
  ASSERT_EQ(send(named, "POST", typed + "/accept").status, 200);
  EXPECT_EQ(send(named, "GET", "/coaching/pending-count").json.at("count").as_int64(), 0);
  EXPECT_EQ(send(coach, "GET", "/coaching/relations").json.as_array().size(), 2u);

  // One refused call: who makes it, the path, and the expected status and error text.
  struct Case {
    const char* what;
    const Account* who;
    std::string path;
    const char* expected;
  };
  // The digest is taken before the refused calls and compared after them, so the test expects none
  // of these calls to change stored data.
  const std::string before = storedDataDigest();
  const std::vector<Case> refused = {
      {"the coach's own code", &coach, typed + "/accept", "400 invite_self"},
      {"a student taking it again", &taker, typed + "/accept", "409 already_linked"},
      {"a code nobody has", &taker, "/coaching/invites/ZZZZZZZZ/accept", "404 invite_not_found"},
      {"a code too short", &taker, "/coaching/invites/ABC/accept", "404 invite_not_found"},
      {"letters no code has", &taker, "/coaching/invites/ABCDEFG0", "404 invite_not_found"},
  };
  // Paths ending in /accept are sent as POST and all others as GET. "ABCDEFG0" is therefore looked
  // up, and its 0 lies outside the code alphabet.
  for (const auto& c : refused) EXPECT_EQ(said(send(*c.who, c.path.ends_with("/accept") ? "POST" : "GET", c.path)), c.expected) << c.what;
  EXPECT_EQ(storedDataDigest(), before);

  // Past its day it is refused, and a new code puts the old one out of use; withdrawn, none works.
  const Account late = gameUser("Lara Late");
  // Moves the code's expiry one minute into the past directly in the database, instead of waiting
  // for it to run out.
  database().query("UPDATE coaching_invite_codes SET expires_at = now() - interval '1 minute' WHERE coach_id = $1::bigint",
                   {coach.id});
  // An expired code gets 410, which sets it apart from the 404 for a code that does not exist.
  EXPECT_EQ(said(send(late, "POST", typed + "/accept")), "410 invite_expired");
  // Once expired, the code is no longer reported as the coach's current one.
  EXPECT_TRUE(send(coach, "GET", "/coaching/invite-code").json.at("code").is_null());
  // A POST with no body still makes a code, so days has a default.
  const std::string renewed = str(send(coach, "POST", "/coaching/invite-code").json.at("code"));
  EXPECT_NE(renewed, code);
  // After renewal the old code is unknown (404), no longer merely expired (410).
  EXPECT_EQ(said(send(late, "GET", typed)), "404 invite_not_found");
  EXPECT_EQ(send(coach, "DELETE", "/coaching/invite-code").status, 204);
  EXPECT_EQ(said(send(late, "GET", "/coaching/invites/" + renewed)), "404 invite_not_found");
  // None of the failed attempts created a relation for Late.
  EXPECT_TRUE(send(late, "GET", "/coaching/relations").json.as_array().empty());
}

// Someone trying codes one after another is stopped, also for a right one, and only they are.
TEST(CoachingStudents, TryingCodesOneAfterAnotherIsStopped) {
  const Account coach = gameUser("Gerda Guarded"), guesser = gameUser("Gus Guesser"), student = gameUser("Sol Student");
  const std::string code = str(send(coach, "POST", "/coaching/invite-code").json.at("code"));
  // Twenty distinct wrong codes are tried, alternating between accepting on even i and looking up
  // on odd i. The seventh character cycles through 2 to 9 and the eighth takes A, B or C, so i = 9
  // gives "ZZZZZZ3B".
  for (int i = 0; i < 20; ++i) {
    const std::string wrong = "ZZZZZZ" + std::string(1, "23456789"[i % 8]) + std::string(1, "ABCDEFGH"[i / 8]);
    EXPECT_EQ(said(send(guesser, i % 2 ? "GET" : "POST", "/coaching/invites/" + wrong + (i % 2 ? "" : "/accept"))),
              "404 invite_not_found")
        << i;
  }
  // After the twenty misses even the real code is refused with 429, both for a lookup and for an
  // accept.
  EXPECT_EQ(said(send(guesser, "GET", "/coaching/invites/" + code)), "429 rate_limited");
  EXPECT_EQ(said(send(guesser, "POST", "/coaching/invites/" + code + "/accept")), "429 rate_limited");
  // The rate-limited accept linked nobody.
  EXPECT_TRUE(send(coach, "GET", "/coaching/relations").json.as_array().empty());
  // Another user can still take the same code up at once, so the limit is held against the guesser
  // and not against the code.
  EXPECT_EQ(send(student, "POST", "/coaching/invites/" + code + "/accept").status, 200);
}

// Every per-student read is open only to a coach whose invitation was accepted. Days of activity
// are filtered by a window, and goals set by the coach are derived, stored and logged under the
// coach.
TEST(CoachingStudents, TheCoachFollowsOnlyStudentsWhoAcceptedThem) {
  const Account coach = gameUser("Fiona Follows"), student = gameUser("Sergi Followed"),
                invited = gameUser("Ines Invited"), stranger = gameUser("Sven Stranger");
  // The student accepts, while Ines is only invited and stays pending.
  linkStudent(coach, student);
  ASSERT_EQ(send(coach, "POST", "/coaching/students", object{{"emailOrNick", invited.email}}).status, 201);
  // The student's own records: a game of theirs reviewed, and a day of units.
  const std::string game = makeGame(makeCollection(student, "My games"));
  ASSERT_EQ(send(student, "PUT", "/games/" + game + "/self-review",
                 object{{"answers", object{{"plan", object{{"text", "Castle earlier"}}}}}, {"completed", true}})
                .status,
            200);
  // A day count of 9 tactics units is written two days back, directly in the database, so the
  // activity window can be tested on both sides of it.
  database().query("INSERT INTO training_day_counts (user_id, day, category, from_task, count) "
                   "VALUES ($1::bigint, current_date - 2, 'tactics', false, 9)",
                   {student.id});

  const std::string S = "/coaching/students/" + student.id;
  const std::vector<std::string> reads = {S + "/progress", S + "/activity", S + "/goals", S + "/goals/log",
                                          S + "/self-reviews", S + "/self-reviews/" + game};
  // Nobody but the accepted coach: not a coach still waiting, not a stranger, not the student themselves.
  for (const auto& path : reads) {
    EXPECT_EQ(send(coach, "GET", path).status, 200) << path;
    for (const Account* who : {&stranger, &student})
      EXPECT_EQ(said(send(*who, "GET", path)), "403 not_your_student") << path;
    // The same read for the pending student is built by swapping the student id while keeping the
    // rest of the path.
    const std::string waiting = "/coaching/students/" + invited.id + path.substr(S.size());
    EXPECT_EQ(said(send(coach, "GET", waiting)), "403 not_your_student") << waiting;
  }
  // An id that is not a number gets the same 403 as someone who is not a student.
  EXPECT_EQ(said(send(coach, "GET", "/coaching/students/abc/goals")), "403 not_your_student");

  // A seven-day window reaches the row from two days ago, while a one-day window does not.
  auto days = send(coach, "GET", S + "/activity?days=7").json.at("days").as_array();
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days.at(0).at("count").as_int64(), 9);
  EXPECT_TRUE(send(coach, "GET", S + "/activity?days=1").json.at("days").as_array().empty());
  // 0 and 3661 are refused while 1 and 7 are accepted. Text, an empty value and a negative number
  // are refused too.
  for (const char* bad : {"0", "3661", "x", "", "-1"})
    EXPECT_EQ(said(send(coach, "GET", S + "/activity?days=" + bad)), "400 invalid_days") << bad;
  // Only the shape of the progress reply is checked here, not its numbers.
  auto progress = send(coach, "GET", S + "/progress").json;
  EXPECT_TRUE(progress.at("today").at("byCategory").as_object().contains("tactics"));
  EXPECT_TRUE(progress.at("collections").is_array());

  auto reviews = send(coach, "GET", S + "/self-reviews").json.as_array();
  ASSERT_EQ(reviews.size(), 1u);
  EXPECT_EQ(str(reviews.at(0).at("gameId")), game);
  EXPECT_FALSE(reviews.at(0).at("completedAt").is_null());
  auto review = send(coach, "GET", S + "/self-reviews/" + game).json;
  EXPECT_EQ(str(review.at("answers").at("plan").at("text")), "Castle earlier");
  // An id that matches no self-review of this student gets 404 rather than 403, because the
  // student is the coach's.
  EXPECT_EQ(said(send(coach, "GET", S + "/self-reviews/999999999")), "404 self_review_not_found");

  // Goals set by the coach are stored as the plan reads them and logged as the coach's in the student's log.
  auto set = send(coach, "PATCH", S + "/goals",
                  object{{"byCategory", object{{"tactics", 30}, {"repertoire", 20}}}, {"daysPerWeek", 9}});
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(set.json.at("daily").as_int64(), 50);
  EXPECT_EQ(set.json.at("daysPerWeek").as_int64(), 7);
  // The student's stored goals and the coach's read of them both equal the normalised reply.
  EXPECT_EQ(send(student, "GET", "/auth/preferences").json.at("trainingGoals"), set.json);
  EXPECT_EQ(send(coach, "GET", S + "/goals").json, set.json);
  // The first entry in the student's log is expected to be this change, marked as coming from the
  // coach and changed by the coach's id.
  auto log = send(student, "GET", "/training/goals/log").json.at("entries").as_array();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(str(log.at(0).at("source")), "coach");
  EXPECT_EQ(str(log.at(0).at("changedById")), coach.id);
  // With limit=1 the coach's read of the log returns that same first entry, while limit=0 is
  // refused.
  EXPECT_EQ(send(coach, "GET", S + "/goals/log?limit=1").json.at("entries").as_array().at(0), log.at(0));
  EXPECT_EQ(said(send(coach, "GET", S + "/goals/log?limit=0")), "400 invalid_training_query");
  const std::string before = storedDataDigest();
  EXPECT_EQ(said(send(stranger, "PATCH", S + "/goals", object{{"daily", 1}})), "403 not_your_student");
  // A JSON array where an object is expected is reported as invalid_json, even though it parses.
  EXPECT_EQ(said(send(coach, "PATCH", S + "/goals", json::array{})), "400 invalid_json");
  EXPECT_EQ(storedDataDigest(), before);
}

// A notice without studentId goes to every accepted student, while one with a studentId goes to
// that student alone. Only the addressee can mark it seen, and only its coach can change it.
TEST(CoachingStudents, NoticesReachTheStudentsTheyAreFor) {
  const Account coach = gameUser("Nora Notices"), ana = gameUser("Ana Reads"), ben = gameUser("Ben Reads"),
                waiting = gameUser("Wim Waiting"), other = gameUser("Olga Other Coach");
  linkStudent(coach, ana);
  linkStudent(coach, ben);
  ASSERT_EQ(send(coach, "POST", "/coaching/students", object{{"emailOrNick", waiting.email}}).status, 201);
  // Ben gets a ticket and opens the notification stream with it before any notice is sent, so the
  // live delivery below can be observed.
  auto ticket = send(ben, "POST", "/notifications/ticket");
  EventStreamClient bensStream(sharedCloud().server.port(), "/api/notifications/stream?ticket=" + str(ticket.json.at("ticket")));
  // The stream announces ": connected" once it is open. Waiting for that first keeps the notice
  // from being sent before Ben listens.
  ASSERT_TRUE(bensStream.waitFor(": connected", 5000)) << bensStream.received();

  // The padded title comes back trimmed, and the null studentId marks a notice addressed to all
  // students.
  auto all = send(coach, "POST", "/coaching/notices", object{{"title", " No class on Friday "}, {"body", "Holiday"}});
  ASSERT_EQ(all.status, 201) << all.body;
  EXPECT_EQ(str(all.json.at("title")), "No class on Friday");
  EXPECT_TRUE(all.json.at("studentId").is_null());
  EXPECT_TRUE(bensStream.waitFor("notice:new", 5000)) << bensStream.received();
  // This notice is addressed to Ana alone.
  auto toAna = send(coach, "POST", "/coaching/notices", object{{"title", "Your rook endings"}, {"studentId", ana.id}});
  ASSERT_EQ(toAna.status, 201) << toAna.body;

  // Collects the titles in the order the inbox returns them.
  auto titles = [](const Account& who) {
    std::vector<std::string> out;
    const auto inbox = send(who, "GET", "/coaching/notices/inbox");
    for (const auto& n : inbox.json.as_array()) out.push_back(str(n.at("title")));
    return out;
  };
  // Ana's inbox is expected to list the later notice first.
  EXPECT_EQ(titles(ana), (std::vector<std::string>{"Your rook endings", "No class on Friday"}));
  EXPECT_EQ(titles(ben), (std::vector<std::string>{"No class on Friday"}));
  EXPECT_TRUE(titles(waiting).empty()) << "an invitation not accepted receives nothing";
  // The coach lists both notices they sent, while another coach lists none.
  EXPECT_EQ(send(coach, "GET", "/coaching/notices").json.as_array().size(), 2u);
  EXPECT_TRUE(send(other, "GET", "/coaching/notices").json.as_array().empty());

  const std::string N = "/coaching/notices/" + str(toAna.json.at("id"));
  // Ben gets 404 for Ana's notice, not 403, so he learns nothing about a notice addressed to
  // someone else.
  EXPECT_EQ(said(send(ben, "POST", N + "/seen")), "404 notice_not_found") << "not his";
  EXPECT_EQ(send(ana, "POST", N + "/seen").status, 204);
  // Marking it seen a second time still answers 204.
  EXPECT_EQ(send(ana, "POST", N + "/seen").status, 204);
  // Index 0 is Ana's own notice, now seen. Index 1 is the notice to all, which is still unseen.
  EXPECT_TRUE(send(ana, "GET", "/coaching/notices/inbox").json.at(0).at("seen").as_bool());
  EXPECT_FALSE(send(ana, "GET", "/coaching/notices/inbox").json.at(1).at("seen").as_bool());

  // A body of nullptr stands for no body, as used by the DELETE cases.
  struct Case {
    const char* what;
    const Account* who;
    std::string method, path;
    json::value body;
    const char* expected;
  };
  const std::string before = storedDataDigest();
  const std::vector<Case> refused = {
      {"no title", &coach, "POST", "/coaching/notices", object{{"body", "x"}}, "400 invalid_title"},
      {"a blank title", &coach, "POST", "/coaching/notices", object{{"title", "  "}}, "400 invalid_title"},
      {"a title too long", &coach, "POST", "/coaching/notices", object{{"title", std::string(201, 't')}}, "400 invalid_title"},
      {"a body that is not text", &coach, "POST", "/coaching/notices", object{{"title", "t"}, {"body", 5}}, "400 invalid_body"},
      {"someone not a student", &coach, "POST", "/coaching/notices", object{{"title", "t"}, {"studentId", other.id}},
       "403 not_your_student"},
      {"a student still invited", &coach, "POST", "/coaching/notices", object{{"title", "t"}, {"studentId", waiting.id}},
       "403 not_your_student"},
      {"another coach's notice edited", &other, "PATCH", N, object{{"title", "Mine now"}}, "404 notice_not_found"},
      {"another coach's notice deleted", &other, "DELETE", N, nullptr, "404 notice_not_found"},
      {"an edit to a blank title", &coach, "PATCH", N, object{{"title", ""}}, "400 invalid_title"},
      {"a notice that is not an id", &coach, "DELETE", "/coaching/notices/abc", nullptr, "404 notice_not_found"},
  };
  // Each refused call must give its expected status, and the digest check after the loop expects
  // none of them to have changed stored data.
  for (const auto& c : refused) EXPECT_EQ(said(send(*c.who, c.method, c.path, c.body)), c.expected) << c.what;
  EXPECT_EQ(storedDataDigest(), before);

  // A PATCH with only a body changes the body and returns it.
  EXPECT_EQ(str(send(coach, "PATCH", N, object{{"body", "Page 40"}}).json.at("body")), "Page 40");
  EXPECT_EQ(send(coach, "DELETE", N).status, 204);
  // After the delete, Ana's inbox holds only the notice to all.
  EXPECT_EQ(titles(ana), (std::vector<std::string>{"No class on Friday"}));
}

}  // namespace
}  // namespace vesklar::test
