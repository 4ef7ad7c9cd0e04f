// The player index of the cloud against a stand-in FIDE list: how the names of games find their
// entries, the entries that may be one person, a player's page, report and head-to-head over the games
// the caller may read, aliases, and merges (a user's, which rewrites names only where they may edit,
// and an administrator's).

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "db/connection.h"
#include "players/fide_list.h"
#include "standins.h"
#include "support.h"
#include "vesklar/chess/position.h"
#include "vesklar/chess/san.h"

namespace vesklar::test {
namespace {

using boost::json::array;
using boost::json::object;

// Builds one fixed-width row of the list: the id padded to 15 characters, the name padded to 30, a
// fixed block of federation, sex and title, then the rating and a newline.
std::string fideLine(const std::string& id, const std::string& name, int rating) {
  return id + std::string(15 - id.size(), ' ') + name + std::string(30 - name.size(), ' ') + "NOR M   GM" +
         std::string(17, ' ') + std::to_string(rating) + "\n";
}

// Two FIDE players fold to "smith john": a game's "Smith, John" names neither.
const std::string kFideList = "ID Number      Name                          Fed Sex Tit  WTit OTit FOA SRtng\n" +
                              fideLine("1503014", "Carlsen, Magnus", 2830) + fideLine("46616543", "Gukesh D", 2780) +
                              fideLine("2000001", "Smith, John", 2100) + fideLine("2000002", "Smith, John", 1900);

// Builds a PGN with White, Black, Date and Result tags and fixed moves 1. e4 e5 2. Nf3 Nc6. extra
// goes between the tags and the blank line, so each extra tag must end in "\n".
std::string game(const std::string& white, const std::string& black, const std::string& result, const std::string& date,
                 const std::string& extra = "") {
  return "[White \"" + white + "\"]\n[Black \"" + black + "\"]\n[Date \"" + date + "\"]\n[Result \"" + result + "\"]\n" +
         extra + "\n1. e4 e5 2. Nf3 Nc6 " + result + "\n";
}

struct PlayersCloud {
  // The handler ignores both of its arguments and returns the same list for any path.
  HttpStandIn fide{[](const std::string&, const std::string&) { return HttpStandIn::Reply{200, "text/plain", kFideList, false}; }};
  TempDir dir;
  std::unique_ptr<ServerProcess> server;
  std::string api;
  std::unique_ptr<db::Connection> db;

  PlayersCloud() {
    const unsigned pgPort = freePort();
    // --api-port 0 leaves the port to the server; base() then gives the address in use.
    server = std::make_unique<ServerProcess>(std::vector<std::string>{
        "--mode", "cloud", "--api-port", "0", "--data-dir", dir.path + "/pg", "--pg-port", std::to_string(pgPort),
        "--system-admin", "admin@example.com", "--fide-list-url", fide.base() + "/list.txt"});
    // Throws with the server's output when it does not become ready, so the failure shows why.
    if (!server->waitReady()) throw std::runtime_error("server: " + server->output());
    api = server->base() + "/api";
    db = std::make_unique<db::Connection>(clusterConninfo(dir.path + "/pg", pgPort));
  }
  struct User {
    std::string id, token;
  };
  // Registers, then logs in, and returns the user id and token from the login. The registration
  // answer is not checked, so the login is what must succeed.
  User signUp(const std::string& name, const std::string& email) {
    call("POST", api + "/auth/register", object{{"name", name}, {"email", email}, {"password", "long enough password"}});
    auto in = call("POST", api + "/auth/login", object{{"login", email}, {"password", "long enough password"}});
    return {std::string(in.json.at("user").at("id").as_string()), std::string(in.json.at("token").as_string())};
  }
  std::string collection(const User& owner, const std::string& name) {
    return std::string(call("POST", api + "/collections", object{{"name", name}}, owner.token).json.at("id").as_string());
  }
  // Imports one PGN and throws on any status but 200, so later steps never run with a missing game
  // id.
  std::string add(const User& owner, const std::string& collectionId, const std::string& pgn) {
    auto a = call("POST", api + "/collections/" + collectionId + "/import-one", object{{"pgn", pgn}}, owner.token);
    if (a.status != 200) throw std::runtime_error("import-one: " + a.body);
    return std::string(a.json.at("gameId").as_string());
  }
  // The entry a spelling of the games went to ("" when none).
  std::string entryOf(const std::string& name) {
    // Looks up the spelling by exact name and returns "" when there is no row.
    auto r = db->query("SELECT player_id FROM player_spellings WHERE name = $1", {name});
    return r.empty() ? "" : r.text(0, 0);
  }
  // Builds an md5 over every row of each of six tables, sorted by its text form; coalesce turns an
  // empty table into "". The concatenation changes whenever any row in these tables changes.
  std::string digest() {
    std::string out;
    for (const char* t : {"games", "player_index", "player_spellings", "player_games", "player_aliases", "game_versions"})
      out += db->query(std::string("SELECT coalesce(md5(string_agg(t::text, ',' ORDER BY t::text)), '') FROM ") + t + " t")
                 .text(0, 0);
    return out;
  }
};

// A status other than 200 becomes a one-element list holding the status and body, so a failed call
// shows in the EXPECT_EQ message, not as an exception from at().
std::vector<std::string> namesIn(const Answer& a) {
  std::vector<std::string> out;
  if (a.status != 200) return {"status " + std::to_string(a.status) + " " + a.body};
  for (const auto& p : a.json.at("players").as_array()) out.emplace_back(p.at("name").as_string());
  return out;
}

TEST(PlayerIndex, LinksNamesShowsReportsAndMergesOnlyWhereTheCallerMayEdit) {
  PlayersCloud cloud;
  auto admin = cloud.signUp("Admin", "admin@example.com");
  auto alice = cloud.signUp("Alice", "alice@example.com");
  auto bob = cloud.signUp("Bob", "bob@example.com");
  auto carol = cloud.signUp("Carol", "carol@example.com");
  const std::string& api = cloud.api;
  // The administrator rebuilds the index once before any games exist.
  ASSERT_EQ(call("POST", api + "/players/index/rebuild", nullptr, admin.token).status, 200);

  const std::string mine = cloud.collection(alice, "Mine");
  const std::string g1 = cloud.add(alice, mine, game("Carlsen, Magnus", "Smith, John", "1-0", "2019.05.01",
                                                     "[ECO \"B90\"]\n[WhiteElo \"2860\"]\n[BlackElo \"2500\"]\n"));
  const std::string g2 = cloud.add(alice, mine, game("Gukesh D", "Carlsen, Magnus", "0-1", "2020.01.10",
                                                     "[WhiteFideId \"46616543\"]\n[ECO \"C65\"]\n[WhiteElo \"2700\"]\n[BlackElo \"2870\"]\n"));
  const std::string g3 = cloud.add(alice, mine, game("Carlsen, M.", "Gukesh D", "1/2-1/2", "2021.03.03", "[ECO \"D37\"]\n"));
  cloud.add(alice, mine, game("Magnus Carlsen", "Nobody, Some", "1-0", "2021.06.06"));
  const std::string bobs = cloud.collection(bob, "Bob's");
  // g5 is Bob's. Sharing his collection with Alice as reader lets her count it but not edit it.
  const std::string g5 = cloud.add(bob, bobs, game("Carlsen, M.", "Builder, Bob", "0-1", "2022.02.02"));
  ASSERT_EQ(call("POST", api + "/collections/" + bobs + "/access", object{{"username", "alice@example.com"}, {"role", "reader"}},
                 bob.token).status, 200);

  // Reading the index works the queue off. A FIDE id links; a name that folds to one FIDE player links
  // to it; one that folds to two, a new order of the words or initials stay entries of their own.
  const auto found = call("GET", api + "/players/index?q=carlsen&sort=games", nullptr, alice.token);
  // For Alice, "Carlsen, Magnus" has g1 and g2, "Carlsen, M." has g3 and g5, and "Magnus Carlsen"
  // has one game, so each appears as a separate entry.
  EXPECT_EQ(namesIn(found), (std::vector<std::string>{"Carlsen, Magnus", "Carlsen, M.", "Magnus Carlsen"})) << found.body;
  // "Carlsen, Magnus" folds to exactly one player in kFideList, so its entry is that player's FIDE
  // id.
  EXPECT_EQ(cloud.entryOf("Carlsen, Magnus"), "1503014");
  // Gukesh D is linked once through the WhiteFideId of g2 and once by name in g3. Both reach one
  // entry, as the count of distinct ids confirms.
  EXPECT_EQ(cloud.entryOf("Gukesh D"), "46616543") << "with its FIDE id and without it";
  EXPECT_EQ(cloud.db->query("SELECT count(DISTINCT player_id) FROM player_spellings WHERE name = 'Gukesh D'").integer(0, 0), 1);
  const std::string smith = cloud.entryOf("Smith, John"), initials = cloud.entryOf("Carlsen, M."),
                    reordered = cloud.entryOf("Magnus Carlsen");
  // Entries made without a FIDE id have ids of at least 13 characters, longer than the FIDE ids
  // used here.
  for (const auto& own : {smith, initials, reordered}) EXPECT_GE(own.size(), 13u) << "an entry of its own: " << own;

  // Names only in other people's collections are theirs; `mine` keeps the caller's own collections.
  EXPECT_EQ(namesIn(call("GET", api + "/players/index?q=nobody", nullptr, carol.token)), (std::vector<std::string>{}));
  // Carol has no games, so "Nobody, Some" from Alice's collection is not listed for her; Alice
  // finds it.
  EXPECT_EQ(namesIn(call("GET", api + "/players/index?q=nobody", nullptr, alice.token)), (std::vector<std::string>{"Nobody, Some"}));
  // With mine=1, Alice still finds "Builder, Bob", whose only game lies in Bob's collection shared
  // with her as reader.
  EXPECT_EQ(namesIn(call("GET", api + "/players/index?mine=1&q=builder", nullptr, alice.token)),
            (std::vector<std::string>{"Builder, Bob"}));
  // Carol owns and reads no collection, so mine=1 gives nothing.
  EXPECT_EQ(namesIn(call("GET", api + "/players/index?mine=1&q=gukesh", nullptr, carol.token)), (std::vector<std::string>{}));

  // The entries that may be one person, never two different FIDE players.
  const auto dups = call("GET", api + "/players/index/duplicates", nullptr, admin.token);
  ASSERT_EQ(dups.status, 200) << dups.body;
  // Each group becomes a set of ids inside a set, so the order of groups and of their players in
  // the answer does not matter.
  std::set<std::set<std::string>> groups;
  for (const auto& g : dups.json.at("groups").as_array()) {
    std::set<std::string> ids;
    for (const auto& p : g.at("players").as_array()) ids.insert(std::string(p.at("id").as_string()));
    groups.insert(ids);
  }
  // The initials entry and the reordered entry each pair with the FIDE entry 1503014. The two
  // Smith players in the FIDE list are never grouped, and q=smith below finds no group.
  EXPECT_EQ(groups, (std::set<std::set<std::string>>{{"1503014", initials}, {"1503014", reordered}}));
  EXPECT_EQ(call("GET", api + "/players/index/duplicates", nullptr, alice.token).code(), "system_admin_required");
  // "%20" is a space. "magnus carl" still matches both groups.
  EXPECT_EQ(call("GET", api + "/players/index/duplicates?q=magnus%20carl", nullptr, admin.token).json.at("groups").as_array().size(), 2u);
  EXPECT_EQ(call("GET", api + "/players/index/duplicates?q=smith", nullptr, admin.token).json.at("groups").as_array().size(), 0u);

  // The page and the report count the games the caller may read.
  const auto page = call("GET", api + "/players/1503014", nullptr, alice.token);
  ASSERT_EQ(page.status, 200) << page.body;
  // Alice reads g1 and g2 under 1503014. g3 and g5 are under the separate initials entry until the
  // merge below.
  EXPECT_EQ(page.json.at("player").at("total").at("games"), 2);
  EXPECT_EQ(page.json.at("player").at("spellings"), boost::json::parse(R"([{"name":"Carlsen, Magnus","games":2}])"));
  EXPECT_EQ(call("GET", api + "/players/1503014", nullptr, carol.token).json.at("player").at("total").at("games"), 0);
  const auto report = call("GET", api + "/players/1503014/report", nullptr, alice.token);
  ASSERT_EQ(report.status, 200) << report.body;
  // The first white opening is g1's B90. The first black opening is g2's C65, which was won, hence
  // a score of 1.0.
  EXPECT_EQ(report.json.at("openings").at("white").at(0).at("eco"), "B90");
  EXPECT_EQ(report.json.at("openings").at("black").at(0).at("eco"), "C65");
  EXPECT_EQ(report.json.at("openings").at("black").at(0).at("score"), 1.0);
  EXPECT_EQ(report.json.at("years"), boost::json::parse(
      R"([{"games":1,"wins":1,"draws":0,"losses":0,"score":1.0,"year":2019},{"games":1,"wins":1,"draws":0,"losses":0,"score":1.0,"year":2020}])"));
  // The curve takes the player's own Elo tag per month: 2860 as White in g1 (2019.05) and 2870 as
  // Black in g2 (2020.01).
  EXPECT_EQ(report.json.at("eloCurve"), boost::json::parse(R"([{"month":"2019.05","elo":2860},{"month":"2020.01","elo":2870}])"));
  ASSERT_EQ(report.json.at("bestWins").as_array().size(), 2u);
  // Gukesh, rated 2700 in g2, comes before Smith, rated 2500 in g1.
  EXPECT_EQ(report.json.at("bestWins").at(0).at("opponent"), "Gukesh D") << "the strongest beaten first";
  EXPECT_EQ(report.json.at("bestWins").at(0).at("gameId"), boost::json::value(g2));
  EXPECT_EQ(report.json.at("opponents").as_array().size(), 2u);

  // Head to head, by id or by a spelling.
  const auto h2h = call("GET", api + "/players/head-to-head?aId=1503014&bName=Gukesh%20D", nullptr, alice.token);
  ASSERT_EQ(h2h.status, 200) << h2h.body;
  // Only g2 joins 1503014 and the spelling "Gukesh D", and 1503014 won it. The g3 draw is under
  // the "Carlsen, M." entry.
  EXPECT_EQ(h2h.json.at("score").at("wins"), 1);
  EXPECT_EQ(h2h.json.at("games").as_array().size(), 1u);

  // Refusals change nothing.
  const std::string before = cloud.digest();
  // Each entry is method, path, body, expected status and code, all sent as Alice. The cases are:
  // merging into itself, unknown ids, a flag that is not a boolean, an alias without letters, a
  // non-numeric player id, an unknown alias, head-to-head against itself or with no second player,
  // and the two administrator-only merges.
  const std::vector<std::tuple<std::string, std::string, boost::json::value, int, std::string>> refused{
      {"POST", "/players/1503014/merge", object{{"sourceId", "1503014"}}, 400, "same_player"},
      {"POST", "/players/1503014/merge", object{{"sourceId", "999999999999999"}}, 404, "player_not_found"},
      {"POST", "/players/999999999999999/merge", object{{"sourceId", initials}}, 404, "player_not_found"},
      {"POST", "/players/1503014/merge", object{{"sourceId", initials}, {"rewriteNames", "yes"}}, 400, "invalid_flag"},
      {"POST", "/players/1503014/aliases", object{{"alias", "  ?  "}}, 400, "invalid_player_name"},
      {"POST", "/players/abc/aliases", object{{"alias", "Maggie"}}, 400, "invalid_parameter"},
      {"DELETE", "/players/aliases/424242", nullptr, 404, "alias_not_found"},
      {"GET", "/players/head-to-head?aId=1503014&bFideId=1503014", nullptr, 400, "same_player"},
      {"GET", "/players/head-to-head?aId=1503014", nullptr, 400, "invalid_parameter"},
      {"GET", "/players/head-to-head?aId=1503014&bName=Nobody%20Atall", nullptr, 404, "player_not_found"},
      {"GET", "/players/999999999999999/report", nullptr, 404, "player_not_found"},
      {"POST", "/players/index/merge", object{{"targetId", "1503014"}, {"sourceIds", array{reordered}}}, 403, "system_admin_required"},
      {"POST", "/players/merge-names", object{{"names", array{"Magnus Carlsen"}}, {"target", "Carlsen, Magnus"}}, 403, "system_admin_required"},
  };
  for (const auto& [method, path, body, status, code] : refused) {
    const auto a = call(method, api + path, body, alice.token);
    EXPECT_EQ(a.status, status) << method << " " << path << ": " << a.body;
    EXPECT_EQ(a.code(), code) << method << " " << path;
  }
  // Refusals sent with the administrator's token: merging into itself, an empty source list, an
  // unknown target, an unknown name, and a name that is not text.
  for (const auto& [path, body, status, code] : std::vector<std::tuple<std::string, boost::json::value, int, std::string>>{
           {"/players/index/merge", object{{"targetId", "1503014"}, {"sourceIds", array{"1503014"}}}, 400, "same_player"},
           {"/players/index/merge", object{{"targetId", "1503014"}, {"sourceIds", array{}}}, 400, "invalid_parameter"},
           {"/players/index/merge", object{{"targetId", "999999999999999"}, {"sourceIds", array{reordered}}}, 404, "player_not_found"},
           {"/players/merge-names", object{{"names", array{"Nobody Atall"}}, {"target", "Carlsen, Magnus"}}, 404, "player_not_found"},
           {"/players/merge-names", object{{"names", array{1}}, {"target", "Carlsen, Magnus"}}, 400, "invalid_player_name"}}) {
    const auto a = call("POST", api + path, body, admin.token);
    EXPECT_EQ(a.status, status) << path << ": " << a.body;
    EXPECT_EQ(a.code(), code) << path;
  }
  EXPECT_EQ(cloud.digest(), before);

  // Alice merges "Carlsen, M." into Carlsen: her game gets the name (its earlier version kept), Bob's
  // game, which she only reads, keeps its own; both count as Carlsen's for her alone.
  const auto merged = call("POST", api + "/players/1503014/merge", object{{"sourceId", initials}}, alice.token);
  ASSERT_EQ(merged.status, 200) << merged.body;
  // rewritten counts g3, in Alice's own collection. skipped counts g5, in Bob's collection, which
  // she may only read.
  EXPECT_EQ(merged.json.at("rewritten"), 1);
  EXPECT_EQ(merged.json.at("skipped"), 1);
  EXPECT_EQ(call("GET", api + "/games/" + g3, nullptr, alice.token).json.at("white"), "Carlsen, Magnus");
  EXPECT_EQ(call("GET", api + "/games/" + g5, nullptr, bob.token).json.at("white"), "Carlsen, M.");
  // The rewrite kept one earlier version of g3.
  EXPECT_EQ(call("GET", api + "/games/" + g3 + "/history", nullptr, alice.token).json.as_array().size(), 1u);
  // 4 for Alice: g1 and g2, plus g3 and g5 through her merge.
  EXPECT_EQ(call("GET", api + "/players/1503014", nullptr, alice.token).json.at("player").at("total").at("games"), 4);
  // Bob reads only g5, which Alice's merge does not move for him, so he sees 0.
  EXPECT_EQ(call("GET", api + "/players/1503014", nullptr, bob.token).json.at("player").at("total").at("games"), 0);
  // g3's White header changed, so the game was indexed again, this time under 1503014.
  EXPECT_EQ(cloud.db->query("SELECT white_id FROM player_games WHERE game_id = $1::bigint", {g3}).text(0, 0), "1503014")
      << "the rewritten game is indexed again";

  // An alias of her own, and taking it back.
  const auto alias = call("POST", api + "/players/1503014/aliases", object{{"alias", "Magnus Carlsen"}}, alice.token);
  ASSERT_EQ(alias.status, 201) << alias.body;
  // The alias brings in the "Magnus Carlsen" game, so the total goes from 4 to 5.
  EXPECT_EQ(call("GET", api + "/players/1503014", nullptr, alice.token).json.at("player").at("total").at("games"), 5);
  const std::string aliasPath = api + "/players/aliases/" + std::string(alias.json.at("id").as_string());
  // For anyone but its owner, the alias answers alias_not_found, not a permission error.
  EXPECT_EQ(call("DELETE", aliasPath, nullptr, bob.token).code(), "alias_not_found") << "only its owner's";
  EXPECT_EQ(call("DELETE", aliasPath, nullptr, alice.token).status, 204);
  // With the alias deleted, the total goes back to 4.
  EXPECT_EQ(call("GET", api + "/players/1503014", nullptr, alice.token).json.at("player").at("total").at("games"), 4);

  // An administrator merges for everyone; a later game under the merged spelling's folded name comes
  // to the target too.
  const auto adminMerge = call("POST", api + "/players/index/merge",
                               object{{"targetId", "1503014"}, {"sourceIds", array{reordered}}}, admin.token);
  ASSERT_EQ(adminMerge.status, 200) << adminMerge.body;
  // After the administrator's merge, the reordered entry is no longer listed on its own.
  EXPECT_EQ(namesIn(call("GET", api + "/players/index?q=magnus", nullptr, alice.token)), (std::vector<std::string>{"Carlsen, Magnus"}));
  // "magnus CARLSEN" folds like the merged "Magnus Carlsen", so Carol's new game counts under
  // 1503014 for her.
  cloud.add(carol, cloud.collection(carol, "Carol's"), game("magnus CARLSEN", "Someone", "1-0", "2023.01.01"));
  EXPECT_EQ(call("GET", api + "/players/1503014", nullptr, carol.token).json.at("player").at("total").at("games"), 1);
  // merge-names sends the spelling "Carlsen, M." to 1503014 for every user, so Bob now counts g5
  // there.
  const auto names = call("POST", api + "/players/merge-names", object{{"names", array{"Carlsen, M."}}, {"target", "Carlsen, Magnus"}},
                          admin.token);
  ASSERT_EQ(names.status, 200) << names.body;
  EXPECT_EQ(cloud.entryOf("Carlsen, M."), "1503014");
  EXPECT_EQ(call("GET", api + "/players/1503014", nullptr, bob.token).json.at("player").at("total").at("games"), 1);

  // A game moved to the recycle bin leaves the counts.
  ASSERT_EQ(call("DELETE", api + "/games/" + g1, nullptr, alice.token).status, 200);
  // The Smith entry had only g1. Moving g1 to the recycle bin drops its count to 0.
  EXPECT_EQ(call("GET", api + "/players/" + smith, nullptr, alice.token).json.at("player").at("total").at("games"), 0);
}

// The player index written in batches, set against a recount of every game by the linking rules
// alone: a FIDE id given, else the one FIDE player whose name folds the same, else the entry of the
// folded name, each followed to where it was merged. Reads wait for the queue, then the two must agree.
struct IndexRecount {
  // The checks read both the API and the database through this reference.
  PlayersCloud& cloud;

  // Reads the index (working the queue off) and waits until no batch is left in flight.
  void settle(const std::string& token) {
    // A read of the index makes the server work the queue. The loop then polls player_index_queue
    // every 50 ms, at most 600 times (30 s), until it is empty.
    call("GET", cloud.api + "/players/index?q=zz", nullptr, token);
    for (int i = 0; i < 600 && cloud.db->query("SELECT count(*) FROM player_index_queue").integer(0, 0) > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Recounts one side's entry. A name that folds to "" gets no entry. A FIDE text of at most 12
  // digits above zero counts as an id, normalised through stoll, so "0012" gives "12". Otherwise
  // the one FIDE player with that folded name is used, else the highest index id for the folded
  // name without a FIDE id, or "none". The result is then followed along merged_into.
  std::string entryOf(const std::string& name, const std::string& fideText) {
    const std::string folded = players::foldedName(name);
    if (folded.empty()) return "";
    std::string id;
    // " 46616543" fails the digit test because of its space, and "1234567890123" fails the length
    // test at 13 characters; both fall back to the name.
    if (!fideText.empty() && fideText.size() <= 12 && fideText.find_first_not_of("0123456789") == std::string::npos &&
        std::stoll(fideText) > 0) {
      id = std::to_string(std::stoll(fideText));
    } else {
      const auto fide = cloud.db->query("SELECT fide_id FROM fide_players WHERE folded = $1", {folded});
      id = fide.rows() == 1 ? fide.text(0, 0)
                            : cloud.db->query("SELECT coalesce(max(id)::text, 'none') FROM player_index "
                                              "WHERE folded = $1 AND fide_id IS NULL", {folded}).text(0, 0);
    }
    // Each merged_into step moves to the target entry. The loop stops at a row whose merged_into
    // is null, or at an id with no row at all.
    for (;;) {
      const auto merged = cloud.db->query("SELECT merged_into FROM player_index WHERE id = $1::bigint", {id});
      if (merged.empty() || merged.isNull(0, 0)) return id;
      id = merged.text(0, 0);
    }
  }
  using Rows = std::map<std::string, std::pair<std::string, std::string>>;  // game -> (white, black)
  // Counts only games outside the recycle bin and outside History collections, matching what the
  // index must hold.
  Rows expected() {
    Rows out;
    const auto games = cloud.db->query(
        "SELECT g.id, g.white, coalesce(g.white_fide_id, ''), g.black, coalesce(g.black_fide_id, '') FROM games g "
        "JOIN collections c ON c.id = g.collection_id WHERE g.deleted_at IS NULL AND c.history_year IS NULL");
    for (int i = 0; i < games.rows(); ++i)
      out[games.text(i, 0)] = {entryOf(games.text(i, 1), games.text(i, 2)), entryOf(games.text(i, 3), games.text(i, 4))};
    return out;
  }
  Rows indexed() {
    Rows out;
    const auto rows = cloud.db->query(
        "SELECT game_id, coalesce(white_id::text, ''), coalesce(black_id::text, '') FROM player_games");
    // A null side id becomes "", so such a side compares equal to an expected side with no entry.
    for (int i = 0; i < rows.rows(); ++i) out[rows.text(i, 0)] = {rows.text(i, 1), rows.text(i, 2)};
    return out;
  }
};

TEST(PlayerIndex, BatchesEqualARecountOfEveryGameThroughEditsMergesAndAliases) {
  PlayersCloud cloud;
  auto admin = cloud.signUp("Admin", "admin@example.com");
  auto alice = cloud.signUp("Alice", "alice@example.com");
  ASSERT_EQ(call("POST", cloud.api + "/players/index/rebuild", nullptr, admin.token).status, 200);
  const std::string mine = cloud.collection(alice, "Mine"), history = cloud.collection(alice, "History 2024");
  // The History year is set directly in the database, which makes this collection's games leave
  // the count.
  cloud.db->query("UPDATE collections SET history_year = 2024 WHERE id = $1::bigint", {history});

  // One statement of games, so that the indexer takes them as one batch: FIDE ids given and not (a
  // 13-digit or padded one is none), names that fold alike, a name of no letters, a game in the bin
  // and one in a History collection (neither counted).
  struct Row {
    const std::string* collection;
    const char *white, *whiteFide, *black, *blackFide;
    bool deleted;
  };
  // A null pointer becomes a JSON null and so an SQL NULL FIDE id. "" and the malformed ids stay
  // as text.
  const Row rows[] = {
      {&mine, "Carlsen, Magnus", "1503014", "Smith, John", nullptr, false},
      {&mine, "CARLSEN  magnus", nullptr, "Gukesh D", "46616543", false},
      {&mine, "Gukesh D", nullptr, "?", nullptr, false},
      {&mine, "Magnus Carlsen", nullptr, "Nobody, Some", "0012", false},
      {&mine, "M\xc3\xbcller, J\xc3\xb6rg", "abc", "Muller Jorg", "", false},
      {&mine, "Carlsen, M.", "1234567890123", "Gukesh D", " 46616543", false},
      {&mine, "Deleted, Only", nullptr, "Carlsen, Magnus", "1503014", true},
      {&history, "History, Only", nullptr, "Gukesh D", nullptr, false},
  };
  boost::json::array values;
  for (const auto& r : rows)
    values.push_back(object{{"collection", *r.collection}, {"white", r.white}, {"white_fide", r.whiteFide ? boost::json::value(r.whiteFide) : nullptr},
                            {"black", r.black}, {"black_fide", r.blackFide ? boost::json::value(r.blackFide) : nullptr},
                            {"deleted", r.deleted}});
  // All eight games enter in one INSERT from jsonb_to_recordset. deleted true sets deleted_at to
  // now(), which puts that game in the recycle bin.
  cloud.db->query(
      "INSERT INTO games (collection_id, white, white_fide_id, black, black_fide_id, deleted_at) "
      "SELECT x.collection, x.white, x.white_fide, x.black, x.black_fide, CASE WHEN x.deleted THEN now() END "
      "FROM jsonb_to_recordset($1::jsonb) AS x(collection bigint, white text, white_fide text, black text, "
      "black_fide text, deleted boolean)",
      {boost::json::serialize(values)});
  IndexRecount recount{cloud};
  recount.settle(alice.token);
  const auto first = recount.indexed();
  // Eight games were inserted; the binned one and the History one are left out.
  EXPECT_EQ(first.size(), 6u) << "the binned and the History game are not indexed";
  EXPECT_EQ(first, recount.expected());
  // "0012" gives entry "12" even though kFideList has no such player.
  EXPECT_EQ(recount.entryOf("Nobody, Some", "0012"), "12") << "an entry for a FIDE id no list holds";
  // The accented spelling, with its "abc" FIDE text refused, and "Muller Jorg" fold alike and
  // share one entry.
  EXPECT_EQ(cloud.entryOf("Muller Jorg"), cloud.entryOf("M\xc3\xbcller, J\xc3\xb6rg"));

  // Later edits come one by one through the queue: a merge, a header changed, a game moved into the
  // History collection, one deleted for good, one out of the bin, and new spellings of merged names.
  const std::string reordered = cloud.entryOf("Magnus Carlsen");
  ASSERT_EQ(call("POST", cloud.api + "/players/index/merge",
                 object{{"targetId", "1503014"}, {"sourceIds", array{reordered}}}, admin.token).status, 200);
  // Finds a game by its White name; each White name used below belongs to a single row.
  auto idOf = [&](const char* white) {
    return cloud.db->query("SELECT id FROM games WHERE white = $1", {std::string(white)}).text(0, 0);
  };
  // The edits after the merge are one header change, one move into History, one delete for good,
  // one restore from the bin and one new game.
  cloud.db->query("UPDATE games SET white = 'Smith, John' WHERE id = $1::bigint", {idOf("M\xc3\xbcller, J\xc3\xb6rg")});
  cloud.db->query("UPDATE games SET collection_id = $2::bigint WHERE id = $1::bigint", {idOf("Gukesh D"), history});
  cloud.db->query("DELETE FROM games WHERE id = $1::bigint", {idOf("Carlsen, M.")});
  cloud.db->query("UPDATE games SET deleted_at = NULL WHERE id = $1::bigint", {idOf("Deleted, Only")});
  // "Magnus  Carlsen", with two spaces, folds like the merged "Magnus Carlsen" and must reach
  // 1503014.
  cloud.add(alice, mine, game("Magnus  Carlsen", "Muller, Jorg", "1-0", "2024.01.01"));
  recount.settle(alice.token);
  const auto second = recount.indexed();
  EXPECT_EQ(second, recount.expected());
  // Still six: the game moved to History and the one deleted leave, and the restored one and the
  // new one come in.
  EXPECT_EQ(second.size(), 6u);
  EXPECT_EQ(cloud.entryOf("Magnus  Carlsen"), "1503014") << "a new spelling of a merged entry goes to its target";

  // Alice's alias adds the entry of its folded name to Gukesh's games for her.
  auto gamesOf = [&](const std::set<std::string>& entries) {
    // Counts the sides of second whose entry is in the set; a game with both players in the set
    // counts twice.
    int n = 0;
    for (const auto& [gameId, sides] : second) n += entries.count(sides.first) + entries.count(sides.second);
    return n;
  };
  auto pageTotal = [&] {
    const auto page = call("GET", cloud.api + "/players/46616543", nullptr, alice.token);
    // -1 marks a failed page, so the comparison fails rather than throwing.
    return page.status == 200 ? page.json.at("player").at("total").at("games").to_number<int>() : -1;
  };
  EXPECT_EQ(pageTotal(), gamesOf({"46616543"}));
  // The alias "nobody SOME" leads to entry "12", so Alice's page for 46616543 also counts the
  // "Nobody, Some" game.
  ASSERT_EQ(call("POST", cloud.api + "/players/46616543/aliases", object{{"alias", "nobody SOME"}}, alice.token).status, 201);
  EXPECT_EQ(pageTotal(), gamesOf({"46616543", "12"}));
  // 2 is Gukesh's one game still indexed (against "CARLSEN  magnus") plus the "Nobody, Some" game.
  EXPECT_EQ(gamesOf({"46616543", "12"}), 2);
}

// Preparation against "Rival, Robert": the games of his in the archive and in the caller's collections.
struct RivalGame {
  // rivalWhite is true when Rival plays White. moves are SAN separated by single spaces. archive
  // games go to the archive import, not to Alice's collection.
  bool rivalWhite;
  const char* moves;
  const char* result;
  const char* date;
  bool archive;
};
// Rival plays White in three games and Black in three, and only the last of them is in the
// archive.
const RivalGame kRivalGames[] = {
    {true, "e4 c5 Nf3 d6", "1-0", "2021.01.01", false},  {true, "e4 e5 Nf3 Nc6", "0-1", "2022.01.01", false},
    {true, "d4 d5 c4", "1/2-1/2", "2023.01.01", false},   {false, "e4 c5 Nf3", "0-1", "2022.02.02", false},
    {false, "d4 Nf6 c4 e6", "1-0", "2020.03.03", false},  {false, "e4 e6 d4", "1/2-1/2", "2021.04.04", true},
};

// Numbers the moves at every even ply: "e4 c5 Nf3" becomes "1. e4 c5 2. Nf3 ". Each game's
// opponent is named by its index n, so no two opponents share a name.
std::string rivalPgn(const RivalGame& g, int n) {
  const std::string rival = "Rival, Robert", other = "Opponent " + std::to_string(n);
  std::string movetext;
  int ply = 0;
  for (std::size_t start = 0; start < std::strlen(g.moves);) {
    std::size_t end = std::string(g.moves).find(' ', start);
    if (end == std::string::npos) end = std::strlen(g.moves);
    if (ply % 2 == 0) movetext += std::to_string(ply / 2 + 1) + ". ";
    movetext += std::string(g.moves).substr(start, end - start) + " ";
    ++ply;
    start = end + 1;
  }
  return "[White \"" + (g.rivalWhite ? rival : other) + "\"]\n[Black \"" + (g.rivalWhite ? other : rival) + "\"]\n[Date \"" +
         g.date + "\"]\n[Result \"" + g.result + "\"]\n\n" + movetext + g.result + "\n\n";
}

// Percent-encodes every byte except letters, digits, '-', '.' and '_'. A space becomes "%20". ch
// is unsigned char, so bytes above 127 reach isalnum as non-negative values. "%%%02X" writes three
// characters, which with the terminator fill hex[4].
std::string encoded(const std::string& text) {
  std::string out;
  for (unsigned char ch : text) {
    if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_') out += static_cast<char>(ch);
    else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", ch);
      out += hex;
    }
  }
  return out;
}

// What the chess core says Rival played from the position after `before` on `colour`: move -> games.
std::map<std::string, long long> coreNextMoves(const std::vector<std::string>& before, bool rivalWhite) {
  std::map<std::string, long long> out;
  // Plays `before` to get the target. Each game on Rival's colour is replayed until its position
  // equals the target's fen4, and the next move is counted once. With before {"e4"} and Black,
  // this gives c5 once and e6 once (the archive game). A game that ends on the target adds
  // nothing.
  chess::Position target;
  for (const auto& m : before) target.doMove(chess::parseSan(target, m));
  for (const auto& g : kRivalGames) {
    if (g.rivalWhite != rivalWhite) continue;
    chess::Position pos;
    std::vector<std::string> moves;
    for (std::size_t start = 0; start < std::strlen(g.moves);) {
      std::size_t end = std::string(g.moves).find(' ', start);
      if (end == std::string::npos) end = std::strlen(g.moves);
      moves.push_back(std::string(g.moves).substr(start, end - start));
      start = end + 1;
    }
    for (std::size_t i = 0; i < moves.size(); ++i) {
      if (pos.fen4() == target.fen4()) {
        ++out[moves[i]];
        break;
      }
      pos.doMove(chess::parseSan(pos, moves[i]));
    }
  }
  return out;
}

TEST(Preparation, CountsTheOpponentsGamesAsTheChessCoreDoesAndMarksCoveredLines) {
  PlayersCloud cloud;
  auto admin = cloud.signUp("Admin", "admin@example.com");
  auto alice = cloud.signUp("Alice", "alice@example.com");
  auto carol = cloud.signUp("Carol", "carol@example.com");
  const std::string& api = cloud.api;
  const std::string games = cloud.collection(alice, "Club games");
  std::string archivePgn;
  // Archive games gather into one PGN for the archive import; the rest go into Alice's "Club
  // games".
  for (std::size_t i = 0; i < std::size(kRivalGames); ++i) {
    if (kRivalGames[i].archive) archivePgn += rivalPgn(kRivalGames[i], int(i));
    else cloud.add(alice, games, rivalPgn(kRivalGames[i], int(i)));
  }
  // Same opening, other players: this game must not count for Rival.
  cloud.add(alice, games, "[White \"Someone\"]\n[Black \"Else\"]\n[Result \"*\"]\n\n1. e4 c5 *\n");
  // Uploaded with the administrator's token; 202 means the import was accepted and runs later.
  ASSERT_EQ(uploadPgn(api + "/orvel/import", admin.token, "archive.pgn", archivePgn).status, 202);
  // This white repertoire holds 1. e4 c5 2. Nf3, which makes the "e4 c5" line covered below.
  auto repertoire = call("POST", api + "/collections", object{{"name", "White lines"}, {"uses", array{"repertoire_white"}}}, alice.token);
  ASSERT_EQ(repertoire.status, 201) << repertoire.body;
  cloud.add(alice, std::string(repertoire.json.at("id").as_string()), "[Result \"*\"]\n\n1. e4 c5 2. Nf3 *\n");
  // "%2C%20" encodes ", ", so the query names "Rival, Robert".
  const std::string rival = "player=Rival%2C%20Robert";
  // The archive's import runs in the background.
  for (int i = 0; i < 100 && call("GET", api + "/orvel/collection", nullptr, alice.token).json.at("gameCount") != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  // The moves table of a position for his games on a colour equals the core's count.
  for (const auto& [before, colour] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, "white"}, {{"e4"}, "black"}, {{"d4"}, "black"}, {{"e4", "c5"}, "white"}, {{}, "black"}}) {
    chess::Position pos;
    for (const auto& m : before) pos.doMove(chess::parseSan(pos, m));
    // Each case asks for the position after `before`, with Rival on the given colour, and compares
    // it with coreNextMoves.
    const auto a = call("GET", api + "/preparation/position?fen=" + encoded(pos.fen()) + "&color=" + colour + "&" + rival,
                        nullptr, alice.token);
    ASSERT_EQ(a.status, 200) << a.body;
    std::map<std::string, long long> got;
    long long total = 0;
    for (const auto& m : a.json.at("nextMoves").as_array()) got[std::string(m.at("san").as_string())] = m.at("count").as_int64();
    for (const auto& [m, n] : got) total += n;
    EXPECT_EQ(got, coreNextMoves(before, colour == "white")) << pos.fen() << " " << colour;
    // total must equal the sum of the listed counts.
    EXPECT_EQ(a.json.at("total").as_int64(), total);
  }

  // The summary by colour, and what someone who reads only the archive gets.
  const auto summary = call("GET", api + "/preparation/summary?" + rival, nullptr, alice.token);
  ASSERT_EQ(summary.status, 200) << summary.body;
  // As White: 1-0, 0-1 and a draw make 1.5 of 3, or 0.5. As Black: a win, a loss and the archive
  // draw make 0.5 too.
  EXPECT_EQ(summary.json.at("byColor").at("white").at("games"), 3);
  EXPECT_EQ(summary.json.at("byColor").at("white").at("score"), 0.5);
  EXPECT_EQ(summary.json.at("byColor").at("black").at("games"), 3);
  EXPECT_EQ(summary.json.at("byColor").at("black").at("score"), 0.5);
  const auto since = call("GET", api + "/preparation/summary?" + rival + "&sinceYear=2022", nullptr, alice.token);
  // From 2022: the 2022 and 2023 games as White, and the 2022.02.02 game as Black.
  EXPECT_EQ(since.json.at("byColor").at("white").at("games"), 2);
  EXPECT_EQ(since.json.at("byColor").at("black").at("games"), 1);
  // Carol reads only the archive, which holds one game of Rival's, played as Black.
  EXPECT_EQ(call("GET", api + "/preparation/summary?" + rival, nullptr, carol.token).json.at("byColor").at("black").at("games"), 1);

  // His replies to my first moves, each covered by my white repertoire or not.
  auto lines = [&](const std::string& query) {
    // Keys are a line's moves joined by spaces, and values are the game count and whether the line
    // is covered.
    std::map<std::string, std::pair<long long, bool>> out;
    const auto a = call("GET", api + "/preparation/coverage?" + query + "&" + rival, nullptr, alice.token);
    EXPECT_EQ(a.status, 200) << query << " " << a.body;
    if (a.status != 200) return out;
    for (const auto& l : a.json.at("lines").as_array()) {
      std::string moves;
      for (const auto& m : l.at("moves").as_array()) moves += (moves.empty() ? "" : " ") + std::string(m.as_string());
      out[moves] = {l.at("games").as_int64(), l.at("covered").as_bool()};
    }
    return out;
  };
  using Lines = std::map<std::string, std::pair<long long, bool>>;
  // Rival's replies as Black: c5 and e6 to e4, Nf6 to d4. Only e4 c5 lies in Alice's white
  // repertoire. The "Someone" game's 1. e4 c5 is not Rival's and is not counted.
  EXPECT_EQ(lines("myColor=white&first=e4,d4"), (Lines{{"e4 c5", {1, true}}, {"e4 e6", {1, false}}, {"d4 Nf6", {1, false}}}));
  // Rival's first moves as White: e4 twice and d4 once. Alice has no black repertoire, so nothing
  // is covered.
  EXPECT_EQ(lines("myColor=black"), (Lines{{"e4", {2, false}}, {"d4", {1, false}}}));
  // reply=c5 follows 1. e4 c5, where Rival answered Nf3 in one game.
  EXPECT_EQ(lines("myColor=black&reply=c5"), (Lines{{"e4 c5 Nf3", {1, false}}}));

  // His games, newest first; the archive's named as such.
  const auto list = call("GET", api + "/preparation/games?color=black&" + rival, nullptr, alice.token);
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(list.json.at("total"), 3);
  // Newest first: 2022.02.02 comes first and the archive game of 2021.04.04 second, with its id
  // prefixed "orvel:".
  EXPECT_EQ(list.json.at("games").at(0).at("gameDate"), "2022.02.02");
  EXPECT_TRUE(std::string(list.json.at("games").at(1).at("id").as_string()).starts_with("orvel:"));
  const auto who = call("GET", api + "/preparation/players?q=rival", nullptr, alice.token);
  ASSERT_EQ(who.status, 200) << who.body;
  EXPECT_EQ(namesIn(who), (std::vector<std::string>{"Rival, Robert"})) << who.body;
  // All six of Rival's games, from Alice's collection and the archive together.
  EXPECT_EQ(who.json.at("players").at(0).at("games"), 6);

  // Each query must fail with 400 and the paired code.
  for (const auto& [query, code] : std::vector<std::pair<std::string, std::string>>{
           {"/preparation/position?fen=not%20a%20fen&" + rival, "invalid_fen"},
           {"/preparation/position?color=white&" + rival, "invalid_fen"},
           {"/preparation/summary", "invalid_parameter"},
           {"/preparation/summary?gameTypes=blitz,hyper&" + rival, "invalid_parameter"},
           {"/preparation/summary?sinceYear=20x&" + rival, "invalid_parameter"},
           {"/preparation/coverage?" + rival, "invalid_parameter"},
           {"/preparation/coverage?myColor=white&first=Zz9&" + rival, "invalid_move"},
           {"/preparation/coverage?myColor=black&reply=%24%24&" + rival, "invalid_move"},
           {"/preparation/games?color=red&" + rival, "invalid_parameter"}}) {
    const auto a = call("GET", api + query, nullptr, alice.token);
    EXPECT_EQ(a.status, 400) << query << " " << a.body;
    EXPECT_EQ(a.code(), code) << query;
  }
}

// An opponent goes by several spellings: the words of a name find them all (order, case and accents
// aside), a spelling with other words does not, and the user's own alias of the player counts too.
TEST(Preparation, FindsTheOpponentUnderEverySpellingOfTheirName) {
  PlayersCloud cloud;
  auto alice = cloud.signUp("Alice", "alice@example.com");
  const std::string& api = cloud.api;
  const std::string games = cloud.collection(alice, "Club games");
  // Rival is White as "Rival, Robert" and "RIVÀL, robert" and Black as "Robert Rival". "Rival,
  // Roberta" and "Bob R." are other names.
  cloud.add(alice, games, game("Rival, Robert", "Anna", "1-0", "2023.01.01"));
  cloud.add(alice, games, game("Anna", "Robert Rival", "0-1", "2023.02.01"));
  cloud.add(alice, games, game("RIVÀL, robert", "Joan", "1/2-1/2", "2023.03.01"));
  cloud.add(alice, games, game("Rival, Roberta", "Joan", "0-1", "2023.04.01"));
  cloud.add(alice, games, game("Bob R.", "Joan", "1-0", "2023.05.01"));

  auto byColour = [&](const std::string& who) {
    const auto a = call("GET", api + "/preparation/summary?player=" + who, nullptr, alice.token);
    EXPECT_EQ(a.status, 200) << a.body;
    if (a.status != 200) return std::pair<long long, long long>{-1, -1};
    return std::pair<long long, long long>{a.json.at("byColor").at("white").at("games").as_int64(),
                     a.json.at("byColor").at("black").at("games").as_int64()};
  };
  // Every order, case and accent form finds two games as White and one as Black.
  for (const char* who : {"Robert%20Rival", "rival%2C%20robert", "Rival%20Robert", "ROBERT%20RIV%C3%81L"})
    EXPECT_EQ(byColour(who), (std::pair<long long, long long>{2, 1})) << who;
  // "Roberta" is another word, so only its own game is found.
  EXPECT_EQ(byColour("Rival%2C%20Roberta"), (std::pair<long long, long long>{1, 0}));
  // The openings and the speeds of a colour add up to its games.
  const auto white = call("GET", api + "/preparation/summary?player=Robert%20Rival", nullptr, alice.token).json.at("byColor").at("white");
  for (const char* list : {"openings", "speeds"}) {
    long long sum = 0;
    for (const auto& row : white.at(list).as_array()) sum += row.at("games").as_int64();
    EXPECT_EQ(sum, 2) << list << " " << boost::json::serialize(white);
  }
  // As White he won one game and drew one: 1.5 of 2 is 0.75.
  EXPECT_EQ(white.at("score"), 0.75);
  // An unknown player gives zero games of each colour, not an error.
  EXPECT_EQ(byColour("Nobody%20Here"), (std::pair<long long, long long>{0, 0}));

  // The explorer's statistics and the game list read the same games.
  chess::Position start;
  const auto position = call("GET", api + "/preparation/position?color=white&player=Robert%20Rival&fen=" + encoded(start.fen()),
                             nullptr, alice.token);
  ASSERT_EQ(position.status, 200) << position.body;
  // From the start position, his two games as White.
  EXPECT_EQ(position.json.at("total"), 2);
  const auto list = call("GET", api + "/preparation/games?player=Robert%20Rival", nullptr, alice.token);
  ASSERT_EQ(list.status, 200) << list.body;
  // The list has no color filter, so it covers all three games.
  EXPECT_EQ(list.json.at("total"), 3);

  // "Bob R." is Robert Rival for Alice once she says so.
  const std::string robert = cloud.entryOf("Rival, Robert");
  ASSERT_FALSE(robert.empty());
  ASSERT_EQ(call("POST", api + "/players/" + robert + "/aliases", object{{"alias", "Bob R."}}, alice.token).status, 201);
  // Once Alice's alias ties "Bob R." to Rival's entry, that game adds a third White game.
  EXPECT_EQ(byColour("Robert%20Rival"), (std::pair<long long, long long>{3, 1}));
}

}  // namespace
}  // namespace vesklar::test
