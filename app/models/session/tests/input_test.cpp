/*
 * Drives the input model of a connected session with synthetic mouse, wheel, trackpad and pinch
 * events and compares the exact message texts that reach the core. Each test that needs a session
 * lays out one display, calls the model, drains the posted work and then reads the core's journal,
 * which is shared state and is reset before the part under test. Sent texts are compared as
 * strings, so key order and spacing count. Fling timing runs on the fixture's timers and not on
 * real time. The remaining tests call pure helpers: edge snapping, and the JSON records that let a
 * drag continue in another window.
 */
#include "app/models/session/input_model.h"
#include "app/models/session/tests/view_models_fixture.h"

namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

class Input : public ViewModelsFixture {
protected:
    // One 800 x 600 display of a peer on `platform`, laid out in the original style.
    FFI &peerOn(const char *platform) {
        // The view style is set before the peer's info arrives, and the wait at the end returns
        // once the layout is in place. Positions from `at` depend on that layout, so tests compute
        // them after this call.
        FFI &b = viewBundle();
        startOn(b);
        setViewStyle(b, QStringLiteral("original"));
        Json info = peerInfo({{800, 600}});
        // Replaces the platform in the prepared info, since snapping and pan scaling depend on it.
        info["platform"] = platform;
        emitEvent(b, info);
        waitForLayout(b, QStringLiteral("original"));
        return b;
    }
    static std::vector<std::string> mouseTexts() {
        std::vector<std::string> out;
        // The message is the second argument of the call. The list covers calls since the last
        // journal reset, in the order they were made.
        for (const Json &args : argsOf("session_send_mouse")) out.push_back(args[1].get<std::string>());
        return out;
    }
    static std::vector<std::string> pointerTexts() {
        std::vector<std::string> out;
        // Pinch messages go out through a separate core call, so they are read apart from the
        // mouse texts.
        for (const Json &args : argsOf("session_send_pointer")) out.push_back(args[1].get<std::string>());
        return out;
    }
    // A window position whose remote point is (rx, ry) on the display at the origin.
    static QPointF at(FFI &b, double rx, double ry) {
        // Runs the view's mapping backwards: scale first, then add the canvas offset and the
        // distance to the window's edge. With scale 1, an offset of 20 and an edge of 1, remote x
        // 10 is window x 31.
        const RemoteCanvasModel &c = canvasOf(b);
        return {rx * c.scale() + c.x() + c.leftToEdge(), ry * c.scale() + c.y() + c.topToEdge()};
    }
    void settle() { drainPosted(); }
};

// Hover first (a mouse is there), then a press with no move since entering: the peer's
// pointer moves to the press position first. Button changes during a drag go per bit.
TEST_F(Input, MouseEventsReachThePeerAsExactTexts) {
    FFI &b = peerOn("Mac OS");
    InputModel &input = b.inputModel();
    // The hover comes before entering, so the press below has no move after the entry and must
    // bring its own position.
    input.mouse().onPointHoverImage({PointerKind::mouse, at(b, 10, 20), 0});
    input.enterOrLeave(true);
    // Drops what the hover and the entry sent, so the expected list starts with the press.
    core::control::reset();
    // One press gives two messages: an empty type with the position 30, 40, then the button going
    // down with 0, 0.
    input.mouse().onPointDownImage({PointerKind::mouse, at(b, 30, 40), PointerButton::left});
    // Only the right bit is new against the previous event, so one "right down" is sent. The new
    // position 31, 41 does not show up as a message of its own.
    input.mouse().onPointMoveImage({PointerKind::mouse, at(b, 31, 41), PointerButton::left | PointerButton::right});
    // Right let go and back pressed in one event: one up and one down, never "back up".
    input.mouse().onPointMoveImage({PointerKind::mouse, at(b, 32, 42), PointerButton::left | PointerButton::back});
    // Same position, but the back bit is gone: the release is found by comparing the button bits
    // with those of the event before.
    input.mouse().onPointMoveImage({PointerKind::mouse, at(b, 32, 42), PointerButton::left});
    // No bits are left, so the button still held, left, is the one reported as up.
    input.mouse().onPointUpImage({PointerKind::mouse, at(b, 33, 43), 0});
    settle();
    EXPECT_EQ(mouseTexts(), (std::vector<std::string>{
                                R"({"buttons":"","type":"","x":"30","y":"40"})",
                                R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                                R"({"buttons":"right","type":"down","x":"0","y":"0"})",
                                R"({"buttons":"right","type":"up","x":"0","y":"0"})",
                                R"({"buttons":"back","type":"down","x":"0","y":"0"})",
                                R"({"buttons":"back","type":"up","x":"0","y":"0"})",
                                R"({"buttons":"left","type":"up","x":"0","y":"0"})",
                            }));
}

TEST_F(Input, PointsNearAnEdgeSnapAndOnlyTheLeftReleaseLeavesTheDisplay) {
    const QRectF rect(0, 0, 800, 600);
    struct Case {
        const char *why;
        const char *platform;
        // Empty for a move, "up" for a release.
        QString type;
        int buttons;
        QPointF point;
        // No value means the point is dropped and nothing would be sent for it.
        std::optional<QPointF> got;
    };
    // The tolerance is 5 px beyond the first and last column. The last column is 799 on Mac OS, so
    // 804 is still 5 away and snaps, while on Windows it is 800 and 805 snaps.
    const Case cases[] = {
        {"inside", "Mac OS", "", 0, {10, 10}, QPointF(10, 10)},
        {"5 px left of the edge snaps onto it", "Mac OS", "", 0, {-5, 10}, QPointF(0, 10)},
        {"6 px left is dropped", "Mac OS", "", 0, {-6, 10}, std::nullopt},
        {"the last column is 799", "Mac OS", "", 0, {804, 10}, QPointF(799, 10)},
        {"a Windows peer's last column is 800", "Windows", "", 0, {805, 10}, QPointF(800, 10)},
        {"a left release outside passes as it is", "Mac OS", "up", PointerButton::left, {900, 10}, QPointF(900, 10)},
        {"a right release outside is dropped", "Mac OS", "up", PointerButton::right, {900, 10}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(MouseInput::getPointInRemoteRect(true, QString::fromLatin1(c.platform), PointerKind::mouse, c.type, rect,
                                                   c.buttons, c.point.x(), c.point.y()),
                  c.got);
    }
    // The nearest of the four edges wins: 790 is 9 from the right edge at 799, against 299 from
    // the bottom. In the next check the bottom is 299 away, the top 300, the right 399 and the
    // left 400.
    EXPECT_EQ(MouseInput::setNearestEdge(rect, 790, 300), QPointF(799, 300)) << "leaving at the right edge";
    EXPECT_EQ(MouseInput::setNearestEdge(rect, 400, 300), QPointF(400, 599)) << "the bottom is nearest";
    // The exact middle is 399.5 from left and right and 299.5 from top and bottom, so no side is
    // nearer than its opposite.
    EXPECT_EQ(MouseInput::setNearestEdge(rect, 399.5, 299.5), QPointF(399.5, 299.5)) << "ties move nothing";
}

TEST_F(Input, WheelStepsFlipTheDirectionAndDropTheSize) {
    FFI &b = peerOn("Mac OS");
    core::control::reset();
    // 15 down becomes a single step of -1: the sign is turned and the amount is not passed on.
    b.inputModel().trackpad().onPointerSignalImage({0, 15});
    // -3 across becomes 1, and the half unit down gives no vertical step.
    b.inputModel().trackpad().onPointerSignalImage({-3, 0.5});
    settle();
    EXPECT_EQ(mouseTexts(), (std::vector<std::string>{R"({"type": "wheel", "x": "0", "y": "-1"})",
                                                      R"({"type": "wheel", "x": "1", "y": "0"})"}));
}

TEST_F(Input, TrackpadPansScaleByPlatformAndPinchesSendThousandths) {
    struct Case {
        const char *platform;
        std::vector<QPointF> pans;
        std::vector<std::string> sent;
    };
    // Thirty-four equal updates of one unit, enough for the Linux sum to pass a whole step twice:
    // 17 x 0.06 = 1.02 and 34 x 0.06 = 2.04.
    std::vector<QPointF> linuxPans(34, QPointF(0, 1));
    // The same kind of movement gives different steps: one unit on Windows is sent as 2, while on
    // Mac OS two small pans, 0.35 down in total, give one step of 1 and no sideways step.
    const Case cases[] = {
        {"Mac OS", {{0.05, 0.3}, {0.05, 0.05}}, {R"({"type": "trackpad", "x": "0", "y": "1"})"}},
        {"Windows", {{0, 1}}, {R"({"type": "trackpad", "x": "0", "y": "2"})"}},
        // 0.06 a step adds up: the 17th update reaches 1, the 34th 2.
        {"Linux", linuxPans, {R"({"type": "trackpad", "x": "0", "y": "1"})", R"({"type": "trackpad", "x": "0", "y": "1"})"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.platform);
        FFI &b = peerOn(c.platform);
        InputModel &input = b.inputModel();
        // Connecting and laying out also make core calls, so the journal is emptied after them.
        core::control::reset();
        input.trackpad().onPointerPanZoomStart({});
        std::vector<int> sentAt;
        for (std::size_t i = 0; i < c.pans.size(); ++i) {
            // The journal is compared around each update without draining in between, which ties a
            // send to the very update that caused it. The numbers kept are counted from 1.
            const auto before = core::control::journal().size();
            input.trackpad().onPointerPanZoomUpdate({{}, c.pans[i], 1.0});
            if (core::control::journal().size() > before) sentAt.push_back(static_cast<int>(i) + 1);
        }
        settle();
        // The gesture is not ended here, so no fling can add steps to the expected list.
        EXPECT_EQ(mouseTexts(), c.sent);
        if (std::string(c.platform) == "Linux") {
            EXPECT_EQ(sentAt, (std::vector<int>{17, 34}));
        }
    }
    FFI &b = peerOn("Mac OS");
    core::control::reset();
    b.inputModel().trackpad().onPointerPanZoomStart({});
    // Each update sends the change since the last scale times 1000, cut to a whole number. 1.1
    // against the starting 1.0 gives 100. 1.3 - 1.1 is slightly below 0.2 in binary floating
    // point, so the next one gives 199 and not 200.
    b.inputModel().trackpad().onPointerPanZoomUpdate({{}, {}, 1.1});
    b.inputModel().trackpad().onPointerPanZoomUpdate({{}, {}, 1.3});
    // The end of the gesture is announced with a scale of 0.
    b.inputModel().trackpad().onPointerPanZoomEnd({});
    settle();
    EXPECT_EQ(pointerTexts(), (std::vector<std::string>{R"({"k":"touch","v":{"t":"scale","v":100}})",
                                                        R"({"k":"touch","v":{"t":"scale","v":199}})",
                                                        R"({"k":"touch","v":{"t":"scale","v":0}})"}));
    EXPECT_TRUE(mouseTexts().empty()) << "a pinch carries no scroll";
}

// A fast pan keeps scrolling every 30 ms at 0.97 of its speed until a step truncates to
// zero; leaving the view cancels it, and the cancelled fling still counts as running, so
// the next pan end waits for it and then sends its own steps.
TEST_F(Input, AFlingDecaysEvery30MsAndStopsWhenTheViewIsLeft) {
    FFI &b = peerOn("Mac OS");
    InputModel &input = b.inputModel();
    input.trackpad().onPointerPanZoomStart({});
    input.trackpad().onPointerPanZoomUpdate({{}, {0, 3}, 1.0});
    // Removes the pan's own step, so that only fling steps are counted below.
    core::control::reset();
    input.trackpad().onPointerPanZoomEnd({});
    ASSERT_TRUE(input.trackpad().flingRunning());
    // Three intervals in one go must yield three steps, because the timer starts again after each.
    timers.advance(TrackpadInput::kFlingStepMs * 3);
    settle();
    // 3 x 0.97 = 2.91, 2.82, 2.73: each truncates to 2.
    EXPECT_EQ(mouseTexts().size(), 3u);
    EXPECT_EQ(mouseTexts().back(), R"({"type": "trackpad", "x": "0", "y": "2"})");
    input.enterOrLeave(false);
    EXPECT_TRUE(input.trackpad().flingRunning()) << "a cancelled timer leaves the flag as it was";
    // Counted after leaving, so the check after ten more intervals shows that the cancelled fling
    // sends nothing.
    const auto sent = mouseTexts().size();
    timers.advance(TrackpadInput::kFlingStepMs * 10);
    settle();
    EXPECT_EQ(mouseTexts().size(), sent);
    // The same pan as before, started while the flag of the cancelled fling is still set. That
    // flag must not keep the new pan from flinging.
    input.trackpad().onPointerPanZoomStart({});
    input.trackpad().onPointerPanZoomUpdate({{}, {0, 3}, 1.0});
    input.trackpad().onPointerPanZoomEnd({});
    EXPECT_TRUE(input.trackpad().flingRunning()) << "the new fast pan flings";
    timers.advance(TrackpadInput::kFlingStepMs);
    settle();
    // Strictly more than one new message is required: one alone could be the pan's step without a
    // fling.
    EXPECT_GT(mouseTexts().size(), sent + 1) << "the new pan's step and its fling's first step";
}

TEST_F(Input, TrackpadSpeedOutside10To1000IsReadAs100) {
    struct Case {
        Json stored;
        int speed;
    };
    // Both limits belong to the range: 10 and 1000 are kept as they are. An absent value is read
    // as 100 too.
    const Case cases[] = {{5, 100}, {2000, 100}, {10, 10}, {1000, 1000}, {250, 250}, {nullptr, 100}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.dump());
        // The reply is scripted before the session exists, so no read can see the value of the
        // case before.
        core::control::setReply("session_get_trackpad_speed", core::control::Reply::ofValue(c.stored));
        FFI &b = viewBundle();
        await(b.inputModel().trackpad().updateTrackpadSpeed());
        EXPECT_EQ(b.inputModel().trackpad().trackpadSpeed(), c.speed);
        // The speed is a percentage, so 250 gives a factor of 2.5.
        EXPECT_DOUBLE_EQ(b.inputModel().trackpad().trackpadFactor(), c.speed / 100.0);
    }
}

TEST(RemoteWindowCoords, JsonKeepsItsOrderAndRoundTripsByteForByte) {
    CanvasCoords canvas;
    canvas.x = 10.5;
    canvas.y = -20;
    canvas.scale = 0.5;
    canvas.scrollStyle = ScrollStyle::scrollbar;
    canvas.size = {800, 600};
    // The text is compared whole, so the order of keys is part of the contract. Whole numbers are
    // written with ".0" because the fields are floating point.
    EXPECT_EQ(canvas.toJson().dump(),
              R"({"x":10.5,"y":-20.0,"scale":0.5,"scrollX":0.0,"scrollY":0.0,"scrollStyle":"scrollbar","size":{"w":800.0,"h":600.0}})");
    // Built from two corners, so the width is 3840 - 1920 = 1920. The JSON holds left, top, width
    // and height, not the second corner.
    const QRectF rect(QPointF(1920, 0), QPointF(3840, 1080));
    EXPECT_EQ(RemoteWindowCoords::rectToJson(rect).dump(), R"({"l":1920.0,"t":0.0,"w":1920.0,"h":1080.0})");
    EXPECT_EQ(RemoteWindowCoords::rectFromJson(RemoteWindowCoords::rectToJson(rect)), rect);

    // The last member is the relative offset. It is set to 7, 7 so that the checks can tell a lost
    // value from a default one.
    RemoteWindowCoords coords{QRectF(100, 50, 1602, 910), canvas, CursorCoords{{12.25, -3}}, rect, {7, 7}};
    const std::string text = coords.toJson().dump();
    // The quoted key is 8 characters long, so this cuts right after its first occurrence and
    // proves that it opens the record.
    EXPECT_EQ(text.substr(0, text.find("\"canvas\"") + 8), R"({"canvas")");
    EXPECT_EQ(text.find("relativeOffset"), std::string::npos) << "never written";
    const auto read = RemoteWindowCoords::fromJson(OJson::parse(text));
    ASSERT_TRUE(read) << read.error().toStdString();
    EXPECT_EQ(read->toJson().dump(), text);
    // The offset is missing from the text, so reading leaves it at zero. The window that receives
    // the record has to work it out itself, as the drag test shows.
    EXPECT_EQ(read->relativeOffset, QPointF(0, 0));

    struct Bad {
        const char *why;
        const char *text;
    };
    // Each text is valid JSON, so the parser accepts it and the refusal has to come from
    // `fromJson`.
    const Bad bad[] = {
        {"a number that is a text", R"({"windowRect":{"l":"0","t":0,"w":1,"h":1},"canvas":{},"cursor":{},"remoteRect":{"l":0,"t":0,"w":1,"h":1}})"},
        {"no cursor", R"({"windowRect":{"l":0,"t":0,"w":1,"h":1},"canvas":{},"remoteRect":{"l":0,"t":0,"w":1,"h":1}})"},
        {"a scale that is a text", R"({"windowRect":{"l":0,"t":0,"w":1,"h":1},"canvas":{"scale":"1"},"cursor":{},"remoteRect":{"l":0,"t":0,"w":1,"h":1}})"},
    };
    for (const Bad &c : bad) EXPECT_FALSE(RemoteWindowCoords::fromJson(OJson::parse(c.text))) << c.why;
    // A canvas with one single field is accepted, and a style name that is not known falls back
    // instead of failing the record.
    const auto unknownStyle = CanvasCoords::fromJson(OJson::parse(R"({"scrollStyle":"sideways"})"));
    ASSERT_TRUE(unknownStyle);
    EXPECT_EQ(unknownStyle->scrollStyle, ScrollStyle::scrollauto);
}

// A drag that leaves the window continues in the window of the same peer beside it, in
// that window's coordinates; sizes compare in logical pixels, whatever the pixel ratio.
TEST_F(Input, ADragLeavingTheWindowContinuesInTheOtherWindowOfThePeer) {
    struct Case {
        const char *why;
        double pixelRatio;
        double x;  // where the drag goes, in this window's logical pixels
        bool handedOver;
    };
    const Case cases[] = {
        {"into the window on the right", 1.0, 1700, true},
        {"within this window's logical width at ratio 2", 2.0, 1000, false},
        {"into the window on the right at ratio 2", 2.0, 1700, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // Set before the session is made, so that its layout is computed with this ratio.
        pixelRatio = c.pixelRatio;
        const QRectF frame(100, 50, windowSize.width(), windowSize.height());
        RemoteWindowCoords other;
        // The neighbour touches this window's right edge and has the same size.
        other.windowRect = frame.translated(frame.width(), 0);
        // With scale 1, a point in the neighbour turns into a remote point by subtracting offsets
        // alone.
        other.canvas.scale = 1;
        other.canvas.x = 20;
        other.canvas.y = 10;
        other.canvas.size = {1600, 880};
        other.remoteRect = QRectF(0, 0, 800, 600);
        int asked = 0;
        // Has to be in place before `peerOn`, as the session takes its context when it is made.
        tweakContext = [&](SessionContext &context) {
            context.inputWindow.otherRemoteWindowCoords = [&]() -> QCoro::Task<std::optional<QList<RemoteWindowCoords>>> {
                ++asked;
                // As the main window hands it over: the record's JSON text.
                auto read = RemoteWindowCoords::fromJson(OJson::parse(other.toJson().dump()));
                co_return QList<RemoteWindowCoords>{*read};
            };
            context.inputWindow.frame = [frame]() -> QCoro::Task<std::optional<QRectF>> { co_return frame; };
        };
        FFI &b = peerOn("Mac OS");
        InputModel &input = b.inputModel();
        input.mouse().onPointHoverImage({PointerKind::mouse, at(b, 10, 10), 0});
        input.mouse().onPointDownImage({PointerKind::mouse, at(b, 10, 10), PointerButton::left});
        input.mouse().onPointMoveImage({PointerKind::mouse, at(b, 11, 11), PointerButton::left});
        // The frame and the neighbours come from coroutines, so the drag must not go on before
        // they are there.
        ASSERT_TRUE(pumpUntil([&] { return input.mouse().windowFrame().has_value(); }));
        // The press and the move together ask for the other windows once.
        EXPECT_EQ(asked, 1);
        ASSERT_EQ(input.mouse().otherWindows().size(), 1);
        // The offset is the neighbour's position minus this window's own frame, filled in after
        // reading.
        EXPECT_EQ(input.mouse().otherWindows()[0].relativeOffset, QPointF(frame.width(), 0));
        core::control::reset();
        // A raw window position and not one from `at`, since the target lies outside this window's
        // canvas.
        input.mouse().onPointMoveImage({PointerKind::mouse, QPointF(c.x, 100), PointerButton::left});
        settle();
        const auto sent = mouseTexts();
        if (c.handedOver) {
            // (1700 - 1602 - 1 - 20, 100 - 29 - 10) in the other window's canvas.
            ASSERT_EQ(sent.size(), 1u);
            // An empty type with the left button still listed: the peer sees the drag go on, with
            // no release or second press.
            EXPECT_EQ(sent[0], R"({"buttons":"left","type":"","x":"77","y":"61"})");
        } else {
            // Messages for this window's own display may be sent here, and only the neighbour's x
            // must not appear. At ratio 2 a width halved to 801 would wrongly place 1000 outside.
            for (const std::string &text : sent) EXPECT_EQ(text.find("\"x\":\"77\""), std::string::npos) << text;
        }
        // The function refers to variables of this loop pass, so it is cleared before they go
        // away.
        tweakContext = {};
    }
}

// Owed key-ups, permission gates and the simple senders, at the model.
TEST_F(Input, SimpleSendersFollowTheirGates) {
    FFI &b = peerOn("Mac OS");
    InputModel &input = b.inputModel();
    core::control::reset();
    await(input.mouse().scroll(3));
    // Fractions are cut off and not rounded: 12.7 becomes 12.
    await(input.mouse().moveMouse(12.7, 8.2));
    await(input.mouse().tap(MouseButtons::right));
    // Without the keyboard permission the move and the tap below send nothing, but the wheel still
    // does. That is why the list ends with the scroll of 1.
    b.ffiModel().setPermissions({{QStringLiteral("keyboard"), false}});
    await(input.mouse().moveMouse(1, 1));
    await(input.mouse().tap(MouseButtons::left));
    await(input.mouse().scroll(1));
    EXPECT_EQ(mouseTexts(), (std::vector<std::string>{
                                R"({"id":"12345678","type":"wheel","y":"3"})",
                                R"({"x":"12","y":"8"})",
                                R"({"type":"down","buttons":"right"})",
                                R"({"type":"up","buttons":"right"})",
                                R"({"id":"12345678","type":"wheel","y":"1"})",
                            }));
    core::control::reset();
    input.mouse().onPointHoverImage({PointerKind::mouse, at(b, 10, 10), 0});
    // Two buttons go down in one event, so two releases are owed.
    input.mouse().onPointDownImage({PointerKind::mouse, at(b, 10, 10), PointerButton::left | PointerButton::back});
    input.releasePaneInputs(false);
    settle();
    const auto sent = mouseTexts();
    ASSERT_GE(sent.size(), 2u);
    // Only the last two messages are compared, as the hover and the press send their own before
    // them. Left is released before back.
    EXPECT_EQ(sent[sent.size() - 2], R"({"type":"up","buttons":"left"})");
    EXPECT_EQ(sent.back(), R"({"type":"up","buttons":"back"})");
}

}  // namespace
