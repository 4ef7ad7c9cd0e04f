/*
 * Keeps one outgoing WebSocket from this computer to the account server and serves relay sessions
 * for the account's users over it. ProviderLink's thread loops: it builds a Connection, runs it to
 * its end on the connection's own io_context, publishes the resulting state, then waits a pause
 * that doubles from one second up to a minute, or waits until destruction when the code was
 * refused. A Connection resolves, connects, does TLS for https, performs the WebSocket handshake
 * with the code as bearer token, announces the engines, then reads frames while a writer coroutine
 * drains a queue of outgoing frames. Each open frame starts a RelaySession whose output is
 * collected through a WebSocketPeer and forwarded as line and closed frames. checkLinkCode runs a
 * Connection without a link, which closes right after the handshake.
 */
#include "engines/provider_link.h"

#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/json.hpp>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>

#include "engines/relay.h"
#include "http/websocket.h"

namespace vesklar::engines {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// One deadline for connecting and the TLS and WebSocket handshakes of an attempt; it is also the
// WebSocket handshake timeout once connected.
constexpr auto kHandshakeTimeout = 10s;
// Cap of the reconnect pause, which grows 1, 2, 4, 8, 16, 32, then 60 seconds.
constexpr auto kLongestPause = 60s;
const char* const kProviderTarget = "/api/engines/provider/ws";

struct Address {
  bool tls = false;
  std::string host, port, prefix;
};

Address parseAddress(const std::string& url) {
  Address out;
  std::string rest;
  if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else if (url.starts_with("https://")) {
    rest = url.substr(8);
    out.tls = true;
  } else {
    throw std::runtime_error("not an http or https address");
  }
  // Everything from the first slash on is the path prefix; trailing slashes are removed so the
  // target joins with exactly one.
  const auto slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  if (slash != std::string::npos) out.prefix = rest.substr(slash);
  while (!out.prefix.empty() && out.prefix.back() == '/') out.prefix.pop_back();
  // A bracketed IPv6 literal: the port is taken only after "]:", since the address itself contains
  // colons.
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    out.host = authority.substr(1, close - 1);
    if (close != std::string::npos && close + 1 < authority.size() && authority[close + 1] == ':')
      out.port = authority.substr(close + 2);
  } else {
    const auto colon = authority.find(':');
    out.host = authority.substr(0, colon);
    if (colon != std::string::npos) out.port = authority.substr(colon + 1);
  }
  if (out.port.empty()) out.port = out.tls ? "443" : "80";
  if (out.host.empty()) throw std::runtime_error("no host in the address");
  return out;
}

// The engine's argv is not sent; it stays on this computer and only starts the local program.
json::object engineAnnouncement(const ProvidedEngine& e) {
  return json::object{{"id", e.id}, {"name", e.name}, {"options", e.options}, {"values", e.values},
                      {"limit", e.limit}};
}

}  // namespace

// gethostname gets one byte less than the zeroed buffer, so the last byte always terminates even a
// truncated name; failure or an empty name gives a fixed label.
std::string providerHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "engine provider";
  return name;
}

// One connection to the account server, served on its own io_context by the link's thread.
struct ProviderLink::Connection : std::enable_shared_from_this<Connection> {
  // refused means the server turned the code down (401 or 403 at the handshake, or the
  // unauthorized close code later) and stops reconnecting; wasConnected means the handshake
  // succeeded.
  struct Outcome {
    bool refused = false;
    bool wasConnected = false;
    std::string detail;
  };

  ProviderLink* link = nullptr;  // null for a mere check of the code
  std::string url, code;
  asio::io_context ioc;
  // Serves as a wake-up signal: the idle writer waits on it with no deadline and queue cancels it.
  asio::steady_timer writeTimer{ioc};
  std::deque<std::string> outgoing;  // touched on the io thread only
  // Set when the reading loop ends; the writer then leaves and a late ProviderLink::announce does
  // nothing.
  bool writerDone = false;
  struct Served {
    std::shared_ptr<RelaySession> relay;
    std::shared_ptr<http::WebSocketPeer> peer;
  };
  // Keyed by the server's session ids; each entry holds the relay and the peer its output is
  // collected from.
  std::map<std::string, Served> sessions;
  // The engines of the latest hello; open frames are checked against this list, not against a
  // fresh query.
  std::vector<ProvidedEngine> announced;
  Outcome outcome;
  // Set once the handshake succeeded; stop calls it to close the socket, which fails the pending
  // read.
  std::function<void()> closeSocket;

  // Cancelling the timer wakes an idle writer; a write already in progress finishes first and the
  // loop then finds the new frame.
  void queue(json::object frame) {
    outgoing.push_back(json::serialize(frame));
    writeTimer.cancel();
  }

  // Queries the engine source afresh each time, so an open frame is checked against the list just
  // sent.
  void announce() {
    if (!link) return;
    announced = link->engines_();
    json::array list;
    for (const auto& e : announced) list.push_back(engineAnnouncement(e));
    queue(json::object{{"type", "hello"}, {"host", providerHostName()}, {"engines", std::move(list)}});
  }

  // Forwards what a relay session produced; a close ends the session here and at the account server.
  void drain(const std::string& id) {
    // A wake may arrive after the session was removed; then nothing is sent.
    auto it = sessions.find(id);
    if (it == sessions.end()) return;
    auto out = it->second.peer->take();
    for (auto& line : out.messages) queue(json::object{{"type", "line"}, {"session", id}, {"line", line}});
    if (out.close) {
      queue(json::object{{"type", "closed"}, {"session", id}, {"code", out.close->first}, {"reason", out.close->second}});
      // The entry is moved out and erased before ended is called, so later wakes for this id find
      // nothing.
      auto served = std::move(it->second);
      sessions.erase(it);
      served.relay->ended();
    }
  }

  // An id already in use or an engine missing from the last announcement is answered with a closed
  // frame carrying the unknown-engine code, and no session is created.
  void openSession(const std::string& id, const std::string& engineId, bool owner) {
    const auto engine = std::find_if(announced.begin(), announced.end(),
                                     [&](const ProvidedEngine& e) { return e.id == engineId; });
    if (engine == announced.end() || sessions.count(id)) {
      queue(json::object{{"type", "closed"}, {"session", id}, {"code", kCloseUnknownEngine}, {"reason", "unknown engine"}});
      return;
    }
    // Users the engine is shared with may not size its hardware use; the owner may.
    auto relay = std::make_shared<RelaySession>(link->pool_, EngineProgram{engine->argv}, engine->values, !owner,
                                                nullptr);
    auto peer = std::make_shared<http::WebSocketPeer>();
    // The waker may fire on any thread and after the connection ended: it holds the connection
    // weakly and posts the drain onto the io thread, the only one that touches sessions.
    std::weak_ptr<Connection> self = weak_from_this();
    peer->setWaker([self, id] {
      if (auto conn = self.lock()) asio::post(conn->ioc, [self, id] {
          if (auto c = self.lock()) c->drain(id);
        });
    });
    // Stored before opened, so output the relay produces while opening can already be drained.
    sessions[id] = Served{relay, peer};
    relay->opened(peer);
  }

  // The owner flag counts only when it is a JSON true; commands and closes for unknown session ids
  // are ignored.
  void frame(const std::string& text) {
    json::value parsed;
    try {
      parsed = json::parse(text);
    } catch (const std::exception&) {
      return;
    }
    const auto* obj = parsed.if_object();
    if (!obj) return;
    const auto text_of = [obj](const char* key) {
      const auto* v = obj->if_contains(key);
      return v && v->is_string() ? std::string(v->as_string()) : std::string();
    };
    const std::string type = text_of("type"), session = text_of("session");
    if (type == "open") {
      const auto* owner = obj->if_contains("owner");
      openSession(session, text_of("engine"), owner && owner->is_bool() && owner->as_bool());
    } else if (type == "command") {
      if (auto it = sessions.find(session); it != sessions.end()) it->second.relay->received(text_of("line"));
    } else if (type == "close") {
      if (auto it = sessions.find(session); it != sessions.end()) {
        // No closed frame is sent back here, because the server removed the session before sending
        // close.
        auto served = std::move(it->second);
        sessions.erase(it);
        served.relay->ended();
      }
    }
  }

  // Writes queued frames one at a time, as a Beast WebSocket stream takes only one write at a
  // time; a write error ends the writer without ending the reading loop.
  template <class Ws>
  asio::awaitable<void> writer(Ws& ws) {
    while (!writerDone) {
      while (!outgoing.empty()) {
        std::string message = std::move(outgoing.front());
        outgoing.pop_front();
        auto [ec, n] = co_await ws.async_write(asio::buffer(message), asio::as_tuple(asio::use_awaitable));
        (void)n;
        if (ec) co_return;
      }
      // Set to the far future each time so only a cancel wakes it; the wait's error is ignored and
      // the loop re-checks writerDone.
      writeTimer.expires_at(asio::steady_timer::time_point::max());
      co_await writeTimer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }

  template <class Ws>
  asio::awaitable<void> talk(Ws& ws, const Address& address) {
    // Adds the code as a bearer token to the upgrade request.
    ws.set_option(websocket::stream_base::decorator([this](websocket::request_type& req) {
      req.set(beast::http::field::authorization, "Bearer " + code);
      req.set(beast::http::field::user_agent, "vesklar engine provider");
    }));
    websocket::response_type res;
    auto [hec] = co_await ws.async_handshake(res, address.host + ":" + address.port,
                                             address.prefix + kProviderTarget, asio::as_tuple(asio::use_awaitable));
    // A handshake answered with an HTTP status reports that status, and only 401 and 403 count as
    // refused; with no status, the transport error is reported.
    if (hec) {
      const int status = static_cast<int>(res.result_int());
      outcome.refused = status == 401 || status == 403;
      outcome.detail = status ? "HTTP " + std::to_string(status) : hec.message();
      co_return;
    }
    outcome.wasConnected = true;
    // A mere code check ends here with a normal close.
    if (!link) {
      co_await ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
      co_return;
    }
    // Pings keep the connection through idle periods and find out when it silently died.
    beast::get_lowest_layer(ws).expires_never();
    websocket::stream_base::timeout timeouts{kHandshakeTimeout, 60s, true};
    ws.set_option(timeouts);
    // Lets stop close the underlying socket, which fails the pending read and so ends the loop
    // below.
    closeSocket = [&ws] { beast::get_lowest_layer(ws).socket().close(); };
    // The hello is queued before the writer starts, so it is the first frame written.
    announce();
    link->setState(true, "");
    asio::co_spawn(ioc, writer(ws), asio::detached);
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      (void)n;
      // A close from the server carrying the unauthorized code counts as refused; otherwise the
      // close reason or, without a code, the transport error is reported.
      if (ec) {
        const auto code = ws.reason().code;
        outcome.refused = code == kCloseUnauthorized;
        outcome.detail = code ? std::string(ws.reason().reason.c_str()) : ec.message();
        break;
      }
      // The buffer is emptied after each message, so every read yields exactly one frame.
      frame(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
    }
    // The flag makes the writer leave and the cancel wakes it if it is idle.
    writerDone = true;
    writeTimer.cancel();
  }

  // Each failing step records its error in outcome.detail and ends the attempt with wasConnected
  // false, which run reports as unreachable.
  asio::awaitable<void> connect() {
    Address address;
    try {
      address = parseAddress(url);
    } catch (const std::exception& e) {
      outcome.detail = e.what();
      co_return;
    }
    tcp::resolver resolver(ioc);
    beast::tcp_stream stream(ioc);
    stream.expires_after(kHandshakeTimeout);
    auto [rec, endpoints] = co_await resolver.async_resolve(address.host, address.port, asio::as_tuple(asio::use_awaitable));
    if (rec) {
      outcome.detail = rec.message();
      co_return;
    }
    auto [cec, ep] = co_await stream.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
    (void)ep;
    if (cec) {
      outcome.detail = address.host + ":" + address.port + ": " + cec.message();
      co_return;
    }
    if (!address.tls) {
      websocket::stream<beast::tcp_stream> ws(std::move(stream));
      co_await talk(ws, address);
      co_return;
    }
    // The server certificate is checked against the system's default roots and the host name, and
    // SNI is set so the server presents the certificate for that name.
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_default_verify_paths();
    tls.set_verify_mode(asio::ssl::verify_peer);
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(std::move(stream), tls);
    SSL_set_tlsext_host_name(ws.next_layer().native_handle(), address.host.c_str());
    ws.next_layer().set_verify_callback(asio::ssl::host_name_verification(address.host));
    auto [tec] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client,
                                                         asio::as_tuple(asio::use_awaitable));
    if (tec) {
      outcome.detail = tec.message();
      co_return;
    }
    co_await talk(ws, address);
  }

  // Blocks until all work on ioc is done; every session still held is then ended, so no relay
  // outlives its connection.
  Outcome run() {
    asio::co_spawn(ioc, connect(), asio::detached);
    ioc.run();
    // The connection is over: the sessions it carried end with it.
    for (auto& [id, served] : sessions) served.relay->ended();
    sessions.clear();
    return outcome;
  }

  // From another thread: ends the connection as soon as possible.
  void stop() {
    // Posted so the close runs on the io thread; before the handshake succeeded there is no socket
    // to close, so the io_context is stopped instead.
    asio::post(ioc, [self = shared_from_this()] {
      if (self->closeSocket) self->closeSocket();
      else self->ioc.stop();
    });
  }
};

LinkCheckResult checkLinkCode(const std::string& url, const std::string& code) {
  auto conn = std::make_shared<ProviderLink::Connection>();
  conn->url = url;
  conn->code = code;
  const auto outcome = conn->run();
  // Only a completed handshake counts as accepted; a refusal needs a 401 or 403, and anything else
  // is unreachable.
  if (outcome.wasConnected) return {LinkCheck::Accepted, ""};
  return {outcome.refused ? LinkCheck::Refused : LinkCheck::Unreachable, outcome.detail};
}

ProviderLink::ProviderLink(std::string url, std::string code, EngineSource engines, EnginePool& pool)
    : url_(std::move(url)), code_(std::move(code)), engines_(std::move(engines)), pool_(pool) {
  // Started in the body, after every member is initialised.
  thread_ = std::thread([this] { run(); });
}

ProviderLink::~ProviderLink() {
  {
    // stopping_ is set under the lock run checks, so run either sees it before making a connection
    // or finds its current connection stopped; the notify wakes any pause, and join waits for run
    // to return.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (current_) current_->stop();
  }
  wake_.notify_all();
  thread_.join();
}

ProviderLink::State ProviderLink::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void ProviderLink::onStateChange(std::function<void(const State&)> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

// Announces only when the handshake succeeded and reading has not ended; with no current
// connection the next one announces at its start anyway.
void ProviderLink::announce() {
  std::lock_guard lock(mutex_);
  if (current_)
    asio::post(current_->ioc, [conn = current_] {
      if (!conn->writerDone && conn->closeSocket) conn->announce();
    });
}

void ProviderLink::setState(bool connected, std::string error, std::string detail) {
  std::function<void(const State&)> listener;
  State copy;
  {
    std::lock_guard lock(mutex_);
    state_ = State{connected, std::move(error), std::move(detail)};
    copy = state_;
    listener = listener_;
  }
  // The listener is copied and called outside the lock, so it may call state() without
  // deadlocking.
  if (listener) listener(copy);
}

void ProviderLink::run() {
  // Unreachable attempts wait 1, 2, 4, 8, 16, 32, 60, 60 seconds; a connection that had been up
  // resets the pause to 1 second first.
  auto pause = std::chrono::seconds(1);
  for (;;) {
    auto conn = std::make_shared<Connection>();
    conn->link = this;
    conn->url = url_;
    conn->code = code_;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      current_ = conn;
    }
    const auto outcome = conn->run();
    {
      std::lock_guard lock(mutex_);
      current_.reset();
      if (stopping_) return;
    }
    if (outcome.refused) {
      // The code was revoked or replaced: trying again cannot help.
      setState(false, "provider_code_refused", outcome.detail);
      std::unique_lock lock(mutex_);
      // Waits only for destruction; a refused link never tries again.
      wake_.wait(lock, [this] { return stopping_; });
      return;
    }
    setState(false, outcome.wasConnected ? "provider_connection_lost" : "provider_unreachable", outcome.detail);
    if (outcome.wasConnected) pause = std::chrono::seconds(1);
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, pause, [this] { return stopping_; })) return;
    pause = std::min<std::chrono::seconds>(pause * 2, kLongestPause);
  }
}

}  // namespace vesklar::engines
