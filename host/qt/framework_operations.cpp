/*
 * Answers the page's framework operations, whose names have the form "plugin:<group>|<operation>".
 * The name is split at the first '|'. Application facts come from config, the operating system
 * name is fixed at build time, links go to the desktop opener, and restarts go to the context's
 * callback. Every other operation acts on the main window. An unknown operation under
 * plugin:window fails with a "Command … not found" text; any other unmatched name gets the
 * no-window error.
 */
#include "qt/framework_operations.h"

#include <QDesktopServices>
#include <QJsonObject>
#include <QUrl>
#include <QWindow>

#include "app/config.h"
#include "qt/main_window.h"

namespace vesklar::host {

// The answer is chosen at compile time; any build that is neither macOS nor Windows reports
// "linux".
QString operatingSystemName() {
#if defined(Q_OS_MACOS)
  return QStringLiteral("macos");
#elif defined(Q_OS_WIN)
  return QStringLiteral("windows");
#else
  return QStringLiteral("linux");
#endif
}

Expected<QJsonValue> runFrameworkOperation(FrameworkContext& context, const QString& name, const QJsonValue& args) {
  using Result = Expected<QJsonValue>;
  // Everything after the first '|' is the operation: "plugin:window|set_title" gives plugin
  // "plugin:window" and operation "set_title". A name without '|' gives an empty operation.
  const QString operation = name.section(QLatin1Char('|'), 1);
  const QString plugin = name.section(QLatin1Char('|'), 0, 0);
  if (plugin == u"plugin:app") {
    if (operation == u"name") return Result::ok(QLatin1String(config::kProductName));
    if (operation == u"version") return Result::ok(QLatin1String(config::kVersion));
    if (operation == u"identifier") return Result::ok(QLatin1String(config::kApplicationId));
  }
  if (name == u"plugin:os|platform") return Result::ok(operatingSystemName());
  if (name == u"plugin:opener|open_url") {
    // Strict parsing makes malformed text invalid instead of repairing it, and only http, https,
    // mailto and tel addresses pass. The error text repeats the raw argument.
    const QUrl url(args.toObject().value(QStringLiteral("url")).toString(), QUrl::StrictMode);
    if (!url.isValid() || !HostPage::isExternalLink(url)) {
      return Result::fail(QStringLiteral("adreça no permesa: ") + args.toObject().value(QStringLiteral("url")).toString());
    }
    if (!QDesktopServices::openUrl(url)) return Result::fail(QStringLiteral("no s'ha pogut obrir ") + url.toString());
    return Result::ok(QJsonValue());
  }
  if (name == u"plugin:process|restart") {
    // The context must carry a restart function, because calling an empty std::function throws.
    context.restart();
    return Result::ok(QJsonValue());
  }
  // The QPointer becomes null once the window is destroyed, so later window operations get the
  // no-window error.
  QMainWindow* window = context.window;
  if (plugin != u"plugin:window" || !window) return Result::fail(QStringLiteral("no hi ha finestra principal"));
  if (operation == u"set_title") {
    window->setWindowTitle(args.toObject().value(QStringLiteral("title")).toString());
    return Result::ok(QJsonValue());
  }
  if (operation == u"title") return Result::ok(window->windowTitle());
  if (operation == u"minimize") return window->showMinimized(), Result::ok(QJsonValue());
  if (operation == u"toggle_maximize") {
    // XOR flips only the maximized bit and keeps any other state bits: a maximized window becomes
    // normal, and a normal window becomes maximized.
    window->setWindowState(window->windowState() ^ Qt::WindowMaximized);
    return Result::ok(QJsonValue());
  }
  if (operation == u"start_dragging") {
    // The move starts only when a native window exists, but the operation answers success either
    // way.
    if (QWindow* handle = window->windowHandle()) handle->startSystemMove();
    return Result::ok(QJsonValue());
  }
  // The operation answers success even when the window turns the close down.
  if (operation == u"close") return window->close(), Result::ok(QJsonValue());
  if (operation == u"inner_size") {
    // Width and height are in device-independent pixels; scale_factor gives the ratio to physical
    // pixels, so 1280×800 at 2.0 covers 2560×1600 physical pixels.
    return Result::ok(QJsonObject{{QStringLiteral("width"), window->width()}, {QStringLiteral("height"), window->height()}});
  }
  if (operation == u"is_fullscreen") return Result::ok(window->isFullScreen());
  if (operation == u"title_bar_overlaid") return Result::ok(config::kTitleBarOverlaid);
  if (operation == u"scale_factor") return Result::ok(window->devicePixelRatioF());
  return Result::fail(QStringLiteral("Command %1 not found").arg(name));
}

}  // namespace vesklar::host
