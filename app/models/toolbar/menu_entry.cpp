/*
 * Builds menu entries, writes them out as JSON and runs their actions. The builders start from
 * makeEntry, and those that take an action derive `enabled` from whether it is set. When an item
 * is chosen, the activate functions check `enabled` and the action again, since an entry made by
 * makeEntry alone is enabled without having one. Where the pointer position is re-sent, that
 * happens before the action is awaited.
 */
#include "app/models/toolbar/menu_entry.h"

#include "app/models/session/model.h"

#include <QPointer>

namespace {

// The switch has no default, so a compiler can warn when a new kind lacks a name; "?" is left for
// values outside the enum.
const char *kindName(MenuEntryKind kind) {
    switch (kind) {
    case MenuEntryKind::button: return "button";
    case MenuEntryKind::checkbox: return "checkbox";
    case MenuEntryKind::radio: return "radio";
    case MenuEntryKind::divider: return "divider";
    case MenuEntryKind::submenu: return "submenu";
    case MenuEntryKind::customScale: return "customScale";
    case MenuEntryKind::edgeThickness: return "edgeThickness";
    case MenuEntryKind::counter: return "counter";
    case MenuEntryKind::resolutionInput: return "resolutionInput";
    }
    return "?";
}

// Null is accepted because the guarded session pointer may be empty.
void refreshPointer(FFI *bundle) {
    if (bundle) bundle->inputModel().mouse().refreshMousePos();
}

}  // namespace

// The ordered JSON keeps insertion order, so moving these statements changes the output.
nlohmann::ordered_json MenuEntry::toJson() const {
    nlohmann::ordered_json out;
    out["kind"] = kindName(kind);
    if (!text.isEmpty()) out["text"] = text.toStdString();
    // Tests that a state exists, not that it is true: an unchecked box still writes false.
    if (checked) out["checked"] = *checked;
    if (kind == MenuEntryKind::radio || kind == MenuEntryKind::resolutionInput) {
        out["value"] = value.toStdString();
        out["group"] = groupValue.toStdString();
    }
    // Texts "800" and "600" give "800x600"; two empty inputs give "x".
    if (kind == MenuEntryKind::resolutionInput) out["input"] = (inputWidth + QLatin1Char('x') + inputHeight).toStdString();
    if (kind == MenuEntryKind::edgeThickness || kind == MenuEntryKind::counter) out["number"] = number;
    if (!enabled) out["enabled"] = false;
    if (!closeOnActivate) out["closeOnActivate"] = false;
    if (!tooltip.isEmpty()) out["tooltip"] = tooltip.toStdString();
    if (onTrailing) out["trailing"] = true;
    if (!icon.isEmpty()) out["icon"] = icon.toStdString();
    if (indent != 0) out["indent"] = indent;
    // The `::` is needed because the member toJson hides the free function, which calls back here
    // for each child.
    if (!children.isEmpty()) out["children"] = ::toJson(children);
    return out;
}

nlohmann::ordered_json toJson(const MenuEntries &entries) {
    // Starting from an array makes an empty list come out as [] rather than null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const MenuEntry &e : entries) out.push_back(e.toJson());
    return out;
}

MenuEntry makeEntry(MenuEntryKind kind, QString text) {
    MenuEntry e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
}

MenuEntry dividerEntry() { return makeEntry(MenuEntryKind::divider); }

MenuEntry buttonEntry(QString text, std::function<QCoro::Task<>()> onPressed) {
    MenuEntry e = makeEntry(MenuEntryKind::button, std::move(text));
    // Must be read before the move below, which leaves onPressed in an unspecified state.
    e.enabled = static_cast<bool>(onPressed);
    e.onPressed = std::move(onPressed);
    return e;
}

MenuEntry checkboxEntry(QString text, std::optional<bool> checked, std::function<QCoro::Task<>(bool)> onToggled, QString tooltip) {
    MenuEntry e = makeEntry(MenuEntryKind::checkbox, std::move(text));
    e.tooltip = std::move(tooltip);
    e.checked = checked;
    e.enabled = static_cast<bool>(onToggled);
    e.onToggled = std::move(onToggled);
    return e;
}

MenuEntry radioEntry(QString text, QString value, QString groupValue, std::function<QCoro::Task<>(QString)> onChosen,
                     bool closeOnActivate) {
    MenuEntry e = makeEntry(MenuEntryKind::radio, std::move(text));
    e.value = std::move(value);
    e.groupValue = std::move(groupValue);
    e.closeOnActivate = closeOnActivate;
    e.enabled = static_cast<bool>(onChosen);
    e.onChosen = std::move(onChosen);
    return e;
}

MenuEntry submenuEntry(QString title, MenuEntries children) {
    MenuEntry e = makeEntry(MenuEntryKind::submenu, std::move(title));
    e.children = std::move(children);
    return e;
}

// The entry is a copy held in the coroutine, so the action and its captures outlive the menu while
// it is awaited.
QCoro::Task<> activateEntry(MenuEntry entry, FFI *bundle, std::optional<bool> checked) {
    if (!entry.enabled) co_return;
    QPointer<FFI> guard(bundle);
    switch (entry.kind) {
    case MenuEntryKind::button:
        if (!entry.onPressed) co_return;
        refreshPointer(guard.data());
        co_await entry.onPressed();
        break;
    case MenuEntryKind::checkbox:
        // A check-box item may report no value; then nothing changes.
        if (!entry.onToggled || !checked) co_return;
        refreshPointer(guard.data());
        co_await entry.onToggled(*checked);
        break;
    case MenuEntryKind::radio:
    // The custom row passes its fixed `value` like a radio; the typed texts reach the menu's state
    // through onInput.
    case MenuEntryKind::resolutionInput:
        if (!entry.onChosen) co_return;
        if (entry.closeOnActivate) refreshPointer(guard.data());
        co_await entry.onChosen(entry.value);
        break;
    default:
        break;
    }
}

QCoro::Task<> activateTrailing(MenuEntry entry, FFI *bundle) {
    if (!entry.enabled || !entry.onTrailing) co_return;
    refreshPointer(bundle);
    co_await entry.onTrailing();
}

QCoro::Task<> activateNumber(MenuEntry entry, int value) {
    if (!entry.enabled || !entry.onNumber) co_return;
    co_await entry.onNumber(value);
}

// Wraps a ready list in a task, so callers can await both kinds of builder alike.
QCoro::Task<MenuEntries> entriesNow(MenuEntries entries) { co_return entries; }
