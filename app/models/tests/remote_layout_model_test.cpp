/*
 * Checks three things in turn: the division of a workspace into pane rectangles, the model that
 * holds pane targets and divider shares, and the mapping between a pane and a peer's display. The
 * larger tests are tables: a fresh object is set up for each row, one operation runs, and the
 * result is compared with the row. For the model a row also states how often listeners were
 * notified, so an operation that changes nothing must stay silent. Slots hidden by the current
 * mode are compared too, because the model keeps them for a later, larger mode.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "app/models/remote_layout_model.h"
#include "app/models/remote_pane_geometry.h"

namespace {

// Leaving out the display gives display 0, so t("A") is printed by describe as "A/0".
RemotePaneTarget t(const char *peer, int display = 0) { return {peer, display}; }

// A model with its notifications counted.
struct Counted {
    RemoteLayoutModel model;
    int notified = 0;
    // The listener holds the address of this object, so a Counted must stay where it was made: a
    // copied or moved one would leave the counting with the old object. The listener is added in
    // the constructor body, when both members are already initialised.
    Counted() { model.addListener([this] { ++notified; }); }
};

// Writes the slots in order, hidden ones included, then the active index. With A on display 0 in
// slot 0 and the other five empty it gives "A/0 - - - - - active 0", so one string comparison
// covers the whole slot state.
std::string describe(const RemoteLayoutModel &m) {
    std::string out;
    for (const PaneSlot &s : m.panes()) out += s ? s->peerId + "/" + std::to_string(s->display) + " " : "- ";
    return out + "active " + std::to_string(m.activeIndex());
}

TEST(RemoteLayoutRectangles, DivideTheWorkspaceWithGapsAndMinimumSizes) {
    struct Case {
        const char *why;
        RemoteLayoutMode mode;
        LayoutSize size;
        PaneThirds columnThirds;
        double columnFraction;
        std::vector<LayoutRect> rects;
    };
    // Gaps of 8 come off first, then the shares divide the rest. For 1000 wide, two panes share
    // 992: 496 each, the second at 496 + 8 = 504. A share of 0.05 would be 49.6, so it is raised
    // to 160 and the other gets 832. At 100 wide only 92 is left, less than two minimums, so each
    // gets 46. Three columns share 984: 328 each, or with a first third of 0.1 (98.4, raised to
    // 160) the other two split 824 into 412 each.
    const Case cases[] = {
        {"single is the whole area", RemoteLayoutMode::single, {1234, 567}, kEvenThirds, 0.5, {{0, 0, 1234, 567}}},
        {"two halves beside an 8-pixel gap",
         RemoteLayoutMode::sideBySide,
         {1000, 600},
         kEvenThirds,
         0.5,
         {{0, 0, 496, 600}, {504, 0, 496, 600}}},
        {"too narrow for two minimums: both get half",
         RemoteLayoutMode::sideBySide,
         {100, 600},
         kEvenThirds,
         0.5,
         {{0, 0, 46, 600}, {54, 0, 46, 600}}},
        {"a small share is raised to the minimum",
         RemoteLayoutMode::sideBySide,
         {1000, 600},
         kEvenThirds,
         0.05,
         {{0, 0, 160, 600}, {168, 0, 832, 600}}},
        {"three even columns, the last reaching the edge",
         RemoteLayoutMode::sixWide,
         {1000, 600},
         kEvenThirds,
         0.5,
         {{0, 0, 328, 296},
          {336, 0, 328, 296},
          {672, 0, 328, 296},
          {0, 304, 328, 296},
          {336, 304, 328, 296},
          {672, 304, 328, 296}}},
        {"a third below the minimum gets the minimum, the rest share",
         RemoteLayoutMode::sixWide,
         {1000, 600},
         {0.1, 0.45, 0.45},
         0.5,
         {{0, 0, 160, 296},
          {168, 0, 412, 296},
          {588, 0, 412, 296},
          {0, 304, 160, 296},
          {168, 304, 412, 296},
          {588, 304, 412, 296}}},
        {"stacked rows share the height",
         RemoteLayoutMode::stacked,
         {800, 408},
         kEvenThirds,
         0.5,
         {{0, 0, 800, 200}, {0, 208, 800, 200}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // The row shares are fixed at even values, so the rows of this table vary the columns
        // alone; heights follow from the size, as in (600 - 8) / 2 = 296.
        const auto got = rectangles(c.mode, c.size, c.columnThirds, kEvenThirds, c.columnFraction, 0.5);
        // A fatal check, because the loop below indexes both lists by the length of the first and
        // would read past the end of a shorter second one.
        ASSERT_EQ(got.size(), c.rects.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_DOUBLE_EQ(got[i].left, c.rects[i].left);
            EXPECT_DOUBLE_EQ(got[i].top, c.rects[i].top);
            EXPECT_DOUBLE_EQ(got[i].width, c.rects[i].width);
            EXPECT_DOUBLE_EQ(got[i].height, c.rects[i].height);
        }
    }
}

// With no room at all the gaps alone exceed the size, so a plain subtraction would give negative
// widths and shifted origins. The uneven shares make sure that neither the minimum nor a share
// brings back a size in one of the modes.
TEST(RemoteLayoutRectangles, EmptySizeGivesEmptyRectanglesAtTheOrigin) {
    for (RemoteLayoutMode mode : kRemoteLayoutModes) {
        SCOPED_TRACE(toString(mode));
        const auto got = rectangles(mode, {0, 0}, {0.1, 0.45, 0.45}, kEvenThirds, 0.3, 0.7);
        ASSERT_EQ(static_cast<int>(got.size()), capacity(mode));
        // The parentheses around the expected value are needed: the macro would otherwise split
        // its arguments at the commas inside the braces.
        for (const LayoutRect &r : got) EXPECT_EQ(r, (LayoutRect{0, 0, 0, 0}));
    }
}

TEST(RemoteLayoutModel, StartsSingleWithEvenSharesAndEmptySlots) {
    RemoteLayoutModel m;
    EXPECT_EQ(m.mode(), RemoteLayoutMode::single);
    EXPECT_EQ(m.lastSplitMode(), RemoteLayoutMode::sideBySide);
    EXPECT_EQ(describe(m), "- - - - - - active 0");
    EXPECT_EQ(m.columnFraction(), 0.5);
    EXPECT_EQ(m.rowFraction(), 0.5);
    // Compared exactly, not within a tolerance: this literal reads as the same double as 1.0 / 3,
    // so the default share must be that very value.
    EXPECT_EQ(m.columnThirds()[0], 0.3333333333333333);
    EXPECT_EQ(m.rowThirds(), kEvenThirds);
    EXPECT_EQ(toString(RemoteLayoutMode::sixTall), "RemoteLayoutMode.sixTall");
}

// Each case starts from a layout set up by `given`, applies `act` and expects the slots
// and the number of notifications.
TEST(RemoteLayoutModel, SlotOperationsKeepEachTargetInOnePlace) {
    // `given` may notify as often as it likes, since the count is reset before `act`; `notified`
    // is therefore the count of the one operation under test.
    struct Case {
        const char *why;
        std::function<void(RemoteLayoutModel &)> given;
        std::function<void(RemoteLayoutModel &)> act;
        std::string panes;
        int notified;
    };
    // The mode is set before the targets because arrange does nothing in single mode. The inner
    // lambda copies the targets and the index, as it runs long after the parameters of this call
    // are gone.
    const auto quadOf = [](std::vector<RemotePaneTarget> targets, int active) {
        return [targets, active](RemoteLayoutModel &m) {
            m.setMode(RemoteLayoutMode::quad);
            m.arrange(targets);
            m.activate(active);
        };
    };
    const auto sideBySide = [](RemoteLayoutModel &m) { m.setMode(RemoteLayoutMode::sideBySide); };
    // In the expected strings the slots after the visible panes matter as much as the first ones.
    // Going from quad to side by side with pane 3 active turns A B C D into D B C A: the active
    // target swaps places with the front one and A stays stored, hidden, in slot 3. Filling
    // compares peers without their displays, so A/1 counts as present when A/0 is shown, while
    // assigning and moving look for the exact target.
    const Case cases[] = {
        {"arrange drops repeats and clears every other slot",
         [](RemoteLayoutModel &m) {
             // Four targets are placed in quad before the mode shrinks, so Z and W sit in hidden
             // slots 2 and 3. Arranging A B A C in two panes must then clear them as well; C finds
             // no pane and is dropped.
             m.setMode(RemoteLayoutMode::quad);
             m.arrange({t("X"), t("Y"), t("Z"), t("W")});
             m.setMode(RemoteLayoutMode::sideBySide);
         },
         [](RemoteLayoutModel &m) { m.arrange({t("A"), t("B"), t("A"), t("C")}); }, "A/0 B/0 - - - - active 0", 1},
        {"arrange in single changes nothing", [](RemoteLayoutModel &) {},
         [](RemoteLayoutModel &m) { m.arrange({t("A")}); }, "- - - - - - active 0", 0},
        {"going to fewer panes swaps the active pane to the front", quadOf({t("A"), t("B"), t("C"), t("D")}, 3),
         [](RemoteLayoutModel &m) { m.setMode(RemoteLayoutMode::sideBySide); }, "D/0 B/0 C/0 A/0 - - active 0", 1},
        {"the first split of an empty layout takes the initial target", [](RemoteLayoutModel &) {},
         [](RemoteLayoutModel &m) { m.setMode(RemoteLayoutMode::sideBySide, t("A", 1)); }, "A/1 - - - - - active 0", 1},
        {"with any slot filled the initial target is ignored",
         [](RemoteLayoutModel &m) {
             // Leaves slot 0 empty while slots 1 to 3 are filled. The initial target E must not
             // slip into the empty front pane, because it is meant for a layout with no target in
             // any slot.
             m.setMode(RemoteLayoutMode::quad);
             m.arrange({t("A"), t("B"), t("C"), t("D")});
             m.assign(0, std::nullopt);
             m.setMode(RemoteLayoutMode::single);
         },
         [](RemoteLayoutModel &m) { m.setMode(RemoteLayoutMode::sideBySide, t("E")); }, "- B/0 C/0 D/0 - - active 0", 1},
        {"fill stops once the panes are full; C is stored nowhere",
         [](RemoteLayoutModel &m) {
             // Pane 0 holds A and pane 1 is empty. Of A, B and C the first is already shown, B
             // takes the free pane and C has nowhere to go, not even a hidden slot.
             m.setMode(RemoteLayoutMode::sideBySide);
             m.arrange({t("A")});
         },
         [](RemoteLayoutModel &m) { m.fillEmptyPeers({t("A"), t("B"), t("C")}); }, "A/0 B/0 - - - - active 0", 1},
        {"fill moves a hidden target rather than doubling it",
         [](RemoteLayoutModel &m) {
             // Puts B in slot 3, which side by side hides, and then frees pane 1. Filling with B
             // has to clear slot 3 when it sets pane 1, or the same target would appear twice on a
             // return to quad.
             m.setMode(RemoteLayoutMode::quad);
             m.arrange({t("A"), t("X"), t("Y"), t("B")});
             m.setMode(RemoteLayoutMode::sideBySide);
             m.assign(1, std::nullopt);
             // Emptying pane 1 also made it active, so the first pane is activated again to match
             // the expected index.
             m.activate(0);
         },
         [](RemoteLayoutModel &m) { m.fillEmptyPeers({t("B")}); }, "A/0 B/0 Y/0 - - - active 0", 1},
        {"fill with nothing new does not notify", quadOf({t("A"), t("B")}, 0),
         [](RemoteLayoutModel &m) { m.fillEmptyPeers({t("A", 1), t("B", 2)}); }, "A/0 B/0 - - - - active 0", 0},
        {"retaining no peers empties all six slots", quadOf({t("A"), t("B"), t("C")}, 0),
         [](RemoteLayoutModel &m) { m.retainPeers({}); }, "- - - - - - active 0", 1},
        {"retaining every peer does not notify", quadOf({t("A")}, 0),
         [](RemoteLayoutModel &m) { m.retainPeers({"A", "B"}); }, "A/0 - - - - - active 0", 0},
        {"assigning a target shown in pane 2 only activates pane 2", quadOf({t("A"), t("B"), t("C")}, 0),
         [](RemoteLayoutModel &m) { m.assign(0, t("C")); }, "A/0 B/0 C/0 - - - active 2", 1},
        {"assigning none empties the pane and activates it", quadOf({t("A"), t("B")}, 0),
         [](RemoteLayoutModel &m) { m.assign(1, std::nullopt); }, "A/0 - - - - - active 1", 1},
        {"assigning outside the visible panes is ignored", sideBySide,
         [](RemoteLayoutModel &m) { m.assign(2, t("A")); }, "- - - - - - active 0", 0},
        {"moving onto an occupied pane changes nothing", quadOf({t("A"), t("B")}, 0),
         [](RemoteLayoutModel &m) { EXPECT_FALSE(m.moveToEmpty(1, t("A"))); }, "A/0 B/0 - - - - active 0", 0},
        {"moving onto an empty pane clears the old slot", quadOf({t("A"), t("B", 2)}, 0),
         [](RemoteLayoutModel &m) { EXPECT_TRUE(m.moveToEmpty(3, t("B", 2))); }, "A/0 - - B/2 - - active 3", 1},
        {"moving in single is refused", [](RemoteLayoutModel &) {},
         [](RemoteLayoutModel &m) { EXPECT_FALSE(m.moveToEmpty(0, t("A"))); }, "- - - - - - active 0", 0},
        {"a new peer in a full quad replaces pane 0, not the active pane",
         quadOf({t("A"), t("B"), t("C"), t("D")}, 2), [](RemoteLayoutModel &m) { m.placeNewPeer("E", 1); },
         "E/1 B/0 C/0 D/0 - - active 0", 1},
        {"a new peer takes the active pane when it is empty",
         [](RemoteLayoutModel &m) {
             // Panes 1, 2 and 3 are all empty and pane 2 is active. E landing in pane 2 shows that
             // an empty active pane comes before the first empty one.
             m.setMode(RemoteLayoutMode::quad);
             m.arrange({t("A")});
             m.activate(2);
         },
         [](RemoteLayoutModel &m) { m.placeNewPeer("E", 0); }, "A/0 - E/0 - - - active 2", 1},
        {"a new peer goes to the first empty pane", quadOf({t("A"), t("B")}, 0),
         [](RemoteLayoutModel &m) { m.placeNewPeer("E", 0); }, "A/0 B/0 E/0 - - - active 2", 1},
        {"display -1 is stored as 0", sideBySide, [](RemoteLayoutModel &m) { m.placeNewPeer("E", -1); },
         "E/0 - - - - - active 0", 1},
        {"a peer already shown is activated where it is", quadOf({t("A"), t("B", 1)}, 0),
         [](RemoteLayoutModel &m) { m.placeNewPeer("B", 0); }, "A/0 B/1 - - - - active 1", 1},
        {"a new peer in single is placed nowhere", [](RemoteLayoutModel &) {},
         [](RemoteLayoutModel &m) { m.placeNewPeer("E", 0); }, "- - - - - - active 0", 0},
        {"selecting a peer no pane shows replaces the active pane", quadOf({t("A"), t("B")}, 1),
         [](RemoteLayoutModel &m) { m.selectPeer("C", 2); }, "A/0 C/2 - - - - active 1", 1},
        {"selecting the active pane's peer changes nothing", quadOf({t("A"), t("B")}, 1),
         [](RemoteLayoutModel &m) { m.selectPeer("B", 2); }, "A/0 B/0 - - - - active 1", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Counted counted;
        c.given(counted.model);
        // Drops the notifications caused by the setup. Without this, setMode and arrange in
        // `given` would be counted with the operation.
        counted.notified = 0;
        c.act(counted.model);
        EXPECT_EQ(describe(counted.model), c.panes);
        EXPECT_EQ(counted.notified, c.notified);
    }
}

TEST(RemoteLayoutModel, TargetForPeerPrefersTheActivePane) {
    RemoteLayoutModel m;
    m.setMode(RemoteLayoutMode::quad);
    // Both targets of peer A are kept since they differ in display. That lets the lookups below
    // tell the active pane's target (A/2) from the first one found (A/1).
    m.arrange({t("A", 1), t("B"), t("A", 2)});
    m.activate(2);
    EXPECT_EQ(m.targetForPeer("A", 0), t("A", 2));
    m.activate(1);
    // Pane 1 shows B, so the lookup falls back to the first pane with A. The display asked for, 0,
    // is not used while some pane shows the peer.
    EXPECT_EQ(m.targetForPeer("A", 0), t("A", 1));
    // A peer without a pane gets the display asked for, with a negative one raised to 0.
    EXPECT_EQ(m.targetForPeer("C", -1), t("C", 0));
}

TEST(RemoteLayoutModel, RestoreSplitReturnsToTheLastSplitWithItsPanes) {
    RemoteLayoutModel m;
    m.setMode(RemoteLayoutMode::sixTall);
    m.arrange({t("A"), t("B")});
    m.setMode(RemoteLayoutMode::single);
    // Single mode reports no visible targets although the slots still hold A and B; restoreSplit
    // relies on those kept slots.
    EXPECT_TRUE(m.visibleTargets().empty());
    m.restoreSplit();
    EXPECT_EQ(m.mode(), RemoteLayoutMode::sixTall);
    EXPECT_EQ(m.visibleTargets(), (std::vector{t("A"), t("B")}));
}

TEST(RemoteLayoutModel, ResizeMovesDividersWithinTheMinimums) {
    struct Case {
        const char *why;
        RemoteLayoutMode mode;
        LayoutSize size;
        int columnHandle;
        // An axis without a position is not being dragged and keeps its share. Both may be given
        // at once, as in the quad row, which must still notify once.
        std::optional<double> x;
        std::optional<double> y;
        int rowHandle;
        double columnFraction;
        double rowFraction;
        PaneThirds columnThirds;
        PaneThirds rowThirds;
        int notified;
    };
    // A position marks the centre of the 8-pixel gap, so the pane before it ends 4 earlier: x =
    // 304 gives 300 of 992, y = 200 gives 196 of 592. In three columns a divider moves width
    // between its two neighbours only. Handle 0 at 200 gives 196, and the second column gets 656 -
    // 196 = 460. Handle 1 at 700 starts from 336, so the second column is 700 - 336 - 4 = 360 and
    // the third 296. At 400 wide, 384 is less than 3 * 160 = 480, so nothing moves.
    const Case cases[] = {
        {"a column dragged too far left stops at the minimum", RemoteLayoutMode::sideBySide, {1000, 600}, 0, 100,
         std::nullopt, 0, 160.0 / 992, 0.5, kEvenThirds, kEvenThirds, 1},
        {"the centre of the gap is the divider", RemoteLayoutMode::quad, {1000, 600}, 0, 304, 200, 0, 300.0 / 992,
         196.0 / 592, kEvenThirds, kEvenThirds, 1},
        {"stacked has no column divider", RemoteLayoutMode::stacked, {1000, 600}, 0, 300, std::nullopt, 0, 0.5, 0.5,
         kEvenThirds, kEvenThirds, 0},
        {"first divider of three columns", RemoteLayoutMode::sixWide, {1000, 600}, 0, 200, std::nullopt, 0, 0.5, 0.5,
         {196.0 / 984, 460.0 / 984, 328.0 / 984}, kEvenThirds, 1},
        {"second divider starts after the first column and its gap", RemoteLayoutMode::sixWide, {1000, 600}, 1, 700,
         std::nullopt, 0, 0.5, 0.5, {328.0 / 984, 360.0 / 984, 296.0 / 984}, kEvenThirds, 1},
        {"too narrow for three minimums: the thirds never change", RemoteLayoutMode::sixWide, {400, 600}, 0, 150,
         std::nullopt, 0, 0.5, 0.5, kEvenThirds, kEvenThirds, 0},
        {"handle 2 does not exist", RemoteLayoutMode::sixTall, {1000, 600}, 0, std::nullopt, 300, 2, 0.5, 0.5,
         kEvenThirds, kEvenThirds, 0},
        {"a position that is not a number is ignored", RemoteLayoutMode::sideBySide, {1000, 600}, 0, std::nan(""),
         std::nullopt, 0, 0.5, 0.5, kEvenThirds, kEvenThirds, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Counted counted;
        counted.model.setMode(c.mode);
        // Setting the mode notifies as well, and only the resize is to be counted.
        counted.notified = 0;
        counted.model.resize(c.size, c.columnHandle, c.x, c.y, c.rowHandle);
        EXPECT_DOUBLE_EQ(counted.model.columnFraction(), c.columnFraction);
        EXPECT_DOUBLE_EQ(counted.model.rowFraction(), c.rowFraction);
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_DOUBLE_EQ(counted.model.columnThirds()[k], c.columnThirds[k]);
            EXPECT_DOUBLE_EQ(counted.model.rowThirds()[k], c.rowThirds[k]);
        }
        EXPECT_EQ(counted.notified, c.notified);
    }
}

TEST(RemoteLayoutModel, ResetSizesOnlyTouchesTheModesAxes) {
    Counted counted;
    RemoteLayoutModel &m = counted.model;
    m.setMode(RemoteLayoutMode::quad);
    // Gives both axes uneven shares, 300 of 992 for the columns and 196 of 592 for the rows, so a
    // reset of the wrong axis would show. The change to stacked keeps both.
    m.resize({1000, 600}, 0, 304, 200, 0);
    m.setMode(RemoteLayoutMode::stacked);
    counted.notified = 0;
    m.resetSizes(true, false);  // stacked has one column: the column share stays
    EXPECT_EQ(counted.notified, 0);
    EXPECT_DOUBLE_EQ(m.columnFraction(), 300.0 / 992);
    m.resetSizes(false, true);
    EXPECT_EQ(counted.notified, 1);
    EXPECT_EQ(m.rowFraction(), 0.5);
    EXPECT_DOUBLE_EQ(m.columnFraction(), 300.0 / 992);
}

TEST(RemotePaneGeometry, FitsZoomsAndLimitsThePan) {
    struct Case {
        const char *why;
        LayoutRect remote;
        LayoutPoint pan;
        double zoom;
        double scale;
        LayoutRect image;
        LayoutPoint clampedPan;
    };
    const LayoutRect fullHd{0, 0, 1920, 1080};
    // The body is 960 by 600. Full HD fits by the smaller ratio, 960 / 1920 = 0.5 against 600 /
    // 1080, which gives 960 by 540 with (600 - 540) / 2 = 30 above. At zoom 2 the image is 1920
    // wide and may shift by (1920 - 960) / 2 = 480 either way, so a pan of 500 becomes 480 and the
    // left edge lands on 0. An empty display has scale 0 and a rectangle of no size at the body's
    // centre.
    const Case cases[] = {
        {"fitted: bands above and below", fullHd, {0, 0}, 1, 0.5, {0, 30, 960, 540}, {0, 0}},
        {"at zoom 1 the image fits, so there is no pan", fullHd, {100, 50}, 1, 0.5, {0, 30, 960, 540}, {0, 0}},
        {"zoom 2: the pan stops where the image edge meets the body", fullHd, {500, 0}, 2, 1, {0, -240, 1920, 1080},
         {480, 0}},
        {"an empty display has no image", {0, 0, 0, 1080}, {0, 0}, 1, 0, {480, 300, 0, 0}, {0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const RemotePaneGeometry g(c.remote, c.pan, {0, 0, 960, 600}, c.zoom);
        EXPECT_DOUBLE_EQ(g.scale(), c.scale);
        EXPECT_EQ(g.imageRect(), c.image);
        EXPECT_EQ(g.pan(), c.clampedPan);
    }
}

TEST(RemotePaneGeometry, MapsBetweenPaneAndPeerCoordinates) {
    // Display 1 of a peer, right of a 1920-wide display 0.
    const RemotePaneGeometry g({1920, 0, 1920, 1080}, {0, 0}, {0, 0, 960, 600}, 1);
    // The display's origin is taken off before scaling: (2880 - 1920) * 0.5 = 480 across, and 540
    // * 0.5 plus the band of 30 gives 300 down.
    EXPECT_EQ(g.toLocal({1920 + 960, 540}), (LayoutPoint{480, 300}));
    EXPECT_EQ(g.toRemote({480, 300}, false), (LayoutPoint{1920 + 960, 540}));
    // The band above the image is outside; with clamping it maps to the top row.
    EXPECT_EQ(g.toRemote({480, 10}, false), std::nullopt);
    // The image starts at y = 30, so y = 10 lies 20 above it and would be row -40 without the
    // clamp.
    EXPECT_EQ(g.toRemote({480, 10}, true), (LayoutPoint{1920 + 960, 0}));
    // The right edge of the image is outside; clamped it is the last pixel column.
    EXPECT_EQ(g.toRemote({960, 300}, false), std::nullopt);
    // x = 960 scales back to 1920, one past the last column. Columns run from 0 to 1919, so the
    // clamp has to stop one short of the width.
    EXPECT_EQ(g.toRemote({960, 300}, true), (LayoutPoint{1920 + 1919, 540}));

    // A display one pixel wide leaves a single valid column, so the clamp's lower and upper ends
    // coincide at x = 5, wherever the pointer is.
    const RemotePaneGeometry thin({5, 0, 1, 100}, {0, 0}, {0, 0, 100, 100}, 1);
    EXPECT_EQ(thin.toRemote({99, 50}, true)->x, 5);
    // With scale 0 there is no way back to peer coordinates, and clamping cannot help because the
    // display has no pixel to clamp to.
    const RemotePaneGeometry none({0, 0, 0, 0}, {0, 0}, {0, 0, 100, 100}, 1);
    EXPECT_EQ(none.toRemote({50, 50}, true), std::nullopt);
}

}  // namespace
