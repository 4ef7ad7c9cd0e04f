#pragma once

// The account server's side of engine providers: the computers connected with an account's link
// code, the engines each announced, and the relay sessions carried to them.
//
// Frames on the provider socket, one JSON object per message:
//   provider -> server  {"type":"hello","host":H,"engines":[{id,name,options,values,limit}]}  (again on changes)
//                       {"type":"line","session":S,"line":L}        one engine output line
//                       {"type":"closed","session":S,"code":C,"reason":R}  the session ended there
//   server -> provider  {"type":"open","session":S,"engine":E,"owner":B}  B: the account's owner asks
//                       {"type":"command","session":S,"line":L}     one UCI command
//                       {"type":"close","session":S}                the client went away
// One socket per computer carries every session; an account has one provider computer at a time (a
// newer connection with the code replaces the older one).

#include <boost/json/array.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/websocket.h"

namespace vesklar::engines {

class ProviderSocket;

// Close codes on the provider socket.
enum ProviderClose : int {
  kProviderReplaced = 4409,  // another computer connected with the same code
};

// Created by the start-up code of the account server; endpoints reach it through their context.
class ProviderHub {
 public:
  // The provider socket for an account whose link code was checked.
  std::shared_ptr<http::WebSocketSession> accept(const std::string& ownerId);
  bool connected(const std::string& ownerId) const;
  std::size_t connectedCount() const;
  // Closes the account's provider connection (the code was revoked or replaced).
  void disconnect(const std::string& ownerId, int code, const std::string& reason);
  // The engines the account's provider announced, and its host name; nothing when not connected.
  struct Offer {
    std::string host;
    boost::json::array engines;
  };
  std::optional<Offer> offer(const std::string& ownerId) const;
  // A relay client's session with engine `engineId` of the account's provider: refused with 4503
  // when no provider is connected, 4404 when it does not offer that engine.
  std::shared_ptr<http::WebSocketSession> relay(const std::string& ownerId, const std::string& engineId,
                                                bool asOwner, std::function<void()> onEnd);

  // For ProviderSocket.
  void announced(const std::string& ownerId, const std::shared_ptr<ProviderSocket>& socket);
  void gone(const std::string& ownerId, const ProviderSocket* socket);

 private:
  std::shared_ptr<ProviderSocket> find(const std::string& ownerId) const;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ProviderSocket>> providers_;
};

}  // namespace vesklar::engines
