// Puts the split view's controls into a remote window: the layout controls in the tail of
// the tab bar and, while the bar is hidden (full screen), floating over the workspace; the
// resize handles on the workspace's overlay layer; the tabs and the panes' headers as
// drag sources and the panes as drop places. Every control acts through the workspace.
// One per remote window, owned by its tab page, which deletes it before its layout
// model goes; UI thread only.
#pragma once

#include "app/desktop/split/layout_controls.h"
#include "app/desktop/split/split_drags.h"

#include <QObject>
#include <QPointer>

#include <functional>

class RemoteWorkspace;

class RemoteSplitControls : public QObject {
    Q_OBJECT
public:
    // `workspace` gives the window's workspace once it is made; `window` is the window's
    // whole view.
    RemoteSplitControls(RemoteLayoutModel &layout, std::function<RemoteWorkspace *()> workspace, QWidget *window);
    ~RemoteSplitControls() override;

    // The tab bar's tail: the layout controls, then the bar's own tail (the add-tab button).
    QWidget *tabBarTail(QWidget *tail);
    // Makes a tab view of the bar a drag source of its peer.
    void addTab(QWidget *tabView, const QString &peerId);
    // Once the workspace is made: its handles, floating controls and panes.
    void attach(RemoteWorkspace &workspace);

    SplitDrags &drags() const { return *m_drags; }
    RemoteLayoutControls *tabBarControls() const { return m_tabBarControls; }
    RemoteLayoutControls *floatingControls() const { return m_floatingControls; }

private:
    LayoutControlActions controlActions();
    // Runs the step on the workspace once there is one.
    std::function<void()> onWorkspace(std::function<void(RemoteWorkspace &)> step);
    void followPanes();

    RemoteLayoutModel &m_layout;
    std::function<RemoteWorkspace *()> m_workspace;
    SplitDrags *m_drags = nullptr;
    QPointer<RemoteLayoutControls> m_tabBarControls;
    QPointer<RemoteLayoutControls> m_floatingControls;
};
