#pragma once

#include <QPointer>
#include <QString>
#include <functional>

#include "platform/platform.h"

class QMainWindow;
class QWebEngineView;

namespace vesklar::host {

class HostBridge;

// Where the host finds what it runs and reads. Environment variables override the installed
// layout for development and tests (see docs/host.md).
struct QtPaths {
  QString sidecar;               // VESKLAR_SIDECAR, else vesklar-server beside the executable
  QStringList resourceFolders;   // VESKLAR_RESOURCE_DIR, else the installed resources (../share/vesklar)
  static QtPaths fromEnvironment();
};

// The platform on Qt: the main window and its web view, QMenuBar, QFileDialog, QStandardPaths,
// POSIX processes and QNetworkAccessManager.
class QtPlatform : public Platform {
 public:
  QtPlatform(HostBridge& bridge, QtPaths paths) : bridge_(bridge), paths_(std::move(paths)) {}

  void setWindow(QMainWindow* window, QWebEngineView* view) {
    window_ = window;
    view_ = view;
  }
  // Called with the id of an own menu item the user chose.
  void onMenuChoice(std::function<void(const QString&)> handler) { menuChoice_ = std::move(handler); }
  void onQuitRequested(std::function<void()> handler) { quitRequested_ = std::move(handler); }

  void emitEvent(const QString& event, const QJsonValue& payload) override;

  bool hasWindow() override;
  std::optional<bool> isMaximized() override;
  std::optional<bool> isFullScreen() override;
  std::optional<bool> isMinimized() override;
  std::optional<double> scaleFactor() override;
  std::optional<std::pair<double, double>> innerSizePhysical() override;
  std::optional<std::pair<double, double>> outerPositionPhysical() override;
  std::optional<std::vector<Monitor>> monitors() override;
  std::optional<Monitor> primaryMonitor() override;
  void setInnerSize(double width, double height) override;
  void setOuterPosition(double x, double y) override;
  void maximize() override;
  void unminimize() override;
  void focus() override;

  std::optional<QString> installMenuBar(const MenuBarModel& menuBar) override;

  DialogAnswer saveFileDialog(const QString& suggestedName, const QString& extension) override;
  DialogAnswer openFileDialog(const QString& title) override;

  Expected<QString> appDataDir() override;
  Expected<QString> downloadsDir() override;
  Expected<QString> documentsDir() override;
  Expected<QString> resolveResource(const QString& relativePath) override;
  Expected<QString> sidecarProgram() override;

  Expected<std::unique_ptr<ChildProcess>> spawn(const QString& program, const QStringList& args) override;
  std::optional<QStringList> processArguments(qint64 pid) override;
  void signalProcess(qint64 pid, bool force) override;
  Expected<QByteArray> httpGet(const QString& url, const DownloadProgress* progress) override;

 private:
  HostBridge& bridge_;
  QtPaths paths_;
  QPointer<QMainWindow> window_;
  QPointer<QWebEngineView> view_;
  std::function<void(const QString&)> menuChoice_;
  std::function<void()> quitRequested_;
};

}  // namespace vesklar::host
