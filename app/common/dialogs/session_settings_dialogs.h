// Small dialogs the remote window's toolbar and the peer lists open for one session or
// one item: custom image quality and frame rate, privacy-mode setup, switching sides,
// the remote OS password and account, the trackpad speed, and renaming. UI thread only.
#pragma once

#include "app/common/dialogs/session_dialog_context.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

inline const QString kInstallerPath = QStringLiteral("/executables/Velto-install.exe");

QCoro::Task<> customImageQualityDialog(SessionDialogWindow &window, DialogSession &session);
void showPrivacyModeSetupDialog(SessionDialogWindow &window, OverlayDialogManager &dialogManager, bool isDriver,
                                std::function<void()> retry);
QCoro::Task<> showConfirmSwitchSidesDialog(SessionDialogWindow &window, QUuid sessionId, QString peerId,
                                           OverlayDialogManager &dialogManager);
QCoro::Task<> showSetOSPassword(SessionDialogWindow &window, QUuid sessionId, bool login,
                                OverlayDialogManager &dialogManager, std::optional<QString> osPassword,
                                std::function<void()> callback);
QCoro::Task<> showSetOSAccount(SessionDialogWindow &window, QUuid sessionId, OverlayDialogManager &dialogManager);
QCoro::Task<> trackpadSpeedDialog(SessionDialogWindow &window, DialogSession &session);

// A validator answers the message to show under the field, or none when the name is fine.
using RenameValidator = std::function<std::optional<QString>(const QString &)>;
// Shown on the window's own dialog manager.
QCoro::Task<> renameDialog(OverlayDialogManager &dialogManager, QString oldName, std::function<void(QString)> submit,
                           RenameValidator validator = {}, std::function<void()> onCancel = {});
