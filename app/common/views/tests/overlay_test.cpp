/*
 * Checks how draggable panels keep, store and limit their positions, how a blockable overlay holds
 * back or lets through presses, and how a control stays clickable above a session overlay.
 * Positions travel through the option functions of the fixture's ui, so a write shows up in
 * optionWrites and a second object over the same ui can read it back. Time moves when a test
 * advances the fake timers. Tests that click or read geometry show the 800 by 600 window first,
 * and run pending events where the layout has to settle.
 */
#include "app/common/views/dialog.h"
#include "app/common/views/overlay.h"
#include "app/common/views/root_overlay_control.h"
#include "app/test_support/window_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QHBoxLayout>
#include <QtTest/QTest>

namespace {

class OverlayTest : public WindowFixture {};

TEST_F(OverlayTest, StoredPositionsReadBackOnlyWhenWellFormed) {
    struct Case {
        const char *stored;
        std::optional<QPointF> position;
    };
    // A stored position needs two finite numbers parted by a single comma; anything else gives
    // nullopt rather than a half-filled point.
    const Case cases[] = {
        {"20.0,80.0", QPointF(20, 80)},
        {"-5.5,0.25", QPointF(-5.5, 0.25)},
        {"", std::nullopt},
        {"20.0", std::nullopt},  // no comma: never placed
        {"1,2,3", std::nullopt},
        {"a,2", std::nullopt},
        {"nan,2", std::nullopt},  // would slip through every clamp
        {"inf,2", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(DraggableKeyPosition::parse(QString::fromLatin1(c.stored)), c.position);
    }
    // Whole numbers get a decimal as well: 20 is written as 20.0 and -3 as -3.0, the same form the
    // first case above reads back.
    EXPECT_EQ(DraggableKeyPosition::format(QPointF(20, 80)), "20.0,80.0");
    EXPECT_EQ(DraggableKeyPosition::format(QPointF(12.5, -3)), "12.5,-3.0");
}

TEST_F(OverlayTest, ADragIsStoredOnce500MsAfterItsLastMove) {
    DraggablePositions positions(ui);
    positions.load();
    EXPECT_TRUE(positions.chat.isInvalid());
    // The moves span 2000 ms but come 100 ms apart, and each one starts the 500 ms wait again, so
    // nothing is written while the drag goes on.
    for (int i = 1; i <= 20; ++i) {
        positions.chat.update(QPointF(i, 2 * i));
        timers.advance(100);
    }
    EXPECT_TRUE(optionWrites.isEmpty());
    // The last pass of the loop has already used 100 ms of the wait: 100 + 399 = 499 leaves it
    // pending, and one more millisecond writes the last point, (20, 40).
    timers.advance(399);
    EXPECT_TRUE(optionWrites.isEmpty());
    timers.advance(1);
    EXPECT_EQ(optionWrites, QStringList{"draggablePositionChat=20.0,40.0"});
    // The wait does not repeat, so a long idle time brings no second write.
    timers.advance(5000);
    EXPECT_EQ(optionWrites.size(), 1);

    // A fresh set over the same ui must find the stored chat point, while the mobile panel, which
    // was never moved, stays invalid.
    DraggablePositions again(ui);
    again.load();
    EXPECT_EQ(again.chat.position(), QPointF(20, 40));
    EXPECT_TRUE(again.mobile.isInvalid());
}

TEST_F(OverlayTest, PanelsAreKeptInsideTheWindow) {
    struct Case {
        const char *name;
        QPointF from;
        QSizeF panel;
        QPointF adjusted;
    };
    const QSizeF window(800, 600);
    // The right limit is 800 - 100 = 700. The bottom limit is 472 = 600 - 100 - 28, so 28 pixels
    // stay free below the panel. For the 900 wide panel the right limit would be -100, and there
    // zero wins, which keeps the left edge in view.
    const Case cases[] = {
        {"inside", {10, 10}, {100, 100}, {10, 10}},
        {"past the right", {750, 10}, {100, 100}, {700, 10}},
        {"into the bottom strip", {10, 480}, {100, 100}, {10, 472}},
        {"wider than the window", {10, 10}, {900, 100}, {0, 10}},
        {"above and left", {-30, -40}, {100, 100}, {0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DraggableKeyPosition position(QStringLiteral("k"), ui);
        position.load();
        position.update(c.from);
        position.tryAdjust(c.panel.width(), c.panel.height(), 1, window);
        EXPECT_EQ(position.position(), c.adjusted);
    }
}

TEST_F(OverlayTest, DraggingStopsAtTheWindowEdges) {
    showWindow();
    DraggablePositions positions(ui);
    positions.load();
    positions.chat.update(QPointF(100, 100));
    auto *panel = new Draggable({.position = &positions.chat, .width = 200, .height = 100},
                                [](QWidget *parent, Draggable::PanHandler) { return new QLabel("x", parent); });
    rootOverlay->insert(panel, OverlayPlacement::placed);
    // The argument is a step, not a target: x would be 10100 and stops at 800 - 200 = 600, while y
    // simply goes from 100 to 110.
    panel->onPan(QPointF(10000, 10));
    EXPECT_EQ(positions.chat.position(), QPointF(600, 110));
    // QRect::right() is one less than left plus width, hence the + 1 to get the true edge.
    EXPECT_EQ(panel->geometry().right() + 1, 800);
    // This step starts from the clamped (600, 110), not from where the pointer would have gone.
    // The lower limit here is 600 - 100 = 500: a drag may enter the bottom strip that tryAdjust
    // keeps free.
    panel->onPan(QPointF(-10000, 10000));
    EXPECT_EQ(positions.chat.position(), QPointF(0, 500));
}

TEST_F(OverlayTest, MobilePanelStartsCentredNearTheBottomAndScales) {
    showWindow();
    EXPECT_DOUBLE_EQ(mobileActionsScale(0.3), 0.85);
    EXPECT_DOUBLE_EQ(mobileActionsScale(1), 2);
    DraggablePositions positions(ui);
    positions.load();
    int hidden = 0;
    Draggable *panel = makeMobileActionsOverlayEntry([&] { ++hidden; }, [] { return 0.3; }, {}, positions.mobile);
    // The entry gets 0.3 from its callback, which the check above maps to a scale of 0.85; 170 by
    // 38.25 is 200 by 45 at that scale.
    EXPECT_DOUBLE_EQ(panel->panelSize().width(), 170);
    EXPECT_DOUBLE_EQ(panel->panelSize().height(), 38.25);
    rootOverlay->insert(panel, OverlayPlacement::placed);
    QApplication::processEvents();
    // Worked out, this is (315, 493.75): centred across the 800 pixels, and 125 scaled pixels,
    // 106.25, up from the bottom.
    EXPECT_EQ(positions.mobile.position(), QPointF((800 - 170) / 2.0, 600 - 125 * 0.85));
    QTest::mouseClick(panel->findChild<QWidget *>(QStringLiteral("hide")), Qt::LeftButton);
    EXPECT_EQ(hidden, 1);
}

// Plays the chat side for DraggableChatWindow: it records the positions and hide requests it is
// given, and builds a plain page and header whose parts the test finds by object name.
class FakeChat : public ChatWindowModel {
public:
    QString currentUserId() const override { return QStringLiteral("123456789"); }
    QString currentUserFirstName() const override { return firstName; }
    void setChatWindowPosition(QPointF position) override { positions.append(position); }
    void hideChatWindowOverlay() override { ++hides; }
    QWidget *makeChatPage(QWidget *parent) override { return new QLabel(QStringLiteral("page"), parent); }
    QWidget *makeChatHeader(const QString &title, const QString &userId, QWidget *closeButton,
                            QWidget *parent) override {
        auto *header = new QWidget(parent);
        header->setObjectName(QStringLiteral("header"));
        auto *layout = new QHBoxLayout(header);
        auto *label = new QLabel(title + QLatin1Char(' ') + userId, header);
        label->setObjectName(QStringLiteral("headerTitle"));
        layout->addWidget(label);
        // The layout is already set on the header, so adding the button also makes the header its
        // parent.
        layout->addWidget(closeButton);
        return header;
    }
    void rename(QString name) {
        // The name must be in place before the signal, because a directly connected slot reads it
        // during the emit.
        firstName = std::move(name);
        emit changed();
    }
    QString firstName;
    QList<QPointF> positions;
    int hides = 0;
};

TEST_F(OverlayTest, ChatWindowOpensAtItsInitialPlaceAndDragsByItsHeader) {
    showWindow();
    core.translations.insert(QStringLiteral("Chat"), QStringLiteral("채팅"));
    DraggablePositions positions(ui);
    positions.load();
    FakeChat chat;
    // This local hides the fixture's member of the same name, which is why the resize further down
    // goes through this->window.
    auto *window = new DraggableChatWindow(ui, QPointF(20, 80), 320, 460, chat, positions.chat);
    rootOverlay->insert(window, OverlayPlacement::placed);
    QApplication::processEvents();
    EXPECT_EQ(positions.chat.position(), QPointF(20, 80));
    // The first name is still empty here, so the title falls back to the translated word for Chat;
    // after the rename the name takes its place.
    EXPECT_EQ(window->findChild<QLabel *>(QStringLiteral("headerTitle"))->text(), "채팅 123456789");
    chat.rename(QStringLiteral("Mina"));
    QApplication::processEvents();
    EXPECT_EQ(window->findChild<QLabel *>(QStringLiteral("headerTitle"))->text(), "Mina 123456789");
    auto *header = window->findChild<CustomAppBar *>();
    QTest::mousePress(header, Qt::LeftButton, {}, QPoint(100, 20));
    // The pointer goes from (100, 20) to (130, 30), a step of (30, 10), which takes the window
    // from (20, 80) to (50, 90). The release must add nothing to that, and the model must hear of
    // the same point.
    QTest::mouseMove(header, QPoint(130, 30));
    QTest::mouseRelease(header, Qt::LeftButton, {}, QPoint(130, 30));
    EXPECT_EQ(positions.chat.position(), QPointF(50, 90));
    EXPECT_EQ(chat.positions.last(), QPointF(50, 90));
    QTest::mouseClick(window->findChild<QWidget *>(QStringLiteral("chatClose")), Qt::LeftButton);
    EXPECT_EQ(chat.hides, 1);
    // A smaller window moves the chat window back inside, keeping the bottom strip free.
    this->window->resize(300, 400);
    QApplication::processEvents();
    // The chat window is 320 by 460, larger than the new area both ways, so both upper limits are
    // negative and the position falls back to zero.
    EXPECT_EQ(positions.chat.position(), QPointF(0, 0));
}

// Counts presses that reach the view under the overlay.
class PressCounter : public QWidget {
public:
    int presses = 0;

protected:
    // The base handler would ignore the event and pass it on to the parent; leaving it out keeps
    // the press here.
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

TEST_F(OverlayTest, MiddleLayerSwallowsOnlyThePressThatUnblocks) {
    showWindow();
    auto *image = new PressCounter;
    auto state = std::make_shared<BlockableOverlayState>(&rootKey);
    auto *overlay = new BlockableOverlay(image, state, window.get());
    overlay->resize(800, 600);
    overlay->show();
    OverlayDialogManager manager(ui);
    std::shared_ptr<BlockableOverlayState> chatState;
    // The callback has run by the time applyFfi returns, since chatState is compared right after
    // it.
    state->applyFfi(manager, [&](std::shared_ptr<BlockableOverlayState> s) { chatState = std::move(s); });
    EXPECT_EQ(chatState, state);
    int notified = 0;
    state->addMiddleBlockedListener([&](bool) { ++notified; });

    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(50, 50));
    QWidget *hit = overlay->childAt(50, 50);
    EXPECT_EQ(hit, image);
    state->setMiddleBlocked(true);
    state->setMiddleBlocked(true);  // the same value tells nobody
    EXPECT_EQ(notified, 1);
    // While blocked, a hit test finds the middle layer in place of the image; the press on it
    // lifts the block, and the same point leads to the image again.
    EXPECT_EQ(overlay->childAt(50, 50), overlay->middleLayer());
    QTest::mouseClick(overlay->middleLayer(), Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_FALSE(state->middleBlocked());
    EXPECT_EQ(overlay->childAt(50, 50), image);

    // A session dialog goes into this overlay, above the middle layer, and takes presses.
    state->setMiddleBlocked(true);
    int pressed = 0;
    manager.show([&](auto, auto, QWidget *) -> QWidget * {
        auto *ok = new QPushButton(QStringLiteral("ok"));
        QObject::connect(ok, &QPushButton::clicked, [&] { ++pressed; });
        return new CustomAlertDialog({.content = ok});
    });
    EXPECT_EQ(overlay->overlay().entries().size(), 3);
    auto *ok = overlay->findChild<QPushButton *>();
    // Stops the test here if the dialog was not put into this overlay, as the lines below use the
    // button.
    ASSERT_NE(ok, nullptr);
    QApplication::processEvents();
    // childAt takes coordinates of the overlay, so the button's centre has to be mapped up from
    // the button's own.
    const QPoint centre = ok->mapTo(overlay, ok->rect().center());
    EXPECT_EQ(overlay->childAt(centre), ok);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
    // The press ended at the button and did not reach the middle layer, so the block is still on.
    EXPECT_TRUE(state->middleBlocked());
}

TEST_F(OverlayTest, RootOverlayControlStaysAboveASessionOverlay) {
    showWindow();
    auto *page = new QWidget(window.get());
    page->resize(800, 600);
    int clicks = 0;
    auto *button = new QPushButton(QStringLiteral("설정"));
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    auto *control = new RootOverlayControl(rootKey, QSize(28, 28), button, page);
    control->move(40, 30);
    auto state = std::make_shared<BlockableOverlayState>(&rootKey);
    auto *cover = new BlockableOverlay(new QWidget, state, page);
    cover->resize(800, 600);
    state->setMiddleBlocked(true);
    page->show();
    // Inside the page the blocked cover now lies over the control, so the button can be hit only
    // if the control shows it outside the page's own stack.
    cover->raise();
    QApplication::processEvents();
    // The page sits at (0, 0) of the window, so the follower's place equals the control's own, and
    // the point (50, 40) tested next lies inside it.
    EXPECT_EQ(control->follower()->geometry(), QRect(40, 30, 28, 28));
    EXPECT_EQ(window->childAt(50, 40), button);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    control->move(100, 100);
    QApplication::processEvents();
    EXPECT_EQ(control->follower()->pos(), QPoint(100, 100));
    delete control;
    QApplication::processEvents();
    EXPECT_FALSE(rootOverlay->contains(button->parentWidget()));
}

}  // namespace
