/*
 * Turns SIGTERM, SIGINT and SIGHUP into a call of the quit function through a self-pipe. The
 * signal handler writes one byte to a non-blocking pipe, and a QSocketNotifier on the read end
 * drains the pipe in the event loop and then calls quit.
 */
#include "qt/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace vesklar::host {
namespace {

// The handler may only do async-signal-safe things: it writes the signal number to a pipe that the
// event loop watches.
int wakeFds[2] = {-1, -1};
constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void onQuitSignal(int signal) {
  // errno is saved and restored because write can change it under the interrupted code.
  const int saved = errno;
  const char byte = char(signal);
  [[maybe_unused]] const ssize_t n = ::write(wakeFds[1], &byte, 1);
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void()> quit, QObject* parent) : QObject(parent), quit_(std::move(quit)) {
  // If the pipe cannot be made, no handlers are installed and notifier_ stays null, so the signals
  // keep their default action.
  if (::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    char bytes[16];
    // Drains every pending byte, so several signals that arrive together give one quit for each
    // wake-up.
    while (::read(wakeFds[0], bytes, sizeof bytes) > 0) {
    }
    if (quit_) quit_();
  });
  struct sigaction action {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kQuitSignals) ::sigaction(signal, &action, nullptr);
}

QuitSignals::~QuitSignals() {
  // Nothing to undo when the constructor stopped early.
  if (!notifier_) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal : kQuitSignals) ::sigaction(signal, &action, nullptr);
  delete notifier_;
  ::close(wakeFds[0]);
  ::close(wakeFds[1]);
  wakeFds[0] = wakeFds[1] = -1;
}

}  // namespace vesklar::host
