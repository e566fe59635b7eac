/*
 * Connects the controls around a split view to the workspace behind them. The constructor creates
 * the drag handling, and tabBarTail and addTab use it and the layout model without needing a
 * workspace. The layout controls and drops ask the getter for the workspace at each use and do
 * nothing while it returns null. attach does need a live workspace: it adds handles, floating
 * controls and panes, then follows layoutApplied so that the drags know the target and stale state
 * of the panes.
 */
#include "app/desktop/pages/remote_split_controls.h"

#include "app/desktop/pages/remote_workspace.h"
#include "app/desktop/split/resize_handle.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>

namespace {

constexpr int kCardRadius = 4;
constexpr double kCardElevation = 2;

// The floating controls' raised card.
QWidget *raisedCard(QWidget *content) {
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("remote-layout-card"));
    card->setStyleSheet(QStringLiteral("#remote-layout-card { background: palette(base); border-radius: %1px; }")
                            .arg(kCardRadius));
    auto *shadow = new QGraphicsDropShadowEffect(card);
    // An elevation of 2 gives a blur radius of 4 and a shadow 1 pixel below the card.
    shadow->setBlurRadius(kCardElevation * 2);
    shadow->setOffset(0, kCardElevation / 2);
    card->setGraphicsEffect(shadow);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(content);
    return card;
}

}  // namespace

RemoteSplitControls::RemoteSplitControls(RemoteLayoutModel &layout, std::function<RemoteWorkspace *()> workspace,
                                         QWidget *window)
    : QObject(window), m_layout(layout), m_workspace(std::move(workspace)) {
    m_drags = new SplitDrags(
        m_layout,
        {.suspendInput = onWorkspace([](RemoteWorkspace &ws) { ws.suspendInput(); }),
         .resumeInput = onWorkspace([](RemoteWorkspace &ws) { ws.resumeInput(); }),
         .canDrop = [this](int pane, const RemotePaneDragData &data) {
             return m_workspace() && m_workspace()->canDropPeer(pane, data);
         },
         .drop = [this](int pane, const RemotePaneDragData &data) {
             if (RemoteWorkspace *ws = m_workspace()) ws->dropPeer(pane, data);
         }},
        window);
}

RemoteSplitControls::~RemoteSplitControls() {
    // The tab bar and the window outlive this, and what they hold of it reads the layout.
    delete m_tabBarControls.data();
    // Both layout controls are held by QPointer, which reads null once a parent has deleted them,
    // and deleting null does nothing.
    delete m_floatingControls.data();
    delete m_drags;
}

// The workspace is looked up when the returned function runs, so controls can be built before it
// exists. The function captures this, so whatever holds it must be gone before this object is; the
// destructor sees to that.
std::function<void()> RemoteSplitControls::onWorkspace(std::function<void(RemoteWorkspace &)> step) {
    return [this, step = std::move(step)] {
        if (RemoteWorkspace *ws = m_workspace()) step(*ws);
    };
}

LayoutControlActions RemoteSplitControls::controlActions() {
    return {
        .onModeSelected =
            [this](RemoteLayoutMode mode) {
                if (RemoteWorkspace *ws = m_workspace()) ws->changeMode(mode);
            },
        .onArrangePeers = onWorkspace([](RemoteWorkspace &ws) { ws.arrange(false); }),
        .onArrangeMonitors = onWorkspace([](RemoteWorkspace &ws) { ws.arrange(true); }),
        .onRestoreSplit = onWorkspace([](RemoteWorkspace &ws) { ws.restoreSplit(); }),
        .menu = {.onMenuOpened = onWorkspace([](RemoteWorkspace &ws) { ws.suspendInput(); }),
                 .onMenuClosed = onWorkspace([](RemoteWorkspace &ws) { ws.resumeInput(); })},
    };
}

QWidget *RemoteSplitControls::tabBarTail(QWidget *tail) {
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("remote-tab-bar-tail"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_tabBarControls = new RemoteLayoutControls(m_layout, controlActions(), box);
    row->addWidget(m_tabBarControls);
    if (tail) row->addWidget(tail);
    return box;
}

void RemoteSplitControls::addTab(QWidget *tabView, const QString &peerId) { m_drags->addTab(tabView, peerId); }

// Call it once per workspace: a second call would add another set of handles and a second
// connection. The handles' callbacks hold the workspace by reference, so it must outlive them.
void RemoteSplitControls::attach(RemoteWorkspace &workspace) {
    new RemoteSplitResizeHandles(
        m_layout, [&workspace] { workspace.suspendInput(); }, [&workspace] { workspace.resumeInput(); },
        workspace.overlayLayer());
    m_floatingControls = new RemoteLayoutControls(m_layout, controlActions());
    workspace.setFloatingControls(raisedCard(m_floatingControls));
    for (int i = 0; i < static_cast<int>(kPaneSlotCount); ++i) {
        RemoteSplitPane *pane = workspace.pane(i);
        m_drags->addPane(i, pane, pane->titleArea());
    }
    connect(&workspace, &RemoteWorkspace::layoutApplied, this, &RemoteSplitControls::followPanes);
    // The layout may have been applied before the connection was made, so the panes' present state
    // is passed on at once. Their slots were registered by the loop above.
    followPanes();
}

void RemoteSplitControls::followPanes() {
    RemoteWorkspace *workspace = m_workspace();
    if (!workspace) return;
    for (int i = 0; i < static_cast<int>(kPaneSlotCount); ++i) {
        const RemoteSplitPaneProps &props = workspace->pane(i)->props();
        m_drags->updatePane(i, props.target, props.stale);
    }
}
