// The whiteboard: what the sender puts in the session's chat, what the receiver takes
// from it, the fading on an injected clock, and the painter's strokes and erasers.
#include "app/desktop/whiteboard/whiteboard_overlay.h"
#include "app/desktop/whiteboard/whiteboard_painter.h"
#include "app/models/session/whiteboard.h"
#include "app/models/native_model.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/fake_ui_timers.h"
#include "app/test_support/log_capture.h"
#include "app/test_support/stand_in_hub.h"
#include "platform/core/control.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using json = nlohmann::json;

namespace {

const QUuid kSession = QUuid::fromString(QStringLiteral("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff"));

}  // namespace

class WhiteboardTest : public ::testing::Test {
protected:
    WhiteboardTest() {
        ::setenv("HARBINET_CORE_DIR", stateDir.path().toLocal8Bit().constData(), 1);
        // The journal is shared by the whole process and sent() reads it from its start, so calls
        // left by an earlier test would be counted as this one's.
        core::control::reset();
        hub = hubOnStandIn(DesktopType::remote, QStringLiteral("remote"));
        board = std::make_unique<WhiteboardController>(&hub->ffiBind(), clock());
        board->setSessionId(kSession);
    }
    ~WhiteboardTest() override { core::control::reset(); }

    // The clock points at this fixture's timers, so it must not outlive the fixture. Receivers
    // made with it in the tests share the same time as the board.
    WhiteboardClock clock() { return {&timers, [this] { return timers.now(); }}; }
    // The whiteboard texts sent so far, without the prefix, as JSON texts.
    std::vector<std::string> sent(size_t expected) {
        // The predicate runs again and again over the whole journal, so the list is emptied at
        // each try; otherwise the texts would pile up twice. The wait is for at least the expected
        // number, which is why callers check the exact size too.
        std::vector<std::string> texts;
        pumpUntil([&] {
            texts.clear();
            for (const auto &call : core::control::journal())
                if (call.operation == "session_send_chat") texts.push_back(call.args[1].get<std::string>());
            return texts.size() >= expected;
        });
        for (std::string &t : texts) {
            EXPECT_TRUE(t.starts_with("##WB##")) << t;
            // The prefix is six characters long; what follows is the JSON text.
            t = t.substr(6);
        }
        return texts;
    }
    // Needs at least one point, as the first is read unchecked. A single point starts and ends a
    // stroke, which makes a dot.
    void draw(std::initializer_list<QPointF> points) {
        auto it = points.begin();
        board->startStroke(*it);
        for (++it; it != points.end(); ++it) board->addPoint(*it);
        board->endStroke();
    }

    // Members go in reverse order, so the board is destroyed before the hub and the timers it
    // points to, and the directory last.
    QTemporaryDir stateDir;
    FakeUiTimers timers;
    std::unique_ptr<PlatformFFI> hub;
    std::unique_ptr<WhiteboardController> board;
};

TEST_F(WhiteboardTest, OnDrawOffSendsStateStrokeClearState) {
    board->setDesktopSize(QSizeF(800, 600));
    board->setRemoteDisplayRect(QRectF(100, 50, 400, 200));
    board->setDesktopGeometry(QRectF(0, 0, 1920, 1080), QRectF(0, 0, 3840, 1080));
    board->toggle();
    // Points are sent as shares of the display's rectangle: (300, 150) gives (200 / 400, 100 /
    // 200) = (0.5, 0.5). The rectangle ends at x = 500, so 600 is left out of the message.
    draw({{100, 50}, {300, 150}, {600, 150}});  // the last point lies outside the display
    board->toggle();
    const auto texts = sent(4);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], R"({"type":"state","enabled":true})");
    // The colour is 0xFFF44336, alpha first, written as an unsigned decimal. The whole text is
    // compared, so the order of the members counts as well.
    EXPECT_EQ(texts[1], R"({"type":"stroke","points":[{"x":0.0,"y":0.0},{"x":0.5,"y":0.5}],"color":4294198070,"strokeWidth":3.0,)"
                        R"("tool":0,"isEraser":false,"coordSpace":"display-local-v1","displayRect":{"x":0.0,"y":0.0,"w":1920.0,"h":1080.0},)"
                        R"("virtualRect":{"x":0.0,"y":0.0,"w":3840.0,"h":1080.0}})");
    // Turning the board off clears first and reports the state after, and the strokes kept here go
    // too.
    EXPECT_EQ(texts[2], R"({"type":"clear"})");
    EXPECT_EQ(texts[3], R"({"type":"state","enabled":false})");
    EXPECT_TRUE(board->completedStrokes.value().empty());
}

TEST_F(WhiteboardTest, StrokesOutsideTheDisplayOrWithoutASessionSendNothingButStillFade) {
    board->setRemoteDisplayRect(QRectF(100, 50, 400, 200));
    board->toggle();
    // Both points lie outside the display, so no stroke is sent, but the stroke is still kept
    // here: the first undo finds it and is sent.
    draw({{10, 10}, {20, 20}});
    board->undo();
    board->undo();  // nothing left: no second "undo"
    board->setTool(WhiteboardTool::eraser);
    board->setStrokeWidth(4);
    draw({{150, 100}});
    // The three are the state, one undo and the eraser's stroke.
    const auto texts = sent(3);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1], R"({"type":"undo"})");
    // An eraser goes out with colour 0 and three times the set width: 4 * 3 = 12.
    EXPECT_EQ(json::parse(texts[2])["color"], 0);
    EXPECT_EQ(json::parse(texts[2])["isEraser"], true);
    EXPECT_EQ(json::parse(texts[2])["strokeWidth"], 12.0);

    // Half a pixel keeps the strokes, a whole one drops them without telling the peer.
    board->setRemoteDisplayRect(QRectF(100, 50, 400.5, 200));
    EXPECT_EQ(board->completedStrokes.value().size(), 1u);
    // 402 is more than a pixel away from both earlier widths, 400 and 400.5.
    board->setRemoteDisplayRect(QRectF(100, 50, 402, 200));
    EXPECT_TRUE(board->completedStrokes.value().empty());
    // Still three texts: dropping the strokes added no "clear".
    EXPECT_EQ(sent(3).size(), 3u);
}

TEST_F(WhiteboardTest, FinishedStrokesFadeWithinThreeSecondsAndTheTickStops) {
    board->toggle();
    draw({{1, 1}, {2, 2}});
    ASSERT_EQ(board->completedStrokes.value().size(), 1u);
    EXPECT_TRUE(board->fading());
    timers.advance(1500);
    // Half of the 3000 ms fade has passed: 1 - 1500 / 3000 = 0.5.
    EXPECT_DOUBLE_EQ(board->completedStrokes.value()[0].opacityAt(timers.now()), 0.5);
    // The fade time moves in whole ticks, so it stands at the present time rounded down to the
    // last tick.
    EXPECT_EQ(board->fadeTime.value(), timers.now() - timers.now() % kFadeTickMs) << "the views repaint on each tick";
    // Strokes are removed by a tick and not at the very moment they run out, so one more tick is
    // allowed after the 3000 ms.
    timers.advance(1500 + kFadeTickMs);
    EXPECT_TRUE(board->completedStrokes.value().empty());
    EXPECT_FALSE(board->fading());
    // A board with nothing left to fade must not keep a timer running.
    EXPECT_EQ(timers.activeCount(), 0);
}

TEST_F(WhiteboardTest, TheReceiverDrawsWhatItCanReadAndRefusesTheRest) {
    WhiteboardReceiverController receiver(clock());
    receiver.setTargetSize(QSizeF(1000, 500));
    LogCapture log;
    // Text without the prefix is ordinary chat: false tells the caller that the whiteboard did not
    // take it.
    EXPECT_FALSE(receiver.handleMessage(QStringLiteral("hello")));
    EXPECT_TRUE(receiver.handleMessage(QStringLiteral(R"(##WB##{"type":"state","enabled":true})")));
    EXPECT_TRUE(receiver.enabled.value());
    EXPECT_TRUE(receiver.handleMessage(
        QStringLiteral(R"(##WB##{"type":"stroke","points":[{"x":0.5,"y":0.5}],"color":4294198070,"strokeWidth":3,"tool":1})")));
    ASSERT_EQ(receiver.completedStrokes.value().size(), 1u);
    EXPECT_EQ(receiver.completedStrokes.value()[0].points[0], QPointF(500, 250)) << "over this device's screen";
    // The tool travels as a number; 1 is the highlighter.
    EXPECT_EQ(receiver.completedStrokes.value()[0].tool, WhiteboardTool::highlighter);
    EXPECT_TRUE(log.has(QStringLiteral("Whiteboard: Received command: stroke")));

    // Each text breaks one rule, in order: a tool number that is not known, points that are no
    // array, a flag that is no boolean, and a body that is no JSON.
    struct Case {
        const char *text;
    } refused[] = {
        {R"(##WB##{"type":"stroke","points":[{"x":1,"y":1}],"color":1,"strokeWidth":3,"tool":7})"},
        {R"(##WB##{"type":"stroke","points":"none","color":1,"strokeWidth":3,"tool":0})"},
        {R"(##WB##{"type":"state","enabled":"yes"})"},
        {R"(##WB##not json)"},
    };
    for (const Case &c : refused) {
        // Emptied for each case, so a line left by the case before cannot satisfy the check.
        log.clear();
        EXPECT_FALSE(receiver.handleMessage(QString::fromUtf8(c.text))) << c.text;
        EXPECT_TRUE(log.hasLineStartingWith(QStringLiteral("Whiteboard: Failed to parse message: "))) << c.text;
    }
    // A peer cannot make this device keep an unbounded stroke.
    json big{{"type", "stroke"}, {"points", json::array()}, {"color", 1}, {"strokeWidth", 3}, {"tool", 0}};
    // The "<=" makes one point more than the limit, the smallest stroke that must be refused.
    for (size_t i = 0; i <= WhiteboardReceiverController::kMaxPoints; ++i) big["points"].push_back({{"x", 0}, {"y", 0}});
    EXPECT_FALSE(receiver.handleMessage(QStringLiteral("##WB##") + QString::fromStdString(big.dump())));
    // The one stroke accepted earlier is still there, and no refused one was added.
    EXPECT_EQ(receiver.completedStrokes.value().size(), 1u);

    // A state without "enabled" reads as off, and turning off drops the strokes at once, without a
    // fade.
    EXPECT_TRUE(receiver.handleMessage(QStringLiteral(R"(##WB##{"type":"state"})")));
    EXPECT_FALSE(receiver.enabled.value());
    EXPECT_TRUE(receiver.completedStrokes.value().empty());
}

TEST_F(WhiteboardTest, WhereTheScreenDoesNotCompositeTheLayerIsCutToItsStrokes) {
    const QString stroke =
        QStringLiteral(R"(##WB##{"type":"stroke","points":[{"x":0.1,"y":0.5},{"x":0.9,"y":0.5}],"color":4294198070,"strokeWidth":4,"tool":0})");
    const QString eraser =
        QStringLiteral(R"(##WB##{"type":"stroke","points":[{"x":0.5,"y":0.2}],"color":1,"strokeWidth":4,"tool":2,"isEraser":true})");
    for (const bool composited : {true, false}) {
        SCOPED_TRACE(composited);
        WhiteboardReceiverController receiver(clock());
        // The last argument replaces the platform's answer about compositing, so both ways are
        // tested on any machine.
        WhiteboardReceiverOverlay overlay(receiver, nullptr, composited);
        // The overlay's constructor gives the receiver its target size from the primary screen, so
        // this has to be read after the overlay is made.
        const QSizeF screen = receiver.targetSize();
        ASSERT_FALSE(screen.isEmpty());
        ASSERT_TRUE(receiver.handleMessage(QStringLiteral(R"(##WB##{"type":"state","enabled":true})")));
        // An eraser alone paints nothing: a cut layer of no pixels is no layer.
        ASSERT_TRUE(receiver.handleMessage(eraser));
        // The list holds the eraser in both cases. With compositing that is enough to show the
        // layer; without it the empty mask keeps the layer hidden.
        EXPECT_EQ(overlay.isVisible(), composited);
        ASSERT_TRUE(receiver.handleMessage(stroke));
        EXPECT_TRUE(overlay.isVisible());
        const QPoint onTheLine(static_cast<int>(screen.width() / 2), static_cast<int>(screen.height() / 2));
        // A tenth of the way down, clear of both the line at one half and the eraser's dot at one
        // fifth.
        const QPoint farAway(static_cast<int>(screen.width() / 2), static_cast<int>(screen.height() / 10));
        if (composited) {
            // For Qt an empty mask means no mask at all, so the whole window shows.
            EXPECT_TRUE(overlay.mask().isEmpty()) << "composited: the whole layer, see-through";
        } else {
            EXPECT_TRUE(overlay.mask().contains(onTheLine));
            EXPECT_FALSE(overlay.mask().contains(farAway)) << "what lies under the layer stays in sight";
        }
        // The strokes fade and go; so does the layer.
        timers.advance(kStrokeFadeMs + kFadeTickMs);
        EXPECT_TRUE(receiver.completedStrokes.value().empty());
        EXPECT_FALSE(overlay.isVisible());
    }
}

// The painter on a transparent 40 x 20 layer over a blue image.
class WhiteboardPainterTest : public ::testing::Test {
protected:
    // The blue lies under the layer to show that an eraser clears strokes alone: erasing straight
    // on the image would leave holes in the blue.
    QImage paint(const std::vector<DrawingStroke> *strokes, qint64 at) {
        WhiteboardPainter painter;
        painter.strokes = strokes;
        painter.paintingTime = at;
        QImage image(40, 20, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        QPainter p(&image);
        painter.paint(p, image.size());
        return image;
    }
    // The last member is the time 0 from which the stroke fades, so the time given to paint() is
    // the stroke's age in milliseconds.
    static DrawingStroke stroke(std::vector<QPointF> points, WhiteboardTool tool = WhiteboardTool::pen, bool eraser = false) {
        return {std::move(points), QColor(255, 0, 0), 4, tool, eraser, 0};
    }
};

TEST_F(WhiteboardPainterTest, FadesPaintsDotsAndErasesOnlyEarlierStrokes) {
    const std::vector<DrawingStroke> dot{stroke({{10, 10}})};
    EXPECT_EQ(paint(&dot, 0).pixelColor(10, 10), QColor(255, 0, 0));
    // A width of 4 reaches 2 pixels from the centre, so y = 13 is already outside.
    EXPECT_EQ(paint(&dot, 0).pixelColor(10, 13), QColor(Qt::blue)) << "a dot as wide as the line, no wider";
    // 1.5 s later: half the colour's alpha over the blue.
    const QColor half = paint(&dot, 1500).pixelColor(10, 10);
    // Half of 255 over the blue gives about 127.5 for both channels; the margin of 2 allows for
    // rounding.
    EXPECT_NEAR(half.red(), 128, 2);
    EXPECT_NEAR(half.blue(), 127, 2);
    EXPECT_EQ(paint(&dot, 3000).pixelColor(10, 10), QColor(Qt::blue));

    const std::vector<DrawingStroke> highlighted{stroke({{10, 10}}, WhiteboardTool::highlighter)};
    const QColor light = paint(&highlighted, 0).pixelColor(10, 10);
    // 255 * 0.4 = 102.
    EXPECT_NEAR(light.red(), 102, 2) << "alpha 0.4 whatever the colour's";
    // The width is 4 * 3 = 12, so the dot reaches 6 pixels from its centre and takes in y = 14,
    // which the pen's dot would not.
    EXPECT_EQ(paint(&highlighted, 0).pixelColor(10, 14).red(), light.red()) << "three times as wide";

    // The eraser clears the line under it but not the stroke drawn after it, nor the blue.
    const std::vector<DrawingStroke> erased{stroke({{0, 10}, {39, 10}}), stroke({{20, 0}, {20, 19}}, WhiteboardTool::pen, true),
                                            stroke({{20, 5}})};
    // The eraser runs down x = 20 and clears about 2 pixels to each side, so the line is whole at
    // x = 5 and gone at x = 20. The dot at (20, 5) comes later in the list and stays.
    const QImage out = paint(&erased, 0);
    EXPECT_EQ(out.pixelColor(5, 10), QColor(255, 0, 0));
    EXPECT_EQ(out.pixelColor(20, 10), QColor(Qt::blue));
    EXPECT_EQ(out.pixelColor(20, 5), QColor(255, 0, 0));
}

TEST(WhiteboardStroke, JsonFormKeepsItsMemberOrder) {
    // The colour 4294901760 is 0xFFFF0000. The points are written as they stand and the time at
    // the end is left out.
    const DrawingStroke red{{{1, 2}, {3, 4}}, QColor(255, 0, 0), 4, WhiteboardTool::pen, false, 0};
    EXPECT_EQ(red.toJson().dump(),
              R"({"points":[{"x":1.0,"y":2.0},{"x":3.0,"y":4.0}],"color":4294901760,"strokeWidth":4.0,"tool":0,"isEraser":false})");
}

TEST_F(WhiteboardTest, TheOverlayDrawsWithThePointerAndItsToolbarSetsTheTool) {
    QWidget page;
    page.resize(800, 600);
    // The callback stands in for the page that measures the remote canvas; here it passes on just
    // the overlay's size.
    WhiteboardOverlay overlay(*board, [](WhiteboardController &c, QSize size) { c.setDesktopSize(size); }, &page);
    overlay.resize(800, 600);
    page.show();
    EXPECT_FALSE(overlay.isVisible()) << "off: out of the pointer's way";
    board->toggle();
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_EQ(overlay.toolbar()->pos(), QPoint(10, 60));
    overlay.findChild<QToolButton *>(QStringLiteral("highlighter"))->click();
    EXPECT_EQ(board->tool.value(), WhiteboardTool::highlighter);
    // Press, move and release must come in this order: a move counts only between the press and
    // the release of the left button.
    QTest::mousePress(&overlay, Qt::LeftButton, {}, QPoint(300, 300));
    QTest::mouseMove(&overlay, QPoint(320, 310));
    QTest::mouseRelease(&overlay, Qt::LeftButton, {}, QPoint(340, 320));
    ASSERT_EQ(board->completedStrokes.value().size(), 1u);
    EXPECT_EQ(board->completedStrokes.value()[0].tool, WhiteboardTool::highlighter);
    // The button toggles the board, and the overlay hides because it follows the controller's
    // enabled value.
    overlay.findChild<QToolButton *>(QStringLiteral("closeWhiteboard"))->click();
    EXPECT_FALSE(overlay.isVisible());
}

// What a peer's strokes leave of the layer over a screen that does not composite: what is
// painted shows, nothing else does (the pixels of the edge's smoothing aside), and each
// stroke's area is worked out once, however many strokes live beside it.
TEST_F(WhiteboardTest, WithoutCompositingEachPeerStrokeCutsTheLayerToWhatIsPainted) {
    // Builds the message as a peer would send it; an eraser carries both its tool number and the
    // flag.
    const auto stroke = [](const std::vector<QPointF> &points, double width, bool eraser = false) {
        json message{{"type", "stroke"}, {"points", json::array()}, {"color", 0xFFF44336u}, {"strokeWidth", width},
                     {"tool", eraser ? 2 : 0}, {"isEraser", eraser}};
        for (const QPointF &p : points) message["points"].push_back({{"x", p.x()}, {"y", p.y()}});
        return QStringLiteral("##WB##") + QString::fromStdString(message.dump());
    };
    std::vector<QPointF> zigzag;
    // x jumps between 0.1 and 0.9 while y creeps from 0.1 towards 0.9, so each segment crosses
    // most of the screen and the stroke is as long as its points allow.
    for (std::size_t i = 0; i < WhiteboardReceiverController::kMaxPoints; ++i)
        zigzag.emplace_back(i % 2 ? 0.9 : 0.1, 0.1 + 0.8 * double(i) / double(WhiteboardReceiverController::kMaxPoints));
    std::vector<QPointF> zigzagUp;
    // The same path with x and y exchanged: the segments now run up and down while the stroke
    // moves to the right.
    for (const QPointF &p : zigzag) zigzagUp.emplace_back(p.y(), p.x());
    std::vector<QString> many;
    for (int i = 0; i < 40; ++i) many.push_back(stroke({{0.1, 0.02 + i * 0.024}, {0.9, 0.03 + i * 0.024}}, 3));
    struct Case {
        const char *what;
        std::vector<QString> messages;
        const char *logged;  // a line it leaves in the log
    };
    // Each case strains one measure: width, number of points, number of strokes, erasing, or how
    // far off the points lie. The last joins length and width.
    const Case cases[] = {
        {"the widest, far past the screen's size", {stroke({{0.1, 0.5}, {0.9, 0.5}}, 30000)}, "wider than the screen"},
        {"the longest, a zig-zag of every point a stroke may have", {stroke(zigzag, 4)}, nullptr},
        {"the most, forty at once", many, nullptr},
        {"an eraser's pass across a stroke", {stroke({{0.1, 0.5}, {0.9, 0.5}}, 12), stroke({{0.5, 0.2}, {0.5, 0.8}}, 30, true)}, nullptr},
        {"points far off the screen", {stroke({{-1000, 0.4}, {1000, 0.6}}, 6)}, nullptr},
        {"a curve bent by a point ten thousand screens up", {stroke({{0.1, 0.5}, {0.5, -10000}, {0.9, 0.5}}, 6)}, nullptr},
        {"a curve bent by a point as far off as a number goes", {stroke({{0.1, 0.5}, {0.5, -1e300}, {0.9, 0.6}}, 6)}, nullptr},
        {"a zig-zag up the screen as wide as it, past what one stroke may cost", {stroke(zigzagUp, 30000)},
         "long on the screen is drawn"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        WhiteboardReceiverController receiver(clock());
        WhiteboardReceiverOverlay overlay(receiver, nullptr, false);
        ASSERT_TRUE(receiver.handleMessage(QStringLiteral(R"(##WB##{"type":"state","enabled":true})")));
        for (std::size_t i = 0; i < c.messages.size(); ++i) {
            ASSERT_TRUE(receiver.handleMessage(c.messages[i]));
            // The count grows by one for each message, so the strokes already there are not
            // painted again when another comes.
            EXPECT_EQ(overlay.picturesPainted(), i + 1) << "a new stroke is painted alone, once";
        }
        if (c.logged) EXPECT_TRUE(log.has(QString::fromLatin1(c.logged)));
        // Copied now, as the mask is taken off below to render the layer without it.
        const QRegion mask = overlay.mask();
        ASSERT_FALSE(mask.isEmpty());
        EXPECT_TRUE(overlay.rect().contains(mask.boundingRect())) << "cut to the screen";
        // All the layer paints, the cut aside.
        overlay.clearMask();
        QImage drawn(overlay.size(), QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        // Empty flags leave out the window background and the child widgets, so the image holds
        // what paintEvent draws and nothing else.
        overlay.render(&drawn, QPoint(), QRegion(), QWidget::RenderFlags());
        const auto paintedNear = [&](int x, int y) {
            // Looks at the 7 x 7 pixels around the point, so a cut that goes up to 3 pixels past
            // the paint is accepted.
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx)
                    if (drawn.valid(x + dx, y + dy) && qAlpha(drawn.pixel(x + dx, y + dy)) > 0) return true;
            return false;
        };
        // The mask is drawn into an image once, since asking a region of many rectangles about
        // every pixel of the screen would be slow.
        QImage shownPixels(overlay.size(), QImage::Format_Grayscale8);
        shownPixels.fill(0);
        {
            QPainter p(&shownPixels);
            for (const QRect &r : mask) p.fillRect(r, Qt::white);
        }
        int black = 0;
        int cut = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const int alpha = qAlpha(drawn.pixel(x, y));
                const bool shown = qGray(shownPixels.pixel(x, y)) > 0;
                // Shown, unpainted and with no paint near: on a screen without compositing such a
                // pixel would be black.
                if (shown && alpha == 0 && !paintedNear(x, y)) ++black;
                // Pixels of alpha 160 or less may be cut away, as they belong to smoothed edges;
                // stronger ones must show.
                if (!shown && alpha > 160) ++cut;
            }
        EXPECT_EQ(black, 0) << "a shown pixel that nothing paints is black";
        EXPECT_EQ(cut, 0) << "what is painted shows";
    }
}

// A peer bounds neither the strokes the layer keeps nor where their points lie: a point
// past any screen fails its stroke before anything is drawn, and past the strokes kept
// the oldest goes. A stroke that goes gives back what only it painted and leaves what
// the others paint there, as an eraser undone gives back what it cleared.
TEST_F(WhiteboardTest, TheLayerKeepsTheNewestStrokesAndRefusesPointsPastAnyScreen) {
    const auto stroke = [](const std::vector<QPointF> &points, double width, bool eraser = false) {
        json message{{"type", "stroke"}, {"points", json::array()}, {"color", 0xFFF44336u}, {"strokeWidth", width},
                     {"tool", eraser ? 2 : 0}, {"isEraser", eraser}};
        for (const QPointF &p : points) message["points"].push_back({{"x", p.x()}, {"y", p.y()}});
        return QStringLiteral("##WB##") + QString::fromStdString(message.dump());
    };
    // This line and the next cross at (0.5, 0.5), and the eraser passes over this one at x = 0.3,
    // so each has places that the others do not touch.
    const QString across = stroke({{0.1, 0.5}, {0.9, 0.5}}, 10);
    const QString up = stroke({{0.5, 0.4}, {0.5, 0.6}}, 10);
    const QString eraser = stroke({{0.3, 0.4}, {0.3, 0.6}}, 20, true);
    const QString undo = QStringLiteral(R"(##WB##{"type":"undo"})");
    const std::size_t kept = FadingWhiteboardController::kMaxLiveStrokes;
    for (const bool composited : {true, false}) {
        SCOPED_TRACE(composited);
        LogCapture log;
        WhiteboardReceiverController receiver(clock());
        WhiteboardReceiverOverlay overlay(receiver, nullptr, composited);
        ASSERT_TRUE(receiver.handleMessage(QStringLiteral(R"(##WB##{"type":"state","enabled":true})")));
        const QSizeF screen = receiver.targetSize();
        const auto at = [&](double x, double y) { return QPoint(int(x * screen.width()), int(y * screen.height())); };
        // Whether the layer shows a pixel there: painted, and within the cut where there is one.
        const auto shows = [&](QPoint p) {
            // The mask is lifted so that the picture is taken without the cut, and then put back,
            // as later checks and the overlay itself go on using it.
            const QRegion cut = overlay.mask();
            overlay.clearMask();
            QImage drawn(overlay.size(), QImage::Format_ARGB32_Premultiplied);
            drawn.fill(Qt::transparent);
            overlay.render(&drawn, QPoint(), QRegion(), QWidget::RenderFlags());
            overlay.setMask(cut);
            const bool painted = qAlpha(drawn.pixel(p)) > 0;
            if (!composited) EXPECT_EQ(cut.contains(p), painted) << "the cut is what is painted";
            return painted;
        };

        // 1e308 is a finite number in the JSON, but times a screen's width or height it exceeds
        // the largest double, about 1.8e308. The 1e300 of the test above still fits after such a
        // step.
        for (const char *far : {R"({"x":1e308,"y":0.5})", R"({"x":0.5,"y":-1e308})"}) {
            log.clear();
            const QString text = QStringLiteral(R"(##WB##{"type":"stroke","points":[{"x":0.2,"y":0.2},%1],"color":1,"strokeWidth":3,"tool":0})")
                                     .arg(QLatin1String(far));
            EXPECT_FALSE(receiver.handleMessage(text)) << far;
            EXPECT_TRUE(log.has(QStringLiteral("Whiteboard: Failed to parse message: a point lies past any screen"))) << far;
        }
        EXPECT_TRUE(receiver.completedStrokes.value().empty());
        // The first point of each text is a good one, so this shows that a stroke is refused as a
        // whole before any of it is painted.
        EXPECT_EQ(overlay.picturesPainted(), 0u);
        EXPECT_FALSE(overlay.isVisible());

        ASSERT_TRUE(receiver.handleMessage(across));
        ASSERT_TRUE(receiver.handleMessage(eraser));
        EXPECT_FALSE(shows(at(0.3, 0.5))) << "erased";
        // Undo takes away the newest stroke, here the eraser.
        ASSERT_TRUE(receiver.handleMessage(undo));
        EXPECT_TRUE(shows(at(0.3, 0.5))) << "the eraser undone gives back what it cleared";
        // Dots apart from the two lines, until the board holds as many strokes as it keeps.
        for (std::size_t i = 2; i < kept; ++i)
            ASSERT_TRUE(receiver.handleMessage(stroke({{0.05 + 0.9 * double(i % 30) / 30, 0.05 + 0.2 * double(i / 30) / 34}}, 2)));
        ASSERT_TRUE(receiver.handleMessage(up));
        ASSERT_EQ(receiver.completedStrokes.value().size(), kept);
        ASSERT_TRUE(receiver.handleMessage(undo));
        EXPECT_TRUE(shows(at(0.5, 0.5))) << "where the two lines cross, the older one still paints";
        // Only the upright line passed here, so nothing may be left once it is undone.
        EXPECT_FALSE(shows(at(0.5, 0.42)));
        ASSERT_TRUE(receiver.handleMessage(up));
        // The upright line fills the board again, so this dot is one stroke too many and pushes
        // out the oldest, the line across.
        ASSERT_TRUE(receiver.handleMessage(stroke({{0.95, 0.95}}, 2)));
        EXPECT_EQ(receiver.completedStrokes.value().size(), kept) << "the oldest went";
        EXPECT_FALSE(shows(at(0.2, 0.5))) << "what only the oldest painted is gone";
        EXPECT_TRUE(shows(at(0.5, 0.5))) << "where they crossed, the newer line still paints";
        EXPECT_TRUE(shows(at(0.95, 0.95)));
        // The sum is 1 line across, 1 eraser, kept - 2 dots, 2 upright lines and the last dot:
        // kept + 3. An undo or a stroke pushed out adds nothing.
        EXPECT_EQ(overlay.picturesPainted(), kept + 3) << "each stroke painted once, nothing again as others went";
    }
}
