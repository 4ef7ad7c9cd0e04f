#pragma once

#include <QWebEngineUrlSchemeHandler>

namespace vesklar::host {

// Serves the built-in interface (compiled-in resources under :/ui) on the vesklar:// scheme.
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;

  // Must run before the QApplication exists.
  static void registerScheme();
};

}  // namespace vesklar::host
