// Synchronisation against a real cloud server: a game travels node by node, a batch sent twice is
// applied once, a stale base is refused, deletions travel as tombstones, a pull never passes a writer
// still committing, roles hold, ids translate both ways, and malformed records change nothing. Then two
// desktop servers of one account kept equal through it: upload, download, a game edited on both, a
// deletion against an edit, unlinking, forgetting, the wrong account and no cloud at all.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "data_digest.h"
#include "desktop.h"
#include "game_fixtures.h"
#include "games/access.h"
#include "http/client.h"
#include "http/deflate.h"
#include "security/crypto.h"
#include "standins.h"

namespace vesklar::test {
namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;

std::string newSyncId() { return database().query("SELECT gen_random_uuid()::text").text(0, 0); }

std::string syncIdOfCollection(const std::string& id) {
  return database().query("SELECT sync_id FROM collections WHERE id = $1::bigint", {id}).text(0, 0);
}

std::string str(const value& v) { return std::string(v.as_string()); }

Answer pull(const Account& user, const std::string& syncId, const std::string& after = "") {
  return call("POST", api("/sync/pull"), object{{"collections", array{object{{"syncId", syncId}, {"after", after}}}}},
              user.token);
}

// The one collection of a pull's answer.
object pulledCollection(const Answer& answer) {
  EXPECT_EQ(answer.status, 200) << answer.body;
  const auto& list = answer.json.at("collections").as_array();
  EXPECT_EQ(list.size(), 1u) << answer.body;
  return list.empty() ? object{} : list[0].as_object();
}

Answer push(const Account& user, object body) {
  if (!body.contains("batchId")) body["batchId"] = newSyncId();
  return call("POST", api("/sync/push"), body, user.token);
}

const char* const kAnnotatedPgn =
    "[Event \"Club championship\"]\n[White \"Vidal, Anna\"]\n[Black \"Roca, Pau\"]\n[WhiteElo \"2210\"]\n"
    "[Result \"1-0\"]\n[Date \"2024.05.10\"]\n[TimeControl \"5400+30\"]\n[Annotator \"Coach\"]\n\n"
    "{A sharp game} 1. e4 $1 {[%clk 1:29:58] [%eval 0.3] Best by test} e5 $6 {[%cal Ge7e5,Rd2d4] [%csl Re5]} "
    "(1... c5 $14 {Sicilian} 2. Nf3 (2. c3 $10) d6) 2. Nf3 {[%clk 1:29:30]} Nc6 $146 3. Bb5 a6 1-0\n";

// A node list with ids turned into move paths, so that two copies of a game compare.
std::map<std::string, object> byMovePath(const array& nodes) {
  std::map<std::string, std::string> pathOf;
  std::map<std::string, object> out;
  // Parents come before children in the list.
  for (const auto& v : nodes) {
    object n = v.as_object();
    const std::string parent = n.at("parentId").is_null() ? "" : pathOf.at(str(n.at("parentId")));
    const std::string path = parent + "/" + str(n.at("moveUci"));
    pathOf[str(n.at("id"))] = path;
    for (const char* member : {"id", "parentId", "fenHash", "tags"}) n.erase(member);
    out[path] = std::move(n);
  }
  return out;
}

// The id of the node a move path ("/e2e4/e7e5") reaches ("" when none does).
std::string nodeIdAt(const array& nodes, const std::string& path) {
  std::map<std::string, std::string> pathOf;
  for (const auto& v : nodes) {
    const auto& n = v.as_object();
    const std::string parent = n.at("parentId").is_null() ? "" : pathOf[str(n.at("parentId"))];
    pathOf[str(n.at("id"))] = parent + "/" + str(n.at("moveUci"));
  }
  for (const auto& [id, at] : pathOf)
    if (at == path) return id;
  return std::string();
}

std::map<std::string, object> nodesByPath(const Account& user, const std::string& gameId) {
  return byMovePath(moves(user, gameId));
}

TEST(SyncExchange, AGameTravelsNodeByNodeAndABatchSentTwiceIsAppliedOnce) {
  const Account user = gameUser("Anna Vidal");
  const std::string source = makeCollection(user, "Club games");
  auto imported = call("POST", api("/collections/" + source + "/import-one"), object{{"pgn", kAnnotatedPgn}}, user.token);
  ASSERT_EQ(imported.status, 200) << imported.body;
  const std::string sourceGame = str(imported.json.at("gameId"));

  const object page = pulledCollection(pull(user, syncIdOfCollection(source)));
  EXPECT_EQ(str(page.at("role")), "admin");
  EXPECT_FALSE(page.at("more").as_bool());
  ASSERT_TRUE(page.at("collection").is_object());
  EXPECT_EQ(str(page.at("collection").at("name")), "Club games");
  ASSERT_EQ(page.at("games").as_array().size(), 1u);
  object record = page.at("games").as_array()[0].as_object();
  EXPECT_EQ(str(record.at("headers").at("white")), "Vidal, Anna");
  EXPECT_EQ(record.at("headers").at("whiteElo").as_int64(), 2210);
  // The annotations travel; positions, which the receiver works out, do not.
  const std::string treeBytes = security::base64Decode(str(record.at("tree"))).value_or("");
  EXPECT_NE(treeBytes.find("Best by test"), std::string::npos);
  EXPECT_EQ(treeBytes.find("rnbqkbnr"), std::string::npos);
  EXPECT_EQ(treeBytes.find("Nf3"), std::string::npos);

  // The same record pushed as a game of a new collection: the cloud replays it into an equal tree.
  const std::string copySyncId = newSyncId(), copyCollection = newSyncId();
  object collectionRecord = page.at("collection").as_object();
  collectionRecord["syncId"] = copyCollection;
  collectionRecord["name"] = "Club games (second device)";
  record["syncId"] = copySyncId;
  record["collectionSyncId"] = copyCollection;
  const std::string batchId = newSyncId();
  const object body{{"batchId", batchId}, {"collections", array{collectionRecord}}, {"games", array{record}}};
  auto pushed = push(user, body);
  ASSERT_EQ(pushed.status, 200) << pushed.body;
  EXPECT_EQ(pushed.json.at("databases").at("applied").as_int64(), 1);
  EXPECT_EQ(pushed.json.at("games").at("applied").as_int64(), 1);
  EXPECT_EQ(pushed.json.at("nodes").at("applied").as_int64(), 10);
  EXPECT_TRUE(pushed.json.at("warnings").as_array().empty()) << pushed.body;
  const std::string rev = str(pushed.json.at("revs").at(copySyncId));

  auto copy = database().query("SELECT g.id, g.sync_rev::text, c.owner_id::text FROM games g "
                               "JOIN collections c ON c.id = g.collection_id WHERE g.sync_id = $1::uuid",
                               {copySyncId});
  ASSERT_EQ(copy.rows(), 1);
  EXPECT_EQ(copy.text(0, 1), rev);
  EXPECT_EQ(copy.text(0, 2), user.id);
  EXPECT_EQ(nodesByPath(user, sourceGame), nodesByPath(user, copy.text(0, 0)));
  auto header = call("GET", api("/games/" + copy.text(0, 0)), nullptr, user.token);
  EXPECT_EQ(str(header.json.at("event")), "Club championship");

  // The answer was lost on the way: the batch comes again and is answered alike, applied once.
  auto again = push(user, body);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_TRUE(again.json.at("resent").as_bool());
  EXPECT_EQ(str(again.json.at("revs").at(copySyncId)), rev);
  EXPECT_EQ(database().query("SELECT count(*) FROM games WHERE sync_id = $1::uuid", {copySyncId}).integer(0, 0), 1);
  EXPECT_EQ(database().query("SELECT sync_rev::text FROM games WHERE sync_id = $1::uuid", {copySyncId}).text(0, 0), rev);
}

TEST(SyncExchange, AStaleBaseIsAConflictAndDeletionsTravelAsTombstones) {
  const Account user = gameUser("Pau Roca");
  const std::string collection = makeCollection(user, "Openings");
  const std::string syncId = syncIdOfCollection(collection);
  for (const char* pgn : {"1. e4 e5 *", "1. d4 d5 *"})
    ASSERT_EQ(call("POST", api("/collections/" + collection + "/import-one"), object{{"pgn", pgn}}, user.token).status, 200);
  const object first = pulledCollection(pull(user, syncId));
  ASSERT_EQ(first.at("games").as_array().size(), 2u);
  const std::string cursor = str(first.at("cursor"));
  object game = first.at("games").as_array()[0].as_object();
  const std::string gameSyncId = str(game.at("syncId"));
  const std::string baseRev = str(game.at("rev"));

  // Someone else changed the game since this device read it: its edit is refused.
  database().query("UPDATE games SET event = 'Changed elsewhere' WHERE sync_id = $1::uuid", {gameSyncId});
  game["baseRev"] = baseRev;
  game["headers"].as_object()["event"] = "Changed here";
  auto stale = push(user, object{{"games", array{game}}});
  ASSERT_EQ(stale.status, 200) << stale.body;
  EXPECT_EQ(stale.json.at("games").at("applied").as_int64(), 0);
  ASSERT_EQ(stale.json.at("conflicts").as_array().size(), 1u);
  const std::string currentRev = str(stale.json.at("conflicts").as_array()[0].at("rev"));
  EXPECT_NE(currentRev, baseRev);
  EXPECT_EQ(database().query("SELECT event FROM games WHERE sync_id = $1::uuid", {gameSyncId}).text(0, 0),
            "Changed elsewhere");
  // A deletion on the stale base loses to that edit too.
  auto staleDelete = push(user, object{{"tombstones", array{object{{"syncId", gameSyncId}, {"kind", "game"},
                                                                   {"baseRev", baseRev}}}}});
  EXPECT_EQ(staleDelete.json.at("tombstones").at("applied").as_int64(), 0);
  EXPECT_EQ(staleDelete.json.at("conflicts").as_array().size(), 1u);

  // On the current base both go through; the next pull from the old cursor names the deletion.
  game["baseRev"] = currentRev;
  auto edited = push(user, object{{"games", array{game}}});
  ASSERT_EQ(edited.json.at("games").at("applied").as_int64(), 1) << edited.body;
  EXPECT_EQ(edited.json.at("nodes").at("applied").as_int64(), 0);
  auto deleted = push(user, object{{"tombstones", array{object{{"syncId", gameSyncId}, {"kind", "game"},
                                                               {"baseRev", str(edited.json.at("rev"))}}}}});
  EXPECT_EQ(deleted.json.at("tombstones").at("applied").as_int64(), 1) << deleted.body;
  const object next = pulledCollection(pull(user, syncId, cursor));
  EXPECT_TRUE(next.at("games").as_array().empty()) << next;
  ASSERT_EQ(next.at("tombstones").as_array().size(), 1u);
  EXPECT_EQ(str(next.at("tombstones").as_array()[0].at("syncId")), gameSyncId);
  EXPECT_TRUE(next.at("collection").is_null());  // its fields did not change

  // A game that leaves for another collection is gone from the first one too.
  const std::string other = makeCollection(user, "Elsewhere");
  const std::string left = str(first.at("games").as_array()[1].at("syncId"));
  database().query("UPDATE games SET collection_id = $2::bigint WHERE sync_id = $1::uuid", {left, other});
  const object afterMove = pulledCollection(pull(user, syncId, str(next.at("cursor"))));
  ASSERT_EQ(afterMove.at("tombstones").as_array().size(), 1u);
  EXPECT_EQ(str(afterMove.at("tombstones").as_array()[0].at("syncId")), left);

  // A deleted collection is named as such.
  database().query("DELETE FROM collections WHERE id = $1::bigint", {collection});
  const object gone = pulledCollection(pull(user, syncId, cursor));
  EXPECT_TRUE(gone.at("deleted").as_bool());
}

TEST(SyncExchange, APullNeverPassesAWriterStillCommittingAndPagesCoverEverything) {
  const Account user = gameUser("Marta Puig");
  const std::string collection = makeCollection(user, "Many");
  const std::string syncId = syncIdOfCollection(collection);
  std::set<std::string> all;
  for (int i = 0; i < 520; ++i) all.insert(makeGame(collection));
  const std::string lateGame = *all.begin();

  // Pages of at most 500 games, each with the cursor to go on from.
  std::set<std::string> seen;
  std::string cursor;
  int pages = 0;
  for (bool more = true; more; ++pages) {
    const object page = pulledCollection(pull(user, syncId, cursor));
    for (const auto& g : page.at("games").as_array()) seen.insert(str(g.at("syncId")));
    EXPECT_LE(page.at("games").as_array().size(), 500u);
    more = page.at("more").as_bool();
    cursor = str(page.at("cursor"));
  }
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(seen.size(), all.size());

  // A writer that started first and commits last: another writer's change is held back until it ends.
  db::Connection writer(sharedCloud().conninfo());
  writer.query("BEGIN");
  writer.query("UPDATE games SET event = 'Slow writer' WHERE id = $1::bigint", {lateGame});
  database().query("UPDATE games SET event = 'Quick writer' WHERE id = $1::bigint", {*all.rbegin()});
  const object during = pulledCollection(pull(user, syncId, cursor));
  EXPECT_TRUE(during.at("games").as_array().empty()) << during;
  writer.query("COMMIT");
  // The server's own background writers (the player index working off the games just made) hold the
  // cursor back the same way while one that started earlier is open: both changes come once none is.
  std::set<std::string> events;
  for (int i = 0; i < 100 && events.size() < 2; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const object after = pulledCollection(pull(user, syncId, str(during.at("cursor"))));
    events.clear();
    for (const auto& g : after.at("games").as_array()) events.insert(str(g.at("headers").at("event")));
  }
  EXPECT_EQ(events, (std::set<std::string>{"Slow writer", "Quick writer"}));
}

TEST(SyncExchange, RolesHoldAndIdsTranslateOverWhatTheCallerMayRead) {
  const Account owner = gameUser("Joan Serra"), reader = gameUser("Laia Font"), stranger = gameUser("Nil Pons");
  const std::string collection = makeCollection(owner, "Shared");
  grant(collection, reader, "reader");
  const std::string game = makeGame(collection);
  const std::string syncId = syncIdOfCollection(collection);
  const std::string gameSyncId =
      database().query("SELECT sync_id FROM games WHERE id = $1::bigint", {game}).text(0, 0);

  const object page = pulledCollection(pull(reader, syncId));
  EXPECT_EQ(str(page.at("role")), "reader");
  object record = page.at("games").as_array()[0].as_object();
  // Copied first: adding a member may move the object's storage under a reference into it.
  const boost::json::value rev = record.at("rev");
  record["baseRev"] = rev;
  record["headers"].as_object()["event"] = "Reader's edit";
  const std::string before = storedDataDigest();
  auto refused = push(reader, object{{"games", array{record}}, {"collections", array{page.at("collection")}},
                                     {"tombstones", array{object{{"syncId", gameSyncId}, {"kind", "game"},
                                                                 {"baseRev", record.at("rev")}}}}});
  ASSERT_EQ(refused.status, 200) << refused.body;
  std::set<std::string> codes;
  for (const auto& w : refused.json.at("warnings").as_array()) codes.insert(str(w.at("code")));
  EXPECT_EQ(codes, (std::set<std::string>{"read_only"}));
  EXPECT_EQ(storedDataDigest(), before);

  // Someone without a role reaches nothing, and learns nothing.
  auto strangerPull = pull(stranger, syncId);
  EXPECT_TRUE(strangerPull.json.at("collections").as_array().empty());
  EXPECT_EQ(str(strangerPull.json.at("warnings").as_array()[0].at("code")), "not_found");
  record["syncId"] = newSyncId();
  auto strangerPush = push(stranger, object{{"games", array{record}}});
  EXPECT_EQ(str(strangerPush.json.at("warnings").as_array()[0].at("code")), "not_found");
  EXPECT_EQ(storedDataDigest(), before);

  auto ids = call("POST", api("/sync/ids"), object{{"games", array{game, "999999999"}}, {"databases", array{collection}}},
                  reader.token);
  ASSERT_EQ(ids.status, 200) << ids.body;
  EXPECT_EQ(ids.json.at("games"), (object{{game, gameSyncId}}));
  EXPECT_EQ(ids.json.at("databases"), (object{{collection, syncId}}));
  const std::string unknown = newSyncId();
  std::string upper = syncId;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto resolved = call("POST", api("/sync/resolve"),
                       object{{"games", array{gameSyncId, unknown}}, {"databases", array{upper}}}, reader.token);
  ASSERT_EQ(resolved.status, 200) << resolved.body;
  EXPECT_EQ(resolved.json.at("games"), (object{{gameSyncId, game}}));
  EXPECT_EQ(resolved.json.at("databases"), (object{{syncId, collection}}));
  EXPECT_EQ(resolved.json.at("warnings"), (array{object{{"syncId", unknown}, {"code", "not_found"}}}));
  auto hidden = call("POST", api("/sync/ids"), object{{"games", array{game}}, {"databases", array{collection}}},
                     stranger.token);
  EXPECT_EQ(hidden.json.at("games"), object{});
  EXPECT_EQ(hidden.json.at("databases"), object{});
}

// Collections given through a coaching relation or a group travel with the role they give, as one
// given directly does; a relation not accepted (or a group invitation not accepted) gives nothing.
TEST(SyncExchange, CollectionsGivenThroughCoachingOrAGroupTravelWithTheirRole) {
  const Account coach = gameUser("Marta Coach"), student = gameUser("Pol Student"), invited = gameUser("Ona Invited");
  db::Connection& db = database();
  const std::string coached = makeCollection(coach, "Coached"), grouped = makeCollection(coach, "Grouped");
  makeGame(coached);
  makeGame(grouped);
  auto relation = [&](const Account& who, const char* status) {
    return db.query("INSERT INTO coaching_relations (coach_id, student_id, status) VALUES ($1::bigint, $2::bigint, $3) "
                    "RETURNING id",
                    {coach.id, who.id, status})
        .text(0, 0);
  };
  for (const auto& [who, status] : {std::pair{&student, "accepted"}, std::pair{&invited, "pending"}})
    db.query("INSERT INTO coaching_shares (relation_id, collection_id, user_id, shared_by, role) "
             "VALUES ($1::bigint, $2::bigint, $3::bigint, $4::bigint, 'editor')",
             {relation(*who, status), coached, who->id, coach.id});
  const std::string group =
      db.query("INSERT INTO training_groups (owner_id, name) VALUES ($1::bigint, 'Club') RETURNING id", {coach.id})
          .text(0, 0);
  db.query("INSERT INTO group_members (group_id, user_id, role, status) VALUES ($1::bigint, $2::bigint, 'reader', "
           "'accepted'), ($1::bigint, $3::bigint, 'reader', 'pending')",
           {group, student.id, invited.id});
  db.query("INSERT INTO group_collections (group_id, collection_id, shared_by) VALUES ($1::bigint, $2::bigint, $3::bigint)",
           {group, grouped, coach.id});

  struct Case {
    const char* what;
    const Account* who;
    std::string collection;
    const char* role;  // "" when nothing travels
  };
  const std::vector<Case> cases = {
      {"shared by the coach as editor", &student, coached, "editor"},
      {"shared with a group the student belongs to", &student, grouped, "reader"},
      {"a coaching relation not accepted", &invited, coached, ""},
      {"a group invitation not accepted", &invited, grouped, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string syncId = syncIdOfCollection(c.collection);
    const auto answer = pull(*c.who, syncId);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto ids = call("POST", api("/sync/ids"), object{{"databases", array{c.collection}}}, c.who->token);
    if (*c.role) {
      const object page = pulledCollection(answer);
      EXPECT_EQ(str(page.at("role")), c.role);
      EXPECT_EQ(page.at("games").as_array().size(), 1u);
      EXPECT_EQ(ids.json.at("databases"), (object{{c.collection, syncId}}));
    } else {
      EXPECT_TRUE(answer.json.at("collections").as_array().empty()) << answer.body;
      EXPECT_EQ(ids.json.at("databases"), object{});
    }
  }
}

TEST(SyncExchange, MalformedRecordsAreWarningsAndChangeNothing) {
  const Account user = gameUser("Rita Soler");
  const std::string collection = makeCollection(user, "Target");
  const std::string syncId = syncIdOfCollection(collection);
  ASSERT_EQ(call("POST", api("/collections/" + collection + "/import-one"), object{{"pgn", "1. e4 e5 2. Nf3 *"}},
                 user.token).status,
            200);
  const object good = pulledCollection(pull(user, syncId)).at("games").as_array()[0].as_object();
  auto variant = [&](auto change) {
    object r = good;
    r["syncId"] = newSyncId();
    change(r);
    return r;
  };
  // "AQID" is base64 for bytes that are no sync record; "AFMBAAAABGUyZTU=" one whose move e2e5 is illegal.
  const struct {
    const char* what;
    object record;
    const char* code;
  } cases[] = {
      {"no syncId", variant([](object& r) { r.erase("syncId"); }), "invalid_record"},
      {"a syncId that is no UUID", variant([](object& r) { r["syncId"] = "12"; }), "invalid_record"},
      {"a tree that is not base64", variant([](object& r) { r["tree"] = "***"; }), "invalid_tree"},
      {"a tree that is no sync record", variant([](object& r) { r["tree"] = "AQID"; }), "invalid_tree"},
      {"an illegal move", variant([](object& r) { r["tree"] = "AFMBAAAABGUyZTU="; }), "illegal_move"},
      {"a result outside the five", variant([](object& r) { r["headers"].as_object()["result"] = "2-0"; }),
       "invalid_record"},
      {"a rating that is text", variant([](object& r) { r["headers"].as_object()["whiteElo"] = "high"; }),
       "invalid_record"},
      {"headers missing", variant([](object& r) { r.erase("headers"); }), "invalid_record"},
      {"an edit time that is no time", variant([](object& r) { r["updatedAt"] = "in a while"; }), "invalid_record"},
      {"a word the database takes for a time", variant([](object& r) { r["deletedAt"] = "infinity"; }),
       "invalid_record"},
      {"a date that does not exist", variant([](object& r) { r["updatedAt"] = "2024-02-30T10:00:00.000Z"; }),
       "invalid_record"},
      {"a starting position that cannot be", variant([](object& r) { r["headers"].as_object()["startingFen"] = "8/8 w"; }),
       "invalid_start"},
      {"a collection nobody has", variant([&](object& r) { r["collectionSyncId"] = newSyncId(); }), "not_found"},
  };
  for (const auto& c : cases) {
    const std::string before = storedDataDigest();
    auto answer = push(user, object{{"games", array{c.record}}});
    ASSERT_EQ(answer.status, 200) << c.what << ": " << answer.body;
    EXPECT_EQ(answer.json.at("games").at("applied").as_int64(), 0) << c.what;
    ASSERT_EQ(answer.json.at("warnings").as_array().size(), 1u) << c.what << ": " << answer.body;
    EXPECT_EQ(str(answer.json.at("warnings").as_array()[0].at("code")), c.code) << c.what;
    EXPECT_EQ(storedDataDigest(), before) << c.what;
  }
  // A good record beside a bad one still goes in.
  auto mixed = push(user, object{{"games", array{cases[2].record, variant([](object&) {})}}});
  EXPECT_EQ(mixed.json.at("games").at("applied").as_int64(), 1) << mixed.body;

  // Bodies that are no exchange at all: 400 with a code, nothing kept.
  array tooMany, tooManyIds;
  for (int i = 0; i < 501; ++i) tooMany.push_back(good);
  for (int i = 0; i < 5001; ++i) tooManyIds.emplace_back(std::to_string(i + 1));
  const struct {
    const char* path;
    object body;
    const char* code;
  } refused[] = {
      {"/sync/push", object{{"games", array{}}}, "invalid_batch_id"},
      {"/sync/push", object{{"batchId", "b1"}}, "invalid_batch_id"},
      {"/sync/push", object{{"batchId", newSyncId()}, {"games", tooMany}}, "too_many_records"},
      {"/sync/push", object{{"batchId", newSyncId()}, {"games", array{1}}}, "invalid_record"},
      {"/sync/pull", object{{"collections", array{object{{"syncId", "x"}}}}}, "invalid_sync_ids"},
      {"/sync/pull", object{{"collections", array{object{{"syncId", syncId}, {"after", "12/q/3"}}}}}, "invalid_cursor"},
      {"/sync/pull", object{{"collections", array{object{{"syncId", syncId}, {"after", 12}}}}}, "invalid_cursor"},
      {"/sync/pull", object{{"collections", "all"}}, "invalid_sync_ids"},
      {"/sync/ids", object{{"games", tooManyIds}}, "invalid_sync_ids"},
      {"/sync/ids", object{{"games", array{"1x"}}}, "invalid_sync_ids"},
      {"/sync/resolve", object{{"databases", array{"1"}}}, "invalid_sync_ids"},
  };
  for (const auto& r : refused) {
    const std::string before = storedDataDigest();
    auto answer = call("POST", api(r.path), r.body, user.token);
    EXPECT_EQ(answer.status, 400) << r.path << " " << r.code << ": " << answer.body;
    EXPECT_EQ(answer.code(), r.code) << r.path;
    EXPECT_EQ(storedDataDigest(), before) << r.path << " " << r.code;
  }
}

// The user's own data on the cloud's side: each item that cannot be taken is refused alone, with a
// warning, and a push built on items that changed since its pull is refused whole.
TEST(SyncExchange, PersonalItemsThatCannotBeTakenAreRefusedOneByOne) {
  const Account user = gameUser("Nuria Items"), other = gameUser("Pere Elsewhere");
  const std::string collection = makeCollection(user, "Mine"), syncId = syncIdOfCollection(collection);
  const std::string foreign = syncIdOfCollection(makeCollection(other, "Not mine"));
  const std::string game = makeGame(collection);
  auto syncIdOfGame = [](const std::string& id) {
    return database().query("SELECT sync_id FROM games WHERE id = $1::bigint", {id}).text(0, 0);
  };
  const std::string gameSyncId = syncIdOfGame(game);
  const std::string readOnly = makeCollection(other, "Read only here");
  grant(readOnly, user, "reader");
  const std::string readOnlySyncId = syncIdOfCollection(readOnly), readOnlyGame = syncIdOfGame(makeGame(readOnly));
  auto pulled = call("POST", api("/sync/personal/pull"), object{{"collections", array{syncId, foreign, readOnlySyncId}}},
                     user.token);
  ASSERT_EQ(pulled.status, 200) << pulled.body;
  std::set<std::string> readable;
  for (const auto& id : pulled.json.at("collections").as_array()) readable.insert(str(id));
  EXPECT_EQ(readable, (std::set<std::string>{syncId, readOnlySyncId}));
  const array pushList{syncId, readOnlySyncId};
  const value digest = pulled.json.at("digest");
  const value aReview = object{{"answers", object{{"general.errors", object{{"text", "Too fast"}}}}},
                               {"completedAt", nullptr}, {"updatedAt", "2024-05-10T18:30:00.000Z"}};
  const struct {
    const char* what;
    std::string scope, key;
    value item;
    const char* code;
  } cases[] = {
      {"a collection tag id that is no UUID", "", "ctag:12", object{{"name", "Lines"}, {"color", "#aa0000"}}, "invalid_item"},
      {"a colour that is no colour", "", "mtag:Key", object{{"color", "red"}}, "invalid_item"},
      {"an item of no known kind", syncId, "colour", true, "invalid_item"},
      {"a use nobody knows", syncId, "state", object{{"isActive", false}, {"myUses", array{"everything"}}}, "invalid_item"},
      {"a mark on a move the game lacks", syncId, "mark:" + gameSyncId + ":d2d4:Key", true, "move_not_found"},
      {"a mark with no move path", syncId, "mark:" + gameSyncId, true, "invalid_item"},
      {"a review of a game nobody has", syncId, "review:" + newSyncId(), aReview, "game_not_found"},
      {"answers that are no answers", syncId, "review:" + gameSyncId,
       object{{"answers", array{1}}, {"updatedAt", "2024-05-10T18:30:00.000Z"}}, "invalid_item"},
      {"an edit time the database would read as a word", syncId, "review:" + gameSyncId,
       object{{"answers", object{}}, {"updatedAt", "infinity"}}, "invalid_item"},
      {"a link to a tag nobody has", syncId, "link:" + newSyncId(), true, "tag_not_found"},
      {"a collection of another user", foreign, "state", object{{"isActive", false}, {"myUses", array{}}}, "not_found"},
      {"a mark in a collection the user only reads", readOnlySyncId, "mark:" + readOnlyGame + ":e2e4:Key", true,
       "read_only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = storedDataDigest();
    auto answer = call("POST", api("/sync/personal/push"),
                       object{{"collections", pushList}, {"baseDigest", digest},
                              {"scopes", object{{c.scope, object{{c.key, c.item}}}}}},
                       user.token);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json.at("applied").as_int64(), 0);
    ASSERT_EQ(answer.json.at("warnings").as_array().size(), 1u) << answer.body;
    EXPECT_EQ(str(answer.json.at("warnings").as_array()[0].at("code")), c.code);
    EXPECT_EQ(answer.json.at("refused"), (array{array{value(c.scope), value(c.key)}}));
    EXPECT_EQ(storedDataDigest(), before);
  }

  // Good items go in; a push on the digest of before is then refused whole.
  auto good = call("POST", api("/sync/personal/push"),
                   object{{"collections", pushList}, {"baseDigest", digest},
                          {"scopes", object{{syncId, object{{"review:" + gameSyncId, aReview}}}}}},
                   user.token);
  ASSERT_EQ(good.status, 200) << good.body;
  EXPECT_EQ(good.json.at("applied").as_int64(), 1) << good.body;
  const std::string before = storedDataDigest();
  auto stale = call("POST", api("/sync/personal/push"),
                    object{{"collections", pushList}, {"baseDigest", digest}, {"scopes", object{{syncId, object{}}}}},
                    user.token);
  ASSERT_EQ(stale.status, 200) << stale.body;
  EXPECT_TRUE(stale.json.at("conflict").as_bool());
  EXPECT_EQ(storedDataDigest(), before);

  const struct {
    const char* what;
    object body;
    const char* code;
  } refused[] = {
      {"no list of collections", object{{"baseDigest", ""}, {"scopes", object{}}}, "invalid_sync_ids"},
      {"no digest", object{{"collections", array{}}, {"scopes", object{}}}, "invalid_personal"},
      {"scopes that are no map", object{{"collections", array{}}, {"baseDigest", ""}, {"scopes", array{}}}, "invalid_personal"},
      {"a scope that is no collection id", object{{"collections", array{}}, {"baseDigest", ""}, {"scopes", object{{"x", object{}}}}},
       "invalid_personal"},
  };
  for (const auto& r : refused) {
    auto answer = call("POST", api("/sync/personal/push"), r.body, user.token);
    EXPECT_EQ(answer.status, 400) << r.what << ": " << answer.body;
    EXPECT_EQ(answer.code(), r.code) << r.what;
    EXPECT_EQ(storedDataDigest(), before) << r.what;
  }
}

// Between servers, large bodies travel deflated: a push of 500 long games goes as a small body, a
// pull page comes deflated to a client that takes it, and coded bodies are held to their route's limit
// once inflated. The cloud drops the answers of batches a week old.
TEST(SyncExchange, BodiesTravelDeflatedWithinTheirLimitsAndOldBatchAnswersGo) {
  const Account user = gameUser("Dora Deflate");
  const std::string collection = makeCollection(user, "Long games"), syncId = syncIdOfCollection(collection);
  const std::string note(6000, 'n');
  ASSERT_EQ(call("POST", api("/collections/" + collection + "/import-one"),
                 object{{"pgn", "1. e4 {" + note + "} e5 2. Nf3 *"}}, user.token).status,
            200);
  const object record = pulledCollection(pull(user, syncId)).at("games").as_array()[0].as_object();
  array games;
  for (int i = 0; i < 500; ++i) {
    object copy = record;
    copy["syncId"] = newSyncId();
    copy["headers"].as_object()["round"] = std::to_string(i + 1);
    games.push_back(std::move(copy));
  }
  const std::string plain = boost::json::serialize(object{{"batchId", newSyncId()}, {"games", games}});
  ASSERT_GT(plain.size(), 3u << 20);  // over the body limit of other routes
  const std::string coded = http::deflateBody(plain);
  EXPECT_LT(coded.size(), plain.size() / 10);
  auto headers = [&](const char* coding) {
    return std::vector<std::pair<std::string, std::string>>{
        {"Authorization", "Bearer " + user.token}, {"Content-Type", "application/json"}, {"Content-Encoding", coding}};
  };
  auto pushed = callRaw("POST", api("/sync/push"), coded, headers("deflate"));
  ASSERT_EQ(pushed.status, 200) << pushed.body.substr(0, 300);
  EXPECT_EQ(pushed.json.at("games").at("applied").as_int64(), 500);

  // A pull page comes deflated when the client takes it, and says the same.
  const std::string pullBody = boost::json::serialize(object{{"collections", array{object{{"syncId", syncId}}}}});
  auto plainPage = callRaw("POST", api("/sync/pull"), pullBody,
                           {{"Authorization", "Bearer " + user.token}, {"Content-Type", "application/json"}});
  auto codedPage = http::fetch("POST", api("/sync/pull"),
                               {{"Authorization", "Bearer " + user.token}, {"Content-Type", "application/json"},
                                {"Accept-Encoding", "gzip, deflate"}},
                               pullBody, std::chrono::seconds(60));
  ASSERT_EQ(codedPage.status, 200);
  EXPECT_EQ(codedPage.header("content-encoding"), "deflate");
  EXPECT_LT(codedPage.body.size(), plainPage.body.size() / 10);
  const auto inflated = http::inflateBody(codedPage.body, 64u << 20);
  ASSERT_TRUE(inflated);
  auto a = boost::json::parse(*inflated).as_object(), b = plainPage.json.as_object();
  for (auto* page : {&a, &b}) page->at("collections").as_array()[0].as_object().erase("cursor");  // xmin moves on
  EXPECT_EQ(a, b);

  // Coded bodies that cannot be taken change nothing.
  const struct {
    const char* what;
    const char* path;
    const char* coding;
    std::string body;
    int status;
    const char* code;
  } refused[] = {
      {"bytes that are no deflate data", "/sync/push", "deflate", "{\"batchId\": 1}", 400, "invalid_json"},
      {"deflate data cut short", "/sync/push", "deflate", coded.substr(0, coded.size() / 2), 400, "invalid_json"},
      {"a push that inflates beyond 64 MiB", "/sync/push", "deflate", http::deflateBody(std::string((64u << 20) + 1, ' ')),
       413, "payload_too_large"},
      {"another route's body that inflates beyond 2 MiB", "/sync/ids", "deflate",
       http::deflateBody(std::string((2u << 20) + 1, ' ')), 413, "payload_too_large"},
      {"a coding the server does not speak", "/sync/push", "gzip", coded, 415, "unsupported_media"},
  };
  for (const auto& r : refused) {
    const std::string before = storedDataDigest();
    auto answer = callRaw("POST", api(r.path), r.body, headers(r.coding));
    EXPECT_EQ(answer.status, r.status) << r.what << ": " << answer.body.substr(0, 200);
    EXPECT_EQ(answer.code(), r.code) << r.what;
    EXPECT_EQ(storedDataDigest(), before) << r.what;
  }

  // Answers kept for a week are dropped at the next push; younger ones stay to answer a resent batch.
  const std::string weekOld = newSyncId(), daysOld = newSyncId();
  for (const auto& [batch, age] : {std::pair{weekOld, "8 days"}, std::pair{daysOld, "6 days"}}) {
    ASSERT_EQ(push(user, object{{"batchId", batch}}).status, 200);
    database().query("UPDATE sync_push_batches SET created_at = now() - $2::interval WHERE batch_id = $1::uuid",
                     {batch, age});
  }
  ASSERT_EQ(push(user, object{}).status, 200);
  auto kept = [&](const std::string& batch) {
    return database().query("SELECT count(*) FROM sync_push_batches WHERE batch_id = $1::uuid", {batch}).integer(0, 0);
  };
  EXPECT_EQ(kept(weekOld), 0);
  EXPECT_EQ(kept(daysOld), 1);
}

// A desktop's local server with what synchronisation asks of it.
class SyncDesktop : public Desktop {
 public:
  using Desktop::Desktop;
  Answer run(const std::string& syncId, object extra = {}) const {
    extra["cloudToken"] = cloudToken;
    extra["collectionSyncIds"] = array{syncId};
    return ask("POST", "/sync/run", extra);
  }
  // The local id of a collection or game by its synchronisation id ("" when it has none).
  std::string idOf(const std::string& table, const std::string& syncId) const {
    auto answer = ask("POST", "/sync/resolve", object{{table == "games" ? "games" : "databases", array{syncId}}});
    const auto& map = answer.json.at(table == "games" ? "games" : "databases").as_object();
    return map.contains(syncId) ? str(map.at(syncId)) : "";
  }
  std::map<std::string, object> tree(const std::string& gameId) const {
    return byMovePath(ask("GET", "/games/" + gameId + "/moves").json.as_array());
  }
  // A new collection of this computer holding one game.
  struct Made {
    std::string collection, syncId, game;
  };
  Made collectionWithGame(const std::string& name, const std::string& pgn) const {
    auto made = ask("POST", "/collections", object{{"name", name}});
    if (made.status != 201) throw std::runtime_error("new collection: " + made.body);
    auto imported = ask("POST", "/collections/" + str(made.json.at("id")) + "/import-one", object{{"pgn", pgn}});
    if (imported.status != 200) throw std::runtime_error("import: " + imported.body);
    return {str(made.json.at("id")), str(made.json.at("syncId")), str(imported.json.at("gameId"))};
  }
};

long long applied(const Answer& run, const char* side, const char* what) {
  return run.json.at(side).at(what).at("applied").as_int64();
}

// Edit times are kept to the millisecond: two edits in a row must not share one.
void nextMillisecond() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

TEST(SyncRun, TwoDesktopsOfOneAccountStayEqual) {
  const Account user = gameUser("Clara Desk");
  SyncDesktop home(user), club(user);

  // Upload: a collection of this computer with an annotated game and a plain one goes up.
  auto made = home.ask("POST", "/collections", object{{"name", "Preparation"}});
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string homeCollection = str(made.json.at("id"));
  const std::string syncId = str(made.json.at("syncId"));
  auto annotated = home.ask("POST", "/collections/" + homeCollection + "/import-one", object{{"pgn", kAnnotatedPgn}});
  auto plain = home.ask("POST", "/collections/" + homeCollection + "/import-one", object{{"pgn", "1. d4 d5 2. c4 *"}});
  ASSERT_EQ(plain.status, 200) << plain.body;
  const std::string homeGame = str(annotated.json.at("gameId")), homePlain = str(plain.json.at("gameId"));
  auto up = home.run(syncId);
  ASSERT_EQ(up.status, 200) << up.body;
  EXPECT_EQ(applied(up, "pushResult", "databases"), 1);
  EXPECT_EQ(applied(up, "pushResult", "games"), 2);
  EXPECT_TRUE(up.json.at("skipped").as_array().empty());

  // Download on the other computer: equal node by node.
  auto down = club.run(syncId);
  ASSERT_EQ(down.status, 200) << down.body;
  EXPECT_EQ(applied(down, "pulled", "games"), 2);
  const std::string gameSyncId =
      str(home.ask("POST", "/sync/ids", object{{"games", array{homeGame}}}).json.at("games").at(homeGame));
  const std::string plainSyncId =
      str(home.ask("POST", "/sync/ids", object{{"games", array{homePlain}}}).json.at("games").at(homePlain));
  const std::string clubGame = club.idOf("games", gameSyncId), clubPlain = club.idOf("games", plainSyncId);
  ASSERT_FALSE(clubGame.empty());
  EXPECT_EQ(home.tree(homeGame), club.tree(clubGame));
  EXPECT_EQ(str(club.ask("GET", "/collections/" + club.idOf("databases", syncId)).json.at("name")), "Preparation");

  // Nothing changed: what a computer pushed does not come back to it.
  auto quiet = home.run(syncId);
  for (const char* side : {"pulled", "pushResult"})
    for (const char* what : {"databases", "games", "nodes", "tombstones"})
      EXPECT_EQ(applied(quiet, side, what), 0) << side << " " << what << ": " << quiet.body;

  // One game edited on both: the club adds a side line and comments 1. e4, then home adds a move at the
  // end and comments 1. e4 later. Home goes first; the club merges: both lines, home's comment.
  auto clubNodes = club.ask("GET", "/games/" + clubGame + "/moves").json.as_array();
  auto homeNodes = home.ask("GET", "/games/" + homeGame + "/moves").json.as_array();
  const auto idAt = nodeIdAt;
  ASSERT_EQ(club.ask("PATCH", "/games/" + clubGame + "/nodes/" + idAt(clubNodes, "/e2e4"),
                     object{{"commentAfter", "The club's note"}}).status, 200);
  ASSERT_EQ(club.ask("POST", "/games/" + clubGame + "/nodes",
                     object{{"parentId", idAt(clubNodes, "/e2e4/e7e5/g1f3")}, {"from", "f8"}, {"to", "c5"}}).status, 200);
  nextMillisecond();
  ASSERT_EQ(home.ask("PATCH", "/games/" + homeGame + "/nodes/" + idAt(homeNodes, "/e2e4"),
                     object{{"commentAfter", "Home's note"}}).status, 200);
  ASSERT_EQ(home.ask("POST", "/games/" + homeGame + "/nodes",
                     object{{"parentId", idAt(homeNodes, "/e2e4/e7e5/g1f3/b8c6/f1b5/a7a6")}, {"from", "b5"}, {"to", "a4"}}).status, 200);
  const std::string clubE4 = idAt(clubNodes, "/e2e4");
  ASSERT_EQ(home.run(syncId).status, 200);
  auto merged = club.run(syncId);
  ASSERT_EQ(merged.status, 200) << merged.body;
  bool conflictWarned = false;
  for (const auto& w : merged.json.at("pulled").at("warnings").as_array())
    conflictWarned |= w.at("code").as_string() == "conflict" && str(w.at("syncId")) == gameSyncId;
  EXPECT_TRUE(conflictWarned) << merged.body;
  ASSERT_EQ(home.run(syncId).status, 200);
  const auto clubTree = club.tree(clubGame);
  EXPECT_EQ(home.tree(homeGame), clubTree);
  EXPECT_TRUE(clubTree.count("/e2e4/e7e5/g1f3/b8c6/f1b5/a7a6/b5a4")) << "home's move";
  EXPECT_TRUE(clubTree.count("/e2e4/e7e5/g1f3/f8c5")) << "the club's move";
  EXPECT_EQ(str(clubTree.at("/e2e4").at("commentAfter")), "Home's note");
  // The club's open page still points at its moves, and its losing note is kept as a version.
  EXPECT_EQ(idAt(club.ask("GET", "/games/" + clubGame + "/moves").json.as_array(), "/e2e4"), clubE4);
  auto versions = club.ask("GET", "/games/" + clubGame + "/history");
  ASSERT_FALSE(versions.json.as_array().empty()) << versions.body;
  EXPECT_EQ(str(versions.json.as_array()[0].at("kind")), "sync_conflict") << versions.body;
  auto kept = club.ask("GET", "/games/" + str(versions.json.as_array()[0].at("copyId")) + "/moves").json.as_array();
  EXPECT_FALSE(idAt(kept, "/e2e4").empty());
  bool clubNoteKept = false;
  for (const auto& n : kept) clubNoteKept |= n.at("commentAfter") == "The club's note";
  EXPECT_TRUE(clubNoteKept);

  // A game deleted for good on one computer and edited on the other: the edit wins everywhere.
  ASSERT_EQ(home.ask("DELETE", "/games/" + homePlain + "?hard=1").status, 200);
  ASSERT_EQ(club.ask("PATCH", "/games/" + clubPlain, object{{"event", "Kept by an edit"}}).status, 200);
  auto deletion = home.run(syncId);
  EXPECT_EQ(applied(deletion, "pushResult", "tombstones"), 1) << deletion.body;
  ASSERT_EQ(club.run(syncId).status, 200);
  auto back = home.run(syncId);
  EXPECT_EQ(applied(back, "pulled", "games"), 1) << back.body;
  const std::string homePlainAgain = home.idOf("games", plainSyncId);
  ASSERT_FALSE(homePlainAgain.empty());
  EXPECT_EQ(str(home.ask("GET", "/games/" + homePlainAgain).json.at("event")), "Kept by an edit");
  // A deletion nobody contests travels.
  ASSERT_EQ(club.ask("DELETE", "/games/" + clubPlain + "?hard=1").status, 200);
  ASSERT_EQ(club.run(syncId).status, 200);
  auto gone = home.run(syncId);
  EXPECT_EQ(applied(gone, "pulled", "tombstones"), 1) << gone.body;
  EXPECT_EQ(home.idOf("games", plainSyncId), "");

  // The other account's cloud session, and no cloud at all, are refused and change nothing.
  const Account other = gameUser("Other Account");
  auto mismatch = home.ask("POST", "/sync/run", object{{"cloudToken", other.token}, {"collectionSyncIds", array{syncId}}});
  EXPECT_EQ(mismatch.status, 403);
  EXPECT_EQ(mismatch.code(), "cloud_account_mismatch");
  auto away = home.ask("POST", "/sync/run", object{{"cloudToken", home.cloudToken}, {"collectionSyncIds", array{syncId}},
                                                   {"cloudUrl", "http://127.0.0.1:" + std::to_string(freePort())}});
  EXPECT_EQ(away.status, 503);
  EXPECT_EQ(away.code(), "cloud_unreachable");
  auto forged = home.ask("POST", "/sync/run", object{{"cloudToken", "not.a.token"}, {"collectionSyncIds", array{syncId}}});
  EXPECT_EQ(forged.status, 403);
  EXPECT_EQ(forged.code(), "cloud_auth");

  // Unlinking keeps the cloud copy for the other computer; this one's copy becomes its own.
  auto unlinked = club.ask("POST", "/sync/unlink", object{{"cloudToken", club.cloudToken}, {"collectionSyncId", syncId}});
  ASSERT_EQ(unlinked.status, 200) << unlinked.body;
  EXPECT_NE(str(unlinked.json.at("syncId")), syncId);
  EXPECT_EQ(club.idOf("databases", syncId), "");
  auto list = home.ask("POST", "/sync/cloud-list", object{{"cloudToken", home.cloudToken}});
  ASSERT_EQ(list.status, 200) << list.body;
  bool listed = false;
  for (const auto& c : list.json.at("collections").as_array())
    if (str(c.at("syncId")) == syncId) listed = c.at("localSynced").as_bool();
  EXPECT_TRUE(listed) << list.body;
  EXPECT_EQ(applied(home.run(syncId), "pulled", "tombstones"), 0);

  // Forgetting drops the copy here only; a collection the cloud lacks cannot be forgotten.
  auto forgot = home.ask("POST", "/sync/forget", object{{"cloudToken", home.cloudToken}, {"collectionSyncId", syncId}});
  ASSERT_EQ(forgot.status, 200) << forgot.body;
  EXPECT_EQ(home.idOf("databases", syncId), "");
  EXPECT_EQ(database().query("SELECT count(*) FROM collections WHERE sync_id = $1::uuid", {syncId}).integer(0, 0), 1);
  auto notUp = club.ask("POST", "/sync/forget",
                        object{{"cloudToken", club.cloudToken}, {"collectionSyncId", str(unlinked.json.at("syncId"))}});
  EXPECT_EQ(notUp.status, 409);
  EXPECT_EQ(notUp.code(), "not_in_cloud");
  // Downloading it again brings back what the cloud holds.
  auto again = home.run(syncId);
  EXPECT_EQ(applied(again, "pulled", "games"), 1) << again.body;
}

// The user's own data about a synchronised collection: what one computer sets reaches the other, a
// removal travels as a removal (not as something the other side lacks), and a self-review edited on
// both keeps the later one.
TEST(SyncRun, TheUsersOwnDataTravelsBothWays) {
  const Account user = gameUser("Irene Personal");
  SyncDesktop home(user), club(user);
  const auto [homeCollection, syncId, homeGame] = home.collectionWithGame("Openings", "1. e4 e5 2. Nf3 *");
  auto up = home.run(syncId, object{{"skipPersonal", true}});
  ASSERT_EQ(up.status, 200) << up.body;
  EXPECT_FALSE(up.json.as_object().contains("personal"));
  auto down = club.run(syncId);
  ASSERT_EQ(down.status, 200) << down.body;
  EXPECT_TRUE(down.json.at("personal").is_object()) << down.body;
  const std::string gameSyncId =
      str(home.ask("POST", "/sync/ids", object{{"games", array{homeGame}}}).json.at("games").at(homeGame));
  const std::string clubCollection = club.idOf("databases", syncId), clubGame = club.idOf("games", gameSyncId);
  ASSERT_FALSE(clubGame.empty());
  auto personal = [](const SyncDesktop& desk) {
    auto answer = desk.ask("POST", "/sync/personal/run", object{{"cloudToken", desk.cloudToken}});
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_TRUE(answer.json.at("personal").at("warnings").as_array().empty()) << answer.body;
    return answer.json.at("personal").as_object();
  };
  auto count = [](const object& answer, const char* side, const char* what) {
    return answer.at(side).at(what).as_int64();
  };
  auto review = [](const SyncDesktop& desk, const std::string& game) {
    return desk.ask("GET", "/games/" + game + "/self-review").json.as_object();
  };
  auto markedWith = [](const SyncDesktop& desk, const std::string& game, const std::string& path) {
    const auto nodes = desk.ask("GET", "/games/" + game + "/moves").json.as_array();
    std::set<std::string> names;
    for (const auto& n : nodes)
      if (str(n.at("id")) == nodeIdAt(nodes, path))
        for (const auto& t : n.at("tags").as_array()) names.insert(str(t.at("name")));
    return names;
  };

  // Set on one computer: zone, own uses, a collection tag on it, a move tag on 1... e5, a self-review.
  ASSERT_EQ(home.ask("PATCH", "/collections/" + homeCollection + "/active", object{{"active", false}}).status, 200);
  ASSERT_EQ(home.ask("PATCH", "/collections/" + homeCollection + "/my-uses", object{{"uses", array{"repertoire_white"}}}).status,
            200);
  auto label = home.ask("POST", "/collection-tags", object{{"name", "Main lines"}, {"color", "#aa0000"}});
  ASSERT_EQ(label.status, 201) << label.body;
  ASSERT_EQ(home.ask("PUT", "/collections/" + homeCollection + "/tags", object{{"tagIds", array{label.json.at("id")}}}).status,
            200);
  auto moveTag = home.ask("POST", "/tags", object{{"name", "Key move"}, {"color", "#00aa00"}});
  ASSERT_EQ(moveTag.status, 201) << moveTag.body;
  const std::string homeE5 = nodeIdAt(home.ask("GET", "/games/" + homeGame + "/moves").json.as_array(), "/e2e4/e7e5");
  ASSERT_EQ(home.ask("POST", "/games/" + homeGame + "/nodes/" + homeE5 + "/tags", object{{"tagId", moveTag.json.at("id")}}).status,
            200);
  const object answers{{"general.feeling", object{{"choice", "wellPlayed"}}}, {"time.trouble", object{{"done", true}}}};
  ASSERT_EQ(home.ask("PUT", "/games/" + homeGame + "/self-review", object{{"answers", answers}, {"completed", true}}).status,
            200);

  const object sent = personal(home);
  EXPECT_EQ(count(sent, "pushed", "applied"), 6) << sent;
  EXPECT_EQ(count(sent, "pulled", "applied"), 0) << sent;
  const object came = personal(club);
  EXPECT_EQ(count(came, "pulled", "applied"), 6) << came;
  auto clubView = club.ask("GET", "/collections/" + clubCollection).json;
  EXPECT_FALSE(clubView.at("isActive").as_bool());
  EXPECT_EQ(clubView.at("myUses"), (array{"repertoire_white"}));
  ASSERT_EQ(clubView.at("tags").as_array().size(), 1u) << clubView;
  EXPECT_EQ(str(clubView.at("tags").as_array()[0].at("name")), "Main lines");
  EXPECT_EQ(markedWith(club, clubGame, "/e2e4/e7e5"), (std::set<std::string>{"Key move"}));
  const object clubReview = review(club, clubGame);
  EXPECT_EQ(clubReview.at("answers"), answers);
  EXPECT_FALSE(clubReview.at("completedAt").is_null());
  // Nothing changed since: an exchange changes nothing on either side.
  const object quiet = personal(club);
  for (const char* side : {"pulled", "pushed"})
    for (const char* what : {"applied", "deleted"}) EXPECT_EQ(count(quiet, side, what), 0) << side << " " << what << quiet;

  // Removed on the other computer: the mark and the Library zone go on both.
  const auto clubTags = club.ask("GET", "/tags").json.as_array();
  ASSERT_EQ(clubTags.size(), 1u);
  const std::string clubE5 = nodeIdAt(club.ask("GET", "/games/" + clubGame + "/moves").json.as_array(), "/e2e4/e7e5");
  ASSERT_EQ(club.ask("DELETE", "/games/" + clubGame + "/nodes/" + clubE5 + "/tags/" + str(clubTags[0].at("id"))).status, 200);
  ASSERT_EQ(club.ask("PATCH", "/collections/" + clubCollection + "/active", object{{"active", true}}).status, 200);
  const object removed = personal(club);
  EXPECT_EQ(count(removed, "pushed", "deleted"), 1) << removed;  // the mark
  EXPECT_EQ(count(removed, "pushed", "applied"), 1) << removed;  // the zone, own uses kept
  personal(home);
  EXPECT_TRUE(markedWith(home, homeGame, "/e2e4/e7e5").empty());
  auto homeView = home.ask("GET", "/collections/" + homeCollection).json;
  EXPECT_TRUE(homeView.at("isActive").as_bool());
  EXPECT_EQ(homeView.at("myUses"), (array{"repertoire_white"}));
  EXPECT_EQ(home.ask("GET", "/tags").json.as_array().size(), 1u) << "the tag itself stays";

  // A self-review edited on both computers: the later edit wins on both.
  const object homeAnswers{{"general.errors", object{{"text", "Home's thoughts"}}}};
  const object clubAnswers{{"general.errors", object{{"text", "The club's later thoughts"}}}};
  ASSERT_EQ(home.ask("PUT", "/games/" + homeGame + "/self-review", object{{"answers", homeAnswers}}).status, 200);
  nextMillisecond();
  ASSERT_EQ(club.ask("PUT", "/games/" + clubGame + "/self-review", object{{"answers", clubAnswers}}).status, 200);
  personal(home);
  personal(club);
  personal(home);
  EXPECT_EQ(review(home, homeGame).at("answers"), clubAnswers);
  EXPECT_EQ(review(club, clubGame).at("answers"), clubAnswers);

  // Asked to follow in the background, the user's own data goes up after the run has answered.
  ASSERT_EQ(home.ask("POST", "/tags", object{{"name", "Later"}, {"color", "#0000aa"}}).status, 201);
  auto quick = home.run(syncId, object{{"personalInBackground", true}});
  ASSERT_EQ(quick.status, 200) << quick.body;
  EXPECT_FALSE(quick.json.as_object().contains("personal"));
  bool arrived = false;
  for (int i = 0; i < 100 && !arrived; ++i) {
    personal(club);
    const auto tags = club.ask("GET", "/tags").json;
    for (const auto& tag : tags.as_array()) arrived |= tag.at("name") == "Later";
    if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(arrived) << "the move tag made on the other computer never came";

  // The run's account checks hold here too.
  const Account other = gameUser("Not Irene");
  const struct {
    const char* what;
    object body;
    int status;
    const char* code;
  } refusals[] = {
      {"another account's session", object{{"cloudToken", other.token}}, 403, "cloud_account_mismatch"},
      {"a token the cloud refuses", object{{"cloudToken", "not.a.token"}}, 403, "cloud_auth"},
      {"no cloud", object{{"cloudToken", home.cloudToken}, {"cloudUrl", "http://127.0.0.1:" + std::to_string(freePort())}},
       503, "cloud_unreachable"},
      {"no session at all", object{}, 400, "no_cloud_session"},
  };
  for (const auto& r : refusals) {
    auto answer = home.ask("POST", "/sync/personal/run", r.body);
    EXPECT_EQ(answer.status, r.status) << r.what << ": " << answer.body;
    EXPECT_EQ(answer.code(), r.code) << r.what;
  }
}

// Deleting a collection everywhere from one computer: the cloud copy goes, another computer's copy
// goes at its next run, unless it holds edits the cloud never had: then it stays there as a collection
// of that computer alone, with a warning.
TEST(SyncRun, DeletingEverywhereKeepsAnotherComputersUnpushedEditsAsItsOwn) {
  const Account user = gameUser("Ada Everywhere");
  SyncDesktop home(user), club(user);
  struct Shared {
    std::string homeId, syncId, clubId;
  };
  std::vector<Shared> shared;
  for (const char* name : {"Untouched there", "Edited there"}) {
    const auto made = home.collectionWithGame(name, "1. e4 e5 *");
    Shared c{made.collection, made.syncId, ""};
    ASSERT_EQ(home.run(c.syncId).status, 200);
    ASSERT_EQ(club.run(c.syncId).status, 200);
    c.clubId = club.idOf("databases", c.syncId);
    ASSERT_FALSE(c.clubId.empty());
    shared.push_back(c);
  }
  const auto& untouched = shared[0];
  const auto& edited = shared[1];
  auto clubGames = club.ask("GET", "/collections/" + edited.clubId + "/games").json.at("games").as_array();
  ASSERT_EQ(clubGames.size(), 1u);
  const std::string clubGame = str(clubGames[0].at("id"));
  ASSERT_EQ(club.ask("PATCH", "/games/" + clubGame, object{{"event", "Not sent yet"}}).status, 200);

  for (const auto& c : shared) {
    auto gone = home.ask("POST", "/sync/unlink",
                         object{{"cloudToken", home.cloudToken}, {"collectionSyncId", c.syncId}, {"deleteCloud", true}});
    ASSERT_EQ(gone.status, 200) << gone.body;
    EXPECT_EQ(database().query("SELECT count(*) FROM collections WHERE sync_id = $1::uuid", {c.syncId}).integer(0, 0), 0);
    EXPECT_EQ(home.ask("GET", "/collections/" + c.homeId).status, 200) << "this computer keeps its copy";
  }

  auto dropped = club.run(untouched.syncId);
  ASSERT_EQ(dropped.status, 200) << dropped.body;
  EXPECT_EQ(club.ask("GET", "/collections/" + untouched.clubId).status, 404);
  auto kept = club.run(edited.syncId);
  ASSERT_EQ(kept.status, 200) << kept.body;
  EXPECT_EQ(kept.json.at("pulled").at("warnings"),
            (array{object{{"syncId", edited.syncId}, {"code", "collection_deleted_kept"}}}));
  EXPECT_EQ(club.idOf("databases", edited.syncId), "") << "it no longer names the deleted one";
  EXPECT_EQ(str(club.ask("GET", "/games/" + clubGame).json.at("event")), "Not sent yet");
  // Nothing of it comes back to the cloud unless the club uploads it as a new collection.
  EXPECT_EQ(applied(club.run(edited.syncId), "pushResult", "databases"), 0);
  EXPECT_EQ(database().query("SELECT count(*) FROM collections WHERE sync_id = $1::uuid", {edited.syncId}).integer(0, 0), 0);
}

TEST(SyncRun, AWriterOpenSinceBeforeAPullStillGoesUpAndABusyCollectionIsSkipped) {
  const Account user = gameUser("Olga Desk");
  SyncDesktop home(user), club(user);
  const auto [homeCollection, syncId, homeGame] = home.collectionWithGame("Writers", "1. e4 e5 *");
  ASSERT_EQ(home.run(syncId).status, 200);
  ASSERT_EQ(club.run(syncId).status, 200);
  const std::string gameSyncId =
      str(home.ask("POST", "/sync/ids", object{{"games", array{homeGame}}}).json.at("games").at(homeGame));
  const std::string clubGame = club.idOf("games", gameSyncId);
  ASSERT_FALSE(clubGame.empty());

  // A writer here takes its transaction id, then the club's edit comes down, then the writer edits the
  // game and commits: its edit is younger than what came down, though its id is older.
  db::Connection writer(home.conninfo());
  writer.query("BEGIN");
  writer.query("SELECT pg_current_xact_id()");
  ASSERT_EQ(club.ask("PATCH", "/games/" + clubGame, object{{"event", "Club's event"}}).status, 200);
  ASSERT_EQ(club.run(syncId).status, 200);
  EXPECT_EQ(applied(home.run(syncId), "pulled", "games"), 1);
  writer.query("UPDATE games SET event = 'Old writer' WHERE id = $1::bigint", {homeGame});
  writer.query("COMMIT");
  auto up = home.run(syncId);
  EXPECT_EQ(applied(up, "pushResult", "games"), 1) << up.body;
  ASSERT_EQ(club.run(syncId).status, 200);
  EXPECT_EQ(str(club.ask("GET", "/games/" + clubGame).json.at("event")), "Old writer");

  // A collection whose run is going on is skipped by another run, which changes nothing.
  db::Connection other(home.conninfo());
  other.query("SELECT pg_advisory_lock(7302, hashtext($1))", {syncId});
  ASSERT_EQ(home.ask("PATCH", "/games/" + homeGame, object{{"event", "Waiting"}}).status, 200);
  auto busy = home.run(syncId);
  ASSERT_EQ(busy.status, 200) << busy.body;
  EXPECT_EQ(busy.json.at("skipped"), (array{value(syncId)}));
  EXPECT_EQ(applied(busy, "pushResult", "games"), 0);
  other.query("SELECT pg_advisory_unlock(7302, hashtext($1))", {syncId});
  EXPECT_EQ(applied(home.run(syncId), "pushResult", "games"), 1);
}

// A collection downloaded by someone its owner gave only some rights keeps them on that computer: it
// refuses there what the cloud would refuse (changing nothing), takes what the cloud takes, follows the
// owner changing the role (at the next run or cloud list), and still lets its owner there unlink or
// forget it, which leaves the cloud copy alone.
TEST(SyncRun, ADownloadedCollectionKeepsTheRoleTheCloudGives) {
  const Account owner = gameUser("Marta Owner"), member = gameUser("Pol Member");
  const std::string cloudCollection = makeCollection(owner, "Club repertoire");
  ASSERT_EQ(call("POST", api("/collections/" + cloudCollection + "/import-one"), object{{"pgn", "1. e4 e5 2. Nf3 *"}},
                 owner.token).status,
            200);
  const std::string syncId = syncIdOfCollection(cloudCollection);
  const std::string gameSyncId =
      database().query("SELECT sync_id FROM games WHERE collection_id = $1::bigint", {cloudCollection}).text(0, 0);
  auto giveRole = [&](const char* role) {
    auto given = call("POST", api("/collections/" + cloudCollection + "/access"),
                      object{{"username", member.email}, {"role", role}}, owner.token);
    ASSERT_EQ(given.status, 200) << given.body;
  };
  const auto cloudGames = [&] {
    return database().query("SELECT count(*) FROM games WHERE collection_id = $1::bigint", {cloudCollection}).integer(0, 0);
  };
  SyncDesktop desk(member);
  db::Connection here(desk.conninfo());
  struct Copy {
    std::string collection, game;
  };
  // Downloads the collection and checks the role its copy shows here, on the collection and its game.
  auto download = [&](const char* role) {
    auto down = desk.run(syncId);
    EXPECT_EQ(down.status, 200) << down.body;
    Copy copy{desk.idOf("databases", syncId), ""};
    if (copy.collection.empty()) return copy;
    const auto record = desk.ask("GET", "/collections/" + copy.collection).json;
    EXPECT_EQ(record.at("role"), value(role)) << record;
    EXPECT_EQ(record.at("cloudRole"), str(record.at("role")) == "admin" ? value(nullptr) : value(role)) << record;
    copy.game = desk.idOf("games", gameSyncId);
    EXPECT_EQ(desk.ask("GET", "/games/" + copy.game).json.at("role"), value(role));
    return copy;
  };

  // Each local write with the lowest role that may make it; the copy's deletion comes last.
  struct Write {
    const char* what;
    const char* method;
    std::string path;
    value body;
    games::Role needs;
  };
  auto writes = [&](const Copy& c) {
    const std::string nf3 = nodeIdAt(desk.ask("GET", "/games/" + c.game + "/moves").json.as_array(), "/e2e4/e7e5/g1f3");
    return std::vector<Write>{
        {"a move", "POST", "/games/" + c.game + "/nodes", object{{"parentId", nf3}, {"from", "b8"}, {"to", "c6"}},
         games::Role::Editor},
        {"a header", "PATCH", "/games/" + c.game, object{{"event", "Edited here"}}, games::Role::Editor},
        {"a bulk change", "POST", "/collections/" + c.collection + "/bulk-update",
         object{{"gameIds", array{c.game}}, {"data", object{{"round", "2"}}}}, games::Role::Editor},
        {"a game imported into it", "POST", "/collections/" + c.collection + "/import-one",
         object{{"pgn", "1. d4 d5 *"}}, games::Role::Editor},
        {"its name", "PATCH", "/collections/" + c.collection, object{{"name", "Renamed here"}}, games::Role::Editor},
        {"a game to the recycle bin", "DELETE", "/games/" + c.game, nullptr, games::Role::Editor},
        {"a game back from it", "POST", "/games/" + c.game + "/restore", object{}, games::Role::Editor},
        {"who it is shared with", "GET", "/collections/" + c.collection + "/access", nullptr, games::Role::Admin},
        {"the collection", "DELETE", "/collections/" + c.collection, nullptr, games::Role::Admin},
    };
  };
  auto tryWrites = [&](const Copy& c, games::Role role) {
    for (const auto& w : writes(c)) {
      const std::string before = storedDataDigest(here);
      auto answer = desk.ask(w.method, w.path, w.body);
      if (role >= w.needs) {
        EXPECT_LT(answer.status, 300) << games::roleName(role) << ", " << w.what << ": " << answer.body;
        continue;
      }
      EXPECT_EQ(answer.status, 403) << games::roleName(role) << ", " << w.what << ": " << answer.body;
      EXPECT_EQ(answer.code(), w.needs == games::Role::Admin ? "admin_required" : "read_only") << w.what;
      EXPECT_EQ(storedDataDigest(here), before) << games::roleName(role) << ", " << w.what;
    }
  };

  // A reader: every write refused as the cloud refuses it; deleting the cloud copy too.
  giveRole("reader");
  const Copy read = download("reader");
  ASSERT_FALSE(read.game.empty());
  tryWrites(read, games::Role::Reader);
  auto everywhere = desk.ask("POST", "/sync/unlink",
                             object{{"cloudToken", desk.cloudToken}, {"collectionSyncId", syncId}, {"deleteCloud", true}});
  EXPECT_EQ(everywhere.status, 403) << everywhere.body;
  EXPECT_EQ(desk.idOf("databases", syncId), read.collection);

  // Raised to editor: the next run brings the role, and what the editor changes here the cloud takes.
  giveRole("editor");
  const Copy edit = download("editor");
  EXPECT_EQ(edit.collection, read.collection);
  tryWrites(edit, games::Role::Editor);
  auto up = desk.run(syncId);
  ASSERT_EQ(up.status, 200) << up.body;
  EXPECT_GE(applied(up, "pushResult", "games"), 2) << up.body;
  EXPECT_EQ(up.json.at("pushResult").at("warnings"), array{}) << up.body;
  EXPECT_EQ(str(call("GET", api("/collections/" + cloudCollection), nullptr, owner.token).json.at("name")), "Renamed here");

  // Lowered to reader again: the cloud list brings it without a run.
  giveRole("reader");
  auto listed = desk.ask("POST", "/sync/cloud-list", object{{"cloudToken", desk.cloudToken}});
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(desk.ask("GET", "/collections/" + edit.collection).json.at("role"), "reader");
  EXPECT_EQ(desk.ask("PATCH", "/games/" + edit.game, object{{"event", "Too late"}}).status, 403);

  // Its owner here may still forget it, or keep it as a collection of this computer; the cloud copy stays.
  const long long inCloud = cloudGames();
  auto forgot = desk.ask("POST", "/sync/forget", object{{"cloudToken", desk.cloudToken}, {"collectionSyncId", syncId}});
  ASSERT_EQ(forgot.status, 200) << forgot.body;
  EXPECT_EQ(desk.ask("GET", "/collections/" + edit.collection).status, 404);
  const Copy again = download("reader");
  ASSERT_FALSE(again.collection.empty());
  auto unlinked = desk.ask("POST", "/sync/unlink", object{{"cloudToken", desk.cloudToken}, {"collectionSyncId", syncId}});
  ASSERT_EQ(unlinked.status, 200) << unlinked.body;
  const auto own = desk.ask("GET", "/collections/" + again.collection).json;
  EXPECT_EQ(own.at("role"), "admin") << own;
  EXPECT_EQ(own.at("cloudRole"), value(nullptr)) << own;
  EXPECT_EQ(desk.ask("PATCH", "/games/" + again.game, object{{"event", "Mine now"}}).status, 200);
  EXPECT_EQ(cloudGames(), inCloud);
  EXPECT_EQ(call("GET", api("/collections/" + cloudCollection), nullptr, owner.token).status, 200);

  // Made an administrator: everything, down to deleting the copy here.
  giveRole("admin");
  const Copy administered = download("admin");
  ASSERT_FALSE(administered.game.empty());
  tryWrites(administered, games::Role::Admin);
  EXPECT_EQ(desk.ask("GET", "/collections/" + administered.collection).status, 404);
  EXPECT_EQ(cloudGames(), inCloud);

  // Downloaded again after that deletion here, it comes back whole, and the cloud's copy stays as it was.
  const auto cloudRecord = [&] { return call("GET", api("/collections/" + cloudCollection), nullptr, owner.token).json; };
  const auto before = cloudRecord();
  const Copy back = download("admin");
  ASSERT_FALSE(back.collection.empty());
  const auto backHere = desk.ask("GET", "/collections/" + back.collection).json;
  EXPECT_EQ(backHere.at("name"), before.at("name"));
  EXPECT_EQ(backHere.at("gameCount"), before.at("gameCount"));
  auto quiet = desk.run(syncId);
  EXPECT_EQ(applied(quiet, "pushResult", "databases"), 0) << quiet.body;
  EXPECT_EQ(cloudRecord().at("name"), before.at("name"));
}

TEST(SyncRun, RequestsNoClientShouldSendAreRefusedAndChangeNothing) {
  const Account user = gameUser("Berta Desk");
  SyncDesktop desk(user);
  const std::string unknown = newSyncId();
  array tooMany;
  for (int i = 0; i < 5001; ++i) tooMany.push_back(value(unknown));
  const object session{{"cloudToken", desk.cloudToken}};
  auto with = [&](object body) {
    for (const auto& [k, v] : session) body[k] = v;
    return body;
  };
  const struct {
    const char* path;
    object body;
    int status;
    const char* code;
  } cases[] = {
      {"/sync/run", with({}), 400, "invalid_sync_ids"},
      {"/sync/run", with({{"collectionSyncIds", array{"not-a-uuid"}}}), 400, "invalid_sync_ids"},
      {"/sync/run", with({{"collectionSyncIds", "all"}}), 400, "invalid_sync_ids"},
      {"/sync/run", with({{"collectionSyncIds", tooMany}}), 400, "invalid_sync_ids"},
      {"/sync/run", object{{"collectionSyncIds", array{unknown}}}, 400, "no_cloud_session"},
      {"/sync/run", with({{"collectionSyncIds", array{}}, {"cloudUrl", "file:///etc"}}), 400, "invalid_cloud_url"},
      {"/sync/unlink", with({}), 400, "invalid_sync_ids"},
      {"/sync/unlink", with({{"collectionSyncId", unknown}}), 404, "collection_not_found"},
      {"/sync/forget", with({{"collectionSyncId", 7}}), 400, "invalid_sync_ids"},
      {"/sync/forget", with({{"collectionSyncId", unknown}}), 404, "collection_not_found"},
      {"/sync/cloud-list", object{{"cloudUsername", user.email}, {"cloudPassword", "wrong"}}, 403, "cloud_auth"},
  };
  for (const auto& c : cases) {
    auto answer = desk.ask("POST", c.path, c.body);
    EXPECT_EQ(answer.status, c.status) << c.path << " " << c.code << ": " << answer.body;
    EXPECT_EQ(answer.code(), c.code) << c.path;
  }
  // A name and password sign in for that request alone.
  auto listed = desk.ask("POST", "/sync/cloud-list", object{{"cloudUsername", user.email}, {"cloudPassword", user.password}});
  EXPECT_EQ(listed.status, 200) << listed.body;
}

// An answer from the cloud that says it is deflated but is not (a proxy that mangled it, a cut
// connection): the run fails with cloud_error and this computer keeps what it had; the next run with
// the real cloud goes through.
TEST(SyncRun, ACorruptDeflatedAnswerFailsTheRunAndChangesNothing) {
  const Account user = gameUser("Cora Corrupt");
  SyncDesktop desk(user);
  const auto made = desk.collectionWithGame("Kept", "1. e4 e5 2. Nf3 *");
  ASSERT_EQ(desk.run(made.syncId).status, 200);
  ASSERT_EQ(desk.ask("PATCH", "/games/" + made.game, object{{"white", "Edited here"}}).status, 200);

  HttpStandIn* self = nullptr;
  HttpStandIn mangling([&](const std::string& method, const std::string& target) {
    HttpStandIn::Reply reply;
    if (method == "GET" && target == "/api/auth/me") {
      self->setReplyHeaders("");
      reply.body = boost::json::serialize(object{{"id", user.id}});
    } else {
      self->setReplyHeaders("Content-Encoding: deflate\r\n");
      reply.body = "\x78\x9c this is no deflate stream";
    }
    return reply;
  });
  self = &mangling;
  db::Connection local(desk.conninfo());
  const std::string before = storedDataDigest(local);
  auto mangled = desk.run(made.syncId, object{{"cloudUrl", mangling.base()}});
  EXPECT_EQ(mangled.status, 502) << mangled.body;
  EXPECT_EQ(mangled.code(), "cloud_error");
  EXPECT_GT(mangling.hits("/api/sync/push") + mangling.hits("/api/sync/pull"), 0);
  EXPECT_EQ(storedDataDigest(local), before);

  auto real = desk.run(made.syncId);
  ASSERT_EQ(real.status, 200) << real.body;
  EXPECT_EQ(applied(real, "pushResult", "games"), 1);
}

}  // namespace
}  // namespace vesklar::test
