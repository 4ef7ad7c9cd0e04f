#pragma once

// Stand-ins on 127.0.0.1 for the outside services the server talks to (identity providers, the FIDE
// site), and the keys and certificates they need, made fresh by each test run.

#include <boost/json.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vesklar::test {

// An RSA key pair that publishes itself as a JWK and signs JWTs with RS256.
class RsaKey {
 public:
  explicit RsaKey(std::string kid);
  ~RsaKey();
  const std::string& kid() const { return kid_; }
  boost::json::object jwk() const;
  std::string signJwt(const boost::json::object& payload) const;  // header {alg: RS256, kid}
  std::string signJwt(const boost::json::object& header, const boost::json::object& payload) const;

 private:
  std::string kid_;
  void* pkey_ = nullptr;  // EVP_PKEY
};

// A self-signed certificate for 127.0.0.1 and its key, as PEM files in `dir`.
struct Certificate {
  std::string certFile;
  std::string keyFile;
};
Certificate selfSignedCertificate(const std::string& dir);

// A small HTTP/1.1 server: each request gets the handler's answer and the connection closes.
class HttpStandIn {
 public:
  struct Reply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    bool hangUp = false;  // close without answering
  };
  using Handler = std::function<Reply(const std::string& method, const std::string& target)>;
  explicit HttpStandIn(Handler handler);
  ~HttpStandIn();
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int hits(const std::string& target) const;
  // The request line and headers of the last request for `target` ("" when none came).
  std::string lastHead(const std::string& target) const;
  // The body of the last request for `target` (read up to its Content-Length).
  std::string lastBody(const std::string& target) const;
  // Further header lines (each ending in \r\n) for the replies from now on; a handler may set them.
  void setReplyHeaders(std::string lines);

 private:
  void serve();
  std::string replyHeaders() const;
  Handler handler_;
  int listener_ = -1;
  unsigned port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, int> hits_;
  std::map<std::string, std::string> heads_;
  std::map<std::string, std::string> bodies_;
  std::string replyHeaders_;
};

}  // namespace vesklar::test
