/*
 * Turns the state of the layout model, the tabs and the sessions into placed widgets. Changes of
 * the layout, the tab state, the tab bar flag or the view's size lead to rebuild(), which reads
 * that state afresh and sets geometry, visibility, masks and stacking. User actions go the other
 * way: they take input from the panes with suspendInput(), then change the layout or the selected
 * tab, and the listeners bring the view after them. Changes in watched sessions are gathered into
 * one queued rebuild. Selection runs both ways between tabs and panes, and m_selectingTab keeps
 * the two from answering each other.
 */
#include "app/desktop/pages/remote_workspace.h"

#include "app/common/views/session_window_ui.h"
#include "app/desktop/pages/retained_remote_pages.h"
#include "app/common/tabs/desktop_tab_controller.h"
#include "app/desktop/views/remote_transfer_progress.h"
#include "app/models/session/model.h"
#include "app/models/session/remote_session_sync.h"

#include <QApplication>
#include <QChildEvent>
#include <QRegion>
#include <QTimer>

#include <unordered_set>

namespace {

// Rounds outwards to whole pixels, so no gap opens between panes with fractional edges; neighbours
// may overlap by a pixel instead. A left of 100.5 with a width of 200 becomes 100 to 301, 201
// pixels wide.
QRect toQt(const LayoutRect &r) {
    return QRectF(r.left, r.top, r.width, r.height).toAlignedRect();
}

}  // namespace

// Above the panes and the pages: what lies in it takes the pointer, everywhere else the
// pointer reaches what is below.
class RemoteWorkspace::OverlayLayer : public QWidget {
public:
    explicit OverlayLayer(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("RemoteWorkspaceOverlay")); }

    // An empty region has to hide the layer: Qt takes an empty mask as no mask at all, and the
    // layer would then catch the pointer over the whole view.
    void updateMask() {
        QRegion region;
        // The test is isHidden(), not isVisible(): while the layer itself is hidden none of its
        // children counts as visible, and the layer could not come back.
        for (QObject *child : children())
            if (auto *w = qobject_cast<QWidget *>(child); w && !w->isHidden()) region += w->geometry();
        if (region.isEmpty()) {
            hide();
            return;
        }
        setMask(region);
        show();
        raise();
    }

protected:
    void childEvent(QChildEvent *event) override {
        QWidget::childEvent(event);
        if (event->added() && event->child()->isWidgetType()) event->child()->installEventFilter(this);
        // Put off to the next pass of the event loop, because a child is still being constructed
        // when its added event arrives and has no final geometry yet. The timer is bound to the
        // layer and dies with it.
        QTimer::singleShot(0, this, [this] { updateMask(); });
    }
    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide: updateMask(); break;
        default: break;
        }
        return QWidget::eventFilter(watched, event);
    }
};

RemoteWorkspace::RemoteWorkspace(RemoteWorkspaceDeps deps, QWidget *parent) : QWidget(parent), m_deps(std::move(deps)) {
    setObjectName(QStringLiteral("RemoteWorkspace"));
    RemoteSessionSyncDeps sync;
    sync.layout = &m_deps.layout;
    sync.tabPeers = [this] { return tabPeers(); };
    sync.sessionOf = [this](const QString &peerId) { return sessionOf(peerId); };
    sync.afterFrame = [this](std::function<void()> step) { afterFrame(std::move(step)); };
    // In split view only the panes' own input models send the pointer.
    sync.setPointerEnabled = [](FFI &session, bool enabled) { session.inputModel().mouse().pointerEnabled = enabled; };
    m_sync = std::make_unique<RemoteSessionSync>(std::move(sync));
    connect(m_sync.get(), &RemoteSessionSync::rebuildNeeded, this, [this] {
        m_labels.clear();
        scheduleRebuild();
    });

    // Siblings stack in the order they are made, so panes, pages, overlay and transfer panel start
    // out bottom to top; rebuild() renews that order with its raise() calls.
    m_panesLayer = new QWidget(this);
    m_panesLayer->setObjectName(QStringLiteral("RemoteWorkspacePanes"));
    m_pages = new RetainedRemotePages(this);
    m_overlay = new OverlayLayer(this);
    m_overlay->hide();
    const auto translate = m_deps.translate ? m_deps.translate : [](const QString &text) { return text; };
    m_transfers = new RemoteTransferProgress(translate, this);
    m_transfers->setPointerActions([this] { suspendInput(); }, [this] { resumeInput(); });

    m_layoutListener = m_deps.layout.addListener([this] { onLayoutChanged(); });
    connect(&m_deps.tabs.state(), &ReactiveBase::changed, this, [this] { rebuild(); });
    if (m_deps.showTabBar) connect(m_deps.showTabBar, &ReactiveBase::changed, this, [this] { rebuild(); });
    // Comes last because rebuild() uses the sync, the pages, the overlay and the transfer panel
    // without null checks.
    rebuild();
}

RemoteWorkspace::~RemoteWorkspace() {
    // The layout is held by reference and its listener captures this object, so the listener must
    // go here; the layout has to be still alive at this point.
    m_deps.layout.removeListener(m_layoutListener);
    for (auto &c : m_sessionWatches) disconnect(c);
    // Before the panes go: the sync gives every session its own pointer back and lifts the
    // leases' display filters.
    m_sync.reset();
}

RemoteSplitPane *RemoteWorkspace::pane(int index) {
    if (index < 0 || index >= static_cast<int>(kPaneSlotCount)) return nullptr;
    // A reference into m_panes, so the assignment below fills the slot itself. The new pane stays
    // hidden until rebuild() has given it geometry and props.
    RemoteSplitPane *&pane = m_panes[static_cast<std::size_t>(index)];
    if (!pane) {
        pane = new RemoteSplitPane(index, m_panesLayer);
        pane->hide();
    }
    return pane;
}

std::vector<LayoutRect> RemoteWorkspace::paneRects() const {
    return m_deps.layout.paneRects({double(width()), double(height())});
}

// The controls replaced are only hidden, not deleted. Changing a widget's parent hides it in Qt,
// so the rebuild at the end decides whether the new ones show. Null takes the controls away.
void RemoteWorkspace::setFloatingControls(QWidget *controls) {
    if (m_floating && m_floating != controls) m_floating->hide();
    m_floating = controls;
    if (controls) controls->setParent(this);
    rebuild();
}

std::optional<QString> RemoteWorkspace::selectedPeer() const {
    const DesktopTabState &state = m_deps.tabs.state().value();
    // A selection outside the tab list, such as -1 or any index into an empty list, counts as no
    // selected peer.
    if (state.selected < 0 || state.selected >= state.tabs.size()) return std::nullopt;
    return state.tabs[state.selected].key;
}

QStringList RemoteWorkspace::tabPeers() const {
    QStringList peers;
    for (const TabInfo &tab : m_deps.tabs.state().value().tabs) peers.append(tab.key);
    return peers;
}

void RemoteWorkspace::retainTabPeers(const QStringList &peers) {
    std::unordered_set<std::string> tabs;
    for (const QString &peer : peers) tabs.insert(peer.toStdString());
    m_deps.layout.retainPeers(tabs);
}

void RemoteWorkspace::afterFrame(std::function<void()> step) { QTimer::singleShot(0, this, std::move(step)); }

void RemoteWorkspace::scheduleRebuild() {
    if (m_rebuildQueued) return;
    // However many changes arrive before the queued step runs, they cost one rebuild. The flag is
    // cleared before rebuild() starts, so a change raised during the build queues another one.
    m_rebuildQueued = true;
    afterFrame([this] {
        m_rebuildQueued = false;
        rebuild();
    });
}

FFI *RemoteWorkspace::sessionOf(const QString &peerId) const {
    return m_deps.sessionOf ? m_deps.sessionOf(peerId) : nullptr;
}

// Labels are cached because every split build asks for them. sessionsChanged() and the sync's
// rebuildNeeded empty the cache; a label that changes without either stays old.
QString RemoteWorkspace::peerLabel(const QString &peerId) {
    const auto it = m_labels.constFind(peerId);
    if (it != m_labels.constEnd()) return *it;
    const QString label = m_deps.labelOf ? m_deps.labelOf(peerId) : peerId;
    m_labels.insert(peerId, label);
    return label;
}

// What the build reads of the sessions in panes: they build it again when it changes.
void RemoteWorkspace::watchSessions() {
    for (auto &c : m_sessionWatches) disconnect(c);
    m_sessionWatches.clear();
    // A session may fill several panes with different displays; it is watched once, so one change
    // does not call the handler several times.
    std::unordered_set<FFI *> watched;
    for (const RemotePaneTarget &target : m_deps.layout.visibleTargets()) {
        FFI *session = sessionOf(QString::fromStdString(target.peerId));
        if (!session || !watched.insert(session).second) continue;
        watchPageNeed(*session, this, [this] { scheduleRebuild(); }, m_sessionWatches);
    }
}

void RemoteWorkspace::rebuild() {
    m_sync->scheduleSync();
    const RemoteLayoutModel &layout = m_deps.layout;
    const DesktopTabState &state = m_deps.tabs.state().value();
    QList<std::pair<QString, QWidget *>> pages;
    for (const TabInfo &tab : state.tabs) pages.append({tab.key, tab.page.get()});
    m_pages->setPages(pages);

    const bool split = layout.isSplit();
    const std::vector<LayoutRect> rects = paneRects();
    m_panesLayer->setGeometry(rect());
    m_panesLayer->setVisible(split);
    QHash<QString, QRect> overlays;
    for (int i = 0; split && i < static_cast<int>(rects.size()); ++i) {
        const PaneSlot &slot = layout.panes()[static_cast<std::size_t>(i)];
        if (!slot) continue;
        const QString peer = QString::fromStdString(slot->peerId);
        // Only the first pane of a peer, in slot order, gets its page: with the peer in panes 0
        // and 2 the page covers pane 0. A peer without a session counts as needing its page too.
        if (overlays.contains(peer)) continue;
        FFI *session = sessionOf(peer);
        if (session && !sessionNeedsPage(*session)) continue;
        // The session's page takes the pane while the user answers there: the pane's own
        // input goes once the frame is done.
        afterFrame([self = QPointer<RemoteWorkspace>(this), i] {
            if (self && self->m_panes[static_cast<std::size_t>(i)]) self->m_panes[static_cast<std::size_t>(i)]->suspendInput();
        });
        const LayoutRect &r = rects[static_cast<std::size_t>(i)];
        const QRect pane = toQt(r);
        // The rectangle leaves the pane's frame and header free: the width loses two borders, the
        // height two borders and the header. Very small panes end at zero, not at a negative size.
        overlays.insert(peer, QRect(pane.left() + RemoteSplitPane::kBorder, pane.top() + kOverlayInsetTop,
                                    std::max(0, pane.width() - 2 * RemoteSplitPane::kBorder),
                                    std::max(0, pane.height() - kOverlayInsetTop - RemoteSplitPane::kBorder)));
    }

    const std::vector<RemotePaneTarget> shownTargets = layout.visibleTargets();
    for (int i = 0; i < static_cast<int>(kPaneSlotCount); ++i) {
        const bool visible = split && i < static_cast<int>(rects.size());
        if (!visible) {
            // Looks in m_panes instead of calling pane(i), which would create a pane only to hide
            // it.
            if (m_panes[static_cast<std::size_t>(i)]) m_panes[static_cast<std::size_t>(i)]->hide();
            continue;
        }
        RemoteSplitPane *p = pane(i);
        const PaneSlot &slot = layout.panes()[static_cast<std::size_t>(i)];
        RemoteSplitPaneProps props;
        props.target = slot;
        props.active = i == layout.activeIndex();
        if (slot) {
            const QString peer = QString::fromStdString(slot->peerId);
            props.session = sessionOf(peer);
            props.stale = m_sync->isStale(*slot);
            props.label = peerLabel(peer);
            // Collects the displays of the same peer that other panes show. With peer A's displays
            // 0 and 1 in two panes and peer B in a third, A's panes get {1} and {0}, and B's gets
            // nothing.
            for (const RemotePaneTarget &other : shownTargets)
                if (other.peerId == slot->peerId && other != *slot) props.displaysElsewhere.insert(other.display);
        }
        p->setGeometry(toQt(rects[static_cast<std::size_t>(i)]));
        p->setProps(std::move(props), paneActions(i, slot));
        p->show();
    }

    const std::optional<QString> selected = selectedPeer();
    // In split view no page is selected, so only pages with a rectangle show. In single view the
    // rectangles are empty and the selected page fills the whole view.
    m_pages->setSelectedKey(split ? std::nullopt : selected);
    m_pages->setRectangles(overlays);
    m_pages->setGeometry(rect());
    if (!split) {
        m_pages->clearMask();
        m_pages->show();
    } else if (overlays.isEmpty()) {
        m_pages->hide();
    } else {
        // Only the pages laid over panes take the pointer; the panes around them keep it.
        QRegion region;
        for (const QRect &r : std::as_const(overlays)) region += r;
        m_pages->setMask(region);
        m_pages->show();
    }
    // The raises from here on fix the stacking: pages above panes, then the overlay layer inside
    // updateMask(), the transfer panel, and the floating controls on top.
    m_pages->raise();
    watchSessions();

    const bool tabBarShown = !m_deps.showTabBar || m_deps.showTabBar->value();
    QList<RemoteTransferProgressSource> sources;
    for (const TabInfo &tab : state.tabs) {
        // Single view lists the transfers of the selected tab alone, without a label. Split view
        // lists those of every tab with a session, even one in no pane, so each carries its peer's
        // label.
        if (!split && selected != tab.key) continue;
        FFI *session = sessionOf(tab.key);
        if (!session) continue;
        sources.append({&session->fileModel().jobController(), split ? std::optional(peerLabel(tab.key)) : std::nullopt});
    }
    m_transfers->setSources(sources, tabBarShown ? kTransferInset : kFullscreenTransferInset);
    m_overlay->setGeometry(rect());
    m_overlay->updateMask();
    m_transfers->raise();
    if (m_floating) {
        m_floating->setVisible(!tabBarShown);
        if (!tabBarShown) {
            // The size must be settled before the position is worked out from it. In a view of
            // 1000 by 700, controls of 120 by 30 go to 876, 666, four pixels from the bottom right
            // corner.
            m_floating->adjustSize();
            m_floating->move(width() - kFloatingMargin - m_floating->width(), height() - kFloatingMargin - m_floating->height());
            m_floating->raise();
        }
    }
    emit layoutApplied();
}

// The actions hold the index and target by value as they were at this build; each rebuild hands
// the pane new ones, so they follow a changed slot.
RemoteSplitPaneActions RemoteWorkspace::paneActions(int index, const std::optional<RemotePaneTarget> &target) {
    RemoteSplitPaneActions actions;
    actions.onActivate = [this, index] { m_deps.layout.activate(index); };
    actions.onExpand = [this, target] { expand(target); };
    actions.onClear = [this, index] {
        suspendInput();
        m_deps.layout.assign(index, std::nullopt);
    };
    if (target) {
        actions.onSelectDisplay = [this, index, peer = target->peerId](int display) {
            suspendInput();
            // Cleared before the assignment, so that the rebuild which follows from it no longer
            // reads this target as stale.
            m_sync->clearStale({peer, display});
            m_deps.layout.assign(index, RemotePaneTarget{peer, display});
        };
        if (m_deps.fileDropOf) actions.onFileDrop = m_deps.fileDropOf(QString::fromStdString(target->peerId));
    }
    actions.onStart = [this] { suspendInput(); };
    actions.onEnd = [this] { resumeInput(); };
    return actions;
}

void RemoteWorkspace::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    rebuild();
}

// In split view the sessions' own pointer is off and every pane but the active one gives up its
// input; in single view the pointer is on again and all panes give it up.
void RemoteWorkspace::onLayoutChanged() {
    const bool split = m_deps.layout.isSplit();
    for (const auto &[peer, session] : m_sync->sessions())
        if (session) session->inputModel().mouse().pointerEnabled = !split;
    for (RemoteSplitPane *p : m_panes)
        if (p && !(split && p->index() == m_deps.layout.activeIndex())) p->suspendInput();
    if (split) {
        const PaneSlot &active = m_deps.layout.panes()[static_cast<std::size_t>(m_deps.layout.activeIndex())];
        const auto selected = selectedPeer();
        // The selected tab follows the active pane. While m_selectingTab is set, onTabSelected()
        // returns at once and does not change the panes in answer.
        if (active && (!selected || selected->toStdString() != active->peerId)) {
            m_selectingTab = true;
            m_deps.tabs.jumpToByKey(QString::fromStdString(active->peerId));
            m_selectingTab = false;
        }
    }
    rebuild();
}

void RemoteWorkspace::suspendInput() {
    if (!m_deps.layout.isSplit()) {
        if (const auto peer = selectedPeer())
            if (FFI *session = sessionOf(*peer)) session->inputModel().releasePaneInputs();
    }
    for (RemoteSplitPane *p : m_panes)
        if (p) p->suspendInput();
    // Focus is cleared only inside this window; a focused widget in another window keeps it.
    if (QWidget *focused = QApplication::focusWidget(); focused && window()->isAncestorOf(focused)) focused->clearFocus();
}

void RemoteWorkspace::resumeInput() {
    afterFrame([self = QPointer<RemoteWorkspace>(this)] {
        // Checked again when the step runs, since the layout may have left split view in between.
        if (!self || !self->m_deps.layout.isSplit()) return;
        if (RemoteSplitPane *active = self->pane(self->m_deps.layout.activeIndex())) active->requestInputFocus();
    });
}

// Fills the panes with one target per tab or, with `monitors`, with the displays of the active
// pane's peer, or the selected tab's when that pane is empty. With neither it falls back to one
// per tab. Input is suspended even if nothing gets arranged afterwards.
void RemoteWorkspace::arrange(bool monitors) {
    RemoteLayoutModel &layout = m_deps.layout;
    if (!layout.isSplit()) return;
    suspendInput();
    std::optional<QString> anchor;
    if (const PaneSlot &active = layout.panes()[static_cast<std::size_t>(layout.activeIndex())])
        anchor = QString::fromStdString(active->peerId);
    else
        anchor = selectedPeer();
    std::vector<RemotePaneTarget> targets;
    if (!monitors || !anchor) {
        for (const QString &peer : tabPeers()) targets.push_back({peer.toStdString(), m_sync->preferredDisplay(peer)});
    } else {
        FFI *session = sessionOf(*anchor);
        if (!session || !session->ffiModel().peerInfo().isSet.value()) return;
        const PeerInfo &info = session->ffiModel().peerInfo();
        // Without this support the peer gets a single target, its current display: a current
        // display of -1 becomes 0. With it, three displays give targets 0, 1 and 2.
        if (info.isSupportMultiUiSession) {
            for (int k = 0; k < info.displays.size(); ++k) targets.push_back({anchor->toStdString(), k});
        } else {
            targets.push_back({anchor->toStdString(), std::max(0, info.currentDisplay)});
        }
    }
    if (targets.empty()) return;
    for (const RemotePaneTarget &t : targets) m_sync->clearStale(t);
    layout.arrange(targets);
}

void RemoteWorkspace::changeMode(RemoteLayoutMode mode) {
    RemoteLayoutModel &layout = m_deps.layout;
    suspendInput();
    const auto selected = selectedPeer();
    FFI *selectedSession = selected ? sessionOf(*selected) : nullptr;
    const int display = selectedSession ? selectedSession->ffiModel().peerInfo().currentDisplay : 0;
    // Leaving split view goes through expand(), which also selects the active pane's tab and
    // remembers its display for the single view.
    if (mode == RemoteLayoutMode::single && layout.isSplit()) {
        expand(layout.panes()[static_cast<std::size_t>(layout.activeIndex())]);
        return;
    }
    const QStringList peers = tabPeers();
    retainTabPeers(peers);
    std::optional<RemotePaneTarget> initial;
    if (selected) initial = RemotePaneTarget{selected->toStdString(), std::max(0, display)};
    layout.setMode(mode, initial);
    if (!layout.isSplit() || peers.size() < 2) return;
    std::vector<RemotePaneTarget> candidates;
    std::unordered_set<std::string> seen;
    const auto add = [&](const QString &peer) {
        if (seen.insert(peer.toStdString()).second) candidates.push_back({peer.toStdString(), m_sync->preferredDisplay(peer)});
    };
    // The selected peer goes first and `seen` drops its second appearance: tabs A, B, C with B
    // selected give B, A, C.
    if (selected) add(*selected);
    for (const QString &peer : peers) add(peer);
    layout.fillEmptyPeers(candidates);
}

void RemoteWorkspace::restoreSplit() {
    suspendInput();
    m_deps.layout.restoreSplit();
}

void RemoteWorkspace::expand(const std::optional<RemotePaneTarget> &target) {
    suspendInput();
    if (target) {
        // The display is remembered and the tab selected while the layout is still split, before
        // the switch to single view. An empty target skips both and only switches.
        m_sync->rememberDisplayForSingleView(*target);
        m_selectingTab = true;
        m_deps.tabs.jumpToByKey(QString::fromStdString(target->peerId));
        m_selectingTab = false;
    }
    m_deps.layout.setMode(RemoteLayoutMode::single);
}

void RemoteWorkspace::prepareForWindowTransfer(const QString &peerId) {
    suspendInput();
    m_sync->prepareForWindowTransfer(peerId);
}

void RemoteWorkspace::prepareForNewConnection(const QString &peerId, std::optional<int> display) {
    RemoteLayoutModel &layout = m_deps.layout;
    if (!layout.isSplit()) return;
    suspendInput();
    // Peers whose tabs are gone leave the panes first, so their slots are free when the new peer
    // is placed.
    retainTabPeers(tabPeers());
    layout.placeNewPeer(peerId.toStdString(), display ? *display : m_sync->preferredDisplay(peerId));
}

void RemoteWorkspace::onTabSelected(const QString &peerId) {
    // Selections made by onLayoutChanged() and expand() end here; going on would have selectPeer()
    // change the layout they are working from.
    if (m_selectingTab) return;
    if (m_deps.layout.isSplit()) {
        FFI *session = sessionOf(peerId);
        const int display = session ? session->ffiModel().peerInfo().currentDisplay : 0;
        m_deps.layout.selectPeer(peerId.toStdString(), std::max(0, display));
    }
    sessionsChanged();
}

void RemoteWorkspace::sessionsChanged() {
    m_labels.clear();
    m_sync->sessionsChanged();
}

bool RemoteWorkspace::canDropPeer(int index, const RemotePaneDragData &data) const {
    // The leading :: is needed: a plain canDropPeer would find this member instead of the free
    // function.
    return ::canDropPeer(m_deps.layout, tabPeers(), index, data);
}

void RemoteWorkspace::dropPeer(int index, const RemotePaneDragData &data) {
    ::dropPeer(m_deps.layout, tabPeers(), index, data, [this] { suspendInput(); },
               [this](const QString &peerId) { return m_sync->preferredDisplay(peerId); });
}

QWidget *RemoteWorkspace::overlayLayer() const { return m_overlay; }
