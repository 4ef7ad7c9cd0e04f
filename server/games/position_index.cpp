#include "games/position_index.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "games/copy_in.h"
#include "games/explorer.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/position.h"

namespace vesklar::games {

namespace {

// The codes of the SQL functions position_result_code and position_speed_code.
std::int16_t resultCode(const std::string& result) {
  if (result == "1-0") return 1;
  if (result == "0-1") return 2;
  if (result == "1/2-1/2") return 3;
  return 0;
}

std::int16_t speedCode(const std::optional<std::string>& speed) {
  if (!speed) return 0;
  if (*speed == "bullet") return 1;
  if (*speed == "blitz") return 2;
  if (*speed == "rapid") return 3;
  if (*speed == "classical") return 4;
  if (*speed == "correspondence") return 5;
  return 0;
}

// The year of a date that starts with four digits, as position_year; -1 otherwise.
std::int16_t yearOf(const std::optional<std::string>& date) {
  if (!date || date->size() < 4) return -1;
  std::int16_t year = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = (*date)[static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return -1;
    year = static_cast<std::int16_t>(year * 10 + (c - '0'));
  }
  return year;
}

// An Elo as position_elo keeps it; -1 when it does not fit.
std::int16_t eloOf(const std::optional<int>& elo) {
  return elo && *elo >= 0 && *elo <= 32767 ? static_cast<std::int16_t>(*elo) : -1;
}

std::optional<std::int64_t> keyOf(const std::string& fen) {
  chess::Position pos;
  if (!pos.setFen(chess::completeFen(fen))) return std::nullopt;
  return static_cast<std::int64_t>(pos.key());
}

}  // namespace

std::optional<int> indexMoveCode(const std::string& uci) {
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

std::string indexMoveUci(int code) {
  if (code == 0) return "0000";
  auto square = [](int s) { return std::string{static_cast<char>('a' + s % 8), static_cast<char>('1' + s / 8)}; };
  std::string uci = square(code & 63) + square(code >> 6 & 63);
  const int promotion = code >> 12 & 7;
  if (promotion >= 1 && promotion <= 4) uci += "nbrq"[promotion - 1];
  return uci;
}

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

namespace {

// One row's own part: the position, the move played from it (none at a line end), main line or not.
struct IndexEntry {
  std::int64_t key;
  std::optional<int> move;
  bool main;
  bool whiteToMove;  // follows from the key: whose rating ranks the position's movers
  bool operator==(const IndexEntry&) const = default;
};

struct IndexEntryHash {
  std::size_t operator()(const IndexEntry& e) const {
    return std::hash<std::int64_t>()(e.key) ^ (static_cast<std::size_t>(e.move.value_or(-1)) << 1) ^ (e.main ? 1 : 0);
  }
};

std::vector<IndexEntry> indexEntries(const std::optional<std::string>& startingFen, const chess::NodeList& nodes) {
  std::vector<IndexEntry> entries;
  const std::string start = startingFen ? chess::normaliseStartFen(*startingFen)
                                         : std::string("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  const auto startKey = keyOf(start);
  if (!startKey) return entries;
  if (nodes.empty()) {
    const auto fields = chess::splitFenFields(start);
    entries.push_back({*startKey, std::nullopt, true, fields.size() < 2 || fields[1] != "b"});
    return entries;
  }
  std::unordered_map<std::string_view, std::int64_t> keys;
  std::unordered_set<std::string_view> parents;
  keys.reserve(nodes.size() * 2);
  entries.reserve(nodes.size() + nodes.size() / 8 + 1);
  for (const auto& n : nodes) {
    if (n.positionKey)
      keys.emplace(n.id, static_cast<std::int64_t>(n.positionKey));
    else if (auto k = chess::keyOfWrittenFen(n.fen))
      keys.emplace(n.id, static_cast<std::int64_t>(*k));
    if (n.parentId) parents.insert(*n.parentId);
  }
  for (const auto& n : nodes) {
    std::int64_t before = *startKey;
    if (n.parentId) {
      auto it = keys.find(*n.parentId);
      if (it == keys.end()) continue;
      before = it->second;
    }
    entries.push_back({before, indexMoveCode(n.moveUci), n.isMainLine, n.isWhiteMove});
    if (!parents.contains(n.id))
      if (auto it = keys.find(n.id); it != keys.end())
        entries.push_back({it->second, std::nullopt, n.isMainLine, !n.isWhiteMove});
  }
  return entries;
}

// An edit that changes more rows than this rewrites the game's rows instead of removing them one by one.
constexpr std::size_t kMaxRowsRemovedOneByOne = 8;

}  // namespace

void IndexRowBatch::add(const IndexAttributes& game, const std::optional<std::string>& startingFen,
                        const chess::NodeList& nodes) {
  const auto index = static_cast<std::uint32_t>(games_.size());
  games_.push_back({std::stoll(game.collectionId), std::stoll(game.gameId), resultCode(game.result),
                    speedCode(game.gameType), yearOf(game.gameDate), eloOf(game.whiteElo), eloOf(game.blackElo)});
  for (const auto& e : indexEntries(startingFen, nodes))
    rows_.push_back({e.key, e.move.value_or(-1), index, e.main, e.whiteToMove});
}

void IndexRowBatch::countInto(FrequentPositions& positions) const {
  for (const auto& r : rows_) positions.count(r.key, r.whiteToMove);
}

FrequentPositions::FrequentPositions(std::size_t expectedRows, long long threshold) : threshold_(threshold) {
  // About eight rows a counter keeps the sketch's excess far under any useful threshold; 4 Mi
  // counters a row (32 MB in all) suit a million games.
  std::size_t width = 1024;
  while (width < expectedRows / 8 && width < (std::size_t{1} << 22)) width <<= 1;
  mask_ = width - 1;
  counters_.assign(width * 2, 0);
}

void FrequentPositions::count(std::int64_t key, bool whiteToMove) {
  if (threshold_ <= 0) return;
  // Keys are Zobrist hashes, random already: two slices of the key and of its mix are the two hashes.
  const auto k = static_cast<std::uint64_t>(key);
  const std::size_t width = mask_ + 1;
  std::uint32_t& a = counters_[k & mask_];
  std::uint32_t& b = counters_[width + (((k >> 32) ^ (k * 0x9E3779B97F4A7C15ULL >> 29)) & mask_)];
  if (a < UINT32_MAX) ++a;
  if (b < UINT32_MAX) ++b;
  // The lower count is never under the true one (other keys add to both counters too).
  if (std::min(a, b) > static_cast<std::uint64_t>(threshold_) && taken_.insert(key).second)
    found_.push_back({key, whiteToMove});
}

void IndexRowBatch::copyInto(db::Connection& conn, const std::string& table, IndexTarget target) {
  if (rows_.empty()) {
    games_.clear();
    return;
  }
  if (target == IndexTarget::Indexed)
    std::sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) {
      return a.key != b.key ? a.key < b.key : a.game < b.game;
    });
  BinaryCopyRows data;
  data.reserve(rows_.size() * 80 + 32);
  for (const auto& r : rows_) {
    const Game& g = games_[r.game];
    data.startRow(10);
    data.bigint(r.key);
    data.bigint(g.collectionId);
    data.bigint(g.gameId);
    data.smallintOrNull(r.move);
    data.boolean(r.main);
    data.smallint(g.result);
    data.smallintOrNull(g.year);
    data.smallintOrNull(g.whiteElo);
    data.smallintOrNull(g.blackElo);
    data.smallint(g.speed);
  }
  rows_.clear();
  games_.clear();
  copyRows(conn,
           "COPY " + table +
               " (position_key, collection_id, game_id, next_move, is_main_line, result, year, white_elo, black_elo, "
               "speed) FROM STDIN WITH (FORMAT binary" + (target == IndexTarget::NewTable ? ", FREEZE)" : ")"),
           data.finish());
}

namespace {

// Writes only the rows that differ between the rows of `previous` and those of `nodes` (most edits
// change one or two: a move added, a line end moved), the game's attributes taken from its row by the
// same SQL functions as the triggers use. False when too many rows would go one by one, or when a row
// is not where it should be: the caller then rewrites them all.
bool writeChangedRows(db::Connection& conn, const std::string& gameId, const StoredTree& previous,
                      const chess::NodeList& nodes) {
  std::unordered_map<IndexEntry, int, IndexEntryHash> balance;  // > 0: to add, < 0: to remove
  for (const auto& e : indexEntries(previous.startingFen, nodes)) ++balance[e];
  for (const auto& e : indexEntries(previous.startingFen, previous.nodes)) --balance[e];
  std::vector<std::pair<IndexEntry, int>> removed;
  std::size_t removedRows = 0;
  std::string keys = "{", moves = "{", mains = "{";
  for (const auto& [entry, count] : balance) {
    for (int i = 0; i < count; ++i) {
      const bool first = keys.size() == 1;
      keys += (first ? "" : ",") + std::to_string(entry.key);
      moves += (first ? "" : ",") + (entry.move ? std::to_string(*entry.move) : std::string("NULL"));
      mains += first ? "" : ",";
      mains += entry.main ? "t" : "f";
    }
    if (count < 0) {
      removed.emplace_back(entry, -count);
      removedRows += static_cast<std::size_t>(-count);
    }
  }
  if (removedRows > kMaxRowsRemovedOneByOne) return false;
  for (const auto& [entry, count] : removed) {
    const auto gone = conn.query(
        // A row is named by its table and place: the rows of large imports live in child tables.
        "WITH doomed AS (SELECT tableoid, ctid FROM position_index WHERE position_key = $2::bigint "
        "  AND collection_id = (SELECT collection_id FROM games WHERE id = $1::bigint) "
        "  AND game_id = $1::bigint AND next_move IS NOT DISTINCT FROM $3::smallint AND is_main_line = $4::boolean "
        "  LIMIT $5::integer), "
        "gone AS (DELETE FROM position_index p USING doomed d WHERE p.tableoid = d.tableoid AND p.ctid = d.ctid "
        "  RETURNING 1) SELECT count(*) FROM gone",
        {gameId, std::to_string(entry.key), entry.move ? db::Param(std::to_string(*entry.move)) : db::Param(),
         entry.main ? "true" : "false", std::to_string(count)});
    if (gone.integer(0, 0) != count) return false;
  }
  if (keys.size() > 1)
    conn.query(
        "INSERT INTO position_index (position_key, collection_id, game_id, next_move, is_main_line, result, year, "
        "white_elo, black_elo, speed) "
        "SELECT r.k, g.collection_id, g.id, r.m, r.main, position_result_code(g.result), position_year(g.game_date), "
        "       position_elo(g.white_elo), position_elo(g.black_elo), position_speed_code(g.game_type) "
        "FROM games g CROSS JOIN unnest($2::bigint[], $3::smallint[], $4::boolean[]) AS r(k, m, main) "
        "WHERE g.id = $1::bigint",
        {gameId, keys + "}", moves + "}", mains + "}"});
  return true;
}

}  // namespace

void reindexGame(db::Connection& conn, const std::string& gameId, const chess::NodeList& nodes,
                 const StoredTree* previous) {
  auto g = conn.query(
      "SELECT collection_id, result, game_date, game_type, white_elo, black_elo, starting_fen, deleted_at IS NULL "
      "FROM games WHERE id = $1::bigint",
      {gameId});
  // The stored counts lose the game's old rows and gain its new ones; a game in the recycle bin counts nowhere.
  const bool counted = !g.empty() && g.boolean(0, 7);
  if (counted) applyToStoredMoves(conn, {g.text(0, 0)}, std::vector<std::string>{gameId}, -1);
  if (previous && writeChangedRows(conn, gameId, *previous, nodes)) {
    if (counted) applyToStoredMoves(conn, {g.text(0, 0)}, std::vector<std::string>{gameId}, 1);
    return;
  }
  conn.query("SELECT position_index_forget($1::bigint)", {gameId});
  if (g.empty()) return;
  IndexAttributes attrs;
  attrs.gameId = gameId;
  attrs.collectionId = g.text(0, 0);
  attrs.result = g.text(0, 1);
  attrs.gameDate = g.optText(0, 2);
  attrs.gameType = g.optText(0, 3);
  if (!g.isNull(0, 4)) attrs.whiteElo = static_cast<int>(g.integer(0, 4));
  if (!g.isNull(0, 5)) attrs.blackElo = static_cast<int>(g.integer(0, 5));
  IndexRowBatch rows;
  rows.add(attrs, g.optText(0, 6), nodes);
  rows.copyInto(conn, "position_index", IndexTarget::Indexed);
  if (counted) applyToStoredMoves(conn, {attrs.collectionId}, std::vector<std::string>{gameId}, 1);
}

}  // namespace vesklar::games
