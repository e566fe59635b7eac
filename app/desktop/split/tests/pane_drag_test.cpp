/*
 * Tests pane drags on three levels: the drop rules on a bare layout model, the drag scope with its
 * sources and targets under scripted mouse events, and SplitDrags joining these to a layout. The
 * end of a drag is posted rather than called at once, so the tests run the posted events before
 * they expect it. A further test covers reading window drag offers from JSON.
 */
#include "app/desktop/split/pane_drag.h"
#include "app/desktop/split/split_drags.h"

#include "app/test_support/mouse_script.h"

#include <QLabel>
#include <gtest/gtest.h>

namespace {

const QString kA = QStringLiteral("111111111");
const QString kB = QStringLiteral("222222222");
const QString kC = QStringLiteral("333333333");

RemotePaneTarget target(const QString &peer, int display) { return {peer.toStdString(), display}; }

// Pane 0 shows display 0 of the first peer and pane 1 its display 2, which leaves panes 2 and 3
// empty. Each refused case breaks one rule and keeps the others, so a failure names the rule that
// changed.
TEST(PaneDropRules, OnlyAnEmptyVisiblePaneTakesAPeerOfTheWindow) {
    RemoteLayoutModel layout;
    layout.setMode(RemoteLayoutMode::quad, target(kA, 0));
    layout.assign(1, target(kA, 2));
    // The third peer is left out on purpose: it stands for a peer that has no tab in this window.
    const QStringList tabs{kA, kB};
    struct Case {
        const char *why;
        int index;
        RemotePaneDragData data;
        bool accepted;
    };
    const Case cases[] = {
        {"a tab onto an empty pane", 3, {kB, std::nullopt}, true},
        {"a shown display onto an empty pane", 3, {kA, 2}, true},
        {"onto an occupied pane", 1, {kB, std::nullopt}, false},
        {"a dragged display that no pane shows", 3, {kA, 1}, false},
        {"a peer without a tab", 3, {kC, std::nullopt}, false},
        {"a pane the mode hides", 4, {kB, std::nullopt}, false},
        {"below the first pane", -1, {kB, std::nullopt}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(canDropPeer(layout, tabs, c.index, c.data), c.accepted);
    }
    // The same drop on pane 3 was accepted in quad, so the refusal comes from the mode alone.
    layout.setMode(RemoteLayoutMode::single);
    EXPECT_FALSE(canDropPeer(layout, tabs, 3, {kB, std::nullopt})) << "no drop in single view";
}

// The drops build on each other, so their order matters. Panes 0 to 3 start as A0, A2, B0 and
// empty, and each step below needs the pane emptied by the one before.
TEST(PaneDropRules, ADropMovesTheDraggedTargetAndActivatesThePane) {
    RemoteLayoutModel layout;
    layout.setMode(RemoteLayoutMode::quad, target(kA, 0));
    layout.assign(1, target(kA, 2));
    layout.assign(2, target(kB, 0));
    const QStringList tabs{kA, kB, kC};
    int suspends = 0;
    const auto suspend = [&suspends] { ++suspends; };
    // Only the third peer is known here. The -1 for others would show up in a target if a drop
    // asked for a preference where it should move an existing target.
    const auto preferred = [](const QString &peer) { return peer == kC ? 1 : -1; };

    // The header of pane 1 onto empty pane 3.
    EXPECT_TRUE(dropPeer(layout, tabs, 3, {kA, 2}, suspend, preferred));
    EXPECT_EQ(suspends, 1);
    EXPECT_FALSE(layout.panes()[1].has_value());
    EXPECT_EQ(layout.panes()[3], target(kA, 2));
    EXPECT_EQ(layout.activeIndex(), 3);

    // A tab of a peer two panes show: the active one moves when it is active...
    EXPECT_TRUE(dropPeer(layout, tabs, 1, {kA, std::nullopt}, suspend, preferred));
    EXPECT_EQ(layout.panes()[1], target(kA, 2));
    EXPECT_FALSE(layout.panes()[3].has_value());
    // ...else the first in pane order.
    layout.activate(2);
    EXPECT_TRUE(dropPeer(layout, tabs, 3, {kA, std::nullopt}, suspend, preferred));
    EXPECT_FALSE(layout.panes()[0].has_value());
    EXPECT_EQ(layout.panes()[3], target(kA, 0));

    // A peer no pane shows gets a new target at its preferred display.
    EXPECT_TRUE(dropPeer(layout, tabs, 0, {kC, std::nullopt}, suspend, preferred));
    EXPECT_EQ(layout.panes()[0], target(kC, 1));
    EXPECT_EQ(layout.activeIndex(), 0);

    // A refused drop takes no input away.
    const int before = suspends;
    // Pane 0 is occupied since the previous drop, which makes this one fail before suspend is
    // called.
    EXPECT_FALSE(dropPeer(layout, tabs, 0, {kB, std::nullopt}, suspend, preferred));
    EXPECT_EQ(suspends, before);
}

// A window with one drag source above two panes as drop targets, a free one on the left
// and an occupied one on the right.
struct DragFixture : ::testing::Test {
    QWidget window;
    // Declared after the window, so it is destroyed before the window that is its view.
    RemoteWindowDragScope scope{&window};
    QLabel *header = new QLabel(QStringLiteral("header"), &window);
    QWidget *leftPane = new QWidget(&window);
    QWidget *rightPane = new QWidget(&window);
    RemotePaneDropTarget *left = nullptr;
    RemotePaneDropTarget *right = nullptr;
    RemotePaneDragSource *source = nullptr;
    std::vector<RemotePaneDragData> drops;
    QStringList calls;

    void SetUp() override {
        window.resize(800, 600);
        header->setGeometry(0, 0, 800, 40);
        // A gap of 10 pixels lies between header and panes and between the two panes, which gives
        // the tests a place that belongs to no target.
        leftPane->setGeometry(0, 50, 395, 550);
        rightPane->setGeometry(405, 50, 395, 550);
        left = new RemotePaneDropTarget(
            scope, leftPane, [](const RemotePaneDragData &) { return true; },
            [this](const RemotePaneDragData &data) { drops.push_back(data); });
        // Its drop callback records as well, so a drop that slipped past the refusal would show up
        // in drops.
        right = new RemotePaneDropTarget(
            scope, rightPane, [](const RemotePaneDragData &) { return false; },
            [this](const RemotePaneDragData &data) { drops.push_back(data); });
        window.show();
    }
    // Without an affinity a drag may start in either direction; with Qt::Vertical the press must
    // move down or up, as for a tab. An empty display stands for the whole peer.
    void makeSource(std::optional<Qt::Orientation> affinity = std::nullopt, std::optional<int> display = 1) {
        source = new RemotePaneDragSource(scope, header,
                                          {.peerId = kA,
                                           .display = display,
                                           .affinity = affinity,
                                           .onDragStarted = [this] { calls << "started"; },
                                           .onDragEnded = [this] { calls << "ended"; }});
    }
    // A point of a target in the header's coordinates, where the grabbed pointer's
    // events keep arriving.
    QPointF over(QWidget *target) const {
        // The header sits at the window's origin, so the left pane's centre comes out as (197.5,
        // 325), far below the header's own 40 pixels of height.
        return header->mapFromGlobal(target->mapToGlobal(QPointF(target->width() / 2.0, target->height() / 2.0)));
    }
};

TEST_F(DragFixture, AHeaderDroppedOnAFreePaneIsTakenThere) {
    makeSource();
    MouseScript mouse;
    // The whole life of a drag in order: press, the move that starts it, a refusing pane, an
    // accepting pane, release, and the posted end.
    mouse.press(header, {100, 20});
    EXPECT_FALSE(scope.dragging()) << "a press alone is no drag";
    mouse.move(header, {100, 40});
    ASSERT_TRUE(scope.dragging());
    EXPECT_EQ(calls, QStringList{"started"});
    ASSERT_NE(scope.feedback(), nullptr);
    // Display 1 is written as monitor 2 on the card: displays count from zero, the text from one.
    EXPECT_EQ(scope.feedback()->findChild<QLabel *>("pane-drag-feedback-text")->text(),
              kA + QStringLiteral(" · 모니터 2 · 빈 화면에 놓기"));
    // The header was grabbed at (100, 20) and the pointer is now at (100, 40), so the card's
    // corner is at (100 - 100, 40 - 20).
    EXPECT_EQ(scope.feedback()->pos(), QPoint(0, 20)) << "the card keeps the grabbed point under the pointer";

    mouse.move(header, over(rightPane));
    EXPECT_FALSE(right->highlighted()) << "a pane that refuses the drop shows no highlight";
    // The scope treats a refusing pane as nothing hovered, not as a hovered pane without
    // highlight.
    EXPECT_EQ(scope.hovered(), nullptr);
    mouse.move(header, over(leftPane));
    EXPECT_TRUE(left->highlighted());
    const QWidget *layer = leftPane->findChild<QWidget *>("pane-drop-highlight");
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(layer->isVisible());
    EXPECT_EQ(layer->geometry(), leftPane->rect()) << "the layer covers the whole pane";
    // The layer lies over the pane, so it has to let the mouse through to what is beneath.
    EXPECT_TRUE(layer->testAttribute(Qt::WA_TransparentForMouseEvents));
    mouse.release(header, over(leftPane));
    EXPECT_FALSE(left->highlighted());
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops.front(), (RemotePaneDragData{kA, 1}));
    EXPECT_FALSE(scope.dragging());
    EXPECT_EQ(calls, QStringList{"started"}) << "the end comes one step later";
    // Runs the posted end. Until then the scope has stopped dragging but input has not been given
    // back.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(calls, (QStringList{"started", "ended"}));
}

// Two complete drags in a row. The second also shows that a drag without a drop leaves the scope
// ready for the next one.
TEST_F(DragFixture, ADropOnARefusingPaneOrOutsideTakesNothing) {
    makeSource();
    MouseScript mouse;
    mouse.press(header, {100, 20});
    mouse.move(header, over(rightPane));
    mouse.release(header, over(rightPane));
    QCoreApplication::sendPostedEvents();
    mouse.press(header, {100, 20});
    // y = 45 is in the gap between the header, which ends at 40, and the panes, which begin at 50.
    mouse.move(header, {100, 45});
    mouse.release(header, {100, 45});
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(drops.empty());
    EXPECT_EQ(calls, (QStringList{"started", "ended", "started", "ended"}));
}

// Each case goes far enough to start a drag if its one obstacle were missing. Neither drops nor
// calls is cleared between cases, so both must stay empty throughout.
TEST_F(DragFixture, PressesThatStartNoDrag) {
    struct Case {
        const char *why;
        Qt::MouseButton button;
        bool enabled;
        std::optional<Qt::Orientation> affinity;
        QPointF to;
    };
    const Case cases[] = {
        {"the secondary button", Qt::RightButton, true, std::nullopt, {100, 300}},
        {"a disabled source", Qt::LeftButton, false, std::nullopt, {100, 300}},
        {"a tab moved only along the bar", Qt::LeftButton, true, Qt::Vertical, {400, 22}},
    };
    makeSource();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // The old source goes before the new one is made, so the header's events reach one source
        // at a time.
        delete source;
        makeSource(c.affinity);
        source->setEnabled(c.enabled);
        MouseScript mouse;
        mouse.press(header, {100, 20}, c.button);
        mouse.move(header, c.to);
        // Once the press has gone another way, coming down later starts nothing either.
        mouse.move(header, over(leftPane));
        EXPECT_FALSE(scope.dragging());
        mouse.release(header, over(leftPane), c.button);
        EXPECT_TRUE(drops.empty());
        EXPECT_TRUE(calls.isEmpty());
    }
}

TEST_F(DragFixture, OneDragAtATimeAndAVanishingSourceEndsItsDrag) {
    makeSource(Qt::Vertical, std::nullopt);
    MouseScript mouse;
    mouse.press(header, {100, 20});
    // 4 pixels across against 20 down counts as vertical, so this tab-like source does start.
    mouse.move(header, {104, 40});
    ASSERT_TRUE(scope.dragging());
    EXPECT_EQ(scope.feedback()->findChild<QLabel *>("pane-drag-feedback-text")->text(),
              kA + QStringLiteral(" · 빈 화면에 놓기"));
    // begin returns false and leaves the running drag as it is, which the deletion below then
    // ends.
    EXPECT_FALSE(scope.begin({kB, std::nullopt}, {}, {})) << "a second drag waits for the first";
    // The mouse is never released here. The source's destruction ends the drag at once, and the
    // end callback still comes through the posted events although the source is gone.
    delete source;
    EXPECT_FALSE(scope.dragging());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(calls, (QStringList{"started", "ended"}));
    EXPECT_TRUE(drops.empty());
}

// Each refused map differs from the complete one in a single member, apart from the last, which is
// no map at all. The types are strict: 1.5 is not cut to 1, and the text "2" is not converted.
TEST(RemoteWindowDragOffer, ReadsOnlyCompleteOffers) {
    using Json = nlohmann::ordered_json;
    const Json full = {{"token", "t"}, {"peer", "123456789"}, {"display", 2}, {"session", "s"}, {"paneOnly", true}};
    struct Case {
        const char *why;
        Json map;
        bool read;
    };
    // Both helpers work on a copy, so the complete map stays intact for the next case and for the
    // reading at the end.
    const auto without = [&full](const char *key) {
        Json map = full;
        map.erase(key);
        return map;
    };
    const auto with = [&full](const char *key, Json value) {
        Json map = full;
        map[key] = std::move(value);
        return map;
    };
    const Case cases[] = {
        {"every member with its type", full, true},
        {"display 0 is the first", with("display", 0), true},
        {"a negative display", with("display", -1), false},
        {"a display that is no integer", with("display", 1.5), false},
        {"a display as text", with("display", "2"), false},
        {"paneOnly as text", with("paneOnly", "true"), false},
        {"a peer that is no text", with("peer", 123456789), false},
        {"no token", without("token"), false},
        {"no session", without("session"), false},
        {"not a map", Json::array({1, 2}), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const auto offer = RemoteWindowDragOffer::fromMap(c.map);
        EXPECT_EQ(offer.has_value(), c.read);
        // Holds for the readable offers too, so a complete offer must not be taken as a sign that
        // a pane was received.
        EXPECT_FALSE(receiveWindowPane(c.map)) << "no pane is taken, whatever the offer";
    }
    const auto offer = RemoteWindowDragOffer::fromMap(full);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->peer, QStringLiteral("123456789"));
    EXPECT_EQ(offer->display, 2);
    EXPECT_TRUE(offer->paneOnly);
}

}  // namespace

namespace {

// A window's drags put together over a tab view and two panes with their titles.
struct SplitDragsFixture : ::testing::Test {
    // The drags, a child of the window, stop listening to the layout when they go: the
    // layout outlives the window.
    RemoteLayoutModel layout;
    QWidget window;
    QStringList calls;
    SplitDrags *drags = nullptr;
    QWidget *tab = new QWidget(&window);
    std::array<QWidget *, 2> panes{new QWidget(&window), new QWidget(&window)};
    // The titles are children of the panes, so panes has to be declared, and with it initialised,
    // before this member.
    std::array<QWidget *, 2> titles{new QWidget(panes[0]), new QWidget(panes[1])};

    void SetUp() override {
        window.resize(800, 600);
        tab->setGeometry(0, 0, 200, 28);
        panes[0]->setGeometry(0, 40, 395, 560);
        panes[1]->setGeometry(405, 40, 395, 560);
        for (QWidget *title : titles) title->setGeometry(0, 0, 395, 32);
        // The window owns the drags and deletes them with its other children. Both drop callbacks
        // use the same tab list, so what canDrop accepts, drop accepts too.
        drags = new SplitDrags(layout,
                               {.suspendInput = [this] { calls << "suspend"; },
                                .resumeInput = [this] { calls << "resume"; },
                                .canDrop = [this](int pane, const RemotePaneDragData &data) {
                                    return canDropPeer(layout, {kA, kB}, pane, data);
                                },
                                .drop = [this](int pane, const RemotePaneDragData &data) {
                                    // Writes the same word as suspendInput, so a successful drop
                                    // leaves two entries: one from the drag's start and one from
                                    // the drop.
                                    dropPeer(layout, {kA, kB}, pane, data, [this] { calls << "suspend"; },
                                             [](const QString &) { return 1; });
                                }},
                               &window);
        // Added in single view, so the tab's source begins disabled and depends on the layout
        // listener to switch it on.
        drags->addTab(tab, kB);
        for (int i = 0; i < 2; ++i) drags->addPane(i, panes[static_cast<std::size_t>(i)], titles[static_cast<std::size_t>(i)]);
        window.show();
    }
    void dragOnto(QWidget *from, QPointF start, QWidget *onto) {
        MouseScript mouse;
        mouse.press(from, start);
        // The first step goes 20 pixels straight down. A tab's source needs a mostly vertical
        // movement, and a direct path to a distant pane might count as going across.
        mouse.move(from, start + QPointF(0, 20));
        const QPointF at = from->mapFromGlobal(onto->mapToGlobal(QPointF(onto->width() / 2.0, onto->height() / 2.0)));
        mouse.move(from, at);
        mouse.release(from, at);
        QCoreApplication::sendPostedEvents();
    }
};

TEST_F(SplitDragsFixture, ATabStartsAPaneDragOnlyWhileSplit) {
    dragOnto(tab, {50, 5}, panes[1]);
    EXPECT_TRUE(calls.isEmpty()) << "single view: the tab is no drag source";

    // Pane 0 takes the target and pane 1 stays empty. The mode change reaches the tab through the
    // layout listener; nothing else is called on it between the two drags.
    layout.setMode(RemoteLayoutMode::sideBySide, target(kA, 0));
    dragOnto(tab, {50, 5}, panes[1]);
    EXPECT_EQ(layout.panes()[1], target(kB, 1)) << "a new target at the peer's preferred display";
    EXPECT_EQ(layout.activeIndex(), 1);
    EXPECT_EQ(calls, (QStringList{"suspend", "suspend", "resume"})) << "the drop takes input away as well";
}

// Nothing in the fixture carries the layout into the headers, so the test calls updatePane itself.
// Pane 1 is empty and would take the display, which leaves the stale flag as the only reason that
// nothing moves.
TEST_F(SplitDragsFixture, AStaleOrEmptyPaneCannotBeDragged) {
    layout.setMode(RemoteLayoutMode::sideBySide, target(kA, 0));
    drags->updatePane(0, target(kA, 0), true);
    drags->updatePane(1, std::nullopt, false);
    dragOnto(titles[0], {50, 10}, panes[1]);
    EXPECT_FALSE(layout.panes()[1].has_value());
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_FALSE(drags->paneSource(1)->enabled());

    // The same target, no longer stale: the same gesture now moves display 0 from pane 0 to pane
    // 1.
    drags->updatePane(0, target(kA, 0), false);
    dragOnto(titles[0], {50, 10}, panes[1]);
    EXPECT_FALSE(layout.panes()[0].has_value()) << "the display moved";
    EXPECT_EQ(layout.panes()[1], target(kA, 0));
}

}  // namespace
