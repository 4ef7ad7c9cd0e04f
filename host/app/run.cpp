#include "app/run.h"

#include <QApplication>
#include <QDir>
#include <QFileOpenEvent>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <QThreadPool>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <signal.h>

#include <chrono>
#include <thread>

#include "app/commands.h"
#include "app/config.h"
#include "backend/local_backend.h"
#include "files/opened_files.h"
#include "menu/native_menu.h"
#include "qt/asset_scheme.h"
#include "qt/bridge.h"
#include "qt/framework_operations.h"
#include "qt/main_window.h"
#include "qt/posix_process.h"
#include "qt/qt_platform.h"
#include "qt/quit_signals.h"
#include "qt/single_instance.h"
#include "updates/updater.h"
#include "window/win_state.h"

namespace vesklar::host {
namespace {

// Documents the system opens with the application (Finder, the Dock): only local addresses count.
class FileOpenFilter : public QObject {
 public:
  explicit FileOpenFilter(OpenedFiles& files) : files_(files) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::FileOpen) return QObject::eventFilter(watched, event);
    const QUrl url = static_cast<QFileOpenEvent*>(event)->url();
    const bool local = url.scheme().isEmpty() || url.isLocalFile();
    if (local && (url.host().isEmpty() || url.host() == u"localhost")) {
      files_.pushSystemOpened({url.isLocalFile() ? url.toLocalFile() : static_cast<QFileOpenEvent*>(event)->file()});
    }
    return true;
  }

 private:
  OpenedFiles& files_;
};

// A relaunch after an update waits until the process it replaces has gone, so the two never hold
// the window, the single-instance socket or the web engine's files at once.
constexpr const char* kRelaunchAfter = "VESKLAR_RELAUNCH_AFTER";

void waitForReplacedProcess() {
  const QByteArray pid = qgetenv(kRelaunchAfter);
  qunsetenv(kRelaunchAfter);
  if (pid.isEmpty()) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (::kill(pid.toInt(), 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// VESKLAR_LOCAL_API_PORT and VESKLAR_LOCAL_PG_PORT move the local server (development, tests).
LocalPorts localPorts() {
  LocalPorts ports;
  bool ok = false;
  if (const uint api = qEnvironmentVariableIntValue("VESKLAR_LOCAL_API_PORT", &ok); ok && api > 0 && api < 65536) {
    ports.api = quint16(api);
  }
  if (const uint pg = qEnvironmentVariableIntValue("VESKLAR_LOCAL_PG_PORT", &ok); ok && pg > 0 && pg < 65536) {
    ports.postgres = quint16(pg);
  }
  return ports;
}

UpdaterConfig updaterConfig() {
  const auto env = QProcessEnvironment::systemEnvironment();
  UpdaterConfig config;
  config.endpointBase = env.value(QStringLiteral("VESKLAR_UPDATE_BASE"), QLatin1String(config::kUpdateServer));
  config.publicKey = env.value(QStringLiteral("VESKLAR_UPDATE_PUBKEY"), QLatin1String(config::kUpdatePublicKey));
  config.currentVersion = QLatin1String(config::kVersion);
  const QString kernel = QSysInfo::kernelType();
  config.target = kernel == u"winnt" ? QStringLiteral("windows") : kernel;
  const QString arch = QSysInfo::currentCpuArchitecture();
  config.arch = arch == u"arm64" ? QStringLiteral("aarch64") : arch;
#ifdef Q_OS_MACOS
  config.installedPath = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../.."));
#else
  config.installedPath = QCoreApplication::applicationDirPath();
#endif
  return config;
}

}  // namespace

int run(int argc, char** argv) {
  waitForReplacedProcess();
  AssetSchemeHandler::registerScheme();
  QApplication app(argc, argv);
  QApplication::setApplicationName(config::kProductName);
  QApplication::setApplicationVersion(config::kVersion);
  QApplication::setOrganizationDomain(config::kApplicationId);
  // Taken now: after an update has replaced the installed copy this is where the new one is.
  const QString executable = QCoreApplication::applicationFilePath();
  const QStringList arguments = QCoreApplication::arguments();

  HostBridge bridge;
  QtPlatform platform(bridge, QtPaths::fromEnvironment());
  const Expected<QString> dataDir = platform.appDataDir();

  SingleInstance instance(dataDir.value.value_or(QDir::homePath()));
  if (instance.forwardToRunning(arguments, QDir::currentPath())) return 0;

  LocalBackend backend(platform, StopTiming{}, localPorts());
  OpenedFiles openedFiles(platform);
  Updater updater(platform, updaterConfig());

  // Never destroyed: a start or a dialog still waiting at exit must not hold the process open.
  auto& runtimePool = *new QThreadPool;
  auto& blockingPool = *new QThreadPool;
  runtimePool.setMaxThreadCount(16);
  blockingPool.setMaxThreadCount(8);
  MainWindow window;
  FrameworkContext framework{&window, {}};
  CommandDispatcher dispatcher({platform, backend, openedFiles, updater},
                               [&](std::function<void()> task) { runtimePool.start(std::move(task)); },
                               [&](std::function<void()> task) { blockingPool.start(std::move(task)); },
                               [&](const QString& name, const QJsonValue& args) {
                                 return runFrameworkOperation(framework, name, args);
                               });
  bridge.setDispatcher(&dispatcher);

  instance.listen([&](const QStringList& argv2, const QString& cwd) { openedFiles.handleSecondLaunch(argv2, cwd); });
  FileOpenFilter fileOpenFilter(openedFiles);
  app.installEventFilter(&fileOpenFilter);

  auto* assets = new AssetSchemeHandler(&app);
  QWebEngineProfile::defaultProfile()->installUrlSchemeHandler(config::kAssetScheme, assets);

  window.setWindowTitle(config::kProductName);
  window.resize(config::kInitialWidth, config::kInitialHeight);
  window.setMinimumSize(config::kMinimumWidth, config::kMinimumHeight);
  auto* view = new QWebEngineView(&window);
  auto* page = new HostPage(QWebEngineProfile::defaultProfile(), view);
  bridge.attach(page);
  view->setPage(page);
  window.setCentralWidget(view);
  platform.setWindow(&window, view);
  platform.onMenuChoice([&](const QString& id) {
    if (isReportedMenuChoice(id)) platform.emitEvent(QStringLiteral("native-menu"), id);
  });
  platform.onQuitRequested([&] { window.close(); });
  QuitSignals quitSignals([&] { window.close(); });

  // Quitting with a local server (running or still starting): keep the window until it has stopped,
  // then close again, which finds no server and lets the application end.
  window.closeRequested = [&]() -> bool {
    auto taken = backend.takeBackend();
    if (!taken) return true;
    // A second quit meanwhile ends the application without waiting: the window may be gone by then.
    std::thread([target = QPointer<MainWindow>(&window), taken = *taken, timing = backend.timing()] {
      LocalBackend::gracefulStop(taken, timing);
      if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, [target] { if (target) target->close(); }, Qt::QueuedConnection);
      }
    }).detach();
    return false;
  };
  framework.restart = [&] {
    auto taken = backend.takeBackend();
    std::thread([&, taken, timing = backend.timing()] {
      if (taken) LocalBackend::gracefulStop(*taken, timing);
      QMetaObject::invokeMethod(&app, [&] {
        instance.release();
        spawnDetachedProcess(executable, arguments.mid(1),
                             {QStringLiteral("%1=%2").arg(QLatin1String(kRelaunchAfter)).arg(QCoreApplication::applicationPid())});
        QCoreApplication::exit(0);
      }, Qt::QueuedConnection);
    }).detach();
  };

  // Setup: the saved geometry first, then saving on every change; then the launch's own files.
  if (dataDir) {
    const QString statePath = *dataDir.value + QStringLiteral("/window.json");
    restoreWinState(platform, statePath);
    window.geometryChanged = [&platform, statePath] { saveWinState(platform, statePath); };
  }
  openedFiles.pushLaunchArguments(arguments.mid(1));

  QUrl entry;
  entry.setScheme(config::kAssetScheme);
  entry.setHost(config::kAssetHost);
  entry.setPath(QStringLiteral("/") + config::kFrontEndEntry);
  view->load(entry);
  window.show();
  return QApplication::exec();
}

}  // namespace vesklar::host
