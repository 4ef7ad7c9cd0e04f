#pragma once

// The letters naming each side's clock in comments, as a request gives them.

#include <boost/json.hpp>

#include "games/pgn_export.h"

namespace vesklar::api {

// `clockWhite` and `clockBlack` (e.g. "W" and "B"): texts of at most 8 characters, "" when absent or
// blank; 400 invalid_parameter otherwise (each letter is written into every move's comment).
games::ClockLetters clockLettersMember(const boost::json::object& body);

}  // namespace vesklar::api
