#pragma once

// The lines shown in a class, from one start, as one PGN: the first line is the main line and every
// later line branches off where it leaves the lines before it.

#include <optional>
#include <string>
#include <vector>

namespace vesklar::classes {

// Movetext with variations (SAN moves as given, move numbers from `startFen`, or the standard start).
std::string linesMovetext(const std::optional<std::string>& startFen, const std::vector<std::vector<std::string>>& lines);

// A text made safe inside a PGN comment (no closing brace).
std::string commentText(std::string text);

}  // namespace vesklar::classes
