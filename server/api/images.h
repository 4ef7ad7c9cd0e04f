#pragma once

// Pictures sent in JSON bodies as data URLs (an avatar, a shared game's position): decoded and checked
// by their content, and written into bytea columns.

#include <string>
#include <string_view>

namespace vesklar::api {

struct Picture {
  std::string bytes;
  std::string type;  // "image/png", "image/jpeg", "image/gif" or "image/webp"
};

// A data URL (`data:<type>;base64,<data>`) holding a PNG, JPEG, GIF or WebP picture: 400 invalid_image
// for anything else, 413 image_too_large past maxBytes decoded.
Picture readPictureDataUrl(std::string_view dataUrl, std::size_t maxBytes);

// The bytes as a bytea parameter in hex form ("\x...").
std::string byteaParam(std::string_view bytes);

}  // namespace vesklar::api
