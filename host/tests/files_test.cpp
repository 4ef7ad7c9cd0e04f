/*
 * Tests the file helpers against real temporary folders and a FakePlatform: which paths count as
 * openable, how OpenedFiles queues launch, system and second-launch paths and announces them, how
 * a download header becomes a file name and a unique path, and how saving, saving-as and picking a
 * file handle each dialog outcome and folder failure. writeFile creates the parent folders first,
 * and readFile turns a missing file into a marker text.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "fake_platform.h"
#include "files/downloads.h"
#include "files/opened_files.h"

using namespace vesklar::host;
using vesklar::host::testing::FakePlatform;

namespace {

// ASSERT_TRUE in a void helper returns only from the helper, so a failed open skips this write but
// does not stop the calling test.
void writeFile(const QString& path, const QByteArray& bytes = "x") {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  // A missing or unreadable file reads as a marker no test writes, so a comparison fails instead
  // of matching empty contents.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

}  // namespace

TEST(OpenableFiles, ExtensionOnlyWhateverTheCase) {
  const struct {
    const char* path;
    bool openable;
  } cases[] = {
      {"/a/game.pgn", true},  {"/a/GAME.PGN", true},      {"/a/base.CBV", true}, {"/a/pack.zip", true},
      {"/a/notes.txt", false}, {"/a/games.pgn.gz", false}, {"/a/pgn", false},     {"/a/.pgn", false},
      {"/a/dir.pgn/x", false}, {"relative.Pgn", true},     {"/a/game.", false},
  };
  // Only the extension after the last dot counts, case-insensitively: .pgn.gz is refused, pgn and
  // .pgn have no extension, dir.pgn/x ends in x, and a relative path passes because no file system
  // check is made here.
  for (const auto& c : cases) EXPECT_EQ(isOpenable(QString::fromUtf8(c.path)), c.openable) << c.path;
}

TEST(OpenedFilesQueue, LaunchArgumentsSystemOpensAndSecondLaunches) {
  QTemporaryDir dir;
  writeFile(dir.filePath("one.PGN"));
  writeFile(dir.filePath("notes.txt"));
  QDir().mkpath(dir.filePath("folder.pgn"));
  writeFile(dir.filePath("sub/two.cbv"));

  FakePlatform platform;
  OpenedFiles files(platform);

  // An empty argument list neither announces anything nor raises the window.
  files.pushLaunchArguments({});
  EXPECT_TRUE(platform.payloadsOf("files-opened").empty());

  // Launch: regular openable files only; a folder named like a game file is refused here.
  files.pushLaunchArguments({dir.filePath("one.PGN"), dir.filePath("notes.txt"), dir.filePath("folder.pgn"),
                             dir.filePath("missing.pgn")});
  // One announcement covers the whole batch, and the window comes forward with unminimize then
  // focus.
  EXPECT_EQ(platform.payloadsOf("files-opened").size(), 1u);
  EXPECT_EQ(platform.windowCalls, QStringList({"unminimize", "focus"}));

  // Opened by the system: no existence test, the same folder is accepted.
  files.pushSystemOpened({dir.filePath("folder.pgn"), dir.filePath("notes.txt")});
  EXPECT_EQ(files.take(), QStringList({dir.filePath("one.PGN"), dir.filePath("folder.pgn")}));
  EXPECT_TRUE(files.take().isEmpty());

  // A second launch resolves relative paths against its own working directory.
  platform.windowCalls.clear();
  // The first argument is the program and is skipped; one.PGN resolves to sub/one.PGN, which does
  // not exist, so only two.cbv is kept.
  files.handleSecondLaunch({"/usr/bin/vesklar", "two.cbv", "one.PGN"}, dir.filePath("sub"));
  EXPECT_EQ(files.take(), QStringList({dir.filePath("sub/two.cbv")}));
  // The system open and the second launch each added one announcement, three in all.
  EXPECT_EQ(platform.payloadsOf("files-opened").size(), 3u);

  // Nothing to open: the window comes forward and nothing is announced.
  platform.windowCalls.clear();
  files.handleSecondLaunch({"/usr/bin/vesklar"}, dir.path());
  EXPECT_EQ(platform.payloadsOf("files-opened").size(), 3u);
  EXPECT_EQ(platform.windowCalls, QStringList({"unminimize", "focus"}));
}

TEST(DownloadNames, HeaderRules) {
  const struct {
    std::optional<QByteArray> header;
    const char* name;
  } cases[] = {
      {std::nullopt, "vesklar"},
      {QByteArray("partida.pgn"), "partida.pgn"},
      {QByteArray("Carlsen%20-%20Nepo%20(2021).pgn"), "Carlsen - Nepo (2021).pgn"},
      {QByteArray("a%2Fb%3Ac.pgn"), "a_b_c.pgn"},
      {QByteArray("%C3%A0lies.pgn"), "\xC3\xA0lies.pgn"},
      {QByteArray("100%.pgn"), "100%.pgn"},
      {QByteArray("50%zz.pgn"), "50%zz.pgn"},
      {QByteArray(" . . "), "vesklar"},
      {QByteArray("...hidden.pgn"), "hidden.pgn"},
      {QByteArray(" . .x.pgn"), "x.pgn"},  // one pass would leave ". .x.pgn" behind
      {QByteArray("%2E%2E%2Fetc%2Fpasswd"), "_etc_passwd"},
      {QByteArray("tab\there.pgn"), "tab_here.pgn"},
      {QByteArray("a%00b%7F.pgn"), "a_b_.pgn"},
      {QByteArray("bad\xC3\xA0.pgn"), "vesklar"},  // a raw byte outside visible ASCII
      {QByteArray("%FF.pgn"), "\xEF\xBF\xBD.pgn"},
      {QByteArray("q?\"*<>|\\.pgn"), "q_______.pgn"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(downloadFileName(c.header), QString::fromUtf8(c.name)) << (c.header ? c.header->constData() : "(none)");
  }
}

TEST(DownloadNames, UniqueInFolder) {
  QTemporaryDir dir;
  writeFile(dir.filePath("game.pgn"));
  writeFile(dir.filePath("game (2).pgn"));
  writeFile(dir.filePath("README"));
  writeFile(dir.filePath(".profile"));
  writeFile(dir.filePath("a.tar.gz"));
  // Numbering starts at (2) and skips taken numbers, here reaching (3); the number goes before the
  // last extension only, so a.tar.gz becomes a.tar (2).gz, while a name with no dot or only a
  // leading dot gets it at the end, and a free name comes back unchanged.
  EXPECT_EQ(uniqueNameIn(dir.path(), "game.pgn"), dir.filePath("game (3).pgn"));
  EXPECT_EQ(uniqueNameIn(dir.path(), "README"), dir.filePath("README (2)"));
  EXPECT_EQ(uniqueNameIn(dir.path(), ".profile"), dir.filePath(".profile (2)"));
  EXPECT_EQ(uniqueNameIn(dir.path(), "a.tar.gz"), dir.filePath("a.tar (2).gz"));
  EXPECT_EQ(uniqueNameIn(dir.path(), "new.pgn"), dir.filePath("new.pgn"));
}

TEST(SaveDownload, IntoDownloadsUnderAUniqueName) {
  QTemporaryDir home;
  FakePlatform platform;
  platform.downloads = Expected<QString>::ok(home.filePath("Downloads"));
  writeFile(home.filePath("Downloads/game.pgn"), "old");

  // An existing file is never overwritten: the save takes the next free name and the old contents
  // stay.
  const auto saved = saveDownload(platform, QByteArray("1. e4 *"), QByteArray("game.pgn"));
  ASSERT_TRUE(saved) << saved.error.toStdString();
  EXPECT_EQ(*saved.value, home.filePath("Downloads/game (2).pgn"));
  EXPECT_EQ(readFile(*saved.value), "1. e4 *");
  EXPECT_EQ(readFile(home.filePath("Downloads/game.pgn")), "old");

  // No Downloads folder: Documents, created when missing.
  platform.downloads = Expected<QString>::fail("none");
  platform.documents = Expected<QString>::ok(home.filePath("Docs/deep"));
  // Without a downloads folder the documents folder is used and created with its missing parents,
  // and a missing header gives the name vesklar.
  EXPECT_EQ(*saveDownload(platform, QByteArray("x"), std::nullopt).value, home.filePath("Docs/deep/vesklar"));

  const struct {
    std::function<void(FakePlatform&)> setUp;
    std::optional<QByteArray> body;
    const char* error;
  } failures[] = {
      {[](FakePlatform&) {}, std::nullopt, "el contingut del fitxer no ha arribat en binari"},
      {[](FakePlatform& p) { p.documents = Expected<QString>::fail("cap carpeta"); }, QByteArray("x"),
       "no trobo la carpeta de baixades: cap carpeta"},
  };
  // A missing body is refused with the not-binary error; when both folders fail, the documents
  // error is the one reported.
  for (const auto& f : failures) {
    FakePlatform p;
    p.downloads = Expected<QString>::fail("none");
    p.documents = Expected<QString>::ok(home.filePath("Docs"));
    f.setUp(p);
    EXPECT_EQ(saveDownload(p, f.body, QByteArray("a.pgn")).error.toStdString(), f.error);
  }
  // A folder that cannot be created (a file stands in the way).
  writeFile(home.filePath("blocker"));
  platform.documents = Expected<QString>::ok(home.filePath("blocker/sub"));
  // The folder cannot be made because a regular file occupies a parent path, and the error starts
  // with the create-folder prefix.
  EXPECT_TRUE(saveDownload(platform, QByteArray("x"), std::nullopt).error.startsWith("no puc crear la carpeta: "));
}

TEST(SaveDownloadAs, DialogOutcomes) {
  QTemporaryDir home;
  FakePlatform platform;

  platform.nextDialogAnswer = {DialogAnswer::Kind::Cancelled, {}, {}};
  // Cancel succeeds with an empty optional; the dialog gets the decoded header name and the
  // extension without its dot.
  const auto cancelled = saveDownloadAs(platform, QByteArray("x"), QByteArray("my%20game.pgn"));
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(*cancelled.value);
  EXPECT_EQ(platform.dialogCalls, QStringList({"save my game.pgn [pgn]"}));

  writeFile(home.filePath("chosen.pgn"), "previous contents that are longer");
  platform.nextDialogAnswer = {DialogAnswer::Kind::Chosen, home.filePath("chosen.pgn"), {}};
  // Save-as overwrites the chosen file and truncates it, so the longer old contents leave nothing
  // behind.
  const auto saved = saveDownloadAs(platform, QByteArray("new"), QByteArray("x.pgn"));
  EXPECT_EQ(**saved.value, home.filePath("chosen.pgn"));
  EXPECT_EQ(readFile(home.filePath("chosen.pgn")), "new");

  const struct {
    DialogAnswer answer;
    std::optional<QByteArray> body;
    const char* error;
  } failures[] = {
      {{DialogAnswer::Kind::Chosen, {}, {}}, std::nullopt, "el contingut del fitxer no ha arribat en binari"},
      {{DialogAnswer::Kind::Failed, {}, "no display"}, QByteArray("x"), "no s'ha pogut obrir el diàleg: no display"},
      {{DialogAnswer::Kind::Chosen, {}, "smb://x no és un camí local"}, QByteArray("x"),
       "camí no vàlid: smb://x no és un camí local"},
  };
  // A Chosen answer carrying an error text is reported as an invalid path, and a Failed answer
  // reports the dialog error.
  for (const auto& f : failures) {
    platform.nextDialogAnswer = f.answer;
    EXPECT_EQ(saveDownloadAs(platform, f.body, QByteArray("a")).error.toStdString(), f.error);
  }
  // A path into a folder that does not exist fails with the save prefix.
  platform.nextDialogAnswer = {DialogAnswer::Kind::Chosen, home.filePath("no/such/folder/x.pgn"), {}};
  EXPECT_TRUE(saveDownloadAs(platform, QByteArray("x"), QByteArray("a")).error.startsWith("no puc desar el fitxer: "));
}

TEST(PickFile, ApplicationBundlesStandForTheirOneProgram) {
  QTemporaryDir dir;
  writeFile(dir.filePath("One.app/Contents/MacOS/engine"));
  writeFile(dir.filePath("Two.app/Contents/MacOS/a"));
  writeFile(dir.filePath("Two.app/Contents/MacOS/b"));
  QDir().mkpath(dir.filePath("Empty.app"));
  writeFile(dir.filePath("stockfish"));
  const struct {
    const char* chosen;
    const char* answer;
  } cases[] = {
      {"One.app", "One.app/Contents/MacOS/engine"},
      {"Two.app", "Two.app"},
      {"Empty.app", "Empty.app"},
      {"stockfish", "stockfish"},
  };
  FakePlatform platform;
  // A chosen .app bundle is replaced by its one program under Contents/MacOS; a bundle with two
  // programs, an empty bundle and a plain file are returned as chosen.
  for (const auto& c : cases) {
    platform.nextDialogAnswer = {DialogAnswer::Kind::Chosen, dir.filePath(c.chosen), {}};
    const auto picked = pickFile(platform, "Motor");
    ASSERT_TRUE(picked && *picked.value) << c.chosen;
    EXPECT_EQ(**picked.value, dir.filePath(c.answer));
  }
  // Each pick logs its title; a cancel gives an empty optional even with an empty title.
  EXPECT_EQ(platform.dialogCalls.front(), "open Motor");
  platform.nextDialogAnswer = {DialogAnswer::Kind::Cancelled, {}, {}};
  EXPECT_FALSE(*pickFile(platform, {}).value);
}
