// The main window's home page as App's start-up builds it over the core stand-in and the
// local account server: the connection page's ID field, suggestions and connect, the
// remote-support switch, the help cards, the one-time password and the links.
#include "app/common/connect.h"
#include "app/common/translation.h"
#include "app/common/views/toast.h"
#include "app/desktop/home/host_password.h"
#include "app/desktop/home/online_status_widget.h"
#include "app/models/session/server_model.h"
#include "app/desktop/pages/connection_page.h"
#include "app/common/platform.h"
#include "app/desktop/pages/desktop_home_page.h"
#include "app/common/tabs/desktop_tab_controller.h"
#include "app/desktop/views/material_mod_popup_menu.h"
#include "app/models/state_model.h"
#include "app/startup/window_context.h"
#include "app/test_support/core_journal.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/main_window_account.h"
#include "app/test_support/startup_harness.h"
#include "platform/core/control.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using core::control::Reply;

// Held without blanks, as the core keeps it. The page shows it as "555 666 777", and the test of
// connecting to oneself enters it both ways.
const QString kOwnId = QStringLiteral("555666777");
const QString kUser = QStringLiteral("demo");
// Goes into the account server's user through scenario() and into the login form through logIn(),
// so both sides change together.
const QString kPassword = QStringLiteral("pw-home-2207");

// Six recent sessions, the i-th on a host named "h" and i times "x", so that typing k
// x's matches 7 - k of them.
json coreState() {
    json recent = json::array();
    json peers = json::object();
    for (int i = 1; i <= 6; ++i) {
        // Gives the nine-digit IDs 100000001 to 100000006. The tests name some of them by value,
        // such as 100000003, so the numbering must stay.
        const std::string id = "10000000" + std::to_string(i);
        recent.push_back(id);
        // The first peer alone has the user name Kim, so that typing KIM finds one. No text here
        // but the host name may contain an x, or the counts by typed x's would be off.
        peers[id]["info"] = {{"username", i == 1 ? "Kim" : "user"}, {"hostname", "h" + std::string(i, 'x')}, {"platform", "Mac OS"}};
    }
    // The alias goes to the first peer alone. Its ID, user name and host name "hx" do not contain
    // "office", so a match on that word shows that aliases are searched.
    peers["100000001"]["options"]["alias"] = "Office";
    return {{"local", {{"user-experience-prompt-completed", "1"}}},
            // The device's ID, as the core keeps it from the service.
            {"service-config", {{"config", {{"id", kOwnId.toStdString()}}}}},
            {"recent", recent},
            {"peers", peers}};
}

// The name is spelled out here and has to equal kUser, or logIn() enters an account the server
// does not know.
json scenario() { return {{"users", json::array({{{"name", "demo"}, {"password", kPassword.toStdString()}, {"user_pkid", "7"}}})}}; }

class HomeWindow : public ::testing::Test {
protected:
    // Returns null when the window or its home page does not come up, so a test asserts on the
    // result before it touches home or page. It may be called again within one test; root, home
    // and page then belong to the new window.
    QWidget *start() {
        root = harness.start({}).root;
        if (!root) return nullptr;
        // A second start must not keep the former window's page: if the search below found
        // nothing, the null check would pass on a stale pointer.
        home = nullptr;
        for (QWidget *w : root->findChildren<QWidget *>())
            if (auto *found = dynamic_cast<DesktopHomePage *>(w)) home = found;
        if (!home) return nullptr;
        page = home->connectionPage();
        // Addresses land in the list instead of a browser. The list is not cleared by another
        // start(), so a test that starts twice would see both windows' addresses.
        harness.context()->ui.openUrl = [this](const QUrl &url) { opened.append(url.toString()); };
        // The first refresh reads the service's state.
        EXPECT_TRUE(pumpUntil([&] { return home->serviceStateLoaded() && !home->refreshing(); }));
        return root;
    }
    // Moves the fake clock by one refresh interval, which sets off the page's own refresh, then
    // pumps events until its asynchronous part has finished. A reply changed before this call is
    // therefore visible in the page after it.
    void refreshOnce() {
        timers.advance(DesktopHomePage::kRefreshMs);
        ASSERT_TRUE(pumpUntil([&] { return !home->refreshing(); }));
    }
    void logIn() { ASSERT_TRUE(MainWindowAccount::logInThroughHomePage(root, kUser, kPassword)); }
    // Sends real key events, so the page sees the text grow character by character as from a user.
    // Backspace on the selected text empties the field first; that is what makes type(QString())
    // leave an empty field, where typing nothing over a selection would change nothing.
    void type(const QString &text) {
        QLineEdit *field = page->remoteIdField();
        field->setFocus(Qt::MouseFocusReason);
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    // Compares the whole text, not a part of it. isVisibleTo(root) asks whether the label would
    // show if the window did, so the answer does not depend on the window itself being on screen.
    bool toastShows(const QString &text) const {
        for (QLabel *label : root->findChildren<QLabel *>())
            if (label->text() == text && label->isVisibleTo(root)) return true;
        return false;
    }

    StartupHarness harness;
    // Asked for while the fixture is being built, so the fake clock is in place before start()
    // creates the window and its timers.
    FakeUiTimers &timers = harness.useFakeTimers();
    MainWindowAccount account{scenario(), coreState()};
    // The window and its pages are not owned here; these pointers hold until the next start() or
    // the end of the harness.
    QWidget *root = nullptr;
    DesktopHomePage *home = nullptr;
    ConnectionPage *page = nullptr;
    QStringList opened;
};

TEST_F(HomeWindow, LoggedOutTheIdCardIsInertAndALoginEnablesItInPlace) {
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(home->serverModel()->serverId.value(), QStringLiteral("555 666 777"));
    EXPECT_FALSE(page->remoteIdField()->isEnabled()) << "logged out: the field cannot be edited";
    EXPECT_FALSE(page->connectButton()->isEnabled());
    EXPECT_FALSE(page->moreButton()->isEnabled());
    logIn();
    // The page pointer was taken before the login and is not looked up again, so these checks also
    // demand that the same widgets are enabled rather than built anew.
    EXPECT_TRUE(page->remoteIdField()->isEnabled());
    EXPECT_TRUE(page->connectButton()->isEnabled());
    EXPECT_TRUE(page->moreButton()->isEnabled());
}

TEST_F(HomeWindow, SuggestionsMatchIdsAndNamesAndTheListGrowsWithThem) {
    ASSERT_NE(start(), nullptr);
    logIn();
    type(QStringLiteral("x"));
    // Waits for the peers to load before the cases run. One x is in all six host names, from "hx"
    // to "hxxxxxx", hence six options.
    ASSERT_TRUE(pumpUntil([&] { return page->loader().isPeersLoaded() && page->options().size() == 6; }));
    // The typed x's get fewer from row to row, so each of these rows expects one option more. For
    // example "xxxx" is found in the host names with four, five and six x's, three in all. The
    // height grows with the options and stays at 200 from the fifth on.
    const struct {
        const char *typed;
        std::size_t options;
        int height;
    } cases[] = {
        {"xxxxxx", 1, 52}, {"xxxxx", 2, 100}, {"xxxx", 3, 146}, {"xxx", 4, 193}, {"xx", 5, 200}, {"x", 6, 200},
        {"100 000 003", 1, 52},  // grouped as typed, matched without the blanks
        {"office", 1, 52},       // the alias, whatever the case
        {"KIM", 1, 52},          // the user name
        {"lan-mac", 1, 52},      // the discovered device is a known peer too
    };
    for (const auto &c : cases) {
        type(QString::fromLatin1(c.typed));
        // Matching may finish after the last key, so the count is waited for; visibility and
        // height are read once it is right.
        ASSERT_TRUE(pumpUntil([&] { return page->options().size() == c.options; })) << c.typed << ": " << page->options().size();
        EXPECT_TRUE(page->autocompleteList()->isVisible()) << c.typed;
        EXPECT_EQ(page->autocompleteList()->height(), c.height) << c.typed;
    }
    type(QString());
    EXPECT_FALSE(page->autocompleteList()->isVisible()) << "an empty field offers nothing";

    // Choosing a suggestion fills the field grouped and moves the focus away; no connect.
    type(QStringLiteral("office"));
    ASSERT_EQ(page->options().size(), 1u);
    auto *rows = page->autocompleteList()->findChild<QListWidget *>();
    // The row's content is a widget set on the list item, so the click is sent to that widget
    // rather than to the list.
    auto *tile = rows->itemWidget(rows->item(0));
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(page->remoteIdField()->text(), QStringLiteral("100 000 001"));
    EXPECT_FALSE(page->remoteIdField()->hasFocus());
    EXPECT_TRUE(journalCalls("main_handle_relay_id").empty());
    page->connectButton()->click();
    ASSERT_TRUE(pumpUntil([] { return !journalCalls("main_handle_relay_id").empty(); }));
    // The field shows "100 000 001", but the core must be given the ID without its blanks.
    EXPECT_EQ(journalCalls("main_handle_relay_id").front().args[0], "100000001");
}

TEST_F(HomeWindow, TheOwnIdGroupedOrNotGivesTheToastAndNoConnection) {
    ASSERT_NE(start(), nullptr);
    logIn();
    // The grouped form has to be recognised too: a plain comparison of the field's text with the
    // stored ID would let "555 666 777" through.
    for (const QString &typed : {QStringLiteral("555666777"), QStringLiteral("555 666 777")}) {
        page->remoteIdField()->setText(typed);
        QTest::keyClick(page->remoteIdField(), Qt::Key_Return);
        EXPECT_TRUE(toastShows(kCannotConnectToSelf)) << typed.toStdString();
    }
    // Calls the connect path directly with another kind of connection, since the check for the own
    // ID must hold for file transfer as well as for Return in the field.
    page->onConnect({.isFileTransfer = true});
    // There is no event to wait for when nothing should happen. The 20 turns give a connection
    // started by mistake the chance to reach the journal before it is checked, for all three
    // attempts together.
    for (int turn = 0; turn < 20; ++turn) QApplication::processEvents();
    EXPECT_TRUE(journalCalls("main_handle_relay_id").empty()) << "no window opens for the own ID";
}

TEST_F(HomeWindow, TheMoreMenuOffersTheOtherKindsAndTurnsItsGlyphWhileOpen) {
    ASSERT_NE(start(), nullptr);
    logIn();
    page->remoteIdField()->setText(QStringLiteral("100000002"));
    page->moreButton()->click();
    ASSERT_TRUE(page->moreMenuOpen());
    // Takes the visible labels of the whole window, not the menu's alone, so the checks below ask
    // whether an entry is among them and not for an exact list.
    QStringList labels;
    for (QLabel *label : root->findChildren<QLabel *>())
        if (label->isVisibleTo(root)) labels << label->text();
    for (const char *key : {"Transfer file", "View camera"}) EXPECT_TRUE(labels.contains(translate(QString::fromLatin1(key)))) << key;
    // The "(beta)" mark is appended after translation, so it is not part of the translation key.
    EXPECT_TRUE(labels.contains(translate(QStringLiteral("Terminal")) + QStringLiteral(" (beta)")));
    for (PopupMenuRoute *menu : root->findChildren<PopupMenuRoute *>())
        if (menu->isVisible()) menu->pop();  // closed without a choice
    EXPECT_FALSE(page->moreMenuOpen());
}

TEST_F(HomeWindow, TheRemoteSupportSwitchWritesItsOneKey) {
    ASSERT_NE(start(), nullptr);
    QCheckBox *toggle = home->remoteSupportSwitch();
    ASSERT_TRUE(toggle->isChecked());
    ASSERT_TRUE(toggle->isEnabled());
    // The widget is found by object name and the cast is not checked at run time, so that name
    // must stay with an OnlineStatusWidget. A failed search stays null through the cast and stops
    // the test below.
    const auto *bar = static_cast<OnlineStatusWidget *>(root->findChild<QWidget *>(QStringLiteral("onlineStatus")));
    ASSERT_NE(bar, nullptr);

    // The option has the opposite sense of the switch: off writes "Y" to stop-service, on writes
    // "N". The rows depend on their order, because each click flips the state the former one left,
    // starting from on.
    const struct {
        bool allow;
        const char *written;
        bool stoppedAfter;
    } cases[] = {{false, "Y", true}, {true, "N", false}};
    for (const auto &c : cases) {
        // The journal keeps growing, so its length before the click is the mark from which this
        // step's calls are counted.
        const std::size_t mark = core::control::journal().size();
        toggle->click();
        ASSERT_TRUE(pumpUntil([&] { return !home->remoteSupportBusy(); }));
        EXPECT_TRUE(journalCalls("main_check_super_user_permission", mark).empty()) << "the switch asks for no administrator";
        const auto writes = journalCalls("main_set_option", mark);
        ASSERT_EQ(writes.size(), 1u) << c.written;
        EXPECT_EQ(writes[0].args, json::array({"stop-service", c.written}));
        // One key, not the whole map: another window's change of another option stays.
        EXPECT_TRUE(journalCalls("main_set_options", mark).empty()) << "never the whole option map";
        // From here on the parts that follow the one option are compared: the stored state, the
        // switch, the tip, the password view and the status bar. They have to change together.
        EXPECT_EQ(home->serviceStopped().value(), c.stoppedAfter);
        EXPECT_EQ(toggle->isChecked(), !c.stoppedAfter);
        const QString tip = root->findChild<QLabel *>(QStringLiteral("homeTip"))->text();
        EXPECT_EQ(tip, translate(c.stoppedAfter ? QStringLiteral("remote_support_disabled_tip") : QStringLiteral("desk_tip")));
        EXPECT_EQ(home->hostPassword()->available(), !c.stoppedAfter) << "the password view is inactive while stopped";
        EXPECT_EQ(bar->statusText() == translate(QStringLiteral("Service is not running")), c.stoppedAfter);
    }
    // Both rows have run, so the switch is on again. This click tries to turn it off, the write
    // fails, and the switch has to be found on.
    core::control::setReply("main_set_option", Reply::ofError("E1", "disk full"));
    toggle->click();
    ASSERT_TRUE(pumpUntil([&] { return !home->remoteSupportBusy(); }));
    EXPECT_TRUE(toastShows(translate(QStringLiteral("remote_support_change_failed"))));
    EXPECT_TRUE(toggle->isChecked()) << "a failed write leaves the switch where it was";
}

TEST_F(HomeWindow, HelpCardsShowTheFirstMissingPermissionAndGoOnceItIsGranted) {
    // The rows give the order of precedence: the core's error, then screen, trusted, input and
    // daemon. In the second row both trusted and input are absent and only config_acc shows; in
    // the "core failed" row with three permissions absent only the error shows.
    const struct {
        const char *error;
        bool screen, trusted, input, daemon;
        bool hidden;
        const char *card;  // nullptr: none
    } cases[] = {
        {"", false, false, false, true, false, "config_screen"},
        {"", true, false, false, true, false, "config_acc"},
        {"", true, true, false, true, false, "config_input"},
        {"", true, true, true, false, false, "install_daemon_tip"},
        {"", true, true, true, true, false, nullptr},
        {"core failed", false, false, false, true, false, "core failed"},
        // hide-help-cards keeps only the daemon card: a card due before it shows nothing
        {"", true, true, true, false, true, "install_daemon_tip"},
        {"", false, true, true, false, true, nullptr},
        {"core failed", true, true, true, true, true, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.card ? c.card : "none") << (c.hidden ? ", hidden" : ""));
        // Replies of the former case must not reach the next one. The "Y" for hidden cards is set
        // for some rows only, and the last row also leaves an error that would outrank the
        // permission card tested after the loop.
        core::control::reset();
        core::control::setReply("main_get_error", Reply::ofValue(c.error));
        core::control::setReply("main_is_can_screen_recording", Reply::ofValue(c.screen));
        core::control::setReply("main_is_process_trusted", Reply::ofValue(c.trusted));
        core::control::setReply("main_is_can_input_monitoring", Reply::ofValue(c.input));
        core::control::setReply("main_is_installed_daemon", Reply::ofValue(c.daemon));
        // The reply is set for the call as such and names no option, so it is not limited to
        // hide-help-cards.
        if (c.hidden) core::control::setReply("main_get_buildin_option", Reply::ofValue("Y"));
        ASSERT_NE(start(), nullptr);
        // Compares the whole list, so a second card beside the expected one fails the case too.
        EXPECT_EQ(home->helpCardKeys(), c.card ? QStringList{QString::fromLatin1(c.card)} : QStringList{});
    }

    core::control::reset();
    core::control::setReply("main_is_can_screen_recording", Reply::ofValue(false));
    ASSERT_NE(start(), nullptr);
    auto *configure = root->findChild<QPushButton *>(QStringLiteral("helpCardButton"));
    ASSERT_NE(configure, nullptr);
    configure->click();
    // The page's refreshes ask this question as well, so the last call is the one that belongs to
    // the click.
    const auto asked = journalCalls("main_is_can_screen_recording");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().args, json::array({true})) << "Configure asks with the system prompt";
    refreshOnce();
    EXPECT_EQ(home->helpCardKeys(), QStringList{QStringLiteral("config_screen")}) << "not granted yet: the card stays";
    // The reply changes while the window runs; the next refresh, not a restart, has to take the
    // card away.
    core::control::setReply("main_is_can_screen_recording", Reply::ofValue(true));
    refreshOnce();
    EXPECT_TRUE(home->helpCardKeys().isEmpty());
}

TEST_F(HomeWindow, LinksOpenOnlyWebAddresses) {
    core::control::setReply("main_is_can_screen_recording", Reply::ofValue(false));
    // Every translated text now reads as this address, including the one behind the help link,
    // which therefore leads to a local file. The refused permission above is there to bring up a
    // card that has the link.
    core::control::setReply("translate", Reply::ofValue("file:///etc/passwd"));
    ASSERT_NE(start(), nullptr);
    auto *help = root->findChild<QLabel *>(QStringLiteral("helpCardLink"));
    ASSERT_NE(help, nullptr);
    QTest::mouseClick(help, Qt::LeftButton);
    EXPECT_TRUE(opened.isEmpty()) << "a help address that is no web page is not opened";
    // The counterpart: this link does reach the list, which shows that the list was empty before
    // because the address was refused and not because the opener was never connected.
    QTest::mouseClick(root->findChild<QLabel *>(QStringLiteral("makerLink")), Qt::LeftButton);
    EXPECT_EQ(opened, QStringList{kMakerWebsite});
}

TEST_F(HomeWindow, TheCoreHearsOfTheMainWindowClosing) {
    ASSERT_NE(start(), nullptr);
    const std::size_t mark = core::control::journal().size();
    QCloseEvent close;
    close.ignore();  // the host, not Qt, ends the main window
    // Sent straight to the window, so its close handling runs while the window itself stays up for
    // the wait below.
    QApplication::sendEvent(root, &close);
    ASSERT_TRUE(pumpUntil([&] { return !journalCalls("main_on_main_window_close", mark).empty(); }));
}

// The frame's own events: full screen leaves no edge to drag, nor does a maximised frame
// when full screen ends; minimising is remembered until the frame comes back.
TEST_F(HomeWindow, TheConnectionPageFollowsTheFramesEvents) {
    ASSERT_NE(start(), nullptr);
    WindowContext &w = *harness.context();
    const double edge = StateGlobal::kResizeEdgeSize;
    // The steps build on each other. Entering full screen after the second minimize sets the edge
    // to 0 but keeps the minimized mark; maximize clears the mark and leaves 0, which the later
    // end of full screen must not undo.
    const struct {
        const char *event;
        double edge;
        bool minimized;
    } steps[] = {
        {"minimize", edge, true},         {"restore", edge, false},           {"minimize", edge, true},
        {"enter-full-screen", 0, true},   {"leave-full-screen", edge, true},  {"maximize", 0, false},
        {"enter-full-screen", 0, false},  {"leave-full-screen", 0, false},    {"move", 0, false},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.event);
        // The checks follow with no events pumped, so the state and the page have to react within
        // the signal itself.
        emit w.windows.windowEvent(QString::fromLatin1(step.event));
        EXPECT_EQ(w.state.resizeEdgeSize().value(), step.edge);
        EXPECT_EQ(page->windowMinimized(), step.minimized);
    }
}

// An incoming-only window hugs its left pane after the first frame and 300 ms after the
// pane is built anew while the home tab is shown; under another tab the pane's new size
// waits for the way back home.
TEST_F(HomeWindow, AnIncomingOnlyWindowHugsItsLeftPaneWhileTheHomeTabIsShown) {
    // Set before start(), since it decides how the window is built.
    core::control::setReply("is_incoming_only", Reply::ofValue(true));
    ASSERT_NE(start(), nullptr);
    WindowContext &w = *harness.context();
    auto *scroll = root->findChild<QScrollArea *>(QStringLiteral("leftPane"));
    ASSERT_NE(scroll, nullptr);
    // The pane is measured through this one pointer to the end of the test. A scroll area deletes
    // its old widget when given another, so rebuilding has to happen inside this widget.
    QWidget *pane = scroll->widget();
    // Uses the pane's size hint at the moment of the call, not a stored size, so it turns false as
    // soon as the pane's content changes and the window has not followed.
    const auto hugs = [&] { return root->size() == getIncomingOnlyHomeSize(pane->sizeHint()); };
    ASSERT_TRUE(pumpUntil(hugs)) << "after the first frame";
    EXPECT_EQ(w.state.incomingOnlyHomeSize(), pane->sizeHint());

    const QSize quitOnly = root->size();
    core::control::setReply("main_get_error", Reply::ofValue("core failed"));
    refreshOnce();
    // Waits for the new hint without moving the fake clock. The pane has changed by then, but the
    // 300 ms have not begun to pass, so the window must still have its old size.
    ASSERT_TRUE(pumpUntil([&] { return getIncomingOnlyHomeSize(pane->sizeHint()) != quitOnly; })) << "the card changes the pane's size";
    EXPECT_EQ(root->size(), quitOnly) << "the fit waits 300 ms for the new card";
    timers.advance(300);
    EXPECT_TRUE(hugs()) << "the error card is in place";
    const QSize withCard = root->size();

    auto tabs = w.registry.find<DesktopTabController>();
    ASSERT_TRUE(tabs.has_value());
    TabInfo otherTab;
    otherTab.key = QStringLiteral("other");
    otherTab.label = otherTab.key;
    otherTab.page = makeTabPage(new QWidget);
    (*tabs)->add(std::move(otherTab));
    ASSERT_TRUE((*tabs)->jumpToByKey(QStringLiteral("other")));
    const QSize other = root->size();
    // With equal sizes the last check of the test would pass even if the window never changed on
    // the way home.
    ASSERT_NE(other, withCard);
    core::control::setReply("main_get_error", Reply::ofValue(""));
    refreshOnce();
    timers.advance(300);
    // The error is gone and the pane has a new size, yet nothing may resize the window while the
    // other tab is in front.
    EXPECT_EQ(root->size(), other) << "another tab keeps its size";
    ASSERT_TRUE((*tabs)->jumpTo(0));
    // Right after the jump the window has the size measured with the card, although the card has
    // gone since.
    EXPECT_EQ(root->size(), withCard) << "home takes the size last measured";
}

// The gear of an outgoing-only build rests grey at half opacity and takes the title
// colour while the pointer is over it.
TEST_F(HomeWindow, TheOutgoingOnlyGearTakesTheTitleColourUnderThePointer) {
    core::control::setReply("is_outgoing_only", Reply::ofValue(true));
    ASSERT_NE(start(), nullptr);
    auto *gear = root->findChild<QToolButton *>(QStringLiteral("settingsGear"));
    ASSERT_NE(gear, nullptr);
    // Resting at half opacity the glyph's strokes are fainter than in the title colour.
    const auto strongestAlpha = [&] {
        const QImage glyph = gear->icon().pixmap(gear->iconSize()).toImage().convertToFormat(QImage::Format_ARGB32);
        int strongest = 0;
        for (int y = 0; y < glyph.height(); ++y)
            for (int x = 0; x < glyph.width(); ++x) strongest = std::max(strongest, qAlpha(glyph.pixel(x, y)));
        return strongest;
    };
    const int resting = strongestAlpha();
    for (const bool over : {true, false}) {
        SCOPED_TRACE(over ? "over" : "away");
        QEvent crossing(over ? QEvent::Enter : QEvent::Leave);
        QApplication::sendEvent(gear, &crossing);
        EXPECT_EQ(home->settingsIconHover().value(), over);
        // The second pass matters as much as the first: once the pointer has left, the glyph must
        // be no stronger than at rest.
        EXPECT_EQ(strongestAlpha() > resting, over);
    }
}

TEST_F(HomeWindow, APasswordRenewedWhileShownArrivesHidden) {
    ASSERT_NE(start(), nullptr);
    HostPassword *password = home->hostPassword();
    ASSERT_TRUE(password->available());
    // text() returns the field's real content whatever its echo mode, so the password can be
    // compared while it is hidden.
    const QString first = password->field()->text();
    password->eyeButton()->click();
    ASSERT_TRUE(password->shownInClear());
    // Another window renews it; the page's next refresh brings the new one.
    ASSERT_TRUE(await(harness.context()->hub.ffiBind().mainUpdateTemporaryPassword()).has_value());
    refreshOnce();
    EXPECT_NE(password->field()->text(), first);
    EXPECT_FALSE(password->shownInClear());
    EXPECT_EQ(password->field()->echoMode(), QLineEdit::Password);
}

// Copying the own ID or the shown one-time password says so in the home page's words.
TEST_F(HomeWindow, TheIdBoardAndThePasswordBoardToastTheirCopies) {
    ASSERT_NE(start(), nullptr);
    const QString copied = QString::fromUtf8("복사되었습니다");
    auto *id = root->findChild<QLineEdit *>(QStringLiteral("ownId"));
    ASSERT_NE(id, nullptr);
    QTest::mouseDClick(id, Qt::LeftButton);
    EXPECT_TRUE(pumpUntil([&] { return toastShows(copied); }));
    // The first toast has to be gone before the second copy, or the last check would be met by the
    // toast of the ID.
    timers.advance(kToastDefaultTimeoutMs);
    ASSERT_TRUE(pumpUntil([&] { return !toastShows(copied); }));
    HostPassword *password = home->hostPassword();
    ASSERT_TRUE(password->available());
    password->eyeButton()->click();
    QTest::mouseDClick(password->field(), Qt::LeftButton);
    EXPECT_TRUE(pumpUntil([&] { return toastShows(copied); }));
}

}  // namespace
