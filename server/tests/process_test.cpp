// The desktop host's contract with the local server: the command line, the phase and ready markers,
// "shutdown", and a cluster that survives kill -9 of either process.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>

#include "db/connection.h"
#include "support.h"

namespace vesklar::test {
namespace {

using Phases = std::vector<std::string>;

long countKept(const std::string& conninfo) {
  db::Connection sql(conninfo);
  return sql.query("SELECT count(*) FROM users WHERE username = 'kept'").integer(0, 0);
}

TEST(ProcessContract, CreatesServesStopsAndRecoversAfterKills) {
  TempDir dir;
  const std::string data = dir.path + "/app/pg";
  const unsigned pgPort = freePort();
  const std::vector<std::string> args = {"/opt/vesklar/server/desktop-local", "--schema", VESKLAR_SCHEMA_FILE,
                                         "--data-dir", data, "--api-port", "0", "--pg-port",
                                         std::to_string(pgPort)};
  const std::string conninfo = [&] {
    ServerProcess first(args);
    EXPECT_NE(first.waitReady(), 0u) << first.output();
    EXPECT_EQ(first.phases(), (Phases{"initdb", "postgres", "schema", "server"}));
    EXPECT_EQ(call("GET", first.base() + "/api/health").status, 200);
    const std::string info = clusterConninfo(data, pgPort);
    db::Connection(info).query("INSERT INTO users (username, email) VALUES ('kept', 'kept@example.com')");

    // A second server on the same folder refuses to start and leaves the first one alone.
    ServerProcess second(args);
    EXPECT_EQ(second.waitReady(), 0u);
    EXPECT_EQ(second.waitExit(), 1);
    EXPECT_EQ(call("GET", first.base() + "/api/health").status, 200);

    first.kill9();
    return info;
  }();

  {
    ServerProcess again(args);
    ASSERT_NE(again.waitReady(), 0u) << again.output();
    EXPECT_EQ(again.phases(), (Phases{"postgres", "schema", "server"}));
    EXPECT_EQ(countKept(conninfo), 1);
    // The database dies under the server: it stops too, so its supervisor can start afresh.
    std::ifstream pidFile(data + "/postmaster.pid");
    pid_t postmaster = 0;
    pidFile >> postmaster;
    ASSERT_GT(postmaster, 0);
    ::kill(postmaster, SIGKILL);
    EXPECT_EQ(again.waitExit(), 1);
  }

  ServerProcess third(args);
  ASSERT_NE(third.waitReady(), 0u) << third.output();
  EXPECT_EQ(countKept(conninfo), 1);
  EXPECT_EQ(third.shutdown(), 0);
  EXPECT_FALSE(std::filesystem::exists(data + "/postmaster.pid")) << "PostgreSQL was not stopped";
}

TEST(ProcessContract, RefusesAFolderThatIsNotACluster) {
  TempDir dir;
  std::filesystem::create_directories(dir.path + "/pg");
  std::ofstream(dir.path + "/pg/notes.txt") << "mine";
  ServerProcess server({"--data-dir", dir.path + "/pg", "--api-port", "0"});
  EXPECT_EQ(server.waitReady(), 0u);
  EXPECT_EQ(server.waitExit(), 1);
  EXPECT_EQ(readFile(dir.path + "/pg/notes.txt"), "mine");
}

}  // namespace
}  // namespace vesklar::test
