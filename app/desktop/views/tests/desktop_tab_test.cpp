/*
 * Drives the strip and window handling of DesktopTab without real waiting or a real window. A test
 * fills a DesktopTabController with tabs, builds a bar over it, the fixture's StateGlobal and a
 * FakeTabWindow, then checks what the bar shows or which calls the fake window recorded. Delayed
 * steps land in a ManualScheduler, so a test reads their delays as values and decides when they
 * run. Pointer input is hand-built events sent to the widgets, and geometry is read after rounds
 * of event processing, since layout happens there. RightMenu and AnimatedRotationWidget are
 * checked on their own, without the fixture.
 */
#include "app/desktop/views/animated_rotation_widget.h"
#include "app/desktop/views/desktop_tab.h"
#include "app/test_support/fake_tab_window.h"
#include "app/test_support/fake_shell_core.h"

#include "app/common/theme.h"
#include "app/desktop/views/tests/applied_theme.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QWidgetAction>
#include <QToolButton>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Timed steps wait here until the test runs them.
struct ManualScheduler {
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> steps;
    // The returned function keeps a pointer to this object, so the scheduler must outlive each
    // controller and bar that got it. The QObject argument is ignored: a step still runs after
    // that object is gone, so run or drop the steps while their owners live.
    DesktopTabController::Scheduler get() {
        return [this](std::chrono::milliseconds delay, QObject *, std::function<void()> step) {
            steps.emplace_back(delay, std::move(step));
        };
    }
    // One call is one round. The list is moved out first because a step may post another: that one
    // lands in the emptied list and waits for the next call, instead of growing the vector being
    // looped over.
    void runAll() {
        auto now = std::move(steps);
        steps.clear();
        for (auto &[delay, step] : now) step();
    }
};

struct StripFixture : ::testing::Test {
    FakeShellCore core;
    StateGlobal state{core, {}};
    FakeTabWindow window;
    ManualScheduler scheduler;

    // A 300-pixel-wide window of the kind with six tabs "tab 1" to "tab 6".
    std::unique_ptr<DesktopTab> barWithTabs(DesktopTabController &controller) {
        // Keys count from 1 and indexes from 0: key "6" sits at index 5, and jumpTo(0) below
        // selects key "1".
        for (int i = 1; i <= 6; ++i)
            controller.add(TabInfo{QString::number(i), QStringLiteral("tab %1").arg(i), {}, {}, true, {}, {}, makeTabPage(new QWidget)});
        controller.jumpTo(0);
        auto bar = std::make_unique<DesktopTab>(controller, state, window, 3, DesktopTabOptions{}, scheduler.get());
        bar->setAttribute(Qt::WA_DontShowOnScreen);
        bar->resize(300, 200);
        bar->show();
        // Layout requests are posted and may post more, so one round may not settle the strip; the
        // fixed count keeps the wait bounded.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        return bar;
    }
};

// Both windows have the same width and tabs, so both have hidden tabs; the button's presence then
// depends on the controller's type alone.
TEST_F(StripFixture, DropDownListsTheHiddenTabsOnlyInItsWindowKinds) {
    DesktopTabController remote(DesktopTabType::remoteScreen, core, scheduler.get());
    auto bar = barWithTabs(remote);
    ASSERT_FALSE(bar->invisibleTabKeys().isEmpty());
    EXPECT_FALSE(bar->invisibleTabKeys().contains("1")) << "the first tab is in view";
    EXPECT_TRUE(bar->invisibleTabKeys().contains("6"));
    EXPECT_TRUE(bar->dropDownEntries().contains("6. tab 6"));
    EXPECT_FALSE(bar->dropDownButton()->isHidden());

    DesktopTabController terminal(DesktopTabType::terminal, core, scheduler.get());
    auto terminalBar = barWithTabs(terminal);
    EXPECT_FALSE(terminalBar->invisibleTabKeys().isEmpty());
    EXPECT_TRUE(terminalBar->dropDownButton()->isHidden()) << "terminal windows have no drop-down";
}

// Sends press and release synchronously, so the handlers of both have run on return. The widget
// has to survive the press, because the release goes to the same pointer. The global point is
// derived from the local one, as a menu's position is checked against it.
void click(QWidget *widget, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    const QPointF global = widget->mapToGlobal(QPointF(at));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, button, button, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// The attribute is what underMouse() reports. It is set before the event goes out, so a handler or
// repaint that asks already sees the new state.
void hover(QWidget *widget, bool over) {
    widget->setAttribute(Qt::WA_UnderMouse, over);
    if (over) {
        QEnterEvent enter(QPointF(1, 1), widget->mapToGlobal(QPointF(1, 1)), widget->mapToGlobal(QPointF(1, 1)));
        QApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(widget, &leave);
    }
}

TEST_F(StripFixture, HiddenTabsListOpensAtThePressWithARowAndACloseCrossPerTab) {
    DesktopTabController remote(DesktopTabType::remoteScreen, core, scheduler.get());
    for (int i = 1; i <= 6; ++i) {
        TabInfo tab{QString::number(i), QStringLiteral("tab %1").arg(i), {}, {}, true, {}, {}, makeTabPage(new QWidget)};
        if (i == 6) tab.onTabCloseButton = [&remote] { remote.closeBy(QStringLiteral("6")); };
        remote.add(std::move(tab));
    }
    remote.jumpTo(0);
    auto bar = std::make_unique<DesktopTab>(remote, state, window, 3, DesktopTabOptions{}, scheduler.get());
    bar->setAttribute(Qt::WA_DontShowOnScreen);
    bar->resize(300, 200);
    bar->show();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    ASSERT_TRUE(bar->invisibleTabKeys().contains("5"));

    const QPoint pressedAt(7, 9);  // not the button's corner: the list opens where it was pressed
    click(bar->dropDownButton(), pressedAt);
    auto *menu = bar->findChild<QMenu *>("hiddenTabs");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->pos(), bar->dropDownButton()->mapToGlobal(pressedAt));
    struct Row {
        QString text;
        QWidget *entry;
    };
    std::vector<Row> rows;
    for (QAction *action : menu->actions()) {
        // The cast is unchecked: it holds as long as the menu consists of QWidgetActions, so a
        // separator or plain action added there would break this loop.
        QWidget *entry = static_cast<QWidgetAction *>(action)->defaultWidget();
        rows.push_back({entry->findChild<QLabel *>()->text(), entry});
    }
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows.back().text, "6. tab 6");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(row.entry->height(), DesktopTab::kDropDownRowHeight);
        // Only a tab with a close action of its own offers a cross, and only under the pointer.
        QWidget *cross = row.entry->findChild<QWidget *>("close");
        EXPECT_EQ(cross != nullptr, row.text.startsWith("6."));
        if (!cross) continue;
        // A missing property also reads as false; the check after the hover is what shows that the
        // cross really sets it.
        EXPECT_FALSE(cross->property("glyphShown").toBool());
        hover(row.entry, true);
        EXPECT_TRUE(cross->property("glyphShown").toBool());
        EXPECT_EQ(cross->cursor().shape(), Qt::PointingHandCursor);
        // This closes the menu whose widgets the rows point to. Tab 6 is the last row, so none is
        // touched afterwards.
        click(cross, QPoint(2, 2));
    }
    EXPECT_EQ(remote.length(), 5) << "the cross ran the tab's own close action";
    EXPECT_FALSE(menu->isVisible());

    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();  // the strip lays the five tabs out
    ASSERT_FALSE(bar->dropDownEntries().isEmpty());
    click(bar->dropDownButton(), pressedAt);
    const QList<QMenu *> menus = bar->findChildren<QMenu *>("hiddenTabs");
    ASSERT_FALSE(menus.isEmpty());
    // The closed first menu may still be a child of the bar, so the last one found is taken as the
    // new one.
    QMenu *again = menus.last();
    ASSERT_FALSE(again->actions().isEmpty());
    QWidget *first = static_cast<QWidgetAction *>(again->actions().first())->defaultWidget();
    const QString chosen = first->findChild<QLabel *>()->text();
    click(first, QPoint(20, 10));
    // The row's number counts from 1 and the selected index from 0: choosing "5. tab 5" must leave
    // index 4 selected.
    EXPECT_EQ(remote.state().value().selected + 1, chosen.section('.', 0, 0).toInt()) << "choosing a row selects its tab";
    EXPECT_FALSE(again->isVisible());
}

TEST_F(StripFixture, TabsShowTheirCloseCrossOnlyUnderThePointerAndBuildTheirContentWhenAsked) {
    struct Seen {
        QString key;
        bool hasIcon;
        QString label;
        int iconSize;
    };
    std::vector<Seen> seen;
    DesktopTabOptions options;
    // The icon is null when the tab has fewer than two icons. Icon and label move into the box and
    // are destroyed with it. The vector is captured by reference and declared before the bar, so
    // it outlives it.
    options.tabBuilder = [&seen](const QString &key, QWidget *icon, QWidget *label, TabThemeConf conf) {
        seen.push_back({key, icon != nullptr, static_cast<QLabel *>(label)->text(), conf.iconSize});
        auto *box = new QWidget;
        box->setObjectName("built:" + key);
        if (icon) icon->setParent(box);
        label->setParent(box);
        return box;
    };
    DesktopTabController remote(DesktopTabType::remoteScreen, core, scheduler.get());
    QPixmap square(8, 8);
    square.fill(Qt::red);
    remote.add(TabInfo{"a", "A", QIcon(square), QIcon(square), true, {}, {}, makeTabPage(new QWidget)});
    remote.add(TabInfo{"b", "B", QIcon(square), {}, false, {}, {}, makeTabPage(new QWidget)});  // one icon: none shows
    DesktopTab bar(remote, state, window, 3, std::move(options), scheduler.get());
    ASSERT_EQ(bar.tabViews().size(), 2);
    ASSERT_GE(seen.size(), 2u);
    // Adding tabs can build the earlier ones again, so there may be more than two entries; the
    // last two are the finished strip, a before b.
    const std::vector<Seen> last(seen.end() - 2, seen.end());
    EXPECT_EQ(last[0].key, "a");
    EXPECT_TRUE(last[0].hasIcon);
    EXPECT_EQ(last[0].label, "A");
    EXPECT_EQ(last[0].iconSize, 18);
    EXPECT_EQ(last[1].key, "b");
    EXPECT_FALSE(last[1].hasIcon);

    struct Case {
        int tab;
        bool over;
        bool shown;  // the cross keeps its room either way
    };
    const Case cases[] = {{0, false, false}, {0, true, true}, {1, true, false}, {0, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tab);
        QWidget *view = bar.tabViews()[c.tab];
        EXPECT_NE(view->findChild<QWidget *>("built:" + QString(c.tab == 0 ? "a" : "b")), nullptr);
        hover(view, c.over);
        QWidget *cross = view->findChild<QWidget *>("close");
        EXPECT_EQ(cross->property("glyphShown").toBool(), c.shown);
        EXPECT_EQ(cross->width(), DesktopTab::kIconSize);
    }
}

// Pictures of a session window's bar with its hidden-tabs list in both themes, for a
// person to look at; the test checks the cross's round highlight by its colour.
TEST_F(StripFixture, ScreenshotsInBothThemes) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const AppTheme &theme = dark ? MyTheme::darkTheme() : MyTheme::lightTheme();
        // Declared before the controller and the bar, so it is destroyed after them: the widgets
        // live entirely under the theme, and the next round starts from the application's own
        // look.
        const AppliedTheme applied(theme);
        DesktopTabController remote(DesktopTabType::remoteScreen, core, scheduler.get());
        for (int i = 1; i <= 6; ++i)
            remote.add(TabInfo{QString::number(i), QStringLiteral("12345678%1").arg(i), {}, {}, true,
                               [] {}, {}, makeTabPage(new QWidget)});
        remote.jumpTo(1);
        auto bar = std::make_unique<DesktopTab>(remote, state, window, 3, DesktopTabOptions{}, scheduler.get());
        bar->setAttribute(Qt::WA_DontShowOnScreen);
        bar->resize(520, 120);
        bar->show();
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        QWidget *hovered = bar->tabViews()[2];
        hover(hovered, true);
        QWidget *cross = hovered->findChild<QWidget *>("close");
        // Two hovers are needed: the one on the tab shows the cross, the one on the cross itself
        // draws its highlight.
        hover(cross, true);
        const QImage drawn = cross->grab().toImage();
        // The point lies at mid-width, two pixels below the top edge: inside the circle, but above
        // the strokes of the cross. pixelColor counts device pixels, so this assumes a scale of 1.
        EXPECT_EQ(drawn.pixelColor(DesktopTab::kIconSize / 2, 2), theme.tabbar.closeHover) << "the round highlight";
        QDir().mkpath(QStringLiteral("screenshots"));
        const QString name = dark ? "dark" : "light";
        EXPECT_TRUE(bar->grab().save(QStringLiteral("screenshots/tab_bar_%1.png").arg(name)));
        click(bar->dropDownButton(), QPoint(5, 5));
        QMenu *menu = bar->findChildren<QMenu *>("hiddenTabs").last();
        QWidget *row = static_cast<QWidgetAction *>(menu->actions().last())->defaultWidget();
        hover(row, true);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_TRUE(menu->grab().save(QStringLiteral("screenshots/hidden_tabs_%1.png").arg(name)));
        menu->close();
    }
}

TEST(RightMenu, KeepsOneMenuOpenAtATime) {
    RightMenu menus;
    auto *first = new QMenu;
    first->addAction("one");
    auto *second = new QMenu;
    second->addAction("two");
    // show() returns a closer tied to its own menu. It is called later, when that menu has already
    // been replaced, and must leave the second one open.
    const auto closeFirst = menus.show(first, QPoint(10, 10));
    EXPECT_TRUE(first->isVisible());
    menus.show(second, QPoint(20, 20));
    EXPECT_FALSE(first->isVisible()) << "opening another closes the first";
    EXPECT_EQ(menus.open(), second);
    closeFirst();  // the first's closer stays harmless
    EXPECT_TRUE(second->isVisible());
    second->close();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Each call posts a step of its own, and running both must scroll once: 40 times 2.5 is 100, while
// adding the deltas would give 125 and the first alone 25.
TEST_F(StripFixture, QuickWheelEventsScrollOnceByTheLastDelta) {
    DesktopTabController remote(DesktopTabType::remoteScreen, core, scheduler.get());
    auto bar = barWithTabs(remote);
    scheduler.steps.clear();
    bar->scrollStripBy(10);
    bar->scrollStripBy(40);
    ASSERT_EQ(scheduler.steps.size(), 2u);
    EXPECT_EQ(scheduler.steps[0].first, std::chrono::milliseconds(50));
    scheduler.runAll();
    ASSERT_TRUE(bar->stripScrollTarget().has_value());
    EXPECT_DOUBLE_EQ(*bar->stripScrollTarget(), 100.0) << "one scroll of 2.5 times the last delta";
}

TEST_F(StripFixture, WindowEventsKeepTheSharedStateAndSaveTheFrame) {
    struct Case {
        const char *event;
        QStringList calls;
        bool maximized, minimized;
    };
    // The rows build on one another, since the state is shared: "move" and "resize" expect
    // minimized because the "minimize" row set it, and "unmaximize" undoes the row before it.
    // Another order needs other expectations.
    const Case cases[] = {
        {"maximize", {"save"}, true, false},
        {"unmaximize", {"save"}, false, false},
        {"minimize", {}, false, true},  // minimizing saves no frame
        {"move", {"save"}, false, true},  // moves and resizes leave the flags as they are
        {"resize", {"save"}, false, true},
    };
    DesktopTabController controller(DesktopTabType::main, core, scheduler.get());
    DesktopTab bar(controller, state, window, std::nullopt, {}, scheduler.get());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.event);
        window.calls.clear();
        bar.onWindowEvent(c.event);
        EXPECT_EQ(window.calls, c.calls);
        EXPECT_EQ(state.maximized().value(), c.maximized);
        EXPECT_EQ(state.minimized(), c.minimized);
    }
    bar.onWindowEvent("focus");
    EXPECT_TRUE(state.focused().value());
    bar.onWindowEvent("blur");
    EXPECT_FALSE(state.focused().value());
}

// The window is already maximized when the bar is built, so no "maximize" event reports it; a step
// posted during construction reads it from the window instead.
TEST_F(StripFixture, AWindowOpenedMaximizedIsCorrectedAfterHalfASecond) {
    window.maximized = true;
    DesktopTabController controller(DesktopTabType::main, core, scheduler.get());
    DesktopTab bar(controller, state, window, std::nullopt, {}, scheduler.get());
    EXPECT_FALSE(state.maximized().value());
    ASSERT_FALSE(scheduler.steps.empty());
    EXPECT_EQ(scheduler.steps.front().first, std::chrono::milliseconds(500));
    scheduler.runAll();
    EXPECT_TRUE(state.maximized().value());
}

TEST_F(StripFixture, MainWindowInFullScreenLeavesItThenHides) {
    DesktopTabController controller(DesktopTabType::main, core, scheduler.get());
    DesktopTab bar(controller, state, window, std::nullopt, {}, scheduler.get());
    scheduler.steps.clear();
    window.fullScreen = true;
    // The coroutine runs at once up to its first wait, so the calls up to leaving full screen are
    // recorded on return. The task is held until the test ends.
    auto closing = bar.onWindowClose();
    Q_UNUSED(closing);
    EXPECT_EQ(window.calls, (QStringList{"save flushed", "unregister", "leave full screen"}));
    scheduler.runAll();  // a 30 ms poll that still finds full screen
    EXPECT_EQ(window.calls.size(), 3);
    window.fullScreen = false;
    ASSERT_EQ(scheduler.steps.size(), 1u);
    EXPECT_EQ(scheduler.steps[0].first, std::chrono::milliseconds(30));
    scheduler.runAll();  // finds it windowed: the close step waits 700 ms
    ASSERT_EQ(scheduler.steps.size(), 1u);
    EXPECT_EQ(scheduler.steps[0].first, std::chrono::milliseconds(700));
    scheduler.runAll();
    EXPECT_EQ(window.calls.last(), "hide");
    EXPECT_TRUE(scheduler.steps.empty()) << "the close step runs once";
}

TEST_F(StripFixture, FullScreenThatNeverEndsClosesAfterThirtyPolls) {
    DesktopTabController controller(DesktopTabType::remoteScreen, core, scheduler.get());
    DesktopTab bar(controller, state, window, 5, {}, scheduler.get());
    scheduler.steps.clear();
    window.fullScreen = true;
    auto closing = bar.onWindowClose();
    Q_UNUSED(closing);
    int polls = 0;
    // Runs one poll per round for as long as the waiting step is a 30 ms one. The bar gives up
    // after 30 polls, that is 900 ms, and posts its close step with another delay, which ends the
    // loop.
    while (!scheduler.steps.empty() && scheduler.steps[0].first == std::chrono::milliseconds(30)) {
        scheduler.runAll();
        ++polls;
    }
    EXPECT_EQ(polls, 30);
    scheduler.runAll();
    EXPECT_EQ(window.calls, (QStringList{"save flushed", "leave full screen", "hide", "tell main hide 5"}));
}

TEST_F(StripFixture, SessionWindowWithoutTabsIsHiddenAndTheMainWindowTold) {
    DesktopTabController controller(DesktopTabType::fileTransfer, core, scheduler.get());
    bool asked = false;
    DesktopTabOptions options;
    // The answer false stops the close after the frame was saved: the tab stays and no "hide" is
    // recorded. A coroutine lambda keeps its captures in the lambda object, which has to live as
    // long as the coroutine runs.
    options.onWindowCloseButton = [&]() -> QCoro::Task<bool> {
        asked = true;
        co_return false;  // the window stays open, unchanged
    };
    DesktopTab bar(controller, state, window, 2, std::move(options), scheduler.get());
    controller.add(TabInfo{"p", "p", {}, {}, true, {}, {}, makeTabPage(new QWidget)});
    auto kept = bar.onWindowClose();
    Q_UNUSED(kept);
    EXPECT_TRUE(asked);
    EXPECT_EQ(controller.length(), 1);
    EXPECT_EQ(window.calls, QStringList{"save flushed"});

    DesktopTabController empty(DesktopTabType::fileTransfer, core, scheduler.get());
    DesktopTab emptyBar(empty, state, window, 2, {}, scheduler.get());
    window.calls.clear();
    auto closing = emptyBar.onWindowClose();
    Q_UNUSED(closing);
    EXPECT_EQ(window.calls, (QStringList{"save flushed", "hide", "tell main hide 2"}));
}

// No events are processed between the two releases, so the second one comes while the first turn
// can't have finished; it still counts and calls back.
TEST(AnimatedRotationWidget, EveryClickTurnsOnceAndCallsBack) {
    int presses = 0;
    AnimatedRotationWidget spinner([&] { ++presses; }, new QLabel("↻"));
    spinner.setAttribute(Qt::WA_DontShowOnScreen);
    spinner.resize(20, 20);
    spinner.show();
    for (int i = 0; i < 2; ++i) {
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(&spinner, &release);
    }
    EXPECT_EQ(presses, 2);
    EXPECT_EQ(spinner.turns(), 2);
}

}  // namespace
