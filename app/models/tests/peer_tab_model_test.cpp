#include <QSignalSpy>
#include <gtest/gtest.h>

#include <map>

#include "app/models/peer_tab_model.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/log_capture.h"

namespace {

// Stored options in a map; every write is kept.
struct Options {
    std::map<QString, QString> ui;
    std::map<QString, QString> local;
    bool accountDisabled = false;
    std::vector<std::pair<QString, QString>> writes;

    PeerTabCore core() {
        return PeerTabCore{
            [this](const QString &k) { return ui.contains(k) ? ui[k] : QString(); },
            [this](const QString &k, const QString &v) {
                writes.emplace_back(k, v);
                ui[k] = v;
            },
            [this](const QString &k) { return local.contains(k) ? local[k] : QString(); },
            [this] { return accountDisabled; },
            [](const QString &name) { return QStringLiteral("T:") + name; },
        };
    }
};

Peer peer(const char *id) {
    Peer p;
    p.id = id;
    return p;
}

std::vector<QString> ids(const std::vector<Peer> &peers) {
    std::vector<QString> out;
    for (const Peer &p : peers) out.push_back(p.id);
    return out;
}

TEST(PeerTabModel, StoredOptionsAtConstruction) {
    using Order = PeerTabModel::Order;
    struct Case {
        const char *visible;
        const char *order;
        const char *index;
        std::vector<int> shown;
        int current;
    } cases[] = {
        // Enabled by default: 0, 3 and 6.
        {"", "", "", {0, 3, 6}, 0},
        {"", "[0,1,2,3,4,5,5]", "3", {0, 3, 6}, 3},
        {"", "[6,5,4,3,2,1]", "", {0, 3, 6}, 0},
        {"", "[6,5,4,\"3\",2,1,0]", "", {0, 3, 6}, 0},
        {"", "[6,5,4,3,2,1,0]", "", {6, 3, 0}, 0},
        {"", "not json", "9", {0, 3, 6}, 0},
        {"", "", "-1", {0, 3, 6}, 0},
        {"", "", "x", {0, 3, 6}, 0},
        {"", "[6,5,4,3,2,1,0]", "1", {6, 3, 0}, 6},  // not enabled: the first shown tab
        {"[false,true,true,true,true,true]", "", "", {0, 3, 6}, 0},
        {"[false,true,true,true,true,true,true,true]", "", "", {0, 3, 6}, 0},
        {"[false,true,true,5,true,true,false]", "", "", {3}, 3},
        {"[false,true,true,false,true,true,false]", "", "6", {}, 6},  // nothing shown: kept
    };
    for (const Case &c : cases) {
        Options o;
        o.ui = {{"peer-tab-visible", c.visible}, {"peer-tab-order", c.order}, {"peer-tab-index", c.index}};
        PeerTabModel m(o.core());
        EXPECT_EQ(m.visibleEnabledOrderedIndexs(), c.shown) << c.visible << " " << c.order << " " << c.index;
        EXPECT_EQ(m.currentTab(), c.current) << c.visible << " " << c.order << " " << c.index;
    }
    Options o;
    o.local["disable-discovery-panel"] = "Y";
    o.accountDisabled = true;
    PeerTabModel m(o.core());
    EXPECT_EQ(m.visibleEnabledOrderedIndexs(), std::vector<int>{0});
    EXPECT_EQ(m.tabTooltip(3), "T:Discovered");
    EXPECT_EQ(m.tabTooltip(9), "9");
    EXPECT_EQ(m.tabOrder(), (Order{0, 1, 2, 3, 4, 5, 6}));
}

TEST(PeerTabModel, UnreadableStoredListsAreLogged) {
    LogCapture log;
    Options o;
    o.ui = {{"peer-tab-visible", "{"}, {"peer-tab-order", "7"}};
    PeerTabModel m(o.core());
    EXPECT_TRUE(log.hasLineStartingWith("failed to get peer tab visible list:"));
    EXPECT_TRUE(log.hasLineStartingWith("failed to get peer tab order list: "));
}

TEST(PeerTabModel, VisibilityAndReorder) {
    Options o;
    PeerTabModel m(o.core());
    QSignalSpy spy(&m, &PeerTabModel::changed);
    m.setCurrentTab(3);
    m.setTabVisible(3, false);
    EXPECT_EQ(m.currentTab(), 0) << "hiding the current tab moves to the first shown";
    EXPECT_EQ(o.writes.back().second, "[true,true,true,false,true,true,true]");
    m.setTabVisible(3, false);
    m.setTabVisible(7, true);
    EXPECT_EQ(spy.count(), 2) << "no change, no notification";
    m.setTabVisible(0, false);
    m.setTabVisible(6, false);
    EXPECT_TRUE(m.visibleEnabledOrderedIndexs().empty());
    m.setTabVisible(3, true);
    EXPECT_EQ(m.currentTab(), 3) << "the only shown tab becomes current";

}

TEST(PeerTabModel, ReorderMovesAmongTheShownTabs) {
    // Shown by default: 0, 3, 6; hidden and disabled tabs keep their places.
    struct Move {
        int from, to;
        const char *stored;  // null: nothing written
    } moves[] = {
        {0, 3, "[1,2,3,4,5,6,0]"},
        {2, 0, "[6,0,1,2,3,4,5]"},
        {1, 2, "[0,1,2,3,4,5,6]"},  // onto its own place: still stored
        {5, 0, nullptr},
        {0, 4, nullptr},
    };
    for (const Move &mv : moves) {
        Options o;
        PeerTabModel m(o.core());
        QSignalSpy spy(&m, &PeerTabModel::changed);
        m.reorder(mv.from, mv.to);
        EXPECT_EQ(spy.count(), mv.stored ? 1 : 0) << mv.from << "->" << mv.to;
        EXPECT_EQ(o.writes.size(), mv.stored ? 1U : 0U);
        if (mv.stored) {
            EXPECT_EQ(o.ui["peer-tab-order"], mv.stored) << mv.from << "->" << mv.to;
        }
    }
}

TEST(PeerTabModel, MultiSelection) {
    Options o;
    PeerTabModel m(o.core());
    m.setCurrentTabCachedPeers({peer("a"), peer("b"), peer("c"), peer("d"), peer("e")});
    QSignalSpy spy(&m, &PeerTabModel::changed);
    drainPosted();
    EXPECT_EQ(spy.count(), 1) << "applied a turn later, empty to non-empty notifies";
    m.select(peer("a"));
    EXPECT_TRUE(m.selectedPeers().empty()) << "outside multi-selection nothing happens";
    m.setShiftDown(true);
    EXPECT_EQ(spy.count(), 1) << "key state kept without notification";

    m.setMultiSelectionMode(true);
    struct Click {
        const char *id;
        bool shift;
        std::vector<QString> selected;
    } clicks[] = {
        {"b", true, {"b"}},             // no anchor yet: toggles alone
        {"d", true, {"b", "c", "d"}},   // range b..d
        {"e", false, {"b", "c", "d", "e"}},
        {"c", true, {"b"}},             // c was selected: clears c..e
        {"b", false, {}},
    };
    for (const Click &c : clicks) {
        m.setShiftDown(c.shift);
        m.select(peer(c.id));
        EXPECT_EQ(ids(m.selectedPeers()), c.selected) << c.id;
        EXPECT_EQ(m.lastSelectedId(), c.id);
    }
    m.selectAll();
    EXPECT_EQ(m.selectedPeers().size(), 5U);
    m.setMultiSelectionMode(false);
    EXPECT_TRUE(m.selectedPeers().empty());
    EXPECT_EQ(m.lastSelectedId(), "");

    spy.clear();
    m.setCurrentTabCachedPeers({peer("x")});
    drainPosted();
    EXPECT_EQ(spy.count(), 0) << "non-empty to non-empty is quiet";
    m.setCurrentTabCachedPeers({});
    drainPosted();
    m.selectAll();
    EXPECT_TRUE(m.selectedPeers().empty());
}

}  // namespace
