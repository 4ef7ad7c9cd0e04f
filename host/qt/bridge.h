#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <functional>

#include "app/commands.h"

class QWebEnginePage;

namespace vesklar::host {

// The object the page reaches through the QWebChannel as `vesklar`: calls come in through `invoke`,
// answers and events go out as signals. Lives on the main thread; answers and events from other
// threads are queued to it.
class HostBridge : public QObject {
  Q_OBJECT
 public:
  explicit HostBridge(QObject* parent = nullptr) : QObject(parent) {}

  void setDispatcher(CommandDispatcher* dispatcher) { dispatcher_ = dispatcher; }
  // Any thread.
  void emitEvent(const QString& event, const QJsonValue& payload);

  // Installs the channel and window.__VESKLAR__ into the page before its own scripts run.
  void attach(QWebEnginePage* page);

 public slots:
  void invoke(int id, const QString& name, const QJsonValue& args, const QJsonValue& body, const QJsonObject& headers);

 signals:
  // Values travel as JSON text of a one-element array: the channel's own conversion of a bare
  // QJsonValue loses strings.
  void replied(int id, bool ok, const QString& valueJson);
  void emitted(const QString& event, const QString& payloadJson);

 private:
  CommandDispatcher* dispatcher_ = nullptr;
};

}  // namespace vesklar::host
