// The window bookkeeping over a host whose windows answer at once: which window a
// session goes to, the records new windows start with, and closing at shutdown.
#include <gtest/gtest.h>

#include "app/utils/multi_window_manager.h"
#include "app/test_support/fake_window_host.h"

namespace {

using Json = nlohmann::ordered_json;

// Stands in for the store of window positions: each call finishes at once and is written down for
// the test to compare. An absent window id is kept as -1 and an absent peer as an empty string.
class FakePositions : public WindowPositionKeeper {
public:
    QCoro::Task<HostResult<void>> saveWindowPosition(WindowType type, std::optional<qint64> windowId, bool) override {
        saved.emplace_back(type, windowId.value_or(-1));
        co_return HostResult<void>();
    }
    QCoro::Task<> restoreWindowPosition(WindowType type, std::optional<qint64> windowId, std::optional<QString> peerId,
                                        std::optional<int>) override {
        restored.push_back({type, windowId.value_or(-1), peerId.value_or(QString())});
        co_return;
    }
    QCoro::Task<> flushPendingPositions() override {
        ++flushes;
        co_return;
    }
    struct Restored {
        WindowType type;
        qint64 id;
        QString peer;
    };
    std::vector<std::pair<WindowType, qint64>> saved;
    std::vector<Restored> restored;
    int flushes = 0;
};

// Each test gets a fresh manager over fake host, core and positions, with the window identity set
// from empty launch arguments. Window ids count up from 1 in order of creation, and 0 is the main
// window.
class Manager : public ::testing::Test {
protected:
    void SetUp() override { setWindowIdentity(windowIdentityFromLaunchArgs({})); }

    // Session records travel as a JSON text inside a JSON string, so they need a second parse.
    // Arguments sent as plain objects, such as the one of "set_title", are read directly; here
    // they would throw.
    Json argumentOf(const HostCall &call) const { return Json::parse(call.argument.get<std::string>()); }
    // A window that has a tab for each peer in `peers`.
    void holdsPeers(qint64 id, QStringList peers) {
        // Replaces the window's earlier handler and copies the list, so a later change of peers
        // needs another call. Methods other than "active_session" get null.
        host.handlers[id] = [peers](const QString &method, const Json &arg) -> Json {
            if (method == QLatin1String("active_session")) return peers.contains(QString::fromStdString(arg.get<std::string>()));
            return nullptr;
        };
    }

    FakeWindowHost host;
    FakeWindowCore core;
    FakePositions positions;
    // Read through the lambda below when the manager asks, so a test can change the screen after
    // the manager is built.
    std::optional<QRectF> screen;
    // Declared last, so that the fakes it is built over exist before it and are destroyed after
    // it.
    HarbinetMultiWindowManager manager{host, core, positions, {}, [this] { return screen; }};
};

TEST_F(Manager, CallGoesToTheFirstActiveWindowElseTheFirst) {
    EXPECT_TRUE(await(manager.call(WindowType::RemoteDesktop, "m", "x"))->isEmpty());
    EXPECT_TRUE(host.calls.empty()) << "no window of the kind: nothing is sent";

    await(manager.newRemoteDesktop("111", false, std::nullopt));
    // With "N" the second peer gets a window of its own; with tabs on it would join window 1.
    core.localOptions["enable-open-new-connections-in-tabs"] = "N";
    await(manager.newRemoteDesktop("222", false, std::nullopt));
    ASSERT_EQ(manager.windowIds(WindowType::RemoteDesktop), (QList<qint64>{1, 2}));

    // Window 1 stays in the list of its kind but is no longer active, so the call skips it and
    // goes to window 2.
    await(manager.unregisterActiveWindow(1));
    host.calls.clear();
    await(manager.call(WindowType::RemoteDesktop, "m", "x"));
    EXPECT_EQ(host.named("m").at(0).window, 2);

    // With no active window left, the call falls back to the first id in the list, which is 1.
    await(manager.unregisterActiveWindow(2));
    host.calls.clear();
    await(manager.call(WindowType::RemoteDesktop, "m", "x"));
    EXPECT_EQ(host.named("m").at(0).window, 1);

    host.calls.clear();
    await(manager.call(WindowType::Main, "m", "x"));
    EXPECT_EQ(host.named("m").at(0).window, 0);
}

TEST_F(Manager, WithTabsTwoPeersShareOneWindow) {
    await(manager.newRemoteDesktop("111", false, "pw"));
    await(manager.newRemoteDesktop("222", true, std::nullopt));
    EXPECT_EQ(host.created.size(), 1u);
    EXPECT_TRUE(host.named("active_session").empty()) << "one window and tabs on: nobody is asked";
    const auto tabs = host.named("new_remote_desktop");
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(tabs[0].window, 1);
    // A missing password is written as null, not left out.
    EXPECT_EQ(argumentOf(tabs[0]).dump(), R"({"type":1,"id":"222","password":null,"forceRelay":true})");
}

TEST_F(Manager, WithoutTabsAnOpenPeerIsBroughtForwardAndANewPeerReusesAHiddenWindow) {
    core.localOptions["enable-open-new-connections-in-tabs"] = "N";
    await(manager.newRemoteDesktop("111", false, std::nullopt));
    // From here on window 1 answers that it has peer 111, so the next request for that peer can
    // find it.
    holdsPeers(1, {"111"});
    host.calls.clear();

    await(manager.newRemoteDesktop("111", false, std::nullopt));
    // A true answer ends the search: no record is sent and no window is created.
    EXPECT_EQ(host.names(1), (std::vector<QString>{"active_session"}));
    EXPECT_TRUE(host.created.size() == 1u);

    await(manager.unregisterActiveWindow(1));  // its close button hid it
    // The hidden window must deny having any peer; otherwise the request would end at
    // "active_session" as above. The count of created windows is not reset by clearing the calls,
    // so it covers the whole test.
    holdsPeers(1, {});
    host.calls.clear();
    await(manager.newRemoteDesktop("333", false, std::nullopt));
    EXPECT_EQ(host.created.size(), 1u) << "the hidden window is reused";
    ASSERT_EQ(positions.restored.size(), 1u);
    EXPECT_EQ(positions.restored[0].id, 1);
    EXPECT_EQ(positions.restored[0].peer, "333");
    EXPECT_EQ(host.names(1), (std::vector<QString>{"active_session", "new_remote_desktop", "set_title"}))
        << "a remote-desktop window shows itself";
    EXPECT_EQ(host.named("set_title").at(0).argument["title"], "333 - Remote Desktop - Harbinet") << "not the last peer's";
    EXPECT_EQ(manager.activeWindows(), (QList<qint64>{1}));
    EXPECT_TRUE(manager.inactiveWindows().isEmpty());

    // Window 1 is active again and holds 333, so peer 444 finds neither its own session nor a
    // hidden window to reuse.
    holdsPeers(1, {"333"});
    await(manager.newRemoteDesktop("444", false, std::nullopt));
    EXPECT_EQ(host.created.size(), 2u) << "no hidden window left: a new one";
}

TEST_F(Manager, NewWindowIsFramedByItsIdCentredAndClampedToItsScreen) {
    struct Case {
        std::optional<QRectF> screen;
        QSizeF size;
    };
    // The default size is 1340 x 780, and a known screen can shrink it but not enlarge it. On 2560
    // x 1440 it stays as it is; on 1280 x 775 both sides are cut to the screen.
    const Case cases[] = {
        {std::nullopt, {1340, 780}},
        {QRectF(0, 0, 2560, 1440), {1340, 780}},
        {QRectF(0, 25, 1280, 775), {1280, 775}},  // would open partly off a small screen
    };
    for (const Case &c : cases) {
        // Assigning a new value clears the recorded calls while the manager's host remains the
        // same object. The next id has to be set again, because the new host starts its own count.
        host = FakeWindowHost();
        host.nextId = 3;
        screen = c.screen;
        const auto id = await(manager.newSessionWindow(WindowType::FileTransfer, "111", "{}", false));
        ASSERT_TRUE(id);
        drainPosted();
        // Showing comes last, after the frame, the place and the title are set, so the window does
        // not appear and then jump.
        EXPECT_EQ(host.names(3), (std::vector<QString>{"create", "set_frame", "center", "set_title", "show"}));
        const Json frame = host.named("set_frame").at(0).argument;
        EXPECT_EQ(QSizeF(frame["width"].get<double>(), frame["height"].get<double>()), c.size);
        EXPECT_EQ(host.named("set_title").at(0).argument["title"], "111 - File Transfer - Harbinet");
    }
}

TEST_F(Manager, WindowRecordsKeepTheirMembersInOrder) {
    await(manager.newSession(WindowType::FileTransfer, "new_file_transfer", "111", std::nullopt, true, "pw",
                              {.connToken = "tok", .initialLocalDir = "/l", .initialRemoteDir = "/r",
                               .initialRemoteSelectedName = "f", .isRDP = false, .switchUuid = "sw"}));
    // The record is compared as text, so the order of the members counts as well as their values.
    // The switch uuid is given last above but comes fifth here, and the unset relay choice is
    // written as null.
    EXPECT_EQ(host.calls.at(0).argument,
              R"({"type":2,"id":"111","password":"pw","forceRelay":null,"switch_uuid":"sw","isRDP":false,)"
              R"("isSharedPassword":true,"connToken":"tok","initialLocalDir":"/l","initialRemoteDir":"/r",)"
              R"("initialRemoteSelectedName":"f"})");

    host.calls.clear();
    await(manager.newTerminal("222", false, std::nullopt));
    // A terminal record has fewer members: the shared-password flag and the token appear as null
    // when unset, while the switch uuid, the RDP flag and the initial directories do not appear at
    // all.
    EXPECT_EQ(host.calls.at(0).argument,
              R"({"type":5,"id":"222","password":null,"forceRelay":false,"isSharedPassword":null,"connToken":null})");
}

// Tabs are on in this test, since the option is never set to "N", and still the second peer gets a
// second window.
TEST_F(Manager, TerminalsOfOnePeerAreBroughtForwardOthersGetTheirOwnWindow) {
    await(manager.newTerminal("111", false, std::nullopt));
    await(manager.newTerminal("222", false, std::nullopt));
    EXPECT_EQ(host.created.size(), 2u) << "another peer never becomes a tab";
    holdsPeers(1, {"111"});
    holdsPeers(2, {"222"});
    host.calls.clear();
    await(manager.newTerminal("111", false, std::nullopt));
    EXPECT_EQ(host.created.size(), 2u);
    // Window 2 is asked first and says no, then window 1 says yes: two questions and no new
    // window. Remote-desktop windows are asked oldest first instead.
    const auto asked = host.named("active_session");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].window, 2) << "newest first";
    EXPECT_EQ(asked[1].window, 1);
}

// A terminal window whose last tab closed is hidden and answers "active_session" false:
// the next terminal, of this peer or another, goes to it instead of a new window.
TEST_F(Manager, AHiddenTerminalWindowTakesTheNextTerminal) {
    await(manager.newTerminal("111", false, std::nullopt));
    await(manager.unregisterActiveWindow(1));  // its last tab closed, the window hid itself
    host.calls.clear();
    await(manager.newTerminal("222", true, "pw"));
    EXPECT_EQ(host.created.size(), 1u) << "the hidden window is reused";
    // Unlike a remote-desktop window, a reused terminal window is sent "show" by the manager,
    // after its record and title.
    EXPECT_EQ(host.names(1), (std::vector<QString>{"active_session", "new_terminal", "set_title", "show"}));
    EXPECT_EQ(host.named("set_title").at(0).argument["title"], "222 - Harbinet") << "named as a new window is, not for 111";
    EXPECT_EQ(host.named("new_terminal").at(0).argument,
              R"({"type":5,"id":"222","password":"pw","forceRelay":true,"isSharedPassword":null,"connToken":null})");
    // The position is restored for the peer that moves in, not for the one the window was opened
    // with.
    ASSERT_EQ(positions.restored.size(), 1u);
    EXPECT_EQ(positions.restored[0].type, WindowType::Terminal);
    EXPECT_EQ(positions.restored[0].peer, "222");
    EXPECT_EQ(manager.activeWindows(), (QList<qint64>{1}));
    EXPECT_TRUE(manager.inactiveWindows().isEmpty());

    // The window now answers for 222 and is active again, so 333 can neither be found in it nor
    // take it over.
    holdsPeers(1, {"222"});
    await(manager.newTerminal("333", false, std::nullopt));
    EXPECT_EQ(host.created.size(), 2u) << "no hidden window left: a new one";
}

TEST_F(Manager, MonitorSessionListsAllDisplaysAndPlacesItselfByItsScreenRect) {
    // Display -1 stands for all displays: with a count of 3 the record lists 0, 1 and 2. The last
    // argument is the window type, here 1 for remote desktop.
    await(manager.openMonitorSession(4, "111", -1, 3, ScreenRect{0, 0, 1920, 1080}, 1));
    drainPosted();
    const Json record = Json::parse(host.calls.at(0).argument.get<std::string>());
    EXPECT_EQ(record.dump(), R"({"type":1,"id":"111","tab_window_id":4,"display":-1,"displays":[0,1,2],)"
                             R"("screen_rect":{"l":0.0,"t":0.0,"r":1920.0,"b":1080.0}})");
    EXPECT_TRUE(host.named("set_frame").empty()) << "the window places itself from its screen_rect";

    host.calls.clear();
    // A single display is listed alone, so display 2 of 3 gives [2]. Type 3 opens a camera window,
    // which the count by type below confirms.
    await(manager.openMonitorSession(4, "111", 2, 3, std::nullopt, 3));
    EXPECT_EQ(Json::parse(host.calls.at(0).argument.get<std::string>())["displays"], Json::array({2}));
    EXPECT_EQ(manager.windowIds(WindowType::ViewCamera).size(), 1);
}

TEST_F(Manager, WithSeveralWindowsTheyAreAskedInOrderUntilOneHasThePeer) {
    core.localOptions["enable-open-new-connections-in-tabs"] = "N";
    // With tabs off the peers get windows 1, 2 and 3 in this order, so peer and window id match in
    // the checks that follow.
    for (const char *peer : {"1", "2", "3"}) await(manager.newRemoteDesktop(peer, false, std::nullopt));
    core.localOptions.clear();  // tabs again: several windows are still asked first
    holdsPeers(1, {"1"});
    holdsPeers(2, {"2"});
    holdsPeers(3, {"3"});
    host.calls.clear();
    // Window 1 says no and window 2 says yes, so the search ends before window 3.
    await(manager.newRemoteDesktop("2", false, std::nullopt));
    EXPECT_EQ(host.names(1), (std::vector<QString>{"active_session"}));
    EXPECT_EQ(host.names(2), (std::vector<QString>{"active_session"}));
    EXPECT_TRUE(host.names(3).empty()) << "window 2 had the peer";

    // These handlers replace the ones set by holdsPeers. Just window 3 says yes, and just for peer
    // "3" on display 1, so the search has to go through all three windows.
    for (qint64 id : {1, 2, 3})
        host.handlers[id] = [id](const QString &method, const Json &arg) -> Json {
            if (method != QLatin1String("active_display_session")) return nullptr;
            const Json asked = Json::parse(arg.get<std::string>());
            // An ordered_json object compares its members in order, so the question must name the
            // id before the display.
            return id == 3 && asked == Json{{"id", "3"}, {"display", 1}};
        };
    host.calls.clear();
    await(manager.openMonitorSession(3, "3", 1, 2, std::nullopt, 1));
    EXPECT_EQ(host.named("active_display_session").size(), 3u);
    EXPECT_TRUE(host.created.size() == 3u) << "window 3 shows that display already";
}

TEST_F(Manager, OnlyRemoteAndCameraTabsMove) {
    // A file-transfer tab is refused before anything reaches the host.
    await(manager.moveTabToNewWindow(1, "111", "uuid", WindowType::FileTransfer));
    EXPECT_TRUE(host.calls.empty());
    await(manager.moveTabToNewWindow(1, "111", "uuid", WindowType::RemoteDesktop));
    // The new window's record names the window the tab comes from and the session it carries, so
    // the session can be taken over.
    EXPECT_EQ(host.calls.at(0).argument, R"({"type":1,"id":"111","tab_window_id":1,"session_id":"uuid"})");
}

TEST_F(Manager, ClosingAllSavesOnlyTheLastTerminalAndFlushes) {
    // The terminals become windows 1, 2 and 3, and the file transfer below becomes window 4.
    for (const char *peer : {"1", "2", "3"}) await(manager.newTerminal(peer, false, std::nullopt));
    await(manager.newFileTransfer("9", {}));
    host.calls.clear();
    await(manager.closeAllSubWindows());
    // File transfer is handled before the terminals. Of the three terminals just window 3, the
    // newest, has its position saved, though all four windows are closed.
    EXPECT_EQ(positions.saved, (std::vector<std::pair<WindowType, qint64>>{{WindowType::FileTransfer, 4},
                                                                           {WindowType::Terminal, 3}}));
    EXPECT_EQ(host.named("close").size(), 4u);
    EXPECT_TRUE(manager.activeWindows().isEmpty());
    EXPECT_TRUE(manager.windowIds(WindowType::Terminal).isEmpty());
    EXPECT_EQ(positions.flushes, 1) << "saves waiting for their debounce would die with the process";
}

TEST_F(Manager, AFailedCloseStopsOnlyItsKind) {
    await(manager.newTerminal("1", false, std::nullopt));
    await(manager.newFileTransfer("9", {}));
    // Makes "close" fail for both windows; the host still records the attempts, which the count at
    // the end relies on.
    host.failing = {"close"};
    await(manager.closeAllSubWindows());
    // A kind's ids are dropped when its windows have closed, so after a failure both lists still
    // hold theirs.
    EXPECT_EQ(manager.windowIds(WindowType::Terminal), (QList<qint64>{1})) << "its list keeps its ids";
    EXPECT_EQ(manager.windowIds(WindowType::FileTransfer), (QList<qint64>{2}));
    EXPECT_EQ(host.named("close").size(), 2u) << "the other kind still tried";
}

TEST_F(Manager, ListenersSeeEveryChangeAndTheMainWindowNeverGoesInactive) {
    std::vector<QList<qint64>> seen;
    // The listener captures a local by reference, so no window may be registered or unregistered
    // after the test body ends, although the manager lives a little longer.
    manager.addActiveWindowListener([&]() -> QCoro::Task<> {
        seen.push_back(manager.activeWindows());
        co_return;
    });
    await(manager.registerActiveWindow(0));
    await(manager.registerActiveWindow(5));
    await(manager.unregisterActiveWindow(0));
    await(manager.unregisterActiveWindow(5));
    // The listener runs after the change, so it reads the new list: two registrations give {0} and
    // {0, 5}, two removals give {5} and an empty list.
    EXPECT_EQ(seen, (std::vector<QList<qint64>>{{0}, {0, 5}, {5}, {}}));
    // Window 0 left the active list without entering this one; it must not be offered for reuse as
    // a hidden session window.
    EXPECT_EQ(manager.inactiveWindows(), (QList<qint64>{5}));
}

TEST_F(Manager, OtherRemoteWindowCoordsLeaveOutTheAskerAndHiddenWindows) {
    core.localOptions["enable-open-new-connections-in-tabs"] = "N";
    for (const char *peer : {"1", "2", "3"}) await(manager.newRemoteDesktop(peer, false, std::nullopt));
    // Each window answers with its own id, so the result tells which windows were asked.
    for (qint64 id : {1, 2, 3})
        host.handlers[id] = [id](const QString &method, const Json &) -> Json {
            return method == QLatin1String("remote_window_coords") ? Json(std::to_string(id)) : Json(false);
        };
    await(manager.unregisterActiveWindow(3));
    // Window 1 is the asker and window 3 is no longer active, which leaves window 2.
    EXPECT_EQ(*await(manager.getOtherRemoteWindowCoords(1)), (QList<QString>{"2"}));
}

TEST_F(Manager, OtherRemoteWindowCoordsKeepTheAnswersOfTheWindowsThatAnswer) {
    core.localOptions["enable-open-new-connections-in-tabs"] = "N";
    for (const char *peer : {"1", "2", "3"}) await(manager.newRemoteDesktop(peer, false, std::nullopt));
    for (qint64 id : {1, 2, 3})
        host.handlers[id] = [id](const QString &, const Json &) -> Json { return Json(std::to_string(id)); };
    host.failingWindows = {2};  // one window that fails must not empty the list
    // The asker is the main window, 0, which is not a remote-desktop window, so none of the three
    // is left out for asking.
    const auto coords = await(manager.getOtherRemoteWindowCoords(0));
    // Stops the test here on failure, because the next line reads the value.
    ASSERT_TRUE(coords.has_value());
    EXPECT_EQ(*coords, (QList<QString>{"1", "3"}));
}

TEST_F(Manager, CoordsFromMainAreDecodedOrTheWholeCallFails) {
    // The reply has to be a string that holds a JSON list, and the elements of that list have to
    // be JSON texts themselves. An empty list is a valid answer with no windows in it; a null
    // reply is a failure, not an empty list.
    struct Case {
        Json reply;
        bool ok;
    };
    const Case cases[] = {
        {R"(["{\"windowRect\":[1]}"])", true},
        {"[]", true},
        {"[1]", false},       // an element that is not a JSON text
        {"not json", false},
        {nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply.dump());
        // Window 0 is the one asked. The handler refers to the current case, so it is set anew in
        // each round.
        host.handlers[0] = [&](const QString &, const Json &) { return c.reply; };
        const auto got = await(manager.getOtherRemoteWindowCoordsFromMain());
        EXPECT_EQ(got.has_value(), c.ok);
    }
}

}  // namespace
