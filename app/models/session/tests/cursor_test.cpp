/*
 * Tests how the remote cursor model turns local points into peer points and how it takes in,
 * scales, caches and releases the peer's cursor images. A test opens a bundle, puts the canvas or
 * the peer's displays in a known state, drives the model directly or through session events, then
 * reads back its position, its caches and the registered custom cursors. Position tests depend on
 * the canvas offset and scale together with the shown display's origin. Image tests depend on
 * order: the last cursor id is set before the data is handled, and a cursor is registered when it
 * is built from its cached record.
 */
#include "app/models/session/tests/view_models_fixture.h"

#include "app/models/shared_state/shared_state.h"
#include "app/test_support/log_capture.h"

#include <QPixmap>

#include <algorithm>

namespace {

using Json = nlohmann::json;

// Supplies the two-display starting state and the cursor events the tests share; the bundles, the
// registry, the clock and the custom cursors come from the base fixture.
class Cursor : public ViewModelsFixture {
protected:
    // Two 1920 x 1080 displays side by side, the second one shown.
    FFI &onSecondDisplay() {
        FFI &b = viewBundle();
        startOn(b);
        setViewStyle(b, QStringLiteral("original"));
        Json info = peerInfo({{1920, 1080}, {1920, 1080}});
        // The index counts from zero, so "1" picks the second display, whose left edge is at x =
        // 1920. A non-zero origin makes a mapping that forgets to add it fail.
        info["current_display"] = "1";
        emitEvent(b, info);
        waitForLayout(b, QStringLiteral("original"));
        return b;
    }
    // Sizes and hot spot travel as decimal strings, and the colours as a JSON array printed into a
    // string. The colour count is a separate argument so that a test can make it disagree with
    // width x height x 4, the count a valid image needs.
    static Json cursorData(const std::string &id, int width, int height, std::size_t colourCount, int hot = 0) {
        return {{"name", "cursor_data"}, {"id", id}, {"hotx", std::to_string(hot)}, {"hoty", std::to_string(hot)},
                {"width", std::to_string(width)}, {"height", std::to_string(height)},
                {"colors", Json(std::vector<int>(colourCount, 0x7f)).dump()}};
    }
    // Hands the event to the model as the dispatcher does: the id first, then the data.
    static void takeCursor(RemoteCursorModel &cursor, const Json &event) {
        // The event is built as a key-sorted json while the model takes an ordered_json, so it is
        // converted through its text.
        const nlohmann::ordered_json e = nlohmann::ordered_json::parse(event.dump());
        // The id has to be current before the data arrives: data for another id is cached without
        // becoming the shown cursor, which the bounded-ids test relies on.
        cursor.updateLastCursorId(e);
        await(cursor.handleCursorData(e));
    }
};

TEST_F(Cursor, ViewPositionsMapIntoTheShownDisplayEdgesIncluded) {
    FFI &b = onSecondDisplay();
    RemoteCursorModel &cursor = cursorOf(b);
    RemoteCanvasModel &canvas = canvasOf(b);
    // The layout is ready here but no position has come yet, so x still holds the marker value,
    // while the display origin is already known from the peer info.
    EXPECT_EQ(cursor.x(), RemoteCursorModel::kNoPosition) << "no position before the first frame";
    EXPECT_EQ(cursor.displayOriginX(), 1920);

    // Peer point = (local - canvas offset) / scale + display origin: (300 - 100) / 2 + 1920 = 2020
    // and (250 - 50) / 2 + 0 = 100.
    canvas.update(100, 50, 2);
    EXPECT_EQ(cursor.getRemotePosInRect({300, 250}), QPointF(2020, 100));

    struct Case {
        const char *name;
        QPointF local;
        std::optional<QPointF> remote;
    };
    // At scale 0.5 the 1920 x 1080 display covers 960 x 540 local pixels. The far edge counts as
    // inside: 960 / 0.5 + 1920 = 3840 is accepted, while 960.5 gives 3841 and is refused.
    const Case cases[] = {
        {"the display's top-left corner", {0, 0}, QPointF(1920, 0)},
        {"its bottom-right edge", {960, 540}, QPointF(3840, 1080)},
        {"one peer pixel beyond", {960.5, 540}, std::nullopt},
        {"left of the shown display", {-0.5, 10}, std::nullopt},
    };
    canvas.update(0, 0, 0.5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cursor.getRemotePosInRect(c.local), c.remote);
        // A refused move must leave the old position alone, so the value is kept to compare with.
        // The cases share one model, and the last two start from what the accepted ones left.
        const double before = cursor.x();
        EXPECT_EQ(await(cursor.move(c.local.x(), c.local.y())), c.remote.has_value());
        EXPECT_EQ(cursor.x(), c.remote ? c.remote->x() : before);
    }
    // The visible rectangle is the view's size over the scale, here 3200 x 1760 peer pixels for
    // 1600 x 880 local ones. It is not cut to the display, which is only 1920 x 1080.
    EXPECT_EQ(cursor.getVisibleRect(), QRectF(QPointF(1920, 0), QPointF(1920 + 3200, 1760)));
    // A canvas shifted 40 pixels left at scale 1 leaves peer x = 40 + 1920 = 1960 under the view's
    // left edge.
    canvas.update(-40, 0, 1);
    cursor.moveLocal();
    EXPECT_EQ(cursor.offset(), QPointF(1960, 0)) << "the peer point under the view's top-left corner";
}

TEST_F(Cursor, TheDisplayOriginPutsTheCursorOnePixelInside) {
    FFI &b = onSecondDisplay();
    RemoteCursorModel &cursor = cursorOf(b);
    // With the last argument true the cursor goes to the new origin plus one pixel on each axis.
    // With false, as below, only the origin changes and the cursor stays at its old peer point.
    cursor.updateDisplayOrigin(1920, 0, true);
    EXPECT_EQ(cursor.offset(), QPointF(1921, 1));
    cursor.updateDisplayOrigin(0, 0, false);
    EXPECT_EQ(cursor.offset(), QPointF(1921, 1));
    EXPECT_EQ(cursor.displayOriginX(), 0);
}

TEST_F(Cursor, ATouchPanStepIsClampedToTheShownDisplayPerAxis) {
    FFI &b = onSecondDisplay();
    RemoteCursorModel &cursor = cursorOf(b);
    RemoteCanvasModel &canvas = canvasOf(b);
    canvas.update(0, 0, 0.5);  // the whole 1920 x 1080 display is visible
    struct Case {
        const char *name;
        QPointF from;
        QPointF delta;  // local pixels: halved by the scale 0.5, doubled in the peer's
        QPointF to;
    };
    // A delta is divided by the scale: (10, 20) becomes (20, 40). With one axis outside, that axis
    // is clamped: 3800 + 200 = 4000 stops at 3840. With both outside, as 3830 + 200 and 1075 +
    // 200, the step is dropped whole rather than clamped to the corner.
    const Case cases[] = {
        {"inside follows the finger over the scale", {2000, 100}, {10, 20}, {2020, 140}},
        {"outside on x stops at the display's right edge", {3800, 100}, {100, 0}, {3840, 100}},
        {"outside on y stops at the bottom edge", {2000, 1070}, {0, 30}, {2000, 1080}},
        {"outside on both axes moves nothing", {3830, 1075}, {100, 100}, {3830, 1075}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Places the cursor by running the mapping backwards: peer x 2000 is local (2000 - 1920) *
        // 0.5 = 40. The asserts stop the test if the start is wrong, since the pan result would
        // then mean nothing.
        ASSERT_TRUE(await(cursor.move((c.from.x() - 1920) * 0.5, c.from.y() * 0.5)));
        ASSERT_EQ(cursor.offset(), c.from);
        await(cursor.updatePan(c.delta, QPointF()));
        EXPECT_EQ(cursor.offset(), c.to);
    }
}

TEST_F(Cursor, ATouchPanLeavingTheWindowGoesOnInTheOtherWindowOfThePeer) {
    // The window callbacks are filled in before the FFI is built from this context, which is why
    // the test makes its own bundle instead of calling viewBundle().
    SessionContext c = viewContext();
    // This window at the desktop's origin; the peer's other window right of it, showing
    // its second display at scale 0.5.
    c.inputWindow.frame = []() -> QCoro::Task<std::optional<QRectF>> { co_return QRectF(0, 0, 1602, 910); };
    c.inputWindow.otherRemoteWindowCoords = []() -> QCoro::Task<std::optional<QList<RemoteWindowCoords>>> {
        RemoteWindowCoords other;
        other.windowRect = QRectF(1602, 0, 800, 600);
        other.canvas.scale = 0.5;
        other.cursor.offset = QPointF(1920, 0);
        co_return QList<RemoteWindowCoords>{other};
    };
    bundles.push_back(std::make_unique<FFI>(c));
    FFI &b = *bundles.back();
    startOn(b);
    setViewStyle(b, QStringLiteral("original"));
    emitEvent(b, peerInfo({{1920, 1080}, {1920, 1080}}));
    waitForLayout(b, QStringLiteral("original"));
    RemoteCursorModel &cursor = cursorOf(b);

    cursor.trySetRemoteWindowCoords();
    // The window coordinates come from coroutines, so they are not there yet when
    // trySetRemoteWindowCoords() returns; the test pumps until they are stored.
    ASSERT_TRUE(pumpUntil([&] { return cursor.windowRect().has_value(); }));
    ASSERT_EQ(cursor.remoteWindowCoords().size(), 1);
    // The relative offset is the other window's top-left corner minus this window's: (1602, 0) -
    // (0, 0).
    EXPECT_EQ(cursor.remoteWindowCoords().front().relativeOffset, QPointF(1602, 0));
    const QPointF before = cursor.offset();
    // Clears the recorded calls so that the count below covers the pan alone.
    core::control::reset();
    // The second argument is the finger's desktop position. (1702, 100) lies outside this window,
    // which ends at x = 1602, and inside the other one, which spans x 1602 to 2402, so the move is
    // sent for that window.
    await(cursor.updatePan(QPointF(10, 0), QPointF(1702, 100)));
    const auto moves = argsOf("session_send_mouse");
    ASSERT_EQ(moves.size(), 1u);
    // (1702 - 1602) / 0.5 + 1920 and 100 / 0.5 + 0: the other window's peer point.
    EXPECT_EQ(moves[0].back().get<std::string>(), R"({"x":"2120","y":"200"})");
    EXPECT_EQ(cursor.offset(), before) << "this window's cursor stays";

    cursor.clearRemoteWindowCoords();
    EXPECT_FALSE(cursor.windowRect().has_value());
    EXPECT_TRUE(cursor.remoteWindowCoords().isEmpty());
}

TEST_F(Cursor, PeerMovesTakeTheMouseOnlyAfterTheGracePeriodEachFor1000Ms) {
    FFI &b = viewBundle();
    startOn(b);
    RemoteCursorModel &cursor = cursorOf(b);
    struct Step {
        qint64 at;
        bool peerMoves;  // else the test only looks
        bool gotMouseControl;
        bool isProtected;
    };
    // The steps run in order on one model, each building on the time of the earlier ones. Two
    // spans are measured: 2,000 ms from the first position (10,000 to 12,000), after which a move
    // takes the mouse, and 1,000 ms from the last move (12,000 to 13,000), during which the peer
    // stays protected. The end of protection does not hand control back by itself, so
    // gotMouseControl is still false in the last step.
    const Step steps[] = {
        {0, false, true, false},    // a new model has no protection
        {10'000, true, true, false},  // the first position starts the grace period
        {11'999, true, true, false},  // still inside two seconds
        {12'000, true, false, true},  // from then on every move takes the mouse
        {12'999, false, false, true},
        {13'000, false, false, false},  // 1,000 ms later the local user may take it back
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.at);
        // Sets the fixture's clock, so the boundaries are hit to the millisecond without waiting.
        nowMs = s.at;
        if (s.peerMoves) await(cursor.updateCursorPosition(nlohmann::ordered_json{{"x", "5.5"}, {"y", "7"}}, kPeer));
        EXPECT_EQ(cursor.gotMouseControl(), s.gotMouseControl);
        EXPECT_EQ(cursor.isPeerControlProtected(), s.isProtected);
    }
    EXPECT_EQ(cursor.offset(), QPointF(5.5, 7));
    EXPECT_TRUE((*RemoteCursorMovedState::find(registry, kPeer))->value());

    cursor.clear();
    EXPECT_TRUE(cursor.gotMouseControl());
    // This is 10,000 ms after the first position above, so a grace period that outlived clear()
    // would be over and this move would take the mouse.
    nowMs = 20'000;
    await(cursor.updateCursorPosition(nlohmann::ordered_json{{"x", "1"}, {"y", "2"}}, kPeer));
    EXPECT_TRUE(cursor.gotMouseControl()) << "after clear a new grace period starts";
    LogCapture log;
    await(cursor.updateCursorPosition(nlohmann::ordered_json{{"x", "left"}, {"y", "2"}}, kPeer));
    EXPECT_EQ(cursor.x(), 1) << "a position that is no number is dropped";
}

TEST_F(Cursor, CursorImagesAreCheckedBeforeTheyAreMade) {
    struct Case {
        const char *name;
        Json event;
        bool taken;
        const char *logged;
    };
    // Each refused case breaks one rule and keeps the others: 513 x 1 carries its full 513 * 4
    // bytes and 0 x 0 its zero bytes, so only the size limits can refuse them. A 32 x 32 image
    // needs 32 * 32 * 4 = 4096 bytes, and one more is refused just as one fewer is.
    const Case cases[] = {
        {"32 x 32 with all its bytes", cursorData("5", 32, 32, 32 * 32 * 4), true, nullptr},
        {"32 x 32 one byte short", cursorData("5", 32, 32, 32 * 32 * 4 - 1), false, "4095 colour bytes, the size needs 4096"},
        {"32 x 32 one byte over", cursorData("5", 32, 32, 32 * 32 * 4 + 1), false, "the size needs 4096"},
        {"wider than the cap", cursorData("5", 513, 1, 513 * 4), false, "size 513x1 is outside 1 to 512"},
        {"the cap itself", cursorData("5", 512, 1, 512 * 4), true, nullptr},
        {"no pixels", cursorData("5", 0, 0, 0), false, "size 0x0"},
        {"a width that is no number", [] { auto e = cursorData("5", 1, 1, 4); e["width"] = "one"; return e; }(), false, "not a number"},
        {"a colour out of range", [] { auto e = cursorData("5", 1, 1, 4); e["colors"] = "[0,0,0,256]"; return e; }(), false,
         "not 0 to 255"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // A new bundle per case, because the cases share the id "5" and an image accepted earlier
        // would still be in the cache.
        FFI &b = viewBundle();
        RemoteCursorModel &cursor = cursorOf(b);
        takeCursor(cursor, c.event);
        EXPECT_EQ(cursor.image().has_value(), c.taken);
        EXPECT_EQ(cursor.cursorDataCache().contains(QStringLiteral("5")), c.taken);
        if (c.logged) {
            EXPECT_TRUE(log.has(QString::fromLatin1(c.logged)));
        }
    }
}

TEST_F(Cursor, TheSameCursorBuiltTwiceRegistersItsKeyOnce) {
    FFI &b = viewBundle();
    startOn(b);
    RemoteCursorModel &cursor = cursorOf(b);
    takeCursor(cursor, cursorData("5", 32, 32, 32 * 32 * 4, 3));
    ASSERT_TRUE(cursor.currentCursorData());
    // The key is peer, cursor id, then the scaled width and height, each times 10,000,000: 32 at
    // scale 1.0 gives 320000000.
    const QString key = kPeer + QStringLiteral("_5_320000000_320000000");
    LogCapture log;
    const auto first = buildCursorOfCache(cursor, cursor.currentCursorData(), 1.0);
    const auto second = buildCursorOfCache(cursor, cursor.currentCursorData(), 1.0);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->hotSpot(), QPoint(3, 3));
    // The second build finds the key already held by this model and adds no reference, so the
    // single clear() below is enough to bring the count to zero.
    EXPECT_EQ(cursors.custom().references(key), 1);
    EXPECT_EQ(std::ranges::count_if(log.lines(), [](const QString &l) { return l.contains("Register custom cursor with key"); }), 1);
    EXPECT_EQ(buildCursorOfCache(cursor, nullptr, 1.0), std::nullopt) << "no record: the cursor below applies";
    cursor.clear();
    EXPECT_EQ(cursors.custom().references(key), 0);
    EXPECT_TRUE(log.has(QStringLiteral("deleting cursor with key ") + key));
}

// The requested scale is the canvas scale, which the peer's display sizes set: a display of
// one pixel in a 720-pixel view asks for 720. The longer side stays within 512, and the hot
// spot moves with the scale that was settled, not the one asked for.
TEST_F(Cursor, ScaledCursorsStayBetween12And512PixelsASide) {
    struct Case {
        int width, height;
        double requested, settled;
        const char *sides;  // the key's W_H
    };
    // A side that would fall under 12 raises the scale: 32 * 0.25 = 8, so 12 / 32 = 0.375. For 40
    // x 10 the shorter side decides, 12 / 10 = 1.2, giving 48 x 12. Scale 1.0 is left alone even
    // for 10 x 10. The upper bound comes last: 1 x 512 at 0.5 would need scale 12 for its short
    // side, but 512 / 512 = 1.0 caps it.
    const Case cases[] = {
        {32, 32, 1.0, 1.0, "320000000_320000000"},
        {32, 32, 0.25, 0.375, "120000000_120000000"},
        {10, 10, 1.0, 1.0, "100000000_100000000"},
        {10, 10, 0.5, 1.2, "120000000_120000000"},
        {40, 10, 0.5, 1.2, "480000000_120000000"},
        {32, 32, 16.0, 16.0, "5120000000_5120000000"},   // at the bound
        {32, 32, 16.5, 16.0, "5120000000_5120000000"},   // just past it
        {32, 32, 720.0, 16.0, "5120000000_5120000000"},  // a one-pixel display in a 720-pixel view
        {32, 32, 1e12, 16.0, "5120000000_5120000000"},   // sides past the int range
        {40, 10, 100.0, 12.8, "5120000000_1280000000"},  // the longer side sets it
        {1, 512, 0.5, 1.0, "10000000_5120000000"},       // the bound wins over the 12-pixel side
        {512, 512, 1.0, 1.0, "5120000000_5120000000"},   // the largest peer cursor keeps its size
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.requested);
        QImage image(c.width, c.height, QImage::Format_RGBA8888);
        image.fill(Qt::white);
        CursorData record{QStringLiteral("p"), QStringLiteral("5"), image, 1.0, *encodePng(image), 2, 4, 2, 4, c.width, c.height};
        // Besides returning the key, the call rewrites the record's scale, hot spot and PNG data,
        // so the checks below read the record only after it.
        EXPECT_EQ(record.updateGetKey(c.requested), QStringLiteral("p_5_") + QString::fromLatin1(c.sides));
        EXPECT_DOUBLE_EQ(record.scale, c.settled);
        EXPECT_DOUBLE_EQ(record.hoty, 4 * c.settled);
        QImage scaled;
        ASSERT_TRUE(scaled.loadFromData(record.data, "PNG"));
        // Decodes the PNG again to show that the pixels were resized too, not just the numbers in
        // the key: 40 x 10 at 12.8 must really be 512 x 128.
        EXPECT_EQ(scaled.size(), QSize(static_cast<int>(c.width * c.settled), static_cast<int>(c.height * c.settled)));
    }
}

// Every tab registers the built-in cursors under the same keys: one tab closing must not
// take away the cursor another tab still shows.
TEST_F(Cursor, BuiltInCursorsStayWhileAnotherTabShowsThem) {
    FFI &first = viewBundle();
    FFI &second = viewBundle();
    PredefinedCursor &normal = cursors.preDefaultCursor();
    ASSERT_TRUE(normal.image && normal.cache);
    // For a cursor 32 pixels wide, 16 puts the hot spot at the middle of its width; the forbidden
    // cursor points from its left edge.
    EXPECT_EQ(normal.cache->hotx, 16);
    EXPECT_EQ(cursors.preForbiddenCursor().cache->hotx, 0);
    const auto a = buildCursorOfCache(cursorOf(first), &*normal.cache, 1.0);
    const auto b = buildCursorOfCache(cursorOf(second), &*normal.cache, 1.0);
    ASSERT_TRUE(a && b);
    const QString key = normal.cache->key();
    // A built-in cursor has no peer name before the first underscore and uses the id -1, so two
    // tabs arrive at the same key.
    EXPECT_EQ(key, QStringLiteral("_-1_320000000_320000000"));
    cursorOf(first).clear();
    EXPECT_TRUE(cursors.custom().cursor(key).has_value());
    // Each tab may give back only the reference it took. If a repeated clear() counted again, it
    // would use up the second tab's reference and remove a cursor still in use.
    cursorOf(first).clear();
    EXPECT_TRUE(cursors.custom().cursor(key).has_value()) << "a second clear of one tab takes nothing more";
    cursorOf(second).clear();
    EXPECT_FALSE(cursors.custom().cursor(key).has_value());
}

TEST_F(Cursor, CursorIdsSwitchBetweenCachedImages) {
    FFI &b = viewBundle();
    RemoteCursorModel &cursor = cursorOf(b);
    takeCursor(cursor, cursorData("1", 4, 4, 64, 1));
    takeCursor(cursor, cursorData("2", 8, 8, 256, 2));
    EXPECT_EQ(cursor.image()->size(), QSize(8, 8));
    EXPECT_EQ(cursor.hotx(), 2);
    int notified = 0;
    // Connected after both images are in, so the counter sees only the id switches.
    QObject::connect(&cursor, &RemoteCursorModel::changed, [&notified] { ++notified; });
    cursor.updateLastCursorId(nlohmann::ordered_json{{"id", "1"}});
    // The event is empty because the id to switch to was already stored by updateLastCursorId();
    // calling the two in the other order would look up the previous id.
    cursor.handleCursorId({});
    EXPECT_EQ(cursor.image()->size(), QSize(4, 4));
    EXPECT_EQ(notified, 1);
    LogCapture log;
    cursor.updateLastCursorId(nlohmann::ordered_json{{"id", "9"}});
    cursor.handleCursorId({});
    EXPECT_EQ(cursor.image()->size(), QSize(4, 4)) << "an id that never came keeps the image";
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(log.has(QStringLiteral("WARNING: updateCursorId 9, cache is null. without notifyListeners()")));
}

// The peer picks the ids: the caches keep one entry per id and a bounded number of ids,
// the least recently sent going first with its registered cursor, never the current one.
TEST_F(Cursor, PeerCursorIdsAreBoundedAndTheCurrentOneStays) {
    FFI &b = viewBundle();
    RemoteCursorModel &cursor = cursorOf(b);
    const std::size_t bound = RemoteCursorModel::kMaxCursorIds;
    takeCursor(cursor, cursorData("current", 2, 2, 16));
    // Building registers the cursor, which gives the test a registration to look for after the ids
    // have been pushed out.
    const auto shown = buildCursorOfCache(cursor, cursor.currentCursorData(), 1.0);
    ASSERT_TRUE(shown);
    const QString currentKey = cursor.currentCursorData()->key();
    takeCursor(cursor, cursorData("old", 2, 2, 16));
    const auto oldShown = buildCursorOfCache(cursor, cursor.currentCursorData(), 1.0);
    ASSERT_TRUE(oldShown);
    const QString oldKey = cursor.currentCursorData()->key();
    cursor.updateLastCursorId(nlohmann::ordered_json{{"id", "current"}});
    cursor.handleCursorId({});
    // The same id again replaces its entry.
    takeCursor(cursor, cursorData("old", 2, 2, 16));
    // takeCursor() has just made "old" the last id, so "current" is named again before the flood.
    // Its data was sent before that of "old", so by age alone it would be the first to go.
    cursor.updateLastCursorId(nlohmann::ordered_json{{"id", "current"}});
    EXPECT_EQ(cursor.imageCache().size(), 2u);
    for (std::size_t i = 0; i < bound; ++i) {
        const nlohmann::ordered_json e = nlohmann::ordered_json::parse(cursorData("n" + std::to_string(i), 1, 1, 4).dump());
        await(cursor.handleCursorData(e));  // data only: "current" stays the shown id
    }
    // The two ids plus the new ones are two over the bound, so two entries must have been dropped.
    EXPECT_EQ(cursor.imageCache().size(), bound);
    EXPECT_EQ(cursor.cursorDataCache().size(), bound);
    EXPECT_TRUE(cursor.imageCache().contains(QStringLiteral("current"))) << "the current cursor is never dropped";
    EXPECT_FALSE(cursor.imageCache().contains(QStringLiteral("old")));
    EXPECT_FALSE(cursors.custom().cursor(oldKey).has_value()) << "a dropped id releases its registered cursor";
    EXPECT_TRUE(cursors.custom().cursor(currentKey).has_value());
}

// The record a window hands over holds the last cursor_data of each id, bounded alike.
TEST_F(Cursor, TheHandOverRecordKeepsOneCursorEntryPerIdWithinTheBound) {
    FFI &b = viewBundle();
    startOn(b);
    // A reference to the live list, so it shows the events as they are handled.
    const auto &list = b.ffiModel().cachedPeerData().cursorDataList;
    // Names "keep" as the current cursor before its data and the flood arrive; its entry is the
    // oldest and would otherwise be pushed out.
    emitEvent(b, {{"name", "cursor_id"}, {"id", "keep"}});
    emitEvent(b, cursorData("keep", 1, 1, 4));
    // Together with "keep" this makes four ids more than the bound. Dropping the oldest others
    // removes n0 to n3, so n5 still has an entry for the repeated event to replace.
    for (std::size_t i = 0; i < RemoteCursorModel::kMaxCursorIds + 3; ++i) emitEvent(b, cursorData("n" + std::to_string(i), 1, 1, 4));
    emitEvent(b, cursorData("n5", 1, 1, 4));
    ASSERT_TRUE(pumpUntil([&] { return !list.empty() && list.back()["id"] == "n5"; }));
    EXPECT_EQ(list.size(), RemoteCursorModel::kMaxCursorIds);
    EXPECT_EQ(std::ranges::count_if(list, [](const auto &e) { return e["id"] == "n5"; }), 1) << "the newest replaces its id's entry";
    EXPECT_EQ(std::ranges::count_if(list, [](const auto &e) { return e["id"] == "keep"; }), 1) << "the current cursor's entry stays";
}

TEST_F(Cursor, TheSimulatedPeersCursorReachesTheModelThroughTheSession) {
    const QString simulated = QStringLiteral("123456789");
    // The shared states are set up for this peer id before the session starts, as it is not the id
    // the other tests use.
    initSharedStates(registry, simulated);
    FFI &b = viewBundle();
    b.start(simulated);
    RemoteCursorModel &cursor = cursorOf(b);
    // Waits for both the image and the position, since either may arrive first.
    ASSERT_TRUE(pumpUntil([&] { return cursor.image().has_value() && cursor.x() == 100; }));
    EXPECT_EQ(cursor.id(), QStringLiteral("1"));
    EXPECT_EQ(cursor.image()->size(), QSize(8, 8));
    EXPECT_EQ(cursor.y(), 100);
    const auto shown = buildCursorOfCache(cursor, cursor.currentCursorData(), 2.0);
    ASSERT_TRUE(shown);
    // An 8 x 8 image built at scale 2.0 gives a 16 x 16 pixmap, so the scale reaches the pixels of
    // the finished cursor.
    EXPECT_EQ(shown->pixmap().size(), QSize(16, 16));
}

}  // namespace
