#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>

namespace vesklar::host {

// SIGTERM (a session ending, `kill`), SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal gone)
// become a quit on the main thread, so the local server is stopped as on any other quit instead of
// being left running without its window.
class QuitSignals : public QObject {
 public:
  explicit QuitSignals(std::function<void()> quit, QObject* parent = nullptr);
  ~QuitSignals() override;

 private:
  std::function<void()> quit_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace vesklar::host
