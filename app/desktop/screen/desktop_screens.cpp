/*
 * Turns an app type and its window argument record into the root widget of a session window.
 * makeDesktopScreen finds the type's row in a fixed table, reads the keyboard input source where
 * the row asks for it, and builds the page, moving the callbacks out of ScreenDeps on the way. One
 * ScreenDeps therefore serves one screen: the references in it stay usable, but its functions are
 * gone once a helper has taken them. SessionKindTabPage is the plain variant, which builds its own
 * controller and tab bar and fills each tab with a titled placeholder.
 */
#include "app/desktop/screen/desktop_screens.h"

#include "app/desktop/pages/file_manager_tab_page.h"
#include "app/desktop/pages/port_forward_tab_page.h"
#include "app/desktop/pages/remote_tab_page.h"
#include "app/desktop/pages/session_tab_window.h"
#include "app/desktop/pages/terminal_tab_page.h"
#include "app/desktop/pages/view_camera_tab_page.h"
#include "app/desktop/views/titled_view.h"
#include "app/generated_bridge/bridge_generated.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>

namespace {

Q_LOGGING_CATEGORY(lcScreen, "app.screen")

struct Kind {
    const char *appType;
    DesktopTabType tabType;
    const char *screenName;
    const char *title;
    bool readsInputSource;
};

// Matched from the top by app type in makeDesktopScreen and by tab type in sessionKindTitle, so
// both values must be unique here. The texts are decoded as Latin-1, so they have to stay within
// that range.
constexpr std::array<Kind, 5> kKinds{{
    {"remote", DesktopTabType::remoteScreen, "DesktopRemoteScreen", "Remote Desktop", true},
    {"file transfer", DesktopTabType::fileTransfer, "DesktopFileTransferScreen", "File Transfer", false},
    {"view camera", DesktopTabType::viewCamera, "DesktopViewCameraScreen", "View Camera", true},
    {"port forward", DesktopTabType::portForward, "DesktopPortForwardScreen", "Port Forward", false},
    {"terminal", DesktopTabType::terminal, "DesktopTerminalScreen", "Terminal", false},
}};

// A missing member, a member of another type and a record that is no object all give an empty
// string: {"id": 5} reads as "" just as {} does. Callers cannot tell these cases apart.
QString text(const nlohmann::ordered_json &record, const char *member) {
    const auto it = record.find(member);
    return it != record.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// What every session window's root takes of the screen's; moves the screen's functions.
TabWindowDeps tabWindowDeps(ScreenDeps &deps) {
    // Core, dialogs, state and window are references and stay valid in `deps`; the functions are
    // moved out. Call this once per ScreenDeps and don't read those functions from it afterwards.
    return {deps.core,
            deps.dialogs,
            deps.state,
            deps.window,
            deps.windowId,
            std::move(deps.sessionContext),
            std::move(deps.windowTitle),
            std::move(deps.setTitle),
            std::move(deps.bringToFront),
            std::move(deps.bringMainWindowToFront),
            std::move(deps.scheduler)};
}

// What the root of a file-transfer, terminal or port-forward window takes of the screen's.
SessionTabWindowDeps sessionTabWindowDeps(ScreenDeps &deps) {
    RemoteWindowHooks &hooks = deps.remoteHooks;
    // tabWindowDeps leaves remoteHooks alone, so the hooks can still be moved from here.
    // closeWindow starts empty and stays so when the window gave no close hook.
    SessionTabWindowDeps window{tabWindowDeps(deps), hooks.dialogWindow, std::move(hooks.rebuild), {}};
    if (auto close = std::move(hooks.close))
        window.closeWindow = [close] {
            // The close hook returns a value while closeWindow returns nothing, so this wrapper
            // drops the result: the caller learns neither when closing is done nor how it ended.
            auto closing = close();
            Q_UNUSED(closing);
        };
    return window;
}

}  // namespace

QString sessionKindTitle(DesktopTabType type) {
    for (const Kind &kind : kKinds)
        if (kind.tabType == type) return QString::fromLatin1(kind.title);
    return {};
}

SessionKindTabPage::SessionKindTabPage(DesktopTabType type, const nlohmann::ordered_json &record, ScreenDeps deps, QWidget *parent)
    : QWidget(parent), m_type(type), m_controller(std::make_shared<DesktopTabController>(type, deps.core, deps.scheduler)) {
    setObjectName("SessionKindTabPage");
    // The options are built from the controller, so it has to exist first; the initializer list
    // sees to that. `deps` is this page's own copy, and its scheduler goes to the controller and
    // the tab bar alike.
    DesktopTabOptions options =
        sessionWindowTabOptions(deps.dialogs, deps.core, *m_controller, *style(), deps.bringMainWindowToFront);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_tabBar = new DesktopTab(*m_controller, deps.state, deps.window, deps.windowId, std::move(options), deps.scheduler, this);
    column->addWidget(m_tabBar);
    addSession(record);
}

void SessionKindTabPage::addSession(const nlohmann::ordered_json &record) {
    const QString id = text(record, "id");
    // A record without a usable id opens no tab. In the constructor this leaves the page with an
    // empty tab bar rather than failing.
    if (id.isEmpty()) return;
    QWidget *page = titledView(sessionKindTitle(m_type), text(record, "id"));
    // The stand-in page draws over the remote view's black in the window's own colours.
    QPalette colours = page->palette();
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::WindowText})
        colours.setColor(role, QApplication::palette().color(role));
    page->setPalette(colours);
    // Without this the Window colour set above would not be painted, as a plain child widget
    // leaves its background to its parent.
    page->setAutoFillBackground(true);
    m_controller->add(TabInfo{id, text(record, "id"), {}, {}, true, {}, {}, makeTabPage(page)});
}

QWidget *makeDesktopScreen(const QString &appType, const nlohmann::ordered_json &record, ScreenDeps deps,
                           QWidget *parent) {
    for (const Kind &kind : kKinds) {
        // The comparison is exact and case-sensitive: "Remote" or "file-transfer" matches no row.
        if (appType != QLatin1String(kind.appType)) continue;
        if (kind.readsInputSource) {
            // Before the first session of the window starts.
            const auto done = deps.facade.mainInitInputSource();
            // A failure is only logged. The input source is still fetched and the screen still
            // built, so the session opens either way.
            if (!done) qCWarning(lcScreen).noquote() << "main_init_input_source failed:" << done.error().toString();
            deps.state.getInputSource(true);
        }
        QWidget *screen = nullptr;
        if (kind.tabType == DesktopTabType::remoteScreen || kind.tabType == DesktopTabType::viewCamera) {
            // The two moves take different members: tabWindowDeps the callbacks, the second one
            // the remote hooks.
            RemoteTabDeps remote{tabWindowDeps(deps), std::move(deps.remoteHooks)};
            if (kind.tabType == DesktopTabType::viewCamera) screen = new ViewCameraTabPage(record, std::move(remote), parent);
            else screen = new RemoteTabPage(record, std::move(remote), parent);
        } else if (kind.tabType == DesktopTabType::fileTransfer) {
            screen = new FileManagerTabPage(record, sessionTabWindowDeps(deps), parent);
        } else if (kind.tabType == DesktopTabType::terminal) {
            screen = new TerminalTabPage(record, sessionTabWindowDeps(deps), parent);
        } else if (kind.tabType == DesktopTabType::portForward) {
            screen = new PortForwardTabPage(record, sessionTabWindowDeps(deps), parent);
        } else {
            screen = new SessionKindTabPage(kind.tabType, record, std::move(deps), parent);
        }
        // Set after construction, so it replaces a name the page gave itself; a terminal window's
        // root is found as "DesktopTerminalScreen".
        screen->setObjectName(QString::fromLatin1(kind.screenName));
        return screen;
    }
    return nullptr;
}
