/*
 * Saves bytes received from the interface as files, and runs the open dialog. Both save paths
 * first require a body and turn the name header into a single file name with no folder part.
 * saveDownload then creates a new file in the downloads folder (documents as a fallback) under the
 * first free name. saveDownloadAs writes wherever the save dialog points. Every answered path goes
 * through plainPath.
 */
#include "files/downloads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "files/opened_files.h"

namespace vesklar::host {
namespace {

const QString kNotBinary = QStringLiteral("el contingut del fitxer no ha arribat en binari");
const QString kFallbackName = QStringLiteral("vesklar");

// The value of one hexadecimal digit in either case, or -1 for any other character.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes each % followed by two hexadecimal digits and copies any other percent sign as it is:
// "100%zz" stays unchanged, and "a%2Fb" becomes "a/b", whose slash tidyName later replaces.
QByteArray percentDecode(const QByteArray& in) {
  QByteArray out;
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      const int high = hexValue(in[i + 1]), low = hexValue(in[i + 2]);
      if (high >= 0 && low >= 0) {
        out.append(char(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.append(in[i]);
  }
  return out;
}

// C0 controls, DEL, C1 controls and the characters Windows refuses in file names, both slashes
// included, so a name can never lead into another folder.
bool isForbidden(QChar c) {
  const char16_t u = c.unicode();
  if (u <= 0x1F || (u >= 0x7F && u <= 0x9F)) return true;
  return QStringView(u"\"*/:<>?\\|").contains(c);
}

// One pass of the name rules after decoding: forbidden characters, outer white space, leading dots.
QString tidyName(const QString& name) {
  QString tidy = name;
  for (QChar& c : tidy) {
    if (isForbidden(c)) c = QLatin1Char('_');
  }
  tidy = tidy.trimmed();
  qsizetype dots = 0;
  while (dots < tidy.size() && tidy[dots] == QLatin1Char('.')) ++dots;
  return tidy.mid(dots);
}

// Fails only when the body did not arrive as bytes; a name is derived even when the header is
// absent.
Expected<QString> checkedName(const std::optional<QByteArray>& body, const std::optional<QByteArray>& header) {
  if (!body) return Expected<QString>::fail(kNotBinary);
  return Expected<QString>::ok(downloadFileName(header));
}

// A short write counts as a failure and is answered with the device's error text.
std::optional<QString> writeWhole(QFileDevice& file, const QByteArray& bytes) {
  if (file.write(bytes) != bytes.size()) return file.errorString();
  return std::nullopt;
}

}  // namespace

QString downloadFileName(const std::optional<QByteArray>& header) {
  QString name;
  if (header) {
    // A single byte outside printable ASCII (tab excepted) discards the whole header, which leaves
    // the fallback name.
    bool visible = true;
    for (char c : *header) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) visible = false;
    }
    if (visible) name = QString::fromUtf8(percentDecode(*header));
  }
  // Repeated until stable: a single pass can leave a name such as " . .x" starting with a full stop.
  for (QString next = tidyName(name); next != name; next = tidyName(name)) name = next;
  // Example: "%2E%2Ehidden" decodes to "..hidden" and is tidied to "hidden". A header that decodes
  // only to dots and spaces ends empty and gets the fallback name.
  return name.isEmpty() ? kFallbackName : name;
}

QString uniqueNameIn(const QString& folder, const QString& name) {
  const QDir dir(folder);
  // Only a dot after the first character splits off an extension, so ".profile" stays whole as the
  // stem and "a.tar.gz" becomes "a.tar (2).gz".
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString stem = dot > 0 ? name.left(dot) : name;
  const QString extension = dot > 0 ? name.mid(dot) : QString();
  QString candidate = name;
  for (int n = 2; QFileInfo::exists(dir.filePath(candidate)); ++n) {
    candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
  }
  return dir.filePath(candidate);
}

Expected<QString> saveDownload(Platform& platform, const std::optional<QByteArray>& body,
                               const std::optional<QByteArray>& fileNameHeader) {
  const auto name = checkedName(body, fileNameHeader);
  if (!name) return name;
  auto folder = platform.downloadsDir();
  // If the documents lookup also fails, its error is the one reported.
  if (!folder) folder = platform.documentsDir();
  if (!folder) return Expected<QString>::fail(QStringLiteral("no trobo la carpeta de baixades: ") + folder.error);
  if (!QDir().mkpath(*folder.value)) {
    return Expected<QString>::fail(QStringLiteral("no puc crear la carpeta: ") + *folder.value);
  }
  // NewOnly so that a file appearing between the name check and the write is never overwritten.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QString path = uniqueNameIn(*folder.value, *name.value);
    QFile file(path);
    // If the open failed because the name was taken in the meantime, the next pass calls
    // uniqueNameIn again to pick a later number; any other open failure ends the save at once.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      if (QFileInfo::exists(path)) continue;
      return Expected<QString>::fail(QStringLiteral("no puc desar el fitxer: ") + file.errorString());
    }
    if (const auto error = writeWhole(file, *body)) {
      // Removes the partial file, so a failed save leaves nothing behind.
      file.remove();
      return Expected<QString>::fail(QStringLiteral("no puc desar el fitxer: ") + *error);
    }
    return Expected<QString>::ok(plainPath(path));
  }
  return Expected<QString>::fail(QStringLiteral("no puc desar el fitxer: massa fitxers amb aquest nom"));
}

Expected<std::optional<QString>> saveDownloadAs(Platform& platform, const std::optional<QByteArray>& body,
                                                const std::optional<QByteArray>& fileNameHeader) {
  using Result = Expected<std::optional<QString>>;
  const auto name = checkedName(body, fileNameHeader);
  if (!name) return Result::fail(name.error);
  const qsizetype dot = name.value->lastIndexOf(QLatin1Char('.'));
  // The dialog gets the extension without its dot; a name without a dot gives an empty extension.
  const QString extension = dot >= 0 ? name.value->mid(dot + 1) : QString();
  const DialogAnswer answer = platform.saveFileDialog(*name.value, extension);
  if (answer.kind == DialogAnswer::Kind::Failed) {
    return Result::fail(QStringLiteral("no s'ha pogut obrir el diàleg: ") + answer.error);
  }
  if (answer.kind == DialogAnswer::Kind::Cancelled) return Result::ok(std::nullopt);
  // The dialog can answer with a path and still report a problem with it; that counts as a
  // failure, not as a cancellation.
  if (!answer.error.isEmpty()) return Result::fail(QStringLiteral("camí no vàlid: ") + answer.error);
  // Written beside and renamed over, so a failed write never destroys the file being replaced.
  QSaveFile file(answer.path);
  if (!file.open(QIODevice::WriteOnly)) {
    return Result::fail(QStringLiteral("no puc desar el fitxer: ") + file.errorString());
  }
  if (const auto error = writeWhole(file, *body)) {
    // Discards the temporary copy, so a file already at that path keeps its contents.
    file.cancelWriting();
    return Result::fail(QStringLiteral("no puc desar el fitxer: ") + *error);
  }
  if (!file.commit()) return Result::fail(QStringLiteral("no puc desar el fitxer: ") + file.errorString());
  return Result::ok(plainPath(answer.path));
}

Expected<std::optional<QString>> pickFile(Platform& platform, const QString& title) {
  using Result = Expected<std::optional<QString>>;
  const DialogAnswer answer = platform.openFileDialog(title);
  if (answer.kind == DialogAnswer::Kind::Failed) {
    return Result::fail(QStringLiteral("no s'ha pogut obrir el diàleg: ") + answer.error);
  }
  if (answer.kind == DialogAnswer::Kind::Cancelled) return Result::ok(std::nullopt);
  if (!answer.error.isEmpty()) return Result::fail(QStringLiteral("camí no vàlid: ") + answer.error);
  QString chosen = answer.path;
  const QFileInfo info(chosen);
  if (info.isDir() && info.suffix() == u"app") {
    // An application bundle stands for its one program.
    const QDir programs(chosen + QStringLiteral("/Contents/MacOS"));
    const QStringList entries = programs.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Hidden and system entries are counted too, so any second entry leaves the bundle path itself
    // as the answer.
    if (programs.exists() && entries.size() == 1) chosen = programs.filePath(entries.front());
  }
  return Result::ok(plainPath(chosen));
}

}  // namespace vesklar::host
