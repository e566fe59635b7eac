// The root views of the five session window kinds. A screen hands the window argument
// record to the tab page of its kind, which opens the first session as the first tab.
// The remote screen holds remote pages, the camera screen camera pages and the
// file-transfer screen file manager pages, the terminal screen terminal pages and the
// port-forward screen port-forward pages. The least tab page (a tab bar whose tabs show
// their kind's title) stays for tests of the shared tab bar. One screen per window; UI
// thread only.
#pragma once

#include "app/desktop/pages/remote_tab_page.h"
#include "app/desktop/views/desktop_tab.h"
#include "app/models/session/model.h"

#include <QWidget>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace bridge {
class HarbinetImpl;
}

class OverlayDialogManager;

struct ScreenDeps {
    ShellCore &core;
    OverlayDialogManager &dialogs;
    StateGlobal &state;
    TabWindow &window;
    bridge::HarbinetImpl &facade;
    qint64 windowId = 0;
    // The "New Connection" button: brings the main window to the front.
    std::function<void()> bringMainWindowToFront;
    DesktopTabController::Scheduler scheduler = {};
    // The remote screen's sessions: what their bundles share, the window's title for a
    // peer and its setter, and bringing this window to the front.
    std::function<SessionContext()> sessionContext = {};
    std::function<QString(const QString &peerId)> windowTitle = {};
    std::function<void(const QString &title)> setTitle = {};
    std::function<void()> bringToFront = {};
    RemoteWindowHooks remoteHooks = {};
};

// A session window's tab page of the least form: one tab per session, titled by its kind.
class SessionKindTabPage : public QWidget {
public:
    SessionKindTabPage(DesktopTabType type, const nlohmann::ordered_json &record, ScreenDeps deps, QWidget *parent = nullptr);
    DesktopTabController &controller() { return *m_controller; }
    // For the window's registry, where closeConnection finds it.
    std::shared_ptr<DesktopTabController> sharedController() const { return m_controller; }
    DesktopTab &tabBar() { return *m_tabBar; }
    // Opens a session from a window argument record as a tab.
    void addSession(const nlohmann::ordered_json &record);

private:
    DesktopTabType m_type;
    std::shared_ptr<DesktopTabController> m_controller;
    DesktopTab *m_tabBar = nullptr;
};

// The screen for an app type ("remote", "file transfer", "view camera", "port forward",
// "terminal"); null for any other. The remote screen is a RemoteTabPage, the camera
// screen a ViewCameraTabPage, the file-transfer screen a FileManagerTabPage, the terminal
// screen a TerminalTabPage, the port-forward one a PortForwardTabPage. The remote and camera screens read the keyboard input
// source first, before any session starts.
QWidget *makeDesktopScreen(const QString &appType, const nlohmann::ordered_json &record, ScreenDeps deps,
                           QWidget *parent = nullptr);
// The title a session kind's tabs show.
QString sessionKindTitle(DesktopTabType type);
