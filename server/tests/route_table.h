#pragma once

// The routing table of a server mode, built as the start-up code builds it (no database is opened).

#include <string>
#include <vector>

#include "config/options.h"

namespace vesklar::test {

// The routes as "METHOD /pattern", in the router's order.
std::vector<std::string> routesOf(server::Mode mode);

}  // namespace vesklar::test
