/*
 * Checks where session windows go: onto a chosen screen and full screen there, back to a saved
 * position, or to a new tab or window through the main window. A ScreenPlacement is built from
 * fakes that write down what it asks for: frames from the host, full-screen requests from the
 * state, position restores and calls to the main window. Timers are advanced by hand, so the pause
 * between moving a window and making it full screen can be looked into. The last test joins this
 * to a real bundle, whose peer_info sets off the placement.
 */
#include "app/models/session/tests/session_fixture.h"

#include "app/models/session/screen_placement.h"
#include "app/models/state_model.h"
#include "app/test_support/fake_shell_core.h"
#include "app/test_support/log_capture.h"

namespace {

using Json = nlohmann::ordered_json;

// Restores that are only written down.
class RecordingPositions : public NoPositions {
public:
    QCoro::Task<> restoreWindowPosition(WindowType type, std::optional<qint64> windowId, std::optional<QString> peerId,
                                        std::optional<int> display) override {
        // Noted as soon as the coroutine is called, since a QCoro task runs at once up to its
        // first suspension.
        restores.push_back({type, windowId, peerId, display});
        co_return;
    }
    struct Restore {
        WindowType type;
        std::optional<qint64> windowId;
        std::optional<QString> peerId;
        std::optional<int> display;
        // Lets a test compare the whole list of restores in one expectation.
        bool operator==(const Restore &) const = default;
    };
    std::vector<Restore> restores;
};

class ScreenPlacementTest : public SessionFixture {
protected:
    static constexpr qint64 kWindow = 3;

    void SetUp() override {
        SessionFixture::SetUp();
        // The same id keys the fake host's frames and appears as window_id in messages to the main
        // window.
        state.setWindowId(kWindow);
    }

    // Each placement points at the fixture's fakes, so what it asks for can be read after it is
    // gone. The one local screen, 1440 by 900, occurs in no expected result, so a list taken from
    // it by mistake would show.
    ScreenPlacement placement() {
        return ScreenPlacement({.hub = hub.get(),
                                .state = &state,
                                .timers = &timers,
                                .host = &host,
                                .positions = &positions,
                                .callMainWindow = [this](QString method, Json argument) -> QCoro::Task<MainWindowReply> {
                                    // Written down before the answer is given, so a test sees the
                                    // request whatever reply it prepared.
                                    mainCalls.push_back({method, argument});
                                    co_return mainReply;
                                },
                                .localScreens = [] { return QList<ScreenInfo>{{QRectF(0, 0, 1440, 900), {}, 2}}; }});
    }

    std::vector<QRectF> framesSet() const {
        std::vector<QRectF> out;
        // Keeps the order of the calls, so a window moved twice shows two frames.
        for (const HostCall &c : host.named(QStringLiteral("set_frame")))
            out.emplace_back(c.argument["left"].get<double>(), c.argument["top"].get<double>(), c.argument["width"].get<double>(),
                             c.argument["height"].get<double>());
        return out;
    }

    FakeShellCore shell;
    // Declared before state, whose callback writes into it, so it is built first and destroyed
    // last.
    std::vector<bool> fullscreenRequests;
    StateGlobal state{shell, [this](int, bool on) { fullscreenRequests.push_back(on); }};
    FakeWindowHost host;
    RecordingPositions positions;
    struct MainCall {
        QString method;
        Json argument;
    };
    std::vector<MainCall> mainCalls;
    MainWindowReply mainReply{.ok = true, .result = nullptr, .error = {}};
};

TEST_F(ScreenPlacementTest, MovesOntoTheScreenAndGoesFullScreenThereUnlessAlreadyOnIt) {
    struct Case {
        const char *why;
        bool fullscreen;
        QRectF frame;
        std::optional<ScreenRect> screen;
        std::vector<QRectF> moved;
    };
    const ScreenRect fullHd{0, 0, 1920, 1080};
    // A move puts a 600 by 400 window 30 pixels inside the screen's corner: a screen starting at
    // 1920,0 gives 1950,30. Only a window that is full screen on the target already, or a missing
    // screen, brings no move.
    const Case cases[] = {
        {"a window not full screen moves 30 pixels in", false, QRectF(100, 100, 800, 600), fullHd, {QRectF(30, 30, 600, 400)}},
        {"full screen on that screen already: left alone", true, QRectF(0, 0, 1920, 1080), fullHd, {}},
        {"full screen on the screen to the left: moved", true, QRectF(-1920, 0, 1920, 1080), fullHd, {QRectF(30, 30, 600, 400)}},
        {"full screen on a screen above: moved", true, QRectF(0, -1080, 1920, 1080), fullHd, {QRectF(30, 30, 600, 400)}},
        {"a second screen's own corner", false, QRectF(0, 0, 1920, 1080), ScreenRect{1920, 0, 4480, 1440},
         {QRectF(1950, 30, 600, 400)}},
        {"no screen: nothing", false, QRectF(0, 0, 800, 600), std::nullopt, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // The host and the request list are shared by the cases, so what the previous one left is
        // dropped first.
        host.calls.clear();
        fullscreenRequests.clear();
        // The second argument keeps this from becoming a request of its own; otherwise the case
        // that is left alone would not end with an empty list.
        state.setFullscreen(c.fullscreen, false);
        host.frames[kWindow] = c.frame;
        ScreenPlacement p = placement();
        // A value comes back in each case, also when there was no screen to move to.
        EXPECT_TRUE(await(p.tryMoveToScreenAndSetFullscreen(c.screen)).has_value());
        EXPECT_EQ(framesSet(), c.moved);
        // A window full screen elsewhere leaves it before the move; full screen on the
        // new screen follows only after the host settled the move.
        std::vector<bool> expected;
        // For a window full screen elsewhere the list is [false] before the delay and [false,true]
        // after it. One that was not full screen starts empty and ends with [true].
        if (c.fullscreen && !c.moved.empty()) expected.push_back(false);
        EXPECT_EQ(fullscreenRequests, expected);
        timers.advance(ScreenPlacement::kFullscreenDelayMs);
        if (!c.moved.empty()) expected.push_back(true);
        EXPECT_EQ(fullscreenRequests, expected);
    }
}

TEST_F(ScreenPlacementTest, NewSessionFrameFollowsTheScreenElseTheSavedPositionOfTheFirstTab) {
    ScreenPlacement p = placement();
    // The third argument tells how many tabs the window has already. A given screen wins over the
    // saved position, so no restore is noted.
    await(p.setNewConnectWindowFrame(kWindow, kPeer, 0, WindowType::RemoteDesktop, 1, ScreenRect{0, 0, 1920, 1080}));
    EXPECT_EQ(framesSet(), (std::vector{QRectF(30, 30, 600, 400)}));
    EXPECT_TRUE(positions.restores.empty());

    await(p.setNewConnectWindowFrame(kWindow, kPeer, 1, WindowType::RemoteDesktop, 1, std::nullopt));
    EXPECT_TRUE(positions.restores.empty());  // a second tab leaves the window where it is

    // A first tab without a screen falls back to the saved position, asked for with the same
    // window type, peer and display.
    await(p.setNewConnectWindowFrame(kWindow, kPeer, 0, WindowType::ViewCamera, 2, std::nullopt));
    EXPECT_EQ(positions.restores,
              (std::vector<RecordingPositions::Restore>{{WindowType::ViewCamera, kWindow, kPeer, 2}}));
}

TEST_F(ScreenPlacementTest, ScreenListsFromTheCoreOrTheMainWindowKeepWhatWasRead) {
    struct Case {
        const char *why;
        bool wayland;
        std::string coreDisplays;
        Json mainReply;
        std::vector<ScreenRect> screens;
        const char *log;
    };
    // The core gives a corner and a size, the result holds edges: x -1920 with width 1920 becomes
    // left -1920 and right 0. A broken second entry keeps the first and drops the valid third. The
    // main window sends edges already, as JSON text in a string.
    const Case cases[] = {
        {"two core displays in order", false, R"([{"x":-1920,"y":0,"w":1920,"h":1080},{"x":0,"y":0,"w":2560,"h":1440}])", nullptr,
         {{-1920, 0, 0, 1080}, {0, 0, 2560, 1440}}, nullptr},
        {"a broken entry ends the list", false, R"([{"x":0,"y":0,"w":100,"h":100},{"x":"a"},{"x":5,"y":0,"w":1,"h":1}])", nullptr,
         {{0, 0, 100, 100}}, "Failed to parse displays: "},
        {"an empty core answer", false, "", nullptr, {}, nullptr},
        {"under Wayland the main window lists them", true, "", Json(R"([{"frame":{"l":0,"t":0,"r":1920,"b":1080}}])"),
         {{0, 0, 1920, 1080}}, nullptr},
        {"an unreadable main window answer", true, "", Json("not json"), {}, "Failed to parse screenList: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // A new capture for each case, so a message from an earlier one cannot satisfy this one.
        LogCapture log;
        // Decides the source: true sends the question to the main window, false to the core's own
        // list.
        core::control::setReply("main_current_is_wayland", core::control::Reply::ofValue(c.wayland));
        core::control::setReply("main_get_displays", core::control::Reply::ofValue(c.coreDisplays));
        mainReply.result = c.mainReply;
        mainCalls.clear();
        ScreenPlacement p = placement();
        const QList<ScreenRect> got = await(p.getScreenRectList());
        EXPECT_EQ(std::vector<ScreenRect>(got.begin(), got.end()), c.screens);
        if (c.wayland) {
            ASSERT_EQ(mainCalls.size(), 1u);
            EXPECT_EQ(mainCalls[0].method, QStringLiteral("get_screen_list"));
        }
        // Cases without a message check nothing about the log.
        if (c.log) {
            EXPECT_TRUE(log.has(QString::fromLatin1(c.log)));
        }
    }
}

TEST_F(ScreenPlacementTest, ScreenRectOfWindowArguments) {
    // Whole and fractional edges may be mixed. A null, a missing key and a single edge of the
    // wrong type all give no screen, not a partly filled one.
    EXPECT_EQ(parseParamScreenRect(Json::parse(R"({"screen_rect":{"l":1,"t":2,"r":3.5,"b":4}})")), (ScreenRect{1, 2, 3.5, 4}));
    EXPECT_EQ(parseParamScreenRect(Json::parse(R"({"screen_rect":null})")), std::nullopt);
    EXPECT_EQ(parseParamScreenRect(Json::parse(R"({"id":"1"})")), std::nullopt);
    EXPECT_EQ(parseParamScreenRect(Json::parse(R"({"screen_rect":{"l":"x","t":2,"r":3,"b":4}})")), std::nullopt);
}

TEST_F(ScreenPlacementTest, OpenMonitorInNewTabOrWindowAsksTheMainWindow) {
    FFI &b = bundle();
    // The number of displays is sent along as display_count, so the peer needs its three here.
    b.ffiModel().peerInfo().setDisplays({PeerDisplay{}, PeerDisplay{}, PeerDisplay{}});
    ScreenPlacement p = placement();
    p.openMonitorInNewTabOrWindow(2, kPeer, b.ffiModel().peerInfo(), ScreenRect{1920, 0, 3840, 1080});
    // Checked without pumping the loop: the request has gone out by the time the call returns.
    ASSERT_EQ(mainCalls.size(), 1u);
    EXPECT_EQ(mainCalls[0].method, QStringLiteral("open_monitor_session"));
    // The argument is JSON text in a string and has to be parsed. With ordered_json the comparison
    // covers the order of the keys too.
    const Json sent = Json::parse(mainCalls[0].argument.get<std::string>());
    EXPECT_EQ(sent, Json::parse(R"({"window_id":3,"peer_id":"12345678","display":2,"display_count":3,"window_type":1,
                                    "screen_rect":{"l":1920.0,"t":0.0,"r":3840.0,"b":1080.0}})"));
}

TEST_F(ScreenPlacementTest, SwitchingInTheSameTabAsksForTheDisplaysAndClearsAStaleAllDisplaysImage) {
    struct Case {
        const char *why;
        int current;
        int next;
        Json asked;
        bool imageCleared;
    };
    const Case cases[] = {
        {"from all displays to one: the picture goes", -1, 1, Json::array({1}), true},
        {"from one display to another: the picture stays", 0, 1, Json::array({1}), false},
        {"to all displays: every index in order", 0, -1, Json::array({0, 1, 2}), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // Empties the call journal, so the count of 1 and index 0 below belong to this case.
        core::control::reset();
        FFI &b = bundle();
        b.ffiModel().peerInfo().setDisplays({PeerDisplay{}, PeerDisplay{}, PeerDisplay{}});
        b.ffiModel().peerInfo().currentDisplay = c.current;
        // Puts a picture in place first; without it a cleared image could not be told from one
        // that was never there.
        await(b.imageModel().update(QImage(4, 4, QImage::Format_RGBA8888)));
        openMonitorInTheSameTab(c.next, b, b.ffiModel().peerInfo());
        // The switch may go out after the function returned, so the loop is pumped until the core
        // got it.
        ASSERT_TRUE(pumpUntil([&] { return calls("session_switch_display") == 1; }));
        EXPECT_EQ(argsOf("session_switch_display")[0][2], c.asked);
        EXPECT_EQ(b.ffiModel().peerInfo().currentDisplay, c.next);
        EXPECT_EQ(!b.imageModel().image().has_value(), c.imageCleared);
    }
}

}  // namespace

namespace {

TEST_F(ScreenPlacementTest, UsingAllMyDisplaysSpreadsThePeersDisplaysOverTheLocalScreens) {
    // The answers are set before the bundle starts, because they are asked for while its peer_info
    // is handled.
    core::control::setReply("is_support_multi_ui_session", core::control::Reply::ofValue(true));
    core::control::setReply("session_get_use_all_my_displays_for_the_remote_session", core::control::Reply::ofValue("Y"));
    core::control::setReply("main_current_is_wayland", core::control::Reply::ofValue(false));
    core::control::setReply("main_get_displays",
                            core::control::Reply::ofValue(R"([{"x":0,"y":0,"w":1920,"h":1080},{"x":1920,"y":0,"w":2560,"h":1440}])"));
    ScreenPlacement p = placement();
    SessionContext ctx = context();
    // The bundle takes its context when it is built, so placement and state go in before that.
    ctx.placement = &p;
    ctx.state = &state;
    bundles.push_back(std::make_unique<FFI>(ctx));
    FFI &b = *bundles.back();
    startOn(b);
    // The session helpers use plain nlohmann::json, while Json in this file is the ordered kind.
    nlohmann::json info = peerInfo({{1920, 1080}, {1920, 1080}, {1920, 1080}});
    // The peer reports display 2 as current, so ending on display 0 shows that the spreading chose
    // it.
    info["current_display"] = "2";
    emitEvent(b, info);
    // The display switch and the window frame are checked below without more pumping, so they must
    // have happened by the time the main window is asked.
    ASSERT_TRUE(pumpUntil([&] { return !mainCalls.empty(); }));
    // Display 0 here, full screen on the first screen; the second screen gets display 1;
    // the third display has no screen of its own.
    EXPECT_EQ(argsOf("session_switch_display").back()[2], nlohmann::json::array({0}));
    EXPECT_EQ(b.ffiModel().peerInfo().currentDisplay, 0);
    EXPECT_EQ(framesSet(), (std::vector{QRectF(30, 30, 600, 400)}));
    ASSERT_EQ(mainCalls.size(), 1u);
    const Json asked = Json::parse(mainCalls[0].argument.get<std::string>());
    EXPECT_EQ(asked["display"], 1);
    // The second screen starts at 1920 and is 2560 wide, so its right edge is 4480.
    EXPECT_EQ(asked["screen_rect"], Json::parse(R"({"l":1920.0,"t":0.0,"r":4480.0,"b":1440.0})"));
}

}  // namespace
