/*
 * Routes each named call from the page to one reply. Quick queries and the synchronous save answer
 * on the calling thread. Starting and stopping the backend and the updater work run on the runtime
 * executor, and the save-as and file-picker dialogs run on the blocking executor. Other names are
 * matched against the allow list and passed to the framework callback. The answer template turns
 * an Expected result into the reply's ok flag and JSON value.
 */
#include "app/commands.h"

#include <QJsonArray>
#include <QJsonObject>

#include "backend/local_backend.h"
#include "files/downloads.h"
#include "files/opened_files.h"
#include "menu/native_menu.h"
#include "updates/updater.h"

namespace vesklar::host {
namespace {

// Matching is by exact string. The two updater names are listed too, but invoke answers them
// itself before the framework callback is consulted.
const QStringList kFrameworkOperations = {
    QStringLiteral("plugin:app|name"),           QStringLiteral("plugin:app|version"),
    QStringLiteral("plugin:app|identifier"),     QStringLiteral("plugin:os|platform"),
    QStringLiteral("plugin:window|set_title"),   QStringLiteral("plugin:window|title"),
    QStringLiteral("plugin:window|minimize"),    QStringLiteral("plugin:window|toggle_maximize"),
    QStringLiteral("plugin:window|start_dragging"), QStringLiteral("plugin:window|close"),
    QStringLiteral("plugin:window|inner_size"),  QStringLiteral("plugin:window|is_fullscreen"),
    QStringLiteral("plugin:window|title_bar_overlaid"),
    QStringLiteral("plugin:window|scale_factor"), QStringLiteral("plugin:opener|open_url"),
    QStringLiteral("plugin:process|restart"),    QStringLiteral("plugin:updater|check"),
    QStringLiteral("plugin:updater|download_and_install"),
};

// Header names are stored in lower case, so a single lookup is enough. A missing header yields
// nullopt, and the save then gets no suggested name.
std::optional<QByteArray> fileNameHeader(const CommandRequest& request) {
  const auto it = request.headers.find(QStringLiteral("x-filename"));
  if (it == request.headers.end()) return std::nullopt;
  return it->toLatin1();
}

template <typename T>
void answer(const CommandReply& reply, const Expected<T>& result) {
  if (!result) return reply(false, result.error);
  // An empty optional becomes a JSON null with ok still true; only a failed Expected reports
  // false.
  if constexpr (std::is_same_v<T, std::optional<QString>>) {
    reply(true, *result.value ? QJsonValue(**result.value) : QJsonValue());
  } else if constexpr (std::is_same_v<T, std::optional<QJsonObject>>) {
    reply(true, *result.value ? QJsonValue(**result.value) : QJsonValue());
  } else {
    // Any other result type must convert directly to QJsonValue.
    reply(true, QJsonValue(*result.value));
  }
}

}  // namespace

CommandDispatcher::CommandDispatcher(Services services, Executor runtime, Executor blocking,
                                     FrameworkOperation framework)
    : services_(services), runtime_(std::move(runtime)), blocking_(std::move(blocking)), framework_(std::move(framework)) {}

bool CommandDispatcher::isAllowedFrameworkOperation(const QString& name) { return kFrameworkOperations.contains(name); }

void CommandDispatcher::invoke(const QString& name, const CommandRequest& request, const CommandReply& reply) {
  // Services holds only references, so this copy is cheap, and the queued lambdas capture it
  // instead of this.
  Services s = services_;
  // Quick commands answer at once on the calling thread; the slow ones go to the worker pools.
  if (name == u"local_backend_status") return reply(true, s.backend.status());
  if (name == u"take_opened_files") return reply(true, QJsonArray::fromStringList(s.openedFiles.take()));
  if (name == u"save_download") return answer(reply, saveDownload(s.platform, request.body, fileNameHeader(request)));
  if (name == u"set_native_menu") {
    const auto error = setNativeMenu(s.platform, request.args);
    return error ? reply(false, *error) : reply(true, QJsonValue());
  }
  if (name == u"ensure_local_backend") return runtime_([s, reply] { answer(reply, s.backend.ensure()); });
  if (name == u"stop_local_backend") {
    return runtime_([s, reply] {
      s.backend.stop();
      reply(true, QJsonValue());
    });
  }
  if (name == u"save_download_as") {
    return blocking_([s, request, reply] { answer(reply, saveDownloadAs(s.platform, request.body, fileNameHeader(request))); });
  }
  if (name == u"pick_file") {
    // The title is read before queuing, so only the string travels to the worker; a missing title
    // gives an empty string.
    const QString title = request.args.toObject().value(QStringLiteral("title")).toString();
    return blocking_([s, title, reply] { answer(reply, pickFile(s.platform, title)); });
  }
  if (name == u"plugin:updater|check") return runtime_([s, reply] { answer(reply, s.updater.check()); });
  if (name == u"plugin:updater|download_and_install") {
    return runtime_([s, reply] {
      // The updater is handed a way to stop the local backend.
      const auto error = s.updater.downloadAndInstall([&] { s.backend.stop(); });
      error ? reply(false, *error) : reply(true, QJsonValue());
    });
  }
  // Reached only after every host command has been tried, so the listed updater names never get
  // here.
  if (isAllowedFrameworkOperation(name)) return answer(reply, framework_(name, request.args));
  // Refusal text for "plugin:" names that are not in the list; any other unknown name is reported
  // as not found.
  if (name.startsWith(QLatin1String("plugin:"))) {
    return reply(false, QStringLiteral("Command %1 not allowed by ACL").arg(name));
  }
  reply(false, QStringLiteral("Command %1 not found").arg(name));
}

}  // namespace vesklar::host
