// FfiModel: the peer's description and what comes with it: cached data, cursor images, the
// connected notice, platform additions.
#include "app/models/session/ffi_model.h"
#include "app/models/session/ffi_model_internal.h"

#include "app/models/session/cursor_model.h"
#include "app/models/session/model.h"
#include "app/models/session/terminal_model.h"
#include "app/models/shared_state/shared_state.h"
#include "app/models/state_model.h"
#include "app/utils/json_depth.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <memory>
#include <vector>

// Applies what a peer says about itself to the session: its displays, platform details and cursor
// images. handlePeerInfo takes the full description, while handleSyncPeerInfo and
// handlePlatformAdditions change parts of it later. Along the way these handlers write m_cached,
// the record a moved-in tab is rebuilt from; handleCachedPeerData replays such a record through
// the same handlers. The coroutines can outlast the model or its bundle, so they hold QPointers
// and test them after a wait before touching either again.
Q_DECLARE_LOGGING_CATEGORY(lcSession)

using namespace ffi_model_internal;

// Replays in the order a connection would bring things: the waiting notice, the connection type,
// the description, the cursor images and last the cursor id. The arguments are taken by value
// because the coroutine outlives the caller's expression.
QCoro::Task<> FfiModel::handleCachedPeerData(CachedPeerData cached, QString peerId) {
    QPointer<FfiModel> self(this);
    QPointer<FFI> b(m_bundle.data());
    if (!b) co_return;
    SessionEvent box{{"name", "msgbox"}, {"type", "success"}, {"title", "Successful"}, {"text", "Connected, waiting for image..."}, {"link", ""}};
    co_await handleMsgBox(std::move(box), m_sessionId, peerId);
    if (!self || !b) co_return;
    // Not awaited: a QCoro task starts at the call and runs on after its Task object is dropped,
    // so the replay does not wait for the privacy state.
    auto privacy = updatePrivacyMode(m_sessionId, peerId);
    Q_UNUSED(privacy);
    setConnectionType(peerId, cached.secure, cached.direct, cached.streamType);
    co_await handlePeerInfo(cached.peerInfo, peerId, true);
    if (!self) co_return;
    // The loop walks the argument's own list while handleCursorData fills the one in m_cached, so
    // the iteration is undisturbed and this model's record is complete again for a further move.
    for (const SessionEvent &cursor : cached.cursorDataList) {
        if (FFI *bundle = m_bundle.data()) bundle->cursorModel().updateLastCursorId(cursor);
        co_await handleCursorData(cursor);
        if (!self) co_return;
    }
    // The id goes after the images, so the cursor model has been handed the picture before it is
    // told to show it.
    if (!cached.lastCursorId.empty()) {
        if (FFI *bundle = m_bundle.data()) bundle->cursorModel().updateLastCursorId(cached.lastCursorId);
        handleCursorId(cached.lastCursorId);
    }
}

QCoro::Task<> FfiModel::handleCursorData(SessionEvent event) {
    // One entry per id, the newest in its place: the peer picks the ids and the count.
    const QString id = text(event, "id");
    std::vector<SessionEvent> &list = m_cached.cursorDataList;
    // Erasing before appending keeps the list in order of last arrival: ids 1, 2, 3 followed by 1
    // again become 2, 3, 1. The eviction below relies on this to find the oldest entry at the
    // front.
    std::erase_if(list, [&id](const SessionEvent &kept) { return text(kept, "id") == id; });
    list.push_back(event);
    const QString current = text(m_cached.lastCursorId, "id");
    // Drops the oldest entries over the limit but spares the cursor now shown and the one just
    // added. With a limit of 3, a list 1, 2, 3, 4 and cursor 1 shown, 2 goes. Losing the shown one
    // would leave a replay with an id and no image for it.
    while (list.size() > RemoteCursorModel::kMaxCursorIds) {
        const auto oldest = std::ranges::find_if(list, [&](const SessionEvent &kept) {
            const QString keptId = text(kept, "id");
            return keptId != current && keptId != id;
        });
        // Only spared entries are left; erasing end() would be undefined, so the list stays over
        // the limit.
        if (oldest == list.end()) break;
        list.erase(oldest);
    }
    FFI *b = m_bundle.data();
    if (!b) co_return;
    co_await b->cursorModel().handleCursorData(std::move(event));
}

void FfiModel::handleCursorId(const SessionEvent &event) {
    m_cached.lastCursorId = event;
    if (FFI *b = m_bundle.data()) b->cursorModel().handleCursorId(event);
}

QCoro::Task<> FfiModel::notifyRemoteConnected(QString peerId) {
    QPointer<FfiModel> self(this);
    FFI *b = m_bundle.data();
    if (!b) co_return;
    if (!b->context().callMainWindow) {
        qCDebug(lcSession).noquote() << "Failed to notify main window of remote connection: no main window";
        co_return;
    }
    // A copy in the coroutine's frame, so the callable outlives the bundle during the wait.
    // Nothing of the model or bundle is read afterwards.
    auto call = b->context().callMainWindow;
    const auto told = co_await call(QStringLiteral("remote_connected"), nlohmann::ordered_json(peerId.toStdString()));
    if (!told.ok) qCDebug(lcSession).noquote() << "Failed to notify main window of remote connection:" << told.error;
}

// Fills PeerInfo, then branches by connection kind: file transfer and terminal start their own
// models, desktop and camera take the displays and features. With fromCache the retry count, the
// resolutions, the notice to the main window and the use of all local displays are left out, as a
// replay is not a new connection.
QCoro::Task<> FfiModel::handlePeerInfo(SessionEvent event, QString peerId, bool fromCache) {
    QPointer<FfiModel> self(this);
    QPointer<FFI> b(m_bundle.data());
    if (!b) co_return;
    bridge::HarbinetImpl &core = b->context().hub->ffiBind();
    const ConnType kind = b->connType();
    const bool showsDesktop = kind == ConnType::defaultConn || kind == ConnType::viewCamera;

    b->chatModel().onVoiceCallClosed();
    startAuditGuidQuery(m_sessionId, peerId);
    auto keyboardMode = b->inputModel().keyboard().updateKeyboardMode();
    Q_UNUSED(keyboardMode);

    m_cached.peerInfo = event;
    // The record is kept without its resolutions; the replay accordingly skips handleResolutions
    // below.
    m_cached.peerInfo.erase("resolutions");
    auto reloaded = core.mainLoadRecentPeers();
    Q_UNUSED(reloaded);
    // Must come before the display check further down, whose notice about a missing display goes
    // to this same dialog manager and would be dismissed at once.
    b->dialogManager().dismissAll();

    PeerInfo &info = *m_peerInfo;
    const QPointer<PeerInfo> sameInfo(&info);  // a clear while this waits replaces it
    info.version = text(event, "version");
    info.isSupportMultiUiSession = core.isSupportMultiUiSession(info.version).value_or(false);
    info.username = text(event, "username");
    info.hostname = text(event, "hostname");
    info.localIp = text(event, "local_ip");
    // Unlike the auto_disconnect_status event, peer_info counts an unreadable time-out as 0.
    setAutoDisconnectStatus(isTrue(event, "auto_disconnect_enabled"),
                            static_cast<int>(intMember(event, "auto_disconnect_timeout_seconds").value_or(0)));

    info.platform = text(event, "platform");
    info.sasEnabled = isTrue(event, "sas_enabled");
    // The shown display is checked against the list this description carries, or the kept
    // one without it: an index the peer picks outside it would show no display at all.
    std::optional<QList<PeerDisplay>> described = displaysFromText(text(event, "displays").toStdString());
    const qsizetype count = described ? described->size() : info.displays.size();
    const long long current = intMember(event, "current_display").value_or(0);
    if (info.acceptsDisplayIndex(current, count)) {
        // The primary display is taken only while it still holds kAllDisplays, so a later
        // description does not move it.
        if (info.primaryDisplay == PeerInfo::kAllDisplays) info.primaryDisplay = static_cast<int>(current);
        // With another session open on this peer the kept selection stands. A failed count reads
        // as 0 and so as a sole session.
        if (core.peerGetSessionsCount(peerId, static_cast<int32_t>(kind)).value_or(0) <= 1) info.currentDisplay = static_cast<int>(current);
    } else {
        qCWarning(lcSession).noquote() << QStringLiteral("peer_info names display %1 of %2: the shown display stays").arg(current).arg(count);
    }
    setCurrentDisplayState(peerId, info.currentDisplay);

    if (kind == ConnType::fileTransfer) {
        if (!fromCache) resetConnectionRetry();
        b->fileModel().onReady();
    } else if (kind == ConnType::terminal) {
        if (!fromCache) resetConnectionRetry();
        for (const auto &[terminalId, terminal] : b->terminalModels()) {
            terminal->closeDialogs();
            // The terminal is passed as a parameter, not captured: parameters live in the
            // coroutine's frame, whereas captures would die with the temporary lambda at the end
            // of this statement, before openTerminal has finished.
            auto opened = [](std::shared_ptr<TerminalModel> t) -> QCoro::Task<> {
                const auto failure = co_await t->openTerminal();
                if (failure) qCDebug(lcSession).noquote() << "[TerminalModel] Error opening terminal:" << *failure;
            }(terminal);
            Q_UNUSED(opened);
        }
    } else if (showsDesktop) {
        if (described) {
            info.setDisplays(std::move(*described));
        } else {
            qCDebug(lcSession).noquote() << "peer_info without a readable displays list, the displays stay";
        }
        if (info.currentDisplay < info.displays.size()) {
            updateCurDisplay(m_sessionId);
        } else if (!info.displays.isEmpty()) {
            // The kept index is past the list this description brought (the peer's own was
            // refused, or another session of the peer keeps this one from taking it): kept,
            // the view shows no picture and the monitor switch names a display the peer no
            // longer lists. Switched here for every peer, not only one with several UI
            // sessions, as no switch_display of the peer need follow.
            switchToNewDisplay(leaveUnlistedDisplay(m_sessionId), m_sessionId, peerId);
        }
        if (!info.displays.isEmpty()) {
            m_waitForFirstImage.setValue(true);
            m_videoRestarting = false;
        }
        // The features come as JSON text inside the event. The is_object test has to precede
        // value(), which throws on anything but an object; unreadable text thus means no privacy
        // mode.
        const auto features = parseBoundedJsonOrDiscarded<SessionEvent>(text(event, "features").toStdString());
        info.features.privacyMode = features.is_object() && features.value("privacy_mode", false) == true;
        if (!fromCache) handleResolutions(event.contains("resolutions") ? event["resolutions"] : SessionEvent());
        b->elevationModel().onPeerInfo(info);
    }

    if (kind == ConnType::defaultConn) {
        setViewOnly(peerId, core.sessionGetToggleOptionSync(m_sessionId, QStringLiteral("view-only")).value_or(false));
        setShowMyCursor(core.sessionGetToggleOptionSync(m_sessionId, QStringLiteral("show-my-cursor")).value_or(false));
    }

    if (showsDesktop) {
        const QString additions = text(event, "platform_additions");
        // Empty or unreadable additions leave the held ones alone. Readable ones replace them
        // whole, unlike handlePlatformAdditions, which merges.
        if (!additions.isEmpty()) {
            auto decoded = parseBoundedJson<SessionEvent>(additions.toStdString());
            if (decoded && decoded->is_object()) info.platformAdditions = std::move(*decoded);
            else qCDebug(lcSession).noquote() << "Failed to decode platformAdditions" << (decoded ? QStringLiteral("not a map") : decoded.error());
        }
    }

    // Read last: the session option is the one wait of this handler, and frames are not
    // queued behind it. Read before the displays, a first frame that came during the wait
    // would be followed by the awaiting-first-frame flag set again, and a peer whose
    // screen stays still would keep the waiting layer over its image.
    if (isPeerAndroid()) {
        m_touchMode = true;
    } else {
        const QString local = core.mainGetLocalOption(QStringLiteral("touch-mode")).value_or(QString());
        // A local option that is set decides, and only "Y" turns touch mode on. When it is empty
        // the session option decides, where any non-empty text counts as on.
        if (local.isEmpty()) {
            const auto session = co_await core.sessionGetOption(m_sessionId, QStringLiteral("touch-mode"));
            // A clear during the wait replaces the PeerInfo, and the info reference would then
            // dangle.
            if (!self || !b || !sameInfo) co_return;
            m_touchMode = session && *session && !(*session)->isEmpty();
        } else {
            m_touchMode = local == QLatin1String("Y");
        }
    }

    info.isSet.setValue(true);
    if (StateGlobal *state = b->context().state) state->resetLastResolutionGroupValues(peerId);
    auto checked = checkDesktopKeyboardMode();
    Q_UNUSED(checked);
    // Tested again although nothing was awaited: checkDesktopKeyboardMode runs at once up to its
    // first suspension.
    if (!self || !sameInfo) co_return;
    info.refresh();
    emit changed();

    if (fromCache) co_return;
    if (kind == ConnType::defaultConn) {
        co_await notifyRemoteConnected(peerId);
        if (!self) co_return;
    }
    tryUseAllMyDisplaysForTheRemoteSession(peerId);
}

void FfiModel::setCurrentDisplayState(const QString &peerId, int display) {
    DependencyRegistry *r = registryOf(m_bundle.data());
    if (!r) return;
    // Only looks the shared state up; when none is registered for the peer, nothing is published.
    if (auto state = CurrentDisplayState::find(*r, peerId)) (*state)->setValue(display);
}

void FfiModel::setShowMyCursor(bool value) {
    if (value == m_showMyCursor) return;
    m_showMyCursor = value;
    emit changed();
}

void FfiModel::handleSyncPeerInfo(const SessionEvent &event, QUuid sessionId, const QString &peerId) {
    FFI *b = m_bundle.data();
    PeerInfo &info = *m_peerInfo;
    if (const auto displays = textMember(event, "displays")) {
        // Stored as text, the form handlePeerInfo parses on a replay, so a moved tab sees the
        // newer list.
        m_cached.peerInfo["displays"] = displays->toStdString();
        if (auto list = displaysFromText(displays->toStdString())) info.setDisplays(std::move(*list));
        else qCDebug(lcSession).noquote() << "sync_peer_info without a readable displays list, the displays stay";
    }
    const int count = static_cast<int>(info.displays.size());
    // With two displays listed, index 1 stays and index 2 is left for another. The all-displays
    // choice has no index to lose and only needs its rectangle applied again.
    if (info.currentDisplay == PeerInfo::kAllDisplays || info.currentDisplay < count) {
        updateCurDisplay(sessionId);
    } else if (count > 0) {
        const int next = leaveUnlistedDisplay(sessionId);
        // Without support for several UI sessions the view is not moved here; only the request
        // sent by leaveUnlistedDisplay goes out.
        if (info.isSupportMultiUiSession) switchToNewDisplay(next, sessionId, peerId);
    } else if (b) {
        b->window().msgBox(b->dialogManager(), sessionId, QStringLiteral("nocancel-error"), QStringLiteral("Prompt"),
                           QStringLiteral("No Displays"), QString());
    }
    if (b) b->canvasModel().tryUpdateScrollStyle();
    info.refresh();
    emit changed();
}

int FfiModel::leaveUnlistedDisplay(QUuid sessionId) {
    FFI *b = m_bundle.data();
    const PeerInfo &info = *m_peerInfo;
    if (b)
        b->window().msgBox(b->dialogManager(), sessionId, QStringLiteral("custom-nook-nocancel-hasclose-info"), QStringLiteral("Prompt"),
                           QStringLiteral("display_is_plugged_out_msg"), QString());
    const int primary = info.primaryDisplay;
    // With two displays, primary 1 gives 1 and primary 2 gives 0. An empty list also gives 0,
    // which names no display, so callers check for a non-empty list first.
    const int next = primary == PeerInfo::kAllDisplays || primary >= info.displays.size() ? 0 : primary;
    if (b) {
        // The request is not awaited: the index is returned before the peer has answered.
        auto switched = b->context().hub->ffiBind().sessionSwitchDisplay(sessionId, QList<int32_t>{next});
        Q_UNUSED(switched);
    }
    return next;
}

// Merges instead of replacing. The virtual display keys are the exception: one the event omits is
// erased, since its absence means there are none, while other held keys stay. Holding
// {"a":1,"amyuni_virtual_displays":2} and receiving {"b":3} leaves {"a":1,"b":3}.
void FfiModel::handlePlatformAdditions(const SessionEvent &event) {
    const auto member = textMember(event, "platform_additions");
    if (!member) return;
    PeerInfo &info = *m_peerInfo;
    static constexpr const char *kVirtualDisplayKeys[] = {"harbinet_virtual_displays", "amyuni_virtual_displays"};
    if (member->isEmpty()) {
        for (const char *key : kVirtualDisplayKeys) info.platformAdditions.erase(key);
    } else {
        auto decoded = parseBoundedJson<SessionEvent>(member->toStdString());
        if (decoded && decoded->is_object()) {
            for (const char *key : kVirtualDisplayKeys)
                if (!decoded->contains(key)) info.platformAdditions.erase(key);
            for (auto &[key, value] : decoded->items()) info.platformAdditions[key] = std::move(value);
        } else {
            qCDebug(lcSession).noquote() << "Failed to decode platformAdditions" << (decoded ? QStringLiteral("not a map") : decoded.error());
        }
    }
    // Writes back the merged result rather than the event's own text, because a replay replaces
    // the additions whole and would otherwise lose the keys this event did not carry.
    m_cached.peerInfo["platform_additions"] = info.platformAdditions.dump();
    info.refresh();
}
