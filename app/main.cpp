#include "app/main.h"

#include "app/common/host_hooks.h"
#include "app/common/theme.h"
#include "app/common/translation.h"
#include "app/common/connect.h"
#include "app/common/facade_window_core.h"
#include "app/common/main_window_handler.h"
#include "app/common/window_positions.h"
#include "app/common/window_ties.h"
#include "app/utils/multi_window_manager.h"
#include "app/utils/window_host.h"
#include "app/common/views/overlay_dialog_manager.h"
#include "app/utils/ui_timer.h"
#include "app/consts/window_identity.h"
#include "app/desktop/pages/desktop_home_page.h"
#include "app/desktop/pages/desktop_tab_page.h"
#include "app/desktop/screen/desktop_screens.h"
#include "app/desktop/views/titled_view.h"
#include "app/models/dependency_registry.h"
#include "app/models/facade_shell_core.h"
#include "app/models/platform_model.h"
#include "app/models/state_model.h"
#include "app/utils/platform_channel.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QToolButton>
#include <QLoggingCategory>
#include <QStyle>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdlib>

namespace {

Q_LOGGING_CATEGORY(lcMain, "app.main")

using Json = nlohmann::ordered_json;

const QSize kSimpleMainSize{300, 650};
const QSize kCmSize{300, 490};
const QSize kInstallSize{800, 600};

struct SessionKind {
    int type;
    const char *appType;
};
constexpr SessionKind kSessionKinds[] = {
    {1, "remote"}, {2, "file transfer"}, {3, "view camera"}, {4, "port forward"}, {5, "terminal"},
};

Json decodeRecord(const QString &text) {
    if (text.isEmpty()) return Json::object();
    Json record = Json::parse(text.toStdString(), nullptr, false);
    return record.is_object() ? record : Json::object();
}

bool containsSupportMarker(const QString &text) {
    const QString lower = text.toLower();
    return lower.contains("agentid=") || lower.contains("id=") || lower.contains("certno=");
}

QPointer<QWidget> &rootWindow() {
    static QPointer<QWidget> window;  // the window identity's widget; one per process
    return window;
}

// Until their own pages land, the connection manager, the install page and the simple
// support home show their titles.
QWidget *titledPage(const char *title, const char *pageName) {
    QWidget *page = titledView(QString::fromLatin1(title));
    page->setObjectName(QString::fromLatin1(pageName));
    return page;
}

// The window's own frame through the host's window control, and the bookkeeping calls
// of the tab bar.
class HostTabWindow : public TabWindow {
public:
    HostTabWindow(HostBinding host, qint64 ownId, DesktopMultiWindow &windows, PlatformFFI &hub)
        : m_control(host, ownId), m_windows(windows), m_hub(hub) {}

    QCoro::Task<bool> isMaximized() override { co_return (co_await m_control.isMaximized()).value_or(false); }
    QCoro::Task<> setMaximized(bool maximized) override {
        if (maximized) co_await m_control.maximize();
        else co_await m_control.unmaximize();
    }
    QCoro::Task<bool> isFullScreen() override { co_return (co_await m_control.isFullScreen()).value_or(false); }
    QCoro::Task<> leaveFullScreen() override { co_await m_control.setFullscreen(false); }
    QCoro::Task<> hide() override { co_await m_control.hide(); }
    void startDragging() override {
        if (QWidget *window = rootWindow(); window && window->windowHandle()) window->windowHandle()->startSystemMove();
    }
    QCoro::Task<std::expected<void, QString>> saveFrame(bool flush) override {
        const WindowType type = thisDesktopType() == DesktopType::main ? WindowType::Main
                                                                        : thisWindowType().value_or(WindowType::Unknown);
        co_return co_await positions->saveWindowPosition(type, thisWindowId(), flush);
    }
    QCoro::Task<> unregisterMainWindowIfActive() override {
        if (manager->activeWindows().contains(0)) co_await manager->unregisterActiveWindow(0);
    }
    QCoro::Task<> tellMainWindowHidden(qint64 windowId) override {
        const QString method = QStringLiteral("hide");
        Json argument = Json::object();
        argument["id"] = windowId;
        const auto told = co_await manager->call(WindowType::Main, method, std::move(argument));
        if (!told) qCWarning(lcMain).noquote() << "telling the main window failed:" << told.error();
    }
    // Set by the window's start-up once they exist.
    HarbinetMultiWindowManager *manager = nullptr;
    WindowPositionKeeper *positions = nullptr;

    int doubleClickInterval() override {
        return m_hub.ffiBind().getDoubleClickTime().value_or(QApplication::doubleClickInterval());
    }
    bool isIncomingOnly() override { return m_hub.ffiBind().isIncomingOnly().value_or(false); }

private:
    WindowController m_control;
    DesktopMultiWindow &m_windows;
    PlatformFFI &m_hub;  // its facade changes once init has bound the core
};

// The objects of one window, made by start-up and handed down; they live as long as
// the application object.
struct WindowContext : QObject {
    WindowContext(PlatformFFI &hubRef, HostBinding hostBinding, qint64 ownId)
        : QObject(qApp), hub(hubRef), host(hostBinding), core(hub),
          state(core, hostFullscreenRequest(host)), channel(host), themeHost(channel),
          theme(core, themeHost, thisDesktopType() == DesktopType::main), windows(host),
          tabWindow(host, ownId, windows, hub),
          ui(makeWindowUi(hub, theme, registry, timers, rootOverlay, backActions)), dialogs(ui), windowCore(hub),
          hostWindows(windows, host), positions(hostWindows, windowCore, timers, windowStateOf(state)),
          manager(hostWindows, windowCore, positions, peerTabLabel(core), primaryScreenArea),
          connector(manager, windowCore, {}),
          handler(manager, hostWindows, connector, timers,
                  {.isMinimized = [this] { return state.minimized(); },
                   .notifyRemoteConnected = [this](const QString &peerId) { state.notifyRemoteConnected(peerId); },
                   .refreshCurrentUser = {},
                   .reloadCurrentWindow = {},
                   .mainWindowScreen = [] { return screenOf(rootWindow()); },
                   .screens = listScreens,
                   .bumpMouse = [this](int dx, int dy) { return channel.bumpMouse(dx, dy); },
                   .terminate = [this] {
                       auto ended = channel.terminate();
                       Q_UNUSED(ended);
                   }}) {
        installHarbinetWinManager(&manager);
        tabWindow.manager = &manager;
        tabWindow.positions = &positions;
    }

    PlatformFFI &hub;
    HostBinding host;
    FacadeShellCore core;
    StateGlobal state;
    DependencyRegistry registry;
    HarbinetPlatformChannel channel;
    HostWindowTheme themeHost;
    MyTheme theme;
    DesktopMultiWindow windows;
    HostTabWindow tabWindow;
    QtUiTimers timers;
    OverlayKey rootOverlay;
    BackActionInterceptors backActions;
    WindowUi ui;
    // The window's own dialogs, over its root overlay.
    OverlayDialogManager dialogs;
    FacadeWindowCore windowCore;
    HostWindows hostWindows;
    WindowPositions positions;
    HarbinetMultiWindowManager manager;
    Connector connector;
    // Answers the other windows; only the main window installs it.
    MainWindowHandler handler;
    std::unique_ptr<CmWindowVisibility> cm;
};

WindowController ownWindow(WindowContext &w) { return WindowController(w.host, thisWindowId().value_or(0)); }

// The root of every window: one top-level widget with the home view filling it.
QWidget *runApp(WindowContext &w, const QString &title, QWidget *home, const char *name) {
    QLocale::setDefault(QLocale(QLocale::Korean, QLocale::SouthKorea));  // the one supported locale
    auto *window = new QWidget;
    window->setObjectName(QString::fromLatin1(name));
    window->setWindowTitle(title);
    auto *column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(home);
    w.rootOverlay.mount(new Overlay(window));  // the window's dialogs and toasts lie above its home
    rootWindow() = window;
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) w.theme.applyPreference(*app);
    if (auto *bar = window->findChild<DesktopTab *>())
        QObject::connect(&w.windows, &DesktopMultiWindow::windowEvent, bar, &DesktopTab::onWindowEvent);
    return window;
}

void registerEventHandlers(WindowContext &w) {
    if (thisDesktopType() != DesktopType::main) {
        w.hub.registerEventHandler("theme", "theme", [&w](Json event) -> QCoro::Task<HandlerResult> {
            const auto dark = event.find("dark");
            if (dark == event.end() || !dark->is_string()) co_return HandlerResult();
            const auto changed = co_await w.theme.changeDarkMode(themeModeFromName(QString::fromStdString(dark->get<std::string>())));
            if (!changed) co_return std::unexpected(changed.error().message);
            co_return HandlerResult();
        });
        w.hub.registerEventHandler("language", "language", [&w](Json) -> QCoro::Task<HandlerResult> {
            const auto reloaded = co_await reloadAllWindows(&w.hostWindows, {});
            if (!reloaded) co_return std::unexpected(reloaded.error());
            co_return HandlerResult();
        });
    }
    // The plug-ins' own UI is not built here: their handler takes no action yet.
    w.hub.registerEventHandler("native_ui", "native_ui", [](Json event) -> QCoro::Task<HandlerResult> {
        qCDebug(lcMain).noquote() << "native_ui not handled:" << QString::fromStdString(event.value("action", std::string()));
        co_return HandlerResult();
    });
}

QCoro::Task<> initEnv(WindowContext &w, QString appType) {
    co_await w.hub.init(appType);
    qCDebug(lcMain) << "_globalFFI init";
    qCDebug(lcMain) << "_globalFFI init end";
    registerEventHandlers(w);
    auto told = w.theme.updateSystemWindowTheme();
    Q_UNUSED(told);
}


// Hears the platform's brightness changes for the main window.
class BrightnessListener : public QObject {
public:
    BrightnessListener(WindowContext &w, QWidget *window) : QObject(window), m_w(w) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::ThemeChange) {
            const bool dark = QApplication::style()->standardPalette().color(QPalette::Window).lightness() < 128;
            auto followed = followBrightness(m_w, dark);
            Q_UNUSED(followed);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static QCoro::Task<> followBrightness(WindowContext &w, bool dark) {
        const auto told = co_await followPlatformBrightness(w.theme, w.core, qobject_cast<QApplication *>(qApp), dark);
        if (!told) qCWarning(lcMain).noquote() << "main_change_theme failed:" << told.error().message;
    }
    WindowContext &m_w;
};

QCoro::Task<> runMainApp(WindowContext &w, StartupHost startup) {
    const QString appType = QStringLiteral("main");
    co_await initEnv(w, appType);
    bridge::HarbinetImpl &ffi = w.hub.ffiBind();
    const auto connected = co_await ffi.mainCheckConnectStatus();
    if (!connected) qCWarning(lcMain).noquote() << "main_check_connect_status failed:" << connected.error().toString();
    auto synced = ffi.pluginSyncUi(QStringLiteral("main"));
    auto reloaded = ffi.pluginListReload();
    Q_UNUSED(synced);
    Q_UNUSED(reloaded);

    const bool simple = ffi.mainGetOptionSync("is-portable").value_or(QString()) == QLatin1String("Y") ||
                        hasAgentIdInFilename(startup.environment, startup.executablePath);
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
    const bool alwaysOnTop = ffi.mainGetBuildinOption("main-window-always-on-top").value_or(QString()) == QLatin1String("Y");

    WindowController control = ownWindow(w);
    co_await control.setPreventClose(true);  // the main window handles close requests itself
    if (simple) window->resize(kSimpleMainSize);
    else window->resize(1024, 680);
    co_await control.setAlwaysOnTop(alwaysOnTop);
    if (simple) {
        window->setFixedSize(kSimpleMainSize);
        co_await control.center();
    }
    w.windows.setMethodHandler([&w](WindowMethodCall call) { return w.handler.handle(std::move(call)); });
    w.manager.addActiveWindowListener([&w] { return w.handler.onActiveWindowChanged(); });
    if (!simple) co_await w.positions.restoreWindowPosition(WindowType::Main);
    const bool handled = w.connector.initUniLinks(std::nullopt) || w.connector.handleUriLink(kBootArgs());
    qCDebug(lcMain).noquote() << "handled by uni links: " << (handled ? "true" : "false");
    if (handled) {
        window->hide();
    } else {
        window->show();
        co_await control.focus();
        co_await w.manager.registerActiveWindow(0);
    }
    window->setWindowOpacity(1);
    const QString title = simple ? QStringLiteral("Velto") : w.manager.getWindowName();
    co_await control.setTitle(title);
    if (!simple && ffi.isIncomingOnly().value_or(false)) window->setFixedSize(window->size());
}

QCoro::Task<> runMultiWindow(WindowContext &w, Json record, QString appType) {
    co_await initEnv(w, appType);
    const qint64 id = thisWindowId().value_or(0);
    WindowController control(w.host, id);
    co_await control.setPreventClose(true);
    ScreenDeps deps{w.core, w.dialogs, w.state, w.tabWindow, w.hub.ffiBind(), id,
                    [&w] {
                        auto called = w.manager.call(WindowType::Main, QStringLiteral("main_window_on_top"), "");
                        Q_UNUSED(called);
                    }};
    QWidget *screen = makeDesktopScreen(appType, record, std::move(deps));
    if (!screen) co_return;
    const QString title = w.manager.getWindowName();
    QWidget *window = runApp(w, title, screen, "session");
    window->resize(1280, 720);
    co_await control.setTitle(title);
    const WindowType type = thisWindowType().value_or(WindowType::Unknown);
    const bool placesItself = record.contains("screen_rect") && !record["screen_rect"].is_null();
    if (type == WindowType::RemoteDesktop || type == WindowType::ViewCamera) {
        // A window with "screen_rect" is placed by its tab page.
        if (!placesItself) {
            const std::optional<QString> peer =
                record.value("id", Json()).is_string() ? std::optional(QString::fromStdString(record["id"].get<std::string>())) : std::nullopt;
            const std::optional<int> display =
                record.value("display", Json()).is_number_integer() ? std::optional(record["display"].get<int>()) : std::nullopt;
            co_await w.positions.restoreWindowPosition(type, id, peer, display);
        }
    } else {
        co_await w.positions.restoreWindowPosition(type, id);
    }
    window->show();
}

// The connection manager's window steps through its own widget and the core's Dock call.
CmWindowVisibility::Steps cmSteps(WindowContext &w) {
    return {[&w](bool shown, bool) -> QCoro::Task<> {
        QWidget *window = rootWindow();
        if (!window) co_return;
        const auto dock = w.hub.ffiBind().mainHideDock();
        if (!dock) qCWarning(lcMain).noquote() << "main_hide_dock failed:" << dock.error().toString();
        if (shown) {
            window->setWindowOpacity(1);
            window->resize(kCmSize);
            if (const QScreen *screen = window->screen()) {
                const QRect area = screen->availableGeometry();
                window->move(area.right() - kCmSize.width() + 1, area.top());
            }
            window->showNormal();
            window->activateWindow();
        } else {
            window->setWindowOpacity(0);
            window->showMinimized();
            window->hide();
        }
        co_return;
    }};
}

// The connection manager without connections: its plain title bar over its title.
QWidget *connectionManagerPage(WindowContext &w) {
    auto *page = new QWidget;
    page->setObjectName("DesktopServerPage");
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QWidget(page);
    bar->setFixedHeight(DesktopTab::kBarHeight);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(cmTitleBarIcon(bar));
    row->addStretch(1);
    row->addWidget(cmTitleBarCloseButton(
        [&w] {
            auto closed = ownWindow(w).close();
            Q_UNUSED(closed);
        },
        bar));
    column->addWidget(bar);
    column->addWidget(titledView(QStringLiteral("Connection manager"), {}, page), 1);
    return page;
}

QCoro::Task<> runConnectionManagerScreen(WindowContext &w) {
    const QString appType = QStringLiteral("cm");
    co_await initEnv(w, appType);
    QWidget *window = runApp(w, QString(), connectionManagerPage(w), "cm");
    window->setWindowFlag(Qt::WindowStaysOnTopHint);
    window->resize(kCmSize);  // shown or hidden, the window is prepared at its size
    const auto hide = co_await w.hub.ffiBind().cmGetConfig();
    const bool hidden = hide && *hide == QLatin1String("true");
    w.cm = std::make_unique<CmWindowVisibility>(cmSteps(w));
    if (hidden) co_await w.cm->hideCmWindow(true);
    else co_await w.cm->showCmWindow(true);
    window->setFixedSize(kCmSize);
}

QCoro::Task<> runInstallPage(WindowContext &w) {
    const QString appType = QStringLiteral("main");
    co_await initEnv(w, appType);
    // Closing is not prevented: the host ends the process with its window.
    QWidget *window = runApp(w, QString(), titledPage("Install", "InstallPage"), "install");
    window->resize(kInstallSize);
    window->show();
    co_await ownWindow(w).center();
    co_await ownWindow(w).focus();
    window->setWindowOpacity(1);
}

}  // namespace

Launch parseLaunch(const QStringList &args) {
    Launch launch;
    const bool multiWindow = !args.isEmpty() && args[0] == QLatin1String("multi_window");
    if (multiWindow) {
        launch.windowId = args.size() > 1 ? args[1].toLongLong() : 0;
        launch.record = decodeRecord(args.size() > 2 ? args[2] : QString());
        const Json &type = launch.record.contains("type") ? launch.record["type"] : Json();
        if (args.size() > 2 && type == "log_analysis_result") {
            launch.form = LaunchForm::logAnalysisResult;
            return launch;
        }
        launch.form = LaunchForm::session;
        const qint64 index = type.is_number_integer() ? type.get<qint64>() : -1;
        launch.record["windowId"] = launch.windowId;
        for (const SessionKind &kind : kSessionKinds)
            if (kind.type == index) launch.appType = QString::fromLatin1(kind.appType);
        return launch;
    }
    if (!args.isEmpty() && args[0] == QLatin1String("--cm")) launch.form = LaunchForm::connectionManager;
    else if (args.contains(QLatin1String("--install"))) launch.form = LaunchForm::install;
    return launch;
}

QStringList launchArgsForLog(const QStringList &args) {
    QStringList logged = args;
    if (logged.size() < 3 || logged[0] != QLatin1String("multi_window")) return logged;
    Json record = Json::parse(logged[2].toStdString(), nullptr, false);
    if (!record.is_object()) return logged;
    for (const char *secret : {"password", "connToken", "switch_uuid"}) record.erase(secret);
    logged[2] = QString::fromStdString(record.dump());
    return logged;
}

bool hasAgentIdInFilename(const std::function<QString(const char *)> &environment, const QString &executablePath) {
    const auto env = [&](const char *name) -> QString {
        if (environment) return environment(name);
        const char *value = std::getenv(name);
        return value ? QString::fromLocal8Bit(value) : QString();
    };
    QString value = env("VELTO_APPNAME");
    if (value.isEmpty()) value = env("HARBINET_APPNAME");
    qCDebug(lcMain).noquote() << QStringLiteral("hasAgentIdInFilename: VELTO_APPNAME=\"%1\"").arg(value);
    if (!value.isEmpty() && containsSupportMarker(value)) {
        qCDebug(lcMain) << "hasAgentIdInFilename: Found portable args in env -> TRUE";
        return true;
    }
    const QString path = executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : executablePath;
    const QString name = path.mid(path.lastIndexOf('/') + 1);
    qCDebug(lcMain).noquote() << QStringLiteral("hasAgentIdInFilename: resolvedExecutable filename=\"%1\"").arg(name);
    const bool found = containsSupportMarker(name);
    qCDebug(lcMain).noquote() << "hasAgentIdInFilename: Result -> " << (found ? "true" : "false");
    return found;
}

bool hasAgentIdInFilename() { return hasAgentIdInFilename({}, {}); }

QCoro::Task<> CmWindowVisibility::showCmWindow(bool isStartup) { return request(true, isStartup); }
QCoro::Task<> CmWindowVisibility::hideCmWindow(bool isStartup) { return request(false, isStartup); }

QCoro::Task<> CmWindowVisibility::request(bool shown, bool isStartup) {
    // Once start-up has begun to prepare the window, later requests queue behind it.
    if (!isStartup && !m_prepared && !m_running) co_return;
    m_target = shown;
    if (isStartup) m_startUpPending = true;
    if (m_running) co_return;  // the running request goes on to the new target
    m_running = true;
    while (m_target != m_shown || m_startUpPending) {
        const bool target = *m_target;
        const bool startUp = std::exchange(m_startUpPending, false);
        co_await m_steps.apply(target, startUp);
        m_shown = target;
        m_prepared = true;
    }
    m_running = false;
}

QWidget *appRootWindow() { return rootWindow(); }

QCoro::Task<CoreResult<void>> followPlatformBrightness(MyTheme &theme, ShellCore &core, QApplication *app, bool dark) {
    if (theme.getThemeModePreference() != ThemeMode::system) co_return CoreResult<void>();
    if (app) theme.applyPreference(*app);
    const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
    co_return co_await core.mainChangeTheme(mode);
}

QCoro::Task<> harbinetMain(QStringList args, StartupHost startup) {
    const Launch launch = parseLaunch(args);
    if (launch.form == LaunchForm::logAnalysisResult) {
        // The log-analysis result window binds no core library.
        QWidget *window = titledPage("Log analysis", "logAnalysisResult");
        window->resize(800, 600);
        rootWindow() = window;
        window->show();
        co_return;
    }
    qCDebug(lcMain).noquote() << "launch args: " + launchArgsForLog(args).join(", ");
    setWindowIdentity(windowIdentityFromLaunchArgs(args));

    PlatformFFI &hub = startup.hub ? *startup.hub : platformFFI();
    const HostBinding host = startup.host ? **startup.host : HostBinding::fromProcess();
    auto *w = new WindowContext(hub, host, thisWindowId().value_or(0));
    w->state.setWindowId(static_cast<int>(thisWindowId().value_or(0)));
    switch (launch.form) {
    case LaunchForm::session:
        if (launch.appType) co_await runMultiWindow(*w, launch.record, *launch.appType);
        break;
    case LaunchForm::connectionManager:
        qCDebug(lcMain) << "--cm started";
        co_await runConnectionManagerScreen(*w);
        break;
    case LaunchForm::install: co_await runInstallPage(*w); break;
    case LaunchForm::main: co_await runMainApp(*w, std::move(startup)); break;
    case LaunchForm::logAnalysisResult: break;
    }
}
