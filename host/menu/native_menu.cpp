/*
 * Turns the menu description sent with set_native_menu into a native menu bar. setNativeMenu reads
 * the spec member with parseNativeMenuSpec, whose Reader stops at the first bad member and keeps
 * the message that names it. buildMenuBar then surrounds the spec's own items with fixed standard
 * menus and converts each accelerator with portableShortcut. The finished bar goes to the
 * platform's installMenuBar, whose answer is returned; a parse failure returns its message
 * instead, and no bar is installed.
 */
#include "menu/native_menu.h"

#include <QJsonArray>
#include <QJsonObject>

namespace vesklar::host {
namespace {

using Kind = MenuItemModel::Kind;

// Type names used in error messages. An undefined value, such as an absent member read with
// value(), is called "nothing".
QString typeName(const QJsonValue& v) {
  switch (v.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("boolean");
    case QJsonValue::Double: return QStringLiteral("number");
    case QJsonValue::String: return QStringLiteral("string");
    case QJsonValue::Array: return QStringLiteral("sequence");
    case QJsonValue::Object: return QStringLiteral("map");
    default: return QStringLiteral("nothing");
  }
}

// A small reader that names the offending member in its messages.
struct Reader {
  std::optional<QString> error;

  // Only the first failure is kept, so later checks cannot overwrite the message that explains the
  // refusal.
  bool fail(const QString& message) {
    if (!error) error = message;
    return false;
  }
  bool expect(const QJsonValue& v, QJsonValue::Type type, const QString& what, const QString& member) {
    if (v.type() == type) return true;
    return fail(QStringLiteral("invalid type: %1, expected %2 for `%3`").arg(typeName(v), what, member));
  }
  // A member that is present but null passes here; the type check that follows catches it.
  std::optional<QJsonValue> required(const QJsonObject& o, const QString& member) {
    if (!o.contains(member)) {
      fail(QStringLiteral("missing field `%1`").arg(member));
      return std::nullopt;
    }
    return o.value(member);
  }
  std::optional<QString> text(const QJsonObject& o, const QString& member) {
    const auto v = required(o, member);
    if (!v || !expect(*v, QJsonValue::String, QStringLiteral("a string"), member)) return std::nullopt;
    return v->toString();
  }

  std::optional<NativeMenuItem> item(const QJsonValue& v) {
    if (!expect(v, QJsonValue::Object, QStringLiteral("a menu item"), QStringLiteral("items"))) return std::nullopt;
    const QJsonObject o = v.toObject();
    NativeMenuItem item;
    const auto id = text(o, QStringLiteral("id"));
    // Both members are read before either is checked, so when both are wrong the recorded message
    // names id.
    const auto label = text(o, QStringLiteral("label"));
    if (!id || !label) return std::nullopt;
    item.id = *id;
    item.label = *label;
    // Optional members: absent and null both mean "not given".
    const QJsonValue accel = o.value(QStringLiteral("accel"));
    if (!accel.isUndefined() && !accel.isNull()) {
      if (!expect(accel, QJsonValue::String, QStringLiteral("a string"), QStringLiteral("accel"))) return std::nullopt;
      item.accel = accel.toString();
    }
    const QJsonValue sep = o.value(QStringLiteral("sep"));
    if (!sep.isUndefined() && !sep.isNull()) {
      if (!expect(sep, QJsonValue::Bool, QStringLiteral("a boolean"), QStringLiteral("sep"))) return std::nullopt;
      item.sep = sep.toBool();
    }
    const QJsonValue checked = o.value(QStringLiteral("checked"));
    if (!checked.isUndefined() && !checked.isNull()) {
      if (!expect(checked, QJsonValue::Bool, QStringLiteral("a boolean"), QStringLiteral("checked"))) return std::nullopt;
      item.checked = checked.toBool();
    }
    return item;
  }

  // The first malformed entry refuses the whole list. member appears only in the message for a
  // value that is not an array; messages for bad entries name items.
  std::optional<std::vector<NativeMenuItem>> items(const QJsonValue& v, const QString& member) {
    if (!expect(v, QJsonValue::Array, QStringLiteral("a sequence"), member)) return std::nullopt;
    std::vector<NativeMenuItem> out;
    for (const QJsonValue& entry : v.toArray()) {
      auto parsed = item(entry);
      if (!parsed) return std::nullopt;
      out.push_back(std::move(*parsed));
    }
    return out;
  }
};

MenuItemModel standard(StandardAction action, const NativeMenuSpec& spec, const char* key) {
  MenuItemModel item;
  item.kind = Kind::Standard;
  item.action = action;
  // A missing key leaves the label at the container's default value, with no fallback to the key
  // as in titleFor.
  item.label = spec.labels.value(QLatin1String(key));
  return item;
}

MenuItemModel separator() {
  MenuItemModel item;
  item.kind = Kind::Separator;
  return item;
}

void appendOwnItems(std::vector<MenuItemModel>& into, const std::vector<NativeMenuItem>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const NativeMenuItem& item = items[i];
    // An item marked sep gets a separator before it and is still added itself. On the first item
    // the separator is skipped, so no list begins with one.
    if (item.sep && i > 0) into.push_back(separator());
    MenuItemModel own;
    own.id = item.id;
    own.label = item.label;
    own.checked = item.checked;
    // An accelerator that portableShortcut rejects leaves the item without a shortcut; the menu is
    // not refused.
    if (item.accel) own.shortcut = portableShortcut(*item.accel).value_or(QString());
    into.push_back(std::move(own));
  }
}

// F1 to F24.
bool isFunctionKey(const QString& key) {
  // Two or three characters: F in either case, then a number with no leading zero. "f5" and "F12"
  // pass; "F0", "F01" and "F25" fail.
  if (key.size() < 2 || key.size() > 3 || key[0].toUpper() != QLatin1Char('F')) return false;
  bool digits = false;
  const uint number = key.mid(1).toUInt(&digits);
  return digits && key[1] != QLatin1Char('0') && number >= 1 && number <= 24;
}

QString titleFor(const NativeMenuSpec& spec, const char* key) {
  return spec.labels.value(QLatin1String(key), QLatin1String(key));
}

}  // namespace

Expected<NativeMenuSpec> parseNativeMenuSpec(const QJsonValue& value) {
  Reader reader;
  // Every refusal carries this prefix followed by the first message the reader kept.
  const auto refused = [&] {
    return Expected<NativeMenuSpec>::fail(
        QStringLiteral("invalid args `spec` for command `set_native_menu`: ") + reader.error.value_or(QString()));
  };
  if (!reader.expect(value, QJsonValue::Object, QStringLiteral("struct NativeMenuSpec"), QStringLiteral("spec"))) {
    return refused();
  }
  const QJsonObject o = value.toObject();
  NativeMenuSpec spec;

  const auto labels = reader.required(o, QStringLiteral("labels"));
  if (!labels || !reader.expect(*labels, QJsonValue::Object, QStringLiteral("a map"), QStringLiteral("labels"))) {
    return refused();
  }
  const QJsonObject labelObject = labels->toObject();
  for (auto it = labelObject.begin(); it != labelObject.end(); ++it) {
    // Every label value must be a string; one wrong value refuses the whole spec.
    if (!reader.expect(it.value(), QJsonValue::String, QStringLiteral("a string"), QStringLiteral("labels"))) {
      return refused();
    }
    spec.labels.insert(it.key(), it.value().toString());
  }

  // app_items and help_items are both required and read the same way, so each member name is
  // paired with the list it fills.
  for (const auto& [member, into] : {std::pair{QStringLiteral("app_items"), &spec.appItems},
                                     std::pair{QStringLiteral("help_items"), &spec.helpItems}}) {
    const auto v = reader.required(o, member);
    if (!v) return refused();
    auto items = reader.items(*v, member);
    if (!items) return refused();
    *into = std::move(*items);
  }

  const auto groups = reader.required(o, QStringLiteral("groups"));
  if (!groups || !reader.expect(*groups, QJsonValue::Array, QStringLiteral("a sequence"), QStringLiteral("groups"))) {
    return refused();
  }
  for (const QJsonValue& g : groups->toArray()) {
    // Each group needs a string label and an items list, and groups keep the order they arrive in.
    if (!reader.expect(g, QJsonValue::Object, QStringLiteral("a menu group"), QStringLiteral("groups"))) return refused();
    const QJsonObject go = g.toObject();
    NativeMenuGroup group;
    const auto label = reader.text(go, QStringLiteral("label"));
    const auto items = reader.required(go, QStringLiteral("items"));
    if (!label || !items) return refused();
    auto parsed = reader.items(*items, QStringLiteral("items"));
    if (!parsed) return refused();
    group.label = *label;
    group.items = std::move(*parsed);
    spec.groups.push_back(std::move(group));
  }

  const QJsonValue edit = o.value(QStringLiteral("edit_items"));
  // edit_items is the only optional list: absent or null leaves the edit menu with just its
  // standard items.
  if (!edit.isUndefined() && !edit.isNull()) {
    auto items = reader.items(edit, QStringLiteral("edit_items"));
    if (!items) return refused();
    spec.editItems = std::move(*items);
  }
  return Expected<NativeMenuSpec>::ok(std::move(spec));
}

std::optional<QString> portableShortcut(const QString& accelerator) {
  // Splitting on "+" leaves empty parts wherever the plus key itself was written.
  const QStringList parts = accelerator.split(QLatin1Char('+'));
  // "CmdOrCtrl+Plus" names the plus key; a trailing "+" after a modifier does too ("Ctrl++").
  QStringList tokens;
  for (qsizetype i = 0; i < parts.size(); ++i) {
    // Two adjacent empty parts stand for one plus key: "Ctrl++" splits into "Ctrl", "" and "",
    // which become the tokens "Ctrl" and "+".
    if (parts[i].isEmpty() && i + 1 < parts.size() && parts[i + 1].isEmpty()) {
      tokens.append(QStringLiteral("+"));
      ++i;
    } else {
      tokens.append(parts[i].trimmed());
    }
  }
  // Empty input, or a single trailing "+" as in "Ctrl+", leaves an empty last token, and then
  // there is no shortcut.
  if (tokens.isEmpty() || tokens.back().isEmpty()) return std::nullopt;
  QStringList modifiers;
  // Every token except the last must be a known modifier; one unknown word rejects the whole
  // accelerator.
  for (qsizetype i = 0; i + 1 < tokens.size(); ++i) {
    const QString m = tokens[i].toLower();
    QString portable;
    if (m == u"cmdorctrl" || m == u"commandorcontrol" || m == u"cmd" || m == u"command" || m == u"ctrl" ||
        m == u"control") {
      portable = QStringLiteral("Ctrl");  // Qt maps Ctrl to the Command key on macOS
    } else if (m == u"alt" || m == u"option") {
      portable = QStringLiteral("Alt");
    } else if (m == u"shift") {
      portable = QStringLiteral("Shift");
    } else if (m == u"super" || m == u"meta") {
      portable = QStringLiteral("Meta");
    } else {
      return std::nullopt;
    }
    // Aliases collapse, so "Cmd+Ctrl+K" becomes "Ctrl+K"; modifiers keep the order in which they
    // first appear.
    if (!modifiers.contains(portable)) modifiers.append(portable);
  }
  const QString key = tokens.back();
  QString portableKey;
  static const QStringList named = {QStringLiteral("Enter"), QStringLiteral("Return"), QStringLiteral("Tab"),
                                    QStringLiteral("Space"), QStringLiteral("Backspace"), QStringLiteral("Delete"),
                                    QStringLiteral("Escape"), QStringLiteral("Esc"), QStringLiteral("Up"),
                                    QStringLiteral("Down"), QStringLiteral("Left"), QStringLiteral("Right"),
                                    QStringLiteral("Home"), QStringLiteral("End"), QStringLiteral("PageUp"),
                                    QStringLiteral("PageDown"), QStringLiteral("Insert"), QStringLiteral("Plus")};
  // A single printable ASCII character is the key itself, uppercased: "CmdOrCtrl+Shift+z" gives
  // "Ctrl+Shift+Z".
  if (key.size() == 1 && key[0].unicode() > 0x20 && key[0].unicode() < 0x7F) {
    portableKey = key.toUpper();
  } else if (isFunctionKey(key)) {
    portableKey = QStringLiteral("F") + key.mid(1);
  } else {
    for (const QString& name : named) {
      // Names match in any case, so "esc" finds Esc, which is rewritten to Escape below; an
      // unlisted name leaves portableKey empty.
      if (name.compare(key, Qt::CaseInsensitive) == 0) portableKey = name;
    }
    // Aliases and long names are rewritten to the one spelling the result uses, and Plus becomes
    // the "+" character.
    if (portableKey == u"Esc") portableKey = QStringLiteral("Escape");
    if (portableKey == u"Return") portableKey = QStringLiteral("Enter");
    if (portableKey == u"Plus") portableKey = QStringLiteral("+");
    if (portableKey == u"PageUp") portableKey = QStringLiteral("PgUp");
    if (portableKey == u"PageDown") portableKey = QStringLiteral("PgDown");
    if (portableKey == u"Delete") portableKey = QStringLiteral("Del");
    if (portableKey == u"Insert") portableKey = QStringLiteral("Ins");
  }
  if (portableKey.isEmpty()) return std::nullopt;
  modifiers.append(portableKey);
  return modifiers.join(QLatin1Char('+'));
}

MenuBarModel buildMenuBar(const NativeMenuSpec& spec) {
  MenuBarModel bar;
  using S = StandardAction;
  using Role = MenuModel::Role;

  // Menus are added in a fixed order: application, edit, the spec's groups in their own order,
  // view, window and help.
  MenuModel app{Role::Application, QStringLiteral("Vesklar"), {}};
  app.items.push_back(standard(S::About, spec, "about"));
  app.items.push_back(separator());
  // The spec's application items sit between About and Services, with a separator on each side.
  appendOwnItems(app.items, spec.appItems);
  app.items.push_back(separator());
  app.items.push_back(standard(S::Services, spec, "services"));
  app.items.push_back(separator());
  app.items.push_back(standard(S::Hide, spec, "hide"));
  app.items.push_back(standard(S::HideOthers, spec, "hideOthers"));
  app.items.push_back(standard(S::ShowAll, spec, "showAll"));
  app.items.push_back(separator());
  app.items.push_back(standard(S::Quit, spec, "quit"));
  bar.menus.push_back(std::move(app));

  MenuModel edit{Role::Plain, titleFor(spec, "edit"), {}};
  edit.items.push_back(standard(S::Undo, spec, "undo"));
  edit.items.push_back(standard(S::Redo, spec, "redo"));
  edit.items.push_back(separator());
  for (auto [action, key] : {std::pair{S::Cut, "cut"}, std::pair{S::Copy, "copy"}, std::pair{S::Paste, "paste"},
                             std::pair{S::SelectAll, "selectAll"}}) {
    edit.items.push_back(standard(action, spec, key));
  }
  edit.items.push_back(separator());
  // Edit items follow a separator, which stays even when edit_items is empty.
  appendOwnItems(edit.items, spec.editItems);
  bar.menus.push_back(std::move(edit));

  for (const NativeMenuGroup& group : spec.groups) {
    MenuModel menu{Role::Plain, group.label, {}};
    appendOwnItems(menu.items, group.items);
    bar.menus.push_back(std::move(menu));
  }

  // The view menu holds only the full-screen action.
  MenuModel view{Role::Plain, titleFor(spec, "view"), {standard(S::FullScreen, spec, "fullscreen")}};
  bar.menus.push_back(std::move(view));

  MenuModel window{Role::Window, titleFor(spec, "window"), {}};
  window.items.push_back(standard(S::Minimize, spec, "minimize"));
  window.items.push_back(standard(S::Zoom, spec, "zoom"));
  window.items.push_back(separator());
  window.items.push_back(standard(S::CloseWindow, spec, "close"));
  bar.menus.push_back(std::move(window));

  MenuModel help{Role::Help, titleFor(spec, "help"), {}};
  appendOwnItems(help.items, spec.helpItems);
  bar.menus.push_back(std::move(help));
  return bar;
}

bool isReportedMenuChoice(const QString& id) {
  // Only ids that start with nav: or act: count as reported choices; any other id, an empty one
  // included, does not.
  return id.size() >= 4 && (id.startsWith(QLatin1String("nav:")) || id.startsWith(QLatin1String("act:")));
}

std::optional<QString> setNativeMenu(Platform& platform, const QJsonValue& args) {
  // Arguments that are not an object read as an empty object, so spec is undefined. The refusal
  // then reads "invalid type: nothing, expected struct NativeMenuSpec for `spec`" after the common
  // prefix.
  const auto spec = parseNativeMenuSpec(args.toObject().value(QStringLiteral("spec")));
  if (!spec) return spec.error;
  return platform.installMenuBar(buildMenuBar(*spec.value));
}

}  // namespace vesklar::host
