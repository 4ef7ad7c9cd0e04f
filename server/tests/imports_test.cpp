// PGN files in and out through HTTP: the corpus imported with its counts, duplicates by content, the
// same file refused with 409 until forced, export and re-import giving the same trees, the import log
// and history, one-game imports, reading for viewing, ECO classification, and bad input refused.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zip.h>

#include <boost/asio.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "game_fixtures.h"
#include "games/eco.h"
#include "http/server.h"

namespace vesklar::test {
namespace {

namespace json = boost::json;
using json::object;

// A null JSON value reads as the empty string, so missing ids and parent ids compare as "" instead
// of throwing from as_string.
std::string text(const json::value& v) { return v.is_null() ? "" : std::string(v.as_string()); }

Answer upload(const Account& user, const std::string& collectionId, const std::string& fileName,
              const std::string& content, const std::string& query = "") {
  const std::string boundary = "----vesklar-test-boundary-7f3a";
  // The note field comes first, so the server must find the file part by its name rather than take
  // the first part; the query is appended to the import path unchanged, for example "?force=1".
  std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n";
  body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"pgn\"; filename=\"" + fileName +
          "\"\r\nContent-Type: application/x-chess-pgn\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
  // The request goes through callRaw because the body is already multipart text, and the
  // Authorization and Content-Type headers are set by hand.
  return callRaw("POST", api("/collections/" + collectionId + "/import" + query), body,
                 {{"Authorization", "Bearer " + user.token},
                  {"Content-Type", "multipart/form-data; boundary=" + boundary}});
}

// The bytes of a ZIP archive holding the given entries (name, content), deflated.
std::string zipBytes(const std::vector<std::pair<std::string, std::string>>& entries) {
  TempDir dir;
  const std::string path = dir.path + "/a.zip";
  int error = 0;
  // ZIP_TRUNCATE starts an empty archive even if a file of that name already exists in the
  // temporary directory.
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) throw std::runtime_error("zip_open");
  for (const auto& [name, content] : entries)
    zip_file_add(zip, name.c_str(), zip_source_buffer(zip, content.data(), content.size(), 0), ZIP_FL_ENC_UTF_8);
  if (zip_close(zip) != 0) throw std::runtime_error("zip_close");
  // The bytes are read back while the temporary directory still exists, before dir leaves scope.
  return readFile(path);
}

// Polls the import log until the import has finished.
object finished(const Account& user, const std::string& logId) {
  // A three-minute deadline with 50 ms polls lets the large-file tests finish while a hung import
  // still fails instead of blocking the run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  for (;;) {
    auto log = call("GET", api("/imports/" + logId), nullptr, user.token);
    if (log.status != 200) throw std::runtime_error("import log: " + log.body);
    // Any status other than "running" ends the wait, so "ok", "error" and any other final status
    // all return the whole log object for the caller to check.
    if (log.json.at("status") != json::value("running")) return log.json.as_object();
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("import did not finish");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

object importFile(const Account& user, const std::string& collectionId, const std::string& fileName,
                  const std::string& content, const std::string& query = "") {
  // The upload must answer 202 with an importLogId; anything else, such as 409 or 400, throws
  // here, so tests that expect a refusal call upload directly.
  auto started = upload(user, collectionId, fileName, content, query);
  if (started.status != 202) throw std::runtime_error("upload: " + std::to_string(started.status) + " " + started.body);
  return finished(user, text(started.json.at("importLogId")));
}

long long gameCount(const std::string& collectionId) {
  // The count comes straight from the games table and does not go through the API, so it also
  // counts games the API might hide.
  return database().query("SELECT count(*) FROM games WHERE collection_id = $1::bigint", {collectionId}).integer(0, 0);
}

// Every game of a collection as "white|black|tree", the tree as sorted node lines without ids.
std::multiset<std::string> collectionTrees(const Account& user, const std::string& collectionId) {
  std::multiset<std::string> out;
  auto ids = database().query("SELECT id::text, white, black FROM games WHERE collection_id = $1::bigint", {collectionId});
  // For each stored game the node list is fetched through the API and turned into one string, so
  // two collections can be compared whatever ids the database gave them.
  for (int i = 0; i < ids.rows(); ++i) {
    auto nodes = moves(user, ids.text(i, 0));
    std::map<std::string, const json::object*> byId;
    // The map holds pointers into nodes, which stays alive and unchanged for the rest of this
    // iteration.
    for (const auto& v : nodes) byId[text(v.at("id"))] = &v.as_object();
    std::vector<std::string> lines;
    for (const auto& v : nodes) {
      std::string path;
      for (const json::object* n = &v.as_object(); n;) {
        // Walking up through the parents and prepending each step gives a root-first path; for
        // example, e5 after e4, both with orderIndex 0, becomes "e4#0 e5#0 ".
        path = text(n->at("moveSan")) + "#" + std::to_string(n->at("orderIndex").as_int64()) + " " + path;
        const std::string parent = text(n->at("parentId"));
        n = parent.empty() ? nullptr : byId.at(parent);
      }
      json::object copy = v.as_object();
      // The id, parentId and tags are dropped because the ids differ between an import and its
      // re-import, and the path above already records the node's place in the tree.
      for (const char* key : {"id", "parentId", "tags"}) copy.erase(key);
      lines.push_back(path + json::serialize(copy));
    }
    // Sorting the lines makes the result independent of the order in which the API lists the
    // nodes.
    std::sort(lines.begin(), lines.end());
    std::string tree = ids.text(i, 1) + "|" + ids.text(i, 2) + "|";
    for (const auto& l : lines) tree += l + "\n";
    out.insert(tree);
  }
  return out;
}

struct Corpus {
  std::vector<std::pair<std::string, std::string>> files;  // name, content
  std::size_t games = 0;
};

const Corpus& corpus() {
  // The static lambda reads the corpus once per test process; with no corpus directory the result
  // is empty and the corpus test skips itself.
  static Corpus c = [] {
    Corpus out;
    const std::string dir = corpusDir();
    if (dir.empty()) return out;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().extension() == ".pgn") out.files.emplace_back(entry.path().filename().string(), readFile(entry.path().string()));
    // Sorting by file name makes files.front() and the import order the same on every run.
    std::sort(out.files.begin(), out.files.end());
    return out;
  }();
  return c;
}

TEST(PgnImport, CorpusImportsWithItsCountsAndDuplicatesAndTheSameFileIsRefused) {
  // Without PGN files beside the source the test is skipped and does not fail.
  if (corpus().files.empty()) GTEST_SKIP() << "no corpus beside the source tree";
  static Account user = gameUser("Corpus Importer");
  const std::string collectionId = makeCollection(user, "Corpus");
  long long total = 0, imported = 0, duplicates = 0, errors = 0;
  for (const auto& [name, content] : corpus().files) {
    const object log = importFile(user, collectionId, name, content);
    EXPECT_EQ(log.at("status"), json::value("ok")) << name << " " << json::serialize(log);
    EXPECT_EQ(log.at("fileName"), json::value(name));
    EXPECT_EQ(log.at("databaseId"), json::value(collectionId));
    EXPECT_GE(log.at("elapsedMs").as_int64(), 0);
    EXPECT_NE(text(log.at("log")).find("Done:"), std::string::npos);
    // For every file, new games, duplicates and errors must add up to the file's game count, so no
    // game is lost between the three counters.
    const long long done = log.at("imported").as_int64() + log.at("duplicates").as_int64() + log.at("errors").as_int64();
    EXPECT_EQ(done, log.at("totalGames").as_int64()) << name;
    total += log.at("totalGames").as_int64();
    imported += log.at("imported").as_int64();
    duplicates += log.at("duplicates").as_int64();
    errors += log.at("errors").as_int64();
  }
  // The corpus totals are fixed; they change only if its files change.
  EXPECT_EQ(total, 980);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(imported + duplicates, 980);
  // Only new games add rows, so duplicates found by content inside the corpus do not inflate the
  // collection.
  EXPECT_EQ(gameCount(collectionId), imported);
  // Every stored game has its tree, counters and index rows.
  auto check = database().query(
      "SELECT count(*) FILTER (WHERE t.game_id IS NULL), "
      "count(*) FILTER (WHERE NOT EXISTS (SELECT 1 FROM position_index p WHERE p.game_id = g.id)), "
      "count(*) FILTER (WHERE g.eco IS NULL) "
      "FROM games g LEFT JOIN game_trees t ON t.game_id = g.id WHERE g.collection_id = $1::bigint",
      {collectionId});
  EXPECT_EQ(check.integer(0, 0), 0);
  EXPECT_EQ(check.integer(0, 1), 0);
  // Some games may lack an ECO code, but fewer than a tenth of the imported ones may.
  EXPECT_LT(check.integer(0, 2), imported / 10) << "most games get an ECO code";

  // The same file again: 409 with the earlier import, nothing imported.
  const auto& [name, content] = corpus().files.front();
  // The file is sent under another name and still refused, so the match is made on the content,
  // not on the name.
  auto again = upload(user, collectionId, "renamed.pgn", content);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.code(), "file_already_imported");
  // The earlier import has finished, so the answer reports it as not running and names its
  // original file.
  EXPECT_EQ(again.json.at("running"), json::value(false));
  EXPECT_EQ(again.json.at("previous").at("fileName"), json::value(name));
  EXPECT_EQ(gameCount(collectionId), imported);

  // Forced: read again, every game found by content.
  const object forced = importFile(user, collectionId, name, content, "?force=1");
  EXPECT_EQ(forced.at("imported").as_int64(), 0);
  EXPECT_EQ(forced.at("duplicates").as_int64(), forced.at("totalGames").as_int64());
  EXPECT_EQ(gameCount(collectionId), imported);

  auto history = call("GET", api("/collections/" + collectionId + "/imports"), nullptr, user.token);
  ASSERT_EQ(history.status, 200);
  // One log per corpus file plus the forced one; the refused 409 upload leaves no log, which this
  // count also proves.
  ASSERT_EQ(history.json.as_array().size(), corpus().files.size() + 1);
  // The list is expected newest first, so its first entry is the forced import just made.
  const auto& newest = history.json.as_array().front().as_object();
  EXPECT_EQ(newest.at("fileName"), json::value(name));
  EXPECT_EQ(newest.at("fileSize").as_int64(), static_cast<long long>(content.size()));
  EXPECT_EQ(newest.at("status"), json::value("ok"));
  EXPECT_FALSE(text(newest.at("username")).empty());

  // Export, then import the export into a new collection: the same trees.
  auto exported = call("POST", api("/collections/" + collectionId + "/pgn"), object{}, user.token);
  ASSERT_EQ(exported.status, 200);
  const std::string copyId = makeCollection(user, "Corpus again");
  // Importing the export into an empty collection must yield as many new games as the first
  // import, with no duplicates or errors.
  const object log = importFile(user, copyId, "export.pgn", exported.body);
  EXPECT_EQ(log.at("imported").as_int64(), imported);
  EXPECT_EQ(log.at("errors").as_int64(), 0);
  // Multisets compare equal only if each white|black|tree string occurs equally often, which also
  // covers games whose players and moves match.
  EXPECT_EQ(collectionTrees(user, copyId), collectionTrees(user, collectionId));
}

TEST(PgnImport, ManyBatchesAreAllWrittenAndGamesAreCountedByTheirTags) {
  static Account user = gameUser("Batch Importer");
  const std::string collectionId = makeCollection(user, "Batches");
  // 2,345 games (three batches, the last one short); clock comments wrapped to the start of a line
  // must not be counted as games by the progress bar.
  std::string pgn;
  constexpr int kGames = 2345;
  for (int i = 0; i < kGames; ++i)
    pgn += "[Event \"Batch\"]\n[White \"Player " + std::to_string(i) + "\"]\n[Black \"Other\"]\n[Result \"*\"]\n\n"
           "1. e4 { a long enough comment to wrap here\n[%clk 0:05:00] } e5 {\n[%clk 0:05:00] } 2. Nf3 *\n\n";
  const object log = importFile(user, collectionId, "batches.pgn", pgn);
  EXPECT_EQ(log.at("status"), json::value("ok")) << json::serialize(log);
  // totalGames must be 2345 exactly, so a wrapped clock comment that was taken for the start of a
  // game would raise it.
  EXPECT_EQ(log.at("totalGames").as_int64(), kGames);
  EXPECT_EQ(log.at("imported").as_int64(), kGames);
  EXPECT_EQ(gameCount(collectionId), kGames);
  // A game row without its tree would mean a batch's games were written without the matching
  // trees.
  auto orphans = database().query(
      "SELECT count(*) FROM games g WHERE g.collection_id = $1::bigint AND NOT EXISTS "
      "(SELECT 1 FROM game_trees t WHERE t.game_id = g.id)",
      {collectionId});
  EXPECT_EQ(orphans.integer(0, 0), 0);
}

// A file of 5,000 games or more keeps its index rows in a table of its own, indexed once at the end;
// through position_index they are found, edited, moved and removed like any others.
TEST(PgnImport, LargeFilesIndexTheirPositionsInATableOfTheirOwn) {
  static Account user = gameUser("Large Importer");
  const std::string collectionId = makeCollection(user, "Large");
  // 5100 games is above the 5,000 threshold named above, so this import gets its own index table.
  constexpr int kGames = 5100;
  std::string pgn;
  for (int i = 0; i < kGames; ++i)
    pgn += "[White \"Player " + std::to_string(i) + "\"]\n[Black \"Other\"]\n[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 Nc6 1-0\n\n";
  const object log = importFile(user, collectionId, "large.pgn", pgn);
  ASSERT_EQ(log.at("status"), json::value("ok")) << json::serialize(log);
  ASSERT_EQ(log.at("imported").as_int64(), kGames);

  auto count = [&](const std::string& sql, const std::vector<db::Param>& params) {
    return database().query(sql, params).integer(0, 0);
  };
  // The import's own table is named after the import log's id, so this test can find it without
  // asking the server.
  const std::string table = "position_index_import_" + text(log.at("id"));
  // The table must be registered as a child of another table, which the later check on inhparent
  // shows is position_index.
  EXPECT_EQ(count("SELECT count(*) FROM pg_inherits WHERE inhrelid = to_regclass($1)", {table}), 1);
  // The registry row for the table must span the whole id range of the collection's games, from
  // the smallest to the largest.
  EXPECT_EQ(count("SELECT count(*) FROM position_index_tables WHERE table_name = $1 AND first_game <= "
                  "(SELECT min(id) FROM games WHERE collection_id = $2::bigint) AND last_game >= "
                  "(SELECT max(id) FROM games WHERE collection_id = $2::bigint)",
                  {table, collectionId}),
            1);
  // Four moves and a line end per game, every one of them in the import's own table.
  EXPECT_EQ(count("SELECT count(*) FROM position_index WHERE collection_id = $1::bigint", {collectionId}), kGames * 5);
  EXPECT_EQ(count("SELECT count(*) FROM " + table, {}), kGames * 5);

  auto listTotal = [&](const std::string& query) {
    auto answer = call("GET", api("/collections/" + collectionId + "/games?" + query), nullptr, user.token);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json.at("total").as_int64();
  };
  // The fen query is URL-encoded (slashes as %2F, spaces as +), and the list's total counts the
  // games that reach that position.
  const std::string afterE4 = "fen=rnbqkbnr%2Fpppppppp%2F8%2F8%2F4P3%2F8%2FPPPP1PPP%2FRNBQKBNR+b+KQkq+-+0+1";
  const std::string afterD4 = "fen=rnbqkbnr%2Fpppppppp%2F8%2F8%2F3P4%2F8%2FPPP1PPPP%2FRNBQKBNR+b+KQkq+-+0+1";
  EXPECT_EQ(listTotal(afterE4), kGames);
  EXPECT_EQ(listTotal(afterD4), 0);

  // An edit: a new first move reaches a new position; deleting it takes the position away again.
  const std::string gameId = database()
                                 .query("SELECT id::text FROM games WHERE collection_id = $1::bigint AND white = 'Player 7'",
                                        {collectionId})
                                 .text(0, 0);
  // A null parentId makes the new node a second first move, so the game now reaches the position
  // after d4 as well.
  auto added = call("POST", api("/games/" + gameId + "/nodes"), object{{"parentId", nullptr}, {"from", "d2"}, {"to", "d4"}},
                    user.token);
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(listTotal(afterD4), 1);
  ASSERT_EQ(call("DELETE", api("/games/" + gameId + "/nodes/" + text(added.json.at("id"))), nullptr, user.token).status, 200);
  EXPECT_EQ(listTotal(afterD4), 0);
  // After the deletion the game is back to its five original index rows.
  EXPECT_EQ(count("SELECT count(*) FROM position_index WHERE game_id = $1::bigint", {gameId}), 5);

  // Header changes and moves to another collection reach the rows; a removed game takes them along.
  const std::string otherId = makeCollection(user, "Elsewhere");
  // The update is made directly in SQL, not through the API, so the index rows must follow the
  // games row by the database's own means.
  database().query("UPDATE games SET result = '0-1', collection_id = $2::bigint WHERE id = $1::bigint", {gameId, otherId});
  // The index rows now carry the new collection and store the 0-1 result as 2.
  EXPECT_EQ(count("SELECT count(*) FROM position_index WHERE game_id = $1::bigint AND collection_id = $2::bigint AND result = 2",
                  {gameId, otherId}),
            5);
  // The moved game has left the collection, so the list total for e4 drops by one.
  EXPECT_EQ(listTotal(afterE4), kGames - 1);
  ASSERT_EQ(call("DELETE", api("/games/" + gameId + "?hard=1"), nullptr, user.token).status, 200);
  EXPECT_EQ(count("SELECT count(*) FROM position_index WHERE game_id = $1::bigint", {gameId}), 0);

  // The same file again, forced: only the game removed above is new, and it is found by its position;
  // once more, nothing is new and no table is left behind.
  auto tables = [&] { return count("SELECT count(*) FROM pg_inherits WHERE inhparent = 'position_index'::regclass", {}); };
  // The number of child tables is taken before the forced re-imports so that each can be checked
  // for leaving one behind.
  const long long before = tables();
  const object again = importFile(user, collectionId, "large.pgn", pgn, "?force=1");
  EXPECT_EQ(again.at("status"), json::value("ok")) << json::serialize(again);
  // The game removed above is the only one not found; the other 5099 match by content.
  EXPECT_EQ(again.at("duplicates").as_int64(), kGames - 1);
  EXPECT_EQ(again.at("imported").as_int64(), 1);
  EXPECT_EQ(listTotal(afterE4), kGames);
  // Importing one new game still adds a table, which the next line checks is the only one added.
  EXPECT_EQ(tables(), before + 1);
  // A third forced import finds all 5100 games, and the table count must not grow again.
  const object thrice = importFile(user, collectionId, "large.pgn", pgn, "?force=1");
  EXPECT_EQ(thrice.at("duplicates").as_int64(), kGames) << json::serialize(thrice);
  EXPECT_EQ(tables(), before + 1);
}

// A client that asks before sending a large body (curl does, and otherwise waits a second) is told to
// go on, and the body is then read and answered as usual.
TEST(PgnImport, UploadsThatAskFirstAreToldToContinue) {
  static Account user = gameUser("Careful Uploader");
  const std::string collectionId = makeCollection(user, "Asked");
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(sharedCloud().server.port())});
  // SO_RCVTIMEO makes each blocking read fail after ten seconds, so a missing interim answer ends
  // the test.
  const timeval patience{10, 0};  // a server that never answers fails the test instead of hanging it
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  const std::string boundary = "----vesklar-continue";
  const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"pgn\"; filename=\"one.pgn\"\r\n\r\n"
                           "[White \"Asker\"]\n\n1. e4 *\n\r\n--" + boundary + "--\r\n";
  // The head announces the body's exact length and Expect: 100-continue; Connection: close makes
  // the server end the stream after its answer, which the read to the end relies on.
  const std::string head = "POST /api/collections/" + collectionId + "/import HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Authorization: Bearer " + user.token + "\r\nContent-Type: multipart/form-data; boundary=" +
                           boundary + "\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n";
  asio::write(socket, asio::buffer(head));
  std::string interim;
  // read_until may read past the blank line, so interim can already hold the start of the final
  // answer.
  asio::read_until(socket, asio::dynamic_buffer(interim), "\r\n\r\n");
  EXPECT_TRUE(interim.starts_with("HTTP/1.1 100 Continue\r\n")) << interim;
  asio::write(socket, asio::buffer(body));
  // Whatever followed the interim head in the buffer is kept as the start of the final answer, so
  // no bytes are lost.
  std::string answer = interim.substr(interim.find("\r\n\r\n") + 4);
  boost::system::error_code ec;
  // The error code takes the end-of-stream error that ends the read when the server closes,
  // instead of throwing.
  asio::read(socket, asio::dynamic_buffer(answer), ec);  // to the end: the server closes
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 202")) << answer;
  const auto at = answer.find("\"importLogId\":\"");
  ASSERT_NE(at, std::string::npos) << answer;
  // The key with its quotes, "importLogId":", is 15 characters long, so the id starts 15 past the
  // match and runs to the next quote.
  const std::string logId = answer.substr(at + 15, answer.find('"', at + 15) - at - 15);
  EXPECT_EQ(finished(user, logId).at("imported").as_int64(), 1);
}

// A server killed while it read or imported an upload leaves the file behind; the next server to start
// removes the files of processes that are gone and leaves those of running ones and anything else.
// The limit of a spooled upload (8 GiB in the server, 64 kB here): an upload at the limit reaches its
// route, one a byte over it or far over it is answered 413 without reaching it, and no file is left.
TEST(PgnImport, UploadsOverTheSpoolLimitAreRefusedAndLeaveNoFile) {
  namespace fs = std::filesystem;
  TempDir spool;
  http::Router router;
  std::atomic<int> reached{0};
  // The counter records how many uploads reached the route, so an upload refused before the route
  // leaves it unchanged.
  router.add("POST", "/api/upload", [&](http::Request&) {
    ++reached;
    return http::Response::noContent();
  });
  http::HttpConfig config;
  // Only POST /api/upload is spooled, so only this route is subject to spoolLimit.
  config.spoolBody = [](std::string_view method, std::string_view path) { return method == "POST" && path == "/api/upload"; };
  config.spoolDir = spool.path;
  config.bodyLimit = 16 * 1024;  // below the spool limit, as in the server
  config.spoolLimit = 64 * 1024;
  http::HttpServer server(config, router);
  std::thread running([&] { server.run(); });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/upload";
  const struct {
    std::size_t size;
    int status;
  } uploads[] = {{64 * 1024, 204}, {64 * 1024 + 1, 413}, {4 << 20, 413}};
  for (const auto& u : uploads) {
    // The body is sent with no Authorization header; the route here does not ask for one.
    const auto answer = callRaw("POST", url, std::string(u.size, 'x'), {{"Content-Type", "application/octet-stream"}});
    EXPECT_EQ(answer.status, u.status) << u.size << " bytes: " << answer.body;
    if (u.status == 413) {
      EXPECT_EQ(answer.code(), "payload_too_large") << u.size << " bytes";
    }
  }
  // The server is stopped and its thread joined before the spool is inspected, so no upload is
  // still being written.
  server.requestStop(0);
  running.join();
  // Only the upload at the limit reached the route, so neither oversized upload was handed on.
  EXPECT_EQ(reached, 1);
  EXPECT_TRUE(fs::is_empty(spool.path)) << "an upload's file was left in " << spool.path;
}

TEST(PgnImport, UploadsLeftByAServerThatDiedAreRemovedWhenOneStarts) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("vesklar-spool-test-" + std::to_string(::getpid()));
  // The directory name holds this process's id, so parallel test processes do not share it.
  fs::create_directories(dir);
  const pid_t child = ::fork();
  // The child exits at once, and waitpid reaps it, so its id names a process that is no longer
  // running.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);  // a process id that is no longer running
  const std::string dead = std::to_string(child), alive = std::to_string(::getpid());
  const struct {
    std::string name;
    bool kept;
  } files[] = {
      {"vesklar-upload-" + dead + "-3", false},
      {"vesklar-upload-" + dead + "-4.import-17", false},
      {"vesklar-upload-" + alive + "-1", true},
      {"vesklar-upload-" + alive + "-2.import-5", true},
      {"vesklar-upload-x" + dead + "-1", true},
      {"vesklar-upload--1", true},
      {"vesklar-open-" + dead + "-1-import.pgn", false},
      {"vesklar-open-" + alive + "-2-import.pgn", true},
      {"notes-" + dead + ".txt", true},
  };
  // Each file gets one byte so that it exists with content.
  for (const auto& f : files) std::ofstream(dir / f.name) << "x";
  // The return value counts removed files: the three entries marked false above.
  EXPECT_EQ(http::removeAbandonedUploads(dir.string()), 3u);
  for (const auto& f : files) EXPECT_EQ(fs::exists(dir / f.name), f.kept) << f.name;
  fs::remove_all(dir);
}

// An uploaded ZIP archive is unpacked as a file opened on the desktop is: its PGN entries are imported
// whatever their folder names; archives over a limit, damaged ones and another program's databases
// are refused with their own text and leave no import behind.
TEST(PgnImport, ZipUploadsAreUnpackedWithinLimitsAndForeignDatabasesRefused) {
  static Account owner = gameUser("Zip Uploader");
  const std::string collectionId = makeCollection(owner);
  const std::string round1 = "[White \"A\"]\n[Black \"B\"]\n\n1. e4 e5 2. Nf3 *\n\n[White \"C\"]\n[Black \"D\"]\n\n1. d4 d5 *\n";
  const std::string round2 = "[White \"E\"]\n[Black \"F\"]\n\n1. c4 e5 *";  // no final line break
  const std::string archive =
      zipBytes({{"../../outside/round1.pgn", round1}, {"/abs/ROUND2.PGN", round2}, {"notes.txt", "1. f4 *"}});
  auto ticket = call("POST", api("/notifications/ticket"), nullptr, owner.token);
  ASSERT_EQ(ticket.status, 200) << ticket.body;
  EventStreamClient stream(sharedCloud().server.port(),
                           "/api/notifications/stream?ticket=" + text(ticket.json.at("ticket")));
  // The stream has to be connected before the import starts, or the import's event could be sent
  // before anyone listens.
  ASSERT_TRUE(stream.waitFor(": connected", 5000));
  const object done = importFile(owner, collectionId, "rounds.zip", archive);
  EXPECT_EQ(done.at("status"), json::value("ok")) << json::serialize(done);
  // One event line: its kind, the import and how it ended (key order is the database's).
  ASSERT_TRUE(stream.waitFor("\"importLogId\":\"" + text(done.at("id")) + "\"", 5000)) << stream.received();
  const std::string received = stream.received();
  // The event's start is the last "event: " before this import's id, and it ends at the next blank
  // line.
  const auto lineStart = received.rfind("event: ", received.find("\"importLogId\":\"" + text(done.at("id"))));
  const std::string event = received.substr(lineStart, received.find("\n\n", lineStart) - lineStart);
  for (const std::string& part : {std::string("event: import:done\n"), "\"collectionId\":\"" + collectionId + "\"",
                                  std::string("\"status\":\"ok\"")})
    EXPECT_NE(event.find(part), std::string::npos) << part << " in " << event;
  // Two games from round1 and one from round2 make three, so notes.txt added none and round2's
  // missing final line break lost nothing.
  EXPECT_EQ(done.at("imported").as_int64(), 3) << json::serialize(done);
  EXPECT_EQ(done.at("errors").as_int64(), 0);
  EXPECT_EQ(done.at("totalGames").as_int64(), 3);
  EXPECT_EQ(gameCount(collectionId), 3);
  // The absolute entry path must not have been written to the file system.
  EXPECT_FALSE(std::filesystem::exists("/abs/ROUND2.PGN"));
  // A ZIP archive named like a PGN file is still an archive.
  const std::string other = makeCollection(owner, "Renamed");
  // The ".pgn" name does not stop the content from being read as an archive, so the same three
  // games are imported.
  EXPECT_EQ(importFile(owner, other, "rounds.pgn", archive).at("imported").as_int64(), 3);

  const std::string empty = makeCollection(owner, "Nothing");
  std::vector<std::pair<std::string, std::string>> many;
  // i runs from 0 to 10000 inclusive, so the archive has 10,001 empty entries.
  for (int i = 0; i <= 10000; ++i) many.emplace_back("g" + std::to_string(i) + ".pgn", "");
  struct Case {
    std::string what, fileName, content, code;
  };
  for (const Case& c : std::vector<Case>{
           {"a bomb: megabytes that deflate a thousandfold", "bomb.zip",
            zipBytes({{"bomb.pgn", std::string(8 << 20, ' ')}}), "archive_too_large"},
           {"too many entries", "many.zip", zipBytes(many), "archive_too_large"},
           {"no PGN entry", "notes.zip", zipBytes({{"notes.txt", "1. e4 *"}}), "invalid_archive"},
           {"damaged", "damaged.zip", archive.substr(0, archive.size() / 2), "invalid_archive"},
           {"another program's database", "base.cbv", "binary bytes", "foreign_database"},
           {"another program's database, newer form", "Base.2CBV", "binary bytes", "foreign_database"},
       }) {
    auto answer = upload(owner, empty, c.fileName, c.content);
    EXPECT_EQ(answer.status, 400) << c.what << " " << answer.body;
    EXPECT_EQ(answer.code(), c.code) << c.what;
    // The error field must be a readable text, so it has to differ from the bare code.
    EXPECT_NE(answer.json.at("error"), json::value(c.code)) << c.what << ": a text, not the bare code";
  }
  // None of the refused uploads may leave an import log or a game in the collection.
  EXPECT_EQ(database().query("SELECT count(*) FROM import_logs WHERE collection_id = $1::bigint", {empty}).integer(0, 0), 0);
  EXPECT_EQ(gameCount(empty), 0);
}

// A game with an illegal move is named in the log with its place and, unless the user asked to keep
// the moves read before it, counted as an error; the log's figures add up either way.
TEST(PgnImport, IllegalMovesAreNamedAndKeptOnlyWhenAskedFor) {
  static Account user = gameUser("Illegal Mover");
  const std::string pasted =
      "1. e4 e5 2. Ke3 Nf6 3. Nc3 *\n\n[White \"Kasparov\"]\n[Black \"Karpov\"]\n\n1. d4 Nf6 (1... Qh4) 2. c4 *\n\n"
      "[White \"Fine\"]\n[Black \"Game\"]\n\n1. c4 c5 *\n";
  struct Case {
    std::string query;
    long long imported, errors;
    std::vector<std::string> lines;  // in the log
    long long keptMoves;             // of the first game, when kept
  };
  // Without keepPartial both broken games are errors and one game is new; with it all three are
  // stored, and the first keeps the two moves before Ke3.
  for (const Case& c : std::vector<Case>{
           {"", 1, 2,
            {"3 games in the file", "Game 1 (? - ?), line 1: 2. Ke3 is not a legal move; the game was not imported",
             "Game 2 (Kasparov - Karpov), line 6: 1... Qh4 (in a variation) is not a legal move; the game was not imported",
             "2 games could not be read and were skipped", "Done: 1 new, 0 already there, 2 with errors"},
            -1},
           {"?keepPartial=1", 3, 0,
            {"3 games in the file", "Game 1 (? - ?), line 1: 2. Ke3 is not a legal move; the 2 moves read before it were kept",
             "Game 2 (Kasparov - Karpov), line 6: 1... Qh4 (in a variation) is not a legal move; the 2 moves read before it were kept",
             "2 games were kept up to an illegal move", "Done: 3 new, 0 already there, 0 with errors"},
            2},
       }) {
    const std::string collectionId = makeCollection(user, "Pasted" + c.query);
    const object log = importFile(user, collectionId, "pasted.pgn", pasted, c.query);
    // The local name text hides the helper of the same name inside this loop.
    const std::string text = std::string(log.at("log").as_string());
    EXPECT_EQ(log.at("status"), json::value("ok")) << text;
    EXPECT_EQ(log.at("totalGames").as_int64(), 3) << text;
    EXPECT_EQ(log.at("imported").as_int64(), c.imported) << text;
    EXPECT_EQ(log.at("errors").as_int64(), c.errors) << text;
    EXPECT_EQ(log.at("imported").as_int64() + log.at("duplicates").as_int64() + log.at("errors").as_int64(),
              log.at("totalGames").as_int64());
    // Both cases report two illegal moves; only whether the partial games are stored changes.
    EXPECT_EQ(log.at("illegalMoves").as_int64(), 2);
    EXPECT_EQ(log.at("keptPartial").as_bool(), c.keptMoves >= 0);
    // Each expected line must appear followed by a line break, so a longer line that merely starts
    // the same way does not count.
    for (const auto& line : c.lines) EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(gameCount(collectionId), c.imported);
    if (c.keptMoves >= 0) {
      // The game without tags is stored with White "?", so exactly one such game must exist when
      // partial games are kept.
      auto id = database().query("SELECT id::text FROM games WHERE collection_id = $1::bigint AND white = '?'", {collectionId});
      ASSERT_EQ(id.rows(), 1);
      EXPECT_EQ(static_cast<long long>(moves(user, id.text(0, 0)).size()), c.keptMoves);
    }
  }
}

// An import whose server died is marked interrupted as soon as it is looked at, not after minutes of
// "running"; one whose import still holds its lock is left alone.
TEST(PgnImport, ImportsOfADeadServerAreMarkedInterrupted) {
  static Account user = gameUser("Interrupted Importer");
  const std::string collectionId = makeCollection(user, "Interrupted");
  auto running = [&] {
    // Each row has no finish and was last updated ten seconds ago, so it looks like a running
    // import.
    return database()
        .query("INSERT INTO import_logs (collection_id, user_id, file_name, file_hash, started_at, updated_at) "
               "VALUES ($1::bigint, $2::bigint, 'big.pgn', 'h', now() - interval '10 seconds', now() - interval '10 seconds') "
               "RETURNING id::text",
               {collectionId, user.id})
        .text(0, 0);
  };
  const std::string dead = running(), alive = running();
  db::Connection importer(sharedCloud().conninfo());
  // The lock is held on a separate connection, as an import still at work would hold it, keyed by
  // the log id.
  importer.query("SELECT pg_advisory_lock(7201, $1::integer)", {alive});
  // Looking at the log is enough to mark the import whose lock nobody holds as interrupted.
  const object deadLog = call("GET", api("/imports/" + dead), nullptr, user.token).json.as_object();
  EXPECT_EQ(deadLog.at("status"), json::value("error"));
  EXPECT_NE(text(deadLog.at("errorMessage")).find("interrupted"), std::string::npos) << json::serialize(deadLog);
  EXPECT_EQ(call("GET", api("/imports/" + alive), nullptr, user.token).json.at("status"), json::value("running"));
  importer.query("SELECT pg_advisory_unlock(7201, $1::integer)", {alive});
  // Once the lock is released, the next look marks that log as interrupted too.
  EXPECT_EQ(call("GET", api("/imports/" + alive), nullptr, user.token).json.at("status"), json::value("error"));
}

TEST(PgnImport, BadUploadsAndWrongRolesChangeNothing) {
  static Account owner = gameUser("Import Owner");
  static Account reader = gameUser("Import Reader");
  static Account stranger = gameUser("Import Stranger");
  const std::string collectionId = makeCollection(owner);
  grant(collectionId, reader, "reader");
  const std::string pgn = "[White \"A\"]\n[Black \"B\"]\n\n1. e4 e5 1-0\n";
  // A reader is refused with 403, while a stranger and a collection id that does not exist both
  // get 404.
  EXPECT_EQ(upload(reader, collectionId, "a.pgn", pgn).status, 403);
  EXPECT_EQ(upload(stranger, collectionId, "a.pgn", pgn).status, 404);
  EXPECT_EQ(upload(owner, "987654321", "a.pgn", pgn).status, 404);
  // A plain-text body has no file part, so the answer is 400 missing_file.
  auto noFile = callRaw("POST", api("/collections/" + collectionId + "/import"), "just text",
                        {{"Authorization", "Bearer " + owner.token}, {"Content-Type", "text/plain"}});
  EXPECT_EQ(noFile.status, 400);
  EXPECT_EQ(noFile.code(), "missing_file");
  // None of the refused uploads created an import log.
  EXPECT_EQ(database().query("SELECT count(*) FROM import_logs WHERE collection_id = $1::bigint", {collectionId}).integer(0, 0), 0);

  // A file of broken games and of what is no game at all (stray words, a binary file's bytes): each
  // counted as an error, nothing stored.
  std::string brokenPgn =
      "[FEN \"not a position\"]\n\n1. e4 *\n\n[FEN \"8/8/8/8/8/8/8/8 w - - 0 1\"]\n\n*\n\nsome stray words *\n\n";
  // The length of 20 takes exactly 20 bytes from the literal, which holds zero bytes that would
  // otherwise end it early.
  brokenPgn += std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00\xff\xfe binary\n", 20);
  const object broken = importFile(owner, collectionId, "broken.pgn", brokenPgn);
  EXPECT_EQ(broken.at("status"), json::value("ok"));
  // Each of the four chunks (two bad starting positions, the stray words and the binary bytes)
  // counts as one error.
  EXPECT_EQ(broken.at("errors").as_int64(), 4) << json::serialize(broken);
  EXPECT_EQ(broken.at("imported").as_int64(), 0);
  EXPECT_EQ(gameCount(collectionId), 0);

  // Text without moves, a number instead of a string and a missing pgn field are all refused with
  // 400.
  for (const auto& body : {object{{"pgn", "no moves here at all"}}, object{{"pgn", 42}}, object{}}) {
    auto one = call("POST", api("/collections/" + collectionId + "/import-one"), body, owner.token);
    EXPECT_EQ(one.status, 400) << json::serialize(body);
  }
  EXPECT_EQ(call("POST", api("/collections/" + collectionId + "/import-one"), object{{"pgn", pgn}}, reader.token).status, 403);
  EXPECT_EQ(call("GET", api("/collections/" + collectionId + "/imports"), nullptr, stranger.token).status, 404);
  EXPECT_EQ(gameCount(collectionId), 0);
}

TEST(PgnImport, OneGameAtATimeFindsDuplicatesAndClassifiesTheOpening) {
  static Account user = gameUser("One Game");
  const std::string collectionId = makeCollection(user, "Najdorf games");
  const std::string pgn = "[White \"Fischer, R.\"]\n[Black \"Spassky, B.\"]\n[Date \"1972.07.11\"]\n[Result \"1-0\"]\n\n"
                          "1. e4 c5 2. Nf3 d6 3. d4 cxd4 4. Nxd4 Nf6 5. Nc3 a6 6. Bg5 e6 7. f4 Qb6 1-0\n";
  auto first = call("POST", api("/collections/" + collectionId + "/import-one"), object{{"pgn", pgn}}, user.token);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json.at("duplicate"), json::value(false));
  // The same game with other spacing, case and comments is the same game.
  const std::string variant = "[White \"fischer,  r.\"]\n[Black \"Spassky, B.\"]\n[Date \"1972.07.11\"]\n[Result \"1-0\"]\n\n"
                              "1. e4 {Best by test} c5 2. Nf3 d6 3. d4 cxd4 4. Nxd4 Nf6 5. Nc3 a6 6. Bg5 e6 7. f4 Qb6 1-0\n";
  auto second = call("POST", api("/collections/" + collectionId + "/import-one"), object{{"pgn", variant}}, user.token);
  EXPECT_EQ(second.json.at("duplicate"), json::value(true));
  EXPECT_EQ(second.json.at("gameId"), first.json.at("gameId"));

  auto saved = call("POST", api("/games/save-pgn"), object{{"pgn", pgn}, {"targetId", collectionId}}, user.token);
  ASSERT_EQ(saved.status, 200) << saved.body;
  // Saving the same PGN to the collection finds it already there and answers with the collection's
  // name.
  EXPECT_EQ(saved.json.at("already"), json::value(true));
  EXPECT_EQ(saved.json.at("targetName"), json::value("Najdorf games"));

  auto game = call("GET", api("/games/" + text(first.json.at("gameId"))), nullptr, user.token);
  EXPECT_EQ(game.json.at("eco"), json::value("B97"));
  EXPECT_EQ(game.json.at("opening"), json::value("Sicilian Defence: Najdorf, Poisoned Pawn Variation"));
  EXPECT_EQ(game.json.at("gameDate"), json::value("1972.07.11"));
  EXPECT_EQ(game.json.at("moveCount").as_int64(), 7);
  EXPECT_EQ(gameCount(collectionId), 1);

  // Clock times as text in the export.
  const std::string clocked = "[White \"C\"]\n[Black \"D\"]\n\n1. d4 {[%clk 1:30:00]} d5 {[%clk 0:05:00]} *\n";
  ASSERT_EQ(call("POST", api("/collections/" + collectionId + "/import-one"), object{{"pgn", clocked}}, user.token).status, 200);
  auto exported = call("POST", api("/collections/" + collectionId + "/pgn"),
                       object{{"clockWhite", "W"}, {"clockBlack", "B"}}, user.token);
  // A clock of 1:30:00 is exported as W130 and 0:05:00 as B005: the prefix, then the hours, then
  // two digits of minutes.
  EXPECT_NE(exported.body.find("W130"), std::string::npos) << exported.body;
  EXPECT_NE(exported.body.find("B005"), std::string::npos) << exported.body;
  EXPECT_EQ(exported.body.find("[%clk"), std::string::npos) << exported.body;
  // The ids list limits the export to the first game, so the clocked game C must be absent.
  auto plain = call("POST", api("/collections/" + collectionId + "/pgn"), object{{"ids", json::array{text(first.json.at("gameId"))}}}, user.token);
  EXPECT_EQ(plain.body.find("[%clk"), std::string::npos);
  EXPECT_NE(plain.body.find("Fischer"), std::string::npos);
  EXPECT_EQ(plain.body.find("[White \"C\"]"), std::string::npos);
}

TEST(PgnImport, OpenPgnReadsEveryGameForViewing) {
  static Account user = gameUser("Viewer");
  // Four chunks are sent: a game with a starting comment, an eval and a variation; one with a
  // position that cannot load; a plain game; and stray words.
  auto opened = call("POST", api("/open-pgn"),
                     object{{"pgn", "[White \"A\"]\n\n{Intro} 1. e4 {[%eval 0.3] Best} (1. d4) e5 *\n\n"
                                    "[White \"B\"]\n[FEN \"8/8/8/8/8/8/8/8 w - - 0 1\"]\n\n*\n\n[White \"C\"]\n\n1. Nf3 *\n\n"
                                    "stray words with neither tags nor moves *\n"}},
                     user.token);
  ASSERT_EQ(opened.status, 200) << opened.body;
  const auto& games = opened.json.at("games").as_array();
  ASSERT_EQ(games.size(), 2u);  // the game whose start cannot load and the stray words are left out
  const auto& first = games[0].as_object();
  EXPECT_EQ(first.at("white"), json::value("A"));
  EXPECT_EQ(first.at("startingComment"), json::value("Intro"));
  const auto& e4 = first.at("nodes").as_array()[0].as_object();
  EXPECT_EQ(e4.at("san"), json::value("e4"));
  EXPECT_EQ(e4.at("commentAfter"), json::value("Best"));
  // The eval of 0.3 becomes 30 centipawns.
  EXPECT_EQ(e4.at("cbAnnotations"), json::parse(R"({"eval":{"cp":30}})"));
  // fenHash is expected to be 64 characters long.
  EXPECT_EQ(text(e4.at("fenHash")).size(), 64u);
  // Only e4 and the variation 1. d4 have no parent, so the second node being a root puts the
  // variation right after e4.
  EXPECT_EQ(first.at("nodes").as_array()[1].at("parentTempId"), json::value(nullptr));
  EXPECT_EQ(call("POST", api("/open-pgn"), object{{"pgn", 7}}, user.token).status, 400);
  // Text that holds no game answers no game (the client then says so).
  auto none = call("POST", api("/open-pgn"), object{{"pgn", "PK\x03\x04 not a PGN file"}}, user.token);
  ASSERT_EQ(none.status, 200) << none.body;
  EXPECT_TRUE(none.json.at("games").as_array().empty()) << none.body;
}

// A game with an illegal move is named (which game, which move, where in the text) and shown up to
// it only when asked for; a game with nothing before its illegal move has nothing to show.
TEST(PgnImport, OpenPgnNamesIllegalMovesAndShowsWhatPrecedesThemOnlyWhenAsked) {
  static Account user = gameUser("Viewer of illegal moves");
  const std::string pgn =
      "[White \"A\"]\n[Black \"B\"]\n\n1. e4 e5 *\n\n"
      "[White \"C\"]\n[Black \"D\"]\n\n1. d4 d5 2. c4 e6\n3. Ke3 Nf6 *\n\n"
      "[White \"E\"]\n\n1. Qh5 e5 *\n";
  struct Expected {
    int game, line, column, moveNumber, movesBefore;
    std::string move, white;
  };
  const std::vector<Expected> named = {{2, 10, 4, 3, 4, "Ke3", "C"}, {3, 14, 4, 1, 0, "Qh5", "E"}};
  struct Case {
    json::value keepPartial;
    std::vector<std::string> shownWhites;
    std::vector<std::size_t> shownMoves;
    std::vector<bool> kept;
  };
  // An omitted keepPartial acts like false; with true game C is shown up to its four moves, while
  // game E, with nothing before Qh5, is never shown or kept.
  const std::vector<Case> cases = {
      {nullptr, {"A"}, {2}, {false, false}},
      {false, {"A"}, {2}, {false, false}},
      {true, {"A", "C"}, {2, 4}, {true, false}},
  };
  for (const auto& c : cases) {
    object body{{"pgn", pgn}};
    if (!c.keepPartial.is_null()) body["keepPartial"] = c.keepPartial;
    auto opened = call("POST", api("/open-pgn"), body, user.token);
    ASSERT_EQ(opened.status, 200) << opened.body;
    const auto& games = opened.json.at("games").as_array();
    ASSERT_EQ(games.size(), c.shownWhites.size()) << opened.body;
    for (std::size_t i = 0; i < games.size(); ++i) {
      EXPECT_EQ(text(games[i].at("white")), c.shownWhites[i]);
      EXPECT_EQ(games[i].at("nodes").as_array().size(), c.shownMoves[i]) << c.shownWhites[i];
    }
    const auto& illegal = opened.json.at("illegalMoves").as_array();
    ASSERT_EQ(illegal.size(), named.size()) << opened.body;
    for (std::size_t i = 0; i < named.size(); ++i) {
      const auto& m = illegal[i].as_object();
      const auto& e = named[i];
      EXPECT_EQ(m.at("game").to_number<int>(), e.game) << e.move;
      EXPECT_EQ(m.at("line").to_number<int>(), e.line) << e.move;
      EXPECT_EQ(m.at("column").to_number<int>(), e.column) << e.move;
      EXPECT_EQ(m.at("moveNumber").to_number<int>(), e.moveNumber) << e.move;
      EXPECT_EQ(m.at("movesBefore").to_number<int>(), e.movesBefore) << e.move;
      EXPECT_EQ(text(m.at("move")), e.move);
      EXPECT_EQ(text(m.at("white")), e.white) << e.move;
      EXPECT_TRUE(m.at("whiteMove").as_bool()) << e.move;
      EXPECT_EQ(m.at("kept").as_bool(), c.kept[i]) << e.move;
    }
  }
  // keepPartial must be a boolean; the string "1" is refused with 400.
  EXPECT_EQ(call("POST", api("/open-pgn"), object{{"pgn", pgn}, {"keepPartial", "1"}}, user.token).status, 400);
}

TEST(PgnImport, EcoTableCoversEveryCodeAndReadsCleanly) {
  // The streamed message is evaluated only on failure, so front() runs only when the list is not
  // empty.
  EXPECT_TRUE(games::ecoTableProblems().empty()) << games::ecoTableProblems().front();
  // The table must hold at least 500 entries.
  EXPECT_GE(games::ecoTableSize(), 500u);
}

}  // namespace
}  // namespace vesklar::test
