/*
 * Checks what the touch region asks of the remote session for taps, pans, pinches, scrolls, long
 * presses, mouse and stylus input. Input takes one of three ways in: scripted pointer events, Qt
 * events passed on by an event filter on the view, or direct calls of the region's handlers. The
 * region turns them into calls on its target, here a journal that the tests compare in exact
 * order. The target's clock and the region's timers are the same fake ones, so time measured and
 * time waited for agree.
 */
#include "app/common/views/gestures/touch_gestures.h"
#include "app/test_support/fake_ui_timers.h"
#include "app/test_support/mouse_script.h"
#include "app/test_support/touch_script.h"

#include <QPointingDevice>
#include <QTabletEvent>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Anything but the right button reads as left, so a middle button would not stand out in the
// journal.
QString buttonName(Qt::MouseButton b) { return b == Qt::RightButton ? QStringLiteral("right") : QStringLiteral("left"); }

// Journals what the gestures ask of the session; the remote area is a rectangle of the view.
class JournalTarget : public TouchGestureTarget {
public:
    JournalTarget(std::vector<QString> &journal, FakeUiTimers &timers) : m_journal(journal), m_timers(timers) {}
    // QRectF counts its edges as inside. With the default area, 100,100 is in and 900,100 is out.
    bool isInRemoteRect(QPointF p) const override { return remoteArea.contains(p); }
    // A refused move leaves no entry and returns false, which lets the caller hold back the clicks
    // that would follow. QCoro tasks start running when called, so the entries are there as soon
    // as the event has been handled.
    QCoro::Task<bool> move(QPointF p) override {
        if (!isInRemoteRect(p)) co_return false;
        m_journal.push_back(QStringLiteral("move %1,%2").arg(p.x()).arg(p.y()));
        co_return true;
    }
    QCoro::Task<> updatePan(QPointF delta, QPointF) override {
        m_journal.push_back(QStringLiteral("pan %1,%2").arg(delta.x()).arg(delta.y()));
        co_return;
    }
    void trySetRemoteWindowCoords() override { m_journal.push_back(QStringLiteral("coords")); }
    void clearRemoteWindowCoords() override { m_journal.push_back(QStringLiteral("clear coords")); }
    QCoro::Task<> tap(Qt::MouseButton b) override {
        m_journal.push_back(QStringLiteral("tap ") + buttonName(b));
        co_return;
    }
    // Down and up go through sendMouse, so the journal cannot tell a tapDown from a direct
    // sendMouse; only tap has an entry of its own.
    QCoro::Task<> tapDown(Qt::MouseButton b) override { return sendMouse(QStringLiteral("down"), b); }
    QCoro::Task<> tapUp(Qt::MouseButton b) override { return sendMouse(QStringLiteral("up"), b); }
    QCoro::Task<> sendMouse(QString type, Qt::MouseButton b) override {
        m_journal.push_back(type + QLatin1Char(' ') + buttonName(b));
        co_return;
    }
    void scroll(int amount) override { m_journal.push_back(QStringLiteral("scroll %1").arg(amount)); }
    QCoro::Task<> sendTouchScale(int value) override {
        m_journal.push_back(QStringLiteral("scale %1").arg(value));
        co_return;
    }
    QString peerPlatform() const override { return platform; }
    // Must be the clock that fires the region's timers, otherwise limits worked out from the time
    // of a landing would not follow timers.advance.
    qint64 nowMs() const override { return m_timers.now(); }

    QRectF remoteArea{0, 0, 800, 600};
    QString platform = QStringLiteral("Windows");

private:
    std::vector<QString> &m_journal;
    FakeUiTimers &m_timers;
};

// Hands the view's events to the region, as the remote view does.
class ToRegion : public QObject {
public:
    // Holds a reference to the owning pointer, not to the region, so the filter follows when
    // make() replaces the region. It also sees null before the first make(), hence the check
    // below.
    explicit ToRegion(std::unique_ptr<RawTouchGestureDetectorRegion> &region) : m_region(region) {}
    bool eventFilter(QObject *watched, QEvent *event) override {
        // The cast relies on the filter being installed on widgets only. Returning true keeps the
        // event from the widget itself.
        return m_region && m_region->handleImageEvent(*static_cast<QWidget *>(watched), *event);
    }

private:
    std::unique_ptr<RawTouchGestureDetectorRegion> &m_region;
};

class TouchRegion : public ::testing::Test {
protected:
    void make(bool isCamera = false) {
        auto made = std::make_unique<JournalTarget>(journal, timers);
        // The raw pointer is taken before the move, because the region owns the target from then
        // on. It stays valid until the next make(), which sets it anew.
        target = made.get();
        region = std::make_unique<RawTouchGestureDetectorRegion>(std::move(made), isCamera, timers);
    }
    void SetUp() override {
        view.resize(800, 600);
        // Without this attribute Qt does not deliver touch events to a widget, and the filter
        // would see none.
        view.setAttribute(Qt::WA_AcceptTouchEvents);
        view.installEventFilter(&tap);
        make();
    }
    void down(int f, QPointF at) { script.down(f, at); }
    void move(int f, QPointF at) { script.move(f, at); }
    void up(int f) { script.up(f); }
    // A touch somewhere first, so that the region counts the device as touch.
    void touchOnce() {
        region->onTapDown({QPointF(), QPointF(), PointerDeviceKind::touch});
        // The tap down may leave entries of its own, which must not count in the test that
        // follows.
        journal.clear();
    }

    FakeUiTimers timers;
    std::unique_ptr<RawTouchGestureDetectorRegion> region;
    ToRegion tap{region};
    QWidget view;
    JournalTarget *target = nullptr;
    std::vector<QString> journal;
    // Looks up the region at each event, so the script keeps working after make() has replaced it.
    TouchScript script{[this](const PointerEvent &e) { region->handlePointerEvent(e); }};
};

using Journal = std::vector<QString>;

TEST_F(TouchRegion, TapsClickInsideTheRemoteAreaOnly) {
    down(0, QPointF(100, 100));
    up(0);
    // The click is settled only after the windows in which a second touch could still make it
    // another gesture, so the clock has to run on before the check.
    timers.advance(1000);
    EXPECT_EQ(journal, (Journal{"move 100,100", "down left", "up left"}));

    journal.clear();
    down(0, QPointF(900, 100));
    up(0);
    timers.advance(1000);
    EXPECT_TRUE(journal.empty());
}

// The first finger lands inside the remote area in both cases, so the second one's place decides.
// Outside, nothing at all is sent, not even a left click for the first finger. Both lift at 100
// ms, well within the window.
TEST_F(TouchRegion, TwoFingersWithin300msGiveOneRightClick) {
    struct Case {
        const char *why;
        QPointF second;
        Journal sent;
    };
    const Case cases[] = {
        {"the second finger inside the remote area", {300, 100}, {"tap right"}},
        {"the second finger outside it", {900, 100}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        journal.clear();
        down(0, QPointF(100, 100));
        timers.advance(50);
        down(1, c.second);
        timers.advance(50);
        up(0);
        up(1);
        timers.advance(1000);
        EXPECT_EQ(journal, c.sent);
    }
}

TEST_F(TouchRegion, ThreeFingersScrollExceptForAndroidPeers) {
    for (const char *platform : {"Windows", "Android"}) {
        SCOPED_TRACE(platform);
        // The same region serves both passes, so the platform has to be asked for when the gesture
        // happens, not remembered from construction.
        target->platform = QString::fromUtf8(platform);
        journal.clear();
        for (int f = 0; f < 3; ++f) down(f, QPointF(100 + 50 * f, 100));
        for (int f = 0; f < 3; ++f) move(f, QPointF(100 + 50 * f, 140));
        for (int f = 0; f < 3; ++f) up(f);
        timers.advance(1000);
        // Each finger's move shifts the focal point by 40 / 3 px: one step each.
        EXPECT_EQ(std::ranges::count(journal, QStringLiteral("scroll 1")), target->platform == QStringLiteral("Android") ? 0 : 3);
    }
}

TEST_F(TouchRegion, PinchStepsFollowTheScaleAndANewPinchStartsFromOne) {
    // Fingers 100 apart: a span of 50; 55 is scale 1.1 and 65 is 1.3.
    down(0, QPointF(100, 100));
    down(1, QPointF(200, 100));
    move(1, QPointF(210, 100));
    move(1, QPointF(230, 100));
    // Steps are differences of scale times 1000, cut to integers: 1.1 - 1 gives 100, and 1.3 - 1.1
    // is a little under 0.2 in floating point, so it gives 199 and not 200.
    EXPECT_EQ(journal, (Journal{"scale 100", "scale 199"}));
    up(1);
    up(0);
    // The end adds a scale of 0 and a release of the left button, once for the whole pinch
    // although two fingers lift.
    EXPECT_EQ(journal, (Journal{"scale 100", "scale 199", "scale 0", "up left"}));

    // Handler by handler: the Part's steps, and a second pinch measured from its own start.
    journal.clear();
    region->onTwoFingerScaleStart({});
    for (double scale : {1.25, 1.5, 2.0}) region->onTwoFingerScaleUpdate({QPointF(), QPointF(), scale, QPointF(), 2});
    region->onTwoFingerScaleEnd({});
    // The new start must put the reference scale back to 1. Were the 2.0 of the first pinch kept,
    // the update to 1.0 would send -1000; instead it sends nothing and 1.1 gives 100.
    region->onTwoFingerScaleStart({});
    region->onTwoFingerScaleUpdate({QPointF(), QPointF(), 1.0, QPointF(), 2});
    region->onTwoFingerScaleUpdate({QPointF(), QPointF(), 1.1, QPointF(), 2});
    EXPECT_EQ(journal, (Journal{"scale 250", "scale 250", "scale 500", "scale 0", "up left", "scale 100"}));
}

TEST_F(TouchRegion, ACameraViewSendsNoScale) {
    make(true);
    // With the device known to be touch, the empty journal is due to the camera flag and not to
    // the kind of input.
    touchOnce();
    region->onTwoFingerScaleStart({});
    region->onTwoFingerScaleUpdate({QPointF(), QPointF(), 1.5, QPointF(), 2});
    region->onTwoFingerScaleEnd({});
    EXPECT_TRUE(journal.empty());
}

// After the same hold, other peers get a right click and Android peers get the left button
// pressed, which then follows the finger until the lift. The lift sends a left up in both cases,
// even though the first never pressed that button.
TEST_F(TouchRegion, LongPressRightClicksOrHoldsTheLeftButtonForAndroid) {
    down(0, QPointF(100, 100));
    timers.advance(RawTouchGestureDetectorRegion::kLongPressMs);
    up(0);
    timers.advance(1000);
    EXPECT_EQ(journal, (Journal{"move 100,100", "tap right", "up left"}));

    journal.clear();
    target->platform = QStringLiteral("Android");
    down(0, QPointF(100, 100));
    timers.advance(RawTouchGestureDetectorRegion::kLongPressMs);
    move(0, QPointF(150, 120));
    up(0);
    timers.advance(1000);
    EXPECT_EQ(journal, (Journal{"move 100,100", "down left", "move 150,120", "up left"}));
}

TEST_F(TouchRegion, APanDragsWithTheLeftButtonFromTheLandingPoint) {
    // Within 500 ms of landing: the button goes down at the landing point.
    down(0, QPointF(100, 100));
    // Long enough for the tap's press timeout, which gives the first move in the journal, and
    // still short of the 500 ms limit.
    timers.advance(200);
    move(0, QPointF(100, 150));
    move(0, QPointF(100, 160));
    up(0);
    // The tap down the press timeout gave, then the landing point, then where the pan began.
    EXPECT_EQ(journal, (Journal{"move 100,100", "coords", "move 100,100", "down left", "move 100,150", "pan 0,50",
                                "pan 0,10", "clear coords", "up left"}));

    // A pan that starts outside the remote area sends nothing.
    journal.clear();
    // Lets the first pan's debounce run out, so that the next touch begins from no gesture.
    timers.advance(1000);
    down(0, QPointF(900, 100));
    move(0, QPointF(900, 150));
    move(0, QPointF(900, 160));
    EXPECT_EQ(journal, Journal{});
    // The end of a pan clears the coords and releases the button even when its start was refused,
    // so an up can arrive without a down.
    up(0);
    EXPECT_EQ(journal, (Journal{"clear coords", "up left"}));
}

// A tap normally sends its down and up together when it completes. Here the pan has used up the
// pending tap down, so the tap up moves the cursor and releases without pressing again.
TEST_F(TouchRegion, ATapDownTakenByAPanLeavesOnlyTheUp) {
    touchOnce();
    region->onTapDown({QPointF(10, 10), QPointF(10, 10), PointerDeviceKind::touch});
    timers.advance(1000);
    region->onOneFingerPanStart({QPointF(20, 20), QPointF(20, 20), std::nullopt});
    journal.clear();
    region->onTapUp({QPointF(30, 30), QPointF(30, 30), PointerDeviceKind::touch});
    EXPECT_EQ(journal, (Journal{"move 30,30", "up left"}));
}

// Movement adds up until it earns a step of 4 px, and the sum then starts again from zero: 10 px
// gives one step, not two, and the 3 px after it are too few for another. The moves 2, 2 and 1
// earn one step between them.
TEST_F(TouchRegion, ThreeFingersScrollOneStepPerFourPixels) {
    struct Case {
        const char *why;
        std::vector<double> moves;
        Journal sent;
    };
    const Case cases[] = {
        {"10 px down is one step, the rest dropped", {10, 3}, {"scroll 1"}},
        {"3 px is nothing", {3}, {}},
        {"upwards scrolls back", {-5}, {"scroll -1"}},
        {"small moves add up", {2, 2, 1}, {"scroll 1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
            // The sum lives in the region. Without a new one the 3 px left by the first case would
            // join the 3 px of the second and wrongly make a step.
            make();
        journal.clear();
        for (double dy : c.moves) region->onThreeFingerVerticalDragUpdate({QPointF(), QPointF(0, dy), QPointF()});
        EXPECT_EQ(journal, c.sent);
    }
}

TEST_F(TouchRegion, MouseInputActsNowhereHere) {
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The click travels through the event filter, so the region notes the kind of device although
    // it acts on nothing.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_EQ(region->lastDeviceKind(), PointerDeviceKind::mouse);
    // A pan start carries no kind of its own: after a mouse it does nothing either.
    region->onOneFingerPanStart({QPointF(20, 20), QPointF(20, 20), std::nullopt});
    region->onDoubleFinerTap({QPointF(), QPointF(), std::nullopt});
    EXPECT_TRUE(journal.empty());
}

TEST_F(TouchRegion, QtTouchEventsReachTheRecognisers) {
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const auto device = makeTouchDevice();
    // The sequence object sends its event when it is destroyed at the end of the statement, so
    // press and release arrive as two events.
    QTest::touchEvent(&view, device.get()).press(0, QPoint(100, 100));
    QTest::touchEvent(&view, device.get()).release(0, QPoint(100, 100));
    timers.advance(1000);
    EXPECT_EQ(journal, (Journal{"move 100,100", "down left", "up left"}));
    EXPECT_EQ(region->lastDeviceKind(), PointerDeviceKind::touch);
}

// Pen and eraser are reported as different kinds, but both must give the same journal as a finger.
// The events are handed straight to the region, so the view need not be shown.
TEST_F(TouchRegion, AStylusTapsLikeAFingerAndItsEraserCountsAsTouchToo) {
    struct Case {
        QPointingDevice::PointerType pointer;
        PointerDeviceKind kind;
    };
    for (const Case &c : {Case{QPointingDevice::PointerType::Pen, PointerDeviceKind::stylus},
                          Case{QPointingDevice::PointerType::Eraser, PointerDeviceKind::invertedStylus}}) {
        SCOPED_TRACE(int(c.pointer));
        journal.clear();
        QPointingDevice pen(QStringLiteral("pen"), 1, QInputDevice::DeviceType::Stylus, c.pointer, QInputDevice::Capability::Position,
                            1, 0);
        const QPointF at(120, 80);
        auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
            // The button argument names the one that changed and buttons those held after the
            // event, so a release keeps the left button in the first and has none in the second.
            QTabletEvent e(type, &pen, at, at, 1, 0, 0, 0, 0, 0, Qt::NoModifier, Qt::LeftButton, buttons);
            EXPECT_TRUE(region->handleImageEvent(view, e));
        };
        send(QEvent::TabletPress, Qt::LeftButton);
        send(QEvent::TabletRelease, Qt::NoButton);
        timers.advance(1000);
        EXPECT_EQ(region->lastDeviceKind(), c.kind);
        EXPECT_EQ(journal, (Journal{"move 120,80", "down left", "up left"}));
    }
}

TEST_F(TouchRegion, ACancelledTouchSendsNothingAndItsIdServesTheNextTouch) {
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const auto device = makeTouchDevice();
    QTest::touchEvent(&view, device.get()).press(0, QPoint(100, 100));
    // The cancel carries no touch points, so the region has to end the touch from the pointers it
    // remembers itself.
    QTouchEvent cancel(QEvent::TouchCancel, device.get());
    EXPECT_TRUE(region->handleImageEvent(view, cancel));
    // A touch still being followed would give its tap down in this time and leave a move in the
    // journal.
    timers.advance(1000);
    EXPECT_TRUE(journal.empty());
    // The same id lands at a new place, so the 200,100 in the journal can only come from this
    // touch and not from the cancelled one.
    QTest::touchEvent(&view, device.get()).press(0, QPoint(200, 100));
    QTest::touchEvent(&view, device.get()).release(0, QPoint(200, 100));
    timers.advance(1000);
    EXPECT_EQ(journal, (Journal{"move 200,100", "down left", "up left"}));
}

}  // namespace
