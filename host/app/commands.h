#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>

#include "platform/platform.h"

namespace vesklar::host {

class LocalBackend;
class OpenedFiles;
class Updater;

// One call from the page: named arguments as JSON, or raw bytes with request headers.
struct CommandRequest {
  QJsonValue args;
  std::optional<QByteArray> body;
  QMap<QString, QString> headers;  // names in lower case
};

// The answer goes back through this, from whatever thread finished the work.
using CommandReply = std::function<void(bool ok, const QJsonValue& value)>;

// Answers the page's calls: the eight host commands, the framework operations the page may use,
// and the refusal texts for everything else.
class CommandDispatcher {
 public:
  using Executor = std::function<void(std::function<void()>)>;
  // Framework operations that need the window toolkit (window, opener, process, app facts).
  using FrameworkOperation = std::function<Expected<QJsonValue>(const QString& name, const QJsonValue& args)>;

  struct Services {
    Platform& platform;
    LocalBackend& backend;
    OpenedFiles& openedFiles;
    Updater& updater;
  };

  CommandDispatcher(Services services, Executor runtime, Executor blocking, FrameworkOperation framework);

  void invoke(const QString& name, const CommandRequest& request, const CommandReply& reply);

  // The framework operations the page may call; every other "plugin:" name is refused.
  static bool isAllowedFrameworkOperation(const QString& name);

 private:
  Services services_;
  Executor runtime_;
  Executor blocking_;
  FrameworkOperation framework_;
};

}  // namespace vesklar::host
