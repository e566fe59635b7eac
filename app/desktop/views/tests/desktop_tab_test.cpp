#include "app/desktop/views/animated_rotation_widget.h"
#include "app/desktop/views/desktop_tab.h"
#include "app/models/tests/fake_shell_core.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Timed steps wait here until the test runs them.
struct ManualScheduler {
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> steps;
    DesktopTabController::Scheduler get() {
        return [this](std::chrono::milliseconds delay, QObject *, std::function<void()> step) {
            steps.emplace_back(delay, std::move(step));
        };
    }
    void runAll() {
        auto now = std::move(steps);
        steps.clear();
        for (auto &[delay, step] : now) step();
    }
};

class QuietWindow : public TabWindow {
public:
    QCoro::Task<bool> isMaximized() override { co_return false; }
    QCoro::Task<> setMaximized(bool) override { co_return; }
    QCoro::Task<bool> isFullScreen() override { co_return false; }
    QCoro::Task<> leaveFullScreen() override { co_return; }
    QCoro::Task<> hide() override { co_return; }
    void startDragging() override {}
    QCoro::Task<std::expected<void, QString>> saveFrame(bool) override { co_return std::expected<void, QString>(); }
    QCoro::Task<> unregisterMainWindowIfActive() override { co_return; }
    QCoro::Task<> tellMainWindowHidden(qint64) override { co_return; }
    int doubleClickInterval() override { return 500; }
    bool isIncomingOnly() override { return false; }
};

struct StripFixture : ::testing::Test {
    FakeShellCore core;
    StateGlobal state{core, {}};
    QuietWindow window;
    ManualScheduler scheduler;

    // A 300-pixel-wide window of the kind with six tabs "tab 1" to "tab 6".
    std::unique_ptr<DesktopTab> barWithTabs(DesktopTabController &controller) {
        for (int i = 1; i <= 6; ++i)
            controller.add(TabInfo{QString::number(i), QStringLiteral("tab %1").arg(i), {}, {}, true, {}, {}, makeTabPage(new QWidget)});
        controller.jumpTo(0);
        auto bar = std::make_unique<DesktopTab>(controller, state, window, 3, DesktopTabOptions{}, scheduler.get());
        bar->setAttribute(Qt::WA_DontShowOnScreen);
        bar->resize(300, 200);
        bar->show();
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        return bar;
    }
};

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
