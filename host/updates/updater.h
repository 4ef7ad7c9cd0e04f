#pragma once

#include <QJsonObject>
#include <QString>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/platform.h"
#include "updates/manifest.h"

namespace vesklar::host {

struct UpdaterConfig {
  QString endpointBase;   // the update server; endpoints are under /downloads/
  QString publicKey;      // minisign public key, two-line text form base64-encoded
  QString currentVersion;
  QString target;         // linux, darwin, windows
  QString arch;           // x86_64, aarch64
  QString installedPath;  // the folder (or bundle) an update replaces
};

// Finds, checks, downloads and installs updates. One pending update at a time.
class Updater {
 public:
  Updater(Platform& platform, UpdaterConfig config) : platform_(platform), config_(std::move(config)) {}

  // plugin:updater|check: {version, body, date, currentVersion} of a newer version, or nothing.
  Expected<std::optional<QJsonObject>> check();

  // plugin:updater|download_and_install: downloads the pending package with `updater-progress`
  // events, verifies its signature, stops the local server through `stopBackend`, and replaces the
  // installed application. Answers the error; nothing is replaced on any failure before the swap.
  std::optional<QString> downloadAndInstall(const std::function<void()>& stopBackend);

 private:
  Platform& platform_;
  UpdaterConfig config_;
  std::mutex mutex_;
  std::optional<UpdateManifest> pending_;
};

}  // namespace vesklar::host
