/*
 * Decodes base64 data-URL pictures, typing them by their leading bytes rather than the declared
 * type, and renders bytes as hex text for bytea parameters.
 */
#include "api/images.h"

#include "http/message.h"
#include "security/crypto.h"

namespace vesklar::api {

Picture readPictureDataUrl(std::string_view image, std::size_t maxBytes) {
  const auto comma = image.find(',');
  // A comma at 12 or later leaves room for "data:" and ";base64" before it, so the compare at
  // comma - 7 stays inside the text.
  if (!image.starts_with("data:") || comma == std::string_view::npos || comma < 12 ||
      image.compare(comma - 7, 7, ";base64") != 0)
    throw http::ApiError(400, "invalid_image");
  auto bytes = security::base64Decode(image.substr(comma + 1));
  if (!bytes || bytes->empty()) throw http::ApiError(400, "invalid_image");
  // The limit applies to the decoded bytes, not the base64 text.
  if (bytes->size() > maxBytes) throw http::ApiError(413, "image_too_large");
  std::string type;
  if (bytes->starts_with("\x89PNG\r\n\x1a\n")) type = "image/png";
  else if (bytes->starts_with("\xff\xd8\xff")) type = "image/jpeg";
  else if (bytes->starts_with("GIF8")) type = "image/gif";
  else if (bytes->size() > 12 && bytes->starts_with("RIFF") && bytes->substr(8, 4) == "WEBP") type = "image/webp";
  else throw http::ApiError(400, "invalid_image");
  return {std::move(*bytes), std::move(type)};
}

std::string byteaParam(std::string_view bytes) {
  std::string hex = "\\x";
  hex.reserve(2 + bytes.size() * 2);
  static constexpr char digits[] = "0123456789abcdef";
  for (unsigned char c : bytes) {
    // High nibble first: byte 0xA5 gives "a5".
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  return hex;
}

}  // namespace vesklar::api
