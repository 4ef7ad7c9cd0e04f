#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vesklar::local {

// The account a child runs as. PostgreSQL refuses to run as root, so a root server runs its
// database programs as an unprivileged system account.
struct RunAs {
  uid_t uid;
  gid_t gid;
};

// Starts argv[0] with the given arguments. When dieWithParent is set, the child gets SIGINT (a
// clean, fast shutdown for postgres) if this process dies, even by kill -9.
// outputFd, when given, receives the child's standard output and error.
pid_t spawnProcess(const std::vector<std::string>& argv, const std::optional<RunAs>& runAs,
                   bool dieWithParent, int outputFd = -1);

struct ProcessOutput {
  int exitCode;         // -1 when killed by a signal
  std::string output;   // standard output and error together
};
// Runs a program to its end, collecting its output.
ProcessOutput runProcess(const std::vector<std::string>& argv, const std::optional<RunAs>& runAs);

// Waits up to timeoutMs for pid to end; returns true when it ended (and was reaped).
bool waitForExit(pid_t pid, int timeoutMs, int* status = nullptr);

}  // namespace vesklar::local
