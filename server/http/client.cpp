/*
 * Blocking HTTP/1.1 client built on Boost.Beast. Each public call parses its URL, makes its own
 * io_context, resolves the host and connects a tcp_stream, builds the request with requestTo, and
 * passes overConnection a lambda that runs one of three exchanges over plain TCP or TLS. fetch
 * reads the whole answer into memory. fetchStream hands 2xx bodies to a sink chunk by chunk,
 * follows redirects and filters resolved addresses through allowAddress. readEventStream splits
 * the body into Server-Sent Events with EventSplitter and keeps polling keepGoing. Boost system
 * errors leave as TransportError naming host:port.
 */
#include "http/client.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>

namespace vesklar::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

// After parseUrl, port is never empty (defaulted to 443 or 80), and target always starts with '/'.
struct Url {
  bool tls = false;
  std::string host;
  std::string port;
  std::string target;
};

Url parseUrl(const std::string& url) {
  Url out;
  std::string rest;
  if (url.starts_with("http://")) rest = url.substr(7);
  else if (url.starts_with("https://")) { rest = url.substr(8); out.tls = true; }
  else throw TransportError("not an http address: " + url);
  const auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  // The query stays inside target; with no slash the request goes to "/".
  out.target = slash == std::string::npos ? "/" : rest.substr(slash);
  // A bracketed IPv6 literal is stored without its brackets, so the resolver and SNI get the bare
  // address; redirectTarget puts them back.
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    out.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') out.port = authority.substr(close + 2);
  } else {
    // The first colon splits host from port. "host:" leaves the port empty, and the default is
    // then used.
    const auto colon = authority.find(':');
    out.host = authority.substr(0, colon);
    if (colon != std::string::npos) out.port = authority.substr(colon + 1);
  }
  if (out.port.empty()) out.port = out.tls ? "443" : "80";
  if (out.host.empty()) throw TransportError("no host in " + url);
  return out;
}

// A request of ours to `u`: host and user agent, then the caller's headers (which may replace them).
template <class Body>
bhttp::request<Body> requestTo(bhttp::verb verb, const Url& u,
                               const std::vector<std::pair<std::string, std::string>>& headers) {
  // 11 is HTTP/1.1.
  bhttp::request<Body> req{verb, u.target, 11};
  req.set(bhttp::field::host, u.host);
  req.set(bhttp::field::user_agent, "vesklar-server");
  // set replaces a field of the same name, so a caller's Host or User-Agent wins, and a later
  // duplicate name overrides an earlier one.
  for (const auto& [name, value] : headers) req.set(name, value);
  return req;
}

// The expiry is set once on the TCP layer, also under TLS, so writing the request and reading the
// whole answer share one timeout. A body over 8 MiB (8 << 20 = 8,388,608 bytes) makes read throw,
// and the caller reports that as TransportError.
template <class Stream>
ClientResponse exchange(Stream& stream, beast::tcp_stream& lowest, const bhttp::request<bhttp::string_body>& req,
                        std::chrono::milliseconds timeout) {
  lowest.expires_after(timeout);
  bhttp::write(stream, req);
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(8 << 20);
  bhttp::read(stream, buffer, parser);
  // Headers are copied in the order received; duplicates are kept.
  ClientResponse out{static_cast<int>(parser.get().result_int()), parser.get().body(), {}};
  for (const auto& field : parser.get()) out.headers.emplace_back(field.name_string(), field.value());
  return out;
}

// Runs `exchange` on the connected stream, or for https on a TLS stream over it (the server's
// certificate and host name checked).
template <class Exchange>
ClientResponse overConnection(beast::tcp_stream& tcpStream, const Url& u, Exchange&& exchange) {
  if (!u.tls) return exchange(tcpStream);
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  // The verify paths give the system's CA store, and verify_peer makes the handshake fail on a
  // certificate that does not chain to it.
  ctx.set_default_verify_paths();
  ctx.set_verify_mode(asio::ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream&> tlsStream(tcpStream, ctx);
  // SNI has to be set before the handshake so the server can present the certificate for this
  // name.
  SSL_set_tlsext_host_name(tlsStream.native_handle(), u.host.c_str());
  tlsStream.set_verify_callback(asio::ssl::host_name_verification(u.host));
  // The handshake runs under the expiry the caller already set on tcpStream.
  tlsStream.handshake(asio::ssl::stream_base::client);
  return exchange(tlsStream);
}

// The resolved endpoints the caller allows, or AddressRefused when it allows none of them.
tcp::resolver::results_type allowedEndpoints(tcp::resolver& resolver, const Url& u, const StreamOptions& options) {
  auto found = resolver.resolve(u.host, u.port);
  // With no filter, every resolved endpoint may be tried.
  if (!options.allowAddress) return found;
  std::vector<tcp::endpoint> kept;
  for (const auto& entry : found)
    if (options.allowAddress(entry.endpoint().address().to_string())) kept.push_back(entry.endpoint());
  if (kept.empty()) throw AddressRefused(u.host + " resolves to an address that is not allowed");
  // Rebuilding the results from the kept endpoints means connect only ever tries allowed
  // addresses.
  return tcp::resolver::results_type::create(kept.begin(), kept.end(), u.host, u.port);
}

// The expiry is renewed before the write, the head and each body read, so only silence is limited,
// never the total time. need_buffer is the normal signal that the 64 KiB chunk is full. A body
// beyond maxBytes raises a parser error, which is rethrown.
template <class Stream>
ClientResponse streamExchange(Stream& stream, beast::tcp_stream& lowest, const bhttp::request<bhttp::empty_body>& req,
                              const std::function<void(const char*, std::size_t)>& sink, const StreamOptions& options) {
  lowest.expires_after(options.idleTimeout);
  bhttp::write(stream, req);
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::buffer_body> parser;
  parser.body_limit(options.maxBytes);
  lowest.expires_after(options.idleTimeout);
  bhttp::read_header(stream, buffer, parser);
  ClientResponse out{static_cast<int>(parser.get().result_int()), {}, {}};
  for (const auto& field : parser.get()) out.headers.emplace_back(field.name_string(), field.value());
  const bool success = out.status >= 200 && out.status < 300;
  constexpr std::size_t kKeptErrorBody = 64 << 10;
  std::vector<char> chunk(64 << 10);
  while (!parser.is_done()) {
    // buffer_body writes into chunk and lowers size by what it stores: if 1,000 bytes remain of
    // 65,536, then got is 64,536.
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    lowest.expires_after(options.idleTimeout);
    beast::error_code ec;
    bhttp::read(stream, buffer, parser, ec);
    if (ec && ec != bhttp::error::need_buffer) throw boost::system::system_error(ec);
    const std::size_t got = chunk.size() - parser.get().body().size;
    // A read can finish with no body bytes, for example after chunked framing only.
    if (got == 0) continue;
    if (success) sink(chunk.data(), got);
    else if (out.body.size() < kKeptErrorBody) out.body.append(chunk.data(), std::min(got, kKeptErrorBody - out.body.size()));
  }
  return out;
}

// A redirect's Location against the address it came from: absolute, or a path on the same server.
std::string redirectTarget(const Url& from, const std::string& location) {
  // An absolute Location is used as it stands; fetchStream checks its addresses again on the next
  // hop.
  if (location.starts_with("http://") || location.starts_with("https://")) return location;
  // Only absolute URLs and paths starting with one '/' are accepted. "//host/x" and "a/b" throw.
  if (!location.starts_with("/") || location.starts_with("//")) throw TransportError("unsupported redirect to " + location);
  const std::string host = from.host.find(':') != std::string::npos ? "[" + from.host + "]" : from.host;
  return std::string(from.tls ? "https://" : "http://") + host + ":" + from.port + location;
}

// Splits a Server-Sent Events body into events: "field: value" lines, a blank line ending each event,
// lines starting with ':' (heartbeats) ignored. An event without data is not one.
class EventSplitter {
 public:
  // Only complete lines are handled; an unfinished last line waits in pending_. current_ and
  // hasData_ persist between calls, so an event may span several chunks. "data: a\ndata: b\n\n"
  // yields data "a\nb".
  void feed(std::string_view text, const std::function<void(const StreamEvent&)>& onEvent) {
    pending_ += text;
    std::size_t start = 0;
    for (std::size_t eol; (eol = pending_.find('\n', start)) != std::string::npos; start = eol + 1) {
      std::string_view line(pending_.data() + start, eol - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) {
        if (hasData_) onEvent(current_);
        // Resetting to a default StreamEvent puts the type back to "message" and clears the id.
        current_ = {};
        hasData_ = false;
        continue;
      }
      if (line[0] == ':') continue;
      const std::size_t colon = line.find(':');
      const std::string_view field = line.substr(0, colon);
      // A line without a colon is a field name with an empty value.
      std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
      // Only one leading space is dropped; "data:  x" keeps " x".
      if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
      if (field == "event") current_.event = value;
      else if (field == "id") current_.id = value;
      else if (field == "data") {
        if (hasData_) current_.data += '\n';
        current_.data += value;
        hasData_ = true;
      }
    }
    // The unfinished tail moves to the front for the next feed.
    pending_.erase(0, start);
  }

 private:
  std::string pending_;
  StreamEvent current_;
  bool hasData_ = false;
};

// Reads are asynchronous so that `keepGoing` is asked every 200 ms while the stream is quiet.
template <class Stream>
ClientResponse eventStreamExchange(Stream& stream, asio::io_context& ioc, beast::tcp_stream& lowest,
                                   const bhttp::request<bhttp::empty_body>& req,
                                   const std::function<void(const ClientResponse&)>& onHead,
                                   const std::function<void(const StreamEvent&)>& onEvent,
                                   const std::function<bool()>& keepGoing, std::chrono::milliseconds idleTimeout) {
  // The head must come within min(idleTimeout, 10 s): 30 s gives 10 s, and 5 s gives 5 s.
  lowest.expires_after(std::min<std::chrono::milliseconds>(idleTimeout, std::chrono::seconds(10)));
  bhttp::write(stream, req);
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::buffer_body> parser;
  parser.body_limit(boost::none);  // a stream has no end but the server's
  bhttp::read_header(stream, buffer, parser);
  ClientResponse out{static_cast<int>(parser.get().result_int()), {}, {}};
  for (const auto& field : parser.get()) out.headers.emplace_back(field.name_string(), field.value());
  // Only 200 opens the stream. onHead is called now for it, and for any other status only at the
  // end, once its body is collected.
  const bool open = out.status == 200;
  if (open) onHead(out);
  constexpr std::size_t kKeptErrorBody = 64 << 10;
  EventSplitter events;
  std::vector<char> chunk(16 << 10);
  while (!parser.is_done()) {
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    lowest.expires_after(idleTimeout);
    bool done = false;
    beast::error_code ec;
    // The handler captures ec and done by reference, so it has to run before this frame ends; that
    // is why the cancel path runs the context to completion.
    bhttp::async_read_some(stream, buffer, parser, [&](beast::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    while (!done) {
      // run_for leaves the context stopped once it runs out of work, and restart is needed before
      // each further run.
      ioc.restart();
      ioc.run_for(std::chrono::milliseconds(200));
      // keepGoing is polled every 200 ms only while a read waits on an open stream; cancel then
      // aborts the read.
      if (!done && open && !keepGoing()) {
        lowest.cancel();
        ioc.restart();
        ioc.run();  // the read ends (aborted) before its locals go
        return out;
      }
    }
    // The server closing the connection ends the stream normally instead of throwing.
    if (ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == bhttp::error::partial_message) break;
    if (ec && ec != bhttp::error::need_buffer) throw boost::system::system_error(ec);
    const std::size_t got = chunk.size() - parser.get().body().size;
    if (open) events.feed(std::string_view(chunk.data(), got), onEvent);
    else if (out.body.size() < kKeptErrorBody) out.body.append(chunk.data(), std::min(got, kKeptErrorBody - out.body.size()));
    // keepGoing is also checked after each chunk, so a busy stream stops too.
    if (open && !keepGoing()) break;
  }
  if (!open) onHead(out);
  return out;
}

}  // namespace

// Accept and Cache-Control go first, so caller headers of the same name override them. Addresses
// are not filtered here.
ClientResponse readEventStream(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                               const std::function<void(const ClientResponse&)>& onHead,
                               const std::function<void(const StreamEvent&)>& onEvent,
                               const std::function<bool()>& keepGoing, std::chrono::milliseconds idleTimeout) {
  const Url u = parseUrl(url);
  try {
    asio::io_context ioc;
    tcp::resolver resolver(ioc);
    beast::tcp_stream tcpStream(ioc);
    // A server that does not even answer the opening within 10 s is away: its reader must not hold
    // up a stop for the whole idle time.
    tcpStream.expires_after(std::min<std::chrono::milliseconds>(idleTimeout, std::chrono::seconds(10)));
    tcpStream.connect(resolver.resolve(u.host, u.port));
    std::vector<std::pair<std::string, std::string>> all = {{"Accept", "text/event-stream"}, {"Cache-Control", "no-cache"}};
    all.insert(all.end(), headers.begin(), headers.end());
    const auto req = requestTo<bhttp::empty_body>(bhttp::verb::get, u, all);
    return overConnection(tcpStream, u, [&](auto& stream) {
      return eventStreamExchange(stream, ioc, tcpStream, req, onHead, onEvent, keepGoing, idleTimeout);
    });
  } catch (const boost::system::system_error& e) {
    // Only Boost system errors are wrapped; a TransportError from parseUrl is thrown before the
    // try block.
    throw TransportError(u.host + ":" + u.port + ": " + e.code().message());
  }
}

// Linear, case-insensitive scan returning the first match; an empty value and an absent header
// both give "".
std::string ClientResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (beast::iequals(key, name)) return value;
  return {};
}

// The expiry set here covers connect and the TLS handshake; exchange renews it for the write and
// read.
ClientResponse fetch(const std::string& method, const std::string& url,
                     const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body,
                     std::chrono::milliseconds timeout) {
  const Url u = parseUrl(url);
  try {
    asio::io_context ioc;
    tcp::resolver resolver(ioc);
    beast::tcp_stream tcpStream(ioc);
    tcpStream.expires_after(timeout);
    tcpStream.connect(resolver.resolve(u.host, u.port));
    auto req = requestTo<bhttp::string_body>(bhttp::string_to_verb(method), u, headers);
    req.body() = body;
    // prepare_payload fills in the body's length fields from req.body().
    req.prepare_payload();
    return overConnection(tcpStream, u, [&](auto& stream) { return exchange(stream, tcpStream, req, timeout); });
  } catch (const boost::system::system_error& e) {
    throw TransportError(u.host + ":" + u.port + ": " + e.code().message());
  }
}

// Only checks syntax; nothing is resolved.
bool wellFormedUrl(const std::string& url) {
  try {
    parseUrl(url);
    return true;
  } catch (const TransportError&) {
    return false;
  }
}

// A resolve failure throws and gives false; without allowAddress, any name that resolves passes.
// fetchStream filters again at connect, since a later look-up can return other addresses.
bool addressesAllowed(const std::string& url, const StreamOptions& options) {
  try {
    const Url u = parseUrl(url);
    asio::io_context ioc;
    tcp::resolver resolver(ioc);
    const auto found = resolver.resolve(u.host, u.port);
    // A name with no addresses is refused.
    if (found.empty()) return false;
    for (const auto& entry : found)
      if (options.allowAddress && !options.allowAddress(entry.endpoint().address().to_string())) return false;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// One new connection per hop, all with the caller's headers. With maxRedirects 2, hops 0 and 1 may
// redirect, and the answer at hop 2 is returned whatever its status; with 0, a 302 comes back as
// is.
ClientResponse fetchStream(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                           const std::function<void(const char*, std::size_t)>& sink, const StreamOptions& options,
                           std::string* finalUrl) {
  std::string current = url;
  for (int hop = 0;; ++hop) {
    const Url u = parseUrl(current);
    ClientResponse res;
    try {
      asio::io_context ioc;
      tcp::resolver resolver(ioc);
      beast::tcp_stream tcpStream(ioc);
      tcpStream.expires_after(options.idleTimeout);
      // AddressRefused is not a system_error, so it passes through the catch unchanged.
      tcpStream.connect(allowedEndpoints(resolver, u, options));
      const auto req = requestTo<bhttp::empty_body>(bhttp::verb::get, u, headers);
      // Redirect answers are not 2xx, so their bodies never reach sink.
      res = overConnection(tcpStream, u,
                           [&](auto& stream) { return streamExchange(stream, tcpStream, req, sink, options); });
    } catch (const boost::system::system_error& e) {
      throw TransportError(u.host + ":" + u.port + ": " + e.code().message());
    }
    const bool redirect = res.status == 301 || res.status == 302 || res.status == 303 || res.status == 307 ||
                          res.status == 308;
    // A redirect without Location comes back as the answer.
    if (!redirect || hop >= options.maxRedirects || res.header("Location").empty()) {
      if (finalUrl) *finalUrl = current;
      return res;
    }
    // An unsupported Location throws TransportError from redirectTarget.
    current = redirectTarget(u, res.header("Location"));
  }
}

}  // namespace vesklar::http
