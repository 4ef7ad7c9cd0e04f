#pragma once

// The stored move trees. A game's node list lives in one row of game_trees (see tree_codec.h);
// every change goes through replaceTree or insertGame so that the game's counters, the position
// index and the node tags stay in step with the tree.

#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "games/game_record.h"
#include "games/position_index.h"
#include "games/versions.h"
#include "vesklar/chess/node.h"

namespace vesklar::games {

// Decimal node ids unique across the database, taken from the node_id_blocks sequence 4096 at a
// time. Thread-safe; one per process.
class NodeIds {
 public:
  std::string next(db::Connection& conn);

 private:
  std::mutex mutex_;
  long long next_ = 0, end_ = 0;
};
NodeIds& nodeIds();

// A game's node list (fenHash left empty, tags not included); empty when it has no moves.
chess::NodeList loadTree(db::Connection& conn, const std::string& gameId);

// Whether `after` lacks a node of `before` (by id): an edit that removes moves.
bool dropsNodes(const chess::NodeList& before, const chess::NodeList& after);

// For an edit, inside a transaction: locks the game row and reads what the tree operations need.
struct LockedGame {
  chess::NodeList nodes;
  std::optional<std::string> startingFen, startingComment;
  VersionCheck version;  // for keepVersion, read under the same lock
};
LockedGame lockGame(db::Connection& conn, const std::string& gameId);

// Stores a new node list for a game (inside the caller's transaction, with the row locked): the tree
// row, move_count / variant_move_count / has_comments / updated_at, the position index and the tags
// of nodes that are gone. Node ids must be server ids. `previous`, the stored tree being replaced (same
// starting position), lets the position index write only the rows that change.
void replaceTree(db::Connection& conn, const std::string& gameId, const chess::NodeList& nodes,
                 const std::optional<std::string>& startingComment, const StoredTree* previous = nullptr);

struct NewGame {
  std::string gameId;
  std::map<std::string, std::string> nodeIds;  // the given node ids -> the stored ones
};
// A new game in a collection with its tree: fresh node ids (parents before children), the content
// hash, counters and position index. Inside or outside a transaction.
NewGame insertGame(db::Connection& conn, const std::string& collectionId, const GameHeaders& headers,
                   const chess::NodeList& nodes);

// A new game with its id taken and its nodes given fresh ids, ready to be written with others.
struct PendingGame {
  std::string gameId;
  GameHeaders headers;
  std::string contentHash;
  chess::NodeList nodes;
};

// New games in a collection written together as an import batch is (COPY for the games, their trees
// and index rows, one count of the explorer's stored moves), inside the caller's transaction: a few
// statements for all of them where insertGame takes several for each. Answers their ids, in order.
std::vector<std::string> insertGames(db::Connection& conn, const std::string& collectionId,
                                     std::vector<std::pair<GameHeaders, chess::NodeList>> games);

// A game of a batch, as a batch hook sees it once the batch is stored.
struct BatchGame {
  const std::string& gameId;
  const GameHeaders& headers;
  const chess::NodeList& nodes;
};
// Runs in each batch's transaction on the writing connection, after the batch's games are written, so
// that what it writes commits with them; answers a number the writer adds up (batchHookTotal).
using BatchHook = std::function<long long(db::Connection&, const std::vector<BatchGame>&)>;

// The import path: games collected in memory and written with COPY in batches (games, trees,
// position index). Each full batch is turned into COPY data and written on `writeConn` by a thread of
// its own while the caller reads on; batches are written in order, and the caller waits when two are
// still on their way. Nodes are given fresh ids here. Not thread-safe; one per import.
//
// Two ways of storing: one transaction per batch, the index rows inserted into position_index; or,
// given a `segmentTable` name, the whole import as one transaction whose index rows go into a new
// table of their own, indexed once by finish() and then made a child of position_index (a sorted index
// build instead of millions of B-tree inserts, several times cheaper). Nothing of such an import is
// visible, and nothing is left behind, until finish() commits.
class GameBatchWriter {
 public:
  GameBatchWriter(db::Connection& conn, db::Connection& writeConn, std::string collectionId,
                  std::optional<std::string> segmentTable = std::nullopt, std::size_t batchSize = 1000);
  ~GameBatchWriter();
  // Returns the new game's id (ids are taken up front, so it is known before the flush).
  std::string add(GameHeaders headers, chess::NodeList nodes, const std::string& contentHash);
  // Hands what was added to the writing thread; called by add() when the batch is full.
  void flush();
  // Positions this writer gives more than `threshold` index rows get their explorer counts stored
  // (position_moves) before it commits: with the segment table's transaction, or in one more after the
  // last batch. `expectedGames` sizes the counting. Call before the first add().
  void storeFrequentPositions(std::size_t expectedGames, long long threshold);
  // Waits until every batch handed over is committed; throws what the writing failed with. Answers
  // how many positions it stored.
  long long finish();
  std::size_t pending() const { return games_.size(); }
  // Set before the first add().
  void setBatchHook(BatchHook hook) { hook_ = std::move(hook); }
  // What the hook answered for the batches committed so far (read after finish()).
  long long batchHookTotal() const { return hookTotal_; }

 private:
  std::string takeGameId();
  void waitForWrites(std::size_t atMost);
  long long storeFound();
  db::Connection& conn_;
  db::Connection& writeConn_;
  std::string collectionId_;
  std::optional<std::string> segmentTable_;
  bool segmentOpen_ = false;  // its transaction is running
  long long firstGame_ = std::numeric_limits<long long>::max(), lastGame_ = 0;  // the ids handed out
  std::size_t batchSize_;
  std::vector<PendingGame> games_;
  std::vector<std::string> freeGameIds_;
  std::deque<std::shared_future<void>> writes_;  // oldest first
  std::optional<FrequentPositions> frequent_;    // counted by the batches in their order
  BatchHook hook_;
  long long hookTotal_ = 0;  // written by the batches one after the other
};

}  // namespace vesklar::games
