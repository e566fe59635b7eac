// Places session windows on the local screens and switches the remote display a tab
// shows: a window opened for one remote display on a chosen screen goes full screen
// there, a further session keeps or restores the window's frame, and a display is shown
// in the same tab or opened in another tab or window through the main window. One per
// window, made by its start-up and handed to every bundle; UI thread only.
#pragma once

#include "app/utils/multi_window_manager.h"
#include "app/utils/ui_timer.h"
#include "app/utils/window_host.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

class FFI;
class PeerInfo;
class PlatformFFI;
class StateGlobal;
struct MainWindowReply;

struct ScreenPlacementDeps {
    PlatformFFI *hub = nullptr;
    StateGlobal *state = nullptr;
    UiTimers *timers = nullptr;
    // This window's frame.
    WindowHost *host = nullptr;
    WindowPositionKeeper *positions = nullptr;
    std::function<QCoro::Task<MainWindowReply>(QString method, nlohmann::ordered_json argument)> callMainWindow{};
    // The platform's own screen listing (the main window and the connection manager use it).
    std::function<QList<ScreenInfo>()> localScreens{};
};

// The "screen_rect" member of window arguments; none when absent or not a rectangle.
std::optional<ScreenRect> parseParamScreenRect(const nlohmann::ordered_json &arguments);

// Shows display i (-1: all) in the bundle's own tab: the core streams it and the
// bundle's models follow.
void openMonitorInTheSameTab(int display, FFI &bundle, const PeerInfo &peerInfo, bool updateCursorPos = true);

class ScreenPlacement {
public:
    // The frame a window takes on a screen before it goes full screen there.
    static constexpr double kScreenInset = 30;
    static constexpr double kPlacedWidth = 600;
    static constexpr double kPlacedHeight = 400;
    // Time the host needs to settle the move before full screen goes to the new screen.
    static constexpr int kFullscreenDelayMs = 300;

    explicit ScreenPlacement(ScreenPlacementDeps deps);

    // Moves this window onto the screen and makes it full screen there shortly after;
    // a window already full screen on that screen stays. Nothing without a screen.
    QCoro::Task<HostResult<void>> tryMoveToScreenAndSetFullscreen(std::optional<ScreenRect> screen);
    // For a new session of a tab window: onto the screen when one is given, else the
    // saved position when the window had no tab, else the frame stays.
    QCoro::Task<> setNewConnectWindowFrame(qint64 windowId, QString peerId, int tabCountBefore, WindowType kind,
                                           std::optional<int> display, std::optional<ScreenRect> screen);
    // This window's frame on the desktop, and moving or resizing it.
    QCoro::Task<HostResult<QRectF>> ownFrame();
    QCoro::Task<HostResult<void>> setOwnFrame(QRectF frame);
    // The local screens; a list that could not be read completely is shortened.
    QCoro::Task<QList<ScreenRect>> getScreenRectList();
    QCoro::Task<QList<ScreenRect>> getScreenListWayland();
    QList<ScreenRect> getScreenListNotWayland();
    // Asks the main window to open display i (-1: all) of the peer in another tab or
    // window of this window's kind, on the screen when one is given; not awaited.
    void openMonitorInNewTabOrWindow(int display, QString peerId, const PeerInfo &peerInfo,
                                     std::optional<ScreenRect> screen = std::nullopt);
private:
    ScreenPlacementDeps m_deps;
    std::unique_ptr<UiTimer> m_fullscreenTimer;
};
