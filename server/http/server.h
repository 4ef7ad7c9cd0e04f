#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/router.h"

namespace vesklar::http {

struct HttpConfig {
  std::string listen = "127.0.0.1";
  std::uint16_t port = 0;              // 0 picks a free port
  std::string serveUi;                 // folder of the built interface, served at "/" when set
  std::string helpMedia;               // folder of the manual's pictures and the help videos (made by scripts/help-media)
  std::vector<std::string> corsOrigins;  // allowed besides loopback, our own and the host's origin
  std::size_t bodyLimit = 2 << 20;
  // A route's own body limit instead of bodyLimit (0: bodyLimit). A body sent in the deflate coding is
  // held to the same limit once inflated.
  std::function<std::size_t(std::string_view method, std::string_view path)> bodyLimitFor;
  // Routes whose answers are deflated for clients that accept it (large pages sent between servers;
  // answers to the window over loopback gain nothing from it).
  std::function<bool(std::string_view path)> deflateAnswers;
  // Requests for which this answers true have their bodies written to a file in spoolDir (never
  // held in memory) up to spoolLimit bytes: large uploads.
  std::function<bool(std::string_view method, std::string_view path)> spoolBody;
  std::string spoolDir;  // a folder of this server's (app.cpp: under the data folder)
  std::uint64_t spoolLimit = std::uint64_t(8) << 30;
  unsigned threads = 4;
  int heartbeatSeconds = 25;
  // The client's address from the peer's and X-Forwarded-For (behind trusted proxies); the peer's when unset.
  std::function<std::string(const std::string& peer, std::string_view forwardedFor)> clientAddress;
};

// HTTP/1.1 with keep-alive on Boost.Beast. Requests run on a few threads; handlers may block on the
// database (each thread holds at most one connection at a time).
class HttpServer {
 public:
  HttpServer(HttpConfig config, const Router& router);
  ~HttpServer();
  std::uint16_t port() const;
  // Serves until requestStop; then stops accepting, lets requests in flight finish and returns.
  void run();
  // Thread-safe. The first call's exit code wins.
  void requestStop(int exitCode);
  int exitCode() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Removes the upload files (and copies of opened files) of spoolDir left by servers that are no longer
// running (a crash or a kill while one was read or imported; their names carry the process id) and
// answers how many went.
// A server does this when it starts.
std::size_t removeAbandonedUploads(const std::string& spoolDir);

// Serves a file of the built interface; paths without a file fall back to path + ".html" or
// index.html so that reloading any screen works.
Response serveStatic(const Request& req, const std::string& root);

// The help centre's pictures and videos: /help/manual/… and /help/videos/… name files of `root`'s
// manual/ and videos/ folders (.jpg, .webm, their index .json), served with ranges. Other paths
// there are screens of the interface.
bool isHelpMediaPath(std::string_view path);
Response serveHelpMedia(const Request& req, const std::string& root);

}  // namespace vesklar::http
