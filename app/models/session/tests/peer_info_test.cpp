/*
 * Checks how a session's model turns a peer's description and the later display events into
 * display state, calls to the core, message boxes and log lines. Most tests start a bundle, send
 * it a JSON event through the stream, then read the peer record, the shared current-display state
 * and the arguments the faked core recorded. The core's replies have to be set before the event
 * that makes the model ask for them. Many tests loop over a table of cases in one body, so they
 * reset the core's records or count from a baseline to keep one case out of the next.
 */
#include "app/models/session/tests/session_fixture.h"

#include "app/models/state_model.h"
#include "app/test_support/fake_shell_core.h"
#include "app/test_support/log_capture.h"

#include <climits>

namespace {

using Json = nlohmann::json;

// Adds the pieces for building display lists to the session fixture. The helpers copy the wire
// form of the events, where the display list is JSON text inside a JSON object.
class PeerInfoEvents : public SessionFixture {
protected:
    // The peer id for the one test that lets the core simulate a whole peer; the other tests write
    // the peer's events themselves.
    static inline const QString kSimulated = QStringLiteral("123456789");

    // A started bundle that took this peer_info through the stream.
    FFI &connected(const Json &info) {
        // Each call takes a bundle from the fixture and starts it before sending, because the
        // event arrives through the session's stream. The reference returned is to a bundle the
        // fixture holds, so callers don't delete it.
        FFI &b = bundle();
        startOn(b);
        send(b, info);
        return b;
    }
    // One entry of a display list, with y fixed at 0. The scaled width is text, as the peer sends
    // it, and the member is left out entirely when none is given, which is a different input from
    // an unreadable one.
    static Json display(double x, int width, int height, std::optional<std::string> scaledWidth = std::nullopt) {
        Json d{{"x", x}, {"y", 0}, {"width", width}, {"height", height}, {"cursor_embedded", 0}};
        if (scaledWidth) d["scaled_width"] = *scaledWidth;
        return d;
    }
    // Takes the description by value, so the caller's copy stays as it was, and stores the list as
    // dumped text rather than as a nested array.
    static Json withDisplays(Json info, const Json &displays) {
        info["displays"] = displays.dump();
        return info;
    }
    // (display index, width, height) of every session_set_size so far.
    static std::vector<std::array<int, 3>> sizesSent() {
        // Reads arguments 1 to 3 of each recorded call and skips argument 0. The order is that of
        // the calls, which the comparisons below depend on.
        std::vector<std::array<int, 3>> out;
        for (const Json &a : argsOf("session_set_size")) out.push_back({a[1].get<int>(), a[2].get<int>(), a[3].get<int>()});
        return out;
    }
};

// The scale is the width divided by the scaled width, and the two rectangles differ in whether
// they apply it. The rectangle of the shown display keeps the peer's own pixels unless the peer
// runs Linux, while the rectangle over the whole desktop is in scaled units.
TEST_F(PeerInfoEvents, DisplayScaleAndTheTwoBoundingRectangles) {
    struct Case {
        const char *name;
        const char *platform;
        Json displays;
        double scale;           // of display 0
        QRect shown;            // displaysRect
        QRect global;           // globalDisplaysRect
        const char *logLine;    // or null
    };
    // For 3840 x 2160 scaled to 1920 the scale is 3840 / 1920 = 2.0, so the global rectangle is
    // 1920 x 1080. A scaled width of 2000 on a display 1000 wide would give 0.5, and 1.0 is used
    // instead. With a second display at x = -1280 the global rectangle runs from -1280 to 1920,
    // which is 3200 wide, and takes the greater height, 1080.
    const Case cases[] = {
        {"no scaled width", "Mac OS", Json::array({display(0, 1920, 1080)}), 1.0, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, nullptr},
        {"3840 scaled to 1920", "Mac OS", Json::array({display(0, 3840, 2160, "1920")}), 2.0, {0, 0, 3840, 2160}, {0, 0, 1920, 1080}, nullptr},
        {"a Linux peer counts scaled in both", "Linux", Json::array({display(0, 3840, 2160, "1920")}), 2.0, {0, 0, 1920, 1080},
         {0, 0, 1920, 1080}, nullptr},
        {"scaled wider than the display stays 1.0", "Mac OS", Json::array({display(0, 1000, 800, "2000")}), 1.0, {0, 0, 1000, 800},
         {0, 0, 1000, 800}, nullptr},
        {"unreadable scaled width", "Mac OS", Json::array({display(0, 1920, 1080, "wide")}), 1.0, {0, 0, 1920, 1080}, {0, 0, 1920, 1080},
         "Invalid scaled_width (wide) or width (1920), using default scale 1.0"},
        {"two displays, one to the left", "Mac OS", Json::array({display(0, 1920, 1080), display(-1280, 1280, 1024)}), 1.0,
         {0, 0, 1920, 1080}, {-1280, 0, 3200, 1080}, nullptr},
        {"a width of 1e300 is held at the largest int", "Mac OS",
         Json::array({Json{{"x", 0}, {"y", 0}, {"width", 1e300}, {"height", 1080}, {"cursor_embedded", 0}}}), 1.0,
         {0, 0, INT_MAX, 1080}, {0, 0, INT_MAX, 1080}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Created before the bundle connects, because the scaled width is read, and its failure
        // logged, while the description is handled.
        LogCapture log;
        Json info = withDisplays(peerInfo({}), c.displays);
        info["platform"] = c.platform;
        FFI &b = connected(info);
        const PeerInfo &peer = b.ffiModel().peerInfo();
        // Stops the test on a wrong count, as the checks below read display 0 and would only
        // report follow-on failures.
        ASSERT_EQ(peer.displaysCount.value(), static_cast<int>(c.displays.size()));
        EXPECT_DOUBLE_EQ(peer.scaleOfDisplay(0), c.scale);
        EXPECT_EQ(b.ffiModel().displaysRect(), c.shown);
        EXPECT_EQ(b.ffiModel().globalDisplaysRect(), c.global);
        // Cases with a null line make no statement about the log; they don't require it to be
        // empty.
        if (c.logLine) {
            EXPECT_TRUE(log.has(QString::fromLatin1(c.logLine)));
        }
    }
}

// The three lookups treat an index without a display of its own differently: one falls back to
// display 0, one returns nothing, and the list is either the full set or empty.
TEST_F(PeerInfoEvents, DisplayLookupsByIndexAndAllDisplays) {
    FFI &b = connected(withDisplays(peerInfo({}), Json::array({display(0, 100, 50), display(100, 200, 60), display(300, 300, 70)})));
    PeerInfo &peer = b.ffiModel().peerInfo();
    struct Case {
        int current;
        int tryGetWidth;                  // tryGetDisplay()
        std::optional<int> ifNotAllWidth; // tryGetDisplayIfNotAllDisplay()
        int shownCount;                   // getCurDisplays()
    };
    // The displays are 100, 200 and 300 wide, so a width tells which one was found. Index -1 means
    // all displays: the first lookup gives display 0, the second nothing, the list 3 entries.
    // Index 7 is past the end: the first two answer the same way, but the list is empty.
    for (const Case c : {Case{0, 100, 100, 1}, Case{2, 300, 300, 1}, Case{-1, 100, std::nullopt, 3}, Case{7, 100, std::nullopt, 0}}) {
        SCOPED_TRACE(c.current);
        // Written straight into the record, which skips the event handling that would refuse an
        // index such as 7.
        peer.currentDisplay = c.current;
        EXPECT_EQ(peer.tryGetDisplay()->width, c.tryGetWidth);
        const auto shown = peer.tryGetDisplayIfNotAllDisplay();
        EXPECT_EQ(shown ? std::optional<int>(shown->width) : std::nullopt, c.ifNotAllWidth);
        EXPECT_EQ(peer.getCurDisplays().size(), c.shownCount);
    }
    EXPECT_EQ(peer.getDisplayRect(1), QRect(100, 0, 200, 60));
    // The marker for all displays has no rectangle of its own here, so the result is empty rather
    // than a union.
    EXPECT_FALSE(peer.getDisplayRect(-1));
}

// Runs against a peer simulated by the core, so the description comes from starting the session
// and not from a sent event. Sizes are reported when the shown rectangle changes, one call per
// shown display.
TEST_F(PeerInfoEvents, AllDisplaysSendsTheSessionSizeOncePerDisplayOfTheSimulatedPeer) {
    struct Case {
        Json displays;
        std::vector<std::array<int, 3>> allDisplaySizes;
    };
    const Case cases[] = {
        {Json::array({Json::array({1920, 1080}), Json::array({1280, 1024}), Json::array({800, 600})}),
         {{0, 1920, 1080}, {1, 1280, 1024}, {2, 800, 600}}},
        {Json::array({Json::array({1920, 1080})}), {{0, 1920, 1080}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.displays.dump());
        // Clears what the previous case left in the core; the wait for exactly one size report
        // below needs a count that starts from zero.
        core::control::reset();
        core::control::resetAnswers();
        core::control::addSimulatedPeer(kSimulated.toStdString(), {{"displays", c.displays}});
        // Creates the shared states under the simulated peer's id, so that the lookup of its
        // current-display state further down finds an entry to dereference.
        initSharedStates(registry, kSimulated);
        FFI &b = bundle();
        b.start(kSimulated);
        // The description arrives asynchronously after the start, so the event loop has to run
        // until the record is marked as set.
        ASSERT_TRUE(pumpUntil([&] { return b.ffiModel().peerInfo().isSet.value(); }));
        // The first display alone at first, its own index.
        const std::vector<std::array<int, 3>> first{{0, c.allDisplaySizes[0][1], c.allDisplaySizes[0][2]}};
        ASSERT_TRUE(pumpUntil([&] { return sizesSent().size() == 1; }));
        EXPECT_EQ(sizesSent(), first);
        b.ffiModel().switchToNewDisplay(PeerInfo::kAllDisplays, b.sessionId(), kSimulated);
        EXPECT_EQ((*CurrentDisplayState::find(registry, kSimulated))->value(), PeerInfo::kAllDisplays);
        // Sizes accumulate over the case. For three displays the list is the first report of
        // display 0 followed by displays 0, 1 and 2, four entries in total, with display 0 in it
        // twice.
        std::vector<std::array<int, 3>> expected = first;
        expected.insert(expected.end(), c.allDisplaySizes.begin(), c.allDisplaySizes.end());
        // With a single display, showing all of them gives the rectangle that was already
        // reported, so the list stays at one entry.
        if (c.allDisplaySizes.size() == 1) expected = first;  // the same rectangle is not sent again
        ASSERT_TRUE(pumpUntil([&] { return sizesSent().size() == expected.size(); }));
        EXPECT_EQ(sizesSent(), expected);
        // Re-applying the same rectangle sends nothing more.
        b.ffiModel().updateCurDisplay(b.sessionId());
        // The count is already right at this point, so a wait on it would return at once. A few
        // rounds of the event loop give a surplus call the time to appear.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(sizesSent().size(), expected.size());
    }
}

// The description names display 1 as current. A session that is alone with the peer takes it; with
// two sessions open this one stays on display 0. The primary display becomes 1 in both cases,
// since it describes the peer and not the view.
TEST_F(PeerInfoEvents, PeerInfoFollowsTheCurrentDisplayOnlyWhileItIsThePeersOnlySession) {
    struct Case {
        int sessions;
        int current;
    };
    for (const Case c : {Case{1, 1}, Case{2, 0}}) {
        SCOPED_TRACE(c.sessions);
        // Has to be in place before the bundle connects, because the count decides how the first
        // description is applied.
        core::control::setReply("peer_get_sessions_count", core::control::Reply::ofValue(c.sessions));
        Json info = withDisplays(peerInfo({}), Json::array({display(0, 100, 50), display(100, 200, 60)}));
        info["current_display"] = "1";
        FFI &b = connected(info);
        EXPECT_EQ(b.ffiModel().peerInfo().currentDisplay, c.current);
        EXPECT_EQ(b.ffiModel().peerInfo().primaryDisplay, 1);
        EXPECT_EQ((*CurrentDisplayState::find(registry, kPeer))->value(), c.current);
    }
}

// A sync replaces the display list while a display is shown. If the shown index is no longer in
// the new list, the user gets a box and the peer is asked to switch to a display that is.
TEST_F(PeerInfoEvents, SyncPeerInfoKeepsTheShownDisplayOrFallsBackWithABox) {
    using Box = RecordingWindow::Box;
    struct Case {
        const char *name;
        // The shown index before the sync; -1 stands for all displays.
        int current;
        int primary;
        Json displays;
        std::vector<Box> boxes;
        // The display asked of the peer, or none when no switch call may be made.
        std::optional<int> switchedTo;
    };
    const Json two = Json::array({display(0, 100, 50), display(100, 200, 60)});
    const Box unplugged{QStringLiteral("custom-nook-nocancel-hasclose-info"), QStringLiteral("Prompt"), QStringLiteral("display_is_plugged_out_msg")};
    // The peer starts with three displays. Index 2 is past a list of two, so the view goes to
    // primary 1; with primary 5, which is not in the list either, it goes to 0. An empty list
    // leaves nothing to switch to, so there is an error box and no call. Showing all displays
    // survives a shrinking list.
    const Case cases[] = {
        {"the shown display is still there", 1, 0, two, {}, std::nullopt},
        {"all displays shown", -1, 0, Json::array({display(0, 100, 50)}), {}, std::nullopt},
        {"the shown display went: back to the primary", 2, 1, two, {unplugged}, 1},
        {"the primary went too: display 0", 2, 5, two, {unplugged}, 0},
        {"no display left", 1, 0, Json::array(), {{QStringLiteral("nocancel-error"), QStringLiteral("Prompt"), QStringLiteral("No Displays")}}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        core::control::reset();
        // The window outlives the cases, so boxes from an earlier one would otherwise be compared
        // with this one's.
        window.boxes.clear();
        FFI &b = connected(withDisplays(peerInfo({}), Json::array({display(0, 100, 50), display(100, 200, 60), display(300, 300, 70)})));
        // Sets the starting state directly, which allows combinations the first description could
        // not give, such as primary 5 in a list of three.
        b.ffiModel().peerInfo().currentDisplay = c.current;
        b.ffiModel().peerInfo().primaryDisplay = c.primary;
        send(b, {{"name", "sync_peer_info"}, {"displays", c.displays.dump()}});
        EXPECT_EQ(b.ffiModel().peerInfo().displaysCount.value(), static_cast<int>(c.displays.size()));
        EXPECT_EQ(window.boxes, c.boxes);
        const auto switches = argsOf("session_switch_display");
        ASSERT_EQ(switches.size(), c.switchedTo ? 1u : 0u);
        if (c.switchedTo) {
            EXPECT_EQ(switches[0][2], Json::array({*c.switchedTo}));
        }
        // The cached description has to carry the new list as the same text, so that what is later
        // read from the cache agrees with the record.
        EXPECT_EQ(b.ffiModel().cachedPeerData().peerInfo["displays"], c.displays.dump());
    }
}

// A display list longer than any machine's is cut to its first entries in both events, so
// that what each display costs (its button, menu entry, box and size report) stays bounded.
TEST_F(PeerInfoEvents, ADisplayListPastTheLimitKeepsItsFirstDisplays) {
    Json many = Json::array();
    // Display i sits at x = i * 100, so the position of an entry shows which index it had in the
    // full list.
    for (int i = 0; i < 20'000; ++i) many.push_back(display(i * 100.0, 100, 50));
    struct Case {
        const char *name;
        qsizetype count;
        qsizetype kept;
    };
    const Case cases[] = {{"at the limit", PeerInfo::kMaxDisplays, PeerInfo::kMaxDisplays},
                          {"one past it", PeerInfo::kMaxDisplays + 1, PeerInfo::kMaxDisplays},
                          {"20,000", 20'000, PeerInfo::kMaxDisplays}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Json list(many.begin(), many.begin() + c.count);
        LogCapture log;
        FFI &b = connected(withDisplays(peerInfo({}), list));
        EXPECT_EQ(b.ffiModel().peerInfo().displays.size(), c.kept);
        // With k entries kept, the last one has to be at (k - 1) * 100. Keeping the tail, or a
        // mixed selection, would give the right count but another x.
        EXPECT_EQ(b.ffiModel().peerInfo().displays.last().x, (c.kept - 1) * 100.0) << "the first ones, in order";
        send(b, {{"name", "sync_peer_info"}, {"displays", list.dump()}});
        EXPECT_EQ(b.ffiModel().peerInfo().displaysCount.value(), c.kept);
        // A list exactly at the limit must not log; only a real cut does.
        EXPECT_EQ(log.has(QStringLiteral("are kept")), c.count > c.kept);
    }
}

// The peer names the shown display by a number of its own choosing, in peer_info and in
// follow_current_display: only one of its displays, or all of them where it shows several
// UI sessions, moves the view. Any other number is refused with a log line and leaves the
// shown display, the session's state and the core's streams as they were; cut to int,
// 2^32 - 1 would have become "all displays" and 1e11 a display far past the list.
TEST_F(PeerInfoEvents, DisplayIndexesOutsideThePeersListAreIgnored) {
    struct Case {
        const char *name;
        Json index;  // as the event carries it
        bool multiUi;
        std::optional<int> taken;  // none: ignored
    };
    // The peer lists three displays, so 0 to 2 are valid and 3, the count, is the first index past
    // the end. The value -1 is taken only with several UI sessions, and other negative numbers are
    // refused even there. The last case sends a number instead of text, so both forms of the
    // member are covered.
    const Case cases[] = {
        {"the last display", "2", false, 2},
        {"all displays, where the peer shows several UI sessions", "-1", true, PeerInfo::kAllDisplays},
        {"all displays, where it shows one", "-1", false, std::nullopt},
        {"-7", "-7", true, std::nullopt},
        {"the count", "3", true, std::nullopt},
        {"2^32 - 1", "4294967295", true, std::nullopt},
        {"1e11", 1e11, true, std::nullopt},
    };
    const Json three = Json::array({display(0, 100, 50), display(100, 200, 60), display(300, 300, 70)});
    constexpr int kShown = 1;
    // The same table runs through both events, as the two have to agree on which indexes they
    // accept.
    for (const char *event : {"peer_info", "follow_current_display"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(event) + ": " + c.name);
            core::control::reset();
            core::control::setReply("is_support_multi_ui_session", core::control::Reply::ofValue(c.multiUi));
            Json info = withDisplays(peerInfo({}), three);
            info["current_display"] = std::to_string(kShown);
            FFI &b = connected(info);
            ASSERT_EQ(b.ffiModel().peerInfo().currentDisplay, kShown);
            // A baseline taken after connecting, so that only switches caused by the tested event
            // are counted.
            const std::size_t switches = argsOf("session_switch_display").size();
            // Starts after the first description, which keeps its log lines out of the check for a
            // refusal.
            LogCapture log;
            if (std::string_view(event) == "peer_info") {
                info["current_display"] = c.index;
                send(b, info);
            } else {
                emitEvent(b, {{"name", event}, {"display_idx", c.index}});
                send(b, {{"name", "update_block_input_state"}, {"input_state", "off"}});  // always notifies, after it
            }
            const int expected = c.taken.value_or(kShown);
            EXPECT_EQ(b.ffiModel().peerInfo().currentDisplay, expected);
            EXPECT_EQ((*CurrentDisplayState::find(registry, kPeer))->value(), expected);
            EXPECT_EQ(b.ffiModel().peerInfo().primaryDisplay, kShown) << "the first description named it";
            EXPECT_EQ(log.has(QStringLiteral("names display")), !c.taken);
            const auto switched = argsOf("session_switch_display");
            // Only the follow event asks the core for other streams; a new description changes the
            // shown display without such a call. For all displays the request spells out the
            // indexes 0, 1 and 2 instead of sending -1.
            if (std::string_view(event) == "follow_current_display" && c.taken) {
                ASSERT_EQ(switched.size(), switches + 1);
                EXPECT_EQ(switched.back()[2], *c.taken == PeerInfo::kAllDisplays ? Json::array({0, 1, 2}) : Json::array({*c.taken}));
            } else {
                EXPECT_EQ(switched.size(), switches);
            }
        }
    }
}

// A later description of the peer that lists fewer displays than the shown one's index
// moves the view back as a sync does, whether its own index was refused or another session
// of the peer kept this one from taking it: the box, the switch asked of the peer, and the
// view and the monitor switch on the primary display, or display 0 when that went too.
// Kept on the unlisted index, the view showed no picture and the switch a gone monitor.
TEST_F(PeerInfoEvents, APeerInfoWhoseListEndsBeforeTheShownDisplayFallsBackAsASyncDoes) {
    using Box = RecordingWindow::Box;
    struct Case {
        const char *name;
        bool multiUi;
        int sessions;  // of the peer, as the core counts them after the first description
        Json displays;
        Json index;                // the new description's current_display
        int shownAfter;
        std::optional<int> switchedTo;  // asked of the peer; none: no box either
        bool refused;                   // the new index, with its log line
    };
    const Json one = Json::array({display(0, 100, 50)});
    const Json two = Json::array({display(0, 100, 50), display(100, 200, 60)});
    const Json three = Json::array({display(0, 100, 50), display(100, 200, 60), display(300, 300, 70)});
    // Display 2 is shown and 1 is the primary. With two displays left and index 5 refused, 2 is
    // past the end and the view goes to 1. With one left, 1 is gone as well and the view goes to
    // 0. An index that is taken, such as 0, needs neither box nor switch. With a second session
    // open, index 0 is valid but not applied, so the fallback runs without a refusal in the log.
    const Case cases[] = {
        {"refused, the list ends before the shown display: the primary", false, 1, two, "5", 1, 1, true},
        {"the same where the peer shows several UI sessions", true, 1, two, "5", 1, 1, true},
        {"refused, the primary went too: display 0", false, 1, one, "3", 0, 0, true},
        {"taken from the shorter list", false, 1, two, "0", 0, std::nullopt, false},
        {"refused, the shown display still listed: it stays", false, 1, three, "7", 2, std::nullopt, true},
        {"not taken while another session of the peer is open", false, 2, two, "0", 1, 1, false},
        {"an unreadable list keeps the displays and the shown one", false, 1, "[", "9", 2, std::nullopt, true},
    };
    const Box unplugged{QStringLiteral("custom-nook-nocancel-hasclose-info"), QStringLiteral("Prompt"), QStringLiteral("display_is_plugged_out_msg")};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        core::control::reset();
        core::control::setReply("is_support_multi_ui_session", core::control::Reply::ofValue(c.multiUi));
        window.boxes.clear();
        // Display 1 is the primary one, display 2 is shown.
        Json info = withDisplays(peerInfo({}), three);
        info["current_display"] = "1";
        FFI &b = connected(info);
        // Moves the view to display 2 by a separate event, because the description's own index
        // also sets the primary display, and the cases need the two to differ.
        emitEvent(b, {{"name", "follow_current_display"}, {"display_idx", "2"}});
        send(b, {{"name", "update_block_input_state"}, {"input_state", "off"}});
        ASSERT_EQ(b.ffiModel().peerInfo().currentDisplay, 2);
        // Changed only now: a count of 2 during the first description would have kept the session
        // from taking display 1.
        core::control::setReply("peer_get_sessions_count", core::control::Reply::ofValue(c.sessions));
        const std::size_t switches = argsOf("session_switch_display").size();
        LogCapture log;
        Json next = c.displays.is_string() ? peerInfo({}) : withDisplays(peerInfo({}), c.displays);
        // The unreadable list goes in as it is. Passing it through the helper would dump it to a
        // quoted string, which is valid JSON text and a different input.
        if (c.displays.is_string()) next["displays"] = c.displays;
        next["current_display"] = c.index;
        send(b, next);
        // The tail of the first description may be what notified: wait for this one, whose
        // display steps run before its first wait.
        ASSERT_TRUE(pumpUntil([&] { return b.ffiModel().cachedPeerData().peerInfo.value("current_display", "") == c.index.get<std::string>(); }));
        const PeerInfo &peer = b.ffiModel().peerInfo();
        EXPECT_EQ(peer.currentDisplay, c.shownAfter);
        EXPECT_EQ((*CurrentDisplayState::find(registry, kPeer))->value(), c.shownAfter);
        EXPECT_EQ(peer.primaryDisplay, 1) << "the first description named it";
        // Guards against a record that names the right display while the view still has the old
        // rectangle.
        EXPECT_EQ(b.ffiModel().displaysRect(), peer.getDisplayRect(c.shownAfter)) << "the view shows a listed display";
        EXPECT_EQ(log.has(QStringLiteral("names display")), c.refused);
        EXPECT_EQ(window.boxes, c.switchedTo ? std::vector<Box>{unplugged} : std::vector<Box>{});
        const auto switched = argsOf("session_switch_display");
        ASSERT_EQ(switched.size(), switches + (c.switchedTo ? 1 : 0));
        if (c.switchedTo) {
            EXPECT_EQ(switched.back()[2], Json::array({*c.switchedTo}));
        }
    }
}

// A switch event carries new geometry for one display. Whether the entry is updated and whether
// the view moves are separate decisions, which depend on the number of the peer's sessions and on
// several UI sessions being supported.
TEST_F(PeerInfoEvents, SwitchDisplayReplacesTheEntryAndMovesTheShownDisplayOnlyWhereAllowed) {
    struct Case {
        const char *name;
        bool multiUi;
        int sessions;
        int current;
        int switchTo;
        int widthAfter;    // of the switched entry
        int currentAfter;
        std::size_t sizesSent;  // by the switch
    };
    // The event gives display 1 a width of 640 in place of 200. With a second session on the peer
    // the event is dropped whole, so the width stays 200. With several UI sessions the entry is
    // updated, but a size is reported only if that display is the shown one.
    const Case cases[] = {
        {"single UI session: follows the peer", false, 1, 0, 1, 640, 1, 1},
        {"another session of the peer shows another display", false, 2, 0, 1, 200, 0, 0},
        {"multi UI: only the entry of another display", true, 1, 0, 1, 640, 0, 0},
        {"multi UI: the shown display", true, 1, 1, 1, 640, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        core::control::reset();
        core::control::setReply("is_support_multi_ui_session", core::control::Reply::ofValue(c.multiUi));
        core::control::setReply("peer_get_sessions_count", core::control::Reply::ofValue(c.sessions));
        Json info = withDisplays(peerInfo({}), Json::array({display(0, 100, 50, "50"), display(100, 200, 60, "100")}));
        info["current_display"] = std::to_string(c.current);
        FFI &b = connected(info);
        // Fixes the starting display whatever the session made of the description's own index.
        b.ffiModel().peerInfo().currentDisplay = c.current;
        const std::size_t before = sizesSent().size();
        // An ignored switch tells nobody: an event that always notifies comes after it.
        emitEvent(b, {{"name", "switch_display"}, {"display", std::to_string(c.switchTo)}, {"x", "100"}, {"y", "0"}, {"width", "640"},
                 {"height", "480"}, {"cursor_embedded", "1"}, {"resolutions", R"([{"width":640,"height":480}])"}});
        send(b, {{"name", "update_block_input_state"}, {"input_state", "off"}});
        const PeerInfo &peer = b.ffiModel().peerInfo();
        EXPECT_EQ(peer.displays[c.switchTo].width, c.widthAfter);
        EXPECT_EQ(peer.currentDisplay, c.currentAfter);
        if (c.widthAfter == 640) {
            // The event has no scaled width, so the new entry takes over the old scale: display 1
            // was 200 wide, scaled to 100, which gives 2.0.
            EXPECT_DOUBLE_EQ(peer.displays[c.switchTo].scale, 2.0);  // the replaced entry's scale
        }
        ASSERT_TRUE(pumpUntil([&] { return sizesSent().size() == before + c.sizesSent; }));
    }
}

// The order is by width and then by height, both descending, so 1920 x 1200 comes before 1920 x
// 1080. The entry with width 0 and the one whose width is text are dropped without losing the
// rest.
TEST_F(PeerInfoEvents, ResolutionsAreSortedAndBadEntriesDropped) {
    const Json resolutions = Json::array({{{"width", 1920}, {"height", 1080}}, {{"width", 1280}, {"height", 720}},
                                          {{"width", 1920}, {"height", 1200}}, {{"width", 0}, {"height", 600}},
                                          {{"width", "800"}, {"height", 600}}});
    struct Case {
        const char *name;
        Json value;
        QList<Resolution> expected;
    };
    const QList<Resolution> sorted{{1920, 1200}, {1920, 1080}, {1280, 720}};
    const Case cases[] = {
        {"a list", resolutions.dump(), sorted},
        {"a map holding the list", Json{{"resolutions", resolutions}}.dump(), sorted},
        {"not JSON keeps the old list", "[{", sorted},
    };
    // One bundle serves the whole table on purpose: the last case checks that unparsable text
    // leaves the list from the case before it in place.
    FFI &b = connected(withDisplays(peerInfo({}), Json::array({display(0, 100, 50)})));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        b.ffiModel().handleResolutions(c.value);
        EXPECT_EQ(b.ffiModel().peerInfo().resolutions, c.expected);
        EXPECT_EQ(log.has(QStringLiteral("Failed to parse resolutions:")), c.value == "[{");
    }
    EXPECT_EQ(sorted.first().toString(), QStringLiteral("Resolution(1920,1200)"));
}

// New additions are merged over the stored ones, except for the two virtual display lists: a list
// missing from the update is removed, since its absence means there are no such displays now.
// Other members, such as is_wayland, stay.
TEST_F(PeerInfoEvents, SyncPlatformAdditionsMergeAndDropTheVirtualDisplayLists) {
    struct Case {
        const char *name;
        std::optional<std::string> additions;  // none: member absent
        Json expected;
    };
    const Json start{{"is_wayland", false}, {"harbinet_virtual_displays", {1, 2}}, {"amyuni_virtual_displays", 2}};
    const Case cases[] = {
        {"absent changes nothing", std::nullopt, start},
        {"empty text drops both lists", "", {{"is_wayland", false}}},
        {"a map without the lists merges and drops them", R"({"headless":true})", {{"is_wayland", false}, {"headless", true}}},
        {"a map with one list keeps it", R"({"amyuni_virtual_displays":3})", {{"is_wayland", false}, {"amyuni_virtual_displays", 3}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json info = withDisplays(peerInfo({}), Json::array({display(0, 100, 50)}));
        info["platform_additions"] = start.dump();
        FFI &b = connected(info);
        Json event{{"name", "sync_platform_additions"}};
        // An absent member and an empty text are different inputs: the first leaves everything
        // alone, the second drops both lists.
        if (c.additions) event["platform_additions"] = *c.additions;
        // Calls the handler directly instead of using the stream, so the result can be read at
        // once without waiting.
        b.ffiModel().handlePlatformAdditions(nlohmann::ordered_json::parse(event.dump()));
        // Going through text into the plain JSON type, which sorts its keys, makes the comparison
        // independent of the order in which members were merged.
        EXPECT_EQ(Json::parse(b.ffiModel().peerInfo().platformAdditions.dump()), c.expected);
        if (c.additions) {
            EXPECT_EQ(Json::parse(b.ffiModel().cachedPeerData().peerInfo["platform_additions"].get<std::string>()), c.expected);
        }
    }
}

// The main window hears of the connection with the peer's id as argument, and a camera session
// doesn't tell it. A failed call is logged and not repeated, which is why the failing case also
// expects one.
TEST_F(PeerInfoEvents, RemoteConnectedGoesToTheMainWindowOnceForARemoteDesktopOnly) {
    struct Case {
        const char *name;
        SessionStart options;
        bool failing;
        // The number of calls the main window receives.
        int told;
    };
    SessionStart camera;
    camera.isViewCamera = true;
    const Case cases[] = {{"remote desktop", {}, false, 1}, {"camera", camera, false, 0}, {"failing main window", {}, true, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<QString, Json>> told;
        SessionContext ctx = context();
        ctx.callMainWindow = [&told, &c](QString method, nlohmann::ordered_json argument) -> QCoro::Task<MainWindowReply> {
            told.emplace_back(method, Json::parse(argument.dump()));
            co_return c.failing ? MainWindowReply{false, {}, QStringLiteral("gone")} : MainWindowReply{true, {}, {}};
        };
        // Built by hand because the context needs its own main-window callback, which the
        // fixture's helper doesn't take.
        bundles.push_back(std::make_unique<FFI>(ctx));
        FFI &b = *bundles.back();
        startOn(b, c.options);
        LogCapture log;
        send(b, peerInfo({{100, 50}}));
        ASSERT_TRUE(pumpUntil([&] { return static_cast<int>(told.size()) == c.told; }));
        if (c.told) {
            EXPECT_EQ(told[0], std::make_pair(QStringLiteral("remote_connected"), Json(kPeer.toStdString())));
        }
        EXPECT_EQ(log.has(QStringLiteral("Failed to notify main window of remote connection: gone")), c.failing);
    }
}

TEST_F(PeerInfoEvents, PeerInfoFillsTheRecordAndTheCache) {
    Json info = withDisplays(peerInfo({}), Json::array({display(0, 100, 50)}));
    // Switches, nested objects and lists come as text here, so this also covers their conversion.
    // The time-out is deliberately not a number.
    info.update({{"username", "ann"}, {"hostname", "desk"}, {"local_ip", "10.0.0.2"}, {"platform", "Windows"}, {"sas_enabled", "false"},
                 {"features", R"({"privacy_mode":true})"}, {"resolutions", R"([{"width":640,"height":480}])"},
                 {"platform_additions", R"({"is_installed":true,"headless":true})"}, {"auto_disconnect_enabled", "true"},
                 {"auto_disconnect_timeout_seconds", "soon"}});
    FFI &b = connected(info);
    const PeerInfo &peer = b.ffiModel().peerInfo();
    EXPECT_EQ(peer.username, QStringLiteral("ann"));
    EXPECT_EQ(peer.hostname, QStringLiteral("desk"));
    EXPECT_EQ(peer.localIp, QStringLiteral("10.0.0.2"));
    EXPECT_TRUE(peer.features.privacyMode);
    EXPECT_TRUE(peer.isInstalled());
    EXPECT_TRUE(peer.isHeadless());
    EXPECT_EQ(peer.resolutions, (QList<Resolution>{{640, 480}}));
    EXPECT_TRUE(peer.isSet.value());
    EXPECT_TRUE(b.elevationModel().canElevate);
    // peer_info reads an unreadable time-out as 0 (the status event reads it as -1).
    EXPECT_TRUE(b.ffiModel().autoDisconnectEnabled().value());
    EXPECT_EQ(b.ffiModel().autoDisconnectSeconds().value(), 0);
    const auto &cached = b.ffiModel().cachedPeerData().peerInfo;
    // Resolutions go into the record but are left out of the cached description.
    EXPECT_FALSE(cached.contains("resolutions"));
    EXPECT_EQ(cached["username"], "ann");
    EXPECT_EQ(calls("main_load_recent_peers"), 1);
}

// The stored mode matters only with the core's input source. With the toolkit's, map is set even
// though legacy is stored.
TEST_F(PeerInfoEvents, PeerInfoPicksASupportedKeyboardMode) {
    struct Case {
        const char *name;
        QString inputSource;
        bool supported;
        Json storedMode;  // session_get_keyboard_mode
        // The modes passed to the core in order; empty when no call may be made.
        std::vector<Json> set;
    };
    // A null stored mode means that none was saved, and map is then chosen if it is supported. A
    // stored legacy mode that is supported is kept by making no call. With no supported mode there
    // is no call under either input source.
    const Case cases[] = {
        {"toolkit input: map first", StateGlobal::kInputSourceUi, true, "legacy", {"map"}},
        {"toolkit input, nothing supported", StateGlobal::kInputSourceUi, false, nullptr, {}},
        {"core input keeps a supported stored mode", QStringLiteral("Input source 1"), true, "legacy", {}},
        {"core input without a stored mode: map", QStringLiteral("Input source 1"), true, nullptr, {"map"}},
        {"core input, nothing supported", QStringLiteral("Input source 1"), false, nullptr, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        core::control::reset();
        core::control::setReply("session_is_keyboard_mode_supported", core::control::Reply::ofValue(c.supported));
        core::control::setReply("session_get_keyboard_mode", core::control::Reply::ofValue(c.storedMode));
        FakeShellCore shell;
        shell.inputSource = c.inputSource;
        StateGlobal state(shell, {});
        SessionContext ctx = context();
        ctx.state = &state;
        bundles.push_back(std::make_unique<FFI>(ctx));
        FFI &b = *bundles.back();
        startOn(b);
        send(b, peerInfo({{100, 50}}));
        // Either the mode is set or the stored mode was read and kept.
        ASSERT_TRUE(pumpUntil([&] { return argsOf("session_set_keyboard_mode").size() == c.set.size(); }));
        // For an empty expectation the wait above ends at once, so these rounds let an unwanted
        // call show up before the comparison.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        std::vector<Json> set;
        for (const Json &a : argsOf("session_set_keyboard_mode")) set.push_back(a[1]);
        EXPECT_EQ(set, c.set);
        // The bundle's context points at the state declared in this iteration, so the bundle has
        // to go before that state does.
        bundles.clear();
    }
}

// The sources are asked in a fixed order: the peer's platform, then the local option, then the
// session's option.
TEST_F(PeerInfoEvents, TouchModeComesFromThePeerOrTheOptions) {
    struct Case {
        const char *name;
        const char *platform;
        QString localOption;
        Json sessionOption;
        bool touch;
    };
    // An Android peer gives touch mode even with the local option at N. A local N also beats a
    // session Y, so only an empty local option lets the session's value through, and with neither
    // set the mode is off.
    const Case cases[] = {
        {"an Android peer", "Android", QStringLiteral("N"), nullptr, true},
        {"local option on", "Mac OS", QStringLiteral("Y"), nullptr, true},
        {"local option off wins over the session", "Mac OS", QStringLiteral("N"), "Y", false},
        {"no local option: the session's", "Mac OS", QString(), "Y", true},
        {"neither", "Mac OS", QString(), nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both replies are set anew for each case, so no answer is left over from the previous
        // one.
        core::control::setReply("main_get_local_option", core::control::Reply::ofValue(c.localOption.toStdString()));
        core::control::setReply("session_get_option", core::control::Reply::ofValue(c.sessionOption));
        Json info = peerInfo({{100, 50}});
        info["platform"] = c.platform;
        FFI &b = connected(info);
        EXPECT_EQ(b.ffiModel().touchMode(), c.touch);
    }
}

}  // namespace
