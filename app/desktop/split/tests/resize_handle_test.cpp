/*
 * Tests the split's resize handles from the inside out: the specs computed from a layout and a
 * size, one handle's look and drag reports, and the set of handles that follows a live layout.
 * Distances rest on an 8 pixel gap between panes, so two columns in a width of 1000 share 992.
 * Suspends and resumes are counted, since a drag that begins must give input back once, however it
 * ends.
 */
#include "app/desktop/split/resize_handle.h"

#include "app/test_support/mouse_script.h"

#include <QPointingDevice>
#include <gtest/gtest.h>

#include <map>

namespace {

// An axis without specs is missing from the map; reading it with [] later adds it with a count of
// 0, which is why the caller's map is not const.
std::map<ResizeAxis, int> countByAxis(const std::vector<ResizeHandleSpec> &specs) {
    std::map<ResizeAxis, int> counts;
    for (const ResizeHandleSpec &spec : specs) ++counts[spec.axis];
    return counts;
}

// Keeps the specs' order, because that order is also the stacking order: crossings come last and
// so lie above the strips.
QStringList ids(const std::vector<ResizeHandleSpec> &specs) {
    QStringList list;
    for (const ResizeHandleSpec &spec : specs) list << spec.id();
    return list;
}

// A crossing exists for each pair of a column strip and a row strip, so six wide has 2 x 1 = 2.
// The first divider's id has no numbers; later ones add the column index and then the row index,
// as in columns-1-0 and rows-0-1.
TEST(ResizeHandleSpecs, OneHandlePerDividerAndCrossingInStackingOrder) {
    struct Case {
        RemoteLayoutMode mode;
        int columnStrips, rowStrips, crossings;
        QStringList ids;
    };
    const Case cases[] = {
        {RemoteLayoutMode::single, 0, 0, 0, {}},
        {RemoteLayoutMode::sideBySide, 1, 0, 0, {"split-resize-columns"}},
        {RemoteLayoutMode::stacked, 0, 1, 0, {"split-resize-rows"}},
        {RemoteLayoutMode::quad, 1, 1, 1, {"split-resize-columns", "split-resize-rows", "split-resize-both"}},
        {RemoteLayoutMode::sixWide,
         2,
         1,
         2,
         {"split-resize-columns", "split-resize-columns-1-0", "split-resize-rows", "split-resize-both",
          "split-resize-both-1-0"}},
        {RemoteLayoutMode::sixTall,
         1,
         2,
         2,
         {"split-resize-columns", "split-resize-rows", "split-resize-rows-0-1", "split-resize-both",
          "split-resize-both-0-1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(toString(c.mode));
        RemoteLayoutModel layout;
        layout.setMode(c.mode);
        const auto specs = resizeHandleSpecs(layout, {1000, 600});
        auto counts = countByAxis(specs);
        EXPECT_EQ(counts[ResizeAxis::columns], c.columnStrips);
        EXPECT_EQ(counts[ResizeAxis::rows], c.rowStrips);
        EXPECT_EQ(counts[ResizeAxis::both], c.crossings);
        EXPECT_EQ(ids(specs), c.ids);
    }
}

TEST(ResizeHandleSpecs, StripsCoverTheGapsAndCrossingsSitOnBothCentres) {
    RemoteLayoutModel layout;
    layout.setMode(RemoteLayoutMode::quad);
    // 992 across two columns of 496: the gap runs from 496 to 504; likewise 592 in rows.
    const auto specs = resizeHandleSpecs(layout, {1000, 600});
    ASSERT_EQ(specs.size(), 3u);
    // A strip's rectangle covers the gap, while its position is the gap's centre: 496 + 8 / 2 =
    // 500. The coordinate along the strip stays 0.
    EXPECT_EQ(specs[0].rect, (LayoutRect{496, 0, 8, 600}));
    EXPECT_EQ(specs[0].position, (LayoutPoint{500, 0}));
    EXPECT_EQ(specs[1].rect, (LayoutRect{0, 296, 1000, 8}));
    EXPECT_EQ(specs[1].position, (LayoutPoint{0, 300}));
    // The crossing is a square of 16 around (500, 300), so it starts 8 before each centre and
    // reaches past the strips, which makes it easier to grab.
    EXPECT_EQ(specs[2].rect, (LayoutRect{492, 292, 16, 16}));
    EXPECT_EQ(specs[2].position, (LayoutPoint{500, 300}));

    // Narrower than the gaps: the rectangles shrink the gap and the strip with it.
    layout.setMode(RemoteLayoutMode::sixWide);
    // Two gaps of 8 need 16 pixels and only 10 are there, so each gap shrinks to 10 / 2 = 5. The
    // height is untouched because it has room.
    const auto narrow = resizeHandleSpecs(layout, {10, 600});
    ASSERT_FALSE(narrow.empty());
    EXPECT_DOUBLE_EQ(narrow[0].rect.width, 5);
    EXPECT_DOUBLE_EQ(narrow[0].rect.height, 600);
}

// The grip is long in the direction of its strip: upright for columns, flat for rows, and square
// for a crossing, which moves both ways.
TEST(ResizeHandle, LookFollowsAxisAndHover) {
    struct Case {
        ResizeAxis axis;
        Qt::CursorShape cursor;
        QSize grip;
        QString toolTip;
    };
    const Case cases[] = {
        {ResizeAxis::both, Qt::SizeAllCursor, {12, 12}, "가로·세로 크기 조절 · 더블클릭으로 균등 분할"},
        {ResizeAxis::columns, Qt::SizeHorCursor, {3, 28}, "좌우 크기 조절 · 더블클릭으로 균등 분할"},
        {ResizeAxis::rows, Qt::SizeVerCursor, {28, 3}, "상하 크기 조절 · 더블클릭으로 균등 분할"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(axisName(c.axis).toStdString());
        ResizeHandle handle(c.axis, {});
        EXPECT_EQ(handle.cursor().shape(), c.cursor);
        EXPECT_EQ(handle.gripSize(), c.grip);
        EXPECT_EQ(handle.toolTip(), c.toolTip);
        EXPECT_EQ(handle.gripColor(), handle.palette().color(QPalette::Mid));
        // The handle is never shown, so enter and leave are sent by hand instead of coming from a
        // pointer.
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(&handle, &enter);
        EXPECT_TRUE(handle.hovered());
        EXPECT_EQ(handle.gripColor(), handle.palette().color(QPalette::Highlight));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&handle, &leave);
        EXPECT_FALSE(handle.hovered());
    }
    EXPECT_EQ(toString(ResizeAxis::both), QStringLiteral("_ResizeAxis.both"));
}

// A handle whose calls are counted and whose reported positions are kept.
struct RecordedHandle {
    int starts = 0;
    int ends = 0;
    int resets = 0;
    std::vector<LayoutPoint> moves;
    ResizeHandle handle{ResizeAxis::columns,
                        {.onStart = [this] { ++starts; },
                         .onEnd = [this] { ++ends; },
                         .onMove = [this](LayoutPoint p) { moves.push_back(p); },
                         .onReset = [this] { ++resets; }}};
    RecordedHandle() {
        // The position is the divider's centre in the layer, set apart from the widget's own
        // geometry; the reported moves are measured from it.
        handle.setPosition({500, 0});
        handle.resize(8, 600);
    }
};

TEST(ResizeHandle, ReportsAbsolutePositionsFromTheDragStart) {
    RecordedHandle h;
    MouseScript mouse;
    mouse.press(&h.handle, {4, 100});
    EXPECT_EQ(h.starts, 1);
    EXPECT_TRUE(h.handle.dragging());
    EXPECT_EQ(h.handle.gripColor(), h.handle.palette().color(QPalette::Highlight)) << "dragging looks hovered";
    // Step 5 is at (54, 105), 50 and 5 from the press. Adding up the offsets of all five steps
    // would give 150 across instead.
    for (int step = 1; step <= 5; ++step) mouse.move(&h.handle, {4.0 + 10 * step, 100.0 + step});
    ASSERT_EQ(h.moves.size(), 5u);
    EXPECT_EQ(h.moves.back(), (LayoutPoint{550, 5})) << "start plus (50, 5), not a sum of steps";
    // The divider moved: a later layout puts the handle elsewhere, the drag stays measured
    // from where it began.
    h.handle.setPosition({550, 0});
    // The pointer is 50 to the right of the press, so the report is 500 + 50 = 550. Measured from
    // the new position it would be 600.
    mouse.move(&h.handle, {54, 100});
    EXPECT_EQ(h.moves.back(), (LayoutPoint{550, 0}));
    mouse.release(&h.handle, {54, 100});
    EXPECT_EQ(h.ends, 1);
    EXPECT_FALSE(h.handle.dragging());
    mouse.move(&h.handle, {80, 100});
    EXPECT_EQ(h.moves.size(), 6u) << "no drag, no moves";
}

TEST(ResizeHandle, OnlyThePrimaryButtonAloneStartsADrag) {
    {
        RecordedHandle h;
        MouseScript mouse;
        mouse.press(&h.handle, {4, 100}, Qt::RightButton);
        mouse.move(&h.handle, {40, 100});
        mouse.release(&h.handle, {40, 100}, Qt::RightButton);
        EXPECT_EQ(h.starts, 0) << "a secondary press suspends nothing";
        EXPECT_TRUE(h.moves.empty());
    }
    {
        RecordedHandle h;
        MouseScript mouse;
        // The right button is still down when the left one follows, so the left press is not alone
        // and starts no drag.
        mouse.press(&h.handle, {4, 100}, Qt::RightButton);
        mouse.press(&h.handle, {4, 100}, Qt::LeftButton);  // two buttons held
        EXPECT_EQ(h.starts, 0);
    }
}

TEST(ResizeHandle, OtherPointersAreIgnoredDuringADrag) {
    RecordedHandle h;
    // A second device with its own id, so its events can be told from those of the first mouse.
    const QPointingDevice second(QStringLiteral("second mouse"), 2, QInputDevice::DeviceType::Mouse,
                                 QPointingDevice::PointerType::Generic, QInputDevice::Capability::Position, 1, 3);
    MouseScript mouse;
    MouseScript other(&second);
    mouse.press(&h.handle, {4, 100});
    other.press(&h.handle, {4, 300});
    // If this move were taken for the drag, it would report 500 + 196 = 696.
    other.move(&h.handle, {200, 300});
    other.release(&h.handle, {200, 300});
    EXPECT_EQ(h.starts, 1);
    EXPECT_TRUE(h.moves.empty());
    EXPECT_EQ(h.ends, 0) << "only the dragging pointer ends the drag";
    mouse.move(&h.handle, {14, 100});
    EXPECT_EQ(h.moves.back(), (LayoutPoint{510, 0}));
    mouse.release(&h.handle, {14, 100});
    EXPECT_EQ(h.ends, 1);
}

// Only onEnd is set, so the press also shows that a handle copes with callbacks left empty. The
// handle is destroyed without a release, and its destruction reports the end.
TEST(ResizeHandle, GoingAwayMidDragGivesInputBack) {
    int ends = 0;
    {
        ResizeHandle handle(ResizeAxis::rows, {.onEnd = [&ends] { ++ends; }});
        MouseScript mouse;
        mouse.press(&handle, {1, 1});
    }
    EXPECT_EQ(ends, 1);
}

// The handles on a layer of 1000 x 600 over a workspace, driven through their events.
struct HandlesFixture : ::testing::Test {
    RemoteLayoutModel layout;
    int suspends = 0;
    int resumes = 0;
    QWidget workspace;
    RemoteSplitResizeHandles *handles = nullptr;

    void SetUp() override {
        workspace.resize(1000, 600);
        handles = new RemoteSplitResizeHandles(layout, [this] { ++suspends; }, [this] { ++resumes; }, &workspace);
        workspace.show();  // a hidden widget hears of its resizes only once shown
    }
    // Drags the handle's centre by `by`, in two moves.
    void drag(const QString &id, QPointF by) {
        // A failed ASSERT leaves this helper only; the calling test runs on.
        ResizeHandle *handle = handles->handle(id);
        ASSERT_NE(handle, nullptr) << id.toStdString();
        // The pointer's path is fixed on the screen while the handle moves under it.
        const QPointF start = handle->mapToGlobal(QPointF(handle->width() / 2.0, handle->height() / 2.0));
        // The local point is worked out anew at each call, because the layout moves the handle
        // after each step. A point computed once would drift along with it.
        const auto at = [handle, start](QPointF offset) { return handle->mapFromGlobal(start + offset); };
        MouseScript mouse;
        mouse.press(handle, at({}));
        mouse.move(handle, at(by / 2));
        mouse.move(handle, at(by));
        // Compares addresses: a handle rebuilt by a layout change would lose the mouse and its
        // drag with it.
        ASSERT_EQ(handles->handle(id), handle) << "the dragged handle survives the layouts its drag causes";
        mouse.release(handle, at(by));
    }
};

TEST_F(HandlesFixture, DraggingAColumnMovesItWithinTheMinimumAndDoubleClickResets) {
    layout.setMode(RemoteLayoutMode::sideBySide);
    ASSERT_EQ(handles->handles().size(), 1);
    EXPECT_EQ(handles->handle("split-resize-columns")->geometry(), QRect(496, 0, 8, 600));
    EXPECT_EQ(workspace.childAt(500, 300), handles->handle("split-resize-columns"));
    EXPECT_EQ(workspace.childAt(200, 300), nullptr) << "the layer has nothing where the panes are";

    // The pointer asks for a left column of 100 - 4 = 96, below the minimum, so the column stops
    // at 160 and the strip begins there.
    drag("split-resize-columns", {-400, 0});  // to x = 100
    EXPECT_DOUBLE_EQ(layout.columnFraction(), 160.0 / 992);
    EXPECT_EQ(suspends, 1);
    EXPECT_EQ(resumes, 1);
    EXPECT_EQ(handles->handle("split-resize-columns")->geometry().left(), 160);

    MouseScript mouse;
    mouse.doubleClick(handles->handle("split-resize-columns"), {4, 300});
    EXPECT_DOUBLE_EQ(layout.columnFraction(), 0.5);

    // 500 less the gap of 8 leaves 492, so at one half the strip begins at 246.
    workspace.resize(500, 600);  // the handles follow the layer
    EXPECT_EQ(handles->handle("split-resize-columns")->geometry(), QRect(246, 0, 8, 600));
}

TEST_F(HandlesFixture, ACrossingMovesBothDividersAndResetsBoth) {
    layout.setMode(RemoteLayoutMode::quad);
    // The crossing's centre goes from (500, 300) to (600, 250). Less half a gap, the first column
    // is 596 wide and the first row 246 high.
    drag("split-resize-both", {100, -50});
    EXPECT_DOUBLE_EQ(layout.columnFraction(), 596.0 / 992);
    EXPECT_DOUBLE_EQ(layout.rowFraction(), 246.0 / 592);
    MouseScript mouse;
    mouse.doubleClick(handles->handle("split-resize-both"), {8, 8});
    EXPECT_DOUBLE_EQ(layout.columnFraction(), 0.5);
    EXPECT_DOUBLE_EQ(layout.rowFraction(), 0.5);

    // A row strip moves only the rows.
    drag("split-resize-rows", {300, 100});
    EXPECT_DOUBLE_EQ(layout.columnFraction(), 0.5);
    EXPECT_DOUBLE_EQ(layout.rowFraction(), 396.0 / 592);
}

// Moving the divider between the second and third columns trades width between those two, so the
// first share has to stay exactly as it was.
TEST_F(HandlesFixture, TheSecondColumnOfSixWideMovesItsOwnThird) {
    layout.setMode(RemoteLayoutMode::sixWide);
    const PaneThirds before = layout.columnThirds();
    drag("split-resize-columns-1-0", {-100, 0});
    EXPECT_DOUBLE_EQ(layout.columnThirds()[0], before[0]);
    EXPECT_LT(layout.columnThirds()[1], before[1]);
    EXPECT_GT(layout.columnThirds()[2], before[2]);
}

TEST_F(HandlesFixture, SingleViewHasNoHandlesAndEndsARunningDrag) {
    EXPECT_TRUE(handles->handles().isEmpty());
    layout.setMode(RemoteLayoutMode::stacked);
    ASSERT_EQ(handles->handles().size(), 1);
    MouseScript mouse;
    mouse.press(handles->handle("split-resize-rows"), {500, 4});
    EXPECT_EQ(suspends, 1);
    // No release is sent: the change to single view takes the handle away while its button is
    // still down.
    layout.setMode(RemoteLayoutMode::single);
    EXPECT_TRUE(handles->handles().isEmpty());
    EXPECT_EQ(resumes, 1) << "the handle that went mid-drag gave input back";
    // Carries out deletions put off until later. Input was already given back when the handle left
    // the set, so its actual destruction must not resume a second time.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(resumes, 1);
}

}  // namespace
