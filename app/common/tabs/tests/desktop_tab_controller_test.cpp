/*
 * Checks the tab controller's rules for adding, removing, selecting and closing tabs, then the
 * label, home-page and scroll-target functions. The fixture gives the controller a scheduler that
 * stores each deferred step instead of running it, and callbacks that record what the window is
 * told. A test can therefore look at three effects separately: state notifications through a
 * signal spy, the stored steps, and the recorded keys and removals. The fixture tests with a case
 * table reuse one controller, so each row starts by clearing the list.
 */
#include "app/common/tabs/desktop_tab_controller.h"
#include "app/test_support/fake_shell_core.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

namespace {

TabInfo tabOf(const QString &key, const QString &label = {}, std::shared_ptr<QWidget> page = nullptr) {
    TabInfo tab;
    tab.key = key;
    // The label falls back to the key, which lets a test tell a first record "A" from a later one
    // labelled "second".
    tab.label = label.isEmpty() ? key : label;
    tab.page = std::move(page);
    return tab;
}

struct Removal {
    int index;
    QString key;
    bool operator==(const Removal &) const = default;
};

// Holds the deferred steps so a test runs them when it wants, instead of waiting.
struct TabFixture : ::testing::Test {
    FakeShellCore core;
    // Declared before the controller, so it outlives the scheduler that appends to it. The
    // scheduler ignores the context object, so a test may run the stored steps only while the
    // controller exists.
    std::vector<std::function<void()>> steps;
    DesktopTabController controller{DesktopTabType::remoteScreen, core,
                                    [this](std::chrono::milliseconds delay, QObject *, std::function<void()> step) {
                                        EXPECT_EQ(delay, std::chrono::milliseconds(100));
                                        steps.push_back(std::move(step));
                                    }};
    QStringList selectedKeys;
    std::vector<Removal> removals;

    void SetUp() override {
        controller.onSelected = [this](const QString &key) { selectedKeys << key; };
        controller.onRemoved = [this](int index, const QString &key) { removals.push_back({index, key}); };
    }

    void addTabs(const QStringList &keys) {
        for (const QString &key : keys) controller.add(tabOf(key));
        // Adding may tell the window in some builds; a test starts with only its own selections
        // recorded.
        selectedKeys.clear();
    }

    QStringList keys() const {
        QStringList result;
        for (const TabInfo &tab : controller.state().value().tabs) result << tab.key;
        return result;
    }
    int selected() const { return controller.state().value().selected; }
};

TEST_F(TabFixture, RemovalMovesTheSelection) {
    struct Case {
        const char *name;
        int selectedBefore;
        int removed;
        QString selectedAfter;
    };
    // In each row the expected tab sits one index below the selected one, counted in the shortened
    // list. Removing A with C selected moves 2 to 1 in B, C, D, which is C again; removing C with
    // B selected moves 1 to 0, which is A, although the removed tab lay after the selection.
    const Case cases[] = {
        {"selected last, remove it", 3, 3, "C"},
        {"remove the last tab, not selected", 1, 3, "A"},
        {"remove a tab before the selected one", 2, 0, "C"},
        {"remove the selected tab", 1, 1, "A"},
        {"remove a tab after the selected one", 1, 2, "A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        controller.clear();
        removals.clear();
        addTabs({"A", "B", "C", "D"});
        // A silent jump, so that the one key expected below can come only from the removal.
        controller.jumpTo(c.selectedBefore, false);
        // Read before the removal, since afterwards the index names another tab or none.
        const QString removedKey = keys()[c.removed];
        controller.remove(c.removed);
        EXPECT_EQ(keys()[selected()], c.selectedAfter);
        EXPECT_EQ(selectedKeys, QStringList{c.selectedAfter});  // the new selection is told
        EXPECT_EQ(removals, (std::vector<Removal>{{c.removed, removedKey}}));
        // The strip divides its whole length by this count to get an item's width, so it has to
        // follow the list.
        EXPECT_EQ(controller.state().value().scrollController->itemCount(), 3);
        selectedKeys.clear();
    }
}

TEST_F(TabFixture, RemovingTheOnlyTabLeavesAnEmptyList) {
    addTabs({"A"});
    controller.remove(0);
    EXPECT_EQ(controller.length(), 0);
    EXPECT_EQ(selected(), 0);
    EXPECT_TRUE(selectedKeys.isEmpty());
    EXPECT_EQ(removals, (std::vector<Removal>{{0, "A"}}));
}

TEST_F(TabFixture, RemoveOutsideTheListDoesNothing) {
    addTabs({"A", "B"});
    controller.remove(-1);
    controller.remove(2);
    controller.closeBy(QStringLiteral("Z"));
    EXPECT_EQ(controller.length(), 2);
    EXPECT_TRUE(removals.empty());
}

TEST_F(TabFixture, AddingAnExistingKeySelectsIt) {
    struct Case {
        const char *name;
        bool incomingOnly;
        bool outgoingOnly;
        QStringList told;
    };
    // After the setup B is selected, so adding A again moves the selection in each row. Only the
    // incoming-only and outgoing-only builds tell the window about a selection made by add.
    const Case cases[] = {
        {"ordinary build", false, false, {}},
        {"incoming-only build", true, false, {"A"}},
        {"outgoing-only build", false, true, {"A"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        controller.clear();
        addTabs({"A", "B"});
        // Set after addTabs and reset at the end of the row, so the setup of each row runs as an
        // ordinary build.
        core.incomingOnly = c.incomingOnly;
        core.outgoingOnly = c.outgoingOnly;
        controller.add(tabOf("A", "second"));
        EXPECT_EQ(keys(), (QStringList{"A", "B"}));
        EXPECT_EQ(controller.state().value().tabs[0].label, QStringLiteral("A"));  // the first record stays
        EXPECT_EQ(selected(), 0);
        EXPECT_EQ(selectedKeys, c.told);
        core.incomingOnly = core.outgoingOnly = false;
    }
}

TEST_F(TabFixture, JumpToBeyondTheEndIsStoredWithoutTellingTheWindow) {
    addTabs({"A", "B", "C"});
    QSignalSpy spy(&controller.state(), &ReactiveBase::changed);
    EXPECT_FALSE(controller.jumpTo(-1));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(selected(), 2);

    // Index 7 of three tabs is stored and notified once, but there is no key at that index to tell
    // the window.
    EXPECT_TRUE(controller.jumpTo(7));
    EXPECT_EQ(selected(), 7);
    EXPECT_TRUE(selectedKeys.isEmpty());
    EXPECT_EQ(spy.count(), 1);
}

// Every chat message jumps to its tab: a jump to the tab selected already must not cost
// the bar a rebuild, while a change of the list is told even where the index stays.
TEST_F(TabFixture, OnlyAChangeIsToldToTheBar) {
    struct Case {
        const char *name;
        std::function<void()> act;
        int notifications;
        std::size_t steps;
        QStringList told;
    };
    // The numbers add up over the calls of a row. For the add after clear: the jump notifies once,
    // clear once and add twice, once more than a plain jump because the list changes too, which
    // makes 4; the jump and the add each leave one step, clear none, which makes 2. For the
    // removal: one notification and one step from the jump, and one of each from remove.
    const Case cases[] = {
        {"jump to the selected tab", [&] { controller.jumpTo(1); }, 0, 0, {"B"}},
        {"jump by key to the selected tab", [&] { controller.jumpToByKey(QStringLiteral("B")); }, 0, 0, {"B"}},
        {"add of the selected tab's key", [&] { controller.add(tabOf("B")); }, 0, 0, {}},
        {"jump to another tab", [&] { controller.jumpTo(2); }, 1, 1, {"C"}},
        // From A selected: the removed C lies after it, and A stays at index 0.
        {"remove while the selection keeps its index", [&] {
             controller.jumpTo(0, false);
             controller.remove(2);
         }, 2, 2, {"A"}},
        // From A selected: after clear the new tab takes the old index 0.
        {"add after clear, at the old index", [&] {
             controller.jumpTo(0, false);
             controller.clear();
             controller.add(tabOf("E"));
         }, 4, 2, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        controller.clear();
        addTabs({"A", "B", "C", "D"});
        controller.jumpTo(1, false);
        steps.clear();
        // Created after the setup, so it counts only what the row's action does.
        QSignalSpy spy(&controller.state(), &ReactiveBase::changed);
        c.act();
        EXPECT_EQ(spy.count(), c.notifications);
        EXPECT_EQ(steps.size(), c.steps);
        EXPECT_EQ(selectedKeys, c.told);  // the window is told as before
        selectedKeys.clear();
    }
}

TEST_F(TabFixture, DeferredStepSwitchesTheAttachedPageView) {
    QStackedWidget view;
    for (int i = 0; i < 3; ++i) view.addWidget(new QWidget);
    controller.state().value().pageController->attach(&view);
    addTabs({"A", "B", "C"});
    // Drops the steps left by the three adds; run later, they would move the view as well and blur
    // what the two jumps do.
    steps.clear();
    controller.jumpTo(1);
    controller.jumpTo(2);
    EXPECT_EQ(view.currentIndex(), 0);  // nothing moves before the steps run
    // Order matters: the steps run as they were scheduled, so the one from the second jump has the
    // last word.
    for (auto &step : steps) step();
    EXPECT_EQ(view.currentIndex(), 2);  // quick calls end at the last index
}

TEST_F(TabFixture, ClearAndCloseBy) {
    addTabs({"A", "B", "C"});
    controller.closeBy(std::nullopt);  // the selected tab, C
    EXPECT_EQ(keys(), (QStringList{"A", "B"}));
    controller.closeBy(QStringLiteral("A"));
    EXPECT_EQ(keys(), QStringList{"B"});

    removals.clear();
    QSignalSpy spy(&controller.state(), &ReactiveBase::changed);
    controller.clear();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(removals.empty());
    controller.closeBy(std::nullopt);  // no tabs: nothing
    EXPECT_TRUE(removals.empty());
}

// A tab record holds its page as a plain QWidget, so the session interface is a second base of the
// same object, where the controller can find it from the widget.
class FakeSessionPage : public QWidget, public SessionTabPage {
public:
    FakeSessionPage(bool camera, int display) : m_camera(camera), m_display(display) {}
    bool isViewCameraPage() const override { return m_camera; }
    int currentDisplay() const override { return m_display; }

private:
    bool m_camera;
    int m_display;
};

TEST_F(TabFixture, JumpToByKeyAndDisplayFindsTheTabShowingTheDisplay) {
    controller.add(tabOf("A", {}, makeTabPage(new FakeSessionPage(false, 0))));
    controller.add(tabOf("B", {}, makeTabPage(new FakeSessionPage(false, 1))));
    selectedKeys.clear();
    EXPECT_FALSE(controller.jumpToByKeyAndDisplay(QStringLiteral("B"), 0));
    EXPECT_FALSE(controller.jumpToByKeyAndDisplay(QStringLiteral("B"), 1, true));  // not a camera page
    // B is selected already as the last tab added, so this also shows that a jump that changes no
    // state still tells the window.
    EXPECT_TRUE(controller.jumpToByKeyAndDisplay(QStringLiteral("B"), 1));
    EXPECT_EQ(selectedKeys, QStringList{"B"});
    EXPECT_FALSE(controller.jumpToByKey(QStringLiteral("Z")));
    EXPECT_NE(controller.pageByKey(QStringLiteral("A")), nullptr);
    EXPECT_EQ(controller.pageByKey(QStringLiteral("Z")), nullptr);
}

TEST(DesktopTabLabel, AliasHostNameAndId) {
    struct Case {
        const char *name;
        QString alias;
        QString record;
        QString label;
    };
    // The host name has two places: before the ID in parentheses when there is no alias, and after
    // an @ when the alias merely repeats the ID. A null host name counts as none, and a record
    // that is not JSON leaves the bare ID instead of failing.
    const Case cases[] = {
        {"alias", "Office", R"({"info":{"hostname":"mac"}})", "Office (123)"},
        {"host name", "", R"({"info":{"hostname":"mac"}})", "mac (123)"},
        {"neither", "", R"({"info":{}})", "123"},
        {"alias equal to the id", "123", R"({"info":{"hostname":"mac"}})", "123@mac"},
        {"alias equal to the id, no host", "123", R"({"info":{"hostname":null}})", "123"},
        {"undecodable record", "", "not json", "123"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeShellCore core;
        core.peers[QStringLiteral("123")] = c.record;
        EXPECT_EQ(getDesktopTabLabel(core, QStringLiteral("123"), c.alias), c.label);
    }
}

TEST(DesktopTabLabel, GetterReadsTheAlias) {
    FakeShellCore core;
    core.peers[QStringLiteral("123")] = QStringLiteral(R"({"info":{"hostname":"mac"}})");
    // Here the alias comes from the core, not from an argument, and it still wins over the host
    // name in the record.
    core.peerAliases[QStringLiteral("123")] = QStringLiteral("Office");
    EXPECT_EQ(tablabelGetter(core, QStringLiteral("123"))->value(), QStringLiteral("Office (123)"));
}

TEST(IsInHomePage, ReadsTheRegisteredController) {
    FakeShellCore core;
    DependencyRegistry registry;
    // The scheduler throws the steps away, because the selection is stored during the call itself
    // and isInHomePage needs nothing more.
    auto controller = std::make_shared<DesktopTabController>(
        DesktopTabType::main, core, [](std::chrono::milliseconds, QObject *, std::function<void()>) {});
    registry.put(controller);
    controller->add(tabOf("Home"));
    controller->add(tabOf("Settings"));
    // Each add selects its tab, so Settings at index 1 is selected here, not the first tab.
    EXPECT_FALSE(isInHomePage(registry));
    controller->jumpTo(0);
    EXPECT_TRUE(isInHomePage(registry));
    EXPECT_EQ(toString(controller->tabType()), QStringLiteral("DesktopTabType.main"));
}

TEST(ItemScrollController, TargetsTheItemsEdges) {
    // Four items over a visible width of 100 and an extent of 300: each is 100 wide.
    EXPECT_EQ(ItemScrollController::targetFor(3, 4, 100, 300, 0), 300.0);  // end of the last item
    EXPECT_EQ(ItemScrollController::targetFor(0, 4, 100, 300, 300), 0.0);  // back to the start
    // Both edges fit exactly: end is 200 - 100 = 100, not above the offset, and start is 100, not
    // below it.
    EXPECT_EQ(ItemScrollController::targetFor(1, 4, 100, 300, 100), std::nullopt);  // in view
    EXPECT_EQ(ItemScrollController::targetFor(1, 0, 100, 300, 50), 0.0);  // no items: width 0
}

}  // namespace
