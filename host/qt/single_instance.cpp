/*
 * Lets a second launch hand its arguments to the running instance over a local socket whose name
 * comes from a hash of the key. The sender writes one compact JSON line and waits for a reply; the
 * listener reads each line, answers "ok" and passes argv and cwd to the handler.
 */
#include "qt/single_instance.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

namespace vesklar::host {

SingleInstance::SingleInstance(const QString& key, QObject* parent) : QObject(parent) {
  // The first 24 hex digits of SHA-256 keep the name short and free of path characters, whatever
  // the key holds.
  name_ = QStringLiteral("vesklar-") +
          QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(24));
}

bool SingleInstance::forwardToRunning(const QStringList& argv, const QString& workingDirectory) {
  QLocalSocket socket;
  socket.connectToServer(name_);
  // No server within one second means this launch should become the running instance.
  if (!socket.waitForConnected(1000)) return false;
  const QJsonObject message{{QStringLiteral("argv"), QJsonArray::fromStringList(argv)},
                            {QStringLiteral("cwd"), workingDirectory}};
  socket.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
  // Wait for the running instance to confirm, so the arguments are not lost when this process ends.
  return socket.waitForReadyRead(10000);
}

void SingleInstance::listen(std::function<void(const QStringList&, const QString&)> handler) {
  handler_ = std::move(handler);
  // A socket file left by a crashed instance would block listening.
  QLocalServer::removeServer(name_);
  // UserAccessOption limits the socket to the current user.
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  server_.listen(name_);
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        if (!socket->canReadLine()) return;
        // Invalid JSON gives an empty object, so the handler still runs, with an empty argv and
        // cwd.
        const QJsonObject message = QJsonDocument::fromJson(socket->readLine()).object();
        socket->write("ok\n");
        socket->flush();
        QStringList argv;
        for (const QJsonValue& arg : message.value(QStringLiteral("argv")).toArray()) argv.append(arg.toString());
        if (handler_) handler_(argv, message.value(QStringLiteral("cwd")).toString());
      });
    }
  });
}

void SingleInstance::release() { server_.close(); }

}  // namespace vesklar::host
