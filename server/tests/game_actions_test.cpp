// Actions on whole games through HTTP: headers and the date rule, the recycle bin, kept versions and
// their restore, copies, model games, positions sent to collections, exercises and self-reviews.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "game_fixtures.h"
#include "games/tree_store.h"
#include "stored_games.h"
#include "support.h"

namespace vesklar::test {
namespace {

using boost::json::array;
using boost::json::object;

// Reads a JSON string field as std::string; Boost.JSON's as_string throws if the value is not a
// string, so a wrong field kind fails the test loudly.
std::string str(const boost::json::value& v) { return std::string(v.as_string()); }

// Shared sample game in PGN with five headers and three full moves. Later checks count it as 6
// tree nodes and a moveCount of 3 on game rows.
const char* kGame =
    "[Event \"Club Ch\"]\n[White \"Adams\"]\n[Black \"Short\"]\n[Result \"1-0\"]\n[Date \"2001.02.03\"]\n\n"
    "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 1-0";

// Sends a JSON body as a PATCH to the game's resource, authenticated with the user's token.
Answer patchGame(const Account& user, const std::string& id, const object& body) {
  return call("PATCH", api("/games/" + id), body, user.token);
}

// Looks a game up through the collection listing. showDeleted=all keeps soft-deleted rows visible,
// so deletedAt can be checked. An id that is not listed gives an empty object, which the
// hard-delete check relies on.
boost::json::object gameRow(const Account& user, const std::string& collection, const std::string& id) {
  // limit=1000 lifts the listing's page size so the looked-for game is not cut off in these small
  // collections.
  auto list = call("GET", api("/collections/" + collection + "/games?showDeleted=all&limit=1000"), nullptr, user.token);
  for (const auto& g : list.json.at("games").as_array())
    if (str(g.at("id")) == id) return g.as_object();
  return {};
}

TEST(GameHeaders, DatesAreReadAndOnlySentFieldsChange) {
  const auto user = gameUser("Nora Headers");
  const std::string collection = makeCollection(user);
  const std::string id = storeGame(collection, kGame);
  // gameType is set once here and never sent again, so the final check can show that later PATCHes
  // leave unsent fields alone.
  ASSERT_EQ(patchGame(user, id, object{{"gameType", "blitz"}}).status, 200);

  const std::vector<std::pair<std::string, std::string>> dates = {
      {"10/05/2024", "2024.05.10"}, {"2024", "2024.??.??"}, {"2024-5", "2024.05.??"},
      {"05.2024", "2024.05.??"},    {" 2024.05.?? ", "2024.05.??"},
  };
  // Every accepted form is written and then reread from the listing, so the stored text is checked
  // and not only the status.
  for (const auto& [typed, stored] : dates) {
    auto answer = patchGame(user, id, object{{"gameDate", typed}});
    ASSERT_EQ(answer.status, 200) << typed << " " << answer.body;
    EXPECT_EQ(str(gameRow(user, collection, id).at("gameDate")), stored) << typed;
  }
  // Each bad date goes with an event change. A refusal must write neither field, as the event
  // check after these loops confirms.
  for (const std::string bad : {"2024.13", "2024.??.10", "24.05.2024x", "1.2.3.4", "2024.02.32"}) {
    // Rejected examples: month 13, a known day under an unknown month, trailing letters, four
    // parts and day 32.
    auto answer = patchGame(user, id, object{{"gameDate", bad}, {"event", "Changed"}});
    EXPECT_EQ(answer.status, 400) << bad;
    EXPECT_EQ(answer.code(), "invalid_date") << bad;
  }
  // Pairs a one-field body with the error code that field must produce.
  struct Bad {
    object body;
    const char* code;
  };
  // Refused values: non-numeric and out-of-range Elo, a result outside the PGN set, an unknown
  // ECO, an unknown game type and a 201-character event.
  for (const auto& bad : std::vector<Bad>{{{{"whiteElo", "strong"}}, "invalid_elo"},
                                          {{{"whiteElo", 5000}}, "invalid_elo"},
                                          {{{"result", "2-0"}}, "invalid_result"},
                                          {{{"eco", "Z99"}}, "invalid_eco"},
                                          {{{"gameType", "slow"}}, "invalid_game_type"},
                                          {{{"event", std::string(201, 'e')}}, "invalid_header"}}) {
    auto answer = patchGame(user, id, bad.body);
    EXPECT_EQ(answer.status, 400) << boost::json::serialize(bad.body);
    EXPECT_EQ(answer.code(), bad.code);
  }
  auto row = gameRow(user, collection, id);
  EXPECT_EQ(str(row.at("event")), "Club Ch");  // refused requests changed nothing

  // A single PATCH shows the normalisations together: event text is trimmed, the ECO code is
  // uppercased, and a null player name is stored as "?".
  auto changed = patchGame(user, id, object{{"event", "  Open  "}, {"whiteElo", 2650}, {"eco", "c60"}, {"black", nullptr}});
  ASSERT_EQ(changed.status, 200) << changed.body;
  row = gameRow(user, collection, id);
  EXPECT_EQ(str(row.at("event")), "Open");
  EXPECT_EQ(row.at("whiteElo").as_int64(), 2650);
  EXPECT_EQ(str(row.at("eco")), "C60");
  EXPECT_EQ(str(row.at("black")), "?");
  EXPECT_EQ(str(row.at("gameType")), "blitz");  // never sent, never written
  EXPECT_EQ(str(row.at("result")), "1-0");
  // Null for an optional header such as site is accepted.
  EXPECT_EQ(patchGame(user, id, object{{"site", nullptr}}).status, 200);
  // A non-numeric id answers 404 rather than a validation error.
  EXPECT_EQ(patchGame(user, "abc", object{{"site", "x"}}).status, 404);
}

TEST(GameRecycleBin, DeleteRestoreAndDeleteForGood) {
  const auto user = gameUser("Olga Bin");
  const std::string collection = makeCollection(user);
  const std::string id = storeGame(collection, kGame);
  // A plain DELETE is soft: the row stays listed with deletedAt set.
  ASSERT_EQ(call("DELETE", api("/games/" + id), nullptr, user.token).status, 200);
  EXPECT_FALSE(gameRow(user, collection, id).at("deletedAt").is_null());
  ASSERT_EQ(call("POST", api("/games/" + id + "/restore"), nullptr, user.token).status, 200);
  EXPECT_TRUE(gameRow(user, collection, id).at("deletedAt").is_null());
  // hard=1 removes the row, so gameRow returns the empty object and a later restore has nothing to
  // find.
  ASSERT_EQ(call("DELETE", api("/games/" + id + "?hard=1"), nullptr, user.token).status, 200);
  EXPECT_TRUE(gameRow(user, collection, id).empty());
  EXPECT_EQ(call("POST", api("/games/" + id + "/restore"), nullptr, user.token).status, 404);
  // An unknown numeric id gives the game_not_found code.
  EXPECT_EQ(call("DELETE", api("/games/999999999"), nullptr, user.token).code(), "game_not_found");
}

TEST(GameVersions, KeptOncePerDayAndRestoredWithTheCurrentStateKept) {
  const auto user = gameUser("Pau Versions");
  const auto other = gameUser("Quim Versions");
  const std::string collection = makeCollection(user);
  // The second account is an editor of the collection. This shows that version lists are filtered
  // by who made them, not by access to the game.
  grant(collection, other, "editor");
  const std::string id = storeGame(collection, kGame);

  // Two edits on the same day: only the first keeps a daily version, holding the state before any
  // change.
  ASSERT_EQ(patchGame(user, id, object{{"event", "First change"}}).status, 200);
  ASSERT_EQ(patchGame(user, id, object{{"event", "Second change"}}).status, 200);
  auto history = call("GET", api("/games/" + id + "/history"), nullptr, user.token).json.as_array();
  ASSERT_EQ(history.size(), 1u);  // one daily copy: how it was before the day's first change
  EXPECT_EQ(str(history[0].at("kind")), "daily");
  // The kept state still has every move of kGame and reports moveCount 6.
  EXPECT_EQ(history[0].at("moveCount").as_int64(), 6);
  // The version has two ids: its own id, used for restore, and copyId, the game row holding the
  // kept state.
  const std::string version = str(history[0].at("id"));
  const std::string copy = str(history[0].at("copyId"));

  // The copy lives in the user's History collection and cannot be edited.
  const auto collections = call("GET", api("/collections"), nullptr, user.token).json.as_array();
  // The History collection is the one with a non-null historyYear. If several match, the last one
  // listed wins.
  std::string historyId;
  for (const auto& c : collections)
    if (!c.at("historyYear").is_null()) historyId = str(c.at("id"));
  ASSERT_FALSE(historyId.empty());
  auto copyRow = gameRow(user, historyId, copy);
  EXPECT_EQ(str(copyRow.at("event")), "Club Ch");
  // The copy keeps the original event and points back to its source game; mine marks it as the
  // caller's.
  EXPECT_EQ(str(copyRow.at("snapshot").at("sourceGameId")), id);
  EXPECT_TRUE(copyRow.at("snapshot").at("mine").as_bool());
  // A copy refuses header edits with snapshot_read_only.
  EXPECT_EQ(patchGame(user, copy, object{{"event", "x"}}).code(), "snapshot_read_only");

  // Opened as a game, the copy says what it is a version of; the live game is no copy.
  auto opened = call("GET", api("/games/" + copy), nullptr, user.token);
  ASSERT_EQ(opened.status, 200) << opened.body;
  const auto& snapshot = opened.json.at("snapshot");
  ASSERT_TRUE(snapshot.is_object()) << opened.body;
  EXPECT_EQ(str(snapshot.at("id")), version);
  EXPECT_EQ(str(snapshot.at("sourceGameId")), id);
  EXPECT_EQ(str(snapshot.at("kind")), "daily");
  // stateAt is the same in the opened copy and in the history listing, so both describe the same
  // version.
  EXPECT_EQ(str(snapshot.at("stateAt")), str(history[0].at("stateAt")));
  EXPECT_TRUE(snapshot.at("mine").as_bool());
  EXPECT_TRUE(call("GET", api("/games/" + id), nullptr, user.token).json.at("snapshot").is_null());
  // Any node of the copy serves as parent here; the add must be refused before the move itself
  // matters.
  const auto copyNodes = games::loadTree(database(), copy);
  EXPECT_EQ(call("POST", api("/games/" + copy + "/nodes"), object{{"parentId", copyNodes.back().id}, {"from", "g1"}, {"to", "f3"}},
                 user.token)
                .code(),
            "snapshot_read_only");

  // Someone else's versions are theirs: not listed, not restorable.
  EXPECT_TRUE(call("GET", api("/games/" + id + "/history"), nullptr, other.token).json.as_array().empty());
  EXPECT_EQ(call("POST", api("/games/" + id + "/history/" + version + "/restore"), nullptr, other.token).status, 404);

  // Restoring brings back the kept headers and the six-node tree. It first keeps the current state
  // as a before_restore version.
  auto restored = call("POST", api("/games/" + id + "/history/" + version + "/restore"), nullptr, user.token);
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(str(gameRow(user, collection, id).at("event")), "Club Ch");
  EXPECT_EQ(games::loadTree(database(), id).size(), 6u);
  history = call("GET", api("/games/" + id + "/history"), nullptr, user.token).json.as_array();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(str(history[0].at("kind")), "before_restore");
  // The new version is listed first, and its copy holds the event as it was just before the
  // restore.
  EXPECT_EQ(str(gameRow(user, historyId, str(history[0].at("copyId"))).at("event")), "Second change");

  // The copies outlive the game.
  ASSERT_EQ(call("DELETE", api("/games/" + id + "?hard=1"), nullptr, user.token).status, 200);
  EXPECT_TRUE(gameRow(user, historyId, copy).at("snapshot").at("sourceGameId").is_null());
  EXPECT_TRUE(call("GET", api("/games/" + copy), nullptr, user.token).json.at("snapshot").at("sourceGameId").is_null());
  // With the game gone, any version path on it answers 404.
  EXPECT_EQ(call("POST", api("/games/" + id + "/history/x/restore"), nullptr, user.token).status, 404);
}

TEST(GameVersions, TreeEditsKeepTheDailyCopyAndACopyBeforeMovesGo) {
  const auto user = gameUser("Rita Versions");
  const std::string collection = makeCollection(user);
  const std::string id = storeGame(collection, kGame);
  // Refetches the version list on every call, since each edit can add entries.
  const auto history = [&] { return call("GET", api("/games/" + id + "/history"), nullptr, user.token).json.as_array(); };
  // Nodes are loaded once before any edit, so the indexes refer to the original six-node tree.
  const auto nodes = games::loadTree(database(), id);

  // A comment and a new move: one daily copy of the game as it was before them.
  ASSERT_EQ(call("PATCH", api("/games/" + id + "/nodes/" + nodes[1].id), object{{"commentAfter", "sharp"}}, user.token).status,
            200);
  // A new move under the last node; like the comment edit, it shares the single daily version.
  ASSERT_EQ(call("POST", api("/games/" + id + "/nodes"), object{{"parentId", nodes[5].id}, {"from", "b5"}, {"to", "a4"}},
                 user.token)
                .status,
            200);
  auto kept = history();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(str(kept[0].at("kind")), "daily");
  // The daily version still shows six moves, the state before both edits.
  EXPECT_EQ(kept[0].at("moveCount").as_int64(), 6);

  // Trimming and deleting each keep the state they remove moves from.
  ASSERT_EQ(call("POST", api("/games/" + id + "/nodes/" + nodes[3].id + "/truncate"), nullptr, user.token).status, 200);
  ASSERT_EQ(call("DELETE", api("/games/" + id + "/nodes/" + nodes[1].id), nullptr, user.token).status, 200);
  kept = history();
  // Newest first: the delete kept 4 moves (the state after truncation), and the truncation kept 7
  // (six plus the added move).
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(str(kept[0].at("kind")), "before_delete");
  EXPECT_EQ(kept[0].at("moveCount").as_int64(), 4);
  EXPECT_EQ(str(kept[1].at("kind")), "before_delete");
  EXPECT_EQ(kept[1].at("moveCount").as_int64(), 7);

  // A refused edit keeps nothing.
  EXPECT_EQ(call("POST", api("/games/" + id + "/nodes"), object{{"parentId", nullptr}, {"from", "e2"}, {"to", "e5"}}, user.token)
                .status,
            400);
  EXPECT_EQ(history().size(), 3u);
}

// The user empties the History collection while edits keep versions into it: every edit is answered
// 2xx (the version goes to the collection as it is then, or to a new one), never a 500.
TEST(GameVersions, EditsWhileTheHistoryCollectionIsDeletedAreKept) {
  const auto user = gameUser("Hugo Racing");
  const std::string collection = makeCollection(user);
  std::vector<std::string> ids;
  // Four games give four editor threads racing the main thread's deletions.
  for (int i = 0; i < 4; ++i) ids.push_back(storeGame(collection, kGame));
  std::atomic<bool> stop{false};
  std::mutex wrongMutex;
  std::vector<std::string> wrong;
  // Called from several threads, so failures are appended under the mutex. Returning false lets an
  // editor thread stop at its first failure.
  auto expect2xx = [&](const Answer& answer, const std::string& what) {
    if (answer.status / 100 == 2) return true;
    std::lock_guard lock(wrongMutex);
    wrong.push_back(what + ": " + std::to_string(answer.status) + " " + answer.body);
    return false;
  };
  std::vector<std::thread> editors;
  // The id is captured by value so each thread works on its own copy.
  for (const auto& id : ids)
    editors.emplace_back([&, id] {
      // A move added and removed: each removal keeps a version.
      while (!stop) {
        auto added = call("POST", api("/games/" + id + "/nodes"), object{{"parentId", nullptr}, {"from", "d2"}, {"to", "d4"}},
                          user.token);
        if (!expect2xx(added, "add")) return;
        // The id of the new node is taken from the answer's changes.added list, so it can be
        // deleted next.
        const std::string node = str(added.json.at("changes").at("added").at(0).at("id"));
        if (!expect2xx(call("DELETE", api("/games/" + id + "/nodes/" + node), nullptr, user.token), "delete")) return;
      }
    });
  int deleted = 0;
  // For four seconds the main thread keeps listing collections and deleting every History
  // collection it finds.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4); std::chrono::steady_clock::now() < until;) {
    const auto collections = call("GET", api("/collections"), nullptr, user.token);
    for (const auto& c : collections.json.as_array())
      if (!c.at("historyYear").is_null() &&
          expect2xx(call("DELETE", api("/collections/" + str(c.at("id"))), nullptr, user.token), "delete History"))
        ++deleted;
  }
  // Editors are stopped and joined before wrong is read, so no thread is still writing to it.
  stop = true;
  for (auto& t : editors) t.join();
  // At least one deletion must succeed, or the race was never exercised.
  EXPECT_GT(deleted, 0);
  // gtest evaluates the streamed message only when the check fails, so front() is called only when
  // wrong has entries.
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " refused, the first: " << wrong.front();
}

TEST(GameCopies, CopyToDuplicateAndModelGames) {
  const auto user = gameUser("Rita Copies");
  const auto reader = gameUser("Sergi Reader");
  const std::string source = makeCollection(user, "Source");
  const std::string target = makeCollection(user, "Target");
  const std::string readOnly = makeCollection(reader, "Read only");
  // The user only reads this collection, so copying into it is refused with 403.
  grant(readOnly, user, "reader");
  const std::string id = storeGame(source, kGame);

  auto first = call("POST", api("/games/" + id + "/copy-to/" + target), nullptr, user.token);
  ASSERT_EQ(first.status, 200) << first.body;
  // already tells a new copy from one found existing. skipDuplicate on the second call returns the
  // earlier copy's id.
  EXPECT_FALSE(first.json.at("already").as_bool());
  EXPECT_EQ(str(first.json.at("targetName")), "Target");
  const std::string copy = str(first.json.at("gameId"));
  EXPECT_EQ(games::loadTree(database(), copy).size(), 6u);
  auto again = call("POST", api("/games/" + id + "/copy-to/" + target), object{{"skipDuplicate", true}}, user.token);
  EXPECT_TRUE(again.json.at("already").as_bool());
  EXPECT_EQ(str(again.json.at("gameId")), copy);
  EXPECT_EQ(call("POST", api("/games/" + id + "/copy-to/" + readOnly), nullptr, user.token).status, 403);
  // A target collection that does not exist answers 404.
  EXPECT_EQ(call("POST", api("/games/" + id + "/copy-to/999999999"), nullptr, user.token).status, 404);

  // A duplicate lands in the game's own collection with the same three moves.
  auto duplicated = call("POST", api("/games/" + id + "/duplicate"), nullptr, user.token);
  ASSERT_EQ(duplicated.status, 200);
  EXPECT_EQ(gameRow(user, source, str(duplicated.json.at("gameId"))).at("moveCount").as_int64(), 3);

  // A repertoire without model games gets them, linked, on the first save.
  database().query("UPDATE collections SET uses = '{repertoire_white}' WHERE id = $1::bigint", {source});
  // With an empty body, the game's collection is used. Its model collection is created and linked
  // as modelDatabaseId.
  auto saved = call("POST", api("/games/" + id + "/save-to-model"), object{}, user.token);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_TRUE(saved.json.at("created").as_bool());
  EXPECT_FALSE(saved.json.at("already").as_bool());
  const std::string model = str(saved.json.at("targetId"));
  EXPECT_EQ(str(call("GET", api("/collections/" + source), nullptr, user.token).json.at("modelDatabaseId")), model);
  // Naming the repertoire explicitly finds the game already saved, and nothing is created.
  auto savedAgain = call("POST", api("/games/" + id + "/save-to-model"), object{{"collectionId", source}}, user.token);
  EXPECT_TRUE(savedAgain.json.at("already").as_bool());
  EXPECT_FALSE(savedAgain.json.at("created").as_bool());
}

// A game known only as PGN (the archive, the cloud) saved among a repertoire's model games.
TEST(GameCopies, PgnSavedIntoARepertoiresModelGames) {
  const auto owner = gameUser("Ada Repertoire");
  const auto reader = gameUser("Biel Reader");
  const std::string repertoire = makeCollection(owner, "Najdorf");
  const std::string plain = makeCollection(owner, "Plain");
  database().query("UPDATE collections SET uses = '{repertoire_black}' WHERE id = $1::bigint", {repertoire});
  grant(repertoire, reader, "reader");
  // Counts the collections an account owns. A refused save must not leave a new collection for
  // either account.
  const auto collectionsOf = [](const Account& user) {
    return database().query("SELECT count(*) FROM collections WHERE owner_id = $1::bigint", {user.id}).integer(0, 0);
  };
  const auto savePgn = [](const Account& user, const object& body) {
    return call("POST", api("/games/save-pgn"), body, user.token);
  };

  // Refused requests make nothing: no model games, no collection.
  struct Refused {
    const Account* user;
    object body;
    int status;
    const char* code;
  };
  // Refusals in turn: a reader is not an admin, a plain collection is no repertoire, the text is
  // no PGN, and the collection id is unknown.
  const std::vector<Refused> refused = {
      {&reader, {{"pgn", kGame}, {"modelOf", repertoire}}, 403, "admin_required"},
      {&owner, {{"pgn", kGame}, {"modelOf", plain}}, 400, "not_repertoire"},
      {&owner, {{"pgn", "this is no game"}, {"modelOf", repertoire}}, 400, "invalid_pgn"},
      {&owner, {{"pgn", kGame}, {"modelOf", "999999999"}}, 404, "collection_not_found"},
  };
  const long long before = collectionsOf(owner) + collectionsOf(reader);
  for (const auto& r : refused) {
    auto answer = savePgn(*r.user, r.body);
    EXPECT_EQ(answer.status, r.status) << boost::json::serialize(r.body) << " " << answer.body;
    EXPECT_EQ(answer.code(), r.code) << boost::json::serialize(r.body);
  }
  // The totals before and after match, and the repertoire is still unlinked.
  EXPECT_EQ(collectionsOf(owner) + collectionsOf(reader), before);
  EXPECT_TRUE(call("GET", api("/collections/" + repertoire), nullptr, owner.token).json.at("modelDatabaseId").is_null());

  // The first save makes the model games and links them; the second finds the game there.
  auto first = savePgn(owner, object{{"pgn", kGame}, {"modelOf", repertoire}});
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_TRUE(first.json.at("created").as_bool());
  EXPECT_FALSE(first.json.at("already").as_bool());
  const std::string model = str(first.json.at("targetId"));
  // The new collection's name is the repertoire name followed by " · Model games".
  EXPECT_EQ(str(first.json.at("targetName")), "Najdorf · Model games");
  EXPECT_EQ(str(call("GET", api("/collections/" + repertoire), nullptr, owner.token).json.at("modelDatabaseId")), model);
  EXPECT_TRUE(call("GET", api("/collections/" + model), nullptr, owner.token).json.at("isModel").as_bool());
  // The stored game keeps all three moves of kGame.
  EXPECT_EQ(gameRow(owner, model, str(first.json.at("gameId"))).at("moveCount").as_int64(), 3);

  // The same PGN again is recognised: the answer returns the same target and game ids, with
  // already set.
  auto again = savePgn(owner, object{{"pgn", kGame}, {"modelOf", repertoire}});
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_TRUE(again.json.at("already").as_bool());
  EXPECT_FALSE(again.json.at("created").as_bool());
  EXPECT_EQ(str(again.json.at("targetId")), model);
  EXPECT_EQ(str(again.json.at("gameId")), str(first.json.at("gameId")));

  // With a target instead, the answer names it and nothing is made.
  auto direct = savePgn(owner, object{{"pgn", kGame}, {"targetId", plain}});
  ASSERT_EQ(direct.status, 200) << direct.body;
  EXPECT_EQ(str(direct.json.at("targetId")), plain);
  EXPECT_FALSE(direct.json.at("created").as_bool());
}

TEST(GamePositions, SendToAndToExercise) {
  const auto user = gameUser("Teo Positions");
  const std::string source = makeCollection(user, "Source");
  const std::string target = makeCollection(user, "Target");
  const std::string id = storeGame(source, kGame);
  const auto nodes = games::loadTree(database(), id);
  // Finds the node of the move Nf3. If the SAN appeared more than once, the last match would win.
  std::string nf3;
  for (const auto& n : nodes)
    if (n.moveSan == "Nf3") nf3 = n.id;

  // Sending a node makes a new game whose start is the position after that move; the moves after
  // it follow as its tree.
  auto sent = call("POST", api("/games/" + id + "/send-to/" + target), object{{"nodeId", nf3}}, user.token);
  ASSERT_EQ(sent.status, 200) << sent.body;
  const std::string made = str(sent.json.at("gameId"));
  auto start = database().query("SELECT starting_fen FROM games WHERE id = $1::bigint", {made});
  EXPECT_EQ(start.text(0, 0), "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 0 2");
  const auto sentNodes = games::loadTree(database(), made);
  ASSERT_EQ(sentNodes.size(), 3u);  // Nc6, Bb5, a6
  // A node id not in the game gives node_not_found.
  EXPECT_EQ(call("POST", api("/games/" + id + "/send-to/" + target), object{{"nodeId", "424242"}}, user.token).code(),
            "node_not_found");

  // Solution moves are in from-to square notation, played from the node's position. newCollection
  // asks for a collection to be made.
  const object exercise{{"nodeId", nf3}, {"moves", array{"b8c6", "f1b5"}}, {"comment", "Evaluation: +0.3"},
                        {"annotator", "Stockfish"}, {"newCollection", object{{"name", "Tactics"}, {"category", "tactics"}}}};
  auto first = call("POST", api("/games/" + id + "/to-exercise/new"), exercise, user.token);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_TRUE(first.json.at("createdCollection").as_bool());
  EXPECT_FALSE(first.json.at("already").as_bool());
  const std::string tactics = str(first.json.at("targetId"));
  EXPECT_EQ(str(call("GET", api("/collections/" + tactics), nullptr, user.token).json.at("category")), "tactics");
  // The exercise tree holds just the two solution moves.
  EXPECT_EQ(games::loadTree(database(), str(first.json.at("gameId"))).size(), 2u);
  // The same exercise sent to the created collection by id is recognised, and its game id comes
  // back.
  auto again = call("POST", api("/games/" + id + "/to-exercise/" + tactics), exercise, user.token);
  EXPECT_TRUE(again.json.at("already").as_bool());
  EXPECT_EQ(str(again.json.at("gameId")), str(first.json.at("gameId")));

  // An exercise can also start from a bare FEN with no source game.
  auto free = call("POST", api("/games/position/to-exercise/" + tactics),
                   object{{"fen", "6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1"}, {"moves", array{"a1a8"}}}, user.token);
  ASSERT_EQ(free.status, 200) << free.body;
  EXPECT_FALSE(free.json.at("already").as_bool());

  // The game count is taken so the refusals below can be shown to add nothing.
  const long long before = call("GET", api("/collections/" + tactics), nullptr, user.token).json.at("gameCount").as_int64();
  // Refused: a move to a square off the board, an empty solution, and text that is no FEN.
  for (const auto& bad : std::vector<std::pair<object, std::string>>{
           {{{"fen", "6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1"}, {"moves", array{"a1a9"}}}, "invalid_moves"},
           {{{"fen", "6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1"}, {"moves", array{}}}, "invalid_moves"},
           {{{"fen", "banana"}, {"moves", array{"a1a8"}}}, "invalid_fen"}}) {
    auto answer = call("POST", api("/games/position/to-exercise/" + tactics), bad.first, user.token);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.code(), bad.second);
  }
  // A collection not marked for exercises refuses them with not_exercise_collection.
  EXPECT_EQ(call("POST", api("/games/" + id + "/to-exercise/" + target), exercise, user.token).code(),
            "not_exercise_collection");
  EXPECT_EQ(call("GET", api("/collections/" + tactics), nullptr, user.token).json.at("gameCount").as_int64(), before);
}

// An exercise into a new collection makes both or neither: a refused position or solution, or a
// failure while storing the game, leaves no empty collection behind.
TEST(GamePositions, ExerciseIntoANewCollectionIsAllOrNothing) {
  const auto user = gameUser("Sara Exercise");
  // count(*) is read back as text, so the checks compare with "0" and "1".
  auto collectionsNamed = [&](const std::string& name) {
    return database()
        .query("SELECT count(*) FROM collections WHERE owner_id = $1::bigint AND name = $2", {user.id, name})
        .text(0, 0);
  };
  const std::string mate = "6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1";
  const object newOne{{"name", "Back rank"}, {"category", "tactics"}};
  // Each bad position or solution asks for a new collection too. A refusal must leave none named
  // "Back rank".
  for (const auto& bad : std::vector<std::pair<object, std::string>>{
           {{{"fen", "banana"}, {"moves", array{"a1a8"}}, {"newCollection", newOne}}, "invalid_fen"},
           {{{"fen", mate}, {"moves", array{"a1a9"}}, {"newCollection", newOne}}, "invalid_moves"},
           {{{"fen", mate}, {"moves", array{"a1a8", "g8h8"}}, {"newCollection", newOne}}, "invalid_moves"}}) {
    auto answer = call("POST", api("/games/position/to-exercise/new"), bad.first, user.token);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.code(), bad.second);
  }
  EXPECT_EQ(collectionsNamed("Back rank"), "0");

  // The game's insert fails after the collection was made: the collection goes with it.
  database().execScript(
      "CREATE FUNCTION refuse_exercise_game() RETURNS trigger LANGUAGE plpgsql AS "
      "$$ BEGIN IF NEW.annotator = 'refused on purpose' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$; "
      "CREATE TRIGGER refuse_exercise_game BEFORE INSERT ON games FOR EACH ROW EXECUTE FUNCTION refuse_exercise_game()");
  auto failed = call("POST", api("/games/position/to-exercise/new"),
                     object{{"fen", mate}, {"moves", array{"a1a8"}}, {"annotator", "refused on purpose"}, {"newCollection", newOne}},
                     user.token);
  // The trigger is dropped right after the call, so later inserts on this database are not
  // refused.
  database().execScript("DROP TRIGGER refuse_exercise_game ON games; DROP FUNCTION refuse_exercise_game()");
  // The storage failure answers 500, and the check below shows the new collection was undone.
  EXPECT_EQ(failed.status, 500) << failed.body;
  EXPECT_EQ(collectionsNamed("Back rank"), "0");

  // The same body without the marker annotator succeeds and makes the collection once.
  auto made = call("POST", api("/games/position/to-exercise/new"),
                   object{{"fen", mate}, {"moves", array{"a1a8"}}, {"newCollection", newOne}}, user.token);
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_TRUE(made.json.at("createdCollection").as_bool());
  EXPECT_EQ(collectionsNamed("Back rank"), "1");
  // A one-move solution gives a one-node tree.
  EXPECT_EQ(games::loadTree(database(), str(made.json.at("gameId"))).size(), 1u);
}

TEST(SelfReview, EmptyAnswersAreDroppedAndCompletionIsKept) {
  const auto user = gameUser("Uma Review");
  const std::string collection = makeCollection(user);
  const std::string id = storeGame(collection, kGame);
  // A game never reviewed answers 200 with empty answers and a null completedAt.
  auto empty = call("GET", api("/games/" + id + "/self-review"), nullptr, user.token);
  ASSERT_EQ(empty.status, 200);
  EXPECT_TRUE(empty.json.at("answers").as_object().empty());
  EXPECT_TRUE(empty.json.at("completedAt").is_null());

  // Three answers: a finished choice, an empty unfinished text, and a list of choices.
  const object answers{{"general.feeling", object{{"choice", "wellPlayed"}, {"done", true}}},
                       {"method.thoughts", object{{"text", ""}, {"done", false}}},
                       {"plan.areas", object{{"choices", array{"tactics"}}}}};
  auto saved = call("PUT", api("/games/" + id + "/self-review"), object{{"answers", answers}, {"completed", true}}, user.token);
  ASSERT_EQ(saved.status, 200) << saved.body;
  const auto& kept = saved.json.at("answers").as_object();
  // The empty text answer is dropped, and completed=true sets completedAt.
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_FALSE(kept.contains("method.thoughts"));
  EXPECT_FALSE(saved.json.at("completedAt").is_null());
  // A done flag that is not a boolean refuses the whole review.
  EXPECT_EQ(call("PUT", api("/games/" + id + "/self-review"), object{{"answers", object{{"x", object{{"done", "yes"}}}}}},
                 user.token)
                .code(),
            "invalid_self_review");
  // The refused PUT left the two saved answers as they were.
  auto reread = call("GET", api("/games/" + id + "/self-review"), nullptr, user.token);
  EXPECT_EQ(reread.json.at("answers").as_object().size(), 2u);
}

}  // namespace
}  // namespace vesklar::test
