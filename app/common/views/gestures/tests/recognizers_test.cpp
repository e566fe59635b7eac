/*
 * Plays finger scripts against six recognisers that share one gesture binding and checks which of
 * them report, and in what order. Touches go from the script into the binding, the callbacks
 * append words to one log, and the tests compare that log. Time moves only when a test advances
 * the fake timers, so windows and pauses can be checked to the millisecond. Cases in a loop reuse
 * the same recognisers, so each ends with a long advance that lets pending timers run out before
 * the next.
 */
#include "app/common/views/gestures/gestures.h"
#include "app/test_support/fake_ui_timers.h"
#include "app/test_support/touch_script.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Every recogniser the remote view makes, competing over one binding as they do there,
// each writing what it recognised into one log.
class Recognizers : public ::testing::Test {
protected:
    Recognizers() {
        tap.onTapDown = [this](const TapDownDetails &) { log.push_back("tapDown"); };
        tap.onTapUp = [this](const TapUpDetails &) { log.push_back("tapUp"); };
        doubleTap.onDoubleTapDown = [this](const TapDownDetails &) { log.push_back("doubleTapDown"); };
        doubleTap.onDoubleTap = [this] { log.push_back("doubleTap"); };
        longPress.onLongPressDown = [this](const LongPressDownDetails &) { log.push_back("longPressDown"); };
        longPress.onLongPress = [this] { log.push_back("longPress"); };
        longPress.onLongPressUp = [this] { log.push_back("longPressUp"); };
        hold.onHoldDragStart = [this](const DragStartDetails &) { log.push_back("holdDragStart"); };
        hold.onHoldDragUpdate = [this](const DragUpdateDetails &) { log.push_back("holdDragUpdate"); };
        hold.onHoldDragEnd = [this](const DragEndDetails &) { log.push_back("holdDragEnd"); };
        // The position goes into the log so that a test can tell which finger's down was reported:
        // 300 is the second finger in the two-finger cases.
        fingers.onDoubleFinerTapDown = [this](const TapDownDetails &d) {
            log.push_back("doubleFinerTapDown " + std::to_string(int(d.localPosition.x())));
        };
        fingers.onDoubleFinerTap = [this](const TapDownDetails &) { log.push_back("doubleFinerTap"); };
        custom.onOneFingerPanStart = [this](const DragStartDetails &) { log.push_back("panStart"); };
        custom.onOneFingerPanUpdate = [this](const DragUpdateDetails &) { log.push_back("panUpdate"); };
        custom.onOneFingerPanEnd = [this](const DragEndDetails &) { log.push_back("panEnd"); };
        custom.onTwoFingerScaleStart = [this](const ScaleStartDetails &) { log.push_back("scaleStart"); };
        custom.onTwoFingerScaleUpdate = [this](const ScaleUpdateDetails &) { log.push_back("scaleUpdate"); };
        custom.onTwoFingerScaleEnd = [this](const ScaleEndDetails &) { log.push_back("scaleEnd"); };
        custom.onThreeFingerVerticalDragUpdate = [this](const DragUpdateDetails &) { log.push_back("threeFingerUpdate"); };
    }
    // Members are destroyed in reverse order, so the log goes before the recognisers whose
    // callbacks write to it. Disposing in the body ends their tracking while log, binding and
    // timers all still exist.
    ~Recognizers() override {
        for (GestureRecognizer *r : std::initializer_list<GestureRecognizer *>{&tap, &doubleTap, &longPress, &hold, &fingers, &custom})
            r->dispose();
    }

    void down(int finger, QPointF at) { script.down(finger, at); }
    void move(int finger, QPointF at) { script.move(finger, at); }
    void up(int finger) { script.up(finger); }
    int count(const std::string &what) const { return static_cast<int>(std::ranges::count(log, what)); }
    bool has(const std::string &what) const { return count(what) > 0; }

    // The declaration order matters: the binding is built on the timers and each recogniser on the
    // binding, so both must come first and outlive them.
    FakeUiTimers timers;
    GestureBinding binding{timers};
    TapGestureRecognizer tap{binding};
    DoubleTapGestureRecognizer doubleTap{binding};
    LongPressGestureRecognizer longPress{binding};
    HoldTapMoveGestureRecognizer hold{binding};
    DoubleFinerTapGestureRecognizer fingers{binding};
    CustomTouchGestureRecognizer custom{binding};
    std::vector<std::string> log;
    TouchScript script{[this](const PointerEvent &e) { binding.handleEvent(e); }};
};

// Finger 0 lifts at 50 ms and finger 1 last, at liftSecondAtMs. The window runs from the first
// down, so a lift at 150 ms is inside the 300 and one at 350 is not. The moves of 4 and 25 px lie
// on either side of the slop.
TEST_F(Recognizers, TwoFingerTapOnlyForExactlyTwoFingersLiftedInsideTheWindow) {
    struct Case {
        const char *why;
        int fingers;
        int liftSecondAtMs;
        double moveBy;
        int taps;
    };
    const Case cases[] = {
        {"two fingers within 300 ms", 2, 150, 0, 1},
        {"three fingers are not a two-finger tap", 3, 150, 0, 0},
        {"the second finger lifts after the window", 2, 350, 0, 0},
        {"a finger moved past the slop", 2, 150, 25, 0},
        {"a move within the slop still taps", 2, 150, 4, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        log.clear();
        // Far apart, so that a small move does not make them a pinch.
        for (int f = 0; f < c.fingers; ++f) down(f, QPointF(100 + 200 * f, 100));
        timers.advance(50);
        if (c.moveBy > 0) move(1, QPointF(300 + c.moveBy, 100));
        up(0);
        // A third finger lifts together with finger 0, so in that case only the number of fingers
        // can spoil the tap, not the time.
        for (int f = 2; f < c.fingers; ++f) up(f);
        // 50 ms have already gone by, so this brings the clock to liftSecondAtMs from the first
        // down.
        timers.advance(c.liftSecondAtMs - 50);
        up(1);
        timers.advance(1000);
        EXPECT_EQ(count("doubleFinerTap"), c.taps);
        // find gives the end of the log for a missing word, so the order check below also fails
        // when the second finger's down was not reported at all.
        if (c.taps) {
            // The second finger's down came first, and no single-finger gesture competed.
            EXPECT_LT(std::ranges::find(log, "doubleFinerTapDown 300"), std::ranges::find(log, "doubleFinerTap"));
            EXPECT_FALSE(has("tapUp"));
            EXPECT_FALSE(has("doubleTap"));
            EXPECT_FALSE(has("longPress"));
        }
    }
}

// The second touch must land within 100 px, the limit included, and not too soon after the first
// down: 100 ms is late enough, 30 ms is not. A touch that comes too soon counts as a first touch,
// so holding it starts no drag.
TEST_F(Recognizers, HoldTapMoveTakesOnlyANearSecondTouchAfterTheMinimumTime) {
    struct Case {
        const char *why;
        double distance;
        int secondDownAfterMs;  // from the first tap's down
        bool dragStarts;
    };
    const Case cases[] = {
        {"a second touch 120 px away is ignored", 120, 100, false},
        {"a second touch 50 px away is held", 50, 100, true},
        {"exactly 100 px still counts", 100, 100, true},
        {"30 ms after the first down it is a new first touch", 50, 30, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        log.clear();
        down(0, QPointF(100, 100));
        timers.advance(10);
        up(0);
        timers.advance(c.secondDownAfterMs - 10);
        down(1, QPointF(100 + c.distance, 100));
        // The second touch has to stay down for the whole window before the drag starts, so the
        // check comes before the lift.
        timers.advance(kHoldTapWindowMs);
        EXPECT_EQ(has("holdDragStart"), c.dragStarts);
        up(1);
        timers.advance(1000);
    }
}

// Touch 1 lifts at 330 ms and touch 2 lands at 430 ms, 10 px away. By then the first touch's up is
// 420 ms old, beyond the 300 ms window, so the drag can only come from touch 1 having become the
// first tap.
TEST_F(Recognizers, ATouchTreatedAsANewFirstTapStartsItsOwnHoldDrag) {
    down(0, QPointF(100, 100));
    timers.advance(10);
    up(0);
    timers.advance(20);
    down(1, QPointF(110, 100));  // 30 ms after the first down: a new first touch
    // Held past the two-finger tap's window, which would otherwise take both touches.
    timers.advance(kDoubleFingerTapWindowMs);
    up(1);
    timers.advance(100);
    down(2, QPointF(120, 100));
    timers.advance(kHoldTapWindowMs);
    EXPECT_EQ(count("holdDragStart"), 1);
}

// The start is given by time alone: nothing at 299 ms of holding, the start at 300, without a
// move. Updates then wait for the slop, measured from where the second touch landed, so 10 px
// gives none and 20 px gives one.
TEST_F(Recognizers, HeldSecondTouchStartsThenUpdatesPastTheSlopAndEndsOnLift) {
    down(0, QPointF(100, 100));
    timers.advance(60);
    up(0);
    timers.advance(60);
    down(1, QPointF(110, 110));
    timers.advance(kHoldTapWindowMs - 1);
    EXPECT_FALSE(has("holdDragStart"));
    timers.advance(1);
    EXPECT_EQ(count("holdDragStart"), 1);
    move(1, QPointF(120, 110));  // 10 px from where it landed
    EXPECT_FALSE(has("holdDragUpdate"));
    move(1, QPointF(130, 110));  // 20 px
    EXPECT_EQ(count("holdDragUpdate"), 1);
    up(1);
    EXPECT_EQ(count("holdDragEnd"), 1);
    // The hold-drag won: no other gesture came of these touches.
    timers.advance(1000);
    EXPECT_FALSE(has("tapUp"));
    EXPECT_FALSE(has("longPress"));
    EXPECT_FALSE(has("panStart"));
}

TEST_F(Recognizers, SingleTapDoubleTapAndLongPressEachWinTheirArena) {
    down(0, QPointF(100, 100));
    timers.advance(50);
    up(0);
    timers.advance(1000);
    // The whole log is compared, so this also shows that no double tap, hold-drag or pan came of a
    // single short touch.
    EXPECT_EQ(log, (std::vector<std::string>{"longPressDown", "tapDown", "tapUp"}));

    log.clear();
    down(0, QPointF(100, 100));
    timers.advance(50);
    up(0);
    timers.advance(100);
    // The second touch uses another finger id and lands 5 px off, so the pair has to be matched by
    // time and place. It is held for only 50 ms, well short of the 300 that would make it a
    // hold-drag.
    down(1, QPointF(105, 100));
    timers.advance(50);
    up(1);
    timers.advance(1000);
    EXPECT_EQ(count("doubleTap"), 1);
    EXPECT_FALSE(has("tapUp"));

    log.clear();
    down(0, QPointF(100, 100));
    // The finger is still down here: the long press reports at its timeout, and the lift
    // afterwards adds the up but no tap.
    timers.advance(kLongPressTimeoutMs);
    EXPECT_EQ(count("longPress"), 1);
    up(0);
    timers.advance(1000);
    EXPECT_EQ(count("longPressUp"), 1);
    EXPECT_FALSE(has("tapUp"));
}

// Going from two fingers to one is debounced. The scale ends with the lift, yet moves of the
// finger that stays are still reported as scale updates until the pause has run out.
TEST_F(Recognizers, LiftingOneFingerOfAPinchKeepsScalingUntilThePause) {
    down(0, QPointF(100, 100));
    down(1, QPointF(200, 100));
    move(1, QPointF(260, 100));
    ASSERT_TRUE(has("scaleStart"));
    EXPECT_EQ(custom.state(), GestureState::twoFingerScale);
    up(1);
    EXPECT_EQ(count("scaleEnd"), 1);
    log.clear();
    move(0, QPointF(90, 100));
    timers.advance(100);
    move(0, QPointF(80, 100));
    EXPECT_EQ(log, (std::vector<std::string>{"scaleUpdate", "scaleUpdate"}));
    // No touch event happens during this advance, so the pan start comes from the timer itself;
    // the next move is then an ordinary pan update.
    timers.advance(kGestureDebounceMs);
    EXPECT_EQ(log.back(), "panStart");
    EXPECT_EQ(custom.state(), GestureState::oneFingerPan);
    move(0, QPointF(70, 100));
    EXPECT_EQ(log.back(), "panUpdate");
}

// Going from one finger to two is not debounced, unlike the way back: the pan ends with the second
// down itself. The scale start waits for the first move, which gives both the start and an update.
TEST_F(Recognizers, ASecondFingerEndsAPanAndStartsTheScaleAtOnce) {
    down(0, QPointF(100, 100));
    move(0, QPointF(100, 150));
    ASSERT_EQ(custom.state(), GestureState::oneFingerPan);
    EXPECT_EQ(log, (std::vector<std::string>{"longPressDown", "panStart", "panUpdate"}));
    timers.advance(1000);  // past every window of the first touch
    log.clear();
    down(1, QPointF(200, 150));
    // For the long press the second finger is a press of its own.
    EXPECT_EQ(log, (std::vector<std::string>{"longPressDown", "panEnd"}));
    move(1, QPointF(260, 150));
    EXPECT_EQ(log, (std::vector<std::string>{"longPressDown", "panEnd", "scaleStart", "scaleUpdate"}));
}

// The lift does not clear the state at once. It stays oneFingerPan through 199 ms and becomes none
// at 200, so a reader of state() sees the old gesture for that long.
TEST_F(Recognizers, StateReturnsToNone200msAfterTheLastFingerLifts) {
    down(0, QPointF(100, 100));
    move(0, QPointF(100, 150));
    up(0);
    EXPECT_EQ(custom.state(), GestureState::oneFingerPan);
    timers.advance(kGestureDebounceMs - 1);
    EXPECT_EQ(custom.state(), GestureState::oneFingerPan);
    timers.advance(1);
    EXPECT_EQ(custom.state(), GestureState::none);
    EXPECT_EQ(gestureStateText(custom.state()), QStringLiteral("GestureState.none"));
}

TEST_F(Recognizers, ThreeFingersDragVertically) {
    down(0, QPointF(100, 100));
    down(1, QPointF(150, 100));
    down(2, QPointF(200, 100));
    // All fingers land before any of them moves, so no move arrives while only one or two are
    // down. Moving them one by one also changes their spread, and the absence of scaleStart shows
    // that the number of fingers decides.
    for (int f = 0; f < 3; ++f) move(f, QPointF(100 + 50 * f, 160));
    EXPECT_EQ(custom.state(), GestureState::threeFingerVerticalDrag);
    EXPECT_TRUE(has("threeFingerUpdate"));
    EXPECT_FALSE(has("scaleStart"));
}

}  // namespace
