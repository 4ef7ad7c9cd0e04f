/*
 * Builds a crosstable from a list of games. Players are gathered by name, and each game adds one
 * result to both players. Points, wins, draws, losses and Sonneborn-Berger are then summed.
 * Finally the players are sorted and ranked, and every result's opponent index is remapped to the
 * sorted order.
 */
#include "games/tournament.h"

#include <algorithm>
#include <map>

namespace vesklar::games {

namespace {

bool isPlayer(const std::string& name) { return !name.empty() && name != "?"; }

// White's score, or none for a game without a result.
std::optional<double> whiteScore(const std::string& result) {
  if (result == "1-0") return 1.0;
  if (result == "0-1") return 0.0;
  if (result == "1/2-1/2") return 0.5;
  return std::nullopt;
}

}  // namespace

std::vector<TablePlayer> tournamentTable(const std::vector<TournamentGame>& games) {
  std::vector<TablePlayer> players;
  std::map<std::string, std::size_t> index;
  const auto playerOf = [&](const std::string& name, const std::optional<int>& elo) {
    // A player's index is set by the first game that names them, and the highest Elo seen over
    // their games is kept.
    auto [at, added] = index.emplace(name, players.size());
    if (added) players.push_back(TablePlayer{name, std::nullopt, 0, 0, 0, 0, 0, 0, 1, {}});
    auto& p = players[at->second];
    if (elo && (!p.elo || *elo > *p.elo)) p.elo = elo;
    return at->second;
  };
  for (const auto& g : games) {
    // Games with an empty or "?" side, or with a player against themselves, are skipped, so those
    // names never enter the table.
    if (!isPlayer(g.white) || !isPlayer(g.black) || g.white == g.black) continue;
    const std::size_t w = playerOf(g.white, g.whiteElo), b = playerOf(g.black, g.blackElo);
    const auto score = whiteScore(g.result);
    players[w].results.push_back({b, true, score, g.id, g.round});
    // A game without a result is still listed for both players, but with no score, so it counts
    // toward neither played nor points.
    players[b].results.push_back({w, false, score ? std::optional<double>(1.0 - *score) : std::nullopt, g.id, g.round});
  }
  for (auto& p : players)
    for (const auto& r : p.results) {
      if (!r.score) continue;
      ++p.played;
      p.points += *r.score;
      (*r.score == 1.0 ? p.wins : *r.score == 0.0 ? p.losses : p.draws)++;
    }
  // This needs every player's final points, so it runs after the loop above: a win over a 3-point
  // player adds 3, and a draw adds 1.5.
  for (auto& p : players)
    for (const auto& r : p.results)
      if (r.score) p.sonnebornBerger += *r.score * players[r.opponent].points;

  // Sorting moves players: results name their opponents by the new positions afterwards.
  std::vector<std::size_t> order(players.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto& x = players[a];
    const auto& y = players[b];
    if (x.points != y.points) return x.points > y.points;
    if (x.sonnebornBerger != y.sonnebornBerger) return x.sonnebornBerger > y.sonnebornBerger;
    return x.name < y.name;
  });
  std::vector<std::size_t> newIndex(players.size());
  for (std::size_t i = 0; i < order.size(); ++i) newIndex[order[i]] = i;
  std::vector<TablePlayer> sorted;
  sorted.reserve(players.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    TablePlayer p = std::move(players[order[i]]);
    for (auto& r : p.results) r.opponent = newIndex[r.opponent];
    // Equal points and Sonneborn-Berger share the earlier player's rank, giving ranks such as 1,
    // 2, 2, 4. The name only orders them.
    const bool tied = i > 0 && sorted.back().points == p.points && sorted.back().sonnebornBerger == p.sonnebornBerger;
    p.rank = tied ? sorted.back().rank : static_cast<int>(i) + 1;
    sorted.push_back(std::move(p));
  }
  return sorted;
}

}  // namespace vesklar::games
