#pragma once

// The QR code of a class link as an SVG picture (libqrencode makes the matrix).

#include <optional>
#include <string>

namespace vesklar::classes {

// Dark modules as unit squares on a light background with a four-module quiet zone; nothing when the
// text cannot be encoded.
std::optional<std::string> qrSvg(const std::string& text);

}  // namespace vesklar::classes
