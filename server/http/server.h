#pragma once

#include "src/options.h"

namespace vesklar::server {

// Serves HTTP until SIGTERM, SIGINT or the line "shutdown" on standard input; returns the exit code.
int runHttpServer(const Options& options);

}  // namespace vesklar::server
