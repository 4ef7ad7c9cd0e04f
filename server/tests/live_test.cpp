// Broadcast rounds read as PGN: the round's state through moves, takebacks, files cut mid-write and
// games that go; then a server following a stand-in feed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include <zip.h>

#include "db/connection.h"
#include "live/feeds.h"
#include "live/round.h"
#include "players/fide_list.h"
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

// Joins the SAN of the nodes flagged as main line with single spaces, so side variations are left
// out and a game with no moves gives an empty string.
std::string mainLine(const live::RoundGame& g) {
  std::string out;
  for (const auto& n : g.game.nodes)
    if (n.isMainLine) out += (out.empty() ? "" : " ") + n.san;
  return out;
}

// Each step is applied at a read time 1000 later than the one before, so every apply sees a
// strictly later clock.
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
  // The versions trace the hold rules. Game 0 goes from 1 to 2 when Nf3 appears. A shorter main
  // line is held, whether it comes from a cut file or a takeback, and is published only when a
  // second read in a row agrees, which takes game 0 to 3. A changed move (c5 becomes e5) is
  // published at once as 4. Game 1 goes at version 2 after two reads without it, then comes back
  // as 3, so a version keeps rising across the gone state.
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
  // Starts at 1000 and is increased before each apply, so the first read happens at 2000.
  std::int64_t now = 1000;
  for (const auto& s : steps) {
    auto outcome = round.apply(s.file, now += 1000);
    EXPECT_TRUE(outcome.readable) << s.what;
    // The order of the changed indexes is not part of the expectation, so both sides are compared
    // sorted.
    std::sort(outcome.changed.begin(), outcome.changed.end());
    EXPECT_EQ(outcome.changed, s.changed) << s.what;
    std::map<int, std::string> shown;
    // Builds the same "moves @version" form the steps use, with "gone" in place of the moves once
    // a game has left the round.
    for (const auto& [index, g] : round.games())
      shown[index] = (g.gone ? "gone" : mainLine(g)) + " @" + std::to_string(g.version);
    EXPECT_EQ(shown, s.shown) << s.what;
  }
}

// Checks how the last-move time and the clocks follow the text, and that a read which is not PGN
// leaves the round untouched.
TEST(BroadcastRound, LastMoveTimeClocksAndGarbage) {
  live::BroadcastRound round;
  // A game without moves yet; its last-move time must stay 0 rather than take the read time 1000.
  round.apply(game("A", "B", ""), 1000);
  EXPECT_EQ(round.game(0)->lastMoveAt, 0) << "no move yet";
  round.apply(game("A", "B", "1. e4 {[%clk 1:30:00]} e5 {[%clk 1:29:55]}"), 2000);
  // Nf3 is the first new move since the read at 2000, so the read time 3000 becomes the last-move
  // time; the text after the clock tag in the comment must not stop the clock from being read.
  round.apply(game("A", "B", "1. e4 {[%clk 1:30:00]} e5 {[%clk 1:29:55]} 2. Nf3 {[%clk 1:29:40] good}"), 3000);
  EXPECT_EQ(round.game(0)->lastMoveAt, 3000);
  // A comment changed, no move: the move time stays.
  round.apply(game("A", "B", "1. e4 {[%clk 1:30:00]} e5 {[%clk 1:29:55]} 2. Nf3 {[%clk 1:29:40] best}"), 4000);
  // Only the comment text changed between the two reads, so the read at 4000 must not move the
  // time.
  EXPECT_EQ(round.game(0)->lastMoveAt, 3000);
  // Takes each side's last clock tag: white's is on Nf3, 1:29:40 = 3600 + 29·60 + 40 = 5380
  // seconds; black's is on e5, 1:29:55 = 5395 seconds.
  const auto clocks = live::lastClocks(round.game(0)->game);
  EXPECT_EQ(clocks.white, 5380);
  EXPECT_EQ(clocks.black, 5395);

  const auto version = round.game(0)->version;
  // An HTML error page is not a readable round; the version read just before must survive it.
  EXPECT_FALSE(round.apply("<html>502 Bad Gateway</html>", 5000).readable);
  EXPECT_EQ(round.game(0)->version, version);
  EXPECT_TRUE(round.apply("", 6000).readable) << "an empty round is a round without games";
}

// The expectations show the folding: lower case, splitting at commas, spaces, hyphens and periods
// with empty pieces dropped, accented Latin letters reduced to plain ones, and a name in another
// script kept as a single word.
TEST(BroadcastFeeds, FoldsNamesForFollowing) {
  EXPECT_EQ(live::foldedWords("Carlsen, Magnus"), (std::vector<std::string>{"carlsen", "magnus"}));
  EXPECT_EQ(live::foldedWords("Vachier-Lagrave,  M."), (std::vector<std::string>{"vachier", "lagrave", "m"}));
  EXPECT_EQ(live::foldedWords("Núñez Çelik"), (std::vector<std::string>{"nunez", "celik"}));
  EXPECT_EQ(live::foldedWords("丁立人"), (std::vector<std::string>{"丁立人"}));
}

// A round's file served with an ETag that follows its text, answering 304 to a request naming it.
struct Feed {
  // Guards text, because the server thread reads it in the handler while the test thread calls
  // set.
  std::mutex mutex;
  std::string text;
  // While true every request gets a 503, checked before any ETag is chosen.
  std::atomic<bool> down{false};
  // The handler HttpStandIn calls for each request, given the request's target as its second
  // argument.
  HttpStandIn server{[this](const std::string&, const std::string& target) {
    std::lock_guard lock(mutex);
    if (down) return HttpStandIn::Reply{503, "text/plain", "down", false};
    // The ETag is the quoted hash of the text being served, so it changes when set replaces the
    // text and stays the same while the text does.
    const std::string etag = "\"" + std::to_string(std::hash<std::string>{}(text)) + "\"";
    // Sent with this reply, so the next request can name the ETag in If-None-Match.
    server.setReplyHeaders("ETag: " + etag + "\r\n");
    // A 304 with no body only when the last request head for this target names the current ETag; a
    // stale ETag gets the full text with a 200.
    if (server.lastHead(target).find("If-None-Match: " + etag) != std::string::npos)
      return HttpStandIn::Reply{304, "text/plain", "", false};
    return HttpStandIn::Reply{200, "application/x-chess-pgn", text, false};
  }};
  // Replaces the served text under the lock, so a request never sees it half written.
  void set(const std::string& t) {
    std::lock_guard lock(mutex);
    text = t;
  }
};

// Polls `read` until `done` says yes, for up to five seconds.
template <class Read, class Done>
auto waitUntil(Read read, Done done) {
  // The first read happens at once; then up to 100 more follow, 50 ms apart, so about five seconds
  // in all.
  auto value = read();
  for (int i = 0; i < 100 && !done(value); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    value = read();
  }
  // Returns the last value read even when done never said yes, so each caller asserts on the
  // result and prints it when the wait ran out.
  return value;
}

// A change reaches each of its game's viewers as the same frame; a viewer that has not written its
// pending board yet holds only the newest one, and other games' viewers get nothing.
TEST(BroadcastFeeds, OneFramePerChangeAndOnlyTheNewestPendingBoard) {
  Feed feed;
  feed.set(game("Anand", "Carlsen", "1. e4") + game("Ding", "Gukesh", "1. d4"));
  // An hour between polls; the test drives every read itself through readAll.
  live::BroadcastFeeds feeds({{"r1", feed.server.base() + "/r1.pgn"}}, std::chrono::hours(1));
  feeds.readAll();
  auto first = std::make_shared<http::EventStream>(), second = std::make_shared<http::EventStream>(),
       other = std::make_shared<http::EventStream>();
  // watch registers a viewer of one game of one round and answers false when the round has no game
  // at that index.
  ASSERT_TRUE(feeds.watch("r1", 0, first));
  ASSERT_TRUE(feeds.watch("r1", 0, second));
  ASSERT_TRUE(feeds.watch("r1", 1, other));
  EXPECT_FALSE(feeds.watch("r1", 2, other)) << "no such game";
  // Each viewer gets exactly one frame with the current state as soon as it watches; taking it
  // here leaves the streams empty for the counts below.
  for (auto* s : {&first, &second, &other}) ASSERT_EQ((*s)->take().size(), 1u) << "the state at once";

  feed.set(game("Anand", "Carlsen", "1. e4 c5") + game("Ding", "Gukesh", "1. d4"));
  feeds.readAll();
  feed.set(game("Anand", "Carlsen", "1. e4 c5 2. Nf3") + game("Ding", "Gukesh", "1. d4"));
  feeds.readAll();
  // Two reads each brought a move while neither viewer took its frames, so each holds a single
  // pending frame, the newer one.
  const auto a = first->take(), b = second->take();
  ASSERT_EQ(a.size(), 1u) << "two moves while unread: one pending board";
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0], b[0]) << "one frame for every viewer";
  EXPECT_NE(a[0].find("\"san\":\"Nf3\""), std::string::npos) << a[0];
  // The frame's id is the game's version: 1 at the first read, 2 after c5, 3 after Nf3.
  EXPECT_EQ(a[0].rfind("event: board\nid: 3\n", 0), 0u) << a[0];
  EXPECT_TRUE(other->take().empty()) << "another game's viewer";

  // Game 0 leaves the file; it takes two reads, because a game missing from only one read stays in
  // the round.
  feed.set(game("Ding", "Gukesh", "1. d4"));
  feeds.readAll();
  feeds.readAll();
  const auto gone = first->take();
  ASSERT_EQ(gone.size(), 1u);
  // The whole gone frame, with an empty JSON object as its data.
  EXPECT_EQ(gone[0], "event: gone\ndata: {}\n\n");
}

// Lichess's broadcast API as a stand-in, answering in the shapes Lichess does with data written here:
// a round's PGN export (with an ETag), the round's JSON naming its tournament, the tournament's JSON
// with its rounds, and the tournament's players with their standings. A target may be made to fail.
struct LichessStandIn {
  // Guards pgn, players and failing, which the server thread reads while the test thread changes
  // them; one test also takes it directly to replace players.
  std::mutex mutex;
  std::string pgn;
  // The tournament's player list with standings; the third entry has only a name, games played,
  // score and rank, with no rating, title or FIDE id.
  std::string players = R"([
    {"name":"Carlsen, Magnus","title":"GM","rating":2830,"fideId":1503014,"fed":"NOR","played":2,"score":1.5,"performance":2901,"rank":1},
    {"name":"Gukesh D","title":"GM","rating":2780,"fideId":46616543,"fed":"IND","played":2,"score":1,"performance":2790,"rank":2},
    {"name":"Roca, Dani","played":2,"score":0.5,"rank":3}])";
  std::map<std::string, HttpStandIn::Reply> failing;  // target -> the reply it gives instead
  HttpStandIn server{[this](const std::string&, const std::string& target) {
    std::lock_guard lock(mutex);
    // A reply set through fail wins over every route below, for that target only.
    if (auto f = failing.find(target); f != failing.end()) return f->second;
    // The round's PGN export, with an ETag and 304 handling the same as in Feed.
    if (target == "/api/broadcast/round/abcd1234.pgn") {
      const std::string etag = "\"" + std::to_string(std::hash<std::string>{}(pgn)) + "\"";
      server.setReplyHeaders("ETag: " + etag + "\r\n");
      if (server.lastHead(target).find("If-None-Match: " + etag) != std::string::npos)
        return HttpStandIn::Reply{304, "application/x-chess-pgn", "", false};
      return HttpStandIn::Reply{200, "application/x-chess-pgn", pgn, false};
    }
    // Resets the extra reply headers for the JSON routes below.
    server.setReplyHeaders("");
    // The round's JSON, which names its tournament and that tournament's public page.
    if (target == "/api/broadcast/-/-/abcd1234")
      return HttpStandIn::Reply{200, "application/json",
                                R"({"round":{"id":"abcd1234","name":"Round 3","slug":"round-3","ongoing":true},
                                    "tour":{"id":"tourAAAA","name":"Masters 2026","slug":"masters-2026",
                                            "url":"https://lichess.org/broadcast/masters-2026/tourAAAA"}})",
                                false};
    // The tournament's JSON: five rounds, which is where a total of five rounds comes from.
    if (target == "/api/broadcast/tourAAAA")
      return HttpStandIn::Reply{200, "application/json",
                                R"({"tour":{"id":"tourAAAA","name":"Masters 2026"},
                                    "rounds":[{"id":"r1"},{"id":"r2"},{"id":"abcd1234"},{"id":"r4"},{"id":"r5"}]})",
                                false};
    if (target == "/broadcast/tourAAAA/players") return HttpStandIn::Reply{200, "application/json", players, false};
    // Every other target gets a 404 with an error object.
    return HttpStandIn::Reply{404, "application/json", R"({"error":"Not found"})", false};
  }};
  void set(const std::string& text) {
    std::lock_guard lock(mutex);
    pgn = text;
  }
  // From now on the target answers with this reply in place of its usual one, until mend.
  void fail(const std::string& target, HttpStandIn::Reply reply) {
    std::lock_guard lock(mutex);
    failing[target] = std::move(reply);
  }
  // Clears every failure set through fail, so each target answers normally again.
  void mend() {
    std::lock_guard lock(mutex);
    failing.clear();
  }
};

// A round as Lichess exports it: the tournament and round in Event, board numbers in Round, FIDE ids.
std::string lichessGame(const std::string& moves, const std::string& result = "*") {
  // Round "3.1" carries the board number after the round, and both players have FIDE ids and
  // ratings in the tags.
  return "[Event \"Masters 2026 | Round 3\"]\n[Site \"https://lichess.org/broadcast/masters-2026/round-3/abcd1234\"]\n"
         "[Round \"3.1\"]\n[White \"Carlsen, Magnus\"]\n[Black \"Gukesh D\"]\n[WhiteElo \"2830\"]\n[BlackElo \"2780\"]\n"
         "[WhiteFideId \"1503014\"]\n[BlackFideId \"46616543\"]\n[Result \"" + result + "\"]\n\n" + moves + " " + result + "\n\n\n";
}

// Reads board 0 of the Lichess round as JSON and joins the SAN of every node it lists; "none" when
// the round has no such board.
std::string lichessMoves(const live::BroadcastFeeds& feeds) {
  auto game = feeds.board("lichess:abcd1234", 0);
  if (!game) return "none";
  std::string out;
  for (const auto& n : game->at("nodes").as_array()) out += (out.empty() ? "" : " ") + std::string(n.at("san").as_string());
  return out;
}

// A Lichess round follows the same rules as a PGN file (moves, versions, takebacks); what the provider
// does on its own is asked and checked here: its addresses, its standings, its failures.
TEST(LichessRounds, ReadsTheRoundAndTheStandingsTheTournamentReports) {
  LichessStandIn lichess;
  lichess.set(lichessGame("1. d4 {[%clk 1:59:50]} d5"));
  // The provider's base URL is passed with a trailing slash here and without one in the next test,
  // and both forms must work.
  live::BroadcastFeeds feeds({{"lichess:abcd1234", ""}}, std::chrono::hours(1), lichess.server.base() + "/");
  feeds.readAll();
  EXPECT_EQ(lichessMoves(feeds), "d4 d5");
  const std::vector<live::FollowedEntry> gukesh{{"fide:46616543", 46616543, ""}};
  const auto boards = feeds.boards(gukesh, 0);
  // The first board of the first followed entry.
  const auto& tile = boards.at("boards").at(0).at("boards").at(0);
  EXPECT_EQ(tile.at("ref"), boost::json::parse(R"({"provider":"lichess","roundId":"abcd1234","gameIndex":0})"));
  EXPECT_EQ(tile.at("boardId"), "lichess:abcd1234:0");
  EXPECT_EQ(feeds.feeds().at(0).provider, "lichess");
  EXPECT_EQ(feeds.feeds().at(0).roundId, "abcd1234");

  // The standings are Lichess's, not counted from the one game read here; the tournament is the one
  // Lichess names (the Event tag also carries the round).
  auto event = feeds.recent(gukesh).at("players").at(0).at("event");
  EXPECT_EQ(event.at("tournament"), "Masters 2026");
  EXPECT_EQ(event.at("standingsSource"), "lichess");
  EXPECT_EQ(event.at("points"), 1.0);
  EXPECT_EQ(event.at("rank"), 2);
  EXPECT_EQ(event.at("players"), 3);
  EXPECT_EQ(event.at("performance"), 2790);
  // Five is the length of the rounds array in the tournament's JSON.
  EXPECT_EQ(event.at("totalRounds"), 5);
  EXPECT_EQ(event.at("url"), "https://lichess.org/broadcast/masters-2026/tourAAAA");
  ASSERT_EQ(event.at("standings").as_array().size(), 3u);
  // The followed player is the second entry of the list, so that entry is the one flagged as the
  // caller's.
  EXPECT_EQ(event.at("standings").at(1).at("me"), true);
  EXPECT_EQ(event.at("standings").at(0).at("name"), "Carlsen, Magnus");

  // Read with the round: again only when a result changed, not at every poll.
  feeds.readAll();
  lichess.set(lichessGame("1. d4 d5 2. c4"));
  feeds.readAll();
  EXPECT_EQ(lichess.server.hits("/broadcast/tourAAAA/players"), 1);
  // Only a changed result makes the next read ask for the player list again, bringing the count to
  // two.
  lichess.set(lichessGame("1. d4 d5 2. c4", "0-1"));
  feeds.readAll();
  EXPECT_EQ(lichess.server.hits("/broadcast/tourAAAA/players"), 2);
  // The round is asked for with the ETag from an earlier reply.
  EXPECT_NE(lichess.server.lastHead("/api/broadcast/round/abcd1234.pgn").find("If-None-Match: \""), std::string::npos);

  // Failures of the round's read keep the last state and mark Lichess as the source not answering;
  // the next good read clears it.
  struct Failure {
    const char* what;
    HttpStandIn::Reply reply;
  };
  // Each case makes the round's PGN fail in a different way: a 404, an error status, a 200 with a
  // body that holds no game, and a connection closed without an answer.
  for (const auto& f : std::vector<Failure>{
           {"a round Lichess does not know", {404, "application/json", R"({"error":"Not found"})", false}},
           {"an error status", {503, "text/html", "<html>Service unavailable</html>", false}},
           {"a body that holds no game", {200, "application/x-chess-pgn", "<html>maintenance</html>", false}},
           {"a connection dropped unanswered", {200, "", "", true}},
       }) {
    lichess.fail("/api/broadcast/round/abcd1234.pgn", f.reply);
    feeds.readAll();
    const auto failed = feeds.boards(gukesh, 0);
    // The board answer as a whole is marked degraded, with Lichess as the one source not
    // answering.
    EXPECT_EQ(failed.at("degraded"), true) << f.what;
    EXPECT_EQ(failed.at("degradedSources"), boost::json::parse(R"(["lichess"])")) << f.what;
    // The round keeps the state of its last good read through the failure.
    EXPECT_EQ(lichessMoves(feeds), "d4 d5 c4") << f.what;
    EXPECT_EQ(feeds.feeds().at(0).degraded, true) << f.what;
    // After the failure is cleared, a new move makes the next read a 200 that changes the round,
    // which must clear the degraded mark.
    lichess.mend();
    lichess.set(lichessGame("1. d4 d5 2. c4 e6", "*"));
    feeds.readAll();
    EXPECT_EQ(feeds.boards(gukesh, 0).at("degraded"), false) << f.what;
    EXPECT_EQ(lichessMoves(feeds), "d4 d5 c4 e6") << f.what;
    // The main line gets shorter and the result changes together.
    lichess.set(lichessGame("1. d4 d5 2. c4", "0-1"));  // a correction back: published at once
    // Two reads leave the round at "d4 d5 c4", the state the next case expects to survive its
    // failure.
    feeds.readAll();
    feeds.readAll();
  }
}

// Standings that cannot be read leave the games as read and the standings counted; they are asked for
// again at the next read until they come.
TEST(LichessRounds, StandingsThatFailAreCountedUntilLichessAnswers) {
  LichessStandIn lichess;
  lichess.set(lichessGame("1. e4 e5", "1/2-1/2"));
  // The player list answers with JSON that is not a list or with HTML, or the round's JSON names
  // no usable tournament (an empty round and a tournament id of "../x") or fails with a 500.
  for (const auto& [target, reply] : std::vector<std::pair<std::string, HttpStandIn::Reply>>{
           {"/broadcast/tourAAAA/players", {200, "application/json", R"({"players":"not a list"})", false}},
           {"/broadcast/tourAAAA/players", {200, "text/html", "<html>", false}},
           {"/api/broadcast/-/-/abcd1234", {200, "application/json", R"({"round":{},"tour":{"id":"../x"}})", false}},
           {"/api/broadcast/-/-/abcd1234", {500, "text/plain", "oops", false}},
       }) {
    // A new BroadcastFeeds for each case, so no standings are left over from the case before.
    live::BroadcastFeeds feeds({{"lichess:abcd1234", ""}}, std::chrono::hours(1), lichess.server.base());
    // The failure is in place before the first read, so Lichess standings have never been read.
    lichess.fail(target, reply);
    feeds.readAll();
    const std::vector<live::FollowedEntry> carlsen{{"fide:1503014", 1503014, ""}};
    auto event = feeds.recent(carlsen).at("players").at(0).at("event");
    EXPECT_EQ(lichessMoves(feeds), "e4 e5") << target;
    EXPECT_EQ(feeds.boards(carlsen, 0).at("degraded"), false) << target;
    // Counted from the one drawn game: half a point for the player, and a table holding only the
    // game's two players.
    EXPECT_EQ(event.at("standingsSource"), "counted") << target;
    EXPECT_EQ(event.at("points"), 0.5) << target;
    EXPECT_EQ(event.at("standings").as_array().size(), 2u) << target;
    lichess.mend();
    feeds.readAll();  // the round unchanged (a 304): the standings are still due
    event = feeds.recent(carlsen).at("players").at(0).at("event");
    EXPECT_EQ(event.at("standingsSource"), "lichess") << target;
    // Lichess's score for this player, read once the failure is cleared, even though the round
    // itself answered 304.
    EXPECT_EQ(event.at("points"), 1.5) << target;
  }
}

// A route called with a body, and the status and code it must answer ("" for an answer without one).
struct RouteCase {
  const char* method;
  std::string path;
  boost::json::value body;
  int status;
  const char* code;
};

// Calls each route with the given token and checks its status; the code is checked only when the
// expected code is not empty, which the test of its first character decides.
void expectAnswers(const std::string& api, const std::string& token, const std::vector<RouteCase>& cases) {
  for (const auto& c : cases) {
    auto a = call(c.method, api + c.path, c.body, token);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path << " " << a.body;
    if (*c.code) {
      EXPECT_EQ(a.code(), c.code) << c.method << " " << c.path;
    }
  }
}

// Through the server: Lichess rounds by command line or by an administrator, their boards by provider.
TEST(LichessRounds, TheServerFollowsLichessRoundsByTheirIds) {
  LichessStandIn lichess;
  lichess.set(lichessGame("1. d4 d5"));
  // Polls every 100 ms; the --system-admin email is the one registered below.
  ServerProcess server({"--mode", "cloud", "--api-port", "0", "--broadcast-feed", "lichess:abcd1234", "--lichess-url",
                        lichess.server.base(), "--broadcast-poll-ms", "100", "--system-admin", "admin@example.com"});
  ASSERT_NE(server.waitReady(), 0u) << server.output();
  const std::string api = server.base() + "/api";
  // Registering with the --system-admin email makes this account an administrator, which the feed
  // routes below rely on.
  ASSERT_EQ(call("POST", api + "/auth/register", object{{"name", "Admin"}, {"email", "admin@example.com"}, {"password", "admin password"}}).status, 201);
  const std::string admin(call("POST", api + "/auth/login", object{{"login", "admin@example.com"}, {"password", "admin password"}})
                              .json.at("token").as_string());
  // Waits for the server's first read of the round; board routes take the provider, the round id
  // and the game index.
  auto board = waitUntil([&] { return call("GET", api + "/directe/board/lichess/abcd1234/0", nullptr, admin); },
                         [](const Answer& a) { return a.status == 200; });
  ASSERT_EQ(board.status, 200) << board.body;
  EXPECT_EQ(board.json.at("game").at("nodes").as_array().size(), 2u);
  EXPECT_EQ(call("GET", api + "/directe/board-pgn/lichess/abcd1234/0", nullptr, admin).status, 200);
  auto recent = waitUntil(
      [&] { return call("POST", api + "/directe/recent", object{{"followed", boost::json::array{object{{"fideId", 1503014}}}}}, admin); },
      [](const Answer& a) { return a.status == 200 && a.json.at("players").at(0).at("event").is_object(); });
  ASSERT_EQ(recent.status, 200) << recent.body;
  EXPECT_EQ(recent.json.at("players").at(0).at("event").at("rank"), 1) << recent.body;

  // Rounds are told apart by provider: the same round id asked for as a PGN feed is not found, an
  // unknown provider or a round id with a colon is a bad reference, a Lichess feed given a URL is
  // refused, and a command-line round can be neither added again nor removed. A DELETE without a
  // provider query does not find the Lichess round added just above; with a provider it does.
  expectAnswers(api, admin, {
           {"GET", "/directe/board/pgn/abcd1234/0", nullptr, 404, "board_not_found"},
           {"GET", "/directe/board/chesscom/abcd1234/0", nullptr, 400, "invalid_board_ref"},
           {"GET", "/directe/board/lichess/abcd1234/7", nullptr, 404, "board_not_found"},
           {"GET", "/directe/board/lichess/ab:cd/0", nullptr, 400, "invalid_board_ref"},
           {"POST", "/directe/feeds", object{{"provider", "chesscom"}, {"roundId", "efgh5678"}}, 400, "invalid_feed_provider"},
           {"POST", "/directe/feeds", object{{"provider", "lichess"}, {"roundId", "efgh5678"}, {"url", "http://127.0.0.1:9/x.pgn"}}, 400, "invalid_feed_url"},
           {"POST", "/directe/feeds", object{{"provider", "lichess"}, {"roundId", "abcd1234"}}, 409, "feed_taken"},
           {"POST", "/directe/feeds", object{{"provider", "lichess"}, {"roundId", "efgh5678"}}, 201, ""},
           {"DELETE", "/directe/feeds/abcd1234?provider=lichess", nullptr, 409, "feed_fixed"},
           {"DELETE", "/directe/feeds/efgh5678", nullptr, 404, "feed_not_found"},
           {"DELETE", "/directe/feeds/efgh5678?provider=other", nullptr, 400, "invalid_feed_provider"},
           {"DELETE", "/directe/feeds/efgh5678?provider=lichess", nullptr, 204, ""},
       });
  // Only the command-line Lichess round is left, since the one added above was deleted.
  auto feeds = call("GET", api + "/directe/feeds", nullptr, admin);
  ASSERT_EQ(feeds.json.at("feeds").as_array().size(), 1u) << feeds.body;
  EXPECT_EQ(feeds.json.at("feeds").at(0).at("provider"), "lichess");
  // A Lichess round has no URL of its own in the list.
  EXPECT_EQ(feeds.json.at("feeds").at(0).at("url"), nullptr);
  EXPECT_EQ(server.shutdown(), 0);
}

// Two instances on one database: the one reading the Lichess round stores the standings it read, the
// other shows them too (its games, read from the database, still carry the players' FIDE ids), and both
// follow when Lichess reports new ones.
TEST(LichessRounds, BothInstancesShowTheStandingsOneOfThemRead) {
  LichessStandIn lichess;
  lichess.set(lichessGame("1. d4 d5"));
  TempDir dir;
  // The holder runs the database cluster on this port from its own data directory.
  const unsigned pgPort = freePort();
  ServerProcess holder({"--mode", "cloud", "--api-port", "0", "--data-dir", dir.path + "/pg", "--pg-port",
                        std::to_string(pgPort)});
  ASSERT_NE(holder.waitReady(), 0u) << holder.output();
  // The cluster's password, with trailing newlines removed so the database URL built from it is
  // exact.
  std::string password = readFile(dir.path + "/pg/vesklar-db.secret");
  while (!password.empty() && password.back() == '\n') password.pop_back();
  // Both instances get the same arguments and so share the holder's database and the same Lichess
  // round.
  const std::vector<std::string> args{
      "--mode", "cloud", "--api-port", "0",
      "--database-url", "postgresql://vesklar:" + password + "@127.0.0.1:" + std::to_string(pgPort) + "/vesklar",
      "--broadcast-feed", "lichess:abcd1234", "--lichess-url", lichess.server.base(), "--broadcast-poll-ms", "100"};
  ServerProcess first(args), second(args);
  ASSERT_NE(first.waitReady(), 0u) << first.output();
  ASSERT_NE(second.waitReady(), 0u) << second.output();
  // The account is registered on the holder; the tokens it gives are used against both instances,
  // which share the database.
  ASSERT_EQ(call("POST", holder.base() + "/api/auth/register",
                 object{{"name", "Viewer"}, {"email", "v@example.com"}, {"password", "viewer password"}})
                .status,
            201);
  const std::string token(call("POST", holder.base() + "/api/auth/login",
                               object{{"login", "v@example.com"}, {"password", "viewer password"}})
                              .json.at("token").as_string());
  const object gukesh{{"followed", boost::json::array{object{{"fideId", 46616543}}}}};
  // Waits until the server shows Lichess standings in which the followed player has the wanted
  // rank; returns the event, or the answer's body as a string so a failed assertion can print it.
  auto rankOn = [&](ServerProcess& server, int wanted) {
    auto a = waitUntil([&] { return call("POST", server.base() + "/api/directe/recent", gukesh, token); },
                       [&](const Answer& a) {
                         if (a.status != 200) return false;
                         const auto& event = a.json.at("players").at(0).at("event");
                         return event.is_object() && event.at("standingsSource") == "lichess" && event.at("rank") == wanted;
                       });
    // A non-200 answer may hold no players array, so the event is only looked up in a 200.
    const auto& event = a.status == 200 ? a.json.at("players").at(0).at("event") : boost::json::value(nullptr);
    return event.is_object() ? event : boost::json::value(a.body);
  };
  for (ServerProcess* server : {&first, &second}) {
    const auto event = rankOn(*server, 2);
    ASSERT_TRUE(event.is_object()) << (server == &first ? "first: " : "second: ") << event;
    EXPECT_EQ(event.at("rank"), 2) << event;
  }
  {
    std::lock_guard lock(lichess.mutex);
    lichess.players = R"([{"name":"Gukesh D","fideId":46616543,"score":2,"played":3,"rank":1},
                          {"name":"Carlsen, Magnus","fideId":1503014,"score":1.5,"played":3,"rank":2}])";
  }
  // A changed result is what makes an instance read the player list again, as the Lichess round
  // test above shows.
  lichess.set(lichessGame("1. d4 d5", "0-1"));
  for (ServerProcess* server : {&first, &second}) {
    const auto event = rankOn(*server, 1);
    ASSERT_TRUE(event.is_object()) << event;
    EXPECT_EQ(event.at("rank"), 1) << event;
    // Two points is the score in the replaced player list.
    EXPECT_EQ(event.at("points"), 2.0) << event;
  }
  EXPECT_EQ(first.shutdown(), 0);
  EXPECT_EQ(second.shutdown(), 0);
  EXPECT_EQ(holder.shutdown(), 0);
}

TEST(LiveBoards, FollowsAFeedAndAnswersTheMosaicAndTheBoard) {
  Feed feed;
  std::string fideGame =
      "[Event \"Masters\"]\n[Round \"3\"]\n[White \"Carlsen, Magnus\"]\n[Black \"Gukesh D\"]\n"
      "[WhiteFideId \"1503014\"]\n[BlackFideId \"46616543\"]\n[Result \"*\"]\n\n1. d4 {[%clk 1:59:50]} *\n\n";
  // Game 0 is the first pair; game 1 is fideGame, which carries FIDE ids and a clock.
  feed.set(game("Anand, Viswanathan", "Núñez, Pablo", "1. e4 c5") + fideGame);
  // A PGN feed is given on the command line as the round id, "=", and the URL.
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
  // Waits until the server reports nothing left to index, so the name matches below are complete.
  auto boards = waitUntil([&] { return call("POST", api + "/directe/boards", followed, token); },
                          [](const Answer& a) { return a.status == 200 && a.json.at("indexing").at("pending") == 0; });
  ASSERT_EQ(boards.status, 200) << boards.body;
  const auto& entries = boards.json.at("boards").as_array();
  // Text names come first in the order given, then the followed FIDE ids.
  ASSERT_EQ(entries.size(), 3u);
  // A text name is reported as it was given, and matches the game's accented name through its
  // folded words.
  EXPECT_EQ(entries[0].at("player"), "nunez pablo");
  ASSERT_EQ(entries[0].at("boards").as_array().size(), 1u);
  const auto& tile = entries[0].at("boards").at(0);
  EXPECT_EQ(tile.at("ref"), boost::json::parse(R"({"provider":"pgn","roundId":"round-7","gameIndex":0})"));
  EXPECT_EQ(tile.at("lastMoveSan"), "c5");
  // Black's c5 is the last move, so white is to move.
  EXPECT_EQ(tile.at("sideToMove"), "w");
  EXPECT_TRUE(entries[1].at("boards").as_array().empty());
  EXPECT_EQ(entries[2].at("player"), "fide:46616543");
  // The clock on white's d4 is 1:59:50 = 3600 + 59·60 + 50 = 7190 seconds.
  EXPECT_EQ(entries[2].at("boards").at(0).at("whiteClock"), 7190.0);
  EXPECT_EQ(boards.json.at("degraded"), false);

  // A move reaches the board; the feed is asked with the ETag it gave, never by date.
  feed.set(game("Anand, Viswanathan", "Núñez, Pablo", "1. e4 c5 2. Nf3") + fideGame);
  // Waits for the next poll to bring Nf3, as three nodes.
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

  // A takeback is published once the next read agrees, also when that read would be a 304.
  feed.set(game("Anand, Viswanathan", "Núñez, Pablo", "1. e4 c5") + fideGame);
  board = waitUntil([&] { return call("GET", api + "/directe/board/pgn/round-7/0", nullptr, token); },
                    [](const Answer& a) { return a.status == 200 && a.json.at("game").at("nodes").as_array().size() == 2; });
  ASSERT_EQ(board.json.at("game").at("nodes").as_array().size(), 2u) << board.body;
  // Going forward again is a move, published at the next read.
  feed.set(game("Anand, Viswanathan", "Núñez, Pablo", "1. e4 c5 2. Nf3") + fideGame);
  board = waitUntil([&] { return call("GET", api + "/directe/board/pgn/round-7/0", nullptr, token); },
                    [](const Answer& a) { return a.status == 200 && a.json.at("game").at("nodes").as_array().size() == 3; });
  ASSERT_EQ(board.json.at("game").at("nodes").as_array().size(), 3u) << board.body;

  // Streams: the state at once, then each change only to its own game's viewers; a game that leaves
  // the round says so.
  const std::string streamPath = "/api/directe/board-stream/pgn/round-7/";
  // The first viewer watches game 0 and the second game 1; the token goes in the query string.
  EventStreamClient first(server.port(), streamPath + "0?token=" + token);
  EventStreamClient second(server.port(), streamPath + "1?token=" + token);
  ASSERT_TRUE(first.waitFor("event: board", 3000)) << first.received();
  ASSERT_TRUE(second.waitFor("event: board", 3000)) << second.received();
  EXPECT_NE(first.received().find("\"san\":\"Nf3\""), std::string::npos);
  feed.set(game("Anand, Viswanathan", "Núñez, Pablo", "1. e4 c5 2. Nf3 d6") + fideGame);
  ASSERT_TRUE(first.waitFor("\"san\":\"d6\"", 5000)) << first.received();
  EXPECT_EQ(second.received().find("\"san\":\"d6\""), std::string::npos);
  // Game 0 leaves the round; the remaining game is now first in the file but keeps index 1.
  feed.set(fideGame);
  ASSERT_TRUE(first.waitFor("event: gone", 5000)) << first.received();
  EXPECT_EQ(second.received().find("event: gone"), std::string::npos);
  // The gone game's stream route answers board_not_found, without the "/api" prefix being doubled
  // since streamPath carries it.
  EXPECT_EQ(call("GET", server.base() + streamPath + "0?token=" + token).code(), "board_not_found");
  // The substring drops the "/api" that api already ends with; a stream without a token, or with a
  // token the server did not issue, is refused with 401.
  EXPECT_EQ(call("GET", api + streamPath.substr(4) + "1").status, 401);
  EXPECT_EQ(call("GET", api + streamPath.substr(4) + "1?token=forged").status, 401);

  // The feed down: the last state stays, the mosaic says so.
  feed.down = true;
  boards = waitUntil([&] { return call("POST", api + "/directe/boards", followed, token); },
                     [](const Answer& a) { return a.status == 200 && a.json.at("degraded") == true; });
  EXPECT_EQ(boards.json.at("degradedSources"), boost::json::parse(R"(["pgn:round-7"])"));
  // Game 1 keeps the one move it had when the feed went down.
  EXPECT_EQ(call("GET", api + "/directe/board/pgn/round-7/1", nullptr, token).json.at("game").at("nodes").as_array().size(), 1u);

  // Bad input changes nothing and says what was wrong.
  struct Case {
    const char* method;
    std::string path;
    boost::json::value body;
    int status;
    const char* code;
  };
  // One character longer than any name in the lists below, and refused as a followed name.
  const std::string longName(81, 'x');
  // Board references must name a known provider and a whole non-negative index; a Lichess
  // reference to a PGN round id is not found. The boards body must hold players as an array of
  // strings and followed entries with a positive numeric FIDE id.
  for (const auto& c : std::vector<Case>{
           {"GET", "/directe/board/chesscom/round-7/0", nullptr, 400, "invalid_board_ref"},
           {"GET", "/directe/board/lichess/round-7/0", nullptr, 404, "board_not_found"},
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
  // A list of 201 names is refused as a whole.
  for (int i = 0; i < 201; ++i) tooMany.push_back(boost::json::value("p" + std::to_string(i)));
  EXPECT_EQ(call("POST", api + "/directe/boards", object{{"players", tooMany}}, token).status, 400);
  EXPECT_EQ(call("GET", api + "/directe/board/pgn/round-7/0").status, 401);
  EXPECT_EQ(server.shutdown(), 0);
}

TEST(FideList, ReadsColumnsByTheirLabels) {
  // The columns are where the header puts them; a Latin-1 name reads as meant; lines without an id
  // or a name are counted and skipped.
  const std::string list =
      "ID Number      Name                          Fed Sex Tit  WTit OTit FOA SRtng SGm SK RRtng RGm Rk BRtng BGm BK B-day Flag\n"
      "1503014        Carlsen, Magnus               NOR M   GM                 2831         2823         2886         1990\n"
      "46616543       Gukesh D                      IND M   GM                 2777                      2734         2006\n"
      "2200000        N\xfa\xf1" "ez, Pablo                  ESP M                      1850\n"
      "               Nobody                        ESP M\n"
      "12ab           Broken, Id                    ESP M\n";
  // Two lines are skipped: the one with a blank id and the one whose id is not a number.
  const auto read = players::readFideList(list);
  ASSERT_EQ(read.players.size(), 3u);
  EXPECT_EQ(read.skipped, 2);
  const auto& carlsen = read.players[0];
  EXPECT_EQ(carlsen.fideId, 1503014);
  EXPECT_EQ(carlsen.name, "Carlsen, Magnus");
  EXPECT_EQ(carlsen.federation, "NOR");
  EXPECT_EQ(carlsen.title, "GM");
  EXPECT_EQ(carlsen.rating, 2831);
  EXPECT_EQ(carlsen.rapidRating, 2823);
  EXPECT_EQ(carlsen.blitzRating, 2886);
  EXPECT_EQ(carlsen.birthYear, 1990);
  // Gukesh's rapid column is blank in the list, so there is no rapid rating.
  EXPECT_EQ(read.players[1].rapidRating, std::nullopt) << "an empty column is no rating";
  // The Latin-1 bytes of the list must come out as this UTF-8 name.
  EXPECT_EQ(read.players[2].name, "Núñez, Pablo");
  EXPECT_EQ(read.players[2].title, "");
  // The expected folded form starts with a space.
  EXPECT_EQ(players::foldedName(read.players[2].name), " nunez pablo");
  // A page that is not a list and an empty text both throw invalid_argument.
  EXPECT_THROW(players::readFideList("<html>Not found</html>\n"), std::invalid_argument);
  EXPECT_THROW(players::readFideList(""), std::invalid_argument);
}

// A zip archive holding one file, as FIDE publishes its lists.
std::string zipped(const std::string& name, const std::string& content) {
  // The directory, and the archive in it, are removed when the function returns, after readFile
  // has copied the archive's bytes.
  TempDir dir;
  const std::string path = dir.path + "/list.zip";
  int error = 0;
  // ZIP_TRUNCATE starts from an empty archive.
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) throw std::runtime_error("zip_open");
  // The source reads straight from content without taking ownership (the last argument is 0), so
  // content must outlive zip_close, which it does because the close happens inside this function.
  zip_file_add(zip, name.c_str(), zip_source_buffer(zip, content.data(), content.size(), 0), ZIP_FL_ENC_UTF_8);
  // The archive is written to disk only at zip_close.
  if (zip_close(zip) != 0) throw std::runtime_error("zip_close");
  return readFile(path);
}

// The XML form of the list, for the players of fideList() below.
std::string fideXml(int carlsen, int gukesh) {
  // Every player has an empty w_title and rapid_rating and a self-closing blitz_rating, so empty
  // elements in both spellings must read as no value.
  auto player = [](const std::string& id, const std::string& name, const std::string& fed, int rating) {
    return "<player>\n<fideid>" + id + "</fideid>\n<name>" + name + "</name>\n<country>" + fed +
           "</country>\n<sex>M</sex>\n<title>GM</title>\n<w_title></w_title>\n<rating>" + std::to_string(rating) +
           "</rating>\n<games>0</games>\n<rapid_rating></rapid_rating>\n<blitz_rating/>\n<birthday>1990</birthday>\n</player>\n";
  };
  // A third player with a 1900 rating, so each list holds three players.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<playerslist>\n" +
         player("1503014", "Carlsen, Magnus", "NOR", carlsen) + player("46616543", "Gukesh D", "IND", gukesh) +
         player("1000001", "Carlsson, Anna", "SWE", 1900) + "</playerslist>\n";
}

TEST(FideList, ReadsTheXmlFormAndZippedListsAsTheText) {
  // The same players as the text below: numeric character references and an escaped ampersand in a
  // name, empty and self-closing rating elements, a player with no id and one whose id is not a
  // number.
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<playerslist>\n"
      "<player><fideid>1503014</fideid><name>Carlsen, Magnus</name><country>NOR</country><sex>M</sex>"
      "<title>GM</title><rating>2831</rating><rapid_rating>2823</rapid_rating><blitz_rating>2886</blitz_rating>"
      "<birthday>1990</birthday></player>\n"
      "<player><fideid>2200000</fideid><name>N&#250;&#xF1;ez &amp; Co, Pablo</name><country>ESP</country>"
      "<rating>1850</rating><rapid_rating/><birthday></birthday></player>\n"
      "<player><fideid></fideid><name>Nobody</name></player>\n"
      "<player><fideid>12ab</fideid><name>Broken, Id</name></player>\n"
      "</playerslist>\n";
  const std::string text =
      "ID Number      Name                          Fed Sex Tit  WTit OTit FOA SRtng SGm SK RRtng RGm Rk BRtng BGm BK B-day Flag\n"
      "1503014        Carlsen, Magnus               NOR M   GM                 2831         2823         2886         1990\n"
      "2200000        N\xfa\xf1" "ez & Co, Pablo             ESP M                      1850\n"  // Latin-1
      "               Nobody                        ESP M\n"
      "12ab           Broken, Id                    ESP M\n";
  // All five forms must read to the same two players with two lines skipped.
  const std::vector<std::pair<const char*, std::string>> forms = {
      {"text", text},
      {"XML", xml},
      {"zipped text", zipped("players_list_foa.txt", text)},
      {"zipped XML", zipped("players_list_xml_foa.xml", xml)},
      {"XML after a byte order mark", "\xEF\xBB\xBF" + xml},
  };
  for (const auto& [what, data] : forms) {
    const auto read = players::readFideList(data);
    ASSERT_EQ(read.players.size(), 2u) << what;
    EXPECT_EQ(read.skipped, 2) << what;
    const auto& carlsen = read.players[0];
    EXPECT_EQ(carlsen.fideId, 1503014) << what;
    EXPECT_EQ(carlsen.name, "Carlsen, Magnus") << what;
    EXPECT_EQ(carlsen.federation, "NOR") << what;
    EXPECT_EQ(carlsen.title, "GM") << what;
    EXPECT_EQ(carlsen.rating, 2831) << what;
    EXPECT_EQ(carlsen.rapidRating, 2823) << what;
    EXPECT_EQ(carlsen.blitzRating, 2886) << what;
    EXPECT_EQ(carlsen.birthYear, 1990) << what;
    EXPECT_EQ(read.players[1].name, "Núñez & Co, Pablo") << what;
    EXPECT_EQ(read.players[1].rating, 1850) << what;
    EXPECT_EQ(read.players[1].rapidRating, std::nullopt) << what;
  }
  // A text that only starts like a zip, a zip holding an empty file, an HTML page and a zip inside
  // a zip all throw invalid_argument.
  for (const std::string& bad : {std::string("PK\x03\x04 not really a zip"), zipped("empty.txt", ""),
                                std::string("<html><body>Not found</body></html>"), zipped("inner.zip", zipped("a.txt", text))})
    EXPECT_THROW(players::readFideList(bad), std::invalid_argument) << bad.substr(0, 20);
}

// The rating list as served at two dates, then gone.
// A desktop asks its local server, which asks the cloud with the cloud session the interface gives it:
// the answers are the cloud's; without a session, with a refused one or without a cloud, a 403 or
// 503 that does not end the local session.
TEST(LiveBoards, TheLocalServerAsksTheCloudWithTheSessionItIsGiven) {
  Feed feed;
  feed.set(game("Anand, Viswanathan", "Nunez, Pablo", "1. e4 c5 2. Nf3"));
  auto cloud = std::make_unique<ServerProcess>(std::vector<std::string>{
      "--mode", "cloud", "--api-port", "0", "--broadcast-feed", "round-9=" + feed.server.base() + "/r9.pgn",
      "--broadcast-poll-ms", "100"});
  ASSERT_NE(cloud->waitReady(), 0u) << cloud->output();
  const std::string cloudApi = cloud->base() + "/api";
  ASSERT_EQ(call("POST", cloudApi + "/auth/register",
                 object{{"name", "Desk"}, {"email", "desk@example.com"}, {"password", "desk password"}})
                .status,
            201);
  // A local server, with no --mode, that relays live-board requests to the cloud server.
  ServerProcess local({"--api-port", "0", "--cloud-url", cloud->base()});
  ASSERT_NE(local.waitReady(), 0u) << local.output();
  const std::string api = local.base() + "/api";
  // The login sends the email both as login and as username.
  auto signedIn = call("POST", api + "/auth/login",
                       object{{"login", "desk@example.com"}, {"username", "desk@example.com"}, {"password", "desk password"}});
  ASSERT_EQ(signedIn.status, 200) << signedIn.body;
  // The local session's token and the cloud session's token, both returned by the local login.
  const std::string token(signedIn.json.at("token").as_string()), cloudToken(signedIn.json.at("cloudToken").as_string());

  // Calls the local server with its own session and, only when one is given, the cloud session in
  // X-Cloud-Token.
  auto ask = [&](const std::string& method, const std::string& path, const std::string& body, const std::string& given) {
    std::vector<std::pair<std::string, std::string>> headers = {{"Authorization", "Bearer " + token},
                                                                {"Content-Type", "application/json"}};
    if (!given.empty()) headers.emplace_back("X-Cloud-Token", given);
    return callRaw(method, api + path, body, headers);
  };
  const std::string followed = R"({"players":["nunez pablo"]})";
  // Waits until the cloud has read its feed and finished indexing.
  auto boards = waitUntil([&] { return ask("POST", "/directe/boards", followed, cloudToken); },
                          [](const Answer& a) { return a.status == 200 && a.json.at("indexing").at("pending") == 0; });
  ASSERT_EQ(boards.status, 200) << boards.body;
  EXPECT_EQ(boards.json.at("boards").at(0).at("boards").at(0).at("lastMoveSan"), "Nf3") << boards.body;
  auto board = ask("GET", "/directe/board/pgn/round-9/0", "", cloudToken);
  ASSERT_EQ(board.status, 200) << board.body;
  EXPECT_EQ(board.json.at("game").at("nodes").as_array().size(), 3u);
  auto pgn = ask("GET", "/directe/board-pgn/pgn/round-9/0", "", cloudToken);
  ASSERT_EQ(pgn.status, 200) << pgn.body;
  EXPECT_NE(std::string(pgn.json.at("pgn").as_string()).find("2. Nf3"), std::string::npos);
  // A percent-encoded name relayed to the cloud's search; only the status is checked.
  auto found = ask("GET", "/directe/search?name=N%C3%BA%C3%B1ez", "", cloudToken);
  EXPECT_EQ(found.status, 200) << found.body;
  EXPECT_EQ(ask("POST", "/directe/recent", followed, cloudToken).status, 200);
  // The cloud's own refusal code comes back through the local server.
  EXPECT_EQ(ask("GET", "/directe/board/pgn/round-9/5", "", cloudToken).code(), "board_not_found")
      << "the cloud's refusal comes through";

  struct Case {
    const char* what;
    std::string method, path, body, given, expected;
  };
  // Each case is matched as "status code": a missing or refused cloud session gives a 403, and the
  // cloud's other refusals come through as the cloud gives them.
  const std::vector<Case> refused = {
      {"no cloud session", "POST", "/directe/boards", followed, "", "403 cloud_session"},
      {"a session the cloud refuses", "POST", "/directe/boards", followed, "forged.token.value", "403 cloud_auth"},
      {"a provider nobody relays", "GET", "/directe/board/chesscom/round-9/0", "", cloudToken, "400 invalid_board_ref"},
      {"a Lichess round the cloud does not follow", "GET", "/directe/board/lichess/round-9/0", "", cloudToken,
       "404 board_not_found"},
      {"a name too short to search", "GET", "/directe/search?name=N", "", cloudToken, "400 invalid_parameter"},
      {"a list the cloud would refuse", "POST", "/directe/boards", R"({"players":[7]})", cloudToken,
       "400 invalid_parameter"},
  };
  for (const auto& c : refused) {
    auto answer = ask(c.method, c.path, c.body, c.given);
    // Status and code in one string, so one comparison shows both.
    EXPECT_EQ(std::to_string(answer.status) + " " + answer.code(), c.expected) << c.what << ": " << answer.body;
  }
  EXPECT_EQ(call("GET", api + "/auth/me", nullptr, token).status, 200) << "the local session stays";

  // The board's event stream: the local viewers of a game share one stream from the cloud, and each
  // gets the state at once and every move.
  const std::string stream = "/api/directe/board-stream/pgn/round-9/";
  // Stream clients pass both sessions in the query string.
  const std::string sessions = "?token=" + token + "&cloudToken=" + cloudToken;
  EventStreamClient first(local.port(), stream + "0" + sessions);
  ASSERT_TRUE(first.waitFor("\"san\":\"Nf3\"", 5000)) << first.received();
  // A second viewer that joins after the first must still get the board's state at once.
  EventStreamClient second(local.port(), stream + "0" + sessions);
  ASSERT_TRUE(second.waitFor("\"san\":\"Nf3\"", 5000)) << second.received() << "a later viewer gets the state at once";
  EXPECT_NE(second.received().find("event: board\nid: "), std::string::npos) << second.received();
  feed.set(game("Anand, Viswanathan", "Nunez, Pablo", "1. e4 c5 2. Nf3 d6"));
  EXPECT_TRUE(first.waitFor("\"san\":\"d6\"", 5000)) << first.received();
  EXPECT_TRUE(second.waitFor("\"san\":\"d6\"", 5000)) << second.received();
  // A stream with no cloud session, a refused session, a missing game, an unknown provider or a
  // round the cloud does not follow is refused as the boards routes are; without a local token the
  // answer is 401 missing_token even with a cloud token.
  const std::vector<std::pair<std::string, std::string>> refusedStreams = {
      {stream + "0?token=" + token, "403 cloud_session"},
      {stream + "0?token=" + token + "&cloudToken=forged.token.value", "403 cloud_auth"},
      {stream + "5" + sessions, "404 board_not_found"},
      {"/api/directe/board-stream/chesscom/round-9/0" + sessions, "400 invalid_board_ref"},
      {"/api/directe/board-stream/lichess/round-9/0" + sessions, "404 board_not_found"},
      {stream + "0?cloudToken=" + cloudToken, "401 missing_token"},
  };
  for (const auto& [path, expected] : refusedStreams) {
    auto answer = call("GET", local.base() + path);
    EXPECT_EQ(std::to_string(answer.status) + " " + answer.code(), expected) << path << ": " << answer.body;
  }

  // The cloud process is stopped and then destroyed, so nothing answers at its address.
  EXPECT_EQ(cloud->shutdown(), 0);
  cloud.reset();
  auto away = ask("POST", "/directe/boards", followed, cloudToken);
  // With no cloud to ask, both the boards route and the stream answer 503 cloud_unreachable.
  EXPECT_EQ(std::to_string(away.status) + " " + away.code(), "503 cloud_unreachable") << away.body;
  auto awayStream = call("GET", local.base() + stream + "0" + sessions);
  EXPECT_EQ(std::to_string(awayStream.status) + " " + awayStream.code(), "503 cloud_unreachable") << awayStream.body;
}

// Two instances on one database: one of them reads the round, a fed move reaches the streams of both,
// and when the reader stops the other takes the round over.
TEST(LiveBoards, TwoInstancesReadARoundOnceAndBothStreamItsMoves) {
  Feed feed;
  feed.set(game("Anand", "Carlsen", "1. e4"));
  // A third server only holds the cluster, so that either instance may stop.
  TempDir dir;
  const unsigned pgPort = freePort();
  ServerProcess holder({"--mode", "cloud", "--api-port", "0", "--data-dir", dir.path + "/pg", "--pg-port",
                        std::to_string(pgPort), "--system-admin", "admin@example.com"});
  ASSERT_NE(holder.waitReady(), 0u) << holder.output();
  std::string password = readFile(dir.path + "/pg/vesklar-db.secret");
  while (!password.empty() && password.back() == '\n') password.pop_back();
  // The two instances share this database and follow the same round, with the same system
  // administrator.
  const std::vector<std::string> args{
      "--mode", "cloud", "--api-port", "0", "--system-admin", "admin@example.com",
      "--database-url", "postgresql://vesklar:" + password + "@127.0.0.1:" + std::to_string(pgPort) + "/vesklar",
      "--broadcast-feed", "r1=" + feed.server.base() + "/r1.pgn", "--broadcast-poll-ms", "100"};
  std::unique_ptr<ServerProcess> servers[2] = {std::make_unique<ServerProcess>(args), std::make_unique<ServerProcess>(args)};
  for (auto& server : servers) ASSERT_NE(server->waitReady(), 0u) << server->output();
  // The account is registered on the holder, and its token serves on both instances through the
  // shared database.
  ASSERT_EQ(call("POST", holder.base() + "/api/auth/register",
                 object{{"name", "Admin"}, {"email", "admin@example.com"}, {"password", "admin password"}})
                .status,
            201);
  const std::string token(call("POST", holder.base() + "/api/auth/login",
                               object{{"login", "admin@example.com"}, {"password", "admin password"}})
                              .json.at("token").as_string());
  // Each instance must serve board 0 before streams are opened.
  for (auto& server : servers) {
    auto board = waitUntil([&] { return call("GET", server->base() + "/api/directe/board/pgn/r1/0", nullptr, token); },
                           [](const Answer& a) { return a.status == 200; });
    ASSERT_EQ(board.status, 200) << board.body;
  }

  const std::string path = "/api/directe/board-stream/pgn/r1/0?token=" + token;
  std::unique_ptr<EventStreamClient> streams[2];
  for (int i = 0; i < 2; ++i) {
    streams[i] = std::make_unique<EventStreamClient>(servers[i]->port(), path);
    // Each stream must show e4, the state at once.
    ASSERT_TRUE(streams[i]->waitFor("\"san\":\"e4\"", 3000)) << streams[i]->received();
  }
  feed.set(game("Anand", "Carlsen", "1. e4 c5"));
  // c5 must reach both streams, though only one instance reads the feed.
  for (auto& stream : streams) EXPECT_TRUE(stream->waitFor("\"san\":\"c5\"", 5000)) << stream->received();

  // One instance reads the feed; the other has never asked it.
  auto feedOn = [&](ServerProcess& server) {
    auto a = call("GET", server.base() + "/api/directe/feeds", nullptr, token);
    return a.status == 200 ? a.json.at("feeds").at(0) : boost::json::value(a.body);
  };
  const boost::json::value states[2] = {feedOn(*servers[0]), feedOn(*servers[1])};
  ASSERT_TRUE(states[0].is_object() && states[1].is_object()) << states[0] << states[1];
  // Exactly one instance is reading the round.
  ASSERT_NE(states[0].at("reading"), states[1].at("reading")) << states[0] << " " << states[1];
  const int reader = states[0].at("reading").as_bool() ? 0 : 1, follower = 1 - reader;
  EXPECT_EQ(states[follower].at("reads"), 0) << "the follower never reads the feed";
  EXPECT_GE(states[reader].at("reads").as_int64(), 1);

  // The reader stops: the other takes the round at its next poll and its viewers go on.
  streams[reader].reset();
  EXPECT_EQ(servers[reader]->shutdown(), 0);
  feed.set(game("Anand", "Carlsen", "1. e4 c5 2. Nf3"));
  // The follower now reads the feed itself, so Nf3 still reaches its viewer.
  EXPECT_TRUE(streams[follower]->waitFor("\"san\":\"Nf3\"", 5000)) << streams[follower]->received();
  EXPECT_EQ(feedOn(*servers[follower]).at("reading"), true);
  streams[follower].reset();
  EXPECT_EQ(servers[follower]->shutdown(), 0);
  EXPECT_EQ(holder.shutdown(), 0);
}

// Answers every target with the same status and text; set changes both under the lock, so a
// request never sees one without the other.
struct FideListStandIn {
  std::mutex mutex;
  std::string text;
  int status = 200;
  HttpStandIn server{[this](const std::string&, const std::string&) {
    std::lock_guard lock(mutex);
    return HttpStandIn::Reply{status, "text/plain", text, false};
  }};
  void set(int s, const std::string& t) {
    std::lock_guard lock(mutex);
    status = s;
    text = t;
  }
};

// A text list in fixed columns: ids padded to 15 characters and names to 30, so the rating starts
// at column 15 + 30 + 3 + 7 + 17 = 72, right under SRtng in the header.
std::string fideList(int carlsen, int gukesh) {
  auto line = [](const std::string& id, const std::string& name, const std::string& fed, int rating) {
    std::string l = id + std::string(15 - id.size(), ' ') + name + std::string(30 - name.size(), ' ') + fed +
                    " M   GM" + std::string(17, ' ') + std::to_string(rating) + "\n";
    return l;
  };
  return "ID Number      Name                          Fed Sex Tit  WTit OTit FOA SRtng\n" +
         line("1503014", "Carlsen, Magnus", "NOR", carlsen) + line("46616543", "Gukesh D", "IND", gukesh) +
         line("1000001", "Carlsson, Anna", "SWE", 1900);
}

TEST(Players, IndexFromTheRatingListAndBroadcastsCardsHistoryAndFeeds) {
  Feed feed;
  FideListStandIn fide;
  fide.set(200, fideList(2830, 2780));
  // The black player is in no rating list: a FIDE id and rating known only from this broadcast.
  const std::string broadcastOnly =
      "[Event \"Open\"]\n[Round \"2\"]\n[White \"Gukesh D\"]\n[Black \"Newcomer, Nina\"]\n"
      "[WhiteFideId \"46616543\"]\n[BlackFideId \"99000001\"]\n[BlackElo \"2101\"]\n[Result \"*\"]\n\n1. e4 *\n\n";
  feed.set(broadcastOnly);
  TempDir dir;
  const unsigned pgPort = freePort();
  // The database lives in the data directory, so the restart at the end of the test finds the same
  // data.
  const std::vector<std::string> args{"--mode", "cloud", "--api-port", "0", "--data-dir", dir.path + "/pg", "--pg-port",
                                      std::to_string(pgPort), "--system-admin", "admin@example.com",
                                      "--fide-list-url", fide.server.base() + "/list.txt",
                                      "--broadcast-feed", "open-2=" + feed.server.base() + "/open.pgn",
                                      "--broadcast-poll-ms", "100"};
  auto server = std::make_unique<ServerProcess>(args);
  ASSERT_NE(server->waitReady(), 0u) << server->output();
  std::string api = server->base() + "/api";
  // Registers and logs in an account, giving its token.
  auto signUp = [&](const std::string& name, const std::string& email) {
    EXPECT_EQ(call("POST", api + "/auth/register", object{{"name", name}, {"email", email}, {"password", "long enough password"}}).status, 201);
    return std::string(call("POST", api + "/auth/login", object{{"login", email}, {"password", "long enough password"}})
                           .json.at("token").as_string());
  };
  const std::string admin = signUp("Admin", "admin@example.com");
  const std::string viewer = signUp("Viewer", "viewer@example.com");

  // Only administrators rebuild; the list's players are then found by folded words, best rated first.
  EXPECT_EQ(call("POST", api + "/players/index/rebuild", nullptr, viewer).code(), "system_admin_required");
  auto rebuilt = call("POST", api + "/players/index/rebuild", nullptr, admin);
  ASSERT_EQ(rebuilt.status, 200) << rebuilt.body;
  // The three players of fideList().
  EXPECT_EQ(rebuilt.json.at("players"), 3);
  // Names in the order the index answers, or a single "status N" entry when the call fails, so a
  // failure shows in the comparison.
  auto names = [&](const std::string& query) {
    auto a = call("GET", api + "/players/index?" + query, nullptr, viewer);
    std::vector<std::string> out;
    if (a.status != 200) return std::vector<std::string>{"status " + std::to_string(a.status)};
    for (const auto& p : a.json.at("players").as_array()) out.emplace_back(p.at("name").as_string());
    return out;
  };
  // Sorted by rating, highest first: 2830 before 1900.
  EXPECT_EQ(names("q=carls&sort=elo&dir=desc&limit=30"), (std::vector<std::string>{"Carlsen, Magnus", "Carlsson, Anna"}));
  // The query matches whatever its case; sorted by name, descending.
  EXPECT_EQ(names("q=CARLS&sort=name&dir=desc"), (std::vector<std::string>{"Carlsson, Anna", "Carlsen, Magnus"}));
  EXPECT_EQ(names("q=magnus%20carl"), (std::vector<std::string>{"Carlsen, Magnus"})) << "words in any order";
  // A word matches only from its start, so a piece from the middle of a name finds nobody.
  EXPECT_EQ(names("q=arlsen"), (std::vector<std::string>{})) << "a word matches from its start";
  EXPECT_EQ(names("q=carls&limit=1"), (std::vector<std::string>{"Carlsen, Magnus"}));
  // A player seen only in a followed round joins the index with the broadcast's rating.
  auto newcomer = waitUntil([&] { return names("q=N%C3%ADna"); }, [](const auto& v) { return !v.empty(); });
  EXPECT_EQ(newcomer, (std::vector<std::string>{"Newcomer, Nina"}));

  // The card: the record with the boards being played; a name that names one player is that player.
  auto card = call("GET", api + "/players/card?fideId=46616543", nullptr, viewer);
  ASSERT_EQ(card.status, 200) << card.body;
  EXPECT_EQ(card.json.at("player").at("elo"), 2780);
  ASSERT_EQ(card.json.at("live").as_array().size(), 1u);
  // The card lists the game being played in the followed round, by provider, round and index.
  EXPECT_EQ(card.json.at("live").at(0).at("boardId"), "pgn:open-2:0");
  EXPECT_EQ(call("GET", api + "/players/card?name=gukesh%20d", nullptr, viewer).json.at("fideId"), 46616543);
  // A name that finds no player gives a null player.
  EXPECT_EQ(call("GET", api + "/players/card?name=Nobody%20Known", nullptr, viewer).json.at("player"), nullptr);
  EXPECT_EQ(call("GET", api + "/players/46616543/games", nullptr, viewer).json.at("total"), 1);
  auto live = call("GET", api + "/directe/search?name=newcomer", nullptr, viewer);
  ASSERT_EQ(live.status, 200) << live.body;
  // A player known only from the broadcast has the broadcast's rating and no title or federation.
  EXPECT_EQ(live.json.at("players"), boost::json::parse(R"([{"name":"Newcomer, Nina","fideId":99000001,"elo":2101,"title":null,"federation":null}])"));

  // The card's games and tournament, counted from the round's games: a won first round, the second
  // being played.
  const std::string finished =
      "[Event \"Open\"]\n[Round \"1\"]\n[White \"Gukesh D\"]\n[Black \"Carlsson, Anna\"]\n"
      "[WhiteFideId \"46616543\"]\n[BlackElo \"1900\"]\n[Result \"1-0\"]\n\n1. e4 e5 1-0\n\n"
      "[Event \"Open\"]\n[Round \"1\"]\n[White \"Newcomer, Nina\"]\n[Black \"Roca, Dani\"]\n"
      "[Result \"1/2-1/2\"]\n\n1. d4 d5 1/2-1/2\n\n";
  feed.set(broadcastOnly + finished);
  const object gukesh{{"followed", boost::json::array{object{{"fideId", 46616543}}}}};
  auto recent = waitUntil([&] { return call("POST", api + "/directe/recent", gukesh, viewer); },
                          [](const Answer& a) {
                            return a.status == 200 && !a.json.at("players").at(0).at("games").as_array().empty();
                          });
  ASSERT_EQ(recent.status, 200) << recent.body;
  const auto& card0 = recent.json.at("players").at(0);
  EXPECT_EQ(card0.at("player"), "fide:46616543");
  EXPECT_EQ(card0.at("name"), "Gukesh D");
  ASSERT_EQ(card0.at("games").as_array().size(), 1u);
  EXPECT_EQ(card0.at("games").at(0).at("outcome"), "win");
  EXPECT_EQ(card0.at("games").at(0).at("asWhite"), true);
  const auto& event = card0.at("event");
  EXPECT_EQ(event.at("tournament"), "Open");
  EXPECT_EQ(event.at("ongoing"), true);
  EXPECT_EQ(event.at("points"), 1.0);
  EXPECT_EQ(event.at("rank"), 1);
  // Four players in the event: the two of the round-2 game and the opponent and the two players of
  // the other round-1 game, with the followed player appearing twice.
  EXPECT_EQ(event.at("players"), 4);
  // A won round has result "1"; the round still being played has an empty result.
  EXPECT_EQ(event.at("rounds"), boost::json::parse(R"([{"round":"1","opponent":"Carlsson, Anna","opponentElo":1900,"result":"1"},
                                                      {"round":"2","opponent":"Newcomer, Nina","opponentElo":2101,"result":""}])"));

  // The players the caller follows, with their records.
  ASSERT_EQ(call("PATCH", api + "/auth/preferences",
                 object{{"followedPlayers", boost::json::array{object{{"fideId", 1503014}, {"name", "Magnus"}}, object{{"fideId", 7}}}},
                        {"directePlayers", boost::json::array{"Firouzja"}}},
                 viewer).status, 200);
  auto followed = call("GET", api + "/players/followed", nullptr, viewer);
  ASSERT_EQ(followed.status, 200) << followed.body;
  EXPECT_EQ(followed.json.at("players").at(0).at("player").at("name"), "Carlsen, Magnus");
  // A followed id the index does not hold has a null player.
  EXPECT_EQ(followed.json.at("players").at(1).at("player"), nullptr);
  EXPECT_EQ(followed.json.at("names"), boost::json::parse(R"(["Firouzja"])"));

  // A second rebuild is a second point of each player's history; a list that cannot be read changes
  // nothing.
  fide.set(200, fideList(2835, 2790));
  ASSERT_EQ(call("POST", api + "/players/index/rebuild", nullptr, admin).status, 200);
  auto history = call("GET", api + "/players/fide-history/1503014", nullptr, viewer);
  ASSERT_EQ(history.status, 200) << history.body;
  ASSERT_EQ(history.json.at("history").as_array().size(), 2u);
  // The history runs oldest first: the first rebuild's 2830, then 2835.
  EXPECT_EQ(history.json.at("history").at(0).at("elo"), 2830);
  EXPECT_EQ(history.json.at("history").at(1).at("elo"), 2835);
  // FIDE's XML form, zipped, reads as the text does.
  fide.set(200, zipped("players_list_xml_foa.xml", fideXml(2840, 2795)));
  auto fromXml = call("POST", api + "/players/index/rebuild", nullptr, admin);
  ASSERT_EQ(fromXml.status, 200) << fromXml.body;
  EXPECT_EQ(fromXml.json.at("players"), 3);
  history = call("GET", api + "/players/fide-history/1503014", nullptr, viewer);
  ASSERT_EQ(history.json.at("history").as_array().size(), 3u) << history.body;
  EXPECT_EQ(history.json.at("history").at(2).at("elo"), 2840);
  // An answer of 503 is reported as unreachable, and an HTML page as unreadable; neither changes
  // the index.
  fide.set(503, "busy");
  EXPECT_EQ(call("POST", api + "/players/index/rebuild", nullptr, admin).code(), "fide_list_unreachable");
  fide.set(200, "<html>moved</html>");
  EXPECT_EQ(call("POST", api + "/players/index/rebuild", nullptr, admin).code(), "fide_list_unreadable");
  EXPECT_EQ(names("q=carlsen"), (std::vector<std::string>{"Carlsen, Magnus"}));
  // The index status records the last rebuild as failed.
  EXPECT_EQ(call("GET", api + "/players/index/status", nullptr, viewer).json.at("lastRebuild").at("status"), "failed");

  // Feeds: administrators add and remove rounds; the command line's stay.
  struct FeedCase {
    const char* method;
    std::string path;
    boost::json::value body;
    // Points at one of the two tokens above.
    const std::string* token;
    int status;
    const char* code;
  };
  // One URL may serve two rounds: r2 and r3 are both added with it.
  const std::string second = feed.server.base() + "/second.pgn";
  // Viewers are refused, round ids with a space or 65 characters and URLs that are not http or
  // have no host are refused, a taken round id is refused, and the command-line round cannot be
  // removed.
  for (const auto& c : std::vector<FeedCase>{
           {"GET", "/directe/feeds", nullptr, &viewer, 403, "system_admin_required"},
           {"POST", "/directe/feeds", object{{"roundId", "r2"}, {"url", second}}, &viewer, 403, "system_admin_required"},
           {"POST", "/directe/feeds", object{{"roundId", "bad id"}, {"url", second}}, &admin, 400, "invalid_round_id"},
           {"POST", "/directe/feeds", object{{"roundId", std::string(65, 'x')}, {"url", second}}, &admin, 400, "invalid_round_id"},
           {"POST", "/directe/feeds", object{{"roundId", "r2"}, {"url", "ftp://example.com/x.pgn"}}, &admin, 400, "invalid_feed_url"},
           {"POST", "/directe/feeds", object{{"roundId", "r2"}, {"url", "http://"}}, &admin, 400, "invalid_feed_url"},
           {"POST", "/directe/feeds", object{{"roundId", "open-2"}, {"url", second}}, &admin, 409, "feed_taken"},
           {"POST", "/directe/feeds", object{{"roundId", "r2"}, {"url", second}}, &admin, 201, ""},
           {"POST", "/directe/feeds", object{{"roundId", "r2"}, {"url", second}}, &admin, 409, "feed_taken"},
           {"POST", "/directe/feeds", object{{"roundId", "r3"}, {"url", second}}, &admin, 201, ""},
           {"DELETE", "/directe/feeds/open-2", nullptr, &admin, 409, "feed_fixed"},
           {"DELETE", "/directe/feeds/r3", nullptr, &viewer, 403, "system_admin_required"},
           {"DELETE", "/directe/feeds/r3", nullptr, &admin, 204, ""},
           {"DELETE", "/directe/feeds/r3", nullptr, &admin, 404, "feed_not_found"},
       }) {
    auto a = call(c.method, api + c.path, c.body, *c.token);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path << " " << a.body;
    if (*c.code) {
      EXPECT_EQ(a.code(), c.code) << c.method << " " << c.path;
    }
  }
  auto feeds = call("GET", api + "/directe/feeds", nullptr, admin);
  // The command-line round and r2; r3 was removed.
  ASSERT_EQ(feeds.json.at("feeds").as_array().size(), 2u) << feeds.body;
  EXPECT_EQ(feeds.json.at("feeds").at(1).at("roundId"), "r2");

  // Bad queries change nothing and say so.
  for (const char* path : {"/players/index", "/players/index?q=a", "/players/index?q=carlsen&limit=0",
                           "/players/index?q=carlsen&limit=51", "/players/index?q=carlsen&sort=age",
                           "/players/search?q=%20%20", "/players/card", "/players/fide-history/0",
                           "/players/fide-history/abc", "/players/12x/games", "/directe/search?name=x"}) {
    auto a = call("GET", api + path, nullptr, viewer);
    EXPECT_EQ(a.status, 400) << path << " " << a.body;
    EXPECT_EQ(a.code(), "invalid_parameter") << path;
  }
  // An 81-character query is refused.
  EXPECT_EQ(call("GET", api + "/players/index?q=" + std::string(81, 'x'), nullptr, viewer).status, 400);
  // A well-formed id that no player has is not found.
  EXPECT_EQ(call("GET", api + "/players/fide-history/123", nullptr, viewer).code(), "player_not_found");

  // A restart keeps each game's place and the time of its last move, and the rounds added here.
  const auto before = call("GET", api + "/directe/board/pgn/open-2/0", nullptr, viewer).json.at("game").at("lastMoveAt");
  ASSERT_TRUE(before.is_int64());
  EXPECT_EQ(server->shutdown(), 0);
  // A short pause before the new process starts on the same data directory and ports.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  server = std::make_unique<ServerProcess>(args);
  ASSERT_NE(server->waitReady(), 0u) << server->output();
  api = server->base() + "/api";
  auto after = waitUntil([&] { return call("GET", api + "/directe/board/pgn/open-2/0", nullptr, viewer); },
                         [](const Answer& a) { return a.status == 200; });
  ASSERT_EQ(after.status, 200) << after.body;
  // The restarted server keeps the game's last-move time from before.
  EXPECT_EQ(after.json.at("game").at("lastMoveAt"), before);
  feeds = call("GET", api + "/directe/feeds", nullptr, admin);
  ASSERT_EQ(feeds.json.at("feeds").as_array().size(), 2u) << feeds.body;
  // The round added through the API is still there after the restart.
  EXPECT_EQ(feeds.json.at("feeds").at(1).at("roundId"), "r2");
  EXPECT_EQ(server->shutdown(), 0);
}

// A database that recorded later migrations before this one existed (0025 landed first) still gets
// the players' and rounds' tables at its next start.
TEST(Players, ADatabaseAtALaterMigrationStillGetsThePlayersTables) {
  TempDir dir;
  const unsigned pgPort = freePort();
  const std::vector<std::string> args{"--mode", "cloud", "--api-port", "0", "--data-dir", dir.path + "/pg",
                                      "--pg-port", std::to_string(pgPort)};
  {
    ServerProcess first(args);
    ASSERT_NE(first.waitReady(), 0u) << first.output();
    // Connects straight to the cluster in the data directory.
    db::Connection sql(clusterConninfo(dir.path + "/pg", pgPort));
    // Removes every table that migration 0024_live makes and the record that it ran.
    sql.query("DROP TABLE fide_ratings, fide_rebuilds, fide_players, broadcast_feeds, broadcast_games");
    sql.query("DELETE FROM schema_migrations WHERE name = '0024_live'");
    // At least one later migration is still recorded, so the gap sits below the newest applied
    // migration.
    ASSERT_GE(sql.query("SELECT count(*) FROM schema_migrations WHERE name > '0024_live'").integer(0, 0), 1);
    EXPECT_EQ(first.shutdown(), 0);
  }
  ServerProcess again(args);
  ASSERT_NE(again.waitReady(), 0u) << again.output();
  db::Connection sql(clusterConninfo(dir.path + "/pg", pgPort));
  // The restart applies 0024_live again and records it.
  EXPECT_EQ(sql.query("SELECT count(*) FROM schema_migrations WHERE name = '0024_live'").integer(0, 0), 1);
  // The table exists again and is empty.
  EXPECT_EQ(sql.query("SELECT count(*) FROM fide_players").integer(0, 0), 0);
  EXPECT_EQ(again.shutdown(), 0);
}

}  // namespace
}  // namespace vesklar::test
