// POST /open-file on a local server: PGN files and ZIP archives of them become a collection of
// their own, a file opened again is recognised, other formats and bad paths change nothing.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "game_fixtures.h"

namespace vesklar::test {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using json::object;

// Reads a JSON string field, with null read as an empty string; it is used for tokens, ids, names
// and import log text taken from answers.
std::string text(const json::value& v) { return v.is_null() ? "" : std::string(v.as_string()); }

// Binary mode writes the bytes exactly as given, and the temporary stream closes at the end of the
// statement, so the file is complete before the next request reads it.
void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Two games, each with its own tag block and an unfinished result, so one import of this text
// counts exactly 2.
const std::string kTwoGames = "[White \"A\"]\n[Black \"B\"]\n\n1. e4 e5 2. Nf3 *\n\n[White \"C\"]\n[Black \"D\"]\n\n1. d4 d5 *\n";

TEST(OpenFile, ImportsPgnAndZipOnceAndRefusesOtherFormats) {
  // Static, so the account is made once even if the test body runs again.
  static Account account = gameUser("File Opener");
  TempDir dir, data;
  // A known port for the server's database cluster, so the test can connect to it later and count
  // rows directly.
  const unsigned pgPort = freePort();
  const std::string dataDir = data.path + "/pg";
  ServerProcess local({"--api-port", "0", "--cloud-url", sharedCloud().base(), "--data-dir", dataDir, "--pg-port",
                       std::to_string(pgPort)});
  // A zero result means the server never became ready, and the test stops before sending any
  // request.
  ASSERT_NE(local.waitReady(), 0u);
  const std::string base = local.base() + "/api";
  auto login = call("POST", base + "/auth/login", object{{"login", account.email}, {"password", account.password}});
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string token = text(login.json.at("token"));
  auto open = [&](const std::string& path) { return call("POST", base + "/open-file", object{{"path", path}}, token); };
  // Polls the import log every 50 ms until its status is no longer "running" and returns the
  // finished log. It throws after two minutes, so a stuck import fails the test instead of hanging
  // it.
  auto waitDone = [&](const std::string& logId) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
      auto log = call("GET", base + "/imports/" + logId, nullptr, token);
      if (log.status == 200 && log.json.at("status") != json::value("running")) return log.json.as_object();
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("import did not finish");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };

  // The upper-case extension must still be taken as PGN. The collection is named after the file
  // name without its extension, giving "Club Games".
  const fs::path pgn = fs::path(dir.path) / "Club Games.PGN";
  writeFile(pgn, kTwoGames);
  auto first = open(pgn.string());
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json.at("collectionName"), json::value("Club Games"));
  const auto log = waitDone(text(first.json.at("importLogId")));
  EXPECT_EQ(log.at("imported").as_int64(), 2);
  EXPECT_TRUE(fs::exists(pgn)) << "the user's file is never removed";

  // A second open of the same path must start no new import. It answers "already" with the first
  // collection's id and no importLogId.
  auto again = open(pgn.string());
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json.at("status"), json::value("already"));
  EXPECT_EQ(again.json.at("collectionId"), first.json.at("collectionId"));
  EXPECT_FALSE(again.json.as_object().contains("importLogId"));

  // The archive holds a PGN in a subfolder (2 games), one at the root (1 game) and a text file.
  // Only the PGN entries count, so 2 + 1 = 3 games are expected.
  const fs::path archive = fs::path(dir.path) / "games.zip";
  {
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    const std::string other = "[White \"E\"]\n[Black \"F\"]\n\n1. c4 e5 *\n";
    const std::string notes = "not a game";
    // The buffers are added without ownership (last argument 0). libzip reads them at zip_close,
    // so the strings must stay alive in this block until then.
    zip_add(zip, "a/round1.pgn", zip_source_buffer(zip, kTwoGames.data(), kTwoGames.size(), 0));
    zip_add(zip, "round2.pgn", zip_source_buffer(zip, other.data(), other.size(), 0));
    zip_add(zip, "readme.txt", zip_source_buffer(zip, notes.data(), notes.size(), 0));
    ASSERT_EQ(zip_close(zip), 0);
  }
  auto zipped = open(archive.string());
  ASSERT_EQ(zipped.status, 200) << zipped.body;
  EXPECT_EQ(waitDone(text(zipped.json.at("importLogId"))).at("imported").as_int64(), 3);

  // Opens the server's own cluster on the port chosen above, to check state the HTTP answers do
  // not show.
  db::Connection localDb(clusterConninfo(dataDir, pgPort));
  // Returns "owned collections/import logs" as one string, so a single comparison covers both
  // tables.
  auto counts = [&] {
    // The user's collections: the shared archive's record (no owner) is in every database.
    return localDb
        .query("SELECT (SELECT count(*) FROM collections WHERE owner_id IS NOT NULL) || '/' || "
               "(SELECT count(*) FROM import_logs)")
        .text(0, 0);
  };
  const std::string before = counts();
  const fs::path cbv = fs::path(dir.path) / "base.cbv";
  writeFile(cbv, "binary");
  const fs::path damaged = fs::path(dir.path) / "damaged.zip";
  writeFile(damaged, "PK not really");
  // One refused request: the path sent, and the HTTP status and error code expected for it.
  struct Case {
    std::string path;
    int status;
    std::string code;
  };
  // Each case must be refused for a different reason: a foreign database file, a missing file
  // (404), a directory, a relative path, and a file that starts like a ZIP but is not one.
  for (const Case& c : std::vector<Case>{{cbv.string(), 400, "foreign_database"},
                                         {(fs::path(dir.path) / "missing.pgn").string(), 404, "file_not_found"},
                                         {dir.path, 400, "format_not_supported"},
                                         {"relative/games.pgn", 400, "invalid"},
                                         {damaged.string(), 400, "invalid_archive"}}) {
    auto answer = open(c.path);
    EXPECT_EQ(answer.status, c.status) << c.path << " " << answer.body;
    EXPECT_EQ(answer.code(), c.code) << c.path;
  }
  // Unchanged counts show that no refused request created a collection or an import log.
  EXPECT_EQ(counts(), before);
  EXPECT_EQ(before, "2/2");

  // The cloud reads no paths.
  EXPECT_EQ(call("POST", api("/open-file"), object{{"path", pgn.string()}}, account.token).status, 404);
  EXPECT_EQ(local.shutdown(), 0);
}

// With "Check against repertoire" on, an opened file's games are checked as they are stored, as an
// import into a collection is: a game that plays the repertoire's moves gets its task. Without the
// tick nothing is checked; a tick that is not a boolean opens nothing.
TEST(OpenFile, ChecksTheGamesAgainstTheRepertoireWhenAsked) {
  static Account account = gameUser("Repertoire Opener");
  TempDir dir, data;
  ServerProcess local({"--api-port", "0", "--cloud-url", sharedCloud().base(), "--data-dir", data.path + "/pg"});
  ASSERT_NE(local.waitReady(), 0u);
  const std::string base = local.base() + "/api";
  auto login = call("POST", base + "/auth/login", object{{"login", account.email}, {"password", account.password}});
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string token = text(login.json.at("token"));
  auto made = call("POST", base + "/collections", object{{"name", "My White"}}, token);
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string repertoire = text(made.json.at("id"));
  auto uses = call("PATCH", base + "/collections/" + repertoire + "/my-uses",
                   object{{"uses", json::array{"repertoire_white"}}}, token);
  ASSERT_EQ(uses.status, 200) << uses.body;
  auto line = call("POST", base + "/collections/" + repertoire + "/import-one",
                   object{{"pgn", "[White \"R\"]\n[Black \"?\"]\n\n1. e4 e5 2. Nf3 Nc6 *\n"}}, token);
  // Any 2xx answer is accepted for the single-game import.
  ASSERT_LT(line.status, 300) << line.body;

  // Writes a one-game file named after the White player, so each game can be told apart in the
  // task list. A null check leaves the checkRepertoire field out of the body entirely.
  auto open = [&](const std::string& white, const json::value& check) {
    const fs::path pgn = fs::path(dir.path) / (white + ".pgn");
    writeFile(pgn, "[White \"" + white + "\"]\n[Black \"B\"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bb5 *\n");
    object body{{"path", pgn.string()}};
    if (!check.is_null()) body["checkRepertoire"] = check;
    return call("POST", base + "/open-file", body, token);
  };
  // Polls the import log every 50 ms for at most about 2400 tries, roughly two minutes.
  auto finished = [&](const Answer& opened) {
    for (int i = 0;; ++i) {
      auto log = call("GET", base + "/imports/" + text(opened.json.at("importLogId")), nullptr, token);
      if (log.status == 200 && log.json.at("status") != json::value("running")) return log.json.as_object();
      if (i > 2400) throw std::runtime_error("import did not finish");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };
  // Lists the open tasks as "kind white", for example "review-import Checked".
  auto tasks = [&] {
    auto list = call("GET", base + "/repertoire-tasks?status=open", nullptr, token);
    EXPECT_EQ(list.status, 200) << list.body;
    std::vector<std::string> out;
    for (const auto& t : list.json.as_array())
      out.push_back(text(t.at("kind")) + " " + text(t.at("game").at("white")));
    return out;
  };
  auto collections = [&] { return call("GET", base + "/collections", nullptr, token).json.as_array().size(); };

  const auto before = collections();
  // A string instead of a boolean must be refused before anything is stored, so the collection
  // count stays the same.
  auto refused = open("Refused", json::value("yes"));
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(collections(), before);

  // Without the field, the import finishes with no tasks, even though this game plays the same
  // moves as the one checked below.
  auto plain = open("Plain", nullptr);
  ASSERT_EQ(plain.status, 200) << plain.body;
  EXPECT_EQ(finished(plain).at("status"), json::value("ok"));
  EXPECT_TRUE(tasks().empty());

  // With the tick, exactly one task appears, and only for the "Checked" game.
  auto checked = open("Checked", true);
  ASSERT_EQ(checked.status, 200) << checked.body;
  const auto log = finished(checked);
  EXPECT_EQ(log.at("status"), json::value("ok"));
  EXPECT_NE(text(log.at("log")).find("Checked against the repertoire: 1 task"), std::string::npos) << text(log.at("log"));
  EXPECT_EQ(tasks(), (std::vector<std::string>{"review-import Checked"}));
  EXPECT_EQ(local.shutdown(), 0);
}

// Every file the server writes for a request stays under its data folder: an upload while it is
// received (private, in a folder of the server's alone), the copy of an opened PGN file and the
// unpacked games of an opened or uploaded archive. The temporary folder (TMPDIR) stays as it was,
// and links planted there under the names a server once took are never written through.
TEST(OpenFile, FilesOfRequestsAreWrittenUnderTheDataFolderOnly) {
  static Account account = gameUser("Temp Keeper");
  TempDir dir, data;
  // TMPDIR is set before the server is started, so the process it launches sees this folder as its
  // temporary directory.
  const fs::path tmp = fs::path(dir.path) / "tmp";
  fs::create_directory(tmp);
  ASSERT_EQ(setenv("TMPDIR", tmp.c_str(), 1), 0);
  const std::string dataDir = data.path + "/pg";
  ServerProcess local({"--api-port", "0", "--cloud-url", sharedCloud().base(), "--data-dir", dataDir});
  ASSERT_NE(local.waitReady(), 0u);
  const std::string base = local.base() + "/api";
  auto login = call("POST", base + "/auth/login", object{{"login", account.email}, {"password", account.password}});
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string token = text(login.json.at("token"));

  const fs::path victim = fs::path(dir.path) / "precious.txt";
  writeFile(victim, "precious");
  // The link names use the server's pid and the counters 1 to 3, for both opened imports and
  // uploads.
  const std::string pid = std::to_string(local.pid());
  std::set<std::string> planted;
  for (int n = 1; n <= 3; ++n)
    for (const std::string& name : {"vesklar-open-" + pid + "-" + std::to_string(n) + "-import.pgn",
                                    "vesklar-upload-" + pid + "-" + std::to_string(n)}) {
      planted.insert(name);
      fs::create_symlink(victim, tmp / name);
    }

  const fs::path pgn = fs::path(dir.path) / "games.pgn";
  writeFile(pgn, kTwoGames);
  const fs::path archive = fs::path(dir.path) / "games.zip";
  {
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    const std::string other = "[White \"E\"]\n[Black \"F\"]\n\n1. c4 e5 *\n";
    zip_add(zip, "round2.pgn", zip_source_buffer(zip, other.data(), other.size(), 0));
    ASSERT_EQ(zip_close(zip), 0);
  }
  std::vector<std::string> logs;
  // Opens a plain PGN and an archive, keeping both import logs to wait on below.
  for (const auto& path : {pgn, archive}) {
    auto opened = call("POST", base + "/open-file", object{{"path", path.string()}}, token);
    ASSERT_EQ(opened.status, 200) << opened.body;
    logs.push_back(text(opened.json.at("importLogId")));
  }
  auto made = call("POST", base + "/collections", object{{"name", "Uploads"}}, token);
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string collection = text(made.json.at("id"));
  // Uploads the same kinds of file through the collection import, which answers 202 and runs in
  // the background.
  for (const auto& [name, bytes] : {std::pair{std::string("more.pgn"), kTwoGames}, {"more.zip", readFile(archive.string())}}) {
    auto uploaded = uploadPgn(base + "/collections/" + collection + "/import", token, name, bytes);
    ASSERT_EQ(uploaded.status, 202) << name << ": " << uploaded.body;
    logs.push_back(text(uploaded.json.at("importLogId")));
  }
  // Each import must end with status "ok" within about 1200 polls of 50 ms, about one minute.
  for (const auto& id : logs)
    for (int i = 0;; ++i) {
      auto log = call("GET", base + "/imports/" + id, nullptr, token);
      if (log.status == 200 && log.json.at("status") != json::value("running")) {
        EXPECT_EQ(log.json.at("status"), json::value("ok")) << log.body;
        break;
      }
      ASSERT_LT(i, 1200) << "import " << id << " did not finish";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  // Exports the uploads collection, which must also succeed under the same limits.
  EXPECT_EQ(call("POST", base + "/collections/" + collection + "/pgn", object{}, token).status, 200);

  // An upload held half sent: its file is there, private, in a private folder beside the cluster's.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // A raw connection, so the request can be left unfinished, which the HTTP helper would not do.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(local.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The header announces 100000 bytes but only the start of one part is sent. The server therefore
  // keeps receiving, and its spool file stays on disk.
  const std::string head = "POST /api/collections/" + collection + "/import HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Authorization: Bearer " + token +
                           "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: 100000\r\n\r\n"
                           "--b\r\nContent-Disposition: form-data; name=\"pgn\"; filename=\"x.pgn\"\r\n\r\n1. e4";
  ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  // The folder beside the cluster's data folder, named with a ".files" suffix, where the spooled
  // upload must appear.
  const fs::path files = dataDir + ".files";
  std::optional<fs::path> spooled;
  // Waits up to about five seconds for an upload file with the server's pid prefix.
  for (int i = 0; i < 100 && !spooled; ++i) {
    std::error_code ec;
    // The error_code overloads keep a folder that does not exist yet from throwing; the outer loop
    // simply tries again.
    for (fs::directory_iterator it(files, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().starts_with("vesklar-upload-" + pid + "-")) spooled = it->path();
    if (!spooled) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(spooled) << "no upload file appeared in " << files.string();
  // Group and other permission bits must all be clear, on both the file and its folder.
  const auto others = fs::perms::group_all | fs::perms::others_all;
  EXPECT_EQ(fs::status(*spooled).permissions() & others, fs::perms::none) << spooled->string() << " is readable by others";
  EXPECT_EQ(fs::status(files).permissions() & others, fs::perms::none) << files.string() << " is open to others";
  close(fd);
  EXPECT_EQ(local.shutdown(), 0);

  // Checked after shutdown, when the server can no longer write anything.
  EXPECT_EQ(readFile(victim.string()), "precious") << "a file was written through a planted link";
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(tmp)) left.insert(entry.path().filename().string());
  // The temporary folder must hold exactly the planted links, with nothing added and nothing
  // removed.
  EXPECT_EQ(left, planted) << "the server wrote into the temporary folder";
}

}  // namespace
}  // namespace vesklar::test
