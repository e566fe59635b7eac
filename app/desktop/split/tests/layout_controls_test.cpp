/*
 * Checks the layout buttons and the mode menu over a real layout model. The fixture's callbacks
 * write a word each into one list, so a test sees both which action ran and whether it ran between
 * the menu's opened and closed calls. A test may shape the layout before or after make(), but must
 * call make() before it touches the controls.
 */
#include "app/desktop/split/layout_controls.h"

#include "app/test_support/mouse_script.h"

#include <QLabel>
#include <QWidgetAction>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace {

// Controls over a layout model whose calls are written down in order.
struct ControlsFixture : ::testing::Test {
    RemoteLayoutModel layout;
    QStringList calls;
    std::unique_ptr<RemoteLayoutControls> controls;

    // Without the restore action the callback is an empty function, which is how the controls
    // learn that there is nothing to restore.
    void make(bool withRestore = true) {
        LayoutControlActions actions{
            .onModeSelected = [this](RemoteLayoutMode mode) { calls << QString::fromStdString(toString(mode)); },
            .onArrangePeers = [this] { calls << "peers"; },
            .onArrangeMonitors = [this] { calls << "monitors"; },
            .onRestoreSplit = withRestore ? std::function<void()>([this] { calls << "restore"; }) : nullptr,
            .menu = {.onMenuOpened = [this] { calls << "opened"; }, .onMenuClosed = [this] { calls << "closed"; }},
        };
        controls = std::make_unique<RemoteLayoutControls>(layout, std::move(actions));
        controls->show();
    }
    // Reads the buttons back as their tooltips in display order, so one comparison covers which
    // buttons are shown and where.
    QStringList shownTips() const {
        QStringList tips;
        for (QToolButton *button : controls->actionButtons()) tips << button->toolTip();
        return tips;
    }
    // Returns the menu the button holds after a real click. The visibility check is an EXPECT
    // because a fatal ASSERT cannot be used in a function that returns a value.
    QMenu *openMenu() {
        QTest::mouseClick(controls->layoutButton(), Qt::LeftButton);
        QMenu *menu = controls->layoutButton()->menu();
        EXPECT_TRUE(menu->isVisible());
        return menu;
    }
    // Clicks the row of a mode in the open menu as a pointer would.
    void clickRow(QMenu *menu, RemoteLayoutMode mode) {
        // Relies on the menu's rows standing in the order of the enum's values; a mode inserted in
        // one and not the other would click the wrong row.
        const int index = static_cast<int>(mode);
        QAction *action = menu->actions().at(index);
        const QRect area = menu->actionGeometry(action);
        // The row's widget gets the events directly, so the point is the centre of the action's
        // area in the row's own coordinates.
        auto *row = static_cast<QWidgetAction *>(action)->defaultWidget();
        MouseScript mouse;
        mouse.move(row, QPointF(area.width() / 2.0, area.height() / 2.0));
        mouse.press(row, QPointF(area.width() / 2.0, area.height() / 2.0));
        mouse.release(row, QPointF(area.width() / 2.0, area.height() / 2.0));
        // Delivers what the click has posted, so the calls list is complete when the test reads
        // it.
        QCoreApplication::sendPostedEvents();
    }
};

TEST_F(ControlsFixture, ButtonsFollowTheModeAndTheFilledSlots) {
    make();
    EXPECT_TRUE(shownTips().isEmpty()) << "single with every slot empty: only the layout button";
    EXPECT_EQ(controls->layoutButton()->toolTip(), QStringLiteral("화면 분할"));
    EXPECT_EQ(controls->layoutButton()->iconColor(), controls->palette().color(QPalette::WindowText));

    layout.setMode(RemoteLayoutMode::quad, RemotePaneTarget{"111111111", 0});
    EXPECT_EQ(shownTips(), (QStringList{"연결된 PC 자동 배치", "현재 PC의 모니터 자동 배치"}));
    EXPECT_EQ(controls->layoutButton()->mode(), RemoteLayoutMode::quad);
    EXPECT_EQ(controls->layoutButton()->iconColor(), controls->palette().color(QPalette::Highlight));
    EXPECT_EQ(controls->layoutButton()->size(), QSize(30, 30));

    // Back in single view, the quad's first target is still stored, and that alone makes the
    // restore button appear.
    layout.setMode(RemoteLayoutMode::single);
    EXPECT_EQ(shownTips(), QStringList{"분할로 복귀"}) << "a slot keeps its target for the return";
    controls->actionButtons().front()->click();
    EXPECT_EQ(calls, (QStringList{"opened", "restore", "closed"})) << "input is away while the action runs";

    calls.clear();
    // Leaving single view brings the two arrange buttons back, so index 1 is the monitors button.
    layout.setMode(RemoteLayoutMode::sixWide);
    controls->actionButtons().at(1)->click();
    EXPECT_EQ(calls, (QStringList{"opened", "monitors", "closed"}));
}

// The layout is the one that shows the restore button in the test above: single view with a filled
// slot. Only the missing action can explain the empty list.
TEST_F(ControlsFixture, NoRestoreButtonWithoutTheAction) {
    layout.setMode(RemoteLayoutMode::quad, RemotePaneTarget{"111111111", 0});
    layout.setMode(RemoteLayoutMode::single);
    make(false);
    EXPECT_TRUE(shownTips().isEmpty());
}

TEST_F(ControlsFixture, TheMenuListsTheSixModesAndChecksTheCurrentOne) {
    layout.setMode(RemoteLayoutMode::stacked);
    make();
    QMenu *menu = openMenu();
    EXPECT_EQ(calls, QStringList{"opened"});
    EXPECT_GE(menu->width(), RemoteLayoutButton::kMenuMinWidth);
    QStringList labels;
    QStringList checked;
    for (QAction *action : menu->actions()) {
        auto *row = static_cast<QWidgetAction *>(action)->defaultWidget();
        // A row's second label holds its text; the order of the labels inside a row matters to
        // this line.
        labels << row->findChildren<QLabel *>().at(1)->text();
        EXPECT_EQ(row->height(), RemoteLayoutButton::kItemHeight);
        // The check label is looked up by object name and exists only in the row of the current
        // mode, so its presence is the mark.
        if (row->findChild<QLabel *>("layout-mode-check")) checked << action->text();
    }
    EXPECT_EQ(labels, (QStringList{"단일 화면", "좌우 2분할", "상하 2분할", "4분할", "가로 6분할 (3열 × 2행)",
                                   "세로 6분할 (2열 × 3행)"}));
    EXPECT_EQ(checked, QStringList{"상하 2분할"});

    clickRow(menu, RemoteLayoutMode::quad);
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(calls, (QStringList{"opened", "RemoteLayoutMode.quad", "closed"})) << "closed once, after the choice";
}

// Input is suspended while the menu is open, so each way of closing it has to produce one closed
// call, even when the mode does not change.
TEST_F(ControlsFixture, CancellingOrChoosingTheCurrentModeStillGivesInputBack) {
    layout.setMode(RemoteLayoutMode::quad);
    make();
    QMenu *menu = openMenu();
    QTest::keyClick(menu, Qt::Key_Escape);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(calls, (QStringList{"opened", "closed"}));

    calls.clear();
    menu = openMenu();
    // The mode is already quad, and the choice is still reported; the controls do not filter it
    // out.
    clickRow(menu, RemoteLayoutMode::quad);
    EXPECT_EQ(calls, (QStringList{"opened", "RemoteLayoutMode.quad", "closed"}));
}

}  // namespace
