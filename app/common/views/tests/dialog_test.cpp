/*
 * Checks overlay dialogs, message boxes, toasts and the password widget by driving them as a user
 * would and then reading both the manager's state and the widgets in the overlay. A dialog is
 * built by a callback that receives its close function; closing it settles a DialogFuture at once,
 * while continuations and awaiting coroutines run later on the event loop. Tests therefore check
 * flags, tags and futures straight after closing, and call deliverPosted before looking at what a
 * chain received. Countdowns, focus delays and toast timeouts are moved on with timers.advance
 * instead of real waiting. Button and title texts are compared in their Korean translation.
 */
#include "app/common/views/dialog.h"
#include "app/common/views/msg_box.h"
#include "app/common/views/overlay_dialog_manager.h"
#include "app/common/views/session_window_ui.h"
#include "app/models/dependency_registry.h"
#include "app/test_support/window_fixture.h"
#include "app/common/views/toast.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>
#include <qcoro/qcorotask.h>

namespace {

// The helpers look for dialogs by walking the overlay's entries instead of asking the manager, so
// a test can notice when the manager's tags and the widgets on screen disagree.
class DialogTest : public WindowFixture {
protected:
    // A dialog with one button; the close function is kept for the test.
    DialogFuture showPlain(OverlayDialogManager &manager, DialogShowOptions options = {},
                           OverlayDialogManager::Close *keepClose = nullptr) {
        return manager.show(
            [keepClose](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
                // The builder has to run inside show, because tests call the stored close function
                // as soon as showPlain returns. The pointer is captured by value, so what it
                // points to must still exist when the builder runs.
                if (keepClose) *keepClose = close;
                auto *label = new QLabel(QStringLiteral("body"));
                return new CustomAlertDialog({.content = label});
            },
            options);
    }

    // The open dialog views of the root overlay, bottom to top.
    QList<CustomAlertDialog *> openDialogs() const {
        // An entry counts when it has a dialog among its descendants and is not hidden. Toasts
        // share the same overlay but contain no dialog, so they drop out, as does an entry that is
        // hidden but not yet removed.
        QList<CustomAlertDialog *> list;
        for (QWidget *entry : rootOverlay->entries())
            if (auto *dialog = entry->findChild<CustomAlertDialog *>(); dialog && !entry->isHidden()) list.append(dialog);
        return list;
    }

    // Gives null when no dialog is open. Look it up again after anything that may replace or close
    // the dialog, as an earlier pointer may then refer to a view that is going away.
    CustomAlertDialog *topDialog() const {
        const auto list = openDialogs();
        return list.isEmpty() ? nullptr : list.last();
    }

    // Keeps just the buttons marked with the msgBoxButton property; on an unmarked button the
    // property is an invalid QVariant, which converts to false. The texts come in findChildren
    // order, and the expected lists in the tests depend on that order.
    static QStringList buttonTexts(const QWidget *dialog) {
        QStringList texts;
        for (const QPushButton *button : dialog->findChildren<QPushButton *>())
            if (button->property("msgBoxButton").toBool()) texts.append(button->text());
        return texts;
    }

    // Matches by prefix so that a button with a countdown is found at any second: "다시 연결" finds
    // both "다시 연결 (4s)" and "다시 연결 (3s)". The first match wins, and the result is null when there
    // is none.
    static QPushButton *button(const QWidget *dialog, const QString &startsWith) {
        for (QPushButton *b : dialog->findChildren<QPushButton *>())
            if (b->text().startsWith(startsWith)) return b;
        return nullptr;
    }

    // Sends the events straight to the target, so the result does not depend on which widget has
    // the focus, and the effects are visible on return. The release goes to the same pointer as
    // the press, so a dialog that closes on the press must not be deleted until later.
    static void press(QWidget *target, Qt::Key key) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(target, &up);
    }

    // A fixed id, so that tags built from it and the id passed to the reconnect callback can be
    // compared exactly.
    const QUuid session = QUuid::fromString(QStringLiteral("{6f1c2a7e-0d4b-4c1e-9a55-2b8f3c4d5e6f}"));
};

TEST_F(DialogTest, ShowWithoutOverlayFailsAndStoresNothing) {
    WindowUi bare = ui;
    bare.rootOverlay = nullptr;
    OverlayDialogManager manager(bare);
    const DialogFuture future = showPlain(manager);
    ASSERT_TRUE(future.isReady());
    // An outcome has two levels. The outer one holds an error when the dialog could not be shown
    // or its manager went away; otherwise it holds an optional, which is empty after a dismissal
    // and filled when close was given a result.
    ASSERT_FALSE(future.outcome().has_value());
    EXPECT_EQ(future.outcome().error(),
              "[OverlayDialogManager] Failed to show dialog, _overlayState is null, call [setOverlayState] first");
    EXPECT_FALSE(manager.dialogOpen().value());
    EXPECT_TRUE(manager.tags().isEmpty());
}

TEST_F(DialogTest, LoadingBetweenDialogsTakesATagAndItsCancelClosesEveryDialogInOrder) {
    showWindow();
    OverlayDialogManager manager(ui);
    bool cancelled = false;
    QStringList closedOrder;
    const DialogFuture first = showPlain(manager);
    const QString loading = manager.showLoading(QStringLiteral("Connecting..."), [&] { cancelled = true; });
    const DialogFuture second = showPlain(manager);
    // Loading dialogs draw from the same counter as dialogs shown without a tag: the first dialog
    // took "0", so this one gets "1" and the next "2".
    EXPECT_EQ(loading, "1");
    EXPECT_EQ(manager.tags(), (QStringList{"0", "1", "2"}));
    EXPECT_TRUE(manager.dialogOpen().value());
    // Records the plain number just for an outcome without error and without result, which is what
    // a dismissal gives. An error or a delivered value would add the question mark and fail the
    // comparison below.
    first.then([&](const DialogOutcome &o) { closedOrder.append(o && !*o ? "0" : "0?"); });
    second.then([&](const DialogOutcome &o) { closedOrder.append(o && !*o ? "2" : "2?"); });

    // The loading dialog's Cancel reaches every dialog, also the one shown after it.
    CustomAlertDialog *loadingView = openDialogs().at(1);
    EXPECT_NE(loadingView->findChild<QLabel *>()->text(), QString());
    QPushButton *cancel = button(loadingView, QStringLiteral("취소"));
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(manager.dialogOpen().value());
    EXPECT_TRUE(manager.tags().isEmpty());
    // Back actions are registered under the dialog's tag, so closing must remove them too; one
    // left behind would go on consuming the back action with no dialog open.
    EXPECT_FALSE(backActions.contains("0") || backActions.contains("1") || backActions.contains("2"));
    EXPECT_TRUE(closedOrder.isEmpty()) << "results arrive after the dialogs are closed";
    deliverPosted();
    EXPECT_EQ(closedOrder, (QStringList{"0", "2"}));
    deliverPosted();
    EXPECT_TRUE(openDialogs().isEmpty());
}

TEST_F(DialogTest, LoadingEscapeCancelsToo) {
    showWindow();
    OverlayDialogManager manager(ui);
    int cancelled = 0;
    manager.showLoading(QStringLiteral("Connecting..."), [&] { ++cancelled; });
    // Escape has to run the same cancel callback as the button and close the dialog as well, not
    // merely hide it.
    press(topDialog(), Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1);
    EXPECT_FALSE(manager.dialogOpen().value());
    press(window.get(), Qt::Key_Return);  // no submit action: nothing else happens
    EXPECT_EQ(cancelled, 1);
}

TEST_F(DialogTest, CloseDeliversItsResultAndDismissingDeliversNone) {
    OverlayDialogManager manager(ui);
    OverlayDialogManager::Close close;
    const DialogFuture withResult = showPlain(manager, {.tag = QStringLiteral("a")}, &close);
    const DialogFuture dismissed = showPlain(manager, {.tag = QStringLiteral("b")});
    close(QVariant(true));
    close(QVariant(false));  // closed already: the first result stays
    manager.dismissByTag(QStringLiteral("b"));
    // No deliverPosted is needed here: the future itself is ready as soon as the dialog closes,
    // and just the continuations wait for the event loop.
    ASSERT_TRUE(withResult.isReady());
    ASSERT_TRUE(withResult.outcome()->has_value());
    EXPECT_TRUE(withResult.outcome()->value().toBool());
    ASSERT_TRUE(dismissed.isReady());
    EXPECT_FALSE(dismissed.outcome()->has_value());
    // A tag that is not open only recomputes the flag.
    manager.dismissByTag(QStringLiteral("zzz"));
    EXPECT_FALSE(manager.dialogOpen().value());
}

// The future is taken by value so that it lives in the coroutine's frame; a reference to the
// temporary returned by showPlain would dangle after the first suspension. The target of `got`
// must outlive the coroutine, which writes to it on resuming.
QCoro::Task<> awaitDialog(DialogFuture future, std::optional<DialogOutcome> *got) {
    *got = co_await future;
}

TEST_F(DialogTest, AChainAwaitsTheResultAfterTheDialogCloses) {
    OverlayDialogManager manager(ui);
    OverlayDialogManager::Close close;
    std::optional<DialogOutcome> got;
    auto chain = awaitDialog(showPlain(manager, {}, &close), &got);
    close(QVariant(QStringLiteral("yes")));
    EXPECT_FALSE(got.has_value()) << "delivered on the event loop, not inside close";
    deliverPosted();
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->value().toString(), "yes");
}

TEST_F(DialogTest, DialogsStillOpenWhenTheManagerGoesEndTheirChainsAsClosed) {
    std::optional<DialogOutcome> first, second;
    auto manager = std::make_unique<OverlayDialogManager>(ui);
    auto chainA = awaitDialog(showPlain(*manager, {.tag = QStringLiteral("a")}), &first);
    auto chainB = awaitDialog(showPlain(*manager, {.tag = QStringLiteral("b")}), &second);
    const int entriesWithDialogs = int(rootOverlay->entries().size());
    // Destroying the manager while two dialogs are open must settle both futures, or the chains
    // would wait forever. They end with the error kClosedWithManager instead of an empty result,
    // so a caller can tell this from a user's dismissal.
    manager.reset();
    deliverPosted();
    EXPECT_TRUE(chainA.isReady());
    EXPECT_TRUE(chainB.isReady());
    for (const auto *got : {&first, &second}) {
        ASSERT_TRUE(got->has_value());
        ASSERT_FALSE(got->value().has_value());
        EXPECT_EQ(got->value().error(), OverlayDialogManager::kClosedWithManager);
    }
    EXPECT_EQ(int(rootOverlay->entries().size()), entriesWithDialogs - 2) << "their entries left the overlay";
}

TEST_F(DialogTest, CommonBoxShowsItsTitleAndEscapeClosesIt) {
    showWindow();
    OverlayDialogManager manager(ui);
    const DialogFuture future = msgBoxCommon(
        manager, QStringLiteral("Close"), [] { return new QLabel(QStringLiteral("본문")); },
        [this](OverlayDialogManager::Close close) {
            return QList<QWidget *>{dialogButton(ui, QStringLiteral("OK"), [close] { close(QVariant(true)); })};
        });
    CustomAlertDialog *view = topDialog();
    ASSERT_NE(view, nullptr);
    QStringList texts;
    for (const QLabel *label : view->findChildren<QLabel *>()) texts.append(label->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("닫기")));
    // The OK button is a custom one and is not registered as the submit action, so Return leaves
    // the box open. Escape still closes it, with an empty result and not with the button's true.
    EXPECT_FALSE(view->hasSubmit());
    press(view, Qt::Key_Return);
    EXPECT_TRUE(manager.dialogOpen().value());
    press(view, Qt::Key_Escape);
    EXPECT_FALSE(manager.dialogOpen().value());
    ASSERT_TRUE(future.isReady());
    EXPECT_FALSE(future.outcome()->has_value());
}

TEST_F(DialogTest, ShowingUnderAnOpenTagClosesTheEarlierDialog) {
    OverlayDialogManager manager(ui);
    OverlayDialogManager::Close earlierClose;
    const DialogFuture earlier = showPlain(manager, {.tag = QStringLiteral("t")}, &earlierClose);
    // Remembered before the second show, because afterwards the last entry belongs to the newer
    // dialog.
    QWidget *earlierEntry = rootOverlay->entries().last();
    const DialogFuture newer = showPlain(manager, {.tag = QStringLiteral("t")});
    ASSERT_TRUE(earlier.isReady()) << "the earlier dialog must not outlive its tag";
    EXPECT_FALSE(rootOverlay->contains(earlierEntry));
    // Its close function can no longer take the newer dialog's entry with it.
    earlierClose(QVariant(1));
    EXPECT_TRUE(manager.existing(QStringLiteral("t")));
    // Both dialogs use the back action name "t", so cleaning up the earlier one must not remove
    // the registration that now belongs to the newer one.
    EXPECT_TRUE(backActions.contains(QStringLiteral("t")));
    manager.dismissAll();
    EXPECT_TRUE(newer.isReady());
    EXPECT_FALSE(manager.dialogOpen().value());
}

TEST_F(DialogTest, MaskClickAndBackActionCloseOnlyWhenAsked) {
    showWindow();
    struct Case {
        const char *name;
        DialogShowOptions options;
        bool maskCloses;
        bool backCloses;
    };
    const Case cases[] = {
        {"default", {}, false, false},
        {"clickMaskDismiss", {.clickMaskDismiss = true}, true, false},
        {"backDismiss", {.backDismiss = true}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OverlayDialogManager manager(ui);
        const DialogFuture future = showPlain(manager, c.options);
        QWidget *mask = rootOverlay->entries().last();
        CustomAlertDialog *view = mask->findChild<CustomAlertDialog *>();
        // The click lands in the middle of the dialog, which lies inside the mask. It must not
        // count as a mask click even when clickMaskDismiss is set. The later click at (2, 2) hits
        // the mask's corner, outside the dialog.
        QTest::mouseClick(view, Qt::LeftButton);  // inside never closes
        EXPECT_TRUE(manager.dialogOpen().value());
        QTest::mouseClick(mask, Qt::LeftButton, {}, QPoint(2, 2));
        EXPECT_EQ(!manager.dialogOpen().value(), c.maskCloses);
        // While open, the dialog's interceptor consumes the back action.
        EXPECT_EQ(backActions.dispatch(), !c.maskCloses);
        // By now both the mask click and the back action have been tried. In the default row the
        // back action was consumed yet the dialog stayed open, so the future is not ready; with
        // clickMaskDismiss it was ready before the dispatch, and with backDismiss the dispatch
        // closed it.
        EXPECT_EQ(future.isReady(), c.maskCloses || c.backCloses);
        // The default row leaves its dialog open; without this its entry would still lie in the
        // overlay when the next row looks for its own.
        manager.dismissAll();
        deliverPosted();
    }
}

TEST_F(DialogTest, MobileActionsFlagFollowsItsOption) {
    struct Case {
        const char *stored;
        bool visible;
    };
    // Exactly "N" hides the actions. An empty option and a lowercase "n" both count as visible, so
    // an option that was never stored means shown.
    for (const Case c : {Case{"N", false}, Case{"Y", true}, Case{"", true}, Case{"n", true}}) {
        SCOPED_TRACE(c.stored);
        localOptions.insert(OverlayDialogManager::kShowMobileActions, QString::fromLatin1(c.stored));
        OverlayDialogManager manager(ui);
        manager.loadMobileActionsOverlayVisible();
        EXPECT_EQ(manager.mobileActionsVisible().value(), c.visible);
    }
    OverlayDialogManager manager(ui);
    optionWrites.clear();
    manager.setMobileActionsOverlayVisible(false);
    // The second argument turns off storing: the flag becomes true while the stored option keeps
    // the "N" of the call before, which is why a single write is expected.
    manager.setMobileActionsOverlayVisible(true, false);
    EXPECT_EQ(optionWrites, QStringList{"showMobileActions=N"});
    EXPECT_TRUE(manager.mobileActionsVisible().value());
}

TEST_F(DialogTest, MessageBoxTypesShowTheirButtonsAndKeys) {
    showWindow();
    // What a key press leads to. With `none` the dialog stays open; the other two both close the
    // dialog, and connectionCloses also closes the session's connection once.
    enum class Effect { none, dialogCloses, connectionCloses };
    struct Case {
        const char *type;
        QString link;
        bool portForward;
        QStringList buttons;
        Effect enter;
        Effect escape;
    };
    const QString web = QStringLiteral("https://example.com/help");
    // In these rows Enter works exactly where there is an OK button ("확인") and Escape exactly
    // where there is a Cancel button ("취소"). The Close button ("닫기") and the link button answer to
    // neither key. Enter closes the connection except for types beginning with "custom-" and in a
    // port-forward window, where it just closes the dialog.
    const Case cases[] = {
        // The close confirmation: OK closes the session tab.
        {"info", {}, false, {"취소", "확인"}, Effect::connectionCloses, Effect::dialogCloses},
        {"error", {}, false, {"확인"}, Effect::connectionCloses, Effect::none},
        {"nocancel-error", {}, false, {"확인"}, Effect::connectionCloses, Effect::none},
        {"custom-nook-nocancel-hasclose", {}, false, {"닫기"}, Effect::none, Effect::none},
        {"custom-nook-nocancel-hasclose-error", {}, false, {"닫기"}, Effect::none, Effect::none},
        {"custom-nocancel", web, false, {"점프 링크", "확인"}, Effect::dialogCloses, Effect::none},
        {"custom-nocancel-info", {}, false, {"확인"}, Effect::dialogCloses, Effect::none},
        {"connecting", {}, false, {"취소"}, Effect::none, Effect::dialogCloses},
        {"success", {}, false, {"취소"}, Effect::none, Effect::dialogCloses},
        {"restarting", {}, false, {"확인"}, Effect::connectionCloses, Effect::none},
        {"wait-remote-accept-nook", {}, false, {"취소"}, Effect::none, Effect::dialogCloses},
        {"input-password", {}, false, {"취소", "확인"}, Effect::connectionCloses, Effect::dialogCloses},
        // A port-forward window keeps its session: OK only closes the dialog.
        {"info", {}, true, {"취소", "확인"}, Effect::dialogCloses, Effect::dialogCloses},
    };
    for (const Case &c : cases) {
        // Each key gets its own manager and a freshly shown box, since the first key may already
        // have closed the dialog.
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
            const QString type = QString::fromLatin1(c.type);
            SCOPED_TRACE(type.toStdString() + (c.portForward ? " port-forward" : "") +
                         (key == Qt::Key_Return ? " Enter" : " Escape"));
            ui.portForwardWindow = c.portForward;
            closedConnections = 0;
            OverlayDialogManager manager(ui);
            msgBox(session, type, QStringLiteral("Close"), QStringLiteral("Are you sure to close the connection?"),
                   c.link, manager);
            // The tag is computed from the session, type, title, text and link, so showing the
            // same message twice uses the same tag.
            ASSERT_EQ(manager.tags(),
                      QStringList{msgBoxTag(session, type, QStringLiteral("Close"),
                                            QStringLiteral("Are you sure to close the connection?"), c.link)});
            CustomAlertDialog *view = topDialog();
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(buttonTexts(view), c.buttons);
            press(view, key);
            const Effect want = key == Qt::Key_Return ? c.enter : c.escape;
            EXPECT_EQ(manager.dialogOpen().value(), want == Effect::none);
            EXPECT_EQ(closedConnections, want == Effect::connectionCloses ? 1 : 0);
            manager.dismissAll();
            deliverPosted();
        }
    }
    ui.portForwardWindow = false;
}

TEST_F(DialogTest, MessageBoxTypesPickIconAndColour) {
    struct Case {
        const char *type;
        MsgBoxIcon icon;
        QRgb color;
    };
    // Icon and colour are chosen separately, so a type that matches several words can mix them:
    // "info-error" has the info icon in the error red. "re-input-password" contains
    // "input-password" but still gets the cancel icon and the error colour. A type without a
    // matching icon, such as "connecting", falls back to blue.
    const Case cases[] = {
        {"info", MsgBoxIcon::info, 0xFF2C8CFF},
        {"custom-nook-nocancel-hasclose-info", MsgBoxIcon::info, 0xFF2C8CFF},
        {"on-uac", MsgBoxIcon::shield, 0xFF2C8CFF},
        {"on-foreground-elevated", MsgBoxIcon::shield, 0xFF2C8CFF},
        {"wait-uac", MsgBoxIcon::hourglass, 0xFF2C8CFF},
        {"wait-remote-accept-nook", MsgBoxIcon::hourglass, 0xFF2C8CFF},
        {"success", MsgBoxIcon::success, 0xFF32BEA6},
        {"error", MsgBoxIcon::cancel, 0xFFE04F5F},
        {"re-input-password", MsgBoxIcon::cancel, 0xFFE04F5F},
        {"input-password", MsgBoxIcon::none, 0xFFAD448E},
        {"custom-os-password", MsgBoxIcon::none, 0xFFAD448E},
        // Information wins over the cancel icon, the success colour over the error colour.
        {"info-error", MsgBoxIcon::info, 0xFFE04F5F},
        {"success-error", MsgBoxIcon::success, 0xFF32BEA6},
        {"connecting", MsgBoxIcon::none, 0xFF2C8CFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        const MsgBoxTraits traits = msgBoxTraits(QString::fromLatin1(c.type));
        EXPECT_EQ(traits.icon, c.icon);
        EXPECT_EQ(traits.iconColor, c.color);
        // The icon widget is created without a parent, so the caller owns it. It is null for the
        // types whose icon is `none`, and code that adds it to a layout has to allow for that.
        std::unique_ptr<QWidget> icon(msgboxIcon(QString::fromLatin1(c.type)));
        EXPECT_EQ(icon != nullptr, c.icon != MsgBoxIcon::none);
    }
}

TEST_F(DialogTest, ReconnectCountsDownAndWorksOnce) {
    showWindow();
    OverlayDialogManager manager(ui);
    int reconnects = 0;
    msgBox(session, QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("timeout"), {},
           manager,
           {.reconnect = [&](OverlayDialogManager &, const QUuid &id, bool forceRelay) {
                EXPECT_EQ(id, session);
                EXPECT_FALSE(forceRelay);
                ++reconnects;
            },
            .reconnectTimeout = 4});
    // Reconnect appears here because the title is "Connection Error" and a callback was given. Its
    // countdown starts at the full 4 seconds and is part of the button's text.
    EXPECT_EQ(buttonTexts(topDialog()), (QStringList{"다시 연결 (4s)", "확인"}));
    timers.advance(1000);
    EXPECT_EQ(buttonTexts(topDialog()), (QStringList{"다시 연결 (3s)", "확인"}));
    timers.advance(10000);  // it never presses itself
    EXPECT_EQ(reconnects, 0);
    QTest::mouseClick(button(topDialog(), QStringLiteral("다시 연결")), Qt::LeftButton);
    EXPECT_EQ(reconnects, 1);
    deliverPosted();
    // The button is looked up again after the posted events have run, so the check does not rely
    // on the earlier button surviving a rebuild. The dialog stays open with Reconnect disabled,
    // which keeps a second click from starting another attempt.
    QPushButton *again = button(topDialog(), QStringLiteral("다시 연결"));
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->isEnabled());
    QTest::mouseClick(again, Qt::LeftButton);
    EXPECT_EQ(reconnects, 1);

    // Without a reconnect callback, or under another title, there is no Reconnect.
    msgBox(session, QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("timeout"), {},
           manager);
    // This box has the same session, type, title, text and link as the one before and so the same
    // tag; it takes that dialog's place and does not inherit its Reconnect button.
    EXPECT_EQ(buttonTexts(topDialog()), QStringList{"확인"});
    msgBox(session, QStringLiteral("error"), QStringLiteral("Error"), QStringLiteral("timeout"), {}, manager,
           {.reconnect = [&](OverlayDialogManager &, const QUuid &, bool) { ++reconnects; }});
    EXPECT_EQ(buttonTexts(topDialog()), QStringList{"확인"});
}

TEST_F(DialogTest, SubmitCountDownPressesItselfOneSecondAfterZero) {
    showWindow();
    OverlayDialogManager manager(ui);
    msgBox(session, QStringLiteral("error"), QStringLiteral("Error"), QStringLiteral("bye"), {}, manager,
           {.submitTimeout = 2});
    EXPECT_EQ(buttonTexts(topDialog()), QStringList{"확인 (2s)"});
    // With a timeout of 2 the label goes from 2s through 1s to 0s in two seconds, and zero is
    // still shown for a whole second. The press comes on the third tick, and for an "error" box
    // that means closing the connection.
    timers.advance(2000);
    EXPECT_EQ(buttonTexts(topDialog()), QStringList{"확인 (0s)"});
    EXPECT_EQ(closedConnections, 0);
    timers.advance(1000);
    EXPECT_EQ(closedConnections, 1);
    EXPECT_FALSE(manager.dialogOpen().value());
}

TEST_F(DialogTest, TabStopsEnterFromSubmitting) {
    showWindow();
    OverlayDialogManager manager(ui);
    msgBox(session, QStringLiteral("info"), QStringLiteral("Close"), QStringLiteral("x"), {}, manager);
    // Tab hands the keyboard to moving between the buttons, so Return must no longer trigger OK
    // behind the user's back. Without the Tab, Return on this same "info" box would close the
    // connection.
    press(topDialog(), Qt::Key_Tab);
    press(topDialog(), Qt::Key_Return);
    EXPECT_TRUE(manager.dialogOpen().value());
    EXPECT_EQ(closedConnections, 0);
}

TEST_F(DialogTest, MessageTextIsTranslatedInItsParts) {
    core.translations.insert(QStringLiteral("Failed to connect"), QStringLiteral("연결 실패"));
    core.translations.insert(QStringLiteral("timeout"), QStringLiteral("시간 초과"));
    core.translations.insert(QStringLiteral("wait_tip"), QStringLiteral("기다리세요"));
    core.translations.insert(QStringLiteral("for the peer"), QStringLiteral("상대를"));
    // A text with ": " is split there and each part is looked up on its own, so "Failed to
    // connect: timeout" becomes "연결 실패" and "시간 초과", joined again by ": ". For "wait_tip for the
    // peer" the first word and the rest are looked up separately and joined by a space.
    const std::pair<const char *, const char *> cases[] = {
        {"Failed to connect: timeout", "연결 실패: 시간 초과"},
        {"wait_tip for the peer", "기다리세요 상대를"},
        {"wait_tip", "기다리세요"},  // one word: translated whole
        {"timeout", "시간 초과"},
        {"Failed to connect", "연결 실패"},  // no ": ": whole
    };
    for (const auto &[text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(translateMsgBoxText(ui, QString::fromUtf8(text)), QString::fromUtf8(want));
    }
}

TEST_F(DialogTest, LinksOpenOnlyForWebAddressesAndPeerTextStaysPlain) {
    struct Case {
        const char *link;
        bool opens;
    };
    // The scheme must be http or https, in lowercase and complete. A plain test for the prefix
    // "http" would let "httpx:" through. A refused link returns false and opens nothing.
    const Case cases[] = {
        {"https://example.com/a", true},
        {"http://example.com", true},
        {"httpx://example.com", false},  // begins with "http" but is no web address
        {"HTTP://example.com", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        openedLinks.clear();
        EXPECT_EQ(openWebLink(ui, QString::fromLatin1(c.link)), c.opens);
        EXPECT_EQ(openedLinks.size(), c.opens ? 1 : 0);
    }

    std::unique_ptr<QWidget> plain(createDialogContent(ui, QStringLiteral("<b>hi</b> no link")));
    auto *plainLabel = qobject_cast<QLabel *>(plain.get());
    // Without a link the label uses plain text, so "<b>" is shown as typed. A text with a link
    // needs rich text to be clickable, so there the rest of the message has to be escaped.
    EXPECT_EQ(plainLabel->textFormat(), Qt::PlainText);
    std::unique_ptr<QWidget> linked(
        createDialogContent(ui, QStringLiteral("<img src=x> see https://example.com/doc. now")));
    auto *label = qobject_cast<QLabel *>(linked.get());
    EXPECT_FALSE(label->text().contains(QStringLiteral("<img"))) << "a peer's markup is shown, never run";
    EXPECT_TRUE(label->text().contains(QStringLiteral("&lt;img")));
    openedLinks.clear();
    // The signal is emitted by hand with the full stop that ends the sentence in the message. The
    // handler must drop it, or the opened address would be wrong.
    emit label->linkActivated(QStringLiteral("https://example.com/doc."));
    EXPECT_EQ(openedLinks, QStringList{"https://example.com/doc"});
}

TEST_F(DialogTest, PasswordWidgetFocusesAfterDelayAndTogglesVisibility) {
    showWindow();
    auto *password = new PasswordWidget(ui, {}, window.get());
    password->show();
    // QApplication::focusWidget reports a widget of the active window, so the window has to be
    // activated before the delayed focus can be seen.
    window->activateWindow();
    EXPECT_EQ(password->field()->echoMode(), QLineEdit::Password);
    timers.advance(50);
    EXPECT_EQ(QApplication::focusWidget(), password->field());
    password->visibilityToggle()->trigger();
    EXPECT_EQ(password->field()->echoMode(), QLineEdit::Normal);
    // A disabled password field offers no visibility toggle, so callers must expect a null action
    // here.
    auto *disabled = new PasswordWidget(ui, {.enabled = false}, window.get());
    EXPECT_EQ(disabled->visibilityToggle(), nullptr);
    EXPECT_FALSE(disabled->field()->isEnabled());
}

TEST_F(DialogTest, ToastsLookByTheirTextAndGoAfterTheirTimeout) {
    // Letter case does not matter, and the Korean "성공" counts as well. The bare English word
    // "success" is too short to match.
    const std::pair<const char *, bool> cases[] = {
        {"연결 성공", true}, {"Login Successful", true}, {"SUCCEEDED", true},
        {"success", false},  // only "successful" and "succeeded" count in English
        {"Failed", false},
    };
    for (const auto &[text, success] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(isSuccessToast(QString::fromUtf8(text)), success);
    }
    showWindow();
    QWidget *first = showToast(ui, QStringLiteral("first"));
    QWidget *second = showToast(ui, QStringLiteral("second"), 2500);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(rootOverlay->entries().size(), 2);  // toasts do not replace each other
    // The second toast was given 2500 ms and goes now, while the first, with the default time, is
    // still there. After 500 ms more, 3000 in all, the first has gone too.
    timers.advance(2500);
    EXPECT_EQ(rootOverlay->entries(), QList<QWidget *>{first});
    EXPECT_FALSE(rootOverlay->contains(second));
    timers.advance(500);
    EXPECT_TRUE(rootOverlay->entries().isEmpty());

    // Without an overlay a toast is skipped and null is returned, whereas a dialog reports an
    // error through its future.
    WindowUi bare = ui;
    bare.rootOverlay = nullptr;
    EXPECT_EQ(showToast(bare, QStringLiteral("nowhere")), nullptr);
}

}  // namespace

namespace {

TEST_F(DialogTest, WaitingForImageSitsOnTheSessionsDialogsAndItsCancelOrEscapeCloses) {
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "escape" : "cancel button");
        showWindow();
        DependencyRegistry registry;
        SessionWindowUi window(ui, registry);
        auto dialogs = window.makeDialogs();
        // The tag is the session id without braces plus a fixed ending, so the waiting dialog can
        // be found again for its own session.
        const QString tag = session.toString(QUuid::WithoutBraces) + QStringLiteral("-waiting-for-image");
        int cancelled = 0;
        window.showWaitingForImage(*dialogs, tag, QStringLiteral("success"), QStringLiteral("Successful"),
                                   QStringLiteral("Connected, waiting for image..."), [&] { ++cancelled; });
        ASSERT_TRUE(dialogs->existing(tag));
        CustomAlertDialog *dialog = topDialog();
        ASSERT_NE(dialog, nullptr);
        const auto buttons = dialog->findChildren<QPushButton *>();
        ASSERT_EQ(buttons.size(), 1) << "one button only";
        // Both ways out must run the cancel callback exactly once and free the tag, so each pass
        // of the loop tries one of them on a new dialog.
        if (escape) press(dialog, Qt::Key_Escape);
        else buttons.front()->click();
        EXPECT_EQ(cancelled, 1);
        EXPECT_FALSE(dialogs->existing(tag));
        deliverPosted();
    }
}

}  // namespace

namespace {

TEST_F(DialogTest, SessionToastsComeOneAtATimeRedForErrorsAndCloseOnAClick) {
    showWindow();
    DependencyRegistry registry;
    SessionWindowUi window(ui, registry);
    // Picks out toasts by their object name, so other entries in the overlay do not affect the
    // count.
    const auto toasts = [this] {
        QList<QWidget *> shown;
        for (QWidget *w : rootOverlay->entries())
            if (w->objectName() == QStringLiteral("toast")) shown.append(w);
        return shown;
    };
    window.showToast(QStringLiteral("info"), QStringLiteral("first"), 2000);
    window.showToast(QStringLiteral("error"), QStringLiteral("second"), 2000);
    // The second toast replaces the first although its 2000 ms have not passed. This differs from
    // the free showToast, whose toasts stay side by side.
    ASSERT_EQ(toasts().size(), 1);
    QWidget *shown = toasts().front();
    EXPECT_EQ(qobject_cast<QLabel *>(shown)->text(), QStringLiteral("second"));
    EXPECT_TRUE(shown->styleSheet().contains(QStringLiteral("color: #ff0000")));
    // This toast takes mouse clicks and leaves the overlay at once, while the free showToast makes
    // toasts that let the mouse through.
    QTest::mouseClick(shown, Qt::LeftButton);
    EXPECT_TRUE(toasts().isEmpty());
}

}  // namespace
