#include "app/run.h"

#include <QApplication>
#include <QMainWindow>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "app/config.h"
#include "qt/asset_scheme.h"

namespace vesklar::host {

int run(int argc, char** argv) {
  AssetSchemeHandler::registerScheme();
  QApplication app(argc, argv);
  QApplication::setApplicationName(config::kProductName);
  QApplication::setApplicationVersion(config::kVersion);
  QApplication::setOrganizationDomain(config::kApplicationId);

  auto* assets = new AssetSchemeHandler(&app);
  QWebEngineProfile::defaultProfile()->installUrlSchemeHandler(config::kAssetScheme, assets);

  QMainWindow window;
  window.setWindowTitle(config::kProductName);
  window.resize(config::kInitialWidth, config::kInitialHeight);
  window.setMinimumSize(config::kMinimumWidth, config::kMinimumHeight);

  auto* view = new QWebEngineView(&window);
  window.setCentralWidget(view);
  QUrl entry;
  entry.setScheme(config::kAssetScheme);
  entry.setHost(config::kAssetHost);
  entry.setPath(QStringLiteral("/") + config::kFrontEndEntry);
  view->load(entry);

  window.show();
  return QApplication::exec();
}

}  // namespace vesklar::host
