/*
 * Keeps, for each account, the one provider computer's socket that has announced its engines, and
 * carries relay clients' sessions over it. A ProviderSocket parses the provider's frames: hello
 * stores the host and engine list and registers the socket with the hub, which closes any older
 * socket of the same account, while line and closed frames are routed to the ExternalRelay found
 * by session id. An ExternalRelay asks its provider for a session when its own client socket
 * opens, forwards each client message as a command frame, and sends a close frame when it ends.
 * Sessions are held weakly, so a destroyed relay just drops out of routing, and when the provider
 * socket ends every relay still alive is closed with the provider-away code.
 */
#include "engines/provider_hub.h"

#include <boost/json.hpp>

#include <atomic>
#include <vector>

#include "engines/relay.h"

namespace vesklar::engines {

namespace json = boost::json;

namespace {

// Yields an empty string when the key is absent or not a string, so callers treat an id or name of
// "" the same as a missing one.
std::string member(const json::object& obj, const char* key) {
  const auto* v = obj.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

}  // namespace

class ExternalRelay;

// A provider computer's connection.
class ProviderSocket : public http::WebSocketSession, public std::enable_shared_from_this<ProviderSocket> {
 public:
  ProviderSocket(ProviderHub& hub, std::string ownerId) : hub_(hub), ownerId_(std::move(ownerId)) {}

  // The peer is kept under the mutex because send and close copy it from other threads; ended
  // resets it, after which sends and closes do nothing.
  void opened(std::shared_ptr<http::WebSocketPeer> peer) override {
    std::lock_guard lock(mutex_);
    peer_ = std::move(peer);
  }
  void received(std::string text) override;
  void ended() override;

  // Nothing before the first hello and nothing after the socket ended, so the hub reports a
  // provider only while it can take sessions.
  std::optional<ProviderHub::Offer> offer() const {
    std::lock_guard lock(mutex_);
    if (!announced_ || ended_) return std::nullopt;
    return ProviderHub::Offer{host_, engines_};
  }
  // A new relay session with one of the announced engines: its id, or nothing when the engine is
  // not offered (4404) or the computer is gone (4503).
  std::optional<std::string> open(const std::shared_ptr<ExternalRelay>& relay, const std::string& engineId,
                                  bool asOwner, int& refusal);
  // The line goes out as it is; the provider matches it to its relay session by the id.
  void command(const std::string& session, const std::string& line) {
    send(json::object{{"type", "command"}, {"session", session}, {"line", line}});
  }
  // Only a session still in the map is reported, so one already removed by a closed frame or by
  // the socket's end sends no close frame back.
  void closeSession(const std::string& session) {
    {
      std::lock_guard lock(mutex_);
      if (!sessions_.erase(session)) return;
    }
    send(json::object{{"type", "close"}, {"session", session}});
  }
  // The peer is copied out so the close runs without holding the mutex.
  void close(int code, const std::string& reason) {
    std::shared_ptr<http::WebSocketPeer> peer;
    {
      std::lock_guard lock(mutex_);
      peer = peer_;
    }
    if (peer) peer->close(code, reason);
  }

 private:
  void send(const json::object& frame) {
    std::shared_ptr<http::WebSocketPeer> peer;
    {
      std::lock_guard lock(mutex_);
      peer = peer_;
    }
    if (peer) peer->send(json::serialize(frame));
  }
  std::shared_ptr<ExternalRelay> session(const std::string& id) const;

  ProviderHub& hub_;
  const std::string ownerId_;
  mutable std::mutex mutex_;
  std::shared_ptr<http::WebSocketPeer> peer_;
  // announced_ turns true at the first hello and stays so; ended_ is set once by ended and from
  // then on makes open refuse.
  bool announced_ = false, ended_ = false;
  std::string host_;
  json::array engines_;
  // Weak entries, so this socket never keeps a relay alive; an expired one is treated as an
  // unknown session.
  std::map<std::string, std::weak_ptr<ExternalRelay>> sessions_;
  // Only grows, so a session id is never reused on this socket: the first session is "1", the next
  // "2".
  unsigned long long nextSession_ = 0;
};

// A relay client whose engine runs on a provider computer: its commands go there, the engine's lines
// come back.
class ExternalRelay : public http::WebSocketSession, public std::enable_shared_from_this<ExternalRelay> {
 public:
  // The provider pointer is empty when no provider was connected at creation; opened then refuses
  // with the provider-away code.
  ExternalRelay(std::weak_ptr<ProviderSocket> provider, std::string engineId, bool asOwner, std::function<void()> onEnd)
      : provider_(std::move(provider)), engineId_(std::move(engineId)), asOwner_(asOwner), onEnd_(std::move(onEnd)) {}
  // Destruction goes through ended, so a relay that disappears without an ended call still closes
  // its provider session and calls onEnd once.
  ~ExternalRelay() override { ended(); }

  void opened(std::shared_ptr<http::WebSocketPeer> peer) override {
    {
      std::lock_guard lock(mutex_);
      peer_ = peer;
    }
    auto provider = provider_.lock();
    // Starts as the provider-away code so a missing provider and a refused open share one path;
    // open overwrites it with the unknown-engine code when the engine is not offered.
    int refusal = kCloseProviderAway;
    auto id = provider ? provider->open(shared_from_this(), engineId_, asOwner_, refusal) : std::nullopt;
    if (!id) {
      peer->close(refusal, refusal == kCloseProviderAway ? "the computer holding this engine is not connected"
                                                         : "unknown engine");
      return;
    }
    // session_ is set only after open succeeded; until then received forwards nothing, so client
    // messages arriving earlier are dropped.
    std::lock_guard lock(mutex_);
    session_ = *id;
  }
  void received(std::string text) override {
    std::string session;
    {
      std::lock_guard lock(mutex_);
      session = session_;
    }
    auto provider = provider_.lock();
    if (provider && !session.empty()) provider->command(session, text);
  }
  // The ended_ flag makes this run once, whether the socket layer or the destructor calls it; the
  // id is moved out so closeSession and onEnd run outside the mutex.
  void ended() override {
    std::string session;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      ended_ = true;
      session = std::move(session_);
      peer_.reset();
    }
    if (auto provider = provider_.lock(); provider && !session.empty()) provider->closeSession(session);
    if (onEnd_) onEnd_();
  }

  // From the provider's side.
  void deliver(const std::string& line) {
    // After ended the peer is gone, so lines arriving for an ended relay are dropped.
    if (auto peer = currentPeer()) peer->send(line);
  }
  void closeWith(int code, const std::string& reason) {
    if (auto peer = currentPeer()) peer->close(code, reason);
  }

 private:
  std::shared_ptr<http::WebSocketPeer> currentPeer() {
    std::lock_guard lock(mutex_);
    return peer_;
  }
  std::weak_ptr<ProviderSocket> provider_;
  const std::string engineId_;
  const bool asOwner_;
  std::function<void()> onEnd_;
  std::mutex mutex_;
  std::shared_ptr<http::WebSocketPeer> peer_;
  std::string session_;
  bool ended_ = false;
};

// Checks and registration share one lock, so a session is only registered on an announced, live
// socket. Example: with engines [{id:"a"},{id:"b"}] and engineId "b", offered turns true, the
// counter goes from 0 to 1, and the provider is sent an open frame with session "1".
std::optional<std::string> ProviderSocket::open(const std::shared_ptr<ExternalRelay>& relay,
                                                const std::string& engineId, bool asOwner, int& refusal) {
  std::string id;
  {
    std::lock_guard lock(mutex_);
    if (ended_ || !announced_) {
      refusal = kCloseProviderAway;
      return std::nullopt;
    }
    bool offered = false;
    for (const auto& e : engines_)
      if (const auto* obj = e.if_object()) offered = offered || member(*obj, "id") == engineId;
    if (!offered) {
      refusal = kCloseUnknownEngine;
      return std::nullopt;
    }
    id = std::to_string(++nextSession_);
    // Registered before the open frame goes out, so a line frame answering it right away can
    // already be routed.
    sessions_[id] = relay;
  }
  send(json::object{{"type", "open"}, {"session", id}, {"engine", engineId}, {"owner", asOwner}});
  return id;
}

std::shared_ptr<ExternalRelay> ProviderSocket::session(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second.lock();
}

// Frames of any other type are ignored, as are unparsable or non-object messages.
void ProviderSocket::received(std::string text) {
  json::value parsed;
  try {
    parsed = json::parse(text);
  } catch (const std::exception&) {
    return;  // not ours to answer: a provider speaks only frames
  }
  const auto* frame = parsed.if_object();
  if (!frame) return;
  const std::string type = member(*frame, "type");
  if (type == "hello") {
    // Entries lacking a string id or name are dropped; the new list replaces the old one whole, so
    // a repeated hello can withdraw engines while sessions already open stay in place.
    json::array engines;
    if (const auto* list = frame->if_contains("engines"); list && list->is_array())
      for (const auto& e : list->as_array())
        if (e.is_object() && !member(e.as_object(), "id").empty() && !member(e.as_object(), "name").empty())
          engines.push_back(e);
    {
      std::lock_guard lock(mutex_);
      host_ = member(*frame, "host");
      engines_ = std::move(engines);
      announced_ = true;
    }
    // Called on every hello; the hub returns early when this socket already holds the account's
    // slot.
    hub_.announced(ownerId_, shared_from_this());
  } else if (type == "line") {
    if (auto relay = session(member(*frame, "session"))) relay->deliver(member(*frame, "line"));
  } else if (type == "closed") {
    const std::string id = member(*frame, "session");
    // The relay is looked up before the entry is erased so it can still be closed; the erase also
    // keeps that relay's own closeSession from sending a close frame back.
    auto relay = session(id);
    {
      std::lock_guard lock(mutex_);
      sessions_.erase(id);
    }
    // A code missing or not an integer becomes the engine-failed code.
    const auto* code = frame->if_contains("code");
    if (relay)
      relay->closeWith(code && code->is_int64() ? static_cast<int>(code->as_int64()) : kCloseEngineFailed,
                       member(*frame, "reason"));
  }
}

// Runs once; the sessions are swapped out under the lock and closed after it, outside the lock.
void ProviderSocket::ended() {
  std::map<std::string, std::weak_ptr<ExternalRelay>> sessions;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    sessions.swap(sessions_);
    peer_.reset();
  }
  // The hub drops this socket only if it still holds the account's slot, so a replaced socket
  // ending late leaves its successor registered.
  hub_.gone(ownerId_, this);
  for (auto& [id, weak] : sessions)
    if (auto relay = weak.lock()) relay->closeWith(kCloseProviderAway, "the computer holding this engine disconnected");
}

// The new socket is not registered here; it enters providers_ only when its hello arrives.
std::shared_ptr<http::WebSocketSession> ProviderHub::accept(const std::string& ownerId) {
  return std::make_shared<ProviderSocket>(*this, ownerId);
}

// The older socket is closed after the lock is released; its later gone call compares pointers and
// so leaves the new entry alone.
void ProviderHub::announced(const std::string& ownerId, const std::shared_ptr<ProviderSocket>& socket) {
  std::shared_ptr<ProviderSocket> older;
  {
    std::lock_guard lock(mutex_);
    auto& slot = providers_[ownerId];
    if (slot == socket) return;
    older = std::move(slot);
    slot = socket;
  }
  if (older) older->close(kProviderReplaced, "another computer connected with this link code");
}

void ProviderHub::gone(const std::string& ownerId, const ProviderSocket* socket) {
  std::lock_guard lock(mutex_);
  auto it = providers_.find(ownerId);
  if (it != providers_.end() && it->second.get() == socket) providers_.erase(it);
}

std::shared_ptr<ProviderSocket> ProviderHub::find(const std::string& ownerId) const {
  std::lock_guard lock(mutex_);
  auto it = providers_.find(ownerId);
  return it == providers_.end() ? nullptr : it->second;
}

// True from the account's first hello until its current socket ends, including across a
// replacement.
bool ProviderHub::connected(const std::string& ownerId) const { return find(ownerId) != nullptr; }

std::size_t ProviderHub::connectedCount() const {
  std::lock_guard lock(mutex_);
  return providers_.size();
}

void ProviderHub::disconnect(const std::string& ownerId, int code, const std::string& reason) {
  if (auto socket = find(ownerId)) socket->close(code, reason);
}

std::optional<ProviderHub::Offer> ProviderHub::offer(const std::string& ownerId) const {
  auto socket = find(ownerId);
  return socket ? socket->offer() : std::nullopt;
}

// find may yield null; the relay is still created and refuses its client in opened.
std::shared_ptr<http::WebSocketSession> ProviderHub::relay(const std::string& ownerId, const std::string& engineId,
                                                           bool asOwner, std::function<void()> onEnd) {
  return std::make_shared<ExternalRelay>(find(ownerId), engineId, asOwner, std::move(onEnd));
}

}  // namespace vesklar::engines
