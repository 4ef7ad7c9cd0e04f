/*
 * Drives the update flow. check reads the manifests and, when one announces a newer version,
 * stores it as the pending update. downloadAndInstall works from that stored manifest, so check
 * must have found an update first. The download reports updater-progress events; the package is
 * then verified with the configured minisign key, unpacked into a staging folder beside the
 * installed copy, and swapped in after the backend is stopped. mutex_ guards only pending_;
 * network and disk work run on a snapshot, outside the lock.
 */
#include "updates/updater.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QUuid>

#include "updates/install.h"
#include "updates/minisign.h"

namespace vesklar::host {
namespace {

void emitProgress(Platform& platform, const char* event, const QJsonObject& data) {
  // Events carry a data member only when it has content; Finished is sent without one.
  QJsonObject payload{{QStringLiteral("event"), QLatin1String(event)}};
  if (!data.isEmpty()) payload.insert(QStringLiteral("data"), data);
  platform.emitEvent(QStringLiteral("updater-progress"), payload);
}

}  // namespace

Expected<std::optional<QJsonObject>> Updater::check() {
  using Result = Expected<std::optional<QJsonObject>>;
  // Example: target darwin and arch aarch64 give the platform key darwin-aarch64, which picks the
  // package.
  const QString platformKey = config_.target + QLatin1Char('-') + config_.arch;
  // Each failed endpoint overwrites this, so the error returned is that of the last endpoint
  // tried.
  QString lastError = QStringLiteral("cap adreça d'actualització configurada");
  for (const QString& endpoint : updateEndpoints(config_.endpointBase, config_.target, config_.arch)) {
    const Expected<QByteArray> body = platform_.httpGet(endpoint, nullptr);
    if (!body) {
      lastError = body.error;
      // A failure moves on to the next endpoint. The first endpoint that yields a manifest decides
      // the answer, whether it is newer or not.
      continue;
    }
    const Expected<UpdateManifest> manifest = parseUpdateManifest(*body.value, platformKey);
    if (!manifest) {
      lastError = manifest.error;
      continue;
    }
    const auto order = compareVersions(manifest.value->version, config_.currentVersion);
    std::lock_guard lock(mutex_);
    // A version that cannot be compared counts as no update. An older or equal one also clears any
    // earlier pending update.
    if (!order || *order <= 0) {
      pending_.reset();
      return Result::ok(std::nullopt);
    }
    pending_ = *manifest.value;
    return Result::ok(QJsonObject{{QStringLiteral("version"), manifest.value->version},
                                  {QStringLiteral("body"), manifest.value->notes},
                                  {QStringLiteral("date"), manifest.value->pubDate},
                                  {QStringLiteral("currentVersion"), config_.currentVersion}});
  }
  return Result::fail(QStringLiteral("no s'ha pogut comprovar les actualitzacions: ") + lastError);
}

std::optional<QString> Updater::downloadAndInstall(const std::function<void()>& stopBackend) {
  std::optional<UpdateManifest> update;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock, so a concurrent check may replace pending_ while this download
    // continues with its own copy.
    update = pending_;
  }
  if (!update) return QStringLiteral("no hi ha cap actualització pendent");
  const auto key = parseMinisignPublicKey(config_.publicKey);
  if (!key) return QStringLiteral("la clau pública d'actualització no és vàlida");

  DownloadProgress progress;
  // The lambdas capture by reference and are used only during the httpGet call below, while this
  // frame is alive.
  progress.started = [&](std::optional<qint64> length) {
    QJsonObject data;
    // An unknown content length is sent as JSON null.
    data.insert(QStringLiteral("contentLength"), length ? QJsonValue(double(*length)) : QJsonValue());
    emitProgress(platform_, "Started", data);
  };
  progress.chunk = [&](qint64 chunk) {
    emitProgress(platform_, "Progress", QJsonObject{{QStringLiteral("chunkLength"), double(chunk)}});
  };
  const Expected<QByteArray> package = platform_.httpGet(update->url, &progress);
  if (!package) return QStringLiteral("no s'ha pogut baixar l'actualització: ") + package.error;
  emitProgress(platform_, "Finished", {});
  // The downloaded bytes are verified before anything is written to disk.
  if (const auto bad = verifyMinisign(*key, update->signature, *package.value)) {
    return QStringLiteral("l'actualització no és de confiança: ") + *bad;
  }

  // Unpacked beside the installed copy (same file system), so the swap is a rename.
  const QString installed = QDir::cleanPath(config_.installedPath);
  // Example: installed path /opt/app gives a staging folder like /opt/app.update-1a2b3c4d, from
  // the first 8 hex digits of a random UUID. extractArchive needs a folder that does not exist
  // yet.
  const QString staging = installed + QStringLiteral(".update-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
  if (const auto error = extractArchive(*package.value, staging)) {
    // The partly unpacked folder is removed so a failed attempt leaves nothing beside the
    // installed copy.
    QDir(staging).removeRecursively();
    return QStringLiteral("no s'ha pogut instal·lar l'actualització: ") + *error;
  }
  // The backend is stopped only after the package is verified and unpacked, so any earlier failure
  // leaves it running.
  stopBackend();
  if (const auto error = replaceInstalled(installed, staging)) {
    QDir(staging).removeRecursively();
    return QStringLiteral("no s'ha pogut instal·lar l'actualització: ") + *error;
  }
  std::lock_guard lock(mutex_);
  // Cleared only after a successful swap; every earlier failure keeps the update pending for
  // another attempt.
  pending_.reset();
  return std::nullopt;
}

}  // namespace vesklar::host
