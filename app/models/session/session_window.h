// What a session bundle asks of the window it lives in: its dialogs, clipboard, toasts,
// tab closing, links and other windows, and the handlers that window-level parts of App
// build (message boxes, plug-ins, print jobs, screenshots). The window's start-up gives
// one to every bundle; the defaults write "<handler> not built: <call>" at debug level
// and do nothing else. UI thread only.
#pragma once

#include "app/models/session/session_slots.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrlQuery>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

// A session's dialogs, under text tags.
class SessionDialogs {
public:
    virtual ~SessionDialogs() = default;
    virtual void dismissByTag(const QString &tag) = 0;
    virtual void dismissAll() = 0;
    virtual bool existing(const QString &tag) const = 0;
};

// The general message box of a session, as the message handling asks for it.
struct SessionMsgBox {
    QUuid sessionId;
    QString type;
    QString title;
    QString text;
    QString link;
    // None: the type decides.
    std::optional<bool> hasCancel{};
    // Empty: no "Reconnect" button.
    std::function<void()> reconnect{};
    // Whole seconds the "Reconnect" label counts down; it never presses itself.
    std::optional<int> reconnectCountdown{};
};

// The session's own prompts a message asks for.
enum class SessionPromptKind {
    wrongPassword,
    secondFactor,
    password,
    userLogin,
    userLoginAndPassword,
    waitAccept,
    onBlock,
    waitUac,
    elevationError,
};

struct SessionPrompt {
    SessionPromptKind kind;
    QUuid sessionId;
    QString peerId;
    QString type;
    QString title;
    QString text;
    // The login prompts' description key and whether the account may be remembered.
    QString tip{};
    bool canRemember = true;
};

struct SessionHttpAnswer {
    int status = 0;
    QByteArray body{};
};

class SessionWindow {
public:
    virtual ~SessionWindow() = default;

    // The session's dialog manager, made on its first use.
    virtual std::unique_ptr<SessionDialogs> makeDialogs();
    // The selectable message-box body (type, title, text) at most 500 wide with one
    // outlined "Cancel", under the tag; Cancel and Escape run onCancel.
    virtual void showWaitingForImage(SessionDialogs &dialogs, const QString &tag, const QString &type,
                                     const QString &title, const QString &text, std::function<void()> onCancel);
    // The peer ID's tab, or the selected one when none.
    virtual void closeConnection(const std::optional<QString> &peerId);
    // False when the clipboard refused the text.
    virtual bool setClipboardText(const QString &text);
    // Already translated; an empty text shows the loading indicator for the duration.
    virtual void showToast(const QString &type, const QString &text, int durationMs);
    virtual void showWindowsSessionsDialog(FFI &bundle, const QString &title, const QString &text, QUuid sessionId,
                                           const QString &sessionsJson);
    // Replaces the session's dialogs with a message box; the type's words pick its buttons and icon.
    virtual void msgBox(SessionDialogs &dialogs, QUuid sessionId, const QString &type, const QString &title, const QString &text,
                        const QString &link);
    // Replaces every dialog of the session with the box.
    virtual void showMsgBox(FFI &bundle, SessionMsgBox box);
    virtual void showPrompt(FFI &bundle, SessionPrompt prompt);
    // A box with a loading indicator and one Cancel, which runs onCancel.
    virtual void showLoading(FFI &bundle, const QString &text, std::function<void()> onCancel);
    // The note asked for when a connection ends, when it applies to the session: completes
    // when it is closed, true; false at once when it does not apply.
    virtual QCoro::Task<bool> showEndOfConnectionNote(FFI &bundle, QString type, QString title, QString text);
    // The set-up of the privacy-mode driver (driver) or component; Retry runs onConfirm.
    virtual void showPrivacyModeSetup(FFI &bundle, bool driver, std::function<void()> onConfirm);
    // A GET of the address with the query, carrying the user's bearer token; only over
    // https (an http address is used as https, any other scheme is refused).
    virtual QCoro::Task<std::expected<SessionHttpAnswer, QString>> authorizedGet(QString address, QUrlQuery query);
    // A local option read as a bool; false where the window reads none.
    virtual bool localBoolOption(const QString &key);
    virtual QCoro::Task<> handlePrinterRequest(FFI &bundle, SessionEvent event, QUuid sessionId);
    virtual QCoro::Task<> handleScreenshot(FFI &bundle, SessionEvent event, QUuid sessionId);
    // URL-scheme links of the app; false when it is not one it handles.
    virtual bool handleUriLink(const QString &url);
    // Closes every sub-window, then this window.
    virtual void closeAllSubWindowsAndThis();
    // Brings the main window to the front.
    virtual void windowOnTop();
    virtual QCoro::Task<> newFileTransfer(QString id, std::optional<QString> connToken, std::optional<QString> localDir,
                                          std::optional<QString> remoteDir, std::optional<QString> selectedName);
    virtual void handlePluginManagerEvent(const SessionEvent &event);
    virtual void handlePluginEvent(const SessionEvent &event, std::function<void(SessionEvent)> msgBox);
    virtual void handlePluginReloading(const SessionEvent &event);
    virtual void handlePluginOption(const SessionEvent &event);
};
