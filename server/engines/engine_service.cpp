/*
 * Counts relayed engine sessions per account and keeps each account's open relays, so a change of
 * rights can close the relays no longer allowed. tracked wraps a session in a TrackedRelay. The
 * relay registers under its own address when its connection opens and unregisters when it ends or
 * is destroyed, and closeRelays reads that table. One mutex guards both maps.
 */
#include "engines/engine_service.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace vesklar::engines {

// At most two idle processes are kept for each program.
EngineService::EngineService(std::size_t maxProcesses) : pool_(maxProcesses, 2) {}

bool EngineService::claimSession(const std::string& userId, bool limited) {
  std::lock_guard lock(mutex_);
  // operator[] starts an account not seen before at zero.
  int& count = sessionsPerUser_[userId];
  if (limited && count >= kCloudSessionsPerUser) return false;
  ++count;
  return true;
}

void EngineService::endSession(const std::string& userId) {
  std::lock_guard lock(mutex_);
  // The entry is removed once its count reaches zero, so openSessions sums only live counts.
  if (--sessionsPerUser_[userId] <= 0) sessionsPerUser_.erase(userId);
}

long long EngineService::openSessions() {
  std::lock_guard lock(mutex_);
  long long open = 0;
  for (const auto& [user, count] : sessionsPerUser_) open += count;
  return open;
}

// Passes everything to the relay it wraps and tells the service when the connection opens and ends.
class TrackedRelay : public http::WebSocketSession {
 public:
  TrackedRelay(EngineService& service, std::string userId, std::string engine,
               std::shared_ptr<http::WebSocketSession> inner)
      : service_(service), userId_(std::move(userId)), engine_(std::move(engine)), inner_(std::move(inner)) {}
  void opened(std::shared_ptr<http::WebSocketPeer> peer) override {
    service_.relayOpened(userId_, this, engine_, peer);
    inner_->opened(std::move(peer));
  }
  void received(std::string text) override { inner_->received(std::move(text)); }
  // Unregisters before passing the end on. The destructor unregisters again for a relay destroyed
  // without ended, and that second call finds nothing to erase.
  void ended() override {
    service_.relayEnded(userId_, this);
    inner_->ended();
  }
  ~TrackedRelay() override { service_.relayEnded(userId_, this); }

 private:
  EngineService& service_;
  std::string userId_;
  std::string engine_;
  std::shared_ptr<http::WebSocketSession> inner_;
};

std::shared_ptr<http::WebSocketSession> EngineService::tracked(const std::string& userId, const std::string& engine,
                                                               std::shared_ptr<http::WebSocketSession> session) {
  return std::make_shared<TrackedRelay>(*this, userId, engine, std::move(session));
}

void EngineService::relayOpened(const std::string& userId, const void* key, const std::string& engine,
                                std::weak_ptr<http::WebSocketPeer> peer) {
  std::lock_guard lock(mutex_);
  relays_[userId][key] = OpenRelay{engine, std::move(peer)};
}

void EngineService::relayEnded(const std::string& userId, const void* key) {
  std::lock_guard lock(mutex_);
  auto it = relays_.find(userId);
  if (it == relays_.end()) return;
  it->second.erase(key);
  if (it->second.empty()) relays_.erase(it);
}

void EngineService::closeRelays(const std::string& userId, const std::function<bool(const std::string&)>& keep,
                                int code) {
  std::vector<std::pair<std::string, std::shared_ptr<http::WebSocketPeer>>> open;
  {
    std::lock_guard lock(mutex_);
    auto it = relays_.find(userId);
    if (it == relays_.end()) return;
    // Peers already gone are skipped. Live ones are copied out as shared pointers, so they stay
    // valid after unlocking.
    for (const auto& [key, relay] : it->second)
      if (auto peer = relay.peer.lock()) open.emplace_back(relay.engine, std::move(peer));
  }
  // Outside the lock: the rule may read the database, and closing wakes the connection.
  for (const auto& [engine, peer] : open)
    if (!keep(engine)) peer->close(code, "this engine is no longer available to the account");
}

// hardware_concurrency may report 0, and then the floor of 8 applies; with 6 cores the result is
// 12.
std::size_t defaultEngineProcesses() { return std::max(8u, 2 * std::thread::hardware_concurrency()); }

}  // namespace vesklar::engines
