// The objects of one window, made once by start-up before any view is built and handed
// down to the window form's start-up; they live as long as the application object. The
// window's root widget, its tab window and its method handler belong to it. UI thread only.
#pragma once

#include "app/native/keyboard_locks.h"
#include "app/common/connect.h"
#include "app/common/facade_window_core.h"
#include "app/common/main_window_handler.h"
#include "app/common/theme.h"
#include "app/common/views/overlay_dialog_manager.h"
#include "app/common/dialogs/account_http.h"
#include "app/common/dialogs/session_window_dialogs.h"
#include "app/models/options.h"
#include "app/utils/ui_timer.h"
#include "app/common/views/window_ui.h"
#include "app/common/window_positions.h"
#include "app/desktop/views/desktop_tab.h"
#include "app/models/dependency_registry.h"
#include "app/models/facade_shell_core.h"
#include "app/models/ab_books.h"
#include "app/models/native_model.h"
#include "app/models/session/cursor_images.h"
#include "app/models/session/model.h"
#include "app/models/session/pixelbuffer_renderer.h"
#include "app/models/session/screen_placement.h"
#include "app/models/state_model.h"
#include "app/startup/connection_manager_window.h"
#include "app/startup/host_events.h"
#include "app/startup/window_methods.h"
#include "app/startup/window_account.h"
#include "app/utils/multi_window_manager.h"
#include "app/utils/platform_channel.h"
#include "app/utils/window_host.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

class WindowContext;

// The window's own frame through the host's window control, and the bookkeeping calls
// of the tab bar.
class HostTabWindow : public TabWindow {
public:
    HostTabWindow(WindowContext &w, qint64 ownId);

    QCoro::Task<bool> isMaximized() override;
    QCoro::Task<> setMaximized(bool maximized) override;
    QCoro::Task<bool> isFullScreen() override;
    QCoro::Task<> leaveFullScreen() override;
    QCoro::Task<> hide() override;
    void startDragging() override;
    QCoro::Task<std::expected<void, QString>> saveFrame(bool flush) override;
    QCoro::Task<> unregisterMainWindowIfActive() override;
    QCoro::Task<> tellMainWindowHidden(qint64 windowId) override;
    int doubleClickInterval() override;
    bool isIncomingOnly() override;

private:
    WindowContext &m_w;
    WindowController m_control;
};

class WindowContext : public QObject {
public:
    // `timers` replaces the window's Qt timers (tests drive them by hand); null: Qt's.
    WindowContext(PlatformFFI &hub, HostBinding host, qint64 ownId, UiTimers *timers = nullptr);
    ~WindowContext() override;

    // The host's control of this window's own frame.
    WindowController ownWindow() const { return WindowController(host, thisWindowId().value_or(0)); }
    QWidget *rootWindow() const { return m_root; }
    // What every session bundle of this window shares.
    SessionContext sessionContext();
    // A method of the main window through the window manager.
    QCoro::Task<MainWindowReply> callMainWindow(QString method, nlohmann::ordered_json argument);
    // What a bundle's address books and groups use of the window and of its user model.
    AbWindow abWindow(FfiRef bundle);
    // False from the first line of the window's end on; what a wait's owner reads after it
    // resumes, as the window's members may be going.
    std::function<bool()> openCheck() const {
        return [open = m_open] { return *open; };
    }
    // The window's global bundle; null before start-up made it.
    FFI *globalFFI() const { return findSession(registry, QString()); }
    void setRootWindow(QWidget *window) { m_root = window; }
    // Builds the window's home again (the root's refresh wrapper); set by the root view.
    void setRebuild(std::function<void()> rebuild) { m_rebuild = std::move(rebuild); }
    // The whole window again, in the current language and theme.
    void reloadCurrentWindow();
    // The device's own ID, read once the core is bound; connect refuses it.
    QString ownId() const { return m_ownId; }
    void setOwnId(QString id) { m_ownId = std::move(id); }

    PlatformFFI &hub;
    HostBinding host;
    FacadeShellCore core;
    StateGlobal state;
    DependencyRegistry registry;
    HarbinetPlatformChannel channel;
    DesktopMultiWindow windows;
    HostAppEvents hostEvents;
    HostWindowTheme themeHost;
    MyTheme theme;
    HostTabWindow tabWindow;
    std::unique_ptr<UiTimers> ownTimers;
    // Every timer of the window's views and models comes from here.
    UiTimers &timers;
    OverlayKey rootOverlay;
    BackActionInterceptors backActions;
    WindowUi ui;
    // The window's own dialogs, over its root overlay.
    OverlayDialogManager dialogs;
    // The textures the core library draws the sessions' displays into.
    PixelbufferRenderer pixelbuffers;
    // The custom and built-in mouse cursors every session of the window shares.
    WindowCursors cursors;
    // The clock of the window's sessions; null: the system's (tests drive their own).
    std::function<qint64()> nowMs{};
    // Read at every key sent; tests put in the lock state they need.
    std::function<KeyboardLocks()> keyboardLocks = readKeyboardLocks;
    // What the session dialogs use of this window: option helpers, the account server's
    // HTTP service and the window's calls.
    CommonHelpers helpers;
    AccountHttp http;
    SessionDialogWindow dialogWindow;
    SessionWindowDialogs sessionWindow;
    FacadeWindowCore windowCore;
    HostWindows hostWindows;
    WindowPositions positions;
    HarbinetMultiWindowManager manager;
    Connector connector;
    // The main window's answers to the other windows: the fallback of its methods.
    MainWindowHandler handler;
    // Session windows on the local screens, and displays in other tabs or windows.
    ScreenPlacement placement;
    // This window's methods, installed by every form's start-up.
    WindowMethods methods;
    std::unique_ptr<CmWindowVisibility> cm;
    // The connection manager's "hide_cm" configuration as start-up read it; its server
    // model takes it over once that exists.
    bool cmHidden = false;
    // The links that reach this window while it runs; cancelled with the window.
    QMetaObject::Connection linkSubscription;
    // The network the window's account requests share; bound by start-up with the core.
    AccountNetwork accountNet;
    // True while one of the window's user models refreshes the account's details.
    std::shared_ptr<bool> userRefreshRunning = std::make_shared<bool>(false);
    // The main window's account side; empty in the other windows.
    std::unique_ptr<WindowAccount> account;

private:
    // False once the window's end began; what its books' requests check after each wait.
    std::shared_ptr<bool> m_open = std::make_shared<bool>(true);
    QPointer<QWidget> m_root;
    std::function<void()> m_rebuild;
    QString m_ownId;
};
