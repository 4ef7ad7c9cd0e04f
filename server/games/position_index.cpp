#include "games/position_index.h"

#include <cctype>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "games/copy_in.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/position.h"

namespace vesklar::games {

namespace {

const char* resultCode(const std::string& result) {
  if (result == "1-0") return "1";
  if (result == "0-1") return "2";
  if (result == "1/2-1/2") return "3";
  return "0";
}

const char* speedCode(const std::optional<std::string>& speed) {
  if (!speed) return "0";
  if (*speed == "bullet") return "1";
  if (*speed == "blitz") return "2";
  if (*speed == "rapid") return "3";
  if (*speed == "classical") return "4";
  if (*speed == "correspondence") return "5";
  return "0";
}

// from | to << 6 | promotion << 12, squares a1 = 0; the null move ("0000") is 0.
std::optional<int> moveCode(const std::string& uci) {
  if (uci.size() < 4) return std::nullopt;
  auto square = [&](std::size_t i) -> int {
    const int file = uci[i] - 'a', rank = uci[i + 1] - '1';
    if (file < 0 || file > 7 || rank < 0 || rank > 7) return -1;
    return rank * 8 + file;
  };
  if (uci == "0000") return 0;
  const int from = square(0), to = square(2);
  if (from < 0 || to < 0) return std::nullopt;
  int promotion = 0;
  if (uci.size() > 4) {
    switch (uci[4]) {
      case 'n': promotion = 1; break;
      case 'b': promotion = 2; break;
      case 'r': promotion = 3; break;
      case 'q': promotion = 4; break;
      default: return std::nullopt;
    }
  }
  return from | to << 6 | promotion << 12;
}

std::optional<std::int64_t> keyOf(const std::string& fen) {
  chess::Position pos;
  if (!pos.setFen(chess::completeFen(fen))) return std::nullopt;
  return static_cast<std::int64_t>(pos.key());
}

}  // namespace

std::optional<std::string> positionKeyOfFen(const std::string& fen) {
  const std::string full = chess::completeFen(fen);
  if (!chess::validateFen(full).ok) return std::nullopt;
  auto key = keyOf(full);
  if (!key) return std::nullopt;
  return std::to_string(*key);
}

std::string fenFilterCondition(const std::string& gameAlias, int keyParam) {
  return "EXISTS (SELECT 1 FROM position_index p WHERE p.position_key = $" + std::to_string(keyParam) +
         "::bigint AND p.collection_id = " + gameAlias + ".collection_id AND p.game_id = " + gameAlias + ".id)";
}

void appendIndexRows(std::string& out, const IndexAttributes& game, const std::optional<std::string>& startingFen,
                     const chess::NodeList& nodes) {
  std::string tail;  // the game's attributes, the same on every row
  tail.reserve(64);
  tail += resultCode(game.result);
  tail.push_back('\t');
  const auto& date = game.gameDate;
  if (date && date->size() >= 4 && std::isdigit(static_cast<unsigned char>((*date)[0])) &&
      std::isdigit(static_cast<unsigned char>((*date)[1])) && std::isdigit(static_cast<unsigned char>((*date)[2])) &&
      std::isdigit(static_cast<unsigned char>((*date)[3])))
    tail += date->substr(0, 4);
  else
    tail += "\\N";
  auto elo = [&](const std::optional<int>& e) {
    tail.push_back('\t');
    if (e && *e >= 0 && *e <= 32767)
      tail += std::to_string(*e);
    else
      tail += "\\N";
  };
  elo(game.whiteElo);
  elo(game.blackElo);
  tail.push_back('\t');
  tail += speedCode(game.gameType);
  tail.push_back('\n');
  const std::string head = "\t" + game.collectionId + "\t" + game.gameId + "\t";

  auto row = [&](std::int64_t key, const std::optional<int>& move, bool main) {
    out += std::to_string(key);
    out += head;
    if (move)
      out += std::to_string(*move);
    else
      out += "\\N";
    out += main ? "\tt\t" : "\tf\t";
    out += tail;
  };

  const auto startKey = keyOf(startingFen ? chess::normaliseStartFen(*startingFen)
                                          : std::string("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"));
  if (!startKey) return;
  if (nodes.empty()) {
    row(*startKey, std::nullopt, true);
    return;
  }
  std::unordered_map<std::string_view, std::int64_t> keys;
  std::unordered_set<std::string_view> parents;
  keys.reserve(nodes.size() * 2);
  for (const auto& n : nodes) {
    if (auto k = keyOf(n.fen)) keys.emplace(n.id, *k);
    if (n.parentId) parents.insert(*n.parentId);
  }
  for (const auto& n : nodes) {
    std::int64_t before = *startKey;
    if (n.parentId) {
      auto it = keys.find(*n.parentId);
      if (it == keys.end()) continue;
      before = it->second;
    }
    row(before, moveCode(n.moveUci), n.isMainLine);
    if (!parents.contains(n.id))
      if (auto it = keys.find(n.id); it != keys.end()) row(it->second, std::nullopt, n.isMainLine);
  }
}

void reindexGame(db::Connection& conn, const std::string& gameId, const chess::NodeList& nodes) {
  auto g = conn.query(
      "SELECT collection_id, result, game_date, game_type, white_elo, black_elo, starting_fen FROM games "
      "WHERE id = $1::bigint",
      {gameId});
  conn.query("DELETE FROM position_index WHERE game_id = $1::bigint", {gameId});
  if (g.empty()) return;
  IndexAttributes attrs;
  attrs.gameId = gameId;
  attrs.collectionId = g.text(0, 0);
  attrs.result = g.text(0, 1);
  attrs.gameDate = g.optText(0, 2);
  attrs.gameType = g.optText(0, 3);
  if (!g.isNull(0, 4)) attrs.whiteElo = static_cast<int>(g.integer(0, 4));
  if (!g.isNull(0, 5)) attrs.blackElo = static_cast<int>(g.integer(0, 5));
  std::string rows;
  appendIndexRows(rows, attrs, g.optText(0, 6), nodes);
  if (!rows.empty()) copyRows(conn, kPositionIndexCopy, rows);
}

}  // namespace vesklar::games
