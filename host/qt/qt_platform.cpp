/*
 * Implements the Platform interface on Qt: the main window and its web view, the menu bar, file
 * dialogs, standard folders, child processes and HTTP downloads. Calls can come from the main
 * thread or from others. Queries that need an answer go through onMain, which runs the lambda on
 * the main thread and blocks the caller until it returns. Window changes go through postToMain and
 * return at once. The window and view are held as QPointer, so every lambda checks the pointer
 * first and does nothing before setWindow or after the window is destroyed. Process work is handed
 * to the POSIX helpers, and httpGet runs a private event loop on the calling thread.
 */
#include "qt/qt_platform.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include "app/config.h"
#include "menu/native_menu.h"
#include "qt/bridge.h"
#include "qt/posix_process.h"

namespace vesklar::host {
namespace {

// Compares against the application object's thread, which runs the Qt event loop; the application
// object must exist, because instance() is dereferenced.
bool onMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Runs on the main thread and waits for the answer (window getters, dialogs).
template <typename F>
auto onMain(F&& f) -> decltype(f()) {
  // A blocking queued call made from the main thread would wait on itself, so on that thread the
  // function is called directly.
  if (onMainThread()) return f();
  // Built by default so the lambda can assign to it; the result type must therefore be
  // default-constructible and assignable, as std::optional and DialogAnswer are.
  decltype(f()) result{};
  // BlockingQueuedConnection returns only after the main thread has run the lambda, so capturing
  // result and f by reference stays valid; the main event loop must be running for the caller to
  // resume.
  QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { result = f(); }, Qt::BlockingQueuedConnection);
  return result;
}

// Posts a window operation to the main thread (runs at once when already there).
template <typename F>
void postToMain(F&& f) {
  // On the main thread the operation finishes before postToMain returns; from any other thread it
  // is queued and the caller goes on, so callers never get a result or a confirmation.
  if (onMainThread()) return f();
  // The functor is moved into the queued call and runs later, so it must own what it uses; the
  // window lambdas capture a QPointer copy of window_ by value for this reason.
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<F>(f), Qt::QueuedConnection);
}


// What a file dialog's result means: nothing chosen, a local path, or a location that is not one.
DialogAnswer dialogAnswer(const QUrl& chosen) {
  // Left at its default kind, this means nothing was chosen; a cancelled dialog returns an empty
  // URL.
  DialogAnswer answer;
  if (chosen.isEmpty()) return answer;
  answer.kind = DialogAnswer::Kind::Chosen;
  // A non-local URL still counts as Chosen but carries an error instead of a path, so callers must
  // check error as well as kind.
  if (chosen.isLocalFile()) answer.path = chosen.toLocalFile();
  else answer.error = QStringLiteral("%1 no és un camí local").arg(chosen.toString());
  return answer;
}

}  // namespace

QtPaths QtPaths::fromEnvironment() {
  const auto env = QProcessEnvironment::systemEnvironment();
  const QString exeDir = QCoreApplication::applicationDirPath();
  QtPaths paths;
  paths.sidecar = env.value(QStringLiteral("VESKLAR_SIDECAR"), exeDir + QStringLiteral("/vesklar-server"));
  // contains() is true even for an empty value, so a set but empty VESKLAR_RESOURCE_DIR becomes
  // the only resource folder.
  if (env.contains(QStringLiteral("VESKLAR_RESOURCE_DIR"))) {
    paths.resourceFolders = {env.value(QStringLiteral("VESKLAR_RESOURCE_DIR"))};
  } else {
#ifdef Q_OS_MACOS
    // In a macOS bundle the executable sits in Contents/MacOS, so ../Resources is the bundle's
    // resource folder.
    paths.resourceFolders = {exeDir + QStringLiteral("/../Resources")};
#else
    // Assumes an install laid out as prefix/bin with data in prefix/share/vesklar.
    paths.resourceFolders = {exeDir + QStringLiteral("/../share/vesklar")};
#endif
  }
  return paths;
}

void QtPlatform::emitEvent(const QString& event, const QJsonValue& payload) { bridge_.emitEvent(event, payload); }

bool QtPlatform::hasWindow() {
  // Even this plain read goes through onMain, so it does not race the main thread clearing the
  // QPointer.
  return onMain([&] { return !window_.isNull(); });
}

std::optional<bool> QtPlatform::isMaximized() {
  // An empty optional means there is no window, which is different from false; the two getters
  // below follow the same rule.
  return onMain([&]() -> std::optional<bool> { return window_ ? std::optional(window_->isMaximized()) : std::nullopt; });
}

std::optional<bool> QtPlatform::isFullScreen() {
  return onMain([&]() -> std::optional<bool> { return window_ ? std::optional(window_->isFullScreen()) : std::nullopt; });
}

std::optional<bool> QtPlatform::isMinimized() {
  return onMain([&]() -> std::optional<bool> { return window_ ? std::optional(window_->isMinimized()) : std::nullopt; });
}

std::optional<double> QtPlatform::scaleFactor() {
  return onMain([&]() -> std::optional<double> {
    return window_ ? std::optional(window_->devicePixelRatioF()) : std::nullopt;
  });
}

// Qt gives widget sizes in device-independent pixels, and multiplying by the ratio gives physical
// pixels; e.g. 800x600 at ratio 2 gives 1600x1200, and a ratio of 1.25 can give fractional values.
std::optional<std::pair<double, double>> QtPlatform::innerSizePhysical() {
  return onMain([&]() -> std::optional<std::pair<double, double>> {
    if (!window_) return std::nullopt;
    const double scale = window_->devicePixelRatioF();
    return std::pair{window_->width() * scale, window_->height() * scale};
  });
}

// frameGeometry includes the title bar and borders, so this is the outer position, while the size
// above is the inner one.
std::optional<std::pair<double, double>> QtPlatform::outerPositionPhysical() {
  return onMain([&]() -> std::optional<std::pair<double, double>> {
    if (!window_) return std::nullopt;
    const double scale = window_->devicePixelRatioF();
    const QPoint p = window_->frameGeometry().topLeft();
    return std::pair{p.x() * scale, p.y() * scale};
  });
}

// Each screen is scaled by its own ratio; e.g. a 1920x1080 screen at ratio 2 is reported as
// 3840x2160. With no screens listed, the answer is an empty list, not nullopt.
std::optional<std::vector<Monitor>> QtPlatform::monitors() {
  return onMain([]() -> std::optional<std::vector<Monitor>> {
    std::vector<Monitor> list;
    for (QScreen* screen : QGuiApplication::screens()) {
      const double scale = screen->devicePixelRatio();
      const QRect g = screen->geometry();
      list.push_back({g.x() * scale, g.y() * scale, g.width() * scale, g.height() * scale, scale});
    }
    return list;
  });
}

std::optional<Monitor> QtPlatform::primaryMonitor() {
  return onMain([]() -> std::optional<Monitor> {
    QScreen* screen = QGuiApplication::primaryScreen();
    // primaryScreen can be null when no screen is attached.
    if (!screen) return std::nullopt;
    const double scale = screen->devicePixelRatio();
    const QRect g = screen->geometry();
    return Monitor{g.x() * scale, g.y() * scale, g.width() * scale, g.height() * scale, scale};
  });
}

void QtPlatform::setInnerSize(double width, double height) {
  // The values are rounded and passed to resize with no scale applied; e.g. 1023.6 becomes 1024.
  // Because the copied QPointer is checked, a window destroyed before the queued call runs turns
  // this into a no-op.
  postToMain([w = window_, width, height] { if (w) w->resize(qRound(width), qRound(height)); });
}

void QtPlatform::setOuterPosition(double x, double y) {
  postToMain([w = window_, x, y] { if (w) w->move(qRound(x), qRound(y)); });
}

void QtPlatform::maximize() {
  // OR keeps the other state bits, such as full screen, and adds maximized.
  postToMain([w = window_] { if (w) w->setWindowState(w->windowState() | Qt::WindowMaximized); });
}

void QtPlatform::unminimize() {
  postToMain([w = window_] {
    // Clearing only the minimized bit brings back the earlier maximized or normal state; a window
    // that is not minimized is left as it is.
    if (w && w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
  });
}

void QtPlatform::focus() {
  postToMain([w = window_] {
    if (!w) return;
    // raise puts the window at the top of the stacking order, and activateWindow asks for keyboard
    // focus.
    w->raise();
    w->activateWindow();
  });
}

std::optional<QString> QtPlatform::installMenuBar(const MenuBarModel& model) {
  // Builds a new QMenuBar from the model and answers an error text, or nullopt on success. Items
  // are separators, own items that report their id, or standard actions mapped to window
  // operations or web-page edit actions.
  return onMain([&]() -> std::optional<QString> {
    if (!window_) return QStringLiteral("no s'ha pogut posar el menú: no hi ha finestra principal");
    auto* bar = new QMenuBar();
    // These local QPointer copies are captured by the action slots, so choosing an item after the
    // window or view is gone does nothing.
    QPointer<QMainWindow> window = window_;
    QPointer<QWebEngineView> view = view_;
    // Makes a slot that passes a WebEngine edit action to the current page; e.g. Copy copies the
    // page's selection.
    const auto webAction = [view](QWebEnginePage::WebAction action) {
      return [view, action] { if (view) view->page()->triggerAction(action); };
    };
    for (const MenuModel& menuModel : model.menus) {
      QMenu* menu = bar->addMenu(menuModel.title);
      for (const MenuItemModel& item : menuModel.items) {
        if (item.kind == MenuItemModel::Kind::Separator) {
          menu->addSeparator();
          continue;
        }
        if (item.kind == MenuItemModel::Kind::Own) {
          QAction* action = menu->addAction(item.label);
          // NoRole stops Qt on macOS from moving an own item into the application menu because of
          // its text.
          action->setMenuRole(QAction::NoRole);
          // An item without a checked value stays a plain, uncheckable action.
          if (item.checked) {
            action->setCheckable(true);
            action->setChecked(*item.checked);
          }
          // PortableText reads the shortcut in Qt's portable form, such as "Ctrl+Shift+N", where
          // Ctrl maps to Command on macOS.
          if (!item.shortcut.isEmpty()) action->setShortcut(QKeySequence(item.shortcut, QKeySequence::PortableText));
          // The action is the context object, so the connection ends with it. The slot captures
          // this, so the QtPlatform must outlive the bar. menuChoice_ is read when the item is
          // chosen, so onMenuChoice may be set after installing.
          QObject::connect(action, &QAction::triggered, action, [this, id = item.id] {
            if (menuChoice_) menuChoice_(id);
          });
          continue;
        }
        using S = StandardAction;
        // Each standard action picks a default label, a slot, an optional standard key sequence
        // and a menu role; a non-empty label from the model replaces the default.
        QString fallback;
        std::function<void()> perform;
        QKeySequence keys;
        QAction::MenuRole role = QAction::NoRole;
        switch (item.action) {
          case S::About:
            fallback = QStringLiteral("About Vesklar");
            // AboutRole and QuitRole let Qt put these entries in the macOS application menu.
            role = QAction::AboutRole;
            perform = [window] {
              QMessageBox::about(window, QString::fromLatin1(config::kProductName),
                                 QStringLiteral("%1 %2").arg(QLatin1String(config::kProductName), QLatin1String(config::kVersion)));
            };
            break;
          case S::Quit:
            fallback = QStringLiteral("Quit Vesklar");
            role = QAction::QuitRole;
            keys = QKeySequence::Quit;
            // Quit does not close anything itself; it only calls quitRequested_, read when the
            // item is chosen.
            perform = [this] { if (quitRequested_) quitRequested_(); };
            break;
          case S::Services:
          case S::Hide:
          case S::HideOthers:
          case S::ShowAll:
#ifndef Q_OS_MACOS
            // On other systems this continue drops the item entirely; only macOS reaches the lines
            // below.
            continue;  // macOS-only parts of the application menu
#endif
            // Only Hide gets a default label and a slot that acts; Services, HideOthers and
            // ShowAll get an empty default label and a slot that does nothing.
            fallback = item.action == S::Hide ? QStringLiteral("Hide Vesklar") : QString();
            perform = [window, hide = item.action == S::Hide] { if (window && hide) window->hide(); };
            break;
          case S::Undo: fallback = QStringLiteral("Undo"), keys = QKeySequence::Undo, perform = webAction(QWebEnginePage::Undo); break;
          case S::Redo: fallback = QStringLiteral("Redo"), keys = QKeySequence::Redo, perform = webAction(QWebEnginePage::Redo); break;
          case S::Cut: fallback = QStringLiteral("Cut"), keys = QKeySequence::Cut, perform = webAction(QWebEnginePage::Cut); break;
          case S::Copy: fallback = QStringLiteral("Copy"), keys = QKeySequence::Copy, perform = webAction(QWebEnginePage::Copy); break;
          case S::Paste: fallback = QStringLiteral("Paste"), keys = QKeySequence::Paste, perform = webAction(QWebEnginePage::Paste); break;
          case S::SelectAll:
            fallback = QStringLiteral("Select All"), keys = QKeySequence::SelectAll, perform = webAction(QWebEnginePage::SelectAll);
            break;
          case S::FullScreen:
            fallback = QStringLiteral("Enter Full Screen"), keys = QKeySequence::FullScreen;
            // XOR toggles full screen, so choosing it twice returns to the earlier state; Zoom
            // toggles maximized the same way.
            perform = [window] { if (window) window->setWindowState(window->windowState() ^ Qt::WindowFullScreen); };
            break;
          case S::Minimize:
            fallback = QStringLiteral("Minimize");
            perform = [window] { if (window) window->showMinimized(); };
            break;
          case S::Zoom:
            fallback = QStringLiteral("Zoom");
            perform = [window] { if (window) window->setWindowState(window->windowState() ^ Qt::WindowMaximized); };
            break;
          case S::CloseWindow:
            fallback = QStringLiteral("Close Window"), keys = QKeySequence::Close;
            perform = [window] { if (window) window->close(); };
            break;
        }
        // An empty model label falls back to the English default.
        QAction* action = menu->addAction(item.label.isEmpty() ? fallback : item.label);
        action->setMenuRole(role);
        if (!keys.isEmpty()) action->setShortcut(keys);
        QObject::connect(action, &QAction::triggered, action, perform);
      }
    }
    // The bar is installed only after it is fully built, so calling this again replaces all the
    // menus at once.
    window_->setMenuBar(bar);  // takes ownership and deletes the previous bar
    return std::nullopt;
  });
}

DialogAnswer QtPlatform::saveFileDialog(const QString& suggestedName, const QString& extension) {
  // The dialog is modal on the main thread, and the calling thread waits in onMain until the user
  // answers.
  return onMain([&] {
    const QString filter =
        extension.isEmpty() ? QString() : QStringLiteral("%1 (*.%2)").arg(extension.toUpper(), extension);
    // Asking for a URL rather than a path lets dialogAnswer tell a non-local choice apart from a
    // cancel.
    const QUrl chosen = QFileDialog::getSaveFileUrl(window_, QString(), QUrl::fromLocalFile(suggestedName), filter);
    return dialogAnswer(chosen);
  });
}

DialogAnswer QtPlatform::openFileDialog(const QString& title) {
  return onMain([&] {
    const QUrl chosen = QFileDialog::getOpenFileUrl(window_, title);
    return dialogAnswer(chosen);
  });
}

Expected<QString> QtPlatform::appDataDir() {
  // GenericDataLocation is the shared data root, so the application id is added to make a folder
  // of its own; the folder is not created here.
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (base.isEmpty()) return Expected<QString>::fail(QStringLiteral("no hi ha carpeta de dades de l'usuari"));
  return Expected<QString>::ok(base + QLatin1Char('/') + QLatin1String(config::kApplicationId));
}

Expected<QString> QtPlatform::downloadsDir() {
  const QString path = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  // An empty location from Qt becomes a failure rather than an empty path; documentsDir does the
  // same.
  if (path.isEmpty()) return Expected<QString>::fail(QStringLiteral("no hi ha carpeta de baixades"));
  return Expected<QString>::ok(path);
}

Expected<QString> QtPlatform::documentsDir() {
  const QString path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (path.isEmpty()) return Expected<QString>::fail(QStringLiteral("no hi ha carpeta de documents"));
  return Expected<QString>::ok(path);
}

Expected<QString> QtPlatform::resolveResource(const QString& relativePath) {
  // Tries the folders in order and answers the first cleaned path that exists; e.g.
  // "/opt/app/bin/../share/vesklar" with "schema-full.sql" gives
  // "/opt/app/share/vesklar/schema-full.sql".
  for (const QString& folder : paths_.resourceFolders) {
    const QString candidate = QDir::cleanPath(folder + QLatin1Char('/') + relativePath);
    if (QFileInfo::exists(candidate)) return Expected<QString>::ok(candidate);
  }
  // The error names the candidate in the first folder, or the bare relative path when there are no
  // folders.
  const QString first = paths_.resourceFolders.isEmpty() ? relativePath
                                                         : QDir::cleanPath(paths_.resourceFolders.front() + QLatin1Char('/') + relativePath);
  return Expected<QString>::fail(QStringLiteral("no existeix %1").arg(first));
}

Expected<QString> QtPlatform::sidecarProgram() {
  const QFileInfo info(paths_.sidecar);
  // The path must be both a regular file and executable, so a directory or a non-executable file
  // fails here instead of at spawn.
  if (!info.isFile() || !info.isExecutable()) {
    return Expected<QString>::fail(QStringLiteral("no hi ha cap programa executable a %1").arg(paths_.sidecar));
  }
  // absoluteFilePath turns a relative override such as VESKLAR_SIDECAR=./srv into an absolute
  // path.
  return Expected<QString>::ok(info.absoluteFilePath());
}

Expected<std::unique_ptr<ChildProcess>> QtPlatform::spawn(const QString& program, const QStringList& args) {
  return spawnPosixProcess(program, args);
}

std::optional<QStringList> QtPlatform::processArguments(qint64 pid) { return runningProcessArguments(pid); }

void QtPlatform::signalProcess(qint64 pid, bool force) { signalRunningProcess(pid, force); }

// Keeps the whole body in memory. Progress, when given, gets started once with the length if one
// is known, then chunk with the size of each non-empty piece.
Expected<QByteArray> QtPlatform::httpGet(const QString& url, const DownloadProgress* progress) {
  // Runs on a worker thread with a network manager and an event loop of its own.
  QNetworkAccessManager network;
  QNetworkRequest request{QUrl(url)};
  // NoLessSafeRedirectPolicy follows redirects except those that go from https to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  // A transfer that moves no data for 60 seconds is aborted and ends as a reply error.
  request.setTransferTimeout(60000);
  QNetworkReply* reply = network.get(request);
  QEventLoop loop;
  QByteArray body;
  bool started = false;
  // The started flag makes progress->started run at most once, whether metaDataChanged or
  // readyRead comes first; e.g. "Content-Length: 5000" gives 5000, and no header gives nullopt.
  const auto start = [&] {
    if (started || !progress) return;
    started = true;
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    progress->started(length.isValid() ? std::optional<qint64>(length.toLongLong()) : std::nullopt);
  };
  // The loop is the context object, so these connections end with it.
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, start);
  QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
    start();
    const QByteArray chunk = reply->readAll();
    body += chunk;
    if (progress && !chunk.isEmpty()) progress->chunk(chunk.size());
  });
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // Blocks until finished, while the reply's signals are handled on this thread.
  loop.exec();
  // Collects bytes that arrived after the last readyRead, so the body is complete.
  const QByteArray rest = reply->readAll();
  body += rest;
  if (progress && !rest.isEmpty()) progress->chunk(rest.size());
  // A missing status, for example when no response came back, converts to 0.
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QString error = reply->errorString();
  const bool failed = reply->error() != QNetworkReply::NoError;
  // The status, error text and error flag are copied out before the reply is scheduled for
  // deletion.
  reply->deleteLater();
  if (failed) return Expected<QByteArray>::fail(QStringLiteral("%1: %2").arg(url, error));
  // Only 200 to 299 succeed; e.g. a 204 answers an empty body.
  if (status < 200 || status >= 300) return Expected<QByteArray>::fail(QStringLiteral("%1: estat HTTP %2").arg(url).arg(status));
  return Expected<QByteArray>::ok(body);
}

}  // namespace vesklar::host
