/*
 * Reads the verb, the address and one database source from the arguments, and connects either to a
 * running cluster, to a cluster it starts for this command alone, or to a database URL. It brings
 * the schema up to date when it started the cluster or was given a URL, then lists, grants or
 * revokes through the users table and api::setSystemAdmin. Any exception is reported on standard
 * error and gives exit code 1, and a cluster the command started is stopped before it returns.
 */
#include "src/admin_command.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "api/administrators.h"
#include "db/connection.h"
#include "db/migrations.h"
#include "http/message.h"
#include "local/cluster.h"

namespace vesklar::server {

namespace {

constexpr const char* kUsage =
    "usage: vesklar-server admin grant|revoke|list [<email>] (--data-dir <dir> | --database-url <url>)";

int usage(const std::string& problem) {
  std::fprintf(stderr, "vesklar-server: %s\n%s\n", problem.c_str(), kUsage);
  // Exit code 2 is kept for usage errors, apart from the 1 that refusals and failures return.
  return 2;
}

int run(db::Connection& conn, const std::string& verb, const std::string& email) {
  if (verb == "list") {
    // One line per administrator, address and user name separated by a tab, sorted by address
    // regardless of case.
    auto rows = conn.query("SELECT email, username FROM users WHERE is_system_admin ORDER BY lower(email)");
    for (int i = 0; i < rows.rows(); ++i) std::printf("%s\t%s\n", rows.text(i, 0).c_str(), rows.text(i, 1).c_str());
    return 0;
  }
  // The address is matched regardless of case, so "Ann@x" finds "ann@x".
  auto user = conn.query("SELECT id::text FROM users WHERE lower(email) = lower($1)", {email});
  if (user.empty()) {
    std::fprintf(stderr, "vesklar-server: no account has the address %s\n", email.c_str());
    return 1;
  }
  try {
    const bool changed = api::setSystemAdmin(conn, std::nullopt, user.text(0, 0), verb == "grant");
    std::printf("%s %s a system administrator%s\n", email.c_str(), verb == "grant" ? "is" : "is no longer",
                changed ? "" : " (it already was so)");
    return 0;
  } catch (const http::ApiError& e) {
    // Only the last-administrator refusal is answered here; any other ApiError reaches
    // runAdminCommand's handler and exits with 1.
    if (e.code != "last_admin") throw;
    std::fprintf(stderr, "vesklar-server: %s is the last system administrator; name another one first\n",
                 email.c_str());
    return 1;
  }
}

}  // namespace

int runAdminCommand(const std::vector<std::string>& args) {
  std::string verb, email, dataDir, databaseUrl;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--data-dir" || arg == "--database-url") {
      if (i + 1 >= args.size()) return usage(arg + " needs a value");
      (arg == "--data-dir" ? dataDir : databaseUrl) = args[++i];
    } else if (arg.starts_with("--")) {
      return usage("unknown option '" + arg + "'");
    } else if (verb.empty()) {
      verb = arg;
    } else if (email.empty()) {
      email = arg;
    } else {
      return usage("unexpected argument '" + arg + "'");
    }
  }
  if (verb != "grant" && verb != "revoke" && verb != "list") return usage("say grant, revoke or list");
  // list must come without an address, and grant and revoke with one.
  if ((verb == "list") != email.empty()) return usage(verb == "list" ? "list takes no address" : verb + " needs an address");
  // Exactly one source: both options given, or neither, is refused.
  if (dataDir.empty() == databaseUrl.empty()) return usage("give the database: --data-dir or --database-url");
  try {
    std::unique_ptr<local::EmbeddedCluster> cluster;
    std::string conninfo = databaseUrl;
    if (!dataDir.empty()) {
      if (auto running = local::conninfoOfRunningCluster(dataDir)) {
        conninfo = *running;
      } else {
        cluster = std::make_unique<local::EmbeddedCluster>(dataDir, 0);
        cluster->start([](const std::string&) {});
        conninfo = cluster->conninfo();
      }
    }
    int code = 0;
    {
      // The block closes the connection before the cluster it may run on is stopped.
      db::Connection conn(conninfo);
      // A database no server has opened since an upgrade gets the tables the command writes.
      if (cluster || !databaseUrl.empty()) db::migrate(conn, db::parseMigrations(db::builtinSchema()));
      code = run(conn, verb, email);
    }
    if (cluster) cluster->stop();
    return code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vesklar-server: %s\n", e.what());
    return 1;
  }
}

}  // namespace vesklar::server
