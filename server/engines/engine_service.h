#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engines/pool.h"
#include "http/websocket.h"

namespace vesklar::engines {

// The engine processes of this server and how many relayed engines each account runs at once.
// Created by the start-up code; relay sessions and the provider link use its pool.
class EngineService {
 public:
  // A cloud account may run this many relayed engines at once (three analysis slots).
  static constexpr int kCloudSessionsPerUser = 3;

  explicit EngineService(std::size_t maxProcesses);
  EnginePool& pool() { return pool_; }
  // Counts a session for the account; false when `limited` and it already runs its share.
  bool claimSession(const std::string& userId, bool limited);
  void endSession(const std::string& userId);
  // Relayed engines open now on this instance.
  long long openSessions();

  // Keeps an open relay of the account known, so a change of its rights can end it: the session is
  // wrapped, and forgotten when its connection ends.
  std::shared_ptr<http::WebSocketSession> tracked(const std::string& userId, const std::string& engine,
                                                  std::shared_ptr<http::WebSocketSession> session);
  // Closes with `code` the account's open relays whose engine `keep` refuses.
  void closeRelays(const std::string& userId, const std::function<bool(const std::string& engine)>& keep, int code);

 private:
  struct OpenRelay {
    std::string engine;
    std::weak_ptr<http::WebSocketPeer> peer;
  };
  friend class TrackedRelay;
  void relayOpened(const std::string& userId, const void* key, const std::string& engine,
                   std::weak_ptr<http::WebSocketPeer> peer);
  void relayEnded(const std::string& userId, const void* key);

  EnginePool pool_;
  std::mutex mutex_;
  std::map<std::string, int> sessionsPerUser_;
  std::map<std::string, std::map<const void*, OpenRelay>> relays_;  // by account, then session
};

// Each account runs up to three at once; beyond twice the cores every search only slows down.
std::size_t defaultEngineProcesses();

}  // namespace vesklar::engines
