#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engines/process.h"

namespace vesklar::engines {

struct EngineProgram {
  std::vector<std::string> argv;  // argv[0] is the absolute path
  std::string key() const;
};

// Engine processes shared by relay sessions. A session gets a process of its own; when it ends the
// process is stopped, its changed options are set back to their defaults and it waits idle for the
// next session, so a new analysis does not pay for a process start. A process that does not come back
// ready in time is killed instead.
class EnginePool {
 public:
  EnginePool(std::size_t maxProcesses, std::size_t maxIdlePerProgram);
  ~EnginePool();
  // A process for one session; null when the machine already runs its maximum. Throws when the
  // program cannot be started.
  std::shared_ptr<UciProcess> acquire(const EngineProgram& program);
  void release(const EngineProgram& program, std::shared_ptr<UciProcess> process,
               const std::set<std::string>& changedOptions);

 private:
  void reset(std::string key, std::shared_ptr<UciProcess> process, std::set<std::string> changedOptions);
  const std::size_t maxProcesses_, maxIdlePerProgram_;
  std::mutex mutex_;
  std::condition_variable resetsDone_;
  std::size_t running_ = 0;  // in sessions, resetting or idle
  std::size_t resetting_ = 0;
  bool closing_ = false;
  std::map<std::string, std::vector<std::shared_ptr<UciProcess>>> idle_;
};

}  // namespace vesklar::engines
