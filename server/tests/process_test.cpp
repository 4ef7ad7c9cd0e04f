// The desktop host's contract with the local server: the command line, the phase and ready markers,
// "shutdown", and a cluster that survives kill -9 of either process.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <pwd.h>
#include <unistd.h>

#include "db/connection.h"
#include "local/process.h"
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

// The end of standard input stops a local server started through a pipe (its supervisor has gone,
// even by kill -9), database included; a cloud server keeps serving.
TEST(ProcessContract, EndOfInputStopsOnlyASupervisedLocalServer) {
  struct Case {
    const char* mode;
    bool stops;
  };
  for (const Case& c : {Case{"local", true}, Case{"cloud", false}}) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    const std::string data = dir.path + "/pg";
    ServerProcess server({"--mode", c.mode, "--data-dir", data, "--api-port", "0", "--pg-port",
                          std::to_string(freePort())});
    ASSERT_NE(server.waitReady(), 0u) << server.output();
    server.closeStdin();
    if (c.stops) {
      EXPECT_EQ(server.waitExit(), 0);
      EXPECT_FALSE(std::filesystem::exists(data + "/postmaster.pid")) << "PostgreSQL was not stopped";
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      EXPECT_EQ(call("GET", server.base() + "/api/health").status, 200);
    }
  }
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

// An older cluster whose database is LATIN1: the next start copies it into a UTF-8 one, text intact.
TEST(ProcessContract, ConvertsAnOlderDatabaseToUtf8) {
  TempDir dir;
  const std::string data = dir.path + "/pg";
  const unsigned pgPort = freePort();
  const std::vector<std::string> args = {"--data-dir", data, "--api-port", "0", "--pg-port", std::to_string(pgPort)};
  {
    ServerProcess made(args);
    ASSERT_NE(made.waitReady(), 0u) << made.output();
    ASSERT_EQ(made.shutdown(), 0);
  }
  {
    // Recreate the database as an older installation would have it, with PostgreSQL alone.
    std::optional<local::RunAs> account;
    if (geteuid() == 0) {
      passwd* pw = getpwnam("vesklar-pg");
      ASSERT_NE(pw, nullptr);
      account = local::RunAs{pw->pw_uid, pw->pw_gid};
    }
    const pid_t postgres = local::spawnProcess(
        {"/usr/lib/postgresql/15/bin/postgres", "-D", data, "-p", std::to_string(pgPort), "-c",
         "listen_addresses=127.0.0.1", "-c", "unix_socket_directories="},
        account, true);
    std::string admin = clusterConninfo(data, pgPort);
    admin.replace(admin.find("dbname=vesklar"), 14, "dbname=postgres");
    std::unique_ptr<db::Connection> conn;
    for (int i = 0; i < 200 && !conn; ++i) {
      try {
        conn = std::make_unique<db::Connection>(admin);
      } catch (const db::DbError&) {
        usleep(50000);
      }
    }
    ASSERT_TRUE(conn);
    conn->query("DROP DATABASE vesklar");
    conn->query("CREATE DATABASE vesklar ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
    {
      db::Connection old(clusterConninfo(data, pgPort) + " client_encoding=UTF8");
      old.query("CREATE TABLE kept (note text)");
      old.query("INSERT INTO kept VALUES ('Català, ñandú, àèìòù')");
    }
    conn.reset();
    ::kill(postgres, SIGINT);
    ASSERT_TRUE(local::waitForExit(postgres, 60000));
  }
  ServerProcess converted(args);
  ASSERT_NE(converted.waitReady(), 0u) << converted.output();
  EXPECT_EQ(converted.phases(), (Phases{"postgres", "convert", "schema", "server"}));
  db::Connection sql(clusterConninfo(data, pgPort));
  EXPECT_EQ(sql.query("SELECT pg_encoding_to_char(encoding) FROM pg_database WHERE datname = 'vesklar'").text(0, 0),
            "UTF8");
  EXPECT_EQ(sql.query("SELECT note FROM kept").text(0, 0), "Català, ñandú, àèìòù");
  EXPECT_EQ(sql.query("SELECT count(*) FROM schema_migrations WHERE name = '0001_accounts'").integer(0, 0), 1);
  EXPECT_EQ(converted.shutdown(), 0);
}

}  // namespace
}  // namespace vesklar::test
