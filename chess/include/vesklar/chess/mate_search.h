#pragma once
// Forced mate within a number of moves, bounded by a budget of visited positions. Tactics drills
// use it to accept a mating line other than the book's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vesklar/chess/position.h"

namespace vesklar::chess {

// The drills' budget: enough for any mate in two and most mates in three that start with checks,
// and quick enough to answer between two moves of a drill.
inline constexpr std::uint64_t MATE_SEARCH_BUDGET = 60000;
// Longest mate a caller may ask for; the recursion is twice as deep.
inline constexpr int MATE_SEARCH_MAX_MOVES = 50;
inline constexpr double MATE_SEARCH_MAX_BUDGET = 1e9;

enum class MateAnswer {
  Mate,       // the side to move mates within the moves asked, whatever the other side plays
  None,       // it does not: every line was searched
  BudgetOut,  // the budget ran out before the search could tell
};

struct MateResult {
  MateAnswer answer = MateAnswer::None;
  int moves = 0;             // Mate: the shortest mate, counted in moves of the side to move
  Move firstMove;            // Mate: the first move of that mate
  std::uint64_t visited = 0; // positions reached by a move, the search's whole cost
};

// Can the side to move force checkmate within `maxMoves` (>= 1) of its own moves? The attacker
// tries checking moves first and quiet moves only while a later move can still mate; a defender
// without a legal reply is mated only in check (stalemate is no mate). Shorter mates are searched
// before longer ones, so `moves` is the shortest. After `budget` visited positions the search stops
// with BudgetOut. With `onlyFirst` set, the mate must start with that move (does this move force
// mate?); a move that is not legal gives None.
MateResult forcedMate(const Position& pos, int maxMoves, std::uint64_t budget,
                      Move onlyFirst = Move::none());

// The question as the interface and the command-line tool ask it, in texts and numbers.
struct MateQuestion {
  std::string fen;
  double maxMoves = 0;
  double budget = double(MATE_SEARCH_BUDGET);
  std::string firstMove;  // SAN or UCI; empty for any
};
struct MateReply {
  std::optional<std::string> error;  // bad input: nothing was searched
  MateResult result;
  std::string san, uci;  // the first move, when a mate was found
};
MateReply answerMateQuestion(const MateQuestion& question);
// "mate", "none" or "budget".
const char* mateAnswerName(MateAnswer a);

}  // namespace vesklar::chess
