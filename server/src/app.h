#pragma once

#include "config/options.h"

namespace vesklar::server {

// Brings the server up phase by phase (printing VESKLAR_PHASE lines, then VESKLAR_READY <port>),
// serves until "shutdown" on standard input, SIGTERM/SIGINT, or (a local server whose input is a pipe)
// the end of standard input, and stops everything in order.
// Returns the process exit code.
int runServer(const Options& options);

}  // namespace vesklar::server
