#pragma once

// The UCI text rules the server needs: option announcements, stored values as setoption text, and
// which options a relayed client may not touch.

#include <boost/json/fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesklar/chess/uci_option.h"

namespace vesklar::engines {

// The option announcements are read by the chess core (the interface reads them with the same code).
using chess::UciOption;
using chess::parseOptionLine;
boost::json::value optionJson(const UciOption& option);

// The text of "setoption ... value <text>" for a stored JSON value, by the chess core's rules
// (uciOptionValue); nothing when it must not be sent.
std::optional<std::string> normaliseValue(const boost::json::value& value, const UciOption* option);

// The option name of a "setoption name <name> [value ...]" command; nothing for other commands.
std::optional<std::string> setoptionName(std::string_view command);

// Options that name files on the machine running the engine (a client could make it read or write
// anything there), and, on a shared server, the ones that size its hardware use.
bool optionForbidden(std::string_view name, bool sharedServer);

// One "info" line of a search that carries a line: its rank, depth, score (from the side to move) and
// moves. Bound scores (lowerbound/upperbound) are not final and are left out, as are lines without pv.
struct SearchInfo {
  int multipv = 1;
  int depth = 0;
  std::optional<int> cp, mate;
  std::vector<std::string> pv;
};
std::optional<SearchInfo> parseInfoLine(std::string_view line);

}  // namespace vesklar::engines
