#pragma once

// WebSocket connections without Beast in sight: an endpoint answers an upgrade request with a
// WebSocketSession, and the connection feeds it text messages and takes its replies from a peer.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vesklar::http {

// The connection as a handler sees it. Thread-safe: engine output arrives on other threads.
class WebSocketPeer {
 public:
  void send(std::string text);
  // Sends what is queued, then the close frame; later sends are dropped.
  void close(int code, std::string reason = {});
  bool closing() const;

  // For the connection that serves the peer.
  struct Outgoing {
    std::deque<std::string> messages;
    std::optional<std::pair<int, std::string>> close;
  };
  Outgoing take();
  bool hasWork() const;
  void setWaker(std::function<void()> waker);

 private:
  void wake();
  mutable std::mutex mutex_;
  std::deque<std::string> pending_;
  std::optional<std::pair<int, std::string>> close_;
  bool closeTaken_ = false;
  std::function<void()> waker_;
};

class WebSocketSession {
 public:
  virtual ~WebSocketSession() = default;
  // The handshake is done; replies go through peer.
  virtual void opened(std::shared_ptr<WebSocketPeer> peer) = 0;
  // One text message; binary messages are refused by the connection.
  virtual void received(std::string text) = 0;
  // The connection is gone (either side closed it, or it broke). Called once.
  virtual void ended() = 0;
};

}  // namespace vesklar::http
