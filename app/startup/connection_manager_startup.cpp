#include "app/startup/connection_manager_startup.h"

#include "app/account/account_address.h"
#include "app/account/http_service.h"
#include "app/common/remote_support/support_service.h"
#include "app/desktop/pages/desktop_server_page.h"
#include "app/startup/init_env.h"
#include "app/startup/root_view.h"
#include "app/startup/window_context.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QScreen>

namespace {

Q_LOGGING_CATEGORY(lcCm, "app.main")

const QSize kCmSize{300, 490};

void detach(QCoro::Task<> task) { Q_UNUSED(task); }
template <class T>
void detach(QCoro::Task<T> task) {
    Q_UNUSED(task);
}

void hideDock(WindowContext &w) {
    const auto dock = w.hub.ffiBind().mainHideDock();
    if (!dock) qCWarning(lcCm).noquote() << "main_hide_dock failed:" << dock.error().toString();
}

void placeTopRight(QWidget *window, QSize size) {
    window->setFixedSize(size);
    if (const QScreen *screen = window->screen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.right() - size.width() + 1, area.top());
    }
}

// The connection manager's window steps through its own widget, the host's window
// control and the core's Dock call. It stays on top only while it is shown.
QCoro::Task<> showConnectionManager(WindowContext *w, bool shown, bool startUp) {
    QPointer<QWidget> window = w->rootWindow();
    if (!window) co_return;
    const WindowController control = w->ownWindow();
    if (!shown) {
        window->setWindowOpacity(0);
        hideDock(*w);
        window->showMinimized();
        window->hide();
        co_return;
    }
    if (startUp) {
        co_await control.setAlwaysOnTop(true);
        if (!window) co_return;
        hideDock(*w);
        window->show();
        window->activateWindow();
        window->setWindowOpacity(1);
        placeTopRight(window, kCmSize);
        co_return;
    }
    window->setWindowOpacity(1);
    window->activateWindow();
    window->showMinimized();
    placeTopRight(window, kCmSize);
    // Restores the minimised window, shows and focuses it.
    co_await w->handler.windowOnTop();
}

CmWindowVisibility::Steps cmSteps(WindowContext &w) {
    return {[&w](bool shown, bool startUp) { return showConnectionManager(&w, shown, startUp); }};
}

// Shown again, then the size at the screen's top-right corner: the side page's room.
QCoro::Task<> resizeCm(WindowContext *w, int width, int height) {
    if (w->cm) co_await w->cm->showCmWindow();
    if (QWidget *window = w->rootWindow()) placeTopRight(window, QSize(width, height));
}

// The portable mode's report: an HTTPS GET on a connection of its own whose status line
// must arrive within 5 seconds.
QCoro::Task<std::expected<AgentCloseAnswer, QString>> agentCloseGet(AccountNetwork *net, QString address) {
    const SupportResult reply = co_await supportRequest(
        *net, {HttpMethod::get, std::move(address), std::nullopt, {}, kAgentCloseOnConnectMs, SupportTimeout::untilStatusLine});
    if (!reply) co_return std::unexpected(reply.error().message);
    co_return AgentCloseAnswer{reply->status, QString::fromUtf8(reply->body)};
}

// A visitor's whiteboard strokes show over this device's screen, on the main window's
// layer: this window has none. Nothing of the window is touched after the host's answer.
QCoro::Task<std::expected<void, QString>> toMainWindowWhiteboard(const HarbinetPlatformChannel *channel, QString text) {
    const HostResult<HostJson> reply = co_await channel->callMainWindow(QStringLiteral("whiteboard_message"), text.toStdString());
    if (!reply) co_return std::unexpected(reply.error());
    if (!reply->value.is_boolean() || !reply->value.get<bool>())
        co_return std::unexpected(QStringLiteral("the main window's whiteboard did not take it"));
    co_return std::expected<void, QString>();
}

// What the connection manager's models ask of this window.
CmWindowSteps serverSteps(WindowContext &w) {
    return CmWindowSteps{
        .show = [&w] { if (w.cm) detach(w.cm->showCmWindow()); },
        .hide = [&w] { if (w.cm) detach(w.cm->hideCmWindow()); },
        .close = [&w] { detach(w.ownWindow().close()); },
        .onTop = [&w] { detach(w.handler.bringOnTop()); },
        .minimize = [&w] { detach(w.ownWindow().minimize()); },
        .resize = [&w](int width, int height) { return resizeCm(&w, width, height); },
    };
}

// The window's one page: a rebuild keeps it (it holds the cards' window objects).
QWidget *desktopServerPage(WindowContext &w, QPointer<DesktopServerPage> &kept) {
    if (kept) return kept;
    FFI *global = w.globalFFI();
    CmPageDeps deps{.ui = w.ui,
                    .global = *global,
                    .shellCore = w.core,
                    .state = w.state,
                    .tabWindow = w.tabWindow,
                    .dialogs = w.dialogs,
                    .timers = w.timers,
                    .registry = w.registry,
                    .closeWindow = [&w] { detach(w.ownWindow().close()); },
                    .minimize = [&w] { detach(w.ownWindow().minimize()); },
                    .startDragging = [&w] { w.tabWindow.startDragging(); },
                    .setTitleForPeer = [&w](const QString &peerId) { detach(w.ownWindow().setTitle(w.manager.getWindowNameWithId(peerId))); },
                    .terminate = [&w] { detach(w.channel.terminate()); }};
    auto *page = new DesktopServerPage(std::move(deps));
    kept = page;
    global->serverModel().setCardBuilder(
        [page = QPointer<DesktopServerPage>(page)](std::shared_ptr<Client> client, QWidget *kept) -> QWidget * {
            return page ? buildConnectionCard(page->deps(), std::move(client), kept) : nullptr;
        });
    QObject::connect(&w.windows, &DesktopMultiWindow::windowEvent, page, [page](const QString &event) {
        if (event == QLatin1String("close")) detach(page->onWindowClose());
    });
    return page;
}

}  // namespace

QCoro::Task<> runConnectionManagerScreen(WindowContext &w) {
    const QString appType = QStringLiteral("cm");
    co_await initEnv(w, appType);
    w.methods.install(w.windows);
    FFI *global = w.globalFFI();
    if (!global) {
        qCWarning(lcCm) << "the connection manager has no global bundle";
        co_return;
    }
    global->serverModel().setCmWindow(serverSteps(w));
    global->serverModel().setSupportServer(defaultSupportAddress());
    global->serverModel().setSecureGet([&w](QString address) { return agentCloseGet(&w.accountNet, std::move(address)); });
    global->chatModel().whiteboard = [&w](QString text) { return toMainWindowWhiteboard(&w.channel, std::move(text)); };
    const auto hide = co_await w.hub.ffiBind().cmGetConfig();
    w.cmHidden = hide && *hide == QLatin1String("true");
    global->serverModel().setHideCm(w.cmHidden);
    // The window's close ends every connection first, then the process.
    co_await w.ownWindow().setPreventClose(true);
    auto kept = std::make_shared<QPointer<DesktopServerPage>>();
    QWidget *window = runApp(w, QString(), [&w, kept] { return desktopServerPage(w, *kept); }, "cm");
    window->resize(kCmSize);  // shown or hidden, the window is prepared at its size
    w.cm = std::make_unique<CmWindowVisibility>(cmSteps(w));
    if (w.cmHidden) co_await w.cm->hideCmWindow(true);
    else co_await w.cm->showCmWindow(true);
    window->setFixedSize(kCmSize);
    // Links that reach the connection manager go to the core library.
    w.linkSubscription = w.connector.listenUniLinks(w.hostEvents, false);
}
