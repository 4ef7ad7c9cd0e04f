#include "vesklar/chess/mate_search.h"

#include <algorithm>
#include <cmath>

#include "vesklar/chess/fen.h"
#include "vesklar/chess/movegen.h"
#include "vesklar/chess/san.h"

namespace vesklar::chess {

namespace {

enum class Verdict { Yes, No, Out };

// Depth-first proof search: at the attacker's turn one move must work, at the defender's every
// reply must lose. The move that settled a node last time is tried first at the same ply next time
// (the killer): the same mating move or the same refutation tends to work in sibling lines, which
// cuts most of the tree in practice.
class MateSearcher {
 public:
  explicit MateSearcher(std::uint64_t budget) : budget_(budget) {}

  std::uint64_t visited() const { return visited_; }

  // The side to move mates within `movesLeft` of its moves.
  Verdict attacker(const Position& pos, int movesLeft, int ply, Move onlyFirst, Move* mating) {
    MoveList moves;
    generateLegal(pos, moves);
    if (onlyFirst != Move::none()) {
      const bool legal = std::find(moves.begin(), moves.end(), onlyFirst) != moves.end();
      moves.count = 0;
      if (legal) moves.push(onlyFirst);
    }
    Move* first = moves.moves;
    Move* last = moves.moves + moves.count;
    // Checks first; the last move before the mate must be one, so quiet moves only count earlier.
    Move* quiet = std::partition(first, last, [&](Move m) { return pos.givesCheck(m); });
    preferKiller(first, quiet, ply);
    preferKiller(quiet, last, ply);
    if (movesLeft == 1) last = quiet;
    for (Move* m = first; m != last; ++m) {
      if (!visit()) return Verdict::Out;
      Position next = pos;
      next.doMove(*m);
      const Verdict v = defender(next, movesLeft - 1, ply + 1);
      if (v == Verdict::Out) return v;
      if (v == Verdict::Yes) {
        killers_[ply] = *m;
        if (mating) *mating = *m;
        return v;
      }
    }
    return Verdict::No;
  }

 private:
  // The side to move is mated, now or within `movesLeft` moves of the other side, whatever it plays.
  Verdict defender(const Position& pos, int movesLeft, int ply) {
    MoveList replies;
    generateLegal(pos, replies);
    if (replies.size() == 0) return pos.inCheck() ? Verdict::Yes : Verdict::No;
    if (movesLeft == 0) return Verdict::No;
    preferKiller(replies.moves, replies.moves + replies.count, ply);
    for (Move reply : replies) {
      if (!visit()) return Verdict::Out;
      Position next = pos;
      next.doMove(reply);
      const Verdict v = attacker(next, movesLeft, ply + 1, Move::none(), nullptr);
      if (v == Verdict::Out) return v;
      if (v == Verdict::No) {
        killers_[ply] = reply;
        return v;
      }
    }
    return Verdict::Yes;
  }

  void preferKiller(Move* first, Move* last, int ply) const {
    const Move killer = killers_[ply];
    if (killer == Move::none()) return;
    Move* at = std::find(first, last, killer);
    if (at != last) std::swap(*first, *at);
  }

  bool visit() {
    if (visited_ >= budget_) return false;
    ++visited_;
    return true;
  }

  std::uint64_t budget_;
  std::uint64_t visited_ = 0;
  Move killers_[2 * MATE_SEARCH_MAX_MOVES + 2] = {};
};

}  // namespace

MateResult forcedMate(const Position& pos, int maxMoves, std::uint64_t budget, Move onlyFirst) {
  MateResult result;
  maxMoves = std::clamp(maxMoves, 0, MATE_SEARCH_MAX_MOVES);
  MateSearcher searcher(budget);
  // Shortest first: a mate in one found in a few positions never pays for the deeper search.
  for (int depth = 1; depth <= maxMoves; ++depth) {
    Move mating;
    const Verdict v = searcher.attacker(pos, depth, 0, onlyFirst, &mating);
    if (v == Verdict::No) continue;
    result.answer = v == Verdict::Yes ? MateAnswer::Mate : MateAnswer::BudgetOut;
    if (v == Verdict::Yes) {
      result.moves = depth;
      result.firstMove = mating;
    }
    break;
  }
  result.visited = searcher.visited();
  return result;
}

const char* mateAnswerName(MateAnswer a) {
  switch (a) {
    case MateAnswer::Mate: return "mate";
    case MateAnswer::None: return "none";
    case MateAnswer::BudgetOut: return "budget";
  }
  return "none";
}

MateReply answerMateQuestion(const MateQuestion& q) {
  MateReply reply;
  const FenCheck check = validateFen(q.fen);
  if (!check.ok) {
    reply.error = check.error;
    return reply;
  }
  if (!(q.maxMoves >= 1 && q.maxMoves <= MATE_SEARCH_MAX_MOVES && q.maxMoves == std::floor(q.maxMoves))) {
    reply.error = "The number of moves must be a whole number from 1 to " + std::to_string(MATE_SEARCH_MAX_MOVES);
    return reply;
  }
  if (!(q.budget >= 1 && q.budget <= MATE_SEARCH_MAX_BUDGET && q.budget == std::floor(q.budget))) {
    reply.error = "The budget must be a whole number of positions from 1 to 1000000000";
    return reply;
  }
  Position pos;
  pos.setFen(q.fen);
  Move first = Move::none();
  if (!q.firstMove.empty()) {
    first = parseSan(pos, q.firstMove);
    if (first == Move::none() || first.isNull()) {
      reply.error = "Invalid move: " + q.firstMove;
      return reply;
    }
  }
  reply.result = forcedMate(pos, int(q.maxMoves), std::uint64_t(q.budget), first);
  if (reply.result.answer == MateAnswer::Mate) {
    reply.san = moveToSan(pos, reply.result.firstMove);
    reply.uci = moveToUci(reply.result.firstMove);
  }
  return reply;
}

}  // namespace vesklar::chess
