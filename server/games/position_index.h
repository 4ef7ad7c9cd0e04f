#pragma once

// The position index: for every position of every stored game, the moves played from it (one row
// per move, one per line end), with the game's attributes the explorer filters on. Built when a
// game is stored (COPY at import), brought up to date for one game after each tree edit.

#include <optional>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/connection.h"
#include "games/game_record.h"
#include "vesklar/chess/node.h"

namespace vesklar::games {

// The index key of a FEN (two to six fields): Position::key() as a signed bigint in decimal, or
// nothing when the FEN is not a legal position.
std::optional<std::string> positionKeyOfFen(const std::string& fen);

// A move as the index keeps it: from | to << 6 | promotion << 12 (squares a1 = 0; 1 n, 2 b, 3 r,
// 4 q); the null move "0000" is 0. Nothing when the text is no move.
std::optional<int> indexMoveCode(const std::string& uci);
// The UCI text of an index move code.
std::string indexMoveUci(int code);

// A condition for game lists: "the game reaches the position". `gameAlias` is the games table's
// alias in the query, `keyParam` the number of the parameter holding positionKeyOfFen(fen).
// Example: fenFilterCondition("g", 3) -> "EXISTS (SELECT 1 FROM position_index p WHERE ...)".
std::string fenFilterCondition(const std::string& gameAlias, int keyParam);

// A game's attributes copied onto each of its rows.
struct IndexAttributes {
  std::string gameId, collectionId;
  std::string result;
  std::optional<std::string> gameDate, gameType;
  std::optional<int> whiteElo, blackElo;
};

// The positions a large write (an import) gives more than `threshold` index rows, found while its
// rows go by in fixed memory: a count-min sketch, whose counts are never under the true ones, so no
// such position is missed (a few below the threshold may be taken too). Each with its side to move.
class FrequentPositions {
 public:
  FrequentPositions(std::size_t expectedRows, long long threshold);
  void count(std::int64_t key, bool whiteToMove);
  struct Found {
    std::int64_t key;
    bool whiteToMove;
  };
  const std::vector<Found>& found() const { return found_; }

 private:
  long long threshold_;
  std::size_t mask_ = 0;
  std::vector<std::uint32_t> counters_;  // two rows of mask_ + 1
  std::vector<Found> found_;
  std::unordered_set<std::int64_t> taken_;
};

// Where index rows go: into position_index, with its indexes kept up to date row by row; or into a
// large import's own table, created in the same transaction and indexed once filled.
enum class IndexTarget { Indexed, NewTable };

// The index rows of one or many games, written with one binary COPY (no number is turned into text
// and back). Into an indexed table they go in position key order, so that consecutive rows land on
// the same or neighbouring pages of the key index instead of on random ones; into a new table game by
// game (its game index then builds from rows already in order), already visible to all.
class IndexRowBatch {
 public:
  void add(const IndexAttributes& game, const std::optional<std::string>& startingFen, const chess::NodeList& nodes);
  // COPYs the rows into `table`; the batch is left empty.
  void copyInto(db::Connection& conn, const std::string& table, IndexTarget target);
  // Counts the rows' positions.
  void countInto(FrequentPositions& positions) const;

 private:
  struct Row {
    std::int64_t key;
    std::int32_t move;  // -1 at a line end
    std::uint32_t game;
    bool main;
    bool whiteToMove;
  };
  struct Game {
    std::int64_t collectionId, gameId;
    std::int16_t result, speed;
    std::int16_t year, whiteElo, blackElo;  // -1: none
  };
  std::vector<Row> rows_;
  std::vector<Game> games_;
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
