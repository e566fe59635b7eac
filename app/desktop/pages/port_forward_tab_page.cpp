#include "app/desktop/pages/port_forward_tab_page.h"

#include <QLoggingCategory>
#include <QStyle>
#include <QVBoxLayout>

namespace {

Q_LOGGING_CATEGORY(lcPortForwardWindow, "app.port_forward")

using Json = nlohmann::ordered_json;

const QString kNewPortForward = QStringLiteral("new_port_forward");

std::optional<QString> textOf(const Json &record, const char *member) {
    const auto it = record.find(member);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<bool> flagOf(const Json &record, const char *member) {
    const auto it = record.find(member);
    if (it == record.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

Json decodeArgument(const Json &argument) {
    return argument.is_string() ? Json::parse(argument.get<std::string>(), nullptr, false) : argument;
}

QIcon forwardIcon(const QStyle &style, bool selected) {
    const QIcon icon = style.standardIcon(QStyle::SP_ArrowForward);
    if (selected) return icon;
    QIcon outlined;
    for (const QSize size : {QSize(16, 16), QSize(18, 18), QSize(32, 32)}) outlined.addPixmap(icon.pixmap(size, QIcon::Disabled));
    return outlined;
}

QCoro::Task<bool> removeAllTabs(std::shared_ptr<DesktopTabController> controller) {
    controller->clear();
    co_return true;
}

}  // namespace

PortForwardTabPage::PortForwardTabPage(const Json &record, PortForwardTabDeps deps, QWidget *parent)
    : QWidget(parent), m_deps(std::move(deps)),
      m_controller(std::make_shared<DesktopTabController>(DesktopTabType::portForward, m_deps.core, m_deps.scheduler)) {
    setObjectName(QStringLiteral("DesktopPortForwardScreen"));
    if (const auto it = record.find("windowId"); it != record.end() && it->is_number_integer()) m_windowId = it->get<qint64>();
    else m_windowId = m_deps.windowId;
    m_controller->onSelected = [this](const QString &peerId) {
        if (m_deps.setTitle && m_deps.windowTitle) m_deps.setTitle(m_deps.windowTitle(peerId));
    };
    m_controller->onRemoved = [this](int, const QString &) {
        if (m_controller->length() == 0 && m_deps.closeWindow) m_deps.closeWindow();
    };
    DesktopTabOptions options =
        sessionWindowTabOptions(m_deps.dialogs, m_deps.core, *m_controller, *style(), m_deps.bringMainWindowToFront);
    // Closing the window removes every tab without asking.
    options.onWindowCloseButton = [controller = m_controller] { return removeAllTabs(controller); };
    options.selectedBorderColor = QColor::fromRgba(0xFF0071FF);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_tabBar = new DesktopTab(*m_controller, m_deps.state, m_deps.window, m_deps.windowId, std::move(options), m_deps.scheduler, this);
    column->addWidget(m_tabBar);
    // The window's own kind is the first tab's; later tabs bring their own.
    addTab(record, flagOf(record, "isRDP").value_or(false));
}

PortForwardTabPage::~PortForwardTabPage() {
    // The pages close their sessions while the window's registry is still there.
    m_controller->clear();
}

QStringList PortForwardTabPage::methodNames() { return {kNewPortForward, QStringLiteral("onDestroy"), QStringLiteral("rebuild")}; }

PortForwardPage *PortForwardTabPage::pageOf(const QString &peerId) const {
    return dynamic_cast<PortForwardPage *>(m_controller->pageByKey(peerId));
}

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
    auto *page = new PortForwardPage(std::move(args), m_deps.sessionContext());
    m_controller->add(TabInfo{*id, *id, forwardIcon(*style(), true), forwardIcon(*style(), false), true, {}, {}, makeTabPage(page)});
}

QCoro::Task<HostResult<HostJson>> PortForwardTabPage::handleMethod(WindowMethodCall call) {
    // The argument of a new session carries its connection settings: never logged.
    const QString argument = call.method == kNewPortForward ? QString() : QString::fromStdString(call.argument.dump());
    qCDebug(lcPortForwardWindow).noquote() << "[Port Forward] call " + call.method + " with args " + argument + " from window " +
                                                  QString::number(call.fromWindowId);
    if (call.method == kNewPortForward) {
        if (m_deps.bringToFront) m_deps.bringToFront();
        const Json record = decodeArgument(call.argument);
        if (!record.is_object()) co_return HostJson{};
        const auto id = textOf(record, "id");
        if (!id || id->isEmpty()) co_return HostJson{};
        if (pageOf(*id)) {
            qCDebug(lcPortForwardWindow).noquote() << "port forward " + *id + " exists";
            co_return HostJson{};
        }
        const auto isRDP = flagOf(record, "isRDP");
        if (!isRDP) co_return HostJson{};
        addTab(record, *isRDP);
    } else if (call.method == QLatin1String("onDestroy")) {
        m_controller->clear();
    } else if (call.method == QLatin1String("rebuild")) {
        if (m_deps.rebuild) m_deps.rebuild();
    }
    co_return HostJson{};
}
