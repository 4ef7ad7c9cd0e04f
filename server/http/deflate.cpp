/*
 * Compresses whole bodies into zlib-format deflate in one call, inflates them in 64 KiB steps up
 * to a byte limit, and reads an Accept-Encoding value to decide whether deflate may be sent.
 */
#include "http/deflate.h"

#include <zlib.h>

#include <cctype>
#include <stdexcept>

namespace vesklar::http {

std::string deflateBody(std::string_view plain) {
  z_stream z{};
  // Level 1: most of the gain at a fraction of the time; the body is JSON with base64 trees.
  if (deflateInit(&z, 1) != Z_OK) throw std::runtime_error("deflateInit");
  // deflateBound is the largest possible output, so one deflate with Z_FINISH fits and should
  // return Z_STREAM_END.
  std::string out(deflateBound(&z, static_cast<uLong>(plain.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  // The buffer is trimmed to the bytes actually written.
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

std::optional<std::string> inflateBody(std::string_view coded, std::size_t maxBytes, bool* tooLarge) {
  if (tooLarge) *tooLarge = false;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
  z.avail_in = static_cast<uInt>(coded.size());
  std::string out;
  char chunk[64 * 1024];
  int rc = Z_OK;
  // The limit is checked before appending. With maxBytes 100,000, 65,536 bytes then another 40,000
  // make 105,536, so the result is nothing and tooLarge is set.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t got = sizeof chunk - z.avail_out;
    if (out.size() + got > maxBytes) {
      inflateEnd(&z);
      if (tooLarge) *tooLarge = true;
      return std::nullopt;
    }
    out.append(chunk, got);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // the data ended before the stream did
  }
  // The stream must reach its end and use all the input; trailing bytes after it reject the body.
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

// Items are split on commas, spaces are removed and letters lowered, and the first deflate item
// decides. "gzip, deflate;q=0" is false, "Deflate; q=0.5" is true, and an unreadable q gives
// false.
bool acceptsDeflate(std::string_view value) {
  for (std::size_t start = 0; start <= value.size();) {
    std::size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    std::string item;
    for (char c : value.substr(start, end - start))
      if (!std::isspace(static_cast<unsigned char>(c))) item += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto semi = item.find(';');
    if (item.substr(0, semi) == "deflate") {
      if (semi == std::string::npos) return true;
      const std::string params = item.substr(semi + 1);
      if (!params.starts_with("q=")) return true;
      try {
        return std::stod(params.substr(2)) > 0;
      } catch (const std::exception&) {
        return false;
      }
    }
    start = end + 1;
  }
  return false;
}

}  // namespace vesklar::http
