#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vesklar::host {

// A value or the text of what went wrong (the host's failures are plain texts).
template <typename T>
struct Expected {
  std::optional<T> value;
  QString error;
  static Expected ok(T v) { return {std::move(v), {}}; }
  static Expected fail(QString e) { return {std::nullopt, std::move(e)}; }
  explicit operator bool() const { return value.has_value(); }
};

// One thing that happened to a child process, in the order it happened.
struct ProcessEvent {
  enum class Kind { Output, Error, Terminated };
  Kind kind = Kind::Output;
  QByteArray data;  // Output: the bytes read; Error: a description
  std::optional<int> exitCode;
  std::optional<int> signal;
};

// A started child process. `next` blocks until the next event and answers nothing once the stream
// has ended (after Terminated). `kill` does not wait.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual std::optional<ProcessEvent> next() = 0;
  virtual bool writeStdin(const QByteArray& bytes) = 0;
  virtual void kill() = 0;
  virtual qint64 pid() const = 0;
};

// A monitor in physical pixels with its own scale factor.
struct Monitor {
  double x = 0, y = 0, width = 0, height = 0;
  double scale = 1;
};

struct MenuItemModel;
struct MenuBarModel;

// What a native file dialog answered.
struct DialogAnswer {
  enum class Kind { Chosen, Cancelled, Failed } kind = Kind::Cancelled;
  QString path;   // Chosen: the local path
  QString error;  // Failed, or Chosen with a location that is not a local path
};

// Progress of a download: Started (total may be absent), then chunks.
struct DownloadProgress {
  std::function<void(std::optional<qint64> contentLength)> started;
  std::function<void(qint64 chunkLength)> chunk;
};

// Everything the host's logic needs from the operating system and the window toolkit. The Qt
// implementation lives in qt/; tests use a fake. Window getters answer nothing when the window
// cannot be asked; window setters are posted to the main thread by the implementation.
class Platform {
 public:
  virtual ~Platform() = default;

  // Events to the page, from any thread.
  virtual void emitEvent(const QString& event, const QJsonValue& payload) = 0;

  // Window `main`.
  virtual bool hasWindow() = 0;
  virtual std::optional<bool> isMaximized() = 0;
  virtual std::optional<bool> isFullScreen() = 0;
  virtual std::optional<bool> isMinimized() = 0;
  virtual std::optional<double> scaleFactor() = 0;
  virtual std::optional<std::pair<double, double>> innerSizePhysical() = 0;
  virtual std::optional<std::pair<double, double>> outerPositionPhysical() = 0;
  virtual std::optional<std::vector<Monitor>> monitors() = 0;
  virtual std::optional<Monitor> primaryMonitor() = 0;
  virtual void setInnerSize(double width, double height) = 0;  // logical
  virtual void setOuterPosition(double x, double y) = 0;       // logical
  virtual void maximize() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;

  // Menus: replaces the menu bar; answers an error text when it cannot.
  virtual std::optional<QString> installMenuBar(const MenuBarModel& menuBar) = 0;

  // Dialogs, called from a worker thread; the implementation shows them on the main thread.
  virtual DialogAnswer saveFileDialog(const QString& suggestedName, const QString& extension) = 0;
  virtual DialogAnswer openFileDialog(const QString& title) = 0;

  // Folders.
  virtual Expected<QString> appDataDir() = 0;
  virtual Expected<QString> downloadsDir() = 0;
  virtual Expected<QString> documentsDir() = 0;
  virtual Expected<QString> resolveResource(const QString& relativePath) = 0;
  virtual Expected<QString> sidecarProgram() = 0;

  // Processes.
  virtual Expected<std::unique_ptr<ChildProcess>> spawn(const QString& program, const QStringList& args) = 0;
  // Processes that are not our children (a server left by an earlier run): the command line of a
  // live process, nothing when there is none (or only its zombie) or it cannot be read; and a
  // signal to it, SIGTERM or, when `force`, SIGKILL.
  virtual std::optional<QStringList> processArguments(qint64 pid) = 0;
  virtual void signalProcess(qint64 pid, bool force) = 0;

  // Updater transport: the whole body of an HTTP GET (2xx only), with progress when asked.
  virtual Expected<QByteArray> httpGet(const QString& url, const DownloadProgress* progress) = 0;
};

}  // namespace vesklar::host
