#pragma once

// The cloud's player index: the names of the archive's and the collections' games, each spelling tied
// to one entry (a FIDE player by the games' FIDE id, else by a folded name that names exactly one FIDE
// player, else an entry of its own). Game writers queue the games they change (database triggers);
// the indexer thread and the player routes work the queue off.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "db/connection.h"
#include "db/pool.h"

namespace vesklar::players {

// Indexes up to `batch` queued games in one transaction, a few statements over the whole batch;
// answers how many it took from the queue. Instances share the queue: each claims its own games
// (SKIP LOCKED).
int indexQueuedGames(db::Connection& conn, int batch = 10000);

// Works the queue off up to `maxGames` games, so that a page reads what was just written; a larger
// backlog is left to the indexer thread.
void catchUp(db::Connection& conn, int maxGames = 20000);

// Games waiting in the queue.
long long queuedGames(db::Connection& conn);

// Switches the queue on (queueing every stored game the first time) and works it off in the
// background until stopped.
class PlayerIndexer {
 public:
  explicit PlayerIndexer(db::Pool& pool) : pool_(pool) {}
  ~PlayerIndexer() { stop(); }
  void start();
  void stop();

 private:
  db::Pool& pool_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stopping_{false};
};

}  // namespace vesklar::players
