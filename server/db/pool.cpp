/*
 * Hands out at most size connections to one database and opens them only when no idle one is left.
 * release keeps a healthy, idle connection and wakes one waiting acquire.
 */
#include "db/pool.h"

namespace vesklar::db {

PooledConnection::~PooledConnection() {
  if (conn_) pool_->release(std::move(conn_));
}

PooledConnection Pool::acquire() {
  std::unique_lock lock(mutex_);
  available_.wait(lock, [&] { return !idle_.empty() || open_ < size_; });
  if (!idle_.empty()) {
    auto conn = std::move(idle_.back());
    idle_.pop_back();
    return PooledConnection(*this, std::move(conn));
  }
  // The slot is counted before unlocking, so no one can pass the limit while this call connects; a
  // failed connect gives the slot back.
  ++open_;
  lock.unlock();
  try {
    return PooledConnection(*this, std::make_unique<Connection>(conninfo_));
  } catch (...) {
    std::lock_guard relock(mutex_);
    --open_;
    available_.notify_one();
    throw;
  }
}

void Pool::release(std::unique_ptr<Connection> conn) {
  std::lock_guard lock(mutex_);
  // A broken connection (database restarted) is dropped; the next acquire opens a fresh one.
  if (conn->healthy() && PQtransactionStatus(conn->raw()) == PQTRANS_IDLE)
    idle_.push_back(std::move(conn));
  else
    --open_;
  available_.notify_one();
}

}  // namespace vesklar::db
