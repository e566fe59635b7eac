/*
 * Drives the object that keeps the displays streamed by each session in step with the panes of a
 * split layout. The fixture plays its surroundings: a layout, the open tabs, a map from peer to
 * bundle, a queue for work put off to the end of a frame, and a record of who may send pointer
 * input. A test connects peers, arranges panes, then synchronises directly or through the queue,
 * and reads the result from the session_switch_display calls and the lease. While a lease lives,
 * it holds the home display and the displays the panes asked for; when it ends, the session goes
 * back to its own view.
 */
#include "app/models/session/tests/session_fixture.h"

#include "app/models/session/remote_session_sync.h"

namespace {

using Json = nlohmann::json;

RemotePaneTarget t(const QString &peer, int display) { return {peer.toStdString(), display}; }

class RemoteSessionSyncTest : public SessionFixture {
protected:
    // The base fixture comes first here and last in TearDown, because the sync works on sessions
    // which the base owns.
    void SetUp() override {
        SessionFixture::SetUp();
        sync = makeSync();
    }
    // The callbacks read the fixture's members when they are called, so a test can change tabs or
    // registered between two synchronisations. A peer without a registered bundle yields nullptr.
    std::unique_ptr<RemoteSessionSync> makeSync() {
        return std::make_unique<RemoteSessionSync>(RemoteSessionSyncDeps{
            .layout = &layout,
            .tabPeers = [this] { return tabs; },
            .sessionOf = [this](const QString &peer) { return registered.contains(peer) ? registered[peer] : nullptr; },
            .afterFrame = [this](std::function<void()> step) { frameEnd.push_back(std::move(step)); },
            .setPointerEnabled = [this](FFI &b, bool on) { pointerEnabled[&b] = on; },
        });
    }
    void TearDown() override {
        // Ending the sync still reaches into its sessions, to lift filters and return the pointer,
        // so it goes before the base fixture is torn down.
        sync.reset();
        SessionFixture::TearDown();
    }

    // A session of the peer on the stand-in that took a peer_info with that many displays.
    FFI &connected(const QString &peer, int displays, bool multiUi = true, int current = 0) {
        // Set before the session starts, so that the answer is in place whenever the session or
        // the sync asks for it.
        core::control::setReply("is_support_multi_ui_session", core::control::Reply::ofValue(multiUi));
        FFI &b = bundle();
        startOn(b, {}, peer);
        Json info = peerInfo(std::vector<std::pair<int, int>>(displays, {1920, 1080}));
        info["current_display"] = std::to_string(current);
        send(b, info);
        // Overwrites an earlier bundle of the same peer, which is how a test replaces a session
        // while its tab stays open.
        registered[peer] = &b;
        if (!tabs.contains(peer)) tabs << peer;
        return b;
    }
    void endFrame() {
        // The queue is emptied before the steps run. A step that schedules another puts it into
        // the next frame and does not disturb this loop.
        auto steps = std::move(frameEnd);
        frameEnd.clear();
        for (auto &step : steps) step();
    }
    // The displays of every session_switch_display so far.
    static std::vector<Json> switches() {
        // The list is cumulative and includes switches from connecting, so tests look at the last
        // entry or compare with a count taken earlier.
        std::vector<Json> out;
        for (const Json &a : argsOf("session_switch_display")) out.push_back(a[2]);
        return out;
    }
    void split(RemoteLayoutMode mode, const std::vector<RemotePaneTarget> &targets) {
        layout.setMode(mode);
        layout.arrange(targets);
    }

    RemoteLayoutModel layout;
    QStringList tabs;
    std::map<QString, FFI *> registered;
    std::vector<std::function<void()>> frameEnd;
    std::map<FFI *, bool> pointerEnabled;
    std::unique_ptr<RemoteSessionSync> sync;
};

TEST_F(RemoteSessionSyncTest, PanesOfTwoDisplaysStreamThemWithTheHomeDisplayOnceAFrame) {
    FFI &b = connected(kPeer, 3);
    split(RemoteLayoutMode::sideBySide, {t(kPeer, 1), t(kPeer, 2)});
    const std::size_t before = switches().size();
    sync->scheduleSync();
    sync->scheduleSync();
    sync->sessionsChanged();
    ASSERT_EQ(frameEnd.size(), 1u);  // several requests in one frame: one synchronisation
    endFrame();
    ASSERT_EQ(switches().size(), before + 1);
    // The panes show 1 and 2; 0 is the home display the session came with.
    EXPECT_EQ(switches().back(), Json::array({0, 1, 2}));
    EXPECT_EQ(b.textureModel().leasedDisplays(), (std::set<int>{0, 1, 2}));
    // With several displays streamed the session counts as showing all of them, which is -1.
    EXPECT_EQ(b.ffiModel().peerInfo().currentDisplay, -1);
    EXPECT_FALSE(pointerEnabled[&b]);  // only the panes send pointer input in a split

    // Nothing new to stream: the core is not asked again.
    sync->syncSessions();
    EXPECT_EQ(switches().size(), before + 1);
}

TEST_F(RemoteSessionSyncTest, DisplaysOnceAskedForStayAskedForWhileTheLeaseLives) {
    FFI &b = connected(kPeer, 4);
    split(RemoteLayoutMode::sideBySide, {t(kPeer, 2)});
    sync->syncSessions();
    EXPECT_EQ(switches().back(), Json::array({0, 2}));
    // Pane 0 moves from display 2 to 1. No pane shows 2 any more, yet it stays in the request,
    // while display 3, which nobody asked for, stays out.
    layout.assign(0, t(kPeer, 1));
    sync->syncSessions();
    EXPECT_EQ(switches().back(), Json::array({0, 1, 2}));
    EXPECT_EQ(b.textureModel().leasedDisplays(), (std::set<int>{0, 1, 2}));
}

TEST_F(RemoteSessionSyncTest, AChangedDisplayCountMakesThePeersPanesStaleAndStreamsNothingNew) {
    FFI &b = connected(kPeer, 2);
    split(RemoteLayoutMode::quad, {t(kPeer, 0), t(kPeer, 1)});
    sync->syncSessions();
    const std::size_t before = switches().size();
    int rebuilds = 0;
    QObject::connect(sync.get(), &RemoteSessionSync::rebuildNeeded, [&rebuilds] { ++rebuilds; });

    Json three = Json::array();
    // Three displays side by side, at x 0, 1920 and 3840. The list travels as dumped text, not as
    // a nested array.
    for (int i = 0; i < 3; ++i) three.push_back({{"x", 1920 * i}, {"y", 0}, {"width", 1920}, {"height", 1080}});
    send(b, {{"name", "sync_peer_info"}, {"displays", three.dump()}});
    ASSERT_FALSE(frameEnd.empty());  // the session's change asked for a synchronisation
    endFrame();
    EXPECT_TRUE(sync->isStale(t(kPeer, 0)));
    EXPECT_TRUE(sync->isStale(t(kPeer, 1)));
    EXPECT_EQ(sync->displayCounts().at(kPeer), 3);
    // At least one; how often the rebuild is signalled is left open.
    EXPECT_GE(rebuilds, 1);
    EXPECT_EQ(switches().size(), before);

    // Choosing a display again clears its pane's stale state and streams it.
    sync->clearStale(t(kPeer, 2));
    layout.assign(1, t(kPeer, 2));
    sync->syncSessions();
    EXPECT_EQ(switches().back(), Json::array({0, 1, 2}));  // 1 was asked for before
}

TEST_F(RemoteSessionSyncTest, SingleViewRestoresEveryLeaseToItsHomeDisplay) {
    struct Case {
        const char *why;
        int home;
        std::vector<RemotePaneTarget> panes;
        Json leased;
        Json restored;
        int currentAfter;
    };
    // Home 1 with a pane on 2 leases {1,2} and goes back to [1]. Home -1 stands for every display,
    // so a pane on 1 still leases all three, and the restore asks for all three again.
    const Case cases[] = {
        {"a session that showed display 1", 1, {t(kPeer, 2)}, Json::array({1, 2}), Json::array({1}), 1},
        {"a session that showed all displays", -1, {t(kPeer, 1)}, Json::array({0, 1, 2}), Json::array({0, 1, 2}), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // A new window each time.
        tabs.clear();
        registered.clear();
        layout.setMode(RemoteLayoutMode::single);
        // The new object is built before the assignment destroys the old one. By then tabs and
        // registered are empty and the layout is single, so neither finds anything of the previous
        // case.
        sync = makeSync();
        FFI &b = connected(kPeer, 3, true, c.home);
        split(RemoteLayoutMode::sideBySide, c.panes);
        sync->syncSessions();
        EXPECT_EQ(switches().back(), c.leased);
        layout.setMode(RemoteLayoutMode::single);
        sync->syncSessions();
        EXPECT_EQ(switches().back(), c.restored);
        EXPECT_EQ(b.ffiModel().peerInfo().currentDisplay, c.currentAfter);
        // No filter at all, which differs from an empty set of displays.
        EXPECT_EQ(b.textureModel().leasedDisplays(), std::nullopt);
        EXPECT_EQ(sync->lease(kPeer), nullptr);
        EXPECT_TRUE(pointerEnabled[&b]);
    }
}

TEST_F(RemoteSessionSyncTest, APeerWithoutSeveralDisplaysPerSessionIsNeverAskedForMore) {
    connected(kPeer, 3, false);
    split(RemoteLayoutMode::sideBySide, {t(kPeer, 1), t(kPeer, 2)});
    // Taken after connecting, so just the switches caused by the split would count.
    const std::size_t before = switches().size();
    sync->syncSessions();
    EXPECT_EQ(switches().size(), before);
}

TEST_F(RemoteSessionSyncTest, ReplacedSessionsAndClosedTabsAreForgotten) {
    FFI &first = connected(kPeer, 3);
    split(RemoteLayoutMode::sideBySide, {t(kPeer, 1)});
    sync->syncSessions();
    ASSERT_NE(sync->lease(kPeer), nullptr);
    const std::size_t before = switches().size();

    // The tab's page made a new bundle under the same peer: the old lease goes unrestored.
    FFI &second = connected(kPeer, 3);
    sync->syncSessions();
    EXPECT_EQ(sync->sessions().at(kPeer).data(), &second);
    ASSERT_NE(sync->lease(kPeer), nullptr);
    EXPECT_EQ(sync->lease(kPeer)->session(), &second);
    // Display 0 is the old bundle's home, so a restore would show up as [0]. The new lease asks
    // for [0,1] and passes.
    for (std::size_t i = before; i < switches().size(); ++i) EXPECT_NE(switches()[i], Json::array({0})) << "a restore of the old bundle";
    EXPECT_NE(&first, &second);

    // The tab closed: its panes empty and the session is no longer watched.
    tabs.clear();
    // The bundle is still registered; the missing tab alone makes the sync drop it.
    sync->syncSessions();
    EXPECT_TRUE(layout.visibleTargets().empty());
    EXPECT_TRUE(sync->sessions().empty());
    EXPECT_EQ(sync->lease(kPeer), nullptr);
}

TEST_F(RemoteSessionSyncTest, WindowTransferRestoresTheFirstPanesDisplayAndEmptiesThePeersPanes) {
    FFI &b = connected(kPeer, 3);
    split(RemoteLayoutMode::quad, {t(kPeer, 2)});
    layout.assign(3, t(kPeer, 0));
    sync->syncSessions();
    sync->prepareForWindowTransfer(kPeer);
    // The pane order decides, not the home display: pane 0 shows display 2 and pane 3 shows
    // display 0, so the session moves on with 2.
    EXPECT_EQ(switches().back(), Json::array({2}));
    EXPECT_EQ(b.ffiModel().peerInfo().currentDisplay, 2);
    EXPECT_TRUE(layout.visibleTargets().empty());
    EXPECT_EQ(sync->lease(kPeer), nullptr);
}

TEST_F(RemoteSessionSyncTest, TheWorkspacesEndGivesThePagesTheirPointerAndLiftsTheFilters) {
    FFI &b = connected(kPeer, 3);
    split(RemoteLayoutMode::sideBySide, {t(kPeer, 1)});
    sync->syncSessions();
    sync->scheduleSync();
    sync.reset();
    EXPECT_TRUE(pointerEnabled[&b]);
    EXPECT_EQ(b.textureModel().leasedDisplays(), std::nullopt);
    // The queued step outlives the object that queued it, so it must notice that and not touch it.
    endFrame();  // the synchronisation queued before the end does nothing
}

}  // namespace
