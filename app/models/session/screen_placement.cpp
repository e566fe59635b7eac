/*
 * Places windows on local screens and switches or hands over the remote display they show.
 * setNewConnectWindowFrame is the entry for a new session: a given screen leads to
 * tryMoveToScreenAndSetFullscreen, otherwise a saved position may be restored. getScreenRectList
 * chooses between the platform's listing, which a session window has to fetch from the main
 * window, and the core's display list; both are turned into rectangles of left, top, right and
 * bottom edges. Calls to the host and the main window are coroutines, and their failures come back
 * as errors or shortened lists.
 */
#include "app/models/session/screen_placement.h"

#include "app/consts/window_identity.h"
#include "app/models/session/model.h"
#include "app/models/state_model.h"
#include "app/utils/json_depth.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

Q_DECLARE_LOGGING_CATEGORY(lcSession)

namespace {

using Json = nlohmann::ordered_json;

// Rectangles of the screen records ({"frame": {"l", "t", "r", "b"}}) the main window lists.
QList<ScreenRect> framesOf(const Json &reply) {
    QList<ScreenRect> out;
    Json list = reply;
    // The main window may answer with the list as JSON text instead of a list. Text that cannot be
    // parsed becomes a discarded value, which the array check below turns away.
    if (reply.is_string()) list = parseBoundedJsonOrDiscarded<Json>(reply.get<std::string>());
    if (!list.is_array()) {
        qCDebug(lcSession).noquote() << "Failed to parse screenList: the reply is not a list";
        return out;
    }
    for (const Json &screen : list) {
        const auto frame = screen.is_object() && screen.contains("frame") ? screenRectFromJson(screen["frame"]) : std::nullopt;
        if (!frame) {
            qCDebug(lcSession).noquote() << "Failed to parse screenList: a screen without a frame";
            // The first unreadable record ends the list and those before it are kept: three
            // records with a bad second one give one rectangle.
            return out;
        }
        out.push_back(*frame);
    }
    return out;
}

// Windows of other types get the list through the main window, as getScreenListWayland does.
bool listsScreensItself() {
    const auto role = thisDesktopType();
    return role == DesktopType::main || role == DesktopType::cm;
}

}  // namespace

std::optional<ScreenRect> parseParamScreenRect(const Json &arguments) {
    if (!arguments.is_object()) return std::nullopt;
    const auto it = arguments.find("screen_rect");
    // Absent and null are ordinary cases and pass silently; only a value of the wrong shape is
    // logged.
    if (it == arguments.end() || it->is_null()) return std::nullopt;
    const auto rect = screenRectFromJson(*it);
    if (!rect) qCDebug(lcSession).noquote() << "screen_rect is not a rectangle, the window keeps its frame";
    return rect;
}

// peerInfo may be the bundle's own record, as it is when a display lease restores.
// switchToNewDisplay therefore comes last: the test for all displays and displaysToShow still have
// to see the display shown before.
void openMonitorInTheSameTab(int display, FFI &bundle, const PeerInfo &peerInfo, bool updateCursorPos) {
    // From all displays to one: the old picture must not show first on the new display.
    if (peerInfo.currentDisplay == PeerInfo::kAllDisplays && display != PeerInfo::kAllDisplays)
        bundle.imageModel().disposeImage();
    auto switched = bundle.context().hub->ffiBind().sessionSwitchDisplay(bundle.sessionId(), peerInfo.displaysToShow(display));
    Q_UNUSED(switched);
    bundle.ffiModel().switchToNewDisplay(display, bundle.sessionId(), bundle.id(), updateCursorPos);
}

// The timer is made from m_deps, not from the moved-from parameter; this works because m_deps is
// declared first and so initialised first.
ScreenPlacement::ScreenPlacement(ScreenPlacementDeps deps)
    : m_deps(std::move(deps)), m_fullscreenTimer(m_deps.timers ? m_deps.timers->make() : nullptr) {}

QCoro::Task<HostResult<void>> ScreenPlacement::tryMoveToScreenAndSetFullscreen(std::optional<ScreenRect> screen) {
    // Having no screen, host or state counts as success, so callers log nothing for it.
    if (!screen || !m_deps.host || !m_deps.state) co_return HostResult<void>();
    const qint64 windowId = m_deps.state->windowId();
    const HostResult<QRectF> frame = co_await windowFrame(m_deps.host, windowId);
    if (!frame) co_return std::unexpected(frame.error());
    // For a screen whose corner is at 1920, 0 the target is 600 by 400 at 1950, 30.
    const QRectF target(screen->left + kScreenInset, screen->top + kScreenInset, kPlacedWidth, kPlacedHeight);
    // Inside the screen, not merely below and right of its corner: a window full screen
    // on a screen further right or down must still be moved.
    const QRectF bounds = screen->toRect();
    // On a screen from 0 to 1920, a window from 1920 to 3840 passes the left test but fails the
    // right one, so it is moved.
    const bool onScreen = frame->left() >= bounds.left() && frame->top() >= bounds.top() &&
                          frame->right() <= bounds.right() && frame->bottom() <= bounds.bottom();
    if (m_deps.state->fullscreen().value() && onScreen && frame->width() >= kPlacedWidth &&
        frame->height() >= kPlacedHeight)
        co_return HostResult<void>();
    // Full screen elsewhere: the window leaves it first, or the move and the full screen
    // that follows would both be lost on the old screen.
    if (m_deps.state->fullscreen().value()) m_deps.state->setFullscreen(false);
    const HostResult<void> moved = co_await windowSetFrame(m_deps.host, windowId, target);
    if (!moved) co_return moved;
    if (m_fullscreenTimer) {
        StateGlobal *state = m_deps.state;
        // Runs once, after the host has confirmed the move; the coroutine has returned by then.
        // The step holds only the state pointer, so the state must outlive this timer.
        m_fullscreenTimer->start(kFullscreenDelayMs, false, [state] { state->setFullscreen(true); });
    }
    co_return HostResult<void>();
}

// The host's own number of this process's window, as the window's own controls use it.
QCoro::Task<HostResult<QRectF>> ScreenPlacement::ownFrame() {
    if (!m_deps.host) co_return std::unexpected(QStringLiteral("no host to read the window's frame from"));
    // Without a window ID of its own, the process uses number 0.
    co_return co_await windowFrame(m_deps.host, thisWindowId().value_or(0));
}

QCoro::Task<HostResult<void>> ScreenPlacement::setOwnFrame(QRectF frame) {
    if (!m_deps.host) co_return std::unexpected(QStringLiteral("no host to set the window's frame with"));
    co_return co_await windowSetFrame(m_deps.host, thisWindowId().value_or(0), frame);
}

QCoro::Task<> ScreenPlacement::setNewConnectWindowFrame(qint64 windowId, QString peerId, int tabCountBefore,
                                                        WindowType kind, std::optional<int> display,
                                                        std::optional<ScreenRect> screen) {
    if (screen) {
        // A failed placement is logged and ends here; the saved position is not tried as a second
        // choice.
        const HostResult<void> placed = co_await tryMoveToScreenAndSetFullscreen(screen);
        if (!placed) qCDebug(lcSession).noquote() << "Failed to place the window on its screen: " + placed.error();
        co_return;
    }
    // Only the first tab restores a position: a later one would otherwise move a window already in
    // use.
    if (tabCountBefore != 0 || !m_deps.positions) co_return;
    co_await m_deps.positions->restoreWindowPosition(kind, windowId, peerId, display);
}

QCoro::Task<QList<ScreenRect>> ScreenPlacement::getScreenRectList() {
    const auto wayland = m_deps.hub ? m_deps.hub->ffiBind().mainCurrentIsWayland() : false;
    // An unanswered Wayland query counts as no, and the core's display list is used.
    if (wayland && *wayland) co_return co_await getScreenListWayland();
    co_return getScreenListNotWayland();
}

QCoro::Task<QList<ScreenRect>> ScreenPlacement::getScreenListWayland() {
    QList<ScreenRect> out;
    if (listsScreensItself()) {
        if (m_deps.localScreens)
            for (const ScreenInfo &s : m_deps.localScreens())
                out.push_back(ScreenRect{s.frame.left(), s.frame.top(), s.frame.right(), s.frame.bottom()});
        co_return out;
    }
    // Without a way to the main window the list stays empty, as it does after a failed call.
    if (!m_deps.callMainWindow) co_return out;
    const MainWindowReply reply = co_await m_deps.callMainWindow(QStringLiteral("get_screen_list"), Json());
    if (!reply.ok) {
        qCDebug(lcSession).noquote() << "Failed to parse screenList: " + reply.error;
        co_return out;
    }
    co_return framesOf(reply.result);
}

QList<ScreenRect> ScreenPlacement::getScreenListNotWayland() {
    QList<ScreenRect> out;
    if (!m_deps.hub) return out;
    const auto text = m_deps.hub->ffiBind().mainGetDisplays();
    if (!text || text->isEmpty()) return out;
    const Json list = parseBoundedJsonOrDiscarded<Json>(text->toStdString());
    if (!list.is_array()) {
        qCDebug(lcSession).noquote() << "Failed to parse displays: not a JSON list";
        return out;
    }
    for (const Json &d : list) {
        // Gives a value only for a numeric member, so one test below covers a record that is no
        // object, a missing key and a wrong type.
        const auto number = [&](const char *key) -> std::optional<double> {
            if (!d.is_object() || !d.contains(key) || !d[key].is_number()) return std::nullopt;
            return d[key].get<double>();
        };
        const auto x = number("x"), y = number("y"), w = number("w"), h = number("h");
        if (!x || !y || !w || !h) {
            qCDebug(lcSession).noquote() << "Failed to parse displays: a display without x, y, w and h";
            break;
        }
        // The core gives a corner and a size, the rectangle wants edges: x 1920 and w 1280 become
        // left 1920 and right 3200.
        out.push_back(ScreenRect{*x, *y, *x + *w, *y + *h});
    }
    return out;
}

void ScreenPlacement::openMonitorInNewTabOrWindow(int display, QString peerId, const PeerInfo &peerInfo,
                                                  std::optional<ScreenRect> screen) {
    if (!m_deps.callMainWindow) return;
    Json request = Json::object();
    request["window_id"] = m_deps.state ? m_deps.state->windowId() : 0;
    request["peer_id"] = peerId.toStdString();
    request["display"] = display;
    request["display_count"] = peerInfo.displays.size();
    request["window_type"] = windowTypeIndex(thisWindowType().value_or(WindowType::RemoteDesktop));
    if (screen) request["screen_rect"] = screenRectJson(*screen);
    // The argument is the request's JSON text wrapped as one string value, not the object itself,
    // so the receiver has to parse it again.
    auto asked = m_deps.callMainWindow(QStringLiteral("open_monitor_session"), Json(request.dump()));
    Q_UNUSED(asked);
}
