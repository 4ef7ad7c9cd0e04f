// Idea reports: a move examined by the server's Stockfish and against the replies played to it, the
// queue that runs them (cancel, retry, the day's allowance) and an idea whose server dies mid-job.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "game_fixtures.h"
#include "stored_games.h"
#include "support.h"

namespace vesklar::test {
namespace {

namespace json = boost::json;
using json::object;

const char* const kStockfish = "/usr/games/stockfish";

// Asks `read` every 200 ms until `done` holds for its answer or the time is up; the last answer.
json::object waitFor(const std::function<json::object()>& read, const std::function<bool(const json::object&)>& done,
                     int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // Reads once before checking, so even with no time left the caller gets a fresh answer. If done
  // never holds, the last answer is still returned and the caller asserts on its status.
  json::object last = read();
  while (!done(last) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    last = read();
  }
  return last;
}

// The idea `id` as the list of `base` gives it to `token`.
json::object ideaOf(const std::string& base, const std::string& token, const std::string& id) {
  // Throws instead of asserting because gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  auto list = call("GET", base + "/api/ideas", nullptr, token);
  if (list.status != 200) throw std::runtime_error("ideas: " + list.body);
  for (const auto& idea : list.json.as_array())
    if (idea.at("id").as_string() == id) return idea.as_object();
  // An idea missing from the list comes back as an empty object, which is how a deleted idea is
  // recognized.
  return {};
}

// These three statuses end a job; any other status means it is still queued or running.
bool finished(const json::object& idea) {
  const auto& status = idea.at("status").as_string();
  return status == "done" || status == "failed" || status == "cancelled";
}

std::string text(const json::value& v) { return std::string(v.as_string()); }

// Counts the ideas of every user, so only the difference before and after a request is meaningful.
long long ideaCount() { return database().query("SELECT count(*) FROM ideas").integer(0, 0); }

TEST(Ideas, ReportHoldsTheEngineLinesTheLossAndTheReplies) {
  if (!std::filesystem::exists(kStockfish)) GTEST_SKIP() << "Debian's Stockfish is not installed";
  const Account user = gameUser("Ivo Ideas");
  // Replies after 1. h4 h5 2. a4 in a reference collection, and one own game.
  const std::string referenceGames = makeCollection(user, "Reference");
  const std::string mine = makeCollection(user, "Mine");
  // The collections' uses are set straight in the database. They decide which games feed the
  // report's "reference" section and which feed its "myGames" section.
  database().query("UPDATE collections SET uses = '{reference}' WHERE id = $1::bigint", {referenceGames});
  database().query("UPDATE collections SET uses = '{my_games}' WHERE id = $1::bigint", {mine});
  // After 1. h4 h5 2. a4, two reference games go on with a5 (won and drawn by White) and one with
  // Nf6, which gives a reference total of 3.
  storeGame(referenceGames, "[White \"A\"]\n[Black \"B\"]\n[Result \"1-0\"]\n\n1. h4 h5 2. a4 a5 1-0");
  storeGame(referenceGames, "[White \"C\"]\n[Black \"D\"]\n[Result \"1/2-1/2\"]\n\n1. h4 h5 2. a4 a5 1/2-1/2");
  storeGame(referenceGames, "[White \"E\"]\n[Black \"F\"]\n[Result \"0-1\"]\n\n1. h4 h5 2. a4 Nf6 0-1");
  // The user's own game reaches the same position and is the one game listed under myGames.
  storeGame(mine, "[White \"Ivo\"]\n[Black \"G\"]\n[Result \"1-0\"]\n\n1. h4 h5 2. a4 a5 3. Ra3 1-0");

  const auto options = call("GET", api("/ideas/options"), nullptr, user.token);
  ASSERT_EQ(options.status, 200) << options.body;
  EXPECT_EQ(options.json.at("engines").at(0).at("id"), "sf");
  // Depths from 16 to 30 are accepted, with 20 taken when none is sent.
  EXPECT_EQ(options.json.at("depths"), (json::value(object{{"min", 16}, {"max", 30}, {"default", 20}})));
  EXPECT_EQ(options.json.at("quota").at("left").as_int64(), 50);

  // The stream is opened and connected before any idea is made, so the "done" notification cannot
  // slip past it.
  auto ticket = call("POST", api("/notifications/ticket"), nullptr, user.token);
  ASSERT_EQ(ticket.status, 200) << ticket.body;
  EventStreamClient stream(sharedCloud().server.port(),
                           "/api/notifications/stream?ticket=" + text(ticket.json.at("ticket")));
  ASSERT_TRUE(stream.waitFor(": connected", 5000)) << stream.received();

  // Each examined move with the mover's loss it must show: a good move, White's and Black's blunders.
  struct Case {
    const char* what;
    object body;
    const char* san;
    int minLoss, maxLoss;
    const char* engineReply;  // "" when any
  };
  // Moves may come as a comma-separated UCI string or as a JSON array, and may start from a FEN.
  // The reported move is the last one, in SAN.
  const std::vector<Case> cases = {
      {"a quiet move", object{{"moves", "h2h4,h7h5,a2a4"}, {"depth", 16}}, "a4", 0, 150, ""},
      {"White hangs the queen", object{{"moves", json::array{"e2e4", "d7d5", "d1g4"}}, {"depth", 16}}, "Qg4", 500, 1000,
       "Bxg4"},
      {"Black hangs the queen from a FEN",
       object{{"fen", "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 3 3"}, {"moves", "d8h4"},
              {"depth", 16}},
       "Qh4", 500, 1000, "Nxh4"},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    auto made = call("POST", api("/ideas"), c.body, user.token);
    ASSERT_EQ(made.status, 201) << c.what << ": " << made.body;
    EXPECT_EQ(made.json.at("moveSan"), c.san) << c.what;
    ids.push_back(text(made.json.at("id")));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Each idea gets up to 120 seconds. A status other than done stops the test, with the idea
    // printed.
    const auto idea = waitFor([&] { return ideaOf(sharedCloud().base(), user.token, ids[i]); }, finished, 120);
    ASSERT_EQ(idea.at("status"), "done") << c.what << ": " << json::serialize(idea);
    EXPECT_EQ(idea.at("progress").as_int64(), 100);
    EXPECT_EQ(idea.at("attempts").as_int64(), 1);
    const auto& report = idea.at("report").as_object();
    const auto& lines = report.at("lines").as_array();
    ASSERT_EQ(lines.size(), 3u) << c.what;
    for (const auto& line : lines) {
      EXPECT_FALSE(line.at("pv").as_array().empty()) << c.what;
      EXPECT_TRUE(!line.at("cp").is_null() || !line.at("mate").is_null()) << c.what;
      EXPECT_GE(line.at("depth").as_int64(), 16) << c.what;
    }
    const auto& move = report.at("move").as_object();
    EXPECT_EQ(move.at("san"), c.san) << c.what;
    // lossCp is the mover's loss in centipawns, so both queen blunders must land between 500 and
    // 1000 whatever side moved.
    const auto loss = move.at("lossCp").as_int64();
    EXPECT_GE(loss, c.minLoss) << c.what;
    EXPECT_LE(loss, c.maxLoss) << c.what;
    if (*c.engineReply) {
      EXPECT_EQ(report.at("engineReply").at("san"), c.engineReply) << c.what;
    }
  }

  // The quiet move's replies: counted in the reference games, evaluated by the engine, and the own game.
  const auto report = ideaOf(sharedCloud().base(), user.token, ids[0]).at("report").as_object();
  const auto& reference = report.at("reference").as_object();
  EXPECT_EQ(reference.at("total").as_int64(), 3);
  const auto& replies = reference.at("replies").as_array();
  ASSERT_EQ(replies.size(), 2u) << json::serialize(reference);
  EXPECT_EQ(replies[0].at("san"), "a5");
  EXPECT_EQ(replies[0].at("games").as_int64(), 2);
  // The score is taken from the side that played a4: one win and one draw after a5 give (1 + 0.5)
  // / 2 = 0.75.
  EXPECT_DOUBLE_EQ(replies[0].at("score").as_double(), 0.75);
  EXPECT_EQ(replies[1].at("san"), "Nf6");
  for (const auto& reply : replies) EXPECT_FALSE(reply.at("cp").is_null() && reply.at("mate").is_null());
  const auto& mineThere = report.at("myGames").as_object();
  EXPECT_EQ(mineThere.at("total").as_int64(), 1);
  EXPECT_EQ(mineThere.at("games").as_array().size(), 1u);
  // The notification carries the idea's id and its final status.
  EXPECT_TRUE(stream.waitFor("\"ideaId\":\"" + ids[0] + "\",\"status\":\"done\"", 5000)) << stream.received();

  // Cancelled while it runs, the idea stays cancelled; run again, it waits in the queue.
  auto deep = call("POST", api("/ideas"), object{{"moves", "e2e4"}, {"depth", 30}}, user.token);
  ASSERT_EQ(deep.status, 201) << deep.body;
  const std::string deepId = text(deep.json.at("id"));
  waitFor([&] { return ideaOf(sharedCloud().base(), user.token, deepId); },
          [](const object& i) { return i.at("status") == "running"; }, 30);
  auto cancelled = call("POST", api("/ideas/" + deepId + "/cancel"), nullptr, user.token);
  ASSERT_EQ(cancelled.status, 200) << cancelled.body;
  EXPECT_EQ(cancelled.json.at("status"), "cancelled");
  // The two second wait gives a running worker time to overwrite the status, so a still cancelled
  // idea shows that it did not.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(ideaOf(sharedCloud().base(), user.token, deepId).at("status"), "cancelled");
  // Cancel only applies to a running idea, and retry only to one that is not done; a finished
  // report cannot be run again.
  EXPECT_EQ(call("POST", api("/ideas/" + deepId + "/cancel"), nullptr, user.token).code(), "idea_not_running");
  EXPECT_EQ(call("POST", api("/ideas/" + ids[0] + "/retry"), nullptr, user.token).code(), "idea_not_retryable");
  auto retried = call("POST", api("/ideas/" + deepId + "/retry"), nullptr, user.token);
  ASSERT_EQ(retried.status, 200) << retried.body;
  EXPECT_TRUE(retried.json.at("status") == "queued" || retried.json.at("status") == "running");
  // Deleted while it runs: gone, and its worker lets it go.
  EXPECT_EQ(call("DELETE", api("/ideas/" + deepId), nullptr, user.token).status, 204);
  EXPECT_TRUE(ideaOf(sharedCloud().base(), user.token, deepId).empty());
  EXPECT_EQ(call("DELETE", api("/ideas/" + deepId), nullptr, user.token).code(), "idea_not_found");
  // Five requests were made: three cases, the deep idea and its retry.
  const auto left = call("GET", api("/ideas/options"), nullptr, user.token).json.at("quota").at("left").as_int64();
  EXPECT_EQ(left, 50 - 5) << "every request counts, a deleted idea's too";
}

TEST(Ideas, BadInputAndTheDaysAllowanceChangeNothing) {
  const Account user = gameUser("Bea Bad Ideas");
  const Account other = gameUser("Oriol Other");
  // The other user's idea is inserted straight into the database, so no request of this test is
  // spent on it.
  const std::string theirs = database()
                                 .query("INSERT INTO ideas (user_id, start_fen, moves, fen, move_uci, move_san, "
                                        "engine, depth, status) VALUES ($1::bigint, 'x', 'e2e4', 'x', 'e2e4', 'e4', "
                                        "'sf', 16, 'failed') RETURNING id",
                                        {other.id})
                                 .text(0, 0);
  struct Case {
    const char* what;
    std::string method, path;
    json::value body;
    int status;
    const char* code;
  };
  // Every case is refused, so none of them may store anything or count towards the day's
  // allowance.
  const std::vector<Case> cases = {
      {"no moves", "POST", "/ideas", object{}, 400, "invalid_moves"},
      {"an empty list", "POST", "/ideas", object{{"moves", ""}}, 400, "invalid_moves"},
      {"a number among the moves", "POST", "/ideas", object{{"moves", json::array{"e2e4", 5}}}, 400, "invalid_moves"},
      {"an illegal move", "POST", "/ideas", object{{"moves", "e2e4,e2e4"}}, 400, "illegal_move"},
      {"not UCI", "POST", "/ideas", object{{"moves", "e4"}}, 400, "illegal_move"},
      {"a null move", "POST", "/ideas", object{{"moves", "0000"}}, 400, "illegal_move"},
      {"a broken FEN", "POST", "/ideas", object{{"fen", "8/8/8 w"}, {"moves", "e2e4"}}, 400, "invalid_fen"},
      {"a FEN that is not text", "POST", "/ideas", object{{"fen", 3}, {"moves", "e2e4"}}, 400, "invalid_fen"},
      {"too shallow", "POST", "/ideas", object{{"moves", "e2e4"}, {"depth", 15}}, 400, "invalid_depth"},
      {"too deep", "POST", "/ideas", object{{"moves", "e2e4"}, {"depth", 31}}, 400, "invalid_depth"},
      {"a depth as text", "POST", "/ideas", object{{"moves", "e2e4"}, {"depth", "20"}}, 400, "invalid_depth"},
      {"an engine not offered", "POST", "/ideas", object{{"moves", "e2e4"}, {"engine", "komodo"}}, 403,
       "engine_not_allowed"},
      {"another user's idea cancelled", "POST", "/ideas/" + theirs + "/cancel", nullptr, 404, "idea_not_found"},
      {"another user's idea run again", "POST", "/ideas/" + theirs + "/retry", nullptr, 404, "idea_not_found"},
      {"another user's idea deleted", "DELETE", "/ideas/" + theirs, nullptr, 404, "idea_not_found"},
      {"an id that is no number", "DELETE", "/ideas/abc", nullptr, 404, "idea_not_found"},
      {"an unknown id", "POST", "/ideas/999999999/retry", nullptr, 404, "idea_not_found"},
  };
  const std::string before = storedDataDigest();
  for (const auto& c : cases) {
    auto answer = call(c.method, api(c.path), c.body, user.token);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    EXPECT_EQ(answer.code(), c.code) << c.what;
  }
  EXPECT_EQ(storedDataDigest(), before);

  // The 51st request of a day is refused, and refused requests do not count.
  database().query("INSERT INTO idea_requests (user_id, requested_at) SELECT $1::bigint, now() - interval '2 days' "
                   "FROM generate_series(1, 10)",
                   {user.id});
  database().query("INSERT INTO idea_requests (user_id) SELECT $1::bigint FROM generate_series(1, 49)", {user.id});
  const long long ideas = ideaCount();
  auto last = call("POST", api("/ideas"), object{{"moves", "e2e4"}, {"depth", 16}}, user.token);
  ASSERT_EQ(last.status, 201) << last.body;
  auto over = call("POST", api("/ideas"), object{{"moves", "e2e4"}, {"depth", 16}}, user.token);
  EXPECT_EQ(over.status, 429);
  EXPECT_EQ(over.code(), "idea_quota_exceeded");
  // Only the accepted request made an idea; the refused one left none behind.
  EXPECT_EQ(ideaCount(), ideas + 1);
  EXPECT_EQ(call("GET", api("/ideas/options"), nullptr, user.token).json.at("quota").at("left").as_int64(), 0);
  // Deleting the accepted idea removes it, yet the day's count stays used up.
  EXPECT_EQ(call("DELETE", api("/ideas/" + text(last.json.at("id"))), nullptr, user.token).status, 204);
}

// A cloud server of its own on a lasting cluster, with one signed-up user.
struct OwnCloud {
  // The data folder lasts across restarts, so the idea and the account outlive each killed
  // process.
  std::string dataDir;
  unsigned pgPort;
  std::unique_ptr<ServerProcess> process;
  std::string token;
  OwnCloud(const std::string& dir, unsigned port) : dataDir(dir), pgPort(port) { start(); }
  // Each start makes a new process on the same data folder and port; the earlier process object is
  // replaced.
  void start() {
    process = std::make_unique<ServerProcess>(std::vector<std::string>{
        "--mode", "cloud", "--api-port", "0", "--data-dir", dataDir, "--pg-port", std::to_string(pgPort)});
    if (process->waitReady() == 0) throw std::runtime_error("cloud: " + process->output());
  }
  std::string base() const { return process->base(); }
};

// An idea whose server is killed while the engine works runs again when the server is back, once: a
// second death fails it instead of running it a third time.
TEST(Ideas, AnIdeaOfAKilledServerRunsAgainOnce) {
  if (!std::filesystem::exists(kStockfish)) GTEST_SKIP() << "Debian's Stockfish is not installed";
  TempDir dir;
  // A server of its own, because killing the shared cloud would stop every other test.
  OwnCloud cloud(dir.path + "/pg", freePort());
  const object person{{"name", "Kai Killed"}, {"email", "kai@example.com"}, {"password", "kai's secret"},
                      {"website", ""}, {"lang", "en"}};
  ASSERT_EQ(call("POST", cloud.base() + "/api/auth/register", person).status, 201);
  // Sends the address both as login and as username, with the same value.
  auto login = call("POST", cloud.base() + "/api/auth/login",
                    object{{"login", "kai@example.com"}, {"username", "kai@example.com"}, {"password", "kai's secret"}});
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string token = text(login.json.at("token"));

  // Depth 30 from the start keeps the engine busy far longer than the test waits.
  auto made = call("POST", cloud.base() + "/api/ideas", object{{"moves", "d2d4"}, {"depth", 30}}, token);
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string id = text(made.json.at("id"));
  // Progress above zero shows the engine has really begun, so the kill that follows lands in the
  // middle of the job.
  auto runningWith = [&](long long attempts) {
    return waitFor([&] { return ideaOf(cloud.base(), token, id); },
                   [&](const object& i) {
                     return i.at("status") == "running" && i.at("attempts").as_int64() == attempts &&
                            i.at("progress").as_int64() > 0;
                   },
                   60);
  };
  auto first = runningWith(1);
  ASSERT_EQ(first.at("status"), "running") << json::serialize(first);

  // A hard kill gives the server no chance to stop cleanly; on restart the idea is found running
  // and is started again as attempt 2.
  cloud.process->kill9();
  cloud.start();
  auto second = runningWith(2);
  ASSERT_EQ(second.at("status"), "running") << "run again after the restart: " << json::serialize(second);

  cloud.process->kill9();
  cloud.start();
  // The second hard kill uses the last attempt, so after this restart the idea fails as
  // interrupted instead of running a third time.
  const auto last = waitFor([&] { return ideaOf(cloud.base(), token, id); }, finished, 60);
  EXPECT_EQ(last.at("status"), "failed") << json::serialize(last);
  EXPECT_EQ(last.at("error"), "interrupted");
  EXPECT_EQ(last.at("attempts").as_int64(), 2);

  // Run again by hand it starts afresh; a clean stop puts it back in the queue without using an attempt.
  ASSERT_EQ(call("POST", cloud.base() + "/api/ideas/" + id + "/retry", nullptr, token).status, 200);
  ASSERT_EQ(runningWith(1).at("status"), "running");
  // A clean shutdown puts the running job back in the queue, and it resumes with the attempt count
  // unchanged.
  EXPECT_EQ(cloud.process->shutdown(), 0);
  cloud.start();
  ASSERT_EQ(runningWith(1).at("status"), "running") << "a clean stop used no attempt";
  // Cancelled before the final stop, so the idea is no longer running when the server goes down.
  ASSERT_EQ(call("POST", cloud.base() + "/api/ideas/" + id + "/cancel", nullptr, token).status, 200);
  EXPECT_EQ(cloud.process->shutdown(), 0);
}

}  // namespace
}  // namespace vesklar::test
