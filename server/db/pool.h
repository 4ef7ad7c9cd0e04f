#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/connection.h"

namespace vesklar::db {

class Pool;

// A connection borrowed from the pool; goes back when it leaves scope.
class PooledConnection {
 public:
  PooledConnection(Pool& pool, std::unique_ptr<Connection> conn) : pool_(&pool), conn_(std::move(conn)) {}
  PooledConnection(PooledConnection&& other) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) = delete;
  ~PooledConnection();
  Connection* operator->() { return conn_.get(); }
  Connection& operator*() { return *conn_; }

 private:
  Pool* pool_;
  std::unique_ptr<Connection> conn_;
};

// A fixed-size pool of connections opened lazily. acquire() blocks while all are in use.
class Pool {
 public:
  Pool(std::string conninfo, std::size_t size) : conninfo_(std::move(conninfo)), size_(size) {}
  PooledConnection acquire();
  const std::string& conninfo() const { return conninfo_; }

 private:
  friend class PooledConnection;
  void release(std::unique_ptr<Connection> conn);

  std::string conninfo_;
  std::size_t size_;
  std::size_t open_ = 0;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::mutex mutex_;
  std::condition_variable available_;
};

}  // namespace vesklar::db
