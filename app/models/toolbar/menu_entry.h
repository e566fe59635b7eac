// The plain records the toolbar's menus are built from: every entry carries its kind,
// its shown (already translated) text, its state and the action that changes the
// session. The builders make them anew at every opening; the toolbar's view turns them
// into menu items. Activating an entry that closes its menu first re-sends the pointer
// position to the peer. UI thread only.
#pragma once

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

class FFI;

enum class MenuEntryKind {
    button,    // MenuButton
    checkbox,  // CkbMenuButton
    radio,     // RdoMenuButton
    divider,
    submenu,   // _SubmenuButton
    // Controls the view draws itself from the entry's fields.
    customScale,    // the custom scale slider row
    edgeThickness,  // `number` is the edge-scroll width
    counter,        // `number` is the count; children are the remove and add buttons
    resolutionInput,  // the custom resolution row: `value` and `groupValue` are width and height texts
};

struct MenuEntry {
    MenuEntryKind kind = MenuEntryKind::button;
    QString text;
    QString tooltip;
    // Disabled entries have no action.
    bool enabled = true;
    std::optional<bool> checked;  // checkbox
    QString value;                // radio: this entry's value
    QString groupValue;           // radio: the group's current value
    bool closeOnActivate = true;
    // The toolbar icon drawn with the entry, by name (see ToolbarTheme::icon); empty: none.
    QString icon;
    // Space before the entry's text, in logical pixels.
    int indent = 0;
    // Wider texts are cut with an ellipsis, in logical pixels; 0: never cut.
    int elideWidth = 0;
    double number = 0;
    QList<MenuEntry> children;  // submenu
    std::function<QCoro::Task<>()> onPressed;
    std::function<QCoro::Task<>(bool)> onToggled;
    std::function<QCoro::Task<>(QString)> onChosen;
    // The trailing edit icon of a button; none: no icon.
    std::function<QCoro::Task<>()> onTrailing;
    // resolutionInput: the width and height inputs' texts and what takes their edits.
    QString inputWidth;
    QString inputHeight;
    std::function<void(QString, QString)> onInput;
    // edgeThickness: takes the new width.
    std::function<QCoro::Task<>(int)> onNumber;

    bool selected() const { return kind == MenuEntryKind::radio && value == groupValue; }
    // The record without its actions, for tables: only members that differ from the defaults.
    nlohmann::ordered_json toJson() const;
};

using MenuEntries = QList<MenuEntry>;
// The indent of entries that belong under the one above them.
inline constexpr int kIndentedEntry = 26;
nlohmann::ordered_json toJson(const MenuEntries &entries);

// An entry of that kind with every other member at its default.
MenuEntry makeEntry(MenuEntryKind kind, QString text = {});
MenuEntry dividerEntry();
MenuEntry buttonEntry(QString text, std::function<QCoro::Task<>()> onPressed);
// Disabled when onToggled is empty.
MenuEntry checkboxEntry(QString text, std::optional<bool> checked, std::function<QCoro::Task<>(bool)> onToggled,
                        QString tooltip = {});
MenuEntry radioEntry(QString text, QString value, QString groupValue, std::function<QCoro::Task<>(QString)> onChosen,
                     bool closeOnActivate = true);
MenuEntry submenuEntry(QString title, MenuEntries children);

// What a menu item does when chosen: re-sends the session's pointer position when the
// entry closes its menu, then runs the action (a checkbox with the new state, a radio
// with its value). A disabled entry does nothing.
QCoro::Task<> activateEntry(MenuEntry entry, FFI *bundle, std::optional<bool> checked = std::nullopt);
// The same for the trailing icon of a button.
QCoro::Task<> activateTrailing(MenuEntry entry, FFI *bundle);
// An edge-thickness entry's new width. The entry is taken by value: its action stays
// alive while it waits, even when the menu that showed it has gone.
QCoro::Task<> activateNumber(MenuEntry entry, int value);
// The entries of a builder that needs no wait.
QCoro::Task<MenuEntries> entriesNow(MenuEntries entries);
