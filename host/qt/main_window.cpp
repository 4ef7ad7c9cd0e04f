/*
 * Defines how the main window and its page behave. MainWindow passes resize, move and close events
 * to host callbacks, and closeRequested can keep the window open. HostPage opens clicked external
 * links in the default browser. New-window requests go to a short-lived page that hands the first
 * address it is asked to load to the browser. Each camera, microphone or screen request is decided
 * by grantsMediaAccess from the requesting origin and the page's current URL.
 */
#include "qt/main_window.h"

#include <QCloseEvent>
#include <QDesktopServices>

#include "app/config.h"
#include "app/media_access.h"

namespace vesklar::host {
namespace {

// Receives the address a page opens in a new window, hands it to the browser and goes away.
class ExternalLinkCatcher : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    if (HostPage::isExternalLink(url)) QDesktopServices::openUrl(url);
    // deleteLater is used rather than delete because this object is still running its own method;
    // addresses that are not external are simply dropped.
    deleteLater();
    return false;
  }
};

}  // namespace

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Both callbacks are optional; an empty one is skipped.
  if (geometryChanged) geometryChanged();
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  if (geometryChanged) geometryChanged();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Geometry is reported before the decision, so it is recorded whether or not the close goes
  // ahead.
  if (geometryChanged) geometryChanged();
  // With no callback the close proceeds; when the callback answers false the event is ignored and
  // the window stays open.
  if (closeRequested && !closeRequested()) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

namespace {

// Both desktop-capture features map to Screen; every other feature maps to Other and is still
// passed to grantsMediaAccess.
MediaRequest mediaRequestOf(QWebEnginePage::Feature feature) {
  switch (feature) {
    case QWebEnginePage::MediaAudioCapture:
      return MediaRequest::Microphone;
    case QWebEnginePage::MediaVideoCapture:
      return MediaRequest::Camera;
    case QWebEnginePage::MediaAudioVideoCapture:
      return MediaRequest::CameraAndMicrophone;
    case QWebEnginePage::DesktopVideoCapture:
    case QWebEnginePage::DesktopAudioVideoCapture:
      return MediaRequest::Screen;
    default:
      return MediaRequest::Other;
  }
}

}  // namespace

HostPage::HostPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
  connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl& origin, Feature feature) {
    const bool granted = grantsMediaAccess(origin, url(), mediaRequestOf(feature));
    // The engine receives the answer as granted or denied by the user.
    setFeaturePermission(origin, feature, granted ? PermissionGrantedByUser : PermissionDeniedByUser);
  });
}

bool HostPage::isExternalLink(const QUrl& url) {
  const QString scheme = url.scheme();
  return scheme == u"http" || scheme == u"https" || scheme == u"mailto" || scheme == u"tel";
}

bool HostPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  // Only link clicks in the main frame are intercepted. Clicking an https link opens the browser
  // and cancels the navigation; typed, redirected and subframe navigations, and links on the
  // application's own scheme, get the default handling.
  if (isMainFrame && type == NavigationTypeLinkClicked && url.scheme() != QLatin1String(config::kAssetScheme) &&
      isExternalLink(url)) {
    QDesktopServices::openUrl(url);
    return false;
  }
  return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

// Each new-window request gets a fresh catcher page parented to this page.
QWebEnginePage* HostPage::createWindow(WebWindowType) { return new ExternalLinkCatcher(profile(), this); }

}  // namespace vesklar::host
