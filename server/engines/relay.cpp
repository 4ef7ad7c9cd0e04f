/*
 * Relays one WebSocket client to one pooled `UciProcess`. `opened` takes a process from the pool
 * and routes its output through `engineLine`. `received` checks each client message and writes it
 * to the engine. `ended` returns the process to the pool with the names of changed options, then
 * calls `onEnd`. Peer, process, changed options and flags are shared under `mutex_`; each method
 * copies the pointers under the lock and sends or writes outside it.
 */
#include "engines/relay.h"

#include <boost/json.hpp>

namespace vesklar::engines {

// The private constructor leaves `pool_` null. This is sound because `opened` closes before using
// the pool, and `ended` finds no process to release.
std::shared_ptr<RelaySession> RelaySession::refused(Refusal refusal) {
  std::shared_ptr<RelaySession> session(new RelaySession());
  session->refusal_ = std::move(refusal);
  return session;
}

RelaySession::RelaySession(EnginePool& pool, EngineProgram program, boost::json::object storedValues,
                           bool sharedServer, std::function<void()> onEnd)
    : pool_(&pool),
      program_(std::move(program)),
      storedValues_(std::move(storedValues)),
      sharedServer_(sharedServer),
      onEnd_(std::move(onEnd)) {}

// `ended` ignores calls after the first, so the destructor and the socket's own end together run
// `onEnd` once.
RelaySession::~RelaySession() { ended(); }

void RelaySession::opened(std::shared_ptr<http::WebSocketPeer> peer) {
  {
    std::lock_guard lock(mutex_);
    peer_ = peer;
  }
  if (refusal_) {
    peer->close(refusal_->code, refusal_->reason);
    return;
  }
  std::shared_ptr<UciProcess> process;
  try {
    // A throw means the engine failed to start; a null result means no process was free.
    process = pool_->acquire(program_);
  } catch (const std::exception& e) {
    peer->close(kCloseEngineFailed, std::string("the engine could not be started: ") + e.what());
    return;
  }
  if (!process) {
    peer->close(kCloseBusy, "all engines are busy");
    return;
  }
  // A weak reference, so the process's listener does not keep the session alive; lines arriving
  // after it is destroyed are dropped.
  std::weak_ptr<RelaySession> self = weak_from_this();
  process->setListener([self](const std::optional<std::string>& line) {
    if (auto session = self.lock()) session->engineLine(line);
  });
  std::lock_guard lock(mutex_);
  process_ = std::move(process);
}

void RelaySession::engineLine(const std::optional<std::string>& line) {
  std::shared_ptr<http::WebSocketPeer> peer;
  std::shared_ptr<UciProcess> process;
  bool applyValues = false;
  {
    std::lock_guard lock(mutex_);
    peer = peer_;
    process = process_;
    // The flag is set in the same step as the test, so only the first uciok applies the stored
    // values.
    if (line && *line == "uciok" && !valuesApplied_) applyValues = valuesApplied_ = true;
  }
  // After `ended` has cleared the peer, engine lines go nowhere.
  if (!peer) return;
  if (!line) {
    peer->close(kCloseEngineFailed, "the engine stopped unexpectedly");
    return;
  }
  if (applyValues && process) {
    // Before uciok reaches the client, so these come before anything the client sends next.
    std::set<std::string> applied;
    // Stored names the engine did not announce, and values `normaliseValue` rejects, are skipped.
    // Applied names join `changedOptions_` so `release` learns of them.
    for (const auto& [name, value] : storedValues_) {
      const std::string optionName(name);
      const auto option = process->option(optionName);
      if (!option) continue;
      if (auto text = normaliseValue(value, &*option)) {
        process->write("setoption name " + optionName + " value " + *text);
        applied.insert(optionName);
      }
    }
    std::lock_guard lock(mutex_);
    changedOptions_.insert(applied.begin(), applied.end());
  }
  peer->send(*line);
}

void RelaySession::received(std::string text) {
  std::shared_ptr<http::WebSocketPeer> peer;
  std::shared_ptr<UciProcess> process;
  {
    std::lock_guard lock(mutex_);
    peer = peer_;
    process = process_;
  }
  // Messages before a process is attached, or after the session ended, are dropped.
  if (!peer || !process) return;
  // One command per message: a line break would smuggle a second command past the checks below.
  if (text.find_first_of("\r\n") != std::string::npos) {
    peer->send("error one UCI command per message; line breaks are refused");
    return;
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  // `quit` is not passed to the engine; closing lets `ended` return the process to the pool.
  if (text == "quit") {
    peer->close(1000, "");
    return;
  }
  if (auto name = setoptionName(text)) {
    // Refused names are answered with an info string and never reach the engine. Allowed ones are
    // recorded before the write.
    if (optionForbidden(*name, sharedServer_)) {
      peer->send("info string option " + *name + " cannot be set through the relay");
      return;
    }
    std::lock_guard lock(mutex_);
    changedOptions_.insert(*name);
  }
  if (!process->write(text)) peer->close(kCloseEngineFailed, "the engine stopped unexpectedly");
}

void RelaySession::ended() {
  std::shared_ptr<UciProcess> process;
  std::set<std::string> changed;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    // Moved out under the lock, so concurrent `received` or `engineLine` calls see no process.
    // Release and `onEnd` run outside the lock.
    process = std::move(process_);
    changed = changedOptions_;
    peer_.reset();
  }
  if (process) pool_->release(program_, std::move(process), changed);
  if (onEnd_) onEnd_();
}

}  // namespace vesklar::engines
