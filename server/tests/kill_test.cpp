// A local server killed with SIGKILL in the middle of its work, then started again on the same data
// folder: what it answered as done is there, nothing half done looks finished, and nothing is left
// running or locked. A synchronisation killed while it pushes or pulls thousands of games is taken up
// by the next run: no game twice, none lost.

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "db/connection.h"
#include "game_fixtures.h"
#include "support.h"

namespace vesklar::test {
namespace {

namespace json = boost::json;

// Processes whose command line names `needle` (the data folder of a cluster).
std::vector<pid_t> processesNaming(const std::string& needle) {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = readFile("/proc/" + name + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(needle) != std::string::npos) out.push_back(std::stoi(name));
  }
  if (proc) closedir(proc);
  return out;
}

// A local server on a lasting data folder, signed in through the shared cloud.
struct LocalServer {
  std::string dataDir;
  unsigned pgPort;
  ServerProcess process;
  std::string token, cloudToken;
  LocalServer(const std::string& dir, unsigned port, const Account& account)
      : dataDir(dir),
        pgPort(port),
        process({"--api-port", "0", "--data-dir", dir, "--pg-port", std::to_string(port), "--cloud-url",
                 sharedCloud().base()}) {
    if (process.waitReady() == 0) throw std::runtime_error("local server: " + process.output());
    auto signedIn = call("POST", url("/auth/login"),
                         json::object{{"login", account.email}, {"username", account.email}, {"password", account.password}});
    if (signedIn.status != 200) throw std::runtime_error("local sign-in: " + signedIn.body);
    token = std::string(signedIn.json.at("token").as_string());
    cloudToken = std::string(signedIn.json.at("cloudToken").as_string());
  }
  std::string url(const std::string& path) const { return process.base() + "/api" + path; }
};

// Thousands of games from the corpus, each copy's players renamed so that no game is a duplicate.
std::string manyGames(int copies, int* count) {
  std::string out;
  *count = 0;
  const std::string dir = corpusDir();
  for (int copy = 0; copy < copies; ++copy)
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().extension() != ".pgn") continue;
      std::string text = readFile(entry.path().string());
      const std::string tag = "[White \"", renamed = "[White \"" + std::to_string(copy) + " ";
      for (auto at = text.find(tag); at != std::string::npos; at = text.find(tag, at + renamed.size())) {
        text.replace(at, tag.size(), renamed);
        ++*count;
      }
      out += text + "\n\n";
    }
  return out;
}

Answer upload(const LocalServer& server, const std::string& collectionId, const std::string& content) {
  return uploadPgn(server.url("/collections/" + collectionId + "/import"), server.token, "big.pgn", content);
}

// After a restart: the import's log says it was interrupted, with at least the games seen imported
// before the kill and fewer than the file's; the collection holds whole games only, as many as the log
// says, or none.
void expectInterruptedImport(const LocalServer& again, const std::string& collectionId, const std::string& logId,
                             long long seenImported, int total) {
  auto log = call("GET", again.url("/imports/" + logId), nullptr, again.token);
  ASSERT_EQ(log.status, 200) << log.body;
  EXPECT_EQ(log.json.at("status"), json::value("error")) << log.body;
  EXPECT_NE(log.body.find("interrupted"), std::string::npos) << log.body;
  const long long logged = log.json.at("imported").to_number<long long>();
  EXPECT_GE(logged, seenImported);
  EXPECT_LT(logged, total);

  db::Connection conn(clusterConninfo(again.dataDir, again.pgPort));
  const auto stored = conn.query(
      "SELECT count(*), count(t.game_id), coalesce(sum(CASE WHEN g.move_count > 0 AND length(t.nodes) > 0 THEN 1 END), 0) "
      "FROM games g LEFT JOIN game_trees t ON t.game_id = g.id WHERE g.collection_id = $1::bigint",
      {collectionId});
  const long long games = stored.integer(0, 0);
  EXPECT_TRUE(games == 0 || games == logged) << games << " games stored, the log says " << logged;
  EXPECT_EQ(stored.integer(0, 1), games) << "games without their moves";
  EXPECT_EQ(stored.integer(0, 2), games) << "games without moves";
  // Each stored game reads back whole.
  const auto some = conn.query("SELECT id::text FROM games WHERE collection_id = $1::bigint ORDER BY id DESC LIMIT 5",
                               {collectionId});
  for (int i = 0; i < some.rows(); ++i) {
    auto moves = call("GET", again.url("/games/" + some.text(i, 0) + "/moves"), nullptr, again.token);
    EXPECT_EQ(moves.status, 200) << moves.body;
    EXPECT_FALSE(moves.json.as_array().empty());
  }
}

// Waits until no process of the killed server's cluster runs any more; false when one still does.
bool clusterGone(const std::string& dataDir) {
  for (int i = 0; i < 100 && !processesNaming(dataDir).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return processesNaming(dataDir).empty();
}

// Starts an import of `pgn` into the collection and kills the server once the import's log counts at
// least `killAt` games; gives the log's id and the count last seen before the kill.
void killDuringImport(LocalServer& server, const std::string& collectionId, const std::string& pgn, long long killAt,
                      std::string* logId, long long* seenImported) {
  auto started = upload(server, collectionId, pgn);
  ASSERT_EQ(started.status, 202) << started.body;
  *logId = std::string(started.json.at("importLogId").as_string());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    auto log = call("GET", server.url("/imports/" + *logId), nullptr, server.token);
    ASSERT_EQ(log.status, 200) << log.body;
    ASSERT_EQ(log.json.at("status"), json::value("running")) << "the import ended before the kill: " << log.body;
    *seenImported = log.json.at("imported").to_number<long long>();
    if (*seenImported >= killAt) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "fewer than " << killAt << " games imported in two minutes";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  server.process.kill9();
}

TEST(KilledServer, AnImportCutShortIsMarkedInterruptedAndHoldsWholeGamesOnly) {
  ASSERT_FALSE(corpusDir().empty()) << "the shared corpus is missing";
  const auto account = gameUser("Killian Import");
  TempDir dir;
  const std::string dataDir = dir.path + "/pg";
  const unsigned pgPort = freePort();
  int total = 0;
  const std::string pgn = manyGames(6, &total);
  ASSERT_GT(total, 3000);

  std::string collectionId, logId;
  long long seenImported = 0;
  {
    LocalServer server(dataDir, pgPort, account);
    auto made = call("POST", server.url("/collections"), json::object{{"name", "Big"}}, server.token);
    ASSERT_EQ(made.status, 201) << made.body;
    collectionId = std::string(made.json.at("id").as_string());
    // Killed once some games are in and well before the end.
    killDuringImport(server, collectionId, pgn, 1, &logId, &seenImported);
    if (HasFatalFailure()) return;
  }
  // The cluster stops with its server, and nothing of it stays behind.
  EXPECT_TRUE(clusterGone(dataDir)) << "processes of the killed server's cluster are still running";

  LocalServer again(dataDir, pgPort, account);
  expectInterruptedImport(again, collectionId, logId, seenImported, total);
  // The same file can be imported again at once: the interrupted import holds nothing back.
  auto retried = upload(again, collectionId, pgn);
  EXPECT_TRUE(retried.status == 202 || retried.status == 409) << retried.body;
  EXPECT_EQ(again.process.shutdown(), 0);
  EXPECT_TRUE(clusterGone(dataDir));
}

// The same at points drawn from a fixed seed (so a failure is reproduced by running it again) in a file
// of 20,000 games, each cut import followed by a restart on the same folder; the server imports again
// after the last one.
TEST(KilledServer, ImportsOf20000GamesKilledAtSeededPointsKeepWholeGamesOnly) {
  ASSERT_FALSE(corpusDir().empty()) << "the shared corpus is missing";
  const auto account = gameUser("Killian Points");
  TempDir dir;
  const std::string dataDir = dir.path + "/pg";
  const unsigned pgPort = freePort();
  int perCopy = 0, total = 0;
  manyGames(1, &perCopy);
  ASSERT_GT(perCopy, 0);
  const std::string pgn = manyGames((20'000 + perCopy - 1) / perCopy, &total);
  ASSERT_GE(total, 20'000);

  std::mt19937 random(20261213);
  std::uniform_int_distribution<long long> point(1, total * 4 / 5);
  std::optional<LocalServer> server;
  server.emplace(dataDir, pgPort, account);
  for (int round = 0; round < 3; ++round) {
    const long long killAt = point(random);
    SCOPED_TRACE("killed after " + std::to_string(killAt) + " games");
    auto made = call("POST", server->url("/collections"), json::object{{"name", "Cut " + std::to_string(round)}}, server->token);
    ASSERT_EQ(made.status, 201) << made.body;
    const std::string collectionId(made.json.at("id").as_string());
    std::string logId;
    long long seenImported = 0;
    killDuringImport(*server, collectionId, pgn, killAt, &logId, &seenImported);
    if (HasFatalFailure()) return;
    server.reset();
    EXPECT_TRUE(clusterGone(dataDir)) << "processes of the killed server's cluster are still running";
    server.emplace(dataDir, pgPort, account);
    expectInterruptedImport(*server, collectionId, logId, seenImported, total);
  }
  auto made = call("POST", server->url("/collections"), json::object{{"name", "After"}}, server->token);
  ASSERT_EQ(made.status, 201) << made.body;
  auto started = upload(*server, std::string(made.json.at("id").as_string()),
                        "[White \"After\"]\n[Black \"Kill\"]\n\n1. e4 e5 *\n");
  ASSERT_EQ(started.status, 202) << started.body;
  json::value status;
  for (int i = 0; i < 600 && (status.is_null() || status == json::value("running")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    status = call("GET", server->url("/imports/" + std::string(started.json.at("importLogId").as_string())), nullptr,
                  server->token).json.at("status");
  }
  EXPECT_EQ(status, json::value("ok"));
  EXPECT_EQ(server->process.shutdown(), 0);
  EXPECT_TRUE(clusterGone(dataDir));
}

// A copy of a whole collection is one transaction: killed in its middle, the target holds none of
// the copies (or, had it committed just before, all of them), the source is untouched, and the copy
// can be made again at once.
TEST(KilledServer, ACollectionCopyCutShortLeavesNoHalfCopy) {
  ASSERT_FALSE(corpusDir().empty()) << "the shared corpus is missing";
  const auto account = gameUser("Killian Copy");
  TempDir dir;
  const std::string dataDir = dir.path + "/pg";
  const unsigned pgPort = freePort();
  int total = 0;
  const std::string pgn = manyGames(6, &total);
  std::string source, target, sourceCounts;
  // Games and, beside them, those with their moves stored: "n/m".
  const auto countIn = [&](db::Connection& conn, const std::string& collection) {
    return conn.query("SELECT count(*) || '/' || count(t.game_id) FROM games g LEFT JOIN game_trees t ON t.game_id = g.id "
                      "WHERE g.collection_id = $1::bigint AND g.deleted_at IS NULL",
                      {collection})
        .text(0, 0);
  };
  const auto games = [](const std::string& counted) { return std::stoll(counted.substr(0, counted.find('/'))); };
  {
    LocalServer server(dataDir, pgPort, account);
    for (auto [name, id] : {std::pair{"Source", &source}, std::pair{"Target", &target}}) {
      auto made = call("POST", server.url("/collections"), json::object{{"name", name}}, server.token);
      ASSERT_EQ(made.status, 201) << made.body;
      *id = std::string(made.json.at("id").as_string());
    }
    auto started = upload(server, source, pgn);
    ASSERT_EQ(started.status, 202) << started.body;
    const std::string logId(started.json.at("importLogId").as_string());
    json::value status;
    for (int i = 0; i < 2400 && (status.is_null() || status == json::value("running")); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      status = call("GET", server.url("/imports/" + logId), nullptr, server.token).json.at("status");
    }
    ASSERT_EQ(status, json::value("ok"));
    db::Connection conn(clusterConninfo(dataDir, pgPort));
    sourceCounts = countIn(conn, source);
    ASSERT_GT(games(sourceCounts), 3000);

    Answer copied;
    std::thread copier([&] {
      try {
        copied = call("POST", server.url("/collections/" + source + "/transfer"),
                      json::object{{"mode", "copy"}, {"targetId", target}}, server.token);
      } catch (const std::exception&) {
        // the server died under the request
      }
    });
    // Killed once the copy's transaction has written for a while.
    bool underWay = false;
    for (int i = 0; i < 600 && !underWay && copied.status == 0; ++i) {
      underWay = conn.query("SELECT count(*) FROM pg_stat_activity WHERE backend_xid IS NOT NULL AND pid <> pg_backend_pid() "
                            "AND xact_start < now() - interval '300 milliseconds'")
                     .integer(0, 0) > 0;
      if (!underWay) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    server.process.kill9();
    copier.join();
    ASSERT_TRUE(underWay) << "the copy was not seen under way: " << copied.status << " " << copied.body.substr(0, 200);
  }
  EXPECT_TRUE(clusterGone(dataDir)) << "processes of the killed server's cluster are still running";

  LocalServer again(dataDir, pgPort, account);
  db::Connection conn(clusterConninfo(dataDir, pgPort));
  const std::string copied = countIn(conn, target);
  EXPECT_TRUE(copied == "0/0" || copied == sourceCounts) << copied << " copied of " << sourceCounts;
  EXPECT_EQ(countIn(conn, source), sourceCounts);
  auto retried = call("POST", again.url("/collections/" + source + "/transfer"), json::object{{"mode", "copy"}, {"targetId", target}},
                      again.token);
  ASSERT_EQ(retried.status, 200) << retried.body;
  EXPECT_EQ(retried.json.at("copied").to_number<long long>(), games(sourceCounts));
  EXPECT_EQ(games(countIn(conn, target)), games(copied) + games(sourceCounts));
  EXPECT_EQ(again.process.shutdown(), 0);
  EXPECT_TRUE(clusterGone(dataDir));
}

// A new collection holding a game per writer, each opened with 1. e4: the writer's game and node.
template <typename Writer>
void openWithE4(const LocalServer& server, const std::string& collectionName, std::vector<Writer>& writers) {
  auto made = call("POST", server.url("/collections"), json::object{{"name", collectionName}}, server.token);
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string collectionId(made.json.at("id").as_string());
  for (auto& w : writers) {
    auto game = call("POST", server.url("/collections/" + collectionId + "/games"), json::object{}, server.token);
    ASSERT_EQ(game.status, 201) << game.body;
    w.game = std::string(game.json.at("id").as_string());
    auto move = call("POST", server.url("/games/" + w.game + "/nodes"),
                     json::object{{"parentId", nullptr}, {"from", "e2"}, {"to", "e4"}}, server.token);
    ASSERT_EQ(move.status / 100, 2) << move.body;
    w.node = std::string(move.json.at("id").as_string());
  }
}

// Writers each comment one node of their own game again and again, numbering the comments; the
// server dies under them. After the restart each node holds the last comment answered 2xx, or the one
// that was on its way when the server died.
TEST(KilledServer, TreeEditsAnsweredBeforeTheKillAreThereAfterTheRestart) {
  const auto account = gameUser("Killian Edits");
  TempDir dir;
  const std::string dataDir = dir.path + "/pg";
  const unsigned pgPort = freePort();
  constexpr int kWriters = 4;
  struct Writer {
    std::string game, node;
    int answered = 0;  // the last number answered 2xx
    std::string failure;
  };
  std::vector<Writer> writers(kWriters);
  {
    LocalServer server(dataDir, pgPort, account);
    ASSERT_NO_FATAL_FAILURE(openWithE4(server, "Edited", writers));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (auto& w : writers)
      threads.emplace_back([&server, &w, &stop] {
        for (int n = 1; !stop; ++n) {
          Answer answer;
          try {
            answer = call("PATCH", server.url("/games/" + w.game + "/nodes/" + w.node),
                          json::object{{"commentAfter", "edit " + std::to_string(n)}}, server.token);
          } catch (const std::exception&) {
            return;  // the server is gone
          }
          if (answer.status == 0) return;
          if (answer.status / 100 != 2) {
            w.failure = std::to_string(answer.status) + " " + answer.body;
            return;
          }
          w.answered = n;
        }
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    server.process.kill9();
    stop = true;
    for (auto& t : threads) t.join();
  }
  EXPECT_TRUE(clusterGone(dataDir)) << "processes of the killed server's cluster are still running";

  LocalServer again(dataDir, pgPort, account);
  for (const auto& w : writers) {
    EXPECT_EQ(w.failure, "") << "an edit was refused under load";
    EXPECT_GT(w.answered, 0) << "no edit answered before the kill";
    auto nodes = call("GET", again.url("/games/" + w.game + "/moves"), nullptr, again.token);
    ASSERT_EQ(nodes.status, 200) << nodes.body;
    const auto& node = nodes.json.as_array().at(0).as_object();
    const std::string comment = node.at("commentAfter").is_string() ? std::string(node.at("commentAfter").as_string()) : "";
    const std::string last = "edit " + std::to_string(w.answered), next = "edit " + std::to_string(w.answered + 1);
    EXPECT_TRUE(comment == last || comment == next) << "answered up to " << last << ", stored " << comment;
  }
  EXPECT_EQ(again.process.shutdown(), 0);
}

// Writes sent under edit ids while the server is killed: after the restart the client sends again the
// write whose answer it never got, and the last one answered. Each id is applied exactly once (a
// duplicate move added once per id), the one answered before the kill is answered again as it was.
TEST(KilledServer, AWriteSentAgainAfterTheKillIsAppliedOnce) {
  const auto account = gameUser("Killian Replays");
  TempDir dir;
  const std::string dataDir = dir.path + "/pg";
  const unsigned pgPort = freePort();
  constexpr int kWriters = 3;
  struct Writer {
    std::string game, node;
    int sent = 0;  // the last id sent
    std::map<int, std::string> answered;  // id number -> the answer's body
  };
  std::vector<Writer> writers(kWriters);
  auto editId = [](int writer, int n) { return "kill-" + std::to_string(writer) + "-" + std::to_string(n) + "-0123456789"; };
  auto body = [](const Writer& w) {
    return json::object{{"parentId", w.node}, {"from", "e7"}, {"to", "e5"}, {"duplicate", true}};
  };
  auto send = [&](const std::string& base, const std::string& token, int writer, int n) {
    const Writer& w = writers[writer];
    return call("POST", base + "/api/games/" + w.game + "/nodes", body(w), token,
                {{"X-Client-Edit-Id", editId(writer, n)}, {"X-Offline-Replay", "1"}});
  };
  {
    LocalServer server(dataDir, pgPort, account);
    ASSERT_NO_FATAL_FAILURE(openWithE4(server, "Replayed", writers));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i)
      threads.emplace_back([&, i] {
        Writer& w = writers[i];
        for (int n = 1; !stop; ++n) {
          w.sent = n;
          Answer answer;
          try {
            answer = send(server.process.base(), server.token, i, n);
          } catch (const std::exception&) {
            return;
          }
          if (answer.status != 200) return;
          w.answered[n] = answer.body;
        }
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    server.process.kill9();
    stop = true;
    for (auto& t : threads) t.join();
  }
  LocalServer again(dataDir, pgPort, account);
  for (int i = 0; i < kWriters; ++i) {
    const Writer& w = writers[i];
    ASSERT_FALSE(w.answered.empty()) << "no edit answered before the kill";
    const int lastAnswered = w.answered.rbegin()->first;
    const auto resentAnswered = send(again.process.base(), again.token, i, lastAnswered);
    EXPECT_EQ(resentAnswered.status, 200);
    EXPECT_EQ(resentAnswered.body, w.answered.at(lastAnswered));
    // The one in flight at the kill: applied then or now, never both.
    EXPECT_EQ(send(again.process.base(), again.token, i, w.sent).status, 200);
    auto nodes = call("GET", again.url("/games/" + w.game + "/moves"), nullptr, again.token);
    ASSERT_EQ(nodes.status, 200) << nodes.body;
    int replies = 0;
    for (const auto& n : nodes.json.as_array())
      if (n.at("moveSan").as_string() == "e5") ++replies;
    EXPECT_EQ(replies, w.sent) << "ids sent 1 to " << w.sent;
  }
  EXPECT_EQ(again.process.shutdown(), 0);
}

// A cloud server on a database of its own (here the cluster of another server, the "database host")
// whose postmaster is killed under load: while the database is gone every request is answered 503
// database_unavailable, never 500 and never a hang, and once it is back the server serves again by
// itself. The database host itself, on an embedded cluster, stops with exit code 1 for its supervisor.
TEST(KilledServer, ADatabaseKilledUnderLoadAnswers503UntilItIsBack) {
  TempDir dir;
  const std::string dataDir = dir.path + "/pg";
  const unsigned pgPort = freePort();
  const std::vector<std::string> hostArgs = {"--mode", "cloud", "--data-dir", dataDir, "--pg-port",
                                             std::to_string(pgPort), "--api-port", "0"};
  auto host = std::make_unique<ServerProcess>(hostArgs);
  ASSERT_NE(host->waitReady(), 0u) << host->output();
  std::string password = readFile(dataDir + "/vesklar-db.secret");
  while (!password.empty() && password.back() == '\n') password.pop_back();
  ServerProcess server({"--mode", "cloud", "--api-port", "0", "--database-url",
                        "postgresql://vesklar:" + password + "@127.0.0.1:" + std::to_string(pgPort) + "/vesklar"});
  ASSERT_NE(server.waitReady(), 0u) << server.output();
  const std::string api = server.base() + "/api";
  auto made = call("POST", api + "/auth/register",
                   json::object{{"name", "Dora Database"}, {"email", "dora@example.com"}, {"password", "dora password"},
                                {"website", ""}, {"lang", "en"}});
  ASSERT_EQ(made.status, 201) << made.body;
  auto login = call("POST", api + "/auth/login",
                    json::object{{"login", "dora@example.com"}, {"username", "dora@example.com"}, {"password", "dora password"}});
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string token(login.json.at("token").as_string());
  ASSERT_EQ(call("GET", api + "/collections", nullptr, token).status, 200);

  // Readers keep asking; every answer is 200 or 503 database_unavailable.
  std::atomic<bool> stop{false};
  std::atomic<int> ok{0}, unavailable{0};
  std::mutex wrongMutex;
  std::string wrong;
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      while (!stop) {
        const auto started = std::chrono::steady_clock::now();
        const auto answer = call("GET", api + "/collections", nullptr, token);
        const auto took = std::chrono::steady_clock::now() - started;
        if (answer.status == 200) ++ok;
        else if (answer.status == 503 && answer.code() == "database_unavailable") ++unavailable;
        if ((answer.status != 200 && !(answer.status == 503 && answer.code() == "database_unavailable")) ||
            took > std::chrono::seconds(15)) {
          std::lock_guard lock(wrongMutex);
          if (wrong.empty()) wrong = std::to_string(answer.status) + " " + answer.body;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const pid_t postmaster = std::stoi(readFile(dataDir + "/postmaster.pid"));
  ASSERT_EQ(::kill(postmaster, SIGKILL), 0);
  EXPECT_EQ(host->waitExit(), 1) << "the database host did not stop when its cluster died";
  host.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const int unavailableWhileGone = unavailable;
  EXPECT_GT(unavailableWhileGone, 0) << "no request was answered 503 while the database was gone";

  // The database comes back (its host started again on the same folder); the server serves again.
  host = std::make_unique<ServerProcess>(hostArgs);
  ASSERT_NE(host->waitReady(), 0u) << host->output();
  const int okBefore = ok;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ok < okBefore + 5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_GE(ok, okBefore + 5) << "the server did not serve again once the database was back";
  EXPECT_EQ(wrong, "") << "an answer other than 200 or 503 database_unavailable, or one that took too long";
  EXPECT_EQ(server.shutdown(), 0);
  EXPECT_EQ(host->shutdown(), 0);
}

// Starts a synchronisation of the collection on `server` and kills the server once `count()` is above
// 0 and below `total`: in the middle of the run. False when the run ended first.
bool killDuringSync(LocalServer& server, const std::string& syncId, const std::function<long long()>& count,
                    long long total) {
  std::thread run([&] {
    try {
      call("POST", server.url("/sync/run"),
           json::object{{"cloudToken", server.cloudToken}, {"collectionSyncIds", json::array{json::value(syncId)}}},
           server.token);
    } catch (const std::exception&) {
      // the server was killed under the request
    }
  });
  bool killed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (std::chrono::steady_clock::now() < deadline) {
    const long long now = count();
    if (now >= total) break;
    if (now > 0) {
      server.process.kill9();
      killed = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.join();
  return killed;
}

TEST(KilledServer, ASynchronisationKilledMidwayIsTakenUpWithoutDuplicatesOrLosses) {
  ASSERT_FALSE(corpusDir().empty()) << "the shared corpus is missing";
  const auto account = gameUser("Killian Sync");
  TempDir homeDir, clubDir;
  const unsigned homePort = freePort(), clubPort = freePort();
  int total = 0;
  const std::string pgn = manyGames(4, &total);
  ASSERT_GT(total, 2000);

  std::string syncId;
  auto cloudGames = [&] {
    return database()
        .query("SELECT count(*) FROM games g JOIN collections c ON c.id = g.collection_id WHERE c.sync_id = $1::uuid",
               {syncId})
        .integer(0, 0);
  };
  {
    LocalServer home(homeDir.path + "/pg", homePort, account);
    auto made = call("POST", home.url("/collections"), json::object{{"name", "Synced"}}, home.token);
    ASSERT_EQ(made.status, 201) << made.body;
    syncId = std::string(made.json.at("syncId").as_string());
    auto started = upload(home, std::string(made.json.at("id").as_string()), pgn);
    ASSERT_EQ(started.status, 202) << started.body;
    for (int i = 0; i < 600; ++i) {
      auto log = call("GET", home.url("/imports/" + std::string(started.json.at("importLogId").as_string())), nullptr,
                      home.token);
      if (log.json.at("status") != json::value("running")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(killDuringSync(home, syncId, cloudGames, total)) << "the upload ended before the kill";
  }
  ASSERT_TRUE(clusterGone(homeDir.path + "/pg"));
  LocalServer home(homeDir.path + "/pg", homePort, account);
  auto resumed = call("POST", home.url("/sync/run"),
                      json::object{{"cloudToken", home.cloudToken}, {"collectionSyncIds", json::array{json::value(syncId)}}},
                      home.token);
  ASSERT_EQ(resumed.status, 200) << resumed.body;
  auto distinct = [](db::Connection& conn, const std::string& collectionSyncId) {
    return conn
        .query("SELECT count(*), count(DISTINCT g.sync_id) FROM games g JOIN collections c ON c.id = g.collection_id "
               "WHERE c.sync_id = $1::uuid",
               {collectionSyncId});
  };
  auto up = distinct(database(), syncId);
  EXPECT_EQ(up.integer(0, 0), total);
  EXPECT_EQ(up.integer(0, 1), total);

  // Downloaded on another computer, killed half way, taken up.
  {
    LocalServer club(clubDir.path + "/pg", clubPort, account);
    db::Connection clubDb(clusterConninfo(club.dataDir, club.pgPort));
    auto clubGames = [&] {
      return clubDb
          .query("SELECT count(*) FROM games g JOIN collections c ON c.id = g.collection_id WHERE c.sync_id = $1::uuid",
                 {syncId})
          .integer(0, 0);
    };
    EXPECT_TRUE(killDuringSync(club, syncId, clubGames, total)) << "the download ended before the kill";
  }
  ASSERT_TRUE(clusterGone(clubDir.path + "/pg"));
  LocalServer club(clubDir.path + "/pg", clubPort, account);
  auto taken = call("POST", club.url("/sync/run"),
                    json::object{{"cloudToken", club.cloudToken}, {"collectionSyncIds", json::array{json::value(syncId)}}},
                    club.token);
  ASSERT_EQ(taken.status, 200) << taken.body;
  db::Connection clubDb(clusterConninfo(club.dataDir, club.pgPort));
  auto down = distinct(clubDb, syncId);
  EXPECT_EQ(down.integer(0, 0), total);
  EXPECT_EQ(down.integer(0, 1), total);
  // Each game is the same on both computers: the digest of every game's moves and headers.
  const char* digest =
      "SELECT md5(string_agg(g.sync_id::text || g.white || g.move_count || g.variant_move_count || "
      "coalesce(g.content_hash, ''), ',' ORDER BY g.sync_id)) FROM games g JOIN collections c ON c.id = g.collection_id "
      "WHERE c.sync_id = $1::uuid";
  db::Connection homeDb(clusterConninfo(home.dataDir, home.pgPort));
  EXPECT_EQ(clubDb.query(digest, {syncId}).text(0, 0), homeDb.query(digest, {syncId}).text(0, 0));
}

}  // namespace
}  // namespace vesklar::test
