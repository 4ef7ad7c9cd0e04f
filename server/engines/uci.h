#pragma once

// The UCI text rules the server needs: option announcements, stored values as setoption text, and
// which options a relayed client may not touch.

#include <boost/json/fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesklar::engines {

struct UciOption {
  std::string name;
  std::string type;  // check, spin, combo, button, string
  std::optional<std::string> defaultValue;
  std::optional<double> min, max;  // spin only
  std::vector<std::string> vars;   // combo only
};

// "option name <words> type <type> [default ...] [min ...] [max ...] [var ...]*"; nothing otherwise.
std::optional<UciOption> parseOptionLine(std::string_view line);
boost::json::value optionJson(const UciOption& option);

// The text of "setoption ... value <text>" for a stored value; nothing when it must not be sent.
std::optional<std::string> normaliseValue(const boost::json::value& value, const UciOption* option);

// The option name of a "setoption name <name> [value ...]" command; nothing for other commands.
std::optional<std::string> setoptionName(std::string_view command);

// Options that name files on the machine running the engine (a client could make it read or write
// anything there), and, on a shared server, the ones that size its hardware use.
bool optionForbidden(std::string_view name, bool sharedServer);

}  // namespace vesklar::engines
