// Engine providers against real servers and Debian's Stockfish: the link code, the provider program
// and the local server connecting outwards, relayed sessions through the cloud, and engine shares.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "db/connection.h"
#include "relay_client.h"
#include "support.h"

namespace vesklar::test {
namespace {

using boost::json::object;
using namespace std::chrono_literals;

// Fixture for tests that need the Stockfish binary named by kStockfish.
class EngineProvider : public WithStockfish {};

// Every cloud call here goes to the single shared cloud server, so accounts from different tests
// live side by side there.
std::string cloudApi() { return sharedCloud().base() + "/api"; }

// Polls until the condition holds, for up to 20 s.
bool eventually(const std::function<bool()>& condition) {
  // 200 checks spaced 100 ms apart; the time spent inside the condition comes on top of the 20 s.
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

boost::json::array externalEngines(const std::string& token) {
  auto status = call("GET", cloudApi() + "/engine/status", nullptr, token);
  // Any answer other than 200 is read as an empty list, so callers waiting for the list to empty
  // should also check the status elsewhere.
  return status.status == 200 ? status.json.at("external").as_array() : boost::json::array{};
}

std::string newLinkCode(const std::string& token) {
  auto made = call("POST", cloudApi() + "/engines/token", nullptr, token);
  EXPECT_EQ(made.status, 200) << made.body;
  // EXPECT rather than ASSERT lets the test go on after a failed request; a body that is not an
  // object then yields an empty code.
  return made.json.is_object() ? std::string(made.json.at("token").as_string()) : std::string();
}

// A search through the relay: the engine must come up and answer with a move.
void searchesToDepth8(unsigned port, const std::string& token, const std::string& engine) {
  // Each call opens a new relay session, so one search cannot reuse a session that an earlier
  // check left open.
  RelayClient relay(port, relayTarget(token, engine));
  relay.send("uci");
  ASSERT_TRUE(relay.until("uciok")) << relay.closeCode() << " " << relay.closeReason();
  relay.send("isready");
  ASSERT_TRUE(relay.until("readyok"));
  relay.send("position fen r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
  relay.send("go depth 8");
  std::vector<std::string> lines;
  auto best = relay.until("bestmove", &lines);
  ASSERT_TRUE(best);
  EXPECT_NE(*best, "bestmove (none)");
  bool depth8 = false;
  // The trailing space keeps a line such as "info depth 80 ..." from counting as depth 8.
  for (const auto& line : lines) depth8 = depth8 || line.starts_with("info depth 8 ");
  EXPECT_TRUE(depth8);
}

int relayCloseCode(unsigned port, const std::string& token, const std::string& engine) {
  RelayClient relay(port, relayTarget(token, engine));
  // Reads and drops every message until the server closes the socket, so the close code is only
  // known once the stream has ended.
  while (relay.next()) {
  }
  return relay.closeCode();
}

// The provider program with a config file of its own.
struct ProviderProgram {
  // dir is declared before config, so its path exists when config is built from it; each
  // ProviderProgram gets a fresh directory and so starts unlinked.
  TempDir dir;
  std::string config = dir.path + "/provider.json";
  int command(std::vector<std::string> args) {
    // Prepends the program name and config path, e.g. {"add", path} becomes engine-provider
    // --config <dir>/provider.json add path, then blocks until the process exits and returns its
    // exit code.
    args.insert(args.begin(), {"engine-provider", "--config", config});
    ServerProcess process(args);
    return process.waitExit();
  }
  // Starts the long-running "run" subcommand without waiting; the caller owns the process and
  // stops it.
  std::unique_ptr<ServerProcess> run() {
    return std::make_unique<ServerProcess>(std::vector<std::string>{"engine-provider", "--config", config, "run"});
  }
};

// Covers the whole life of one account's link code through the cloud's token endpoint.
TEST_F(EngineProvider, LinkCodeIsMadeReplacedAndRevokedByItsOwnerOnly) {
  const Account eva = newAccount("Eva Provider", "eva.provider@example.com", "eva password");
  const std::string url = cloudApi() + "/engines/token";
  auto none = call("GET", url, nullptr, eva.token);
  ASSERT_EQ(none.status, 200) << none.body;
  EXPECT_TRUE(none.json.at("token").is_null());
  EXPECT_FALSE(none.json.at("connected").as_bool());

  const std::string first = newLinkCode(eva.token);
  // A new code is 32 characters, and a second POST replaces the first rather than adding another.
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(call("GET", url, nullptr, eva.token).json.at("token").as_string(), first);
  const std::string second = newLinkCode(eva.token);
  EXPECT_NE(second, first);
  EXPECT_EQ(call("GET", url, nullptr, eva.token).json.at("token").as_string(), second);

  auto revoked = call("DELETE", url, nullptr, eva.token);
  ASSERT_EQ(revoked.status, 200) << revoked.body;
  EXPECT_TRUE(revoked.json.at("token").is_null());
  EXPECT_TRUE(call("GET", url, nullptr, eva.token).json.at("token").is_null());

  // Without a token, every method on the endpoint answers 401.
  for (const char* method : {"GET", "POST", "DELETE"}) EXPECT_EQ(call(method, url, nullptr, "").status, 401) << method;
}

// One config path serves all the cases, so checking for the file after each case shows that no
// refused command left a config behind.
TEST_F(EngineProvider, ProgramRefusesBadLinksAndKeepsNothing) {
  const Account fiona = newAccount("Fiona Provider", "fiona.provider@example.com", "fiona password");
  const std::string revoked = newLinkCode(fiona.token);
  call("DELETE", cloudApi() + "/engines/token", nullptr, fiona.token);
  ProviderProgram program;
  struct Case {
    std::vector<std::string> args;
  };
  // The cases are an unknown code, a revoked code, a non-HTTP URL, a missing code, a URL on a port
  // with nothing listening, a file that is not an engine, a binary that is not a UCI engine, run
  // before any link, and an unknown subcommand; each must exit with 1.
  for (const auto& c : {Case{{"link", "--url", sharedCloud().base(), "--token", "not-a-code"}},
                        Case{{"link", "--url", sharedCloud().base(), "--token", revoked}},
                        Case{{"link", "--url", "ftp://example.com", "--token", revoked}},
                        Case{{"link", "--url", sharedCloud().base()}},
                        Case{{"link", "--url", "http://127.0.0.1:" + std::to_string(freePort()), "--token", "abc"}},
                        Case{{"add", "/etc/passwd"}}, Case{{"add", "/bin/true"}}, Case{{"run"}}, Case{{"fly"}}}) {
    EXPECT_EQ(program.command(c.args), 1) << c.args[0] << " " << c.args.back();
    EXPECT_FALSE(std::filesystem::exists(program.config)) << c.args.back();
  }
}

TEST_F(EngineProvider, ProgramOffersItsEngineToTheOwnerAndToWhomItIsShared) {
  const Account gina = newAccount("Gina Provider", "gina.provider@example.com", "gina password");
  const Account hugo = newAccount("Hugo Guest", "hugo.guest@example.com", "hugo password");
  // Relay sessions go straight to the cloud server's port rather than through base().
  const unsigned port = sharedCloud().server.port();

  ProviderProgram program;
  ASSERT_EQ(program.command({"link", "--url", sharedCloud().base(), "--token", newLinkCode(gina.token)}), 0);
  ASSERT_EQ(program.command({"add", kStockfish}), 0);
  // A second add of the same path exits with 1.
  EXPECT_EQ(program.command({"add", kStockfish}), 1) << "the same engine twice";
  auto running = program.run();

  // The provider announces itself asynchronously after start, so the test polls instead of
  // checking once.
  ASSERT_TRUE(eventually([&] { return !externalEngines(gina.token).empty(); })) << "the provider never showed up";
  const auto engine = externalEngines(gina.token).at(0).as_object();
  const std::string id(engine.at("id").as_string());
  // The first engine added by the program gets the owner's id followed by "-1".
  EXPECT_EQ(id, gina.id + "-1");
  EXPECT_TRUE(std::string(engine.at("name").as_string()).starts_with("Stockfish"));
  // The zeroed buffer and the size minus one keep the name NUL-terminated even if gethostname
  // truncates it.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ(engine.at("host").as_string(), host);
  EXPECT_FALSE(engine.at("options").as_array().empty());
  EXPECT_TRUE(call("GET", cloudApi() + "/engines/token", nullptr, gina.token).json.at("connected").as_bool());

  searchesToDepth8(port, gina.token, "ext:" + id);

  // Not shared: unknown to Hugo, whatever the id he tries.
  EXPECT_TRUE(externalEngines(hugo.token).empty());
  // The real id, the next number, the bare owner id and a malformed id all close with the same
  // code, so an unshared engine cannot be told apart from one that does not exist.
  for (const auto& engineParam : {"ext:" + id, "ext:" + gina.id + "-2", std::string("ext:") + gina.id, std::string("ext:x-1")})
    EXPECT_EQ(relayCloseCode(port, hugo.token, engineParam), 4404) << engineParam;

  // Sharing needs the permission; then by name or email, never with oneself.
  const std::string shares = cloudApi() + "/engine-shares";
  auto before = call("GET", shares, nullptr, gina.token);
  ASSERT_EQ(before.status, 200) << before.body;
  EXPECT_FALSE(before.json.at("allowed").as_bool());
  EXPECT_TRUE(before.json.at("connected").as_bool());
  // Before the permission is granted, sharing is refused with 403 even though the listing reports
  // the provider as connected.
  EXPECT_EQ(call("POST", shares, object{{"login", "hugo.guest@example.com"}}, gina.token).status, 403);
  {
    // The permission is granted straight in the cloud's database; the connection closes at the end
    // of the block.
    db::Connection conn(sharedCloud().conninfo());
    conn.query("UPDATE users SET permissions = array_append(permissions, 'shareEngine') WHERE id = $1::bigint",
               {gina.id});
  }
  struct Refused {
    object body;
    int status;
    std::string code;
  };
  // The self case uses different capitals from the owner's address, so matching oneself ignores
  // case; a blank login, a non-numeric string and a boolean group id are each refused with their
  // own code.
  for (const auto& r : {Refused{{{"login", "nobody.here@example.com"}}, 404, "user_not_found"},
                        Refused{{{"login", "Gina.Provider@example.com"}}, 400, "self"},
                        Refused{{{"login", "  "}}, 400, "engine_share_login_missing"},
                        Refused{{{"groupId", "999999999"}}, 404, "group_not_found"},
                        Refused{{{"groupId", "abc"}}, 400, "invalid_group"},
                        Refused{{{"groupId", true}}, 400, "invalid_group"}}) {
    auto answer = call("POST", shares, r.body, gina.token);
    EXPECT_EQ(answer.status, r.status) << answer.body;
    EXPECT_EQ(answer.code(), r.code);
  }
  // No refused request left a share behind.
  EXPECT_TRUE(call("GET", shares, nullptr, gina.token).json.at("shares").as_array().empty());

  // The padding around the address is trimmed before the lookup.
  auto shared = call("POST", shares, object{{"login", " hugo.guest@example.com "}}, gina.token);
  ASSERT_EQ(shared.status, 200) << shared.body;
  const auto& list = shared.json.at("shares").as_array();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.at(0).at("name").as_string(), "Hugo Guest");
  EXPECT_EQ(list.at(0).at("kind").as_string(), "user");
  const std::string shareId(list.at(0).at("id").as_string());

  ASSERT_EQ(externalEngines(hugo.token).size(), 1u);
  EXPECT_EQ(externalEngines(hugo.token).at(0).at("id").as_string(), id);
  searchesToDepth8(port, hugo.token, "ext:" + id);
  // The guest gets 404, not 403, when deleting someone else's share.
  EXPECT_EQ(call("DELETE", shares + "/" + shareId, nullptr, hugo.token).status, 404) << "only the owner removes it";
  EXPECT_EQ(call("DELETE", shares + "/" + shareId, nullptr, gina.token).status, 204);
  // Removing the share cuts off new sessions at once, with the same close code as for an engine
  // that was never shared.
  EXPECT_EQ(relayCloseCode(port, hugo.token, "ext:" + id), 4404);

  // Shared with a group: its accepted members use the engine while they stay, nobody else; only the
  // group's administrators share with it.
  const std::string group(call("POST", cloudApi() + "/groups", object{{"name", "Engine club"}}, gina.token).json.at("id").as_string());
  const std::string hugosGroup(call("POST", cloudApi() + "/groups", object{{"name", "Hugo's"}}, hugo.token).json.at("id").as_string());
  // A group the sharer does not administer gives the same code as a group that does not exist.
  EXPECT_EQ(call("POST", shares, object{{"groupId", hugosGroup}}, gina.token).code(), "group_not_found");
  ASSERT_EQ(call("POST", cloudApi() + "/groups/" + group + "/members", object{{"userId", hugo.id}}, gina.token).status, 201);
  auto groupShare = call("POST", shares, object{{"groupId", group}}, gina.token);
  ASSERT_EQ(groupShare.status, 200) << groupShare.body;
  EXPECT_EQ(groupShare.json.at("shares").at(0).at("kind").as_string(), "group");
  EXPECT_EQ(groupShare.json.at("shares").at(0).at("name").as_string(), "Engine club");
  EXPECT_EQ(groupShare.json.at("shares").at(0).at("groupId").as_string(), group);
  EXPECT_TRUE(externalEngines(hugo.token).empty()) << "an invitation is not yet membership";
  ASSERT_EQ(call("POST", cloudApi() + "/groups/" + group + "/accept", nullptr, hugo.token).status, 200);
  ASSERT_EQ(externalEngines(hugo.token).size(), 1u);
  searchesToDepth8(port, hugo.token, "ext:" + id);
  // The guest leaving the group takes away access just as removing the share does.
  ASSERT_EQ(call("DELETE", cloudApi() + "/groups/" + group + "/members/" + hugo.id, nullptr, hugo.token).status, 204);
  EXPECT_TRUE(externalEngines(hugo.token).empty());
  EXPECT_EQ(relayCloseCode(port, hugo.token, "ext:" + id), 4404);

  // The computer goes away: its engine is listed no more, and a relay to it says where the fault is.
  ::kill(running->pid(), SIGTERM);
  // SIGTERM is a clean stop: the program exits with 0.
  EXPECT_EQ(running->waitExit(), 0);
  ASSERT_TRUE(eventually([&] { return externalEngines(gina.token).empty(); }));
  // Once the provider has gone, the owner's relay closes with 4503 instead of the 4404 given for
  // unknown engines.
  EXPECT_EQ(relayCloseCode(port, gina.token, "ext:" + id), 4503);

  // A revoked code ends the connection, and the program stops instead of knocking forever.
  running = program.run();
  // The restarted program links again from the config file that the earlier link wrote.
  ASSERT_TRUE(eventually([&] { return !externalEngines(gina.token).empty(); }));
  call("DELETE", cloudApi() + "/engines/token", nullptr, gina.token);
  // Revoking the code from the cloud makes the running program exit with 1 instead of retrying.
  EXPECT_EQ(running->waitExit(), 1);
  EXPECT_TRUE(externalEngines(gina.token).empty());
}

// Here the local server, not the provider program, links to the cloud, and only engines marked
// shared are offered.
TEST_F(EngineProvider, LocalServerOffersItsSharedEnginesThroughTheAccount) {
  const Account ines = newAccount("Ines Desk", "ines.desk@example.com", "ines password");
  // No --data-dir is passed, unlike Desktop, so this server runs without a cluster directory of
  // its own.
  ServerProcess local({"--api-port", "0", "--cloud-url", sharedCloud().base()});
  ASSERT_NE(local.waitReady(), 0u) << local.output();
  const std::string api = local.base() + "/api";
  auto signIn = call("POST", api + "/auth/login", object{{"login", "ines.desk@example.com"}, {"password", "ines password"}});
  ASSERT_EQ(signIn.status, 200) << signIn.body;
  const std::string token(signIn.json.at("token").as_string());

  auto linked = call("POST", api + "/engines", object{{"path", kStockfish}}, token);
  ASSERT_EQ(linked.status, 201) << linked.body;
  const std::string engineId(linked.json.at("id").as_string());

  auto state = call("GET", api + "/engines/provider", nullptr, token);
  ASSERT_EQ(state.status, 200) << state.body;
  // An unlinked computer reports an empty URL and not connected.
  EXPECT_EQ(state.json.at("url").as_string(), "");
  EXPECT_FALSE(state.json.at("configured").as_bool());
  EXPECT_FALSE(state.json.at("connected").as_bool());
  ASSERT_EQ(call("PATCH", api + "/engines/" + engineId, object{{"shared", true}}, token).status, 200);
  // Marking one engine as shared is enough for "configured" to turn true, even though no cloud
  // link exists yet.
  EXPECT_TRUE(call("GET", api + "/engines/provider", nullptr, token).json.at("configured").as_bool());

  // Wrong codes and addresses are refused and leave the computer unlinked.
  const std::string code = newLinkCode(ines.token);
  struct Refused {
    object body;
    int status;
    std::string code;
  };
  // A wrong code, an empty code, a non-HTTP URL and a port with nothing listening map to four
  // distinct codes; only the unreachable address gives 502.
  for (const auto& r : {Refused{{{"url", sharedCloud().base()}, {"token", "wrong-code"}}, 400, "provider_code_refused"},
                        Refused{{{"url", sharedCloud().base()}, {"token", ""}}, 400, "provider_code_invalid"},
                        Refused{{{"url", "file:///etc"}, {"token", code}}, 400, "invalid_cloud_url"},
                        Refused{{{"url", "http://127.0.0.1:" + std::to_string(freePort())}, {"token", code}}, 502,
                                "provider_unreachable"}}) {
    auto answer = call("PUT", api + "/engines/provider", r.body, token);
    EXPECT_EQ(answer.status, r.status) << answer.body;
    EXPECT_EQ(answer.code(), r.code) << answer.body;
  }
  // No refused attempt stored a URL.
  EXPECT_EQ(call("GET", api + "/engines/provider", nullptr, token).json.at("url").as_string(), "");

  auto put = call("PUT", api + "/engines/provider", object{{"url", sharedCloud().base() + "/"}, {"token", " " + code}}, token);
  ASSERT_EQ(put.status, 200) << put.body;
  // The stored URL drops the trailing slash, and the code is accepted despite its leading space.
  EXPECT_EQ(put.json.at("url").as_string(), sharedCloud().base());
  ASSERT_TRUE(eventually(
      [&] { return call("GET", api + "/engines/provider", nullptr, token).json.at("connected").as_bool(); }));
  auto localStatus = call("GET", api + "/engine/status", nullptr, token);
  EXPECT_TRUE(localStatus.json.as_object().contains("host")) << localStatus.body;

  ASSERT_TRUE(eventually([&] { return !externalEngines(ines.token).empty(); }));
  const auto offered = externalEngines(ines.token).at(0).as_object();
  // Engines offered by a local server are named by the account id, a dash and the local engine id,
  // not by the provider program's running number.
  EXPECT_EQ(offered.at("id").as_string(), ines.id + "-" + engineId);
  // The host the cloud lists matches the host the local server reports for itself.
  EXPECT_EQ(offered.at("host").as_string(), localStatus.json.at("host").as_string());
  searchesToDepth8(sharedCloud().server.port(), ines.token, "ext:" + ines.id + "-" + engineId);

  // No longer shared: announced again without it.
  ASSERT_EQ(call("PATCH", api + "/engines/" + engineId, object{{"shared", false}}, token).status, 200);
  // Unsharing makes the local server announce its list again, now without the engine.
  ASSERT_TRUE(eventually([&] { return externalEngines(ines.token).empty(); }));
  EXPECT_EQ(relayCloseCode(sharedCloud().server.port(), ines.token, "ext:" + ines.id + "-" + engineId), 4404);

  EXPECT_EQ(call("DELETE", api + "/engines/provider", nullptr, token).status, 204);
  // Unlinking is asynchronous on the cloud side, so the test waits for the cloud to report the
  // link as gone.
  ASSERT_TRUE(eventually(
      [&] { return !call("GET", cloudApi() + "/engines/token", nullptr, ines.token).json.at("connected").as_bool(); }));
  auto after = call("GET", api + "/engines/provider", nullptr, token);
  EXPECT_EQ(after.json.at("url").as_string(), "");
  EXPECT_FALSE(after.json.at("connected").as_bool());
  // After unlinking, the relay closes with 4503, not the 4404 seen after unsharing.
  EXPECT_EQ(relayCloseCode(sharedCloud().server.port(), ines.token, "ext:" + ines.id + "-" + engineId), 4503);
}

}  // namespace
}  // namespace vesklar::test
