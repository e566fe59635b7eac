#include "app/common/main_window_handler.h"

#include <QLoggingCategory>
#include <QStringList>

#include "app/consts/window_identity.h"
#include "app/utils/log_redaction.h"

namespace {

Q_LOGGING_CATEGORY(lcMainWindow, "app.windows")

using Json = nlohmann::ordered_json;

// Called many times a second while the pointer sits at a window's edge.
bool isChattyMethod(const QString &method) { return method == QLatin1String("bump_mouse"); }

Json rect(const QRectF &r) { return {{"l", r.left()}, {"t", r.top()}, {"r", r.right()}, {"b", r.bottom()}}; }

QString argumentText(const Json &argument) {
    if (argument.is_null()) return QString();
    if (argument.is_string()) return QString::fromStdString(argument.get<std::string>());
    return QString::fromStdString(argument.dump());
}

HostResult<HostJson> reply(Json value = nullptr) { return HostJson{std::move(value)}; }

std::optional<qint64> decimal(const QString &text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

int integer(const Json &record, const char *key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_number_integer() ? it->get<int>() : 0;
}

}  // namespace

PeriodicTimer::PeriodicTimer(UiTimers &timers, int periodMs, std::function<void()> callback)
    : m_first(timers.make()), m_every(timers.make()) {
    m_first->start(0, false, callback);
    m_every->start(periodMs, true, std::move(callback));
}

void PeriodicTimer::cancel() {
    m_first->stop();
    m_every->stop();
}

std::unique_ptr<PeriodicTimer> periodic_immediate(UiTimers &timers, int periodMs, std::function<void()> callback) {
    return std::make_unique<PeriodicTimer>(timers, periodMs, std::move(callback));
}

Json screenToMap(const ScreenInfo &screen) {
    return {{"frame", rect(screen.frame)}, {"visibleFrame", rect(screen.visibleFrame)}, {"scaleFactor", screen.scaleFactor}};
}

QCoro::Task<> windowOnTop(HarbinetMultiWindowManager *manager, WindowHost *host, std::function<bool()> isMinimized,
                          std::optional<qint64> windowId) {
    qCDebug(lcMainWindow).noquote() << QStringLiteral("Bring window '%1' on top")
                                           .arg(windowId ? QString::number(*windowId) : QStringLiteral("null"));
    if (!windowId) {
        if (isMinimized && isMinimized()) co_await windowAct(host, 0, QStringLiteral("restore"));
        co_await windowAct(host, 0, QStringLiteral("show"));
        co_await windowAct(host, 0, QStringLiteral("focus"));
        co_await manager->registerActiveWindow(0);
        co_return;
    }
    windowAct(host, *windowId, QStringLiteral("focus"));
    windowAct(host, *windowId, QStringLiteral("show"));
    manager->call(WindowType::Main, QStringLiteral("show"), jsonMember("id", *windowId));
}

QCoro::Task<HostResult<void>> reloadAllWindows(WindowHost *host, std::function<void()> reloadCurrentWindow) {
    if (reloadCurrentWindow) reloadCurrentWindow();
    HostResult<QList<qint64>> ids = co_await host->subWindowIds();
    if (!ids) co_return std::unexpected(ids.error());
    for (qint64 id : *ids) host->invokeMethod(id, QStringLiteral("rebuild"), nullptr);
    co_return HostResult<void>();
}

MainWindowHandler::MainWindowHandler(HarbinetMultiWindowManager &manager, WindowHost &host, Connector &connector,
                                     UiTimers &timers, MainWindow window)
    : m_manager(manager), m_host(host), m_connector(connector), m_timers(timers), m_window(std::move(window)) {}

QCoro::Task<> MainWindowHandler::windowOnTop(std::optional<qint64> windowId) {
    co_await ::windowOnTop(&m_manager, &m_host, m_window.isMinimized, windowId);
}

QCoro::Task<HostResult<HostJson>> MainWindowHandler::handle(WindowMethodCall call) {
    const QString &method = call.method;
    const Json &arg = call.argument;
    if (!isChattyMethod(method))
        qCDebug(lcMainWindow).noquote() << QStringLiteral("[Main] call %1 with args %2 from window %3")
                                               .arg(method, argumentText(redactJson(arg)))
                                               .arg(call.fromWindowId);

    if (method == QLatin1String("main_window_on_top")) {
        co_await windowOnTop();
        co_return reply();
    }
    if (method == QLatin1String("refresh_current_user")) {
        if (m_window.refreshCurrentUser) m_window.refreshCurrentUser();
        co_return reply();
    }
    if (method == QLatin1String("get_window_info")) {
        const std::optional<ScreenInfo> screen = m_window.mainWindowScreen ? m_window.mainWindowScreen() : std::nullopt;
        co_return reply(screen ? screenToMap(*screen).dump() : std::string());
    }
    if (method == QLatin1String("get_screen_list")) {
        Json list = Json::array();
        if (m_window.screens)
            for (const ScreenInfo &screen : m_window.screens()) list.push_back(screenToMap(screen));
        co_return reply(list.dump());
    }
    if (method == QLatin1String("rebuild")) {
        if (m_window.reloadCurrentWindow) m_window.reloadCurrentWindow();
        else qCDebug(lcMainWindow) << "reload current window failed, global BuildContext does not exist";
        co_return reply();
    }
    if (method == QLatin1String("show") || method == QLatin1String("hide")) {
        if (!arg.is_object() || !arg.contains("id") || !arg["id"].is_number_integer())
            co_return std::unexpected(method + QStringLiteral(": the argument has no window id"));
        const qint64 id = arg["id"].get<qint64>();
        if (method == QLatin1String("show")) co_await m_manager.registerActiveWindow(id);
        else co_await m_manager.unregisterActiveWindow(id);
        co_return reply();
    }
    if (method == QLatin1String("remote_connected")) {
        if (m_window.notifyRemoteConnected) m_window.notifyRemoteConnected(argumentText(arg));
        co_return reply();
    }
    if (method == QLatin1String("connect")) {
        if (!arg.is_object()) co_return std::unexpected(QStringLiteral("connect: the argument is not a map"));
        const QString peerId = arg.contains("id") && arg["id"].is_string()
                                   ? QString::fromStdString(arg["id"].get<std::string>())
                                   : QString();
        HostResult<void> opened = co_await m_connector.connectMainDesktop(peerId, ConnectRequest::fromRecord(arg));
        if (!opened) co_return std::unexpected(opened.error());
        co_return reply();
    }
    if (method == QLatin1String("bump_mouse")) {
        bool bumped = false;
        if (m_window.bumpMouse && arg.is_object()) bumped = co_await m_window.bumpMouse(integer(arg, "dx"), integer(arg, "dy"));
        co_return reply(bumped);
    }
    if (method == QLatin1String("move_tab_to_new_window")) {
        const QString text = argumentText(arg);
        const QStringList parts = text.split(u',');
        const std::optional<qint64> windowId = decimal(parts.value(0));
        if (!windowId)
            qCDebug(lcMainWindow).noquote() << QStringLiteral("Failed to parse window id '%1': '%2' is not a number")
                                                   .arg(text, parts.value(0));
        const std::optional<WindowType> type = parts.size() > 3 ? windowTypeFromName(parts[3]) : std::nullopt;
        if (!type)
            qCDebug(lcMainWindow).noquote() << QStringLiteral("Failed to parse window type '%1': '%2' is not a window type")
                                                   .arg(text, parts.value(3));
        if (windowId && type) {
            HostResult<void> moved = co_await m_manager.moveTabToNewWindow(*windowId, parts[1], parts[2], *type);
            if (!moved) co_return std::unexpected(moved.error());
        }
        co_return reply();
    }
    if (method == QLatin1String("open_monitor_session")) {
        const Json record = Json::parse(argumentText(arg).toStdString(), nullptr, false);
        if (!record.is_object()) co_return std::unexpected(QStringLiteral("open_monitor_session: the argument is not a JSON object"));
        std::optional<ScreenRect> screenRect;
        if (const auto it = record.find("screen_rect"); it != record.end() && it->is_object()) {
            const auto side = [&](const char *key) { return it->contains(key) && (*it)[key].is_number() ? (*it)[key].get<double>() : 0.0; };
            screenRect = ScreenRect{side("l"), side("t"), side("r"), side("b")};
        }
        const QString peerId = record.contains("peer_id") && record["peer_id"].is_string()
                                   ? QString::fromStdString(record["peer_id"].get<std::string>())
                                   : QString();
        HostResult<void> opened =
            co_await m_manager.openMonitorSession(integer(record, "window_id"), peerId, integer(record, "display"),
                                                  integer(record, "display_count"), screenRect, integer(record, "window_type"));
        if (!opened) co_return std::unexpected(opened.error());
        co_return reply();
    }
    if (method == QLatin1String("remote_window_coords")) {
        const std::optional<qint64> windowId = decimal(argumentText(arg));
        if (!windowId) co_return reply();
        HostResult<QList<QString>> coords = co_await m_manager.getOtherRemoteWindowCoords(*windowId);
        if (!coords) co_return std::unexpected(coords.error());
        Json list = Json::array();
        for (const QString &text : *coords) list.push_back(text.toStdString());
        co_return reply(list.dump());
    }
    co_return reply();
}

QCoro::Task<> MainWindowHandler::onActiveWindowChanged() {
    QStringList ids;
    for (qint64 id : m_manager.activeWindows()) ids << QString::number(id);
    qCDebug(lcMainWindow).noquote() << QStringLiteral("[MultiWindowHandler] active window changed: {%1}").arg(ids.join(u", "));
    if (!m_manager.activeWindows().isEmpty() || m_closing) co_return;
    m_closing = true;
    co_await shutdown();
}

QCoro::Task<> MainWindowHandler::shutdown() {
    co_await m_manager.closeAllSubWindows();
    qCDebug(lcMainWindow) << "Start closing Harbinet...";
    co_await windowAct(&m_host, 0, QStringLiteral("set_prevent_close"), jsonMember("prevent", false));
    co_await windowAct(&m_host, 0, QStringLiteral("close"));
    // The host ends the process; until it does, keep asking.
    m_terminating = periodic_immediate(m_timers, kTerminatePeriodMs, [terminate = m_window.terminate] {
        if (terminate) terminate();
    });
}
