/*
 * Keeps the tabs of one session window in a shared controller and ties the window's title and
 * closing to it. Selecting a tab sets the title, and removing the last one asks the window to
 * close. The destroy call and the close button both end in clearing the controller. The asking
 * close is a free coroutine holding its own share of the controller, so it can run on after the
 * widget has gone.
 */
#include "app/desktop/pages/session_tab_window.h"

#include "app/common/dialogs/end_of_connection_dialogs.h"
#include "app/utils/json_depth.h"

#include <QSize>

using Json = nlohmann::ordered_json;

SessionTabWindow::SessionTabWindow(DesktopTabType type, const Json &record, qint64 windowIdWithoutRecord, SessionTabWindowDeps deps,
                                   QWidget *parent)
    : QWidget(parent), m_deps(std::move(deps)), m_controller(std::make_shared<DesktopTabController>(type, m_deps.core, m_deps.scheduler)) {
    if (const auto it = record.find("windowId"); it != record.end() && it->is_number_integer()) m_windowId = it->get<qint64>();
    else m_windowId = windowIdWithoutRecord;
    m_controller->onSelected = [this](const QString &key) {
        if (m_deps.setTitle && m_deps.windowTitle) m_deps.setTitle(m_deps.windowTitle(key));
    };
    m_controller->onRemoved = [this](int, const QString &) {
        if (m_controller->length() == 0 && m_deps.closeWindow) m_deps.closeWindow();
    };
}

SessionTabWindow::~SessionTabWindow() = default;

std::optional<QString> SessionTabWindow::textOf(const Json &record, const char *member) {
    const auto it = record.find(member);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<bool> SessionTabWindow::flagOf(const Json &record, const char *member) {
    const auto it = record.find(member);
    if (it == record.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

Json SessionTabWindow::decodeArgument(const Json &argument) {
    return argument.is_string() ? parseBoundedJsonOrDiscarded<Json>(argument.get<std::string>()) : argument;
}

QIcon SessionTabWindow::outlinedIcon(const QIcon &icon) {
    QIcon outlined;
    // Each size is drawn in the disabled look but stored as the normal picture, so an enabled tab
    // can show it.
    for (const QSize size : {QSize(16, 16), QSize(18, 18), QSize(32, 32)}) outlined.addPixmap(icon.pixmap(size, QIcon::Disabled));
    return outlined;
}

DesktopTab *SessionTabWindow::makeTabBar(DesktopTabOptions options, QWidget *parent) {
    m_tabBar = new DesktopTab(*m_controller, m_deps.state, m_deps.window, m_deps.windowId, std::move(options), m_deps.scheduler,
                              parent ? parent : static_cast<QWidget *>(this));
    return m_tabBar;
}

bool SessionTabWindow::handleWindowLifeMethod(const QString &method) {
    if (method == QLatin1String("onDestroy")) {
        m_controller->clear();
        return true;
    }
    if (method == QLatin1String("rebuild")) {
        if (m_deps.rebuild) m_deps.rebuild();
        return true;
    }
    return false;
}

QCoro::Task<bool> SessionTabWindow::closeAllTabsAfterAsking() {
    // The leading `::` picks the free function; the plain name would find this member and hide it.
    return ::closeAllTabsAfterAsking(this, m_controller, m_deps.dialogWindow, m_deps.dialogs, m_deps.core);
}

QCoro::Task<bool> closeAllTabsAfterAsking(QPointer<QWidget> owner, std::shared_ptr<DesktopTabController> controller,
                                          SessionDialogWindow *dialogWindow, OverlayDialogManager &dialogs, ShellCore &core) {
    // A length of one also guarantees that `front()` has a tab to return.
    if (controller->length() == 1 && dialogWindow) {
        const QString only = controller->state().value().tabs.front().key;
        const bool cancelled = co_await desktopTryShowTabAuditDialogCloseCancelled(*dialogWindow, only, *controller);
        if (!owner) co_return true;
        if (cancelled) co_return false;
    }
    // Counted again, since tabs may have come or gone during the note. None or one is cleared
    // without a question; three tabs go on to the question with the number 3.
    if (controller->length() < 2) {
        controller->clear();
        co_return true;
    }
    const bool close = co_await confirmClosingTabs(dialogs, core, controller->length());
    // Once the owner has gone the answer is still returned, but the tabs are left alone.
    if (owner && close) controller->clear();
    co_return close;
}
