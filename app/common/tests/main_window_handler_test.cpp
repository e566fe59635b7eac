// The main window's answers to other windows and the end of App, over a host whose
// windows answer at once and timers the test drives.
#include <gtest/gtest.h>

#include <coroutine>

#include "app/common/main_window_handler.h"
#include "app/test_support/fake_ui_timers.h"
#include "app/test_support/fake_window_host.h"

namespace {

using Json = nlohmann::ordered_json;

// Puts a real manager, connector and handler on top of fakes. Members are built in the order they
// are declared, and the later ones are handed the earlier ones, so the fakes must stay above the
// manager, and the connector and handler below it.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The identity is set through a free function and outlives a single test, so it is set
        // anew for each one.
        setWindowIdentity(windowIdentityFromLaunchArgs({}));
        // This link carries changes in the manager's set of active windows to the handler. Without
        // it, hiding the last window would not start the end of App.
        manager.addActiveWindowListener([this] { return handler.onActiveWindowChanged(); });
    }
    // Runs one call through the handler to its end. A failed call is reported here and comes back
    // as "failed", a value that no test expects as a reply.
    Json call(const QString &method, Json argument, qint64 from = 1) {
        auto reply = await(handler.handle({from, method, std::move(argument)}));
        EXPECT_TRUE(reply) << method.toStdString();
        return reply ? reply->value : Json("failed");
    }

    FakeWindowHost host;
    FakeWindowCore core;
    NoPositions positions;
    FakeUiTimers timers;
    HarbinetMultiWindowManager manager{host, core, positions};
    Connector connector{manager, core, {}};
    int terminates = 0;
    // The handler reads this through a callback when a call needs it, so a test can fill it in
    // midway and the next answer changes.
    std::optional<ScreenInfo> mainScreen;
    std::vector<QString> connected;
    MainWindowHandler handler{manager, host, connector, timers,
                              MainWindowHandler::MainWindow{
                                  .isMinimized = [] { return true; },
                                  .notifyRemoteConnected = [this](const QString &id) { connected.push_back(id); },
                                  .refreshCurrentUser = {},
                                  .reloadCurrentWindow = {},
                                  .mainWindowScreen = [this] { return mainScreen; },
                                  .screens = [] { return QList<ScreenInfo>{{QRectF(0, 0, 100, 50), QRectF(0, 5, 100, 45), 2}}; },
                                  .bumpMouse = [](int dx, int dy) -> QCoro::Task<bool> { co_return dx == 1 && dy == 2; },
                                  .terminate = [this] { ++terminates; }}};
};

TEST_F(MainWindow, AppEndsOnlyWhenTheLastVisibleWindowGoes) {
    // Two windows are active after these steps: the main window 0 and the session window, which
    // gets the id 1.
    await(manager.registerActiveWindow(0));
    await(manager.newFileTransfer("111", {}));
    LogCapture log;
    call("hide", {{"id", 0}});  // the main window's close button hides it
    EXPECT_FALSE(log.has("Start closing Harbinet..."));
    EXPECT_TRUE(host.named("close").empty());

    // Window 1 was the last active one, so the set is now empty and the end begins.
    call("hide", {{"id", 1}});
    EXPECT_TRUE(log.has("Start closing Harbinet..."));
    // The order counts: "set_prevent_close" has to reach the main window before its "close".
    EXPECT_EQ(host.names(0), (std::vector<QString>{"set_prevent_close", "close"}));
    EXPECT_EQ(host.named("close").size(), 2u) << "the session window closes first";
    EXPECT_EQ(terminates, 0);
    // Advancing by 0 fires a timer that is due at once. The 60 ms below then cover two more
    // rounds, at 30 and at 60, which makes 1 + 2 = 3 requests.
    timers.advance(0);
    EXPECT_EQ(terminates, 1) << "asked at once";
    timers.advance(60);
    EXPECT_EQ(terminates, 3) << "and every 30 ms after";
}

TEST_F(MainWindow, AnswersTheOtherWindows) {
    struct Case {
        const char *method;
        Json argument;
        Json reply;
    };
    // Opens window 1, which is also the default sender in call(). It is then the one remote
    // window, so nobody is left to ask for coordinates and the answer is "[]".
    await(manager.newRemoteDesktop("111", false, std::nullopt));
    // Window and screen answers are JSON packed into a text, not JSON objects. A QRectF holds
    // position and size while the reply holds edges, so the visible frame (0, 5, 100, 45) gives b
    // = 5 + 45 = 50. An id that is no number, such as "abc", gives null, as an unknown method
    // does.
    const Case cases[] = {
        {"remote_window_coords", "abc", nullptr},
        {"remote_window_coords", "1", "[]"},  // the only remote window asks
        {"get_window_info", "", ""},          // the main window's screen is not known
        {"get_screen_list", "",
         R"([{"frame":{"l":0.0,"t":0.0,"r":100.0,"b":50.0},"visibleFrame":{"l":0.0,"t":5.0,"r":100.0,"b":50.0},"scaleFactor":2.0}])"},
        {"bump_mouse", {{"dx", 1}, {"dy", 2}}, true},
        {"remote_connected", "222", nullptr},
        {"remote_connected", nullptr, nullptr},
        {"rebuild", nullptr, nullptr},
        {"no_such_method", "", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(call(c.method, c.argument), c.reply);
    }
    // A null argument still counts as a connection and is passed on with an empty id.
    EXPECT_EQ(connected, (std::vector<QString>{"222", ""}));
    // With the screen now known, the same method answers with a text that has to be parsed before
    // its scale can be read.
    mainScreen = ScreenInfo{QRectF(0, 0, 10, 10), QRectF(0, 0, 10, 10), 1};
    EXPECT_EQ(Json::parse(call("get_window_info", "").get<std::string>())["scaleFactor"], 1.0);
}

TEST_F(MainWindow, EveryMethodIsFoundByItsExactName) {
    // Each method leaves a trace of its own, so a name wired to the wrong answer shows.
    struct Case {
        const char *method;
        Json argument;
        std::function<bool()> answered;
    };
    // The cases build on each other and must run in this order: "hide" takes away the 7 that
    // "show" added, and the moved tab makes the second created window after the one from
    // "connect".
    const Case cases[] = {
        {"main_window_on_top", "", [this] { return host.names(0) == std::vector<QString>{"restore", "show", "focus"}; }},
        {"show", {{"id", 7}}, [this] { return manager.activeWindows().contains(7); }},
        {"hide", {{"id", 7}}, [this] { return !manager.activeWindows().contains(7); }},
        {"remote_connected", "444", [this] { return connected == std::vector<QString>{"444"}; }},
        {"connect", {{"id", "555"}, {"isFileTransfer", true}}, [this] { return host.created.size() == 1; }},
        {"move_tab_to_new_window", "2,111,uuid,RemoteDesktop", [this] { return host.created.size() == 2; }},
    };
    finish(manager.registerActiveWindow(0));  // keeps App running while windows come and go
    // Drops what was recorded so far, because the first case compares the commands of window 0
    // exactly.
    host.calls.clear();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_TRUE(handler.answers(c.method));
        call(c.method, c.argument);
        EXPECT_TRUE(c.answered());
    }
    // Names are compared whole: another case, a trailing blank, a mere prefix, a line break or an
    // empty text finds nothing. An unknown name is answered with null and not with a failure,
    // which call() would report.
    for (const char *near : {"Show", "show ", "main_window_on", "get_screen_list\n", ""}) {
        SCOPED_TRACE(near);
        EXPECT_FALSE(handler.answers(near));
        EXPECT_EQ(call(near, {{"id", 8}}), Json(nullptr));
    }
    // Had "Show" or "show " reached the real "show", window 8 would now be active.
    EXPECT_FALSE(manager.activeWindows().contains(8));
}

TEST_F(MainWindow, LaterPartsPlugTheirMethodsIn) {
    Json heard;
    // The captures of a coroutine lambda live in the lambda object and not in the coroutine's
    // frame, so the stored method must stay alive until the call is finished. Here call() waits
    // for that.
    handler.addMethod("session_count", [&heard](Json argument) -> QCoro::Task<HostResult<HostJson>> {
        heard = argument;
        co_return HostJson{Json(3)};
    });
    EXPECT_EQ(call("session_count", "x"), Json(3));
    EXPECT_EQ(heard, Json("x"));
    // A replaced entry answers from now on, the others stay.
    handler.addMethod("rebuild", [](Json) -> QCoro::Task<HostResult<HostJson>> { co_return HostJson{Json("rebuilt")}; });
    EXPECT_EQ(call("rebuild", nullptr), Json("rebuilt"));
    EXPECT_EQ(call("remote_window_coords", "abc"), Json(nullptr));
}

TEST_F(MainWindow, MoveTabTextsThatDoNotParseMoveNothing) {
    struct Case {
        const char *text;
        const char *logged;  // none: moved
    };
    // The text holds window id, peer, session and type, parted by commas. The first case parses
    // but names a type that does not move, so it leaves no message to look for. "2,111,uuid" has
    // three parts, so its type is missing.
    const Case cases[] = {
        {"2,111,uuid,FileTransfer", nullptr},
        {"x,111,uuid,RemoteDesktop", "Failed to parse window id 'x,111,uuid,RemoteDesktop'"},
        {"2,111,uuid", "Failed to parse window type '2,111,uuid'"},
        {"2,111,uuid,Sideways", "Failed to parse window type"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        // call() also expects a reply, so a text that does not parse is logged and answered, not
        // returned as a failure.
        call("move_tab_to_new_window", c.text);
        EXPECT_TRUE(host.calls.empty()) << "only remote and camera tabs move, and only when the text parses";
        if (c.logged) {
            EXPECT_TRUE(log.has(c.logged));
        }
    }
    // One good text at the end shows that the method does work and that the texts above were the
    // reason nothing moved.
    call("move_tab_to_new_window", "2,111,uuid,RemoteDesktop");
    EXPECT_EQ(host.created.size(), 1u);
}

TEST_F(MainWindow, LogsEveryCallButThePointerBumpWithoutSecrets) {
    LogCapture log;
    call("connect", Json::parse(R"({"id":"333","password":"hunter2","connToken":"tok9","isViewCamera":true})"), 4);
    call("bump_mouse", {{"dx", 1}, {"dy", 1}});
    std::vector<QString> calls;
    // Other lines may be logged as well, so the call lines are picked out first. Two calls were
    // made and one line is expected, which shows that the bump is left out.
    std::ranges::copy_if(log.lines(), std::back_inserter(calls), [](const QString &l) { return l.startsWith("[Main] call"); });
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].startsWith("[Main] call connect with args")) << calls[0].toStdString();
    EXPECT_TRUE(calls[0].endsWith("from window 4"));
    // The whole log is searched, not just the call line, so the password and the token must not
    // turn up in a later step's message either.
    EXPECT_FALSE(log.has("hunter2"));
    EXPECT_FALSE(log.has("tok9"));
    EXPECT_EQ(Json::parse(host.calls.at(0).argument.get<std::string>())["type"], 3) << "the connect opened a camera";
}

TEST_F(MainWindow, MonitorSessionsOpenFromTheirJsonText) {
    // Display -1 stands for all displays: with a count of 2 the new window is given the list [0,
    // 1].
    call("open_monitor_session",
         R"({"window_id":2,"peer_id":"111","display":-1,"display_count":2,"window_type":1,"screen_rect":{"l":0,"t":0,"r":10,"b":10}})");
    const Json record = Json::parse(host.calls.at(0).argument.get<std::string>());
    EXPECT_EQ(record["displays"], Json::array({0, 1}));
    EXPECT_EQ(record["screen_rect"]["r"], 10.0);
    // Broken JSON is a failed result here, unlike a tab text that does not parse. The handler is
    // asked directly because call() would report the missing reply as an error.
    EXPECT_FALSE(await(handler.handle({2, "open_monitor_session", "not json"})).has_value());
}

TEST_F(MainWindow, BringingWindowsForward) {
    // Besides the three host commands, this registers the main window as active, as the list below
    // shows.
    await(handler.windowOnTop());
    EXPECT_EQ(host.names(0), (std::vector<QString>{"restore", "show", "focus"}));
    EXPECT_EQ(manager.activeWindows(), (QList<qint64>{0}));

    host.calls.clear();
    // Another window gets "focus" before "show", the other way round from the main window. A
    // second "show" then goes to window 0 with the id 3 as its argument.
    await(windowOnTop(&manager, &host, {}, 3));
    EXPECT_EQ(host.names(3), (std::vector<QString>{"focus", "show"}));
    ASSERT_EQ(host.named("show").size(), 2u);
    EXPECT_EQ(host.named("show")[1].window, 0) << "the main window hears that it is visible again";
    EXPECT_EQ(host.named("show")[1].argument, (Json{{"id", 3}}));
}

// Gives the listener below a finished task to return, so the listener itself can stay a plain
// function that counts as soon as it is called.
QCoro::Task<> nothingMore() { co_return; }

// A host whose window commands wait until the test answers them, as a window's host does
// when it answers later.
class HeldHost : public FakeWindowHost {
public:
    // It reports not being ready, so a command that awaits it is suspended and its handle is kept
    // in the host until answer() resumes it.
    struct Wait {
        HeldHost *host;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) { host->held.push_back(waiting); }
        void await_resume() const noexcept {}
    };
    // The command is recorded before the wait, so a test can see it while it is still unanswered.
    // The parameters are taken by value because the caller may be gone when the coroutine goes on.
    QCoro::Task<HostResult<HostJson>> control(qint64 windowId, QString command, Json argument) override {
        calls.push_back({"control", windowId, command, argument});
        co_await Wait{this};
        co_return HostJson{};
    }
    // Answers the command waiting longest.
    void answer() {
        // The handle leaves the list before it is resumed, since the resumed steps may send their
        // next command and add to the same list.
        const std::coroutine_handle<> first = held.front();
        held.erase(held.begin());
        first.resume();
    }
    std::vector<std::coroutine_handle<>> held;
};

// The main window ends while it is brought forward and the host has not answered: the
// steps after the answer do nothing (no registration with the manager that is gone).
TEST(MainWindowOnTop, TheWindowEndingDuringAHostWaitEndsTheSteps) {
    setWindowIdentity(windowIdentityFromLaunchArgs({}));
    HeldHost host;
    FakeWindowCore core;
    NoPositions positions;
    FakeUiTimers timers;
    // Holds what goes away together when the main window ends. The host, core, positions and
    // timers stay outside and are declared earlier, so they outlive it and the waiting task.
    struct Window {
        explicit Window(HeldHost &host, FakeWindowCore &core, NoPositions &positions, FakeUiTimers &timers)
            : manager(host, core, positions), connector(manager, core, {}), handler(manager, host, connector, timers, {}) {}
        HarbinetMultiWindowManager manager;
        Connector connector;
        MainWindowHandler handler;
    };
    auto window = std::make_unique<Window>(host, core, positions, timers);
    int listened = 0;
    window->manager.addActiveWindowListener([&listened] {
        ++listened;
        return nothingMore();
    });
    // Runs up to the first unanswered command. No callback for the minimized state was given, and
    // no "restore" is sent before "show".
    auto bringing = window->handler.windowOnTop();
    ASSERT_EQ(host.held.size(), 1u) << "\"show\" waits";
    // Manager, connector and handler are destroyed while the coroutine still waits, so after the
    // answer it must not touch any of them.
    window.reset();
    host.answer();
    EXPECT_TRUE(host.held.empty()) << "nothing more is asked";
    EXPECT_EQ(host.names(0), std::vector<QString>{"show"});
    EXPECT_EQ(listened, 0);
    // The task still comes to its end, so whoever awaits it is not left waiting for a window that
    // is gone.
    EXPECT_TRUE(finish(std::move(bringing)));
}

}  // namespace
