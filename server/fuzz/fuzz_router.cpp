// The router's path matching: every route pattern of the endpoint families registered in their order,
// then a request of any method and path, built from a pattern with fuzzed parameters or taken as is.
// The route that runs, its parameters, a 405 with its Allow list or a 404 must be what a slow
// reference matcher (character by character, all patterns in order) gives for the same request.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "http/router.h"

using namespace vesklar;

namespace {

struct Pattern {
  const char* method;
  const char* path;
};
constexpr Pattern kPatterns[] = {
#include "route_patterns.inc"
};
constexpr std::size_t kPatternCount = sizeof(kPatterns) / sizeof(kPatterns[0]);

struct Hit {
  std::size_t route = kPatternCount;
  std::vector<std::string> params;
};
Hit lastHit;

const http::Router& router() {
  static const http::Router table = [] {
    http::Router r;
    for (std::size_t i = 0; i < kPatternCount; ++i)
      r.add(kPatterns[i].method, kPatterns[i].path, [i](http::Request& req) {
        lastHit = {i, req.params};
        return http::Response::noContent();
      });
    return r;
  }();
  return table;
}

// The segments after the leading slash, empty ones kept; nothing for a path without that slash.
std::optional<std::vector<std::string>> segmentsOf(std::string_view path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::vector<std::string> out(1);
  for (char c : path.substr(1)) {
    if (c == '/') out.emplace_back();
    else out.back().push_back(c);
  }
  return out;
}

bool isParameter(std::string_view segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// Whether the pattern matches the path, with the parameters it names.
bool referenceMatch(std::string_view pattern, std::string_view path, std::vector<std::string>& params) {
  const auto want = segmentsOf(pattern);
  const auto have = segmentsOf(path);
  if (!want || !have || want->size() != have->size()) return false;
  params.clear();
  for (std::size_t i = 0; i < want->size(); ++i) {
    if (isParameter((*want)[i])) params.push_back(http::percentDecode((*have)[i]));
    else if ((*want)[i] != (*have)[i]) return false;
  }
  return true;
}

constexpr const char* kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS", "get", "BREW"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::string method = kMethods[data[0] % std::size(kMethods)];
  const bool fromPattern = (data[1] & 1) == 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);

  std::string path;
  if (fromPattern) {
    // The pattern picked by the next byte, each parameter replaced by the input up to its next ';'.
    const std::string_view pattern = kPatterns[static_cast<unsigned char>(rest[0]) % kPatternCount].path;
    rest.remove_prefix(1);
    for (std::size_t at = 0; at < pattern.size();) {
      const auto open = pattern.find('{', at);
      path.append(pattern.substr(at, open - at));
      if (open == std::string_view::npos) break;
      const auto close = pattern.find('}', open);
      const auto end = rest.find(';');
      path.append(rest.substr(0, end));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      at = close + 1;
    }
    path.append(rest);  // whatever is left goes after the pattern
  } else {
    path = std::string(rest);
  }

  http::Request req;
  req.method = method;
  req.path = path;
  lastHit = {};
  const http::Response res = router().dispatch(req);

  std::string allowed;
  std::vector<std::string> params;
  for (std::size_t i = 0; i < kPatternCount; ++i) {
    if (!referenceMatch(kPatterns[i].path, path, params)) continue;
    if (method == kPatterns[i].method) {
      FUZZ_CHECK(res.status == 204);
      FUZZ_CHECK(lastHit.route == i);
      FUZZ_CHECK(lastHit.params == params);
      return 0;
    }
    if ((", " + allowed + ", ").find(", " + std::string(kPatterns[i].method) + ", ") == std::string::npos)
      allowed += (allowed.empty() ? "" : ", ") + std::string(kPatterns[i].method);
  }
  FUZZ_CHECK(lastHit.route == kPatternCount);
  if (allowed.empty()) {
    FUZZ_CHECK(res.status == 404);
    return 0;
  }
  FUZZ_CHECK(res.status == 405);
  std::string allowHeader;
  for (const auto& [name, value] : res.headers)
    if (name == "Allow") allowHeader = value;
  FUZZ_CHECK(allowHeader == allowed);
  return 0;
}
