#pragma once

#include <QJsonValue>
#include <QMainWindow>
#include <QPointer>
#include <functional>

#include "platform/platform.h"

namespace vesklar::host {

// The framework operations the page may call (after the dispatcher's allow list): facts about the
// application, the window, opening links and restarting. Main thread.
struct FrameworkContext {
  QPointer<QMainWindow> window;
  std::function<void()> restart;
};

Expected<QJsonValue> runFrameworkOperation(FrameworkContext& context, const QString& name, const QJsonValue& args);

// "macos", "linux" or "windows".
QString operatingSystemName();

}  // namespace vesklar::host
