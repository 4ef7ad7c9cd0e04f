// System administration on real cloud servers: the accounts the command line names administrators,
// the `admin` command, the administration and moderation routes and what their changes do to open
// sessions, streams and engine relays.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "db/connection.h"
#include "game_fixtures.h"
#include "relay_client.h"
#include "local/process.h"
#include "support.h"

namespace vesklar::test {
namespace {

using boost::json::object;

// One cloud server on a folder that outlives it, so a second start finds the accounts of the first.
struct CloudFolder {
  // The cluster folder and the mail outbox are both paths under this one folder and are fixed when
  // the struct is made, so every start of the server reuses the same accounts and the same mail.
  TempDir dir;
  std::string data = dir.path + "/pg";
  std::string outbox = dir.path + "/outbox";
  // The port is chosen once, so every start and every isAdmin connection reach the same cluster.
  unsigned pgPort = freePort();

  // The fixed cloud flags come first and the caller's extra flags are appended after them. Each
  // start can therefore add the verification policy or --system-admin names without repeating the
  // cluster settings.
  ServerProcess start(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"--mode", "cloud", "--data-dir", data, "--pg-port", std::to_string(pgPort),
                                     "--api-port", "0", "--outbox", outbox};
    args.insert(args.end(), extra.begin(), extra.end());
    return ServerProcess(args);
  }
  bool isAdmin(const std::string& email) const {
    auto rows = db::Connection(clusterConninfo(data, pgPort))
                    .query("SELECT is_system_admin FROM users WHERE lower(email) = lower($1)", {email});
    if (rows.empty()) throw std::runtime_error("no account " + email);
    return rows.boolean(0, 0);
  }
};

// The status is not checked here; callers assert 201. Every account gets the same password, "a
// long password", which signIn and the login calls below depend on.
Answer signUp(const ServerProcess& server, const std::string& email) {
  return call("POST", server.base() + "/api/auth/register",
              object{{"name", "Named Person"}, {"email", email}, {"password", "a long password"}, {"website", ""}});
}

// Takes the token from the newest mail sent to the address and posts it. Being a void helper, a
// failed ASSERT here returns only from confirm and not from the calling test.
void confirm(const ServerProcess& server, const CloudFolder& folder, const std::string& email) {
  auto answer = call("POST", server.base() + "/api/auth/verify-email",
                     object{{"token", linkToken(lastMailTo(folder.outbox, email))}});
  ASSERT_EQ(answer.status, 200) << answer.body;
}

// Three starts on one folder. The first makes the accounts, the second names administrators by
// address, and the third runs without required verification.
TEST(NamedAdministrators, AtStartAtSignUpAndOnlyOnceConfirmed) {
  CloudFolder folder;
  {
    // early and plain are confirmed here, while taken is signed up but left unconfirmed. The
    // second start relies on these three different states.
    ServerProcess first = folder.start({"--email-verification", "required"});
    ASSERT_NE(first.waitReady(), 0u) << first.output();
    ASSERT_EQ(signUp(first, "early@example.com").status, 201);
    confirm(first, folder, "early@example.com");
    // Whoever signs up with an address first cannot confirm it unless it is theirs.
    ASSERT_EQ(signUp(first, "taken@example.com").status, 201);
    ASSERT_EQ(signUp(first, "plain@example.com").status, 201);
    confirm(first, folder, "plain@example.com");
    EXPECT_EQ(first.shutdown(), 0);
  }
  {
    ServerProcess second = folder.start({"--email-verification", "required", "--system-admin", "EARLY@example.com",
                                         "--system-admin", "taken@example.com", "--system-admin", "late@example.com"});
    ASSERT_NE(second.waitReady(), 0u) << second.output();
    EXPECT_TRUE(folder.isAdmin("early@example.com")) << "named at start";
    EXPECT_FALSE(folder.isAdmin("taken@example.com")) << "its address is not confirmed";
    EXPECT_FALSE(folder.isAdmin("plain@example.com")) << "not named";

    // Under required verification, a newly signed-up named account is not yet an administrator. It
    // becomes one only after its address is confirmed.
    auto late = signUp(second, "late@example.com");
    ASSERT_EQ(late.status, 201);
    EXPECT_FALSE(late.json.at("isSystemAdmin").as_bool());
    EXPECT_FALSE(folder.isAdmin("late@example.com"));
    confirm(second, folder, "late@example.com");
    EXPECT_TRUE(folder.isAdmin("late@example.com")) << "named once its address was confirmed";
    // taken was unconfirmed when the server started; confirming it now makes it an administrator.
    // So the rule is applied at confirmation as well as at start.
    confirm(second, folder, "taken@example.com");
    EXPECT_TRUE(folder.isAdmin("taken@example.com"));

    // The login answer carries the flag inside its user object. The sign-up answer carries it at
    // the top level.
    auto signedIn = call("POST", second.base() + "/api/auth/login",
                         object{{"login", "late@example.com"}, {"password", "a long password"}});
    ASSERT_EQ(signedIn.status, 200) << signedIn.body;
    EXPECT_TRUE(signedIn.json.at("user").at("isSystemAdmin").as_bool());
    EXPECT_EQ(second.shutdown(), 0);
  }
  // Without confirmation the account is whole at sign-up, and so is its administration.
  ServerProcess third = folder.start({"--system-admin", "quick@example.com"});
  ASSERT_NE(third.waitReady(), 0u) << third.output();
  auto quick = signUp(third, "quick@example.com");
  ASSERT_EQ(quick.status, 201) << quick.body;
  EXPECT_TRUE(quick.json.at("isSystemAdmin").as_bool());
  // Only the addresses given with --system-admin are made administrators; other sign-ups on the
  // same server are not.
  auto other = signUp(third, "other@example.com");
  ASSERT_EQ(other.status, 201) << other.body;
  EXPECT_FALSE(other.json.at("isSystemAdmin").as_bool());
  EXPECT_EQ(third.shutdown(), 0);
}

// Runs the server binary's admin subcommand. A non-empty VESKLAR_TEST_SERVER_BIN replaces the
// built-in path. Inserting at the front turns {"list", ...} into <binary> admin list ....
local::ProcessOutput adminCommand(std::vector<std::string> args) {
  const char* other = std::getenv("VESKLAR_TEST_SERVER_BIN");
  args.insert(args.begin(), {other && *other ? other : VESKLAR_SERVER_BIN, "admin"});
  return local::runProcess(args, std::nullopt);
}

// Throws on any answer other than 200, so it can be used inside an initializer and a refused login
// still stops the test with the server's body.
std::string signIn(const ServerProcess& server, const std::string& email) {
  auto answer = call("POST", server.base() + "/api/auth/login", object{{"login", email}, {"password", "a long password"}});
  if (answer.status != 200) throw std::runtime_error("login: " + answer.body);
  return std::string(answer.json.at("token").as_string());
}

// The command works on the database of a running server and of a stopped one alike.
TEST(AdminCommand, GrantsRevokesAndListsWithTheServerUpAndDown) {
  // The command is given only the cluster folder and never the port, both with the server up and
  // with it stopped.
  CloudFolder folder;
  const std::vector<std::string> db = {"--data-dir", folder.data};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), db.begin(), db.end());
    return adminCommand(args);
  };
  {
    ServerProcess server = folder.start({});
    ASSERT_NE(server.waitReady(), 0u) << server.output();
    ASSERT_EQ(signUp(server, "ada@example.com").status, 201);
    ASSERT_EQ(signUp(server, "bob@example.com").status, 201);
    const std::string ada = signIn(server, "ada@example.com");

    // The mixed-case address finds the account stored in lower case.
    auto granted = with({"grant", "Ada@Example.com"});
    EXPECT_EQ(granted.exitCode, 0) << granted.output;
    // The running server sees the change at once and tells its owner.
    auto me = call("GET", server.base() + "/api/auth/me", nullptr, ada);
    EXPECT_TRUE(me.json.at("isSystemAdmin").as_bool()) << me.body;
    // Granting again exits 0. The final count of admin_actions shows this repeat left no entry.
    auto again = with({"grant", "ada@example.com"});
    EXPECT_EQ(again.exitCode, 0) << again.output;

    // An unknown address exits 1, which marks a refusal, as opposed to 2 for a bad command line,
    // and its output names the address.
    auto unknown = with({"grant", "nobody@example.com"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.output.find("nobody@example.com"), std::string::npos) << unknown.output;
    // Ada is the only administrator at this point, so revoking her is refused.
    auto last = with({"revoke", "ada@example.com"});
    EXPECT_EQ(last.exitCode, 1) << "the last administrator stays";
    EXPECT_TRUE(folder.isAdmin("ada@example.com"));

    // list prints administrators only: bob, who has an account but is not an administrator, must
    // not appear.
    auto listed = with({"list"});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_NE(listed.output.find("ada@example.com"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("bob@example.com"), std::string::npos) << listed.output;
    EXPECT_EQ(server.shutdown(), 0);
  }
  // With the server stopped, bob is granted before ada is revoked. In the other order ada would
  // still be the last administrator and the revoke would exit 1.
  auto granted = with({"grant", "bob@example.com"});
  EXPECT_EQ(granted.exitCode, 0) << granted.output;
  auto revoked = with({"revoke", "ada@example.com"});
  EXPECT_EQ(revoked.exitCode, 0) << revoked.output;
  auto listed = with({"list"});
  EXPECT_EQ(listed.output.find("ada@example.com"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("bob@example.com"), std::string::npos) << listed.output;
  EXPECT_EQ(with({"grant", "nobody@example.com"}).exitCode, 1);

  // The command gave the cluster back: a server starts on it and sees both changes.
  ServerProcess server = folder.start({});
  ASSERT_NE(server.waitReady(), 0u) << server.output();
  EXPECT_FALSE(folder.isAdmin("ada@example.com"));
  EXPECT_TRUE(folder.isAdmin("bob@example.com"));
  // Entries made by the command carry no administrator id, and that is what this count filters on.
  auto actions = db::Connection(clusterConninfo(folder.data, folder.pgPort))
                     .query("SELECT count(*) FROM admin_actions WHERE admin_id IS NULL");
  EXPECT_EQ(actions.integer(0, 0), 3) << "grant ada, grant bob, revoke ada; nothing for repeats and refusals";
  EXPECT_EQ(server.shutdown(), 0);
}

// Every malformed command line exits 2. The cases are: no subcommand, an unknown verb, grant
// without an address, list with an address, grant without --data-dir, both --data-dir and
// --database-url, and --data-dir with no value.
TEST(AdminCommand, RefusesAWrongCommandLine) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"promote", "a@b.c", "--data-dir", "/tmp/x"}, {"grant", "--data-dir", "/tmp/x"},
      {"list", "a@b.c", "--data-dir", "/tmp/x"}, {"grant", "a@b.c"},
      {"grant", "a@b.c", "--data-dir", "/tmp/x", "--database-url", "postgresql://x"}, {"list", "--data-dir"}};
  for (const auto& args : cases) {
    auto result = adminCommand(args);
    EXPECT_EQ(result.exitCode, 2) << (args.empty() ? "" : args[0]) << ": " << result.output;
  }
}

// Every administration test below acts as this one account. The stats test expects exactly one
// administrator, so tests that grant administration to someone take it back before they end.
Account rootAdmin() { return sharedCloudAdmin(); }

// Read from the database by numeric id. It is used to recognise entries in the administration
// record, which names accounts by username.
std::string usernameOf(const Account& user) {
  return database().query("SELECT username FROM users WHERE id = $1::bigint", {user.id}).text(0, 0);
}

// Gives a path relative to the API prefix, so the same case can be sent to the shared cloud server
// through api() or to the local server through base() + "/api".
std::string userPath(const Account& user, const std::string& rest = "") { return "/users/" + user.id + rest; }

// Counts every recorded action. A count taken before and after a request shows whether the request
// wrote a record.
long long actionCount() { return database().query("SELECT count(*) FROM admin_actions").integer(0, 0); }

// Every administration route as an administrator, a user, a suspended user and on a local server.
TEST(Administration, RoutesAnswerAdministratorsOnly) {
  const Account root = rootAdmin();
  const Account user = gameUser("Ursula User");
  const Account target = gameUser("Tomas Target");
  const Account suspended = gameUser("Sara Suspended");
  const std::string collection = makeCollection(target, "Target's games");
  // The suspension is made before the loop, so that within the loop this token always meets
  // account_suspended instead of an administrator check.
  auto done = call("PATCH", api(userPath(suspended, "/suspend")), object{{"suspended", true}}, root.token);
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_TRUE(done.json.at("suspended").as_bool());

  TempDir localDir;
  // Started without --mode cloud, on a folder of its own, to show how a non-cloud server answers a
  // cloud account's token.
  ServerProcess local({"--api-port", "0", "--data-dir", localDir.path + "/pg"});
  ASSERT_NE(local.waitReady(), 0u) << local.output();

  struct Case {
    std::string method, path;
    boost::json::value body;
    // The status the administrator must get. It is not always 200: creating gives 201, deleting
    // gives 204, and an unknown report id gives 404.
    int asAdmin;
  };
  // The order matters. Each case changes target, so the DELETE of target must come last, and the
  // administrator's own flag is set to false on target, who never had it, so the single
  // administrator is untouched.
  const std::vector<Case> cases = {
      {"GET", "/users", nullptr, 200},
      {"GET", "/users?q=tomas&offset=0&limit=5", nullptr, 200},
      {"POST", "/users", object{{"email", "made.by.root@example.com"}, {"name", "Made By Root"}}, 201},
      {"PATCH", userPath(target, "/permissions"), object{{"permission", "engineLc0"}, {"enabled", true}}, 200},
      {"PATCH", userPath(target, "/admin"), object{{"isSystemAdmin", false}}, 200},
      {"PATCH", userPath(target, "/password"), object{{"newPassword", "a new long password"}}, 200},
      {"POST", userPath(target, "/reset-password"), nullptr, 200},
      {"PATCH", userPath(target, "/suspend"), object{{"suspended", false}}, 200},
      {"GET", "/admin/stats", nullptr, 200},
      {"GET", "/admin/actions", nullptr, 200},
      {"GET", "/moderation/reports?status=all", nullptr, 200},
      {"PATCH", "/moderation/reports/999999", object{{"status", "resolved"}}, 404},
      {"GET", "/collections/admin?q=target", nullptr, 200},
      {"DELETE", userPath(target), nullptr, 204},
  };
  // For each route the three refusals are sent before the administrator's call. A refused request
  // is then followed by the one that really acts, and the administrator's expected status would
  // reveal any change a refusal had made.
  for (const auto& c : cases) {
    const std::string what = c.method + " " + c.path;
    auto asUser = call(c.method, api(c.path), c.body, user.token);
    EXPECT_EQ(asUser.status, 403) << what;
    EXPECT_EQ(asUser.code(), "system_admin_required") << what;
    auto asSuspended = call(c.method, api(c.path), c.body, suspended.token);
    EXPECT_EQ(asSuspended.status, 403) << what;
    EXPECT_EQ(asSuspended.code(), "account_suspended") << what;
    // The local server's accounts are mirrors: it refuses rather than answer as if it had changed something.
    auto onLocal = call(c.method, local.base() + "/api" + c.path, c.body, user.token);
    EXPECT_EQ(onLocal.status, 403) << what;
    EXPECT_EQ(onLocal.code(), "cloud_session") << what;
    auto asAdmin = call(c.method, api(c.path), c.body, root.token);
    EXPECT_EQ(asAdmin.status, c.asAdmin) << what << ": " << asAdmin.body;
  }
  // The collection outlived nobody: its owner was deleted with it.
  EXPECT_TRUE(database().query("SELECT 1 FROM collections WHERE id = $1::bigint", {collection}).empty());
  EXPECT_EQ(local.shutdown(), 0);
}

TEST(Administration, ListsPagesAndFindsUsersNewestFirst) {
  const Account root = rootAdmin();
  const Account first = newAccount("Paging Walter", "paging.walter@example.com", "a long password");
  const Account second = newAccount("Paging Xenia", "paging.xenia@example.com", "a long password");
  // The fragment matches without regard to case, so PAGING finds both accounts. total counts every
  // match even though limit=1 returns a single row.
  auto page = call("GET", api("/users?q=PAGING&limit=1"), nullptr, root.token);
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.json.at("total").as_int64(), 2);
  ASSERT_EQ(page.json.at("users").as_array().size(), 1u);
  EXPECT_EQ(page.json.at("users").at(0).at("id").as_string(), second.id) << "newest first";
  // offset=1 skips the newest match and returns the older account, together with its address.
  auto next = call("GET", api("/users?q=paging&limit=1&offset=1"), nullptr, root.token);
  EXPECT_EQ(next.json.at("users").at(0).at("id").as_string(), first.id);
  EXPECT_EQ(next.json.at("users").at(0).at("email").as_string(), "paging.walter@example.com");
  // Each of these is refused: a zero limit, a non-numeric limit, a negative offset, and a limit
  // above 200.
  for (const char* bad : {"limit=0", "limit=abc", "offset=-1", "limit=201"}) {
    auto refused = call("GET", api(std::string("/users?") + bad), nullptr, root.token);
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_EQ(refused.code(), "invalid_parameter") << bad;
  }

  // The fragment is plain text: LIKE's wildcards in it match only themselves.
  newAccount("Hundred%Percent Hugo", "hundred.percent@example.com", "a long password");
  // The fragments are sent URL-encoded: %25 is a percent sign and %20 is a space. "d%p" finds
  // "Hundred%Percent" through its literal percent sign. "d_p" finds nothing because the underscore
  // is not a wildcard. "hundred%hugo" finds nothing because the percent sign is not a wildcard. "t
  // hugo" finds "Percent Hugo".
  const struct {
    const char* q;
    std::int64_t total;
  } fragments[] = {{"d%25p", 1}, {"D%25PERCENT", 1}, {"d_p", 0}, {"hundred%25hugo", 0}, {"t%20hugo", 1}};
  for (const auto& f : fragments) {
    auto found = call("GET", api(std::string("/users?q=") + f.q), nullptr, root.token);
    ASSERT_EQ(found.status, 200) << f.q << found.body;
    EXPECT_EQ(found.json.at("total").as_int64(), f.total) << f.q;
    // Below the cap, the count is exact and is not flagged.
    EXPECT_FALSE(found.json.at("totalCapped").as_bool()) << f.q;
  }

  // A fragment shared by more accounts than a search counts says so; the page is whole all the same.
  database().query(
      "INSERT INTO users (username, email, display_name, created_at) SELECT 'capcount' || i, "
      "'capcount' || i || '@example.net', 'Cap Count', now() - make_interval(secs => i) FROM generate_series(1, 1005) i");
  // There are 1005 matching rows, each created i seconds ago, so capcount1 is the newest. The
  // count stops at 1000 and is flagged, while the page still holds the 50 rows asked for.
  auto many = call("GET", api("/users?q=CAPCOUNT&limit=50"), nullptr, root.token);
  ASSERT_EQ(many.status, 200) << many.body;
  EXPECT_EQ(many.json.at("total").as_int64(), 1000);
  EXPECT_TRUE(many.json.at("totalCapped").as_bool());
  ASSERT_EQ(many.json.at("users").as_array().size(), 50u);
  EXPECT_EQ(many.json.at("users").at(0).at("username").as_string(), "capcount1") << "newest first";
  // Paging is not bound by the capped count: offset 1000 with limit 10 returns the remaining 5 of
  // the 1005.
  auto last = call("GET", api("/users?q=capcount&limit=10&offset=1000"), nullptr, root.token);
  EXPECT_EQ(last.json.at("users").as_array().size(), 5u) << "paging goes on past the count";
  // Among capcount1 to capcount1005, only capcount1000 contains "capcount1000", so the total is 1
  // and no cap applies.
  auto one = call("GET", api("/users?q=capcount1000"), nullptr, root.token);
  EXPECT_EQ(one.json.at("total").as_int64(), 1);
  EXPECT_FALSE(one.json.at("totalCapped").as_bool());
  // With no fragment, the total equals every account in the database, even though that is above
  // 1000, and it is not flagged.
  auto everyone = call("GET", api("/users?limit=1"), nullptr, root.token);
  EXPECT_EQ(everyone.json.at("total").as_int64(), database().query("SELECT count(*) FROM users").integer(0, 0))
      << "without a fragment every account is counted";
  EXPECT_FALSE(everyone.json.at("totalCapped").as_bool());

  // Each figure is compared with a count run directly on the users table under the same condition.
  auto stats = call("GET", api("/admin/stats"), nullptr, root.token);
  ASSERT_EQ(stats.status, 200) << stats.body;
  const auto& users = stats.json.at("users");
  EXPECT_EQ(users.at("total").as_int64(), database().query("SELECT count(*) FROM users").integer(0, 0));
  // This holds only if every test that granted administration has revoked it again.
  EXPECT_EQ(users.at("admins").as_int64(), 1);
  const struct {
    const char* figure;
    const char* where;
  } figures[] = {{"suspended", "suspended"},
                 {"new7", "created_at > now() - interval '7 days'"},
                 {"new30", "created_at > now() - interval '30 days'"},
                 {"active7", "last_active_at > now() - interval '7 days'"},
                 {"active30", "last_active_at > now() - interval '30 days'"}};
  for (const auto& f : figures)
    EXPECT_EQ(users.at(f.figure).as_int64(),
              database().query(std::string("SELECT count(*) FROM users WHERE ") + f.where).integer(0, 0))
        << f.figure;
  // The three accounts made in this test were all created moments ago, so at least three count as
  // new this week.
  EXPECT_GE(users.at("new7").as_int64(), 3);
  EXPECT_GE(users.at("active7").as_int64(), 3) << "signing in marks an account active";
  // There are twelve weekly buckets, and the last is the week that date_trunc('week', now())
  // starts. Their sum covers that week and the eleven before it, which is exactly the range of the
  // count below.
  const auto& weeks = stats.json.at("signupsByWeek").as_array();
  ASSERT_EQ(weeks.size(), 12u);
  // Each week counts the accounts made in it: this week's are the newest, and the twelve add up to
  // the accounts of the period.
  EXPECT_EQ(weeks.back().at("count").as_int64(),
            database().query("SELECT count(*) FROM users WHERE created_at >= date_trunc('week', now())").integer(0, 0));
  std::int64_t inWeeks = 0;
  for (const auto& week : weeks) inWeeks += week.at("count").as_int64();
  EXPECT_EQ(inWeeks, database()
                         .query("SELECT count(*) FROM users WHERE created_at >= date_trunc('week', now()) - interval '11 weeks'")
                         .integer(0, 0));
  // The database size must be positive, and the game count must be exact rather than estimated.
  EXPECT_FALSE(stats.json.at("games").at("estimated").as_bool());
  EXPECT_GT(stats.json.at("databaseBytes").as_int64(), 0);
}

// Suspension: the next request is refused, sign-in too; the event stream hears why and ends, and so
// does an open engine relay. Lifting it lets the account in again.
TEST(Administration, SuspensionEndsSessionsStreamsAndRelays) {
  // The relay needs a real engine binary at kStockfish; without it the test is skipped instead of
  // failing.
  if (!std::filesystem::exists(kStockfish)) GTEST_SKIP() << "Debian's Stockfish is not installed";
  const Account root = rootAdmin();
  const Account user = gameUser("Sofia Streams");
  // The event stream is opened with a short-lived ticket in the query string, not the session
  // token, so a ticket is fetched first.
  auto ticket = call("POST", api("/notifications/ticket"), nullptr, user.token);
  ASSERT_EQ(ticket.status, 200) << ticket.body;
  EventStreamClient stream(sharedCloud().server.port(),
                           "/api/notifications/stream?ticket=" + std::string(ticket.json.at("ticket").as_string()));
  // The connected line, which must arrive within 5000 ms, and the uciok answer together prove the
  // stream and the relay are both live before the suspension.
  ASSERT_TRUE(stream.waitFor(": connected", 5000)) << stream.received();
  RelayClient relay(sharedCloud().server.port(), relayTarget(user.token, "sf"));
  relay.send("uci");
  ASSERT_TRUE(relay.until("uciok"));

  // One administrator request must have four effects: refuse the session, notify the stream, close
  // the relay, and refuse new logins.
  ASSERT_EQ(call("PATCH", api(userPath(user, "/suspend")), object{{"suspended", true}}, root.token).status, 200);
  auto refused = call("GET", api("/auth/me"), nullptr, user.token);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.code(), "account_suspended");
  EXPECT_TRUE(stream.waitFor("event: account:updated", 5000)) << stream.received();
  EXPECT_FALSE(relay.until("never")) << "the relay stays open";
  // The suspension closes the relay with 4401. A revoked engine permission closes it with 4404.
  EXPECT_EQ(relay.closeCode(), 4401);
  auto login = call("POST", api("/auth/login"), object{{"login", user.email}, {"password", user.password}});
  EXPECT_EQ(login.code(), "account_suspended");

  // The same token works again once the suspension is lifted. So suspension refuses sessions
  // without ending them, unlike the password change in the guard test, which answers
  // session_revoked.
  ASSERT_EQ(call("PATCH", api(userPath(user, "/suspend")), object{{"suspended", false}}, root.token).status, 200);
  EXPECT_EQ(call("GET", api("/auth/me"), nullptr, user.token).status, 200);
}

// A permission changed by an administrator is what the engine routes and an open relay go by.
TEST(Administration, PermissionsReachEngineStatusSharesAndOpenRelays) {
  if (!std::filesystem::exists(kStockfish)) GTEST_SKIP() << "Debian's Stockfish is not installed";
  const Account root = rootAdmin();
  const Account user = gameUser("Pere Permissions");
  // Returns the whole answer, so callers can check its status and the permission list it returns.
  auto setPermission = [&](const std::string& permission, bool enabled) {
    return call("PATCH", api(userPath(user, "/permissions")), object{{"permission", permission}, {"enabled", enabled}},
                root.token);
  };
  auto engines = [&] { return call("GET", api("/engine/status"), nullptr, user.token).json.at("engines").as_array(); };
  // A fresh user from gameUser starts with the sf engine only.
  EXPECT_EQ(engines(), boost::json::array{"sf"});
  RelayClient relay(sharedCloud().server.port(), relayTarget(user.token, "sf"));
  relay.send("uci");
  ASSERT_TRUE(relay.until("uciok"));

  // The answer lists the permissions that remain, which is now none. The open relay to sf is
  // closed as well.
  auto revoked = setPermission("engineSf", false);
  ASSERT_EQ(revoked.status, 200) << revoked.body;
  EXPECT_EQ(revoked.json.at("permissions").as_array(), boost::json::array{});
  EXPECT_FALSE(relay.until("never"));
  EXPECT_EQ(relay.closeCode(), 4404) << "the revoked engine's relay closes";
  EXPECT_EQ(engines(), boost::json::array{});
  // Revoking an already revoked permission still answers 200 but writes no record.
  const long long recorded = actionCount();
  EXPECT_EQ(setPermission("engineSf", false).status, 200);
  EXPECT_EQ(actionCount(), recorded) << "asking again changes and records nothing";

  // Engine sharing starts disabled and follows the shareEngine permission. sf is then re-enabled,
  // so the user ends with both permissions.
  EXPECT_FALSE(call("GET", api("/engine-shares"), nullptr, user.token).json.at("allowed").as_bool());
  EXPECT_EQ(setPermission("shareEngine", true).status, 200);
  EXPECT_TRUE(call("GET", api("/engine-shares"), nullptr, user.token).json.at("allowed").as_bool());
  EXPECT_EQ(setPermission("engineSf", true).status, 200);
  EXPECT_EQ(engines(), boost::json::array{"sf"});

  // Bad input is refused and changes nothing.
  const std::string before = storedDataDigest();
  struct Bad {
    std::string path;
    boost::json::value body;
    int status;
    std::string code;
  };
  // The cases are: an unknown permission name, a string used as the flag, a missing flag, an id
  // with no account, a non-numeric id (also answered 404), a number used for the suspended flag,
  // an empty body for the admin flag, and a password that is too short.
  const std::vector<Bad> bad = {
      {userPath(user, "/permissions"), object{{"permission", "engineAll"}, {"enabled", true}}, 400, "invalid_permission"},
      {userPath(user, "/permissions"), object{{"permission", "engineSf"}, {"enabled", "yes"}}, 400, "invalid_flag"},
      {userPath(user, "/permissions"), object{{"permission", "engineSf"}}, 400, "invalid_flag"},
      {"/users/999999999/permissions", object{{"permission", "engineSf"}, {"enabled", true}}, 404, "user_not_found"},
      {"/users/x1/permissions", object{{"permission", "engineSf"}, {"enabled", true}}, 404, "user_not_found"},
      {userPath(user, "/suspend"), object{{"suspended", 1}}, 400, "invalid_flag"},
      {userPath(user, "/admin"), object{}, 400, "invalid_flag"},
      {userPath(user, "/password"), object{{"newPassword", "short"}}, 400, "weak_password"},
  };
  for (const auto& b : bad) {
    auto answer = call("PATCH", api(b.path), b.body, root.token);
    EXPECT_EQ(answer.status, b.status) << b.path << " " << boost::json::serialize(b.body);
    EXPECT_EQ(answer.code(), b.code) << b.path << " " << boost::json::serialize(b.body);
  }
  // The account-creation refusals are: an invalid address, a one-character name, an unknown
  // language, and an address already in use. Only a 4xx status and a non-empty error code are
  // required here.
  for (const auto& body : {object{{"email", "not an address"}, {"name", "Somebody"}},
                           object{{"email", "fine@example.com"}, {"name", "S"}},
                           object{{"email", "fine@example.com"}, {"name", "Somebody"}, {"lang", "xx"}},
                           object{{"email", user.email}, {"name", "Somebody"}}}) {
    auto answer = call("POST", api("/users"), body, root.token);
    EXPECT_GE(answer.status, 400) << boost::json::serialize(body);
    EXPECT_FALSE(answer.code().empty()) << answer.body;
  }
  EXPECT_EQ(storedDataDigest(), before);
}

// Nobody removes the last administrator or suspends or deletes themselves; every change is recorded.
TEST(Administration, GuardsPasswordsDeletionAndTheRecord) {
  const Account root = rootAdmin();
  const Account helper = gameUser("Helena Helper");
  const Account target = gameUser("Teo Target");
  auto patch = [&](const Account& as, const std::string& path, const object& body) {
    return call("PATCH", api(path), body, as.token);
  };
  struct Guard {
    std::string method, path;
    boost::json::value body;
    std::string code;
  };
  // All three guard refusals answer 409. Here root is the only administrator, so removing root's
  // own flag reports last_admin, while suspending or deleting root reports admin_self.
  for (const auto& g : std::vector<Guard>{{"PATCH", userPath(root, "/suspend"), object{{"suspended", true}}, "admin_self"},
                                          {"DELETE", userPath(root), nullptr, "admin_self"},
                                          {"PATCH", userPath(root, "/admin"), object{{"isSystemAdmin", false}}, "last_admin"}}) {
    auto answer = call(g.method, api(g.path), g.body, root.token);
    EXPECT_EQ(answer.status, 409) << g.path;
    EXPECT_EQ(answer.code(), g.code) << g.path;
  }
  // Once helper is an administrator, helper can take root's flag away. root's token then still
  // signs in but is refused administration. helper, now the only administrator, cannot drop its
  // own flag, and hands root's flag back.
  ASSERT_EQ(patch(root, userPath(helper, "/admin"), object{{"isSystemAdmin", true}}).status, 200);
  EXPECT_EQ(patch(helper, userPath(root, "/admin"), object{{"isSystemAdmin", false}}).status, 200);
  EXPECT_EQ(call("GET", api("/users"), nullptr, root.token).code(), "system_admin_required");
  EXPECT_EQ(patch(helper, userPath(helper, "/admin"), object{{"isSystemAdmin", false}}).code(), "last_admin");
  EXPECT_EQ(patch(helper, userPath(root, "/admin"), object{{"isSystemAdmin", true}}).status, 200);

  // A new password ends the account's sessions.
  ASSERT_EQ(patch(root, userPath(target, "/password"), object{{"newPassword", "chosen by root"}}).status, 200);
  EXPECT_EQ(call("GET", api("/auth/me"), nullptr, target.token).code(), "session_revoked");
  auto login = call("POST", api("/auth/login"), object{{"login", target.email}, {"password", "chosen by root"}});
  EXPECT_EQ(login.status, 200) << login.body;
  // An administrator's own password needs the current one.
  EXPECT_EQ(patch(root, userPath(root, "/password"), object{{"newPassword", "root's next password"}}).code(),
            "invalid_credentials");

  // Once the account is deleted, its old token is answered 401.
  ASSERT_EQ(call("DELETE", api(userPath(target)), nullptr, root.token).status, 204);
  EXPECT_EQ(call("GET", api("/auth/me"), nullptr, target.token).status, 401);

  auto record = call("GET", api("/admin/actions?limit=200"), nullptr, root.token);
  ASSERT_EQ(record.status, 200) << record.body;
  const std::string rootName = usernameOf(root), helperName = usernameOf(helper);
  // The deleted account's name is read from its delete entry, whose target_id is NULL because the
  // account no longer exists.
  const std::string targetName = database().query("SELECT target_name FROM admin_actions WHERE action = 'delete' "
                                                  "AND target_id IS NULL ORDER BY id DESC LIMIT 1").text(0, 0);
  // Each matching entry is written as "admin action target after". A "-" stands for an entry with
  // no administrator (made from the command line) or with no after value. Only entries about the
  // three accounts are kept, in the order the API returns them.
  std::vector<std::string> seen;
  for (const auto& a : record.json.at("actions").as_array())
    if (const std::string name(a.at("targetName").as_string()); name == rootName || name == helperName || name == targetName)
      seen.push_back(std::string(a.at("adminName").is_string() ? a.at("adminName").as_string() : "-") + " " +
                   std::string(a.at("action").as_string()) + " " + std::string(a.at("targetName").as_string()) +
                   " " + (a.at("after").is_string() ? std::string(a.at("after").as_string()) : "-"));
  // The list is newest first, which is the reverse of the order the changes were made above.
  const std::vector<std::string> expected = {
      rootName + " delete " + targetName + " -",
      rootName + " password " + targetName + " -",
      helperName + " admin " + rootName + " true",
      helperName + " admin " + rootName + " false",
      rootName + " admin " + helperName + " true",
      "- admin " + rootName + " true",  // named on the command line, when its address was confirmed
  };
  EXPECT_EQ(seen, expected);
  // helper's flag is removed again so that only one administrator remains for the stats test.
  EXPECT_EQ(patch(root, userPath(helper, "/admin"), object{{"isSystemAdmin", false}}).status, 200);
}

// An account made by an administrator gets a link to choose its password, and then signs in.
TEST(Administration, NewAccountsChooseTheirPasswordByMail) {
  const Account root = rootAdmin();
  // The account is made with no password. The answer says a mail was sent, and the mail's reset
  // link is the only way to set a password.
  auto made = call("POST", api("/users"), object{{"email", "welcomed@example.com"}, {"name", "Wanda Welcomed"}, {"lang", "es"}},
                   root.token);
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_TRUE(made.json.at("mail").as_bool());
  EXPECT_FALSE(made.json.at("user").at("hasPassword").as_bool());
  const std::string mail = lastMailTo(sharedCloud().outbox, "welcomed@example.com");
  ASSERT_NE(mail.find("/reset-password?token="), std::string::npos) << mail;
  // The reset route that handles a forgotten password also sets the first password for an account
  // made this way.
  auto chosen = call("POST", api("/auth/reset"), object{{"token", linkToken(mail)}, {"password", "wanda's own password"}});
  ASSERT_EQ(chosen.status, 200) << chosen.body;
  auto login = call("POST", api("/auth/login"), object{{"login", "welcomed@example.com"}, {"password", "wanda's own password"}});
  EXPECT_EQ(login.status, 200) << login.body;
  // The address is compared without case, so a capitalised copy is refused as email_taken.
  auto again = call("POST", api("/users"), object{{"email", "WELCOMED@example.com"}, {"name", "Wanda Again"}}, root.token);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.code(), "email_taken");
}

// Administrators reach every collection as its admin, find them by name or owner, page by page.
TEST(Administration, CollectionsOfEveryUser) {
  const Account root = rootAdmin();
  const Account owner = gameUser("Otto Owner");
  const std::string collection = makeCollection(owner, "Otto's secret openings");
  makeGame(collection);
  // The search finds the collection by part of its name. Each result carries its game count and
  // the role "admin" for the caller.
  auto found = call("GET", api("/collections/admin?q=secret%20openings&limit=10"), nullptr, root.token);
  ASSERT_EQ(found.status, 200) << found.body;
  EXPECT_EQ(found.json.at("total").as_int64(), 1);
  EXPECT_EQ(found.json.at("collections").at(0).at("gameCount").as_int64(), 1);
  EXPECT_EQ(found.json.at("collections").at(0).at("role").as_string(), "admin");
  auto one = call("GET", api("/collections/" + collection), nullptr, root.token);
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.json.at("role").as_string(), "admin");
  // Renaming needs more than read access, and the administrator role is enough for it.
  auto renamed = call("PATCH", api("/collections/" + collection), object{{"name", "Checked by root"}}, root.token);
  EXPECT_EQ(renamed.status, 200) << renamed.body;
  const Account other = gameUser("Nils Nobody");
  // A user with no access gets 404, not 403, so the collection's existence is not revealed.
  EXPECT_EQ(call("GET", api("/collections/" + collection), nullptr, other.token).status, 404);
}

// Reports reach administrators, at most 20 a day from one user; a block hides the blocker.
TEST(Moderation, ReportsAndBlocks) {
  const Account root = rootAdmin();
  const Account reporter = gameUser("Rosa Reporter");
  const Account subject = gameUser("Simon Subject");
  const std::string shared = makeCollection(subject, "Simon's shared games");
  // Giving the reporter read access to the collection is what lets the report below name that
  // collection.
  grant(shared, reporter, "reader");

  const std::string before = storedDataDigest();
  struct Bad {
    object body;
    int status;
    std::string code;
  };
  // The refused reports are: a reason outside the accepted set, reporting oneself, an unknown
  // user, details of 2001 characters, and an unknown collection.
  for (const auto& b : std::vector<Bad>{
           {object{{"userId", subject.id}, {"reason", "boring"}}, 400, "invalid_reason"},
           {object{{"userId", reporter.id}, {"reason", "spam"}}, 400, "invalid_subject"},
           {object{{"userId", "999999999"}, {"reason", "spam"}}, 404, "user_not_found"},
           {object{{"userId", subject.id}, {"reason", "spam"}, {"details", std::string(2001, 'x')}}, 400, "invalid_details"},
           {object{{"userId", subject.id}, {"reason", "spam"}, {"collectionId", "999999999"}}, 404, "collection_not_found"}}) {
    auto answer = call("POST", api("/moderation/report"), b.body, reporter.token);
    EXPECT_EQ(answer.status, b.status) << boost::json::serialize(b.body);
    EXPECT_EQ(answer.code(), b.code) << boost::json::serialize(b.body);
  }
  EXPECT_EQ(storedDataDigest(), before);

  // This is the first accepted report of the day. None of the five refusals above counted toward
  // the limit, otherwise the loop below would reach it early.
  auto made = call("POST", api("/moderation/report"),
                   object{{"userId", subject.id}, {"collectionId", shared}, {"reason", "inappropriate"}, {"details", "Look at the names"}},
                   reporter.token);
  ASSERT_EQ(made.status, 201) << made.body;
  // By default only open reports are listed. Once this report is resolved the total drops to 0.
  auto open = call("GET", api("/moderation/reports"), nullptr, root.token);
  ASSERT_EQ(open.status, 200) << open.body;
  ASSERT_EQ(open.json.at("total").as_int64(), 1);
  const auto& report = open.json.at("reports").at(0);
  EXPECT_EQ(report.at("subjectId").as_string(), subject.id);
  EXPECT_EQ(report.at("collectionName").as_string(), "Simon's shared games");
  EXPECT_EQ(report.at("details").as_string(), "Look at the names");
  auto handled = call("PATCH", api("/moderation/reports/" + std::string(report.at("id").as_string())),
                      object{{"status", "resolved"}}, root.token);
  ASSERT_EQ(handled.status, 200) << handled.body;
  EXPECT_EQ(handled.json.at("status").as_string(), "resolved");
  EXPECT_FALSE(handled.json.at("handledByName").is_null());
  EXPECT_EQ(call("GET", api("/moderation/reports"), nullptr, root.token).json.at("total").as_int64(), 0);
  // "closed" is not an accepted status, and the answer is invalid_status.
  EXPECT_EQ(call("PATCH", api("/moderation/reports/1"), object{{"status", "closed"}}, root.token).code(), "invalid_status");

  // The loop adds 19 more reports to the one already made, giving 20 in all. The next report, the
  // 21st of the day, is refused with 429.
  for (int i = 1; i < 20; ++i)
    ASSERT_EQ(call("POST", api("/moderation/report"), object{{"userId", subject.id}, {"reason", "spam"}}, reporter.token).status, 201);
  auto limited = call("POST", api("/moderation/report"), object{{"userId", subject.id}, {"reason", "spam"}}, reporter.token);
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.code(), "rate_limited");

  // The reporter blocks the subject: the subject can no longer give the reporter anything.
  ASSERT_EQ(call("PATCH", api(userPath(subject, "/permissions")), object{{"permission", "shareEngine"}, {"enabled", true}},
                 root.token).status, 200);
  // The answer is the blocker's list of blocked accounts.
  auto blocked = call("POST", api("/moderation/blocks"), object{{"userId", subject.id}}, reporter.token);
  ASSERT_EQ(blocked.status, 200) << blocked.body;
  EXPECT_EQ(blocked.json.at(0).at("userId").as_string(), subject.id);
  const std::string own = makeCollection(subject, "Simon's own");
  // To the blocked subject, the reporter appears not to exist: both granting access and sharing an
  // engine by the reporter's address answer user_not_found.
  auto access = call("POST", api("/collections/" + own + "/access"), object{{"username", reporter.email}, {"role", "reader"}},
                     subject.token);
  EXPECT_EQ(access.status, 404);
  EXPECT_EQ(access.code(), "user_not_found");
  auto share = call("POST", api("/engine-shares"), object{{"login", reporter.email}}, subject.token);
  EXPECT_EQ(share.status, 404);
  EXPECT_EQ(share.code(), "user_not_found");
  EXPECT_EQ(call("GET", api("/moderation/blocks"), nullptr, reporter.token).json.as_array().size(), 1u);

  // Removing the block lets both offers through again.
  ASSERT_EQ(call("DELETE", api("/moderation/blocks/" + subject.id), nullptr, reporter.token).status, 200);
  EXPECT_EQ(call("POST", api("/collections/" + own + "/access"), object{{"username", reporter.email}, {"role", "reader"}},
                 subject.token).status, 200);
  EXPECT_EQ(call("POST", api("/engine-shares"), object{{"login", reporter.email}}, subject.token).status, 200);
}

}  // namespace
}  // namespace vesklar::test
