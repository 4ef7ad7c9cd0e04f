#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace vesklar::host {

// The main window's geometry as kept in window.json, in logical pixels.
struct WinState {
  double x = 0, y = 0, w = 0, h = 0;
  bool maximized = false;
};

std::optional<WinState> parseWinState(const QByteArray& json);
QByteArray serializeWinState(const WinState& state);

struct LogicalRect {
  double left = 0, top = 0, width = 0, height = 0;
};

// The monitor that holds the saved window's centre, else the primary one (logical bounds).
std::optional<LogicalRect> chooseMonitor(const WinState& state, const std::optional<std::vector<Monitor>>& monitors,
                                         const std::optional<Monitor>& primary);
// The saved geometry held inside the monitor and at a usable minimum size.
WinState clampToMonitor(const WinState& state, const LogicalRect& monitor);

// save_win_state and restore_win_state against the window and the file at `path`.
void saveWinState(Platform& platform, const QString& path);
void restoreWinState(Platform& platform, const QString& path);

}  // namespace vesklar::host
