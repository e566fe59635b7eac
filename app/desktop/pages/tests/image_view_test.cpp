// The remote image's rules that need no window: filtering, placing, the scroll spans,
// the texture boxes, the cursor's kind and place, the entries of dropped files, the
// downloads target of the file model and the display's awake holds.
#include "app/test_support/dropped_paths.h"
#include "app/desktop/pages/image_painter.h"
#include "app/desktop/pages/image_view.h"
#include "app/desktop/pages/remote_page.h"
#include "app/models/session/file_model.h"
#include "app/models/session/peer_info.h"
#include "app/native/display_sleep.h"
#include "platform/macos/power_assertions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Painting is judged by its pixels: a one-pixel white image goes onto a black canvas, so the count
// of white pixels shows whether anything was drawn and their position shows where.
TEST(ImagePainter, FiltersByScaleAndDrawsAtWholePixels) {
    const std::pair<double, ImageFilter> filters[] = {
        {1.0, ImageFilter::none},   {1.0005, ImageFilter::none}, {0.9995, ImageFilter::none},  // within 0.001 of 1
        {1.002, ImageFilter::medium}, {0.5, ImageFilter::medium}, {10.0, ImageFilter::medium},  // 10 itself is not above
        {10.5, ImageFilter::high},
    };
    for (const auto &[scale, filter] : filters) EXPECT_EQ(imageFilterFor(scale), filter) << scale;

    QImage dot(1, 1, QImage::Format_RGB32);
    dot.fill(Qt::white);
    struct Case {
        double x, y;
        std::optional<QPoint> drawnAt;  // none: nothing drawn
    };
    const Case cases[] = {
        {3.9, 2.2, QPoint(3, 2)},
        {-0.7, 4.99, QPoint(0, 4)},  // towards zero, not down
        {std::numeric_limits<double>::quiet_NaN(), 1, std::nullopt},
    };
    // Truncation takes 3.9 to column 3 and 2.2 to row 2, while -0.7 becomes 0, where rounding down
    // would push the dot to -1 and off the canvas. With a NaN offset the canvas must stay black.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        QImage canvas(8, 8, QImage::Format_RGB32);
        canvas.fill(Qt::black);
        QPainter painter(&canvas);
        ImagePainter{.image = &dot, .x = c.x, .y = c.y, .scale = 1}.paint(painter);
        painter.end();
        int white = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                if (canvas.pixel(x, y) == QColor(Qt::white).rgb()) {
                    ++white;
                    if (c.drawnAt) { EXPECT_EQ(QPoint(x, y), *c.drawnAt); }
                }
        EXPECT_EQ(white, c.drawnAt ? 1 : 0);
    }
    // The offset is in scaled units: (-10.7, 3.9) at scale 2 lands at (-20, 6).
    QImage canvas(16, 8, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QImage wide(16, 1, QImage::Format_RGB32);
    wide.fill(Qt::white);
    QPainter painter(&canvas);
    // The offset loses its fraction first and is scaled after: -10.7 becomes -10, then -20, and
    // 3.9 becomes 3, then 6. Scaling first would give -21 and 7 instead. The 16 source columns
    // grow to 32, so the picture ends at column 11.
    ImagePainter{.image = &wide, .x = -10.7, .y = 3.9, .scale = 2}.paint(painter);
    painter.end();
    EXPECT_EQ(canvas.pixel(11, 6), QColor(Qt::white).rgb()) << "columns -20..11 are covered";
    EXPECT_EQ(canvas.pixel(12, 6), QColor(Qt::black).rgb());
    EXPECT_EQ(canvas.pixel(0, 5), QColor(Qt::black).rgb());
}

TEST(ImagePaint, LayoutRendererAndScrollSpansFollowTheCanvas) {
    EXPECT_EQ(imageLayoutFor(false, ScrollStyle::scrollbar), ImageLayout::placed);
    EXPECT_EQ(imageLayoutFor(true, ScrollStyle::scrollauto), ImageLayout::placed);
    EXPECT_EQ(imageLayoutFor(true, ScrollStyle::scrollbar), ImageLayout::scrolled);
    EXPECT_EQ(imageLayoutFor(true, ScrollStyle::scrolledge), ImageLayout::scrolled);
    EXPECT_FALSE(useTextureRendering(false, 0));
    EXPECT_TRUE(useTextureRendering(true, 0));
    EXPECT_TRUE(useTextureRendering(false, PeerInfo::kAllDisplays)) << "all displays always go through textures";

    struct Case {
        double view, image;
        ScrollSpan span;
    };
    const Case cases[] = {
        {100, 150, {.scrolls = true, .gap = 0, .maximum = 50}},
        {100, 100, {.scrolls = false, .gap = 0, .maximum = 0}},
        {101, 50, {.scrolls = false, .gap = 25, .maximum = 0}},  // the odd pixel stays on the far side
    };
    // The maximum is what the image has beyond the view, 150 - 100 = 50. The gap is half of the
    // spare room, rounded down: (101 - 50) / 2 = 25.5 gives 25. An image exactly as large as the
    // view does not scroll.
    for (const Case &c : cases) {
        const ScrollSpan got = scrollSpan(c.view, c.image);
        EXPECT_EQ(got.scrolls, c.span.scrolls) << c.view;
        EXPECT_EQ(got.gap, c.span.gap) << c.view;
        EXPECT_EQ(got.maximum, c.span.maximum) << c.view;
    }
}

TEST(ImagePaint, TextureBoxesPlaceEachShownDisplay) {
    PeerInfo info;
    info.setDisplays({PeerDisplay{.x = 0, .y = 0, .width = 1920, .height = 1080},
                      PeerDisplay{.x = 1920, .y = 0, .width = 1280, .height = 720, .scale = 2}});
    info.currentDisplay = PeerInfo::kAllDisplays;
    const QRect rect(0, 0, 3200, 1080);
    EXPECT_TRUE(textureBoxes(info, std::nullopt, 0.5, {}).empty()) << "no rectangle, no boxes";
    auto boxes = textureBoxes(info, rect, 0.5, {10, 20});
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], (TextureBox{0, QRectF(10, 20, 960, 540)}));
    // The display's place is scaled and then moved by the offset: 1920 * 0.5 + 10 = 970. Its own
    // scale of 2 has no effect yet, as the platform is not set to Linux, so the width is 1280 *
    // 0.5 = 640.
    EXPECT_EQ(boxes[1], (TextureBox{1, QRectF(970, 20, 640, 360)}));
    info.platform = QStringLiteral("Linux");  // a scaled Linux display is drawn at its own size
    boxes = textureBoxes(info, rect, 0.5, {});
    // Now the display's scale divides the size as well: 1280 * 0.5 / 2 = 320 and 720 * 0.5 / 2 =
    // 180.
    EXPECT_EQ(boxes[1].box.size(), QSizeF(320, 180));
    boxes = textureBoxes(info, rect, 0.5, {}, false);  // a camera's picture has no display scale
    EXPECT_EQ(boxes[1].box.size(), QSizeF(640, 360));
    info.currentDisplay = 1;  // one display shown: its own texture index
    // The rectangle begins at the display's own corner, so its x of 1920 cancels out and the box
    // starts at 0. The texture number stays the display's index, not the box's position in the
    // returned list.
    boxes = textureBoxes(info, QRect(1920, 0, 1280, 720), 1, {});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].texture, 1);
    EXPECT_EQ(boxes[0].box.topLeft(), QPointF(0, 0));
    // For a Linux peer the given scale is divided by the display's own, 1 / 2 = 0.5.
    EXPECT_DOUBLE_EQ(placedPainterScale(info, 1), 0.5);
    EXPECT_DOUBLE_EQ(placedPainterScale(info, 1, false), 1) << "the camera's view keeps the scale";
    info.platform = QStringLiteral("Mac OS");
    EXPECT_DOUBLE_EQ(placedPainterScale(info, 1), 1);
}

// Rows set several flags at once to pin which one wins: off the image an embedded cursor no longer
// counts, and a peer cursor that moved gives forbidden without the keyboard but hidden with it.
TEST(ImagePaint, CursorKindFollowsTheFlagsInOrder) {
    struct Case {
        bool over, embedded, keyboard, moved;
        ImageCursorKind kind;
    };
    const Case cases[] = {
        {false, true, false, true, ImageCursorKind::inherited},  // off the image nothing of its own
        {true, true, false, false, ImageCursorKind::hidden},     // the peer draws it into its video
        {true, false, false, true, ImageCursorKind::forbidden},  // no control before a moving peer cursor
        {true, false, true, true, ImageCursorKind::hidden},
        {true, false, true, false, ImageCursorKind::remote},
    };
    for (const Case &c : cases)
        EXPECT_EQ(imageCursorKind(c.over, c.embedded, c.keyboard, c.moved), c.kind)
            << c.over << c.embedded << c.keyboard << c.moved;
}

TEST(RemotePage, DroppedPathsBecomeEntries) {
    const DroppedPaths paths;
    ASSERT_TRUE(paths.ready());
    const QString file = paths.file();
    const QString folder = paths.folder();

    struct Case {
        const char *what;
        QString path, name;
        std::optional<Entry> entry;
    };
    const Case cases[] = {
        {"a file: type 4 with its length", file, "notes.txt",
         Entry{Entry::kFile, 0, "notes.txt", file, 5}},
        {"a folder: type 1 with size 0", folder, "My Docs", Entry{Entry::kFolder, 0, "My Docs", folder, 0}},
        {"no name given: the base name", "  " + file + " ", "", Entry{Entry::kFile, 0, "notes.txt", file, 5}},
        {"a path that vanished", paths.missing(QStringLiteral("gone")), "gone", std::nullopt},
        {"an empty path", "  ", "x", std::nullopt},
    };
    // The row without a name also pads the path with spaces: they are trimmed, and the entry
    // carries the trimmed path. A missing or blank path yields no entry at all rather than an
    // empty one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(droppedEntry(c.path, c.name), c.entry);
    }
    // The name is percent-encoded from its UTF-8 bytes, so ä turns into %C3%A4 and the slash into
    // %2F, while the marks !*'()~-_. pass through unchanged.
    EXPECT_EQ(remoteDropDownloadsTarget("My Docs/ä!*'()~-_."), "velto-drop-downloads:My%20Docs%2F%C3%A4!*'()~-_.");
}

// What the pages ask of the system, in order.
class DisplaySleepRecorder : public DisplaySleep {
public:
    void keepAwake() override { requests.push_back("keep-awake"); }
    void allowSleep() override { requests.push_back("allow-sleep"); }
    // The last request decides. The empty check comes first because back() on an empty vector is
    // undefined.
    bool awake() const { return !requests.empty() && requests.back() == "keep-awake"; }
    std::vector<std::string> requests;
};

TEST(DisplayAwake, AsksOnTheFirstHoldAndReleasesWithTheLast) {
    auto recorder = std::make_unique<DisplaySleepRecorder>();
    // Taken before the move, which leaves the unique_ptr null. The recorder itself keeps its
    // address, so its requests can still be read through this reference.
    DisplaySleepRecorder &record = *recorder;
    DisplayAwake awake(std::move(recorder));
    const int first = 0;
    const int second = 0;
    awake.hold(&first);
    awake.hold(&first);  // a maximise after the start holds nothing more
    awake.hold(&second);
    awake.release(&first);
    EXPECT_TRUE(record.awake()) << "another page still shows a session";
    awake.release(&first);
    awake.release(&second);
    // Six calls lead to two requests: the first hold asks, the repeated and the further hold add
    // nothing, and sleep is allowed again once no page holds.
    EXPECT_EQ(record.requests, (std::vector<std::string>{"keep-awake", "allow-sleep"}));
    EXPECT_FALSE(awake.held());
}

TEST(DisplayAwake, HoldsOneSystemAssertionWhileAwakeAndNoneAfter) {
    // The process may hold other assertions already, so the checks compare against this count
    // rather than against fixed numbers.
    const int before = macos::heldPowerAssertions();
    {
        DisplayAwake awake(makeDisplaySleep());
        const int page = 0;
        awake.hold(&page);
        EXPECT_EQ(macos::heldPowerAssertions(), before + 1);
        awake.release(&page);
        EXPECT_EQ(macos::heldPowerAssertions(), before);
        // Held again without a release, so that the destructor at the end of the block is left to
        // give the assertion back.
        awake.hold(&page);
    }
    EXPECT_EQ(macos::heldPowerAssertions(), before) << "a window that closes while held lets the display sleep";
}

}  // namespace
