#pragma once

// The paging and search parameters of the administrators' lists: `q`, `offset`, `limit`.

#include <string>

#include "http/message.h"

namespace vesklar::api {

struct ListPage {
  std::string q;           // trimmed; "" for all
  std::string offset = "0";
  std::string limit;
};

// 400 invalid_parameter for an offset or limit that is not a number in range (limit 1 to 200), or a
// search over 200 bytes.
ListPage readListPage(const http::Request& req, int defaultLimit = 50);

}  // namespace vesklar::api
