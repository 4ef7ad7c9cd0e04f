#pragma once

#include <QMainWindow>
#include <QWebEnginePage>
#include <functional>

namespace vesklar::host {

// The main window: reports geometry changes and lets the host decide whether a close may proceed.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  using QMainWindow::QMainWindow;
  std::function<void()> geometryChanged;
  // Answers false to keep the window open for now (the host closes it again later).
  std::function<bool()> closeRequested;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
};

// The page of the built-in interface: links to the outside (http, https, mailto, tel) open in the
// default browser, never inside the window. Camera, microphone and screen go to a live class only.
class HostPage : public QWebEnginePage {
  Q_OBJECT
 public:
  HostPage(QWebEngineProfile* profile, QObject* parent);
  static bool isExternalLink(const QUrl& url);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
};

}  // namespace vesklar::host
