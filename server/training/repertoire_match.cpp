/*
 * Matches a game's main line against a repertoire held as a map from position key to the moves
 * stored after it. load fills the map from the position index of a collection's undeleted games,
 * and add merges rows so each position's moves stay sorted by weight. mainLineOf turns a node list
 * into plies, each carrying the key of the position before it and its index move code.
 * walkRepertoire, walkGoesPast and followsPositions look those keys up in the map. SAN for the
 * expected moves is built only when a walk leaves the repertoire, and is cached per FEN inside the
 * map.
 */
#include "training/repertoire_match.h"

#include <algorithm>
#include <unordered_map>

#include "games/position_index.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/position.h"
#include "vesklar/chess/san.h"

namespace vesklar::training {

// Each result row is one (position, move) pair: a NULL next_move becomes -1, the line-end row,
// min(game_id) becomes its game, and count(*) becomes its weight.
RepertoireMap RepertoireMap::load(db::Connection& conn, const std::string& collectionId) {
  RepertoireMap map;
  // Games in the recycle bin count nowhere. Reached through the collection's games: the index's rows
  // of all collections are never scanned for those of one.
  auto rows = conn.query(
      "SELECT p.position_key, coalesce(p.next_move, -1), min(p.game_id), count(*) FROM games g "
      "JOIN position_index p ON p.game_id = g.id AND p.collection_id = g.collection_id "
      "WHERE g.collection_id = $1::bigint AND g.deleted_at IS NULL GROUP BY 1, 2",
      {collectionId});
  for (int i = 0; i < rows.rows(); ++i)
    map.add(rows.integer(i, 0), static_cast<int>(rows.integer(i, 1)), rows.integer(i, 2),
            static_cast<int>(rows.integer(i, 3)));
  return map;
}

void RepertoireMap::add(std::int64_t key, int move, std::int64_t gameId, int rows) {
  Entry& e = positions_[key];
  // An id of 0 means unset, and the game id is taken before the line-end return so that line-end
  // rows also set it.
  if (e.gameId == 0 || gameId < e.gameId) e.gameId = gameId;
  if (move < 0) return;
  auto at = std::find_if(e.moves.begin(), e.moves.end(), [&](const auto& m) { return m.first == move; });
  if (at == e.moves.end()) e.moves.emplace_back(move, rows);
  else at->second += rows;
  // The list is re-sorted after every add: most rows first, ties by lower code. For example,
  // (12,3), (5,3), (40,7) sorts as 40, 5, 12.
  std::stable_sort(e.moves.begin(), e.moves.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
}

const RepertoireMap::Entry* RepertoireMap::find(std::int64_t key) const {
  auto it = positions_.find(key);
  return it == positions_.end() ? nullptr : &it->second;
}

const std::vector<std::string>& RepertoireMap::movesInSan(const Entry& entry, const std::string& fen) const {
  // try_emplace inserts the empty list first, so a position whose moves are all illegal caches an
  // empty list and is never worked out again.
  auto [it, added] = sans_.try_emplace(fen);
  if (added)
    for (const auto& [code, rows] : entry.moves)
      if (auto san = sanOfIndexMove(fen, code); !san.empty()) it->second.push_back(std::move(san));
  return it->second;
}

MainLine mainLineOf(const chess::NodeList& nodes, const std::optional<std::string>& startingFen) {
  static const std::string standardStart = chess::fenFourFields(chess::START_FEN);
  static const auto standardKey = chess::keyOfWrittenFen(standardStart);
  MainLine line;
  line.startFen = startingFen ? chess::fenFourFields(chess::normaliseStartFen(*startingFen)) : standardStart;
  auto key = startingFen ? chess::keyOfWrittenFen(line.startFen) : standardKey;
  // A start FEN whose key cannot be computed marks the line invalid with no plies.
  if (!key) {
    line.valid = false;
    return line;
  }
  // Each position's continuation: the child on the main line, else the first in order. A line read
  // from a record (each node the child of the one before) is its own main line.
  std::unordered_map<std::string_view, const chess::Node*> next;
  const std::string_view root = "";
  bool chain = true;
  // The nodes form a chain when the first has no parent and each later node's parent is the node
  // before; a chain is used in order, with no child map.
  for (std::size_t i = 0; i < nodes.size() && chain; ++i)
    chain = i == 0 ? !nodes[i].parentId : nodes[i].parentId && *nodes[i].parentId == nodes[i - 1].id;
  if (!chain) {
    for (const auto& n : nodes) {
      const std::string_view parent = n.parentId ? std::string_view(*n.parentId) : root;
      auto [it, added] = next.emplace(parent, &n);
      // A main-line child beats a non-main one, and between equals the lower orderIndex wins.
      // Children (false, order 0) and (true, order 2) pick the second.
      if (!added && ((n.isMainLine && !it->second->isMainLine) ||
                     (n.isMainLine == it->second->isMainLine && n.orderIndex < it->second->orderIndex)))
        it->second = &n;
    }
  }
  line.plies.reserve(nodes.size());
  std::string_view at = root;
  // At most nodes.size()+1 steps run, so parent ids that form a loop cannot keep the walk going.
  for (std::size_t guard = 0; guard <= nodes.size(); ++guard) {
    const chess::Node* n = nullptr;
    if (chain) {
      if (guard == nodes.size()) break;
      n = &nodes[guard];
    } else {
      auto it = next.find(at);
      if (it == next.end()) break;
      n = it->second;
    }
    // A UCI move with no index code gets -2, which matches no stored move because add never stores
    // negative codes; a walk therefore leaves the repertoire there.
    line.plies.push_back({static_cast<std::int64_t>(*key), games::indexMoveCode(n->moveUci).value_or(-2), n});
    // The key reads the first three fields only, so the stored FEN serves as it stands.
    key = n->positionKey ? std::optional<chess::Key>(n->positionKey) : chess::keyOfWrittenFen(n->fen);
    if (!key) {
      line.valid = false;
      return line;
    }
    at = n->id;
  }
  // With no plies this is still the start key.
  line.finalKey = static_cast<std::int64_t>(*key);
  return line;
}

std::string MainLine::fenBefore(std::size_t ply) const {
  // fenBefore(0) is the start FEN; fenBefore(k) is the FEN stored on ply k-1's node, cut to four
  // fields.
  return ply == 0 ? startFen : chess::fenFourFields(plies[ply - 1].node->fen);
}

std::string sanOfIndexMove(const std::string& fen, int code) {
  chess::Position pos;
  // Empty SAN results when either the FEN or the move fails to load.
  if (!pos.setFen(chess::completeFen(fen))) return {};
  const chess::Move m = chess::parseUci(pos, games::indexMoveUci(code));
  if (m == chess::Move::none()) return {};
  return chess::moveToSan(pos, m);
}

Walk walkRepertoire(const RepertoireMap& repertoire, const MainLine& line) {
  Walk walk;
  if (!line.valid) return walk;
  // With no plies the final key is the start, so reached still tests the game's start.
  const auto* start = repertoire.find(line.plies.empty() ? line.finalKey : line.plies.front().keyBefore);
  walk.reached = start != nullptr;
  if (!start) return walk;
  for (std::size_t i = 0; i < line.plies.size(); ++i) {
    const Ply& ply = line.plies[i];
    const auto* here = repertoire.find(ply.keyBefore);
    if (!here) return walk;  // the index out of step with a tree: nothing more to tell
    // A stored position with no moves is a repertoire end: the game followed it all the way.
    if (here->moves.empty()) {
      walk.lineEnd = true;
      return walk;
    }
    // Index 0 counts White to move and 1 counts Black, including the position where the game
    // leaves.
    if (here->moves.size() > 1) ++walk.branching[ply.node->isWhiteMove ? 0 : 1];
    const bool held = std::any_of(here->moves.begin(), here->moves.end(), [&](const auto& m) { return m.first == ply.move; });
    if (!held) {
      Leaving l;
      l.ply = static_cast<int>(i);
      l.fen = line.fenBefore(i);
      l.playedSan = ply.node->moveSan;
      l.playedUci = ply.node->moveUci;
      l.moveNumber = ply.node->moveNumber;
      l.whiteMove = ply.node->isWhiteMove;
      l.expectedSan = repertoire.movesInSan(*here, l.fen);
      l.repGameId = std::to_string(here->gameId);
      l.key = ply.keyBefore;
      walk.left = std::move(l);
      return walk;
    }
    ++walk.followedPlies;
  }
  // After every ply matched, lineEnd is set only when the final position is a stored end; a
  // missing final position leaves it false.
  if (const auto* last = repertoire.find(line.finalKey); last && last->moves.empty()) walk.lineEnd = true;
  return walk;
}

bool walkGoesPast(const RepertoireMap& repertoire, const MainLine& line) {
  if (!line.valid) return false;
  for (const Ply& ply : line.plies) {
    const auto* here = repertoire.find(ply.keyBefore);
    // The walk must hold every ply; then the answer depends only on whether the final position
    // still has repertoire moves.
    if (!here || std::none_of(here->moves.begin(), here->moves.end(), [&](const auto& m) { return m.first == ply.move; }))
      return false;
  }
  const auto* after = repertoire.find(line.finalKey);
  return after && !after->moves.empty();
}

bool followsPositions(const RepertoireMap& repertoire, const MainLine& line, int plies) {
  if (!line.valid) return false;
  const int n = std::min<int>(plies, static_cast<int>(line.plies.size()));
  for (int i = 0; i < n; ++i) {
    // This checks the position after each ply, not before it: the next ply's key, or finalKey
    // after the last. With plies 3 on a two-ply line, it checks plies[1].keyBefore and finalKey;
    // with plies 0 it returns true.
    const std::int64_t after = i + 1 < static_cast<int>(line.plies.size()) ? line.plies[static_cast<std::size_t>(i) + 1].keyBefore
                                                                            : line.finalKey;
    if (!repertoire.find(after)) return false;
  }
  return true;
}

Colour viewpoint(std::optional<Colour> user, bool repertoireWhite, bool repertoireBlack, const Walk& walk) {
  if (user) return *user;
  // When both colours or neither are set, the side that branches less is chosen, and a tie gives
  // White.
  if (repertoireWhite != repertoireBlack) return repertoireWhite ? Colour::White : Colour::Black;
  return walk.branchingLess();
}

}  // namespace vesklar::training
