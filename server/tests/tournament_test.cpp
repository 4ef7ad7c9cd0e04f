// The tournament table: points, the tie-break, shared ranks and the cross table's results, first
// as a rule over games and then through GET /games/{id}/tournament.

#include <gtest/gtest.h>

#include "game_fixtures.h"
#include "games/tournament.h"
#include "stored_games.h"
#include "support.h"

namespace vesklar::test {
namespace {

using games::TournamentGame;

// Only the row members that the rule tests compare. The defaulted == lets EXPECT_EQ compare whole
// tables, and leaving out `results` keeps the opponent indexes out of that comparison.
struct Standing {
  std::string name;
  double points, sonnebornBerger;
  int rank, played;
  std::optional<int> elo;
  bool operator==(const Standing&) const = default;
};

// Lets gtest print a mismatched Standing in one line, with "-" when there is no Elo.
std::ostream& operator<<(std::ostream& out, const Standing& s) {
  return out << s.name << " " << s.points << "/" << s.played << " sb " << s.sonnebornBerger << " rank " << s.rank
             << " elo " << (s.elo ? std::to_string(*s.elo) : "-");
}

// Builds a game with a fresh id "1", "2", … from a static counter, so ids stay distinct across
// every test in the process. The last member is left empty.
TournamentGame game(std::string white, std::string black, std::string result, std::optional<int> whiteElo = {},
                    std::optional<int> blackElo = {}) {
  static int next = 0;
  return {std::to_string(++next), std::move(white), std::move(black), std::move(result), whiteElo, blackElo, std::nullopt};
}

// In the round robin, A = 1+½+0 = 1.5, B = 2, C = 1 and D = 1.5. Sonneborn-Berger adds the points
// of each beaten opponent and half those of each drawn one, so A gets 2 (B) + 0.5 (C) = 2.5 and D
// gets 0.5 (C) + 1.5 (A) = 2. That parts A from D. A's two Elos are 2400 and 2450, and 2450 is
// expected.
TEST(TournamentTable, PointsTieBreakAndRanks) {
  struct Case {
    const char* what;
    std::vector<TournamentGame> games;
    std::vector<Standing> table;
  };
  // In the second case, X and Y each draw a 0.5 player, giving sb 0.25 and a shared rank 1. Z's
  // unfinished game gives 0 played, and Z's rank skips to 3. In the third case, "?", "" and
  // A-against-A drop out, so B's win over a 0-point A gives sb 0.
  const std::vector<Case> cases = {
      {"a round robin of four: equal points are parted by the tie-break",
       {game("A", "B", "1-0", 2400), game("C", "D", "1/2-1/2"), game("A", "C", "1/2-1/2", 2450), game("B", "D", "1-0"),
        game("A", "D", "0-1"), game("B", "C", "1-0")},
       {{"B", 2, 2.5, 1, 3, {}}, {"A", 1.5, 2.5, 2, 3, 2450}, {"D", 1.5, 2, 3, 3, {}}, {"C", 1, 1.5, 4, 3, {}}}},
      {"players equal on both share the rank, in name order",
       {game("Y", "X", "1/2-1/2"), game("Z", "X", "*")},
       {{"X", 0.5, 0.25, 1, 1, {}}, {"Y", 0.5, 0.25, 1, 1, {}}, {"Z", 0, 0, 3, 0, {}}}},
      {"unknown players and games against oneself are not counted",
       {game("?", "A", "0-1"), game("", "A", "0-1"), game("A", "A", "1-0"), game("A", "B", "0-1")},
       {{"B", 1, 0, 1, 1, {}}, {"A", 0, 0, 2, 1, {}}}},
      {"no games, no players", {}, {}},
  };
  // Projects each row onto a Standing, dropping the cross table's results.
  for (const auto& c : cases) {
    std::vector<Standing> got;
    for (const auto& p : games::tournamentTable(c.games))
      got.push_back({p.name, p.points, p.sonnebornBerger, p.rank, p.played, p.elo});
    EXPECT_EQ(got, c.table) << c.what;
  }
}

// A and M both have 0.5 points and sb 0.25 from their mutual draw. They therefore share a rank and
// fall into name order, which places Z, A, M at indexes 0, 1, 2.
TEST(TournamentTable, ResultsNameOpponentsByTheirPlaceInTheTable) {
  // Z ends first, so the results of A must point at index 0 for Z.
  const auto table = games::tournamentTable({game("A", "Z", "0-1"), game("A", "M", "1/2-1/2"), game("Z", "M", "*")});
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].name, "Z");
  EXPECT_EQ(table[1].name, "A");
  EXPECT_EQ(table[2].name, "M");
  ASSERT_EQ(table[1].results.size(), 2u);
  EXPECT_EQ(table[1].results[0].opponent, 0u);
  EXPECT_TRUE(table[1].results[0].white);
  EXPECT_EQ(table[1].results[0].score, 0.0);
  EXPECT_EQ(table[1].results[1].opponent, 2u);
  EXPECT_EQ(table[1].results[1].score, 0.5);
  ASSERT_EQ(table[0].results.size(), 2u);
  EXPECT_EQ(table[0].results[1].opponent, 2u);
  EXPECT_FALSE(table[0].results[1].score.has_value());  // unfinished: shown, not counted
  EXPECT_EQ(table[0].played, 1);
}

// as_string throws on a non-string, which fails the test instead of comparing an empty name.
std::string str(const boost::json::value& v) { return std::string(v.as_string()); }

// Minimal PGN with the tags the event grouping reads. The result is repeated as the movetext
// terminator.
std::string pgn(const std::string& event, const std::string& round, const std::string& white, const std::string& black,
                const std::string& result) {
  return "[Event \"" + event + "\"]\n[Round \"" + round + "\"]\n[White \"" + white + "\"]\n[Black \"" + black +
         "\"]\n[Result \"" + result + "\"]\n\n1. e4 e5 " + result;
}

// Of the six games stored, only three count. The other event, the game in the other collection and
// the deleted game are left out. Kim scores 1 + 1 = 2. Lee and Mo each have ½, with equal sb from
// their draw, so they fall into name order.
TEST(TournamentTable, ServedForAGameOfTheEvent) {
  const auto user = gameUser("Carla Tournament");
  const auto stranger = gameUser("Dani Stranger");
  const std::string collection = makeCollection(user, "Club");
  const std::string other = makeCollection(user, "Elsewhere");
  const std::string first = storeGame(collection, pgn("Club Ch", "1", "Kim", "Lee", "1-0"));
  storeGame(collection, pgn("Club Ch", "2", "Lee", "Mo", "1/2-1/2"));
  storeGame(collection, pgn("Club Ch ", "10", "Mo", "Kim", "0-1"));  // the same event, spaces aside
  storeGame(collection, pgn("Other Open", "1", "Mo", "Kim", "1-0"));
  storeGame(other, pgn("Club Ch", "3", "Mo", "Kim", "1-0"));
  const std::string deleted = storeGame(collection, pgn("Club Ch", "3", "Mo", "Lee", "1-0"));
  ASSERT_EQ(call("DELETE", api("/games/" + deleted), nullptr, user.token).status, 200);

  auto answer = call("GET", api("/games/" + first + "/tournament"), nullptr, user.token);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(str(answer.json.at("event")), "Club Ch");
  // The answer's game count is the three games of the event.
  EXPECT_EQ(answer.json.at("games").as_int64(), 3);
  const auto& players = answer.json.at("players").as_array();
  ASSERT_EQ(players.size(), 3u);
  std::vector<std::string> names;
  for (const auto& p : players) names.push_back(str(p.at("name")));
  EXPECT_EQ(names, (std::vector<std::string>{"Kim", "Lee", "Mo"}));
  EXPECT_EQ(players[0].at("points").to_number<double>(), 2.0);
  // Kim's results in round order: round 1 against Lee (white), round 10 against Mo (black).
  const auto& kim = players[0].at("results").as_array();
  ASSERT_EQ(kim.size(), 2u);
  EXPECT_EQ(str(kim[0].at("round")), "1");
  // Opponents are indexes into `players`: 1 is Lee and 2 is Mo.
  EXPECT_EQ(kim[0].at("opponent").as_int64(), 1);
  EXPECT_EQ(str(kim[0].at("color")), "white");
  EXPECT_EQ(str(kim[1].at("round")), "10");
  EXPECT_EQ(kim[1].at("opponent").as_int64(), 2);
  EXPECT_EQ(str(kim[1].at("color")), "black");
  EXPECT_EQ(kim[1].at("score").to_number<double>(), 1.0);

  // A game without an Event tag has no tournament to build.
  const std::string noEvent = storeGame(collection, "[White \"Kim\"]\n[Black \"Lee\"]\n\n1. d4 *");
  EXPECT_EQ(call("GET", api("/games/" + noEvent + "/tournament"), nullptr, user.token).code(), "no_event");
  // Someone without access gets 404 rather than a refusal that would reveal the game exists.
  EXPECT_EQ(call("GET", api("/games/" + first + "/tournament"), nullptr, stranger.token).status, 404);
}

}  // namespace
}  // namespace vesklar::test
