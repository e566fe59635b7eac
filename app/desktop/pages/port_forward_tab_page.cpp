/*
 * Hosts the port-forward sessions of one window as tabs, one per peer ID. The constructor opens
 * the first tab from the window's launch record; further ones arrive as new_port_forward calls
 * through handleMethod, which checks the record and looks for an open tab before addTab builds the
 * page. Other calls go to the base window's life-cycle handling. The shared tab controller holds
 * the pages, and clearing it closes them all.
 */
#include "app/desktop/pages/port_forward_tab_page.h"

#include <QLoggingCategory>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The same category name as the page's, so one filter rule switches the logging of both.
Q_LOGGING_CATEGORY(lcPortForwardWindow, "app.port_forward")

using Json = nlohmann::ordered_json;

const QString kNewPortForward = QStringLiteral("new_port_forward");

QIcon forwardIcon(const QStyle &style, bool selected) {
    const QIcon icon = style.standardIcon(QStyle::SP_ArrowForward);
    return selected ? icon : SessionTabWindow::outlinedIcon(icon);
}

// Takes the shared pointer by value, so the coroutine's frame keeps the controller alive while the
// tabs are being removed.
QCoro::Task<bool> removeAllTabs(std::shared_ptr<DesktopTabController> controller) {
    controller->clear();
    co_return true;
}

}  // namespace

PortForwardTabPage::PortForwardTabPage(const Json &record, PortForwardTabDeps deps, QWidget *parent)
    : SessionTabWindow(DesktopTabType::portForward, record, deps.windowId, std::move(deps), parent) {
    setObjectName(QStringLiteral("DesktopPortForwardScreen"));
    // Reads m_deps because the parameter has already been moved into the base class.
    DesktopTabOptions options =
        sessionWindowTabOptions(m_deps.dialogs, m_deps.core, *m_controller, *style(), m_deps.bringMainWindowToFront);
    // Closing the window removes every tab without asking.
    options.onWindowCloseButton = [controller = m_controller] { return removeAllTabs(controller); };
    options.selectedBorderColor = QColor::fromRgba(0xFF0071FF);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(makeTabBar(std::move(options)));
    // The window's own kind is the first tab's; later tabs bring their own.
    addTab(record, flagOf(record, "isRDP").value_or(false));
}

PortForwardTabPage::~PortForwardTabPage() {
    // The pages close their sessions while the window's registry is still there.
    m_controller->clear();
}

QStringList PortForwardTabPage::methodNames() { return {kNewPortForward, QStringLiteral("onDestroy"), QStringLiteral("rebuild")}; }

// Null unless the page found under this ID is a PortForwardPage; handleMethod uses that as its
// test for an open tab.
PortForwardPage *PortForwardTabPage::pageOf(const QString &peerId) const {
    return dynamic_cast<PortForwardPage *>(m_controller->pageByKey(peerId));
}

// Does nothing without an ID. It doesn't look for a tab of the same peer: the caller has to,
// because the ID is also the tab's key.
void PortForwardTabPage::addTab(const Json &record, bool isRDP) {
    const auto id = textOf(record, "id");
    if (!id || id->isEmpty()) return;
    PortForwardPageArgs args;
    args.id = *id;
    args.password = textOf(record, "password");
    args.isSharedPassword = flagOf(record, "isSharedPassword");
    args.forceRelay = flagOf(record, "forceRelay");
    args.connToken = textOf(record, "connToken");
    args.isRDP = isRDP;
    args.tabController = m_controller.get();
    // The session starts inside this constructor, before the tab is added, so everything it needs
    // must be in args by now.
    auto *page = new PortForwardPage(std::move(args), m_deps.sessionContext());
    m_controller->add(TabInfo{*id, *id, forwardIcon(*style(), true), forwardIcon(*style(), false), true, {}, {}, makeTabPage(page)});
}

QCoro::Task<HostResult<HostJson>> PortForwardTabPage::handleMethod(WindowMethodCall call) {
    // The argument of a new session carries its connection settings: never logged.
    const QString argument = call.method == kNewPortForward ? QString() : QString::fromStdString(call.argument.dump());
    qCDebug(lcPortForwardWindow).noquote() << "[Port Forward] call " + call.method + " with args " + argument + " from window " +
                                                  QString::number(call.fromWindowId);
    if (call.method == kNewPortForward) {
        // Done before the record is checked, so the window comes forward even when the peer
        // already has a tab or the record is refused.
        if (m_deps.bringToFront) m_deps.bringToFront();
        const Json record = decodeArgument(call.argument);
        if (!record.is_object()) co_return HostJson{};
        const auto id = textOf(record, "id");
        if (!id || id->isEmpty()) co_return HostJson{};
        // A second request for the same peer keeps the running session and ignores the new
        // settings.
        if (pageOf(*id)) {
            qCDebug(lcPortForwardWindow).noquote() << "port forward " + *id + " exists";
            co_return HostJson{};
        }
        // Required here, while the constructor takes a missing flag as false: a later request
        // without isRDP opens no tab.
        const auto isRDP = flagOf(record, "isRDP");
        if (!isRDP) co_return HostJson{};
        addTab(record, *isRDP);
    } else {
        handleWindowLifeMethod(call.method);
    }
    co_return HostJson{};
}
