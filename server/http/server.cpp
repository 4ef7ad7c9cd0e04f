/*
 * An HTTP/1.1 server built on Boost.Asio coroutines. listen accepts connections, each on its own
 * strand, and spawns one session coroutine for each. A session reads a request's header first and,
 * from that, reads the body into memory or spools it to a private file. It then builds a Request,
 * inflates a deflate-coded body and sends the request through handle to preflight, help media, the
 * Router or static files. write adds CORS headers and, when allowed, deflates the answer. Event
 * streams and WebSockets take over the connection. The sessions share the inFlight count, the
 * stopping flag and the mutex-guarded set of open streams. requestStop, beginStop and stopWhenIdle
 * use these to close down once requests finish.
 */
#include "http/server.h"

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "http/deflate.h"
#include "http/websocket_io.h"
#include "security/private_file.h"

namespace vesklar::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Spooled uploads are named this, then the process id, '-' and a number.
// Smaller answers travel as they are: deflating them saves less than it costs.
constexpr std::size_t kDeflateFrom = 8 * 1024;

constexpr std::string_view kUploadFilePrefix = "vesklar-upload-";
// The files folder also holds the copies of opened files (api/files.cpp), named the same way.
constexpr std::string_view kRequestFilePrefixes[] = {kUploadFilePrefix, "vesklar-open-"};

// Sent as Access-Control-Allow-Headers in every preflight answer. A browser refuses a cross-origin
// request that sends a header missing here.
constexpr std::string_view kAllowedHeaders =
    "Authorization, Content-Type, X-Client-Edit-Id, X-Client-Id, X-Client-Platform, X-Cloud-Token, X-Language, "
    "X-Offline-Replay, "
    "X-Time-Zone";

bool isLoopbackOrigin(std::string_view origin) {
  for (std::string_view host : {"http://127.0.0.1", "http://localhost", "http://[::1]", "https://127.0.0.1",
                                "https://localhost"}) {
    if (origin.starts_with(host)) {
      std::string_view rest = origin.substr(host.size());
      if (rest.empty()) return true;
      if (rest[0] != ':' || rest.size() < 2) return false;
      return rest.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
    }
  }
  return false;
}

}  // namespace

struct HttpServer::Impl {
  HttpConfig config;
  const Router& router;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  // Requests between parsing and the end of their answer. stopWhenIdle waits for this to reach
  // zero.
  std::atomic<int> inFlight{0};
  std::atomic<bool> stopping{false};
  std::atomic<int> exitCode{0};
  std::once_flag stopOnce;
  std::mutex streamsMutex;
  // Open event streams, kept here so that beginStop can close them. serveEvents inserts and erases
  // its own stream under streamsMutex.
  std::set<std::shared_ptr<EventStream>> streams;

  Impl(HttpConfig c, const Router& r) : config(std::move(c)), router(r) {}

  // An empty Origin is never allowed. A "*" entry in corsOrigins admits any non-empty origin, and
  // addCors echoes that origin back rather than sending "*".
  bool originAllowed(std::string_view origin) const {
    if (origin.empty()) return false;
    if (origin == "vesklar://app" || isLoopbackOrigin(origin)) return true;
    for (const auto& allowed : config.corsOrigins)
      if (allowed == origin || allowed == "*") return true;
    return false;
  }

  // Header names are lowercased so that Request::header lookups can use lowercase names. Only an
  // in-memory body is copied. A spooled request carries a header without a body, and its bytes are
  // reached through bodyFile.
  template <class Body>
  Request toRequest(const bhttp::request<Body>& msg, const tcp::socket& socket) {
    Request req;
    req.method = std::string(msg.method_string());
    std::string_view target = msg.target();
    const auto q = target.find('?');
    req.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
    for (const auto& field : msg) {
      std::string name(field.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      req.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    if constexpr (std::is_same_v<Body, bhttp::string_body>) req.body = msg.body();
    beast::error_code ec;
    // The error-code overload is used because a peer that already disconnected would otherwise
    // throw. In that case peerAddress stays empty before clientAddress is applied.
    auto endpoint = socket.remote_endpoint(ec);
    if (!ec) req.peerAddress = endpoint.address().to_string();
    if (config.clientAddress) req.peerAddress = config.clientAddress(req.peerAddress, req.header("x-forwarded-for"));
    // The interface says which language it shows: the user may have just switched it, before the
    // stored choice caught up.
    const std::string shown = req.header("x-language");
    req.languageSent = isKnownLanguage(shown);
    req.language = req.languageSent ? shown : languageFromHeader(req.header("accept-language"));
    return req;
  }

  Response handle(Request& req) {
    // Preflight is answered for any path, before routing, so that no handler has to accept OPTIONS
    // itself.
    if (req.method == "OPTIONS") {
      Response res = Response::noContent();
      res.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
      res.headers.emplace_back("Access-Control-Allow-Headers", std::string(kAllowedHeaders));
      res.headers.emplace_back("Access-Control-Max-Age", "600");
      return res;
    }
    if (!config.helpMedia.empty() && isHelpMediaPath(req.path)) {
      if (req.method != "GET" && req.method != "HEAD") return errorResponse(405, "method_not_allowed", req.language);
      return serveHelpMedia(req, config.helpMedia);
    }
    // Both "/api" and "/api/..." go to the router. Without a UI folder everything does, so unknown
    // paths get the router's 404 or 405.
    if (req.path.starts_with("/api/") || req.path == "/api" || config.serveUi.empty()) {
      Response res = router.dispatch(req);
      return res;
    }
    if (req.method != "GET" && req.method != "HEAD") return errorResponse(405, "method_not_allowed", req.language);
    return serveStatic(req, config.serveUi);
  }

  // The request's own origin is echoed, so the answer differs by Origin. Vary tells caches not to
  // reuse it for another origin.
  void addCors(const Request& req, std::vector<std::pair<std::string, std::string>>& headers) {
    const std::string origin = req.header("origin");
    if (!originAllowed(origin)) return;
    headers.emplace_back("Access-Control-Allow-Origin", origin);
    headers.emplace_back("Vary", "Origin");
  }

  asio::awaitable<void> serveEvents(beast::tcp_stream& stream, const Request& req, Response& res) {
    // The handler's EventStream is shared with whatever pushes events into it; this coroutine only
    // writes out what it takes.
    auto events = res.events;
    {
      std::lock_guard lock(streamsMutex);
      streams.insert(events);
    }
    // beginStop may have copied the set just before this insert. Checking stopping after inserting
    // ensures such a stream is still closed.
    if (stopping) events->close();
    // The head is written by hand because the body has no length. Connection: close ends the
    // connection when the stream ends.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                       "X-Accel-Buffering: no\r\nConnection: close\r\n";
    std::vector<std::pair<std::string, std::string>> extra;
    addCors(req, extra);
    for (const auto& [name, value] : extra) head += name + ": " + value + "\r\n";
    head += "\r\nretry: 3000\n: connected\n\n";
    auto timer = std::make_shared<asio::steady_timer>(stream.get_executor());
    // The waker may be called from another thread, so it posts the cancel to this connection's
    // executor. Cancelling the heartbeat wait wakes the loop, which then takes the new frames or
    // sees the stream closed.
    events->setWaker([timer, executor = stream.get_executor()] {
      asio::post(executor, [timer] { timer->cancel(); });
    });
    // The 75-second session deadline would otherwise cut off a long-lived stream.
    stream.expires_never();
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(head), asio::as_tuple(asio::use_awaitable));
    (void)n;
    while (!ec && !events->closed()) {
      std::string out;
      for (auto& frame : events->take()) out += frame;
      if (!out.empty()) {
        std::tie(ec, n) = co_await asio::async_write(stream, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
        continue;
      }
      timer->expires_after(std::chrono::seconds(config.heartbeatSeconds));
      auto [waitEc] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
      // An error here means the wait was cancelled by the waker, so no heartbeat is sent and the
      // loop looks at the stream again.
      if (!waitEc) {
        static const std::string heartbeat = ": heartbeat\n\n";
        std::tie(ec, n) =
            co_await asio::async_write(stream, asio::buffer(heartbeat), asio::as_tuple(asio::use_awaitable));
      }
    }
    // A stream closed by the server (an account suspended) still gets the events pushed before it.
    if (!ec) {
      std::string last;
      for (auto& frame : events->take()) last += frame;
      if (!last.empty()) co_await asio::async_write(stream, asio::buffer(last), asio::as_tuple(asio::use_awaitable));
    }
    // Clears the waker so that pushes after this point no longer post to this connection's
    // executor.
    events->setWaker(nullptr);
    events->close();
    std::lock_guard lock(streamsMutex);
    streams.erase(events);
  }

  asio::awaitable<void> session(beast::tcp_stream stream) {
    beast::flat_buffer buffer;
    for (;;) {
      // Applies to reading each request's header. Reading a body to memory also falls under it;
      // spooling sets a longer deadline.
      stream.expires_after(std::chrono::seconds(75));
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(config.bodyLimit);
      parser.header_limit(32 * 1024);
      // The header first: it decides whether the body goes to memory or to a file.
      parser.body_limit(std::max<std::uint64_t>(config.bodyLimit, config.spoolLimit));
      auto [ec, n] = co_await bhttp::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      const std::string acceptLanguage = ec ? std::string() : std::string(parser.get()["Accept-Language"]);
      std::optional<SpooledBody> spooled;
      // Worked out only for a header read without error; otherwise the value is unused except in
      // the 413 path.
      const std::size_t bodyLimit = ec ? config.bodyLimit : bodyLimitOf(parser.get());
      if (!ec && config.spoolBody && spoolsBody(parser.get())) {
        if (!co_await continueIfAsked(stream, parser.get())) break;
        spooled.emplace();
        ec = co_await readToFile(stream, buffer, std::move(parser), *spooled);
      } else if (!ec) {
        // A declared Content-Length above the limit is refused before anything is read. No 100
        // Continue is sent, so a waiting client never starts the body.
        if (parser.content_length() && *parser.content_length() > bodyLimit) {
          ec = bhttp::error::body_limit;
        } else {
          if (!co_await continueIfAsked(stream, parser.get())) break;
          parser.body_limit(bodyLimit);
          std::tie(ec, n) = co_await bhttp::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        }
      }
      (void)n;
      // The 413 is written as HTTP/1.1 without keep-alive. Draining then stops at 64 MiB, after 5
      // seconds or on the first read error, whichever comes first.
      if (ec == bhttp::error::body_limit) {
        Request req;
        req.language = languageFromHeader(acceptLanguage);
        co_await write(stream, req, errorResponse(413, "payload_too_large", req.language), 11, false);
        // Read what the client is still sending before closing: closing on unread data resets the
        // connection, and the client would lose our answer.
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream.expires_after(std::chrono::seconds(5));
        std::vector<char> sink(64 * 1024);
        for (std::size_t drained = 0; drained < (64u << 20);) {
          auto [readEc, got] = co_await stream.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
          if (readEc) break;
          drained += got;
        }
        co_return;
      }
      if (ec) break;
      // Every path below undoes this once: the WebSocket hand-off, the event stream, or the line
      // after write.
      ++inFlight;
      auto msg = spooled ? std::move(spooled->header) : parser.release();
      Request req = toRequest(msg, stream.socket());
      if (spooled) req.bodyFile = spooled->path;
      // A refused coding answers without calling the handler, but a spooled file is still removed
      // just after.
      std::optional<Response> refused = decodeBody(req, spooled.has_value(), bodyLimit);
      Response res = refused ? std::move(*refused) : handle(req);
      // The spool file is removed as soon as the handler returns, so a handler must be done with
      // bodyFile by then. A failure to remove is kept in removeError, not thrown.
      if (spooled) std::filesystem::remove(spooled->path, spooled->removeError);
      // WebSocket and event-stream sessions stop counting as in flight, so a shutdown does not
      // wait for them.
      if (res.webSocket) {
        --inFlight;
        if (beast::websocket::is_upgrade(msg)) {
          co_await serveWebSocket(std::move(stream), std::move(msg), std::move(res.webSocket));
          co_return;
        }
        // The handler offered a WebSocket, but the request was no upgrade. The request is counted
        // again because it now gets an ordinary answer through write.
        res = errorResponse(400, "bad_request", req.language);
        ++inFlight;
      }
      if (res.events) {
        --inFlight;
        co_await serveEvents(stream, req, res);
        break;
      }
      // Once stopping, each connection closes after its current answer instead of waiting for
      // another request.
      const bool keepAlive = msg.keep_alive() && !stopping;
      const bool ok = co_await write(stream, req, std::move(res), msg.version(), keepAlive);
      --inFlight;
      if (!ok || !keepAlive) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  // A client that sent "Expect: 100-continue" waits for this before sending the body (curl waits a
  // whole second for large uploads when no answer comes). False when the connection broke.
  asio::awaitable<bool> continueIfAsked(beast::tcp_stream& stream, const bhttp::request<bhttp::string_body>& header) {
    // Only HTTP/1.1 and later know the interim answer, and the expectation is compared
    // case-insensitively. Anything else lets the body be read at once.
    if (header.version() < 11 || !beast::iequals(header[bhttp::field::expect], "100-continue")) co_return true;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(kContinue), asio::as_tuple(asio::use_awaitable));
    (void)n;
    co_return !ec;
  }

  struct SpooledBody {
    bhttp::request<bhttp::string_body> header;  // the request without its body
    std::string path;
    std::error_code removeError;
  };

  // The query string is cut off before asking bodyLimitFor. A returned 0 means the general
  // bodyLimit applies.
  std::size_t bodyLimitOf(const bhttp::request<bhttp::string_body>& header) const {
    if (!config.bodyLimitFor) return config.bodyLimit;
    std::string_view target = header.target();
    const std::size_t own = config.bodyLimitFor(header.method_string(), target.substr(0, target.find('?')));
    return own ? own : config.bodyLimit;
  }

  // A body in the deflate coding is inflated before the handler sees it, to the route's limit; other
  // codings are refused, as are coded bodies of routes whose bodies go to files.
  std::optional<Response> decodeBody(Request& req, bool spooled, std::size_t limit) const {
    const std::string coding = req.header("content-encoding");
    if (coding.empty() || beast::iequals(coding, "identity")) return std::nullopt;
    if (spooled || !beast::iequals(coding, "deflate")) return errorResponse(415, "unsupported_media", req.language);
    bool tooLarge = false;
    auto plain = inflateBody(req.body, limit, &tooLarge);
    if (!plain) return errorResponse(tooLarge ? 413 : 400, tooLarge ? "payload_too_large" : "invalid_json", req.language);
    req.body = std::move(*plain);
    return std::nullopt;
  }

  bool spoolsBody(const bhttp::request<bhttp::string_body>& header) const {
    std::string_view target = header.target();
    return config.spoolBody(header.method_string(), target.substr(0, target.find('?')));
  }

  // Reads the rest of the request into a new file of spoolDir; the file is removed on failure.
  asio::awaitable<beast::error_code> readToFile(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                bhttp::request_parser<bhttp::string_body>&& headerParser,
                                                SpooledBody& out) {
    // Built from the header parser, so the header already parsed and any body bytes already in
    // buffer carry over to the file body.
    bhttp::request_parser<bhttp::file_body> parser{std::move(headerParser)};
    parser.body_limit(config.spoolLimit);
    beast::error_code ec;
    // Made private first: the spool folder is shared with other users.
    try {
      // The process id in the name lets removeAbandonedUploads tell files of running servers from
      // those of dead ones.
      out.path = security::createPrivateFileNamed(config.spoolDir + "/" + std::string(kUploadFilePrefix) +
                                                  std::to_string(::getpid()) + "-");
      parser.get().body().open(out.path.c_str(), beast::file_mode::write, ec);
    } catch (const std::runtime_error&) {
      // errno from the failed call is reported when set, EACCES otherwise. The session then ends
      // as it would on a read error.
      ec = beast::error_code(errno ? errno : EACCES, beast::system_category());
    }
    if (!ec) {
      // The parser reads into the buffer's free room (at least 512 bytes, at most 64 KB at a time): room
      // for whole 64 KB reads instead of 512-byte ones, which made uploads crawl.
      buffer.reserve(buffer.size() + 64 * 1024);
      // A large upload may take far longer than the 75 seconds allowed for other reads, so this
      // replaces that deadline for the body.
      stream.expires_after(std::chrono::minutes(30));
      auto [readEc, n] = co_await bhttp::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      (void)n;
      ec = readEc;
    }
    auto msg = parser.release();
    // The file is closed before the handler opens it by path, and before it is removed on failure.
    msg.body().close();
    if (ec) {
      std::filesystem::remove(out.path, out.removeError);
      co_return ec;
    }
    // Only the header is kept, as a request with an empty string body, so that spooled and
    // in-memory requests share one type from here on.
    out.header = bhttp::request<bhttp::string_body>(std::move(msg.base()));
    co_return ec;
  }

  asio::awaitable<bool> write(beast::tcp_stream& stream, const Request& req, Response res, unsigned version,
                              bool keepAlive) {
    bhttp::response<bhttp::string_body> out{static_cast<bhttp::status>(res.status), version};
    if (!res.contentType.empty()) out.set(bhttp::field::content_type, res.contentType);
    // set replaces a field of the same name, so CORS headers set after the handler's headers
    // override them.
    for (const auto& [name, value] : res.headers) out.set(name, value);
    std::vector<std::pair<std::string, std::string>> cors;
    addCors(req, cors);
    for (const auto& [name, value] : cors) out.set(name, value);
    out.keep_alive(keepAlive);
    // All five conditions must hold. A 10 KB answer on a listed route, to a client accepting
    // deflate, is compressed; a 4 KB one is not. An answer whose handler already set
    // Content-Encoding is left as it is.
    if (config.deflateAnswers && res.body.size() >= kDeflateFrom && config.deflateAnswers(req.path) &&
        acceptsDeflate(req.header("accept-encoding")) && !out.count(bhttp::field::content_encoding)) {
      res.body = deflateBody(res.body);
      out.set(bhttp::field::content_encoding, "deflate");
      out.set(bhttp::field::vary, "Accept-Encoding");
    }
    // A HEAD answer keeps its headers but drops the body.
    if (req.method != "HEAD") out.body() = std::move(res.body);
    out.prepare_payload();
    auto [ec, n] = co_await bhttp::async_write(stream, out, asio::as_tuple(asio::use_awaitable));
    (void)n;
    co_return !ec;
  }

  asio::awaitable<void> listen() {
    for (;;) {
      // Each connection gets its own strand, so a session's coroutine and its timer callbacks
      // never run at the same time on different threads.
      auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(ioc), asio::as_tuple(asio::use_awaitable));
      if (ec) {
        // A closed acceptor means beginStop ran, and listening ends. Other accept errors are
        // skipped.
        if (!acceptor.is_open()) co_return;
        continue;  // e.g. too many open files: keep serving the others
      }
      socket.set_option(tcp::no_delay(true));
      auto executor = socket.get_executor();
      asio::co_spawn(executor, session(beast::tcp_stream(std::move(socket))), asio::detached);
    }
  }

  // Stops accepting, ends the event streams and waits (up to 20 s) for requests in flight.
  void beginStop() {
    // Runs on an ioc thread via the post in requestStop, so closing the acceptor does not race the
    // pending accept.
    stopping = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    std::set<std::shared_ptr<EventStream>> open;
    {
      std::lock_guard lock(streamsMutex);
      // The set is copied under the lock and the streams are closed outside it, since closing may
      // call a waker.
      open = streams;
    }
    for (const auto& s : open) s->close();
    stopWhenIdle(std::make_shared<asio::steady_timer>(ioc), std::chrono::steady_clock::now() + std::chrono::seconds(20));
  }

  // Stops the event loop once no request is in flight or the deadline has passed, looking every 20 ms.
  // Only the pending wait holds the timer, so nothing is left behind once the loop stops.
  void stopWhenIdle(std::shared_ptr<asio::steady_timer> timer, std::chrono::steady_clock::time_point deadline) {
    // Checked first, so with nothing in flight the loop stops at once without waiting 20 ms.
    if (inFlight == 0 || std::chrono::steady_clock::now() > deadline) {
      ioc.stop();
      return;
    }
    timer->expires_after(std::chrono::milliseconds(20));
    // The lambda captures the timer, keeping it alive until its wait completes. The error code is
    // ignored, so a cancelled wait still re-checks.
    timer->async_wait([this, timer, deadline](const beast::error_code&) { stopWhenIdle(timer, deadline); });
  }
};

std::size_t removeAbandonedUploads(const std::string& spoolDir) {
  std::size_t removed = 0;
  std::error_code ec;  // a folder that cannot be read is left as it is: this must not stop a start
  // The error-code overloads keep an unreadable folder, or an entry that fails mid-listing, from
  // throwing.
  for (std::filesystem::directory_iterator it(spoolDir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& entry = *it;
    const std::string name = entry.path().filename().string();
    const auto prefix = std::find_if(std::begin(kRequestFilePrefixes), std::end(kRequestFilePrefixes),
                                     [&](std::string_view p) { return name.starts_with(p); });
    if (prefix == std::end(kRequestFilePrefixes)) continue;
    const char* const digits = name.data() + prefix->size();
    pid_t pid = 0;
    // For "vesklar-upload-1234-7", the digits give pid 1234 and last points at the '-' after them.
    // A name with no digits after the prefix, or no '-' after the digits, is skipped.
    const auto [last, error] = std::from_chars(digits, name.data() + name.size(), pid);
    if (error != std::errc() || pid <= 0 || *last != '-') continue;  // *last: the string's '\0' at worst
    // kill with signal 0 only tests for the process. The file goes only when the test reports
    // ESRCH, meaning no such process; EPERM means a process by that id still exists.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // running, perhaps as another user
    std::error_code removeError;
    if (std::filesystem::remove(entry.path(), removeError)) ++removed;
  }
  return removed;
}

HttpServer::HttpServer(HttpConfig config, const Router& router) : impl_(std::make_unique<Impl>(std::move(config), router)) {
  // Runs before the port is bound, so leftover files are removed even if binding then throws.
  removeAbandonedUploads(impl_->config.spoolDir);
  tcp::endpoint endpoint(asio::ip::make_address(impl_->config.listen), impl_->config.port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  // These overloads throw system_error, so a taken address or port makes the constructor fail.
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen(asio::socket_base::max_listen_connections);
}

HttpServer::~HttpServer() = default;

// Read from the bound acceptor, so with port 0 this gives the port the system chose.
std::uint16_t HttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

void HttpServer::run() {
  asio::co_spawn(impl_->ioc, impl_->listen(), asio::detached);
  std::vector<std::thread> threads;
  // A threads value of 0 is treated as 1. The calling thread is one of the threads running ioc, so
  // threads - 1 more are started.
  for (unsigned i = 1; i < std::max(1u, impl_->config.threads); ++i) threads.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
  for (auto& t : threads) t.join();
}

void HttpServer::requestStop(int exitCode) {
  // Only the first call's exit code is stored. beginStop is posted so that it runs on an ioc
  // thread, whatever thread asked for the stop.
  std::call_once(impl_->stopOnce, [&] {
    impl_->exitCode = exitCode;
    asio::post(impl_->ioc, [this] { impl_->beginStop(); });
  });
}

int HttpServer::exitCode() const { return impl_->exitCode; }

}  // namespace vesklar::http
