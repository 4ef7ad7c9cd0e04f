#pragma once

#include <boost/json.hpp>

#include <chrono>
#include <string>

namespace vesklar::cloud {

struct CloudAnswer {
  int status = 0;
  boost::json::value body;  // null when the answer was not JSON
  bool ok() const { return status >= 200 && status < 300; }
  // The cloud is there but failing (5xx): for sign-in this counts like no connection.
  bool unavailable() const { return status >= 500; }
};

// The local server's way to the cloud server's API. Throws http::TransportError when the cloud
// cannot be reached.
// Each call waits at most `timeout` (sign-in and small reads: the default; a synchronisation page
// that carries hundreds of games: longer). Large bodies go deflated, and answers may come deflated.
class CloudClient {
 public:
  explicit CloudClient(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) : timeout_(timeout) {}
  CloudAnswer post(const std::string& base, const std::string& path, const boost::json::object& body,
                   const std::string& token = {}, const std::string& language = {}) const;
  CloudAnswer get(const std::string& base, const std::string& path, const std::string& token) const;

 private:
  std::chrono::milliseconds timeout_;
};

// A cloud address a request may name: http or https, no user part, no path beyond "/".
bool isAcceptableCloudUrl(const std::string& url);

}  // namespace vesklar::cloud
