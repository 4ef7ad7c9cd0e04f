#pragma once
// The option announcements of UCI engines ("option name Hash type spin default 16 min 1 max 33554432"),
// read for the server's engine processes and, through WebAssembly, for the interface's engines.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesklar::chess {

struct UciOption {
  std::string name;
  std::string type;  // check, spin, combo, button, string
  std::optional<std::string> defaultValue;
  std::optional<double> min, max;  // spin only
  std::vector<std::string> vars;   // combo only
};

// "option name <words> type <type> [default ...] [min ...] [max ...] [var ...]*"; nothing otherwise.
std::optional<UciOption> parseOptionLine(std::string_view line);

// The whole text as a finite number (an option's bounds, a spin value), or nothing.
std::optional<double> uciNumber(const std::string& text);

}  // namespace vesklar::chess
