// SessionTabWindow: what the roots of the file-transfer, terminal and port-forward windows
// share: the tab controller of the window's kind, the tab bar, the launch arguments'
// "windowId", the title on selection, closing the window when its last tab went, the
// "onDestroy" and "rebuild" calls, and the asking close of the window's close button.
// Each window's root derives from it; UI thread only.
#pragma once

#include "app/desktop/views/desktop_tab.h"
#include "app/models/session/model.h"
#include "app/utils/platform_channel.h"

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class OverlayDialogManager;
struct SessionDialogWindow;

// What every session window's root takes of its screen, the remote ones too.
struct TabWindowDeps {
    ShellCore &core;
    OverlayDialogManager &dialogs;
    StateGlobal &state;
    TabWindow &window;
    qint64 windowId = 0;
    // What every page's session bundle shares; made anew for each page.
    std::function<SessionContext()> sessionContext;
    // The window's title for a tab's key (a peer), and setting it on the window.
    std::function<QString(const QString &key)> windowTitle;
    std::function<void(const QString &title)> setTitle;
    std::function<void()> bringToFront;
    // The "New Connection" button.
    std::function<void()> bringMainWindowToFront;
    DesktopTabController::Scheduler scheduler = {};
};

struct SessionTabWindowDeps : TabWindowDeps {
    // The end-of-connection note before a tab closes; none in the port-forward window.
    SessionDialogWindow *dialogWindow = nullptr;
    // The whole window again ("rebuild"), and closing it when its last tab went.
    std::function<void()> rebuild{};
    std::function<void()> closeWindow{};
};

// The close button of a window whose tabs' sessions end with a note: the note for a last
// tab, the question for several, then every tab goes. True when the window may close;
// also once `owner`, the page whose button it is, went during a wait.
QCoro::Task<bool> closeAllTabsAfterAsking(QPointer<QWidget> owner, std::shared_ptr<DesktopTabController> controller,
                                          SessionDialogWindow *dialogWindow, OverlayDialogManager &dialogs, ShellCore &core);

class SessionTabWindow : public QWidget {
public:
    ~SessionTabWindow() override;

    DesktopTabController &controller() { return *m_controller; }
    std::shared_ptr<DesktopTabController> sharedController() const { return m_controller; }
    DesktopTab &tabBar() { return *m_tabBar; }
    // The launch arguments' "windowId".
    qint64 windowId() const { return m_windowId; }

    // A launch record's or call's members; none when missing or of another type.
    static std::optional<QString> textOf(const nlohmann::ordered_json &record, const char *member);
    static std::optional<bool> flagOf(const nlohmann::ordered_json &record, const char *member);
    // A call's argument, which may come as JSON text.
    static nlohmann::ordered_json decodeArgument(const nlohmann::ordered_json &argument);
    // The unselected tab's picture: the same as a disabled icon shows it.
    static QIcon outlinedIcon(const QIcon &icon);

protected:
    // `windowIdWithoutRecord` is the window's ID when the record names none.
    SessionTabWindow(DesktopTabType type, const nlohmann::ordered_json &record, qint64 windowIdWithoutRecord, SessionTabWindowDeps deps,
                     QWidget *parent);

    // The tab bar of this window in `parent` (this page when null), which the caller lays out.
    DesktopTab *makeTabBar(DesktopTabOptions options, QWidget *parent = nullptr);
    // "onDestroy" and "rebuild"; false for any other method.
    bool handleWindowLifeMethod(const QString &method);
    // The close button of this window as `closeAllTabsAfterAsking` closes it.
    QCoro::Task<bool> closeAllTabsAfterAsking();

    SessionTabWindowDeps m_deps;
    std::shared_ptr<DesktopTabController> m_controller;
    DesktopTab *m_tabBar = nullptr;
    qint64 m_windowId = 0;
};
