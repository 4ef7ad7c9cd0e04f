/*
 * Tests the native menu bar end to end. A JSON spec is parsed by parseNativeMenuSpec and turned
 * into a MenuBarModel by buildMenuBar, and describe flattens that model to one line per menu so
 * whole layouts compare as string lists. setNativeMenu runs against FakePlatform to check that a
 * refused spec returns an error naming the bad member and installs nothing, while an accepted one
 * installs a menu. portableShortcut maps accelerator text to shortcuts, and isReportedMenuChoice
 * decides which item ids count as reported choices.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "fake_platform.h"
#include "menu/native_menu.h"

using namespace vesklar::host;
using vesklar::host::testing::FakePlatform;

namespace {

// QJsonDocument::fromJson returns a null document for malformed text, and object() of that is an
// empty object. A typo in a test spec would therefore surface as a missing-field failure rather
// than a parse error.
QJsonValue json(const char* text) { return QJsonDocument::fromJson(text).object(); }

// Each menu as one line: title, then its items (own ids, standard labels, "-" for separators).
QStringList describe(const MenuBarModel& bar) {
  QStringList lines;
  for (const MenuModel& menu : bar.menus) {
    QStringList items;
    for (const MenuItemModel& item : menu.items) {
      // Own items print their id, plus a checkbox marker only when checked is set: "[x]" for true,
      // "[ ]" for false. Standard items print their label, or "?" when the spec gave none.
      if (item.kind == MenuItemModel::Kind::Separator) items << "-";
      else if (item.kind == MenuItemModel::Kind::Own) items << item.id + (item.checked ? (*item.checked ? "[x]" : "[ ]") : "");
      else items << (item.label.isEmpty() ? "?" : item.label);
    }
    lines << menu.title + ": " + items.join(' ');
  }
  return lines;
}

// Every label is present here, and app_items and groups are empty, so only the standard items, the
// edit toggle and the help links appear.
const char* kSignedOut = R"({"labels":{"about":"About Vesklar","quit":"Quit Vesklar","edit":"Edit","undo":"Undo",
  "redo":"Redo","cut":"Cut","copy":"Copy","paste":"Paste","selectAll":"Select All","view":"View",
  "fullscreen":"Enter Full Screen","window":"Window","minimize":"Minimize","zoom":"Zoom","close":"Close Window",
  "help":"Help","services":"Services","hide":"Hide Vesklar","hideOthers":"Hide Others","showAll":"Show All"},
  "app_items":[],"groups":[],
  "help_items":[{"id":"nav:/help","label":"Vesklar Help Center"},{"id":"nav:/help/manual/shortcuts","label":"Keyboard shortcuts"}],
  "edit_items":[{"id":"act:toggleAutocorrect","label":"Autocorrect","checked":true,"sep":true}]})";

}  // namespace

TEST(NativeMenu, SignedOutLayout) {
  const auto spec = parseNativeMenuSpec(json(kSignedOut));
  ASSERT_TRUE(spec) << spec.error.toStdString();
  // The adjacent "- -" after About marks the empty app_items section between two separators. The
  // "sep" on the Autocorrect item puts a separator before it, and its "checked":true shows as [x].
  EXPECT_EQ(describe(buildMenuBar(*spec.value)),
            QStringList({"Vesklar: About Vesklar - - Services - Hide Vesklar Hide Others Show All - Quit Vesklar",
                         "Edit: Undo Redo - Cut Copy Paste Select All - act:toggleAutocorrect[x]",
                         "View: Enter Full Screen", "Window: Minimize Zoom - Close Window",
                         "Help: nav:/help nav:/help/manual/shortcuts"}));
}

// With an empty labels object, every standard item prints "?" and the Edit menu title falls back
// to "edit".
TEST(NativeMenu, OwnItemsGroupsSeparatorsAndMissingLabels) {
  const auto spec = parseNativeMenuSpec(json(R"({"labels":{},"help_items":[],
    "app_items":[{"id":"nav:/settings","label":"Settings…","accel":"CmdOrCtrl+,"},
                 {"id":"nav:/settings?section=account","label":"Your account"},
                 {"id":"nav:/admin","label":"Administration","accel":"Hyper+Q"},
                 {"id":"act:logout","label":"Sign out","sep":true}],
    "groups":[{"label":"Training","items":[{"id":"nav:/training","label":"Training dashboard","sep":true},
                                            {"id":"nav:/play","label":"Play vs engine","sep":true}]}]})"));
  ASSERT_TRUE(spec) << spec.error.toStdString();
  const MenuBarModel bar = buildMenuBar(*spec.value);
  // Only the first three menus are compared. In the group, the first item's "sep" adds no
  // separator because nothing precedes it, while the second item's does.
  EXPECT_EQ(describe(bar).mid(0, 3),
            QStringList({"Vesklar: ? - nav:/settings nav:/settings?section=account nav:/admin - act:logout - ? - ? ? ? - ?",
                         "edit: ? ? - ? ? ? ? -", "Training: nav:/training - nav:/play"}));
  // Index 2 is nav:/settings, after "?" and "-", and its "CmdOrCtrl+," becomes "Ctrl+,". Index 4
  // is nav:/admin, whose "Hyper+Q" cannot be mapped.
  EXPECT_EQ(bar.menus[0].items[2].shortcut, "Ctrl+,");
  EXPECT_EQ(bar.menus[0].items[4].shortcut, "");  // unparsable: no shortcut, no error
  // Group menus come before these two: Help is the last menu and Window is the one before it.
  EXPECT_EQ(bar.menus.back().role, MenuModel::Role::Help);
  EXPECT_EQ(bar.menus[bar.menus.size() - 2].role, MenuModel::Role::Window);
}

TEST(NativeMenu, RefusedSpecsNameTheMemberAndKeepTheMenu) {
  const struct {
    const char* spec;
    const char* error;
  } cases[] = {
      {R"({"labels":{},"app_items":[],"groups":[]})", "missing field `help_items`"},
      {R"({"app_items":[],"groups":[],"help_items":[]})", "missing field `labels`"},
      {R"({"labels":{},"app_items":[{"id":"x"}],"groups":[],"help_items":[]})", "missing field `label`"},
      {R"({"labels":{},"app_items":[],"groups":[{"items":[]}],"help_items":[]})", "missing field `label`"},
      {R"({"labels":{},"app_items":{},"groups":[],"help_items":[]})", "invalid type: map, expected a sequence for `app_items`"},
      {R"({"labels":{},"app_items":[{"id":"x","label":"y","sep":"yes"}],"groups":[],"help_items":[]})",
       "invalid type: string, expected a boolean for `sep`"},
      {R"({"labels":{"edit":3},"app_items":[],"groups":[],"help_items":[]})", "invalid type: number, expected a string for `labels`"},
  };
  // A single platform takes every refused spec, so installedMenu still being false afterwards
  // shows that no refusal installed anything.
  FakePlatform platform;
  for (const auto& c : cases) {
    const auto error = setNativeMenu(platform, QJsonObject{{"spec", json(c.spec)}});
    ASSERT_TRUE(error) << c.spec;
    // Each error is the fixed command prefix followed by a message naming the offending member. A
    // nested member such as a group's label is named by its own key.
    EXPECT_EQ(error->toStdString(), std::string("invalid args `spec` for command `set_native_menu`: ") + c.error);
  }
  EXPECT_FALSE(platform.installedMenu);
  // A spec with all four members present but empty is accepted, and the return holds no error.
  EXPECT_FALSE(setNativeMenu(platform, QJsonObject{{"spec", json(R"({"labels":{},"app_items":[],"groups":[],"help_items":[]})")}}));
  EXPECT_TRUE(platform.installedMenu);
}

// CmdOrCtrl, CommandOrControl and Cmd become Ctrl, Option becomes Alt, a lower-case key is
// upper-cased, Plus becomes "+" and PageDown becomes PgDown. Hyper, a trailing "+", empty text,
// F25 and unknown key names give no shortcut.
TEST(NativeMenu, Accelerators) {
  const struct {
    const char* text;
    const char* portable;  // nullptr: no shortcut
  } cases[] = {
      {"CmdOrCtrl+,", "Ctrl+,"},         {"CommandOrControl+Shift+K", "Ctrl+Shift+K"},
      {"Alt+F4", "Alt+F4"},              {"Option+Cmd+i", "Alt+Ctrl+I"},
      {"CmdOrCtrl+Plus", "Ctrl++"},       {"Ctrl++", "Ctrl++"},
      {"Escape", "Escape"},              {"Shift+PageDown", "Shift+PgDown"},
      {"Hyper+Q", nullptr},              {"Ctrl+", nullptr},
      {"", nullptr},                     {"Ctrl+F25", nullptr},
      {"Ctrl+Bogus", nullptr},           {"F12", "F12"},
  };
  for (const auto& c : cases) {
    const auto got = portableShortcut(QString::fromUtf8(c.text));
    if (c.portable) EXPECT_EQ(got.value_or("<none>").toStdString(), c.portable) << c.text;
    else EXPECT_FALSE(got) << c.text << " -> " << got->toStdString();
  }
}

TEST(NativeMenu, OnlyOwnPrefixedChoicesAreReported) {
  // Only the "nav:" and "act:" prefixes qualify, matched case-sensitively. A bare prefix counts,
  // while "na", "NAV:/x" and an empty id do not.
  for (const char* id : {"nav:/players", "act:logout", "nav:"}) EXPECT_TRUE(isReportedMenuChoice(id)) << id;
  for (const char* id : {"settings", "na", "NAV:/x", "", "about"}) EXPECT_FALSE(isReportedMenuChoice(id)) << id;
}
