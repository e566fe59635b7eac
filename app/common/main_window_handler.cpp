/*
 * Answers the calls other windows send to the main window, and ends the program once no window is
 * active. handle looks a method up by name in m_methods, which the constructor fills from kAnswers
 * and addMethod can extend. The built-in answers read what they need from the JSON argument, ask
 * the manager, the connector or a MainWindow callback, and reply with null, a bool or a text; a
 * failure goes back as an error text. Apart from that, bringOnTop merges overlapping asks, and
 * onActiveWindowChanged starts the shutdown at most once.
 */
#include "app/common/main_window_handler.h"

#include <QLoggingCategory>
#include <QStringList>

#include "app/consts/window_identity.h"
#include "app/utils/json_depth.h"
#include "app/utils/log_redaction.h"

namespace {

Q_LOGGING_CATEGORY(lcMainWindow, "app.windows")

using Json = nlohmann::ordered_json;

// Called many times a second while the pointer sits at a window's edge.
bool isChattyMethod(const QString &method) { return method == QLatin1String("bump_mouse"); }

Json rect(const QRectF &r) { return {{"l", r.left()}, {"t", r.top()}, {"r", r.right()}, {"b", r.bottom()}}; }

// A JSON string comes back without the quotes that dump would add, and null becomes an empty text.
// A caller can thus send the number 7 or the text "7" and both read as "7".
QString argumentText(const Json &argument) {
    if (argument.is_null()) return QString();
    if (argument.is_string()) return QString::fromStdString(argument.get<std::string>());
    return QString::fromStdString(argument.dump());
}

HostResult<HostJson> reply(Json value = nullptr) { return HostJson{std::move(value)}; }

// The whole text must be a number: "12" gives 12, while an empty text, "12x" or a value beyond 64
// bits gives none. That keeps bad input apart from a real 0, which is the main window's id.
std::optional<qint64> decimal(const QString &text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// The text "window id,peer ID,session ID,window type".
constexpr int kMoveTabParts = 4;

// The checks come before the read, because a const lookup needs the key to exist and get throws on
// a wrong type. A wrong type therefore counts as a missing id.
std::optional<qint64> windowIdOf(const Json &argument) {
    if (!argument.is_object() || !argument.contains("id") || !argument["id"].is_number_integer()) return std::nullopt;
    return argument["id"].get<qint64>();
}

QString text(const Json &record, const char *key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Anything but a whole number reads as 0: {"dx": 3, "dy": 1.5} gives 3 and 0.
int integer(const Json &record, const char *key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_number_integer() ? it->get<int>() : 0;
}

}  // namespace

// Two timers, because a repeating one alone would wait a full period before its first call: with
// 30 ms the calls come at about 0, 30 and 60 ms. The first timer gets the callback before it is
// moved into the second; the other order would leave the first with an empty one.
PeriodicTimer::PeriodicTimer(UiTimers &timers, int periodMs, std::function<void()> callback)
    : m_first(timers.make()), m_every(timers.make()) {
    m_first->start(0, false, callback);
    m_every->start(periodMs, true, std::move(callback));
}

// Both must stop: if this is called before the first turn of the event loop, the single shot is
// still pending.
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

// For the main window the steps are awaited in order, and `alive` is checked after each one that
// has another step behind it, because `manager` and `host` are raw pointers that may be gone when
// the wait ends.
QCoro::Task<> windowOnTop(HarbinetMultiWindowManager *manager, WindowHost *host, std::function<bool()> isMinimized,
                          std::optional<qint64> windowId, Alive alive) {
    qCDebug(lcMainWindow).noquote() << QStringLiteral("Bring window '%1' on top")
                                           .arg(windowId ? QString::number(*windowId) : QStringLiteral("null"));
    if (!windowId) {
        // Without an isMinimized callback the window counts as not minimised and the restore step
        // is skipped.
        if (isMinimized && isMinimized()) {
            co_await windowAct(host, 0, QStringLiteral("restore"));
            if (!alive) co_return;
        }
        co_await windowAct(host, 0, QStringLiteral("show"));
        if (!alive) co_return;
        co_await windowAct(host, 0, QStringLiteral("focus"));
        if (!alive) co_return;
        co_await manager->registerActiveWindow(0);
        co_return;
    }
    // For a session window the calls are started and not awaited. The "show" sent to the main
    // window arrives at MainWindowHandler::show, which registers the id as active.
    windowAct(host, *windowId, QStringLiteral("focus"));
    windowAct(host, *windowId, QStringLiteral("show"));
    manager->call(WindowType::Main, QStringLiteral("show"), jsonMember("id", *windowId));
}

// Only the list of windows is awaited. The rebuild calls are started and left alone, so the result
// reports a failed list but not a window that failed to rebuild. The current window has already
// been reloaded by then.
QCoro::Task<HostResult<void>> reloadAllWindows(WindowHost *host, std::function<void()> reloadCurrentWindow) {
    if (reloadCurrentWindow) reloadCurrentWindow();
    HostResult<QList<qint64>> ids = co_await host->subWindowIds();
    if (!ids) co_return std::unexpected(ids.error());
    for (qint64 id : *ids) host->invokeMethod(id, QStringLiteral("rebuild"), nullptr);
    co_return HostResult<void>();
}

// Every method the main window answers for the other windows, by name.
const std::pair<const char *, MainWindowHandler::Answer> MainWindowHandler::kAnswers[] = {
    {"main_window_on_top", &MainWindowHandler::mainWindowOnTop},
    {"refresh_current_user", &MainWindowHandler::refreshCurrentUser},
    {"get_window_info", &MainWindowHandler::getWindowInfo},
    {"get_screen_list", &MainWindowHandler::getScreenList},
    {"rebuild", &MainWindowHandler::rebuild},
    {"show", &MainWindowHandler::show},
    {"hide", &MainWindowHandler::hide},
    {"remote_connected", &MainWindowHandler::remoteConnected},
    {"connect", &MainWindowHandler::connectMainDesktop},
    {"bump_mouse", &MainWindowHandler::bumpMouse},
    {"move_tab_to_new_window", &MainWindowHandler::moveTabToNewWindow},
    {"open_monitor_session", &MainWindowHandler::openMonitorSession},
    {"remote_window_coords", &MainWindowHandler::remoteWindowCoords},
};

// The table's entries capture `this`, so the handler has to stay where it was built: entries
// copied or moved to another object would still call this one.
MainWindowHandler::MainWindowHandler(HarbinetMultiWindowManager &manager, WindowHost &host, Connector &connector,
                                     UiTimers &timers, MainWindow window)
    : m_manager(manager), m_host(host), m_connector(connector), m_timers(timers), m_window(std::move(window)) {
    for (const auto &[name, answer] : kAnswers)
        m_methods.insert(QString::fromLatin1(name), [this, answer](Json argument) { return (this->*answer)(std::move(argument)); });
}

void MainWindowHandler::addMethod(const QString &name, Method method) { m_methods.insert(name, std::move(method)); }

// Tells an unknown method from one that has nothing to return, since handle replies null to both.
bool MainWindowHandler::answers(const QString &name) const { return m_methods.contains(name); }

QCoro::Task<> MainWindowHandler::windowOnTop(std::optional<qint64> windowId) {
    // The leading `::` is needed to reach the free function; inside the class the bare name finds
    // this member.
    co_await ::windowOnTop(&m_manager, &m_host, m_window.isMinimized, windowId, Alive(this));
}

QCoro::Task<> MainWindowHandler::bringOnTop() {
    if (m_onTopRunning) {
        m_onTopAgain = true;
        co_return;
    }
    m_onTopRunning = true;
    const Alive alive(this);
    do {
        // Cleared before the run, not after it, so an ask that comes in while the run waits is
        // kept and leads to another turn. Three asks during one run set the same flag and cost one
        // more run, not three.
        m_onTopAgain = false;
        co_await ::windowOnTop(&m_manager, &m_host, m_window.isMinimized, std::nullopt, alive);
        // Leaves before the loop condition, which would read a member of a handler that is gone.
        if (!alive) co_return;
    } while (m_onTopAgain);
    m_onTopRunning = false;
}

QCoro::Task<HostResult<HostJson>> MainWindowHandler::handle(WindowMethodCall call) {
    if (!isChattyMethod(call.method))
        qCDebug(lcMainWindow).noquote() << QStringLiteral("[Main] call %1 with args %2 from window %3")
                                               .arg(call.method, argumentText(redactJson(call.argument)))
                                               .arg(call.fromWindowId);
    const auto it = m_methods.constFind(call.method);
    if (it == m_methods.cend()) co_return reply();  // unknown methods answer null
    // A copy: a method may replace the table's entries while it waits.
    const Method method = it.value();
    co_return co_await method(std::move(call.argument));
}

// Replies only after the window steps have ended. It does not go through bringOnTop, so
// overlapping calls each make a full run.
QCoro::Task<HostResult<HostJson>> MainWindowHandler::mainWindowOnTop(Json) {
    co_await windowOnTop();
    co_return reply();
}

QCoro::Task<HostResult<HostJson>> MainWindowHandler::refreshCurrentUser(Json) {
    if (m_window.refreshCurrentUser) m_window.refreshCurrentUser();
    co_return reply();
}

// The reply is JSON written into a text, which the asker has to parse; with no known screen it is
// an empty text, not null.
QCoro::Task<HostResult<HostJson>> MainWindowHandler::getWindowInfo(Json) {
    const std::optional<ScreenInfo> screen = m_window.mainWindowScreen ? m_window.mainWindowScreen() : std::nullopt;
    co_return reply(screen ? screenToMap(*screen).dump() : std::string());
}

QCoro::Task<HostResult<HostJson>> MainWindowHandler::getScreenList(Json) {
    Json list = Json::array();
    if (m_window.screens)
        for (const ScreenInfo &screen : m_window.screens()) list.push_back(screenToMap(screen));
    // Without a `screens` callback this is the text "[]", so there is a JSON list to parse in
    // either case.
    co_return reply(list.dump());
}

QCoro::Task<HostResult<HostJson>> MainWindowHandler::rebuild(Json) {
    if (m_window.reloadCurrentWindow) m_window.reloadCurrentWindow();
    else qCDebug(lcMainWindow) << "reload current window failed, global BuildContext does not exist";
    co_return reply();
}

// Does not touch the window itself, it only has the manager record it as active. A missing id is
// an error rather than a default of 0, which would register the main window.
QCoro::Task<HostResult<HostJson>> MainWindowHandler::show(Json arg) {
    const std::optional<qint64> id = windowIdOf(arg);
    if (!id) co_return std::unexpected(QStringLiteral("show: the argument has no window id"));
    co_await m_manager.registerActiveWindow(*id);
    co_return reply();
}

// The counterpart of show. Once the active set is empty, onActiveWindowChanged starts the
// shutdown.
QCoro::Task<HostResult<HostJson>> MainWindowHandler::hide(Json arg) {
    const std::optional<qint64> id = windowIdOf(arg);
    if (!id) co_return std::unexpected(QStringLiteral("hide: the argument has no window id"));
    co_await m_manager.unregisterActiveWindow(*id);
    co_return reply();
}

QCoro::Task<HostResult<HostJson>> MainWindowHandler::remoteConnected(Json arg) {
    // The argument as a whole is the peer ID, not a record with an "id" member as in connect.
    if (m_window.notifyRemoteConnected) m_window.notifyRemoteConnected(argumentText(arg));
    co_return reply();
}

// Only the record's shape is checked here: without a text under "id" the connector is asked with
// an empty peer ID.
QCoro::Task<HostResult<HostJson>> MainWindowHandler::connectMainDesktop(Json arg) {
    if (!arg.is_object()) co_return std::unexpected(QStringLiteral("connect: the argument is not a map"));
    const QString peerId = text(arg, "id");
    HostResult<void> opened = co_await m_connector.connectMainDesktop(peerId, ConnectRequest::fromRecord(arg));
    if (!opened) co_return std::unexpected(opened.error());
    co_return reply();
}

// A missing callback or an argument that is no record gives false, the same reply as a bump that
// did not happen, and not an error.
QCoro::Task<HostResult<HostJson>> MainWindowHandler::bumpMouse(Json arg) {
    bool bumped = false;
    if (m_window.bumpMouse && arg.is_object()) bumped = co_await m_window.bumpMouse(integer(arg, "dx"), integer(arg, "dy"));
    co_return reply(bumped);
}

// "7,p,s,T" splits into window id 7, peer p, session s and the type named T. The id and the type
// are both parsed before either is acted on, so each bad part gets its own log line. Unreadable
// text is answered with null, while a move that fails is an error.
QCoro::Task<HostResult<HostJson>> MainWindowHandler::moveTabToNewWindow(Json arg) {
    const QString text = argumentText(arg);
    const QStringList parts = text.split(u',');
    const std::optional<qint64> windowId = decimal(parts.value(0));
    if (!windowId)
        qCDebug(lcMainWindow).noquote() << QStringLiteral("Failed to parse window id '%1': '%2' is not a number")
                                               .arg(text, parts.value(0));
    const std::optional<WindowType> type = parts.size() > kMoveTabParts - 1 ? windowTypeFromName(parts[kMoveTabParts - 1])
                                                                            : std::nullopt;
    if (!type)
        qCDebug(lcMainWindow).noquote() << QStringLiteral("Failed to parse window type '%1': '%2' is not a window type")
                                               .arg(text, parts.value(kMoveTabParts - 1));
    // A type is found only when there are at least four parts, so parts[1] and parts[2] exist
    // here.
    if (windowId && type) {
        HostResult<void> moved = co_await m_manager.moveTabToNewWindow(*windowId, parts[1], parts[2], *type);
        if (!moved) co_return std::unexpected(moved.error());
    }
    co_return reply();
}

// Takes the record as JSON text or as an object: argumentText dumps an object, so both go through
// the same parse. Absent numbers are passed on as 0 and absent texts as empty.
QCoro::Task<HostResult<HostJson>> MainWindowHandler::openMonitorSession(Json arg) {
    const Json record = parseBoundedJsonOrDiscarded<Json>(argumentText(arg).toStdString());
    if (!record.is_object()) co_return std::unexpected(QStringLiteral("open_monitor_session: the argument is not a JSON object"));
    // Stays unset without a "screen_rect" object, so that no rectangle differs from one whose
    // sides are all 0.
    std::optional<ScreenRect> screenRect;
    if (const auto it = record.find("screen_rect"); it != record.end() && it->is_object()) {
        // Accepts whole numbers and fractions alike, unlike integer(), because the sides are
        // doubles; a missing side is 0.
        const auto side = [&](const char *key) { return it->contains(key) && (*it)[key].is_number() ? (*it)[key].get<double>() : 0.0; };
        screenRect = ScreenRect{side("l"), side("t"), side("r"), side("b")};
    }
    HostResult<void> opened =
        co_await m_manager.openMonitorSession(integer(record, "window_id"), text(record, "peer_id"), integer(record, "display"),
                                              integer(record, "display_count"), screenRect, integer(record, "window_type"));
    if (!opened) co_return std::unexpected(opened.error());
    co_return reply();
}

// An unreadable id is answered with null, a failed query with an error. Each coordinate goes into
// the list as a string and is not parsed, so one that holds JSON needs a second parse by the
// asker.
QCoro::Task<HostResult<HostJson>> MainWindowHandler::remoteWindowCoords(Json arg) {
    const std::optional<qint64> windowId = decimal(argumentText(arg));
    if (!windowId) co_return reply();
    HostResult<QList<QString>> coords = co_await m_manager.getOtherRemoteWindowCoords(*windowId);
    if (!coords) co_return std::unexpected(coords.error());
    Json list = Json::array();
    for (const QString &coord : *coords) list.push_back(coord.toStdString());
    co_return reply(list.dump());
}

QCoro::Task<> MainWindowHandler::onActiveWindowChanged() {
    QStringList ids;
    for (qint64 id : m_manager.activeWindows()) ids << QString::number(id);
    qCDebug(lcMainWindow).noquote() << QStringLiteral("[MultiWindowHandler] active window changed: {%1}").arg(ids.join(u", "));
    if (!m_manager.activeWindows().isEmpty() || m_closing) co_return;
    // Set before the first wait: closing the windows may change the active set again, and those
    // calls must return above instead of starting a second shutdown. It is never reset, so a
    // window that becomes active later does not call the shutdown off.
    m_closing = true;
    co_await shutdown();
}

// The order matters: the session windows are closed first, then close prevention is switched off,
// and only then is the main window asked to close. The results of the two host calls are not
// looked at, so the repeated termination request follows either way.
QCoro::Task<> MainWindowHandler::shutdown() {
    co_await m_manager.closeAllSubWindows();
    qCDebug(lcMainWindow) << "Start closing Harbinet...";
    co_await windowAct(&m_host, 0, QStringLiteral("set_prevent_close"), jsonMember("prevent", false));
    co_await windowAct(&m_host, 0, QStringLiteral("close"));
    // The host ends the process; until it does, keep asking.
    m_terminating = periodic_immediate(m_timers, kTerminatePeriodMs, [terminate = m_window.terminate] {
        // Works on a captured copy of the callback, so a tick does not reach through `this`; with
        // an empty callback it does nothing.
        if (terminate) terminate();
    });
}
