/*
 * Persists and restores the main window's geometry in a small JSON file, in logical pixels.
 * saveWinState reads the physical size and position and divides them by the scale factor. While
 * the window is maximised it keeps the last normal geometry and only sets the flag.
 * restoreWinState picks the monitor that holds the saved centre, or else the primary one, clamps
 * the geometry into it, then applies size, position and maximisation. A file that fails to parse
 * is treated as absent.
 */
#include "window/win_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>
#include <cmath>

namespace vesklar::host {
namespace {

// Smallest usable window in logical pixels; clampToMonitor never goes below these, even on a
// smaller monitor.
constexpr double kMinimumWidth = 900;
constexpr double kMinimumHeight = 500;

std::optional<WinState> readFile(const QString& path) {
  QFile file(path);
  // A missing or unreadable file counts the same as no saved state.
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return parseWinState(file.readAll());
}

void writeFile(const QString& path, const WinState& state) {
  // The parent folder is created first. Failures are silent: without a successful commit the old
  // file stays.
  QDir().mkpath(QFileInfo(path).absolutePath());
  // Replaced as a whole, so a crash mid-write leaves the previous geometry readable.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(serializeWinState(state));
  file.commit();
}

// Assumes low <= high; each caller guarantees it by passing std::max as the upper bound.
double clamp(double value, double low, double high) { return std::min(std::max(value, low), high); }

}  // namespace

std::optional<WinState> parseWinState(const QByteArray& json) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  // All four numbers and the flag must be present with the right JSON type. A missing or mistyped
  // value rejects the whole file instead of defaulting.
  for (const char* key : {"x", "y", "w", "h"}) {
    if (!object.value(QLatin1String(key)).isDouble()) return std::nullopt;
  }
  if (!object.value(QLatin1String("maximized")).isBool()) return std::nullopt;
  WinState state{object.value(QLatin1String("x")).toDouble(), object.value(QLatin1String("y")).toDouble(),
                 object.value(QLatin1String("w")).toDouble(), object.value(QLatin1String("h")).toDouble(),
                 object.value(QLatin1String("maximized")).toBool()};
  return state;
}

QByteArray serializeWinState(const WinState& state) {
  // Fixed member order, each number written as a double.
  const auto number = [](double v) {
    QByteArray text = QByteArray::number(v, 'g', 17);
    // Example: 1200 prints as "1200" and becomes "1200.0". Seventeen significant digits keep a
    // double exact through a round trip.
    if (!text.contains('.') && !text.contains('e')) text += ".0";
    return text;
  };
  return "{\"x\":" + number(state.x) + ",\"y\":" + number(state.y) + ",\"w\":" + number(state.w) +
         ",\"h\":" + number(state.h) + ",\"maximized\":" + (state.maximized ? "true" : "false") + "}";
}

std::optional<LogicalRect> chooseMonitor(const WinState& state, const std::optional<std::vector<Monitor>>& monitors,
                                         const std::optional<Monitor>& primary) {
  const auto logical = [](const Monitor& m) {
    // Example: a 3840-wide monitor at scale 2 is 1920 logical pixels wide.
    return LogicalRect{m.x / m.scale, m.y / m.scale, m.width / m.scale, m.height / m.scale};
  };
  // The window's centre picks the monitor, so a window lying mostly on one screen restores there.
  const double cx = state.x + state.w / 2, cy = state.y + state.h / 2;
  if (monitors) {
    for (const Monitor& monitor : *monitors) {
      // Monitors with zero or negative scale are skipped rather than divided by.
      if (monitor.scale <= 0) continue;
      const LogicalRect r = logical(monitor);
      // Half-open bounds give a centre that lies on a shared edge to exactly one monitor.
      if (r.left <= cx && cx < r.left + r.width && r.top <= cy && cy < r.top + r.height) return r;
    }
  }
  if (primary && primary->scale > 0) return logical(*primary);
  return std::nullopt;
}

WinState clampToMonitor(const WinState& state, const LogicalRect& m) {
  WinState out = state;
  // Example: a 2000×1200 window on a 1920×1080 monitor at left 0 becomes 1920×1080 at x 0. On an
  // 800-wide monitor the width stays 900 and x is pinned to the monitor's left.
  out.w = clamp(state.w, kMinimumWidth, std::max(m.width, kMinimumWidth));
  out.h = clamp(state.h, kMinimumHeight, std::max(m.height, kMinimumHeight));
  // The upper bound keeps the right edge on screen; when the window is wider than the monitor, the
  // left edge is pinned instead.
  out.x = clamp(state.x, m.left, std::max(m.left + m.width - out.w, m.left));
  out.y = clamp(state.y, m.top, std::max(m.top + m.height - out.h, m.top));
  return out;
}

void saveWinState(Platform& platform, const QString& path) {
  // Unanswered queries count as not maximised, not full screen and not minimised.
  const bool maximized = platform.isMaximized().value_or(false);
  // Full-screen and minimised geometry is never written, so the file keeps the last normal one.
  if (platform.isFullScreen().value_or(false) || platform.isMinimized().value_or(false)) return;
  const std::optional<WinState> previous = readFile(path);
  if (maximized) {
    // The normal geometry under the maximised window is what a restore needs.
    if (!previous) return;
    WinState kept = *previous;
    kept.maximized = true;
    writeFile(path, kept);
    return;
  }
  const auto scale = platform.scaleFactor();
  const auto size = platform.innerSizePhysical();
  const auto position = platform.outerPositionPhysical();
  if (!scale || !size || !position) return;
  // A zero or broken scale would write infinities that no later launch could read.
  if (!std::isfinite(*scale) || *scale <= 0) return;
  // The outer corner and the inner size are stored, matching setOuterPosition and setInnerSize on
  // restore. Example: physical 2400×1600 at scale 1.5 saves 1600×1066.67.
  writeFile(path, WinState{position->first / *scale, position->second / *scale, size->first / *scale,
                           size->second / *scale, false});
}

void restoreWinState(Platform& platform, const QString& path) {
  const std::optional<WinState> saved = readFile(path);
  if (!saved) return;
  const auto monitor = chooseMonitor(*saved, platform.monitors(), platform.primaryMonitor());
  if (!monitor) return;
  const WinState target = clampToMonitor(*saved, *monitor);
  // Size and position are set even for a maximised window, so the clamped normal geometry is in
  // place before maximize.
  platform.setInnerSize(target.w, target.h);
  platform.setOuterPosition(target.x, target.y);
  if (target.maximized) platform.maximize();
}

}  // namespace vesklar::host
