#include "local/process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace vesklar::local {

namespace {

// Between fork and exec only async-signal-safe calls are allowed: everything is prepared before.
pid_t forkExec(const std::vector<std::string>& args, const std::optional<RunAs>& runAs, bool dieWithParent,
               int outFd) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  sigset_t noSignals;
  sigemptyset(&noSignals);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (outFd >= 0) {
      dup2(outFd, 1);
      dup2(outFd, 2);
    }
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, 0);
    // The server blocks SIGTERM and SIGINT in its threads to wait for them; children must not inherit that.
    sigprocmask(SIG_SETMASK, &noSignals, nullptr);
    // Own process group: a Ctrl+C in a terminal reaches us, and we stop the database in order.
    setpgid(0, 0);
    if (runAs) {
      if (setgroups(0, nullptr) != 0 || setgid(runAs->gid) != 0 || setuid(runAs->uid) != 0) _exit(126);
    }
    // Set after the change of user, which would clear it.
    if (dieWithParent) {
      prctl(PR_SET_PDEATHSIG, SIGINT);
      if (getppid() != parent) _exit(125);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

pid_t spawnProcess(const std::vector<std::string>& argv, const std::optional<RunAs>& runAs,
                   bool dieWithParent, int outputFd) {
  return forkExec(argv, runAs, dieWithParent, outputFd);
}

ProcessOutput runProcess(const std::vector<std::string>& argv, const std::optional<RunAs>& runAs) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid;
  try {
    pid = forkExec(argv, runAs, true, fds[1]);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  close(fds[1]);
  std::string output;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

bool waitForExit(pid_t pid, int timeoutMs, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) {
      if (status) *status = st;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vesklar::local
