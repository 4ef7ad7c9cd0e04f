// Games of online accounts and import sources, against stand-ins of Lichess and chess.com on
// 127.0.0.1: the speeds, dates and counts asked for reach the provider and only the games asked for
// arrive; a second run adds nothing; chess.com's 429 is waited out and its variants left out;
// automatic imports carry on from the newest game; sources are read again only when changed, and the
// cloud refuses sources that lead to its own network. Bad input changes nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "db/connection.h"
#include "standins.h"
#include "support.h"

namespace vesklar::test {
namespace {

namespace json = boost::json;
using json::object;

// Null becomes "", so optional fields compare without a null check. Any other non-string value
// throws from as_string.
std::string text(const json::value& v) { return v.is_null() ? "" : std::string(v.as_string()); }

// One game of the stand-ins: its players name it in the tests.
struct OnlineGame {
  // speed is matched against Lichess's perfType list and sent as chess.com's time_class.
  std::string white, black, speed;  // the provider's speed (or a variant, for chess.com's rules)
  // Start time in milliseconds since the epoch, UTC. Lichess's since/until filter on it, and the
  // chess.com end_time is derived from it.
  long long startMs;
  // Only the chess.com handler sends this. The test gives "chess960" to one game that the import
  // must leave out.
  std::string rules = "chess";
};

// Every game gets the same moves and result, so games differ only by players, speed and start
// time. Example: dayMs(2024, 1, 10) gives Date "2024.01.10" and UTCTime "00:00:00". The trailing
// blank line lets games be concatenated into one file.
std::string pgnOf(const OnlineGame& g) {
  // Integer division drops the milliseconds; the PGN clock has whole seconds.
  const time_t seconds = static_cast<time_t>(g.startMs / 1000);
  std::tm tm{};
  // gmtime_r keeps the dates in UTC whatever the machine's time zone, matching how dayMs builds
  // them.
  gmtime_r(&seconds, &tm);
  char date[16], clock[16];
  std::strftime(date, sizeof date, "%Y.%m.%d", &tm);
  std::strftime(clock, sizeof clock, "%H:%M:%S", &tm);
  return std::string("[Event \"Rated ") + g.speed + " game\"]\n[Site \"stand-in\"]\n[Date \"" + date + "\"]\n[White \"" +
         g.white + "\"]\n[Black \"" + g.black + "\"]\n[Result \"1-0\"]\n[UTCDate \"" + date + "\"]\n[UTCTime \"" +
         clock + "\"]\n\n1. e4 e5 2. Qh5 Nc6 3. Bc4 Nf6 4. Qxf7# 1-0\n\n";
}

// Midnight UTC of the date, in milliseconds, because timegm reads tm as UTC. Example: dayMs(2024,
// 3, 1) - 1 is the last millisecond of 29 February 2024, the bound expected for until
// "2024-02-29".
long long dayMs(int y, int m, int d) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  return static_cast<long long>(timegm(&tm)) * 1000;
}

// Splits the query on '&' and '=' without percent-decoding. A part without '=' maps to "", and a
// repeated key keeps its last value.
std::map<std::string, std::string> queryOf(const std::string& target) {
  std::map<std::string, std::string> out;
  const auto q = target.find('?');
  if (q == std::string::npos) return out;
  std::stringstream parts(target.substr(q + 1));
  for (std::string part; std::getline(parts, part, '&');) {
    const auto eq = part.find('=');
    out[part.substr(0, eq)] = eq == std::string::npos ? "" : part.substr(eq + 1);
  }
  return out;
}

// Lichess's user export, filtered as Lichess filters it: perfType, since/until (start times), max,
// newest first.
struct LichessStandIn {
  std::mutex mutex;
  std::vector<OnlineGame> games;
  // Only "magnus" exists: other user lookups get 404, so the import reports an unknown user. The
  // export must carry a query, or it also gets 404.
  HttpStandIn server{[this](const std::string&, const std::string& target) -> HttpStandIn::Reply {
    // Tests replace games while the server thread reads them, so both sides take this lock.
    std::lock_guard lock(mutex);
    if (target == "/api/user/magnus") return {200, "application/json", R"({"id":"magnus"})", false};
    if (target.starts_with("/api/user/")) return {404, "application/json", R"({"error":"Not found"})", false};
    if (!target.starts_with("/api/games/user/magnus?")) return {404, "application/json", "{}", false};
    auto q = queryOf(target);
    std::vector<OnlineGame> picked;
    for (const auto& g : games) {
      // Both sides are wrapped in commas, so only whole entries of the list match. A missing
      // perfType becomes ",,", which matches no game, so the importer must always send it.
      if (("," + q["perfType"] + ",").find("," + g.speed + ",") == std::string::npos) continue;
      // since and until are inclusive bounds on start time. The automatic-import test relies on
      // this when the newest game is read again.
      if (q.count("since") && g.startMs < std::stoll(q["since"])) continue;
      if (q.count("until") && g.startMs > std::stoll(q["until"])) continue;
      picked.push_back(g);
    }
    // Newest first, so the max cut below keeps the newest games.
    std::sort(picked.begin(), picked.end(), [](const auto& a, const auto& b) { return a.startMs > b.startMs; });
    if (q.count("max") && picked.size() > std::stoul(q["max"])) picked.resize(std::stoul(q["max"]));
    std::string body;
    for (const auto& g : picked) body += pgnOf(g);
    return {200, "application/x-chess-pgn", body, false};
  }};
};

// chess.com's monthly archives; the first request of all is answered 429 with Retry-After: 1. The list
// also names a month on another server (a link-local address), which must not be read.
struct ChesscomStandIn {
  // Not locked: each test sets it before starting an import.
  std::vector<OnlineGame> games;
  // Counts every request, the refused first one included.
  int requests = 0;
  // Points at this object's own server so the handler can set headers and build archive links from
  // its base. The constructor sets it.
  HttpStandIn* self = nullptr;
  HttpStandIn server{[this](const std::string&, const std::string& target) -> HttpStandIn::Reply {
    // Only the first request gets Retry-After; every later one gets an empty header string.
    self->setReplyHeaders(++requests == 1 ? "Retry-After: 1\r\n" : "");
    if (requests == 1) return {429, "application/json", R"({"message":"slow down"})", false};
    // Two months are on this server and a third on a link-local address. Only January and February
    // games may end up imported.
    if (target == "/pub/player/hikaru/games/archives")
      return {200, "application/json",
              json::serialize(object{{"archives", json::array{self->base() + "/pub/player/hikaru/games/2024/01",
                                                              self->base() + "/pub/player/hikaru/games/2024/02",
                                                              "http://169.254.169.254/pub/player/hikaru/games/2024/03"}}}),
              false};
    // Any other player's archive list is 404, which the import must report as
    // online_user_not_found.
    if (target.starts_with("/pub/player/") && target.ends_with("/games/archives"))
      return {404, "application/json", R"({"code":0,"message":"User not found"})", false};
    json::array list;
    for (const auto& g : games) {
      // The last seven characters of the target are read as the month. Any target reaching here is
      // treated as a monthly archive.
      const std::string month = target.substr(target.size() - 7);  // "2024/01"
      const time_t seconds = static_cast<time_t>(g.startMs / 1000);
      std::tm tm{};
      gmtime_r(&seconds, &tm);
      char own[16];
      std::strftime(own, sizeof own, "%Y/%m", &tm);
      if (month != own) continue;
      // end_time is in seconds, ten minutes after the start. The later test's since bound is
      // applied to it.
      list.push_back(object{{"url", "https://example.invalid/game"},
                            {"pgn", pgnOf(g)},
                            {"time_class", g.speed},
                            {"rules", g.rules},
                            {"end_time", g.startMs / 1000 + 600}});
    }
    return {200, "application/json", json::serialize(object{{"games", list}}), false};
  }};
  ChesscomStandIn() { self = &server; }
};

struct Environment {
  LichessStandIn lichess;
  ChesscomStandIn chesscom;
  // Closes every connection without a reply. The test later uses it as a Lichess that cannot be
  // reached.
  HttpStandIn silent{[](const std::string&, const std::string&) -> HttpStandIn::Reply { return {200, "", "", true}; }};
  // PGN files served for import sources: /games.pgn with an ETag, /moved.pgn redirecting to a
  // link-local address.
  std::mutex filesMutex;
  // Body of /games.pgn; the ETag follows its hash, so new content gets a new tag.
  std::string filePgn;
  // Counts the 304 replies: one per read that sent the current tag.
  int notModified = 0;
  // Points at files itself, for setting headers and reading request heads; the constructor sets
  // it.
  HttpStandIn* filesSelf = nullptr;
  HttpStandIn files{[this](const std::string&, const std::string& target) -> HttpStandIn::Reply {
    std::lock_guard lock(filesMutex);
    const std::string etag = "\"v" + std::to_string(std::hash<std::string>{}(filePgn)) + "\"";
    if (target == "/moved.pgn") {
      // The redirect leads to a link-local address, which the server must not follow.
      filesSelf->setReplyHeaders("Location: http://169.254.169.254/latest.pgn\r\n");
      return {302, "text/plain", "", false};
    }
    filesSelf->setReplyHeaders("ETag: " + etag + "\r\n");
    if (target != "/games.pgn") return {404, "text/plain", "", false};
    // lastHead gives the latest request head for this path. When it carried the current tag,
    // nothing changed and 304 goes back.
    if (filesSelf->lastHead(target).find("If-None-Match: " + etag) != std::string::npos) {
      ++notModified;
      return {304, "text/plain", "", false};
    }
    return {200, "application/x-chess-pgn", filePgn, false};
  }};
  // Members are built in declaration order, so lichess and chesscom exist before cloud reads their
  // base().
  ServerProcess cloud{{"--mode", "cloud", "--api-port", "0", "--lichess-url", lichess.server.base(), "--chesscom-url",
                       chesscom.server.base(), "--allow-source-address", "127.0.0.1/32"}};
  std::string token;
  std::string api(const std::string& path) const { return cloud.base() + "/api" + path; }
  // This runs outside any test body, so failures throw instead of asserting. It registers one user
  // and keeps that user's token for send().
  Environment() {
    // Set first, before any request can reach the files handler.
    filesSelf = &files;
    if (cloud.waitReady() == 0) throw std::runtime_error("cloud: " + cloud.output());
    if (call("POST", api("/auth/register"), object{{"name", "Online Player"}, {"email", "online@example.com"},
                                                    {"password", "online password"}})
            .status != 201)
      throw std::runtime_error("register");
    token = text(call("POST", api("/auth/login"), object{{"login", "online@example.com"}, {"password", "online password"}})
                     .json.at("token"));
  }
};

// A function-local static, built on first use. Every test shares its servers, user and
// collections, and sees what earlier tests left.
Environment& env() {
  static Environment e;
  return e;
}

// Every request goes to the shared cloud as the shared user.
Answer send(const std::string& method, const std::string& path, const json::value& body = nullptr) {
  return call(method, env().api(path), body, env().token);
}

// Polls the import log every 50 ms until its status leaves "running", for at most two minutes. A
// non-200 log or the deadline throws, which fails the calling test.
object finished(const std::string& logId) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    auto log = send("GET", "/imports/" + logId);
    if (log.status != 200) throw std::runtime_error("import log: " + log.body);
    if (log.json.at("status") != json::value("running")) return log.json.as_object();
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("import did not finish");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// "White-Black" of every game of a collection, sorted.
std::vector<std::string> playersIn(const std::string& collectionId) {
  // 200 is more than any test here adds.
  auto list = send("GET", "/collections/" + collectionId + "/games?limit=200");
  std::vector<std::string> out;
  // Takes either a bare array or an object with "games", so the caller needs no knowledge of which
  // shape comes back.
  const json::array& games = list.json.is_array() ? list.json.as_array() : list.json.at("games").as_array();
  for (const auto& g : games) out.push_back(text(g.at("white")) + "-" + text(g.at("black")));
  // Sorted, so the checks do not depend on the order the server lists games in.
  std::sort(out.begin(), out.end());
  return out;
}

std::string newCollection(const std::string& name) {
  auto made = send("POST", "/collections", object{{"name", name}});
  // 201 and 200 are both taken as success.
  if (made.status != 201 && made.status != 200) throw std::runtime_error("collection: " + made.body);
  return text(made.json.at("id"));
}

TEST(OnlineImports, LichessGetsTheSpeedsDatesAndMaxAskedForAndARerunAddsNothing) {
  auto& e = env();
  {
    std::lock_guard lock(e.lichess.mutex);
    // For blitz and classical between 1 January and 29 February, Old (31 December, 01:00),
    // Jan-Bullet and Mar-Blitz fall out. That leaves three games.
    e.lichess.games = {{"Old", "Blitz", "blitz", dayMs(2023, 12, 31) + 3600000},
                       {"Jan", "Blitz", "blitz", dayMs(2024, 1, 10)},
                       {"Jan", "Bullet", "bullet", dayMs(2024, 1, 11)},
                       {"Feb", "Blitz", "blitz", dayMs(2024, 2, 1) + 5000},
                       {"Feb", "Classical", "classical", dayMs(2024, 2, 3)},
                       {"Mar", "Blitz", "blitz", dayMs(2024, 3, 1)}};
  }
  // Dates are calendar days. The request below shows them sent as milliseconds, with until at the
  // last millisecond of 29 February.
  auto started = send("POST", "/lichess/import-games",
                      object{{"username", "magnus"}, {"newCollection", "From Lichess"}, {"speeds", json::array{"blitz", "classical"}},
                             {"since", "2024-01-01"}, {"until", "2024-02-29"}});
  ASSERT_EQ(started.status, 202) << started.body;
  const std::string collectionId = text(started.json.at("collectionId"));
  auto log = finished(text(started.json.at("importLogId")));
  EXPECT_EQ(log.at("status"), json::value("ok")) << json::serialize(log);
  EXPECT_EQ(log.at("imported").as_int64(), 3);
  EXPECT_EQ(playersIn(collectionId), (std::vector<std::string>{"Feb-Blitz", "Feb-Classical", "Jan-Blitz"}));
  // lastHead needs the exact target, so parameter order, the clocks and opening flags and both
  // bounds must match character for character.
  const std::string head = e.lichess.server.lastHead("/api/games/user/magnus?clocks=true&opening=true&perfType=blitz,classical&since=" +
                                                     std::to_string(dayMs(2024, 1, 1)) + "&until=" +
                                                     std::to_string(dayMs(2024, 3, 1) - 1));
  EXPECT_NE(head.find("Accept: application/x-chess-pgn"), std::string::npos) << "the export is asked for as PGN";

  // The same import again: every game is there already.
  auto again = send("POST", "/lichess/import-games",
                    object{{"username", "magnus"}, {"collectionId", collectionId}, {"speeds", json::array{"blitz", "classical"}},
                           {"since", "2024-01-01"}, {"until", "2024-02-29"}});
  ASSERT_EQ(again.status, 202) << again.body;
  EXPECT_EQ(text(again.json.at("collectionId")), collectionId);
  auto second = finished(text(again.json.at("importLogId")));
  // The same three games again: nothing new, three duplicates, and the collection still holds
  // three.
  EXPECT_EQ(second.at("imported").as_int64(), 0);
  EXPECT_EQ(second.at("duplicates").as_int64(), 3);
  EXPECT_EQ(playersIn(collectionId).size(), 3u);

  // No speeds: every standard speed; max: the newest games only.
  auto newest = send("POST", "/lichess/import-games", object{{"username", "magnus"}, {"newCollection", "Newest"}, {"max", 2}});
  ASSERT_EQ(newest.status, 202) << newest.body;
  finished(text(newest.json.at("importLogId")));
  EXPECT_EQ(playersIn(text(newest.json.at("collectionId"))), (std::vector<std::string>{"Feb-Classical", "Mar-Blitz"}));
}

TEST(OnlineImports, ChesscomIsWaitedOutAfterA429AndBringsStandardChessOfTheChosenSpeeds) {
  auto& e = env();
  // Nine-Sixty is blitz but chess960, so it is left out. Feb-Rapid is not among the chosen speeds.
  e.chesscom.games = {{"Jan", "Blitz", "blitz", dayMs(2024, 1, 5)},
                      {"Jan", "Daily", "daily", dayMs(2024, 1, 6)},
                      {"Jan", "Nine-Sixty", "blitz", dayMs(2024, 1, 7), "chess960"},
                      {"Feb", "Blitz", "blitz", dayMs(2024, 2, 5)},
                      {"Feb", "Rapid", "rapid", dayMs(2024, 2, 6)}};
  // "Hikaru" reaches only the lowercase archive route, so the server must lower the name.
  // newCollection is given as an object with a name here, as a string elsewhere.
  auto started = send("POST", "/chesscom/import-games",
                      object{{"username", "Hikaru"}, {"newCollection", object{{"name", "From chess.com"}}},
                             {"speeds", json::array{"blitz", "daily"}}});
  ASSERT_EQ(started.status, 202) << started.body;
  // Checked as soon as 202 comes back, so the retry after the 429 took place before the answer.
  EXPECT_GE(e.chesscom.requests, 2) << "asked again after the 429";
  auto log = finished(text(started.json.at("importLogId")));
  EXPECT_EQ(log.at("status"), json::value("ok")) << json::serialize(log);
  const std::string collectionId = text(started.json.at("collectionId"));
  EXPECT_EQ(playersIn(collectionId), (std::vector<std::string>{"Feb-Blitz", "Jan-Blitz", "Jan-Daily"}));

  // since (by the end of the game) leaves January out; max keeps the newest.
  auto later = send("POST", "/chesscom/import-games",
                    object{{"username", "hikaru"}, {"newCollection", "February"}, {"since", "2024-02-01"}, {"max", 1}});
  ASSERT_EQ(later.status, 202) << later.body;
  finished(text(later.json.at("importLogId")));
  EXPECT_EQ(playersIn(text(later.json.at("collectionId"))), (std::vector<std::string>{"Feb-Rapid"}));
  // hits counts requests for this path. January was read once by the first import and skipped by
  // this one.
  EXPECT_EQ(e.chesscom.server.hits("/pub/player/hikaru/games/2024/01"), 1) << "a month before `since` is not read";
}

TEST(OnlineImports, BadRequestsAreRefusedAndChangeNothing) {
  auto& e = env();
  // A collection this user owns, the target of every good request below.
  const std::string mine = newCollection("Target");
  auto other = call("POST", e.api("/auth/register"),
                    object{{"name", "Other Player"}, {"email", "other-online@example.com"}, {"password", "other password"}});
  ASSERT_EQ(other.status, 201);
  const std::string otherToken =
      text(call("POST", e.api("/auth/login"), object{{"login", "other-online@example.com"}, {"password", "other password"}})
               .json.at("token"));
  const std::string before = send("GET", "/collections").body;
  struct Case {
    std::string provider;
    object body;
    int status;
    std::string code;
  };
  // good passes every check; each case changes one or two of its fields.
  const object good{{"username", "magnus"}, {"collectionId", mine}};
  // Copies good; a null value removes that key, any other sets or replaces it.
  auto with = [&](std::initializer_list<std::pair<std::string, json::value>> changes) {
    object body = good;
    for (const auto& [k, v] : changes) {
      if (v.is_null()) body.erase(k);
      else body[k] = v;
    }
    return body;
  };
  // "daily" is chess.com-only and "classical" Lichess-only. speeds must be an array, and 2023 has
  // no 29 February. Neither or both of collectionId and newCollection give invalid_target.
  const std::vector<Case> cases{
      {"fics", good, 400, "invalid_provider"},
      {"lichess", with({{"speeds", json::array{"daily"}}}), 400, "invalid_speed"},
      {"chesscom", with({{"username", "hikaru"}, {"speeds", json::array{"classical"}}}), 400, "invalid_speed"},
      {"lichess", with({{"speeds", "blitz"}}), 400, "invalid_speed"},
      {"lichess", with({{"username", "../api/user"}}), 400, "invalid_online_username"},
      {"lichess", with({{"username", ""}}), 400, "invalid_online_username"},
      {"lichess", with({{"since", "2024-13-01"}}), 400, "invalid_date"},
      {"lichess", with({{"since", "2023-02-29"}}), 400, "invalid_date"},
      {"lichess", with({{"until", "yesterday"}}), 400, "invalid_date"},
      {"lichess", with({{"since", "2024-03-01"}, {"until", "2024-02-01"}}), 400, "date_range_reversed"},
      {"lichess", with({{"max", 0}}), 400, "number_out_of_range"},
      {"lichess", with({{"max", "ten"}}), 400, "number_out_of_range"},
      {"lichess", with({{"collectionId", nullptr}}), 400, "invalid_target"},
      {"lichess", with({{"collectionId", nullptr}, {"newCollection", "  "}}), 400, "invalid_collection_name"},
      {"lichess", with({{"newCollection", "Both"}}), 400, "invalid_target"},
      {"lichess", with({{"collectionId", "999999999"}}), 404, "collection_not_found"},
      {"lichess", with({{"username", "nobody"}}), 404, "online_user_not_found"},
      {"chesscom", with({{"username", "nobody"}}), 404, "online_user_not_found"},
  };
  for (const auto& c : cases) {
    // The provider comes from the path, so "fics" reaches a route that refuses it.
    auto answer = send("POST", "/" + c.provider + "/import-games", c.body);
    EXPECT_EQ(answer.status, c.status) << c.provider << " " << json::serialize(c.body) << " " << answer.body;
    EXPECT_EQ(answer.code(), c.code) << c.provider << " " << json::serialize(c.body);
  }
  // Another user's collection.
  auto foreign = call("POST", e.api("/lichess/import-games"), good, otherToken);
  // Either answer keeps the other user from learning about or filling the collection.
  EXPECT_TRUE(foreign.status == 404 || foreign.status == 403) << foreign.body;
  EXPECT_EQ(call("POST", e.api("/lichess/import-games"), good).status, 401);
  // The list is compared byte for byte with the one taken before the cases.
  EXPECT_EQ(send("GET", "/collections").body, before) << "no collection was made";
  EXPECT_EQ(send("GET", "/collections/" + mine + "/imports").json.as_array().size(), 0u) << "no import was recorded";

  // A provider that hangs up.
  ServerProcess cut({"--mode", "cloud", "--api-port", "0", "--lichess-url", e.silent.base()});
  ASSERT_NE(cut.waitReady(), 0u) << cut.output();
  ASSERT_EQ(call("POST", cut.base() + "/api/auth/register",
                 object{{"name", "Cut Off"}, {"email", "cut@example.com"}, {"password", "cut password"}})
                .status,
            201);
  const std::string cutToken =
      text(call("POST", cut.base() + "/api/auth/login", object{{"login", "cut@example.com"}, {"password", "cut password"}})
               .json.at("token"));
  auto unreachable = call("POST", cut.base() + "/api/lichess/import-games",
                          object{{"username", "magnus"}, {"newCollection", "Never"}}, cutToken);
  EXPECT_EQ(unreachable.status, 502) << unreachable.body;
  EXPECT_EQ(unreachable.code(), "provider_unreachable");
  EXPECT_EQ(call("GET", cut.base() + "/api/collections", nullptr, cutToken).json.as_array().size(), 0u);
}

TEST(OnlineImports, AutomaticImportsCarryOnFromTheNewestGameAndPublishWhatTheyBrought) {
  auto& e = env();
  {
    std::lock_guard lock(e.lichess.mutex);
    // Two starts seven seconds after midnight of 2 May, so lastGameAt shows the exact millisecond.
    e.lichess.games = {{"Auto", "One", "rapid", dayMs(2024, 5, 1)}, {"Auto", "Two", "rapid", dayMs(2024, 5, 2) + 7000}};
  }
  // Saving only records the job; lastGameAt stays null until a run.
  auto saved = send("PUT", "/online-auto-import/lichess",
                    object{{"username", "magnus"}, {"newCollection", "Automatic"}, {"speeds", json::array{"rapid"}}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  const std::string collectionId = text(saved.json.at("collectionId"));
  EXPECT_EQ(saved.json.at("lastGameAt"), json::value(nullptr));
  auto listed = send("GET", "/online-auto-import");
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.json.as_array().size(), 1u);
  EXPECT_EQ(listed.json.at(0).at("username"), json::value("magnus"));
  EXPECT_EQ(listed.json.at(0).at("speeds"), (json::array{"rapid"}));

  // The stream is opened without the token, so a ticket obtained with the token goes in its query
  // instead.
  auto ticket = send("POST", "/notifications/ticket");
  ASSERT_EQ(ticket.status, 200);
  EventStreamClient stream(e.cloud.port(), "/api/notifications/stream?ticket=" + text(ticket.json.at("ticket")));
  // The stream must be connected before the check, or the import event could pass unseen.
  ASSERT_TRUE(stream.waitFor(": connected", 5000));

  auto check = send("POST", "/online-auto-import/lichess/check");
  ASSERT_EQ(check.status, 202) << check.body;
  EXPECT_EQ(finished(text(check.json.at("importLogId"))).at("imported").as_int64(), 2);
  EXPECT_TRUE(stream.waitFor("event: import:auto", 10000)) << stream.received();
  EXPECT_NE(stream.received().find("\"provider\":\"lichess\""), std::string::npos);
  // The record moves on once the import has ended (the notice comes after).
  auto after = send("GET", "/online-auto-import");
  // lastGameAt becomes the start of the newest game imported, here Two.
  EXPECT_EQ(after.json.at(0).at("lastGameAt").as_int64(), dayMs(2024, 5, 2) + 7000);

  // A game played later: the next check asks from the newest game on and brings only the new one.
  {
    std::lock_guard lock(e.lichess.mutex);
    // Three is a new rapid game. The blitz game is outside the saved speeds and must not arrive.
    e.lichess.games.push_back({"Auto", "Three", "rapid", dayMs(2024, 5, 3)});
    e.lichess.games.push_back({"Auto", "Blitz", "blitz", dayMs(2024, 5, 3)});
  }
  auto next = send("POST", "/online-auto-import/lichess/check");
  ASSERT_EQ(next.status, 202) << next.body;
  auto log = finished(text(next.json.at("importLogId")));
  // since equals Two's start and is inclusive, so Two comes back as one duplicate. Three is the
  // only game imported.
  EXPECT_EQ(log.at("imported").as_int64(), 1);
  EXPECT_EQ(log.at("duplicates").as_int64(), 1) << "the newest game is read again and found there";
  // The next request starts from lastGameAt and carries no until.
  EXPECT_EQ(e.lichess.server.hits("/api/games/user/magnus?clocks=true&opening=true&perfType=rapid&since=" +
                                  std::to_string(dayMs(2024, 5, 2) + 7000)),
            1);
  EXPECT_EQ(playersIn(collectionId), (std::vector<std::string>{"Auto-One", "Auto-Three", "Auto-Two"}));

  // Refusals change nothing; removal ends it.
  EXPECT_EQ(send("PUT", "/online-auto-import/lichess", object{{"username", "nobody"}, {"collectionId", collectionId}}).code(),
            "online_user_not_found");
  EXPECT_EQ(send("PUT", "/online-auto-import/fics", object{{"username", "magnus"}, {"collectionId", collectionId}}).code(),
            "invalid_provider");
  EXPECT_EQ(send("GET", "/online-auto-import").json.at(0).at("username"), json::value("magnus"));
  // There is no chess.com record, so its check is 404.
  EXPECT_EQ(send("POST", "/online-auto-import/chesscom/check").status, 404);
  EXPECT_EQ(send("DELETE", "/online-auto-import/lichess").status, 204);
  // A second removal finds nothing and gives 404.
  EXPECT_EQ(send("DELETE", "/online-auto-import/lichess").status, 404);
  EXPECT_EQ(send("GET", "/online-auto-import").json.as_array().size(), 0u);
}

TEST(ImportSources, AnAddressIsReadAgainOnlyWhenChangedAndRedirectsAreChecked) {
  auto& e = env();
  {
    std::lock_guard lock(e.filesMutex);
    e.filePgn = pgnOf({"Web", "One", "blitz", dayMs(2024, 6, 1)});
  }
  const std::string collectionId = newCollection("From the web");
  auto made = send("POST", "/import-sources", object{{"url", e.files.base() + "/games.pgn"}, {"collectionId", collectionId},
                                                     {"name", "Club games"}});
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string id = text(made.json.at("id"));
  // A source given by url is listed with kind "url".
  EXPECT_EQ(made.json.at("kind"), json::value("url"));
  // Each call starts a run of this source and waits for its log to finish.
  auto run = [&] {
    auto started = send("POST", "/import-sources/" + id + "/run");
    if (started.status != 202) throw std::runtime_error("run: " + started.body);
    return finished(text(started.json.at("importLogId")));
  };
  EXPECT_EQ(run().at("imported").as_int64(), 1);
  // The file is unchanged, so the server sends the tag, gets 304 and imports nothing.
  EXPECT_EQ(run().at("imported").as_int64(), 0);
  EXPECT_EQ(e.notModified, 1) << "the second read sent the ETag and was told nothing changed";
  {
    std::lock_guard lock(e.filesMutex);
    // Appending changes the tag. The third run reads the whole file: One is a duplicate and Two is
    // new.
    e.filePgn += pgnOf({"Web", "Two", "blitz", dayMs(2024, 6, 2)});
  }
  auto third = run();
  EXPECT_EQ(third.at("imported").as_int64(), 1);
  EXPECT_EQ(third.at("duplicates").as_int64(), 1);
  EXPECT_EQ(playersIn(collectionId), (std::vector<std::string>{"Web-One", "Web-Two"}));
  auto listed = send("GET", "/import-sources");
  ASSERT_EQ(listed.json.as_array().size(), 1u);
  EXPECT_EQ(listed.json.at(0).at("lastResult"), json::value("read"));

  // An address that redirects into the cloud's own network is not followed there.
  auto patched = send("PATCH", "/import-sources/" + id, object{{"url", e.files.base() + "/moved.pgn"}});
  ASSERT_EQ(patched.status, 200) << patched.body;
  // The run ends in error and the collection keeps its two games.
  auto refused = run();
  EXPECT_EQ(refused.at("status"), json::value("error"));
  EXPECT_NE(text(refused.at("errorMessage")).find("may not be read"), std::string::npos) << json::serialize(refused);
  EXPECT_EQ(playersIn(collectionId).size(), 2u);

  EXPECT_EQ(send("DELETE", "/import-sources/" + id).status, 204);
  EXPECT_EQ(send("POST", "/import-sources/" + id + "/run").code(), "import_source_not_found");
}

TEST(ImportSources, TheCloudRefusesAddressesOfItsOwnNetworkAndFolders) {
  auto& e = env();
  const std::string collectionId = newCollection("Never filled");
  const std::string before = send("GET", "/import-sources").body;
  struct Case {
    object body;
    std::string code;
  };
  const std::vector<Case> cases{
      {{{"url", "ftp://example.com/games.pgn"}}, "import_source_address_refused"},
      {{{"url", "file:///etc/passwd"}}, "import_source_address_refused"},
      {{{"url", "http://"}}, "import_source_address_refused"},
      {{{"url", "http://127.0.0.2:9/games.pgn"}}, "import_source_address_refused"},
      {{{"url", "http://10.1.2.3/games.pgn"}}, "import_source_address_refused"},
      {{{"url", "http://172.16.0.1/games.pgn"}}, "import_source_address_refused"},
      {{{"url", "http://192.168.1.1/games.pgn"}}, "import_source_address_refused"},
      {{{"url", "http://169.254.169.254/latest/meta-data"}}, "import_source_address_refused"},
      {{{"url", "http://0.0.0.0/games.pgn"}}, "import_source_address_refused"},
      {{{"url", "http://[::1]/games.pgn"}}, "import_source_address_refused"},
      {{{"url", "http://[fe80::1]/games.pgn"}}, "import_source_address_refused"},
      {{{"url", "http://[fd00::1]/games.pgn"}}, "import_source_address_refused"},
      {{{"url", "http://[::ffff:10.0.0.1]/games.pgn"}}, "import_source_address_refused"},
      {{{"url", "http://2130706434/games.pgn"}}, "import_source_address_refused"},  // 127.0.0.2 as one number
      {{{"folder", "/tmp"}}, "import_source_folder_local_only"},
      {{{"url", e.files.base() + "/games.pgn"}, {"folder", "/tmp"}}, "invalid_import_source"},
      {{}, "invalid_import_source"},
  };
  for (const auto& c : cases) {
    object body = c.body;
    // The same collection goes into every case, so only the source fields differ.
    body["collectionId"] = collectionId;
    auto answer = send("POST", "/import-sources", body);
    EXPECT_EQ(answer.status, 400) << json::serialize(body) << " " << answer.body;
    EXPECT_EQ(answer.code(), c.code) << json::serialize(body);
  }
  // A good source cannot be moved to a refused address either.
  auto made = send("POST", "/import-sources", object{{"url", e.files.base() + "/games.pgn"}, {"collectionId", collectionId}});
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string id = text(made.json.at("id"));
  EXPECT_EQ(send("PATCH", "/import-sources/" + id, object{{"url", "http://10.0.0.1/x.pgn"}}).code(),
            "import_source_address_refused");
  // The refused PATCH left the stored url as it was.
  EXPECT_EQ(send("GET", "/import-sources").json.as_array().back().at("url"), json::value(e.files.base() + "/games.pgn"));
  EXPECT_EQ(send("DELETE", "/import-sources/" + id).status, 204);
  EXPECT_EQ(send("GET", "/import-sources").body, before);
  // A good address with an unknown collection is 404.
  EXPECT_EQ(send("POST", "/import-sources", object{{"url", e.files.base() + "/games.pgn"}, {"collectionId", "999999999"}}).status,
            404);
}

TEST(ImportSources, AFolderOnTheLocalServerGivesItsNewOrChangedPgnFiles) {
  auto& e = env();
  TempDir data, folder;
  // No mode is given, unlike the cloud instances above. The user registered on the cloud must be
  // able to log in here.
  ServerProcess local({"--api-port", "0", "--cloud-url", e.cloud.base(), "--data-dir", data.path + "/pg"});
  ASSERT_NE(local.waitReady(), 0u) << local.output();
  const std::string api = local.base() + "/api";
  auto login = call("POST", api + "/auth/login", object{{"login", "online@example.com"}, {"password", "online password"}});
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string token = text(login.json.at("token"));
  // Creates any parent folders first and writes bytes as given.
  auto write = [&](const std::string& name, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(folder.path + "/" + name).parent_path());
    std::ofstream(folder.path + "/" + name, std::ios::binary) << content;
  };
  write("a.pgn", pgnOf({"Folder", "A", "blitz", dayMs(2024, 7, 1)}));
  // A subfolder and an uppercase extension are still read; notes.txt is not, so the first run
  // brings two games.
  write("deeper/b.PGN", pgnOf({"Folder", "B", "blitz", dayMs(2024, 7, 2)}));
  write("notes.txt", pgnOf({"Not", "Read", "blitz", dayMs(2024, 7, 3)}));
  auto made = call("POST", api + "/import-sources", object{{"folder", folder.path}, {"newCollection", "My folder"}}, token);
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string id = text(made.json.at("id")), collectionId = text(made.json.at("collectionId"));
  // Polls this local server's import log; finished() would ask the shared cloud instead.
  auto run = [&] {
    auto started = call("POST", api + "/import-sources/" + id + "/run", nullptr, token);
    if (started.status != 202) throw std::runtime_error("run: " + started.body);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
      auto log = call("GET", api + "/imports/" + text(started.json.at("importLogId")), nullptr, token);
      if (log.json.at("status") != json::value("running")) return log.json.as_object();
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("import did not finish");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };
  EXPECT_EQ(run().at("imported").as_int64(), 2);
  auto second = run();
  // Unchanged files are not opened again, so nothing is imported or counted as a duplicate.
  EXPECT_EQ(second.at("imported").as_int64() + second.at("duplicates").as_int64(), 0) << "no file was read again";
  // A changed file is read again (its old games found there); a new one is read.
  write("a.pgn", pgnOf({"Folder", "A", "blitz", dayMs(2024, 7, 1)}) + pgnOf({"Folder", "C", "blitz", dayMs(2024, 7, 4)}));
  write("later.pgn", pgnOf({"Folder", "D", "blitz", dayMs(2024, 7, 5)}));
  auto third = run();
  EXPECT_EQ(third.at("imported").as_int64(), 2);
  EXPECT_EQ(third.at("duplicates").as_int64(), 1);
  auto list = call("GET", api + "/collections/" + collectionId + "/games?limit=50", nullptr, token);
  // A, B, C and D: four games in all.
  EXPECT_EQ(list.json.at("games").as_array().size(), 4u);
  // A relative path and a folder that does not exist are both refused.
  for (const char* bad : {"relative/folder", "/no/such/folder/here"}) {
    auto refused = call("POST", api + "/import-sources", object{{"folder", bad}, {"collectionId", collectionId}}, token);
    EXPECT_EQ(refused.code(), "invalid_import_source") << bad;
  }
  EXPECT_EQ(call("GET", api + "/import-sources", nullptr, token).json.as_array().size(), 1u);
  // A clean shutdown exits with 0.
  EXPECT_EQ(local.shutdown(), 0);
}

// A source with a schedule runs by itself, first at once: with two instances on one database looking
// for due sources every second, the address is read once and the games come in once; the next run is
// the schedule's interval away.
TEST(ImportSources, AScheduledSourceRunsByItselfOnceWhateverTheInstances) {
  // The handler runs on the server's thread, so reads is guarded.
  std::mutex mutex;
  int reads = 0;
  HttpStandIn files{[&](const std::string&, const std::string& target) -> HttpStandIn::Reply {
    if (target != "/scheduled.pgn") return {404, "text/plain", "", false};
    std::lock_guard lock(mutex);
    ++reads;
    return {200, "application/x-chess-pgn", pgnOf({"Timed", "One", "rapid", dayMs(2024, 7, 1)}), false};
  }};
  TempDir dir;
  // A fixed port, so the second instance can reach the database the first one runs.
  const unsigned pgPort = freePort();
  // The first instance keeps its database under the data folder. With --schedule-check 1 it looks
  // for due sources every second.
  ServerProcess first({"--mode", "cloud", "--api-port", "0", "--data-dir", dir.path + "/pg", "--pg-port",
                       std::to_string(pgPort), "--allow-source-address", "127.0.0.1/32", "--schedule-check", "1"});
  ASSERT_NE(first.waitReady(), 0u) << first.output();
  // The password file may end in newlines, which would break the connection URL.
  std::string password = readFile(dir.path + "/pg/vesklar-db.secret");
  while (!password.empty() && password.back() == '\n') password.pop_back();
  // The second instance shares the same database through its URL and runs the same one-second
  // checks.
  ServerProcess second({"--mode", "cloud", "--api-port", "0", "--database-url",
                        "postgresql://vesklar:" + password + "@127.0.0.1:" + std::to_string(pgPort) + "/vesklar",
                        "--allow-source-address", "127.0.0.1/32", "--schedule-check", "1"});
  ASSERT_NE(second.waitReady(), 0u) << second.output();
  // Reads the tables directly to count logs, games and the next run time.
  db::Connection db(clusterConninfo(dir.path + "/pg", pgPort));
  const std::string api = first.base() + "/api";
  call("POST", api + "/auth/register", object{{"name", "Timed Player"}, {"email", "timed@example.com"}, {"password", "timed password"}});
  const std::string token =
      text(call("POST", api + "/auth/login", object{{"login", "timed@example.com"}, {"password", "timed password"}}).json.at("token"));
  const std::string collectionId = text(call("POST", api + "/collections", object{{"name", "Timed"}}, token).json.at("id"));
  const std::string url = files.base() + "/scheduled.pgn";

  // A schedule outside 15 minutes to 30 days, or not a whole number, is refused and saves nothing.
  for (const json::value& bad : {json::value(5), json::value(43201), json::value("60"), json::value(15.5)}) {
    auto refused = call("POST", api + "/import-sources", object{{"url", url}, {"collectionId", collectionId}, {"everyMinutes", bad}}, token);
    EXPECT_EQ(refused.status, 400) << json::serialize(bad);
    EXPECT_EQ(refused.code(), "invalid_schedule") << json::serialize(bad);
  }
  EXPECT_EQ(call("GET", api + "/import-sources", nullptr, token).json.as_array().size(), 0u);

  auto made = call("POST", api + "/import-sources", object{{"url", url}, {"collectionId", collectionId}, {"everyMinutes", 60}}, token);
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string id = text(made.json.at("id"));
  EXPECT_EQ(made.json.at("everyMinutes"), json::value(60));
  // The first run is due at once and is seen when lastResult stops being null; the wait is at most
  // two minutes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  object source;
  for (;;) {
    source = call("GET", api + "/import-sources", nullptr, token).json.at(0).as_object();
    if (!source.at("lastResult").is_null()) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the scheduled run never came";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(source.at("lastResult"), json::value("read")) << json::serialize(source);
  // Both instances look again several times: nobody runs it a second time.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(db.query("SELECT count(*) FROM import_logs WHERE collection_id = $1::bigint", {collectionId}).integer(0, 0), 1);
  EXPECT_EQ(db.query("SELECT count(*) FROM games WHERE collection_id = $1::bigint", {collectionId}).integer(0, 0), 1);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(reads, 1);
  }
  // The 60-minute schedule puts the next run at least 59 minutes after the check.
  EXPECT_TRUE(db.query("SELECT next_run_at > now() + interval '59 minutes' FROM import_sources WHERE id = $1::bigint", {id})
                  .boolean(0, 0));

  // Without a schedule it waits to be asked.
  auto off = call("PATCH", api + "/import-sources/" + id, object{{"everyMinutes", nullptr}}, token);
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_TRUE(off.json.at("everyMinutes").is_null());
  EXPECT_TRUE(off.json.at("nextRunAt").is_null());
}

}  // namespace
}  // namespace vesklar::test
