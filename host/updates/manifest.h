#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/platform.h"

namespace vesklar::host {

// What an update endpoint announces for this platform.
struct UpdateManifest {
  QString version;
  QString notes;
  QString pubDate;
  QString url;
  QString signature;
};

// Reads a manifest and picks the package of `platformKey` ("linux-x86_64", "darwin-aarch64", ...).
Expected<UpdateManifest> parseUpdateManifest(const QByteArray& json, const QString& platformKey);

// Negative, zero or positive as a is older, equal or newer than b (semantic versions, "v" allowed).
// Nothing when either is not a version.
std::optional<int> compareVersions(const QString& a, const QString& b);

// The endpoints with {{target}} and {{arch}} filled in.
QStringList updateEndpoints(const QString& base, const QString& target, const QString& arch);

}  // namespace vesklar::host
