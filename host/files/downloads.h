#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "platform/platform.h"

namespace vesklar::host {

// The file name a save request asks for, from its percent-encoded x-filename header: never a path,
// never hidden, never empty ("vesklar" then).
QString downloadFileName(const std::optional<QByteArray>& header);

// The first of "name", "stem (2).ext", "stem (3).ext", ... that does not exist in the folder.
QString uniqueNameIn(const QString& folder, const QString& name);

// save_download: into Downloads (else Documents) under a unique name; answers the path written.
Expected<QString> saveDownload(Platform& platform, const std::optional<QByteArray>& body,
                               const std::optional<QByteArray>& fileNameHeader);

// save_download_as: after a save dialog; answers the path written, or nothing when cancelled.
Expected<std::optional<QString>> saveDownloadAs(Platform& platform, const std::optional<QByteArray>& body,
                                                const std::optional<QByteArray>& fileNameHeader);

// pick_file: an open dialog for one file; an application bundle with one program answers that program.
Expected<std::optional<QString>> pickFile(Platform& platform, const QString& title);

}  // namespace vesklar::host
