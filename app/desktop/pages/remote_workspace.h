// The body of a remote window below its tab bar. With the layout in single view it shows
// the selected tab's page; in a split mode one RemoteSplitPane per visible pane, each
// showing one display of one session, with a session's own page laid over its first pane
// while that session connects, waits for its first image or shows a dialog. It keeps
// every tab's page alive (RetainedRemotePages), decides which pane takes input and takes
// input from every pane before anything moves, arranges sessions into panes and switches
// between split and single view; its RemoteSessionSync keeps the sessions' streamed
// displays in step. One per remote window, made by its RemoteTabPage; UI thread only.
//
// What other views of the window plug in: the resize handles go into `overlayLayer()`,
// above the panes and pages, which lets the pointer through wherever it has no child; a
// pane's header title (`pane(i)->titleArea()`) is the handle of a pane drag, which
// `canDropPeer` and `dropPeer` finish; `paneRects()` are the panes' rectangles in this
// view; the layout controls shown while the tab bar is hidden go in
// `setFloatingControls`; `layoutApplied` tells them each time the panes were placed.
#pragma once

#include "app/desktop/pages/remote_split_pane.h"
#include "app/desktop/split/pane_drag.h"
#include "app/models/remote_layout_model.h"

#include <QHash>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DesktopTabController;
class FFI;
class RemoteSessionSync;
class RemoteTransferProgress;
class RetainedRemotePages;
template <class T>
class Reactive;

struct RemoteWorkspaceDeps {
    DesktopTabController &tabs;
    RemoteLayoutModel &layout;
    // The tab's label of a peer.
    std::function<QString(const QString &peerId)> labelOf{};
    // The bundle the peer's page registered; null when there is none.
    std::function<FFI *(const QString &peerId)> sessionOf{};
    // The page's handler of files dropped onto a pane of the peer; empty when there is none.
    std::function<std::function<void(QStringList)>(const QString &peerId)> fileDropOf{};
    // The window shows its tab bar (not full screen); null: always.
    const Reactive<bool> *showTabBar = nullptr;
    std::function<QString(const QString &)> translate{};
};

class RemoteWorkspace : public QWidget {
    Q_OBJECT
public:
    // The transfer panel's distance from the bottom: above the floating controls in full
    // screen.
    static constexpr double kTransferInset = 16;
    static constexpr double kFullscreenTransferInset = 42;
    static constexpr int kFloatingMargin = 4;
    // A session's page laid over a pane keeps the pane's border and header free.
    static constexpr int kOverlayInsetTop = RemoteSplitPane::kBorder + RemoteSplitPane::kHeaderHeight;

    explicit RemoteWorkspace(RemoteWorkspaceDeps deps, QWidget *parent = nullptr);
    ~RemoteWorkspace() override;

    RetainedRemotePages &pages() const { return *m_pages; }
    RemoteSessionSync &sync() const { return *m_sync; }
    RemoteTransferProgress &transferProgress() const { return *m_transfers; }
    RemoteLayoutModel &layoutModel() const { return m_deps.layout; }
    // The pane of an index (0 to 5), made on first use and kept.
    RemoteSplitPane *pane(int index);
    std::vector<LayoutRect> paneRects() const;
    QWidget *overlayLayer() const;
    void setFloatingControls(QWidget *controls);

    std::optional<QString> selectedPeer() const;
    QStringList tabPeers() const;

    void suspendInput();
    void resumeInput();
    void arrange(bool monitors = false);
    void changeMode(RemoteLayoutMode mode);
    void restoreSplit();
    void expand(const std::optional<RemotePaneTarget> &target);
    void prepareForWindowTransfer(const QString &peerId);
    void prepareForNewConnection(const QString &peerId, std::optional<int> display);
    void onTabSelected(const QString &peerId);
    // A page's session became ready, or a watched session changed.
    void sessionsChanged();

    bool canDropPeer(int index, const RemotePaneDragData &data) const;
    void dropPeer(int index, const RemotePaneDragData &data);

    // Builds the view again from the layout, the tabs and the sessions.
    void rebuild();

signals:
    // The panes were placed: the overlays follow their rectangles.
    void layoutApplied();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    class OverlayLayer;

    void onLayoutChanged();
    void scheduleRebuild();
    void afterFrame(std::function<void()> step);
    void watchSessions();
    void assign(int index, std::optional<RemotePaneTarget> target);
    RemoteSplitPaneActions paneActions(int index, const std::optional<RemotePaneTarget> &target);
    QString peerLabel(const QString &peerId);
    FFI *sessionOf(const QString &peerId) const;
    // The panes keep only the peers of these tabs.
    void retainTabPeers(const QStringList &peers);

    RemoteWorkspaceDeps m_deps;
    RemoteLayoutModel::ListenerId m_layoutListener = 0;
    std::unique_ptr<RemoteSessionSync> m_sync;
    QWidget *m_panesLayer = nullptr;
    std::array<RemoteSplitPane *, kPaneSlotCount> m_panes{};
    RetainedRemotePages *m_pages = nullptr;
    OverlayLayer *m_overlay = nullptr;
    RemoteTransferProgress *m_transfers = nullptr;
    QPointer<QWidget> m_floating;
    bool m_selectingTab = false;
    bool m_rebuildQueued = false;
    QHash<QString, QString> m_labels;
    std::vector<QMetaObject::Connection> m_sessionWatches;
};
