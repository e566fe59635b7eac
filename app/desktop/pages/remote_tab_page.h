// The remote desktop window's root: one tab per session, each holding a RemotePage, from
// the launch arguments and from the other windows' "new_remote_desktop" calls; the
// window methods the other windows ask of it; title and current session on selection;
// the once-a-second refresh; closing the window when its last tab goes. Every page stays
// alive while its tab does (RetainedRemotePages). One per remote window; UI thread only.
#pragma once

#include "app/desktop/pages/remote_log_analyses.h"
#include "app/desktop/pages/remote_page.h"
#include "app/desktop/pages/remote_tab_content.h"
#include "app/desktop/pages/session_tab_window.h"
#include "app/desktop/views/desktop_tab.h"
#include "app/models/remote_layout_model.h"
#include "app/utils/multi_window_manager.h"
#include "app/utils/platform_channel.h"
#include "app/utils/ui_timer.h"

#include <QRectF>
#include <QStringList>
#include <QWidget>
#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class OverlayDialogManager;
class RemoteSplitControls;
class RemoteWorkspace;
class RetainedRemotePages;
struct SessionDialogWindow;

// What the remote window asks of its own window and of the others, beyond its tab bar.
// Unset hooks do nothing (tests of the page alone leave them out).
struct RemoteWindowHooks {
    // The one-second refresh, the close loop and the zero-delay steps; null: Qt's timers.
    UiTimers *timers = nullptr;
    SessionDialogWindow *dialogWindow = nullptr;
    std::function<qint64()> nowMs{};
    // The whole window again (the "rebuild" method).
    std::function<void()> rebuild{};
    // This window through the host: hidden or not, closing it, its frame on the desktop.
    std::function<QCoro::Task<HostResult<bool>>()> isHidden{};
    std::function<QCoro::Task<>()> close{};
    std::function<QCoro::Task<HostResult<std::optional<QRectF>>>()> frame{};
    // A new session's frame: onto the given screen and full screen, or the saved frame of
    // the peer when the window had no tab before.
    std::function<QCoro::Task<>(QString peerId, int tabsBefore, std::optional<int> display,
                                std::optional<ScreenRect> screen)>
        setNewConnectWindowFrame{};
    std::function<void(std::optional<ScreenRect> screen)> tryMoveToScreenAndSetFullscreen{};
    std::function<QCoro::Task<>(QString text)> moveTabToNewWindow{};
    std::function<void(const QString &text)> showToast{};
    // The host's windows, where the log analyses open their result windows; none: they cannot.
    WindowHost *windowHost = nullptr;
};

struct RemoteTabDeps : TabWindowDeps {
    RemoteWindowHooks hooks = {};
};

class RemoteTabPage : public QWidget {
public:
    // The close loop's attempts, and its pause between two of them.
    static constexpr int kCloseAttempts = 20;
    static constexpr int kCloseRetryMs = 100;
    static constexpr int kTickMs = 1000;

    RemoteTabPage(const nlohmann::ordered_json &record, RemoteTabDeps deps, QWidget *parent = nullptr);
    ~RemoteTabPage() override;

    DesktopTabController &controller() { return *m_controller; }
    std::shared_ptr<DesktopTabController> sharedController() const { return m_controller; }
    RemoteLayoutModel &layoutModel() { return m_layout; }
    RemoteLogAnalyses &logAnalyses() { return *m_logAnalyses; }
    RetainedRemotePages &pages() const { return *m_pages; }
    // The split view of a remote window; null in a camera window.
    RemoteWorkspace *workspace() const { return m_workspace; }
    // The split view's controls; null in a camera window.
    RemoteSplitControls *splitControls() const { return m_split; }
    const ReactiveInt &secondTick() const { return m_secondTick; }
    // The page of a peer's tab; null when there is none.
    RemotePage *pageOf(const QString &peerId) const;

    // Opens a session from a session argument record as a tab; a peer that has a tab
    // already only has it selected.
    std::expected<void, QString> addRemoteTab(const nlohmann::ordered_json &record);
    // The tab's close button and its menu's "Close": the note dialog first.
    QCoro::Task<> closeTab(QString peerId);
    // The window's close button: true when the window may close.
    QCoro::Task<bool> handleWindowCloseButton();
    // The context menu of a peer's tab; null until its peer information is in.
    QMenu *tabMenu(const QString &peerId, QWidget *parent);

    // The window methods this window answers itself; they log their own calls.
    static QStringList methodNames();
    // Those a camera window answers.
    static QStringList cameraMethodNames();
    bool isCamera() const { return m_kind == SessionPageKind::viewCamera; }
    QCoro::Task<HostResult<HostJson>> handleMethod(WindowMethodCall call);

protected:
    void showEvent(QShowEvent *event) override;
    // A camera window: a tab per camera session (ViewCameraPage), without split view, log
    // analyses, pane drags and the one-second refresh.
    RemoteTabPage(SessionPageKind kind, const nlohmann::ordered_json &record, RemoteTabDeps deps, QWidget *parent);

private:
    void onSelected(const QString &peerId);
    void onRemoved(const QString &peerId);
    HostJson answerLookup(const WindowMethodCall &call);
    QCoro::Task<HostResult<HostJson>> handleChange(WindowMethodCall call);
    QCoro::Task<HostResult<HostJson>> newRemoteDesktop(WindowMethodCall call);
    QCoro::Task<HostJson> remoteWindowCoords();
    HostJson cachedSessionData(const nlohmann::ordered_json &argument);
    void prepareForNewConnection(const QString &peerId, std::optional<int> display);
    void schedulePlacement(const QString &peerId, int tabsBefore, std::optional<int> display, std::optional<ScreenRect> screen);
    // Sets the window-wide remote count to the number of tabs.
    int updateRemoteCount();
    void syncRecordingStates();
    void followPages();
    void startCloseLoop();
    void closeAttempt();
    // Runs `step` after `ms` on the window's timers, unless this page is gone by then.
    void later(int ms, std::function<void()> step);
    DependencyRegistry &registry() const { return *m_registry; }

    SessionPageKind m_kind;
    RemoteTabDeps m_deps;
    DependencyRegistry *m_registry = nullptr;
    std::unique_ptr<UiTimers> m_ownTimers;
    UiTimers *m_timers = nullptr;
    std::shared_ptr<DesktopTabController> m_controller;
    RemoteLayoutModel m_layout;
    // Shared with the window's registry, where the toolbar's log-analysis button finds it.
    std::shared_ptr<RemoteLogAnalyses> m_logAnalyses = std::make_shared<RemoteLogAnalyses>();
    ReactiveInt m_secondTick{0};
    std::map<QString, qint64> m_connectedSince;
    std::unique_ptr<RemoteTabShared> m_shared;
    RemoteTabMenuDeps m_menuDeps;
    DesktopTab *m_tabBar = nullptr;
    RetainedRemotePages *m_pages = nullptr;
    RemoteWorkspace *m_workspace = nullptr;
    RemoteSplitControls *m_split = nullptr;
    std::unique_ptr<UiTimer> m_tick;
    std::unique_ptr<UiTimer> m_closeTimer;
    int m_closeAttempts = 0;
    std::vector<std::unique_ptr<UiTimer>> m_later;
    // The screen of the launch arguments, until the window is first shown.
    std::optional<ScreenRect> m_startScreen;
};
