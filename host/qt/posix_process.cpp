/*
 * Implements the POSIX process helpers behind Platform. spawnPosixProcess starts a child whose
 * stdin comes from one pipe and whose stdout and stderr share another pipe. It wraps the child in
 * PosixChild, whose next reads output until end-of-file and then reaps the child with waitpid.
 * runningProcessArguments reads /proc/<pid>/cmdline for processes that are not our children, and
 * signalRunningProcess sends SIGTERM or SIGKILL to them. spawnDetachedProcess starts a program in
 * a new session with extra environment entries and is never waited on. PosixChild's mutex guards
 * the stdin descriptor and the reaped flag, which the reading thread and threads that write or
 * kill share.
 */
#include "qt/posix_process.h"

#include <QFile>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

extern char** environ;

namespace vesklar::host {
namespace {

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The argv/envp form of a list of strings (which must outlive it).
std::vector<char*> nullTerminated(std::vector<QByteArray>& strings) {
  // The pointers point into each QByteArray's buffer, so storage must outlive the result and stay
  // unchanged. The final nullptr ends the list, as exec-style calls require.
  std::vector<char*> pointers;
  for (QByteArray& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

class PosixChild : public ChildProcess {
 public:
  // Takes ownership of both descriptors; the destructor closes them but neither kills nor waits
  // for the child.
  PosixChild(pid_t pid, int output, int input) : pid_(pid), output_(output), input_(input) {}
  ~PosixChild() override {
    closeInput();
    if (output_ >= 0) ::close(output_);
  }

  std::optional<ProcessEvent> next() override {
    if (ended_) return std::nullopt;
    if (output_ >= 0) {
      char buffer[8192];
      ssize_t n;
      // Reads interrupted by a signal are retried. One Output event carries up to 8192 bytes from
      // a single read, with no line boundaries.
      do n = ::read(output_, buffer, sizeof buffer);
      while (n < 0 && errno == EINTR);
      if (n > 0) return ProcessEvent{ProcessEvent::Kind::Output, QByteArray(buffer, n), {}, {}};
      ::close(output_);
      output_ = -1;
      if (n < 0) return ProcessEvent{ProcessEvent::Kind::Error, errnoText(errno).toUtf8(), {}, {}};
    }
    int status = 0;
    pid_t r;
    // The wait blocks, since the child may still be running after it closes its output.
    do r = ::waitpid(pid_, &status, 0);
    while (r < 0 && errno == EINTR);
    {
      // reaped_ is set under the mutex, so a kill on another thread never signals a pid that has
      // already been reaped.
      std::lock_guard lock(mutex_);
      reaped_ = true;
    }
    ended_ = true;
    ProcessEvent end{ProcessEvent::Kind::Terminated, {}, {}, {}};
    // exit(3) gives exitCode 3, and a child killed by SIGKILL gives that signal's number. If
    // waitpid failed, both stay empty.
    if (r == pid_ && WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
    if (r == pid_ && WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
  }

  bool writeStdin(const QByteArray& bytes) override {
    std::lock_guard lock(mutex_);
    // After closeInput the descriptor is -1 and writes answer false.
    if (input_ < 0) return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
      // The loop handles partial writes. With SIGPIPE ignored, writing to a child that has gone
      // away fails with EPIPE and answers false.
      const ssize_t n = ::write(input_, bytes.constData() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += n;
    }
    return true;
  }

  void kill() override {
    std::lock_guard lock(mutex_);
    // Once reaped the pid may belong to someone else.
    if (!reaped_) ::kill(pid_, SIGKILL);
  }

  qint64 pid() const override { return pid_; }

 private:
  void closeInput() {
    std::lock_guard lock(mutex_);
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  pid_t pid_;
  int output_;
  int input_;
  bool ended_ = false;
  std::mutex mutex_;
  bool reaped_ = false;
};

}  // namespace

Expected<std::unique_ptr<ChildProcess>> spawnPosixProcess(const QString& program, const QStringList& args) {
  using Result = Expected<std::unique_ptr<ChildProcess>>;
  // A server that has gone away must not take the host with it when we write "shutdown".
  ::signal(SIGPIPE, SIG_IGN);
  int out[2], in[2];
  // O_CLOEXEC keeps the host's copies from being inherited; dup2 in the child gives the standard
  // descriptors without that flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return Result::fail(errnoText(errno));
  if (::pipe2(in, O_CLOEXEC) != 0) {
    // errno is saved because close may overwrite it.
    const int error = errno;
    ::close(out[0]), ::close(out[1]);
    return Result::fail(errnoText(error));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // stdout and stderr share one pipe, so the two streams arrive interleaved as Output.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  // Only the three pipes: the web engine's sockets must not live on in the server.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  std::vector<QByteArray> storage;
  storage.push_back(program.toLocal8Bit());
  for (const QString& arg : args) storage.push_back(arg.toLocal8Bit());
  std::vector<char*> argv = nullTerminated(storage);

  pid_t pid = 0;
  // posix_spawn does not search PATH, so program must be a path. It returns the error number
  // instead of setting errno.
  const int error = ::posix_spawn(&pid, storage.front().constData(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The child's pipe ends are closed in the parent either way; if the parent kept out[1] open, it
  // would never see end-of-file.
  if (error != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return Result::fail(errnoText(error));
  }
  return Result::ok(std::make_unique<PosixChild>(pid, out[0], in[1]));
}

std::optional<QStringList> runningProcessArguments(qint64 pid) {
  // A pid of 0 or less would name a process group or every process, so such pids are refused here
  // and in signalRunningProcess.
  if (pid <= 0) return std::nullopt;
  QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray text = file.readAll();
  // A zombie has an empty command line: it has ended and only waits for its parent.
  if (text.isEmpty()) return std::nullopt;
  // Arguments are separated by NUL characters and end with one: "srv\0--port\0" becomes ["srv",
  // "--port"].
  if (text.endsWith('\0')) text.chop(1);
  QStringList args;
  for (const QByteArray& arg : text.split('\0')) args << QString::fromLocal8Bit(arg);
  return args;
}

void signalRunningProcess(qint64 pid, bool force) {
  if (pid > 0) ::kill(pid_t(pid), force ? SIGKILL : SIGTERM);
}

bool spawnDetachedProcess(const QString& program, const QStringList& args, const QStringList& extraEnvironment) {
  std::vector<QByteArray> storage;
  storage.push_back(program.toLocal8Bit());
  for (const QString& arg : args) storage.push_back(arg.toLocal8Bit());
  std::vector<char*> argv = nullTerminated(storage);
  std::vector<QByteArray> envStorage;
  // The current environment is copied, and the extra entries, in NAME=value form, are appended
  // after it.
  for (char** e = environ; *e; ++e) envStorage.emplace_back(*e);
  for (const QString& entry : extraEnvironment) envStorage.push_back(entry.toLocal8Bit());
  std::vector<char*> envp = nullTerminated(envStorage);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child runs in a new session and keeps only descriptors 0–2, which it inherits from the
  // host. The return value says only whether the spawn succeeded.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, storage.front().constData(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return error == 0;
}

}  // namespace vesklar::host
