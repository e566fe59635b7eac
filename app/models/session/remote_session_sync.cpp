/*
 * Each pass cuts the panes down to the open tabs, forgets sessions that were closed or replaced,
 * watches new ones, then lends or returns their displays. syncSessions does this work;
 * scheduleSync folds a burst of requests into one pass, and the changed signal of a watched
 * session reaches it through sessionsChanged. The maps share the peer ID as key, and forget clears
 * a peer from them together. A lease has a shorter life than its session: it starts with the first
 * pane that shows a display and ends in single view or when the tab moves to another window.
 */
#include "app/models/session/remote_session_sync.h"

#include "app/models/session/model.h"
#include "app/models/session/screen_placement.h"

#include <algorithm>

// The home display is read before the first show, which turns the session to all displays; read
// later, it would be kAllDisplays and the user's own choice would be lost.
DisplayLease::DisplayLease(FFI &session)
    : m_session(&session), m_homeDisplay(session.ffiModel().peerInfo().currentDisplay) {}

void DisplayLease::show(const std::set<int> &displays) {
    FFI *b = m_session.data();
    if (!b) return;
    PeerInfo &info = b->ffiModel().peerInfo();
    if (!info.isSupportMultiUiSession) return;
    const int count = static_cast<int>(info.displays.size());
    // The new set is what was shown, what is asked for and the home display together. With three
    // displays, {0} shown, {2} asked for and home 1, it becomes {0, 1, 2}; a home of kAllDisplays
    // adds every index.
    std::set<int> wanted = m_shownDisplays;
    wanted.insert(displays.begin(), displays.end());
    if (m_homeDisplay == PeerInfo::kAllDisplays)
        for (int d = 0; d < count; ++d) wanted.insert(d);
    else if (m_homeDisplay >= 0 && m_homeDisplay < count)
        wanted.insert(m_homeDisplay);
    // Indexes kept from an earlier show may lie beyond a list that has shrunk: with two displays
    // left, {0, 2} becomes {0}.
    std::erase_if(wanted, [count](int d) { return d < 0 || d >= count; });
    // An equal set alone is not enough to skip: if the session was switched to a single display
    // meanwhile, the request has to go out again.
    if (wanted == m_shownDisplays && info.currentDisplay == PeerInfo::kAllDisplays) return;
    m_shownDisplays = wanted;
    b->textureModel().setLeasedDisplays(wanted);
    b->textureModel().updateCurrentDisplay(PeerInfo::kAllDisplays);
    b->ffiModel().switchToNewDisplay(PeerInfo::kAllDisplays, b->sessionId(), b->id());
    const QList<int32_t> sorted(wanted.begin(), wanted.end());  // a set iterates in ascending order
    auto switched = b->context().hub->ffiBind().sessionSwitchDisplay(b->sessionId(), sorted);
    Q_UNUSED(switched);
}

void DisplayLease::restore() {
    FFI *b = m_session.data();
    if (!b) return;
    // Lifted before the early return below, so a closed session or one without displays loses the
    // filter too.
    b->textureModel().setLeasedDisplays(std::nullopt);
    const PeerInfo &info = b->ffiModel().peerInfo();
    const int count = static_cast<int>(info.displays.size());
    if (b->closed() || !info.isSet.value() || count == 0) return;
    // A home of 3 on a peer with two displays becomes 1. kAllDisplays bypasses the clamp, which
    // would turn it into display 0, and the count is above 0 here, as std::clamp needs a lower
    // bound no greater than the upper one.
    const int display = m_homeDisplay == PeerInfo::kAllDisplays ? m_homeDisplay : std::clamp(m_homeDisplay, 0, count - 1);
    openMonitorInTheSameTab(display, *b, info, false);
    b->textureModel().updateCurrentDisplay(display);
}

RemoteSessionSync::RemoteSessionSync(RemoteSessionSyncDeps deps, QObject *parent)
    : QObject(parent), m_deps(std::move(deps)) {}

RemoteSessionSync::~RemoteSessionSync() {
    // Disconnected first, so nothing done to the sessions below can call back into
    // sessionsChanged.
    for (auto &[peer, watch] : m_watches) QObject::disconnect(watch);
    for (auto &[peer, session] : m_sessions)
        if (session && m_deps.setPointerEnabled) m_deps.setPointerEnabled(*session, true);
    for (auto &[peer, lease] : m_leases)
        if (FFI *b = lease->session()) b->textureModel().setLeasedDisplays(std::nullopt);
}

void RemoteSessionSync::scheduleSync() {
    if (m_syncScheduled) return;
    m_syncScheduled = true;
    QPointer<RemoteSessionSync> self(this);
    const auto run = [self] {
        if (!self) return;  // the workspace went before the frame ended
        // Cleared before the pass, so that a request made during it schedules another pass instead
        // of being swallowed.
        self->m_syncScheduled = false;
        self->syncSessions();
    };
    if (m_deps.afterFrame) m_deps.afterFrame(run);
    else run();
}

void RemoteSessionSync::sessionsChanged() {
    ++m_revision;
    emit rebuildNeeded();
    scheduleSync();
}

// The pointer is borrowed: it ends when the peer is forgotten, the view becomes single or the tab
// is transferred.
DisplayLease *RemoteSessionSync::lease(const QString &peerId) const {
    const auto it = m_leases.find(peerId);
    return it == m_leases.end() ? nullptr : it->second.get();
}

// The ID is read again after the first erase, so it must not refer to a key inside these maps;
// syncSessions passes a copy.
void RemoteSessionSync::forget(const QString &peerId) {
    m_sessions.erase(peerId);
    if (const auto it = m_watches.find(peerId); it != m_watches.end()) {
        QObject::disconnect(it->second);
        m_watches.erase(it);
    }
    // The session is gone or replaced: its lease ends without giving anything back.
    m_leases.erase(peerId);
    m_displayCounts.erase(peerId);
    const std::string peer = peerId.toStdString();
    std::erase_if(m_staleTargets, [&peer](const RemotePaneTarget &t) { return t.peerId == peer; });
}

void RemoteSessionSync::syncSessions() {
    RemoteLayoutModel &layout = *m_deps.layout;
    const QStringList tabs = m_deps.tabPeers ? m_deps.tabPeers() : QStringList();
    std::unordered_set<std::string> tabSet;
    for (const QString &peer : tabs) tabSet.insert(peer.toStdString());
    layout.retainPeers(tabSet);

    bool rebuild = false;
    std::vector<QString> watched;
    for (const auto &[peer, session] : m_sessions) watched.push_back(peer);
    for (const QString &peer : watched) {
        FFI *registered = m_deps.sessionOf ? m_deps.sessionOf(peer) : nullptr;
        const QPointer<FFI> &session = m_sessions[peer];
        // A peer whose bundle was replaced is forgotten here and taken up again with its new
        // bundle by the loop below, in the same pass.
        if (tabs.contains(peer) && registered && registered == session.data() && !registered->closed()) continue;
        forget(peer);
        rebuild = true;
    }

    const bool split = layout.isSplit();
    for (const QString &peer : tabs) {
        FFI *b = m_deps.sessionOf ? m_deps.sessionOf(peer) : nullptr;
        if (!b || b->closed()) continue;
        if (m_deps.setPointerEnabled) m_deps.setPointerEnabled(*b, !split);
        if (!m_sessions.contains(peer)) {
            m_sessions[peer] = b;
            m_watches[peer] = connect(&b->ffiModel(), &FfiModel::changed, this, &RemoteSessionSync::sessionsChanged);
            ++m_revision;
            rebuild = true;
        }
        const PeerInfo &info = b->ffiModel().peerInfo();
        const int count = static_cast<int>(info.displays.size());
        // No count is recorded until the peer information is there, so the first real count is not
        // mistaken for a change.
        if (!info.isSet.value() || count == 0) continue;
        const std::string peerKey = peer.toStdString();
        const auto previous = m_displayCounts.find(peer);
        const bool countChanged = previous != m_displayCounts.end() && previous->second != count;
        m_displayCounts[peer] = count;
        if (countChanged) {
            // The panes' displays may now be other screens: each waits for a new choice.
            for (const PaneSlot &slot : layout.panes())
                if (slot && slot->peerId == peerKey) m_staleTargets.insert(*slot);
            rebuild = true;
        }
        if (!split) {
            // The lease leaves the map before it restores, so whatever the restore sets off
            // already finds the peer without one.
            if (auto lease = m_leases.extract(peer)) lease.mapped()->restore();
            continue;
        }
        std::set<int> shown;
        for (const RemotePaneTarget &t : layout.visibleTargets())
            if (t.peerId == peerKey && !isStale(t) && t.display >= 0 && t.display < count) shown.insert(t.display);
        // With no usable pane no lease is made, and an existing one goes on as it was.
        if (shown.empty()) continue;
        auto &lease = m_leases[peer];
        if (!lease) lease = std::make_unique<DisplayLease>(*b);
        lease->show(shown);
    }
    if (rebuild) emit rebuildNeeded();
}

int RemoteSessionSync::preferredDisplay(const QString &peerId) const {
    int display = 0;
    // While a lease runs, the session's current display is kAllDisplays, so the lease is asked
    // first.
    if (const DisplayLease *l = lease(peerId)) display = l->homeDisplay();
    else if (FFI *b = m_deps.sessionOf ? m_deps.sessionOf(peerId) : nullptr) display = b->ffiModel().peerInfo().currentDisplay;
    return std::max(display, 0);
}

void RemoteSessionSync::rememberDisplayForSingleView(const RemotePaneTarget &target) {
    if (DisplayLease *l = lease(QString::fromStdString(target.peerId))) l->setHomeDisplay(target.display);
}

void RemoteSessionSync::prepareForWindowTransfer(const QString &peerId) {
    RemoteLayoutModel &layout = *m_deps.layout;
    if (auto node = m_leases.extract(peerId)) {
        const std::string peer = peerId.toStdString();
        // The first pane in slot order decides. It must be read before retainPeers below empties
        // the peer's panes.
        for (int i = 0; i < layout.capacity(); ++i) {
            const PaneSlot &slot = layout.panes()[i];
            if (!layout.isSplit() || !slot || slot->peerId != peer) continue;
            node.mapped()->setHomeDisplay(slot->display);
            break;
        }
        node.mapped()->restore();
    }
    std::unordered_set<std::string> others;
    if (m_deps.tabPeers)
        for (const QString &peer : m_deps.tabPeers())
            if (peer != peerId) others.insert(peer.toStdString());
    layout.retainPeers(others);
}
