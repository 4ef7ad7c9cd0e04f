#pragma once

#include <functional>
#include <string>
#include <vector>

#include "http/message.h"

namespace vesklar::http {

using Handler = std::function<Response(Request&)>;

// The one routing table of the server. Patterns are paths whose segments may be "{name}"; the
// matched values land in Request::params in order. A path that matches with another method gets
// 405, a path that matches nothing 404, both as JSON errors.
class Router {
 public:
  void add(std::string method, std::string pattern, Handler handler);
  Response dispatch(Request& req) const;
  // The routes as "METHOD /pattern", for the documentation test.
  std::vector<std::string> routes() const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    std::string pattern;
    Handler handler;
  };
  std::vector<Route> routes_;
};

std::string errorText(std::string_view code, std::string_view language);
Response errorResponse(int status, std::string_view code, std::string_view language);
// The best of our languages for an Accept-Language header; Catalan when none fits.
std::string languageFromHeader(std::string_view acceptLanguage);
bool isKnownLanguage(std::string_view language);

}  // namespace vesklar::http
