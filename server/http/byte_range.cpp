/*
 * Turns a Range header and a file size into the bytes to send, then fills in the response for
 * them. readByteRange answers the range, or nullopt when nothing of the file is asked for. The
 * caller then passes the same size to rangeNotSatisfiable or describeRange.
 */
#include "http/byte_range.h"

#include <regex>
#include <string>

#include "http/router.h"

namespace vesklar::http {

std::optional<ByteRange> readByteRange(std::string_view header, std::uint64_t size, std::uint64_t openLimit) {
  // On an empty file, last is 0 though no byte exists.
  ByteRange whole{0, size == 0 ? 0 : size - 1, false};
  if (header.empty()) return whole;
  // Fifteen digits at most keeps stoull from overflowing.
  static const std::regex pattern(R"(^bytes=(\d{0,15})-(\d{0,15})$)");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(header.begin(), header.end(), m, pattern) || (m[1].length() == 0 && m[2].length() == 0))
    return whole;
  ByteRange range{0, 0, true};
  if (m[1].length() == 0) {  // the last N bytes
    const std::uint64_t n = std::stoull(m[2].str());
    if (n == 0 || size == 0) return std::nullopt;
    // Size 1000: "-300" gives 700..999, and "-5000" gives 0..999.
    range.first = n >= size ? 0 : size - n;
    range.last = size - 1;
    return range;
  }
  range.first = std::stoull(m[1].str());
  if (range.first >= size) return std::nullopt;
  if (m[2].length()) {
    // Size 1000: "500-9999" is clamped to 500..999.
    range.last = std::min<std::uint64_t>(std::stoull(m[2].str()), size - 1);
    if (range.first > range.last) return std::nullopt;
  } else {
    // Size 1000 with openLimit 256: "100-" gives 100..355.
    range.last = openLimit ? std::min<std::uint64_t>(size - 1, range.first + openLimit - 1) : size - 1;
  }
  return range;
}

Response rangeNotSatisfiable(std::uint64_t size, std::string_view language) {
  Response refused = errorResponse(416, "range_not_satisfiable", language);
  refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
  return refused;
}

void describeRange(Response& res, const ByteRange& range, std::uint64_t size) {
  res.status = range.partial ? 206 : 200;
  res.headers.emplace_back("Accept-Ranges", "bytes");
  if (range.partial)
    res.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                  std::to_string(range.last) + "/" + std::to_string(size));
}

}  // namespace vesklar::http
