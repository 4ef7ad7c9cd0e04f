#pragma once

// The idea queue's worker. Every instance of the cloud runs one: it claims the oldest waiting idea
// with FOR UPDATE SKIP LOCKED, holds it under a lease it renews while the engine works, and writes
// the report. An idea whose instance died is claimed again when its lease runs out, once: a second
// death fails it, so a position that kills the engine cannot take the queue down again and again.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "db/connection.h"
#include "engines/pool.h"

namespace vesklar::ideas {

inline constexpr int kLeaseSeconds = 30;
inline constexpr int kMaxAttempts = 2;

class IdeaWorker {
 public:
  IdeaWorker(std::string conninfo, engines::EnginePool& pool, long long explorerStoreRows);
  ~IdeaWorker();
  // `ownCluster`: the database is this server's alone, so ideas left running were this server's and
  // died with it; they are released at once instead of when their leases end.
  void start(bool ownCluster);
  void stop();

 private:
  void run(bool ownCluster);
  // Claims and runs one idea on the worker thread's own connection; false when there was none to run.
  bool runOne(db::Connection& conn);
  const std::string conninfo_;
  engines::EnginePool& pool_;
  const long long explorerStoreRows_;
  const std::string workerId_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::atomic<bool> stopRequested_{false};
};

}  // namespace vesklar::ideas
