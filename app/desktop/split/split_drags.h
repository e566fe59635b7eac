// The pane drags of one remote tab window put together: its drag scope, every tab of its
// tab bar as a drag source (only a movement across the bar starts one, and only while the
// layout is split), every pane's header as the source of its display (while the pane
// has a target that is not stale), and every pane as a drop place under the workspace's
// drop rules. Input is taken from the panes while a drag runs. One per remote window,
// made by its tab page; UI thread only.
#pragma once

#include "app/desktop/split/pane_drag.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <functional>

// What the drags ask of the window's workspace: its input, and its drop rules for a pane.
struct SplitDragOps {
    std::function<void()> suspendInput{};
    std::function<void()> resumeInput{};
    std::function<bool(int pane, const RemotePaneDragData &)> canDrop{};
    std::function<void(int pane, const RemotePaneDragData &)> drop{};
};

class SplitDrags : public QObject {
    Q_OBJECT
public:
    // `view` is the window's whole view, on which the dragged card is drawn.
    SplitDrags(RemoteLayoutModel &layout, SplitDragOps ops, QWidget *view);
    ~SplitDrags() override;

    RemoteWindowDragScope &scope() const { return *m_scope; }
    // Makes a tab view of the bar a drag source of its peer.
    RemotePaneDragSource *addTab(QWidget *tabView, const QString &peerId);
    // Makes pane `index` a drop place and its header title the source of what it shows;
    // once per pane widget.
    void addPane(int index, QWidget *pane, QWidget *title);
    // What pane `index` shows now: none for an empty pane; a stale pane cannot be dragged.
    void updatePane(int index, const std::optional<RemotePaneTarget> &target, bool stale);
    RemotePaneDragSource *paneSource(int index) const;

private:
    void followLayout();

    RemoteLayoutModel &m_layout;
    SplitDragOps m_ops;
    RemoteWindowDragScope *m_scope;
    ChangeNotifier::ListenerId m_listener = 0;
    std::vector<QPointer<RemotePaneDragSource>> m_tabSources;
    std::array<QPointer<RemotePaneDragSource>, kPaneSlotCount> m_paneSources{};
};
