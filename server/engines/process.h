#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engines/uci.h"

namespace vesklar::engines {

// One running UCI engine: lines in on its standard input, lines out from a reader thread. It remembers
// what the engine announced (name, options) so that a pooled process can be reset and described.
class UciProcess {
 public:
  // Throws std::runtime_error when the program cannot be started.
  explicit UciProcess(const std::vector<std::string>& argv);
  ~UciProcess();
  UciProcess(const UciProcess&) = delete;
  UciProcess& operator=(const UciProcess&) = delete;

  bool write(const std::string& line);
  // Receives every output line, and nothing (std::nullopt) once when the engine's output ends. Setting
  // a new listener waits for a call in progress, so an old listener is never called afterwards.
  using Listener = std::function<void(const std::optional<std::string>&)>;
  void setListener(Listener listener);
  bool exited() const;
  std::string name() const;
  std::vector<UciOption> options() const;
  std::optional<UciOption> option(const std::string& name) const;
  void kill();

 private:
  void readLoop();
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::thread reader_;
  mutable std::mutex stateMutex_;
  std::mutex listenerMutex_;
  std::mutex writeMutex_;
  Listener listener_;
  bool exited_ = false;
  std::string name_;
  std::vector<UciOption> options_;
};

// Runs the uci handshake on a fresh process: its name and options, or nothing when it does not
// answer uciok within the time.
struct EngineDescription {
  std::string name;
  std::vector<UciOption> options;
};
std::optional<EngineDescription> describeEngine(const std::vector<std::string>& argv, int timeoutMs);

}  // namespace vesklar::engines
