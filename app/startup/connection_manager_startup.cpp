#include "app/startup/connection_manager_startup.h"

#include "app/desktop/views/titled_view.h"
#include "app/startup/init_env.h"
#include "app/startup/root_view.h"
#include "app/startup/window_context.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QToolButton>
#include <QLoggingCategory>
#include <QScreen>
#include <QVBoxLayout>

namespace {

Q_LOGGING_CATEGORY(lcCm, "app.main")

const QSize kCmSize{300, 490};

void hideDock(WindowContext &w) {
    const auto dock = w.hub.ffiBind().mainHideDock();
    if (!dock) qCWarning(lcCm).noquote() << "main_hide_dock failed:" << dock.error().toString();
}

void placeTopRight(QWidget *window) {
    window->resize(kCmSize);
    if (const QScreen *screen = window->screen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.right() - kCmSize.width() + 1, area.top());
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
        placeTopRight(window);
        co_return;
    }
    window->setWindowOpacity(1);
    window->activateWindow();
    window->showMinimized();
    placeTopRight(window);
    // Restores the minimised window, shows and focuses it.
    co_await w->handler.windowOnTop();
}

CmWindowVisibility::Steps cmSteps(WindowContext &w) {
    return {[&w](bool shown, bool startUp) { return showConnectionManager(&w, shown, startUp); }};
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
            auto closed = w.ownWindow().close();
            Q_UNUSED(closed);
        },
        bar));
    column->addWidget(bar);
    column->addWidget(titledView(QStringLiteral("Connection manager"), {}, page), 1);
    return page;
}

}  // namespace

QCoro::Task<> runConnectionManagerScreen(WindowContext &w) {
    const QString appType = QStringLiteral("cm");
    co_await initEnv(w, appType);
    // The connection manager's events come on the window's global stream to the global bundle.
    if (FFI *global = w.globalFFI()) global->ffiModel().updateEventListener(global->sessionId(), QString());
    w.methods.install(w.windows);
    QWidget *window = runApp(w, QString(), [&w] { return connectionManagerPage(w); }, "cm");
    window->resize(kCmSize);  // shown or hidden, the window is prepared at its size
    const auto hide = co_await w.hub.ffiBind().cmGetConfig();
    w.cmHidden = hide && *hide == QLatin1String("true");
    w.cm = std::make_unique<CmWindowVisibility>(cmSteps(w));
    if (w.cmHidden) co_await w.cm->hideCmWindow(true);
    else co_await w.cm->showCmWindow(true);
    window->setFixedSize(kCmSize);
    // Links that reach the connection manager go to the core library.
    w.linkSubscription = w.connector.listenUniLinks(w.hostEvents, false);
}
