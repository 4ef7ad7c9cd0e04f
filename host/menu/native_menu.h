#pragma once

#include <QJsonValue>
#include <QMap>
#include <QString>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace vesklar::host {

struct NativeMenuItem {
  QString id;
  QString label;
  std::optional<QString> accel;
  bool sep = false;
  std::optional<bool> checked;
};

struct NativeMenuGroup {
  QString label;
  std::vector<NativeMenuItem> items;
};

struct NativeMenuSpec {
  QMap<QString, QString> labels;
  std::vector<NativeMenuItem> appItems;
  std::vector<NativeMenuGroup> groups;
  std::vector<NativeMenuItem> helpItems;
  std::vector<NativeMenuItem> editItems;
};

// The items the system performs itself.
enum class StandardAction {
  About, Services, Hide, HideOthers, ShowAll, Quit,
  Undo, Redo, Cut, Copy, Paste, SelectAll,
  FullScreen, Minimize, Zoom, CloseWindow,
};

struct MenuItemModel {
  enum class Kind { Own, Standard, Separator } kind = Kind::Own;
  StandardAction action = StandardAction::About;
  QString id;
  QString label;  // empty on a standard item: the system's own text
  QString shortcut;  // portable text ("Ctrl+,"); empty for none
  std::optional<bool> checked;
};

struct MenuModel {
  enum class Role { Plain, Application, Window, Help } role = Role::Plain;
  QString title;
  std::vector<MenuItemModel> items;
};

struct MenuBarModel {
  std::vector<MenuModel> menus;
};

// The spec as the interface sends it; a missing required member or a wrong type is refused with a
// message naming the member.
Expected<NativeMenuSpec> parseNativeMenuSpec(const QJsonValue& value);

// "CmdOrCtrl+Shift+K" and the like to a portable shortcut; nothing when the text does not parse.
std::optional<QString> portableShortcut(const QString& accelerator);

MenuBarModel buildMenuBar(const NativeMenuSpec& spec);

// Whether choosing an item with this id is reported to the page as `native-menu`.
bool isReportedMenuChoice(const QString& id);

// set_native_menu with its arguments object ({spec}).
std::optional<QString> setNativeMenu(Platform& platform, const QJsonValue& args);

}  // namespace vesklar::host
