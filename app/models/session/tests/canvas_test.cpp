/*
 * Checks how the remote image is placed in the window: scale and offset for each view style,
 * scroll styles, panning under the pointer and scrolling at the edge. Most tests start a bundle,
 * store the options in the core, send peer info and then read the canvas model. The view is 1600 x
 * 880 unless a test sets windowSize before connecting. Time is moved by hand through nowMs and
 * timers, so the ticker and the delayed scroll measurement run only when a test advances them.
 */
#include "app/models/session/tests/view_models_fixture.h"

#include "app/test_support/log_capture.h"

namespace {

using Json = nlohmann::json;

class Canvas : public ViewModelsFixture {};

TEST_F(Canvas, ScaleAndOffsetFollowTheViewStyleAndThePixelRatio) {
    struct Case {
        const char *name;
        QString style;
        double pixelRatio;
        std::optional<QString> customPercent;
        std::pair<int, int> display;
        double scale;
        double x;
        double y;
        bool overflow;
    };
    // The offset is half of what the scaled image leaves free. Original on pixel ratio 2 draws
    // 1920 x 1080 at 0.5, so 960 x 540 leaves 640 and 340, which gives 320 and 170. Custom 150 %
    // on the same ratio is 1.5 / 2 = 0.75, so 1440 x 810 gives 80 and 35. An image larger than the
    // view gets a negative offset: (1600 - 1920) / 2 = -160.
    const Case cases[] = {
        {"adaptive fits the tighter side", "adaptive", 1, {}, {1920, 1080}, 880.0 / 1080, (1600 - 1920 * 880.0 / 1080) / 2, 0, false},
        {"adaptive ignores the pixel ratio", "adaptive", 2, {}, {1920, 1080}, 880.0 / 1080, (1600 - 1920 * 880.0 / 1080) / 2, 0, false},
        {"original: one remote pixel per physical pixel", "original", 2, {}, {1920, 1080}, 0.5, 320, 170, false},
        {"original larger than the view overflows", "original", 1, {}, {1920, 1080}, 1.0, -160, -100, true},
        {"custom 150 % on pixel ratio 2", "custom", 2, QStringLiteral("150"), {1920, 1080}, 0.75, 80, 35, false},
        {"custom without a stored percent is 100 %", "custom", 1, {}, {800, 600}, 1.0, 400, 140, false},
        {"custom percent is clamped to 1000", "custom", 1, QStringLiteral("5000"), {100, 50}, 10.0, 300, 190, false},
        {"a style of no known name draws at 1.0", "shrink", 2, {}, {800, 600}, 1.0, 400, 140, false},
        {"adaptive with the unscaled width of a scaled display", "adaptive", 1, {}, {3840, 2160}, 880.0 / 2160,
         (1600 - 3840 * 880.0 / 2160) / 2, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pixelRatio = c.pixelRatio;
        FFI &b = viewBundle();
        startOn(b);
        setViewStyle(b, c.style);
        // An empty text stands for no stored percent; the 100 % case relies on that.
        setUiOption(b, QStringLiteral("custom_scale_percent"), c.customPercent.value_or(QString()));
        emitEvent(b, peerInfo({c.display}));
        // The layout follows the peer info event asynchronously, so the canvas must not be read
        // before this returns.
        waitForLayout(b, c.style);
        const RemoteCanvasModel &canvas = canvasOf(b);
        EXPECT_NEAR(canvas.scale(), c.scale, 1e-9);
        EXPECT_NEAR(canvas.x(), c.x, 1e-9);
        EXPECT_NEAR(canvas.y(), c.y, 1e-9);
        EXPECT_EQ(canvas.imageOverflow().value(), c.overflow);
        EXPECT_EQ(canvas.size(), QSizeF(1600, 880));
    }
}

TEST_F(Canvas, TheFigureOfTheAdaptiveExample) {
    FFI &b = connected({{1920, 1080}}, QStringLiteral("adaptive"));
    // The height decides: 880 / 1080 = 0.8148 is less than 1600 / 1920 = 0.8333. The width drawn
    // is then about 1564.4, which leaves 17.8 on each side.
    EXPECT_NEAR(canvasOf(b).scale(), 0.8148, 1e-4);
    EXPECT_NEAR(canvasOf(b).x(), 17.8, 0.05);
    EXPECT_EQ(canvasOf(b).y(), 0);
}

TEST_F(Canvas, ASecondUpdateChangesNothingUnlessTheStyleIsCustom) {
    FFI &b = connected({{1920, 1080}}, QStringLiteral("adaptive"));
    RemoteCanvasModel &canvas = canvasOf(b);
    int notified = 0;
    QObject::connect(&canvas, &RemoteCanvasModel::changed, [&notified] { ++notified; });
    // The scroll position serves as a marker: it would be back at 0 if the update below had been
    // taken as a new style.
    canvas.setScrollPercent(0.3, 0.4);
    windowSize = windowFor(1600.001, 880.004);  // the same in hundredths
    await(canvas.updateViewStyle());
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(canvas.scrollX(), 0.3);

    setViewStyle(b, QStringLiteral("custom"));
    setUiOption(b, QStringLiteral("custom_scale_percent"), QStringLiteral("200"));
    await(canvas.updateViewStyle());
    EXPECT_EQ(canvas.scale(), 2.0);
    EXPECT_EQ(canvas.scrollX(), 0) << "a new style starts unscrolled";
    // The style stays custom and only the percent changes, from 200 to 50. An early return on an
    // equal style would leave the scale at 2.0.
    setUiOption(b, QStringLiteral("custom_scale_percent"), QStringLiteral("50"));
    await(canvas.updateViewStyle());
    EXPECT_EQ(canvas.scale(), 0.5) << "picking custom again re-reads the percent";
}

TEST_F(Canvas, ViewStyleEqualityRoundsToHundredths) {
    // 100.004 and 50.001 round to 100.00 and 50.00, so they equal the plain numbers, while 100.01
    // is one hundredth away and differs. Equal values must also hash alike, or a hashed container
    // would hold both.
    const ViewStyle a{QStringLiteral("adaptive"), 100.004, 50, 1920, 1080};
    EXPECT_EQ(a, (ViewStyle{QStringLiteral("adaptive"), 100.0, 50.001, 1920, 1080}));
    EXPECT_EQ(qHash(a), qHash(ViewStyle{QStringLiteral("adaptive"), 100.0, 50.001, 1920, 1080}));
    EXPECT_NE(a, (ViewStyle{QStringLiteral("adaptive"), 100.01, 50, 1920, 1080}));
    EXPECT_NE(a, (ViewStyle{QStringLiteral("original"), 100, 50, 1920, 1080}));
    EXPECT_NE(a, (ViewStyle{QStringLiteral("adaptive"), 100, 50, 1920, 1081}));
    // A view without width would scale the image to 0; it reads as 1.0 instead, so that later
    // divisions by the scale stay possible.
    EXPECT_EQ((ViewStyle{QStringLiteral("adaptive"), 0, 50, 1920, 1080}).scale(), 1.0);
}

TEST_F(Canvas, ScrollStylesFromTheCore) {
    struct Case {
        const char *name;
        std::optional<QString> stored;
        ScrollStyle style;
        bool logged;
    };
    // The last row expects scrollauto although the row before it set scrolledge, so each case has
    // to begin on a bundle of its own with the default style.
    const Case cases[] = {
        {"none stored", {}, ScrollStyle::scrollauto, false},
        {"scroll bars", QStringLiteral("scrollbar"), ScrollStyle::scrollbar, false},
        {"edge", QStringLiteral("scrolledge"), ScrollStyle::scrolledge, false},
        {"unknown leaves the style", QStringLiteral("sideways"), ScrollStyle::scrollauto, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        FFI &b = viewBundle();
        startOn(b);
        setScrollStyle(b, c.stored.value_or(QString()));
        await(canvasOf(b).updateScrollStyle());
        EXPECT_EQ(canvasOf(b).scrollStyle(), c.style);
        EXPECT_EQ(log.has(QStringLiteral("Unknown ScrollStyle string value: 'sideways'")), c.logged);
    }
    EXPECT_EQ(scrollStyleText(ScrollStyle::scrolledge), QStringLiteral("ScrollStyle.scrolledge"));
    EXPECT_EQ(edgeScrollStateText(EdgeScrollState::armed), QStringLiteral("EdgeScrollState.armed"));
}

// The first frame's steps go on past a scroll style of no known name: the image is shown.
TEST_F(Canvas, AnUnknownStoredScrollStyleStillShowsTheFirstImage) {
    LogCapture log;
    FFI &b = viewBundle();
    startOn(b);
    setViewStyle(b, QStringLiteral("adaptive"));
    setScrollStyle(b, QStringLiteral("sideways"));
    ASSERT_TRUE(await(hub->ffiBind().sessionSetEdgeScrollEdgeThickness(b.sessionId(), 40)));
    emitEvent(b, peerInfo({{8, 4}}));
    // Four bytes for each of the 8 x 4 pixels. The size has to agree with the display announced in
    // the peer info.
    core::control::setFrame(sid(b), 0, std::vector<uint8_t>(8 * 4 * 4, 0x80));
    emitFrame(b, 0);
    ASSERT_TRUE(pumpUntil([&] { return b.imageModel().image().has_value(); }));
    EXPECT_TRUE(log.has(QStringLiteral("Unknown ScrollStyle string value: 'sideways'")));
    EXPECT_EQ(canvasOf(b).scrollStyle(), ScrollStyle::scrollauto);
    // The thickness is read back to show that the steps after the unknown scroll style ran as
    // well.
    EXPECT_EQ(canvasOf(b).edgeScrollEdgeThickness(), 40);
    EXPECT_EQ(cursorOf(b).x(), 1) << "the cursor went to the display's origin";
}

TEST_F(Canvas, AutomaticPanningPutsTheSameShareOfTheImageUnderThePointer) {
    FFI &b = connected({{3200, 880}}, QStringLiteral("original"));
    RemoteCanvasModel &canvas = canvasOf(b);
    // The image is twice as wide as the view and starts centred: (1600 - 3200) / 2 = -800.
    ASSERT_EQ(canvas.x(), -800);
    canvas.moveDesktopMouse(0, 440);
    EXPECT_EQ(canvas.x(), 0);
    canvas.moveDesktopMouse(1600, 440);
    EXPECT_EQ(canvas.x(), -1600);
    // 400 / 1600 is a quarter, and a quarter of the 1600 pixels that do not fit gives -400.
    canvas.moveDesktopMouse(400, 440);  // a quarter of the view: a quarter of the image
    EXPECT_EQ(canvas.x(), -400);
    EXPECT_EQ(canvas.y(), 0) << "an image no taller than the view does not pan";
}

class EdgeScroll : public ViewModelsFixture {
protected:
    // A 1000 x 700 view over a wider image, scrolled to `position` of 2000 pixels.
    RemoteCanvasModel &scrolled(double position) {
        // Set before connecting, because the layout made while connecting reads the window's size.
        windowSize = windowFor(1000, 700);
        FFI &b = connected({{3000, 700}}, QStringLiteral("original"));
        RemoteCanvasModel &canvas = canvasOf(b);
        // A hand-made axis takes the place of a real scroll view: position, least 0, most 2000,
        // and 1000 visible. Together that is the image's 3000 pixels, which is why a position of
        // 140 reads as scrollX 140 / 3000. Jumps are only noted in the list.
        canvas.horizontalScrollController() = ScrollAxis{position, 0, 2000, 1000, [this](double v) { jumps.push_back(v); }};
        canvas.rearmEdgeScroll();
        return canvas;
    }
    std::vector<double> jumps;
};

TEST_F(EdgeScroll, ArmsInsideThenScrollsWithTheHostMovingThePointer) {
    RemoteCanvasModel &canvas = scrolled(200);
    await(canvas.edgeScrollMouse(5, 350));
    EXPECT_EQ(canvas.edgeScrollState(), EdgeScrollState::armed) << "entering at the edge does not scroll yet";
    EXPECT_TRUE(mainWindowCalls.empty());
    await(canvas.edgeScrollMouse(500, 350));
    EXPECT_EQ(canvas.edgeScrollState(), EdgeScrollState::active);
    EXPECT_TRUE(mainWindowCalls.empty()) << "the inner area does not scroll";

    // At 40 pixels from the left edge a step is 60, so the position goes from 200 to 140. The host
    // is asked to push the pointer 61 the other way, one more than the scroll.
    await(canvas.edgeScrollMouse(40, 350));
    ASSERT_EQ(mainWindowCalls.size(), 1u);
    EXPECT_EQ(mainWindowCalls[0].method, QStringLiteral("bump_mouse"));
    EXPECT_EQ(mainWindowCalls[0].argument, (nlohmann::ordered_json{{"dx", 61}, {"dy", 0}}));
    EXPECT_EQ(jumps, std::vector<double>{140});
    EXPECT_NEAR(canvas.scrollX(), 140.0 / 3000, 1e-12);

    // Two more steps go from 140 to 80 and then to 20. The next one has only 20 left, so it
    // scrolls 20 and asks for 21.
    await(canvas.edgeScrollMouse(40, 350));
    await(canvas.edgeScrollMouse(40, 350));
    EXPECT_EQ(jumps.back(), 20);
    await(canvas.edgeScrollMouse(40, 350));  // only 20 left: the step is clamped
    EXPECT_EQ(mainWindowCalls.back().argument, (nlohmann::ordered_json{{"dx", 21}, {"dy", 0}}));
    EXPECT_EQ(jumps.back(), 0);
    const auto calls = mainWindowCalls.size();
    await(canvas.edgeScrollMouse(40, 350));
    EXPECT_EQ(mainWindowCalls.size(), calls) << "nothing left to scroll: the host is not asked";

    canvas.disableEdgeScroll();
    await(canvas.edgeScrollMouse(990, 350));
    EXPECT_EQ(mainWindowCalls.size(), calls);
}

TEST_F(EdgeScroll, WithTheHostRefusingTheTickerScrollsATenthOfTheStepPerFrame) {
    // The host answers that it cannot move the pointer, which switches the canvas to its own
    // ticker for good.
    bumpAnswer = false;
    RemoteCanvasModel &canvas = scrolled(1000);
    await(canvas.edgeScrollMouse(500, 350));
    await(canvas.edgeScrollMouse(40, 350));
    ASSERT_EQ(mainWindowCalls.size(), 1u);
    EXPECT_FALSE(canvas.bumpMouseAvailable());
    EXPECT_TRUE(canvas.edgeScrollFallback().running());
    EXPECT_TRUE(jumps.empty()) << "a refused bump does not scroll by itself";

    nowMs += 16;
    timers.advance(EdgeScrollFallbackState::kTickMs);  // the first tick only takes the time
    EXPECT_TRUE(jumps.empty());
    // A tenth of the 60 pixel step is 6 per frame. 33 ms are 1.98 frames at 60 per second, so the
    // tick scrolls 6 * 1.98 = 11.88.
    nowMs += 33;
    timers.advance(EdgeScrollFallbackState::kTickMs);
    ASSERT_EQ(jumps.size(), 1u);
    EXPECT_NEAR(jumps[0], 1000 - 11.88, 1e-9);

    await(canvas.edgeScrollMouse(45, 350));
    EXPECT_EQ(mainWindowCalls.size(), 1u) << "after the first refusal the host is not asked again";
    await(canvas.edgeScrollMouse(500, 350));
    EXPECT_FALSE(canvas.edgeScrollFallback().running()) << "the inner area stops the ticker";
    await(canvas.edgeScrollMouse(45, 350));
    EXPECT_TRUE(canvas.edgeScrollFallback().running());
    canvas.disableEdgeScroll();
    EXPECT_FALSE(canvas.edgeScrollFallback().running());
}

TEST_F(EdgeScroll, WithoutAScrollControllerNothingScrolls) {
    RemoteCanvasModel &canvas = scrolled(200);
    canvas.horizontalScrollController().reset();
    // The pointer passes through the inner area first, as in the tests that do scroll, so the
    // missing axis is the only reason why the state stays armed.
    await(canvas.edgeScrollMouse(500, 350));
    await(canvas.edgeScrollMouse(40, 350));
    EXPECT_TRUE(mainWindowCalls.empty());
    EXPECT_EQ(canvas.edgeScrollState(), EdgeScrollState::armed);
}

TEST_F(Canvas, TheCanvasOptionIsWrittenOnClose) {
    FFI &b = viewBundle();
    startOn(b);
    setViewStyle(b, QStringLiteral("original"));
    emitEvent(b, peerInfo({{8, 4}}));
    core::control::setFrame(sid(b), 0, std::vector<uint8_t>(8 * 4 * 4, 0x80));
    emitFrame(b, 0);
    // Waits for the cursor too, since the image can be there before the cursor has reached the
    // origin, and closing writes both.
    ASSERT_TRUE(pumpUntil([&] { return b.imageModel().image().has_value() && cursorOf(b).x() == 1; }));
    await(b.close());
    std::optional<nlohmann::ordered_json> canvas;
    // The loop keeps the last canvas value written, which is the one from the close. The arguments
    // are the session, the key and the value as text.
    for (const Json &a : argsOf("session_set_ui_option"))
        if (a[1] == "canvas") canvas = nlohmann::ordered_json::parse(a[2].get<std::string>());
    ASSERT_TRUE(canvas);
    // An 8 x 4 image in the middle of 1600 x 880 lies at 796 and 438. Comparing the dumps also
    // fixes the order of the members and that 1.0 is written as a fraction.
    EXPECT_EQ(canvas->dump(), (nlohmann::ordered_json{{"xCursor", 1.0}, {"yCursor", 1.0}, {"xCanvas", 796.0}, {"yCanvas", 438.0},
                                                      {"scale", 1.0}, {"currentDisplay", 0}}).dump());
}

}  // namespace

namespace {

// After the peer's displays change, the scroll position is measured again once the new
// layout has settled.
TEST_F(EdgeScroll, ADisplayChangeMeasuresTheScrollAgainAfter300Ms) {
    RemoteCanvasModel &canvas = scrolled(500);
    FFI &b = *bundles.back();
    setScrollStyle(b, QStringLiteral("scrollbar"));
    await(canvas.updateScrollStyle());
    // Taken before the update, so that one more active timer shows that the delayed measurement
    // has been scheduled. Advancing the clock earlier would miss it.
    const int idle = timers.activeCount();  // the bundle's periodic check
    canvas.tryUpdateScrollStyle();
    ASSERT_TRUE(pumpUntil([&] { return timers.activeCount() == idle + 1; }));
    EXPECT_EQ(canvas.scrollX(), 0) << "reset at once";
    // One millisecond short of the delay, then the last one: the measurement must run neither
    // early nor late.
    timers.advance(RemoteCanvasModel::kDisplayChangeScrollDelayMs - 1);
    drainPosted();
    EXPECT_EQ(canvas.scrollX(), 0);
    timers.advance(1);
    EXPECT_TRUE(pumpUntil([&] { return canvas.scrollX() == 500.0 / 3000; }));

    setViewStyle(b, QStringLiteral("adaptive"));
    canvas.setScrollPercent(0.25, 0);
    // A delay of 0 lets the call be awaited to its end, so an unchanged 0.25 means that it
    // finished without measuring.
    await(canvas.tryUpdateScrollStyle(0));
    EXPECT_EQ(canvas.scrollX(), 0.25) << "a fitted image has nothing to measure";
}

}  // namespace
