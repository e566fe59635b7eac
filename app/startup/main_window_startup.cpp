#include "app/startup/main_window_startup.h"
#include "app/plugin/views/home_entry.h"

#include "app/common/formatting.h"
#include "app/desktop/home/version_label.h"
#include "app/desktop/pages/desktop_home_page.h"
#include "app/desktop/pages/desktop_tab_page.h"
#include "app/account/views/login_dialogs.h"
#include "app/desktop/pages/safety_page.h"
#include "app/desktop/pages/simple_home_page.h"
#include "app/models/ab_model.h"
#include "app/models/group_model.h"
#include "app/models/peer_tab_model.h"
#include "app/native/hid_usage.h"
#include "app/desktop/whiteboard/whiteboard_overlay.h"
#include "app/models/session/whiteboard.h"
#include "app/startup/agent_id.h"
#include "app/startup/brightness_listener.h"
#include "app/startup/init_env.h"
#include "app/startup/peer_views_window.h"
#include "app/startup/root_view.h"
#include "app/startup/window_context.h"
#include "app/startup/window_frame.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>
#include <QGuiApplication>
#include <QHostInfo>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QVBoxLayout>
#include <QWidget>

namespace {

Q_LOGGING_CATEGORY(lcMainWindow, "app.main")

const QSize kMainSize{1024, 680};
// Simple support mode: the frame before the support page gives it its fixed size.
const QSize kSimpleMainSize{300, 650};
const QString kSimpleTitle = QStringLiteral("Velto");

void detach(QCoro::Task<> task) { Q_UNUSED(task); }
template <class T>
void detach(QCoro::Task<T> task) {
    Q_UNUSED(task);
}


// The main window's home page over the window's core, account and connect helper.
QWidget *homePage(WindowContext &w) {
    HomePageContent content;
    content.ffi = &w.hub.ffiBind();
    content.ui = &w.ui;
    content.helpers = &w.helpers;
    content.state = &w.state;
    content.windows = &w.windows;
    if (w.account) content.login = w.account->login;
    content.connect = [&w](QString peerId, ConnectRequest request) {
        auto connecting = [](WindowContext *ctx, QString id, ConnectRequest r) -> QCoro::Task<> {
            const HostResult<void> opened = co_await ctx->connector.connect(ctx->rootWindow(), id, r);
            if (!opened) qCWarning(lcMainWindow).noquote() << "connect failed:" << opened.error();
        }(&w, std::move(peerId), std::move(request));
        Q_UNUSED(connecting);
    };
    if (FFI *global = w.globalFFI()) {
        content.server = &global->serverModel();
        content.peers = allPeersSources(*global);
        if (const std::shared_ptr<AbModel> &books = global->abModel()) {
            content.tagColor = [weak = std::weak_ptr<AbModel>(books)](const QString &tag) {
                const std::shared_ptr<AbModel> model = weak.lock();
                const TagColors colours = model ? model->current().tagColors.value() : TagColors{};
                return colours.contains(tag) ? QColor::fromRgba(colours.value(tag)) : QColor::fromRgba(str2color(tag));
            };
        }
    }
    content.makePeerTabs = [&w](QWidget *parent, bool isAgentMode, std::function<void()> settingsAction) {
        return makePeerTabPage(w, parent, isAgentMode, std::move(settingsAction));
    };
    content.openSettings = [&w](SettingsTabKey page) { DesktopSettingPage::switch2page(w.registry, page); };
    content.onOwnId = [&w](const QString &id) {
        if (!id.isEmpty()) w.setOwnId(id);
    };
    content.pluginEntries = [&w](QWidget *parent) { return pluginHomeEntries(w.registry, parent); };
    return new DesktopHomePage(w.core, w.registry, &w.dialogs, {}, nullptr, std::move(content));
}

QCoro::Task<> terminateThrough(std::shared_ptr<const HarbinetPlatformChannel> channel) { co_await channel->terminate(); }

// The simple support mode's page over the window's server model, network and frame.
QWidget *simpleHomePage(WindowContext &w, const MainWindowLaunch &launch) {
    FFI *global = w.globalFFI();
    if (!global) return titledPage("Remote Support", "SimpleHomePage");
    SimpleHomeDeps deps;
    deps.ffi = &w.hub.ffiBind();
    deps.server = &global->serverModel();
    deps.net = &w.accountNet;
    deps.ui = &w.ui;
    deps.frame = [&w] { return w.rootWindow(); };
    deps.minimize = [&w] { detach(w.ownWindow().minimize()); };
    // The exit may come after the page and its window went: it holds its own channel.
    deps.exitProcess = [channel = std::make_shared<const HarbinetPlatformChannel>(w.host)] { detach(terminateThrough(channel)); };
    deps.refreshCurrentUser = [&w] {
        if (w.account && w.account->user) detach(w.account->user->refreshCurrentUser());
    };
    deps.readClipboard = []() -> std::optional<QString> {
        const QClipboard *clipboard = QGuiApplication::clipboard();
        if (!clipboard) return std::nullopt;
        return clipboard->text();
    };
    deps.writeClipboard = [](const QString &text) {
        if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    };
    deps.environment = launch.environment;
    deps.executablePath = launch.executablePath;
    deps.nowMs = w.nowMs;
    auto *page = new SimpleHomePage(std::move(deps));
    QObject::connect(&w.windows, &DesktopMultiWindow::windowEvent, page, [page](const QString &event) {
        if (event == QLatin1String("close")) page->onWindowClose();
    });
    return page;
}

HomeBuilder mainHome(WindowContext &w, bool simple, MainWindowLaunch launch) {
    if (simple) {
        // The page keeps its state: a rebuild of the window keeps it.
        return [&w, launch = std::move(launch), kept = QPointer<QWidget>()]() mutable -> QWidget * {
            if (!kept) kept = simpleHomePage(w, launch);
            return kept;
        };
    }
    return [&w] {
        const bool settingsDisabled = w.hub.ffiBind().isDisableSettings().value_or(false);
        return new DesktopTabPage(DesktopTabPageDeps{w.core, w.registry, w.state, w.tabWindow,
                                                     [&w] { return homePage(w); },
                                                     settingsDisabled});
    };
}

// The main window's methods: its handler answers the other windows, and the main window
// ends App once no window is visible any more.
void installMainWindowMethods(WindowContext &w) {
    w.methods.setFallback([&w](WindowMethodCall call) { return w.handler.handle(std::move(call)); });
    w.methods.install(w.windows);
    w.manager.addActiveWindowListener([&w] { return w.handler.onActiveWindowChanged(); });
}

// Whether a link or the launch arguments opened a session. A link that opens nothing
// (one that only brings the main window to the front) leaves the window shown.
QCoro::Task<bool> openedSessionAtStart(WindowContext &w) {
    const std::optional<QString> initialLink = co_await w.hostEvents.initialLink();
    bool broughtToFront = false;
    w.connector.setBringMainToFront([&broughtToFront] { broughtToFront = true; });
    bool handled = w.connector.initUniLinks(initialLink);
    qCDebug(lcMainWindow).noquote() << "handled by uni links: " << (handled ? "true" : "false");
    if (!handled) handled = w.connector.handleUriLink(kBootArgs());
    w.connector.setBringMainToFront([&w] {
        auto brought = w.handler.windowOnTop();
        Q_UNUSED(brought);
    });
    co_return handled && !broughtToFront;
}

// The address books and accessible devices of the last run, shown before the server
// answers; both are read before the login is refreshed, which pulls them anew.
QCoro::Task<> loadPeerCaches(WindowContext &w) {
    FFI *global = w.globalFFI();
    if (!global) co_return;
    const std::shared_ptr<AbModel> books = global->abModel();
    const std::shared_ptr<GroupModel> groups = global->groupModel();
    // Both start before either is awaited.
    std::optional<QCoro::Task<>> booksLoaded;
    std::optional<QCoro::Task<>> groupsLoaded;
    if (books) booksLoaded.emplace(books->loadCache());
    if (groups) groupsLoaded.emplace(groups->loadCache());
    if (booksLoaded) co_await std::move(*booksLoaded);
    if (groupsLoaded) co_await std::move(*groupsLoaded);
}

// The recent and discovered lists ask the core for their peers once; the core answers
// with their load events, which the global bundle's lists take. The views that show
// them ask again each time they are built.
void loadPeerLists(WindowContext &w) {
    bridge::HarbinetImpl &ffi = w.hub.ffiBind();
    auto recent = ffi.mainLoadRecentPeers();
    auto lan = ffi.mainLoadLanPeers();
    auto discover = ffi.mainDiscover();
    Q_UNUSED(recent);
    Q_UNUSED(lan);
    Q_UNUSED(discover);
}

// The connection manager's chat hands a visitor's whiteboard text to this window; true
// when the receiver took it.
QCoro::Task<HostResult<HostJson>> takeWhiteboardMessage(std::weak_ptr<WhiteboardReceiverController> receiver,
                                                      nlohmann::ordered_json argument) {
    const auto board = receiver.lock();
    if (!board) co_return std::unexpected(QStringLiteral("whiteboard_message: the window has no whiteboard"));
    if (!argument.is_string()) co_return std::unexpected(QStringLiteral("whiteboard_message: the argument is not a text"));
    co_return HostJson{board->handleMessage(QString::fromStdString(argument.get<std::string>()))};
}

// The strokes the peers of incoming connections draw show over this device's screen; the
// chat of those connections, in the connection manager's process, hands their whiteboard
// texts to the receiver through the host.
void installWhiteboardReceiver(WindowContext &w, QWidget *mainWindow) {
    auto receiver = std::make_shared<WhiteboardReceiverController>(WhiteboardClock{&w.timers, {}});
    w.registry.put(receiver);
    new WhiteboardReceiverOverlay(*receiver, mainWindow);
    // Strokes come often and can be large: the receiver logs each command itself.
    w.methods.add(
        QStringLiteral("whiteboard_message"),
        [weak = std::weak_ptr<WhiteboardReceiverController>(receiver)](WindowMethodCall call) {
            return takeWhiteboardMessage(weak, std::move(call.argument));
        },
        WindowMethods::Logging::unlogged);
}

constexpr std::uint32_t kHidRightShift = kHidKeyboardPage | 0xE5;

// Feeds the peer tabs' range selection: the left Shift held or let go anywhere in the
// window's process. A Shift whose physical key the platform does not report counts as the
// left one; only a key known to be the right Shift is ignored.
class ShiftKeyListener : public QObject {
public:
    ShiftKeyListener(std::weak_ptr<PeerTabModel> model, QObject *owner) : QObject(owner), m_model(std::move(model)) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Shift && hidUsageOfScanCode(key->nativeScanCode()) != kHidRightShift)
                if (const std::shared_ptr<PeerTabModel> model = m_model.lock()) model->setShiftDown(type == QEvent::KeyPress);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::weak_ptr<PeerTabModel> m_model;
};

// What the settings tab's security page uses of the main window.
void registerSafetyServices(WindowContext &w) {
    if (!w.account || !w.account->devices) return;
    auto safety = std::make_shared<SafetyServices>();
    safety->core = &w.hub.ffiBind();
    safety->dialogs = &w.dialogs;
    safety->net = &w.accountNet;
    safety->devices = w.account->devices.get();
    safety->hostName = [] { return QHostInfo::localHostName(); };
    safety->nowMs = w.nowMs;
    w.registry.put(std::move(safety));
}

QCoro::Task<> changeTheme(MyTheme *theme, QString mode) {
    const auto changed = co_await theme->changeDarkMode(themeModeFromName(mode));
    if (!changed) qCWarning(lcMainWindow).noquote() << "changing the theme failed:" << changed.error().message;
}

QCoro::Task<> reloadEveryWindow(WindowHost *host, std::function<void()> reloadCurrent) {
    const auto reloaded = co_await reloadAllWindows(host, std::move(reloadCurrent));
    if (!reloaded) qCWarning(lcMainWindow).noquote() << "reloading the windows failed:" << reloaded.error();
}

QCoro::Task<bool> askLogin(LoginContext login) {
    const std::optional<bool> result = co_await loginDialog(std::move(login));
    co_return result.value_or(false);
}

// The folder picker, without a nested event loop: it answers once it closes, or never
// picked when the window goes first.
void pickFolder(QWidget *parent, QString start, std::function<void(std::optional<QString>)> done) {
    auto *dialog = new QFileDialog(parent, QString(), start);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        const QStringList chosen = dialog->selectedFiles();
        done(result == QDialog::Accepted && !chosen.isEmpty() ? std::optional(chosen.first()) : std::nullopt);
    });
    dialog->open();
}

// The model guards itself across its waits; it is not held here, so that a logout still
// running never keeps it past its window.
QCoro::Task<> logOutAgainst(std::weak_ptr<UserModel> user, QString apiServer) {
    std::optional<QCoro::Task<>> running;
    if (const auto model = user.lock()) running.emplace(model->logOut(std::move(apiServer)));
    if (running) co_await std::move(*running);
}

// What the settings tabs use of the main window.
void registerSettingsServices(WindowContext &w) {
    auto settings = std::make_shared<SettingsServices>();
    settings->core = &w.hub.ffiBind();
    settings->helpers = &w.helpers;
    settings->dialogs = &w.dialogs;
    settings->registry = &w.registry;
    settings->timers = &w.timers;
    if (FFI *global = w.globalFFI()) settings->server = &global->serverModel();
    settings->safety = w.registry.share<SafetyServices>();
    settings->changeDarkMode = [&w](QString mode) { return changeTheme(&w.theme, std::move(mode)); };
    settings->reloadCurrentWindow = [&w] { w.reloadCurrentWindow(); };
    settings->reloadAllWindows = [&w] { return reloadEveryWindow(&w.hostWindows, [&w] { w.reloadCurrentWindow(); }); };
    if (w.account) {
        settings->loginDialog = [&w] { return askLogin(w.account->login); };
        const std::weak_ptr<UserModel> user = w.account->user;
        settings->userName = [user] {
            const auto model = user.lock();
            return model ? model->accountName.value() : QString();
        };
        settings->isLoggedIn = [user] {
            const auto model = user.lock();
            return model && model->isLogin();
        };
        settings->logOut = [user](QString apiServer) { return logOutAgainst(user, std::move(apiServer)); };
        settings->login = w.account->login;
    }
    settings->canLaunchUrl = [](const QUrl &url) { return isWebAddress(url); };
    settings->launchUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    settings->pickFolder = [&w](QString start, std::function<void(std::optional<QString>)> done) {
        pickFolder(w.rootWindow(), std::move(start), std::move(done));
    };
    settings->openFolder = [](QString folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    w.registry.put(std::move(settings));
}

// The account's details are read again when the application resumes and when the window
// is maximised, restored or minimised; the user model runs one refresh at a time.
void refreshUserOnWindowEvents(WindowContext &w, QWidget *window) {
    const std::weak_ptr<UserModel> user = w.account->user;
    const auto refresh = [user] {
        if (const auto model = user.lock()) {
            auto refreshing = model->refreshCurrentUser();
            Q_UNUSED(refreshing);
        }
    };
    QObject::connect(&w.windows, &DesktopMultiWindow::windowEvent, window, [refresh](const QString &event) {
        if (event == QLatin1String("maximize") || event == QLatin1String("restore") || event == QLatin1String("minimize")) refresh();
    });
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QObject::connect(app, &QGuiApplication::applicationStateChanged, window, [refresh](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) refresh();
        });
}

}  // namespace

QCoro::Task<> runMainApp(WindowContext &w, MainWindowLaunch launch) {
    const QString appType = QStringLiteral("main");
    co_await initEnv(w, appType, true);
    checkUpdate(w.registry, &w.timers);
    // The service start makes the global bundle the fall-back of the window's global events.
    if (FFI *global = w.globalFFI()) global->ffiModel().updateEventListener(global->sessionId(), QString());
    bridge::HarbinetImpl &ffi = w.hub.ffiBind();
    const auto connected = co_await ffi.mainCheckConnectStatus();
    if (!connected) qCWarning(lcMainWindow).noquote() << "main_check_connect_status failed:" << connected.error().toString();
    auto synced = ffi.pluginSyncUi(QStringLiteral("main"));
    auto reloaded = ffi.pluginListReload();
    Q_UNUSED(synced);
    Q_UNUSED(reloaded);
    co_await loadPeerCaches(w);
    // Only the main window's books follow the recent sessions.
    if (FFI *global = w.globalFFI(); global && global->abModel()) global->abModel()->startSyncTimer(w.timers);

    const bool simple = ffi.mainGetOptionSync("is-portable").value_or(QString()) == QLatin1String("Y") ||
                        hasAgentIdInFilename(launch.environment, launch.executablePath);
    registerSafetyServices(w);
    registerSettingsServices(w);
    // The support service's requests of the server model (branding) take the window's network.
    if (FFI *global = w.globalFFI()) global->serverModel().setSupportNetwork(&w.accountNet);
    QWidget *window = runApp(w, ffi.mainGetAppNameSync().value_or(QString()), mainHome(w, simple, launch), "main");
    // Without the system's title bar: the support page draws its own.
    if (simple) window->setWindowFlag(Qt::FramelessWindowHint);
    listenToPlatformBrightness(w);
    installWhiteboardReceiver(w, window);
    if (FFI *global = w.globalFFI(); global && global->peerTabModel()) new ShiftKeyListener(global->peerTabModel(), window);
    const bool alwaysOnTop =
        ffi.mainGetBuildinOption("main-window-always-on-top").value_or(QString()) == QLatin1String("Y");

    WindowController control = w.ownWindow();
    co_await control.setPreventClose(true);  // the main window handles close requests itself
    disableWindowMovable(window);
    installMainWindowMethods(w);
    window->resize(simple ? kSimpleMainSize : kMainSize);
    co_await control.setAlwaysOnTop(alwaysOnTop);
    if (simple) {
        co_await control.center();
    } else {
        co_await w.positions.restoreWindowPosition(WindowType::Main);
    }
    const bool openedSession = co_await openedSessionAtStart(w);
    if (openedSession) {
        window->hide();
    } else {
        window->show();
        co_await control.focus();
        co_await w.manager.registerActiveWindow(0);
    }
    w.linkSubscription = w.connector.listenUniLinks(w.hostEvents, true);
    window->setWindowOpacity(1);
    // The stored login, if any, is checked with the server and the account's details read.
    w.account->user->refreshCurrentUser();
    refreshUserOnWindowEvents(w, window);
    loadPeerLists(w);
    if (w.account->favorites) w.account->favorites->loadFavPeers();
    const QString title = simple ? kSimpleTitle : w.manager.getWindowName();
    co_await control.setTitle(title);
    if (!simple && ffi.isIncomingOnly().value_or(false)) window->setFixedSize(window->size());
}
