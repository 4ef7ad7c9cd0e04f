// The engine relay and the linked engines against Debian's Stockfish, through real servers.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "relay_client.h"
#include "support.h"

namespace vesklar::test {
namespace {

using boost::json::object;
using namespace std::chrono_literals;

// Fixture for relay tests that need the Stockfish binary named by kStockfish.
class EngineRelay : public WithStockfish {};

TEST_F(EngineRelay, AnalysesWithThreeLinesStopsAndStartsAgain) {
  const Account anna = newAccount("Anna Relay", "anna.relay@example.com", "anna password");
  auto status = call("GET", sharedCloud().base() + "/api/engine/status", nullptr, anna.token);
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_TRUE(status.json.at("remote").as_bool());
  // The cloud reports that it runs engines remotely and offers exactly one engine, named "sf".
  EXPECT_EQ(status.json.at("engines").as_array(), boost::json::array{"sf"});

  // Sessions connect to the cloud server's port with the token and engine name in the target.
  RelayClient relay(sharedCloud().server.port(), relayTarget(anna.token, "sf"));
  relay.send("uci");
  std::vector<std::string> handshake;
  ASSERT_TRUE(relay.until("uciok", &handshake));
  EXPECT_TRUE(std::any_of(handshake.begin(), handshake.end(),
                          [](const std::string& line) { return line.starts_with("id name Stockfish"); }));
  // No answer comes to setoption, so the isready/readyok exchange confirms the option was taken
  // before the search starts.
  relay.send("setoption name MultiPV value 3");
  relay.send("isready");
  ASSERT_TRUE(relay.until("readyok"));
  relay.send("position fen r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
  relay.send("go depth 10");
  std::vector<std::string> search;
  ASSERT_TRUE(relay.until("bestmove", &search));
  std::set<std::string> multipv;
  // Nine is the length of " multipv ", so the one character after it is the line's index; e.g.
  // "info depth 10 ... multipv 2 score ..." gives "2". The set therefore only holds single-digit
  // indexes.
  for (const auto& line : search)
    if (line.starts_with("info depth 10 ") && line.find(" pv ") != std::string::npos)
      multipv.insert(line.substr(line.find(" multipv ") + 9, 1));
  EXPECT_EQ(multipv, (std::set<std::string>{"1", "2", "3"}));
  // Each relayed message carries exactly one engine line.
  for (const auto& line : search) EXPECT_EQ(line.find('\n'), std::string::npos);

  // An endless search ends on stop, and the same session searches the next position.
  relay.send("position startpos moves e2e4");
  relay.send("go infinite");
  // Waiting for depth 3 makes sure the search is running, so stop interrupts real work rather than
  // a search that has not started.
  ASSERT_TRUE(relay.until("info depth 3"));
  const auto stopAt = std::chrono::steady_clock::now();
  relay.send("stop");
  ASSERT_TRUE(relay.until("bestmove"));
  // bestmove must follow stop within two seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 2s);
  relay.send("position startpos moves d2d4");
  relay.send("go depth 6");
  std::vector<std::string> second;
  auto best = relay.until("bestmove", &second);
  ASSERT_TRUE(best);
  EXPECT_NE(*best, "bestmove (none)");
}

TEST_F(EngineRelay, RefusesBadSessionsUnknownEnginesAndSmuggledCommands) {
  const Account berta = newAccount("Berta Relay", "berta.relay@example.com", "berta password");
  const unsigned port = sharedCloud().server.port();
  struct Case {
    std::string token, engine;
    int code;
  };
  // Bad or missing tokens close with 4401; unknown names, another engine's name and a local engine
  // id on the cloud all close with 4404 before any message.
  for (const auto& c : {Case{"not-a-token", "sf", 4401}, Case{"", "sf", 4401}, Case{berta.token, "nonsense", 4404},
                        Case{berta.token, "lc0", 4404}, Case{berta.token, "local:1", 4404}}) {
    RelayClient relay(port, relayTarget(c.token, c.engine));
    EXPECT_FALSE(relay.next()) << c.engine;
    EXPECT_EQ(relay.closeCode(), c.code) << c.token << " " << c.engine;
  }

  RelayClient relay(port, relayTarget(berta.token, "sf"));
  relay.send("uci");
  ASSERT_TRUE(relay.until("uciok"));
  // Two commands in one message are refused as a whole; the session goes on.
  relay.send("isready\nquit");
  // The two-line message is answered with a single line starting with "error "; the readyok
  // further down shows the session still works.
  auto refused = relay.next();
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->starts_with("error ")) << *refused;
  // Options that name files on the server are not passed on.
  const std::string logFile = "/tmp/vesklar-relay-log-" + std::to_string(::getpid());
  relay.send("setoption name Debug Log File value " + logFile);
  // The readyok round trip makes sure the setoption line was handled before the file check.
  relay.send("isready");
  ASSERT_TRUE(relay.until("readyok"));
  EXPECT_FALSE(std::filesystem::exists(logFile));
}

TEST_F(EngineRelay, LimitsConcurrentEnginesPerCloudAccount) {
  const Account carla = newAccount("Carla Relay", "carla.relay@example.com", "carla password");
  const unsigned port = sharedCloud().server.port();
  std::vector<std::unique_ptr<RelayClient>> open;
  // Each session waits for readyok, so all three hold a place before the fourth tries.
  for (int i = 0; i < 3; ++i) {
    open.push_back(std::make_unique<RelayClient>(port, relayTarget(carla.token, "sf")));
    open.back()->send("isready");
    ASSERT_TRUE(open.back()->until("readyok"));
  }
  RelayClient fourth(port, relayTarget(carla.token, "sf"));
  EXPECT_FALSE(fourth.next());
  // The fourth concurrent session for the account is closed with 4429 without sending anything.
  EXPECT_EQ(fourth.closeCode(), 4429);
  // A closed session gives its place back.
  open.pop_back();
  for (int attempt = 0;; ++attempt) {
    RelayClient again(port, relayTarget(carla.token, "sf"));
    again.send("isready");
    if (again.until("readyok")) break;
    ASSERT_LT(attempt, 50) << "the place never came back";
    std::this_thread::sleep_for(100ms);
  }
}

TEST_F(EngineRelay, LinksAnEngineOfThisComputerAndAppliesItsStoredValues) {
  const Account dora = newAccount("Dora Local", "dora.local@example.com", "dora password");
  // A local server linked to the cloud, so the account's cloud password signs in here.
  ServerProcess local({"--api-port", "0", "--cloud-url", sharedCloud().base()});
  ASSERT_NE(local.waitReady(), 0u) << local.output();
  const std::string api = local.base() + "/api";
  auto signIn = call("POST", api + "/auth/login",
                     object{{"login", "dora.local@example.com"}, {"password", "dora password"}});
  ASSERT_EQ(signIn.status, 200) << signIn.body;
  const std::string token(signIn.json.at("token").as_string());

  auto detected = call("GET", api + "/engines/detect", nullptr, token);
  ASSERT_EQ(detected.status, 200) << detected.body;
  bool found = false;
  // Detection must list the Stockfish path among the engines it finds.
  for (const auto& e : detected.json.at("engines").as_array()) found = found || e.at("path").as_string() == kStockfish;
  EXPECT_TRUE(found) << detected.body;

  struct BadLink {
    object body;
    int status;
    std::string code;
  };
  // A relative path, a file that is not an engine and a program that does not speak UCI are
  // refused, and the list stays empty afterwards.
  for (const auto& bad : {BadLink{{{"path", "relative/stockfish"}}, 400, "engine_path_invalid"},
                          BadLink{{{"path", "/etc/passwd"}}, 400, "engine_path_invalid"},
                          BadLink{{{"path", "/bin/true"}}, 400, "not_uci_engine"}}) {
    auto answer = call("POST", api + "/engines", bad.body, token);
    EXPECT_EQ(answer.status, bad.status) << answer.body;
    EXPECT_EQ(answer.code(), bad.code);
  }
  EXPECT_TRUE(call("GET", api + "/engines", nullptr, token).json.at("engines").as_array().empty());

  // The padded path is trimmed before linking; the unpadded second request then counts as a
  // duplicate.
  auto linked = call("POST", api + "/engines", object{{"path", std::string(" ") + kStockfish + " "}}, token);
  ASSERT_EQ(linked.status, 201) << linked.body;
  const std::string id(linked.json.at("id").as_string());
  EXPECT_TRUE(std::string(linked.json.at("name").as_string()).starts_with("Stockfish"));
  EXPECT_EQ(call("POST", api + "/engines", object{{"path", kStockfish}}, token).code(), "engine_already_linked");

  // A depth limit of 0 is refused.
  EXPECT_EQ(call("PATCH", api + "/engines/" + id, object{{"limit", object{{"kind", "depth"}, {"value", 0}}}}, token)
                .code(),
            "invalid_engine_limit");
  auto patched = call("PATCH", api + "/engines/" + id,
                      object{{"values", object{{"MultiPV", 2}}}, {"limit", object{{"kind", "depth"}, {"value", 14}}}},
                      token);
  ASSERT_EQ(patched.status, 200) << patched.body;

  auto status = call("GET", api + "/engine/status", nullptr, token);
  ASSERT_EQ(status.status, 200);
  // The status lists this server's linked engines under "local".
  const auto& entry = status.json.at("local").as_array().at(0);
  EXPECT_EQ(entry.at("id").as_string(), id);
  EXPECT_EQ(entry.at("limit").at("value").as_int64(), 14);

  // The server applies the stored values: the client asks for no MultiPV and still gets two lines.
  RelayClient relay(local.port(), relayTarget(token, "local:" + id));
  relay.send("uci");
  ASSERT_TRUE(relay.until("uciok"));
  relay.send("isready");
  ASSERT_TRUE(relay.until("readyok"));
  relay.send("position startpos");
  relay.send("go depth 4");
  std::vector<std::string> lines;
  ASSERT_TRUE(relay.until("bestmove", &lines));
  bool second = false;
  // The client never sent MultiPV, so any " multipv 2 " line shows the stored value of 2 was
  // applied.
  for (const auto& line : lines) second = second || line.find(" multipv 2 ") != std::string::npos;
  EXPECT_TRUE(second);

  EXPECT_EQ(call("DELETE", api + "/engines/" + id, nullptr, token).status, 204);
  // A second delete of the same engine gives 404.
  EXPECT_EQ(call("DELETE", api + "/engines/" + id, nullptr, token).status, 404);
  RelayClient gone(local.port(), relayTarget(token, "local:" + id));
  EXPECT_FALSE(gone.next());
  // A relay to the removed engine closes with 4404 before any message.
  EXPECT_EQ(gone.closeCode(), 4404);
}

}  // namespace
}  // namespace vesklar::test
