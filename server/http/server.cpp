#include "http/server.h"

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace vesklar::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response jsonResponse(const Request& req, http::status status, const json::value& body) {
  Response res{status, req.version()};
  res.set(http::field::content_type, "application/json; charset=utf-8");
  res.keep_alive(req.keep_alive());
  res.body() = json::serialize(body);
  res.prepare_payload();
  return res;
}

Response errorResponse(const Request& req, http::status status, std::string_view message,
                       std::string_view code) {
  return jsonResponse(req, status, json::object{{"error", message}, {"code", code}});
}

std::string_view contentTypeFor(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".wasm") return "application/wasm";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".woff2") return "font/woff2";
  return "application/octet-stream";
}

// The interface's own routes are paths without a file: they get path + ".html" when that exists,
// else index.html, so a reload on any screen still loads the application.
Response serveStatic(const Request& req, const std::filesystem::path& root) {
  std::string target(req.target());
  target = target.substr(0, target.find_first_of("?#"));
  if (target.find("..") != std::string::npos || target.empty() || target[0] != '/')
    return errorResponse(req, http::status::bad_request, "Bad path", "bad_request");
  std::filesystem::path file = root / target.substr(1);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    std::filesystem::path html = file;
    html += ".html";
    file = std::filesystem::is_regular_file(html, ec) ? html : root / "index.html";
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return errorResponse(req, http::status::not_found, "Not found", "not_found");
  std::ostringstream body;
  body << in.rdbuf();
  Response res{http::status::ok, req.version()};
  res.set(http::field::content_type, contentTypeFor(file));
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body).str();
  res.prepare_payload();
  return res;
}

Response route(const Request& req, const Options& options) {
  const std::string_view target = req.target();
  const std::string_view path = target.substr(0, target.find('?'));
  if (path == "/api/health") {
    if (req.method() != http::verb::get)
      return errorResponse(req, http::status::method_not_allowed, "Method not allowed",
                           "method_not_allowed");
    return jsonResponse(req, http::status::ok, json::object{{"status", "ok"}});
  }
  if (path.starts_with("/api/"))
    return errorResponse(req, http::status::not_found, "Not found", "not_found");
  if (!options.serveUi.empty() && req.method() == http::verb::get)
    return serveStatic(req, options.serveUi);
  return errorResponse(req, http::status::not_found, "Not found", "not_found");
}

asio::awaitable<void> session(beast::tcp_stream stream, const Options& options) {
  beast::flat_buffer buffer;
  for (;;) {
    stream.expires_after(std::chrono::seconds(60));
    http::request_parser<http::string_body> parser;
    parser.body_limit(1 << 20);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) break;
    Request req = parser.release();
    Response res = route(req, options);
    const bool keepAlive = res.keep_alive();
    auto [wec, wn] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    (void)wn;
    if (wec || !keepAlive) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> listen(tcp::acceptor& acceptor, const Options& options) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    asio::co_spawn(acceptor.get_executor(), session(beast::tcp_stream(std::move(socket)), options),
                   asio::detached);
  }
}

}  // namespace

int runHttpServer(const Options& options) {
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, {asio::ip::make_address(options.listen), options.apiPort});
  const auto port = acceptor.local_endpoint().port();

  asio::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([&](const beast::error_code&, int) { ioc.stop(); });

  // "shutdown" on standard input is how the desktop host asks for a clean stop.
  // Standard input may be closed or /dev/null when nobody supervises the server: only the line
  // itself stops it.
  std::thread stdinReader([&ioc] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "shutdown") {
        asio::post(ioc, [&ioc] { ioc.stop(); });
        return;
      }
    }
  });
  stdinReader.detach();

  asio::co_spawn(ioc, listen(acceptor, options), asio::detached);
  std::printf("VESKLAR_READY %u\n", static_cast<unsigned>(port));
  std::fflush(stdout);
  ioc.run();
  return 0;
}

}  // namespace vesklar::server
