#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>

#include "platform/platform.h"

namespace vesklar::host {

// A path made text for the interface and the local server: Windows' verbatim prefix removed,
// everything else unchanged.
QString plainPath(const QString& path);

// pgn, cbv or zip, whatever the case; nothing else about the file is examined.
bool isOpenable(const QString& path);

// Files opened from the system, kept in arrival order until the interface takes them.
class OpenedFiles {
 public:
  explicit OpenedFiles(Platform& platform) : platform_(platform) {}

  // push_opened_files: queues, tells the page and brings the window forward.
  void push(const QStringList& paths);
  // take_opened_files.
  QStringList take();

  // The launch arguments (without the executable) that name openable regular files.
  void pushLaunchArguments(const QStringList& args);
  // Paths handed over by the system (no existence test there).
  void pushSystemOpened(const QStringList& paths);
  // A second launch: its arguments (executable first) resolved against its own working directory.
  void handleSecondLaunch(const QStringList& argv, const QString& workingDirectory);

 private:
  Platform& platform_;
  std::mutex mutex_;
  QStringList paths_;
};

}  // namespace vesklar::host
