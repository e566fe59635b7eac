// The settings' small dialogs: the unlock-PIN check (`checkUnlockPinDialog`), the PIN set
// dialog (`changeUnlockPinDialog`) and the IP whitelist editor (`changeWhiteList`) with
// its entry check. Shown through the window's dialog manager; UI thread only.
#pragma once

#include "app/common/views/overlay_dialog_manager.h"
#include "app/generated_bridge/bridge_generated.h"

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>

class CommonHelpers;
class QLabel;

// The red line under a dialog's field: plain text, hidden while empty.
inline constexpr int kDialogErrorPx = 12;
QLabel *dialogErrorLabel(const char *name);
void showDialogError(QLabel *label, const QString &text);

// What the dialogs use of their window.
struct SettingDialogs {
    bridge::HarbinetImpl *core = nullptr;
    CommonHelpers *helpers = nullptr;
    QPointer<OverlayDialogManager> dialogs{};
};

// `onUnlock` runs once, when the typed PIN (trimmed) equals `pin`.
void checkUnlockPinDialog(SettingDialogs ctx, QString pin, std::function<void()> onUnlock);
// Both fields start with `pin`; `onUpdate` runs after a PIN (an empty one removes it) was stored.
void changeUnlockPinDialog(SettingDialogs ctx, QString pin, std::function<void()> onUpdate);
// Reads the whitelist and opens its editor; `onUpdate` runs after it was stored or cleared.
QCoro::Task<> changeWhiteList(SettingDialogs ctx, std::function<void()> onUpdate);

// One whitelist entry: an IPv4 address without leading zeros, or an IPv6 address (no
// embedded IPv4 form), each with an optional prefix length (1-32, 1-128) without leading
// zeros.
bool isValidWhitelistEntry(const QString &entry);
// The editor's text as it is stored: its entries joined by ","; the empty text for an
// empty editor; or the first entry that is not valid.
std::expected<QString, QString> whitelistFromText(const QString &text);
