// Repertoire tasks: the rules read from the preferences and the names, the one matcher of games against
// a repertoire (read from a real position index), the verdicts that make tasks, and through HTTP the
// tasks made by imports, searches and failed training lines, settling them, the review figures, and the
// refusals that change nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "game_fixtures.h"
#include "stored_games.h"
#include "account_calls.h"
#include "support.h"
#include "training/repertoire_match.h"
#include "training/task_check.h"
#include "training/task_rules.h"
#include "vesklar/chess/pgn_reader.h"

namespace vesklar::test {
namespace {

namespace json = boost::json;
using json::array;
using json::object;
using training::Colour;

// Null gives an empty string, so absent fields such as a null playedSan or workGameId compare as
// "". Any other non-string value makes boost::json's as_string throw.
std::string str(const json::value& v) { return v.is_null() ? "" : std::string(v.as_string()); }

// A non-200 answer is only recorded as a failed expectation, with the first 300 characters of the
// body, and the JSON is still returned. The test goes on, and a later field read may throw
// instead.
json::value ok(const Answer& a) {
  EXPECT_EQ(a.status, 200) << a.body.substr(0, 300);
  return a.json;
}

// `uses` is set by SQL because it is a Postgres text array. The caller passes it in literal form,
// such as "{repertoire_white}", "{my_games}" or "{}" for none, and the `::text[]` cast parses it.
std::string collectionWithUses(const Account& owner, const std::string& name, const std::string& uses) {
  const std::string id = makeCollection(owner, name);
  database().query("UPDATE collections SET uses = $2::text[] WHERE id = $1::bigint", {id, uses});
  return id;
}

// Every preference change in these tests goes through the HTTP PATCH. The rules are therefore read
// back from whatever the server stored, not from a local object.
void setPreferences(const Account& user, const object& record) { ok(send(user, "PATCH", "/auth/preferences", record)); }

// A game's nodes from PGN, kept alive beside its main line.
struct ParsedGame {
  chess::NodeList nodes;
  // Holds the FEN header when the PGN has one, so a set-up game's main line starts from that
  // position. For a standard start it stays nullopt.
  std::optional<std::string> startingFen;
  training::MainLine line;
};
// The nodes are stored in `p` first. The main line is then built from `p.nodes` and the optional
// starting FEN.
ParsedGame parsed(const std::string& pgn) {
  auto game = chess::readPgnGame(pgn);
  EXPECT_TRUE(game.has_value()) << pgn;
  ParsedGame p;
  if (const std::string* fen = game->header("FEN")) p.startingFen = *fen;
  p.nodes = chess::pgnNodesToList(*game);
  p.line = training::mainLineOf(p.nodes, p.startingFen);
  return p;
}

// Expected-move lists are compared as sets: their order is not part of any assertion, and
// duplicates collapse.
std::set<std::string> asSet(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// --- rules ---------------------------------------------------------------------------------------------

TEST(RepertoireTaskRules, PreferencesAreCleanedAsTheInterfaceCleansThem) {
  // Each record is a preferences JSON string, paired with the rules it must clean to: depth in
  // moves, Elo floor, last move for deviations, and three of the game-type flags.
  struct Case {
    const char* record;
    double depth;
    int minElo, maxMove;
    bool classical, blitz, unknown;
  };
  // Traced cases: depth 80 is clamped to 50, Elo 5000.7 to 4000, and move -3 to 0. Depth 0 falls
  // back to 10, the string "2000" is not taken as a number, and 12.9 becomes 12. A type list of
  // blitz, xyz and classical keeps only the known names, so "unknown" is off. A list of only
  // unknown names, or input that is not JSON, leaves every default.
  const Case cases[] = {
      {"{}", 10, 0, 20, true, true, true},
      {R"({"repMoveDepth":80,"repTaskMinElo":5000.7,"repTaskDeviationMaxMove":-3})", 50, 4000, 0, true, true, true},
      {R"({"repMoveDepth":0,"repTaskMinElo":"2000","repTaskDeviationMaxMove":12.9})", 10, 0, 12, true, true, true},
      {R"({"repMoveDepth":12.5,"repTaskGameTypes":["blitz","xyz","classical"]})", 12.5, 0, 20, true, true, false},
      {R"({"repTaskGameTypes":["xyz"]})", 10, 0, 20, true, true, true},
      {"not json", 10, 0, 20, true, true, true},
  };
  for (const auto& c : cases) {
    const auto rules = training::taskRulesOfPreferences(c.record);
    EXPECT_EQ(rules.depthMoves, c.depth) << c.record;
    EXPECT_EQ(rules.minElo, c.minElo) << c.record;
    EXPECT_EQ(rules.deviationMaxMove, c.maxMove) << c.record;
    // reviewTypes is indexed as gameTypeIndex numbers the speeds: 0 classical, 2 blitz, 4 unknown.
    // The gameTypeIndex checks further down pin these three indexes.
    EXPECT_EQ(rules.reviewTypes[0], c.classical) << c.record;
    EXPECT_EQ(rules.reviewTypes[2], c.blitz) << c.record;
    EXPECT_EQ(rules.reviewTypes[4], c.unknown) << c.record;
  }
  // Depth is kept in moves and doubled for plies: 12.5 moves gives 25 plies.
  EXPECT_EQ(training::taskRulesOfPreferences(R"({"repMoveDepth":12.5})").depthPlies(), 25);
  // Correspondence games count as classical, games without a speed as unknown.
  EXPECT_EQ(training::gameTypeIndex(std::string("correspondence")), 0);
  // A game with no speed at all falls into the unknown slot, index 4.
  EXPECT_EQ(training::gameTypeIndex(std::nullopt), 4);
  EXPECT_EQ(training::gameTypeIndex(std::string("blitz")), 2);
}

TEST(RepertoireTaskRules, TheUserIsFoundByNameWithoutCaseAccentsOrNameOrder) {
  // Names are gathered from three preference lists: the player names and both site usernames.
  const auto rules = training::taskRulesOfPreferences(
      R"({"myPlayerNames":["Núñez, José"," "],"lichessUsernames":["Blitz_King"],"chesscomUsernames":[7]})");
  struct Case {
    const char *white, *black;
    std::optional<Colour> user;
  };
  // Expected matches: "Nunez, Jose" matches "Núñez, José" once accents and case are folded. "josé
  // NÚÑEZ" matches with the name order swapped. "Blitz-King" matches "Blitz_King" because both
  // punctuation marks fold to a space. "Jose Nunezz" matches nothing, so names are not matched by
  // prefix.
  const Case cases[] = {
      {"Nunez, Jose", "Someone", Colour::White},
      {"Other", "josé NÚÑEZ", Colour::Black},
      {"Other", "blitz_king", Colour::Black},
      {"Blitz-King", "Other", Colour::White},  // punctuation folds to a space on both sides
      {"Jose Nunez", "Blitz_King", std::nullopt},  // both players are the user's names: no side
      {"Jose Nunezz", "Other", std::nullopt},
  };
  // userColour gives the side whose name matches. It gives no side when neither player matches, or
  // when both do.
  for (const auto& c : cases) EXPECT_EQ(training::userColour(rules.names, c.white, c.black), c.user) << c.white << " - " << c.black;
  // With no names configured, no game can be given a side.
  EXPECT_FALSE(training::userColour({}, "Anyone", "Else"));
  // Folding trims, lowercases, strips accents, turns Æ into "ae" and Ł into "l", and collapses the
  // run "--" into a single space. So "  Ærø--Łódź  " becomes "aero lodz".
  EXPECT_EQ(training::foldName("  Ærø--Łódź  "), "aero lodz");
}

TEST(RepertoireTaskRules, EloFloorsCountTheHigherPlayerOrTheRepertoiresSide) {
  // Starts from default rules, so only the fields set below differ.
  training::TaskRules rules;
  rules.minElo = 2000;
  // The arguments are White's Elo, Black's Elo, then the repertoire's colour. With a 2000 floor,
  // the higher rating, 2100, is enough.
  EXPECT_TRUE(rules.eloPasses(1500, 2100, Colour::White));
  // With a floor set, a missing rating fails even when the other player's rating is below the
  // floor.
  EXPECT_FALSE(rules.eloPasses(1500, std::nullopt, Colour::White));
  rules.myColourOnly = true;
  // With myColourOnly, only the repertoire side's rating counts. For White that is 1500, which
  // fails; for Black it is 2100, which passes.
  EXPECT_FALSE(rules.eloPasses(1500, 2100, Colour::White));
  EXPECT_TRUE(rules.eloPasses(1500, 2100, Colour::Black));
  rules.minElo = 0;
  // A zero floor passes even with both ratings missing.
  EXPECT_TRUE(rules.eloPasses(std::nullopt, std::nullopt, Colour::White));
}

// --- the matcher -----------------------------------------------------------------------------------------

// A White repertoire: 1. e4 with 1...e5 and 1...c5, 1. d4 by two move orders (one ends where the other
// goes on: a transposition), stored as the position index stores it.
struct WhiteRepertoire {
  // The fields initialise in declaration order. The owner and the collection exist before any game
  // is stored, and all three games are stored before the map is loaded.
  Account owner = gameUser("Marta Matcher");
  std::string id = collectionWithUses(owner, "White rep", "{repertoire_white}");
  // The one stored game holds both 1...e5 (to 4. Ba4) and the variation 1...c5 2. Nf3 d6 3. d4.
  std::string ruyLopez = storeGame(id, "[White \"R\"]\n[Black \"?\"]\n\n1. e4 e5 (1... c5 2. Nf3 d6 3. d4) 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 *");
  std::string queens = storeGame(id, "[White \"R\"]\n[Black \"?\"]\n\n1. d4 d5 2. c4 e6 3. Nc3 *");
  // This line ends on the same position as 1. d4 d5 2. c4 e6 in the game above. A game that
  // reaches it this way should then find 3. Nc3 as well.
  std::string transposed = storeGame(id, "[White \"R\"]\n[Black \"?\"]\n\n1. d4 e6 2. c4 d5 *");
  // Loaded last so the map sees all three stored games. Moving this field above them would load an
  // empty repertoire.
  training::RepertoireMap map = training::RepertoireMap::load(database(), id);
};

WhiteRepertoire& whiteRepertoire() {
  // Built once, on first use, and shared by every test that calls it. A test that stores or bins
  // games in this repertoire would change what the others see.
  static WhiteRepertoire r;
  return r;
}

TEST(RepertoireMatch, GamesAreWalkedFromTheirStartAgainstEveryMoveTheRepertoireHolds) {
  const auto& rep = whiteRepertoire();
  // reached says whether the game's start is a repertoire position. followed counts plies matched.
  // lineEnd says the repertoire had no move after the last matched ply. leftAt is the ply index of
  // the first unmatched move.
  struct Case {
    const char* what;
    const char* pgn;
    bool reached;
    int followed;
    bool lineEnd;
    int leftAt;  // ply index, -1 for none
    const char* played;
    std::set<std::string> expected;
  };
  // Traced cases: the Ruy Lopez game matches 7 plies, to 4. Ba4, where the repertoire ends. In the
  // French game, 1. e4 matches and ply index 1 (e6) leaves, with e5 and c5 expected. The d4-e6
  // order reaches the Queen's Gambit position and takes 3. Nc3 from it, for 5 plies. The set-up
  // start after 1. e4 e5 matches 2. Nf3 Nc6 and leaves at its own ply index 2, with Bb5 expected.
  // A kings-only position is never reached.
  const Case cases[] = {
      {"followed to the repertoire's end", "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O *", true, 7, true, -1, "", {}},
      {"a variation is followed too", "1. e4 c5 2. Nf3 d6 3. d4 cxd4 *", true, 5, true, -1, "", {}},
      {"the opponent leaves", "1. e4 e6 2. d4 d5 *", true, 1, false, 1, "e6", {"e5", "c5"}},
      {"the user leaves", "1. e4 e5 2. Bc4 Nf6 *", true, 2, false, 2, "Bc4", {"Nf3"}},
      {"the first move leaves", "1. c4 e5 *", true, 0, false, 0, "c4", {"e4", "d4"}},
      {"a transposition finds the moves of the other order", "1. d4 e6 2. c4 d5 3. Nc3 Nf6 *", true, 5, true, -1, "", {}},
      {"a game that stops inside the repertoire", "1. e4 e5 2. Nf3 *", true, 3, false, -1, "", {}},
      {"a set-up start inside the repertoire",
       "[SetUp \"1\"]\n[FEN \"rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2\"]\n\n2. Nf3 Nc6 3. Bc4 *", true,
       2, false, 2, "Bc4", {"Bb5"}},
      {"a set-up start outside it", "[SetUp \"1\"]\n[FEN \"8/8/8/8/8/8/k7/K7 w - - 0 1\"]\n\n1. Kb1 *", false, 0, false, -1, "", {}},
  };
  for (const auto& c : cases) {
    // A PGN starting with '[' brings its own headers. Any other PGN gets a White tag put in front,
    // so every text read has a header section.
    const auto game = parsed(std::string(c.pgn).find('[') == 0 ? c.pgn : std::string("[White \"A\"]\n\n") + c.pgn);
    const auto walk = training::walkRepertoire(rep.map, game.line);
    EXPECT_EQ(walk.reached, c.reached) << c.what;
    EXPECT_EQ(walk.followedPlies, c.followed) << c.what;
    EXPECT_EQ(walk.lineEnd, c.lineEnd) << c.what;
    EXPECT_EQ(walk.left ? walk.left->ply : -1, c.leftAt) << c.what;
    if (!walk.left) continue;
    EXPECT_EQ(walk.left->playedSan, c.played) << c.what;
    EXPECT_EQ(asSet(walk.left->expectedSan), c.expected) << c.what;
    // The recorded position is the one before the move that left, taken from the same main line.
    EXPECT_EQ(walk.left->fen, game.line.fenBefore(static_cast<std::size_t>(c.leftAt))) << c.what;
    // Each departure names the stored repertoire game that holds the position it left from.
    EXPECT_FALSE(walk.left->repGameId.empty()) << c.what;
  }
}

TEST(RepertoireMatch, GamesInTheRecycleBinCountNowhere) {
  const auto user = gameUser("Bruno Binned");
  const std::string rep = collectionWithUses(user, "Rep", "{repertoire_white}");
  storeGame(rep, "[White \"R\"]\n[Black \"?\"]\n\n1. e4 e5 2. Nf3 *");
  // Only this second game holds 1. d4. Its id is kept so it can be moved to the bin below.
  const std::string binned = storeGame(rep, "[White \"R\"]\n[Black \"?\"]\n\n1. d4 d5 *");
  const auto game = parsed("[White \"A\"]\n\n1. d4 d5 2. c4 *");
  // The map is loaded again on each call, so the deletion below is seen. The walked game stays the
  // same: 1. d4 d5 2. c4.
  auto leftWith = [&] {
    const auto walk = training::walkRepertoire(training::RepertoireMap::load(database(), rep), game.line);
    return walk.left ? asSet(walk.left->expectedSan) : std::set<std::string>{};
  };
  EXPECT_EQ(leftWith(), std::set<std::string>{}) << "1. d4 d5 is held, and the line ends there";
  // DELETE on a game moves it to the recycle bin. The map loaded next must leave it out.
  ASSERT_EQ(send(user, "DELETE", "/games/" + binned).status, 200);
  // With 1. d4 gone, the game's first move already leaves, and the only move held there is e4.
  EXPECT_EQ(leftWith(), std::set<std::string>{"e4"});
}

TEST(RepertoireMatch, TheGameListsRepertoireFilterKeepsItsDepth) {
  const auto& rep = whiteRepertoire();
  const auto game = parsed("[White \"A\"]\n\n1. e4 e5 2. Bc4 Nf6 *");
  // The third argument counts plies. The first 2 plies, 1. e4 e5, are repertoire positions.
  EXPECT_TRUE(training::followsPositions(rep.map, game.line, 2));   // 1. e4 e5 are repertoire positions
  // Four plies take in 2. Bc4, which the repertoire does not hold, so the check fails.
  EXPECT_FALSE(training::followsPositions(rep.map, game.line, 4));  // 2. Bc4 is not
  const auto shortGame = parsed("[White \"A\"]\n\n1. e4 *");
  // A game shorter than the asked depth passes if all of its plies are held.
  EXPECT_TRUE(training::followsPositions(rep.map, shortGame.line, 20));  // to its end when shorter

  // The collection's list with the filter reads the same map.
  const std::string games = makeCollection(rep.owner, "Played");
  const std::string inBook = storeGame(games, "[White \"A\"]\n[Black \"B\"]\n\n1. e4 e5 2. Nf3 Nc6 *");
  storeGame(games, "[White \"A\"]\n[Black \"C\"]\n\n1. e4 e5 2. Bc4 Nc6 *");
  // repMoveDepth is in moves, so 2 means 4 plies. The 2. Bc4 game fails within them and the 2. Nf3
  // Nc6 game passes, so exactly one game is listed.
  const auto listed = ok(send(rep.owner, "GET", "/collections/" + games + "/games?repId=" + rep.id + "&repMoveDepth=2"));
  ASSERT_EQ(listed.at("games").as_array().size(), 1u) << json::serialize(listed);
  EXPECT_EQ(str(listed.at("games").at(0).at("id")), inBook);
}

TEST(RepertoireMatch, VerdictsFollowTheUsersRules) {
  const auto& rep = whiteRepertoire();
  // Builds a check over this one repertoire, with the rules read from the given preferences JSON.
  // The map is loaded fresh on each call.
  auto check = [&](const std::string& prefs) {
    std::vector<training::Repertoire> reps;
    reps.push_back({rep.id, true, false, training::RepertoireMap::load(database(), rep.id)});
    return training::RepertoireCheck(training::taskRulesOfPreferences(prefs), std::move(reps));
  };
  struct Case {
    const char* what;
    const char* prefs;
    const char* white;
    const char* black;
    std::optional<int> whiteElo;
    std::optional<std::string> type;
    const char* pgn;
    // kind is "review-import", "deviation-mine", "deviation-theirs", or "" when the game makes no
    // task.
    const char* kind;  // "" for no task
    int moveNumber;
    const char* moveSan;
  };
  // Names the user "Me" and turns on both kinds of deviation task.
  const char* mine = R"({"myPlayerNames":["Me"],"repTaskDeviationMine":true,"repTaskDeviationTheirs":true})";
  // Traced cases: with the default depth of 10 moves, the Ruy Lopez game is reviewed at the
  // repertoire's last move, 4. Ba4. At depth 1 (2 plies) it is reviewed at 1...e5. When deviations
  // are off, no names are set, or 2. Bc4 falls past the last move looked at (1), the game falls
  // back to a review at 1...e5. A user playing Black against a White repertoire, a rating under
  // the floor, an unchosen speed, reviews turned off, and a first move outside the repertoire all
  // give no task.
  const Case cases[] = {
      {"review at the last repertoire move", "{}", "A", "B", {}, {}, "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 *",
       "review-import", 4, "Ba4"},
      {"review within the depth", R"({"repMoveDepth":1})", "A", "B", {}, {}, "1. e4 e5 2. Nf3 Nc6 *", "review-import", 1, "e5"},
      {"the user leaves", mine, "Me", "B", {}, {}, "1. e4 e5 2. Bc4 *", "deviation-mine", 2, "Bc4"},
      {"the opponent leaves", mine, "Me", "B", {}, {}, "1. e4 e6 2. d4 *", "deviation-theirs", 1, "e6"},
      {"deviations off: a review instead", R"({"myPlayerNames":["Me"]})", "Me", "B", {}, {}, "1. e4 e5 2. Bc4 *",
       "review-import", 1, "e5"},
      {"no names: no deviation", R"({"repTaskDeviationMine":true})", "Me", "B", {}, {}, "1. e4 e5 2. Bc4 *",
       "review-import", 1, "e5"},
      {"a deviation past the last move looked at", R"({"myPlayerNames":["Me"],"repTaskDeviationMine":true,"repTaskDeviationMaxMove":1})",
       "Me", "B", {}, {}, "1. e4 e5 2. Bc4 *", "review-import", 1, "e5"},
      {"the user plays Black against a White repertoire", mine, "A", "Me", {}, {}, "1. e4 e5 2. Bc4 *", "", 0, ""},
      {"below the Elo floor", R"({"repTaskMinElo":2000})", "A", "B", 1500, {}, "1. e4 e5 *", "", 0, ""},
      {"over the Elo floor", R"({"repTaskMinElo":2000})", "A", "B", 2100, {}, "1. e4 e5 *", "review-import", 1, "e5"},
      {"correspondence counts as classical", R"({"repTaskGameTypes":["classical"]})", "A", "B", {},
       std::string("correspondence"), "1. e4 e5 *", "review-import", 1, "e5"},
      {"a speed not chosen", R"({"repTaskGameTypes":["classical"]})", "A", "B", {}, std::string("blitz"), "1. e4 e5 *",
       "", 0, ""},
      {"reviews turned off", R"({"repTaskReviewImport":false})", "A", "B", {}, {}, "1. e4 e5 *", "", 0, ""},
      {"the first move out of the repertoire", "{}", "A", "B", {}, {}, "1. c4 e5 *", "", 0, ""},
  };
  for (const auto& c : cases) {
    const auto game = parsed(std::string("[White \"A\"]\n\n") + c.pgn);
    // The fields are: game id, both names, White's Elo, Black's Elo (always missing here), speed,
    // and the parsed main line.
    const training::PlayedGame played{"1", c.white, c.black, c.whiteElo, std::nullopt, c.type, game.line};
    const auto verdict = check(c.prefs).judge(played);
    // ASSERT stops the test at the first wrong kind, so later cases are not run against a wrong
    // plan.
    ASSERT_EQ(verdict.plan ? verdict.plan->kind : "", c.kind) << c.what;
    if (!verdict.plan) continue;
    const auto& p = verdict.plan->payload;
    EXPECT_EQ(p.at("moveNumber").as_int64(), c.moveNumber) << c.what;
    EXPECT_EQ(str(p.at("moveSan")), c.moveSan) << c.what;
    EXPECT_EQ(verdict.plan->repertoireId, rep.id) << c.what;
    // A review carries no deviation key. A deviation must carry a key, the expected moves and the
    // repertoire game holding the position.
    if (verdict.plan->kind == "review-import") {
      EXPECT_FALSE(verdict.plan->deviationKey) << c.what;
    } else {
      EXPECT_TRUE(verdict.deviation) << c.what;
      EXPECT_TRUE(verdict.plan->deviationKey) << c.what;
      EXPECT_FALSE(p.at("expectedSan").as_array().empty()) << c.what;
      EXPECT_FALSE(str(p.at("repGameId")).empty()) << c.what;
    }
  }
}

// --- through HTTP ------------------------------------------------------------------------------------------

Answer upload(const Account& user, const std::string& collectionId, const std::string& content, const std::string& query) {
  // The multipart body is built by hand: one file part named "pgn", CRLF line ends, and a closing
  // boundary ending in "--". The raw call is needed because the body is not JSON.
  const std::string boundary = "----vesklar-tasks-boundary";
  const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"pgn\"; filename=\"games.pgn\"\r\n" +
                           "Content-Type: application/x-chess-pgn\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
  return callRaw("POST", api("/collections/" + collectionId + "/import" + query), body,
                 {{"Authorization", "Bearer " + user.token}, {"Content-Type", "multipart/form-data; boundary=" + boundary}});
}

object importGames(const Account& user, const std::string& collectionId, const std::string& pgn, const std::string& query) {
  // An import is accepted with 202 and runs in the background. Any other status throws, with the
  // body in the message.
  const auto started = upload(user, collectionId, pgn, query);
  if (started.status != 202) throw std::runtime_error("upload: " + started.body);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  // Polls the import log every 50 ms until its status is no longer "running". It returns that
  // final log, or throws after 3 minutes.
  for (;;) {
    auto log = send(user, "GET", "/imports/" + str(started.json.at("importLogId")));
    if (log.json.at("status") != json::value("running")) return log.json.as_object();
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("import did not finish");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string game(const std::string& white, const std::string& black, const std::string& date, const std::string& moves) {
  // Each game ends with a blank line, so several results can be joined into one multi-game PGN
  // file.
  return "[White \"" + white + "\"]\n[Black \"" + black + "\"]\n[Date \"" + date + "\"]\n\n" + moves + "\n\n";
}

array tasks(const Account& user, const std::string& query = "") {
  // Without a status filter the list holds only open tasks. The tests below see dismissed and done
  // tasks only through "?status=closed".
  return ok(send(user, "GET", "/repertoire-tasks" + query)).as_array();
}

// A player with a White repertoire (1. e4 e5 2. Nf3 Nc6 3. Bb5) and the deviations turned on.
struct Player {
  // The user's name is stored as "Player, Paula". Games list the user as "Paula Player", so name
  // order must not matter.
  Account user;
  std::string repertoire, games;
  explicit Player(const std::string& name) : user(gameUser(name)) {
    repertoire = collectionWithUses(user, "My White", "{repertoire_white}");
    // The stored repertoire line runs to 3...a6. A game that follows it and goes on is reviewed at
    // a6.
    storeGame(repertoire, "[White \"R\"]\n[Black \"?\"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 *");
    // A "my_games" collection is where the imports and searches below look for games.
    games = collectionWithUses(user, "My games", "{my_games}");
    setPreferences(user, object{{"myPlayerNames", array{"Player, Paula"}},
                                {"repTaskDeviationMine", true},
                                {"repTaskDeviationTheirs", true}});
  }
};

TEST(RepertoireTasks, ImportsWithTheCheckMakeTasksOnceAndRepeatsCountOnThem) {
  Player p("Paula Player");
  // Traced games: against Xavi, Paula follows to 3...a6 and goes on, giving a review at a6.
  // Against Yuri and Zoe she leaves with 2. Bc4. Wim's game has her as Black, which a White
  // repertoire does not judge. Against Ann the opponent leaves with 1...c6. That makes 4 task
  // results but 3 tasks, since the two Bc4 games share one.
  const std::string pgn = game("Paula Player", "Xavi", "2024.03.01", "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 *") +
                          game("Paula Player", "Yuri", "2024.03.02", "1. e4 e5 2. Bc4 Nf6 *") +
                          game("Paula Player", "Zoe", "2024.03.03", "1. e4 e5 2. Bc4 Bc5 *") +
                          game("Wim", "Paula Player", "2024.03.04", "1. e4 e5 2. Bc4 Bc5 *") +
                          game("Paula Player", "Ann", "2024.03.05", "1. e4 c6 2. d4 d5 *");
  // Without the tick an import makes nothing.
  const std::string plain = collectionWithUses(p.user, "Plain", "{}");
  // An import without the checkRepertoire query makes no tasks, even with the user's repertoire in
  // place.
  EXPECT_EQ(str(importGames(p.user, plain, pgn, "").at("status")), "ok");
  EXPECT_TRUE(tasks(p.user).empty());

  const auto log = importGames(p.user, p.games, pgn, "?checkRepertoire=1");
  EXPECT_EQ(str(log.at("status")), "ok");
  EXPECT_NE(str(log.at("log")).find("Checked against the repertoire: 4 tasks"), std::string::npos) << str(log.at("log"));
  // Ordered by date ascending: Xavi's review, Yuri's deviation, then Ann's.
  const auto open = tasks(p.user, "?sort=date&dir=asc");
  std::vector<std::string> kinds;
  for (const auto& t : open) kinds.push_back(str(t.at("kind")) + " " + str(t.at("payload").at("moveSan")));
  // The two 2. Bc4 games are one deviation counted twice; the game with Black is not against a White repertoire.
  EXPECT_EQ(kinds, (std::vector<std::string>{"review-import a6", "deviation-mine Bc4", "deviation-theirs c6"}));
  const auto& bc4 = open.at(1).as_object();
  EXPECT_EQ(bc4.at("payload").at("count").as_int64(), 2);
  EXPECT_EQ(bc4.at("payload").at("expectedSan"), (array{"Nf3"}));
  // rfind at position 0 is a starts-with test. Only the board, side to move and castling of the
  // position after 1. e4 e5 are compared, not the move counters.
  EXPECT_EQ(str(bc4.at("payload").at("fen")).rfind("rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq ", 0), 0u)
      << "the position before the move that left";
  // The task is tied to the first game that met the deviation, Yuri's, even though the deviation
  // was met twice.
  EXPECT_EQ(str(bc4.at("game").at("black")), "Yuri");
  EXPECT_EQ(str(bc4.at("database").at("id")), p.repertoire);
  EXPECT_EQ(bc4.at("database").at("isRepertoireWhite"), json::value(true));
  EXPECT_EQ(ok(send(p.user, "GET", "/repertoire-tasks/count")).at("open").as_int64(), 3);

  // A dismissed task stays away and a search of the same games makes nothing new nor counts again.
  ok(send(p.user, "PATCH", "/repertoire-tasks/" + str(open.at(2).at("id")), object{{"status", "dismissed"}}));
  // The search sees all 5 games. 4 match a repertoire side, Wim's being the exception, and 3 are
  // deviations. Every one was already counted, so nothing is created or bumped.
  const auto again = ok(send(p.user, "POST", "/repertoire-tasks/scan", object{{"collectionId", p.games}}));
  EXPECT_EQ(again.at("scanned").as_int64(), 5);
  EXPECT_EQ(again.at("matches").as_int64(), 4);
  EXPECT_EQ(again.at("deviations").as_int64(), 3);
  EXPECT_EQ(again.at("created").as_int64() + again.at("deviationsCreated").as_int64() + again.at("deviationsBumped").as_int64(), 0);
  EXPECT_EQ(tasks(p.user).size(), 2u);
  EXPECT_EQ(tasks(p.user, "?status=closed").size(), 1u);
  EXPECT_EQ(str(tasks(p.user, "?status=dismissed").at(0).at("status")), "dismissed");
}

// One deviation met in several batches: a task open (or dismissed) takes every later game's count, one
// marked done is left as it was and the deviation starts a new task, counted from its first game.
TEST(RepertoireTasks, ADeviationCountsOnItsStandingTaskAcrossImports) {
  Player p("Dana Deviant");
  // Imports one game per opponent, each leaving the repertoire with 2. Bc4, all in one batch.
  auto bc4 = [&](const std::vector<std::string>& opponents) {
    std::string pgn;
    for (const auto& o : opponents) pgn += game("Paula Player", o, "2024.05.01", "1. e4 e5 2. Bc4 *");
    importGames(p.user, p.games, pgn, "?checkRepertoire=1");
  };
  auto counts = [&](const std::string& query) {
    std::vector<long long> out;
    for (const auto& t : tasks(p.user, query)) out.push_back(t.at("payload").at("count").as_int64());
    return out;
  };
  // After A, then B and C, the one task counts 3.
  bc4({"A"});
  bc4({"B", "C"});
  EXPECT_EQ(counts(""), (std::vector<long long>{3}));
  ok(send(p.user, "PATCH", "/repertoire-tasks/" + str(tasks(p.user).at(0).at("id")), object{{"status", "done"}}));
  // With the first task done, D and E open a new task. F then counts on it, so it counts 3 and the
  // done task keeps its 3.
  bc4({"D", "E"});
  bc4({"F"});
  EXPECT_EQ(counts(""), (std::vector<long long>{3}));
  EXPECT_EQ(counts("?status=closed"), (std::vector<long long>{3}));
  ok(send(p.user, "PATCH", "/repertoire-tasks/" + str(tasks(p.user).at(0).at("id")), object{{"status", "dismissed"}}));
  // Dismissed tasks still take counts: G raises the second task from 3 to 4.
  bc4({"G"});
  EXPECT_EQ(counts("?status=closed&dir=asc"), (std::vector<long long>{3, 4}));
  // Each game counts once: a search of the same games changes nothing.
  const auto again = ok(send(p.user, "POST", "/repertoire-tasks/scan", object{{"collectionId", p.games}}));
  // All 7 games are deviations. The search counts them but creates and bumps nothing, because
  // every game was already counted on a task.
  EXPECT_EQ(again.at("deviations").as_int64(), 7);
  EXPECT_EQ(again.at("deviationsCreated").as_int64() + again.at("deviationsBumped").as_int64(), 0);
  EXPECT_EQ(counts("?status=closed&dir=asc"), (std::vector<long long>{3, 4}));
}

TEST(RepertoireTasks, SettlingCountsOneUnitOnceAndBulkIsAllOrNothing) {
  Player p("Sara Settler");
  // Each game follows the repertoire to its end within the default depth, so each makes its own
  // review task: 3 in all.
  importGames(p.user, p.games,
              game("Sara", "A", "2024.01.01", "1. e4 e5 2. Nf3 *") + game("Sara", "B", "2024.01.02", "1. e4 e5 2. Nf3 Nc6 *") +
                  game("Sara", "C", "2024.01.03", "1. e4 e5 *"),
              "?checkRepertoire=1");
  const auto open = tasks(p.user);
  ASSERT_EQ(open.size(), 3u);
  const std::string first = str(open.at(0).at("id")), second = str(open.at(1).at("id")), third = str(open.at(2).at("id"));
  // Reads the repertoire units in today's training figures.
  auto repertoireUnits = [&] {
    return ok(send(p.user, "GET", "/training/today")).at("byCategory").at("repertoire").at("count").as_int64();
  };
  const long long before = repertoireUnits();
  // Done, reopened and done again must add only 1 unit.
  EXPECT_EQ(str(ok(send(p.user, "PATCH", "/repertoire-tasks/" + first, object{{"status", "done"}})).at("status")), "done");
  ok(send(p.user, "PATCH", "/repertoire-tasks/" + first, object{{"status", "open"}}));
  ok(send(p.user, "PATCH", "/repertoire-tasks/" + first, object{{"status", "done"}}));
  EXPECT_EQ(repertoireUnits(), before + 1) << "a task done, reopened and done again counts once";

  // Another user's task in the list: 404 and none of them changes.
  Player other("Otto Other");
  importGames(other.user, other.games, game("Otto", "A", "2024.01.01", "1. e4 e5 *"), "?checkRepertoire=1");
  const std::string foreign = str(tasks(other.user).at(0).at("id"));
  // The digest is taken before the refused calls. It must be unchanged after them.
  const std::string digest = storedDataDigest();
  // One foreign id fails the whole bulk request with 404, and the user's own task is left open
  // too.
  EXPECT_EQ(send(p.user, "PATCH", "/repertoire-tasks/bulk", object{{"ids", array{second, foreign}}, {"status", "done"}}).status, 404);
  EXPECT_EQ(send(p.user, "GET", "/repertoire-tasks/" + foreign).status, 404);
  EXPECT_EQ(send(p.user, "DELETE", "/repertoire-tasks/" + foreign).status, 404);
  // Status names are matched exactly. "closed" is a list filter, not a status that can be set.
  for (const char* status : {"closed", "", "OPEN"})
    EXPECT_EQ(send(p.user, "PATCH", "/repertoire-tasks/" + second, object{{"status", status}}).code(), "invalid_status");
  EXPECT_EQ(storedDataDigest(), digest);

  // Bulk sets both tasks. With the one settled before, the units are 3 above the start.
  const auto bulk = ok(send(p.user, "PATCH", "/repertoire-tasks/bulk", object{{"ids", array{second, third}}, {"status", "done"}}));
  EXPECT_EQ(bulk.at("updated").as_int64(), 2);
  EXPECT_EQ(repertoireUnits(), before + 3);
  EXPECT_TRUE(tasks(p.user).empty());
  EXPECT_EQ(ok(send(p.user, "GET", "/repertoire-tasks/count")).at("open").as_int64(), 0);
  // Unknown values for status, sort or direction are refused with 400 rather than ignored.
  for (const char* query : {"?status=all", "?sort=name", "?dir=up"})
    EXPECT_EQ(send(p.user, "GET", std::string("/repertoire-tasks") + query).status, 400) << query;
  EXPECT_EQ(ok(send(p.user, "DELETE", "/repertoire-tasks/" + third)).at("ok"), json::value(true));
  EXPECT_EQ(send(p.user, "GET", "/repertoire-tasks/" + third).status, 404);
}

TEST(RepertoireTasks, AWorkingCopyIsMadeOnceInTheLibraryAndGamesGoToModelGames) {
  Player p("Wanda Worker");
  importGames(p.user, p.games, game("Wanda", "A", "2024.01.01", "1. e4 e5 2. Nf3 Nc6 3. Bb5 *"), "?checkRepertoire=1");
  const std::string task = str(tasks(p.user).at(0).at("id"));
  // The first POST makes the working copy. The second must return the same game id, not make a
  // second copy.
  const std::string copy = str(ok(send(p.user, "POST", "/repertoire-tasks/" + task + "/work")).at("gameId"));
  EXPECT_EQ(str(ok(send(p.user, "POST", "/repertoire-tasks/" + task + "/work")).at("gameId")), copy);
  const auto record = ok(send(p.user, "GET", "/repertoire-tasks/" + task));
  EXPECT_EQ(str(record.at("workGameId")), copy);
  // A new working copy starts from the task's own position.
  EXPECT_EQ(record.at("payload").at("workFen"), record.at("payload").at("fen"));
  const auto copied = ok(send(p.user, "GET", "/games/" + copy));
  EXPECT_EQ(str(copied.at("white")), "Wanda");
  // The copy's collection has an inactive state row for the user. The test reads that as the
  // Library.
  const auto state = database().query(
      "SELECT s.is_active FROM games g JOIN collection_user_state s ON s.collection_id = g.collection_id "
      "AND s.user_id = $2::bigint WHERE g.id = $1::bigint",
      {copy, p.user.id});
  ASSERT_EQ(state.rows(), 1);
  EXPECT_FALSE(state.boolean(0, 0)) << "working copies live in the Library";

  // The first save creates the model collection. Its id is then set as the repertoire's
  // model_collection_id, and a second save only reports "already".
  const auto saved = ok(send(p.user, "POST", "/repertoire-tasks/" + task + "/save-to-model"));
  EXPECT_EQ(saved.at("created"), json::value(true));
  const auto model = database().query("SELECT model_collection_id::text FROM collections WHERE id = $1::bigint", {p.repertoire});
  EXPECT_EQ(model.text(0, 0), str(saved.at("targetId")));
  EXPECT_EQ(ok(send(p.user, "POST", "/repertoire-tasks/" + task + "/save-to-model")).at("already"), json::value(true));
}

// 5,200 games of one day and 100 of the day before: the first search finishes the day it reached and
// says to go on up to the day before; going on checks the rest, none twice.
TEST(RepertoireTasks, SearchesCheckTheMostRecentGamesAndContinueWithoutRepeatsOrGaps) {
  Player p("Sven Searcher");
  // With a depth of 2 moves (4 plies), every 1. e4 e5 2. Nf3 Nc6 game is reviewed at 2...Nc6.
  setPreferences(p.user, object{{"repMoveDepth", 2}});
  std::string pgn;
  // 5200 games on 2024.05.10, 100 games on 2024.05.09 and one undated game: 5301 games, imported
  // without the check, so no tasks exist yet.
  for (int i = 0; i < 5200; ++i) pgn += game("Sven " + std::to_string(i), "A", "2024.05.10", "1. e4 e5 2. Nf3 Nc6 *");
  for (int i = 0; i < 100; ++i) pgn += game("Sven " + std::to_string(i), "B", "2024.05.09", "1. e4 e5 2. Nf3 Nc6 *");
  pgn += game("Undated", "C", "????.??.??", "1. e4 e5 *");
  EXPECT_EQ(importGames(p.user, p.games, pgn, "").at("imported").as_int64(), 5301);

  // 5201 of 5301 are checked: the 5200 games of the newest day plus the undated one. The 100 games
  // of the day before are left, so continueTo names 2024-05-09.
  const auto first = ok(send(p.user, "POST", "/repertoire-tasks/scan", object{{"collectionId", p.games}}));
  EXPECT_EQ(first.at("total").as_int64(), 5301);
  EXPECT_EQ(first.at("scanned").as_int64(), 5201);
  EXPECT_EQ(first.at("truncated"), json::value(true));
  EXPECT_EQ(str(first.at("continueTo")), "2024-05-09");
  EXPECT_EQ(first.at("depth").as_double(), 2.0);
  EXPECT_EQ(first.at("created").as_int64(), 5201);
  // Passing continueTo as dateTo limits the search to the 100 games left. It checks all of them
  // without reaching the first search's games again.
  const auto rest = ok(send(p.user, "POST", "/repertoire-tasks/scan",
                            object{{"collectionId", p.games}, {"dateTo", first.at("continueTo")}}));
  EXPECT_EQ(rest.at("total").as_int64(), 100);
  EXPECT_EQ(rest.at("scanned").as_int64(), 100);
  EXPECT_EQ(rest.at("truncated"), json::value(false));
  EXPECT_EQ(rest.at("created").as_int64(), 100);
  // Every game made a task, but the list returns at most 500 of them.
  EXPECT_EQ(ok(send(p.user, "GET", "/repertoire-tasks/count")).at("open").as_int64(), 5301);
  EXPECT_EQ(tasks(p.user).size(), 500u) << "the list stops at 500";

  // A range with nothing in it, and no repertoire but the searched collection.
  const auto empty = ok(send(p.user, "POST", "/repertoire-tasks/scan",
                             object{{"collectionId", p.games}, {"dateFrom", "2030-01-01"}, {"dateTo", "2030-12-31"}}));
  EXPECT_EQ(empty.at("total").as_int64(), 0);
  // The searched collection is left out as a repertoire, so a repertoire searched on its own
  // matches nothing.
  const auto own = ok(send(p.user, "POST", "/repertoire-tasks/scan", object{{"collectionId", p.repertoire}}));
  EXPECT_EQ(own.at("scanned").as_int64(), 0) << "the searched collection is no repertoire to itself";
}

TEST(RepertoireTasks, SearchesRefuseWhatCannotBeSearched) {
  Player p("Rita Refused");
  const std::string history = makeCollection(p.user, "History 2024");
  // Marks the collection as a history year through SQL, which the search must refuse.
  database().query("UPDATE collections SET history_year = 2024 WHERE id = $1::bigint", {history});
  const std::string digest = storedDataDigest();
  struct Case {
    object body;
    int status;
    const char* code;
  };
  // Each refusal has its own code: a reversed range, month 13, a date not in YYYY-MM-DD form, a
  // history collection, and an unknown collection (404).
  const Case cases[] = {
      {{{"collectionId", p.games}, {"dateFrom", "2024-05-10"}, {"dateTo", "2024-05-09"}}, 400, "date_range_reversed"},
      {{{"collectionId", p.games}, {"dateFrom", "2024-13-01"}}, 400, "invalid_date"},
      {{{"collectionId", p.games}, {"dateTo", "10/05/2024"}}, 400, "invalid_date"},
      {{{"collectionId", history}}, 400, "history_collection"},
      {{{"collectionId", "999999999"}}, 404, "collection_not_found"},
  };
  for (const auto& c : cases) {
    const auto a = send(p.user, "POST", "/repertoire-tasks/scan", c.body);
    EXPECT_EQ(a.status, c.status) << json::serialize(c.body);
    EXPECT_EQ(a.code(), c.code) << json::serialize(c.body);
  }
  EXPECT_EQ(storedDataDigest(), digest);
}

TEST(RepertoireTasks, FailedTrainingLinesMakeOrExtendTheOpenReview) {
  Player p("Fede Failed");
  // The repertoire game has two leaves, c4 after 1...d5 and c4 after 1...Nf6.
  const std::string game = storeGame(p.repertoire, "[White \"R\"]\n[Black \"?\"]\n\n1. d4 d5 (1... Nf6 2. c4) 2. c4 *");
  const auto nodes = moves(p.user, game);
  // A node is found by its SAN and its parent's id, with "" as the parent of the first move.
  // Chaining finds the leaf reached by d4, d5, c4.
  const std::string d5c4 = str(findNode(nodes, "c4", str(findNode(nodes, "d5", str(findNode(nodes, "d4", "")->at("id")))->at("id")))->at("id"));
  const std::string nf6c4 = str(findNode(nodes, "c4", str(findNode(nodes, "Nf6", str(findNode(nodes, "d4", "")->at("id")))->at("id")))->at("id"));
  // Each attempt fails exactly one leaf.
  auto attempt = [&](const std::string& leaf) {
    return ok(send(p.user, "POST", "/training/games/" + game + "/attempt",
                   object{{"success", false}, {"correctMoves", 2}, {"wrongMoves", 1}, {"linesTrained", 2},
                          {"linesTotal", 2}, {"lineBased", true}, {"failedLeafIds", array{leaf}}}));
  };
  // Three failures, one of them repeated, make one open review-failed task. Each leaf is kept
  // once, in the order of its first failure.
  attempt(d5c4);
  attempt(nf6c4);
  attempt(d5c4);
  auto open = tasks(p.user);
  ASSERT_EQ(open.size(), 1u);
  const object review = open.at(0).as_object();
  EXPECT_EQ(str(review.at("kind")), "review-failed");
  EXPECT_EQ(str(review.at("game").at("id")), game);
  EXPECT_EQ(str(review.at("database").at("id")), p.repertoire);
  EXPECT_EQ(review.at("payload").at("failedLeafIds"), (array{d5c4, nf6c4}));
  // Failed lines are stored as UCI moves from the start to each failed leaf.
  EXPECT_EQ(review.at("payload").at("failedLines"), (array{array{"d2d4", "d7d5", "c2c4"}, array{"d2d4", "g8f6", "c2c4"}}));

  // Once it is done, the next failure opens a new review; an attempt without failures makes none.
  ok(send(p.user, "PATCH", "/repertoire-tasks/" + str(review.at("id")), object{{"status", "done"}}));
  // An attempt with no failed leaves opens nothing.
  ok(send(p.user, "POST", "/training/games/" + game + "/attempt",
          object{{"success", true}, {"correctMoves", 3}, {"wrongMoves", 0}, {"linesTrained", 2}, {"linesTotal", 2},
                 {"lineBased", true}}));
  EXPECT_TRUE(tasks(p.user).empty());
  // The review is done, so this failure opens a new task holding only its own leaf.
  attempt(nf6c4);
  open = tasks(p.user);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_NE(str(open.at(0).at("id")), str(review.at("id")));
  EXPECT_EQ(open.at(0).at("payload").at("failedLeafIds"), (array{nf6c4}));
}

// A repertoire of both colours: each game is asked from the side the user played, found by the name
// given, else by the configured names, else by the side that branches less along the game.
TEST(RepertoireReview, EachGameIsAskedFromItsOwnSide) {
  const auto user = gameUser("Rosa Reviewer");
  // One collection serves as both a White and a Black repertoire.
  const std::string rep = collectionWithUses(user, "Both", "{repertoire_white,repertoire_black}");
  storeGame(rep, "[White \"R\"]\n[Black \"?\"]\n\n1. e4 e5 (1... c5 2. Nf3) (1... e6 2. d4) 2. Nf3 *");
  // The Black side answers 2. c4 with e6, 2. Nf3 with g6 and 2. Bg5 with Ne4.
  storeGame(rep, "[White \"?\"]\n[Black \"R\"]\n\n1. d4 Nf6 2. c4 (2. Nf3 g6) (2. Bg5 Ne4) e6 *");
  const std::string played = makeCollection(user, "Played");
  storeGame(played, "[White \"Rosa\"]\n[Black \"X\"]\n[Result \"1-0\"]\n\n1. e4 e5 2. Bc4 *");    // Rosa left (White)
  storeGame(played, "[White \"Y\"]\n[Black \"Rosa\"]\n[Result \"0-1\"]\n\n1. d4 Nf6 2. c4 d5 *");  // Rosa left (Black)
  storeGame(played, "[White \"Y\"]\n[Black \"Rosa\"]\n[Result \"1/2-1/2\"]\n\n1. d4 Nf6 2. Nc3 *");  // the opponent left
  storeGame(played, "[White \"Rosa\"]\n[Black \"Z\"]\n\n1. e4 c5 2. Nf3 *");                      // followed
  auto review = [&](const object& body) { return ok(send(user, "POST", "/coverage/repertoire-review", body)); };
  // The surrounding spaces in " Rosa " do not stop her games from being matched.
  const auto a = review(object{{"repertoireId", rep}, {"reviewCollectionId", played}, {"playerName", " Rosa "}});
  EXPECT_EQ(a.at("analyzed").as_int64(), 4);
  EXPECT_EQ(a.at("summary").at("totalGames").as_int64(), 4);
  EXPECT_EQ(a.at("summary").at("userDeviated").as_int64(), 2);
  EXPECT_EQ(a.at("summary").at("followedFully").as_int64(), 1);
  // deviationPly counts plies from 1. Traced games: in 1. e4 e5 2. Bc4, Bc4 is ply 3 with 2
  // followed. In 1. d4 Nf6 2. c4 d5, d5 is ply 4 with 3 followed, e6 being held. 2. Nc3 is the
  // opponent's ply 3 with 2 followed. 1. e4 c5 2. Nf3 follows all 3 plies.
  EXPECT_EQ(a.at("summary").at("avgFollowedPlies").as_double(), 2.5);  // (2 + 3 + 2 + 3) / 4
  std::multiset<std::string> rows;
  for (const auto& g : a.at("games").as_array())
    rows.insert(str(g.at("whoLeft")) + " " + str(g.at("playedSan")) + " " +
                (g.at("deviationPly").is_null() ? "-" : std::to_string(g.at("deviationPly").as_int64())) + " " +
                std::to_string(g.at("followedPlies").as_int64()));
  // The fully followed game has a null playedSan, which str makes "". Hence the double space in
  // "none  - 3".
  EXPECT_EQ(rows, (std::multiset<std::string>{"user Bc4 3 2", "user d5 4 3", "opponent Nc3 3 2", "none  - 3"}));
  // Without a name the side comes from the tree: the Black game branches on White's moves.
  const auto b = review(object{{"repertoireId", rep}, {"reviewCollectionId", played}});
  EXPECT_EQ(b.at("summary").at("userDeviated").as_int64(), 2) << json::serialize(b);

  const std::string digest = storedDataDigest();
  // A plain collection given as the repertoire is refused with not_repertoire.
  EXPECT_EQ(send(user, "POST", "/coverage/repertoire-review", object{{"repertoireId", played}, {"reviewCollectionId", played}}).code(),
            "not_repertoire");
  // A request without a reviewCollectionId is refused with 400.
  EXPECT_EQ(send(user, "POST", "/coverage/repertoire-review", object{{"repertoireId", rep}}).status, 400);
  EXPECT_EQ(storedDataDigest(), digest);
}

// Games are read only as far as walks usually go; one still in the repertoire there is read further.
TEST(RepertoireReview, LinesDeeperThanTheFirstReadAreFollowedToTheirEnd) {
  const auto user = gameUser("Dora Deep");
  const std::string rep = collectionWithUses(user, "Breyer", "{repertoire_white}");
  // to17 holds 34 plies, so a departure at move 18 for White is ply 35.
  const std::string to17 =
      "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O Be7 6. Re1 b5 7. Bb3 d6 8. c3 O-O 9. h3 Nb8 10. d4 Nbd7 "
      "11. Nbd2 Bb7 12. Bc2 Re8 13. Nf1 Bf8 14. Ng3 g6 15. a4 c5 16. d5 c4 17. Bg5 h6";
  const std::string line = to17 + " 18. Be3 Nc5 19. Qd2 h5 20. Bg5 Be7";  // 40 plies
  storeGame(rep, "[White \"R\"]\n[Black \"?\"]\n\n" + line + " *");
  const std::string played = makeCollection(user, "Played");
  // Going past the repertoire's last ply is no departure: all 40 plies are followed.
  storeGame(played, "[White \"Dora\"]\n[Black \"X\"]\n\n" + line + " 21. Nh2 *");  // on past the line's end
  storeGame(played, "[White \"Dora\"]\n[Black \"Y\"]\n\n" + to17 + " 18. Bd2 *");  // left at ply 35
  storeGame(played, "[White \"Dora\"]\n[Black \"Z\"]\n\n" + line + " *");          // the whole line
  // Records whose first kilobytes hold a few moves only: a long comment, long variations first.
  const std::string comment = "{" + std::string(3000, 'c') + "}";
  // substr(6) drops "1. e4 ", so the moves go on from 1...e5 after the comment.
  storeGame(played, "[White \"Dora\"]\n[Black \"V\"]\n\n1. e4 " + comment + " " + to17.substr(6) + " 18. Bd2 *");
  std::string sideLines;
  // Forty 1...c5 variations, each with its own comment, come before the main line goes on.
  for (int i = 0; i < 40; ++i) sideLines += " (1... c5 2. Nf3 d6 3. d4 cxd4 4. Nxd4 Nf6 5. Nc3 a6 { line " + std::to_string(i) + " })";
  // substr(9) drops "1. e4 e5 ", so 2. Nf3 follows straight after the variations.
  storeGame(played, "[White \"Dora\"]\n[Black \"W\"]\n\n1. e4 e5" + sideLines + " " + to17.substr(9) + " 18. Bd2 *");
  // The same variations, but the main line leaves at 3. Bc4, the 5th ply, with 4 followed.
  storeGame(played, "[White \"Dora\"]\n[Black \"U\"]\n\n1. e4 e5" + sideLines + " 2. Nf3 Nc6 3. Bc4 *");
  const auto a = ok(send(user, "POST", "/coverage/repertoire-review",
                         object{{"repertoireId", rep}, {"reviewCollectionId", played}, {"playerName", "Dora"}}));
  std::multiset<std::string> rows;
  for (const auto& g : a.at("games").as_array())
    rows.insert(str(g.at("whoLeft")) + " " + str(g.at("playedSan")) + " " +
                (g.at("deviationPly").is_null() ? "-" : std::to_string(g.at("deviationPly").as_int64())) + " " +
                std::to_string(g.at("followedPlies").as_int64()));
  // Read no further than the first plies, the games would follow 16 and leave nowhere.
  EXPECT_EQ(rows, (std::multiset<std::string>{"none  - 40", "user Bd2 35 34", "none  - 40", "user Bd2 35 34",
                                               "user Bd2 35 34", "user Bc4 5 4"}));
}

}  // namespace
}  // namespace vesklar::test
