/*
 * Unpacks an update zip into a folder and swaps that folder with the installed one. extractArchive
 * reads the archive from memory and refuses absolute, backslash and ".." names as well as symlink
 * entries. It writes each file only where nothing exists yet and applies stored Unix permission
 * bits. replaceInstalled uses renameat2's atomic exchange where available. Otherwise it moves the
 * install aside to ".old", moves the replacement in, and renames the old one back if that second
 * move fails.
 */
#include "updates/install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <zip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <memory>

namespace vesklar::host {
namespace {

QString zipErrorText(zip_error_t* error) { return QString::fromUtf8(zip_error_strerror(error)); }

// Any ".." segment is refused, even in the middle as in "a/../b", while names such as "a/./b"
// pass.
bool isSafeEntryName(const QString& name) {
  if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) return false;
  for (const QString& part : name.split(QLatin1Char('/'))) {
    if (part == u"..") return false;
  }
  return true;
}

}  // namespace

std::optional<QString> extractArchive(const QByteArray& bytes, const QString& folder) {
  zip_error_t error;
  zip_error_init(&error);
  // With freep 0 libzip does not take ownership of bytes, so the caller's array must outlive the
  // archive.
  zip_source_t* source = zip_source_buffer_create(bytes.constData(), bytes.size(), 0, &error);
  if (!source) return QStringLiteral("el paquet no és un arxiu zip: ") + zipErrorText(&error);
  // ZIP_CHECKCONS adds consistency checks when opening. If the open fails, the source was not
  // taken over and is freed here.
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!archive) {
    zip_source_free(source);
    return QStringLiteral("el paquet no és un arxiu zip: ") + zipErrorText(&error);
  }
  // zip_discard closes the read-only archive without writing and releases its source.
  std::unique_ptr<zip_t, decltype(&zip_discard)> guard(archive, &zip_discard);

  if (!QDir().mkpath(folder)) return QStringLiteral("no puc crear la carpeta: ") + folder;
  const QDir root(folder);
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const QString name = QString::fromUtf8(zip_get_name(archive, i, ZIP_FL_ENC_GUESS));
    if (!isSafeEntryName(name)) return QStringLiteral("el paquet conté un camí no permès: ") + name;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive, i, 0, &system, &attributes);
    // Only entries made on Unix carry a mode. Others get 0, which neither marks a link nor
    // triggers a chmod.
    const mode_t mode = system == ZIP_OPSYS_UNIX ? mode_t(attributes >> 16) : mode_t(0);
    if (S_ISLNK(mode)) return QStringLiteral("el paquet conté un enllaç: ") + name;
    const QString target = root.filePath(name);
    // A trailing slash marks a directory entry, which is created and has no contents to copy.
    if (name.endsWith(QLatin1Char('/'))) {
      if (!QDir().mkpath(target)) return QStringLiteral("no puc crear la carpeta: ") + target;
      continue;
    }
    // The parent folder is created here because a file entry may come without a preceding
    // directory entry.
    QDir().mkpath(QFileInfo(target).absolutePath());
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> in(zip_fopen_index(archive, i, 0), &zip_fclose);
    if (!in) return QStringLiteral("no puc llegir ") + name + QStringLiteral(" del paquet");
    QFile out(target);
    // NewOnly fails if the target exists, so a repeated name in the archive is an error rather
    // than an overwrite.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return QStringLiteral("no puc escriure ") + target;
    char buffer[65536];
    zip_int64_t n;
    while ((n = zip_fread(in.get(), buffer, sizeof buffer)) > 0) {
      if (out.write(buffer, n) != n) return QStringLiteral("no puc escriure ") + target;
    }
    // A negative read means the entry's data could not be decompressed.
    if (n < 0) return QStringLiteral("el paquet està malmès: ") + name;
    out.close();
    // Only the permission bits are applied. For example, 0100755 gives chmod 0755, while a mode
    // without permission bits keeps the default permissions.
    if (mode & 0777) ::chmod(QFile::encodeName(target).constData(), mode & 0777);
  }
  return std::nullopt;
}

std::optional<QString> replaceInstalled(const QString& installed, const QString& replacement) {
  const QByteArray from = QFile::encodeName(replacement), to = QFile::encodeName(installed);
#ifdef RENAME_EXCHANGE
  // Both names keep existing throughout: the swap either happens whole or not at all.
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
    // After the exchange the replacement path holds the former install, so removing it clears the
    // old version.
    QDir(replacement).removeRecursively();
    return std::nullopt;
  }
  // EINVAL or ENOSYS means the exchange is unsupported here, so the code falls through to the
  // two-rename path, and any other error is reported.
  if (errno != EINVAL && errno != ENOSYS) {
    return QStringLiteral("no puc substituir l'aplicació: ") + QString::fromLocal8Bit(std::strerror(errno));
  }
#endif
  // A leftover ".old" is cleared first so the rename aside does not fail on an existing folder.
  const QString old = installed + QStringLiteral(".old");
  QDir(old).removeRecursively();
  if (!QDir().rename(installed, old)) return QStringLiteral("no puc apartar l'aplicació instal·lada: ") + installed;
  if (!QDir().rename(replacement, installed)) {
    // The old install is moved back, so a failed swap leaves the application where it was.
    QDir().rename(old, installed);
    return QStringLiteral("no puc posar la nova versió al seu lloc: ") + installed;
  }
  QDir(old).removeRecursively();
  return std::nullopt;
}

}  // namespace vesklar::host
