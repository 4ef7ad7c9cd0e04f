/*
 * Runs one engine program as a child process joined by two pipes. Lines are written to its
 * standard input. A reader thread splits its output into lines, records its id name and options,
 * and passes every line to the current listener, then nullopt once output ends and exited() is
 * true. describeEngine starts a program this way and sends uci to collect its name and options.
 */
#include "engines/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <stdexcept>

#include "local/process.h"

namespace vesklar::engines {

UciProcess::UciProcess(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::runtime_error("no engine program");
  // Writing to an engine that just died must give EPIPE, not end the server.
  static std::once_flag ignorePipe;
  std::call_once(ignorePipe, [] { ::signal(SIGPIPE, SIG_IGN); });
  int toChild[2], fromChild[2];
  // O_CLOEXEC keeps these ends out of other programs the server starts; dup2 clears the flag on
  // the child's descriptors 0 and 1.
  if (pipe2(toChild, O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe");
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    throw std::runtime_error("cannot create a pipe");
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Taken before forking, so the child can tell whether this parent died before the death signal
  // was set.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("cannot start a process");
  if (pid_ == 0) {
    // Engines must not outlive the server, even one killed with -9.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) dup2(devNull, 2);
    // Closes every inherited descriptor from 3 up, the original pipe ends included.
    close_range(3, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    // The child inherits the forking thread's signal mask, so it is cleared for the engine.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // execv does not search PATH. If it fails, the child exits with 127 and the reader sees end of
    // output.
    execv(args[0], args.data());
    _exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
  reader_ = std::thread([this] { readLoop(); });
}

UciProcess::~UciProcess() {
  setListener(nullptr);
  kill();
  // The reader stops at end of output after the kill, and out_ is closed only after the reader is
  // joined.
  if (reader_.joinable()) reader_.join();
  ::close(out_);
}

void UciProcess::kill() {
  // Shares writeMutex_ with write, so in_ is not closed during a write. The -1 values make later
  // writes fail and a second kill do nothing.
  std::lock_guard lock(writeMutex_);
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    local::waitForExit(pid_, 5000);
    pid_ = -1;
  }
}

bool UciProcess::write(const std::string& line) {
  std::lock_guard lock(writeMutex_);
  if (in_ < 0) return false;
  std::string data = line + "\n";
  std::size_t done = 0;
  while (done < data.size()) {
    // Partial writes are continued. With SIGPIPE ignored, a dead engine gives an error and write
    // returns false.
    const ssize_t n = ::write(in_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void UciProcess::setListener(Listener listener) {
  std::lock_guard lock(listenerMutex_);
  listener_ = std::move(listener);
}

bool UciProcess::exited() const {
  std::lock_guard lock(stateMutex_);
  return exited_;
}

std::string UciProcess::name() const {
  std::lock_guard lock(stateMutex_);
  return name_;
}

std::vector<UciOption> UciProcess::options() const {
  std::lock_guard lock(stateMutex_);
  return options_;
}

std::optional<UciOption> UciProcess::option(const std::string& name) const {
  std::lock_guard lock(stateMutex_);
  for (const auto& o : options_)
    if (o.name == name) return o;
  return std::nullopt;
}

void UciProcess::readLoop() {
  std::string pending;
  char chunk[8192];
  // The listener runs under listenerMutex_, so once setListener returns, the old listener is not
  // running.
  auto deliver = [this](const std::optional<std::string>& line) {
    std::lock_guard lock(listenerMutex_);
    if (listener_) listener_(line);
  };
  for (;;) {
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // Example: the data "uciok\nid na" delivers uciok and keeps "id na" for the next read.
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = pending.substr(start, nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.starts_with("id name ")) {
        std::lock_guard lock(stateMutex_);
        // Only the first id name counts, and each option keeps its first definition.
        if (name_.empty()) name_ = line.substr(8);
      } else if (line.starts_with("option ")) {
        if (auto option = parseOptionLine(line)) {
          std::lock_guard lock(stateMutex_);
          bool known = false;
          for (const auto& o : options_) known = known || o.name == option->name;
          if (!known) options_.push_back(std::move(*option));
        }
      }
      deliver(line);
    }
    pending.erase(0, start);
  }
  {
    std::lock_guard lock(stateMutex_);
    exited_ = true;
  }
  deliver(std::nullopt);
}

std::optional<EngineDescription> describeEngine(const std::vector<std::string>& argv, int timeoutMs) {
  std::unique_ptr<UciProcess> process;
  try {
    process = std::make_unique<UciProcess>(argv);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false, ok = false;
  process->setListener([&](const std::optional<std::string>& line) {
    std::lock_guard lock(mutex);
    if (!line) finished = true;
    else if (*line == "uciok") finished = ok = true;
    if (finished) done.notify_all();
  });
  // Option lines come before uciok and are recorded before it is delivered, so the options are
  // complete once ok is set.
  process->write("uci");
  {
    std::unique_lock lock(mutex);
    done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return finished; });
  }
  process->setListener(nullptr);
  if (!ok) return std::nullopt;
  EngineDescription out{process->name(), process->options()};
  // The process is destroyed on return, which kills it if it has not quit.
  process->write("quit");
  return out;
}

}  // namespace vesklar::engines
