/*
 * Keeps the files the interface can open and queues them for it. Launch arguments, system requests
 * and second launches are all filtered with isOpenable and plainPath before push. push appends
 * under the mutex, sends the page a files-opened event and raises the window; the page then
 * collects the queue with take.
 */
#include "files/opened_files.h"

#include <QDir>
#include <QFileInfo>

namespace vesklar::host {
namespace {

// Launch paths must also name an existing regular file, so folders and missing paths are dropped.
QStringList openableRegularFiles(const QStringList& paths) {
  QStringList kept;
  for (const QString& path : paths) {
    if (QFileInfo(path).isFile() && isOpenable(path)) kept.append(plainPath(path));
  }
  return kept;
}

}  // namespace

QString plainPath(const QString& path) {
#ifdef Q_OS_WIN
  const QString verbatimUnc = QStringLiteral("\\\\?\\UNC\\");
  const QString verbatim = QStringLiteral("\\\\?\\");
  // The UNC form is tested first because it also starts with the plain verbatim prefix:
  // "\\?\UNC\srv\share\a.pgn" becomes "\\srv\share\a.pgn", and "\\?\C:\a.pgn" becomes "C:\a.pgn".
  if (path.startsWith(verbatimUnc)) return QStringLiteral("\\\\") + path.mid(verbatimUnc.size());
  if (path.startsWith(verbatim)) return path.mid(verbatim.size());
#endif
  return path;
}

bool isOpenable(const QString& path) {
  const QString name = path.section(QLatin1Char('/'), -1);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // A leading full stop starts a hidden name, not an extension.
  if (dot <= 0) return false;
  QString extension = name.mid(dot + 1);
  for (QChar& c : extension) {
    // Only ASCII characters are lowered, so "GAME.PGN" matches.
    if (c.unicode() < 128) c = c.toLower();
  }
  return extension == u"pgn" || extension == u"cbv" || extension == u"zip";
}

void OpenedFiles::push(const QStringList& paths) {
  if (paths.isEmpty()) return;
  {
    std::lock_guard lock(mutex_);
    paths_.append(paths);
  }
  // The event goes out after the lock is released and carries no data; the page has to call take
  // to get the paths.
  platform_.emitEvent(QStringLiteral("files-opened"), QJsonValue());
  if (platform_.hasWindow()) {
    platform_.unminimize();
    platform_.focus();
  }
}

QStringList OpenedFiles::take() {
  std::lock_guard lock(mutex_);
  QStringList taken;
  // The swap empties the queue, so each path is handed out only once.
  taken.swap(paths_);
  return taken;
}

void OpenedFiles::pushLaunchArguments(const QStringList& args) { push(openableRegularFiles(args)); }

void OpenedFiles::pushSystemOpened(const QStringList& paths) {
  QStringList kept;
  for (const QString& path : paths) {
    if (isOpenable(path)) kept.append(plainPath(path));
  }
  push(kept);
}

void OpenedFiles::handleSecondLaunch(const QStringList& argv, const QString& workingDirectory) {
  QStringList resolved;
  const QDir base(workingDirectory);
  for (qsizetype i = 1; i < argv.size(); ++i) {
    resolved.append(QDir::cleanPath(base.absoluteFilePath(argv[i])));
  }
  const QStringList kept = openableRegularFiles(resolved);
  if (!kept.isEmpty()) {
    push(kept);
  } else if (platform_.hasWindow()) {
    platform_.unminimize();
    platform_.focus();
  }
}

}  // namespace vesklar::host
