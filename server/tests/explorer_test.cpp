// The opening explorer against the shared corpus: what the server counts for a position must be what
// the chess core's own reading of the PGN files gives, and the games it lists for a move must be the
// games it counted. Then its scopes, roles and bad input.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <functional>
#include <map>
#include <set>

#include <thread>

#include "game_fixtures.h"
#include "games/explorer.h"
#include "games/game_record.h"
#include "games/tree_store.h"
#include "stored_games.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/pgn_reader.h"
#include "vesklar/chess/position.h"

namespace vesklar::test {
namespace {

namespace json = boost::json;

// Tests the position explorer through its HTTP routes and, for stored counts, by calling the
// library directly. corpus() stores every PGN file of the corpus, plus one game with variations,
// in one collection and records each position every game passes with the move played there.
// expectedAt() turns that record into the tallies a position should show, positionCases() picks
// the positions, and expectStatsLikeTheCorpus() compares the server's stats with them. The other
// HTTP tests build small collections of their own. The stored-count tests read with a threshold of
// 0 to make the library store a position's counts, or with kNeverStore to leave them alone, and
// check each change with storedAgainstRecount().
std::uint64_t keyOfFen(const std::string& fen) {
  chess::Position pos;
  if (!pos.setFen(chess::completeFen(fen))) throw std::runtime_error("bad FEN " + fen);
  return pos.key();
}

// One corpus game as the chess core reads it: its result, and per position it passes through the
// moves played there (empty text at a line end) and whether on the main line.
struct ReadGame {
  // id is the game id insertGame returned for the stored copy, so the server's listings can be
  // compared with it; result is the Result header's text as read.
  std::string id, result;
  struct Visit {
    // Zobrist-style key from chess::Position::key(), the same value keyOfFen gives, so positions
    // reached by different move orders share one key.
    std::uint64_t key;
    // UCI of the move played from this position, or empty when a line ends here.
    std::string uci;
    // Copied from the node's isMainLine; for a line end it is the flag of the node that ended the
    // line.
    bool main;
  };
  // In node order; a position can appear several times, by repetition or by being passed on
  // several lines.
  std::vector<Visit> visits;
};

struct Corpus {
  Account owner;
  std::string collection;
  // One entry per game, in the order the files (sorted) and then the extra game were read.
  std::vector<ReadGame> games;
  std::map<std::uint64_t, std::string> fens;  // a FEN of each position the games pass through
};

// The whole corpus stored in one collection, read once per test binary.
const Corpus& corpus() {
  // A function-local static, so the corpus is inserted once per test binary and every later test
  // reads the same collection and game ids.
  static const Corpus c = [] {
    Corpus out;
    out.owner = gameUser("Explorer Owner");
    out.collection = makeCollection(out.owner, "Corpus");
    const std::string dir = corpusDir();
    // Without a corpus directory there are no games, but the owner and collection already exist;
    // the tests that need the corpus skip before reading it.
    if (dir.empty()) return out;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().extension() == ".pgn") files.push_back(entry.path().string());
    // Sorting the paths fixes the insertion order, and with it the game ids and the tie-breaks in
    // mostPlayed, from run to run.
    std::sort(files.begin(), files.end());
    auto& db = database();
    // All inserts run in one transaction on the shared connection and are committed together after
    // the last text.
    db.query("BEGIN");
    // The corpus's games have no variations: one game more with a line of its own in a variation.
    const std::string varied =
        "[White \"Var, A\"]\n[Black \"Iant, B\"]\n[Result \"1-0\"]\n\n"
        "1. e4 e5 2. Nf3 (2. Qh5 Nc6 3. Bc4 Nf6 (3... g6) 4. Qxf7# 1-0) Nc6 3. Bb5 1-0";
    std::vector<std::string> texts;
    for (const auto& file : files) texts.push_back(readFile(file));
    texts.push_back(varied);
    for (const auto& text : texts) {
      chess::PgnStreamReader reader({}, chess::PgnEncoding::Auto, [&](chess::PgnGame& game) {
        const auto headers = games::headersFromPgn(game);
        const auto nodes = chess::pgnNodesToList(game);
        ReadGame g;
        g.id = games::insertGame(db, out.collection, headers, nodes).gameId;
        g.result = headers.result;
        // byId lets a node find its parent's FEN; parents collects every node with a child, so the
        // nodes missing from it are where lines end.
        std::map<std::string, const chess::Node*> byId;
        std::set<std::string> parents;
        for (const auto& n : nodes) {
          byId[n.id] = &n;
          if (n.parentId) parents.insert(*n.parentId);
        }
        const std::uint64_t start = keyOfFen(game.startingFen);
        out.fens.emplace(start, chess::completeFen(game.startingFen));
        // emplace keeps the first FEN stored for a key, so a position met again with other move
        // counters keeps its first FEN.
        for (const auto& n : nodes) out.fens.emplace(keyOfFen(n.fen), chess::completeFen(n.fen));
        // A game without moves still passes its starting position; it counts as a main-line line
        // end there.
        if (nodes.empty()) g.visits.push_back({start, "", true});
        for (const auto& n : nodes) {
          // A node without a parent starts from the game's starting position, whether it is the
          // first main-line move or a variation from the start.
          const std::uint64_t before = n.parentId ? keyOfFen(byId.at(*n.parentId)->fen) : start;
          g.visits.push_back({before, n.moveUci, n.isMainLine});
          // A leaf adds the position after its move with empty UCI. In the extra game, 3... g6
          // ends its variation, so the position after g6 is recorded with main false and no move.
          if (!parents.count(n.id)) g.visits.push_back({keyOfFen(n.fen), "", n.isMainLine});
        }
        out.games.push_back(std::move(g));
        return true;
      });
      reader.feed(text.data(), text.size());
      reader.finish();
    }
    db.query("COMMIT");
    return out;
  }();
  return c;
}

// Counts games by the Result text; any other text, such as "*", adds to games but to none of
// white, draws or black.
struct Tally {
  long long games = 0, white = 0, draws = 0, black = 0;
  // Each comparison adds 1 or 0. "1-0" gives white 1, "0-1" black 1, "1/2-1/2" draws 1.
  void add(const std::string& result) {
    ++games;
    white += result == "1-0";
    black += result == "0-1";
    draws += result == "1/2-1/2";
  }
};

// What the corpus says about a position: games reaching it, and per move (UCI) the games that played it.
struct Expected {
  Tally total;
  std::map<std::string, Tally> moves;
  // Game ids per move, for comparison with the games route's listings.
  std::map<std::string, std::set<std::string>> gamesOfMove;
};

// With anyLine false only main-line visits count, so a position reached only in a variation is not
// reached at all.
Expected expectedAt(const Corpus& c, std::uint64_t key, bool anyLine) {
  Expected e;
  for (const auto& g : c.games) {
    bool reached = false;
    // A set, so a game that plays the same move twice at the key counts once for it. A game that
    // plays two moves there counts once for each: the extra game, asked after 1. e4 e5 2. Nf3 with
    // any line, counts for b8c6 and for d1h5 but once in the total.
    std::set<std::string> played;
    for (const auto& v : g.visits) {
      if (v.key != key || !(v.main || anyLine)) continue;
      reached = true;
      if (!v.uci.empty()) played.insert(v.uci);
    }
    if (reached) e.total.add(g.result);
    for (const auto& uci : played) {
      e.moves[uci].add(g.result);
      e.gamesOfMove[uci].insert(g.id);
    }
  }
  return e;
}

// Percent-encodes each byte except letters, digits, '-', '.' and '_'. A FEN's '/' becomes %2F and
// a space %20. buf holds "%XX" plus the terminator.
std::string encoded(const std::string& text) {
  std::string out;
  for (unsigned char ch : text) {
    if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_') out += static_cast<char>(ch);
    else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", ch);
      out += buf;
    }
  }
  return out;
}

Answer explorer(const std::string& route, const Account& as, const std::string& query) {
  // GET on /positions/<route> with the query as given, sent with the caller's token so the server
  // applies that account's roles.
  return call("GET", api("/positions/" + route + "?" + query), nullptr, as.token);
}

// A position found in the corpus reading: the key of the first visit for which `pick` holds, and a
// FEN of it from a stored node.
struct Found {
  // Key 0 with an empty FEN means nothing matched; callers check the FEN, not the key.
  std::uint64_t key = 0;
  std::string fen;
};

// A FEN of each position the corpus reading passed through.
const std::map<std::uint64_t, std::string>& fensByKey() { return corpus().fens; }

// Positions chosen for what they test: by FEN, or the most played one the corpus has of a kind.
Found mostPlayed(const Corpus& c, const std::function<bool(const ReadGame&, std::uint64_t key)>& pick) {
  // Number of games per key for which pick held.
  std::map<std::uint64_t, int> counts;
  for (const auto& g : c.games) {
    std::set<std::uint64_t> seen;
    for (const auto& v : g.visits)
      if (seen.insert(v.key).second && pick(g, v.key)) ++counts[v.key];
  }
  Found best;
  int most = 0;
  for (const auto& [key, n] : counts)
    if (n > most) most = n, best.key = key;
  // The FEN is filled only when some game matched. Otherwise it stays empty and the tests' ASSERT
  // on it fails with the case's name.
  if (most) best.fen = fensByKey().at(best.key);
  return best;
}

// Counts the main-line moves this game played from the key. A value above 1 means the game stood
// at the position twice on its main line and moved on each time.
int mainVisits(const ReadGame& g, std::uint64_t key) {
  int n = 0;
  for (const auto& v : g.visits) n += v.key == key && v.main && !v.uci.empty();
  return n;
}

// find picks the position; anyLine goes both to expectedAt and into the query, so the server and
// the corpus reading look at the same lines.
struct PositionCase {
  const char* name;
  std::function<Found(const Corpus&)> find;
  bool anyLine;
  bool reached;  // the corpus has games at it in the lines asked
};

// Positions some game reaches on its main line.
const std::set<std::uint64_t>& mainLineKeys(const Corpus& c) {
  // Built once from the corpus passed on the first call; every caller passes corpus(), so the set
  // always describes the same games.
  static const std::set<std::uint64_t> keys = [&] {
    std::set<std::uint64_t> out;
    for (const auto& g : c.games)
      for (const auto& v : g.visits)
        if (v.main) out.insert(v.key);
    return out;
  }();
  return keys;
}

// The FEN is kept as written for the query, and only the key goes through completeFen.
Found byFen(const std::string& fen) { return {keyOfFen(fen), fen}; }

const std::vector<PositionCase>& positionCases() {
  // Static, so the lambdas and their searches are built once, although find runs again on every
  // call.
  static const std::vector<PositionCase> cases = {
      {"start", [](const Corpus&) { return byFen(std::string(chess::START_FEN)); }, false, true},
      {"Ruy Lopez", [](const Corpus&) { return byFen("r1bqkbnr/pppp1ppp/2n5/1B2p3/4P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 3 3"); },
       false, true},
      // Queen's Gambit Declined, reached by 3.Nc3 Nf6 and by 2...Nf6 3.Nc3 alike.
      {"transposition",
       [](const Corpus&) { return byFen("rnbqkb1r/ppp2ppp/4pn2/3p4/2PP4/2N5/PP2PPPP/R1BQKBNR w KQkq - 2 4"); }, false,
       true},
      {"repetition",
       [](const Corpus& c) { return mostPlayed(c, [](const ReadGame& g, std::uint64_t k) { return mainVisits(g, k) > 1; }); },
       false, true},
      {"last position",
       [](const Corpus& c) {
         // A main-line line end at a position from which the same game's main line never moves.
         // The start is excluded because a game without moves ends there.
         return mostPlayed(c, [](const ReadGame& g, std::uint64_t k) {
           if (k == keyOfFen(std::string(chess::START_FEN))) return false;
           for (const auto& v : g.visits)
             if (v.key == k && v.main && v.uci.empty()) return mainVisits(g, k) == 0;
           return false;
         });
       },
       false, true},
      {"variation only, main lines",
       [](const Corpus& c) {
         // Positions no game reaches on its main line. Asked for main lines only, the corpus has
         // no games there, so reached is false. The any-line case below asks the same position and
         // expects games.
         return mostPlayed(c, [&](const ReadGame&, std::uint64_t k) { return !mainLineKeys(c).count(k); });
       },
       false, false},
      {"variation only, any line",
       [](const Corpus& c) {
         return mostPlayed(c, [&](const ReadGame&, std::uint64_t k) { return !mainLineKeys(c).count(k); });
       },
       true, true},
  };
  return cases;
}

void expectTally(const json::object& o, const Tally& t, const std::string& what) {
  // Move rows name the game count "count" and the position's tally names it "total"; one helper
  // checks both shapes.
  EXPECT_EQ(o.at(o.contains("count") ? "count" : "total").to_number<long long>(), t.games) << what;
  EXPECT_EQ(o.at("white").to_number<long long>(), t.white) << what;
  EXPECT_EQ(o.at("draws").to_number<long long>(), t.draws) << what;
  EXPECT_EQ(o.at("black").to_number<long long>(), t.black) << what;
}

// Checks one position's moves table against the corpus reading.
void expectStatsLikeTheCorpus(const PositionCase& pc) {
  const Corpus& c = corpus();
  const Found found = pc.find(c);
  // ASSERT in a helper returns only from the helper, so the test's loop goes on to the next case.
  ASSERT_FALSE(found.fen.empty()) << pc.name << ": the corpus has no such position";
  const Expected want = expectedAt(c, found.key, pc.anyLine);
  // Guards the case itself. If the corpus changes so a chosen position is no longer (or is now)
  // reached, this fails before the server's answer is judged.
  EXPECT_EQ(want.total.games > 0, pc.reached) << pc.name << ": the case does not hold in the corpus";
  const auto answer = explorer("stats", c.owner,
                               "fen=" + encoded(found.fen) + "&databaseIds=" + c.collection +
                                   (pc.anyLine ? "&anyLine=true" : ""));
  ASSERT_EQ(answer.status, 200) << pc.name << ": " << answer.body;
  const auto& stats = answer.json.as_object();
  expectTally(stats, want.total, std::string(pc.name) + " total");
  // found must follow whether any game reached the position in the lines asked.
  EXPECT_EQ(stats.at("found").as_bool(), want.total.games > 0) << pc.name;
  const auto& next = stats.at("nextMoves").as_array();
  // Same number of rows as moves played there, and each row must name a played move, so no move is
  // missing or extra.
  EXPECT_EQ(next.size(), want.moves.size()) << pc.name;
  // Starts at the largest value so the first row always passes; after that each row's count may
  // not exceed the one above it.
  long long previous = std::numeric_limits<long long>::max();
  for (const auto& m : next) {
    const auto& row = m.as_object();
    const std::string uci(row.at("uci").as_string());
    ASSERT_TRUE(want.moves.count(uci)) << pc.name << ": " << uci << " was not played here";
    expectTally(row, want.moves.at(uci), std::string(pc.name) + " " + uci);
    EXPECT_FALSE(row.at("san").as_string().empty()) << pc.name << " " << uci;
    EXPECT_LE(row.at("count").to_number<long long>(), previous) << pc.name << ": most played first";
    previous = row.at("count").to_number<long long>();
  }
}

TEST(Explorer, MovesTableCountsWhatTheCorpusHolds) {
  if (corpusDir().empty()) GTEST_SKIP() << "no corpus beside the source tree";
  // Each case reports its own failures under its name, so one failing position does not hide the
  // rest.
  for (const auto& pc : positionCases()) expectStatsLikeTheCorpus(pc);
}

// Every game listed with a move is a game counted for it, and all of them are listed.
TEST(Explorer, GamesOfAMoveAreTheGamesItsRowCounts) {
  if (corpusDir().empty()) GTEST_SKIP() << "no corpus beside the source tree";
  const Corpus& c = corpus();
  const std::string ruy = "r1bqkbnr/pppp1ppp/2n5/1B2p3/4P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 3 3";
  const Expected want = expectedAt(c, keyOfFen(ruy), false);
  // At least two moves, so the per-move lists are seen to split the position's games between them.
  ASSERT_GE(want.moves.size(), 2u);
  for (const auto& [uci, games] : want.gamesOfMove) {
    std::set<std::string> listed;
    long long total = -1;
    // Pages of 100 until a short page. When the games number a multiple of 100, one more request
    // returns an empty page and ends the loop.
    for (int offset = 0;; offset += 100) {
      const auto page = explorer("games", c.owner,
                                 "fen=" + encoded(ruy) + "&databaseIds=" + c.collection + "&move=" + uci +
                                     "&meta=1&limit=100&offset=" + std::to_string(offset));
      ASSERT_EQ(page.status, 200) << page.body;
      // total is read from each page; the last page's value is compared with the game count below.
      total = page.json.at("total").to_number<long long>();
      const auto& rows = page.json.at("games").as_array();
      for (const auto& g : rows) {
        listed.insert(std::string(g.at("gameId").as_string()));
        EXPECT_FALSE(g.at("nextSan").is_null()) << uci;
      }
      if (rows.size() < 100) break;
    }
    // Set equality: every listed game was counted for the move and every counted game was listed,
    // whatever the page order.
    EXPECT_EQ(listed, games) << uci;
    EXPECT_EQ(total, static_cast<long long>(games.size())) << uci;
  }
  // Without a move: every game at the position, the same move named for each by the position's rows.
  const auto all = explorer("games", c.owner, "fen=" + encoded(ruy) + "&databaseIds=" + c.collection + "&meta=1");
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(all.json.at("total").to_number<long long>(), want.total.games);
  // With meta the answer is an object carrying total, cap and games, and cap is 10000 here.
  EXPECT_EQ(all.json.at("cap").to_number<long long>(), 10000);
  // Without limit, one page holds at most 25 games.
  EXPECT_LE(all.json.at("games").as_array().size(), 25u);
}

// Orders of the game list: each column in both directions, unknown values last.
TEST(Explorer, GameListSortsByTheAskedColumn) {
  if (corpusDir().empty()) GTEST_SKIP() << "no corpus beside the source tree";
  const Corpus& c = corpus();
  struct Order {
    const char* sort;
    const char* field;
  };
  // The sort name and the field it orders by differ only for the date, which the rows return as
  // gameDate.
  for (const Order o : {Order{"whiteElo", "whiteElo"}, Order{"blackElo", "blackElo"}, Order{"date", "gameDate"},
                        Order{"result", "result"}}) {
    for (const char* dir : {"asc", "desc"}) {
      const auto page = explorer("games", c.owner,
                                 "fen=" + encoded(std::string(chess::START_FEN)) + "&databaseIds=" + c.collection +
                                     "&limit=100&sort=" + o.sort + "&dir=" + dir);
      ASSERT_EQ(page.status, 200) << page.body;
      // Without meta the games route answers with a bare array of rows.
      const auto& rows = page.json.as_array();
      // Exactly 100 rows, so the start position must have at least 100 corpus games.
      ASSERT_EQ(rows.size(), 100u);
      for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto& a = rows[i - 1].at(o.field);
        const auto& b = rows[i].at(o.field);
        // Once a null is seen every following row may be null, and a null may never come before a
        // known value. This holds for both directions.
        if (b.is_null()) continue;
        ASSERT_FALSE(a.is_null()) << o.sort << " " << dir << ": unknown values go last";
        // Strings, such as results and dates, compare byte by byte; numbers compare as integers.
        if (a.is_string()) {
          const std::string x(a.as_string()), y(b.as_string());
          EXPECT_TRUE(std::string(dir) == "asc" ? x <= y : x >= y) << o.sort << " " << dir << ": " << x << " / " << y;
        } else {
          const auto x = a.to_number<long long>(), y = b.to_number<long long>();
          EXPECT_TRUE(std::string(dir) == "asc" ? x <= y : x >= y) << o.sort << " " << dir << ": " << x << " / " << y;
        }
      }
    }
  }
}

// Encoded start position shared by the tests that ask about the initial board.
const std::string kStart = encoded(std::string(chess::START_FEN));

long long totalOf(const Answer& a) { return a.json.at("total").to_number<long long>(); }

// Who reads what: collections asked by id need a role on each; own games and reference are the active
// collections of that use; the recycle bin counts nowhere.
TEST(Explorer, ScopesReadTheCollectionsTheyName) {
  auto owner = gameUser("Scope Owner");
  auto reader = gameUser("Scope Reader");
  auto stranger = gameUser("Scope Stranger");
  const std::string mine = makeCollection(owner, "Mine");
  const std::string other = makeCollection(owner, "Other");
  auto& db = database();
  // Only "Mine" is marked for own games, so myGames=true reads it and not "Other".
  db.query("UPDATE collections SET uses = '{my_games}' WHERE id = $1::bigint", {mine});
  const std::string a = storeGame(mine, "[White \"Anna\"]\n[Black \"Bo\"]\n[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 1-0");
  storeGame(mine, "[White \"Cy\"]\n[Black \"Anna\"]\n[Result \"0-1\"]\n\n1. e4 c5 0-1");
  storeGame(other, "[White \"Dee\"]\n[Black \"Eve\"]\n[Result \"1/2-1/2\"]\n\n1. d4 d5 1/2-1/2");
  // The reader gets a role on Other only; Mine stays unreadable to them.
  grant(other, reader, "reader");

  struct Case {
    const char* what;
    const Account* as;
    std::string query;
    int status;
    long long total;
  };
  // Totals count games at the start position: Mine holds 2 games, Other 1, so both give 3.
  const std::vector<Case> cases = {
      {"own games", &owner, "myGames=true", 200, 2},
      {"one collection", &owner, "databaseIds=" + other, 200, 1},
      {"two collections", &owner, "databaseIds=" + mine + "," + other, 200, 3},
      {"a reader's collection", &reader, "databaseIds=" + other, 200, 1},
      {"a reader without own games", &reader, "myGames=true", 200, 0},
      {"a stranger's ask", &stranger, "databaseIds=" + other, 404, 0},
      {"one readable, one not", &reader, "databaseIds=" + other + "," + mine, 404, 0},
      {"no such collection", &owner, "databaseIds=999999999", 404, 0},
      {"a player of the collection", &owner, "databaseIds=" + mine + "&player=anna", 200, 2},
      {"a player's colour", &owner, "databaseIds=" + mine + "&player=Anna&playerColor=black", 200, 1},
      {"a name searched for", &owner, "databaseIds=" + mine + "," + other + "&playerSearch=e", 200, 1},
      {"searched as Black", &owner, "databaseIds=" + mine + "," + other + "&playerSearch=an&playerSearchColor=black", 200, 1},
      {"wildcards are plain", &owner, "databaseIds=" + mine + "&playerSearch=%25", 200, 0},
  };
  for (const auto& c : cases) {
    const auto answer = explorer("stats", *c.as, "fen=" + kStart + "&" + c.query);
    ASSERT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    // Refused cases check only the error code, since they carry no total.
    if (c.status != 200) {
      EXPECT_EQ(answer.code(), "collection_not_found") << c.what;
      continue;
    }
    EXPECT_EQ(totalOf(answer), c.total) << c.what;
  }

  // Inactive collections leave the own games; the recycle bin leaves every count and list.
  db.query("INSERT INTO collection_user_state (collection_id, user_id, is_active) VALUES ($1::bigint, $2::bigint, false)",
           {mine, owner.id});
  EXPECT_EQ(totalOf(explorer("stats", owner, "fen=" + kStart + "&myGames=true")), 0);
  // The state row goes first so the next count is about the deleted game alone.
  db.query("DELETE FROM collection_user_state WHERE collection_id = $1::bigint", {mine});
  // Soft-deletes the 1-0 game (1. e4 e5), which leaves only the 0-1 game with 1. e4 c5.
  db.query("UPDATE games SET deleted_at = now() WHERE id = $1::bigint", {a});
  const auto after = explorer("stats", owner, "fen=" + kStart + "&myGames=true");
  EXPECT_EQ(totalOf(after), 1);
  ASSERT_EQ(after.json.at("nextMoves").as_array().size(), 1u);
  // The one remaining move row belongs to the 0-1 game, so black is 1.
  EXPECT_EQ(after.json.at("nextMoves").at(0).at("black").to_number<long long>(), 1);
  // The games list leaves the recycled game out as well.
  EXPECT_EQ(explorer("games", owner, "fen=" + kStart + "&myGames=true").json.as_array().size(), 1u);
}

// The moves table's details: SAN written from the asked position, an en-passant capture found
// although the key leaves its square out, the years and the strongest movers, distinct.
TEST(Explorer, MovesCarrySanYearsPlayersAndFeaturedGames) {
  auto owner = gameUser("Detail Owner");
  const std::string coll = makeCollection(owner, "Details");
  // Three games with the same moves, differing only in headers, so every filter below changes
  // counts and not moves.
  const std::string moves = "1. e4 Nf6 2. e5 d5 3. exd6 *";
  storeGame(coll, "[White \"Strong, A\"]\n[Black \"X\"]\n[WhiteElo \"2700\"]\n[BlackElo \"2600\"]\n[Date \"1990.01.01\"]\n\n" + moves);
  storeGame(coll, "[White \"Strong, A\"]\n[Black \"Y\"]\n[WhiteElo \"2710\"]\n[BlackElo \"2500\"]\n[Date \"2001.??.??\"]\n\n" + moves);
  storeGame(coll, "[White \"Mid B\"]\n[Black \"Z\"]\n[WhiteElo \"2400\"]\n[TimeControl \"180+2\"]\n[Date \"1995.05.05\"]\n\n" + moves);
  // After 2...d5 without the en-passant square, as a board may ask it.
  const std::string fen = "rnbqkb1r/ppp1pppp/5n2/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq - 0 3";
  const auto answer = explorer("stats", owner, "fen=" + encoded(fen) + "&databaseIds=" + coll);
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto& row = answer.json.at("nextMoves").at(0).as_object();
  EXPECT_EQ(row.at("san").as_string(), "exd6");
  EXPECT_EQ(row.at("firstYear").to_number<int>(), 1990);
  EXPECT_EQ(row.at("lastYear").to_number<int>(), 2001);
  const auto& classical = row.at("topClassical").as_array();
  // The two "Strong, A" games appear as one entry, carrying the higher rating, 2710.
  ASSERT_EQ(classical.size(), 1u) << "one player, however many games";
  EXPECT_EQ(classical.at(0).at("name").as_string(), "Strong, A");
  EXPECT_EQ(classical.at(0).at("elo").to_number<int>(), 2710);
  ASSERT_EQ(row.at("topRapidBlitz").as_array().size(), 1u);
  // The TimeControl 180+2 game is the only one placed among rapid and blitz.
  EXPECT_EQ(row.at("topRapidBlitz").at(0).at("name").as_string(), "Mid B");
  const auto& featured = row.at("topGames").as_array();
  // The Mid B game has no Black rating and is left out. Averages are 2650 for the 1990 game and
  // 2605 for the 2001 game, so the 1990 game leads.
  ASSERT_EQ(featured.size(), 2u) << "rated games only";
  EXPECT_EQ(featured.at(0).at("whiteElo").to_number<int>(), 2700) << "best average rating first";
  EXPECT_EQ(featured.at(0).at("year").to_number<int>(), 1990);
  EXPECT_EQ(featured.at(0).at("collection").as_string(), "Details");

  // The speed classes: unknown speed is classical.
  EXPECT_EQ(totalOf(explorer("stats", owner, "fen=" + encoded(fen) + "&databaseIds=" + coll + "&gameType=classical")), 2);
  EXPECT_EQ(totalOf(explorer("stats", owner, "fen=" + encoded(fen) + "&databaseIds=" + coll + "&gameType=rapid%2Cblitz")), 1);
  // The 2400 game, with no Black rating, is excluded; the two 2700-rated games remain.
  EXPECT_EQ(totalOf(explorer("stats", owner, "fen=" + encoded(fen) + "&databaseIds=" + coll + "&minElo=2450")), 2);
  // The 1995 and 2001 games remain, so the bound includes its own year.
  EXPECT_EQ(totalOf(explorer("stats", owner, "fen=" + encoded(fen) + "&databaseIds=" + coll + "&sinceYear=1995")), 2);
}

// A player whose games fill the first places of a move's list is named once, and the players
// further down the list take the other places.
TEST(Explorer, StrongestMoversReachPastRepeatedNames) {
  auto owner = gameUser("Ranking Owner");
  const std::string coll = makeCollection(owner, "Ranking");
  // Each game plays 1. d4 as White with a given White rating against a 2000-rated Black.
  const auto game = [&](const std::string& white, int elo) {
    storeGame(coll, "[White \"" + white + "\"]\n[Black \"Any\"]\n[WhiteElo \"" + std::to_string(elo) +
                        "\"]\n[BlackElo \"2000\"]\n\n1. d4 *");
  };
  // Four games by one player take the four top ratings.
  for (int elo : {2750, 2740, 2730, 2720}) game("Repeated, R", elo);
  game("Second, S", 2600);
  game("Third, T", 2500);
  game("Fourth, F", 2400);
  const auto answer = explorer("stats", owner, "fen=" + kStart + "&databaseIds=" + coll);
  ASSERT_EQ(answer.status, 200) << answer.body;
  std::vector<std::pair<std::string, int>> named;
  for (const auto& p : answer.json.at("nextMoves").at(0).at("topClassical").as_array())
    named.emplace_back(std::string(p.at("name").as_string()), p.at("elo").to_number<int>());
  // Three entries: the repeated player once at their best rating, then the next two players. The
  // 2400 player does not fit.
  EXPECT_EQ(named, (std::vector<std::pair<std::string, int>>{{"Repeated, R", 2750}, {"Second, S", 2600}, {"Third, T", 2500}}));
}

// The repertoire panel: the user's active repertoire and model collections reaching the position in
// any line, with the move each game played there.
TEST(Explorer, RepertoireListsActiveRepertoiresReachingThePosition) {
  auto user = gameUser("Repertoire Keeper");
  auto& db = database();
  // Makes a collection for the user and sets its uses array from a Postgres array literal.
  auto collection = [&](const std::string& name, const std::string& uses) {
    const std::string id = makeCollection(user, name);
    db.query("UPDATE collections SET uses = $2::text[] WHERE id = $1::bigint", {id, uses});
    return id;
  };
  const std::string white = collection("White rep", "{repertoire_white}");
  const std::string models = collection("Models", "{model}");
  const std::string resting = collection("Resting rep", "{repertoire_black}");
  // A collection with no uses, so it should never appear in the panel.
  const std::string plain = collection("Plain", "{}");
  // The repertoire game reaches the position after 1. e4 on its main line (1... e5) and also plays
  // 1... c5 in a variation.
  const std::string repGame = storeGame(white, "1. e4 e5 (1... c5) 2. Nf3 *");
  storeGame(models, "[White \"Model\"]\n[Black \"Player\"]\n[WhiteElo \"2700\"]\n\n1. e4 c5 2. Nf3 *");
  storeGame(resting, "1. e4 e5 *");
  storeGame(plain, "1. e4 e5 *");
  // Marks the Black repertoire inactive, so only the White repertoire and the models are active.
  db.query("INSERT INTO collection_user_state (collection_id, user_id, is_active) VALUES ($1::bigint, $2::bigint, false)",
           {resting, user.id});

  const std::string afterE4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
  const auto answer = explorer("repertoire", user, "fen=" + encoded(afterE4));
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto& list = answer.json.as_array();
  // Two entries: the resting and plain collections are left out. Models come first and the White
  // repertoire second in this answer.
  ASSERT_EQ(list.size(), 2u) << answer.body;
  EXPECT_EQ(list.at(0).at("id").as_string(), models);
  EXPECT_TRUE(list.at(0).at("isModel").as_bool());
  EXPECT_EQ(list.at(0).at("games").at(0).at("moveSan").as_string(), "c5");
  EXPECT_EQ(list.at(0).at("games").at(0).at("whiteElo").to_number<int>(), 2700);
  EXPECT_EQ(list.at(1).at("id").as_string(), white);
  EXPECT_TRUE(list.at(1).at("isRepertoireWhite").as_bool());
  EXPECT_EQ(list.at(1).at("games").at(0).at("gameId").as_string(), repGame);
  // The repertoire game also played 1... c5 there in a variation, but the row names the main
  // line's e5.
  EXPECT_EQ(list.at(1).at("games").at(0).at("moveSan").as_string(), "e5") << "the main line's move";

  // Reached in a variation only, where it ends: the repertoire is listed, without a move.
  const std::string afterC5 = "rnbqkbnr/pp1ppppp/8/2p5/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2";
  const auto varied = explorer("repertoire", user, "fen=" + encoded(afterC5));
  ASSERT_EQ(varied.status, 200) << varied.body;
  // Models reach this position on the main line and play 2. Nf3; the repertoire reaches it only
  // where its variation ends.
  ASSERT_EQ(varied.json.as_array().size(), 2u) << varied.body;
  EXPECT_TRUE(varied.json.at(1).at("games").at(0).at("moveSan").is_null());
  // The repertoire route refuses an unreadable FEN with invalid_fen, like the stats route.
  EXPECT_EQ(explorer("repertoire", user, "fen=nonsense").code(), "invalid_fen");
}

TEST(Explorer, BadInputIsRefusedNamingTheParameter) {
  auto owner = gameUser("Bad Asker");
  const std::string coll = makeCollection(owner, "Asked");
  std::string manyIds, manyPlayers;
  // 51 ids, one over what the server accepts in this test; they need not exist, since the count
  // alone is refused.
  for (int i = 0; i < 51; ++i) manyIds += (i ? "," : "") + std::to_string(i + 1);
  // 21 player parameters, also refused by count.
  for (int i = 0; i < 21; ++i) manyPlayers += "&player=P" + std::to_string(i);
  const std::string ok = "fen=" + kStart + "&databaseIds=" + coll;
  struct Case {
    const char* route;
    std::string query;
    const char* code;
    const char* parameter;
  };
  // Each case's parameter must appear in the answer's "parameter" field.
  const std::vector<Case> cases = {
      {"stats", "", "invalid_fen", "fen"},
      {"stats", "fen=not%20a%20position", "invalid_fen", "fen"},
      {"stats", "fen=8%2F8%2F8%2F8%2F8%2F8%2F8%2F8%20w%20-%20-", "invalid_fen", "fen"},
      {"stats", ok + "&gameType=bullet", "invalid_parameter", "gameType"},
      {"stats", ok + "&minElo=strong", "invalid_parameter", "minElo"},
      {"stats", ok + "&minElo=99999", "invalid_parameter", "minElo"},
      {"stats", ok + "&anyLine=maybe", "invalid_parameter", "anyLine"},
      {"stats", ok + "&playerSearch=x&playerSearchColor=red", "invalid_parameter", "playerSearchColor"},
      {"stats", ok + "&player=A&playerColor=both", "invalid_parameter", "playerColor"},
      {"stats", ok + "&sinceYear=1.5", "invalid_parameter", "sinceYear"},
      {"stats", "fen=" + kStart + "&databaseIds=" + manyIds, "invalid_parameter", "databaseIds"},
      {"stats", ok + manyPlayers, "invalid_parameter", "player"},
      {"stats", ok + "&myGames=true", "invalid_parameter", "databaseIds"},
      {"games", ok + "&sort=elo", "invalid_parameter", "sort"},
      {"games", ok + "&dir=up", "invalid_parameter", "dir"},
      {"games", ok + "&limit=0", "invalid_parameter", "limit"},
      {"games", ok + "&limit=101", "invalid_parameter", "limit"},
      {"games", ok + "&offset=-1", "invalid_parameter", "offset"},
      {"games", ok + "&offset=ten", "invalid_parameter", "offset"},
      {"games", ok + "&move=e2", "invalid_parameter", "move"},
      {"games", ok + "&move=e2e4x", "invalid_parameter", "move"},
      {"games", ok + "&meta=yes", "invalid_parameter", "meta"},
  };
  // The digest before and after shows that refused requests change no stored data.
  const std::string before = storedDataDigest();
  for (const auto& c : cases) {
    const auto answer = explorer(c.route, owner, c.query);
    EXPECT_EQ(answer.status, 400) << c.route << "?" << c.query << ": " << answer.body;
    EXPECT_EQ(answer.code(), c.code) << c.route << "?" << c.query;
    // An answer without a parameter field compares as empty text, so a missing field fails against
    // the expected name.
    EXPECT_EQ(answer.json.is_object() && answer.json.as_object().contains("parameter")
                  ? std::string(answer.json.at("parameter").as_string())
                  : std::string(),
              c.parameter)
        << c.route << "?" << c.query;
    EXPECT_FALSE(answer.error().empty()) << c.route << "?" << c.query;
  }
  EXPECT_EQ(storedDataDigest(), before);
}


// On the desktop's local server the own games answer; a player's games and the years filter read the
// reference database, which lives in the cloud.
TEST(Explorer, LocalModeSendsPlayerQueriesToTheCloud) {
  auto account = gameUser("Local Explorer");
  // A second server with the API port set to 0 and the shared cloud as its cloud, so it acts as
  // the desktop's local server.
  ServerProcess local({"--api-port", "0", "--cloud-url", sharedCloud().base()});
  ASSERT_NE(local.waitReady(), 0u) << local.output();
  // Logs in on the local server; the account was made through the shared server.
  auto login = call("POST", local.base() + "/api/auth/login",
                    json::object{{"login", account.email}, {"username", account.email}, {"password", account.password}});
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string token(login.json.at("token").as_string());
  auto ask = [&](const std::string& query) {
    return call("GET", local.base() + "/api/positions/stats?fen=" + kStart + query, nullptr, token);
  };
  EXPECT_EQ(ask("&myGames=true").status, 200);
  // Player filters and the years filter each answer 403 cloud_session locally, while own games
  // answer 200.
  for (const char* query : {"&player=Carlsen", "&player=Carlsen&playerColor=white", "&sinceYear=2000"}) {
    const auto answer = ask(query);
    EXPECT_EQ(answer.status, 403) << query;
    EXPECT_EQ(answer.code(), "cloud_session") << query;
  }
  EXPECT_EQ(local.shutdown(), 0);
}

// --- stored counts ------------------------------------------------------------------------------------

constexpr long long kNeverStore = 1LL << 40;

// The moves table as the server makes it, straight from the library on the test's connection, with
// the storing threshold chosen by the test.
json::object statsOf(const std::string& query, long long storeThreshold) {
  http::Request req;
  req.query = query;
  // Parses the query exactly as the route would, so statsOf and the HTTP answers use the same
  // parameters.
  const auto q = games::parseExplorerQuery(req, false);
  std::vector<std::string> ids = q.databaseIds;
  // Runs on the test's shared connection, so what it stores is visible to isStored at once.
  return games::explorerStats(database(), q, ids, storeThreshold);
}

bool isStored(const std::string& collection, const std::string& fen) {
  // Keys are stored as signed bigint, so the unsigned key is cast to int64 before it is written as
  // text.
  return database()
             .query("SELECT 1 FROM position_moves_stored WHERE collection_id = $1::bigint AND position_key = $2::bigint",
                    {collection, std::to_string(static_cast<std::int64_t>(keyOfFen(fen)))})
             .rows() == 1;
}

void forgetStored(const std::string& collection) {
  // Removes every stored position of the collection, so the next read starts from the index alone.
  database().query("SELECT position_moves_forget($1::bigint)", {collection});
}

// Each position of the table answers the same from position_index, while being stored, and from its
// stored counts, and that answer is the corpus reading's.
TEST(ExplorerStored, StoredCountsAnswerAsTheIndexDoes) {
  if (corpusDir().empty()) GTEST_SKIP() << "no corpus beside the source tree";
  const Corpus& c = corpus();
  for (const auto& pc : positionCases()) {
    const Found found = pc.find(c);
    ASSERT_FALSE(found.fen.empty()) << pc.name;
    for (const char* speed : {"", "&gameType=classical", "&gameType=rapid%2Cblitz"}) {
      const std::string query = "fen=" + encoded(found.fen) + "&databaseIds=" + c.collection +
                                (pc.anyLine ? "&anyLine=true" : "") + speed;
      // Each speed starts with nothing stored, so the first read must come from position_index.
      forgetStored(c.collection);
      const auto fromIndex = statsOf(query, kNeverStore);
      EXPECT_FALSE(isStored(c.collection, found.fen)) << pc.name;
      // Threshold 0 makes this read store the position whenever it counted something.
      const auto whileStoring = statsOf(query, 0);
      // Stored once a read counted anything there (the threshold is 0 here).
      EXPECT_EQ(isStored(c.collection, found.fen), whileStoring.at("total").as_int64() > 0) << pc.name << speed;
      const auto fromStored = statsOf(query, kNeverStore);
      // Serialized JSON must match exactly, including row order and every nested list.
      EXPECT_EQ(serialize(fromIndex), serialize(whileStoring)) << pc.name << speed;
      EXPECT_EQ(serialize(fromIndex), serialize(fromStored)) << pc.name << speed;
    }
    // With the counts stored, the answer is still the corpus reading's.
    expectStatsLikeTheCorpus(pc);
  }
  // Forgets the stored counts so later tests on the shared corpus start from the index.
  forgetStored(c.collection);
}

std::string storedKeys(const std::string& collection) {
  auto rows = database().query(
      "SELECT string_agg(position_key::numeric::text, ' ') FROM position_moves_stored WHERE collection_id = $1::bigint",
      {collection});
  // NULL, when nothing is stored, becomes empty text for the failure message.
  return rows.optText(0, 0).value_or("");
}

long long storedPositions(const std::string& collection) {
  return database()
      .query("SELECT count(*) FROM position_moves_stored WHERE collection_id = $1::bigint", {collection})
      .integer(0, 0);
}

// Every kind of change keeps a collection's stored counts equal to a recount from position_index.
TEST(ExplorerStored, EveryChangeKeepsStoredCountsExact) {
  auto user = gameUser("Invariant Keeper");
  const std::string coll = makeCollection(user, "Kept");
  const std::string other = makeCollection(user, "Other kept");
  // The same three rated, dated games go into both collections, so both have bounds and rating
  // lists, and the two collections' stored counts can be compared after changes to one.
  const char* kRated[] = {
      "[White \"Alpha\"]\n[Black \"Beta\"]\n[WhiteElo \"2500\"]\n[BlackElo \"2400\"]\n[Date \"1990.01.01\"]\n[Result \"1-0\"]\n\n"
      "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 1-0",
      "[White \"Gamma\"]\n[Black \"Delta\"]\n[WhiteElo \"2600\"]\n[BlackElo \"2550\"]\n[Date \"2010.01.01\"]\n[Result \"0-1\"]\n"
      "[TimeControl \"300+3\"]\n\n1. e4 c5 2. Nf3 d6 0-1",
      "[White \"Eps\"]\n[Black \"Zeta\"]\n[WhiteElo \"2450\"]\n[BlackElo \"2420\"]\n[Date \"2000.01.01\"]\n[Result \"1/2-1/2\"]\n\n"
      "1. d4 d5 2. c4 (2. Nf3 Nf6) e6 1/2-1/2",
  };
  for (const char* pgn : kRated) {
    storeGame(coll, pgn);
    storeGame(other, pgn);
  }
  // The game the changes work on: unrated and undated, so taking it away touches no bound or list.
  const std::string subject = storeGame(coll, "[White \"Sub\"]\n[Black \"Ject\"]\n\n1. e4 e5 2. Nf3 Nc6 *");
  const std::string start(chess::START_FEN);
  const std::string afterE4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
  const std::string afterE5 = "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2";
  const std::string afterNc6 = "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3";
  // Stores the four positions of each collection by reading them for main lines and for any line
  // at threshold 0.
  auto storeAll = [&] {
    for (const auto& id : {coll, other})
      for (const auto& fen : {start, afterE4, afterE5, afterNc6})
        for (const char* lines : {"", "&anyLine=true"}) statsOf("fen=" + encoded(fen) + "&databaseIds=" + id + lines, 0);
  };
  // Walks the subject's tree from the root by SAN, each step under the previous node, and returns
  // the last node's id. A missing move throws, which ASSERT_NO_THROW reports.
  auto nodeAt = [&](const std::string& game, const std::vector<std::string>& sans) {
    std::string parent;
    const auto nodes = moves(user, game);
    for (const auto& san : sans) {
      const auto* n = findNode(nodes, san, parent);
      if (!n) throw std::runtime_error("no node " + san);
      parent = std::string(n->at("id").as_string());
    }
    return parent;
  };
  // Accepts 200 and 201 only; anything else throws with the status and body, so a failed change
  // fails its step.
  auto expectOk = [](const Answer& a) {
    if (a.status != 200 && a.status != 201) throw std::runtime_error(std::to_string(a.status) + " " + a.body);
  };
  auto post = [&](const std::string& path, const json::value& body) { expectOk(call("POST", api(path), body, user.token)); };

  struct Change {
    const char* name;
    std::function<void()> run;
    bool keepsStart;  // the start position stays stored (the change holds no bound or list)
  };
  // Runs in order on one subject: the c5 variation is added, then promoted, then the now-secondary
  // e5 line is deleted; the game is recycled, restored, copied, then moved to Other before the
  // hard delete.
  const std::vector<Change> changes = {
      {"a game stored", [&] { storeGame(coll, "[White \"New\"]\n[Black \"Game\"]\n[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 Nf6 1-0"); }, true},
      {"a rated game imported",
       [&] {
         post("/collections/" + coll + "/import-one",
              json::object{{"pgn", "[White \"Top\"]\n[Black \"Player\"]\n[WhiteElo \"2800\"]\n[BlackElo \"2790\"]\n"
                                   "[Date \"2020.01.01\"]\n[Result \"1-0\"]\n\n1. e4 e6 1-0"}});
       },
       true},
      {"a move added at the end",
       [&] { post("/games/" + subject + "/nodes", json::object{{"parentId", nodeAt(subject, {"e4", "e5", "Nf3", "Nc6"})}, {"from", "f1"}, {"to", "c4"}}); },
       true},
      {"a variation added",
       [&] { post("/games/" + subject + "/nodes", json::object{{"parentId", nodeAt(subject, {"e4"})}, {"from", "c7"}, {"to", "c5"}}); },
       true},
      {"a variation promoted", [&] { post("/games/" + subject + "/nodes/" + nodeAt(subject, {"e4", "c5"}) + "/promote", nullptr); },
       true},
      {"a line deleted",
       [&] { expectOk(call("DELETE", api("/games/" + subject + "/nodes/" + nodeAt(subject, {"e4", "e5"})), nullptr, user.token)); },
       true},
      {"headers changed",
       [&] { expectOk(call("PATCH", api("/games/" + subject), json::object{{"result", "0-1"}, {"gameType", "blitz"}}, user.token)); },
       true},
      {"a rating added", [&] { expectOk(call("PATCH", api("/games/" + subject), json::object{{"whiteElo", 2300}}, user.token)); },
       true},
      {"a year bound moved",
       [&] { database().query("UPDATE games SET game_date = '2030.01.01' WHERE collection_id = $1::bigint AND white = 'Alpha'", {coll}); },
       false},
      {"to the recycle bin", [&] { expectOk(call("DELETE", api("/games/" + subject), nullptr, user.token)); }, false},
      {"restored", [&] { post("/games/" + subject + "/restore", nullptr); }, true},
      {"copied", [&] { post("/games/" + subject + "/copy-to/" + other, json::object{}); }, true},
      {"moved to another collection",
       [&] { post("/collections/" + coll + "/bulk-move", json::object{{"gameIds", json::array{subject}}, {"targetId", other}}); },
       false},
      {"deleted for good",
       [&] { expectOk(call("DELETE", api("/games/" + subject + "?hard=1"), nullptr, user.token)); }, false},
      {"index rebuilt", [&] { post("/collections/" + coll + "/duck-rebuild", nullptr); }, false},
  };
  for (const auto& change : changes) {
    storeAll();
    // Four rows for four positions: the main-line and any-line reads of one position share one
    // stored row. The message lists the stored and the asked keys.
    ASSERT_EQ(storedPositions(coll), 4) << change.name << ": stored " << storedKeys(coll) << "; asked "
                                        << static_cast<std::int64_t>(keyOfFen(start)) << " "
                                        << static_cast<std::int64_t>(keyOfFen(afterE4)) << " "
                                        << static_cast<std::int64_t>(keyOfFen(afterE5)) << " "
                                        << static_cast<std::int64_t>(keyOfFen(afterNc6));
    ASSERT_NO_THROW(change.run()) << change.name;
    for (const auto& id : {coll, other}) {
      // Both collections are checked, since copying and moving change Other too.
      EXPECT_EQ(storedAgainstRecount(id), "") << change.name << " in " << id;
    }
    // Only changes that move no year bound and no rating list must leave the start position
    // stored.
    if (change.keepsStart) {
      EXPECT_TRUE(isStored(coll, start)) << change.name << ": a change that holds no bound keeps it";
    }
  }
}

// An import stores the positions it gave more index rows than the threshold before it commits, whether
// its batches commit one by one or it is one transaction with an index table of its own; what it
// stores is the recount's.
TEST(ExplorerStored, AnImportStoresThePositionsItMadeFrequent) {
  auto user = gameUser("Frequent Importer");
  const std::string start(chess::START_FEN);
  const std::string afterE4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
  const std::string afterE5 = "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2";
  const std::string afterD4 = "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 1";
  for (const bool ownTable : {false, true}) {
    const std::string coll = makeCollection(user, ownTable ? "One transaction" : "Batches");
    // Two connections of its own, separate from the shared test connection; the writer takes both.
    db::Connection conn(sharedCloud().conninfo()), writeConn(sharedCloud().conninfo());
    std::optional<std::string> table;
    // A table named after the collection, so the one-transaction run gets its own index table.
    if (ownTable) table = "position_index_import_test_" + coll;
    games::GameBatchWriter writer(conn, writeConn, coll, table, 4);
    // Over 5 rows: the start (10 games), after 1. e4 (8) and its line ends after 1... e5 (8); 1. d4 has 2.
    writer.storeFrequentPositions(10, 5);
    for (int i = 0; i < 10; ++i) {
      const auto game = chess::readPgnGame("[White \"W" + std::to_string(i) + "\"]\n[Black \"B\"]\n[Result \"1-0\"]\n\n" +
                                           (i < 8 ? "1. e4 e5 1-0" : "1. d4 d5 1-0"));
      writer.add(games::headersFromPgn(*game), chess::pgnNodesToList(*game), coll + "-" + std::to_string(i));
    }
    // finish returns 3, the number of positions stored, matching the three stored positions below.
    EXPECT_EQ(writer.finish(), 3) << ownTable;
    const std::vector<std::pair<std::string, bool>> expected = {{start, true}, {afterE4, true}, {afterE5, true}, {afterD4, false}};
    for (const auto& [fen, stored] : expected) EXPECT_EQ(isStored(coll, fen), stored) << ownTable << " " << fen;
    EXPECT_EQ(storedAgainstRecount(coll), "") << ownTable;
    const auto stats = statsOf("fen=" + kStart + "&databaseIds=" + coll, kNeverStore);
    // The stored start position must still count all 10 games, as read with storing off.
    EXPECT_EQ(stats.at("total").as_int64(), 10) << ownTable;
  }
}

// The storing read and a writer of the collection meet: neither loses the other's work.
TEST(ExplorerStored, AWriterRacingTheStoringReadIsCounted) {
  auto user = gameUser("Race Runner");
  const std::string coll = makeCollection(user, "Raced");
  storeGame(coll, "[White \"A\"]\n[Black \"B\"]\n[Result \"1-0\"]\n\n1. e4 e5 1-0");
  // The start key as signed decimal text, as the SQL function takes it.
  const std::string key = std::to_string(static_cast<std::int64_t>(keyOfFen(std::string(chess::START_FEN))));
  db::Connection writer(sharedCloud().conninfo()), reader(sharedCloud().conninfo());
  const std::string game = "[White \"C\"]\n[Black \"D\"]\n[Result \"0-1\"]\n\n1. d4 d5 0-1";
  // Calls position_moves_store in its own transaction and returns whether it stored the position.
  auto store = [&](db::Connection& conn) {
    return db::transaction(conn, [&] {
      return conn.query("SELECT position_moves_store($1::bigint, $2::bigint, true)", {coll, key}).boolean(0, 0);
    });
  };

  // A writer in flight: the read does not store (it would miss the writer's rows) and stores later.
  writer.query("BEGIN");
  const auto chessGame = chess::readPgnGame(game);
  games::insertGame(writer, coll, games::headersFromPgn(*chessGame), chess::pgnNodesToList(*chessGame));
  // Refused while the writer is open. The reader cannot see the uncommitted rows, and stored
  // counts without them would be short.
  EXPECT_FALSE(store(reader));
  writer.query("COMMIT");
  // After the commit the same call stores the position, and the recount agrees.
  EXPECT_TRUE(store(reader));
  EXPECT_EQ(storedAgainstRecount(coll), "");

  // A storing read in flight: the writer waits for it, then adds to what it stored.
  forgetStored(coll);
  reader.query("BEGIN");
  // Stores inside an open transaction, so whatever the store took stays held until COMMIT.
  ASSERT_TRUE(reader.query("SELECT position_moves_store($1::bigint, $2::bigint, true)", {coll, key}).boolean(0, 0));
  // Inserts the same game again on another thread; it must block until the reader commits.
  std::thread write([&] {
    db::transaction(writer, [&] {
      games::insertGame(writer, coll, games::headersFromPgn(*chessGame), chess::pgnNodesToList(*chessGame));
    });
  });
  // Wait until the writer is seen waiting for the collection's lock.
  bool waiting = false;
  // Polls pg_locks for an ungranted advisory lock, up to 500 times 10 ms.
  for (int i = 0; i < 500 && !waiting; ++i) {
    waiting = database().query("SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND NOT granted").rows() > 0;
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(waiting) << "the writer did not wait for the storing read";
  reader.query("COMMIT");
  write.join();
  // The writer's insert, made after the store committed, must have added to the stored counts.
  EXPECT_EQ(storedAgainstRecount(coll), "");
  const auto stats = statsOf("fen=" + kStart + "&databaseIds=" + coll, kNeverStore);
  // Three games: the first one, the game from the first part, and its second copy.
  EXPECT_EQ(stats.at("total").as_int64(), 3);
}

}  // namespace
}  // namespace vesklar::test
