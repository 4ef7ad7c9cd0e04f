#pragma once

// The one `Range: bytes=…` reader of the server, for lesson audio and help videos: a single range, a
// suffix ("-N") or an open start ("N-"). Anything else (no header, several ranges, another unit) is
// answered whole, as a server may.

#include <cstdint>
#include <optional>
#include <string_view>

#include "http/message.h"

namespace vesklar::http {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  bool partial = false;    // false: the whole file (200)
};

// The bytes of a file of `size` bytes that `header` asks for; an open range ("N-") gets at most
// `openLimit` bytes (0: to the end). nullopt: nothing of the file is asked for (answer 416).
std::optional<ByteRange> readByteRange(std::string_view header, std::uint64_t size, std::uint64_t openLimit = 0);

// 416 with the file's size in Content-Range.
Response rangeNotSatisfiable(std::uint64_t size, std::string_view language);

// Status, Accept-Ranges and, for a part, Content-Range of an answer carrying `range`.
void describeRange(Response& res, const ByteRange& range, std::uint64_t size);

}  // namespace vesklar::http
