#pragma once

#include <string>
#include <vector>

namespace vesklar::engines {

// `vesklar-server engine-provider link|add|run ...`: turns this computer into an engine provider for
// an account. Its settings live in a file (--config, else the user's config folder). Returns the
// process exit code.
int runEngineProvider(const std::vector<std::string>& args);

}  // namespace vesklar::engines
