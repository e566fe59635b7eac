// The file-transfer window's root: one tab per peer, each a FileManagerPage with its own
// session, from the launch arguments and from "new_file_transfer" calls; the window's
// method calls; the title on selection; closing a tab or the window after the
// end-of-connection note. One per file-transfer window; UI thread only.
#pragma once

#include "app/desktop/pages/file_manager_page.h"
#include "app/desktop/views/desktop_tab.h"
#include "app/utils/platform_channel.h"

#include <QStringList>
#include <QWidget>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

class OverlayDialogManager;
struct SessionDialogWindow;

struct FileManagerTabDeps {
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
    SessionDialogWindow *dialogWindow = nullptr;
    // The whole window again ("rebuild"), and closing it when its last tab went.
    std::function<void()> rebuild{};
    std::function<void()> closeWindow{};
};

class FileManagerTabPage : public QWidget {
public:
    FileManagerTabPage(const nlohmann::ordered_json &record, FileManagerTabDeps deps, QWidget *parent = nullptr);
    ~FileManagerTabPage() override;

    DesktopTabController &controller() { return *m_controller; }
    std::shared_ptr<DesktopTabController> sharedController() const { return m_controller; }
    DesktopTab &tabBar() { return *m_tabBar; }
    FileManagerPage *pageOf(const QString &peerId) const;
    // The launch arguments' "windowId".
    qint64 windowId() const { return m_windowId; }
    // The methods this window answers; they log their own calls.
    static QStringList methodNames();
    QCoro::Task<HostResult<HostJson>> handleMethod(WindowMethodCall call);
    QCoro::Task<> newFileTransfer(nlohmann::ordered_json record);
    QCoro::Task<> closeTab(QString peerId);
    // The window's close button: true when the window may close.
    QCoro::Task<bool> handleWindowCloseButton();

private:
    void addTab(const nlohmann::ordered_json &record);

    FileManagerTabDeps m_deps;
    std::shared_ptr<DesktopTabController> m_controller;
    DesktopTab *m_tabBar = nullptr;
    qint64 m_windowId = 0;
};
