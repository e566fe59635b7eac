/*
 * Drives the toolbar as a user would, through clicks, key steps, wheel turns and pointer events,
 * and checks the result in the widgets, the toasts and the journal of calls to the core. The
 * fixture builds a described session, lays a toolbar over a page and waits until its state is
 * initialised; only then does a test act. Time moves only when a test advances the timers, so
 * delays are checked to the millisecond. Posted work runs when a test drains or pumps it, and
 * deferred deletions are flushed by hand wherever a test asks what survived. The last test ends
 * owners in the middle of their waits.
 */
#include "app/desktop/widgets/remote_toolbar.h"
#include "app/desktop/widgets/toolbar_dialogs.h"
#include "app/desktop/widgets/toolbar_menu.h"
#include "platform/core/control.h"
#include "app/models/toolbar/control_actions.h"
#include "app/models/toolbar/custom_scale.h"
#include "app/models/toolbar/resolutions.h"
#include "app/models/toolbar/tests/toolbar_fixture.h"

#include "app/models/session/whiteboard.h"
#include "app/models/toolbar/toolbar_menus.h"
#include "app/desktop/widgets/toolbar_theme.h"
#include "app/utils/ui_timer.h"

#include <QDir>
#include <QEnterEvent>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QSlider>
#include <QTest>
#include <QWidgetAction>
#include <QToolTip>
#include <QWheelEvent>

namespace {

// Holds one page at a time with its image and toolbar. Each call of `toolbarOver` replaces the
// page, which deletes the former page and the toolbar on it, so a reference from an earlier call
// must not be used after the next one. The session is not touched by this and can carry several
// toolbars in turn.
class RemoteToolbarView : public ToolbarFixture {
protected:
    // A page of the window's size with the toolbar over it, started on a described peer.
    RemoteToolbar &toolbarOver(FFI &b, std::shared_ptr<ToolbarState> state = std::make_shared<ToolbarState>()) {
        page = std::make_unique<QWidget>();
        page->resize(1000, 600);
        image = new QWidget(page.get());
        image->setGeometry(page->rect());
        // The page owns the bar as its Qt parent, so nothing deletes it by hand. It is made before
        // the page is shown, while its row may be rebuilt later, which is why one test checks that
        // late buttons are visible too.
        auto *bar = new RemoteToolbar(b, b.id(), std::move(state), &services, timers, page.get());
        bar->watchImage(image);
        page->show();
        // The toolbar reads its state asynchronously, so a test that looked at the row at once
        // could find it unfinished. EXPECT is used because ASSERT returns without a value and does
        // not compile in a function that returns a reference.
        EXPECT_TRUE(pumpUntil([&] { return bar->frame().state().initialised.value(); }));
        return *bar;
    }
    // Sends the enter or leave event straight to the image without moving the pointer. That is
    // enough for the filter `watchImage` installs; the test that needs the real widget under the
    // pointer moves the mouse instead.
    void hover(bool entered) {
        if (entered) {
            QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
            QCoreApplication::sendEvent(image, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(image, &leave);
        }
    }

    // Owns the image and the toolbar through Qt's parent tree. Resetting it ends the toolbar and
    // its menus at once, which the test of interrupted waits uses.
    std::unique_ptr<QWidget> page;
    // Belongs to `page` and is valid only while that page lives. Tests that build their page by
    // hand leave it unset, so `hover` is not for them.
    QWidget *image = nullptr;
};

// Runs the same steps for both pin states. Unpinned, an entered image hides the row once
// `kAutoHideMs` has passed; pinned, the row stays. The handle bar must show in both cases, since
// it is the way back from the collapsed form.
TEST_F(RemoteToolbarView, ExpandedCollapsesOverTheImageUnlessPinned) {
    for (const bool pinned : {false, true}) {
        SCOPED_TRACE(pinned);
        FFI &b = described(peerInfo({{1920, 1080}}));
        auto state = std::make_shared<ToolbarState>();
        // Both values are set before the toolbar exists, so its first row already carries the
        // right button: the key reads "Unpin Toolbar" when pinned and "Pin Toolbar" otherwise.
        state->pinLoaded = true;
        state->pin.setValue(pinned);
        RemoteToolbar &bar = toolbarOver(b, state);
        EXPECT_TRUE(bar.isVisible());
        EXPECT_TRUE(bar.row()->isVisible());
        EXPECT_TRUE(bar.handleBar()->isVisible());
        ToolbarButton *pin = bar.button(pinned ? QStringLiteral("Unpin Toolbar") : QStringLiteral("Pin Toolbar"));
        ASSERT_NE(pin, nullptr);
        EXPECT_TRUE(pin->isVisible()) << "buttons made after the page was shown show too";
        hover(true);
        timers.advance(ToolbarFrame::kAutoHideMs);
        EXPECT_EQ(bar.row()->isVisible(), pinned);
        EXPECT_TRUE(bar.handleBar()->isVisible());
    }
}

// The real pointer: from the image onto the row, where it rests for 6 s, the row stays;
// back on the image for 6 s, it collapses. Only the image's own enter and leave count.
TEST_F(RemoteToolbarView, RestingOnTheRowKeepsItShownAndOnTheImageCollapsesIt) {
    FFI &b = described(peerInfo({{1920, 1080}}));
    RemoteToolbar &bar = toolbarOver(b);
    // Lets pending layout work finish first, because the row's centre is mapped to page
    // coordinates below and has to be its final place.
    drainPosted();
    const QPoint onImage(500, 400);
    QTest::mouseMove(page.get(), onImage);
    drainPosted();
    ASSERT_TRUE(image->underMouse());
    const QPoint onRow = bar.row()->mapTo(page.get(), bar.row()->rect().center());
    QTest::mouseMove(page.get(), onRow);
    drainPosted();
    // Checks the premise of the test: the row lies over the image, so moving onto it must really
    // have taken the pointer off the image. Without this, a row that stays shown would prove
    // nothing.
    ASSERT_FALSE(image->underMouse());
    timers.advance(6000);
    drainPosted();
    EXPECT_TRUE(bar.row()->isVisible()) << "resting on the row is no image hover";
    QTest::mouseMove(page.get(), onImage);
    drainPosted();
    timers.advance(6000);
    drainPosted();
    EXPECT_FALSE(bar.row()->isVisible());
    EXPECT_TRUE(bar.handleBar()->isVisible());
}

// A plain button's tile shows its translated tooltip, the margins around it the key as it
// stands; a button that opens a menu shows the translated one everywhere.
TEST_F(RemoteToolbarView, APlainButtonsMarginsCarryTheUntranslatedKey) {
    FFI &b = described(peerInfo({{1920, 1080}}));
    RemoteToolbar &bar = toolbarOver(b);
    drainPosted();
    // Sends a help request at a point in the button's own coordinates and returns the text Qt then
    // has on show. The centre lies on the tile and (0, 0) in the margin, so two calls on one
    // button tell the two texts apart.
    const auto tipAt = [](ToolbarButton *button, QPoint at) {
        QHelpEvent help(QEvent::ToolTip, at, button->mapToGlobal(at));
        QCoreApplication::sendEvent(button, &help);
        return QToolTip::text();
    };
    ToolbarButton *refresh = bar.button(QStringLiteral("Refresh"));
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(tipAt(refresh, refresh->rect().center()), toolbar::tr(b, QStringLiteral("Refresh")));
    EXPECT_EQ(tipAt(refresh, QPoint(0, 0)), QStringLiteral("Refresh"));
    ToolbarButton *display = bar.button(QStringLiteral("Display Settings"));
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(tipAt(display, QPoint(0, 0)), toolbar::tr(b, QStringLiteral("Display Settings")));
    // The tooltip is global to the application; left open, its text could be read by a later test.
    QToolTip::hideText();
}

// The edge-thickness slider applies every new value: one Right key step gives one call
// with the new width, without waiting for a release. The menu's other items are then
// built anew from the session's state, around the slider the user still holds.
TEST_F(RemoteToolbarView, AKeyStepOnTheEdgeThicknessSliderAppliesTheNewWidth) {
    FFI &b = described(peerInfo({{1920, 1080}}), QStringLiteral("original"));
    // The scroll style and the width of 100 are stored before the toolbar is made, so that the
    // menu finds the edge style chosen and builds the slider with 100 as its start value.
    ASSERT_TRUE(await(b.context().hub->ffiBind().sessionSetScrollStyle(b.sessionId(), QStringLiteral("scrolledge"))));
    ASSERT_TRUE(await(b.context().hub->ffiBind().sessionSetEdgeScrollEdgeThickness(b.sessionId(), 100)));
    RemoteToolbar &bar = toolbarOver(b);
    ToolbarMenu *menu = bar.button(QStringLiteral("Display Settings"))->menu();
    await(menu->rebuild());
    auto *slider = menu->findChild<QSlider *>(QStringLiteral("EdgeThicknessSlider"));
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->value(), 100);
    drainPosted();
    // Empties the journal after the menu has been built, so that the calls counted from here on
    // come from the key steps alone: 101 for the first, 102 for the second.
    core::control::reset();
    QTest::keyClick(slider, Qt::Key_Right);
    ASSERT_TRUE(pumpUntil([&] { return !argsOf("session_set_edge_scroll_edge_thickness").empty(); }));
    drainPosted();
    ASSERT_EQ(argsOf("session_set_edge_scroll_edge_thickness").size(), 1u);
    EXPECT_EQ(argsOf("session_set_edge_scroll_edge_thickness").front()[1], 101);
    EXPECT_EQ(slider->minimum(), 20);
    EXPECT_EQ(slider->maximum(), 150);

    // The view style changes elsewhere; the next step's refresh shows it, and the slider
    // is the one the user holds, in its place, alone.
    const QPointer<QSlider> held(slider);
    // Finds the menu item that holds the slider's row by comparing each item's widget with the
    // slider's parent; -1 when there is none. Asking for at least 1 therefore checks both that the
    // row is there and that an item stands above it.
    const auto rowIndex = [&] {
        const QList<QAction *> items = menu->actions();
        for (qsizetype i = 0; i < items.size(); ++i)
            if (auto *row = qobject_cast<QWidgetAction *>(items[i]); row && row->defaultWidget() == held->parentWidget()) return i;
        return qsizetype(-1);
    };
    // A text that no item carries gives false as well, so expecting true checks that the item
    // exists and that it is ticked.
    const auto checked = [&](const QString &text) {
        for (QAction *a : menu->actions())
            if (a->text() == text) return a->isChecked();
        return false;
    };
    ASSERT_GE(rowIndex(), 1);
    EXPECT_EQ(menu->actions()[rowIndex() - 1]->text(), QStringLiteral("ScrollEdge"));
    EXPECT_TRUE(checked(QStringLiteral("Scale original")));
    // Changes the session behind the menu's back. The open menu still shows the old style until
    // the next slider step makes it rebuild.
    setViewStyle(b, QStringLiteral("custom"));
    int rebuilds = 0;
    QObject::connect(menu, &ToolbarMenu::rebuilt, menu, [&rebuilds] { ++rebuilds; });
    QTest::keyClick(slider, Qt::Key_Right);
    ASSERT_TRUE(pumpUntil([&] { return rebuilds == 1; }));
    // Objects given to `deleteLater` die only when their deferred-delete event is delivered.
    // Flushing those events here makes the check on `held` meaningful: a slider merely marked for
    // deletion would otherwise still look alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(held) << "the slider in the user's hand stays";
    EXPECT_EQ(held->value(), 102);
    // Comparing the whole list rather than looking up one slider also catches a rebuild that adds
    // a second slider beside the held one.
    EXPECT_EQ(menu->findChildren<QSlider *>(QStringLiteral("EdgeThicknessSlider")), QList<QSlider *>{held.data()});
    EXPECT_TRUE(checked(QStringLiteral("Scale custom"))) << "the other items follow the session";
    EXPECT_NE(menu->findChild<QWidget *>(QStringLiteral("CustomScaleRow")), nullptr);
    ASSERT_GE(rowIndex(), 1);
    EXPECT_EQ(menu->actions()[rowIndex() - 1]->text(), QStringLiteral("ScrollEdge")) << "in its place under its style";
    EXPECT_EQ(menu->actions().size(), menu->entries().size()) << "one item per record, none left over";
    // The journal has not been emptied since before the first step, so it holds both calls, the
    // older one in front.
    ASSERT_EQ(argsOf("session_set_edge_scroll_edge_thickness").size(), 2u);
    EXPECT_EQ(argsOf("session_set_edge_scroll_edge_thickness").back()[1], 102);
}

// Direct children come in the order they were made, which for a row built once is also the order
// shown. No whiteboard is registered for the peer here, so its button is absent; another test
// covers it.
TEST_F(RemoteToolbarView, TheRowHoldsTheSessionsButtonsInOrder) {
    FFI &b = described(peerInfo({{1920, 1080}, {1920, 1080}}));
    RemoteToolbar &bar = toolbarOver(b);
    drainPosted();
    QStringList keys;
    for (auto *button : bar.row()->findChildren<ToolbarButton *>(Qt::FindDirectChildrenOnly))
        if (!button->isHidden()) keys << button->tooltipKey();
    EXPECT_EQ(keys, (QStringList{"Pin Toolbar", "Refresh", "Select Monitor", "Control Actions", "Transfer file", "Display Settings",
                                 "Keyboard Settings", "Chat", "Start session recording", "Kalvoryn", "로그 분석", "Close"}));
}

TEST_F(RemoteToolbarView, HiddenTabsShowNothingAndThePinIsStored) {
    FFI &b = described(peerInfo({{1920, 1080}}));
    RemoteToolbar &bar = toolbarOver(b);
    // The same call switches both ways: the first hides the whole toolbar, handle bar included,
    // and the second brings it back.
    await(bar.frame().state().switchHide(hub->ffiBind(), b.sessionId()));
    EXPECT_FALSE(bar.isVisible());
    await(bar.frame().state().switchHide(hub->ffiBind(), b.sessionId()));
    EXPECT_TRUE(bar.isVisible());
    ToolbarButton *pin = bar.button(QStringLiteral("Pin Toolbar"));
    ASSERT_NE(pin, nullptr);
    pin->click();
    // The click stores the pin asynchronously as a small JSON record, so the test polls the
    // option. `value_or` turns an option not yet stored into an empty string, which simply does
    // not match yet.
    ASSERT_TRUE(pumpUntil([&] { return hub->ffiBind().getLocalUiOption(ToolbarState::kPinOption).value_or(QString()) == R"({"pin":true})"; }));
    EXPECT_TRUE(bar.frame().state().pin.value());
}

TEST_F(RemoteToolbarView, TheDisplayMenuIsBuiltOnEveryOpening) {
    FFI &b = described(peerInfo({{1920, 1080}}));
    RemoteToolbar &bar = toolbarOver(b);
    ToolbarButton *display = bar.button(QStringLiteral("Display Settings"));
    ASSERT_NE(display, nullptr);
    ToolbarMenu *menu = display->menu();
    // Awaits the menu's rebuild directly instead of popping it up, so the entries are complete
    // when they are read. The same menu object is rebuilt below after the style has changed, which
    // shows that its entries are read from the session anew and not kept.
    await(menu->rebuild());
    QStringList shown;
    for (QAction *a : menu->actions())
        if (!a->isSeparator()) shown << a->text();
    EXPECT_TRUE(shown.contains(QStringLiteral("Scale adaptive")));
    EXPECT_FALSE(shown.contains(QStringLiteral("ScrollAuto")));
    setViewStyle(b, QStringLiteral("original"));
    await(menu->rebuild());
    shown.clear();
    for (QAction *a : menu->actions()) shown << a->text();
    EXPECT_TRUE(shown.contains(QStringLiteral("ScrollAuto"))) << "the next opening reads the new style";
}

// Closing the display menu drops a scale change still waiting for its 300 ms.
TEST_F(RemoteToolbarView, ClosingTheDisplayMenuDropsAPendingScale) {
    FFI &b = described(peerInfo({{1920, 1080}}), QStringLiteral("custom"));
    RemoteToolbar &bar = toolbarOver(b);
    ToolbarMenu *menu = bar.button(QStringLiteral("Display Settings"))->menu();
    await(menu->rebuild());
    auto *row = menu->findChild<QWidget *>(QStringLiteral("CustomScaleRow"));
    ASSERT_NE(row, nullptr);
    auto *controls = row->findChild<CustomScaleControls *>();
    ASSERT_NE(controls, nullptr);
    // Waits until the scale controls have read their stored value. If the journal were emptied or
    // the scale nudged before that, the late read would get mixed up with the change under test.
    ASSERT_TRUE(pumpUntil([&] { return calls("session_get_ui_option") > 0; }));
    drainPosted();
    core::control::reset();
    controls->nudgeScale(+1);
    // Stops 1 ms short of the delay, so the change is still pending when the menu closes. The
    // further full delay after the closing passes its due time by 299 ms; a change that had not
    // been dropped would have been stored by then.
    timers.advance(CustomScaleControls::kDebounceMs - 1);
    // The menu was built but never popped up, so the signal that a real closing sends is emitted
    // by hand.
    emit menu->aboutToHide();
    timers.advance(CustomScaleControls::kDebounceMs);
    drainPosted();
    EXPECT_TRUE(argsOf("session_set_ui_option").empty());
    controls->nudgeScale(+1);  // a change kept for its 300 ms is applied
    timers.advance(CustomScaleControls::kDebounceMs);
    ASSERT_TRUE(pumpUntil([&] { return !argsOf("session_set_ui_option").empty(); }));
    EXPECT_EQ(argsOf("session_set_ui_option").front()[2], "102");
}


}  // namespace

namespace {

// The buttons that act on the session as a whole.
class SessionButtons : public RemoteToolbarView {
protected:
    // Runs posted work first, so that what a state change has queued is done before the row is
    // read. `isHidden` is true only for a button hidden itself, not for one whose page is hidden,
    // so the answer does not depend on the page being on screen.
    QStringList rowKeys(RemoteToolbar &bar) {
        drainPosted();
        QStringList keys;
        for (auto *button : bar.row()->findChildren<ToolbarButton *>(Qt::FindDirectChildrenOnly))
            if (!button->isHidden()) keys << button->tooltipKey();
        return keys;
    }
    // Looks the button up anew on every press, because a rebuild of the row replaces the buttons
    // and an older pointer may be gone. A missing button ends only this helper; the test is marked
    // failed and goes on. Clicking a disabled button does nothing, which the log analysis test
    // relies on.
    void press(RemoteToolbar &bar, const QString &key) {
        ToolbarButton *button = bar.button(key);
        ASSERT_NE(button, nullptr) << key.toStdString();
        button->click();
        drainPosted();
    }
    // A recorded toast is a string with fields split by '|', and the text is the second one:
    // "a|b|c" gives "b". Before any toast the result is empty, so tests can wait for it to fill.
    QString lastToast() const { return window.toasts.empty() ? QString() : window.toasts.back().section(QLatin1Char('|'), 1, 1); }
};

TEST_F(SessionButtons, RecordingIsOfferedUnlessForbiddenAndNeverHiddenWhileRecording) {
    FFI &b = described(peerInfo({{1920, 1080}}));
    // The permission is withdrawn before the toolbar is made, so the row is built without the
    // button from the start. The recording that begins afterwards must bring it in by a rebuild.
    b.ffiModel().setPermissions({{QStringLiteral("recording"), false}});
    RemoteToolbar &bar = toolbarOver(b);
    EXPECT_FALSE(rowKeys(bar).contains(QStringLiteral("Start session recording")));
    b.recordingModel().updateStatus(true);  // recorded all the same: it can be stopped
    EXPECT_TRUE(rowKeys(bar).contains(QStringLiteral("Stop session recording")));
    press(bar, QStringLiteral("Stop session recording"));
    EXPECT_TRUE(pumpUntil([&] { return calls("session_record_screen") == 1; }));
}

TEST_F(SessionButtons, KalvorynAndFileTransferAnswerWithOneToastInTheirOrder) {
    FFI &b = described(peerInfo({{1920, 1080}}));
    // Each case sets what the peer permits, whether it reports that it can launch, and the one
    // toast expected. The second case refuses the keyboard and lacks launch support at once and
    // expects the message about support, so support is asked before the keyboard permission.
    struct Case {
        std::map<QString, bool> permissions;
        bool launchable;
        QString toast;
    } cases[] = {
        {{{QStringLiteral("file"), false}}, true, toolbar::tr(b, QStringLiteral("No permission of file transfer"))},
        {{{QStringLiteral("keyboard"), false}}, false, QStringLiteral("피원격 PC의 Velto를 Kalvoryn 바로 실행 지원 버전으로 업데이트해주세요.")},
        {{{QStringLiteral("keyboard"), false}}, true, QStringLiteral("Kalvoryn 실행에는 원격 제어 권한이 필요합니다.")},
    };
    for (const Case &c : cases) {
        // The session is shared by all cases, and the new permissions replace the former ones: the
        // file refusal of the first case must no longer hold in the second, or that one would show
        // the wrong toast.
        b.ffiModel().setPermissions(c.permissions);
        b.ffiModel().peerInfo().platformAdditions = nlohmann::ordered_json{{"kalvoryn_launch_v1", c.launchable}};
        RemoteToolbar &bar = toolbarOver(b);
        press(bar, QStringLiteral("Kalvoryn"));
        EXPECT_EQ(lastToast(), c.toast);
    }
    // With nothing refused and the launch support left on by the last case, the press passes every
    // check above and reaches the search for the program. The toast then names the places
    // searched, one per line, so this part needs a machine where neither place holds it.
    b.ffiModel().setPermissions({});
    RemoteToolbar &bar = toolbarOver(b);
    press(bar, QStringLiteral("Kalvoryn"));
    const QStringList lines = lastToast().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4) << lastToast().toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Kalvoryn.exe가 없습니다. 아래 중 한 곳에 두세요."));
    EXPECT_EQ(lines[1], QStringLiteral("· ") + QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tools")) +
                            QStringLiteral("\\"));
    EXPECT_EQ(lines[2], QStringLiteral("· C:\\Program Files\\Velto\\tools\\Kalvoryn.exe"));
    EXPECT_EQ(lines[3], QStringLiteral("(빌드 포함: res\\windows_install_extra\\tools\\Kalvoryn.exe)"));

    // The list of toasts is not emptied between steps, so the count taken here is what shows that
    // the refused transfer adds exactly one.
    const size_t toasts = window.toasts.size();
    b.ffiModel().setPermissions({{QStringLiteral("file"), false}});
    RemoteToolbar &refused = toolbarOver(b);
    press(refused, QStringLiteral("Transfer file"));
    EXPECT_EQ(window.toasts.size(), toasts + 1);
    EXPECT_EQ(lastToast(), toolbar::tr(b, QStringLiteral("No permission of file transfer")));
}

TEST_F(SessionButtons, TheWhiteboardButtonSwitchesThePeersBoardAndCloseAsksTheNoteFirst) {
    FFI &b = described(peerInfo({{1920, 1080}}));
    auto board = std::make_shared<WhiteboardController>(&hub->ffiBind(), WhiteboardClock{&timers, {}});
    // The board is registered under the peer's id before the toolbar is made; the row finds it by
    // that id and places its button just before "Close". Switching the board on changes the
    // button's key to the one for switching it off, so the second lookup uses the other name.
    registry.put(board, b.id());
    RemoteToolbar &bar = toolbarOver(b);
    QStringList keys = rowKeys(bar);
    ASSERT_GE(keys.size(), 2);
    EXPECT_EQ(keys[keys.size() - 2], QStringLiteral("화이트보드"));
    press(bar, QStringLiteral("화이트보드"));
    EXPECT_TRUE(board->enabled.value());
    EXPECT_TRUE(rowKeys(bar).contains(QStringLiteral("화이트보드 끄기")));

    press(bar, QStringLiteral("Close"));
    EXPECT_TRUE(pumpUntil([&] { return window.closed.size() == 1; })) << "no note dialog in this window: the tab closes";
}


TEST_F(SessionButtons, TheVoiceCallShowsItsWaitingButtonOrItsMenuByItsState) {
    // The replies are prepared before the session starts, since the voice call menu asks the core
    // for the sound inputs each time it is built.
    core::control::setReply("main_get_sound_inputs", core::control::Reply::ofValue(nlohmann::json::array({"Mic A", "Mic B"})));
    core::control::setReply("main_audio_support_loopback", core::control::Reply::ofValue(true));
    FFI &b = described(peerInfo({{1920, 1080}}));
    RemoteToolbar &bar = toolbarOver(b);
    // Reduces the row to the voice call's own two keys, so that comparing with a one-item list
    // also proves that the waiting button and the menu button never stand side by side in the
    // states tried here.
    const auto voiceKeys = [&] {
        QStringList found;
        for (const QString &key : rowKeys(bar))
            if (key == QLatin1String("Waiting") || key == QLatin1String("Voice call")) found << key;
        return found;
    };
    EXPECT_TRUE(voiceKeys().isEmpty());
    b.chatModel().onVoiceCallIncoming();
    EXPECT_TRUE(voiceKeys().isEmpty()) << "an incoming call shows no button";
    b.chatModel().onVoiceCallWaiting();
    EXPECT_EQ(voiceKeys(), QStringList{QStringLiteral("Waiting")});
    // Pressing the waiting button gives up the call: the test expects one close call to the core.
    press(bar, QStringLiteral("Waiting"));
    EXPECT_TRUE(pumpUntil([&] { return calls("session_close_voice_call") == 1; }));

    b.chatModel().onVoiceCallStarted();
    ASSERT_EQ(voiceKeys(), QStringList{QStringLiteral("Voice call")});
    ToolbarMenu *menu = bar.button(QStringLiteral("Voice call"))->menu();
    await(menu->rebuild());
    const QString systemSound = toolbar::tr(b, QStringLiteral("System Sound"));
    std::vector<std::string> shown;
    QAction *micB = nullptr;
    QAction *system = nullptr;
    for (QAction *a : menu->actions()) {
        shown.push_back(a->isSeparator() ? "---" : a->text().toStdString());
        if (a->text() == QLatin1String("Mic B")) micB = a;
        if (a->text() == systemSound) {
            system = a;
            EXPECT_TRUE(a->isChecked()) << "an empty stored device reads as the system's sound";
        }
    }
    EXPECT_EQ(shown, (std::vector<std::string>{systemSound.toStdString(), "Mic A", "Mic B", "---",
                                               toolbar::tr(b, QStringLiteral("End call")).toStdString()}));
    ASSERT_NE(micB, nullptr);
    micB->trigger();
    ASSERT_TRUE(pumpUntil([&] { return calls("set_voice_call_input_device") == 1; }));
    ASSERT_NE(system, nullptr);
    // Choosing a device changes the state behind the menu, and a rebuild makes its items anew. The
    // system sound is therefore looked up again by its text instead of through the pointer found
    // earlier.
    await(menu->rebuild());
    for (QAction *a : menu->actions())
        if (a->text() == systemSound) a->trigger();
    ASSERT_TRUE(pumpUntil([&] { return calls("set_voice_call_input_device") == 2; }));
    // Collects just the calls that set the device, in the order made. Both are compared in full,
    // so the second shows that the system sound goes to the core as an empty name and not as its
    // translated label.
    std::vector<nlohmann::json> sets;
    for (const auto &call : core::control::journal())
        if (call.operation == "set_voice_call_input_device") sets.push_back(call.args);
    EXPECT_EQ(sets[0], nlohmann::json::array({false, "Mic B"}));
    EXPECT_EQ(sets[1], nlohmann::json::array({false, ""})) << "the default device is stored as no name";

    b.chatModel().onVoiceCallClosed();
    EXPECT_TRUE(voiceKeys().isEmpty());
}

// Services whose end-of-connection note the user cancels.
class CancelledNote : public ToolbarServices {
public:
    // True means that the user backed out of the note, and the toolbar must then neither close the
    // tab nor end the session.
    QCoro::Task<bool> closeCancelledByNote(FFI &) override { co_return true; }
};

TEST_F(SessionButtons, ACancelledNoteKeepsTheSessionAndFileTransferGoesThroughTheMainWindow) {
    std::vector<std::pair<QString, nlohmann::ordered_json>> mainCalls;
    // The session is built by hand here because the call to the main window has to be in its
    // context before the session is made. Each call is recorded and answered at once with success.
    SessionContext c = viewContext();
    c.callMainWindow = [&](QString method, nlohmann::ordered_json argument) -> QCoro::Task<MainWindowReply> {
        mainCalls.emplace_back(method, argument);
        co_return MainWindowReply{true};
    };
    bundles.push_back(std::make_unique<FFI>(c));
    FFI &b = *bundles.back();
    startOn(b);
    emitEvent(b, peerInfo({{1920, 1080}}));
    ASSERT_TRUE(pumpUntil([&] { return b.ffiModel().peerInfo().isSet.value(); }));
    // Gives the core's answer for the connection token in advance, so the file transfer request
    // can be checked for carrying exactly this token on to the main window.
    core::control::setReply("session_get_conn_token", core::control::Reply::ofValue("token-7"));

    CancelledNote cancelled;
    page = std::make_unique<QWidget>();
    page->resize(1000, 600);
    auto *bar = new RemoteToolbar(b, b.id(), std::make_shared<ToolbarState>(), &cancelled, timers, page.get());
    page->show();
    ASSERT_TRUE(pumpUntil([&] { return bar->frame().state().initialised.value(); }));
    press(*bar, QStringLiteral("Close"));
    // Nothing happens that could be waited for when a closing is cancelled, so the test drains the
    // posted work and then checks that no close was asked for, neither of the window nor of the
    // core.
    drainPosted();
    EXPECT_TRUE(window.closed.empty());
    EXPECT_EQ(calls("session_close"), 0);

    DialogToolbarServices dialogs;
    auto *other = new RemoteToolbar(b, b.id(), std::make_shared<ToolbarState>(), &dialogs, timers, page.get());
    ASSERT_TRUE(pumpUntil([&] { return other->frame().state().initialised.value(); }));
    press(*other, QStringLiteral("Transfer file"));
    // Finds the first "connect" among the recorded calls, as others may be recorded beside it;
    // null until it arrives, which is what the wait below polls. The pointer leads into the list
    // itself, so it is used before further calls can be added.
    const auto connectCall = [&]() -> const nlohmann::ordered_json * {
        for (const auto &[method, argument] : mainCalls)
            if (method == QLatin1String("connect")) return &argument;
        return nullptr;
    };
    ASSERT_TRUE(pumpUntil([&] { return connectCall() != nullptr; }));
    const nlohmann::ordered_json &record = *connectCall();
    // `value` with a default turns a missing field into an empty string or false, so an incomplete
    // record fails the comparison instead of throwing.
    EXPECT_EQ(record.value("id", ""), b.id().toStdString());
    EXPECT_EQ(record.value("isFileTransfer", false), true);
    EXPECT_EQ(record.value("connToken", ""), "token-7");
}

}  // namespace

namespace {

// A chat that records what the toolbar asks of it.
class RecordingChat : public ChatModel {
public:
    void changeCurrentKey(const QString &peerId, int connection) override { keys.emplace_back(peerId, connection); }
    // Keeps the place as it was given; an empty one means that the toolbar had no place on screen
    // to offer.
    void toggleChatOverlay(std::optional<QPointF> at) override { toggles.push_back(at); }
    std::vector<std::pair<QString, int>> keys;
    std::vector<std::optional<QPointF>> toggles;
};

// A log analysis that takes one second of the window's timers, then answers `result`.
class SlowAnalysis : public ToolbarServices {
public:
    explicit SlowAnalysis(UiTimers &t) : timers(t) {}
    // Counts the run when it starts, not when it ends, so a second start during the wait shows at
    // once. `result` is read only after the second has passed, so it can be set at any time before
    // then.
    QCoro::Task<std::expected<void, QString>> showRemoteLogAnalysis(FFI &) override {
        ++runs;
        co_await delay(timers, 1000);
        co_return result;
    }
    UiTimers &timers;
    int runs = 0;
    // Success unless a test puts an error in, as a default `expected<void, …>` holds no error.
    std::expected<void, QString> result;
};

class ToolbarRowParts : public SessionButtons {
protected:
    // The maker has to be in place before the session is made, because `described` creates the
    // session and with it the chat. The session owns the chat; `chat` merely points at it and is
    // valid as long as that session lives.
    FFI &withChat(const nlohmann::json &info) {
        tweakContext = [this](SessionContext &c) {
            c.makers.chat = [this](FfiRef) {
                auto made = std::make_unique<RecordingChat>();
                chat = made.get();
                return made;
            };
        };
        return described(info);
    }
    RecordingChat *chat = nullptr;
};

TEST_F(ToolbarRowParts, MonitorsStandInTheRowOrInAMenuUnderTheirMap) {
    FFI &b = described(peerInfo({{1920, 1080}, {1920, 1080}}));
    RemoteToolbar &menuForm = toolbarOver(b);
    ToolbarButton *select = menuForm.button(QStringLiteral("Select Monitor"));
    ASSERT_NE(select, nullptr);
    // The button is the tile plus one margin on either side, hence twice `kMarginH` beside the
    // map's 94.
    EXPECT_EQ(select->width(), 94 + 2 * ToolbarTheme::kMarginH) << "as wide as the map of the displays";
    EXPECT_EQ(menuForm.button(QStringLiteral("monitor 0")), nullptr);

    // The option is stored before the second toolbar is made, which then reads it while building.
    // Making that toolbar also deletes the first, so `menuForm` is not touched again.
    ASSERT_TRUE(await(hub->ffiBind().mainSetUserDefaultOption(QStringLiteral("show_monitors_toolbar"), QStringLiteral("Y"))));
    RemoteToolbar &inline_ = toolbarOver(b);
    EXPECT_EQ(inline_.button(QStringLiteral("Select Monitor")), nullptr);
    QStringList monitors;
    for (const QString &key : rowKeys(inline_))
        if (key.startsWith(QLatin1String("monitor "))) monitors << key;
    EXPECT_EQ(monitors, (QStringList{QStringLiteral("monitor 0"), QStringLiteral("monitor 1")})) << "no \"all\" without several UI sessions";
    EXPECT_TRUE(inline_.button(QStringLiteral("monitor 1"))->toolTip().isEmpty());
    core::control::reset();
    press(inline_, QStringLiteral("monitor 1"));
    ASSERT_TRUE(pumpUntil([&] { return calls("session_switch_display") == 1; }));
    EXPECT_EQ(b.ffiModel().peerInfo().currentDisplay, 1);
    EXPECT_EQ(pointerResends(), 0) << "a button of the row re-sends no pointer position";
    // The first press has made display 1 the current one, so this one has nothing to switch. The
    // count must stay at 1, after posted work has had its chance to add another call.
    press(inline_, QStringLiteral("monitor 1"));
    drainPosted();
    EXPECT_EQ(calls("session_switch_display"), 1) << "the display already shown";
}

TEST_F(ToolbarRowParts, TheLogAnalysisRunsOnceWhileItOpensAndTellsWhyItFailed) {
    FFI &b = described(peerInfo({{1920, 1080}}));
    // The page is made by hand here because `toolbarOver` always passes the fixture's own
    // services, and this test needs the slow ones.
    SlowAnalysis analysis(timers);
    page = std::make_unique<QWidget>();
    page->resize(1000, 600);
    auto *bar = new RemoteToolbar(b, b.id(), std::make_shared<ToolbarState>(), &analysis, timers, page.get());
    page->show();
    ASSERT_TRUE(pumpUntil([&] { return bar->frame().state().initialised.value(); }));
    ASSERT_NE(bar->button(QStringLiteral("로그 분석")), nullptr);
    press(*bar, QStringLiteral("로그 분석"));
    EXPECT_FALSE(bar->button(QStringLiteral("로그 분석"))->isEnabled());
    // The button is disabled while the first analysis opens, so this click has no effect and the
    // run count stays at 1.
    press(*bar, QStringLiteral("로그 분석"));
    EXPECT_EQ(analysis.runs, 1);
    timers.advance(1000);
    drainPosted();
    EXPECT_TRUE(bar->button(QStringLiteral("로그 분석"))->isEnabled());

    // The error carries an "Exception: " prefix, and the toast expected below is the same text
    // without it. The button must come back after a failure just as after a success, or the user
    // could not try again.
    analysis.result = std::unexpected(QStringLiteral("Exception: 데스크톱 원격 창에서 분석을 실행해주세요."));
    press(*bar, QStringLiteral("로그 분석"));
    timers.advance(1000);
    drainPosted();
    EXPECT_EQ(analysis.runs, 2);
    EXPECT_EQ(lastToast(), QStringLiteral("데스크톱 원격 창에서 분석을 실행해주세요."));
    EXPECT_TRUE(bar->button(QStringLiteral("로그 분석"))->isEnabled());
}

// The analyses belong to the tab page of a desktop remote window; a window without one
// says where to run the analysis.
TEST_F(ToolbarRowParts, TheLogAnalysisOutsideADesktopRemoteWindowSaysWhereToRunIt) {
    FFI &b = described(peerInfo({{1920, 1080}}));
    DialogToolbarServices dialogs;
    page = std::make_unique<QWidget>();
    page->resize(1000, 600);
    auto *bar = new RemoteToolbar(b, b.id(), std::make_shared<ToolbarState>(), &dialogs, timers, page.get());
    page->show();
    ASSERT_TRUE(pumpUntil([&] { return bar->frame().state().initialised.value(); }));
    ASSERT_NE(bar->button(QStringLiteral("로그 분석")), nullptr);
    press(*bar, QStringLiteral("로그 분석"));
    drainPosted();
    // The answer goes through the session's asynchronous services, so the text is compared only
    // once a toast has come; comparing at once could read an empty one.
    ASSERT_TRUE(pumpUntil([&] { return !lastToast().isEmpty(); }));
    EXPECT_EQ(lastToast(), QStringLiteral("데스크톱 원격 창에서 분석을 실행해주세요."));
}

TEST_F(ToolbarRowParts, TextChatOpensThePeersConversationBelowTheButton) {
    FFI &b = withChat(peerInfo({{1920, 1080}}));
    ASSERT_NE(chat, nullptr);
    RemoteToolbar &bar = toolbarOver(b);
    ToolbarButton *button = bar.button(QStringLiteral("Chat"));
    ASSERT_NE(button, nullptr);
    await(button->menu()->rebuild());
    const MenuEntries &entries = button->menu()->entries();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].text, toolbar::tr(b, QStringLiteral("Text chat")));
    // Runs the entry's action directly instead of through a click in an open menu, so awaiting it
    // ends when the action is done.
    await(activateEntry(entries[0], &b));
    ASSERT_EQ(chat->keys.size(), 1u);
    EXPECT_EQ(chat->keys[0], std::make_pair(b.id(), ChatModel::clientModeID));
    ASSERT_EQ(chat->toggles.size(), 1u);
    ASSERT_TRUE(chat->toggles[0]);
    // The place is in the coordinates of the button's window, 12 pixels below the button's top
    // left corner: a button at (400, 5) in the window would give (400, 17).
    EXPECT_EQ(*chat->toggles[0], QPointF(button->mapTo(button->window(), QPoint(0, 12))));

    page->hide();  // not laid out on screen: no place to open at
    await(activateEntry(entries[0], &b));
    ASSERT_EQ(chat->toggles.size(), 2u);
    EXPECT_FALSE(chat->toggles[1]);
}

}  // namespace

namespace {

TEST_F(RemoteToolbarView, ARowWiderThanThePageScrollsSidewaysUnderTheWheel) {
    FFI &b = described(peerInfo({{1920, 1080}}));
    RemoteToolbar &bar = toolbarOver(b);
    drainPosted();
    // Taken before the page shrinks, as the natural width that the row must keep: it is cut off by
    // the narrow page, not squeezed into it.
    const int full = bar.row()->sizeHint().width();
    page->resize(300, 600);
    drainPosted();
    ASSERT_GT(full, 300);
    EXPECT_EQ(bar.row()->x(), 0) << "the first buttons show";
    EXPECT_EQ(bar.row()->width(), full);
    // One notch of 120 moves the row by 30 pixels, down to the left and up to the right. With a
    // row of 500 on the page of 300, the first notch gives x = -30, a hundred more stop at -200,
    // and one notch back gives -170. That it moves back at once shows that the turns beyond the
    // end are not saved up.
    const auto wheel = [&](int dy) {
        QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(bar.row(), &event);
    };
    wheel(-120);
    EXPECT_EQ(bar.row()->x(), -30);
    for (int i = 0; i < 100; ++i) wheel(-120);
    EXPECT_EQ(bar.row()->x(), 300 - full) << "no further than its end";
    wheel(120);
    EXPECT_EQ(bar.row()->x(), 330 - full);
    // Once the row fits again, the scroll offset must no longer count: a row of 500 on a page of
    // 1000 stands at 250.
    page->resize(1000, 600);
    drainPosted();
    EXPECT_EQ(bar.row()->x(), (1000 - full) / 2) << "centred again once it fits";
}

}  // namespace

namespace {

TEST_F(SessionButtons, ALongSoundInputNameIsCutInTheMenuAndChosenWhole) {
    // 140 characters, too long for the menu's 250 pixels in any usual font, so the text has to be
    // shortened.
    const std::string longName = "USB Audio Interface " + std::string(120, 'x');
    core::control::setReply("main_get_sound_inputs", core::control::Reply::ofValue(nlohmann::json::array({longName})));
    FFI &b = described(peerInfo({{1920, 1080}}));
    RemoteToolbar &bar = toolbarOver(b);
    b.chatModel().onVoiceCallStarted();
    drainPosted();
    ToolbarMenu *menu = bar.button(QStringLiteral("Voice call"))->menu();
    await(menu->rebuild());
    QAction *device = nullptr;
    for (QAction *a : menu->actions())
        if (a->text().startsWith(QLatin1String("USB Audio"))) device = a;
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->text().endsWith(QChar(0x2026)));
    // Measured with the menu's own font and with the ellipsis included, so the limit holds for the
    // text as drawn.
    EXPECT_LE(menu->fontMetrics().horizontalAdvance(device->text()), 250);
    device->trigger();
    ASSERT_TRUE(pumpUntil([&] { return calls("set_voice_call_input_device") == 1; }));
    // The last argument must be the name as the core gave it. Sending the shortened label would
    // name a device that does not exist.
    EXPECT_EQ(argsOf("set_voice_call_input_device").front().back(), longName);
}

}  // namespace

namespace {

TEST_F(RemoteToolbarView, TheHandleBarFollowsItsDragAndStoresWhereItWasDropped) {
    FFI &b = described(peerInfo({{1920, 1080}}));
    RemoteToolbar &bar = toolbarOver(b);
    drainPosted();
    QWidget *handle = bar.handleBar();
    auto *grip = handle->findChild<QLabel *>();
    ASSERT_NE(grip, nullptr);
    const int start = handle->x();
    EXPECT_EQ(start, (1000 - handle->width()) / 2) << "in the middle";
    // Only the global position changes between the events while the local one stays at (5, 5). The
    // bar moves along under the pointer, so the distance dragged has to come from global
    // coordinates: from 500 to 600 moves it by 100.
    const auto send = [&](QEvent::Type type, int globalX, Qt::MouseButtons held) {
        QMouseEvent event(type, QPointF(5, 5), QPointF(5, 5), QPointF(globalX, 5), Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(grip, &event);
    };
    send(QEvent::MouseButtonPress, 500, Qt::LeftButton);
    send(QEvent::MouseMove, 600, Qt::LeftButton);
    EXPECT_TRUE(handle->isVisible()) << "the bar itself is the dragged copy";
    EXPECT_EQ(handle->x(), start + 100);
    EXPECT_FALSE(bar.frame().state().collapse.value());
    // The pointer is 4500 pixels from where it was pressed, but the bar stops where its right side
    // meets the page's: x is 1000 less its own width.
    send(QEvent::MouseButtonRelease, 5000, Qt::NoButton);  // far beyond the right edge
    ASSERT_TRUE(pumpUntil([&] { return !bar.frame().dragging().value(); }));
    EXPECT_EQ(handle->x(), 1000 - handle->width()) << "the right limit, not beyond";
    ASSERT_FALSE(argsOf("session_peer_option").empty());
    EXPECT_EQ(argsOf("session_peer_option").back()[1], "remote-menubar-drag-x");
    // The place is stored relative to the page, not in pixels: the right limit is "1" whatever the
    // page's width, so the stored value still fits when the page has another size.
    EXPECT_EQ(argsOf("session_peer_option").back()[2], "1");
}

}  // namespace

namespace {

TEST_F(RemoteToolbarView, AnEntrysHelpTextShowsAfter400msOfHovering) {
    FFI &b = described(peerInfo({{1920, 1080}}));
    MenuEntries entries{checkboxEntry(QStringLiteral("Privacy mode"), false, [](bool) -> QCoro::Task<> { co_return; },
                                      QStringLiteral("privacy help")),
                        buttonEntry(QStringLiteral("Plain"), []() -> QCoro::Task<> { co_return; })};
    // The builder returns a copy of the same entries each time, so their order is fixed and the
    // actions can be taken by position: 0 has a help text, 1 has none.
    ToolbarMenu menu(b, timers, [entries]() -> QCoro::Task<MenuEntries> { co_return entries; });
    await(menu.rebuild());
    menu.popup(QPoint(100, 100));
    drainPosted();
    QAction *privacy = menu.actions().value(0);
    QAction *plain = menu.actions().value(1);
    ASSERT_TRUE(privacy && plain);
    menu.setActiveAction(privacy);
    // One millisecond short of the delay nothing may show, and the next one brings the text.
    // Together the two checks pin the delay exactly.
    timers.advance(ToolbarTheme::kTooltipDelayMs - 1);
    EXPECT_TRUE(menu.shownTooltip().isEmpty());
    timers.advance(1);
    EXPECT_EQ(menu.shownTooltip(), QStringLiteral("privacy help"));
    // Moving on to an entry without help must take the shown text away, even after another full
    // delay.
    menu.setActiveAction(plain);
    timers.advance(ToolbarTheme::kTooltipDelayMs);
    EXPECT_TRUE(menu.shownTooltip().isEmpty()) << "an entry without help shows none";
    menu.close();
}

}  // namespace

namespace {

// A rebuild of the row while a menu is open (a recording that starts) keeps that menu
// and its button; the other buttons are made anew.
TEST_F(RemoteToolbarView, AnOpenMenuStaysOpenWhenTheRowIsRebuilt) {
    FFI &b = described(peerInfo({{1920, 1080}}));
    RemoteToolbar &bar = toolbarOver(b);
    ToolbarButton *control = bar.button(QStringLiteral("Control Actions"));
    ASSERT_NE(control, nullptr);
    // A guarded pointer, because this button is expected to die in the rebuild; it turns null then
    // and can be tested without reading freed memory. The button of the open menu is compared by
    // its plain address, as it must survive.
    const QPointer<ToolbarButton> refresh(bar.button(QStringLiteral("Refresh")));
    control->click();
    ToolbarMenu *menu = control->menu();
    // The menu opens asynchronously, as its entries are built first, so the test waits until it is
    // both visible and filled before it rebuilds the row around it.
    ASSERT_TRUE(pumpUntil([&] { return menu->isVisible() && !menu->actions().isEmpty(); }));
    const QPointer<ToolbarMenu> kept(menu);
    emit b.recordingModel().changed();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(menu->isVisible()) << "the open menu stays open";
    EXPECT_EQ(bar.button(QStringLiteral("Control Actions")), control);
    EXPECT_FALSE(refresh) << "the others were made anew";
    QStringList keys;  // in the row's order
    // Reads the order from the layout, because the kept button is older than the ones made around
    // it and the order of children would not tell its place. Items that are not toolbar buttons
    // are passed over. With one display, pin and refresh come first, so "Control Actions" has
    // index 2.
    for (int i = 0; i < bar.row()->layout()->count(); ++i)
        if (auto *button = qobject_cast<ToolbarButton *>(bar.row()->layout()->itemAt(i)->widget())) keys << button->tooltipKey();
    EXPECT_EQ(keys.indexOf(QStringLiteral("Control Actions")), 2) << "in its place: " << keys.join(u',').toStdString();
    menu->close();
    // The same rebuild with the menu closed: nothing holds the old button any longer, so it goes
    // and takes its menu with it.
    emit b.recordingModel().changed();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(kept) << "a closed menu goes with its row";
}

// A host that tells the window's screen only when the test moves the clock on.
constexpr int kHostAnswerMs = 50;

// A free function whose arguments live in the coroutine's own frame: `method` is taken by value so
// that it outlasts the caller. Questions other than the window's are answered at once; the
// window's waits for the clock, and a wait that reports false becomes a reply that is not ok.
QCoro::Task<MainWindowReply> hostAnswerLater(UiTimers &timers, QString method) {
    if (method != QLatin1String("get_window_info")) co_return MainWindowReply{.ok = true, .result = nullptr, .error = {}};
    if (!co_await delay(timers, kHostAnswerMs)) co_return MainWindowReply{.ok = false, .result = nullptr, .error = {}};
    // A screen of 2560 by 1440 whose top 25 pixels are taken, leaving 1415 in height. The reply
    // carries it as JSON text, hence the `dump` below.
    const nlohmann::ordered_json screen{{"frame", {{"x", 0}, {"y", 0}, {"w", 2560}, {"h", 1440}}},
                                        {"visibleFrame", {{"x", 0}, {"y", 25}, {"w", 2560}, {"h", 1415}}},
                                        {"scaleFactor", 1.0}};
    co_return MainWindowReply{.ok = true, .result = screen.dump(), .error = {}};
}

QCoro::Task<std::optional<QRectF>> frameLater(UiTimers &timers) {
    if (!co_await delay(timers, kHostAnswerMs)) co_return std::nullopt;
    co_return QRectF(100, 100, 1600, 900);
}

// The window's services as the host answers them: the window's frame comes later.
class SlowServices : public ToolbarServices {
public:
    explicit SlowServices(UiTimers &timers) : m_timers(timers) {}
    // Not a coroutine itself: it hands the timers to a free one, so the waiting task holds no
    // pointer to these services and can go on after they have been deleted. The cases below delete
    // them in just that moment.
    QCoro::Task<std::optional<QRectF>> windowFrame(FFI &) override { return frameLater(m_timers); }
    int remoteTabCount(FFI &) const override { return 1; }

private:
    UiTimers &m_timers;
};

// Every operation that waits on the core, the host or a timer and touches its owner
// afterwards, with that owner ended during the wait: the operation ends without effect
// and reads nothing freed (the sanitizer pass sees any read after free).
TEST_F(RemoteToolbarView, EachWaitOutlivesTheOwnerThatEndsDuringIt) {
    tweakContext = [this](SessionContext &c) {
        // The lambda only passes the call on and is no coroutine, so its captures are not needed
        // once it has returned. A coroutine lambda would read them after the wait, when the
        // session that held the lambda may be gone.
        c.callMainWindow = [&timers = timers](QString method, nlohmann::ordered_json) { return hostAnswerLater(timers, std::move(method)); };
    };
    const auto deferredDeletes = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); };
    // The two texts only name the case in a failure's trace. `run` starts the operation, ends its
    // owner during the wait, and then lets the wait finish.
    struct Case {
        const char *operation;
        const char *ownerEnded;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"the Display Settings menu's builder", "its menu, deleted by a rebuild of the row",
         [&] {
             FFI &b = described(peerInfo({{1920, 1080}}));
             RemoteToolbar &bar = toolbarOver(b);
             QPointer<ToolbarMenu> menu = bar.button(QStringLiteral("Display Settings"))->menu();
             // Kept as a task and not awaited: it runs up to its first wait and stays there, so
             // the menu can be deleted while its builder is still under way.
             auto building = menu->rebuild();  // waits for the host's screen
             emit b.recordingModel().changed();
             deferredDeletes();
             ASSERT_FALSE(menu) << "the row's rebuild took the menu";
             timers.advance(kHostAnswerMs);
             EXPECT_TRUE(finish(std::move(building)));
         }},
        {"the edge-scroll width slider", "its menu, gone with the toolbar",
         [&] {
             FFI &b = described(peerInfo({{1920, 1080}}), QStringLiteral("original"));
             setScrollStyle(b, QStringLiteral("scrolledge"));
             RemoteToolbar &bar = toolbarOver(b);
             ToolbarMenu *menu = bar.button(QStringLiteral("Display Settings"))->menu();
             auto building = menu->rebuild();
             timers.advance(kHostAnswerMs);
             ASSERT_TRUE(finish(std::move(building)));
             auto *slider = menu->findChild<QSlider *>();
             ASSERT_NE(slider, nullptr);
             slider->setValue(150);  // the width goes to the core
             // Deletes the toolbar, its menu and the slider while the core's answer is still
             // outstanding. `menu` and `slider` are not used after this; the result is read from
             // the session, which lives on.
             page.reset();
             ASSERT_TRUE(pumpUntil([&] { return canvasOf(b).edgeScrollEdgeThickness() == 150; }))
                 << "the session still takes the width";
         }},
        {"\"Adjust Window\"", "the screen adjustor, gone with its toolbar",
         [&] {
             FFI &b = described(peerInfo({{1920, 1080}}), QStringLiteral("original"));
             auto services = std::make_unique<SlowServices>(timers);
             auto adjustor = std::make_shared<ScreenAdjustor>(b, *services);
             auto adjusting = adjustor->doAdjustWindow({});  // waits for the host's screen
             // The adjustor goes before the services it was built on. Three answers' time, 150 ms,
             // then lets several waits in a row come due, so that each later step of the operation
             // meets the missing owner.
             adjustor.reset();
             services.reset();
             timers.advance(kHostAnswerMs * 3);
             EXPECT_TRUE(finish(std::move(adjusting)));
         }},
        {"a resolution change's check 3 s later", "the toolbar's services and adjustor",
         [&] {
             FFI &b = described(peerInfo({{1920, 1080}}), QStringLiteral("original"));
             auto services = std::make_unique<SlowServices>(timers);
             auto adjustor = std::make_shared<ScreenAdjustor>(b, *services);
             // The count taken before the change tells when the 3 s check has been set. Ending the
             // owners earlier would test the change itself and not the check that follows it.
             const int before = timers.activeCount();
             auto changing = changeResolution(b, adjustor, 1920, 1080);
             ASSERT_TRUE(pumpUntil([&] { return timers.activeCount() > before; })) << "the 3 s check waits";
             adjustor.reset();
             services.reset();
             timers.advance(ScreenAdjustor::kCheckDelayMs + kHostAnswerMs * 3);
             EXPECT_TRUE(finish(std::move(changing)));
         }},
        {"the refreshes after Ctrl+Alt+Del", "the session, closed during the first refresh",
         [&] {
             FFI &b = described(peerInfo({{1920, 1080}}));
             auto refreshing = refreshAfterSecureDesktopSwitch(b);  // the first refresh waits on the core
             // The list owns the sessions, so removing the entry with this address destroys the
             // session under the running refresh. `b` must not be used from here on.
             std::erase_if(bundles, [&](const auto &held) { return held.get() == &b; });
             EXPECT_TRUE(finish(std::move(refreshing)));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.operation) + ", " + c.ownerEnded);
        // A failed ASSERT inside a case returns from its lambda only, so the cleanup below and the
        // remaining cases still run.
        c.run();
        // The page goes first, since its toolbar was built on a session, and the sessions after
        // it. Posted work and deferred deletions then run, so that anything still reaching for
        // either is caught in this case and not in the next. A case that has already ended its own
        // page or session loses nothing by this.
        page.reset();
        bundles.clear();
        drainPosted();
        deferredDeletes();
    }
}

}  // namespace
