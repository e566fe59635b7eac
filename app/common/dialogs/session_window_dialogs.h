// The session bundles' window services with the session dialogs: the message boxes and
// prompts the message handling asks for (password, second factor, OS login, waiting for
// the peer, elevation), the loading boxes, the end-of-connection note, the privacy-mode
// set-up and the account server's GET. One per window, owned by its start-up; UI thread
// only.
#pragma once

#include "app/common/dialogs/session_dialog_context.h"
#include "app/common/views/session_window_ui.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>

class FFI;
class BundleDialogSession;

// The window-level calls a session's events ask for, filled by the window's start-up once
// its connector and window manager exist; an empty one does nothing.
struct SessionWindowLinks {
    // False when the link is not one the app handles.
    std::function<bool(const QString &)> handleUriLink{};
    // Closes every sub-window, then this window.
    std::function<void()> closeAllSubWindowsAndThis{};
    // Brings the main window to the front.
    std::function<void()> windowOnTop{};
};

// Where the plug-in events of the window's sessions go, filled by the window's start-up;
// an empty member logs the event as not handled.
struct SessionWindowPlugins {
    std::function<void(const SessionEvent &)> manager{};
    // The reply shows a message box in the session that received the event.
    std::function<void(const SessionEvent &, std::function<void(SessionEvent)>)> event{};
    std::function<void(const SessionEvent &)> reload{};
    std::function<void(const SessionEvent &)> option{};
};

class SessionWindowDialogs : public SessionWindowUi {
public:
    SessionWindowDialogs(const WindowUi &ui, const DependencyRegistry &registry, SessionDialogWindow &dialogWindow);
    ~SessionWindowDialogs() override;

    void msgBox(SessionDialogs &dialogs, QUuid sessionId, const QString &type, const QString &title, const QString &text,
                const QString &link) override;
    void showMsgBox(FFI &bundle, SessionMsgBox box) override;
    void showPrompt(FFI &bundle, SessionPrompt prompt) override;
    void showLoading(FFI &bundle, const QString &text, std::function<void()> onCancel) override;
    QCoro::Task<bool> showEndOfConnectionNote(FFI &bundle, QString type, QString title, QString text) override;
    void showWindowsSessionsDialog(FFI &bundle, const QString &title, const QString &text, QUuid sessionId,
                                   const QString &sessionsJson) override;
    void showPrivacyModeSetup(FFI &bundle, bool driver, std::function<void()> onConfirm) override;
    QCoro::Task<std::expected<SessionHttpAnswer, QString>> authorizedGet(QString address, QUrlQuery query) override;
    bool localBoolOption(const QString &key) override;
    QCoro::Task<> handlePrinterRequest(FFI &bundle, SessionEvent event, QUuid sessionId) override;
    QCoro::Task<> handleScreenshot(FFI &bundle, SessionEvent event, QUuid sessionId) override;
    bool handleUriLink(const QString &url) override;
    void closeAllSubWindowsAndThis() override;
    void windowOnTop() override;
    void setLinks(SessionWindowLinks links) { m_links = std::move(links); }
    void handlePluginManagerEvent(const SessionEvent &event) override;
    void handlePluginEvent(const SessionEvent &event, std::function<void(SessionEvent)> msgBox) override;
    void handlePluginReloading(const SessionEvent &event) override;
    void handlePluginOption(const SessionEvent &event) override;
    void setPlugins(SessionWindowPlugins plugins) { m_plugins = std::move(plugins); }

    // The session as its dialogs see it; lives as long as the bundle.
    DialogSession &dialogSession(FFI &bundle);
    // The window's side of the dialogs, for views that open them themselves.
    SessionDialogWindow &dialogWindow() { return m_dialogWindow; }

private:
    SessionDialogWindow &m_dialogWindow;
    SessionWindowLinks m_links;
    SessionWindowPlugins m_plugins;
    std::map<const FFI *, std::unique_ptr<BundleDialogSession>> m_sessions;
};

// The dialog manager a bundle's dialogs are shown with in a window with views.
OverlayDialogManager &overlayManager(FFI &bundle);
