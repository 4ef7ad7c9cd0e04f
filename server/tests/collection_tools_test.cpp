// Whole-collection work through HTTP: new games, bulk actions, splitting, the duplicate finders (dry
// run and applied), player names, the position index rebuild and the merged tree of games.

#include <gtest/gtest.h>

#include <map>

#include "game_fixtures.h"
#include "games/tree_store.h"
#include "stored_games.h"
#include "support.h"

namespace vesklar::test {
namespace {

using boost::json::array;
using boost::json::object;

// Converts a JSON string to std::string; as_string throws if the value is not a string, so a wrong
// kind in an answer fails the test at the call.
std::string str(const boost::json::value& v) { return std::string(v.as_string()); }

// Every collection tool is a POST to /collections/<collection>/<name> with the acting user's
// token, so the same helper covers creating games, bulk actions, splitting and the duplicate
// finders.
Answer tool(const Account& user, const std::string& collection, const std::string& name, const boost::json::value& body) {
  return call("POST", api("/collections/" + collection + "/" + name), body, user.token);
}

// Reads the collection record's gameCount; later checks (a dry run keeps 6, an applied removal
// leaves 5 while showDeleted=only is not empty) show it counts only games outside the recycle bin.
long long liveGames(const Account& user, const std::string& collection) {
  return call("GET", api("/collections/" + collection), nullptr, user.token).json.at("gameCount").as_int64();
}

// Builds a minimal PGN: White and Black tags, any extra tag lines, a blank line, then the movetext
// closed by "*". For example pgn("A", "B", "1. e4") gives "[White \"A\"]\n[Black \"B\"]\n\n1. e4
// *". Extra must end in its own newline; empty moves give the movetext " *".
std::string pgn(const std::string& white, const std::string& black, const std::string& moves,
                const std::string& extra = "") {
  return "[White \"" + white + "\"]\n[Black \"" + black + "\"]\n" + extra + "\n" + moves + " *";
}

TEST(CollectionTools, NewGamesAndBulkActions) {
  const auto user = gameUser("Vera Bulk");
  const auto reader = gameUser("Xavi Bulk");
  const std::string collection = makeCollection(user, "Bulk");
  grant(collection, reader, "reader");

  // An empty body is enough to create a game.
  auto blank = tool(user, collection, "games", object{});
  ASSERT_EQ(blank.status, 201) << blank.body;
  // A starting FEN other than the standard one is stored verbatim in games.starting_fen.
  auto custom = tool(user, collection, "games", object{{"startingFen", "4k3/8/8/8/8/8/8/4K2R w K - 0 1"}});
  ASSERT_EQ(custom.status, 201);
  EXPECT_EQ(database().query("SELECT starting_fen FROM games WHERE id = $1::bigint", {str(custom.json.at("id"))}).text(0, 0),
            "4k3/8/8/8/8/8/8/4K2R w K - 0 1");
  // A board with no pieces at all is refused as invalid_fen.
  EXPECT_EQ(tool(user, collection, "games", object{{"startingFen", "8/8/8/8/8/8/8/8 w - - 0 1"}}).code(), "invalid_fen");
  // A reader may look but not add games: 403 rather than 404, since the reader can see the
  // collection.
  EXPECT_EQ(tool(reader, collection, "games", object{}).status, 403);

  const std::string a = storeGame(collection, pgn("A", "B", "1. e4"));
  const std::string b = storeGame(collection, pgn("C", "D", "1. d4"));
  // A game of another collection of the same user; its id is slipped into the bulk lists below to
  // show that only games of the collection in the path are touched.
  const std::string elsewhere = storeGame(makeCollection(user, "Other"), pgn("E", "F", "1. c4"));

  // Only the round is filled: only the round changes; a date is read like the header editor reads it.
  auto updated = tool(user, collection, "bulk-update",
                      object{{"gameIds", array{a, b, elsewhere}}, {"data", object{{"round", "3"}, {"event", ""}}}});
  ASSERT_EQ(updated.status, 200) << updated.body;
  // Three ids were sent but only the two belonging to this collection count.
  EXPECT_EQ(updated.json.at("updated").as_int64(), 2);
  // The id list is passed as a Postgres array literal "{a,b,elsewhere}"; ordering by id puts the
  // three games in the order they were stored, which the row indexes below rely on.
  auto rows = database().query("SELECT round, event FROM games WHERE id = ANY($1::bigint[]) ORDER BY id",
                               {"{" + a + "," + b + "," + elsewhere + "}"});
  EXPECT_EQ(rows.text(0, 0), "3");
  // The event was sent as an empty string and stays NULL, so an empty field is treated as not
  // filled rather than written as empty text.
  EXPECT_TRUE(rows.isNull(0, 1));
  EXPECT_TRUE(rows.isNull(2, 0));  // a game of another collection is left alone
  // An event of only a space counts as empty, and with no other field filled there is nothing to
  // write.
  EXPECT_EQ(tool(user, collection, "bulk-update", object{{"gameIds", array{a}}, {"data", object{{"event", " "}}}}).code(),
            "nothing_to_update");
  // Month 13 is refused with the same code as the header editor uses.
  EXPECT_EQ(tool(user, collection, "bulk-update", object{{"gameIds", array{a}}, {"data", object{{"gameDate", "2024.13"}}}})
                .code(),
            "invalid_date");
  // gameIds must be an array of ids; a word such as "all" is refused.
  EXPECT_EQ(tool(user, collection, "bulk-delete", object{{"gameIds", "all"}}).code(), "invalid_game_ids");

  // A targetName instead of a targetId makes a new collection, reported by created and targetId.
  auto copied = tool(user, collection, "bulk-copy", object{{"gameIds", array{a, b}}, {"targetName", "Fresh"}});
  ASSERT_EQ(copied.status, 200) << copied.body;
  EXPECT_EQ(copied.json.at("copied").as_int64(), 2);
  EXPECT_TRUE(copied.json.at("created").as_bool());
  const std::string fresh = str(copied.json.at("targetId"));
  EXPECT_EQ(liveGames(user, fresh), 2);
  // Copying out is refused to a reader with a code rather than only a status.
  EXPECT_EQ(tool(reader, collection, "bulk-copy", object{{"gameIds", array{a}}, {"targetName", "Mine"}}).code(),
            "admin_required");

  // Moving into an existing collection by targetId; fresh then holds the two copies plus a, so 3.
  auto moved = tool(user, collection, "bulk-move", object{{"gameIds", array{a}}, {"targetId", fresh}});
  EXPECT_EQ(moved.json.at("moved").as_int64(), 1);
  EXPECT_FALSE(moved.json.at("created").as_bool());
  EXPECT_EQ(liveGames(user, fresh), 3);

  // The ids may come in any order; a already left with the move, so only b is deleted.
  auto deleted = tool(user, collection, "bulk-delete", object{{"gameIds", array{b, a}}});
  EXPECT_EQ(deleted.json.at("deleted").as_int64(), 1);  // a is no longer here
  EXPECT_EQ(tool(reader, collection, "bulk-delete", object{{"gameIds", array{b}}}).status, 403);
}

// The analysis board's save: one request with the headers and the whole tree.
object boardNode(const std::string& id, const char* parent, const char* from, const char* to, const char* san,
                 int orderIndex, object extra = {}) {
  // Builds one node as the analysis board sends it: a null parentId for the root, squares, SAN and
  // sibling order. The fen "ignored" and isMainLine false are sent so the checks can show the
  // server derives both itself. Members in extra are added last and so override any default.
  object o{{"id", id},          {"parentId", parent ? boost::json::value(parent) : nullptr},
           {"fromSquare", from}, {"toSquare", to},
           {"moveSan", san},     {"orderIndex", orderIndex},
           {"fen", "ignored"},   {"isMainLine", false},
           {"tags", array{}}};
  for (auto& [k, v] : extra) o[k] = v;
  return o;
}

// 1. e4 e5 2. Nf3 (1... c5 2. Nf3 d6), annotated in every member, sent leaves first.
array boardTree() {
  // Nodes are listed leaves first, so the server cannot count on each parent arriving before its
  // children. The siblings e5 and c5 are sent with orderIndex 2 and 4, and every annotation member
  // appears on at least one node.
  return array{
      boardNode("loc-6", "loc-5", "d7", "d6", "d6", 0),
      boardNode("loc-5", "loc-3", "g1", "f3", "Nf3", 0, object{{"commentAfter", "Open Sicilian next"}}),
      boardNode("loc-4", "loc-2", "g1", "f3", "Nf3", 0,
                object{{"cbAnnotations", object{{"eval", object{{"mate", -3}}}}}}),
      boardNode("loc-3", "loc-1", "c7", "c5", "c5", 4, object{{"nag", 3}}),
      boardNode("loc-2", "loc-1", "e7", "e5", "e5", 2,
                object{{"nag2", 14}, {"commentBefore", "Symmetric"}, {"cbAnnotations", object{{"nag3", 146}}}}),
      boardNode("loc-1", nullptr, "e2", "e4", "e4", 0,
                object{{"nag", 1},
                       {"commentAfter", "Best by test"},
                       {"cbAnnotations", object{{"clk", 5400.5},
                                                {"eval", object{{"cp", 30}}},
                                                {"arrows", array{object{{"from", "e2"}, {"to", "e4"}, {"color", "G"}}}},
                                                {"squares", array{object{{"sq", "e4"}, {"color", "R"}}}}}},
                       {"boardAnnotations", object{{"arrows", array{array{"d2", "d4", "#eb4034"}}},
                                                   {"squares", object{{"e5", "#34c759"}}},
                                                   {"commentColors", object{{"after", "#3b82f6"}}}}}}),
  };
}

TEST(SaveBoardTree, TheWholeTreeAndEveryHeaderInOneRequest) {
  const auto user = gameUser("Olga Board");
  const std::string collection = makeCollection(user, "Board saves");
  const array sent = boardTree();
  // Headers in forms the server must normalise: the date "14.12.2026" comes back as "2026.12.14",
  // the ECO "b20" as "B20", and gameType "unknown" as null.
  auto saved = tool(user, collection, "games",
                    object{{"white", "Anna"}, {"black", "Bo"}, {"event", "Club"}, {"result", "1-0"},
                           {"gameType", "unknown"}, {"site", "Home"}, {"gameDate", "14.12.2026"}, {"round", "3"},
                           {"eco", "b20"}, {"opening", "Sicilian"}, {"whiteElo", 2100}, {"annotator", "Me"},
                           {"timeControl", "600+5"}, {"nodes", sent}});
  ASSERT_EQ(saved.status, 201) << saved.body;
  const std::string id = str(saved.json.at("id"));
  // nodeIds maps each local id sent to the id the node was stored under; one entry per sent node.
  const auto& ids = saved.json.at("nodeIds").as_object();
  ASSERT_EQ(ids.size(), sent.size());

  const auto game = call("GET", api("/games/" + id), nullptr, user.token).json.as_object();
  const std::pair<const char*, boost::json::value> headers[] = {
      {"white", "Anna"},   {"black", "Bo"},        {"event", "Club"},     {"result", "1-0"}, {"gameType", nullptr},
      {"site", "Home"},    {"gameDate", "2026.12.14"}, {"round", "3"},    {"eco", "B20"},    {"opening", "Sicilian"},
      {"whiteElo", 2100},  {"annotator", "Me"},    {"timeControl", "600+5"}, {"moveCount", 2}};
  for (const auto& [key, want] : headers) EXPECT_EQ(game.at(key), want) << key;

  // Every node comes back with its move, place and every annotation member as sent.
  const auto stored = moves(user, id);
  ASSERT_EQ(stored.size(), sent.size());
  std::map<std::string, object> byId;
  for (const auto& n : stored) byId[str(n.at("id"))] = n.as_object();
  // Expected stored place of each node: the siblings sent with orderIndex 2 and 4 come back as 0
  // and 1, keeping their order but numbered from 0. The main line runs e4, e5, Nf3; the c5 branch
  // is off it.
  const std::map<std::string, std::pair<int, bool>> places = {{"loc-1", {0, true}},  {"loc-2", {0, true}},
                                                              {"loc-3", {1, false}}, {"loc-4", {0, true}},
                                                              {"loc-5", {0, false}}, {"loc-6", {0, false}}};
  for (const auto& s : sent) {
    const auto& want = s.as_object();
    const std::string localId = str(want.at("id"));
    SCOPED_TRACE(localId);
    // Asserted first so the at() just below cannot throw on a node the server did not return.
    ASSERT_TRUE(byId.contains(str(ids.at(localId))));
    const auto& got = byId.at(str(ids.at(localId)));
    EXPECT_EQ(got.at("moveSan"), want.at("moveSan"));
    // Parents are compared through the id map, since the server replaces every local id; the
    // root's parent stays null.
    EXPECT_EQ(got.at("parentId"), want.at("parentId").is_null() ? boost::json::value(nullptr) : ids.at(str(want.at("parentId"))));
    EXPECT_EQ(got.at("orderIndex").as_int64(), places.at(localId).first);
    EXPECT_EQ(got.at("isMainLine").as_bool(), places.at(localId).second);
    // An annotation member left out of a sent node must come back null, not empty.
    for (const char* member : {"nag", "nag2", "commentBefore", "commentAfter", "cbAnnotations", "boardAnnotations"})
      EXPECT_EQ(got.at(member), want.contains(member) ? want.at(member) : boost::json::value(nullptr)) << member;
  }
  // The server replays the moves to get each node's FEN, here after 1. e4 e5 2. Nf3; the stored
  // form ends at the en passant field, with no move clocks.
  EXPECT_EQ(str(byId.at(str(ids.at("loc-4"))).at("fen")), "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq -");

  // The position index has the variation's positions: the list's position filter finds the game.
  const std::string sicilianNf3 = "rnbqkbnr%2Fpp1ppppp%2F8%2F2p5%2F4P3%2F5N2%2FPPPP1PPP%2FRNBQKB1R+b+KQkq+-+1+2";
  auto found = call("GET", api("/collections/" + collection + "/games?fen=" + sicilianNf3), nullptr, user.token);
  ASSERT_EQ(found.status, 200) << found.body;
  ASSERT_EQ(found.json.at("total").as_int64(), 1);
  EXPECT_EQ(str(found.json.at("games").as_array()[0].at("id")), id);

  // Saving again makes another game, and a start other than the standard one is replayed from.
  auto again = tool(user, collection, "games", object{{"nodes", sent}});
  ASSERT_EQ(again.status, 201);
  EXPECT_NE(str(again.json.at("id")), id);
  auto fromFen = tool(user, collection, "games",
                      object{{"startingFen", "4k3/8/8/8/8/8/8/4K2R w K - 3 40"},
                             {"nodes", array{boardNode("a", nullptr, "e1", "g1", "O-O", 0)}}});
  ASSERT_EQ(fromFen.status, 201) << fromFen.body;
  const auto castled = moves(user, str(fromFen.json.at("id")));
  ASSERT_EQ(castled.size(), 1u);
  EXPECT_EQ(castled[0].at("moveNumber").as_int64(), 40);
  EXPECT_EQ(str(castled[0].at("fen")), "4k3/8/8/8/8/8/8/5RK1 b - -");
}

// A board holding a null move ("--", UCI "0000", no squares; b1 twice from boards of before) saves
// and reads back with it.
TEST(SaveBoardTree, ANullMoveSavesAndReadsBack) {
  const auto user = gameUser("Nuria Null");
  const std::string collection = makeCollection(user, "Null moves");
  // A null move carried as SAN "--" and UCI "0000" with no squares; the older form adds from and
  // to both "b1".
  object null{{"id", "n"}, {"parentId", "a"}, {"moveSan", "--"}, {"moveUci", "0000"}, {"orderIndex", 0}, {"fen", "ignored"}};
  object older = null;
  older["fromSquare"] = "b1";
  older["toSquare"] = "b1";
  // Each form is saved as its own game between e4 and d4, with d4 hanging from the null move.
  for (const object& sent : {null, older}) {
    auto saved = tool(user, collection, "games",
                      object{{"nodes", array{boardNode("a", nullptr, "e2", "e4", "e4", 0), sent,
                                             boardNode("b", "n", "d2", "d4", "d4", 0)}}});
    ASSERT_EQ(saved.status, 201) << saved.body;
    const auto stored = moves(user, str(saved.json.at("id")));
    std::vector<std::string> line;
    // Every node is read back as "SAN UCI"; the expected list holds "-- 0000" for both forms, so
    // the b1 squares are never turned into a real move.
    for (const auto& n : stored) line.push_back(str(n.at("moveSan")) + " " + str(n.at("moveUci")));
    EXPECT_EQ(line, (std::vector<std::string>{"e4 e2e4", "-- 0000", "d4 d2d4"}));
  }
}

TEST(SaveBoardTree, AMalformedTreeIsRefusedNamingTheNodeAndStoresNothing) {
  const auto user = gameUser("Pau Board");
  const auto reader = gameUser("Quim Board");
  const auto stranger = gameUser("Rita Board");
  const std::string collection = makeCollection(user, "Board refusals");
  grant(collection, reader, "reader");
  // Takes a fresh copy of boardTree() and sets one member on the node with the given id. Passing
  // null for "id" removes the id instead, since a null id and a missing one are different cases.
  auto spoilt = [](const std::string& id, const char* member, boost::json::value value) {
    array nodes = boardTree();
    for (auto& n : nodes)
      if (str(n.as_object().at("id")) == id) {
        if (value.is_null() && std::string(member) == "id") n.as_object().erase("id");
        else n.as_object()[member] = std::move(value);
      }
    return boost::json::value(nodes);
  };
  // nodeId is empty where the refusal can name no node, as when the list itself or an id is at
  // fault.
  struct Case {
    const char* name;
    boost::json::value nodes;
    std::string nodeId, reason;
  };
  // Each case spoils exactly one thing. A drawn arrow needs from, to and colour, so two squares
  // are malformed. Symbol 14 is accepted as nag2 in the unspoilt tree but refused in the nag slot.
  // In the cycle, loc-1 points at loc-6, so no node is left as a root.
  const Case cases[] = {
      {"not a list", "loc-1", "", "not_a_list"},
      {"a record that is not an object", array{1}, "", "malformed"},
      {"no id", spoilt("loc-6", "id", nullptr), "", "malformed"},
      {"a number as a comment", spoilt("loc-2", "commentAfter", 7), "loc-2", "malformed"},
      {"a text as a symbol", spoilt("loc-2", "nag", "!"), "loc-2", "malformed"},
      {"a drawn arrow of two squares", spoilt("loc-3", "boardAnnotations", object{{"arrows", array{array{"a1", "a2"}}}}),
       "loc-3", "malformed"},
      {"an empty id", spoilt("loc-6", "id", ""), "", "invalid_id"},
      {"a repeated id", spoilt("loc-6", "id", "loc-1"), "loc-1", "duplicate_id"},
      {"a parent that is not sent", spoilt("loc-6", "parentId", "loc-60"), "loc-6", "parent_not_found"},
      {"a cycle", spoilt("loc-1", "parentId", "loc-6"), "loc-6", "cycle"},
      {"an illegal move", spoilt("loc-4", "toSquare", "f4"), "loc-4", "illegal_move"},
      {"the SAN of another move", spoilt("loc-4", "moveSan", "Nc3"), "loc-4", "san_mismatch"},
      {"a symbol outside its class", spoilt("loc-3", "nag", 14), "loc-3", "symbol_out_of_class"},
  };
  // A digest of all stored data taken before the refusals; comparing it at the end shows that no
  // refused request stored anything, not even the game headers.
  const std::string before = storedDataDigest();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A header is sent with every spoilt tree so that a game row written before the tree check
    // would show up in the digest.
    auto answer = tool(user, collection, "games", object{{"white", "Never"}, {"nodes", c.nodes}});
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_EQ(answer.code(), "invalid_tree");
    EXPECT_FALSE(answer.error().empty());
    // Guarded so a missing reason is reported as a failure instead of at() throwing and ending the
    // test early.
    if (answer.json.is_object() && answer.json.as_object().contains("reason")) {
      EXPECT_EQ(str(answer.json.at("reason")), c.reason);
      EXPECT_EQ(str(answer.json.at("nodeId")), c.nodeId);
    } else {
      ADD_FAILURE() << "no reason: " << answer.body;
    }
  }
  // Headers are checked as the header editor checks them, before anything is stored.
  EXPECT_EQ(tool(user, collection, "games", object{{"gameType", "hyperbullet"}, {"nodes", boardTree()}}).code(),
            "invalid_game_type");
  EXPECT_EQ(tool(user, collection, "games", object{{"gameDate", "2026.13.01"}, {"nodes", boardTree()}}).code(),
            "invalid_date");
  // Larger than a request may be.
  auto huge = callRaw("POST", api("/collections/" + collection + "/games"),
                      R"({"white":")" + std::string(2u << 20, 'x') + R"("})",
                      {{"Authorization", "Bearer " + user.token}, {"Content-Type", "application/json"}});
  EXPECT_EQ(huge.status, 413);
  // Who may save where.
  EXPECT_EQ(tool(reader, collection, "games", object{{"nodes", boardTree()}}).status, 403);
  // Someone with no role on the collection gets 404, the same answer as for a collection that does
  // not exist.
  EXPECT_EQ(tool(stranger, collection, "games", object{{"nodes", boardTree()}}).status, 404);
  EXPECT_EQ(storedDataDigest(), before);
}

TEST(CollectionTools, SplitByEventAndAnalyses) {
  const auto user = gameUser("Yara Split");
  const std::string collection = makeCollection(user, "Mixed");
  // Only the first and third games carry a rating tag; the middle one has none.
  storeGame(collection, pgn("A", "B", "1. e4", "[Event \"Spring Open\"]\n[WhiteElo \"2100\"]\n"));
  storeGame(collection, pgn("C", "D", "1. d4", "[Event \"Spring Open\"]\n"));
  storeGame(collection, pgn("E", "F", "1. c4", "[Event \"Autumn Cup\"]\n[BlackElo \"1900\"]\n"));

  // The tool takes no body. It moves one game into a collection whose name is the source name plus
  // " · Anàlisis". Because the split below still finds both events among the two games left, the
  // game moved is one of the Spring Open ones.
  auto analyses = tool(user, collection, "split-annotations", nullptr);
  ASSERT_EQ(analyses.status, 200) << analyses.body;
  EXPECT_EQ(analyses.json.at("moved").as_int64(), 1);
  EXPECT_EQ(str(analyses.json.at("targetName")), "Mixed · Anàlisis");

  auto split = tool(user, collection, "split-by-event", nullptr);
  ASSERT_EQ(split.status, 200) << split.body;
  // One collection is made for each event of the games still there, and every game leaves the
  // source, which ends up empty.
  EXPECT_EQ(split.json.at("collections").as_int64(), 2);
  EXPECT_EQ(split.json.at("games").as_int64(), 2);
  EXPECT_EQ(liveGames(user, collection), 0);
  std::set<std::string> names;
  // Kept in a variable: a range over a member of the temporary answer would dangle.
  const Answer collections = call("GET", api("/collections"), nullptr, user.token);
  for (const auto& c : collections.json.as_array()) names.insert(str(c.at("name")));
  EXPECT_TRUE(names.count("Spring Open") && names.count("Autumn Cup"));
}

TEST(CollectionTools, DuplicatesDryRunThenApply) {
  const auto user = gameUser("Zoe Duplicates");
  const std::string collection = makeCollection(user, "Dups");
  // Ten full moves shared by every game below except the two without moves.
  const std::string line = "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O Be7 6. Re1 b5 7. Bb3 d6 8. c3 O-O 9. h3 Nb8 10. d4 Nbd7";
  // The kept game holds a variation more; the copy differs only in the case and spacing of the
  // names; the third spells the names out in full; the fourth has another date.
  const std::string kept = storeGame(collection, pgn("Karpov, A", "Spassky, B", line + " (10. d3)", "[Date \"1974.04.10\"]\n"));
  const std::string copy = storeGame(collection, pgn("karpov,  a", "SPASSKY, B", line, "[Date \"1974.04.10\"]\n"));
  const std::string otherSpelling =
      storeGame(collection, pgn("Karpov, Anatoly", "Spassky, Boris", line, "[Date \"1974.04.10\"]\n"));
  const std::string otherDate = storeGame(collection, pgn("Karpov", "Spassky", line, "[Date \"1975.01.01\"]\n"));
  storeGame(collection, pgn("?", "?", ""));  // games without moves are never duplicates
  storeGame(collection, pgn("?", "?", ""));

  auto dry = tool(user, collection, "check-duplicates", object{{"apply", false}});
  ASSERT_EQ(dry.status, 200) << dry.body;
  // Only one pair is found, so names are matched after folding case and spaces, and fuller
  // spellings or another date make a different game.
  EXPECT_EQ(dry.json.at("duplicates").as_int64(), 1);
  const auto& pair = dry.json.at("pairs").as_array()[0];
  EXPECT_EQ(str(pair.at("keep").at("id")), kept);  // more moves: the variation counts
  EXPECT_EQ(str(pair.at("remove").at("id")), copy);
  // The game to remove has the ten main-line moves; the one kept has those plus the 10. d3
  // variation.
  EXPECT_EQ(pair.at("remove").at("moveCount").as_int64(), 10);
  EXPECT_EQ(liveGames(user, collection), 6);  // a dry run removes nothing

  auto cross = tool(user, collection, "dedupe-cross-source", object{{"apply", false}});
  ASSERT_EQ(cross.status, 200);
  // The count is of games; the sample holds one entry per duplicate found.
  EXPECT_EQ(cross.json.at("duplicates").as_int64(), 2);  // same moves and date, names spelled differently
  EXPECT_EQ(cross.json.at("sample").as_array().size(), 2u);

  auto applied = tool(user, collection, "check-duplicates", object{{"apply", true}});
  EXPECT_EQ(applied.json.at("removed").as_int64(), 1);
  // After removing games the answer also reports a refreshing flag; it is false here.
  EXPECT_FALSE(applied.json.at("refreshing").as_bool());
  EXPECT_EQ(liveGames(user, collection), 5);
  // The removed game sits in the recycle bin, found only through showDeleted=only.
  EXPECT_FALSE(call("GET", api("/collections/" + collection + "/games?showDeleted=only"), nullptr, user.token)
                   .json.at("games").as_array().empty());

  // Against another collection: this one loses its copy, the other keeps its own.
  const std::string reference = makeCollection(user, "Reference");
  // Same names, date and moves as otherDate, in the reference collection.
  const std::string theirs = storeGame(reference, pgn("Karpov", "Spassky", line, "[Date \"1975.01.01\"]\n"));
  // Only the collection in the path loses games: otherDate gets a deleted_at, while the reference
  // game keeps none.
  auto against = tool(user, collection, "dedupe-against", object{{"otherId", reference}, {"apply", true}});
  ASSERT_EQ(against.status, 200) << against.body;
  EXPECT_EQ(against.json.at("removed").as_int64(), 1);
  EXPECT_EQ(liveGames(user, reference), 1);
  EXPECT_EQ(database().query("SELECT deleted_at IS NOT NULL FROM games WHERE id = $1::bigint", {otherDate}).text(0, 0), "t");
  EXPECT_EQ(database().query("SELECT deleted_at IS NULL FROM games WHERE id = $1::bigint", {theirs}).text(0, 0), "t");
  // Comparing a collection against itself is refused.
  EXPECT_EQ(tool(user, collection, "dedupe-against", object{{"otherId", collection}}).code(), "same_collection");
  (void)otherSpelling;
}

TEST(CollectionTools, PlayerNamesIndexRebuildAndMergedTree) {
  const auto user = gameUser("Abel Tools");
  const std::string collection = makeCollection(user, "Tools");
  // All three games share the same white FideId tag; two spell the name one way and g3 another.
  const std::string g1 = storeGame(collection, pgn("Carlsen, Magnus", "X", "1. e4 e5 2. Nf3", "[WhiteFideId \"1503014\"]\n"));
  storeGame(collection, pgn("Carlsen, Magnus", "Y", "1. e4 c5", "[WhiteFideId \"1503014\"]\n"));
  const std::string g3 = storeGame(collection, pgn("Carlsen,M", "Z", "1. d4", "[WhiteFideId \"1503014\"]\n"));
  // Another user's spelling, however frequent, is not this collection's.
  const auto other = gameUser("Otto Tools");
  const std::string theirs = makeCollection(other, "Theirs");
  std::string theirGame;
  // Four games of another user with a third spelling, more often than any spelling here, which
  // must not win because it is not in this collection.
  for (const char* opponent : {"P", "Q", "R", "S"})
    theirGame = storeGame(theirs, pgn("Carlsen M.", opponent, "1. c4", "[WhiteFideId \"1503014\"]\n"));

  auto names = tool(user, collection, "normalize-players", nullptr);
  ASSERT_EQ(names.status, 200) << names.body;
  // updated counts the one renamed game (g3); total counts all three games with that player.
  EXPECT_EQ(names.json.at("updated").as_int64(), 1);
  EXPECT_EQ(names.json.at("total").as_int64(), 3);
  EXPECT_EQ(database().query("SELECT white FROM games WHERE id = $1::bigint", {g3}).text(0, 0), "Carlsen, Magnus");
  EXPECT_EQ(database().query("SELECT white FROM games WHERE id = $1::bigint", {theirGame}).text(0, 0), "Carlsen M.");

  // Deleting g1's index rows leaves the index stale so the rebuild has something to restore.
  database().query("DELETE FROM position_index WHERE game_id = $1::bigint", {g1});
  auto rebuilt = tool(user, collection, "duck-rebuild", nullptr);
  EXPECT_EQ(rebuilt.json.at("games").as_int64(), 3);
  EXPECT_GT(database().query("SELECT count(*) FROM position_index WHERE game_id = $1::bigint", {g1}).integer(0, 0), 0);

  // Merges all games of the collection into one tree: e4 shared by two games, e5 and Nf3 under it,
  // c5 as a second child of e4, and d4 as a second root, so 5 nodes.
  auto tree = call("POST", api("/games/tree"), object{{"collectionId", collection}}, user.token);
  ASSERT_EQ(tree.status, 200) << tree.body;
  EXPECT_EQ(tree.json.at("games").as_int64(), 3);
  const auto& nodes = tree.json.at("nodes").as_array();
  EXPECT_EQ(nodes.size(), 5u);  // e4 (2), e5, Nf3, c5, d4
  for (const auto& n : nodes)
    if (str(n.at("moveSan")) == "e4") {
      EXPECT_EQ(n.at("games").as_int64(), 2);
      EXPECT_TRUE(n.at("isMainLine").as_bool());
      // e4 is played in two games against d4 in one, and it is the first root and on the main
      // line.
      EXPECT_EQ(n.at("orderIndex").as_int64(), 0);
    }
  // The tree can be built from picked game ids instead of a collection; g3 alone gives its single
  // move.
  auto picked = call("POST", api("/games/tree"), object{{"ids", array{g3}}}, user.token);
  EXPECT_EQ(picked.json.at("nodes").as_array().size(), 1u);
  const auto stranger = gameUser("Bruna Tools");
  // Someone with no access to the game gets 404, not an empty tree.
  EXPECT_EQ(call("POST", api("/games/tree"), object{{"ids", array{g3}}}, stranger.token).status, 404);
}

}  // namespace
}  // namespace vesklar::test
