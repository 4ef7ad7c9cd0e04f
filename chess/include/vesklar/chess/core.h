#pragma once

#include <string_view>

namespace vesklar::chess {

// The standard starting position as a six-field FEN.
std::string_view startFen();

}  // namespace vesklar::chess
