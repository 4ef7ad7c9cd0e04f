#pragma once

#include <boost/json/object.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "engines/pool.h"
#include "http/websocket.h"

namespace vesklar::engines {

// Close codes of the relay, as the clients read them.
enum RelayClose : int {
  kCloseUnauthorized = 4401,
  kCloseUnknownEngine = 4404,
  kCloseBusy = 4429,
  kCloseProviderAway = 4503,
  kCloseEngineFailed = 4500,
};

// One relay connection: every message is one UCI command to the engine, every engine line one
// message back. A connection refused before it starts is closed at once with its code.
class RelaySession : public http::WebSocketSession, public std::enable_shared_from_this<RelaySession> {
 public:
  struct Refusal {
    int code;
    std::string reason;
  };
  static std::shared_ptr<RelaySession> refused(Refusal refusal);
  // storedValues are applied when the engine first says uciok; onEnd runs once when the session ends.
  RelaySession(EnginePool& pool, EngineProgram program, boost::json::object storedValues, bool sharedServer,
               std::function<void()> onEnd);

  ~RelaySession() override;  // a connection that never upgraded still gives back its slot

  void opened(std::shared_ptr<http::WebSocketPeer> peer) override;
  void received(std::string text) override;
  void ended() override;

 private:
  RelaySession() = default;
  void engineLine(const std::optional<std::string>& line);
  std::optional<Refusal> refusal_;
  EnginePool* pool_ = nullptr;
  EngineProgram program_;
  boost::json::object storedValues_;
  bool sharedServer_ = false;
  std::function<void()> onEnd_;
  std::mutex mutex_;
  std::shared_ptr<http::WebSocketPeer> peer_;
  std::shared_ptr<UciProcess> process_;
  std::set<std::string> changedOptions_;
  bool valuesApplied_ = false;
  bool ended_ = false;
};

}  // namespace vesklar::engines
