// The main window's answers to the other windows (opening sessions and tabs for them,
// screens, the pointer, visibility), bringing a window to the front, and the end of App
// once no window is visible. The main window's home page installs one; UI thread only.
#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <functional>
#include <memory>
#include <optional>

#include "app/common/connect.h"
#include "app/utils/alive.h"
#include "app/utils/multi_window_manager.h"
#include "app/utils/platform_channel.h"
#include "app/utils/ui_timer.h"
#include "app/utils/window_host.h"

// Runs the callback a turn of the event loop from now and then every period, until
// cancelled or destroyed.
class PeriodicTimer {
public:
    PeriodicTimer(UiTimers &timers, int periodMs, std::function<void()> callback);
    void cancel();
    bool isActive() const { return m_first->isActive() || m_every->isActive(); }

private:
    std::unique_ptr<UiTimer> m_first;
    std::unique_ptr<UiTimer> m_every;
};

std::unique_ptr<PeriodicTimer> periodic_immediate(UiTimers &timers, int periodMs, std::function<void()> callback);

// The screen record of "get_window_info" and "get_screen_list".
nlohmann::ordered_json screenToMap(const ScreenInfo &screen);

// Brings the window forward: the main window without an id, else the session window
// with that id (called in that window). `isMinimized` is the main window's state. The
// steps wait on the host: `alive` names what holds the manager and the host, and the
// steps end once it is gone.
QCoro::Task<> windowOnTop(HarbinetMultiWindowManager *manager, WindowHost *host, std::function<bool()> isMinimized,
                          std::optional<qint64> windowId, Alive alive = Alive());

// Rebuilds this window and asks every session window to rebuild itself.
QCoro::Task<HostResult<void>> reloadAllWindows(WindowHost *host, std::function<void()> reloadCurrentWindow);

class MainWindowHandler {
public:
    static constexpr int kTerminatePeriodMs = 30;

    // What the handler asks of the rest of the main window. Any member may be empty.
    struct MainWindow {
        std::function<bool()> isMinimized;
        std::function<void(const QString &peerId)> notifyRemoteConnected;
        std::function<void()> refreshCurrentUser;
        std::function<void()> reloadCurrentWindow;
        // The screen that holds the main window, and every screen.
        std::function<std::optional<ScreenInfo>()> mainWindowScreen;
        std::function<QList<ScreenInfo>()> screens;
        // The host channel's pointer bump and termination request.
        std::function<QCoro::Task<bool>(int dx, int dy)> bumpMouse;
        std::function<void()> terminate;
    };

    MainWindowHandler(HarbinetMultiWindowManager &manager, WindowHost &host, Connector &connector, UiTimers &timers,
                      MainWindow window);

    // The answer to one window method, given the call's argument.
    using Method = std::function<QCoro::Task<HostResult<HostJson>>(nlohmann::ordered_json argument)>;

    // Answers by the method's name; a name nobody answers gets null.
    QCoro::Task<HostResult<HostJson>> handle(WindowMethodCall call);
    // Adds the answer to a method, or replaces the one there is: the window's later
    // parts plug their methods in here.
    void addMethod(const QString &name, Method method);
    bool answers(const QString &name) const;
    // The active-window listener: ends App when no window is visible any more.
    QCoro::Task<> onActiveWindowChanged();
    QCoro::Task<> windowOnTop(std::optional<qint64> windowId = {});
    // This window on top, for asks that need not wait for it: one asked while another runs
    // is met by one more run after it, not by a run each. The connection manager asks once
    // per chat message, and each run is three host calls.
    QCoro::Task<> bringOnTop();
    const LifeToken &lifetime() const { return m_life; }

private:
    using Answer = QCoro::Task<HostResult<HostJson>> (MainWindowHandler::*)(nlohmann::ordered_json);
    static const std::pair<const char *, Answer> kAnswers[];

    QCoro::Task<> shutdown();
    QCoro::Task<HostResult<HostJson>> mainWindowOnTop(nlohmann::ordered_json);
    QCoro::Task<HostResult<HostJson>> refreshCurrentUser(nlohmann::ordered_json);
    QCoro::Task<HostResult<HostJson>> getWindowInfo(nlohmann::ordered_json);
    QCoro::Task<HostResult<HostJson>> getScreenList(nlohmann::ordered_json);
    QCoro::Task<HostResult<HostJson>> rebuild(nlohmann::ordered_json);
    QCoro::Task<HostResult<HostJson>> show(nlohmann::ordered_json argument);
    QCoro::Task<HostResult<HostJson>> hide(nlohmann::ordered_json argument);
    QCoro::Task<HostResult<HostJson>> remoteConnected(nlohmann::ordered_json argument);
    QCoro::Task<HostResult<HostJson>> connectMainDesktop(nlohmann::ordered_json argument);
    QCoro::Task<HostResult<HostJson>> bumpMouse(nlohmann::ordered_json argument);
    QCoro::Task<HostResult<HostJson>> moveTabToNewWindow(nlohmann::ordered_json argument);
    QCoro::Task<HostResult<HostJson>> openMonitorSession(nlohmann::ordered_json argument);
    QCoro::Task<HostResult<HostJson>> remoteWindowCoords(nlohmann::ordered_json argument);

    HarbinetMultiWindowManager &m_manager;
    WindowHost &m_host;
    Connector &m_connector;
    UiTimers &m_timers;
    MainWindow m_window;
    bool m_closing = false;
    bool m_onTopRunning = false;
    bool m_onTopAgain = false;
    std::unique_ptr<PeriodicTimer> m_terminating;
    QHash<QString, Method> m_methods;
    LifeToken m_life;
};
