#pragma once

namespace vesklar::host {

// The whole desktop application: builds the window, serves the built-in interface and runs the
// event loop. Returns the process exit code.
int run(int argc, char** argv);

}  // namespace vesklar::host
