// The message boxes of a session and of App itself: the type string picks the icon, its
// colour and the buttons, and whether OK closes the session. Also the plain titled
// dialog msgBoxCommon and the pieces other dialogs reuse. UI thread only.
#pragma once

#include "app/common/views/overlay_dialog_manager.h"

#include <QUuid>

#include <functional>
#include <optional>

enum class MsgBoxIcon { none, info, shield, hourglass, success, cancel };

// What a message-box type asks for, by the rules on its words.
struct MsgBoxTraits {
    bool ok = false;             // an OK button and submit on Enter
    bool cancelByDefault = false;  // a Cancel button and cancel on Escape, unless the caller says
    bool close = false;          // a Close button
    bool custom = false;         // OK only closes the dialog
    MsgBoxIcon icon = MsgBoxIcon::none;
    QRgb iconColor = 0;
    bool operator==(const MsgBoxTraits &) const = default;
};
MsgBoxTraits msgBoxTraits(const QString &type);

struct MsgBoxOptions {
    std::optional<bool> hasCancel{};
    std::function<void()> onSubmit{};
    // The session's reconnect, called with the manager, the session and no forced relay.
    std::function<void(OverlayDialogManager &, const QUuid &, bool forceRelay)> reconnect{};
    std::optional<int> reconnectTimeout{};
    std::optional<int> submitTimeout{};
};

// Replaces every open dialog of the manager with the message box.
void msgBox(const QUuid &sessionId, const QString &type, const QString &title, const QString &text,
            const QString &link, OverlayDialogManager &dialogManager, MsgBoxOptions options = {});
// The tag msgBox shows its box under.
QString msgBoxTag(const QUuid &sessionId, const QString &type, const QString &title, const QString &text,
                  const QString &link);

// A translated title over the body with the buttons; Escape closes it, Enter does nothing.
DialogFuture msgBoxCommon(OverlayDialogManager &dialogManager, const QString &title,
                          std::function<QWidget *()> body,
                          std::function<QList<QWidget *>(OverlayDialogManager::Close)> buttons);

// The body of a message box: icon, translated title and text.
QWidget *msgboxContent(const WindowUi &ui, const QString &type, const QString &title, const QString &text);
// Selectable text whose web addresses are links that open in the browser.
QWidget *createDialogContent(const WindowUi &ui, const QString &text);
// None for the types without an icon.
QWidget *msgboxIcon(const QString &type);
// A "Failed…: …" text piece by piece, a "…_tip rest" text in two parts, else whole.
QString translateMsgBoxText(const WindowUi &ui, const QString &text);
// Opens the address only when its scheme is exactly http or https.
bool openWebLink(const WindowUi &ui, const QString &link);
