/*
 * Turns a text into a QR matrix with libqrencode and writes it as one SVG: a white square covering
 * the matrix plus a four-module quiet zone on each side, then one black unit square per dark
 * module, all in a single path.
 */
#include "classes/qr_svg.h"

#include <qrencode.h>

#include <memory>

namespace vesklar::classes {

std::optional<std::string> qrSvg(const std::string& text) {
  // The unique_ptr frees the matrix with QRcode_free on every return; version 0 lets the library
  // choose the size.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
                                                       &QRcode_free);
  if (!code) return std::nullopt;
  constexpr int kQuiet = 4;
  const int width = code->width;
  // A 21-module matrix gives a viewBox side of 21 + 2 × 4 = 29.
  const std::string side = std::to_string(width + 2 * kQuiet);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + side + " " + side +
                    "\" shape-rendering=\"crispEdges\"><rect width=\"" + side + "\" height=\"" + side +
                    "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
  for (int y = 0; y < width; ++y)
    for (int x = 0; x < width; ++x)
      if (code->data[y * width + x] & 1)  // the low bit of each module is its colour
        svg += "M" + std::to_string(x + kQuiet) + " " + std::to_string(y + kQuiet) + "h1v1h-1z";
  svg += "\"/></svg>";
  return svg;
}

}  // namespace vesklar::classes
