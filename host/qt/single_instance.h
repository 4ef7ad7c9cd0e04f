#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <functional>

namespace vesklar::host {

// One running instance per user and data folder. A second launch hands its arguments and working
// directory to the first over a local socket and ends.
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  explicit SingleInstance(const QString& key, QObject* parent = nullptr);

  // True when another instance took this launch's arguments (this process should end).
  bool forwardToRunning(const QStringList& argv, const QString& workingDirectory);
  // Becomes the running instance; `handler` receives each second launch.
  void listen(std::function<void(const QStringList& argv, const QString& workingDirectory)> handler);
  // Stops being the running instance (before a relaunch).
  void release();

 private:
  QString name_;
  QLocalServer server_;
  std::function<void(const QStringList&, const QString&)> handler_;
};

}  // namespace vesklar::host
