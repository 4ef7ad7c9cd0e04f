#pragma once

// Plain request and response types: handlers never see Beast, so endpoint files stay cheap to build.

#include <boost/json/value.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vesklar::http {

class WebSocketSession;

struct Request {
  std::string method;  // upper case, e.g. "GET"
  std::string path;    // without the query
  std::string query;   // after "?", not decoded
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  // Set instead of `body` on routes whose bodies go to disk (HttpConfig::spoolBody): the file holding
  // the body, removed after the handler returns unless the handler renamed it.
  std::string bodyFile;
  std::string peerAddress;
  std::vector<std::string> params;  // path parameters, in pattern order
  std::string language = "ca";      // of the error texts; the signed-in user's choice once known
  bool languageSent = false;        // the interface named the language it shows (X-Language)

  std::string header(std::string_view lowerName) const;
  std::optional<std::string> queryParam(std::string_view name) const;  // decoded
};

// A Server-Sent Events stream kept open after the response headers. Producers push frames from any
// thread; the connection that serves it is woken to write them. The queue is bounded: a reader that
// falls kMaxPending frames behind is closed (its client reconnects and starts from the current state).
class EventStream {
 public:
  static constexpr std::size_t kMaxPending = 512;
  void push(std::string frame);
  // A frame that makes an unsent one of the same key useless (a newer whole state): it takes the
  // queued one's place instead of queueing behind it.
  void replace(const std::string& key, std::string frame);
  void close();
  bool closed() const { return closed_; }
  std::vector<std::string> take();
  // Set by the connection: called (from any thread) whenever there is something to do.
  void setWaker(std::function<void()> waker);

 private:
  void wake();
  std::mutex mutex_;
  std::deque<std::pair<std::string, std::string>> pending_;  // key ("" for none), frame
  std::function<void()> waker_;
  std::atomic<bool> closed_{false};
};

struct Response {
  int status = 200;
  std::string contentType = "application/json; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<EventStream> events;  // set for an event stream; body unused
  std::shared_ptr<WebSocketSession> webSocket;  // set to accept a WebSocket upgrade; body unused

  static Response json(int status, const boost::json::value& value);
  static Response noContent();
};

// Thrown by handlers: becomes {error, code} with the text of `code` in the request's language.
struct ApiError : std::runtime_error {
  ApiError(int status, std::string code) : std::runtime_error(code), status(status), code(std::move(code)) {}
  int status;
  std::string code;
};

std::string percentDecode(std::string_view text);

}  // namespace vesklar::http
