/*
 * Holds one window's services together: the constructor builds them and gives them callbacks to
 * reach each other, and sessionContext packs them for the session bundles made later. Questions to
 * the host run in small coroutines that take values or member addresses, and those that a late
 * answer could bring back test a QPointer to the window first. HostTabWindow turns host calls into
 * plain values, reading a failed question as no. The destructor works in a fixed order: it marks
 * the window closed, empties the registry while the services still exist, then withdraws the
 * process-wide manager.
 */
#include "app/startup/window_context.h"

#include "app/desktop/pages/connection_page.h"

#include "app/account/account_requests_of_user.h"
#include "app/common/dialogs/file_dialogs.h"
#include "app/common/formatting.h"
#include "app/common/host_hooks.h"
#include "app/common/window_ties.h"
#include "app/common/views/gestures/touch_gestures.h"
#include "app/common/views/remote_input.h"
#include "app/common/views/toast.h"
#include "app/consts/window_identity.h"
#include "app/models/session/canvas_model.h"
#include "app/models/session/cursor_model.h"
#include "app/models/ab_model.h"
#include "app/models/group_model.h"
#include "app/native/keyboard_locks.h"
#include "app/models/session/file_model.h"
#include "app/models/peer_model.h"
#include "app/models/peer_tab_model.h"
#include "app/utils/json_depth.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QWindow>

namespace {

Q_LOGGING_CATEGORY(lcWindowContextFiles, "app.window")

// A peer's file-transfer window at the given folders, through the window manager.
QCoro::Task<> openFileTransferWindow(HarbinetMultiWindowManager *manager, QString id, HarbinetMultiWindowManager::FileTransferArgs args) {
    // The id and arguments are the coroutine's own and are moved on, so the caller's may go at
    // once. A failure is only logged; the session that asked is not told.
    const auto opened = co_await manager->newFileTransfer(std::move(id), std::move(args));
    if (!opened) qCWarning(lcWindowContextFiles).noquote() << "new_file_transfer failed: " + opened.error();
}

Q_LOGGING_CATEGORY(lcWindow, "app.main")

using Json = nlohmann::ordered_json;

// The manager and this window's control outlive every session event that asks for it.
QCoro::Task<> closeAllSubWindowsAndThis(HarbinetMultiWindowManager &manager, WindowController self) {
    // This window goes last because the manager that closes the others belongs to it. The
    // controller is a copy in the coroutine's frame, so it outlasts the caller's temporary.
    co_await manager.closeAllSubWindows();
    const auto closed = co_await self.close();
    if (!closed) qCWarning(lcWindow).noquote() << "closing this window failed:" << closed.error();
}

// The steps below take what they need by value or as pointers to the window's members;
// `window` guards the window, which a host's late answer may outlive.
QCoro::Task<bool> checkLoginBeforeConnecting(QPointer<QObject> window, const std::unique_ptr<WindowAccount> *account) {
    // The order of the two tests matters: account points into the window's context and may be read
    // only while the window lives. A window without an account has no login to check and answers
    // true, so its connections are not held back.
    if (!window || !*account) co_return true;
    co_return co_await (*account)->user->checkLoginSession();
}

// Nullopt means that the window went, the call failed or a record was unreadable. An answer
// without entries gives an empty list instead, so a caller can tell no other windows from no
// answer.
QCoro::Task<std::optional<QList<RemoteWindowCoords>>> otherRemoteWindowCoords(QPointer<QObject> window,
                                                                              HarbinetMultiWindowManager *manager) {
    if (window.isNull()) co_return std::nullopt;
    const auto answer = co_await manager->getOtherRemoteWindowCoordsFromMain();
    if (!answer) {
        qCDebug(lcWindow).noquote() << "remote window coordinates: " + answer.error();
        co_return std::nullopt;
    }
    QList<RemoteWindowCoords> coords;
    for (const Json &one : *answer) {
        auto read = RemoteWindowCoords::fromJson(one);
        // One unreadable record fails the whole fetch: the drag then stays in this window.
        if (!read) {
            qCDebug(lcWindow).noquote() << "remote window coordinates: " + read.error();
            co_return std::nullopt;
        }
        coords.append(std::move(*read));
    }
    co_return coords;
}

// Asks for the frame by this process's window id, or 0 without one. A failed host answer becomes
// nullopt and its error is dropped here.
QCoro::Task<std::optional<QRectF>> ownWindowFrame(QPointer<QObject> window, HostWindows *hostWindows) {
    if (window.isNull()) co_return std::nullopt;
    const auto frame = co_await windowFrame(hostWindows, thisWindowId().value_or(0));
    if (!frame) co_return std::nullopt;
    co_return *frame;
}

QCoro::Task<std::optional<QString>> invokeOtherWindow(DesktopMultiWindow *windows, qint64 windowId, QString method, QString arguments) {
    Json argument = parseBoundedJsonOrDiscarded<Json>(arguments.toStdString());
    // Arguments that do not parse are sent as null rather than refused, so the other window still
    // gets the call.
    if (argument.is_discarded()) argument = nullptr;
    const auto answer = co_await windows->invokeMethod(windowId, std::move(method), std::move(argument));
    // A failed call and a null answer both come back as nullopt; the caller cannot tell them
    // apart.
    if (!answer || answer->value.is_null()) co_return std::nullopt;
    // A text answer is returned bare, since dump would put quotes around it: "ok" comes back as
    // ok, while an object such as {"a":1} comes back as its JSON text.
    if (answer->value.is_string()) co_return QString::fromStdString(answer->value.get<std::string>());
    co_return QString::fromStdString(answer->value.dump());
}

}  // namespace

HostTabWindow::HostTabWindow(WindowContext &w, qint64 ownId) : m_w(w), m_control(w.host, ownId) {}

// The host's error is folded into false, so an unanswered question looks like a window that is not
// maximised.
QCoro::Task<bool> HostTabWindow::isMaximized() { co_return (co_await m_control.isMaximized()).value_or(false); }

QCoro::Task<> HostTabWindow::setMaximized(bool maximized) {
    if (maximized) co_await m_control.maximize();
    else co_await m_control.unmaximize();
}

QCoro::Task<bool> HostTabWindow::isFullScreen() { co_return (co_await m_control.isFullScreen()).value_or(false); }

QCoro::Task<> HostTabWindow::leaveFullScreen() { co_await m_control.setFullscreen(false); }

QCoro::Task<> HostTabWindow::hide() { co_await m_control.hide(); }

void HostTabWindow::startDragging() {
    // A widget has a native handle only once its native window was created, so a drag before that,
    // or without a root window, does nothing.
    if (QWidget *window = m_w.rootWindow(); window && window->windowHandle()) window->windowHandle()->startSystemMove();
}

QCoro::Task<std::expected<void, QString>> HostTabWindow::saveFrame(bool flush) {
    // The main window is told by the desktop type; any other window is saved under its own window
    // type, or under Unknown when it has none.
    const WindowType type =
        thisDesktopType() == DesktopType::main ? WindowType::Main : thisWindowType().value_or(WindowType::Unknown);
    co_return co_await m_w.positions.saveWindowPosition(type, thisWindowId(), flush);
}

QCoro::Task<> HostTabWindow::unregisterMainWindowIfActive() {
    // The main window stands in the manager's active list as id 0. The test spares the call when
    // it is not listed.
    if (m_w.manager.activeWindows().contains(0)) co_await m_w.manager.unregisterActiveWindow(0);
}

// For window 3 the main window receives the method hide with {"id":3}. A failure is logged and the
// caller's task still ends normally.
QCoro::Task<> HostTabWindow::tellMainWindowHidden(qint64 windowId) {
    const QString method = QStringLiteral("hide");
    Json argument = Json::object();
    argument["id"] = windowId;
    const auto told = co_await m_w.manager.call(WindowType::Main, method, std::move(argument));
    if (!told) qCWarning(lcWindow).noquote() << "telling the main window failed:" << told.error();
}

int HostTabWindow::doubleClickInterval() {
    // The core's value comes first; Qt's own interval stands in when the core gives none.
    return m_w.hub.ffiBind().getDoubleClickTime().value_or(QApplication::doubleClickInterval());
}

bool HostTabWindow::isIncomingOnly() { return m_w.hub.ffiBind().isIncomingOnly().value_or(false); }

// C++ builds members in the order the class declares them, whatever the order written here, so a
// service has to be declared after those its initialiser reads: state uses core and host, manager
// uses positions, and handler uses manager and connector. Timers given by the caller are borrowed
// and ownTimers stays null; otherwise the window owns a QtUiTimers, which must exist before the
// timers reference is bound to it. The callbacks capture this and look up the account, the root
// window and the registry when they are called, so those may be filled in later.
WindowContext::WindowContext(PlatformFFI &hubRef, HostBinding hostBinding, qint64 ownId, UiTimers *givenTimers)
    : QObject(qApp), hub(hubRef), host(hostBinding), core(hub), state(core, hostFullscreenRequest(host)), channel(host),
      windows(host), hostEvents(host, windows), themeHost(channel),
      theme(core, themeHost, thisDesktopType() == DesktopType::main, [this] { return hostEvents.platformIsDark(); }),
      tabWindow(*this, ownId), ownTimers(givenTimers ? nullptr : std::make_unique<QtUiTimers>()),
      timers(givenTimers ? *givenTimers : *ownTimers), ui(makeWindowUi(hub, theme, registry, timers, rootOverlay, backActions)), dialogs(ui),
      helpers(core, []() -> QCoro::Task<> { co_return; }),
      http([this] { return hub.ffiBind().mainGetLocalOption(QStringLiteral("access_token")).value_or(QString()); }, timers),
      sessionWindow(ui, registry, dialogWindow), windowCore(hub), hostWindows(windows, host), positions(hostWindows, windowCore, timers, windowStateOf(state)),
      manager(hostWindows, windowCore, positions, peerTabLabel(core), primaryScreenArea),
      connector(manager, windowCore,
                // The main window's user model checks its login session before each connection.
                {.isLogin = [this] { return account && account->user->isLogin(); },
                 .checkLoginSession = [this] { return checkLoginBeforeConnecting(QPointer<QObject>(this), &account); },
                 .ownId = [this] { return m_ownId; },
                 .showPeerId =
                     [this](const QString &peerId) {
                         if (auto fields = registry.find<ConnectionPageFields>(); fields && (*fields)->showPeerId)
                             (*fields)->showPeerId(peerId);
                     },
                 .showToast = [this](const QString &text) { showToast(ui, text); }}),
      handler(manager, hostWindows, connector, timers,
              {.isMinimized = [this] { return state.minimized(); },
               .notifyRemoteConnected = [this](const QString &peerId) { state.notifyRemoteConnected(peerId); },
               .refreshCurrentUser =
                   [this] {
                       if (account) account->user->refreshCurrentUser();
                   },
               .reloadCurrentWindow = [this] { reloadCurrentWindow(); },
               .mainWindowScreen = [this] { return screenOf(rootWindow()); },
               .screens = listScreens,
               .bumpMouse = [this](int dx, int dy) { return channel.bumpMouse(dx, dy); },
               .terminate =
                   [this] {
                       auto ended = channel.terminate();
                       Q_UNUSED(ended);
                   }}),
      placement({.hub = &hub,
                 .state = &state,
                 .timers = &timers,
                 .host = &hostWindows,
                 .positions = &positions,
                 .callMainWindow = [this](QString method, Json argument) { return callMainWindow(std::move(method), std::move(argument)); },
                 .localScreens = listScreens}) {
    // Makes this window's manager reachable for the whole process, so a second context in the same
    // process would replace it. The destructor withdraws it with null.
    installHarbinetWinManager(&manager);
    // Every image view hands its input to its session: touches to the gestures, the rest
    // to the session's input model.
    auto regions = std::make_shared<ImageInputRegions>();
    // Makes one touch region per image view. The event handler shares its ownership, so the
    // gestures live as long as the input region keeps that handler, and the result of
    // handleImageEvent goes back to the region.
    regions->make = [this](FFI &bundle, bool isCamera) -> std::unique_ptr<ImageInputRegion> {
        auto touch = std::make_shared<RawTouchGestureDetectorRegion>(makeBundleTouchTarget(bundle), isCamera, timers);
        return std::make_unique<RemoteImageInputRegion>(&bundle.inputModel(), isCamera,
                                                         [touch](QWidget &view, QEvent &event) { return touch->handleImageEvent(view, event); });
    };
    registry.put(std::move(regions));
    // sessionWindow received dialogWindow in the initialiser list, and the callbacks set here lead
    // from dialogWindow back to sessionWindow. The circle is closed in the body, where both exist.
    dialogWindow.facade = &hub.ffiBind();
    dialogWindow.helpers = &helpers;
    dialogWindow.http = &http;
    dialogWindow.closeConnection = [this](std::optional<QString> peerId) { sessionWindow.closeConnection(peerId); };
    dialogWindow.registry = &registry;
    dialogWindow.setClipboardText = [this](const QString &text) { return sessionWindow.setClipboardText(text); };
    dialogWindow.downloadServer = QString::fromLatin1(kDownloadServer);
    sessionWindow.setLinks({.handleUriLink = [this](const QString &url) { return connector.handleUriLink({}, std::nullopt, url); },
                            .closeAllSubWindowsAndThis =
                                [this] {
                                    // The leading :: names the coroutine at the top of this file.
                                    // The link is a plain callback, so the task is dropped; the
                                    // coroutine logs its own failure to close.
                                    auto closing = ::closeAllSubWindowsAndThis(manager, ownWindow());
                                    Q_UNUSED(closing);
                                },
                            .windowOnTop =
                                [this] {
                                    auto brought = handler.windowOnTop();
                                    Q_UNUSED(brought);
                                }});
    // Turns positional arguments into named fields for the manager. Values that are unset are
    // passed on as nullopt; the id is the one argument that must be there.
    sessionWindow.openFileTransfer = [this](QString id, std::optional<QString> connToken, std::optional<QString> localDir,
                                            std::optional<QString> remoteDir, std::optional<QString> selectedName) {
        return openFileTransferWindow(&manager, std::move(id),
                                      {.connToken = std::move(connToken), .initialLocalDir = std::move(localDir),
                                       .initialRemoteDir = std::move(remoteDir), .initialRemoteSelectedName = std::move(selectedName)});
    };
    // handler is built after connector and from it, so the way back from connector to handler is
    // set here rather than in the initialiser list.
    connector.setBringMainToFront([this] {
        auto brought = handler.windowOnTop();
        Q_UNUSED(brought);
    });
}

// Runs the rebuild at once, on the caller's stack. Before runApp has set the function the call is
// only logged, so a rebuild asked for that early is lost, not kept for later.
void WindowContext::reloadCurrentWindow() {
    if (!m_rebuild) {
        qCDebug(lcWindow) << "reload current window failed, global BuildContext does not exist";
        return;
    }
    m_rebuild();
}

// Flattens the manager's answer into one struct. On failure ok is false, the result is null and
// the error is set. Test ok first, because a successful call may also have a null result.
QCoro::Task<MainWindowReply> WindowContext::callMainWindow(QString method, Json argument) {
    const auto answer = co_await manager.call(WindowType::Main, std::move(method), std::move(argument));
    if (!answer) co_return MainWindowReply{.ok = false, .result = nullptr, .error = answer.error()};
    co_return MainWindowReply{.ok = true, .result = answer->result, .error = {}};
}

// Makes a new value at each call, filled with pointers and lambdas that borrow from this window,
// so what is built from it must go before the window's members do. The makers run later, when a
// bundle asks for its models, and see the members as they are then.
SessionContext WindowContext::sessionContext() {
    SessionContext c;
    c.hub = &hub;
    c.registry = &registry;
    c.window = &sessionWindow;
    c.timers = &timers;
    c.nowMs = nowMs;
    c.translate = ui.translate;
    c.pixelbufferRenderer = &pixelbuffers;
    c.windows = &windows;
    c.state = &state;
    c.callMainWindow = [this](QString method, Json argument) { return callMainWindow(std::move(method), std::move(argument)); };
    c.placement = &placement;
    // Reads the root at each call, so a resize is seen without a new context. With no root it
    // gives a default QSizeF, which is -1 by -1 and invalid, not 0 by 0.
    const auto windowSize = [this] { return m_root ? QSizeF(m_root->size()) : QSizeF(); };
    // The size and pixel ratio are handed over as functions, so the canvas sees a new ratio after
    // the window moves to another screen. Without a root the application's ratio is used.
    c.makers.canvas = [this, windowSize](FfiRef bundle) {
        return std::make_unique<RemoteCanvasModel>(
            bundle, CanvasWindow{.logicalSize = windowSize,
                                 .devicePixelRatio = [this] { return m_root ? m_root->devicePixelRatioF() : qApp->devicePixelRatio(); },
                                 .topPadding = {}});
    };
    c.makers.cursor = [this, windowSize](FfiRef bundle) { return std::make_unique<RemoteCursorModel>(bundle, cursors, windowSize); };
    // The lock reader is optional; without one the modes come from a default KeyboardLocks.
    c.keyboardLockModes = [this] {
        const KeyboardLocks locks = keyboardLocks ? keyboardLocks() : KeyboardLocks{};
        return lockModesOf(locks.caps, locks.num, locks.scroll);
    };
    // A drag's window lookups resume on the host's answers, which can come after the window
    // went: each step looks first.
    const QPointer<QObject> window(this);
    // The addresses are taken now: reading a member of a window that went is already a fault.
    c.inputWindow.otherRemoteWindowCoords = [window, windows = &manager] { return otherRemoteWindowCoords(window, windows); };
    c.inputWindow.frame = [window, host = &hostWindows] { return ownWindowFrame(window, host); };
    c.makers.file = [](FfiRef bundle) { return std::make_unique<SessionFileModel>(bundle, &makeOverlayFileDialogs); };
    // Every bundle makes its lists; the hub keeps the first of each name, the global bundle's.
    c.makers.peers = [this](QString loadEvent, QString name) {
        return std::make_shared<Peers>(hub, nullptr, std::move(loadEvent), std::move(name));
    };
    c.makers.peerTab = [this](FfiRef) {
        return std::make_shared<PeerTabModel>(
            PeerTabCore::ofHub(hub, [this](const QString &name) { return ui.translated(name); }));
    };
    // Passes false for bundleIsGlobal, so a bundle served here gets a model of its own instead of
    // the account's shared one.
    c.makers.user = [this](FfiRef bundle) { return makeBundleUserModel(*this, bundle, false); };
    c.makers.ab = [this](FfiRef bundle) { return std::make_shared<AbModel>(abWindow(bundle)); };
    c.makers.group = [this](FfiRef bundle) { return std::make_shared<GroupModel>(abWindow(bundle)); };
    c.invokeWindowMethod = [this](qint64 windowId, QString method, QString arguments) {
        return invokeOtherWindow(&windows, windowId, std::move(method), std::move(arguments));
    };
    return c;
}

// Builds what an address book or group model needs from the window. The bundle reference is copied
// into the callback below, while the window's services are borrowed through this.
AbWindow WindowContext::abWindow(FfiRef bundle) {
    AbWindow a;
    a.hub = &hub;
    // The user model is looked up once, now, so the bundle must already have it when the address
    // book or group maker runs; otherwise these requests keep a null user.
    a.account = std::make_shared<UserAccountRequests>(accountNet, QPointer<UserModel>(bundle ? bundle->userModel().get() : nullptr));
    a.translate = [this](const QString &text) { return ui.translated(text); };
    a.toast = [this](const QString &text) { showToast(ui, text); };
    a.errorToast = [this](const QString &text) { showErrorToast(ui, text); };
    a.pickColor = [](const QString &name, const QSet<quint32> &used) { return str2color2Set(name, used); };
    a.alive = openCheck();
    // Looked up at each call, unlike the user model, so the group model may be made after the
    // address book that asks for it. Until then, or once the bundle is gone, the list is empty.
    a.groupPeers = [bundle] { return bundle && bundle->groupModel() ? bundle->groupModel()->peers.value() : PeerRefs{}; };
    return a;
}

// One window per process: its manager goes with it.
WindowContext::~WindowContext() {
    // From here on the window reads as gone: the waits that its end cuts resume while its
    // members go, before the object itself is gone.
    *m_open = false;
    // The bundles still closing hold dialog managers that reach the window's services
    // (its texts, back actions, overlays): they go while those are still there.
    registry.clear();
    // Members are destroyed after this body, so the manager was still alive and installed while
    // the registry was cleared above; past this line nothing may reach it through the process-wide
    // pointer.
    installHarbinetWinManager(nullptr);
}
