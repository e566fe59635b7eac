/*
 * Drives the toolbar's state and its frame through the fixture's core and checks both sides of
 * each exchange: the value held in memory and the text or flag stored in the core. A test first
 * stores options, then builds a ToolbarState or a started ToolbarFrame over them and acts on it.
 * Time passes by advancing the fixture's timers, so the countdown can be checked to the
 * millisecond. Where a test counts core calls, the order of setup, reset and action decides what
 * is counted.
 */
#include "app/models/toolbar/tests/toolbar_fixture.h"

#include "app/models/toolbar/toolbar_state.h"

#include <cmath>

namespace {

using Json = nlohmann::json;

class ToolbarStateTest : public ToolbarFixture {
protected:
    bridge::HarbinetImpl &core() { return hub->ffiBind(); }
    // ASSERT_TRUE returns from this helper alone, so a failed write marks the test as failed but
    // the caller still runs on.
    void setLocal(const QString &key, const QString &value) { ASSERT_TRUE(await(core().mainSetLocalOption(key, value))); }
    // The marker text keeps a failed read apart from an option that is stored as empty.
    QString local(const QString &key) { return core().mainGetLocalOption(key).value_or(QStringLiteral("<failed>")); }
    // The frame is handed out after start() has finished, so its stored values are in. The default
    // argument is evaluated on each call, so frames made without a state don't share one.
    std::unique_ptr<ToolbarFrame> frameFor(FFI &b, std::shared_ptr<ToolbarState> state = std::make_shared<ToolbarState>()) {
        auto frame = std::make_unique<ToolbarFrame>(std::move(state), core(), b.sessionId(), timers);
        await(frame->start());
        return frame;
    }
};

TEST_F(ToolbarStateTest, ThePinIsReadFromTheLocalUiOption) {
    struct Case {
        QString stored;
        bool pinned;
    };
    // Nothing but the JSON boolean true pins the toolbar: an empty option, a missing key, null, a
    // string and text that is not JSON all read as unpinned.
    const Case cases[] = {{QString(), false}, {QStringLiteral(R"({"pin":true})"), true}, {QStringLiteral("{}"), false},
                          {QStringLiteral(R"({"pin":null})"), false}, {QStringLiteral(R"({"pin":"yes"})"), false}, {QStringLiteral("pin"), false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        ASSERT_TRUE(await(core().setLocalUiOption(ToolbarState::kPinOption, c.stored)));
        ToolbarState state;
        state.loadPin(core());
        EXPECT_EQ(state.pin.value(), c.pinned);
    }
    // The loop leaves the text "pin" in the option, which reads as unpinned, so one switch has to
    // write true.
    ToolbarState state;
    state.loadPin(core());
    await(state.switchPin(core()));
    EXPECT_EQ(core().getLocalUiOption(ToolbarState::kPinOption).value_or(QString()), QStringLiteral(R"({"pin":true})"));
}

TEST_F(ToolbarStateTest, CollapseAndHideAreReadOncePerTab) {
    FFI &b = described(peerInfo({{1920, 1080}}));
    // One toggle turns the stored collapse flag on; hide is left alone, which is why the two flags
    // differ at the end.
    ASSERT_TRUE(await(core().sessionToggleOption(b.sessionId(), ToolbarState::kCollapseOption)));
    ToolbarState state;
    auto first = state.init(core(), b.sessionId());
    auto second = state.init(core(), b.sessionId());  // while the first is pending
    EXPECT_TRUE(finish(std::move(first)));
    EXPECT_TRUE(finish(std::move(second)));
    await(state.init(core(), b.sessionId()));
    // Three init calls, two of them overlapping, cost two reads in total: one for collapse and one
    // for hide.
    EXPECT_EQ(calls("session_get_toggle_option"), 2);
    EXPECT_TRUE(state.initialised.value());
    EXPECT_TRUE(state.collapse.value());
    EXPECT_FALSE(state.hide.value());
}

// The tab menu may hide the toolbar before the stored flags are in.
TEST_F(ToolbarStateTest, AFlagSwitchedDuringTheReadKeepsTheUsersValue) {
    FFI &b = described(peerInfo({{1920, 1080}}));
    ToolbarState state;
    auto reading = state.init(core(), b.sessionId());
    // Set between the start and the end of the read. This test stores no flag, so a read that
    // overwrote the value would turn hide back to false.
    state.hide.setValue(true);
    EXPECT_TRUE(finish(std::move(reading)));
    EXPECT_TRUE(state.hide.value());
    EXPECT_FALSE(state.collapse.value());
}

TEST_F(ToolbarStateTest, TheToolbarCollapsesFiveSecondsAfterThePointerEnteredTheImage) {
    struct Case {
        const char *name;
        bool pinned;
        bool leaves;
        bool drags;
        bool collapsed;
    };
    const Case cases[] = {
        {"unpinned, pointer stays", false, false, false, true},
        {"pinned never collapses", true, false, false, false},
        {"the pointer left before the end", false, true, false, false},
        {"not while dragging", false, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FFI &b = described(peerInfo({{1920, 1080}}));
        auto state = std::make_shared<ToolbarState>();
        // Marks the pin as read already, so that the value set on the next line is the one the
        // case runs with.
        state->pinLoaded = true;
        state->pin.setValue(c.pinned);
        auto frame = frameFor(b, state);
        frame->onImageHover(true);
        // Stops one millisecond short of the deadline. Leaving or dragging then happens in the
        // last moment, and the final millisecond shows whether it still prevents the collapse.
        timers.advance(ToolbarFrame::kAutoHideMs - 1);
        EXPECT_FALSE(state->collapse.value());
        if (c.leaves) frame->onImageHover(false);
        if (c.drags) frame->startDrag();
        timers.advance(1);
        EXPECT_EQ(state->collapse.value(), c.collapsed);
        // The first value_or covers a failed read and the second an absent option; both count as
        // not stored.
        EXPECT_FALSE(await(core().sessionGetToggleOption(b.sessionId(), ToolbarState::kCollapseOption)).value_or(std::nullopt).value_or(false))
            << "an automatic collapse is not stored";
    }
}

TEST_F(ToolbarStateTest, EveryTriggerRestartsTheCountdown) {
    FFI &b = described(peerInfo({{1920, 1080}}));
    auto state = std::make_shared<ToolbarState>();
    auto frame = frameFor(b, state);
    frame->onImageHover(true);
    timers.advance(4000);
    frame->triggerAutoHide();
    // 8000 ms after the hover but 4000 ms after the second trigger, so the toolbar is still open;
    // the next 1000 ms complete the five seconds counted from that trigger.
    timers.advance(4000);
    EXPECT_FALSE(state->collapse.value());
    timers.advance(1000);
    EXPECT_TRUE(state->collapse.value());
}

TEST_F(ToolbarStateTest, DragBoundsAreReadCheckedAndOrdered) {
    struct Case {
        const char *name;
        std::optional<QString> left, right;
        double boundLeft, boundRight;
        QString storedLeft, storedRight;
    };
    // Text that gives no finite number is replaced in the store by the default. Finite numbers are
    // corrected in memory only: "-2" and "7" act as 0 and 1, "0.9" and "0.1" are swapped, and the
    // stored text stays as it was.
    const Case cases[] = {
        {"absent: defaults written back", std::nullopt, std::nullopt, 0.0, 1.0, QStringLiteral("0.0"), QStringLiteral("1.0")},
        {"no number is replaced", QStringLiteral("left"), QStringLiteral("0.8"), 0.0, 0.8, QStringLiteral("0.0"), QStringLiteral("0.8")},
        {"non-finite numbers are replaced", QStringLiteral("nan"), QStringLiteral("inf"), 0.0, 1.0, QStringLiteral("0.0"), QStringLiteral("1.0")},
        {"clamped to the view", QStringLiteral("-2"), QStringLiteral("7"), 0.0, 1.0, QStringLiteral("-2"), QStringLiteral("7")},
        {"the wrong way round", QStringLiteral("0.9"), QStringLiteral("0.1"), 0.1, 0.9, QStringLiteral("0.9"), QStringLiteral("0.1")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setLocal(ToolbarFrame::kDragLeftOption, c.left.value_or(QString()));
        setLocal(ToolbarFrame::kDragRightOption, c.right.value_or(QString()));
        FFI &b = toolbarBundle();
        ToolbarFrame frame(std::make_shared<ToolbarState>(), core(), b.sessionId(), timers);
        // The bounds are there right after construction; start() is not needed for them.
        EXPECT_EQ(frame.bounds().left, c.boundLeft);
        EXPECT_EQ(frame.bounds().right, c.boundRight);
        // The defaults are written back by posted work, so it has to run before the store is read.
        drainPosted();
        EXPECT_EQ(local(ToolbarFrame::kDragLeftOption), c.storedLeft);
        EXPECT_EQ(local(ToolbarFrame::kDragRightOption), c.storedRight);
    }
}

TEST_F(ToolbarStateTest, DroppingTheHandleBarStoresItsPlaceWithinTheBounds) {
    struct Case {
        const char *name;
        double dx, viewWidth, barWidth;
        std::optional<std::string> stored;  // none: nothing stored
        double fraction;
    };
    // The fraction moves by dx over the free width: 200 / (1000 - 200) = 0.25, and 0.5 + 0.25 =
    // 0.75. With 5000 the sum is 6.75 and is held at 1. When the bar fills the view there is no
    // free width to divide by, and the old 0.5 stays.
    const Case cases[] = {
        {"a quarter of the free width", 200, 1000, 200, "0.75", 0.75},
        {"far to the right stops at the right bound", 5000, 1000, 200, "1", 1.0},
        {"far to the left stops at the left bound", -5000, 1000, 200, "0", 0.0},
        {"a bar as wide as the view stores nothing", 10, 200, 200, std::nullopt, 0.5},
        {"a bar wider than the view stores nothing", 10, 100, 200, std::nullopt, 0.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FFI &b = described(peerInfo({{1920, 1080}}));
        // The place is kept per peer: every case starts in the middle.
        ASSERT_TRUE(await(core().sessionPeerOption(b.sessionId(), ToolbarFrame::kFractionOption, QStringLiteral("0.5"))));
        auto frame = frameFor(b);
        // Drops the calls recorded so far; otherwise the setup's own session_peer_option call
        // would be counted below.
        core::control::reset();
        frame->startDrag();
        await(frame->endDrag(c.dx, c.viewWidth, c.barWidth));
        EXPECT_FALSE(frame->dragging().value());
        EXPECT_DOUBLE_EQ(frame->fraction().value(), c.fraction);
        const auto stored = argsOf("session_peer_option");
        if (c.stored) {
            ASSERT_EQ(stored.size(), 1u);
            // Argument 1 is the option key and argument 2 its text. The key is spelled out, so a
            // changed constant shows up here.
            EXPECT_EQ(stored.front()[1], "remote-menubar-drag-x");
            EXPECT_EQ(stored.front()[2], *c.stored);
        } else {
            EXPECT_TRUE(stored.empty());
        }
    }
}

TEST_F(ToolbarStateTest, AStoredPlaceThatIsNoNumberIsTheMiddle) {
    for (const char *stored : {"0.25", "middle", "nan"}) {
        SCOPED_TRACE(stored);
        FFI &b = described(peerInfo({{1920, 1080}}));
        ASSERT_TRUE(await(core().sessionPeerOption(b.sessionId(), ToolbarFrame::kFractionOption, QString::fromLatin1(stored))));
        auto frame = frameFor(b);
        EXPECT_DOUBLE_EQ(frame->fraction().value(), std::string(stored) == "0.25" ? 0.25 : 0.5);
    }
}

}  // namespace
