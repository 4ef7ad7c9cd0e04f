#pragma once

// The position index: for every position of every stored game, the moves played from it (one row
// per move, one per line end), with the game's attributes the explorer filters on. Built when a
// game is stored (COPY at import), brought up to date for one game after each tree edit.

#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include "db/connection.h"
#include "games/game_record.h"
#include "vesklar/chess/node.h"

namespace vesklar::games {

// The index key of a FEN (two to six fields): Position::key() as a signed bigint in decimal, or
// nothing when the FEN is not a legal position.
std::optional<std::string> positionKeyOfFen(const std::string& fen);

// A condition for game lists: "the game reaches the position". `gameAlias` is the games table's
// alias in the query, `keyParam` the number of the parameter holding positionKeyOfFen(fen).
// Example: fenFilterCondition("g", 3) -> "EXISTS (SELECT 1 FROM position_index p WHERE ...)".
std::string fenFilterCondition(const std::string& gameAlias, int keyParam);

// Rows of one game in PostgreSQL COPY text form, appended to `out`.
struct IndexAttributes {
  std::string gameId, collectionId;
  std::string result;
  std::optional<std::string> gameDate, gameType;
  std::optional<int> whiteElo, blackElo;
};
inline constexpr const char* kPositionIndexCopy =
    "COPY position_index (position_key, collection_id, game_id, next_move, is_main_line, result, year, white_elo, "
    "black_elo, speed) FROM STDIN";
void appendIndexRows(std::string& out, const IndexAttributes& game, const std::optional<std::string>& startingFen,
                     const chess::NodeList& nodes);

// The rows of many games for one COPY, in position key order: consecutive rows then go to the same
// or neighbouring pages of the key index instead of to random ones (the import's largest cost).
class IndexRowBatch {
 public:
  void add(const IndexAttributes& game, const std::optional<std::string>& startingFen, const chess::NodeList& nodes);
  std::string copyText();  // sorts; the batch is left empty
  bool empty() const { return rows_.empty(); }

 private:
  struct Row {
    std::int64_t key;
    std::int32_t move;  // -1 at a line end
    std::uint32_t game;
    bool main;
  };
  std::vector<Row> rows_;
  std::vector<std::pair<std::string, std::string>> games_;  // each game's row middle and end
};

// The tree a game's stored rows were made from, and its starting position (the same as the new tree's).
struct StoredTree {
  const chess::NodeList& nodes;
  const std::optional<std::string>& startingFen;
};

// Brings one game's rows in line with its tree and headers (inside the caller's transaction). Given
// the tree the rows were made from, only the rows that differ are written; without it, or when they
// are not where they should be, all the game's rows are replaced.
void reindexGame(db::Connection& conn, const std::string& gameId, const chess::NodeList& nodes,
                 const StoredTree* previous = nullptr);

}  // namespace vesklar::games
