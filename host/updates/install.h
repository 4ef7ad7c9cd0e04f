#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace vesklar::host {

// Unpacks a zip archive into `folder` (which must not exist yet), keeping Unix permissions. Entries
// that would land outside the folder, and links, refuse the whole archive. Answers the error.
std::optional<QString> extractArchive(const QByteArray& zip, const QString& folder);

// Puts `replacement` in the place of `installed` in one step where the system allows it, then removes
// the old copy. On failure the installed application is left as it was. Answers the error.
std::optional<QString> replaceInstalled(const QString& installed, const QString& replacement);

}  // namespace vesklar::host
