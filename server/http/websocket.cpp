/*
 * Connects a Beast WebSocket connection to a WebSocketSession. serveWebSocket completes the
 * upgrade and then reads messages in its own coroutine, handing text to the session. A detached
 * writeLoop coroutine on the same executor drains the WebSocketPeer. Handler threads queue text or
 * a close request in the peer under its mutex and call the waker, which posts a cancel of the
 * writer's idle timer onto the executor. When the read loop ends, serveWebSocket sets readerDone,
 * clears the waker and cancels the timer so the writer stops, then calls session->ended().
 */
#include "http/websocket.h"

#include "http/websocket_io.h"

namespace vesklar::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// Text sent after close() is dropped, so nothing can follow the close frame. wake() takes mutex_
// itself, so it is called only after the guard's scope ends; calling it inside would deadlock on
// the non-recursive mutex.
void WebSocketPeer::send(std::string text) {
  {
    std::lock_guard lock(mutex_);
    if (close_) return;
    pending_.push_back(std::move(text));
  }
  wake();
}

// Only the first close counts: its code and reason stay. Later close() and send() calls return
// without effect.
void WebSocketPeer::close(int code, std::string reason) {
  {
    std::lock_guard lock(mutex_);
    if (close_) return;
    // A close reason is at most 123 bytes on the wire.
    if (reason.size() > 120) reason.resize(120);
    close_.emplace(code, std::move(reason));
  }
  wake();
}

bool WebSocketPeer::closing() const {
  std::lock_guard lock(mutex_);
  return close_.has_value();
}

// The swap hands over every queued message at once and leaves pending_ empty. The close is handed
// out once, through closeTaken_, so a second take() yields no second close frame while closing()
// stays true.
WebSocketPeer::Outgoing WebSocketPeer::take() {
  std::lock_guard lock(mutex_);
  Outgoing out;
  out.messages.swap(pending_);
  if (close_ && !closeTaken_) {
    out.close = close_;
    closeTaken_ = true;
  }
  return out;
}

// writeLoop calls this after a drain to catch messages queued during its writes before it parks on
// the timer.
bool WebSocketPeer::hasWork() const {
  std::lock_guard lock(mutex_);
  return !pending_.empty() || (close_ && !closeTaken_);
}

void WebSocketPeer::setWaker(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  waker_ = std::move(waker);
}

// The waker is copied under the lock and called without it. setWaker(nullptr) from the reader may
// run meanwhile; the copy stays callable.
void WebSocketPeer::wake() {
  std::function<void()> waker;
  {
    std::lock_guard lock(mutex_);
    waker = waker_;
  }
  if (waker) waker();
}

namespace {

using Socket = websocket::stream<beast::tcp_stream>;

// Writes and the close frame go out from one coroutine, so they never overlap on the socket; the
// waker cancels its timer through the strand, which makes a missed wake-up impossible.
asio::awaitable<void> writeLoop(std::shared_ptr<Socket> ws, std::shared_ptr<WebSocketPeer> peer,
                                std::shared_ptr<asio::steady_timer> timer, std::shared_ptr<bool> readerDone) {
  for (;;) {
    auto out = peer->take();
    for (auto& message : out.messages) {
      ws->text(true);
      auto [ec, n] = co_await ws->async_write(asio::buffer(message), asio::as_tuple(asio::use_awaitable));
      (void)n;
      // A write error ends the writer without a close frame, and whatever is still queued stays in
      // the peer.
      if (ec) co_return;
    }
    if (out.close) {
      websocket::close_reason reason;
      reason.code = static_cast<std::uint16_t>(out.close->first);
      reason.reason = out.close->second;
      // The close result is ignored. serveWebSocket's reads go on until the close handshake or an
      // error ends them.
      co_await ws->async_close(reason, asio::as_tuple(asio::use_awaitable));
      co_return;
    }
    // Set by serveWebSocket once reading stops; its timer->cancel() brings the writer here.
    if (*readerDone) co_return;
    if (peer->hasWork()) continue;
    // With expiry at the maximum, the wait ends only by a cancel, from the waker or from the end
    // of reading.
    timer->expires_at(asio::steady_timer::time_point::max());
    co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace

asio::awaitable<void> serveWebSocket(beast::tcp_stream stream, beast::http::request<beast::http::string_body> upgrade,
                                     std::shared_ptr<WebSocketSession> session) {
  // Timeouts pass from the TCP stream to the WebSocket stream's suggested server settings on the
  // next line.
  stream.expires_never();
  auto ws = std::make_shared<Socket>(std::move(stream));
  ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  // A message over 64 KiB fails async_read, which ends the loop below.
  ws->read_message_max(64 * 1024);
  auto [acceptEc] = co_await ws->async_accept(upgrade, asio::as_tuple(asio::use_awaitable));
  // After a failed handshake the session hears nothing: neither opened() nor ended().
  if (acceptEc) co_return;

  auto executor = ws->get_executor();
  auto peer = std::make_shared<WebSocketPeer>();
  auto timer = std::make_shared<asio::steady_timer>(executor);
  auto readerDone = std::make_shared<bool>(false);
  peer->setWaker([timer, executor] { asio::post(executor, [timer] { timer->cancel(); }); });
  // The writer is spawned before opened(), so messages the session sends from opened() are waiting
  // in the peer for its first take().
  asio::co_spawn(executor, writeLoop(ws, peer, timer, readerDone), asio::detached);
  session->opened(peer);

  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws->async_read(buffer, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) break;
    if (!ws->got_text()) {
      // A binary message closes the connection with 1003. Reading continues until the close
      // completes.
      peer->close(1003, "text messages only");
    } else {
      session->received(beast::buffers_to_string(buffer.data()));
    }
    // Emptied so the next message is not appended to this one.
    buffer.consume(buffer.size());
  }
  *readerDone = true;
  // Clearing the waker stops later send() calls from posting to the executor.
  peer->setWaker(nullptr);
  timer->cancel();
  session->ended();
}

}  // namespace vesklar::http
