#pragma once

// The provider side: a computer that offers its engines to an account connects outwards to the
// account server with the account's link code, so no port needs opening on its side. The local
// server (engines marked shared) and the `engine-provider run` program both serve through this.
//
// One WebSocket carries every relay session for this computer's engines; each message is a JSON
// frame (see provider_hub.h for the frames).

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engines/pool.h"

namespace vesklar::engines {

struct ProvidedEngine {
  std::string id;  // unique on this computer; the account server prefixes the owner
  std::string name;
  std::vector<std::string> argv;
  boost::json::array options;
  boost::json::object values;   // applied by the relay session when the engine says uciok
  boost::json::value limit;     // handed to the clients as it is; null when none
};

// What a connection attempt with a link code came to.
enum class LinkCheck { Accepted, Refused, Unreachable };
struct LinkCheckResult {
  LinkCheck outcome;
  std::string detail;  // the transport error when unreachable
};
// Opens the provider socket once and closes it again: whether the account server takes the code.
LinkCheckResult checkLinkCode(const std::string& url, const std::string& code);

// The name this computer goes by for the account's users.
std::string providerHostName();

class ProviderLink {
 public:
  using EngineSource = std::function<std::vector<ProvidedEngine>()>;
  struct State {
    bool connected = false;
    std::string error;  // an error code of the catalogue ("" while all is well)
    std::string errorDetail;
  };

  // Starts connecting at once, and again with a growing pause after every loss, until destroyed.
  // A refused code stops the attempts (a new code needs a new link).
  ProviderLink(std::string url, std::string code, EngineSource engines, EnginePool& pool);
  ~ProviderLink();
  ProviderLink(const ProviderLink&) = delete;
  ProviderLink& operator=(const ProviderLink&) = delete;

  State state() const;
  const std::string& url() const { return url_; }
  // The offered engines changed: announce them again (sessions already open go on).
  void announce();
  // Called with every change of state (from the link's thread).
  void onStateChange(std::function<void(const State&)> listener);

  struct Connection;  // one connection attempt and what it carries

 private:
  void run();
  void setState(bool connected, std::string error, std::string detail = {});

  const std::string url_, code_;
  EngineSource engines_;
  EnginePool& pool_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  State state_;
  std::function<void(const State&)> listener_;
  std::shared_ptr<Connection> current_;
  std::thread thread_;
};

}  // namespace vesklar::engines
