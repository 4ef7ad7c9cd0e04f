#pragma once

// Calls on the shared cloud made as one account, and an answer told as "status code" so that a failed
// expectation names both.

#include <string>

#include <boost/json.hpp>

#include "support.h"

namespace vesklar::test {

inline Answer send(const Account& who, const std::string& method, const std::string& path,
                   const boost::json::value& body = nullptr) {
  return call(method, api(path), body, who.token);
}

inline std::string said(const Answer& a) { return std::to_string(a.status) + " " + a.code(); }

}  // namespace vesklar::test
