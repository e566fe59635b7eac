// The port-forward window's root: one tab per peer, each a PortForwardPage with its own
// session, from the launch arguments and from "new_port_forward" calls; the window's
// method calls and the title on selection. Its close button removes every tab without
// asking. One per port-forward window; UI thread only.
#pragma once

#include "app/desktop/pages/port_forward_page.h"
#include "app/desktop/views/desktop_tab.h"
#include "app/utils/platform_channel.h"

#include <QStringList>
#include <QWidget>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

class OverlayDialogManager;

struct PortForwardTabDeps {
    ShellCore &core;
    OverlayDialogManager &dialogs;
    StateGlobal &state;
    TabWindow &window;
    qint64 windowId = 0;
    std::function<SessionContext()> sessionContext;
    std::function<QString(const QString &peerId)> windowTitle;
    std::function<void(const QString &title)> setTitle;
    std::function<void()> bringToFront;
    std::function<void()> bringMainWindowToFront;
    DesktopTabController::Scheduler scheduler = {};
    std::function<void()> rebuild{};
    std::function<void()> closeWindow{};
};

class PortForwardTabPage : public QWidget {
public:
    PortForwardTabPage(const nlohmann::ordered_json &record, PortForwardTabDeps deps, QWidget *parent = nullptr);
    ~PortForwardTabPage() override;

    DesktopTabController &controller() { return *m_controller; }
    std::shared_ptr<DesktopTabController> sharedController() const { return m_controller; }
    DesktopTab &tabBar() { return *m_tabBar; }
    PortForwardPage *pageOf(const QString &peerId) const;
    qint64 windowId() const { return m_windowId; }

    // The methods this window answers; they log their own calls.
    static QStringList methodNames();
    QCoro::Task<HostResult<HostJson>> handleMethod(WindowMethodCall call);

private:
    void addTab(const nlohmann::ordered_json &record, bool isRDP);

    PortForwardTabDeps m_deps;
    std::shared_ptr<DesktopTabController> m_controller;
    DesktopTab *m_tabBar = nullptr;
    qint64 m_windowId = 0;
};
