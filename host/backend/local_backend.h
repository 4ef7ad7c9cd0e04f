#pragma once

#include <QJsonObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/platform.h"

namespace vesklar::host {

// Supervises the local application server: starts it on demand with its paths and ports, follows
// its start-up markers, hands out the base address once it is ready, keeps its log and stops it.
// Each piece of state has its own lock; no code holds two at once, and only the start lock is held
// across a whole start.
// How long a stop waits for the server after "shutdown", and how often it looks.
struct StopTiming {
  std::chrono::milliseconds grace{20000};
  std::chrono::milliseconds poll{100};
};

// The ports the server is told to use (fixed for users; tests and development may move them).
struct LocalPorts {
  quint16 api = 3199;
  quint16 postgres = 5440;
};

class LocalBackend {
 public:
  using Timing = StopTiming;

  // A child taken out of the state, with the flag its output reader sets when it has ended.
  struct Taken {
    std::shared_ptr<ChildProcess> child;
    std::shared_ptr<std::atomic<bool>> exited;
  };

  explicit LocalBackend(Platform& platform, StopTiming timing = StopTiming{}, LocalPorts ports = LocalPorts{});
  ~LocalBackend();
  LocalBackend(const LocalBackend&) = delete;
  LocalBackend& operator=(const LocalBackend&) = delete;

  // ensure_local_backend: the base address, starting the server when none runs.
  Expected<QString> ensure();
  // local_backend_status: {phase, firstRun}.
  QJsonObject status();
  // stop_local_backend: takes the server out of the state and stops it, waiting for the end.
  void stop();

  void setPhase(const QString& phase);
  QString phase() const;
  bool firstRun();

  // Clears the address and hands back the child (running or still starting), if any.
  std::optional<Taken> takeBackend();
  // Writes "shutdown", waits up to the grace period for the end, kills otherwise. Blocks.
  static void gracefulStop(const Taken& taken, Timing timing);
  Timing timing() const { return timing_; }

  // The state shared with the output readers, which may outlive a start.
  struct Core;

 private:
  std::shared_ptr<Core> core_;
  Timing timing_;
  LocalPorts ports_;
  std::mutex startLock_;
};

}  // namespace vesklar::host
