#include "app/desktop/pages/remote_tab_page.h"

#include "app/common/shared_state/shared_state.h"
#include "app/desktop/views/titled_view.h"
#include "app/generated_bridge/bridge_generated.h"

#include <QLoggingCategory>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

Q_LOGGING_CATEGORY(lcRemoteTabs, "app.remote_tabs")

using Json = nlohmann::ordered_json;

// A member of the record: none when absent or null, an error when of another kind.
template <class T>
std::expected<std::optional<T>, QString> member(const Json &record, const char *name) {
    const auto it = record.find(name);
    if (it == record.end() || it->is_null()) return std::optional<T>();
    if constexpr (std::is_same_v<T, QString>) {
        if (!it->is_string()) return std::unexpected(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(name)));
        return std::optional<T>(QString::fromStdString(it->get<std::string>()));
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) return std::unexpected(QStringLiteral("\"%1\" is not a bool").arg(QLatin1String(name)));
        return std::optional<T>(it->get<bool>());
    } else {
        if (!it->is_number_integer())
            return std::unexpected(QStringLiteral("\"%1\" is not an integer").arg(QLatin1String(name)));
        return std::optional<T>(it->get<T>());
    }
}

std::expected<std::optional<QList<int>>, QString> displaysOf(const Json &record) {
    const auto it = record.find("displays");
    if (it == record.end() || it->is_null()) return std::optional<QList<int>>();
    if (!it->is_array()) return std::unexpected(QStringLiteral("\"displays\" is not a list"));
    QList<int> displays;
    for (const Json &display : *it) {
        if (!display.is_number_integer()) return std::unexpected(QStringLiteral("\"displays\" holds a non-integer"));
        displays.append(display.get<int>());
    }
    return displays;
}

// A call's argument: a JSON text of a record, or the record itself.
Json decodeArgument(const Json &argument) {
    return argument.is_string() ? Json::parse(argument.get<std::string>(), nullptr, false) : argument;
}

QString argumentText(const Json &argument) {
    return argument.is_string() ? QString::fromStdString(argument.get<std::string>()) : QString();
}

}  // namespace

RemoteTabPage::RemoteTabPage(const Json &record, RemoteTabDeps deps, QWidget *parent)
    : QWidget(parent), m_deps(std::move(deps)),
      m_controller(std::make_shared<DesktopTabController>(DesktopTabType::remoteScreen, m_deps.core, m_deps.scheduler)) {
    setObjectName(QStringLiteral("DesktopRemoteScreen"));
    m_registry = m_deps.sessionContext().registry;
    RemoteCountState::init(registry());
    DesktopTabOptions options =
        sessionWindowTabOptions(m_deps.dialogs, m_deps.core, *m_controller, *style(), m_deps.bringMainWindowToFront);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_tabBar = new DesktopTab(*m_controller, m_deps.state, m_deps.window, m_deps.windowId, std::move(options),
                              m_deps.scheduler, this);
    column->addWidget(m_tabBar);
    m_controller->onSelected = [this](const QString &peerId) { onSelected(peerId); };
    if (record.contains("id")) {
        if (const auto added = addRemoteTab(record); !added)
            qCWarning(lcRemoteTabs).noquote() << "The window's first session did not open: " + added.error();
    }
    updateRemoteCount();
    m_controller->onRemoved = [this](int, const QString &peerId) { onRemoved(peerId); };
}

int RemoteTabPage::updateRemoteCount() {
    const int count = m_controller->length();
    if (auto remotes = RemoteCountState::find(registry())) (*remotes)->setValue(count);
    return count;
}

RemotePage *RemoteTabPage::pageOf(const QString &peerId) const {
    return dynamic_cast<RemotePage *>(m_controller->pageByKey(peerId));
}

std::expected<void, QString> RemoteTabPage::addRemoteTab(const Json &record) {
    const auto id = member<QString>(record, "id");
    if (!id) return std::unexpected(id.error());
    if (!*id || (*id)->isEmpty()) return std::unexpected(QStringLiteral("\"id\" is missing"));
    const QString peerId = **id;
    // A peer with a tab keeps its page: a second page would reset the live session's
    // shared states and start a second session.
    if (m_controller->pageByKey(peerId)) {
        m_controller->jumpToByKey(peerId, false);
        return {};
    }
    RemotePageArgs args;
    args.peerId = peerId;
    const auto sessionId = member<QString>(record, "session_id");
    if (!sessionId) return std::unexpected(sessionId.error());
    if (*sessionId) {
        const QUuid uuid = QUuid::fromString(**sessionId);
        if (uuid.isNull()) return std::unexpected(QStringLiteral("\"session_id\" is not a UUID"));
        args.sessionId = uuid;
    }
    const auto tabWindowId = member<qint64>(record, "tab_window_id");
    const auto display = member<int>(record, "display");
    const auto displays = displaysOf(record);
    const auto password = member<QString>(record, "password");
    const auto switchUuid = member<QString>(record, "switch_uuid");
    const auto forceRelay = member<bool>(record, "forceRelay");
    const auto shared = member<bool>(record, "isSharedPassword");
    for (const auto *error : {tabWindowId ? nullptr : &tabWindowId.error(), display ? nullptr : &display.error(),
                              displays ? nullptr : &displays.error(), password ? nullptr : &password.error(),
                              switchUuid ? nullptr : &switchUuid.error(), forceRelay ? nullptr : &forceRelay.error(),
                              shared ? nullptr : &shared.error()})
        if (error) return std::unexpected(*error);
    args.tabWindowId = *tabWindowId;
    args.display = *display;
    args.displays = *displays;
    args.password = *password;
    args.switchUuid = *switchUuid;
    args.forceRelay = *forceRelay;
    args.isSharedPassword = *shared;
    // The single layout is the only one so far.
    args.isWorkspaceVisible = [] { return true; };
    args.tabController = m_controller.get();
    ConnectionTypeState::init(registry(), peerId);
    auto *page = new RemotePage(std::move(args), m_deps.sessionContext());
    const QIcon icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    m_controller->add(TabInfo{peerId, peerId, icon, icon, true, {}, {}, makeTabPage(page)});
    return {};
}

void RemoteTabPage::onSelected(const QString &peerId) {
    if (RemotePage *page = pageOf(peerId)) {
        auto current = [](bridge::HarbinetImpl &core, QUuid sessionId) -> QCoro::Task<> {
            const auto set = co_await core.setCurSessionId(sessionId);
            if (!set) qCWarning(lcRemoteTabs).noquote() << "set_cur_session_id failed: " + set.error().toString();
        }(page->ffi().context().hub->ffiBind(), page->ffi().sessionId());
        Q_UNUSED(current);
    }
    if (m_deps.setTitle && m_deps.windowTitle) m_deps.setTitle(m_deps.windowTitle(peerId));
    if (auto unread = UnreadChatCountState::find(registry(), peerId)) (*unread)->setValue(0);
}

void RemoteTabPage::onRemoved(const QString &peerId) {
    ConnectionTypeState::remove(registry(), peerId);
    updateRemoteCount();
}

QStringList RemoteTabPage::methodNames() {
    return {QStringLiteral("new_remote_desktop"), QStringLiteral("disable_grab_keyboard"), QStringLiteral("onDestroy"),
            QStringLiteral("active_session"),     QStringLiteral("get_remote_list"),       QStringLiteral("get_session_id_list"),
            QStringLiteral("get_cached_session_data"), QStringLiteral("set_fullscreen")};
}

QCoro::Task<HostResult<HostJson>> RemoteTabPage::handleMethod(WindowMethodCall call) {
    const QString &method = call.method;
    // The lookups answer at once; every other call leaves the remote count up to date.
    for (const char *lookup : {"active_session", "get_remote_list", "get_session_id_list"})
        if (method == QLatin1String(lookup)) co_return answerLookup(call);
    auto answer = co_await handleChange(std::move(call));
    updateRemoteCount();
    co_return answer;
}

HostJson RemoteTabPage::answerLookup(const WindowMethodCall &call) {
    const QString &method = call.method;
    if (method == QLatin1String("active_session")) {
        const bool selected = m_controller->jumpToByKey(argumentText(call.argument));
        if (selected && m_deps.bringToFront) m_deps.bringToFront();
        return HostJson{selected};
    }
    if (method == QLatin1String("get_remote_list")) {
        QStringList keys;
        for (const TabInfo &tab : m_controller->state().value().tabs) keys.append(tab.key);
        return HostJson{keys.join(QLatin1Char(',')).toStdString()};
    }
    QStringList entries;
    for (const TabInfo &tab : m_controller->state().value().tabs) {
        const RemotePage *page = pageOf(tab.key);
        const QString sessionId = page ? page->ffi().sessionId().toString(QUuid::WithoutBraces) : QString();
        entries.append(tab.key + QLatin1Char(',') + sessionId);
    }
    return HostJson{entries.join(QLatin1Char(';')).toStdString()};
}

QCoro::Task<HostResult<HostJson>> RemoteTabPage::handleChange(WindowMethodCall call) {
    const QString &method = call.method;
    if (method == QLatin1String("new_remote_desktop")) {
        const Json record = decodeArgument(call.argument);
        if (!record.is_object()) co_return std::unexpected(method + QStringLiteral(": the argument is not a record"));
        if (const auto added = addRemoteTab(record); !added) co_return std::unexpected(method + QStringLiteral(": ") + added.error());
        if (m_deps.bringToFront) m_deps.bringToFront();
        co_return HostJson{};
    }
    if (method == QLatin1String("onDestroy")) {
        // Every page closes its session as it goes; the window is closing anyway.
        m_controller->clear();
        co_return HostJson{};
    }
    if (method == QLatin1String("set_fullscreen")) {
        m_deps.state.setFullscreen(argumentText(call.argument) == QLatin1String("true"));
        co_return HostJson{};
    }
    if (method == QLatin1String("get_cached_session_data")) {
        const Json argument = decodeArgument(call.argument);
        if (!argument.is_object()) co_return std::unexpected(method + QStringLiteral(": the argument is not a record"));
        const auto close = member<bool>(argument, "close");
        if (!close) co_return std::unexpected(method + QStringLiteral(": ") + close.error());
        co_return cachedSessionData(argument);
    }
    co_return HostJson{};
}

HostJson RemoteTabPage::cachedSessionData(const Json &argument) {
    const auto id = member<QString>(argument, "id");
    const QString peerId = id && *id ? **id : QString();
    RemotePage *page = pageOf(peerId);
    if (!page) {
        qCDebug(lcRemoteTabs).noquote() << "Failed to get cached session data: no tab of " + peerId;
        return HostJson{};
    }
    const QString data = page->ffi().ffiModel().cachedPeerData().toString();
    const auto close = argument.find("close");
    if (close != argument.end() && close->is_boolean() && close->get<bool>()) {
        // The receiving window carries the session on: this page must not close it.
        CloseSessionOnDispose::of(registry(), CloseSessionOnDispose::Page::remote).set(peerId, false);
        m_controller->closeBy(peerId);
    }
    return HostJson{data.toStdString()};
}
