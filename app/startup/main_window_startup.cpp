#include "app/startup/main_window_startup.h"

#include "app/desktop/pages/desktop_home_page.h"
#include "app/desktop/pages/desktop_tab_page.h"
#include "app/startup/agent_id.h"
#include "app/startup/brightness_listener.h"
#include "app/startup/init_env.h"
#include "app/startup/root_view.h"
#include "app/startup/window_context.h"

#include <QLoggingCategory>
#include <QWidget>

namespace {

Q_LOGGING_CATEGORY(lcMainWindow, "app.main")

const QSize kMainSize{1024, 680};
// Simple support mode: a fixed frame for the support page alone.
const QSize kSimpleMainSize{300, 650};
const QString kSimpleTitle = QStringLiteral("Velto");

}  // namespace

QCoro::Task<> runMainApp(WindowContext &w, MainWindowLaunch launch) {
    const QString appType = QStringLiteral("main");
    co_await initEnv(w, appType);
    // The service start makes the global bundle the fall-back of the window's global events.
    if (FFI *global = w.globalFFI()) global->ffiModel().updateEventListener(global->sessionId(), QString());
    bridge::HarbinetImpl &ffi = w.hub.ffiBind();
    const auto connected = co_await ffi.mainCheckConnectStatus();
    if (!connected) qCWarning(lcMainWindow).noquote() << "main_check_connect_status failed:" << connected.error().toString();
    auto synced = ffi.pluginSyncUi(QStringLiteral("main"));
    auto reloaded = ffi.pluginListReload();
    Q_UNUSED(synced);
    Q_UNUSED(reloaded);

    const bool simple = ffi.mainGetOptionSync("is-portable").value_or(QString()) == QLatin1String("Y") ||
                        hasAgentIdInFilename(launch.environment, launch.executablePath);
    QWidget *home = nullptr;
    if (simple) {
        home = titledPage("Remote Support", "SimpleHomePage");
    } else {
        const bool settingsDisabled = ffi.isDisableSettings().value_or(false);
        home = new DesktopTabPage(DesktopTabPageDeps{w.core, w.registry, w.state, w.tabWindow,
                                                     [&w] { return new DesktopHomePage(w.core, w.registry, &w.dialogs); },
                                                     settingsDisabled});
    }
    QWidget *window = runApp(w, ffi.mainGetAppNameSync().value_or(QString()), home, "main");
    new BrightnessListener(w, window);
    const bool alwaysOnTop =
        ffi.mainGetBuildinOption("main-window-always-on-top").value_or(QString()) == QLatin1String("Y");

    WindowController control = w.ownWindow();
    co_await control.setPreventClose(true);  // the main window handles close requests itself
    window->resize(simple ? kSimpleMainSize : kMainSize);
    co_await control.setAlwaysOnTop(alwaysOnTop);
    if (simple) {
        window->setFixedSize(kSimpleMainSize);
        co_await control.center();
    }
    w.windows.setMethodHandler([&w](WindowMethodCall call) { return w.handler.handle(std::move(call)); });
    w.manager.addActiveWindowListener([&w] { return w.handler.onActiveWindowChanged(); });
    if (!simple) co_await w.positions.restoreWindowPosition(WindowType::Main);
    const bool handled = w.connector.initUniLinks(std::nullopt) || w.connector.handleUriLink(kBootArgs());
    qCDebug(lcMainWindow).noquote() << "handled by uni links: " << (handled ? "true" : "false");
    if (handled) {
        window->hide();
    } else {
        window->show();
        co_await control.focus();
        co_await w.manager.registerActiveWindow(0);
    }
    window->setWindowOpacity(1);
    const QString title = simple ? kSimpleTitle : w.manager.getWindowName();
    co_await control.setTitle(title);
    if (!simple && ffi.isIncomingOnly().value_or(false)) window->setFixedSize(window->size());
}
