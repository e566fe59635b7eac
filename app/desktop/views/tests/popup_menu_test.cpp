/*
 * Checks popup menus on a real 800 by 600 window: where they are placed, when entries take clicks,
 * and in what order closing and callbacks happen. The placement cases call menuGeometry directly
 * with plain numbers. Most of the widget tests build entries, let the fixture turn them into items
 * and open them, then find the resulting widgets by type or object name and click them. Callbacks
 * write into local journals and ask the fixture whether the menu is still on screen, so the route
 * it holds has to be the one under test. A QApplication must exist before the fixture creates its
 * window.
 */
#include "app/common/theme.h"
#include "app/desktop/views/tests/applied_theme.h"
#include "app/desktop/views/material_mod_popup_menu.h"
#include "app/desktop/views/menu_button.h"
#include "app/desktop/views/popup_menu.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(MenuGeometry, MovesInsideTheWindowWithoutFlipping) {
    struct Case {
        const char *name;
        // Distances from the window's left, top, right and bottom edges, not a position and a
        // size. In an 800 by 600 window {100, 50, 700, 550} is the single point (100, 50), since
        // 800 - 700 = 100 and 600 - 550 = 50.
        RelativeRect anchor;
        QSize menu;
        Qt::LayoutDirection direction;
        QRect want;
    };
    const QSize window(800, 600);
    // Near the right edge, 760 + 120 would pass 800, so the left side becomes 800 - 120 = 680;
    // near the bottom, 600 - 80 gives 520. Right to left, the menu's right side sits on the
    // anchor's right side at 800 - 400 = 400, so it starts at 280. A menu 900 high is cut to the
    // window's 600.
    const Case cases[] = {
        {"grows right and down from the anchor", {100, 50, 700, 550}, {120, 80}, Qt::LeftToRight, {100, 50, 120, 80}},
        // Ends exactly at the right edge: no margin, and never flipped to the anchor's left.
        {"near the right edge", {760, 50, 40, 550}, {120, 80}, Qt::LeftToRight, {680, 50, 120, 80}},
        {"left of the window", {-30, 50, 830, 550}, {120, 80}, Qt::LeftToRight, {0, 50, 120, 80}},
        // An anchor above the top goes to the top inset, 0 on a desktop window.
        {"above the top", {100, -40, 700, 640}, {120, 80}, Qt::LeftToRight, {100, 0, 120, 80}},
        {"near the bottom", {100, 580, 700, 20}, {120, 80}, Qt::LeftToRight, {100, 520, 120, 80}},
        {"right to left", {300, 50, 400, 550}, {120, 80}, Qt::RightToLeft, {280, 50, 120, 80}},
        {"taller than the window", {0, 0, 800, 600}, {120, 900}, Qt::LeftToRight, {0, 0, 120, 600}},
    };
    for (const Case &c : cases) {
        // Every case fails on the same line, so the trace is what tells which one it was.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(menuGeometry(c.anchor, c.menu, window, {}, c.direction), c.want);
    }
}

// Returns a label without a parent; whoever calls the entry's builder has to take ownership of it.
QWidget *textLabel(const QString &text, const MenuTextStyle &style) {
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, style.color);
    label->setPalette(palette);
    // The colour is set twice: the button test reads it back from the palette, while a style sheet
    // rule takes precedence over the palette when the label is drawn.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(style.color.name()));
    return label;
}

class PopupMenuTest : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so window already exists. It is shown and its
    // events are handled first, because the tests compare menu positions with the window's place
    // on the screen.
    PopupMenuTest() {
        window->resize(800, 600);
        window->show();
        QApplication::processEvents();
    }
    // Replaces the held route, so a pointer to a widget of an earlier menu must not be used after
    // a second call. The default anchor is the point (10, 10).
    PopupMenuRoute *open(const QList<std::shared_ptr<MenuEntryBase>> &entries, RelativeRect at = {10, 10, 790, 590}) {
        route = showMenu(window.get(), buildMenuItems(entries, window.get(), {.dividerHeight = 3}), at);
        QApplication::processEvents();
        return route;
    }
    // A closed route is deleted later; it is gone from the screen at once.
    bool isOpen() const { return route && route->isVisible(); }
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // Becomes null by itself once the route is deleted, which is why isOpen tests the pointer
    // before asking for visibility.
    QPointer<PopupMenuRoute> route;
};

TEST_F(PopupMenuTest, MenuNearTheRightEdgeEndsExactlyAtIt) {
    auto entry = std::make_shared<MenuEntryButton>(
        [](const MenuTextStyle &s) { return textLabel(QStringLiteral("주소록에 추가"), s); }, [] {});
    open({entry}, {780, 40, 20, 560});
    ASSERT_TRUE(route);
    // The route's geometry is in screen coordinates; subtracting the window's origin makes it
    // comparable with the anchor.
    const QRect inWindow = route->geometry().translated(-window->mapToGlobal(QPoint(0, 0)));
    // QRect::right() is left + width - 1, so one is added to get the true edge.
    EXPECT_EQ(inWindow.right() + 1, 800);
    EXPECT_EQ(inWindow.top(), 40);
    route->close();
}

TEST_F(PopupMenuTest, ButtonEntryRunsAfterClosingAndFollowsItsFlag) {
    QStringList journal;
    auto enabled = std::make_shared<ReactiveBool>(true);
    // The action records the menu's state at the moment it runs, so the journal shows both that it
    // ran and whether the menu had gone by then.
    auto entry = std::make_shared<MenuEntryButton>(
        [](const MenuTextStyle &s) { return textLabel(QStringLiteral("삭제"), s); },
        [&] { journal.append(isOpen() ? "ran while open" : "ran after close"); });
    entry->dismissOnClicked = true;
    entry->dismissCallback = [&] { journal.append("dismissed"); };
    entry->enabled = enabled;
    open({entry, std::make_shared<MenuEntryDivider>()});
    auto *button = route->findChild<QPushButton *>(QStringLiteral("menuEntryButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->height(), kMenuItemHeight);
    ASSERT_NE(route->findChild<PopupMenuDivider *>(), nullptr);
    EXPECT_EQ(route->findChild<PopupMenuDivider *>()->height(), 3);

    // Turned off while open: grey at once, and a click only closes the menu.
    enabled->setValue(false);
    EXPECT_FALSE(button->isEnabled());
    auto *label = button->findChild<QLabel *>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::gray));
    auto *item = route->findChild<PopupMenuItem *>();
    // QTest sends the click to the widget it is given without looking for what lies under the
    // point, so childAt is asked separately. The point is first converted to the item's
    // coordinates, which both calls expect.
    const QPoint centre = button->mapTo(item, button->rect().center());
    EXPECT_NE(item->childAt(centre), button) << "the disabled button takes no press";
    QTest::mouseClick(item, Qt::LeftButton, {}, centre);
    EXPECT_FALSE(isOpen());
    EXPECT_TRUE(journal.isEmpty());

    enabled->setValue(true);
    // The same entry is opened a second time and gets new widgets, so the button is looked up
    // again rather than reused.
    open({entry});
    QTest::mouseClick(route->findChild<QPushButton *>(QStringLiteral("menuEntryButton")), Qt::LeftButton);
    // Compared straight after the click with no event processing between, so both callbacks must
    // have finished by the time mouseClick returns.
    EXPECT_EQ(journal, (QStringList{"dismissed", "ran after close"}));
}

TEST_F(PopupMenuTest, EntryWithoutFlagIsEnabled) {
    auto entry = std::make_shared<MenuEntryButton>([](const MenuTextStyle &s) { return textLabel("a", s); }, [] {});
    open({entry});
    EXPECT_TRUE(route->findChild<QPushButton *>(QStringLiteral("menuEntryButton"))->isEnabled());
    route->close();
}

// Takes its value by copy into the coroutine frame and finishes without waiting on anything, so
// the result is ready at once.
QCoro::Task<bool> answer(bool value) { co_return value; }

TEST_F(PopupMenuTest, SwitchShowsWhatTheGetterReportsAfterAWrite) {
    bool stored = false;
    // While true, the setter completes normally but leaves stored alone, which separates the value
    // asked for from the value the getter reports.
    bool refuse = true;
    QStringList journal;
    auto entry = MenuEntrySwitch::make(
        [&]() { return answer(stored); },
        [&](bool value) -> QCoro::Task<> {
            journal.append(isOpen() ? "written while open" : "written after close");
            if (!refuse) stored = value;
            co_return;
        },
        QStringLiteral("화면 고정"), {}, true);
    EXPECT_FALSE(entry->curOption().value());
    open({entry});
    auto *box = route->findChild<QCheckBox *>(QStringLiteral("menuSwitchBox"));
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(route->findChild<QPushButton *>(QStringLiteral("menuEntryButton")), Qt::LeftButton);
    EXPECT_EQ(journal, QStringList{"written after close"});
    // The click asked for true, yet stored is still false, so a switch that simply kept the
    // requested value would fail here.
    EXPECT_FALSE(entry->curOption().value()) << "the setter refused: the old value stays";

    refuse = false;
    open({entry});
    QTest::mouseClick(route->findChild<QPushButton *>(QStringLiteral("menuEntryButton")), Qt::LeftButton);
    EXPECT_TRUE(stored);
    EXPECT_TRUE(entry->curOption().value());
}

TEST_F(PopupMenuTest, SyncSwitchStoresWhatWasAsked) {
    QList<bool> writes;
    // There is no getter here: the entry starts from the given true, and one click must write
    // false exactly once.
    auto entry = std::make_shared<MenuEntrySwitchSync>(
        [&](bool value) -> QCoro::Task<> {
            writes.append(value);
            co_return;
        },
        QStringLiteral("소리"), true);
    open({entry});
    auto *box = route->findChild<QCheckBox *>(QStringLiteral("menuSwitchBox"));
    EXPECT_TRUE(box->isChecked());
    // The box itself is clicked, not the row's button as in the previous test, and it is read
    // again afterwards, so the menu's widgets must still exist.
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(writes, QList<bool>{false});
    EXPECT_FALSE(box->isChecked());
    entry->setOption(std::nullopt);  // nothing to write
    EXPECT_EQ(writes.size(), 1);
    route->close();
}

TEST_F(PopupMenuTest, ActionsMenuOpensAtThePointerAndRunsAfterClosing) {
    QStringList ran;
    // Stored in the fixture's route by hand because open() is bypassed; otherwise isOpen in the
    // callback would not see this menu. The last argument wraps each text in brackets, which shows
    // that labels pass through it.
    route = showActionsMenu(window.get(),
                            {{QStringLiteral("Transfer file"), [&] { ran.append(isOpen() ? "open" : "closed"); }},
                             {QStringLiteral("View camera"), [&] { ran.append("camera"); }}},
                            QPoint(300, 200), [](const QString &text) { return QStringLiteral("[%1]").arg(text); });
    QApplication::processEvents();
    // The point is given in window coordinates, so the window's screen origin is subtracted before
    // comparing.
    EXPECT_EQ(route->geometry().topLeft() - window->mapToGlobal(QPoint(0, 0)), QPoint(300, 200));
    const auto labels = route->findChildren<QLabel *>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->text(), "[Transfer file]");
    QTest::mouseClick(route->findChildren<QPushButton *>(QStringLiteral("menuEntryButton"))[0], Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(ran, QStringList{"closed"});
}

TEST_F(PopupMenuTest, InPlaceMenuReportsItsItemSizes) {
    auto a = std::make_shared<MenuEntryButton>([](const MenuTextStyle &s) { return textLabel("하나", s); }, [] {});
    // The menu has the window as parent and a unique_ptr as owner. The pointer is destroyed at the
    // end of the test, before the fixture's window, and a deleted child leaves its parent, so it
    // is not deleted twice.
    auto menu = std::make_unique<PopupMenu>(
        buildMenuItems({a, std::make_shared<MenuEntryDivider>()}, window.get(), {.dividerHeight = 12}), window.get());
    menu->show();
    QApplication::processEvents();
    const QList<QSize> sizes = menu->itemSizes();
    ASSERT_EQ(sizes.size(), 2);
    EXPECT_EQ(sizes[0].height(), kMenuItemHeight);
    EXPECT_EQ(sizes[1].height(), 12);
}

TEST_F(PopupMenuTest, MenuButtonTakesTheHoverColourAndPresses) {
    int presses = 0;
    auto *button = new MenuButton([&] { ++presses; }, Qt::white, Qt::lightGray, new QLabel("+"), "새 폴더", {},
                                  window.get());
    button->show();
    // Enter and leave are sent by hand and handled before sendEvent returns, so the result does
    // not depend on where the real pointer is.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(button, &enter);
    EXPECT_TRUE(button->hovered());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    EXPECT_FALSE(button->hovered());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(presses, 1);
}

}  // namespace

namespace {

// A picture of a menu in both themes for a person to look at; the test checks the font.
TEST_F(PopupMenuTest, ScreenshotsInBothThemes) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const AppTheme &theme = dark ? MyTheme::darkTheme() : MyTheme::lightTheme();
        // Lives to the end of the loop pass, so it spans building the entries, opening the menu
        // and taking the picture.
        const AppliedTheme applied(theme);
        auto copy = std::make_shared<MenuEntryButton>(
            [](const MenuTextStyle &s) { return textLabel(QStringLiteral("ID 복사"), s); }, [] {}, QMargins(12, 0, 12, 0));
        auto disabled = std::make_shared<MenuEntryButton>(
            [](const MenuTextStyle &s) { return textLabel(QStringLiteral("주소록에서 삭제"), s); }, [] {},
            QMargins(12, 0, 12, 0));
        disabled->enabled = std::make_shared<ReactiveBool>(false);
        auto sync = std::make_shared<MenuEntrySwitchSync>([](bool) -> QCoro::Task<> { co_return; },
                                                          QStringLiteral("항상 위에 표시"), true, QMargins(12, 0, 12, 0));
        open({copy, std::make_shared<MenuEntryDivider>(), disabled, sync}, {100, 100, 700, 500});
        for (const QLabel *label : route->findChildren<QLabel *>()) {
            // QFontInfo names the font actually matched, which can differ from the family
            // requested in the label's QFont.
            const QString family = QFontInfo(label->font()).family();
            EXPECT_TRUE(QFontDatabase::writingSystems(family).contains(QFontDatabase::Korean)) << family.toStdString();
        }
        // Saving does not create directories, so the folder, relative to the working directory,
        // has to exist first; mkpath also succeeds when it is already there.
        QDir().mkpath(QStringLiteral("screenshots"));
        EXPECT_TRUE(route->grab().save(QStringLiteral("screenshots/popup_menu_%1.png").arg(dark ? "dark" : "light")));
        route->close();
    }
}

}  // namespace
