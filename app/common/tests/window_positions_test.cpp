// Window frames saved through a debounce the test drives by hand, and restored against
// the screens that exist now.
#include <gtest/gtest.h>

#include "app/common/window_positions.h"
#include "app/test_support/fake_ui_timers.h"
#include "app/test_support/fake_window_host.h"

namespace {

using Json = nlohmann::ordered_json;

// The fields come out in a fixed order and integral sizes as 1280.0, so the text can be compared
// exactly. Reading is looser about absent values and strict about types: a missing or null field
// is accepted, but one field of the wrong type refuses the whole record.
TEST(LastWindowPosition, ReadsWhatItWritesAndRefusesOtherShapes) {
    const LastWindowPosition full{1280, 720, 10.5, -20, true, false};
    EXPECT_EQ(full.toString(),
              R"({"width":1280.0,"height":720.0,"offsetWidth":10.5,"offsetHeight":-20.0,"isMaximized":true,"isFullscreen":false})");
    EXPECT_EQ(LastWindowPosition::loadFromString(full.toString()), full);

    struct Case {
        const char *text;
        bool readable;
    };
    const Case cases[] = {
        {R"({"width":1280,"height":720})", true},  // integral numbers are numbers too
        {R"({"width":null,"isMaximized":null})", true},
        {"{}", true},
        {"", false},
        {"not json", false},
        {"[1]", false},
        {R"({"width":"1280"})", false},
        {R"({"isFullscreen":1})", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LastWindowPosition::loadFromString(c.text).has_value(), c.readable);
    }
    // 1280 without a decimal point is read as the double 1280.0, and the fields left out do not
    // stop it.
    EXPECT_EQ(LastWindowPosition::loadFromString(R"({"width":1280})")->width, 1280.0);
}

// Gives each test one WindowPositions on a fake host, core and clock. Time moves only through
// timers.advance(), frames are set by window id with 0 for the main window, and whatever is stored
// or sent can be read back from the fakes.
class Positions : public ::testing::Test {
protected:
    // The window identity outlives a single test, and one test below turns it into window 4, so
    // each test starts again as a launch without arguments.
    void SetUp() override { setWindowIdentity(windowIdentityFromLaunchArgs({})); }

    // Keeps the order of the writes and repeats the equal ones, so the size tells how often a key
    // was written.
    std::vector<QString> writesOf(const QString &key) const {
        std::vector<QString> out;
        for (const auto &[k, v] : core.uiWrites)
            if (k == key) out.push_back(v);
        return out;
    }
    // Puts the record in place directly, so it does not show up among the uiWrites that the tests
    // count.
    void store(const QString &key, const LastWindowPosition &pos) { core.uiOptions[key] = pos.toString(); }

    FakeWindowHost host;
    FakeWindowCore core;
    FakeUiTimers timers;
    bool fullscreen = false;
    std::vector<bool> fullscreenRequests;
    // One screen of 1920 by 1080 whose second rectangle starts 25 lower. A record at y 0 lies
    // inside the first rectangle but above the second, and the restore test expects it to be
    // refused.
    QList<ScreenInfo> screens{{QRectF(0, 0, 1920, 1080), QRectF(0, 25, 1920, 1055), 2}};
    // Declared last because it takes references to the fakes and its callbacks read the members
    // above, which must exist before it and be destroyed after it.
    WindowPositions positions{host, core, timers,
                              {[this] { return fullscreen; }, [this](bool on) { fullscreenRequests.push_back(on); },
                               [this] { return screens; }}};
};

TEST_F(Positions, MovesWithinASecondWriteOnceAndCloseWritesAtOnce) {
    host.frames[0] = QRectF(100, 100, 1000, 700);
    await(positions.saveWindowPosition(WindowType::Main, std::nullopt));
    // The second save comes at 500 ms and starts the wait again: nothing is written up to 1499 ms,
    // and at 1500 ms a single write carries the later frame with x 120.
    timers.advance(500);
    host.frames[0] = QRectF(120, 100, 1000, 700);
    await(positions.saveWindowPosition(WindowType::Main, std::nullopt));
    timers.advance(999);
    EXPECT_TRUE(writesOf("wm_Main").empty());
    timers.advance(1);
    ASSERT_EQ(writesOf("wm_Main").size(), 1u);
    EXPECT_EQ(LastWindowPosition::loadFromString(writesOf("wm_Main")[0])->offsetWidth, 120.0);

    // The frame is still the one last written, so even after the full wait there is nothing new to
    // store.
    await(positions.saveWindowPosition(WindowType::Main, std::nullopt));
    timers.advance(5000);
    EXPECT_EQ(writesOf("wm_Main").size(), 1u) << "the same frame is not written again";

    host.frames[0] = QRectF(300, 100, 1000, 700);
    await(positions.saveWindowPosition(WindowType::Main, std::nullopt));
    // The last argument asks for the write now. It also has to drop the wait started one line
    // earlier, or the same frame would come a second time.
    await(positions.saveWindowPosition(WindowType::Main, std::nullopt, true));
    EXPECT_EQ(writesOf("wm_Main").size(), 2u) << "closing writes at once";
    timers.advance(5000);
    EXPECT_EQ(writesOf("wm_Main").size(), 2u) << "and the pending write is gone";
}

// Each window has its own waiting write; with a shared one, the terminal's save would cancel that
// of the file transfer window.
TEST_F(Positions, WindowsDoNotReplaceEachOthersPendingWriteAndShutdownFlushesThem) {
    host.frames[1] = QRectF(10, 10, 900, 600);
    host.frames[2] = QRectF(40, 40, 900, 600);
    await(positions.saveWindowPosition(WindowType::FileTransfer, 1));
    await(positions.saveWindowPosition(WindowType::Terminal, 2));
    // Writes both records without any time passing. The advance below shows that no timer is left
    // to write them again.
    await(positions.flushPendingPositions());
    EXPECT_EQ(writesOf("wm_FileTransfer").size(), 1u);
    EXPECT_EQ(writesOf("wm_Terminal").size(), 1u);
    timers.advance(5000);
    EXPECT_EQ(core.uiWrites.size(), 2u);
}

TEST_F(Positions, AMaximizedWindowKeepsItsStoredNormalFrame) {
    // The normal frame to be kept. The host reports the full screen size for window 3, and storing
    // that would leave no smaller frame to return to after maximizing ends.
    store("wm_RemoteDesktop", {1000, 600, 50, 60, false, false});
    host.maximized = {3};
    host.frames[3] = QRectF(0, 0, 1920, 1080);
    // The window answers with the peers it shows, and the record is saved for each of them beside
    // the one for the window kind.
    host.handlers[3] = [](const QString &method, const Json &) -> Json {
        return method == QLatin1String("get_remote_list") ? Json("111,222") : Json();
    };
    core.peerOptions["111/wm_RemoteDesktop"] = LastWindowPosition{800, 500, 5, 6, false, false}.toString();
    await(positions.saveWindowPosition(WindowType::RemoteDesktop, 3, true));
    EXPECT_EQ(core.uiOptions["wm_RemoteDesktop"], (LastWindowPosition{1000, 600, 50, 60, true, false}.toString()));
    EXPECT_EQ(core.peerOptions["111/wm_RemoteDesktop"], (LastWindowPosition{800, 500, 5, 6, true, false}.toString()))
        << "a peer keeps its own frame";
    // Peer 222 had no record, so it receives the kind's normal frame with the maximized mark.
    EXPECT_EQ(core.peerOptions["222/wm_RemoteDesktop"], (LastWindowPosition{1000, 600, 50, 60, true, false}.toString()));
}

// Without an id there is no window to ask, and without a frame nothing to store. The second save
// asks for an immediate write and still must leave the options untouched.
TEST_F(Positions, ASessionWindowWithoutAnIdOrAFrameIsNotSaved) {
    await(positions.saveWindowPosition(WindowType::Terminal, std::nullopt));
    host.failing = {"get_frame"};
    await(positions.saveWindowPosition(WindowType::Terminal, 2, true));
    EXPECT_TRUE(core.uiWrites.empty());
}

TEST_F(Positions, RestoreFitsTheRecordToTheScreensAndCascades) {
    struct Case {
        const char *why;
        LastWindowPosition stored;
        std::optional<qint64> windowId;
        std::optional<int> display;
        std::optional<QRectF> frame;  // none: centred
    };
    // Each window id shifts the kind's record by 30 and so does each display: window 2 with
    // display 1 gives 100 + 2 * 30 + 30 = 190. Width and height are judged separately, so 0.5 by
    // 600 becomes 1280 by 600, while an offset that is missing or off the screens centres the
    // window.
    const Case cases[] = {
        {"fits", {1000, 600, 100, 100, false, false}, 1, {}, QRectF(130, 130, 1000, 600)},
        {"too narrow", {0.5, 600, 100, 100, false, false}, 0, {}, QRectF(100, 100, 1280, 600)},
        {"too wide and too tall", {7000, 10000, 100, 100, false, false}, 0, {}, QRectF(100, 100, 1280, 720)},
        {"beyond the screens", {1000, 600, 5000, 100, false, false}, 0, {}, std::nullopt},
        {"above the screens", {1000, 600, 100, 0, false, false}, 0, {}, std::nullopt},
        {"no offset", {1000, 600, std::nullopt, 100, false, false}, 0, {}, std::nullopt},
        {"kind's record for window 2", {1000, 600, 100, 100, false, false}, 2, {}, QRectF(160, 160, 1000, 600)},
        {"and display 1", {1000, 600, 100, 100, false, false}, 2, 1, QRectF(190, 190, 1000, 600)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // All cases share one fixture, so the calls of the case before must go first.
        host.calls.clear();
        store("wm_RemoteDesktop", c.stored);
        await(positions.restoreWindowPosition(WindowType::RemoteDesktop, c.windowId, std::nullopt, c.display));
        // Centring has to be the only call; a set_frame beside it would move the window twice.
        if (!c.frame) {
            EXPECT_EQ(host.names(*c.windowId), (std::vector<QString>{"center"}));
            continue;
        }
        ASSERT_EQ(host.named("set_frame").size(), 1u);
        const Json f = host.named("set_frame")[0].argument;
        EXPECT_EQ(QRectF(f["left"].get<double>(), f["top"].get<double>(), f["width"].get<double>(), f["height"].get<double>()),
                  *c.frame);
    }
}

TEST_F(Positions, APeersOwnRecordDoesNotCascade) {
    store("wm_RemoteDesktop", {1000, 600, 100, 100, false, false});
    // Differs from the kind's record in each number, so a left edge of 300 shows both that the
    // peer's record won and that window 2 added no shift of 60.
    core.peerOptions["111/wm_RemoteDesktop"] = LastWindowPosition{900, 500, 300, 300, false, false}.toString();
    await(positions.restoreWindowPosition(WindowType::RemoteDesktop, 2, "111"));
    EXPECT_EQ(host.named("set_frame").at(0).argument["left"], 300.0);
}

TEST_F(Positions, FullscreenAndMaximizedComeBackLater) {
    // The last flag is fullscreen. The test still runs as the main window here, so window 4 is
    // reached through the host.
    store("wm_ViewCamera", {1000, 600, 100, 100, false, true});
    await(positions.restoreWindowPosition(WindowType::ViewCamera, 4));
    EXPECT_TRUE(host.named("set_frame").empty()) << "a fullscreen window keeps its frame";
    timers.advance(299);
    EXPECT_TRUE(host.named("set_fullscreen").empty());
    timers.advance(1);
    ASSERT_EQ(host.named("set_fullscreen").size(), 1u);
    EXPECT_EQ(host.named("set_fullscreen")[0].argument, "true");

    // From here the test runs as window 4 itself, and restoring window 4 must use the fullscreen
    // callback instead of a host call.
    setWindowIdentity(windowIdentityFromLaunchArgs({"multi_window", "4", R"({"type":3})"}));
    await(positions.restoreWindowPosition(WindowType::ViewCamera, 4));
    timers.advance(300);
    EXPECT_EQ(fullscreenRequests, std::vector<bool>{true}) << "its own window goes fullscreen directly";

    // Window 5 is another window again, so the host is used. It gets its normal frame at once and
    // is maximized 300 ms later, which leaves that frame to return to.
    store("wm_Terminal", {1000, 600, 100, 100, true, false});
    await(positions.restoreWindowPosition(WindowType::Terminal, 5));
    EXPECT_EQ(host.names(5), (std::vector<QString>{"set_frame"}));
    timers.advance(300);
    EXPECT_EQ(host.names(5), (std::vector<QString>{"set_frame", "maximize"}));
}

TEST_F(Positions, RestoringDoesNothingWhenSwitchedOffOrWithoutARecord) {
    await(positions.restoreWindowPosition(WindowType::Main));
    EXPECT_TRUE(host.calls.empty()) << "the window keeps the frame it was created with";
    store("wm_Main", {1000, 600, 100, 100, false, false});
    // The record just stored could be restored, so only the switch can be what stops it.
    core.restoreDisabled = "1";
    await(positions.restoreWindowPosition(WindowType::Main));
    EXPECT_TRUE(host.calls.empty());
    core.uiOptions["wm_Terminal"] = R"({"width":"wide"})";
    // Restoring is switched on again, so the last check depends on the record alone.
    core.restoreDisabled.clear();
    await(positions.restoreWindowPosition(WindowType::Terminal, 3));
    EXPECT_TRUE(host.calls.empty()) << "an unreadable record counts as none";
}

TEST_F(Positions, IncomingOnlyBuildsKeepTheirOwnKeysAndTheMainWindowsSize) {
    core.incomingOnly = true;
    EXPECT_EQ(windowFrameKey(core, WindowType::Main), "wm_incoming_Main");
    store("wm_incoming_Main", {1000, 600, 100, 100, false, false});
    // The size the window has now. Restoring takes the position from the record but must keep this
    // width of 400, which is why get_frame comes before set_frame.
    host.frames[0] = QRectF(0, 0, 400, 500);
    await(positions.restoreWindowPosition(WindowType::Main));
    EXPECT_EQ(host.names(0), (std::vector<QString>{"get_frame", "set_frame"}));
    EXPECT_EQ(host.named("set_frame")[0].argument["width"], 400.0) << "only moved, not resized";
    core.incomingOnly = false;
    core.outgoingOnly = true;
    EXPECT_EQ(windowFramePrefix(core), "wm_outgoing_");
}

}  // namespace
