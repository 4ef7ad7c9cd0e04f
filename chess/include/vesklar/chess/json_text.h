#pragma once

// JSON string literals for the records written as text by the core's users (the command-line tool,
// the server's node lists): quotes, backslashes and control characters escaped, UTF-8 as it is.

#include <string>
#include <string_view>

namespace vesklar::chess {

void appendJsonString(std::string& out, std::string_view text);

}  // namespace vesklar::chess
