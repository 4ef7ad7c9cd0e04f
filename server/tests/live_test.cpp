// Broadcast rounds read as PGN: the round's state through moves, takebacks, files cut mid-write and
// games that go; then a server following a stand-in feed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "live/feeds.h"
#include "live/round.h"
#include "standins.h"
#include "support.h"

namespace vesklar::test {
namespace {

using boost::json::object;

std::string game(const std::string& white, const std::string& black, const std::string& moves,
                 const std::string& result = "*") {
  return "[Event \"Open\"]\n[Round \"1\"]\n[White \"" + white + "\"]\n[Black \"" + black + "\"]\n[Result \"" +
         result + "\"]\n\n" + moves + " " + result + "\n\n";
}

std::string mainLine(const live::RoundGame& g) {
  std::string out;
  for (const auto& n : g.game.nodes)
    if (n.isMainLine) out += (out.empty() ? "" : " ") + n.san;
  return out;
}

TEST(BroadcastRound, FollowsMovesTakebacksCutFilesAndGamesThatGo) {
  live::BroadcastRound round;
  // Each read: the file, then what the round publishes (index: main line @ version), and which changed.
  struct Step {
    const char* what;
    std::string file;
    std::vector<int> changed;
    std::map<int, std::string> shown;  // index -> "moves @version"
  };
  const std::string a1 = game("Anand", "Carlsen", "1. e4 c5");
  const std::string a2 = game("Anand", "Carlsen", "1. e4 c5 2. Nf3");
  const std::string b1 = game("Ding", "Gukesh", "1. d4");
  const std::vector<Step> steps{
      {"first read: places in the file", a1 + b1, {0, 1}, {{0, "e4 c5 @1"}, {1, "d4 @1"}}},
      {"the same file again changes nothing", a1 + b1, {}, {{0, "e4 c5 @1"}, {1, "d4 @1"}}},
      {"a move", a2 + b1, {0}, {{0, "e4 c5 Nf3 @2"}, {1, "d4 @1"}}},
      {"the file reordered keeps the indexes", b1 + a2, {}, {{0, "e4 c5 Nf3 @2"}, {1, "d4 @1"}}},
      {"a file cut mid-write is held", a1 + b1, {}, {{0, "e4 c5 Nf3 @2"}, {1, "d4 @1"}}},
      {"and dropped when the next read is whole", a2 + b1, {}, {{0, "e4 c5 Nf3 @2"}, {1, "d4 @1"}}},
      {"a takeback is held once", a1 + b1, {}, {{0, "e4 c5 Nf3 @2"}, {1, "d4 @1"}}},
      {"and published when the next read agrees", a1 + b1, {0}, {{0, "e4 c5 @3"}, {1, "d4 @1"}}},
      {"a game missing from one read stays", a1, {}, {{0, "e4 c5 @3"}, {1, "d4 @1"}}},
      {"and goes after the second", a1, {1}, {{0, "e4 c5 @3"}, {1, "gone @2"}}},
      {"a correction is published at once", game("Anand", "Carlsen", "1. e4 e5") + b1, {0, 1},
       {{0, "e4 e5 @4"}, {1, "d4 @3"}}},
  };
  std::int64_t now = 1000;
  for (const auto& s : steps) {
    auto outcome = round.apply(s.file, now += 1000);
    EXPECT_TRUE(outcome.readable) << s.what;
    std::sort(outcome.changed.begin(), outcome.changed.end());
    EXPECT_EQ(outcome.changed, s.changed) << s.what;
    std::map<int, std::string> shown;
    for (const auto& [index, g] : round.games())
      shown[index] = (g.gone ? "gone" : mainLine(g)) + " @" + std::to_string(g.version);
    EXPECT_EQ(shown, s.shown) << s.what;
  }
}

TEST(BroadcastRound, LastMoveTimeClocksAndGarbage) {
  live::BroadcastRound round;
  round.apply(game("A", "B", ""), 1000);
  EXPECT_EQ(round.game(0)->lastMoveAt, 0) << "no move yet";
  round.apply(game("A", "B", "1. e4 {[%clk 1:30:00]} e5 {[%clk 1:29:55]}"), 2000);
  round.apply(game("A", "B", "1. e4 {[%clk 1:30:00]} e5 {[%clk 1:29:55]} 2. Nf3 {[%clk 1:29:40] good}"), 3000);
  EXPECT_EQ(round.game(0)->lastMoveAt, 3000);
  // A comment changed, no move: the move time stays.
  round.apply(game("A", "B", "1. e4 {[%clk 1:30:00]} e5 {[%clk 1:29:55]} 2. Nf3 {[%clk 1:29:40] best}"), 4000);
  EXPECT_EQ(round.game(0)->lastMoveAt, 3000);
  const auto clocks = live::lastClocks(round.game(0)->game);
  EXPECT_EQ(clocks.white, 5380);
  EXPECT_EQ(clocks.black, 5395);

  const auto version = round.game(0)->version;
  EXPECT_FALSE(round.apply("<html>502 Bad Gateway</html>", 5000).readable);
  EXPECT_EQ(round.game(0)->version, version);
  EXPECT_TRUE(round.apply("", 6000).readable) << "an empty round is a round without games";
}

TEST(BroadcastFeeds, FoldsNamesForFollowing) {
  EXPECT_EQ(live::foldedWords("Carlsen, Magnus"), (std::vector<std::string>{"carlsen", "magnus"}));
  EXPECT_EQ(live::foldedWords("Vachier-Lagrave,  M."), (std::vector<std::string>{"vachier", "lagrave", "m"}));
  EXPECT_EQ(live::foldedWords("Núñez Çelik"), (std::vector<std::string>{"nunez", "celik"}));
  EXPECT_EQ(live::foldedWords("丁立人"), (std::vector<std::string>{"丁立人"}));
}

// A round's file served with an ETag that follows its text.
struct Feed {
  std::mutex mutex;
  std::string text;
  std::atomic<bool> down{false};
  HttpStandIn server{[this](const std::string&, const std::string&) {
    std::lock_guard lock(mutex);
    if (down) return HttpStandIn::Reply{503, "text/plain", "down", false};
    server.setReplyHeaders("ETag: \"" + std::to_string(std::hash<std::string>{}(text)) + "\"\r\n");
    return HttpStandIn::Reply{200, "application/x-chess-pgn", text, false};
  }};
  void set(const std::string& t) {
    std::lock_guard lock(mutex);
    text = t;
  }
};

// Polls `read` until `done` says yes, for up to five seconds.
template <class Read, class Done>
auto waitUntil(Read read, Done done) {
  auto value = read();
  for (int i = 0; i < 100 && !done(value); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    value = read();
  }
  return value;
}

TEST(LiveBoards, FollowsAFeedAndAnswersTheMosaicAndTheBoard) {
  Feed feed;
  std::string fideGame =
      "[Event \"Masters\"]\n[Round \"3\"]\n[White \"Carlsen, Magnus\"]\n[Black \"Gukesh D\"]\n"
      "[WhiteFideId \"1503014\"]\n[BlackFideId \"46616543\"]\n[Result \"*\"]\n\n1. d4 {[%clk 1:59:50]} *\n\n";
  feed.set(game("Anand, Viswanathan", "Núñez, Pablo", "1. e4 c5") + fideGame);
  ServerProcess server({"--mode", "cloud", "--api-port", "0", "--broadcast-feed", "round-7=" + feed.server.base() + "/r7.pgn",
                        "--broadcast-poll-ms", "100"});
  ASSERT_NE(server.waitReady(), 0u) << server.output();
  const std::string api = server.base() + "/api";
  ASSERT_EQ(call("POST", api + "/auth/register", object{{"name", "Viewer"}, {"email", "v@example.com"}, {"password", "viewer password"}}).status, 201);
  const std::string token(call("POST", api + "/auth/login", object{{"login", "v@example.com"}, {"password", "viewer password"}})
                              .json.at("token").as_string());

  // The mosaic: a name followed as text matches by its words, a FIDE id by the tags.
  const object followed{{"players", boost::json::array{"nunez pablo", "Nobody"}},
                        {"followed", boost::json::array{object{{"fideId", 46616543}}}}};
  auto boards = waitUntil([&] { return call("POST", api + "/directe/boards", followed, token); },
                          [](const Answer& a) { return a.status == 200 && a.json.at("indexing").at("pending") == 0; });
  ASSERT_EQ(boards.status, 200) << boards.body;
  const auto& entries = boards.json.at("boards").as_array();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].at("player"), "nunez pablo");
  ASSERT_EQ(entries[0].at("boards").as_array().size(), 1u);
  const auto& tile = entries[0].at("boards").at(0);
  EXPECT_EQ(tile.at("ref"), boost::json::parse(R"({"provider":"pgn","roundId":"round-7","gameIndex":0})"));
  EXPECT_EQ(tile.at("lastMoveSan"), "c5");
  EXPECT_EQ(tile.at("sideToMove"), "w");
  EXPECT_TRUE(entries[1].at("boards").as_array().empty());
  EXPECT_EQ(entries[2].at("player"), "fide:46616543");
  EXPECT_EQ(entries[2].at("boards").at(0).at("whiteClock"), 7190.0);
  EXPECT_EQ(boards.json.at("degraded"), false);

  // A move reaches the board; the feed is asked with the ETag it gave, never by date.
  feed.set(game("Anand, Viswanathan", "Núñez, Pablo", "1. e4 c5 2. Nf3") + fideGame);
  auto board = waitUntil([&] { return call("GET", api + "/directe/board/pgn/round-7/0", nullptr, token); },
                         [](const Answer& a) { return a.status == 200 && a.json.at("game").at("nodes").as_array().size() == 3; });
  ASSERT_EQ(board.json.at("game").at("nodes").as_array().size(), 3u) << board.body;
  EXPECT_EQ(board.json.at("game").at("white"), "Anand, Viswanathan");
  EXPECT_TRUE(board.json.at("game").at("lastMoveAt").is_int64());
  EXPECT_TRUE(board.json.at("serverNow").is_int64());
  const std::string head = feed.server.lastHead("/r7.pgn");
  EXPECT_NE(head.find("If-None-Match: \""), std::string::npos) << head;
  EXPECT_EQ(head.find("If-Modified-Since"), std::string::npos) << head;
  auto pgn = call("GET", api + "/directe/board-pgn/pgn/round-7/0", nullptr, token);
  ASSERT_EQ(pgn.status, 200);
  EXPECT_NE(std::string(pgn.json.at("pgn").as_string()).find("2. Nf3"), std::string::npos);

  // Streams: the state at once, then each change only to its own game's viewers; a game that leaves
  // the round says so.
  const std::string streamPath = "/api/directe/board-stream/pgn/round-7/";
  EventStreamClient first(server.port(), streamPath + "0?token=" + token);
  EventStreamClient second(server.port(), streamPath + "1?token=" + token);
  ASSERT_TRUE(first.waitFor("event: board", 3000)) << first.received();
  ASSERT_TRUE(second.waitFor("event: board", 3000)) << second.received();
  EXPECT_NE(first.received().find("\"san\":\"Nf3\""), std::string::npos);
  feed.set(game("Anand, Viswanathan", "Núñez, Pablo", "1. e4 c5 2. Nf3 d6") + fideGame);
  ASSERT_TRUE(first.waitFor("\"san\":\"d6\"", 5000)) << first.received();
  EXPECT_EQ(second.received().find("\"san\":\"d6\""), std::string::npos);
  feed.set(fideGame);
  ASSERT_TRUE(first.waitFor("event: gone", 5000)) << first.received();
  EXPECT_EQ(second.received().find("event: gone"), std::string::npos);
  EXPECT_EQ(call("GET", server.base() + streamPath + "0?token=" + token).code(), "board_not_found");
  EXPECT_EQ(call("GET", api + streamPath.substr(4) + "1").status, 401);
  EXPECT_EQ(call("GET", api + streamPath.substr(4) + "1?token=forged").status, 401);

  // The feed down: the last state stays, the mosaic says so.
  feed.down = true;
  boards = waitUntil([&] { return call("POST", api + "/directe/boards", followed, token); },
                     [](const Answer& a) { return a.status == 200 && a.json.at("degraded") == true; });
  EXPECT_EQ(boards.json.at("degradedSources"), boost::json::parse(R"(["pgn:round-7"])"));
  EXPECT_EQ(call("GET", api + "/directe/board/pgn/round-7/1", nullptr, token).json.at("game").at("nodes").as_array().size(), 1u);

  // Bad input changes nothing and says what was wrong.
  struct Case {
    const char* method;
    std::string path;
    boost::json::value body;
    int status;
    const char* code;
  };
  const std::string longName(81, 'x');
  for (const auto& c : std::vector<Case>{
           {"GET", "/directe/board/lichess/round-7/0", nullptr, 400, "invalid_board_ref"},
           {"GET", "/directe/board/pgn/round-7/-1", nullptr, 400, "invalid_board_ref"},
           {"GET", "/directe/board/pgn/round-7/x", nullptr, 400, "invalid_board_ref"},
           {"GET", "/directe/board-pgn/pgn/round-7/1.5", nullptr, 400, "invalid_board_ref"},
           {"GET", "/directe/board/pgn/round-8/0", nullptr, 404, "board_not_found"},
           {"GET", "/directe/board/pgn/round-7/9", nullptr, 404, "board_not_found"},
           {"GET", "/directe/board-pgn/pgn/round-7/9", nullptr, 404, "board_not_found"},
           {"POST", "/directe/boards", object{{"players", "Carlsen"}}, 400, "invalid_parameter"},
           {"POST", "/directe/boards", object{{"players", boost::json::array{longName}}}, 400, "invalid_parameter"},
           {"POST", "/directe/boards", object{{"players", boost::json::array{1}}}, 400, "invalid_parameter"},
           {"POST", "/directe/boards", object{{"followed", boost::json::array{object{{"fideId", 0}}}}}, 400, "invalid_parameter"},
           {"POST", "/directe/boards", object{{"followed", boost::json::array{object{{"fideId", "1503014"}}}}}, 400, "invalid_parameter"},
       }) {
    auto a = call(c.method, api + c.path, c.body, token);
    EXPECT_EQ(a.status, c.status) << c.path << " " << a.body;
    EXPECT_EQ(a.code(), c.code) << c.path;
  }
  boost::json::array tooMany;
  for (int i = 0; i < 201; ++i) tooMany.push_back(boost::json::value("p" + std::to_string(i)));
  EXPECT_EQ(call("POST", api + "/directe/boards", object{{"players", tooMany}}, token).status, 400);
  EXPECT_EQ(call("GET", api + "/directe/board/pgn/round-7/0").status, 401);
  EXPECT_EQ(server.shutdown(), 0);
}

}  // namespace
}  // namespace vesklar::test
