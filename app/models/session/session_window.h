// What a session bundle asks of the window it lives in: its dialogs, clipboard, toasts,
// tab closing, links and other windows, and the handlers that window-level parts of App
// build (message boxes, plug-ins, print jobs, screenshots). The window's start-up gives
// one to every bundle; the defaults write "<handler> not built: <call>" at debug level
// and do nothing else. UI thread only.
#pragma once

#include "app/models/session/session_slots.h"

#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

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
    virtual QCoro::Task<> handleMsgBox(FFI &bundle, SessionEvent event, QUuid sessionId, QString peerId);
    // Replaces the session's dialogs with a message box; the type's words pick its buttons and icon.
    virtual void msgBox(SessionDialogs &dialogs, QUuid sessionId, const QString &type, const QString &title, const QString &text,
                        const QString &link);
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
    virtual void handlePluginManagerEvent(SessionEvent event);
    virtual void handlePluginEvent(SessionEvent event, std::function<void(SessionEvent)> msgBox);
    virtual void handlePluginReloading(SessionEvent event);
    virtual void handlePluginOption(SessionEvent event);
};
