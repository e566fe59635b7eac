// The remote desktop window's root: one tab per session, each holding a RemotePage, from
// the launch arguments and from the other windows' "new_remote_desktop" calls; the
// window methods the other windows ask of it; title and current session on selection.
// One per remote window; UI thread only.
#pragma once

#include "app/desktop/pages/remote_page.h"
#include "app/desktop/views/desktop_tab.h"
#include "app/utils/platform_channel.h"

#include <QStringList>
#include <QWidget>
#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>

class OverlayDialogManager;

struct RemoteTabDeps {
    ShellCore &core;
    OverlayDialogManager &dialogs;
    StateGlobal &state;
    TabWindow &window;
    qint64 windowId = 0;
    // What every page's session bundle shares; made anew for each page.
    std::function<SessionContext()> sessionContext;
    // The window's title for a peer, and setting it on the window.
    std::function<QString(const QString &peerId)> windowTitle;
    std::function<void(const QString &title)> setTitle;
    std::function<void()> bringToFront;
    // The "New Connection" button.
    std::function<void()> bringMainWindowToFront;
    DesktopTabController::Scheduler scheduler = {};
};

class RemoteTabPage : public QWidget {
public:
    RemoteTabPage(const nlohmann::ordered_json &record, RemoteTabDeps deps, QWidget *parent = nullptr);

    DesktopTabController &controller() { return *m_controller; }
    std::shared_ptr<DesktopTabController> sharedController() const { return m_controller; }
    // The page of a peer's tab; null when there is none.
    RemotePage *pageOf(const QString &peerId) const;

    // Opens a session from a session argument record as a tab; a peer that has a tab
    // already only has it selected.
    std::expected<void, QString> addRemoteTab(const nlohmann::ordered_json &record);

    // The window methods this window answers itself.
    static QStringList methodNames();
    QCoro::Task<HostResult<HostJson>> handleMethod(WindowMethodCall call);

private:
    void onSelected(const QString &peerId);
    void onRemoved(const QString &peerId);
    HostJson answerLookup(const WindowMethodCall &call);
    QCoro::Task<HostResult<HostJson>> handleChange(WindowMethodCall call);
    HostJson cachedSessionData(const nlohmann::ordered_json &argument);
    // Sets the window-wide remote count to the number of tabs.
    int updateRemoteCount();
    DependencyRegistry &registry() const { return *m_registry; }

    RemoteTabDeps m_deps;
    DependencyRegistry *m_registry = nullptr;
    std::shared_ptr<DesktopTabController> m_controller;
    DesktopTab *m_tabBar = nullptr;
};
