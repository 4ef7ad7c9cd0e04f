// The shared reference archive on the cloud server: only system administrators fill it (through the
// collection import's pipeline and log), everyone's reference explorer reads it with its games named
// `orvel:{id}`, which open as PGN; the positions its import made frequent are stored, and exact.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "game_fixtures.h"
#include "games/position_index.h"
#include "stored_games.h"
#include "support.h"
#include "vesklar/chess/fen.h"

namespace vesklar::test {
namespace {

namespace json = boost::json;

// Makes an ordinary game user and then sets is_system_admin directly in the database, so the
// account passes the archive import's check without any administrator endpoint being involved.
Account administrator(const std::string& name) {
  Account a = gameUser(name);
  database().query("UPDATE users SET is_system_admin = true WHERE id = $1::bigint", {a.id});
  return a;
}

// Exactly one collection row is expected with system_kind 'archive'; text(0, 0) reads the first
// column of the first row, so the archive must already exist when this runs.
std::string archiveId() {
  return database().query("SELECT id::text FROM collections WHERE system_kind = 'archive'").text(0, 0);
}

// Reads gameCount as a user who is not an administrator, so it returns the count any reader of the
// archive sees.
long long archiveGames() {
  return call("GET", api("/orvel/collection"), nullptr, gameUser("Archive Reader").token)
      .json.at("gameCount")
      .to_number<long long>();
}

// Games with distinct players, so that none is a duplicate of another.
std::string gamesPgn(int count, const std::string& players, const std::string& moves, const char* result = "1-0") {
  // Each game differs in White's name and Elo: with count 2 and players "Archived" it yields
  // "Archived 0" at 2000 and "Archived 1" at 2001. The import therefore sees no duplicates, and
  // the highest-numbered game is also the best-rated.
  std::string pgn;
  for (int i = 0; i < count; ++i)
    pgn += "[White \"" + players + " " + std::to_string(i) + "\"]\n[Black \"Other\"]\n[WhiteElo \"" +
           std::to_string(2000 + i) + "\"]\n[BlackElo \"1900\"]\n[Result \"" + result + "\"]\n\n" + moves + " " + result +
           "\n\n";
  return pgn;
}

// Imports run asynchronously. An accepted upload answers 202 with an import log id, which is then
// polled until it leaves "running".
json::object importIntoArchive(const Account& admin, const std::string& fileName, const std::string& pgn) {
  auto started = uploadPgn(api("/orvel/import"), admin.token, fileName, pgn);
  if (started.status != 202) throw std::runtime_error("archive import: " + started.body);
  const std::string logId(started.json.at("importLogId").as_string());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  for (;;) {
    auto log = call("GET", api("/imports/" + logId), nullptr, admin.token);
    if (log.status != 200) throw std::runtime_error("import log: " + log.body);
    // Any status other than "running" ends the wait, whether it is ok or an error. The whole log
    // is returned so the caller can check its status and counts.
    if (log.json.at("status") != json::value("running")) return log.json.as_object();
    // Gives up after three minutes, so a hung import fails the test instead of blocking it
    // forever.
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("import did not finish");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Refusals are tested first, against a digest of all stored data. This shows a forbidden or
// malformed request changes nothing before the real import runs.
TEST(Archive, OnlySystemAdministratorsImportIntoIt) {
  const Account admin = administrator("Ada Archivist");
  const Account user = gameUser("Una User");
  const long long before = archiveGames();
  const std::string pgn = gamesPgn(3, "Imported", "1. e4 e5 2. Nf3");

  const std::string data = storedDataDigest();
  const auto refused = uploadPgn(api("/orvel/import"), user.token, "archive.pgn", pgn);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.code(), "system_admin_required");
  // An administrator sending JSON with no file is still refused, with 400 missing_file rather than
  // the 403.
  const auto noFile = callRaw("POST", api("/orvel/import"), "{}",
                              {{"Authorization", "Bearer " + admin.token}, {"Content-Type", "application/json"}});
  EXPECT_EQ(noFile.status, 400);
  EXPECT_EQ(noFile.code(), "missing_file");
  EXPECT_EQ(storedDataDigest(), data) << "a refused import changed something";

  const auto log = importIntoArchive(admin, "archive.pgn", pgn);
  EXPECT_EQ(log.at("status"), json::value("ok")) << json::serialize(log);
  EXPECT_EQ(log.at("imported").to_number<long long>(), 3);
  EXPECT_EQ(log.at("databaseId"), json::value(archiveId()));
  // The log is the administrators'; the archive is nobody's collection.
  EXPECT_EQ(call("GET", api("/imports/" + std::string(log.at("id").as_string())), nullptr, user.token).status, 404);
  // Once filled, the archive stays hidden from the user's collection routes: it answers 404
  // directly and is missing from the list below.
  EXPECT_EQ(call("GET", api("/collections/" + archiveId()), nullptr, user.token).status, 404);
  const auto listed = call("GET", api("/collections"), nullptr, user.token);
  ASSERT_TRUE(listed.json.is_array()) << listed.body;
  for (const auto& c : listed.json.as_array()) EXPECT_NE(c.at("id"), json::value(archiveId()));

  const auto record = call("GET", api("/orvel/collection"), nullptr, user.token);
  EXPECT_EQ(record.status, 200);
  EXPECT_TRUE(record.json.at("available").as_bool());
  // The count is compared with the reading taken before this import, so games imported by other
  // tests don't matter; exactly the three new games are added.
  EXPECT_EQ(record.json.at("gameCount").to_number<long long>(), before + 3);

  // The same file again is the collection import's 409.
  const auto again = uploadPgn(api("/orvel/import"), admin.token, "archive.pgn", pgn);
  // The duplicate check keys on the file, so the identical upload is refused even though the first
  // import succeeded.
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.code(), "file_already_imported");
}

TEST(Archive, ReferenceQueriesReadItAndItsGamesOpenAsPgn) {
  const Account admin = administrator("Otto Archivist");
  const Account user = gameUser("Rhea Reference");
  importIntoArchive(admin, "reference.pgn", gamesPgn(2, "Archived", "1. d4 d5 2. c4"));
  // The user's own reference collection (defined as such by an administrator) beside it.
  const std::string own = makeCollection(user, "My reference");
  // The reference use is set directly in the database, as an administrator's setting would be, so
  // the reference-only scope includes this collection.
  database().query("UPDATE collections SET uses = '{reference}' WHERE id = $1::bigint", {own});
  const std::string ownGame = storeGame(
      own, "[White \"Mine\"]\n[Black \"Too\"]\n[WhiteElo \"1800\"]\n[BlackElo \"1850\"]\n[Result \"0-1\"]\n\n1. d4 Nf6 0-1");
  // Looks up "Archived 1", the 2001-rated game of this import. min(id) picks a single row even if
  // the name occurs more than once.
  const std::string archived =
      database()
          .query("SELECT min(id)::text FROM games WHERE collection_id = $1::bigint AND white = 'Archived 1'", {archiveId()})
          .text(0, 0);

  // This is the position after 1. d4, URL-encoded. Both archive games (1. d4 d5) and the user's
  // game (1. d4 Nf6) pass through it, which gives a total of three.
  const std::string fen = "fen=rnbqkbnr%2Fpppppppp%2F8%2F8%2F3P4%2F8%2FPPP1PPPP%2FRNBQKBNR%20b%20KQkq%20-%200%201";
  auto stats = call("GET", api("/positions/stats?" + fen + "&referenceOnly=true"), nullptr, user.token);
  ASSERT_EQ(stats.status, 200) << stats.body;
  EXPECT_EQ(stats.json.at("total").to_number<long long>(), 3) << "two archive games and the user's own";
  // Groups the featured game ids by the move played next. This separates the user's Nf6 game from
  // the archive's d5 games.
  std::map<std::string, std::vector<std::string>> featured;  // SAN -> game ids
  for (const auto& m : stats.json.at("nextMoves").as_array())
    for (const auto& g : m.at("topGames").as_array())
      featured[std::string(m.at("san").as_string())].push_back(std::string(g.at("gameId").as_string()));
  EXPECT_EQ(featured["Nf6"], std::vector<std::string>{ownGame});
  ASSERT_FALSE(featured["d5"].empty());
  // Of the two d5 games, "Archived 1" has WhiteElo 2001 against 2000, so it must come first. Its
  // id carries the "orvel:" prefix, not the bare database id.
  EXPECT_EQ(featured["d5"].front(), "orvel:" + archived) << "the best-rated archive game first, by its outside name";

  auto list = call("GET", api("/positions/games?" + fen + "&referenceOnly=true&sort=white&dir=asc&limit=100"), nullptr,
                   user.token);
  ASSERT_EQ(list.status, 200) << list.body;
  std::set<std::string> listed;
  for (const auto& g : list.json.as_array()) listed.insert(std::string(g.at("gameId").as_string()));
  EXPECT_TRUE(listed.count("orvel:" + archived)) << list.body;
  EXPECT_TRUE(listed.count(ownGame)) << list.body;
  // An inactive reference collection leaves the scope; the archive stays.
  database().query("INSERT INTO collection_user_state (collection_id, user_id, is_active) VALUES ($1::bigint, $2::bigint, false)",
                   {own, user.id});
  // After the user marks their own collection inactive, its Nf6 game must disappear from the next
  // moves while the archive games remain.
  stats = call("GET", api("/positions/stats?" + fen + "&referenceOnly=true"), nullptr, user.token);
  for (const auto& m : stats.json.at("nextMoves").as_array()) EXPECT_NE(m.at("san"), json::value("Nf6"));

  // Its games open as PGN for anyone; other games and unknown ids are not the archive's.
  const auto pgn = call("GET", api("/positions/orvel-pgn/" + archived), nullptr, user.token);
  EXPECT_EQ(pgn.status, 200);
  EXPECT_NE(pgn.body.find("[White \"Archived 1\"]"), std::string::npos) << pgn.body;
  EXPECT_NE(pgn.body.find("1. d4 d5 2. c4"), std::string::npos) << pgn.body;
  // The user's own game, an id with no row and a non-numeric id all get the same 404
  // game_not_found answer.
  for (const std::string& id : {ownGame, std::string("999999999999"), std::string("abc")}) {
    const auto missing = call("GET", api("/positions/orvel-pgn/" + id), nullptr, user.token);
    EXPECT_EQ(missing.status, 404) << id;
    EXPECT_EQ(missing.code(), "game_not_found") << id;
  }
}

// The table of an archived game's event lists the event's archive games under their outside names,
// so that each result opens from the table; other collections' games of the same event stay out.
TEST(Archive, AnArchivedGamesEventTableNamesTheArchiveGames) {
  const Account admin = administrator("Tess Tabler");
  const Account user = gameUser("Toni Table");
  // Builds one game with Event, Site and Round headers. Every game plays 1. e4 e5 and differs only
  // in players and result.
  const auto game = [](const char* event, const char* round, const char* white, const char* black, const char* result) {
    return std::string("[Event \"") + event + "\"]\n[Site \"Vesklar\"]\n[Round \"" + round + "\"]\n[White \"" + white +
           "\"]\n[Black \"" + black + "\"]\n[Result \"" + result + "\"]\n\n1. e4 e5 " + result + "\n\n";
  };
  // Four games belong to "Archive Open". One has Event "?" and is used below as a game with no
  // event. The round 4 game is moved to the bin before the table is read.
  importIntoArchive(admin, "event.pgn",
                    game("Archive Open", "1", "Alpha, A", "Beta, B", "1-0") +
                        game("Archive Open", "2", "Beta, B", "Gamma, G", "1/2-1/2") +
                        game("Archive Open", "3", "Gamma, G", "Alpha, A", "0-1") +
                        game("?", "1", "Alpha, A", "Delta, D", "1-0") + game("Archive Open", "4", "Alpha, A", "Omega, O", "1-0"));
  const auto idOf = [](const std::string& white, const std::string& black) {
    return database()
        .query("SELECT id::text FROM games WHERE collection_id = $1::bigint AND white = $2 AND black = $3",
               {archiveId(), white, black})
        .text(0, 0);
  };
  const std::string first = idOf("Alpha, A", "Beta, B");
  // The same event in the user's own collection is not the archive's.
  const std::string own = makeCollection(user, "Mine");
  const std::string ownGame =
      storeGame(own, "[Event \"Archive Open\"]\n[White \"Alpha, A\"]\n[Black \"Zeta, Z\"]\n[Result \"0-1\"]\n\n1. d4 0-1");
  // A game of the event in the recycle bin neither counts nor opens.
  const std::string binned = idOf("Alpha, A", "Omega, O");
  // With the Omega game binned, the table must show three games and three players, and Omega must
  // not appear.
  database().query("UPDATE games SET deleted_at = now() WHERE id = $1::bigint", {binned});

  const auto table = call("GET", api("/orvel/tournament/" + first), nullptr, user.token);
  ASSERT_EQ(table.status, 200) << table.body;
  EXPECT_EQ(table.json.at("event"), json::value("Archive Open"));
  EXPECT_EQ(table.json.at("site"), json::value("Vesklar"));
  EXPECT_EQ(table.json.at("collectionId"), json::value("orvel"));
  EXPECT_EQ(table.json.at("games").to_number<int>(), 3);
  const auto& players = table.json.at("players").as_array();
  ASSERT_EQ(players.size(), 3u) << table.body;
  EXPECT_EQ(players[0].at("name"), json::value("Alpha, A"));
  // Alpha beats Beta with White and Gamma with Black (0-1), for 2.0 points. Beta and Gamma each
  // have 0.5, so Alpha is listed first.
  EXPECT_EQ(players[0].at("points").to_number<double>(), 2.0);
  std::set<std::string> opened;
  for (const auto& p : players)
    for (const auto& r : p.at("results").as_array()) {
      const std::string id(r.at("gameId").as_string());
      ASSERT_EQ(id.rfind("orvel:", 0), 0u) << id;
      // Each game shows up in both players' results, so the set skips repeats and each id is
      // opened only once.
      if (!opened.insert(id).second) continue;
      // substr(6) removes the six-character "orvel:" prefix before the id goes to the PGN route.
      EXPECT_EQ(call("GET", api("/positions/orvel-pgn/" + id.substr(6)), nullptr, user.token).status, 200) << id;
    }
  // Exactly the three unbinned event games appear. The user's own "Archive Open" game and the
  // binned game are absent.
  EXPECT_EQ(opened, (std::set<std::string>{"orvel:" + first, "orvel:" + idOf("Beta, B", "Gamma, G"),
                                           "orvel:" + idOf("Gamma, G", "Alpha, A")}));

  // The requests below only read data, so the stored-data digest must be the same afterwards.
  const std::string data = storedDataDigest();
  // A game whose Event is "?" has no table and is answered with 400 no_event, not 404.
  const auto noEvent = call("GET", api("/orvel/tournament/" + idOf("Alpha, A", "Delta, D")), nullptr, user.token);
  EXPECT_EQ(noEvent.status, 400);
  EXPECT_EQ(noEvent.code(), "no_event");
  // A game from the user's own collection, a binned game and an id with no row all count as not
  // the archive's.
  for (const std::string& id : {ownGame, binned, std::string("999999999999")}) {
    const auto missing = call("GET", api("/orvel/tournament/" + id), nullptr, user.token);
    EXPECT_EQ(missing.status, 404) << id;
    EXPECT_EQ(missing.code(), "game_not_found") << id;
  }
  EXPECT_EQ(storedDataDigest(), data);
}

// An archive import of more games than the storing threshold (300 rows) stores the positions they all
// pass through before it commits, exact.
TEST(Archive, ItsImportStoresItsFrequentPositionsExactly) {
  const Account admin = administrator("Iris Importer");
  // 320 games exceed the 300-row threshold, so the import must store positions and say so in its
  // log text.
  const auto log = importIntoArchive(admin, "frequent.pgn", gamesPgn(320, "Frequent", "1. c4 c5 2. Nc3"));
  EXPECT_EQ(log.at("status"), json::value("ok")) << json::serialize(log);
  EXPECT_NE(std::string(log.at("log").as_string()).find("frequent positions stored"), std::string::npos)
      << log.at("log").as_string();
  const auto stored = database().query(
      "SELECT count(*) FROM position_moves_stored WHERE collection_id = $1::bigint AND position_key = $2::bigint",
      {archiveId(), *games::positionKeyOfFen(std::string(chess::START_FEN))});
  // Every imported game passes through the start position, so the archive must have exactly one
  // stored row for it.
  EXPECT_EQ(stored.integer(0, 0), 1) << "the start is stored before any read";
  // Compares the archive's stored rows with a recount and expects nothing to be reported.
  EXPECT_EQ(storedAgainstRecount(archiveId()), "");
}

}  // namespace
}  // namespace vesklar::test
