/*
 * Runs scripted touches through a touch region bound to a session bundle and checks the JSON texts
 * that reach the core. withRegion connects the session, builds the region and empties the core's
 * journal, so it has to come before the first finger event. The sends arrive asynchronously, so
 * each test pumps until enough of them are in before it compares.
 */
#include "app/common/views/gestures/touch_gestures.h"
#include "app/models/session/tests/view_models_fixture.h"
#include "app/test_support/touch_script.h"

namespace {

// The gestures over a session bundle with the window's canvas and cursor models: what
// reaches the core stand-in.
class BundleTouch : public ViewModelsFixture {
protected:
    FFI &withRegion() {
        FFI &b = connected({{1920, 1080}}, QStringLiteral("original"));
        region = std::make_unique<RawTouchGestureDetectorRegion>(makeBundleTouchTarget(b), false, timers);
        core::control::reset();  // the journal from here on
        return b;
    }
    // The texts sent, in order.
    static std::vector<std::string> sent(const std::string &operation) {
        std::vector<std::string> out;
        // The payload is the last argument of a call; get throws if it is not a string.
        for (const auto &a : argsOf(operation)) out.push_back(a.back().get<std::string>());
        return out;
    }

    std::unique_ptr<RawTouchGestureDetectorRegion> region;
    TouchScript fingers{[this](const PointerEvent &e) { region->handlePointerEvent(e); }};
};

TEST_F(BundleTouch, ATapClicksThePeerWhereTheFingerWas) {
    FFI &b = withRegion();
    fingers.down(0, QPointF(100, 100));
    fingers.up(0);
    timers.advance(1000);
    ASSERT_TRUE(pumpUntil([] { return sent("session_send_mouse").size() >= 3; }));
    const auto mouse = sent("session_send_mouse");
    ASSERT_EQ(mouse.size(), 3u);
    // The expected position is read back from the cursor model, since the finger's 100,100 is a
    // place in the view.
    const QPointF at = cursorOf(b).offset();
    EXPECT_EQ(mouse[0], nlohmann::json({{"x", std::to_string(int(at.x()))}, {"y", std::to_string(int(at.y()))}}).dump());
    EXPECT_EQ(mouse[1], R"({"type":"down","buttons":"left"})");
    EXPECT_EQ(mouse[2], R"({"type":"up","buttons":"left"})");
}

TEST_F(BundleTouch, PinchStepsReachTheCoreAsTouchScales) {
    withRegion();
    fingers.down(0, QPointF(100, 100));
    fingers.down(1, QPointF(200, 100));
    fingers.move(1, QPointF(210, 100));  // scale 1.1
    fingers.move(1, QPointF(230, 100));  // scale 1.3
    fingers.up(1);
    fingers.up(0);
    ASSERT_TRUE(pumpUntil([] { return sent("session_send_pointer").size() >= 3 && !sent("session_send_mouse").empty(); }));
    // A step is the change of scale times 1000, cut to an integer: 1.1 - 1 gives 100, while 1.3 -
    // 1.1 falls just short of 0.2 in floating point and gives 199. The 0 closes the pinch.
    EXPECT_EQ(sent("session_send_pointer"), (std::vector<std::string>{R"({"k":"touch","v":{"t":"scale","v":100}})",
                                                                       R"({"k":"touch","v":{"t":"scale","v":199}})",
                                                                       R"({"k":"touch","v":{"t":"scale","v":0}})"}));
    EXPECT_EQ(sent("session_send_mouse"), std::vector<std::string>{R"({"type":"up","buttons":"left"})"});
}

}  // namespace
