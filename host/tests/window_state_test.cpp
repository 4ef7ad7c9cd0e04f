/*
 * Tests window geometry persistence. serializeWinState and parseWinState handle the JSON file, and
 * chooseMonitor and clampToMonitor put a saved rectangle back on a display. restoreWinState and
 * saveWinState drive FakePlatform. Restoring resizes, then moves, then maximises. Saving writes
 * the position and size divided by the scale factor, and it keeps the earlier normal geometry when
 * the window is maximised.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "fake_platform.h"
#include "window/win_state.h"

using namespace vesklar::host;
using vesklar::host::testing::FakePlatform;

namespace {

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

}  // namespace

TEST(WindowStateFile, ReadsAndWrites) {
  // Every number is written as a double with ".0", in the key order x, y, w, h, maximized.
  EXPECT_EQ(serializeWinState({10, 20.5, 1280, 860, false}),
            "{\"x\":10.0,\"y\":20.5,\"w\":1280.0,\"h\":860.0,\"maximized\":false}");
  const auto integers = parseWinState("{\"x\":10,\"y\":20,\"w\":1280,\"h\":860,\"maximized\":true}");
  ASSERT_TRUE(integers);
  EXPECT_EQ(integers->w, 1280);
  EXPECT_TRUE(integers->maximized);
  // The refused inputs are empty text, an array, a missing maximized, a string coordinate, a
  // number for the boolean, and inf, which is not valid JSON.
  for (const char* bad : {"", "[]", "{\"x\":1,\"y\":2,\"w\":3,\"h\":4}", "{\"x\":\"1\",\"y\":2,\"w\":3,\"h\":4,\"maximized\":false}",
                          "{\"x\":1,\"y\":2,\"w\":3,\"h\":4,\"maximized\":1}", "{\"x\":inf}"}) {
    EXPECT_FALSE(parseWinState(bad)) << bad;
  }
}

TEST(WindowStateRestore, ClampsToTheMonitorHoldingTheCentre) {
  // The first display is 2880 by 1800 at factor 2, giving 1440 by 900 of room at its origin. The
  // second is 1920 by 1080 at factor 1, with origin x 2880.
  const std::vector<Monitor> monitors = {{0, 0, 2880, 1800, 2}, {2880, 0, 1920, 1080, 1}};
  const Monitor primary = monitors[0];
  const struct {
    const char* name;
    WinState saved;
    WinState expected;
  } cases[] = {
      {"fits", {100, 100, 1000, 700, false}, {100, 100, 1000, 700, false}},
      {"wider than the display", {200, 0, 3000, 700, false}, {0, 0, 1440, 700, false}},
      {"too small", {100, 100, 400, 300, true}, {100, 100, 900, 500, true}},
      {"on the second display, held inside it", {4000, 100, 1000, 700, false}, {3800, 100, 1000, 700, false}},
      {"display gone: primary, moved inside", {9000, 5000, 1000, 700, false}, {440, 200, 1000, 700, false}},
      {"off the top-left", {-500, -300, 1000, 700, false}, {0, 0, 1000, 700, false}},
  };
  // For example, {4000,100,1000,700} has its centre at (4500,450), inside the second display. Its
  // right edge of 5000 passes 2880+1920=4800, so x becomes 3800. With the display gone,
  // {9000,5000,...} falls back to the primary and is moved to 1440-1000=440 and 900-700=200.
  for (const auto& c : cases) {
    const auto monitor = chooseMonitor(c.saved, monitors, primary);
    ASSERT_TRUE(monitor) << c.name;
    const WinState got = clampToMonitor(c.saved, *monitor);
    EXPECT_EQ(got.x, c.expected.x) << c.name;
    EXPECT_EQ(got.y, c.expected.y) << c.name;
    EXPECT_EQ(got.w, c.expected.w) << c.name;
    EXPECT_EQ(got.h, c.expected.h) << c.name;
  }
  // With no monitors and no primary there is nowhere to put the window, so no monitor is returned.
  EXPECT_FALSE(chooseMonitor({9000, 0, 10, 10, false}, std::nullopt, std::nullopt));
  // A monitor smaller than the minimum keeps the minimum, placed at its edge.
  const WinState tiny = clampToMonitor({50, 50, 1000, 700, false}, {0, 0, 800, 480});
  // 900 by 500 is the minimum size, kept even though it exceeds the 800 by 480 display.
  EXPECT_EQ(tiny.w, 900);
  EXPECT_EQ(tiny.h, 500);
  EXPECT_EQ(tiny.x, 0);
}

TEST(WindowStateRestore, AsksTheWindowInOrderAndIgnoresBadFiles) {
  QTemporaryDir dir;
  const QString path = dir.filePath("window.json");
  FakePlatform platform;
  // A missing file leads to no window calls at all.
  restoreWinState(platform, path);
  EXPECT_TRUE(platform.windowCalls.isEmpty());

  writeFile(path, "{\"x\":100,\"y\":80,\"w\":1000,\"h\":300,\"maximized\":true}");
  restoreWinState(platform, path);
  // The saved height of 300 is raised to the 500 minimum. Size is set before the move, and
  // maximise comes last.
  EXPECT_EQ(platform.windowCalls, QStringList({"size 1000x500", "move 100,80", "maximize"}));

  platform.windowCalls.clear();
  writeFile(path, "not json");
  restoreWinState(platform, path);
  EXPECT_TRUE(platform.windowCalls.isEmpty());
}

TEST(WindowStateSave, WhatIsWrittenAndWhen) {
  QTemporaryDir dir;
  // The "state" folder does not exist yet, and the later reads show that saving creates it.
  const QString path = dir.filePath("state/window.json");
  FakePlatform platform;

  // Maximised before anything was saved: nothing to keep, nothing written.
  platform.maximized = true;
  saveWinState(platform, path);
  EXPECT_FALSE(QFile::exists(path));

  platform.maximized = false;
  platform.scale = 2.0;
  platform.innerSize = std::pair{2560.0, 1720.0};
  platform.position = std::pair{200.0, 100.0};
  saveWinState(platform, path);
  // The physical size 2560x1720 at (200,100) with scale 2 is stored as 1280x860 at (100,50).
  EXPECT_EQ(readFile(path), "{\"x\":100.0,\"y\":50.0,\"w\":1280.0,\"h\":860.0,\"maximized\":false}");

  // Maximised: the normal geometry underneath is kept.
  platform.maximized = true;
  platform.innerSize = std::pair{5000.0, 3000.0};
  // The 5000x3000 maximised size is ignored, and only the maximized flag changes.
  saveWinState(platform, path);
  EXPECT_EQ(readFile(path), "{\"x\":100.0,\"y\":50.0,\"w\":1280.0,\"h\":860.0,\"maximized\":true}");

  const QByteArray kept = readFile(path);
  const struct {
    const char* name;
    std::function<void(FakePlatform&)> change;
  } untouched[] = {
      {"full screen", [](FakePlatform& p) { p.fullScreen = true; }},
      {"minimised", [](FakePlatform& p) { p.minimized = true; }},
      {"scale unreadable", [](FakePlatform& p) { p.scale.reset(); }},
      {"zero scale", [](FakePlatform& p) { p.scale = 0.0; }},
      {"size unreadable", [](FakePlatform& p) { p.innerSize.reset(); }},
  };
  // Each change is made on a fresh FakePlatform. Full screen, minimised, an unreadable or zero
  // scale, and an unreadable size all leave the file byte-for-byte as before and still parseable.
  for (const auto& c : untouched) {
    FakePlatform p;
    c.change(p);
    saveWinState(p, path);
    EXPECT_EQ(readFile(path), kept) << c.name;
    EXPECT_TRUE(parseWinState(readFile(path))) << c.name;
  }
}
