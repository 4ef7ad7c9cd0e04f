#pragma once
// The option announcements of UCI engines ("option name Hash type spin default 16 min 1 max 33554432"),
// read for the server's engine processes and, through WebAssembly, for the interface's engines.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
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

// A stored option value as settings keep it: none, a flag, a number or a text.
using UciValue = std::variant<std::monostate, bool, double, std::string>;

// The text of "setoption ... value <text>" for a stored value of an announced option (or of one the
// engine did not announce: nullptr), or nothing when it must not be sent: a button, a combo value
// the engine does not offer, a spin value that is no number (spins are rounded and kept in bounds).
std::optional<std::string> uciOptionValue(const UciValue& value, const UciOption* option);

}  // namespace vesklar::chess
