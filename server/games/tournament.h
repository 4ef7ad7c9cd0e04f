#pragma once

// The table of a tournament: the games of one event in a collection, scored per player, with the
// results against each opponent (a cross table) and the tie-break.

#include <optional>
#include <string>
#include <vector>

namespace vesklar::games {

struct TournamentGame {
  std::string id, white, black, result;  // result: 1-0, 0-1, 1/2-1/2 or * (not counted)
  std::optional<int> whiteElo, blackElo;
  std::optional<std::string> round;
};

// One result of a player against one opponent.
struct TableResult {
  std::size_t opponent = 0;  // index into the players
  bool white = false;
  std::optional<double> score;  // 1, 0.5, 0; none for an unfinished game
  std::string gameId;
  std::optional<std::string> round;
};

struct TablePlayer {
  std::string name;
  std::optional<int> elo;  // the highest rating of their games
  double points = 0;
  double sonnebornBerger = 0;  // points of beaten opponents, plus half those of drawn ones
  int played = 0, wins = 0, draws = 0, losses = 0;
  int rank = 1;  // shared by players equal on points and tie-break
  std::vector<TableResult> results;  // in the order of the games
};

// Players ordered by points, then tie-break, then name; a player is a name as written ("?" and
// blank names are left out, and the games against them are not counted).
std::vector<TablePlayer> tournamentTable(const std::vector<TournamentGame>& games);

}  // namespace vesklar::games
