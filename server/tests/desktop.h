#pragma once

// A desktop's local server for the tests that need one beside the shared cloud.

#include <boost/json.hpp>

#include <string>

#include "support.h"

namespace vesklar::test {

// A local server with its own cluster, signed in through the shared cloud as `account`.
class Desktop {
 public:
  explicit Desktop(const Account& account);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  std::string base() const { return server_.base(); }
  Answer ask(const std::string& method, const std::string& path, const boost::json::value& body = nullptr) const {
    return call(method, base() + "/api" + path, body, token);
  }
  // This computer's own database, for writers the server does not drive.
  std::string conninfo() const { return clusterConninfo(dir_.path + "/pg", pgPort_); }
  std::string token, cloudToken;

 private:
  TempDir dir_;
  unsigned pgPort_;
  ServerProcess server_;
};

}  // namespace vesklar::test
