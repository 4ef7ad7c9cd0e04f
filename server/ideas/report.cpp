/*
 * Builds an idea report for one move. A MultiPV search of the position before the move gives the
 * engine's best lines. The move's own evaluation is taken from those lines or from a search
 * limited to the move, and the mover's loss is the gap between the two clamped scores. Explorer
 * statistics for the position after the move list the replies in the reference games; the first
 * few replies listed are scored by a search limited to them. The user's own games at that position
 * follow. progress is called with a percentage between steps and with -1 from inside searches,
 * where it only keeps the job alive.
 */
#include "ideas/report.h"

#include <algorithm>

#include "engines/search.h"
#include "games/explorer.h"
#include "games/position_index.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/movegen.h"
#include "vesklar/chess/position.h"
#include "vesklar/chess/san.h"

namespace vesklar::ideas {

namespace json = boost::json;

namespace {

// MultiPV width of the first search; the move's rank is reported only when it falls within these
// lines.
constexpr int kEngineLines = 3;
// At most this many of the listed reference replies are sent to the engine.
constexpr std::size_t kRepliesEvaluated = 5;
constexpr long long kMyGamesListed = 10;
// Mates and lost positions beyond this count as this much in a loss: a blunder from +9 to +25 is
// no blunder.
constexpr int kLossClampCp = 1000;

// Takes the FEN as given; callers pass the job's FEN or one produced by Position::fen().
chess::Position positionOf(const std::string& fen) {
  chess::Position pos;
  pos.setFen(fen);
  return pos;
}

// The SAN of a line of UCI moves from `fen`, as far as the moves are legal.
json::array sanLine(const std::string& fen, const std::vector<std::string>& uci) {
  // Stops at the first move parseUci rejects, so a line can come back shorter than the engine's
  // PV, or empty.
  json::array out;
  chess::Position pos = positionOf(fen);
  for (const auto& u : uci) {
    const chess::Move m = chess::parseUci(pos, u);
    if (m == chess::Move::none()) break;
    out.emplace_back(chess::moveToSan(pos, m));
    pos.doMove(m);
  }
  return out;
}

// When the move does not parse, its UCI text stands in for the SAN.
std::string sanOf(const std::string& fen, const std::string& uci) {
  const auto line = sanLine(fen, {uci});
  return line.empty() ? uci : std::string(line.front().as_string());
}

struct Score {
  std::optional<int> cp, mate;  // from White's side
  // Example: a mate for White gives 1000; cp -1500 gives -1000; no score at all gives 0.
  int clamped() const {
    if (mate) return *mate > 0 ? kLossClampCp : -kLossClampCp;
    return std::clamp(cp.value_or(0), -kLossClampCp, kLossClampCp);
  }
};

// Engine scores are from the side to move; Black's are negated. Example: Black to move with cp +50
// gives White's cp -50. A mate score takes precedence over cp.
Score whiteScore(const engines::SearchInfo& info, bool whiteToMove) {
  const int sign = whiteToMove ? 1 : -1;
  Score s;
  if (info.mate) s.mate = sign * *info.mate;
  else if (info.cp) s.cp = sign * *info.cp;
  return s;
}

void putScore(json::object& out, const Score& s) {
  out["cp"] = s.cp ? json::value(*s.cp) : json::value(nullptr);
  out["mate"] = s.mate ? json::value(*s.mate) : json::value(nullptr);
}

// Expects a non-empty PV, since the move and its SAN come from pv.front().
json::object lineJson(const std::string& fen, const engines::SearchInfo& info, bool whiteToMove) {
  json::object out{{"rank", info.multipv},
                   {"uci", info.pv.front()},
                   {"san", sanOf(fen, info.pv.front())},
                   {"depth", info.depth},
                   {"pv", sanLine(fen, info.pv)}};
  putScore(out, whiteScore(info, whiteToMove));
  return out;
}

// Dereferences the position key, so the FEN must yield one. Reference statistics use referenceOnly
// and the user's games use myGames, both with meta and a list of kMyGamesListed games.
games::ExplorerQuery explorerQuery(const std::string& fen, bool myGames) {
  games::ExplorerQuery q;
  q.fen = fen;
  q.key = *games::positionKeyOfFen(fen);
  q.referenceOnly = !myGames;
  q.myGames = myGames;
  q.meta = true;
  q.limit = kMyGamesListed;
  return q;
}

// What was replied after the move in a body of games: each reply with its counts and White's score.
json::object repliesJson(const json::object& stats) {
  json::array replies;
  for (const auto& value : stats.at("nextMoves").as_array()) {
    const auto& m = value.as_object();
    const auto games = m.at("count").to_number<long long>();
    const auto white = m.at("white").to_number<long long>(), draws = m.at("draws").to_number<long long>();
    replies.push_back(json::object{{"uci", m.at("uci")},
                                   {"san", m.at("san")},
                                   {"games", games},
                                   {"white", white},
                                   {"draws", draws},
                                   {"black", m.at("black")},
                                   {"score", games ? (static_cast<double>(white) + 0.5 * static_cast<double>(draws)) /
                                                         static_cast<double>(games)
                                                   : 0.0},
                                   {"cp", nullptr},
                                   {"mate", nullptr}});
  }
  return json::object{{"total", stats.at("total")},
                      {"white", stats.at("white")},
                      {"draws", stats.at("draws")},
                      {"black", stats.at("black")},
                      {"partial", stats.at("partial")},
                      {"replies", std::move(replies)}};
}

}  // namespace

std::optional<json::object> buildReport(db::Connection& conn, engines::UciProcess& engine, const IdeaJob& job,
                                        long long explorerStoreRows, const std::function<bool(int)>& progress) {
  // job.moveUci is expected to be legal in job.fen; it is applied to a copy of the position
  // without a further check.
  const chess::Position before = positionOf(job.fen);
  const bool whiteMoves = before.sideToMove() == chess::WHITE;
  const chess::Move move = chess::parseUci(before, job.moveUci);
  chess::Position afterPos = before;
  afterPos.doMove(move);
  const std::string after = afterPos.fen();
  // -1 asks progress only to renew the lease, with no new percentage.
  auto keepGoing = [&] { return progress(-1); };

  if (!progress(5)) return std::nullopt;
  // Unrestricted search of the position before the move, kEngineLines lines deep to job.depth.
  auto best = engines::searchToDepth(engine, {job.fen, job.depth, kEngineLines, {}}, keepGoing);
  if (!best) return std::nullopt;
  json::array lines;
  for (const auto& info : *best) lines.push_back(lineJson(job.fen, info, whiteMoves));
  if (!progress(40)) return std::nullopt;

  // The move's own line: one of the best, or a search of it alone.
  std::optional<engines::SearchInfo> moveLine;
  int moveRank = 0;
  // The move counts as one of the best when it is the first move of one of the PVs; multipv gives
  // its rank.
  for (const auto& info : *best)
    if (info.pv.front() == job.moveUci) {
      moveLine = info;
      moveRank = info.multipv;
      break;
    }
  if (!moveLine) {
    // The same depth, one line, restricted to the move itself.
    auto alone = engines::searchToDepth(engine, {job.fen, job.depth, 1, {job.moveUci}}, keepGoing);
    if (!alone) return std::nullopt;
    // An empty result leaves moveLine unset, so the move's scores and lossCp stay null.
    if (!alone->empty()) moveLine = alone->front();
  }
  if (!progress(60)) return std::nullopt;

  json::object moveJson{{"uci", job.moveUci}, {"san", chess::moveToSan(before, move)}, {"rank", nullptr}};
  if (moveRank) moveJson["rank"] = moveRank;
  Score moveScore;
  if (moveLine) moveScore = whiteScore(*moveLine, whiteMoves);
  putScore(moveJson, moveScore);
  json::value lossCp = nullptr;
  // sign makes the loss the mover's. Example: Black moves, best line -200 for White, the move -50:
  // -1 × (-200 - -50) = 150. A move scoring better than the best line gives 0 through max.
  if (moveLine && !best->empty()) {
    const int sign = whiteMoves ? 1 : -1;
    lossCp = std::max(0, sign * (whiteScore(best->front(), whiteMoves).clamped() - moveScore.clamped()));
  }
  moveJson["lossCp"] = lossCp;
  // The engine's answer to the move is the second move of its line.
  json::value engineReply = nullptr;
  // Needs a PV of at least two moves; the reply's SAN is read in the position after the move.
  if (moveLine && moveLine->pv.size() > 1)
    engineReply = json::object{{"uci", moveLine->pv[1]}, {"san", sanOf(after, moveLine->pv[1])}};

  // Replies in the reference games (the archive and the user's reference collections), the most
  // played of them evaluated by the engine.
  auto referenceQuery = explorerQuery(after, false);
  const auto referenceScope = games::scopeCollections(conn, referenceQuery, job.userId);
  json::object reference = repliesJson(games::explorerStats(conn, referenceQuery, referenceScope, explorerStoreRows));
  auto& replies = reference.at("replies").as_array();
  std::vector<std::string> evaluated;
  // The first kRepliesEvaluated replies in the order the statistics list them.
  for (std::size_t i = 0; i < replies.size() && i < kRepliesEvaluated; ++i)
    evaluated.emplace_back(replies[i].as_object().at("uci").as_string());
  // No search when the position after the move has no legal move, as in mate or stalemate.
  if (!evaluated.empty() && chess::countLegal(afterPos) > 0) {
    auto scored = engines::searchToDepth(
        engine, {after, job.depth, static_cast<int>(evaluated.size()), evaluated}, keepGoing);
    if (!scored) return std::nullopt;
    for (auto& reply : replies) {
      auto& r = reply.as_object();
      for (const auto& info : *scored)
        if (info.pv.front() == r.at("uci").as_string()) putScore(r, whiteScore(info, !whiteMoves));
    }
  }
  if (!progress(90)) return std::nullopt;

  // The user's own games at the position after the move.
  auto mineQuery = explorerQuery(after, true);
  const auto mineScope = games::scopeCollections(conn, mineQuery, job.userId);
  json::object mine = repliesJson(games::explorerStats(conn, mineQuery, mineScope, explorerStoreRows));
  // Only the games list is taken from explorerGames and added to the replies of the user's games.
  mine["games"] = games::explorerGames(conn, mineQuery, mineScope).as_object().at("games");

  return json::object{{"fen", job.fen},
                      {"fenAfter", after},
                      {"depth", job.depth},
                      {"lines", std::move(lines)},
                      {"move", std::move(moveJson)},
                      {"engineReply", std::move(engineReply)},
                      {"reference", std::move(reference)},
                      {"myGames", std::move(mine)}};
}

}  // namespace vesklar::ideas
