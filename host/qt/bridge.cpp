/*
 * Connects the page to the command dispatcher over QWebChannel. attach registers this object as
 * "vesklar" and injects the channel library and bridge.js into the main frame at document
 * creation. invoke turns each page call into a CommandRequest and forwards it to the dispatcher.
 * Replies and events are turned into JSON text and emitted as signals through queued invocations
 * on this object's thread.
 */
#include "qt/bridge.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace vesklar::host {
namespace {

QByteArray readResource(const QString& path) {
  QFile file(path);
  // A missing resource stops the process with a message that names the path.
  if (!file.open(QIODevice::ReadOnly)) qFatal("error en arrencar Vesklar: falta %s", qPrintable(path));
  return file.readAll();
}

QString asJsonText(const QJsonValue& value) {
  // QJsonDocument holds only objects or arrays, so a bare value is wrapped; for example, the
  // string x becomes ["x"].
  return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

}  // namespace

void HostBridge::emitEvent(const QString& event, const QJsonValue& payload) {
  // The signal is queued onto the bridge's thread whichever thread calls this; the event name and
  // payload are captured by value.
  QMetaObject::invokeMethod(this, [this, event, payload] { emit emitted(event, asJsonText(payload)); }, Qt::QueuedConnection);
}

void HostBridge::invoke(int id, const QString& name, const QJsonValue& args, const QJsonValue& body,
                        const QJsonObject& headers) {
  CommandRequest request;
  request.args = args;
  // The body arrives as base64 text; a body that is not a string leaves request.body empty.
  if (body.isString()) request.body = QByteArray::fromBase64(body.toString().toLatin1());
  // Header names are lowercased; a header value that is not a string becomes empty text.
  for (auto it = headers.begin(); it != headers.end(); ++it) request.headers.insert(it.key().toLower(), it.value().toString());
  // The guard is checked both in the callback and inside the queued call, because the bridge may
  // be deleted between those two moments; the id pairs the reply with its call.
  QPointer<HostBridge> self(this);
  dispatcher_->invoke(name, request, [self, id](bool ok, const QJsonValue& value) {
    if (!self) return;
    QMetaObject::invokeMethod(self, [self, id, ok, value] {
      if (self) emit self->replied(id, ok, asJsonText(value));
    },
                              Qt::QueuedConnection);
  });
}

void HostBridge::attach(QWebEnginePage* page) {
  auto* channel = new QWebChannel(page);
  channel->registerObject(QStringLiteral("vesklar"), this);
  page->setWebChannel(channel, QWebEngineScript::MainWorld);

  QWebEngineScript script;
  script.setName(QStringLiteral("vesklar-bridge"));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  // bridge.js is appended after the channel library, so the library's definitions exist when
  // bridge.js runs.
  script.setSourceCode(QString::fromUtf8(readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + "\n" +
                                         readResource(QStringLiteral(":/host/bridge.js"))));
  page->scripts().insert(script);
}

}  // namespace vesklar::host
