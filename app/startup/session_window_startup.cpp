/*
 * Brings up one session window in a single coroutine, from binding the core to the first show. The
 * argument record goes to the screen factory, and the concrete page type of the screen that comes
 * back decides which window methods are registered and which controllers go into the registry. The
 * page reaches its window, the main window and the dialogs through bundles of callbacks that
 * borrow the window context, so the context must outlive them. The page's method handlers hold it
 * through a QPointer, since a call may come after the page went. Placement needs the root that
 * runApp builds, and showing the window is the last step.
 */
#include "app/startup/session_window_startup.h"

#include "app/common/views/overlay.h"
#include "app/common/views/toast.h"
#include "app/desktop/pages/file_manager_tab_page.h"
#include "app/desktop/pages/port_forward_tab_page.h"
#include "app/desktop/pages/remote_tab_page.h"
#include "app/desktop/pages/terminal_tab_page.h"
#include "app/desktop/screen/desktop_screens.h"
#include "app/native/display_sleep.h"
#include "app/startup/init_env.h"
#include "app/startup/root_view.h"
#include "app/startup/window_context.h"
#include "app/startup/window_frame.h"
#include "app/utils/json_depth.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QWidget>

#include <array>

namespace {

Q_LOGGING_CATEGORY(lcSessionWindow, "app.session_window")

using Json = nlohmann::ordered_json;

const QSize kSessionSize{1280, 720};

// The methods by which the main window hands a session window a new session.
constexpr std::array kNewSessionMethods{"new_remote_desktop", "new_file_transfer", "new_view_camera", "new_port_forward",
                                        "new_terminal"};

// Gives the id for the saved-position lookup without throwing: a missing key, a record that is not
// an object, or an id that is not text, as in {"id": 5}, all end as nullopt.
std::optional<QString> peerOf(const Json &record) {
    const auto it = record.find("id");
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// is_number_integer accepts signed and unsigned whole numbers but not floats, so {"display": 1}
// gives 1, while 1.0 or "1" counts as no display.
std::optional<int> displayOf(const Json &record) {
    const auto it = record.find("display");
    if (it == record.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int>();
}

// The kinds for which runMultiWindow puts the panel positions into the registry before the screen
// is made. The comparison is exact, including the space in "view camera".
bool keepsPanels(const QString &appType) {
    return appType == QLatin1String("remote") || appType == QLatin1String("view camera");
}

// A new session from the main window becomes a tab of this window, which comes to the
// front. The record arrives as its JSON text.
QCoro::Task<HostResult<HostJson>> addSessionFromMain(MainWindowHandler *handler, QPointer<SessionKindTabPage> page, qint64 id,
                                                     WindowMethodCall call) {
    const Json &argument = call.argument;
    // Text is parsed and anything else is taken as it is. Text that does not parse ends as a
    // discarded value, which is not an object, so the check below refuses it together with arrays,
    // numbers and null.
    const Json record = argument.is_string() ? parseBoundedJsonOrDiscarded<Json>(argument.get<std::string>()) : argument;
    if (!record.is_object()) co_return std::unexpected(call.method + QStringLiteral(": the argument is not a record"));
    // With no page the session is skipped, but the window is still asked to the front and the
    // caller gets an empty success, not an error.
    if (page) page->addSession(record);
    co_await handler->windowOnTop(id);
    co_return HostJson{};
}

// Wraps a ready value in a task, so that a handler which finishes at once still fits the coroutine
// type the method table calls.
QCoro::Task<HostResult<HostJson>> answeredAtOnce(HostJson answer) { co_return answer; }

// A page's own window method, while the page lives.
template <class Page>
QCoro::Task<HostResult<HostJson>> pageMethod(QPointer<Page> page, WindowMethodCall call) {
    // The guard is this coroutine's own QPointer, which turns null when the page is destroyed; the
    // caller then gets an empty success rather than an error.
    if (!page) co_return HostJson{};
    co_return co_await page->handleMethod(std::move(call));
}

// Takes the host binding and id by value, so the coroutine holds no reference to the window
// context while it waits. A failed close is logged here because the task carries no result.
QCoro::Task<> closeWindow(HostBinding host, qint64 id) {
    const auto closed = co_await WindowController(host, id).close();
    if (!closed) qCWarning(lcSessionWindow).noquote() << "closing the window failed: " + closed.error();
}

// A host failure is passed on as an error, distinct from a value, which is wrapped in the optional
// that the hook's type asks for.
QCoro::Task<HostResult<std::optional<QRectF>>> frameOfWindow(HostBinding host, qint64 id) {
    const auto frame = co_await WindowController(host, id).getFrame();
    if (!frame) co_return std::unexpected(frame.error());
    co_return std::optional<QRectF>(*frame);
}

// The text is forwarded unparsed, as one JSON string. A failure reaches only the log, so a caller
// that awaits this cannot tell whether the tab moved.
QCoro::Task<> moveTabToNewWindow(HarbinetMultiWindowManager *manager, QString text) {
    const auto moved = co_await manager->call(WindowType::Main, QStringLiteral("move_tab_to_new_window"), text.toStdString());
    if (!moved) qCWarning(lcSessionWindow).noquote() << "move_tab_to_new_window failed: " + moved.error();
}

// Every session window kind answers only its own kind's methods (its tab page's table);
// the other kinds' methods reach it as unknown methods and raise nothing. A screen of the
// least form (none is made now) answers them all.
void addSessionMethods(WindowContext &w, QPointer<SessionKindTabPage> page, qint64 id, bool remoteOrCamera) {
    // The flag is wider than its name: the caller sets it for any of the four concrete page types
    // it tests, so these generic handlers are added only for a screen that is none of them.
    for (const char *name : kNewSessionMethods) {
        if (remoteOrCamera) continue;
        w.methods.add(QString::fromLatin1(name),
                      [&w, page, id](WindowMethodCall call) { return addSessionFromMain(&w.handler, page, id, std::move(call)); });
    }
    // Added for every screen, whatever the flag. The rebuild runs before the answer is made, and
    // the answer is an empty success even when the window has no rebuild function yet.
    w.methods.add(QStringLiteral("rebuild"), [&w](WindowMethodCall) {
        w.reloadCurrentWindow();
        return answeredAtOnce(HostJson{});
    });
}

QCoro::Task<HostResult<HostJson>> terminalMethod(QPointer<TerminalTabPage> page, WindowMethodCall call) {
    if (!page) co_return HostJson{};
    co_return co_await page->handleMethod(std::move(call));
}

QCoro::Task<HostResult<HostJson>> portForwardMethod(QPointer<PortForwardTabPage> page, WindowMethodCall call) {
    if (!page) co_return HostJson{};
    co_return co_await page->handleMethod(std::move(call));
}

// The remote window's reach into its own window, the main window and the window's
// dialogs and timers.
RemoteWindowHooks remoteWindowHooks(WindowContext &w, qint64 id, WindowType type) {
    // The pointers and the lambdas that capture w borrow from the window context and must not be
    // used after it. close and frame copy the host binding and the id instead, so calling them
    // does not touch the context.
    RemoteWindowHooks hooks;
    hooks.timers = &w.timers;
    hooks.dialogWindow = &w.dialogWindow;
    hooks.rebuild = [&w] { w.reloadCurrentWindow(); };
    hooks.isHidden = [&w, id] { return WindowController(w.host, id).isHidden(); };
    hooks.close = [host = w.host, id] { return closeWindow(host, id); };
    hooks.frame = [host = w.host, id] { return frameOfWindow(host, id); };
    // The window's id and type are bound here, so the page passes just what differs per session:
    // the peer, the tab count before it and the optional display and screen.
    hooks.setNewConnectWindowFrame = [&w, id, type](QString peerId, int tabsBefore, std::optional<int> display,
                                              std::optional<ScreenRect> screen) {
        return w.placement.setNewConnectWindowFrame(id, std::move(peerId), tabsBefore, type,
                                                    display, screen);
    };
    // The hook returns nothing, so the page can neither wait for the move nor learn how it ended.
    hooks.tryMoveToScreenAndSetFullscreen = [&w](std::optional<ScreenRect> screen) {
        auto moving = w.placement.tryMoveToScreenAndSetFullscreen(screen);
        Q_UNUSED(moving);
    };
    hooks.moveTabToNewWindow = [&w](QString text) { return moveTabToNewWindow(&w.manager, std::move(text)); };
    hooks.showToast = [&w](const QString &text) { showToast(w.ui, text); };
    hooks.windowHost = &w.hostWindows;
    return hooks;
}

}  // namespace

// The record and app type are taken by value because they are read again after several waits; w is
// a reference and must outlive the whole run.
QCoro::Task<> runMultiWindow(WindowContext &w, Json record, QString appType) {
    co_await initEnv(w, appType);
    // Without a window id this falls back to 0, the id under which HostTabWindow looks for the
    // main window among the active ones.
    const qint64 id = thisWindowId().value_or(0);
    WindowController control(w.host, id);
    // Awaited before the screen is made, so the host has answered by the time the first session
    // exists.
    co_await control.setPreventClose(true);
    if (appType == QLatin1String("file transfer")) w.registry.put(std::make_shared<DisplayAwake>(makeDisplaySleep()));
    if (keepsPanels(appType)) {
        // Before the screen: its session pages place their panels from them.
        auto panels = std::make_shared<DraggablePositions>(w.ui);
        // Loaded while this function still holds the pointer: the move into the registry leaves
        // panels null, so nothing may use it after that.
        panels->load();
        w.registry.put(std::move(panels));
        w.registry.put(std::make_shared<DisplayAwake>(makeDisplaySleep()));
    }
    // These values fill ScreenDeps by position, so they must keep the order of its fields. The
    // last one raises the main window and drops the result, so a failure goes unseen here.
    ScreenDeps deps{w.core, w.dialogs, w.state, w.tabWindow, w.hub.ffiBind(), id, [&w] {
                        auto called = w.manager.call(WindowType::Main, QStringLiteral("main_window_on_top"), "");
                        Q_UNUSED(called);
                    }};
    // A factory rather than a value: each call takes a fresh context from the window and adds the
    // one callback that WindowContext::sessionContext leaves unset, raising this window by its id.
    deps.sessionContext = [&w, id] {
        SessionContext context = w.sessionContext();
        context.bringWindowToFront = [&w, id] {
            auto raised = w.handler.windowOnTop(id);
            Q_UNUSED(raised);
        };
        return context;
    };
    deps.windowTitle = [&w](const QString &peerId) { return w.manager.getWindowNameWithId(peerId); };
    deps.setTitle = [&w, id](const QString &title) {
        auto set = WindowController(w.host, id).setTitle(title);
        Q_UNUSED(set);
    };
    deps.bringToFront = [&w, id] {
        auto raised = w.handler.windowOnTop(id);
        Q_UNUSED(raised);
    };
    const bool camera = appType == QLatin1String("view camera");
    // The hooks are built for every kind of window. Only "view camera" gives them the ViewCamera
    // type; all the others, file transfer and terminal included, get RemoteDesktop.
    deps.remoteHooks = remoteWindowHooks(w, id, camera ? WindowType::ViewCamera : WindowType::RemoteDesktop);
    QWidget *screen = makeDesktopScreen(appType, record, std::move(deps));
    // Start-up ends quietly without a screen: no methods are installed, no root is built and
    // nothing is shown.
    if (!screen) co_return;
    auto *page = dynamic_cast<SessionKindTabPage *>(screen);
    if (page) w.registry.put(page->sharedController());
    addSessionMethods(w, page, id,
                      dynamic_cast<RemoteTabPage *>(screen) || dynamic_cast<FileManagerTabPage *>(screen) ||
                          dynamic_cast<TerminalTabPage *>(screen) || dynamic_cast<PortForwardTabPage *>(screen));
    // One handler serves all the names, because the page tells the methods apart from the call
    // itself. It captures the guarded pointer, not the raw one, since the method table can outlive
    // the page.
    if (auto *forwards = dynamic_cast<PortForwardTabPage *>(screen)) {
        w.registry.put(forwards->sharedController());
        QPointer<PortForwardTabPage> guarded(forwards);
        for (const QString &name : PortForwardTabPage::methodNames())
            w.methods.add(
                name, [guarded](WindowMethodCall call) { return portForwardMethod(guarded, std::move(call)); },
                WindowMethods::Logging::unlogged);
    }
    if (auto *terminals = dynamic_cast<TerminalTabPage *>(screen)) {
        w.registry.put(terminals->sharedController());
        QPointer<TerminalTabPage> guarded(terminals);
        for (const QString &name : TerminalTabPage::methodNames())
            w.methods.add(
                name,
                [guarded](WindowMethodCall call) { return terminalMethod(guarded, std::move(call)); },
                WindowMethods::Logging::unlogged);
    }
    if (auto *files = dynamic_cast<FileManagerTabPage *>(screen)) {
        // Its own methods in place of the generic ones; each logs its call, without the
        // connection settings of a new session.
        w.registry.put(files->sharedController());
        QPointer<FileManagerTabPage> guarded(files);
        for (const QString &name : FileManagerTabPage::methodNames())
            w.methods.add(
                name,
                [guarded](WindowMethodCall call) { return pageMethod(guarded, std::move(call)); }, WindowMethods::Logging::unlogged);
    }
    if (auto *remote = dynamic_cast<RemoteTabPage *>(screen)) {
        w.registry.put(remote->sharedController());
        QPointer<RemoteTabPage> guarded(remote);
        // One page class serves two kinds of window, and isCamera picks the table of names. A name
        // found only in the other table is not registered.
        for (const QString &name : remote->isCamera() ? RemoteTabPage::cameraMethodNames() : RemoteTabPage::methodNames()) {
            w.methods.add(
                name,
                [guarded](WindowMethodCall call) { return pageMethod(guarded, std::move(call)); }, WindowMethods::Logging::unlogged);
        }
    }
    // Comes after the last add, so the table given to the window is already complete for its page.
    w.methods.install(w.windows);

    const QString title = w.manager.getWindowName();
    // The screen holds the window's sessions: a rebuild keeps it and draws it again.
    // The name tells a remote window's screenshot from the other session windows'.
    const char *name = appType == QLatin1String("remote") ? "remote" : camera ? "camera" : "session";
    // The builder returns the same widget each time. The rebuild in runApp compares pointers,
    // finds the home unchanged and calls update instead of replacing it, so the open sessions
    // survive.
    QWidget *window = runApp(w, title, [screen] { return screen; }, name);
    disableWindowMovable(window);
    window->resize(kSessionSize);
    co_await control.setTitle(title);
    // The process's own window type, not appType, chooses how the position is restored; a window
    // without one takes the plain restore in the else branch.
    const WindowType type = thisWindowType().value_or(WindowType::Unknown);
    // contains must come first, as operator[] on a JSON object that is not const inserts a missing
    // key. A key holding null counts as absent, so {"screen_rect": null} still restores the saved
    // position.
    const bool placesItself = record.contains("screen_rect") && !record["screen_rect"].is_null();
    if (type == WindowType::RemoteDesktop || type == WindowType::ViewCamera) {
        // A window with "screen_rect" is placed by its tab page.
        if (!placesItself) co_await w.positions.restoreWindowPosition(type, id, peerOf(record), displayOf(record));
    } else {
        co_await w.positions.restoreWindowPosition(type, id);
    }
    // Shown after the awaited restore, so the window first appears where it was placed instead of
    // jumping there.
    window->show();
}
