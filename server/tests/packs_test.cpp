// Starter repertoires and exercise packs: the catalogue itself (every exercise checked again with
// Stockfish, every repertoire line played by the chess core), adding items once per key, and a
// repertoire built from one's own games.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "engines/process.h"
#include "game_fixtures.h"
#include "games/eco.h"
#include "packs/catalogue.h"
#include "packs/exercises.h"
#include "stored_games.h"
#include "support.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/pgn_reader.h"
#include "vesklar/chess/position.h"
#include "vesklar/chess/san.h"

namespace vesklar::test {
namespace {

namespace json = boost::json;
using json::object;

// Tests that need the engine skip themselves when no file exists at this path.
const char* const kStockfish = "/usr/games/stockfish";
// Every exercise pack and starter repertoire must carry a title under each of these eight keys.
const std::vector<std::string> kLanguages = {"ca", "en", "es", "ru", "pt", "eu", "zh", "ar"};

// Parses PGN text into whole games. The callback copies each game the reader delivers into out.
// The whole text goes into one feed() call, and finish() then closes the stream.
std::vector<chess::PgnGame> gamesOf(const std::string& pgn) {
  std::vector<chess::PgnGame> out;
  chess::PgnStreamReader reader({}, chess::PgnEncoding::Utf8, [&](chess::PgnGame& g) {
    out.push_back(g);
    return true;
  });
  reader.feed(pgn.data(), pgn.size());
  reader.finish();
  return out;
}

// For each exercise pack it checks the titles in all languages, that the pack has at least one
// game, the source tags, and the move count of mate packs, and it checks each game again with the
// engine. Any failure message names the pack, source file and ply.
TEST(Packs, EveryExerciseIsStillTheOnlyMoveOrTheOnlyMate) {
  if (!std::filesystem::exists(kStockfish)) GTEST_SKIP() << "Debian's Stockfish is not installed";
  const auto& packs = packs::exercisePacks();
  ASSERT_GE(packs.size(), 6u);
  engines::UciProcess engine({kStockfish});
  std::size_t total = 0;
  for (const auto& pack : packs) {
    for (const auto& lang : kLanguages) EXPECT_FALSE(pack.titles.count(lang) == 0) << pack.key << " lacks " << lang;
    const auto games = gamesOf(pack.pgn);
    EXPECT_FALSE(games.empty()) << pack.key;
    for (const auto& game : games) {
      // Each names the game it was found in.
      for (const char* tag : {"White", "Black", "Event", "SourceFile", "SourcePly"})
        EXPECT_TRUE(game.header(tag) && !game.header(tag)->empty()) << pack.key << " lacks " << tag;
      // The pack key starting with "mate-in-" marks a mate exercise. rfind with position 0 can
      // only match at the start, so it acts as a prefix test.
      packs::Exercise exercise{game.startingFen, {}, pack.key.rfind("mate-in-", 0) == 0};
      // The solution lists the plies of both sides in UCI.
      for (const auto& node : game.nodes) exercise.solution.push_back(node.uci);
      if (exercise.mate) {
        // A mate in N has 2N-1 plies, ending on the solver's move. For "mate-in-2", 3 plies give
        // (3+1)/2 = 2, which matches the key's last character minus '0'.
        EXPECT_EQ(static_cast<int>(exercise.solution.size() + 1) / 2, pack.key.back() - '0') << pack.key;
      }
      // checkExercise returns an optional problem text; an empty optional means the exercise
      // holds.
      const auto problem = packs::checkExercise(engine, exercise);
      EXPECT_FALSE(problem) << pack.key << " " << *game.header("SourceFile") << " ply " << *game.header("SourcePly")
                            << ": " << problem.value_or("");
      ++total;
    }
  }
  // Requires at least 300 exercises across all packs, so a catalogue that shrinks fails here.
  EXPECT_GE(total, 300u);
}

// The checker itself refuses what is no exercise: a quiet position, a second mate, a wrong move.
TEST(Packs, TheCheckRefusesWhatIsNoExercise) {
  if (!std::filesystem::exists(kStockfish)) GTEST_SKIP() << "Debian's Stockfish is not installed";
  engines::UciProcess engine({kStockfish});
  // holds is the expected verdict. The two-rook position has a second mate besides a1a8, the
  // starting position has no single best move, and a solution that ends on the opponent's move is
  // refused, while taking the undefended queen holds.
  struct Case {
    const char* what;
    packs::Exercise exercise;
    bool holds;
  };
  const std::vector<Case> cases = {
      {"a back-rank mate", {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", {"a1a8"}, true}, true},
      {"two rooks, two mates", {"6k1/5ppp/8/8/8/8/8/RR4K1 w - - 0 1", {"a1a8"}, true}, false},
      {"a move that does not mate", {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", {"a1a7"}, true}, false},
      {"the starting position", {std::string(chess::START_FEN), {"e2e4"}, false}, false},
      {"a free queen taken", {"4k3/8/8/3q4/8/8/8/3RK3 w - - 0 1", {"d1d5"}, false}, true},
      {"an illegal move", {"4k3/8/8/3q4/8/8/8/3RK3 w - - 0 1", {"d1d6"}, false}, false},
      {"a solution ending with the opponent", {"4k3/8/8/3q4/8/8/8/3RK3 w - - 0 1", {"d1d5", "e8e7"}, false}, false},
  };
  for (const auto& c : cases) {
    const auto problem = packs::checkExercise(engine, c.exercise);
    // Compares "no problem" with holds. The problem text, or "holds", appears in the failure
    // message.
    EXPECT_EQ(!problem.has_value(), c.holds) << c.what << ": " << problem.value_or("holds");
  }
}

// Each starter repertoire needs titles in all languages, and each of its lines must read as a
// legal game. Wherever the repertoire's side is to move, all lines must choose the same move.
// starterPgn must give back one game per line, and all six side and level combinations must be
// present.
TEST(Packs, StarterRepertoiresPlayAndKeepOneMoveForTheirSide) {
  const auto& starters = packs::starterRepertoires();
  ASSERT_GE(starters.size(), 8u);
  std::set<std::string> kinds;
  for (const auto& r : starters) {
    // Collects "side level" pairs such as "white beginner" for the check after the loop.
    kinds.insert(r.side + " " + r.level);
    for (const auto& lang : kLanguages) EXPECT_FALSE(r.titles.count(lang) == 0) << r.key << " lacks " << lang;
    // Each line plays; at any position where the repertoire's side moves, all its lines agree.
    std::map<std::string, std::string> ownMove;
    for (const auto& line : r.lines) {
      // ecoLineMoves returns an optional move text, which is empty when the line cannot be read.
      const auto moves = games::ecoLineMoves(line);
      ASSERT_TRUE(moves) << r.key << ": " << line;
      // Appending " *" adds the result token, so the move text reads as a complete PGN game.
      const auto game = chess::readPgnGame(*moves + " *");
      ASSERT_TRUE(game && !game->illegalMove) << line;
      chess::Position pos;
      for (const auto& node : game->nodes) {
        // The position is the repertoire's own when the side to move matches its side: White to
        // move for "white", Black to move for "black".
        const bool own = (pos.sideToMove() == chess::WHITE) == (r.side == "white");
        if (own) {
          // emplace keeps the first move stored for a fen4 key, and at points at that stored move
          // either way. A later line that plays a different SAN from the same position therefore
          // fails the next check.
          auto [at, fresh] = ownMove.emplace(pos.fen4(), node.san);
          EXPECT_EQ(at->second, node.san) << r.key << ": two moves at one position, in " << line;
        }
        // Advances the position by the node's UCI move, so the next node's side and key are
        // correct.
        pos.doMove(chess::parseUci(pos, node.uci));
      }
    }
    // The lines read back as games.
    const auto games = gamesOf(packs::starterPgn(r));
    // starterPgn must produce exactly one game per line of r.lines.
    EXPECT_EQ(games.size(), r.lines.size()) << r.key;
  }
  // All six combinations of side and level must appear among the repertoires.
  for (const char* side : {"white", "black"})
    for (const char* level : {"beginner", "intermediate", "advanced"})
      EXPECT_TRUE(kinds.count(std::string(side) + " " + level)) << side << " " << level;
}

std::string text(const json::value& v) { return std::string(v.as_string()); }

// Counts the user's collections from row 0, column 0 of the count query, so growth can be measured
// against a baseline.
long long collectionsOf(const Account& user) {
  return database().query("SELECT count(*) FROM collections WHERE owner_id = $1::bigint", {user.id}).integer(0, 0);
}

// Adding a starter repertoire or an exercise pack creates at most one collection per key and user.
// A repeat answers with the same collection and "already" set, concurrent requests create one
// collection, and removing or deleting the collection allows a fresh add. Refused requests leave
// the stored data digest unchanged.
TEST(Packs, AnItemIsAddedOncePerKey) {
  const Account user = gameUser("Paula Packs");
  auto list = call("GET", api("/starter-repertoires?lang=en"), nullptr, user.token);
  ASSERT_EQ(list.status, 200) << list.body;
  ASSERT_GE(list.json.as_array().size(), 8u);
  // Before any add, the first listed repertoire reports status "none".
  EXPECT_EQ(list.json.at(0).at("status"), "none");
  // Baseline for the later count of before + 3.
  const std::size_t before = static_cast<std::size_t>(collectionsOf(user));

  // lang "es" chooses the Spanish names of the added collections, as the next checks show.
  const object twoStarters{{"keys", json::array{"white-beginner-london", "black-intermediate-french"}}, {"lang", "es"}};
  auto added = call("POST", api("/starter-repertoires/add"), twoStarters, user.token);
  ASSERT_EQ(added.status, 200) << added.body;
  const auto& items = added.json.at("added").as_array();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].at("name"), "Blancas: sistema Londres");
  // The London starter becomes three games, one for each of its lines.
  EXPECT_EQ(items[0].at("games").as_int64(), 3);
  EXPECT_FALSE(items[0].at("already").as_bool());
  const std::string london = text(items[0].at("collectionId"));
  // uses reads back as PostgreSQL array text and marks the collection as a white repertoire.
  EXPECT_EQ(database().query("SELECT uses::text FROM collections WHERE id = $1::bigint", {london}).text(0, 0),
            "{repertoire_white}");

  // Sent again (a retry after the answer was lost), and twice at once: the same collections, no more.
  auto again = call("POST", api("/starter-repertoires/add"), twoStarters, user.token);
  ASSERT_EQ(again.status, 200) << again.body;
  // The repeated request returns the London collection created first, with "already" set to true.
  EXPECT_EQ(text(again.json.at("added").at(0).at("collectionId")), london);
  EXPECT_TRUE(again.json.at("added").at(0).at("already").as_bool());
  std::vector<std::thread> racers;
  // Three threads send the same endgames request at once; only one collection may result.
  for (int i = 0; i < 3; ++i)
    racers.emplace_back([&] { call("POST", api("/exercise-packs/add"), object{{"keys", json::array{"endgames"}}}, user.token); });
  for (auto& t : racers) t.join();
  // before + 3 is the London and French collections from the first request plus a single endgames
  // collection, whatever the number of racing requests.
  EXPECT_EQ(static_cast<std::size_t>(collectionsOf(user)), before + 3);

  auto packs = call("GET", api("/exercise-packs"), nullptr, user.token);
  ASSERT_EQ(packs.status, 200) << packs.body;
  std::string endgames;
  for (const auto& p : packs.json.as_array())
    if (p.at("key") == "endgames") {
      EXPECT_TRUE(p.at("added").as_bool());
      endgames = text(p.at("collectionId"));
      const auto games = database().query("SELECT count(*) FROM games WHERE collection_id = $1::bigint", {endgames});
      // The pack's collection holds one game per exercise.
      EXPECT_EQ(games.integer(0, 0), p.at("exercises").as_int64());
    }
  ASSERT_FALSE(endgames.empty());
  EXPECT_EQ(list.json.at(0).at("title").is_string(), true);
  // This list is requested without lang; myCollectionId must still point to the London collection.
  auto listed = call("GET", api("/starter-repertoires"), nullptr, user.token).json.as_array();
  for (const auto& r : listed)
    if (r.at("key") == "white-beginner-london") {
      EXPECT_EQ(text(r.at("myCollectionId")), london);
    }

  // A removed pack, or a deleted collection, can be added anew.
  EXPECT_EQ(call("POST", api("/exercise-packs/remove"), object{{"key", "endgames"}}, user.token).status, 204);
  EXPECT_TRUE(database().query("SELECT 1 FROM collections WHERE id = $1::bigint", {endgames}).empty());
  // Deletes the London collection directly in the database, outside the API, so the add below must
  // notice that the key's collection is gone.
  database().query("DELETE FROM collections WHERE id = $1::bigint", {london});
  auto fresh = call("POST", api("/starter-repertoires/add"), object{{"keys", json::array{"white-beginner-london"}}},
                    user.token);
  ASSERT_EQ(fresh.status, 200) << fresh.body;
  // The new add makes a new collection (a different id) and reports it as not already present.
  EXPECT_NE(text(fresh.json.at("added").at(0).at("collectionId")), london);
  EXPECT_FALSE(fresh.json.at("added").at(0).at("already").as_bool());

  // Bad input changes nothing.
  struct Case {
    const char* what;
    const char* path;
    json::value body;
    int status;
    const char* code;
  };
  // A known key next to an unknown one ("material" with "mate-in-9") fails the whole request with
  // 404, and the digest check shows that "material" was not added either.
  const std::vector<Case> cases = {
      {"no keys", "/starter-repertoires/add", object{}, 400, "invalid_keys"},
      {"an empty list", "/exercise-packs/add", object{{"keys", json::array{}}}, 400, "invalid_keys"},
      {"a key that is no text", "/exercise-packs/add", object{{"keys", json::array{7}}}, 400, "invalid_keys"},
      {"an unknown pack among known ones", "/exercise-packs/add", object{{"keys", json::array{"material", "mate-in-9"}}},
       404, "pack_not_found"},
      {"an unknown repertoire", "/starter-repertoires/add", object{{"keys", json::array{"white-purple"}}}, 404,
       "pack_not_found"},
      {"a pack's key as a repertoire", "/starter-repertoires/add", object{{"keys", json::array{"material"}}}, 404,
       "pack_not_found"},
      {"an unknown pack removed", "/exercise-packs/remove", object{{"key", "mate-in-9"}}, 404, "pack_not_found"},
  };
  // storedDataDigest is taken before the refused requests and compared after them, so any stored
  // change made by a refusal fails the test.
  const std::string digest = storedDataDigest();
  for (const auto& c : cases) {
    auto answer = call("POST", api(c.path), c.body, user.token);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    EXPECT_EQ(answer.code(), c.code) << c.what;
  }
  EXPECT_EQ(storedDataDigest(), digest);
}

// Greta is White in three games ("greta" in lowercase counts too), so games is 3. With depth 3 and
// minGames 2, e4 (3 games), e5 (2) and Nf3 (2) are kept. c5 was played once and is dropped, and
// Nf6 at ply 4 lies beyond the depth.
TEST(Packs, AStarterRepertoireFromOnesOwnGames) {
  const Account user = gameUser("Greta Games");
  const Account other = gameUser("Otto Other");
  const std::string games = makeCollection(user, "Played");
  for (const char* pgn : {"[White \"Greta\"]\n[Black \"A\"]\n\n1. e4 e5 2. Nf3 Nc6 *",
                          "[White \"greta\"]\n[Black \"B\"]\n\n1. e4 e5 2. Nf3 Nf6 *",
                          "[White \"Greta\"]\n[Black \"C\"]\n\n1. e4 c5 2. Nf3 *",
                          "[White \"D\"]\n[Black \"Greta\"]\n\n1. d4 d5 *",
                          "[White \"E\"]\n[Black \"F\"]\n\n1. e4 e5 *"})
    storeGame(games, pgn);
  const object asWhite{{"collectionId", games}, {"side", "white"}, {"myPlayerNames", json::array{"Greta"}},
                       {"depth", 3}, {"minGames", 2}};
  auto made = call("POST", api("/starter-repertoires/from-games"), asWhite, user.token);
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.json.at("games").as_int64(), 3);
  EXPECT_EQ(made.json.at("moves").as_int64(), 3) << "e4 (3 games), e5 and Nf3 (2); c5 went once";
  const std::string repertoire = text(made.json.at("collectionId"));
  auto game = database().query("SELECT id::text FROM games WHERE collection_id = $1::bigint", {repertoire});
  ASSERT_EQ(game.rows(), 1);
  const auto nodes = moves(user, game.text(0, 0));
  std::vector<std::string> sans;
  for (const auto& n : nodes) sans.emplace_back(n.at("moveSan").as_string());
  EXPECT_EQ(sans, (std::vector<std::string>{"e4", "e5", "Nf3"}));
  EXPECT_EQ(database().query("SELECT uses::text FROM collections WHERE id = $1::bigint", {repertoire}).text(0, 0),
            "{repertoire_white}");

  struct Case {
    const char* what;
    object change;
    const Account* as;
    int status;
    const char* code;
  };
  // "another user's collection" changes nothing in the body but sends Otto's token, so the
  // collection is not found for him. minGames 4 passes validation but matches no move, hence 422.
  const std::vector<Case> cases = {
      {"a side that is no colour", object{{"side", "red"}}, &user, 400, "invalid_side"},
      {"no names", object{{"myPlayerNames", json::array{}}}, &user, 400, "invalid_player_names"},
      {"a blank name", object{{"myPlayerNames", json::array{"  "}}}, &user, 400, "invalid_player_names"},
      {"too shallow", object{{"depth", 1}}, &user, 400, "invalid_depth"},
      {"no minimum", object{{"minGames", 0}}, &user, 400, "invalid_min_games"},
      {"nothing played that often", object{{"minGames", 4}}, &user, 422, "no_games_matched"},
      {"another user's collection", object{}, &other, 404, "collection_not_found"},
      {"no collection", object{{"collectionId", "999999999"}}, &user, 404, "collection_not_found"},
  };
  const std::string digest = storedDataDigest();
  for (const auto& c : cases) {
    // Each case starts from the valid asWhite body and overwrites only the keys in c.change.
    object body = asWhite;
    for (const auto& [k, v] : c.change) body[k] = v;
    auto answer = call("POST", api("/starter-repertoires/from-games"), body, c.as->token);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    EXPECT_EQ(answer.code(), c.code) << c.what;
  }
  EXPECT_EQ(storedDataDigest(), digest);
}

}  // namespace
}  // namespace vesklar::test
