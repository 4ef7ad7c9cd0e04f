// Training: the review ladder, the goals as read from the preferences, the saved sessions' shapes, and
// through HTTP the records and attempts, the day's counting in the user's zone, the goal log, what to
// train next, and the refusals that leave everything as it was.

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "game_fixtures.h"
#include "stored_games.h"
#include "support.h"
#include "training/goals.h"
#include "training/schedule.h"
#include "training/sessions.h"

namespace vesklar::test {
namespace {

namespace json = boost::json;
using json::array;
using json::object;

// as_string throws on a non-string, so a wrong type fails the test loudly.
std::string str(const json::value& v) { return std::string(v.as_string()); }

// --- rules ---------------------------------------------------------------------------------------------

TEST(TrainingSchedule, LadderOfAttemptSequences) {
  // One case is an attempt sequence replayed from an empty Progress, together with the state,
  // interval and streak expected after its last attempt.
  struct Case {
    const char* results;  // S success, F failure, oldest first
    const char* state;
    int dueInDays;
    long long consecutive;
  };
  // Successive successes give intervals of 1, 3, 7, 14 and 30 days, and the interval stays at 30
  // after that; the fourth success in a row gives "mastered". Any failure resets the streak to 0,
  // the state to learning and the interval to 1 day. "FSSSS" shows that an early failure does not
  // block mastery, and "SSSFS" restarts at a streak of 1.
  const Case cases[] = {
      {"S", "learning", 1, 1},         {"SS", "learning", 3, 2},        {"SSS", "learning", 7, 3},
      {"SSSS", "mastered", 14, 4},     {"SSSSS", "mastered", 30, 5},    {"SSSSSSS", "mastered", 30, 7},
      {"F", "learning", 1, 0},         {"SSSSF", "learning", 1, 0},     {"FSSSS", "mastered", 14, 4},
      {"SSSFS", "learning", 1, 1},     {"SSSSSF", "learning", 1, 0},
  };
  for (const auto& c : cases) {
    training::Progress p;
    // The 0 is only the starting dueInDays; every loop pass replaces the whole Scheduled.
    training::Scheduled s{p, 0};
    long long correct = 0, wrong = 0, successes = 0;
    for (const char* r = c.results; *r; ++r) {
      const bool ok = *r == 'S';
      // Each attempt reports 3 correct moves, plus 2 wrong ones on a failure. Feeding s.progress
      // back in chains the attempts as the server would apply them.
      s = training::schedule(s.progress, {ok, 3, ok ? 0 : 2});
      // Running totals that the counters must match. For "SSSSF" that is 15 correct moves, 2 wrong
      // and 4 successes.
      correct += 3, wrong += ok ? 0 : 2, successes += ok;
    }
    // Every character is one attempt, so attempts and failures are checked against the sequence
    // length.
    const auto n = static_cast<long long>(std::string(c.results).size());
    EXPECT_EQ(s.progress.state, c.state) << c.results;
    EXPECT_EQ(s.dueInDays, c.dueInDays) << c.results;
    EXPECT_EQ(s.progress.consecutiveSuccesses, c.consecutive) << c.results;
    EXPECT_EQ(s.progress.attempts, n) << c.results;
    EXPECT_EQ(s.progress.successes, successes) << c.results;
    EXPECT_EQ(s.progress.failures, n - successes) << c.results;
    EXPECT_EQ(s.progress.totalCorrectMoves, correct) << c.results;
    EXPECT_EQ(s.progress.totalWrongMoves, wrong) << c.results;
  }
}

TEST(TrainingGoals, NormalisedAsTheInterfaceDoes) {
  struct Case {
    const char* stored;
    long long daily, tactics, daysPerWeek;
  };
  // When any category goal is positive, daily becomes their sum: 30 + 20 = 50 in the first case,
  // and the typed 5 is ignored. Otherwise the typed daily is kept and capped at 7000. daysPerWeek
  // is capped at 7, text and fractions are cut toward zero ("12.9" gives 12), and negatives give
  // 0. A category goal is capped at 1000, so a lone 2000 tactics goal gives daily 1000.
  const Case cases[] = {
      {R"({"daily":5,"byCategory":{"tactics":30,"repertoire":20}})", 50, 30, 0},  // the sum, whatever was typed
      {R"({"daily":35,"byCategory":{"tactics":0}})", 35, 0, 0},                 // no category goal keeps it
      {R"({"daily":9000,"daysPerWeek":9})", 7000, 0, 7},
      {R"({"daily":"12.9","byCategory":{"tactics":-4},"daysPerWeek":2.7})", 12, 0, 2},
      {R"({"daily":"lots","byCategory":[],"daysPerWeek":null})", 0, 0, 0},
      {R"({"daily":1e400,"byCategory":{"tactics":-1e400},"daysPerWeek":"1e999"})", 0, 0, 0},  // past range
      {R"({"byCategory":{"tactics":2000}})", 1000, 1000, 0},
      {R"("goals")", 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto g = training::normaliseGoals(json::parse(c.stored));
    EXPECT_EQ(g.daily, c.daily) << c.stored;
    EXPECT_EQ(g.byCategory[training::categoryIndex("tactics")], c.tactics) << c.stored;
    EXPECT_EQ(g.daysPerWeek, c.daysPerWeek) << c.stored;
  }

  // Outside trainings: at most twelve, names cut at 60 characters, ids made unique, periods daily unless weekly.
  array external;
  external.push_back(object{{"id", "a"}, {"name", std::string(70, 'n')}, {"target", 3}, {"period", "weekly"}});
  external.push_back(object{{"id", "a"}, {"name", "Twin"}, {"period", "monthly"}});
  external.push_back("not an entry");
  for (int i = 0; i < 12; ++i) external.push_back(object{{"name", "Run " + std::to_string(i)}, {"target", 200000}});
  const auto g = training::normaliseGoals(object{{"external", external}});
  ASSERT_EQ(g.external.size(), 12u);
  EXPECT_EQ(g.external[0].name, std::string(60, 'n'));
  EXPECT_TRUE(g.external[0].weekly);
  // The second "a" gets another id, and "monthly" falls back to daily.
  EXPECT_NE(g.external[1].id, "a");
  EXPECT_FALSE(g.external[1].weekly);
  // The first run asked for 200000 and is capped at 100000.
  EXPECT_EQ(g.external[2].target, 100000);
  // Normalising the same input twice gives equal goals, so any replacement ids are derived the
  // same way each time.
  EXPECT_EQ(training::normaliseGoals(object{{"external", external}}), g) << "the same record reads the same";
  // Preferences that are not JSON give the default goals instead of an error.
  EXPECT_EQ(training::goalsOfPreferences("{not json"), training::Goals{});
}

TEST(TrainingSessions, OnlyVersionOneShapes) {
  // A drill must be version 1 and white or black. Its unvisited and failed leaves must be lists of
  // numeric id strings, and its counts must be integers from 0 to 1000000. hasError must be a
  // boolean, and no unknown member is allowed. A number in reached is accepted, as are a null
  // start and a null review task.
  const std::pair<const char*, bool> drills[] = {
      {R"({"v":1,"side":"white","startNodeId":null,"unvisited":["12","13"],"reached":[14],"correct":3,"wrong":1,)"
       R"("hasError":true,"failedLeaves":["12"],"total":3,"reviewTaskId":null,"updatedAt":1765000000000})", true},
      {R"({"v":1,"side":"black"})", true},
      {R"({"v":2,"side":"white"})", false},
      {R"({"side":"white"})", false},
      {R"({"v":1,"side":"red"})", false},
      {R"({"v":1,"side":"white","unvisited":["abc"]})", false},
      {R"({"v":1,"side":"white","unvisited":"12"})", false},
      {R"({"v":1,"side":"white","correct":-1})", false},
      {R"({"v":1,"side":"white","correct":1000001})", false},
      {R"({"v":1,"side":"white","hasError":"yes"})", false},
      {R"({"v":1,"side":"white","extra":1})", false},
      {R"([1])", false},
  };
  for (const auto& [text, ok] : drills) EXPECT_EQ(training::isDrillSession(json::parse(text)), ok) << text;
  // A learn session accepts a timestamp text for updatedAt, but not a negative lineIdx or any
  // member that belongs only to the drill shape.
  const std::pair<const char*, bool> learns[] = {
      {R"({"v":1,"side":"white","startNodeId":"5","lineIdx":2,"leafId":"9","doneLeaves":["9"],"total":4,)"
       R"("updatedAt":"2026-12-13T10:00:00Z"})", true},
      {R"({"v":1,"side":"white","lineIdx":-1})", false},
      {R"({"v":1,"side":"white","unvisited":[]})", false},  // a drill's member
  };
  for (const auto& [text, ok] : learns) EXPECT_EQ(training::isLearnSession(json::parse(text)), ok) << text;
}

// --- through HTTP ----------------------------------------------------------------------------------------

Answer send(const Account& who, const std::string& method, const std::string& path, const json::value& body = nullptr,
            const std::string& zone = "") {
  // The zone header is sent only when one is given, so that calls without it test what the server
  // kept from earlier calls.
  std::vector<std::pair<std::string, std::string>> headers;
  if (!zone.empty()) headers.emplace_back("X-Time-Zone", zone);
  return call(method, api(path), body, who.token, headers);
}

// Any refusal becomes an exception carrying the status and body, so a failing step shows the
// server's answer.
object ok(const Answer& a) {
  if (a.status != 200 || !a.json.is_object()) throw std::runtime_error(std::to_string(a.status) + " " + a.body);
  return a.json.as_object();
}

// Sets `uses` straight in the database, passing a Postgres array literal such as
// "{repertoire_white}". That decides which training category the collection's games belong to.
std::string collectionWithUses(const Account& owner, const std::string& name, const std::string& uses) {
  const std::string id = makeCollection(owner, name);
  database().query("UPDATE collections SET uses = $2::text[] WHERE id = $1::bigint", {id, uses});
  return id;
}

const char* kRepertoire = "[White \"Rep\"]\n[Black \"?\"]\n\n1. e4 e5 2. Nf3 (2. f4 exf4) Nc6 *";

// Each day record carries a count per category under byCategory.
long long countOf(const object& today, const char* category) {
  return today.at("byCategory").at(category).at("count").as_int64();
}

TEST(Training, AttemptsFollowTheLadderKeepFailedLinesAndLockTheirRow) {
  const auto owner = gameUser("Tania Trainer");
  const auto game = storeGame(collectionWithUses(owner, "White rep", "{repertoire_white}"), kRepertoire);
  const auto nodes = moves(owner, game);
  // Walks to the exf4 leaf of the side line, each step keyed by the previous node's id.
  const auto* e4 = findNode(nodes, "e4", "");
  const auto* e5 = findNode(nodes, "e5", str(e4->at("id")));
  const auto* f4 = findNode(nodes, "f4", str(e5->at("id")));
  const std::string exf4 = str(findNode(nodes, "exf4", str(f4->at("id")))->at("id"));

  // A game never trained still answers, with a record in state "new".
  auto fresh = ok(send(owner, "GET", "/training/games/" + game));
  EXPECT_EQ(fresh.at("state"), "new");
  EXPECT_EQ(fresh.at("attempts"), 0);
  EXPECT_TRUE(fresh.at("lastResult").is_null());

  // A drill is saved first so that the attempt's clearing of it can be seen in the answer.
  ok(send(owner, "PUT", "/training/games/" + game + "/session",
          object{{"state", json::parse(R"({"v":1,"side":"white","unvisited":[")" + exf4 + R"("],"total":2})")}}));
  // The second failed leaf id is not in the tree; only exf4 is expected back, along with its line
  // of moves in coordinate form.
  auto failed = ok(send(owner, "POST", "/training/games/" + game + "/attempt",
                        object{{"success", false}, {"correctMoves", 4}, {"wrongMoves", 1}, {"linesTrained", 2},
                               {"linesTotal", 2}, {"failedLeafIds", array{exf4, "999999999"}}, {"lineBased", true}}));
  EXPECT_EQ(failed.at("state"), "learning");
  EXPECT_EQ(failed.at("lastResult"), "failure");
  EXPECT_EQ(failed.at("lastLinesTrained"), 2);
  EXPECT_TRUE(failed.at("sessionState").is_null()) << "the attempt clears the saved drill";
  EXPECT_EQ(json::serialize(failed.at("failedLeaves")),
            R"([{"id":")" + exf4 + R"(","line":["e2e4","e7e5","f2f4","e5f4"]}])")
      << "a leaf gone from the tree is dropped; the others keep their line";
  // The stored attempt and the hours between the record's last attempt and its due time.
  auto stored = database().query(
      "SELECT failed_leaves::text, round(extract(epoch FROM r.due_at - r.last_attempt_at) / 3600) "
      "FROM training_attempts a JOIN training_records r USING (user_id, game_id) WHERE a.game_id = $1::bigint",
      {game});
  EXPECT_EQ(stored.text(0, 1), "24") << "a failure is due a day later";
  EXPECT_NE(stored.text(0, 0).find("e5f4"), std::string::npos);

  // Four successes in a row master the game: due in 14 days.
  object record;
  // After the failure, four successes give a streak of 4. Correct moves reach 4 + 4 × 5 = 24.
  for (int i = 0; i < 4; ++i)
    record = ok(send(owner, "POST", "/training/games/" + game + "/attempt",
                     object{{"success", true}, {"correctMoves", 5}, {"wrongMoves", 0}, {"linesTrained", 2},
                            {"linesTotal", 2}, {"lineBased", true}}));
  EXPECT_EQ(record.at("state"), "mastered");
  EXPECT_EQ(record.at("consecutiveSuccesses"), 4);
  EXPECT_EQ(record.at("totalCorrectMoves"), 24);
  EXPECT_EQ(database()
                .query("SELECT round(extract(epoch FROM due_at - last_attempt_at) / 86400) FROM training_records "
                       "WHERE game_id = $1::bigint",
                       {game})
                .text(0, 0),
            "14");

  // Attempts at once are applied one after the other, each from the other's result.
  std::vector<std::thread> threads;
  // Four threads each post five failures at the same time. The record must end with 5 + 20 = 25
  // attempts, with failures and wrong moves both at 1 + 20 = 21. Two attempts read from the same
  // old row would leave these counts lower.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i)
        send(owner, "POST", "/training/games/" + game + "/attempt",
             object{{"success", false}, {"correctMoves", 1}, {"wrongMoves", 1}});
    });
  for (auto& t : threads) t.join();
  const auto after = ok(send(owner, "GET", "/training/games/" + game));
  EXPECT_EQ(after.at("attempts"), 25);
  EXPECT_EQ(after.at("failures"), 21);
  EXPECT_EQ(after.at("totalWrongMoves"), 21);
}

// Which request counts how many units, as today, the activity map and the overview see them.
TEST(Training, CountingRulesSeenInTodayActivityAndOverview) {
  const auto user = gameUser("Carmen Counter");
  const std::string rep = collectionWithUses(user, "Rep", "{repertoire_black}");
  const std::string tactics = collectionWithUses(user, "Tactics", "{tactics}");
  const std::string mine = collectionWithUses(user, "My games", "{my_games}");
  const std::string repGame = storeGame(rep, kRepertoire);
  const std::string tacticGame = storeGame(tactics, "1. e4 e5 *");
  const std::string ownGame = storeGame(mine, "1. d4 d5 *");
  const std::string firstMove = str(moves(user, ownGame).at(0).at("id"));
  // R trains the repertoire game and T trains the tactics game.
  const std::string R = "/training/games/" + repGame, T = "/training/games/" + tacticGame;

  struct Step {
    const char* what;
    std::string method, path;
    json::value body;
    const char* category;
    long long units, successes, failures;
  };
  // For each step: the units it must add to its category, and the successes and failures it must
  // add to the day. The units add up to 1+1+0+1+1+0+0+1+0+0 = 5, with 2 successes and 1 failure.
  const std::vector<Step> steps = {
      {"a line answered well", "POST", R + "/line", object{{"success", true}, {"correctMoves", 3}, {"wrongMoves", 0}},
       "repertoire", 1, 1, 0},
      {"a line with a mistake", "POST", R + "/line", object{{"success", false}, {"correctMoves", 2}, {"wrongMoves", 1}},
       "repertoire", 1, 0, 1},
      {"a line-based attempt (its lines counted already)", "POST", R + "/attempt",
       object{{"success", false}, {"correctMoves", 5}, {"wrongMoves", 1}, {"linesTrained", 2}, {"linesTotal", 2},
              {"lineBased", true}},
       "repertoire", 0, 0, 0},
      {"an exercise attempt", "POST", T + "/attempt", object{{"success", true}, {"correctMoves", 1}, {"wrongMoves", 0}},
       "tactics", 1, 1, 0},
      {"an own game edited", "PATCH", "/games/" + ownGame + "/nodes/" + firstMove, object{{"commentAfter", "Why?"}},
       "analysis", 1, 0, 0},
      {"the same game edited again today", "PATCH", "/games/" + ownGame, object{{"event", "Club"}}, "analysis", 0, 0, 0},
      {"its self-review", "PUT", "/games/" + ownGame + "/self-review", object{{"answers", object{}}}, "analysis", 0, 0, 0},
      {"an own game added alone", "POST", "/collections/" + mine + "/import-one", object{{"pgn", "1. c4 e5 *"}},
       "analysis", 1, 0, 0},
      {"own games copied in bulk", "POST", "/collections/" + rep + "/bulk-copy",
       object{{"gameIds", array{repGame}}, {"targetId", mine}}, "analysis", 0, 0, 0},
      {"a repertoire game edited (not an own game)", "PATCH", "/games/" + repGame, object{{"event", "Prep"}},
       "analysis", 0, 0, 0},
  };
  long long total = 0, successes = 0, failures = 0;
  for (const auto& s : steps) {
    // Today is read before and after each step, so each step's delta is checked on its own and not
    // as a running guess.
    const auto before = ok(send(user, "GET", "/training/today"));
    const auto answer = send(user, s.method, s.path, s.body);
    // ASSERT stops here, because a refused step would throw off every later delta.
    ASSERT_LT(answer.status, 300) << s.what << ": " << answer.body;
    const auto after = ok(send(user, "GET", "/training/today"));
    EXPECT_EQ(countOf(after, s.category) - countOf(before, s.category), s.units) << s.what;
    total += s.units, successes += s.successes, failures += s.failures;
    EXPECT_EQ(after.at("count").as_int64(), total) << s.what;
  }
  const auto today = ok(send(user, "GET", "/training/today"));
  EXPECT_EQ(today.at("successes").as_int64(), successes);
  EXPECT_EQ(today.at("failures").as_int64(), failures);
  // byCategory lists all seven categories, including those still at zero.
  EXPECT_EQ(today.at("byCategory").as_object().size(), 7u) << "every category, in the record";
  EXPECT_FALSE(today.contains("effective"));
  // Every unit fell on today, so the week's count equals the day's and one day of the week has
  // units.
  EXPECT_EQ(today.at("weekCount").as_int64(), total);
  EXPECT_EQ(today.at("weekDays").as_int64(), 1);

  const auto activity = ok(send(user, "GET", "/training/activity"));
  ASSERT_EQ(activity.at("days").as_array().size(), 1u);
  EXPECT_EQ(activity.at("days").at(0).at("count").as_int64(), total);
  EXPECT_EQ(activity.at("days").at(0).at("date"), today.at("weekDayKeys").at(0));

  const auto overview = ok(send(user, "GET", "/training/overview")).at("collections").as_array();
  // "My games" is left out, which leaves only Rep and Tactics in the overview.
  ASSERT_EQ(overview.size(), 2u) << "own games are no training material: " << json::serialize(overview);
  // The test does not depend on the order of the collections.
  const auto& repRow = overview.at(0).at("name") == "Rep" ? overview.at(0) : overview.at(1);
  EXPECT_EQ(repRow.at("category"), "repertoire");
  EXPECT_EQ(repRow.at("isRepertoireBlack"), true);
  EXPECT_EQ(repRow.at("gameCount"), 1);
  // Only the /attempt counts as an attempt; the two /line posts do not. Its failure leaves the
  // game learning and due a day later, so it is not due yet.
  EXPECT_EQ(repRow.at("totalAttempts"), 1);
  EXPECT_EQ(repRow.at("learningCount"), 1);
  EXPECT_EQ(repRow.at("dueCount"), 0) << "due tomorrow";
}

// Days are the user's: the zone sent (kept for requests without it); weeks start on Monday; weekly
// outside trainings come back every Monday, daily ones every day.
TEST(Training, DaysAndWeeksInTheUsersZone) {
  const auto user = gameUser("Zora Zones");
  auto& db = database();
  // Kiritimati is at UTC+14 and Pago Pago at UTC−11. The west's calendar date is therefore always
  // one or two days behind the east's.
  const std::string east = "Pacific/Kiritimati", west = "Pacific/Pago_Pago";  // 25 hours apart
  // Units on each of the last ten days of the east's calendar: k + 1 units k days ago.
  for (int k = 0; k < 10; ++k)
    db.query("INSERT INTO training_day_counts (user_id, day, category, count) "
             "VALUES ($1::bigint, (now() AT TIME ZONE $2)::date - $3::int, 'tactics', $3::int + 1)",
             {user.id, east, std::to_string(k)});
  auto calendar = db.query("SELECT extract(isodow FROM (now() AT TIME ZONE $1)::date)::int, "
                           "((now() AT TIME ZONE $1)::date - (now() AT TIME ZONE $2)::date)",
                           {east, west});
  // weekday is the ISO weekday (1 is Monday), used to predict the week's total.
  const int weekday = static_cast<int>(calendar.integer(0, 0));  // 1 Monday .. 7 Sunday
  const int westBehind = static_cast<int>(calendar.integer(0, 1));
  ASSERT_GE(westBehind, 1);

  // Today in the east is k = 0, which holds 1 unit.
  const auto eastToday = ok(send(user, "GET", "/training/today", nullptr, east));
  EXPECT_EQ(eastToday.at("count"), 1);
  EXPECT_EQ(eastToday.at("weekDays").as_int64(), weekday) << "Monday to today";
  long long week = 0;
  // Monday through today holds units 1 + … + weekday. On a Wednesday that is 1 + 2 + 3 = 6.
  for (int k = 0; k < weekday; ++k) week += k + 1;
  EXPECT_EQ(eastToday.at("weekCount").as_int64(), week);

  const auto westToday = ok(send(user, "GET", "/training/today", nullptr, west));
  // The west's today is k = westBehind days back in the east's calendar, which holds westBehind +
  // 1 units.
  EXPECT_EQ(westToday.at("count").as_int64(), westBehind + 1) << "the west's today is an earlier day";
  EXPECT_EQ(ok(send(user, "GET", "/training/today")).at("count"), westToday.at("count")) << "the zone sent last is kept";
  // An unknown zone is ignored, and the kept zone (the west) still decides the day.
  EXPECT_EQ(ok(send(user, "GET", "/training/today", nullptr, "Not/AZone")).at("count"), westToday.at("count"));

  // The ten inserted days come back oldest first. Index 3 is k = 6, which holds 7 units.
  const auto year = ok(send(user, "GET", "/training/activity", nullptr, east)).at("days").as_array();
  EXPECT_EQ(year.size(), 10u);
  const std::string from = str(year.at(3).at("date")), to = str(year.at(5).at("date"));
  // from and to are inclusive, so three days come back.
  const auto some = ok(send(user, "GET", "/training/activity?from=" + from + "&to=" + to)).at("days").as_array();
  ASSERT_EQ(some.size(), 3u);
  EXPECT_EQ(some.at(0).at("count"), 7) << "six days ago in the east";

  // Outside trainings: ticked for today or this week, then the day or the week passes.
  ok(send(user, "PATCH", "/auth/preferences",
          object{{"trainingGoals", object{{"external", array{object{{"id", "run"}, {"name", "Run"}, {"period", "daily"}},
                                                             object{{"id", "club"}, {"name", "Club"},
                                                                    {"period", "weekly"}}}}}}}));
  // Reads today in the east's zone and maps each outside training's id to its done flag.
  auto done = [&] {
    std::map<std::string, bool> out;
    const auto today = ok(send(user, "GET", "/training/today", nullptr, east));
    for (const auto& e : today.at("external").as_array())
      out[str(e.at("id"))] = e.at("done").as_bool();
    return out;
  };
  EXPECT_EQ(done(), (std::map<std::string, bool>{{"club", false}, {"run", false}}));
  ok(send(user, "POST", "/training/external/run", object{{"done", true}}, east));
  ok(send(user, "POST", "/training/external/club", object{{"done", true}}, east));
  EXPECT_EQ(done(), (std::map<std::string, bool>{{"club", true}, {"run", true}}));
  // Moving each tick's period start back one day (daily) or seven days (weekly) makes it a tick of
  // a past period. Neither training then counts as done.
  db.query("UPDATE training_external_ticks SET period_start = period_start - 1 WHERE user_id = $1::bigint AND NOT weekly",
           {user.id});
  db.query("UPDATE training_external_ticks SET period_start = period_start - 7 WHERE user_id = $1::bigint AND weekly",
           {user.id});
  EXPECT_EQ(done(), (std::map<std::string, bool>{{"club", false}, {"run", false}})) << "a new day, a new week";
  ok(send(user, "POST", "/training/external/club", object{{"done", true}}, east));
  // A tick can be taken back within the same period.
  ok(send(user, "POST", "/training/external/club", object{{"done", false}}, east));
  EXPECT_EQ(done().at("club"), false) << "unticked";
  // An id not among the saved outside trainings is not found.
  EXPECT_EQ(send(user, "POST", "/training/external/swim", object{{"done", true}}).status, 404);
}

TEST(Training, TasksExcludedAndOnlyAddUpToThePlainRecord) {
  const auto user = gameUser("Tomas Tasks");
  // The rows are 4 plain and 3 task units of repertoire, 2 task units of tactics and 1 plain unit
  // of models. That gives a plain total of 10, a total excluding tasks of 4 + 1 = 5, and 3 + 2 = 5
  // task units only.
  for (const char* row : {"'repertoire', false, 4", "'repertoire', true, 3", "'tactics', true, 2", "'models', false, 1"})
    database().query(std::string("INSERT INTO training_day_counts (user_id, day, category, from_task, count) "
                                 "VALUES ($1::bigint, (now() AT TIME ZONE 'UTC')::date, ") + row + ")",
                     {user.id});
  const auto plain = ok(send(user, "GET", "/training/today", nullptr, "UTC"));
  // No zone is sent here, so the UTC zone kept from the previous call places these rows on today.
  const auto local = ok(send(user, "GET", "/training/today?tasks=exclude"));
  const auto cloud = ok(send(user, "GET", "/training/today?tasks=only"));
  EXPECT_EQ(plain.at("count"), 10);
  EXPECT_EQ(local.at("count"), 5);
  // The two filtered views split the record with no overlap or gap, both in total and per
  // category.
  for (const char* key : {"count", "weekCount"})
    EXPECT_EQ(local.at(key).as_int64() + cloud.at(key).as_int64(), plain.at(key).as_int64()) << key;
  for (const char* category : {"repertoire", "tactics", "models"})
    EXPECT_EQ(countOf(local, category) + countOf(cloud, category), countOf(plain, category)) << category;
}

TEST(Training, GoalChangesAreLoggedAndAnnounced) {
  const auto user = gameUser("Greta Goals");
  auto ticket = call("POST", api("/notifications/ticket"), nullptr, user.token);
  ASSERT_EQ(ticket.status, 200) << ticket.body;
  EventStreamClient stream(sharedCloud().server.port(), "/api/notifications/stream?ticket=" + str(ticket.json.at("ticket")));
  // The stream must be connected before anything is saved, or the announcement could be sent
  // before anyone listens.
  ASSERT_TRUE(stream.waitFor(": connected", 5000)) << stream.received();

  auto save = [&](const json::value& goals) {
    ok(send(user, "PATCH", "/auth/preferences", object{{"theme", "dark"}, {"trainingGoals", goals}}));
  };
  save(object{{"byCategory", object{{"tactics", 30}, {"repertoire", 20}}}});
  // With any category goal set, the typed daily is replaced by the sum of 50, so the goals are
  // unchanged and nothing is logged. The theme-only change after it logs nothing either.
  save(object{{"byCategory", object{{"tactics", 30}, {"repertoire", 20}}}, {"daily", 3}});  // reads the same
  ok(send(user, "PATCH", "/auth/preferences", object{{"theme", "light"}, {"trainingGoals",
                                                                          object{{"byCategory", object{{"tactics", 30}, {"repertoire", 20}}}}}}));
  // Without category goals the daily falls to 0. Together with daysPerWeek 4, this is the second
  // logged change.
  save(object{{"daysPerWeek", 4}});
  EXPECT_TRUE(stream.waitFor("event: goals:updated", 5000)) << stream.received();

  const auto log = ok(send(user, "GET", "/training/goals/log")).at("entries").as_array();
  // Two entries, newest first: the change from 50 to 0, then the change from 0 to 50.
  ASSERT_EQ(log.size(), 2u) << json::serialize(log);
  const auto& newest = log.at(0).as_object();
  EXPECT_EQ(newest.at("before").at("daily"), 50);
  EXPECT_EQ(newest.at("after").at("daily"), 0);
  EXPECT_EQ(newest.at("after").at("daysPerWeek"), 4);
  EXPECT_EQ(newest.at("source"), "user");
  EXPECT_EQ(str(newest.at("changedById")), user.id);
  EXPECT_EQ(newest.at("changedByName"), "Greta Goals");
  EXPECT_EQ(log.at(1).at("before").at("daily"), 0);
  EXPECT_EQ(ok(send(user, "GET", "/training/goals/log?limit=1")).at("entries").as_array().size(), 1u);
  // Today's goal follows the last saved goals, where daily is now 0.
  EXPECT_EQ(ok(send(user, "GET", "/training/today")).at("goal"), 0);
}

TEST(Training, NextDueOldestOverdueThenNeverTrainedThenSoonest) {
  const auto user = gameUser("Nadia Next");
  const std::string rep = collectionWithUses(user, "Rep", "{repertoire_white}");
  const std::string later = storeGame(rep, "1. e4 e5 *"), overdue = storeGame(rep, "1. d4 d5 *"),
                    never = storeGame(rep, "1. c4 e5 *"), oldest = storeGame(rep, "1. Nf3 d5 *"),
                    excluded = storeGame(rep, "1. b3 e5 *");
  // A game without moves counts in the collection but is never offered for training.
  makeGame(rep);  // no moves: nothing to train
  // One success makes each of these games due a day later. The two updates then move two of them
  // into the past.
  for (const auto& g : {later, overdue, oldest})
    ok(send(user, "POST", "/training/games/" + g + "/attempt", object{{"success", true}, {"correctMoves", 1}, {"wrongMoves", 0}}));
  ok(send(user, "PATCH", "/training/games/" + excluded, object{{"excluded", true}}));
  database().query("UPDATE training_records SET due_at = now() - interval '1 day' WHERE game_id = $1::bigint", {overdue});
  database().query("UPDATE training_records SET due_at = now() - interval '5 days' WHERE game_id = $1::bigint", {oldest});

  EXPECT_TRUE(ok(send(user, "GET", "/training/next-due?cat=tactics")).at("gameId").is_null());
  // Overdue games come first, the longest overdue first: oldest (5 days) before overdue (1 day).
  // The never-trained game follows, and then the one due soonest in the future. Excluding each
  // game after it is served brings the next one up.
  for (const auto& expected : {oldest, overdue, never, later}) {
    const auto next = ok(send(user, "GET", "/training/next-due?cat=repertoire"));
    EXPECT_EQ(str(next.at("gameId")), expected);
    EXPECT_EQ(str(next.at("databaseId")), rep);
    EXPECT_EQ(next.at("category"), "repertoire");
    ok(send(user, "PATCH", "/training/games/" + expected, object{{"excluded", true}}));
  }
  // With every trainable game excluded, nothing is due in any category.
  EXPECT_TRUE(ok(send(user, "GET", "/training/next-due")).at("gameId").is_null());
  const auto overview = ok(send(user, "GET", "/training/overview")).at("collections").at(0);
  // Five games are excluded, and the moveless game still counts among the six.
  EXPECT_EQ(overview.at("excludedCount"), 5);
  EXPECT_EQ(overview.at("gameCount"), 6);
}

// A reader of a shared repertoire trains it with a record of their own; strangers see nothing of it.
TEST(Training, RecordsAreEachUsersOwnAndHiddenGamesAreNotFound) {
  const auto owner = gameUser("Omar Owner");
  const auto reader = gameUser("Rosa Reader");
  const auto stranger = gameUser("Stan Stranger");
  const std::string rep = collectionWithUses(owner, "Shared rep", "{repertoire_white}");
  grant(rep, reader, "reader");
  const std::string game = storeGame(rep, kRepertoire);
  // The reader's attempt creates a record for the reader alone. The owner's view of the same game
  // stays at 0 attempts.
  ok(send(reader, "POST", "/training/games/" + game + "/attempt", object{{"success", true}, {"correctMoves", 3}, {"wrongMoves", 0}}));
  EXPECT_EQ(ok(send(reader, "GET", "/training/games/" + game)).at("attempts"), 1);
  EXPECT_EQ(ok(send(owner, "GET", "/training/games/" + game)).at("attempts"), 0);
  // The collection's records hold one entry for the reader and none for the owner.
  EXPECT_EQ(ok(send(reader, "GET", "/training/collections/" + rep)).size(), 1u);
  EXPECT_EQ(ok(send(owner, "GET", "/training/collections/" + rep)).size(), 0u);
  EXPECT_EQ(ok(send(reader, "GET", "/training/overview")).at("collections").at(0).at("totalAttempts"), 1);

  // A digest of stored data, compared at the end to show that the stranger's requests changed
  // nothing.
  const std::string before = storedDataDigest();
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/training/games/" + game}, {"POST", "/training/games/" + game + "/line"},
           {"GET", "/training/collections/" + rep}}) {
    // The body lets the POST be a valid line. The 404 must therefore come from lack of access, not
    // from bad input.
    const auto refused = send(stranger, method, path, object{{"success", true}, {"correctMoves", 1}, {"wrongMoves", 0}});
    EXPECT_EQ(refused.status, 404) << method << " " << path;
  }
  EXPECT_TRUE(ok(send(stranger, "GET", "/training/next-due")).at("gameId").is_null());
  EXPECT_EQ(storedDataDigest(), before);
}

TEST(Training, BadInputIsRefusedAndChangesNothing) {
  const auto user = gameUser("Bea BadInput");
  const std::string game = storeGame(collectionWithUses(user, "Rep", "{repertoire_white}"), kRepertoire);
  const std::string G = "/training/games/" + game;
  const std::string goodAttempt = R"("success":false,"correctMoves":1,"wrongMoves":1)";
  // 80000 ids of 12 digits, each 15 bytes with its quotes and comma, give about 1.2 MB. That is
  // over the 1 MB limit while still a well-formed drill.
  const std::string bigSession =
      R"({"state":{"v":1,"side":"white","unvisited":[)" + [] {
        std::string ids;
        for (int i = 0; i < 80'000; ++i) ids += (i ? ",\"" : "\"") + std::to_string(100'000'000'000 + i) + "\"";
        return ids;
      }() + "]}}";
  struct Case {
    const char* what;
    std::string method, path, body;
    int status;
    const char* code;
  };
  // Each case names the status and error code it must get back. Types are checked as written, so
  // "yes", "true" and 1.5 are refused. The /external "done as text" case gets 400 although "none"
  // does not exist, so the body is checked before the training is looked up.
  const std::vector<Case> cases = {
      {"success as text", "POST", G + "/attempt", R"({"success":"yes","correctMoves":1,"wrongMoves":1})", 400, "invalid_attempt"},
      {"no success", "POST", G + "/attempt", R"({"correctMoves":1,"wrongMoves":1})", 400, "invalid_attempt"},
      {"a negative count", "POST", G + "/attempt", R"({"success":true,"correctMoves":-1,"wrongMoves":0})", 400, "invalid_attempt"},
      {"a count over 10^6", "POST", G + "/attempt", R"({"success":true,"correctMoves":1000001,"wrongMoves":0})", 400, "invalid_attempt"},
      {"a fractional count", "POST", G + "/attempt", R"({"success":true,"correctMoves":1.5,"wrongMoves":0})", 400, "invalid_attempt"},
      {"more lines trained than there are", "POST", G + "/attempt", "{" + goodAttempt + R"(,"linesTrained":3,"linesTotal":2})", 400, "invalid_attempt"},
      {"a line-based attempt without lines", "POST", G + "/attempt", "{" + goodAttempt + R"(,"linesTrained":0,"linesTotal":0,"lineBased":true})", 400, "invalid_attempt"},
      {"a success short of its lines", "POST", G + "/attempt", R"({"success":true,"correctMoves":1,"wrongMoves":0,"linesTrained":1,"linesTotal":2,"lineBased":true})", 400, "invalid_attempt"},
      {"failed leaves that are no ids", "POST", G + "/attempt", "{" + goodAttempt + R"(,"failedLeafIds":["e4"]})", 400, "invalid_attempt"},
      {"failed leaves not a list", "POST", G + "/attempt", "{" + goodAttempt + R"(,"failedLeafIds":"12"})", 400, "invalid_attempt"},
      {"lineBased as text", "POST", G + "/attempt", "{" + goodAttempt + R"(,"lineBased":"true"})", 400, "invalid_attempt"},
      {"a line without success", "POST", G + "/line", R"({"correctMoves":1})", 400, "invalid_attempt"},
      {"excluded as text", "PATCH", G, R"({"excluded":"true"})", 400, "invalid"},
      {"a session of another version", "PUT", G + "/session", R"({"state":{"v":2,"side":"white"}})", 400, "invalid_training_session"},
      {"a session with unknown members", "PUT", G + "/session", R"({"state":{"v":1,"side":"white","x":1}})", 400, "invalid_training_session"},
      {"no state", "PUT", G + "/session", R"({})", 400, "invalid_training_session"},
      {"a session over 1 MB", "PUT", G + "/session", bigSession, 400, "training_session_too_large"},
      {"a learn session in the drill's shape", "PUT", G + "/learn-session", R"({"state":{"v":1,"side":"white","unvisited":[]}})", 400, "invalid_training_session"},
      {"an unknown task filter", "GET", "/training/today?tasks=some", "", 400, "invalid_training_query"},
      {"an impossible date", "GET", "/training/activity?from=2026-02-30", "", 400, "invalid_training_query"},
      {"a date in another form", "GET", "/training/activity?to=13/12/2026", "", 400, "invalid_training_query"},
      {"from after to", "GET", "/training/activity?from=2026-03-02&to=2026-03-01", "", 400, "invalid_training_query"},
      {"a limit of 0", "GET", "/training/goals/log?limit=0", "", 400, "invalid_training_query"},
      {"a limit of 1000", "GET", "/training/goals/log?limit=1000", "", 400, "invalid_training_query"},
      {"a limit in words", "GET", "/training/goals/log?limit=ten", "", 400, "invalid_training_query"},
      {"an unknown category", "GET", "/training/next-due?cat=bullet", "", 400, "invalid_training_category"},
      {"an unknown outside training", "POST", "/training/external/none", R"({"done":true})", 404, "external_training_not_found"},
      {"done as text", "POST", "/training/external/none", R"({"done":"yes"})", 400, "invalid"},
      {"a game id that is none", "GET", "/training/games/abc", "", 404, "game_not_found"},
      {"a game that does not exist", "POST", "/training/games/999999999/line", R"({"success":true})", 404, "game_not_found"},
  };
  const std::string before = storedDataDigest();
  // callRaw sends each body as text, so that malformed types reach the server as written; the
  // Tokyo zone is sent with every case.
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Authorization", "Bearer " + user.token}, {"Content-Type", "application/json"}, {"X-Time-Zone", "Asia/Tokyo"}};
  for (const auto& c : cases) {
    const auto answer = callRaw(c.method, api(c.path), c.body, headers);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body.substr(0, 200);
    EXPECT_EQ(answer.code(), c.code) << c.what;
  }
  // Every case was refused, so no stored data may have changed.
  EXPECT_EQ(storedDataDigest(), before);
}

}  // namespace
}  // namespace vesklar::test
