#pragma once

#include <string_view>

namespace vesklar::games {

// The colour of a move tag or a collection tag: "#" and six hexadecimal digits.
inline bool isTagColor(std::string_view text) {
  return text.size() == 7 && text[0] == '#' && text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string_view::npos;
}

}  // namespace vesklar::games
