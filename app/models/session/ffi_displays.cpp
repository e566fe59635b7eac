// FfiModel: the peer's displays: switching, resolutions, their rectangles, the keyboard
// mode a display change asks for, using all of this device's displays.
#include "app/models/session/ffi_model.h"
#include "app/models/session/ffi_model_internal.h"

#include "app/models/session/cursor_model.h"
#include "app/models/session/model.h"
#include "app/models/session/screen_placement.h"
#include "app/models/shared_state/shared_state.h"
#include "app/models/state_model.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <climits>
#include <cmath>

// Keeps what this window shows of the peer's displays in step with the core library. Events and
// user actions first change m_peerInfo; updateCurDisplay then computes the rectangle around the
// shown displays and passes a change on to the cursor, the canvas and the core. m_displaysRect
// holds the last rectangle passed on, so m_peerInfo has to be changed before updateCurDisplay
// runs. The keyboard check and the spreading over this device's screens are coroutines that look
// again whether the model still exists before they use it after a wait.
Q_DECLARE_LOGGING_CATEGORY(lcSession)

using namespace ffi_model_internal;

bool FfiModel::isOriginalResolution() const {
    const auto shown = m_peerInfo->currentDisplayInfo();
    return shown && shown->isOriginalResolution();
}

// A value of -1 in either direction is enough for unset: 1920 by -1 gives false. An original size
// of 0 by 0 counts as set, so this and isVirtualDisplayResolution can both be true.
bool FfiModel::isOriginalResolutionSet() const {
    const auto shown = m_peerInfo->currentDisplayInfo();
    return shown && shown->originalWidth != -1 && shown->originalHeight != -1;
}

bool FfiModel::isVirtualDisplayResolution() const {
    const auto shown = m_peerInfo->currentDisplayInfo();
    return shown && shown->originalWidth == 0 && shown->originalHeight == 0;
}

void FfiModel::handleSwitchDisplay(const SessionEvent &event, QUuid sessionId, const QString &peerId) {
    FFI *b = m_bundle.data();
    if (!b) return;
    PeerInfo &info = *m_peerInfo;
    const auto index = intMember(event, "display");
    // The core names existing displays; any other index leaves the list as it is.
    if (!index || *index < 0 || *index >= info.displays.size()) {
        qCDebug(lcSession).noquote() << "switch_display for a display the peer did not describe ignored:" << text(event, "display");
        return;
    }
    const int d = static_cast<int>(*index);
    // While one display is shown and several sessions to this peer are open, an event for another
    // display is dropped before the list changes. A count that cannot be had reads as 0 and blocks
    // nothing.
    if (info.currentDisplay != PeerInfo::kAllDisplays) {
        const auto sessions = b->context().hub->ffiBind().peerGetSessionsCount(peerId, static_cast<int32_t>(b->connType()));
        if (sessions.value_or(0) > 1 && d != info.currentDisplay) return;
        // With several UI sessions the session keeps its own choice of display; otherwise the
        // peer's switch moves it.
        if (!info.isSupportMultiUiSession) info.currentDisplay = d;
    }
    PeerDisplay shown = displayFromJson(event);
    // The scale comes from what the peer info already holds for d, not from the event, so it is
    // read before the entry is replaced.
    shown.scale = info.scaleOfDisplay(d);
    info.displays[d] = shown;
    const bool single = !info.isSupportMultiUiSession;
    // With several UI sessions, display 1 shown and an event for display 0, the new entry is
    // stored, but rectangle and resolutions stay those of display 1.
    const bool shownOne = single || d == info.currentDisplay;
    if (shownOne) updateCurDisplay(sessionId);
    if (single) setCurrentDisplayState(peerId, d);
    // The shown display's resolutions, also for a peer with several UI sessions.
    if (shownOne) handleResolutions(event.contains("resolutions") ? event["resolutions"] : SessionEvent());
    info.refresh();
    emit changed();
}

// A value that does not parse leaves the earlier resolutions in place.
void FfiModel::handleResolutions(const SessionEvent &value) {
    auto parsed = resolutionsFromValue(value);
    if (!parsed) {
        qCDebug(lcSession).noquote() << "Failed to parse resolutions:" << parsed.error();
        return;
    }
    m_peerInfo->resolutions = std::move(*parsed);
}

std::optional<QRect> FfiModel::getDisplaysRect(const QList<PeerDisplay> &displays, bool useDisplayScale) const {
    if (displays.isEmpty()) return std::nullopt;
    const bool scaled = useDisplayScale || isPeerLinux();
    // Divides widths and heights but not positions: a display at x 1920, 3840 wide with an
    // effective scale of 2, ends at 1920 + 1920 = 3840. The cast cuts the fraction off.
    const auto extent = [scaled](int size, const PeerDisplay &d) {
        return scaled ? static_cast<int>(size / d.effectiveScale()) : size;
    };
    const PeerDisplay &first = displays.first();
    // The box starts from the first display rather than from 0, so displays at x 1920 and 3840
    // give a left edge of 1920.
    double left = first.x;
    double top = first.y;
    double right = first.x + extent(first.width, first);
    double bottom = first.y + extent(first.height, first);
    for (const PeerDisplay &d : displays.mid(1)) {
        left = std::min(left, d.x);
        top = std::min(top, d.y);
        right = std::max(right, d.x + extent(d.width, d));
        bottom = std::max(bottom, d.y + extent(d.height, d));
    }
    // The peer's numbers may lie beyond int (a display at x 1e300): they are held where the
    // corner, the size and the far edge all fit int, so no sum of them overflows.
    const auto toInt = [](double v, int lowest, int highest) {
        // NaN, as from infinity minus infinity, passes through std::clamp unchanged and has no int
        // value, so it becomes 0 first.
        return std::isnan(v) ? 0 : static_cast<int>(std::clamp(v, static_cast<double>(lowest), static_cast<double>(highest)));
    };
    // The low bound is INT_MIN + 1 because QRect stores the far edge as x + width - 1, which for
    // width 0 is one below x.
    const int x = toInt(left, INT_MIN + 1, INT_MAX);
    const int y = toInt(top, INT_MIN + 1, INT_MAX);
    // A single display at x 1e300 gets x = INT_MAX and room for width 0, and updateCurDisplay then
    // sends no size for it.
    return QRect(QPoint(x, y), QSize(toInt(right - left, 0, INT_MAX - std::max(x, 0)), toInt(bottom - top, 0, INT_MAX - std::max(y, 0))));
}

// Unscaled unless the peer runs Linux: getDisplaysRect divides by the scale there even when false
// is passed.
std::optional<QRect> FfiModel::displaysRect() const { return getDisplaysRect(m_peerInfo->getCurDisplays(), false); }

std::optional<QRect> FfiModel::globalDisplaysRect() const { return getDisplaysRect(m_peerInfo->displays, true); }

void FfiModel::updateCurDisplay(QUuid sessionId, bool updateCursorPos) {
    FFI *b = m_bundle.data();
    if (!b) return;
    const auto rect = displaysRect();
    // An unchanged rectangle ends the call, so cursor, canvas and core are not told again.
    if (!rect || rect == m_displaysRect) return;
    // The cursor's origin follows the corner only: going from 1920x1080 to 1280x720 at 0,0 leaves
    // it alone.
    if (!m_displaysRect || m_displaysRect->topLeft() != rect->topLeft())
        b->cursorModel().updateDisplayOrigin(rect->left(), rect->top(), updateCursorPos);
    // Stored before updateViewStyle starts, so code that reads the rectangle from there on gets
    // the new one.
    m_displaysRect = rect;
    auto styled = b->canvasModel().updateViewStyle(updateCursorPos);
    Q_UNUSED(styled);
    if (rect->width() <= 0 || rect->height() <= 0) {
        qCDebug(lcSession).noquote() << QStringLiteral("invalid display size (%1,%2)").arg(rect->width()).arg(rect->height());
        return;
    }
    bridge::HarbinetImpl &core = b->context().hub->ffiBind();
    const QList<PeerDisplay> shown = m_peerInfo->getCurDisplays();
    const auto setSize = [&](int index, const PeerDisplay &d) {
        // A negative size is raised to 0 before the cast, since -1 as uint64_t would be
        // 18446744073709551615.
        auto sent = core.sessionSetSize(sessionId, static_cast<uint64_t>(index), static_cast<uint64_t>(std::max(0, d.width)),
                                        static_cast<uint64_t>(std::max(0, d.height)));
        Q_UNUSED(sent);
    };
    // One shown display is sent under its own index, so display 2 goes out as 2; a negative
    // currentDisplay goes out as 0. Several shown displays go out under their position in the
    // list.
    if (shown.size() == 1) {
        setSize(std::max(0, m_peerInfo->currentDisplay), shown.first());
        return;
    }
    for (int i = 0; i < shown.size(); ++i) setSize(i, shown[i]);
}

// The index is set first because updateCurDisplay reads the shown displays through it. The core is
// not asked to switch here, and the index is not checked.
void FfiModel::switchToNewDisplay(int display, QUuid sessionId, const QString &peerId, bool updateCursorPos) {
    m_peerInfo->currentDisplay = display;
    updateCurDisplay(sessionId, updateCursorPos);
    setCurrentDisplayState(peerId, display);
}

QCoro::Task<> FfiModel::checkDesktopKeyboardMode() {
    QPointer<FfiModel> self(this);
    FFI *b = m_bundle.data();
    if (!b) co_return;
    bridge::HarbinetImpl &core = b->context().hub->ffiBind();
    const QUuid sessionId = m_sessionId;
    const auto supported = [&core, sessionId](const QString &mode) {
        return core.sessionIsKeyboardModeSupported(sessionId, mode).value_or(false);
    };
    StateGlobal *state = b->context().state;
    // With this input source the current mode is not asked for: the first supported of map and
    // legacy is set, and translate is not tried.
    if (state && state->getInputSource() == StateGlobal::kInputSourceUi) {
        for (const QString &mode : {QStringLiteral("map"), QStringLiteral("legacy")}) {
            if (!supported(mode)) continue;
            const auto set = co_await core.sessionSetKeyboardMode(sessionId, mode);
            if (!set) qCDebug(lcSession).noquote() << "session_set_keyboard_mode failed:" << set.error().toString();
            co_return;
        }
        co_return;
    }
    // A current mode that is supported stays. A failed read or an empty answer counts as no mode,
    // and the first supported of map, translate and legacy is set.
    const auto current = co_await core.sessionGetKeyboardMode(sessionId);
    if (!self) co_return;
    if (current && *current && supported(**current)) co_return;
    for (const QString &mode : {QStringLiteral("map"), QStringLiteral("translate"), QStringLiteral("legacy")}) {
        if (!supported(mode)) continue;
        auto set = core.sessionSetKeyboardMode(sessionId, mode);
        Q_UNUSED(set);
        co_return;
    }
}

void FfiModel::tryUseAllMyDisplaysForTheRemoteSession(const QString &peerId) {
    FFI *b = m_bundle.data();
    if (!b) return;
    const auto option = b->context().hub->ffiBind().sessionGetUseAllMyDisplaysForTheRemoteSession(m_sessionId);
    if (!option || !*option || **option != QLatin1String("Y")) return;
    if (!m_peerInfo->isSupportMultiUiSession || m_peerInfo->displays.size() <= 1) return;
    if (!b->context().placement) {
        qCDebug(lcSession).noquote() << "no screen placement in this window: the peer's displays stay in one tab";
        return;
    }
    // A QCoro task starts at the call and runs on when its Task object is dropped, so the caller
    // does not wait for the windows.
    auto spread = useAllMyDisplays(peerId);
    Q_UNUSED(spread);
}

// Takes the peer's id by value because the coroutine outlives its caller. Display 0 stays in this
// window, on the first screen; further displays open on the screens after it.
QCoro::Task<> FfiModel::useAllMyDisplays(QString peerId) {
    QPointer<FfiModel> self(this);
    ScreenPlacement *placement = m_bundle ? m_bundle->context().placement : nullptr;
    if (!placement) co_return;
    const QList<ScreenRect> screens = co_await placement->getScreenRectList();
    if (!self || !m_bundle || screens.size() <= 1) co_return;
    auto switched = m_bundle->context().hub->ffiBind().sessionSwitchDisplay(m_sessionId, QList<int32_t>{0});
    Q_UNUSED(switched);
    m_peerInfo->currentDisplay = 0;
    setCurrentDisplayState(peerId, 0);
    const HostResult<void> placed = co_await placement->tryMoveToScreenAndSetFullscreen(screens.first());
    if (!self) co_return;
    // A failed move is logged and the other displays are still opened.
    if (!placed) qCDebug(lcSession).noquote() << "Failed to move the window onto the first screen: " + placed.error();
    // Three displays on two screens give a count of 2: display 1 is opened on the second screen,
    // and display 2 gets no window of its own here.
    const auto count = std::min(m_peerInfo->displays.size(), screens.size());
    for (qsizetype i = 1; i < count; ++i)
        placement->openMonitorInNewTabOrWindow(static_cast<int>(i), peerId, *m_peerInfo, screens[i]);
}

void FfiModel::handleFollowCurrentDisplay(const SessionEvent &event, QUuid sessionId, const QString &peerId) {
    const auto index = intMember(event, "display_idx");
    // Without an index nothing is switched, but listeners are still told of a change.
    if (!index) {
        emit changed();
        return;
    }
    if (m_peerInfo->currentDisplay == PeerInfo::kAllDisplays) return;
    FFI *b = m_bundle.data();
    if (!b) return;
    // Checked before the cast to int and before the index is stored, as later calls use
    // currentDisplay to pick displays.
    if (!m_peerInfo->acceptsDisplayIndex(*index, m_peerInfo->displays.size())) {
        qCWarning(lcSession).noquote() << QStringLiteral("follow_current_display names display %1 of %2: the shown display stays")
                                              .arg(*index)
                                              .arg(m_peerInfo->displays.size());
        return;
    }
    m_peerInfo->currentDisplay = static_cast<int>(*index);
    if (DependencyRegistry *r = b->context().registry)
        if (auto state = CurrentDisplayState::find(*r, peerId)) (*state)->setValue(m_peerInfo->currentDisplay);
    auto switched = b->context().hub->ffiBind().sessionSwitchDisplay(sessionId, m_peerInfo->displaysToShow(m_peerInfo->currentDisplay));
    Q_UNUSED(switched);
    emit changed();
}
