/*
 * Opens, finds, reuses and closes the windows that hold sessions, keeping a list of window IDs for
 * each kind beside one of active and one of hidden windows. A request becomes a JSON record: open
 * windows may first be asked whether they already show the peer, and if none does, the record goes
 * to an open window as a tab, to a hidden window, or to a new one. Calls to the host suspend, and
 * the lists can change meanwhile, so the methods walk copies of them. Failures of the host come
 * back as the error of the result, while closing only logs them.
 */
#include "app/utils/multi_window_manager.h"
#include "app/utils/json_depth.h"

#include <QLoggingCategory>
#include <QTimer>
#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(lcWindows, "app.windows")

using Json = nlohmann::ordered_json;

HarbinetMultiWindowManager *g_manager = nullptr;  // the window's one, set by start-up

// Keeps the list free of duplicates, so registering a window twice leaves one entry, at its first
// place.
void addTo(QList<qint64> &set, qint64 id) {
    if (!set.contains(id)) set.append(id);
}

std::string utf8(const QString &text) { return text.toStdString(); }

// An absent value becomes JSON null, so a caller that assigns the result still writes the key.
template <class T>
Json orNull(const std::optional<T> &value) {
    if (!value) return nullptr;
    if constexpr (std::is_same_v<T, QString>) return utf8(*value);
    else return *value;
}

// Leaves the key out altogether when there is no value, unlike an assignment from orNull.
template <class T>
void putIfGiven(Json &record, const char *key, const std::optional<T> &value) {
    if (value) record[key] = orNull(value);
}

QString jsonText(const Json &record) { return QString::fromStdString(record.dump()); }

// Only a successful reply holding the JSON boolean true counts as a yes. The type is tested first
// because get<bool> throws on a value of another type.
bool isTrue(const HostResult<HostJson> &reply) { return reply && reply->value.is_boolean() && reply->value.get<bool>(); }

}  // namespace

Json screenRectJson(const ScreenRect &r) {
    // Each inner pair starts with a string, which makes the JSON library build an object here and
    // not an array of arrays.
    return {{"l", r.left}, {"t", r.top}, {"r", r.right}, {"b", r.bottom}};
}

// Takes a rectangle only when all four sides are there as numbers; one missing or mistyped side
// refuses the whole, so no side is ever filled in with a default.
std::optional<ScreenRect> screenRectFromJson(const Json &value) {
    if (!value.is_object()) return std::nullopt;
    const auto side = [&](const char *key) -> std::optional<double> {
        const auto it = value.find(key);
        if (it == value.end() || !it->is_number()) return std::nullopt;
        return it->get<double>();
    };
    const auto l = side("l"), t = side("t"), r = side("r"), b = side("b");
    if (!l || !t || !r || !b) return std::nullopt;
    return ScreenRect{*l, *t, *r, *b};
}

// Start-up must have installed a manager before the first call, since the pointer is followed
// without a test.
HarbinetMultiWindowManager &harbinetWinManager() { return *g_manager; }
void installHarbinetWinManager(HarbinetMultiWindowManager *manager) { g_manager = manager; }

HarbinetMultiWindowManager::HarbinetMultiWindowManager(WindowHost &host, WindowCore &core, WindowPositionKeeper &positions,
                                                       TabLabel tabLabel, NewWindowScreen newWindowScreen)
    : m_host(host), m_core(core), m_positions(positions), m_tabLabel(std::move(tabLabel)),
      m_newWindowScreen(std::move(newWindowScreen)) {}

// Gives the member list itself, so callers can append to it or clear it. The main window and an
// unknown kind have no list and give null, which callers must test for.
QList<qint64> *HarbinetMultiWindowManager::listOf(WindowType type) {
    switch (type) {
    case WindowType::RemoteDesktop: return &m_remoteDesktopWindows;
    case WindowType::FileTransfer: return &m_fileTransferWindows;
    case WindowType::ViewCamera: return &m_viewCameraWindows;
    case WindowType::PortForward: return &m_portForwardWindows;
    case WindowType::Terminal: return &m_terminalWindows;
    case WindowType::Main:
    case WindowType::Unknown: break;
    }
    return nullptr;
}

QList<qint64> HarbinetMultiWindowManager::windowIds(WindowType type) const {
    // The main window is in none of the lists; its ID is always 0.
    if (type == WindowType::Main) return {0};
    // The cast only lets this const method share listOf; the list is read and copied, never
    // changed. The copy also lets callers wait on a window while the member list changes.
    const QList<qint64> *list = const_cast<HarbinetMultiWindowManager *>(this)->listOf(type);
    return list ? *list : QList<qint64>();
}

QCoro::Task<HostResult<MultiWindowCallResult>> HarbinetMultiWindowManager::call(WindowType type, QString method,
                                                                                 Json argument) {
    const QList<qint64> ids = windowIds(type);
    // With no window of the kind there is nobody to ask, and that is a success with an empty
    // result, not an error.
    if (ids.isEmpty()) co_return MultiWindowCallResult{};
    // The first active window in the kind's own order is chosen, or the kind's first window when
    // none is active: with windows 3, 5 and 7 of which 5 and 7 are active, 5 gets the call.
    const auto active = std::ranges::find_if(ids, [this](qint64 id) { return m_activeWindows.contains(id); });
    const qint64 target = active != ids.end() ? *active : ids.first();
    HostResult<HostJson> reply = co_await m_host.invokeMethod(target, method, std::move(argument));
    if (!reply) co_return std::unexpected(reply.error());
    co_return MultiWindowCallResult{std::move(reply->value)};
}

QCoro::Task<> HarbinetMultiWindowManager::registerActiveWindow(qint64 windowId) {
    // Both lists are brought up to date before the listeners run, so a listener sees the new state
    // and never finds the window both active and hidden.
    addTo(m_activeWindows, windowId);
    m_inactiveWindows.removeAll(windowId);
    co_await runListeners();
}

QCoro::Task<> HarbinetMultiWindowManager::unregisterActiveWindow(qint64 windowId) {
    m_activeWindows.removeAll(windowId);
    // The hidden list is where newSessionIn looks for windows to reuse, so the main window, ID 0,
    // stays out of it.
    if (windowId != 0) addTo(m_inactiveWindows, windowId);
    co_await runListeners();
}

QCoro::Task<> HarbinetMultiWindowManager::runListeners() {
    // A listener added while they run waits for the next change.
    const std::vector<ActiveWindowListener> listeners = m_activeWindowListeners;
    // One listener finishes before the next starts, so a slow one holds up those after it and the
    // caller that awaits the registration.
    for (const ActiveWindowListener &listener : listeners) co_await listener();
}

// Only remote desktop windows follow the user's option; the other kinds answer true without asking
// the core.
bool HarbinetMultiWindowManager::openInTabs(WindowType type) {
    if (type != WindowType::RemoteDesktop) return true;
    return m_core.mainGetLocalBoolOptionSync(QStringLiteral("enable-open-new-connections-in-tabs"));
}

// Asks the windows one after another, in the order given, and stops at the first that answers
// true, so no further window is brought forward. An error ends the round as well: the windows
// after it are not asked and the caller gets the error instead of a "no". An empty list gives
// false.
QCoro::Task<HostResult<bool>> HarbinetMultiWindowManager::activateIn(QList<qint64> ids, QString method, Json argument) {
    for (qint64 id : ids) {
        HostResult<HostJson> reply = co_await m_host.invokeMethod(id, method, argument);
        if (!reply) co_return std::unexpected(reply.error());
        if (isTrue(reply)) co_return true;
    }
    co_return false;
}

QCoro::Task<HostResult<MultiWindowCallResult>> HarbinetMultiWindowManager::newSession(
    WindowType type, QString method, QString peerId, std::optional<bool> forceRelay, std::optional<bool> isSharedPassword,
    std::optional<QString> password, SessionExtras extras) {
    Json record = Json::object();
    record["type"] = windowTypeIndex(type);
    record["id"] = utf8(peerId);
    // The password and the relay choice are written as null when absent; the optional keys below
    // are left out instead. A receiver can therefore count on these two keys being present.
    record["password"] = orNull(password);
    record["forceRelay"] = orNull(forceRelay);
    putIfGiven(record, "switch_uuid", extras.switchUuid);
    putIfGiven(record, "isRDP", extras.isRDP);
    putIfGiven(record, "isSharedPassword", isSharedPassword);
    putIfGiven(record, "connToken", extras.connToken);
    putIfGiven(record, "initialLocalDir", extras.initialLocalDir);
    putIfGiven(record, "initialRemoteDir", extras.initialRemoteDir);
    putIfGiven(record, "initialRemoteSelectedName", extras.initialRemoteSelectedName);
    const QString argument = jsonText(record);

    const bool tabs = openInTabs(type);
    const QList<qint64> ids = windowIds(type);
    // With tabs on and a single window, the question is skipped because the record goes to that
    // window anyway. Several windows must be asked, or the peer could get a second tab in another
    // one; with tabs off, even a single window must be asked before a separate one is opened.
    if (ids.size() > 1 || !tabs) {
        // The argument is the bare peer ID, not the record.
        HostResult<bool> activated = co_await activateIn(ids, QStringLiteral("active_session"), utf8(peerId));
        if (!activated) co_return std::unexpected(activated.error());
        if (*activated) co_return MultiWindowCallResult{};
    }
    co_return co_await newSessionIn(tabs, type, method, peerId, argument);
}

QCoro::Task<HostResult<MultiWindowCallResult>> HarbinetMultiWindowManager::newSessionIn(
    bool openInTabs, WindowType type, QString method, QString peerId, QString argument,
    std::optional<ScreenRect> screenRect) {
    // Read again here, since the caller may have waited on several windows since it last looked
    // and the list may have changed.
    const QList<qint64> ids = windowIds(type);
    if (openInTabs) {
        // With tabs on, the window's own answer is passed back; the other ways through this method
        // end in an empty result.
        if (!ids.isEmpty()) co_return co_await call(type, method, utf8(argument));
        HostResult<qint64> created = co_await newSessionWindow(type, peerId, argument, false);
        if (!created) co_return std::unexpected(created.error());
        co_return MultiWindowCallResult{};
    }
    // The hidden list mixes all kinds, so the search goes through this kind's IDs and picks the
    // first that is also hidden. A hidden file transfer window is thus never taken for a terminal.
    const auto hidden = std::ranges::find_if(ids, [this](qint64 id) { return m_inactiveWindows.contains(id); });
    if (hidden == ids.end()) {
        // A given rectangle keeps newSessionWindow from sizing and centring the window.
        HostResult<qint64> created = co_await newSessionWindow(type, peerId, argument, screenRect.has_value());
        if (!created) co_return std::unexpected(created.error());
        co_return MultiWindowCallResult{};
    }
    const qint64 windowId = *hidden;
    // The position is restored while the window is still hidden, before it gets its new session.
    // With a given rectangle the saved position would compete with it, so this is skipped.
    if (!screenRect) co_await m_positions.restoreWindowPosition(type, windowId, peerId, std::nullopt);
    HostResult<HostJson> sent = co_await m_host.invokeMethod(windowId, method, utf8(argument));
    if (!sent) co_return std::unexpected(sent.error());
    // The window may have shown another peer: it is named as a new window would be.
    HostResult<void> titled = co_await windowAct(&m_host, windowId, QStringLiteral("set_title"),
                                                 jsonMember("title", utf8(getWindowNameWithId(peerId, type))));
    if (!titled) co_return std::unexpected(titled.error());
    // The remote-desktop window shows itself once its session is set up.
    if (method != QLatin1String("new_remote_desktop")) {
        HostResult<void> shown = co_await windowAct(&m_host, windowId, QStringLiteral("show"));
        if (!shown) co_return std::unexpected(shown.error());
    }
    // Comes last, so a failure in a step above leaves the window listed as hidden. The task is not
    // awaited: a QCoro task starts running at once, so the lists are already updated when the call
    // returns, though the listeners may still be at work.
    registerActiveWindow(windowId);
    co_return MultiWindowCallResult{};
}

// Creates the window with the record as its argument, then sizes, centres and titles it before it
// is shown. The window enters its kind's list only when these steps have succeeded; an error in
// one of them goes straight back to the caller.
QCoro::Task<HostResult<qint64>> HarbinetMultiWindowManager::newSessionWindow(WindowType type, QString peerId,
                                                                              QString argument, bool hasScreenRect) {
    HostResult<qint64> created = co_await m_host.createWindow(argument);
    if (!created) co_return std::unexpected(created.error());
    const qint64 windowId = *created;
    if (!hasScreenRect) {
        // The size grows with the window ID: window 3 is two kNewWindowStep wider and taller than
        // window 1. The limit to the screen's size applies after this, and only when the screen is
        // known and not empty.
        QRectF frame(0, 0, kDefaultWidth + kNewWindowStep * windowId, kDefaultHeight + kNewWindowStep * windowId);
        // A frame wider or taller than the screen would open partly off it.
        if (const std::optional<QRectF> screen = m_newWindowScreen ? m_newWindowScreen() : std::nullopt;
            screen && !screen->isEmpty())
            frame.setSize(frame.size().boundedTo(screen->size()));
        HostResult<void> framed = co_await windowSetFrame(&m_host, windowId, frame);
        if (!framed) co_return std::unexpected(framed.error());
        // Must follow the new size, because the centred position depends on it.
        HostResult<void> centred = co_await windowAct(&m_host, windowId, QStringLiteral("center"));
        if (!centred) co_return std::unexpected(centred.error());
    }
    HostResult<void> titled = co_await windowAct(&m_host, windowId, QStringLiteral("set_title"),
                                                 jsonMember("title", utf8(getWindowNameWithId(peerId, type))));
    if (!titled) co_return std::unexpected(titled.error());
    WindowHost *host = &m_host;
    // Showing waits for the next turn of the event loop, so the window is registered and listed
    // first. The lambda holds the host and the ID, not the manager, and Qt drops the pending call
    // if m_later is destroyed before it fires.
    QTimer::singleShot(0, &m_later, [host, windowId] { windowAct(host, windowId, QStringLiteral("show")); });
    registerActiveWindow(windowId);
    if (QList<qint64> *list = listOf(type)) list->append(windowId);
    co_return windowId;
}

// Picks the kind, the method name and the extras, and hands back newSession's task. That coroutine
// takes its parameters by value, so it has its own copies once this function has returned.
QCoro::Task<HostResult<MultiWindowCallResult>> HarbinetMultiWindowManager::newRemoteDesktop(
    QString peerId, std::optional<bool> forceRelay, std::optional<QString> password, std::optional<bool> isSharedPassword,
    std::optional<QString> switchUuid) {
    // Not a coroutine: GCC 12 destroys a braced temporary inside co_await twice.
    return newSession(WindowType::RemoteDesktop, QStringLiteral("new_remote_desktop"), peerId, forceRelay,
                                  isSharedPassword, password, SessionExtras{.switchUuid = switchUuid});
}

QCoro::Task<HostResult<MultiWindowCallResult>> HarbinetMultiWindowManager::newFileTransfer(QString peerId,
                                                                                            FileTransferArgs args) {
    // Not a coroutine: GCC 12 destroys a braced temporary inside co_await twice.
    return newSession(WindowType::FileTransfer, QStringLiteral("new_file_transfer"), peerId, args.forceRelay,
                                  args.isSharedPassword, args.password,
                                  SessionExtras{.connToken = args.connToken,
                                                .initialLocalDir = args.initialLocalDir,
                                                .initialRemoteDir = args.initialRemoteDir,
                                                .initialRemoteSelectedName = args.initialRemoteSelectedName});
}

QCoro::Task<HostResult<MultiWindowCallResult>> HarbinetMultiWindowManager::newViewCamera(
    QString peerId, std::optional<bool> forceRelay, std::optional<QString> password, std::optional<bool> isSharedPassword,
    std::optional<QString> connToken) {
    // Not a coroutine: GCC 12 destroys a braced temporary inside co_await twice.
    return newSession(WindowType::ViewCamera, QStringLiteral("new_view_camera"), peerId, forceRelay,
                                  isSharedPassword, password, SessionExtras{.connToken = connToken});
}

// The flag is a plain bool here, so "isRDP" is in each port-forward record, false included, while
// the records of the other kinds have no such key.
QCoro::Task<HostResult<MultiWindowCallResult>> HarbinetMultiWindowManager::newPortForward(
    QString peerId, bool isRDP, std::optional<bool> forceRelay, std::optional<QString> password,
    std::optional<bool> isSharedPassword, std::optional<QString> connToken) {
    // Not a coroutine: GCC 12 destroys a braced temporary inside co_await twice.
    return newSession(WindowType::PortForward, QStringLiteral("new_port_forward"), peerId, forceRelay,
                                  isSharedPassword, password, SessionExtras{.connToken = connToken, .isRDP = isRDP});
}

QCoro::Task<HostResult<MultiWindowCallResult>> HarbinetMultiWindowManager::newTerminal(
    QString peerId, std::optional<bool> forceRelay, std::optional<QString> password, std::optional<bool> isSharedPassword,
    std::optional<QString> connToken) {
    // A terminal window holds one peer's terminals only: another peer never becomes its tab.
    QList<qint64> newestFirst = m_terminalWindows;
    // New windows are appended to the list, so reversing a copy asks the latest one first; if two
    // windows held the same peer, the later one would come forward.
    std::ranges::reverse(newestFirst);
    HostResult<bool> activated = co_await activateIn(newestFirst, QStringLiteral("active_session"), utf8(peerId));
    if (!activated) co_return std::unexpected(activated.error());
    if (*activated) co_return MultiWindowCallResult{};
    Json record = Json::object();
    record["type"] = windowTypeIndex(WindowType::Terminal);
    record["id"] = utf8(peerId);
    record["password"] = orNull(password);
    record["forceRelay"] = orNull(forceRelay);
    // Unlike in newSession, these two keys are always written, as null when there is no value.
    record["isSharedPassword"] = orNull(isSharedPassword);
    record["connToken"] = orNull(connToken);
    // A closed terminal window is only hidden and answers false above: reused here, as a
    // hidden window of the other kinds is, rather than left running beside a new one.
    HostResult<MultiWindowCallResult> opened =
        co_await newSessionIn(false, WindowType::Terminal, QStringLiteral("new_terminal"), peerId, jsonText(record));
    if (!opened) co_return std::unexpected(opened.error());
    co_return MultiWindowCallResult{};
}

QCoro::Task<HostResult<void>> HarbinetMultiWindowManager::moveTabToNewWindow(qint64 windowId, QString peerId,
                                                                              QString sessionId, WindowType type) {
    // Other kinds have no tab to move this way; the call does nothing and still reports success.
    if (type != WindowType::RemoteDesktop && type != WindowType::ViewCamera) co_return HostResult<void>();
    Json record = Json::object();
    record["type"] = windowTypeIndex(type);
    record["id"] = utf8(peerId);
    // The record names the window and the session the tab comes from, and carries no password: the
    // new window is pointed at an existing session.
    record["tab_window_id"] = windowId;
    record["session_id"] = utf8(sessionId);
    const QString method = type == WindowType::RemoteDesktop ? QStringLiteral("new_remote_desktop")
                                                             : QStringLiteral("new_view_camera");
    // False asks for a separate window whatever the tab option says; otherwise the tab could land
    // in a window that is already open. No window is asked whether it shows the peer either, as
    // the one the tab is leaving could answer yes.
    HostResult<MultiWindowCallResult> done = co_await newSessionIn(false, type, method, peerId, jsonText(record));
    if (!done) co_return std::unexpected(done.error());
    co_return HostResult<void>();
}

QCoro::Task<HostResult<void>> HarbinetMultiWindowManager::openMonitorSession(qint64 windowId, QString peerId, int display,
                                                                              int displayCount,
                                                                              std::optional<ScreenRect> screenRect,
                                                                              int typeIndex) {
    // Any index other than the camera's is looked up among the remote desktop windows.
    const bool camera = typeIndex == windowTypeIndex(WindowType::ViewCamera);
    const WindowType listType = camera ? WindowType::ViewCamera : WindowType::RemoteDesktop;
    const QList<qint64> ids = windowIds(listType);
    // Only when there are several windows is one looked for that already shows this display; with
    // one or none, the separate window follows without a question.
    if (ids.size() > 1) {
        Json asked = jsonMember("id", utf8(peerId));
        asked["display"] = display;
        // The question carries both the peer and the display as a JSON text, such as
        // {"id":"123","display":1}, since the same peer may be open on different displays in
        // different windows.
        HostResult<bool> activated = co_await activateIn(ids, QStringLiteral("active_display_session"), asked.dump());
        if (!activated) co_return std::unexpected(activated.error());
        if (*activated) co_return HostResult<void>();
    }
    Json displays = Json::array();
    // A display of -1 means all of them: with a count of 3 the list is [0,1,2], while display 1
    // gives [1] whatever the count. The "display" member below keeps the -1.
    if (display == -1)
        for (int i = 0; i < displayCount; ++i) displays.push_back(i);
    else
        displays.push_back(display);
    Json record = Json::object();
    record["type"] = typeIndex;
    record["id"] = utf8(peerId);
    record["tab_window_id"] = windowId;
    record["display"] = display;
    record["displays"] = std::move(displays);
    if (screenRect)
        record["screen_rect"] = screenRectJson(*screenRect);
    const QString method = camera ? QStringLiteral("new_view_camera") : QStringLiteral("new_remote_desktop");
    // The rectangle travels twice: inside the record for the window to read, and as an argument
    // that only tells newSessionIn to leave the saved position and the default frame alone.
    HostResult<MultiWindowCallResult> done = co_await newSessionIn(false, windowTypeFromIndex(typeIndex), method, peerId,
                                                                   jsonText(record), screenRect);
    if (!done) co_return std::unexpected(done.error());
    co_return HostResult<void>();
}

QCoro::Task<HostResult<QList<QString>>> HarbinetMultiWindowManager::getOtherRemoteWindowCoords(qint64 windowId) {
    QList<QString> coords;
    const QList<qint64> ids = m_remoteDesktopWindows;
    for (qint64 id : ids) {
        // The asking window and those not active are passed over, so hidden windows contribute no
        // coordinates.
        if (id == windowId || !m_activeWindows.contains(id)) continue;
        HostResult<HostJson> reply = co_await m_host.invokeMethod(id, QStringLiteral("remote_window_coords"), "");
        // A window that cannot answer is left out; the others' coordinates still count.
        if (!reply) {
            qCDebug(lcWindows).noquote() << "remote_window_coords of window" << id << "failed:" << reply.error();
            continue;
        }
        // An answer that is not a text is dropped without a log line; a text is passed on
        // unparsed.
        if (reply->value.is_string()) coords.append(QString::fromStdString(reply->value.get<std::string>()));
    }
    co_return coords;
}

QCoro::Task<HostResult<std::vector<Json>>> HarbinetMultiWindowManager::getOtherRemoteWindowCoordsFromMain() {
    // Sent as decimal text; a window without an ID of its own counts as the main one, 0.
    const qint64 self = thisWindowId().value_or(0);
    HostResult<HostJson> reply = co_await m_host.invokeMethod(0, QStringLiteral("remote_window_coords"), std::to_string(self));
    if (!reply) co_return std::unexpected(reply.error());
    const QString bad = QStringLiteral("the main window's remote window coordinates are not a list of JSON objects");
    if (!reply->value.is_string()) co_return std::unexpected(bad);
    // The reply is JSON twice over: a text holding a list, whose items are themselves texts
    // holding one object each, as in ["{\"l\":0}"]. The bounded reader gives a discarded value for
    // a text it refuses, and that fails the array and object tests like any wrong type.
    const Json list = parseBoundedJsonOrDiscarded<Json>(reply->value.get<std::string>());
    if (!list.is_array()) co_return std::unexpected(bad);
    std::vector<Json> coords;
    for (const Json &text : list) {
        // One bad item refuses the whole list, where getOtherRemoteWindowCoords leaves a failing
        // window out and goes on.
        if (!text.is_string()) co_return std::unexpected(bad);
        Json one = parseBoundedJsonOrDiscarded<Json>(text.get<std::string>());
        if (!one.is_object()) co_return std::unexpected(bad);
        coords.push_back(std::move(one));
    }
    co_return coords;
}

QCoro::Task<> HarbinetMultiWindowManager::closeAllSubWindows() {
    constexpr WindowType kAll[] = {WindowType::Main,       WindowType::RemoteDesktop, WindowType::FileTransfer,
                                   WindowType::ViewCamera, WindowType::PortForward,   WindowType::Terminal,
                                   WindowType::Unknown};
    // Each kind's closing runs until it first waits; then all are awaited.
    std::vector<QCoro::Task<>> closing;
    for (WindowType type : kAll) closing.push_back(closeWindowsOf(type));
    // The kinds close independently: closeWindowsOf logs its failures and returns nothing, so a
    // kind that stops early does not keep the others from being awaited.
    for (QCoro::Task<> &task : closing) co_await std::move(task);
    // The process ends soon after: a save still waiting for its debounce would be lost.
    co_await m_positions.flushPendingPositions();
}

QCoro::Task<> HarbinetMultiWindowManager::closeWindowsOf(WindowType type) {
    // Needed because windowIds gives 0 for this kind: without the test the main window would be
    // closed along with the sub-windows.
    if (type == WindowType::Main) co_return;
    const QList<qint64> ids = windowIds(type);
    if (ids.isEmpty()) co_return;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const qint64 id = ids[i];
        // Of several terminal windows only the last one's frame is kept.
        if (type != WindowType::Terminal || i == ids.size() - 1) {
            qCDebug(lcWindows).noquote() << "closing multi window, type:" << windowTypeText(type) << "id:" << id;
            // The frame has to be saved while the window still exists. A failed save is only
            // logged and does not hold up the closing.
            HostResult<void> saved = co_await m_positions.saveWindowPosition(type, id, false);
            if (!saved)
                qCDebug(lcWindows).noquote() << QStringLiteral("Failed to save window position of %1, %2").arg(id).arg(saved.error());
        }
        // The window's guard against closing is lifted first, and the close is sent only if that
        // succeeded.
        HostResult<void> allowed = co_await windowAct(&m_host, id, QStringLiteral("set_prevent_close"), jsonMember("prevent", false));
        // Starts as the first step's result, so one test below covers a failure of either step.
        HostResult<void> closed = allowed;
        if (allowed) closed = co_await windowAct(&m_host, id, QStringLiteral("close"));
        if (!closed) {
            qCWarning(lcWindows).noquote() << QStringLiteral("Failed to close window %1 of %2: %3")
                                                  .arg(id)
                                                  .arg(windowTypeText(type), closed.error());
            // The first failure ends this kind: the windows after it are not tried, and the list
            // is not cleared, since that happens only after the whole loop.
            co_return;
        }
        m_activeWindows.removeAll(id);
    }
    clearWindowType(type);
}

void HarbinetMultiWindowManager::clearWindowType(WindowType type) {
    if (QList<qint64> *list = listOf(type)) list->clear();
}

QString HarbinetMultiWindowManager::getWindowName(std::optional<WindowType> overrideType) {
    // If the core gives no name, the title is built around an empty one.
    const QString name = m_core.mainGetAppNameSync().value_or(QString());
    // The given kind wins; without one, the window this code runs in decides.
    const std::optional<WindowType> type = overrideType ? overrideType : thisWindowType();
    switch (type.value_or(WindowType::Unknown)) {
    case WindowType::FileTransfer: return QStringLiteral("File Transfer - ") + name;
    case WindowType::ViewCamera: return QStringLiteral("View Camera - ") + name;
    case WindowType::PortForward: return QStringLiteral("Port Forward - ") + name;
    case WindowType::RemoteDesktop: return QStringLiteral("Remote Desktop - ") + name;
    // Terminal, main and unknown windows show the application's name alone, with no prefix.
    default: return name;
    }
}

QString HarbinetMultiWindowManager::getWindowNameWithId(const QString &peerId, std::optional<WindowType> overrideType) {
    // Without a label function the raw peer ID is used. With the label "123", a file transfer
    // window and the name "Velto", the title reads "123 - File Transfer - Velto".
    const QString label = m_tabLabel ? m_tabLabel(peerId) : peerId;
    return label + QStringLiteral(" - ") + getWindowName(overrideType);
}
