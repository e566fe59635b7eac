// The screenshot editor on its own: crop rules, strokes in screenshot pixels, the
// exports, the busy guard and an editor closed before its image arrived.
#include "app/common/dialogs/screenshot_editor.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/window_fixture.h"

#include <QBuffer>
#include <QLabel>
#include <QPromise>
#include <QSlider>
#include <QThreadPool>
#include <QToolButton>
#include <qcoro/qcorofuture.h>

#include <gtest/gtest.h>

namespace {

// A 40 x 20 screenshot: the left half blue, the right half green.
QByteArray twoColourPng() {
    // Columns 0 to 19 are blue and 20 to 39 green, so a pixel's colour tells which side of the
    // middle it came from. The crop test uses this to check the offset.
    QImage image(40, 20, QImage::Format_RGBA8888);
    image.fill(Qt::blue);
    for (int y = 0; y < 20; ++y)
        for (int x = 20; x < 40; ++x) image.setPixelColor(x, y, Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QImage decode(const QByteArray &png) {
    QImage image;
    image.loadFromData(png, "PNG");
    return image.convertToFormat(QImage::Format_RGBA8888);
}

}  // namespace

// The two pixel minimum applies after widening and clamping. From (1.4, 2.6) to (5.2, 7.1) the
// edges become 1, 2, 6 and 8, which is 5 by 6 pixels. The mark from 5.5 to 6.5 is one pixel in
// size but touches pixels 5 and 6, so it passes as 2 by 2.
TEST(ScreenshotGeometry, CropRectanglesAreWidenedToWholePixelsAndNeedTwoByTwo) {
    const QSize image(40, 20);
    struct Case {
        std::optional<QRectF> marked;
        std::optional<QRect> effective;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {QRectF(5, 5, 1, 8), std::nullopt},                        // one pixel wide
        {QRectF(5, 5, 8, 1), std::nullopt},                        // one pixel high
        {QRectF(QPointF(1.4, 2.6), QPointF(5.2, 7.1)), QRect(1, 2, 5, 6)},
        {QRectF(QPointF(-10, -3), QPointF(50, 30)), QRect(0, 0, 40, 20)},
        {QRectF(QPointF(5.5, 5.5), QPointF(6.5, 6.5)), QRect(5, 5, 2, 2)},
    };
    for (const Case &c : cases) EXPECT_EQ(effectiveCropRect(c.marked, image), c.effective);
    // Without an image there is nothing to crop, whatever was marked.
    EXPECT_EQ(effectiveCropRect(QRectF(0, 0, 10, 10), QSize()), std::nullopt);
}

TEST(ScreenshotGeometry, CanvasPointsMapIntoTheFittedImageOnly) {
    // 40 x 20 in 200 x 200: enlarged five times, centred vertically from y 50 to 150.
    const QSizeF canvas(200, 200);
    const QSize image(40, 20);
    // The scale is the smaller of 200/40 and 200/20, which is 5. The image is then 100 high, and
    // half of the remaining 100 goes above it.
    EXPECT_EQ(screenshotImageRect(canvas, image), QRectF(0, 50, 200, 100));
    EXPECT_EQ(screenshotPoint({0, 50}, canvas, image), QPointF(0, 0));
    // Takes off the image's corner and divides by the scale: (100 - 0) / 5 = 20 and (100 - 50) / 5
    // = 10.
    EXPECT_EQ(screenshotPoint({100, 100}, canvas, image), QPointF(20, 10));
    // 200 / 5 gives 40, one past the last column, 39. The left and top edges do belong to the
    // image, as (0, 50) shows.
    EXPECT_EQ(screenshotPoint({200, 100}, canvas, image), std::nullopt) << "the right edge is outside";
    EXPECT_EQ(screenshotPoint({100, 40}, canvas, image), std::nullopt);
}

TEST(ScreenshotGeometry, ExportsDrawStrokesInScreenshotPixelsAndFailWithoutImage) {
    QImage image(40, 20, QImage::Format_RGBA8888);
    image.fill(Qt::blue);
    // A one-point stroke is a dot twice its width across.
    const std::vector<EditorStroke> strokes{{Qt::red, 4, {QPointF(10, 10)}}};
    const auto png = exportScreenshotPng(image, strokes);
    ASSERT_TRUE(png.has_value());
    const QImage out = decode(*png);
    EXPECT_EQ(out.size(), QSize(40, 20));
    EXPECT_EQ(out.pixelColor(10, 10), QColor(Qt::red));
    EXPECT_EQ(out.pixelColor(12, 10), QColor(Qt::red));
    // With a radius of 4 around (10, 10), a pixel 3 above the centre is still red, and one 5 to
    // the right is not.
    EXPECT_EQ(out.pixelColor(10, 7), QColor(Qt::red));
    EXPECT_EQ(out.pixelColor(15, 10), QColor(Qt::blue)) << "4 pixels across the centre, not more";

    const auto cropped = exportScreenshotPng(image, strokes, QRect(8, 8, 10, 4));
    ASSERT_TRUE(cropped.has_value());
    EXPECT_EQ(decode(*cropped).size(), QSize(10, 4));

    const auto rgba = exportScreenshotRgba(image, {});
    ASSERT_TRUE(rgba.has_value());
    EXPECT_EQ(rgba->width, 40);
    EXPECT_EQ(rgba->height, 20);
    // Four bytes for each pixel with no padding between rows: 40 * 20 * 4 = 3200.
    ASSERT_EQ(rgba->bytes.size(), 40 * 20 * 4);
    // The length is given because the expected bytes begin with zeros, where a plain string would
    // end at once. They read as red 0, green 0, blue 255, alpha 255.
    EXPECT_EQ(QByteArray(rgba->bytes.constData(), 4), QByteArray("\x00\x00\xff\xff", 4));

    EXPECT_EQ(exportScreenshotPng(QImage(), {}).error(), QStringLiteral("Bad state: No screenshot image"));
    EXPECT_EQ(exportScreenshotRgba(QImage(), {}).error(), QStringLiteral("Bad state: No screenshot image"));
}

class ScreenshotEditorTest : public WindowFixture {
protected:
    // The window comes first, since it is the editor's parent and the editor takes its size hint
    // from it.
    ScreenshotEditorTest() { showWindow(); }
    // The image is decoded after the constructor returns, so open() waits for it. A failed ASSERT
    // in here leaves this helper but not the calling test.
    void open(QByteArray png = twoColourPng()) {
        editor = new ScreenshotEditor(
            ui, std::move(png),
            [this](QByteArray bytes) -> QCoro::Task<ScreenshotEditor::Outcome> {
                // The bytes are recorded before the wait on `hold`, so a test can see that a save
                // has begun while it is still unfinished.
                saved.push_back(bytes);
                if (hold) co_await hold->future();
                co_return saveAnswer;
            },
            [this](ScreenshotRgba rgba) -> QCoro::Task<ScreenshotEditor::Outcome> {
                copied.push_back(rgba);
                co_return ScreenshotEditor::Outcome{};
            },
            [this] { ++closes; }, window.get());
        editor->show();
        ASSERT_TRUE(pumpUntil([&] { return !editor->image().isNull(); }));
    }
    // A drag across canvas points, mapped as the canvas maps them.
    void drag(std::initializer_list<QPointF> screenshotPoints) {
        // This is the reverse of screenshotPoint(): scale up, then add the image's corner. Tests
        // can thus give screenshot pixels whatever size the canvas has.
        const QRectF r = screenshotImageRect(editor->canvas()->size(), editor->image().size());
        auto toCanvas = [&](QPointF p) {
            return QPointF(r.left() + p.x() * r.width() / editor->image().width(),
                           r.top() + p.y() * r.height() / editor->image().height());
        };
        // The list must not be empty. With a single point there is a start and an end but no
        // update, which draws a dot when the pen is chosen.
        auto it = screenshotPoints.begin();
        editor->canvasDragStart(toCanvas(*it));
        for (++it; it != screenshotPoints.end(); ++it) editor->canvasDragUpdate(toCanvas(*it));
        editor->canvasDragEnd();
    }
    QToolButton *tool(const char *name) const { return editor->findChild<QToolButton *>(QString::fromLatin1(name)); }

    // A QPointer turns null when the editor is deleted; the last test relies on that.
    QPointer<ScreenshotEditor> editor;
    std::vector<QByteArray> saved;
    std::vector<ScreenshotRgba> copied;
    ScreenshotEditor::Outcome saveAnswer{};
    // Left empty, a save answers at once. Set, it keeps the save and so the editor's busy state
    // open until the test finishes the promise.
    std::shared_ptr<QPromise<void>> hold;
    int closes = 0;
};

TEST_F(ScreenshotEditorTest, StartsCroppingWithARedFourPixelPenAndNothingDrawn) {
    open();
    EXPECT_EQ(editor->edit().tool, ScreenshotTool::crop);
    EXPECT_EQ(editor->edit().color, QColor(Qt::red));
    EXPECT_EQ(editor->edit().strokeWidth, 4);
    EXPECT_TRUE(editor->edit().strokes.empty());
    EXPECT_FALSE(tool("applyCrop")->isEnabled());
    EXPECT_FALSE(tool("undo")->isEnabled());
    EXPECT_EQ(editor->sizeHint(), QSize(720, 480)) << "from the 800 x 600 window";
}

TEST_F(ScreenshotEditorTest, AMarkedCropLeavesTheExportsWholeUntilApplied) {
    open();
    drag({{10, 5}, {10.5, 15}});  // one pixel wide
    EXPECT_FALSE(tool("applyCrop")->isEnabled());
    drag({{4.5, 2.2}, {24.4, 12.6}});
    EXPECT_TRUE(tool("applyCrop")->isEnabled());

    // The mark is still there but not applied, so both exports below have the full 40 by 20
    // pixels.
    editor->save();
    ASSERT_TRUE(pumpUntil([&] { return saved.size() == 1 && !editor->busy(); }));
    EXPECT_EQ(decode(saved[0]).size(), QSize(40, 20));
    editor->copy();
    ASSERT_TRUE(pumpUntil([&] { return copied.size() == 1 && !editor->busy(); }));
    EXPECT_EQ(copied[0].width, 40);

    editor->applyCrop();
    // Left and top rounded down, right and bottom up: pixels 4 to 24 across, 2 to 12 down.
    ASSERT_TRUE(pumpUntil([&] { return editor->image().size() == QSize(21, 11); }));
    // The crop began at column 4, so old column 19, the last blue one, is now 15, and old column
    // 20, the first green one, is 16.
    EXPECT_EQ(editor->image().pixelColor(15, 0), QColor(Qt::blue));
    EXPECT_EQ(editor->image().pixelColor(16, 0), QColor(Qt::green));
    EXPECT_FALSE(editor->edit().cropRect.has_value());
    EXPECT_FALSE(tool("undo")->isEnabled()) << "nothing to undo after a crop";
}

TEST_F(ScreenshotEditorTest, UndoTakesTheNewestStrokeFirstThenTheCropAndResetRestoresTheScreenshot) {
    open();
    drag({{2, 2}, {30, 18}});
    tool("penTool")->click();
    ASSERT_EQ(editor->edit().tool, ScreenshotTool::pen);
    // With the pen chosen, the same drag adds a stroke and no longer moves the crop mark.
    drag({{5, 5}, {8, 8}});
    editor->chooseColor(Qt::yellow);
    drag({{20, 5}});
    ASSERT_EQ(editor->edit().strokes.size(), 2u);
    EXPECT_EQ(editor->edit().strokes[1].color, QColor(Qt::yellow));
    EXPECT_TRUE(editor->edit().cropRect.has_value()) << "changing the tool keeps the crop";

    // The yellow dot was drawn last and goes first. The crop was marked before both strokes and
    // goes once no stroke is left.
    editor->undo();
    ASSERT_EQ(editor->edit().strokes.size(), 1u);
    EXPECT_EQ(editor->edit().strokes[0].color, QColor(Qt::red));
    editor->undo();
    EXPECT_TRUE(editor->edit().strokes.empty());
    EXPECT_TRUE(editor->edit().cropRect.has_value());
    editor->undo();
    EXPECT_FALSE(editor->edit().cropRect.has_value());

    // The pen is still the tool, so this gives reset() a stroke to remove.
    drag({{5, 5}, {9, 9}});
    editor->findChild<QSlider *>(QStringLiteral("strokeWidth"))->setValue(7);
    // One slider step stands for two pixels of width: 7 becomes 14.
    EXPECT_EQ(editor->edit().strokeWidth, 14);
    editor->reset();
    ASSERT_TRUE(pumpUntil([&] { return !editor->busy(); }));
    EXPECT_TRUE(editor->edit().strokes.empty());
    EXPECT_EQ(editor->image().size(), QSize(40, 20));
}

TEST_F(ScreenshotEditorTest, AnActionPressedWhileAnotherRunsDoesNothingAndHostFailuresAreShown) {
    open();
    hold = std::make_shared<QPromise<void>>();
    hold->start();
    // The save reads this answer after the wait on `hold`, so it is the result that shows once the
    // promise finishes.
    saveAnswer = std::unexpected(QStringLiteral("disk full"));
    editor->save();
    ASSERT_TRUE(pumpUntil([&] { return saved.size() == 1; }));
    EXPECT_TRUE(editor->busy());
    // None of these three may have an effect. They are not queued either: after the save ends
    // there is still one save and no copy.
    editor->copy();
    editor->save();
    tool("penTool")->click();
    EXPECT_EQ(editor->edit().tool, ScreenshotTool::crop) << "every control is disabled while busy";
    hold->finish();
    ASSERT_TRUE(pumpUntil([&] { return !editor->busy(); }));
    EXPECT_EQ(saved.size(), 1u);
    EXPECT_TRUE(copied.empty());
    EXPECT_EQ(editor->errorText(), QStringLiteral("Exception: disk full"));
    // The message comes from the host, so it is shown as plain text; otherwise QLabel could take
    // tags in it for markup.
    EXPECT_EQ(editor->findChild<QLabel *>(QStringLiteral("screenshotError"))->textFormat(), Qt::PlainText);

    saveAnswer = {};
    // Without this the second save would go on using the promise of the first.
    hold.reset();
    editor->save();
    ASSERT_TRUE(pumpUntil([&] { return !editor->busy() && saved.size() == 2; }));
    EXPECT_FALSE(editor->errorText().has_value()) << "the next action clears the error";
}

TEST_F(ScreenshotEditorTest, BadImageDataIsShownAndAnEditorClosedBeforeDecodingKeepsNothing) {
    // open() cannot be used here, because it waits for an image and bad data never gives one.
    editor = new ScreenshotEditor(
        ui, QByteArray("not a png"), [](QByteArray) -> QCoro::Task<ScreenshotEditor::Outcome> { co_return ScreenshotEditor::Outcome{}; },
        [](ScreenshotRgba) -> QCoro::Task<ScreenshotEditor::Outcome> { co_return ScreenshotEditor::Outcome{}; }, [] {},
        window.get());
    bool loaded = false;
    // `loaded` is also emitted when decoding fails, so it marks the end of loading and not its
    // success. It is connected before the event loop runs again, so it cannot be missed.
    QObject::connect(editor, &ScreenshotEditor::loaded, [&] { loaded = true; });
    editor->show();
    ASSERT_TRUE(pumpUntil([&] { return loaded; }));
    EXPECT_TRUE(editor->image().isNull());
    EXPECT_EQ(editor->errorText(), QStringLiteral("Exception: Invalid image data"));
    delete editor;

    editor = new ScreenshotEditor(
        ui, twoColourPng(), [](QByteArray) -> QCoro::Task<ScreenshotEditor::Outcome> { co_return ScreenshotEditor::Outcome{}; },
        [](ScreenshotRgba) -> QCoro::Task<ScreenshotEditor::Outcome> { co_return ScreenshotEditor::Outcome{}; }, [] {},
        window.get());
    editor->show();
    delete editor;  // before the decode finishes: its result is dropped, not applied
    // Waits for the decode on the pool thread, then lets its posted result be delivered. Without
    // both steps the test could end before a late result had a chance to reach the deleted editor.
    QThreadPool::globalInstance()->waitForDone();
    drainPosted();
    EXPECT_TRUE(editor.isNull());
}
