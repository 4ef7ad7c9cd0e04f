#pragma once

#include <string>
#include <vector>

namespace vesklar::server {

// `vesklar-server admin grant|revoke|list [<email>] (--data-dir <dir> | --database-url <url>)`: names or
// lists the system administrators of a cloud database, with its server running (through the running
// cluster's socket and stored password) or stopped (the command starts the cluster for itself).
// Returns the exit code: 0 done, 1 refused or failed (unknown address, last administrator), 2 usage.
int runAdminCommand(const std::vector<std::string>& args);

}  // namespace vesklar::server
