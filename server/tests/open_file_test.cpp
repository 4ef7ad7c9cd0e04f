// POST /open-file on a local server: PGN files and ZIP archives of them become a collection of
// their own, a file opened again is recognised, other formats and bad paths change nothing.

#include <gtest/gtest.h>

#include <zip.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "game_fixtures.h"

namespace vesklar::test {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using json::object;

std::string text(const json::value& v) { return v.is_null() ? "" : std::string(v.as_string()); }

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

const std::string kTwoGames = "[White \"A\"]\n[Black \"B\"]\n\n1. e4 e5 2. Nf3 *\n\n[White \"C\"]\n[Black \"D\"]\n\n1. d4 d5 *\n";

TEST(OpenFile, ImportsPgnAndZipOnceAndRefusesOtherFormats) {
  static Account account = gameUser("File Opener");
  TempDir dir, data;
  const unsigned pgPort = freePort();
  const std::string dataDir = data.path + "/pg";
  ServerProcess local({"--api-port", "0", "--cloud-url", sharedCloud().base(), "--data-dir", dataDir, "--pg-port",
                       std::to_string(pgPort)});
  ASSERT_NE(local.waitReady(), 0u);
  const std::string base = local.base() + "/api";
  auto login = call("POST", base + "/auth/login", object{{"login", account.email}, {"password", account.password}});
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string token = text(login.json.at("token"));
  auto open = [&](const std::string& path) { return call("POST", base + "/open-file", object{{"path", path}}, token); };
  auto waitDone = [&](const std::string& logId) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
      auto log = call("GET", base + "/imports/" + logId, nullptr, token);
      if (log.status == 200 && log.json.at("status") != json::value("running")) return log.json.as_object();
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("import did not finish");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };

  const fs::path pgn = fs::path(dir.path) / "Club Games.PGN";
  writeFile(pgn, kTwoGames);
  auto first = open(pgn.string());
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json.at("collectionName"), json::value("Club Games"));
  const auto log = waitDone(text(first.json.at("importLogId")));
  EXPECT_EQ(log.at("imported").as_int64(), 2);
  EXPECT_TRUE(fs::exists(pgn)) << "the user's file is never removed";

  auto again = open(pgn.string());
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json.at("status"), json::value("already"));
  EXPECT_EQ(again.json.at("collectionId"), first.json.at("collectionId"));
  EXPECT_FALSE(again.json.as_object().contains("importLogId"));

  const fs::path archive = fs::path(dir.path) / "games.zip";
  {
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    const std::string other = "[White \"E\"]\n[Black \"F\"]\n\n1. c4 e5 *\n";
    const std::string notes = "not a game";
    zip_add(zip, "a/round1.pgn", zip_source_buffer(zip, kTwoGames.data(), kTwoGames.size(), 0));
    zip_add(zip, "round2.pgn", zip_source_buffer(zip, other.data(), other.size(), 0));
    zip_add(zip, "readme.txt", zip_source_buffer(zip, notes.data(), notes.size(), 0));
    ASSERT_EQ(zip_close(zip), 0);
  }
  auto zipped = open(archive.string());
  ASSERT_EQ(zipped.status, 200) << zipped.body;
  EXPECT_EQ(waitDone(text(zipped.json.at("importLogId"))).at("imported").as_int64(), 3);

  db::Connection localDb(clusterConninfo(dataDir, pgPort));
  auto counts = [&] {
    return localDb.query("SELECT (SELECT count(*) FROM collections) || '/' || (SELECT count(*) FROM import_logs)").text(0, 0);
  };
  const std::string before = counts();
  const fs::path cbv = fs::path(dir.path) / "base.cbv";
  writeFile(cbv, "binary");
  const fs::path damaged = fs::path(dir.path) / "damaged.zip";
  writeFile(damaged, "PK not really");
  struct Case {
    std::string path;
    int status;
    std::string code;
  };
  for (const Case& c : std::vector<Case>{{cbv.string(), 400, "foreign_database"},
                                         {(fs::path(dir.path) / "missing.pgn").string(), 404, "file_not_found"},
                                         {dir.path, 400, "format_not_supported"},
                                         {"relative/games.pgn", 400, "invalid"},
                                         {damaged.string(), 400, "invalid_archive"}}) {
    auto answer = open(c.path);
    EXPECT_EQ(answer.status, c.status) << c.path << " " << answer.body;
    EXPECT_EQ(answer.code(), c.code) << c.path;
  }
  EXPECT_EQ(counts(), before);
  EXPECT_EQ(before, "2/2");

  // The cloud reads no paths.
  EXPECT_EQ(call("POST", api("/open-file"), object{{"path", pgn.string()}}, account.token).status, 404);
  EXPECT_EQ(local.shutdown(), 0);
}

}  // namespace
}  // namespace vesklar::test
