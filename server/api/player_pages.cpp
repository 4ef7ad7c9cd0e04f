// A player of the index as the players page shows them (cloud): the entry with its spellings and the
// caller's aliases, the report over the games the caller may read, and two players' games against
// each other.

#include <boost/json.hpp>

#include <algorithm>
#include <map>
#include <vector>

#include "api/context.h"
#include "api/endpoint.h"
#include "db/values.h"
#include "players/entries.h"
#include "players/fide_list.h"
#include "players/player_index.h"

namespace vesklar::api {

namespace json = boost::json;
using http::ApiError;

namespace {

// Caps the opponent rows that the report returns. Opponents are sorted by game count first, so the
// 20 with the most games are kept.
constexpr int kTopOpponents = 20;
// Caps the best wins in the report. Only wins whose opponent Elo is known can fill these places.
constexpr int kBestWins = 10;
// Caps only the game list of a head-to-head. The score still counts every matching game.
constexpr int kHeadToHeadGames = 200;

// One game from the player's side.
struct PlayedGame {
  std::string id;  // `orvel:{id}` for the archive's
  bool white = true;
  std::string self, opponentId, opponent;  // the names the game gives
  std::optional<int> elo, opponentElo, year;
  std::string result, date, eco, opening, event;
  // A draw is worth 0.5. Otherwise the player gets 1 when the winning side matches their colour.
  // For example, "0-1" with white false gives (false == false) && true, so 1. The same result with
  // white true gives 0. Any other text, such as "*", gives 0.
  double points() const {
    if (result == "1/2-1/2") return 0.5;
    return (result == "1-0") == white && (result == "1-0" || result == "0-1") ? 1 : 0;
  }
  // Only the three final results count as decided. Score still counts an undecided game in
  // `games`, but gives it no win, draw, loss or points.
  bool decided() const { return result == "1-0" || result == "0-1" || result == "1/2-1/2"; }
};

// playedAt reads these columns by position, so their order and this list must change together. The
// appended FROM/WHERE text has to define the aliases x, g and c. Column 3 is true when the game's
// collection has a system kind.
constexpr const char* kGameColumns =
    "SELECT x.color, coalesce(x.opponent_id::text, ''), g.id, c.system_kind IS NOT NULL, g.result, "
    "coalesce(g.game_date, ''), g.white, g.black, g.white_elo, g.black_elo, coalesce(g.eco, ''), "
    "coalesce(g.opening, ''), coalesce(g.event, '')";

// Turns row i into the player's view of the game. The colour picks which of the white/black name
// and Elo columns belong to the player and which to the opponent.
PlayedGame playedAt(const db::Result& r, int i) {
  PlayedGame g;
  g.white = r.text(i, 0) == "white";
  g.opponentId = r.text(i, 1);
  g.id = (r.boolean(i, 3) ? "orvel:" : "") + r.text(i, 2);
  g.result = r.text(i, 4);
  g.date = r.text(i, 5);
  g.self = r.text(i, g.white ? 6 : 7);
  g.opponent = r.text(i, g.white ? 7 : 6);
  // A NULL Elo column becomes an empty optional, so gameJson writes it as null rather than 0.
  auto elo = [&](int col) { return r.isNull(i, col) ? std::nullopt : std::optional<int>(int(r.integer(i, col))); };
  g.elo = elo(g.white ? 8 : 9);
  g.opponentElo = elo(g.white ? 9 : 8);
  g.eco = r.text(i, 10);
  g.opening = r.text(i, 11);
  g.event = r.text(i, 12);
  if (g.date.size() >= 4 && std::all_of(g.date.begin(), g.date.begin() + 4, ::isdigit)) g.year = std::stoi(g.date.substr(0, 4));
  return g;
}

// $1 is the entry and $2 the caller's user id, which are the placeholder numbers handed to
// entryGamesSql. Rows are decoded in the order the query returns them.
std::vector<PlayedGame> gamesOf(db::Connection& conn, const std::string& entry, const std::string& userId) {
  // Planned for the entry at hand: a generic plan cannot tell a player of ten games from one of ten
  // thousand, and reads every game of the database for each.
  const std::string sql = std::string(kGameColumns) + players::entryGamesSql(1, 2);
  const db::Result rows = conn.queryPlannedForValues(sql, {entry, userId});
  std::vector<PlayedGame> out;
  for (int i = 0; i < rows.rows(); ++i) out.push_back(playedAt(rows, i));
  return out;
}

// `games` counts every game added, while wins, draws and losses count decided ones only. For
// example, 2 wins, 1 draw and 1 unfinished game give games 4 and a score of 2.5 / 3 ≈ 0.833. With
// no decided game the score is null, not 0.
struct Score {
  long long games = 0, wins = 0, draws = 0, losses = 0;
  double points = 0;
  void add(const PlayedGame& g) {
    ++games;
    if (!g.decided()) return;
    const double p = g.points();
    points += p;
    (p == 1 ? wins : p == 0 ? losses : draws) += 1;
  }
  json::object json() const {
    const long long decided = wins + draws + losses;
    return {{"games", games}, {"wins", wins}, {"draws", draws}, {"losses", losses},
            {"score", decided ? json::value(points / double(decided)) : json::value(nullptr)}};
  }
};

// Turns an empty optional into JSON null instead of a number.
json::value optionalInt(const std::optional<int>& v) { return v ? json::value(*v) : json::value(nullptr); }

// An empty opponent id, date or ECO is sent as null. An empty event stays an empty string.
json::object gameJson(const PlayedGame& g) {
  return {{"gameId", g.id},       {"color", g.white ? "white" : "black"}, {"opponent", g.opponent},
          {"opponentId", g.opponentId.empty() ? json::value(nullptr) : json::value(g.opponentId)},
          {"elo", optionalInt(g.elo)}, {"opponentElo", optionalInt(g.opponentElo)},
          {"result", g.result},   {"date", g.date.empty() ? json::value(nullptr) : json::value(g.date)},
          {"event", g.event},     {"eco", g.eco.empty() ? json::value(nullptr) : json::value(g.eco)}};
}

// The LEFT JOIN keeps entries without a FIDE record; their FIDE fields come out null and
// inRatingList false through the coalesce. A missing entry ends the request with 404.
json::object entryJson(db::Connection& conn, const std::string& entry) {
  const db::Result r = conn.query(
      "SELECT p.id, p.name, p.fide_id, f.federation, f.title, f.birth_year, f.rating, f.rapid_rating, f.blitz_rating, "
      "coalesce(f.in_list, false) FROM player_index p LEFT JOIN fide_players f ON f.fide_id = p.fide_id "
      "WHERE p.id = $1::bigint",
      {entry});
  if (r.empty()) throw ApiError(404, "player_not_found");
  return {{"id", r.text(0, 0)},
          {"name", r.text(0, 1)},
          {"fideId", db::integerOrNull(r, 0, 2)},
          {"federation", db::textOrNull(r, 0, 3)},
          {"title", db::textOrNull(r, 0, 4)},
          {"birthYear", db::integerOrNull(r, 0, 5)},
          {"elo", db::integerOrNull(r, 0, 6)},
          {"rapidElo", db::integerOrNull(r, 0, 7)},
          {"blitzElo", db::integerOrNull(r, 0, 8)},
          {"inRatingList", r.boolean(0, 9)}};
}

// The entry, the names it goes by in the games the caller may read (with their games), the caller's
// aliases, and the score and years of those games.
http::Response player(Call& call) {
  players::catchUp(call.conn);
  const std::string entry = players::requireEntry(call.conn, call.req.params.at(0));
  json::object answer = entryJson(call.conn, entry);
  // Aliases are limited to the caller's own and ordered by id. This query does not depend on the
  // games read below.
  const db::Result aliases = call.conn.query(
      "SELECT id, alias FROM player_aliases WHERE user_id = $1::bigint AND player_id = $2::bigint ORDER BY id",
      {call.user.id, entry});
  Score total;
  std::optional<int> first, last;
  // Counts games per name as the games spell the player's own side.
  std::map<std::string, long long> spellings;
  for (const auto& g : gamesOf(call.conn, entry, call.user.id)) {
    total.add(g);
    ++spellings[g.self];
    if (g.year) {
      // value_or seeds each bound with the first year seen. After that, min and max widen the
      // range. A player with no dated game keeps both as null.
      first = std::min(first.value_or(*g.year), *g.year);
      last = std::max(last.value_or(*g.year), *g.year);
    }
  }
  std::vector<std::pair<std::string, long long>> byGames(spellings.begin(), spellings.end());
  // The stable sort orders names by game count, highest first. Names with equal counts keep the
  // map's byte order of the name.
  std::stable_sort(byGames.begin(), byGames.end(), [](auto& x, auto& y) { return x.second > y.second; });
  json::array names;
  for (const auto& [name, count] : byGames) names.push_back(json::object{{"name", name}, {"games", count}});
  answer["spellings"] = std::move(names);
  answer["aliases"] = jsonRows(aliases, [](const db::Result& r, int i) {
    return json::object{{"id", r.text(i, 0)}, {"alias", r.text(i, 1)}};
  });
  answer["total"] = total.json();
  answer["firstYear"] = optionalInt(first);
  answer["lastYear"] = optionalInt(last);
  return http::Response::json(200, json::object{{"player", std::move(answer)}});
}

// Openings by colour with the player's score, results by year, the Elo the games give month by month,
// the most frequent opponents and the wins over the strongest ones.
http::Response report(Call& call) {
  players::catchUp(call.conn);
  const std::string entry = players::requireEntry(call.conn, call.req.params.at(0));
  // This report reads the same game set as the player page, with the caller's visibility applied
  // in the query.
  const auto games = gamesOf(call.conn, entry, call.user.id);
  struct Opening {
    Score score;
    std::map<std::string, int> names;
  };
  // Index 0 holds the games played as white and 1 those played as black, each keyed by ECO code.
  std::map<std::string, Opening> openings[2];
  std::map<int, Score> years;
  std::map<std::string, int> eloByMonth;  // "YYYY.MM" -> the Elo of the month's latest game
  std::map<std::string, std::pair<std::string, Score>> opponents;  // key: entry id, else the name
  std::vector<const PlayedGame*> wins;
  Score total;
  std::vector<const PlayedGame*> byDate;
  for (const auto& g : games) byDate.push_back(&g);
  // Sorting by the date text puts "YYYY.MM.DD" dates in order, with empty dates first. Later games
  // then overwrite earlier ones in eloByMonth and in each opponent's shown name. The stable sort
  // keeps query order among equal dates.
  std::stable_sort(byDate.begin(), byDate.end(), [](auto* a, auto* b) { return a->date < b->date; });
  for (const auto* g : byDate) {
    total.add(*g);
    // Games without an ECO are grouped under "?". That key is sent back as a null eco.
    Opening& o = openings[g->white ? 0 : 1][g->eco.empty() ? "?" : g->eco];
    o.score.add(*g);
    if (!g->opening.empty()) ++o.names[g->opening];
    if (g->year) years[*g->year].add(*g);
    // A game enters the curve only with a numeric year and at least seven date characters. For
    // example, "2021.03.15" with Elo 2400 sets month "2021.03" to 2400, unless a later game that
    // month replaces it.
    if (g->elo && g->date.size() >= 7 && g->year) eloByMonth[g->date.substr(0, 7)] = *g->elo;
    // Opponents without an entry id are grouped by the name they go by, under a "name:" prefix.
    // Their rows then carry a null id.
    auto& opp = opponents[g->opponentId.empty() ? "name:" + g->opponent : g->opponentId];
    opp.first = g->opponent;
    opp.second.add(*g);
    if (g->decided() && g->points() == 1) wins.push_back(g);
  }
  json::object byColour;
  for (int side = 0; side < 2; ++side) {
    std::vector<std::pair<std::string, const Opening*>> list;
    for (const auto& [eco, o] : openings[side]) list.emplace_back(eco, &o);
    // The stable sort orders ECO groups by games, most first. Ties stay in ECO order.
    std::stable_sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.second->score.games > b.second->score.games; });
    json::array out;
    for (const auto& [eco, o] : list) {
      std::string name;
      // The opening name shown is the most frequent one. The strict comparison gives a tie to the
      // name that comes first in the map's order.
      int most = 0;
      for (const auto& [n, count] : o->names)
        if (count > most) most = count, name = n;
      json::object row = o->score.json();
      row["eco"] = eco == "?" ? json::value(nullptr) : json::value(eco);
      row["opening"] = name.empty() ? json::value(nullptr) : json::value(name);
      out.push_back(std::move(row));
    }
    byColour[side == 0 ? "white" : "black"] = std::move(out);
  }
  json::array yearRows;
  for (const auto& [year, score] : years) {
    json::object row = score.json();
    row["year"] = year;
    yearRows.push_back(std::move(row));
  }
  json::array curve;
  for (const auto& [month, elo] : eloByMonth) curve.push_back(json::object{{"month", month}, {"elo", elo}});
  std::vector<std::pair<std::string, const std::pair<std::string, Score>*>> oppList;
  for (const auto& [key, o] : opponents) oppList.emplace_back(key, &o);
  std::stable_sort(oppList.begin(), oppList.end(), [](auto& a, auto& b) { return a.second->second.games > b.second->second.games; });
  json::array oppRows;
  for (const auto& [key, o] : oppList) {
    // Stops after kTopOpponents rows, and opponents are already ordered by games.
    if (oppRows.size() == kTopOpponents) break;
    json::object row = o->second.json();
    row["id"] = key.starts_with("name:") ? json::value(nullptr) : json::value(key);
    row["name"] = o->first;
    oppRows.push_back(std::move(row));
  }
  // Wins with no opponent Elo sort as -1, so they come last. The loop below stops at the first of
  // them. Equal Elos keep date order, earliest first.
  std::stable_sort(wins.begin(), wins.end(), [](auto* a, auto* b) { return a->opponentElo.value_or(-1) > b->opponentElo.value_or(-1); });
  json::array best;
  for (const auto* g : wins) {
    if (best.size() == kBestWins || !g->opponentElo) break;
    best.push_back(gameJson(*g));
  }
  return http::Response::json(200, json::object{{"player", entryJson(call.conn, entry)},
                                                {"total", total.json()},
                                                {"openings", std::move(byColour)},
                                                {"years", std::move(yearRows)},
                                                {"eloCurve", std::move(curve)},
                                                {"opponents", std::move(oppRows)},
                                                {"bestWins", std::move(best)}});
}

// One side of a head-to-head: `{x}Id` (an entry), `{x}FideId` or `{x}Name` (a spelling of the games, else
// a name that folds to one entry). 400 invalid_parameter when none is given, 404 when nothing matches.
std::string sideEntry(Call& call, const char* side) {
  // The side letter prefixes the query keys. For example, "a" reads aId, aFideId and aName.
  const std::string idKey = std::string(side) + "Id", fideKey = std::string(side) + "FideId",
                    nameKey = std::string(side) + "Name";
  // An entry id wins over a FIDE id, which wins over a name. Both ids go through requireEntry, so
  // its own errors apply.
  if (auto id = call.req.queryParam(idKey); id && !id->empty()) return players::requireEntry(call.conn, *id);
  if (auto fide = call.req.queryParam(fideKey); fide && !fide->empty()) return players::requireEntry(call.conn, *fide);
  const auto name = call.req.queryParam(nameKey);
  const std::string text = name ? db::trim(*name) : std::string();
  // A name that is blank after trimming, or longer than 200 code points, is rejected with 400.
  if (text.empty() || db::codePoints(text) > 200) throw ApiError(400, "invalid_parameter");
  // LIMIT 2 is enough to tell one entry from many. A spelling shared by two entries falls through
  // to the folded lookup.
  const db::Result exact = call.conn.query(
      "SELECT DISTINCT player_id FROM player_spellings WHERE name = $1 LIMIT 2", {text});
  if (exact.rows() == 1) return exact.text(0, 0);
  const db::Result folded = call.conn.query(
      "SELECT id FROM player_index WHERE folded = $1 AND merged_into IS NULL LIMIT 2", {players::foldedName(text)});
  // No folded match, or more than one unmerged entry with that folded name, counts as not found.
  if (folded.rows() != 1) throw ApiError(404, "player_not_found");
  return folded.text(0, 0);
}

http::Response headToHead(Call& call) {
  players::catchUp(call.conn);
  // Side a is resolved first, so a request bad on both sides reports a's error.
  const std::string a = sideEntry(call, "a"), b = sideEntry(call, "b");
  if (a == b) throw ApiError(400, "same_player");
  // The games of a (with the caller's aliases) whose opponent is b or one of b's aliases.
  const std::string sql = std::string(kGameColumns) + players::entryGamesSql(1, 3) + " AND x.opponent_id IN (" +
                          players::entrySetSql(2, 3) + ") ORDER BY g.game_date DESC NULLS LAST, g.id DESC";
  // $1 is a, $2 is b and $3 is the caller. Games come newest first, with undated ones last and
  // game id breaking ties.
  const db::Result rows = call.conn.queryPlannedForValues(sql, {a, b, call.user.id});
  Score score;
  json::array list;
  for (int i = 0; i < rows.rows(); ++i) {
    const PlayedGame g = playedAt(rows, i);
    score.add(g);
    // The score takes every row. Only the first kHeadToHeadGames games, the newest ones, go into
    // the list.
    if (list.size() < kHeadToHeadGames) list.push_back(gameJson(g));
  }
  return http::Response::json(200, json::object{{"a", entryJson(call.conn, a)},
                                                {"b", entryJson(call.conn, b)},
                                                {"score", score.json()},
                                                {"games", std::move(list)}});
}

}  // namespace

// Each route is wrapped by cloudOnly with the "cloud_session" argument.
void registerPlayerPageRoutes(http::Router& router, Context& ctx) {
  const char* local = "cloud_session";
  router.add("GET", "/api/players/head-to-head", cloudOnly(ctx, local, headToHead));
  router.add("GET", "/api/players/{id}", cloudOnly(ctx, local, player));
  router.add("GET", "/api/players/{id}/report", cloudOnly(ctx, local, report));
}

}  // namespace vesklar::api
