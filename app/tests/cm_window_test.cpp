// The connection manager window through App's entry ("--cm") over the core stand-in's
// scripted visitors: the cards and their buttons, the click check, the side pages, the
// audio input menu and the window's close.
#include "app/common/formatting.h"
#include "app/common/views/chat_page.h"
#include "app/desktop/pages/cm_file_log_page.h"
#include "app/desktop/pages/desktop_server_page.h"
#include "app/startup/window_context.h"
#include "app/test_support/core_journal.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/startup_harness.h"
#include "platform/core/control.h"
#include "platform/core/stand_in.h"
#include "platform/core/visitors.h"

#include <QApplication>
#include <QDateTime>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalSpy>
#include <QScrollBar>
#include <QMouseEvent>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

using nlohmann::json;

// Builds the record that addVisitor takes. The steps are a script: one stepVisitor call plays the
// next one, so a test decides when a visitor writes, clicks or leaves. The defaults give a remote
// visitor who does nothing after connecting.
json visitor(int id, const char *peer, bool authorized, json steps = json::array(), const char *kind = "remote",
             const char *name = "Alice") {
    return json{{"id", id}, {"name", name}, {"peer_id", peer}, {"authorized", authorized}, {"kind", kind}, {"steps", steps}};
}

// An event on the connection manager's stream, as the core posts it.
void postCm(const json &event) { core::control::emitGlobal(event.dump(), "cm"); }

// Holds what the window tests share. Call start() before server() and chat(), which reach through
// the harness's context; card() and button() answer null until a page is found. Visitors may be
// added before the start or after it, and both orders are used below.
class CmWindowForm : public ::testing::Test {
protected:
    void SetUp() override {
        core::control::reset();
        core::control::resetAnswers();
        // The hand-moved clock has to be in place before start(), as the window takes its timers
        // from the harness. From then on a wait in the window ends only when a test calls
        // advance().
        timers = &harness.useFakeTimers();
    }
    // Answers prepared by one test must not reach the next one, which may belong to a suite
    // without this fixture's SetUp.
    void TearDown() override { core::control::resetAnswers(); }

    QWidget *start() {
        const StartedWindow started = harness.start({"--cm"});
        // A start that gave no window leaves page null, so card() answers null instead of
        // following a bad pointer. Tests still assert on the returned root first.
        page = started.root ? started.root->findChild<DesktopServerPage *>() : nullptr;
        return started.root;
    }
    ServerModel &server() { return harness.context()->globalFFI()->serverModel(); }
    ChatModel &chat() { return harness.context()->globalFFI()->chatModel(); }
    // Looked up by object name at each call and not kept: after a rebuild of the page the next
    // call finds the card that is there then.
    QWidget *card(int id) { return page ? page->findChild<QWidget *>(QStringLiteral("connectionCard-%1").arg(id)) : nullptr; }
    QToolButton *button(int id, const char *name) {
        QWidget *c = card(id);
        if (!c) return nullptr;
        // A card can hold buttons that are hidden in its present state, so finding the name is not
        // enough. isVisibleTo(c) asks whether the button would show if the card did, which makes
        // the answer independent of whether the window itself is on screen.
        for (QToolButton *b : c->findChildren<QToolButton *>(QString::fromLatin1(name)))
            if (b->isVisibleTo(c)) return b;
        return nullptr;
    }
    bool waitFor(const std::function<bool()> &done) { return pumpUntil(done); }
    // A click through the card's click check, which waits 120 ms on the window's timers.
    void clickAndCheck(QToolButton *b) {
        // A failed ASSERT in a helper leaves only the helper, and the test goes on. With a null
        // button nothing is clicked, so the failures after this one are usually consequences of
        // it.
        ASSERT_NE(b, nullptr);
        // Counted before the click, because earlier clicks of the same test left their own calls
        // in the journal. With one earlier call, the wait below ends at the second.
        const auto before = journalCalls("cm_get_click_time").size();
        b->click();
        passTheClickCheck(before);
    }
    // The check's 120 ms wait starts once the core answered: the clock moves until it ended.
    void passTheClickCheck(std::size_t before) {
        ASSERT_TRUE(pumpUntil([&] {
            // The clock moves inside the condition, once per pass, since the pass in which the
            // core's answer arrives is not known beforehand. The total may therefore be more than
            // 120 ms; a test that counts seconds has to allow for that.
            timers->advance(120);
            return journalCalls("cm_get_click_time").size() > before;
        }));
        // The click time has only been asked for at this point. Handling what is posted lets the
        // click's own action follow, or be dropped, before the test looks at the journal.
        drainPosted();
    }

    // A click on a tab of the real tab bar.
    void clickTab(int id) {
        // Pending updates of the tab bar are handled first, so that the tab found is the one that
        // stays and has its place for mapToGlobal.
        drainPosted();
        QWidget *tab = page->findChild<QWidget *>(QStringLiteral("tab:%1").arg(id));
        ASSERT_NE(tab, nullptr);
        const QPointF at(5, 5);
        QMouseEvent press(QEvent::MouseButtonPress, at, tab->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tab, &press);
        // A release carries the button that changed in one argument and the buttons still held in
        // the other, so the latter is NoButton here while the press above names the left button in
        // both.
        QMouseEvent release(QEvent::MouseButtonRelease, at, tab->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(tab, &release);
        drainPosted();
        const auto &tabs = server().tabController().state().value();
        // The tab's key is the connection's id in decimal. Checking the controller's state tells a
        // click that selected the tab from one the bar ignored, which would otherwise show up much
        // later in the test.
        ASSERT_EQ(tabs.tabs.at(tabs.selected).key, QString::number(id));
    }
    QString statusOf(int id) {
        const auto *status = card(id) ? card(id)->findChild<QLabel *>(QStringLiteral("status")) : nullptr;
        // A missing card or label gives an empty text, so a comparison fails with a readable
        // message instead of a crash.
        return status ? status->text() : QString();
    }
    // The window grows for the side page, opened with the card's button.
    void openSidePage(int id) {
        clickAndCheck(button(id, "sidePageButton"));
        // Both conditions are needed: the width shows that the window has grown, the model's flag
        // that the side page counts as open, and the two need not change in the same turn.
        ASSERT_TRUE(pumpUntil([&] { return harness.root()->width() == 700 && chat().isShowCMSidePage(); }));
        drainPosted();
    }

    StartupHarness harness;
    FakeUiTimers *timers = nullptr;
    DesktopServerPage *page = nullptr;
};

// The function is plain arithmetic, so no window is started. In each case card and side add up to
// the width. At 690 the side keeps 400 and the card gives up 10 of its 300; at 600 the card keeps
// 300 and the side gets the other 300; at 1000 the card stays at 300 and the side takes the
// remaining 700.
TEST(CmLayout, WidthsGiveTheCardAndTheSidePage) {
    struct Case {
        int width, card, side;
    };
    for (const Case &c : {Case{300, 300, 0}, Case{690, 290, 400}, Case{600, 300, 300}, Case{1000, 300, 700}}) {
        SCOPED_TRACE(c.width);
        const CmPageLayout layout = cmPageLayout(c.width);
        EXPECT_EQ(layout.card, c.card);
        EXPECT_EQ(layout.side, c.side);
    }
}

TEST_F(CmWindowForm, AVisitorWaitsForTheOwnerAndAcceptLetsItIn) {
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(page, nullptr);
    // With nobody connected the page shows its waiting label, which also proves that the page was
    // built before the first visitor came.
    EXPECT_NE(page->findChild<QLabel *>(QStringLiteral("waiting")), nullptr);
    const int id = core::control::addVisitor(visitor(3, "123456789", false));
    ASSERT_TRUE(waitFor([&] { return button(id, "accept") != nullptr; }));
    EXPECT_NE(button(id, "cancel"), nullptr);
    clickAndCheck(button(id, "accept"));
    ASSERT_TRUE(pumpUntil([] { return !journalCalls("cm_login_res").empty(); }));
    // The journal keeps the arguments as JSON and dump() writes them without spaces, so the whole
    // call is compared at once: the visitor's id, then whether it is let in.
    EXPECT_EQ(journalCalls("cm_login_res")[0].args.dump(), "[3,true]");
    // The card follows the admission.
    ASSERT_TRUE(waitFor([&] { return button(id, "disconnect") != nullptr; }));
    // The button may still exist in the card; button() passes over hidden ones, so null here means
    // that the owner can no longer press it.
    EXPECT_EQ(button(id, "accept"), nullptr);
    EXPECT_NE(card(id)->findChild<QWidget *>(QStringLiteral("privilegeBoard")), nullptr);
}

TEST_F(CmWindowForm, ApproveModePasswordShowsOnlyCancel) {
    ASSERT_NE(start(), nullptr);
    // The option's write is awaited before the clock moves. Otherwise the model's next check could
    // still read the old mode, and no further check would come until the clock moved again.
    ASSERT_TRUE(await(harness.context()->hub.ffiBind().mainSetOption("approve-mode", "password")).has_value());
    timers->advance(ServerModel::kCheckMs);
    // Moving the clock only starts the check; the core's answer comes through the event loop. The
    // visitor is added after the model knows the mode, so its card is built for that mode from the
    // beginning.
    ASSERT_TRUE(pumpUntil([&] { return server().approveMode() == QLatin1String("password"); }));
    const int id = core::control::addVisitor(visitor(4, "123456789", false));
    ASSERT_TRUE(waitFor([&] { return button(id, "cancel") != nullptr; }));
    EXPECT_EQ(button(id, "accept"), nullptr);
    // Refusing a visitor goes through the same click check as accepting one, hence the helper
    // instead of a bare click.
    clickAndCheck(button(id, "cancel"));
    ASSERT_TRUE(pumpUntil([] { return !journalCalls("cm_close_connection").empty(); }));
    EXPECT_EQ(journalCalls("cm_close_connection")[0].args.dump(), "[4]");
}

TEST_F(CmWindowForm, EveryServerModelOfTheWindowChecksTheCoreUntilItGoes) {
    ASSERT_NE(start(), nullptr);
    drainPosted();
    // A session bundle of the window beside the global one.
    auto session = std::make_unique<FFI>(harness.context()->sessionContext());
    ASSERT_TRUE(await(harness.context()->hub.ffiBind().mainSetOption("approve-mode", "password")).has_value());
    timers->advance(ServerModel::kCheckMs);
    ASSERT_TRUE(pumpUntil([&] { return session->serverModel().approveMode() == QLatin1String("password"); }));
    ASSERT_TRUE(pumpUntil([&] { return server().approveMode() == QLatin1String("password"); }));
    // Checks still under way from the wait above are finished here, so they are not counted in the
    // next period.
    drainPosted();
    const auto ticks = [] { return journalCalls("main_get_connect_status").size(); };
    std::size_t before = ticks();
    timers->advance(ServerModel::kCheckMs);
    // Waits for at least two calls, then handles everything posted and compares exactly. Waiting
    // for equality alone would pass too early if a third call were still on its way.
    ASSERT_TRUE(pumpUntil([&] { return ticks() >= before + 2; }));
    drainPosted();
    EXPECT_EQ(ticks(), before + 2) << "one check of each model";
    // The bundle goes while its check waits for the core: the check ends, and no more come.
    timers->advance(ServerModel::kCheckMs);
    session.reset();
    // The count is still measured from the value taken before the first counted period: two calls
    // from that period and two from this one make four. The check of the destroyed bundle is among
    // them, as it had started before the reset.
    ASSERT_TRUE(pumpUntil([&] { return ticks() == before + 4; }));
    drainPosted();
    // Measured anew after the bundle has gone, so the next period shows the global model alone:
    // one call where there were two.
    before = ticks();
    timers->advance(ServerModel::kCheckMs);
    ASSERT_TRUE(pumpUntil([&] { return ticks() >= before + 1; }));
    drainPosted();
    EXPECT_EQ(ticks(), before + 1) << "only the global model's check";
}

TEST_F(CmWindowForm, AClickRightAfterTheVisitorsClickIsTheVisitorsAndDoesNothing) {
    ASSERT_NE(start(), nullptr);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The visitor's click lies later than any click here can: within the window.
    const int id = core::control::addVisitor(
        visitor(5, "123456789", true, json::array({json{{"click", static_cast<double>(now + 60'000)}}, json{{"click", 1.0}}})));
    // The first step puts the visitor's click a minute ahead of now, the second at 1 ms after the
    // epoch. The steps are played one before each of the owner's clicks, so the same button is
    // tried under both conditions.
    ASSERT_TRUE(waitFor([&] { return card(id) && card(id)->findChild<QToolButton *>(QStringLiteral("permission-keyboard")); }));
    ASSERT_TRUE(core::control::stepVisitor(id));
    clickAndCheck(card(id)->findChild<QToolButton *>(QStringLiteral("permission-keyboard")));
    drainPosted();
    // clickAndCheck has already seen the check end, so an empty journal means that the click was
    // dropped and not that it is still waiting.
    EXPECT_TRUE(journalCalls("cm_switch_permission").empty());
    // Long after the visitor's click: the owner's own.
    ASSERT_TRUE(core::control::stepVisitor(id));
    clickAndCheck(card(id)->findChild<QToolButton *>(QStringLiteral("permission-keyboard")));
    ASSERT_TRUE(pumpUntil([] { return !journalCalls("cm_switch_permission").empty(); }));
    // The arguments are the id, the permission and its new state. False shows that the click
    // turned off a permission that was on.
    EXPECT_EQ(journalCalls("cm_switch_permission")[0].args.dump(), R"([5,"keyboard",false])");
    // With remote changes allowed, a click acts at once.
    ASSERT_TRUE(await(harness.context()->hub.ffiBind().mainSetLocalOption("allow-remote-cm-modification", "Y")).has_value());
    ASSERT_TRUE(waitFor([&] { return card(id)->findChild<QToolButton *>(QStringLiteral("permission-audio")) != nullptr; }));
    // Clicked directly, with no move of the clock. If the click still went through the check, its
    // 120 ms would never pass on the hand-moved timers and the second call would not come.
    card(id)->findChild<QToolButton *>(QStringLiteral("permission-audio"))->click();
    ASSERT_TRUE(pumpUntil([] { return journalCalls("cm_switch_permission").size() == 2; }));
    EXPECT_EQ(journalCalls("cm_switch_permission")[1].args.dump(), R"([5,"audio",false])");
}

TEST_F(CmWindowForm, AClickWhoseWindowGoesDuringTheCheckDoesNothing) {
    ASSERT_NE(start(), nullptr);
    const int id = core::control::addVisitor(visitor(6, "123456789", false));
    ASSERT_TRUE(waitFor([&] { return button(id, "cancel") != nullptr; }));
    button(id, "cancel")->click();
    // This call marks the start of the check. The clock has not moved, so the click is now held in
    // its 120 ms wait, which is the moment the card has to go.
    ASSERT_TRUE(pumpUntil([] { return !journalCalls("cm_check_click_time").empty(); }));
    // The card goes while the check waits.
    server().onClientRemove(SessionEvent{{"name", "on_client_remove"}, {"id", "6"}, {"close", "true"}});
    drainPosted();
    // Lets the wait run out after the card has gone. Without this step the empty journal below
    // would prove nothing, because the click would still be waiting.
    timers->advance(120);
    drainPosted();
    EXPECT_TRUE(journalCalls("cm_close_connection").empty());
}

TEST_F(CmWindowForm, ClosingTheWindowClosesEveryConnectionAndEndsTheProcess) {
    // Both visitors are there before the window starts, so their cards come from what the window
    // finds at its start and not from a later event.
    core::control::addVisitor(visitor(7, "111111111", true));
    core::control::addVisitor(visitor(8, "222222222", false));
    ASSERT_NE(start(), nullptr);
    ASSERT_TRUE(waitFor([&] { return card(7) && card(8); }));
    // The result is kept in a local until the test ends but not awaited. The test follows the
    // close through the journal and the log instead.
    auto closing = harness.context()->ownWindow().close();
    Q_UNUSED(closing);
    // The waiting visitor counts as a connection too: 8 was never let in and is closed all the
    // same, after 7, in the order the two were added.
    ASSERT_TRUE(pumpUntil([] { return journalCalls("cm_close_connection").size() == 2; }));
    EXPECT_EQ(journalCalls("cm_close_connection")[0].args.dump(), "[7]");
    EXPECT_EQ(journalCalls("cm_close_connection")[1].args.dump(), "[8]");
    EXPECT_TRUE(pumpUntil([&] { return harness.log().has(QStringLiteral("every connection closed: the connection manager ends")); }));
}

TEST_F(CmWindowForm, AVisitorsChatOpensTheSidePageAndAnEndedOneIsReadOnly) {
    const int id = core::control::addVisitor(
        visitor(10, "123456789", true, json::array({json{{"chat", "hello owner"}}, json{{"disconnect", true}}})));
    QWidget *root = start();
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(waitFor([&] { return card(id) != nullptr; }));
    ASSERT_TRUE(core::control::stepVisitor(id));
    // The side page opens as the window grows to 700.
    ASSERT_TRUE(pumpUntil([&] { return root->width() == 700; }));
    drainPosted();
    ASSERT_TRUE(pumpUntil([&] { return chat().isShowCMSidePage(); }));
    // The page may not exist yet at this point; the waits below look it up again on each pass and
    // use what they find.
    auto *chatPage = root->findChild<ChatPage *>();
    ASSERT_TRUE(pumpUntil([&] { return (chatPage = root->findChild<ChatPage *>()) != nullptr && chatPage->isVisible(); }));
    // Two rows for one message: the date chip that opens the list, then the message. The second
    // row reads as a head with the author and the text after a bar, hence the ending compared
    // below.
    ASSERT_TRUE(pumpUntil([&] { return chatPage->history()->rowsForTest().size() == 2; }));
    EXPECT_TRUE(chatPage->history()->rowsForTest()[1].endsWith(QStringLiteral("|hello owner")));
    // The header names the visitor, as the page is shown.
    ASSERT_TRUE(pumpUntil([&] { return chatPage->header() && chatPage->header()->isVisible(); }));
    const auto *title = chatPage->header()->findChild<QLabel *>(QStringLiteral("chatTitle"));
    const auto *subtitle = chatPage->header()->findChild<QLabel *>(QStringLiteral("chatSubtitle"));
    ASSERT_TRUE(title && subtitle);
    EXPECT_EQ(title->toolTip(), QString());
    // Only the first letters are compared, so a title cut short to fit the header still passes.
    EXPECT_TRUE(title->text().startsWith(QStringLiteral("Al"))) << title->text().toStdString();
    EXPECT_TRUE(subtitle->isVisible());
    EXPECT_EQ(root->findChildren<QWidget *>(QStringLiteral("chatHeader")).size(), 1) << "one header, kept through the page's rebuilds";
    ASSERT_NE(chatPage->input(), nullptr);
    // The owner answers; it goes out trimmed.
    chatPage->input()->setPlainText(QStringLiteral(" hi "));
    chatPage->sendButton()->click();
    ASSERT_TRUE(pumpUntil([] { return !journalCalls("cm_send_chat").empty(); }));
    EXPECT_EQ(journalCalls("cm_send_chat")[0].args.dump(), R"([10,"hi"])");
    // The visitor leaves: its card offers Close, the chat is read only.
    ASSERT_TRUE(core::control::stepVisitor(id));
    ASSERT_TRUE(waitFor([&] { return button(id, "close") != nullptr; }));
    // The page is found anew on each pass, because the pointer held from before the visitor left
    // need not be the page that shows the ended conversation.
    ASSERT_TRUE(pumpUntil([&] {
        chatPage = root->findChild<ChatPage *>();
        return chatPage && chatPage->readOnly() && chatPage->disconnectedBar();
    }));
    // A read-only chat has no input at all, not a disabled one, so callers have to expect null
    // from input().
    EXPECT_EQ(chatPage->input(), nullptr);
    // Close ends the window when the core lists nobody any more.
    clickAndCheck(button(id, "close"));
    // The lookup of the number of clients is waited for and the removal read right after. This
    // relies on the order of the two calls: the connection is removed first, then the core is
    // asked who is left.
    ASSERT_TRUE(pumpUntil([] { return !journalCalls("cm_get_clients_length").empty(); }));
    EXPECT_EQ(journalCalls("cm_remove_disconnected_connection")[0].args.dump(), "[10]");
}

TEST_F(CmWindowForm, AVisitorLeavingInTheBackgroundLeavesTheSelectedConversationAlone) {
    core::control::addVisitor(visitor(20, "111111111", true, json::array(), "remote", "Alice"));
    // Only the second visitor has a step, so the script can take Bob away while Alice's
    // conversation is the open one.
    core::control::addVisitor(visitor(21, "222222222", true, json::array({json{{"disconnect", true}}}), "remote", "Bob"));
    QWidget *root = start();
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(waitFor([&] { return card(20) && card(21) && button(20, "sidePageButton"); }));
    // The owner picks Alice's tab and opens her chat.
    clickTab(20);
    openSidePage(20);
    ASSERT_EQ(chat().currentKey().connId, 20);
    // The window's title begins with the peer ID of the selected tab. It is checked here and again
    // after Bob has left, so a change of the selection behind the owner's back shows in it.
    ASSERT_TRUE(pumpUntil([&] { return root->windowTitle().startsWith(QStringLiteral("111111111")); })) << root->windowTitle().toStdString();
    // Bob leaves meanwhile; Alice stays the one the owner talks to.
    ASSERT_TRUE(core::control::stepVisitor(21));
    ASSERT_TRUE(waitFor([&] { return button(21, "close") != nullptr; }));
    // Gives late effects of the departure their turn. The checks below are about things that must
    // not change, so they mean something only once there is nothing left to handle.
    drainPosted();
    EXPECT_EQ(chat().currentKey().connId, 20);
    auto *chatPage = root->findChild<ChatPage *>();
    ASSERT_NE(chatPage, nullptr);
    EXPECT_FALSE(chatPage->readOnly()) << "Bob's Disconnected bar took Alice's input";
    EXPECT_NE(chatPage->input(), nullptr);
    EXPECT_EQ(chatPage->header()->findChild<QLabel *>(QStringLiteral("chatTitle"))->text(), QStringLiteral("Alice"));
    EXPECT_TRUE(root->windowTitle().startsWith(QStringLiteral("111111111"))) << root->windowTitle().toStdString();
    // The file model follows the selection as well: its current table has to be connection 20's,
    // not the one of the visitor who left last.
    EXPECT_EQ(harness.context()->globalFFI()->cmFileModel().currentJobTable(),
              harness.context()->globalFFI()->cmFileModel().jobTable(20));
}

TEST_F(CmWindowForm, AnEndedConnectionKeepsTheTimeItReached) {
    const int id = core::control::addVisitor(visitor(22, "111111111", true, json::array({json{{"disconnect", true}}})));
    ASSERT_NE(start(), nullptr);
    ASSERT_TRUE(waitFor([&] { return card(id) != nullptr; }));
    // Five steps of a second bring the card to 00:00:05. After the visitor has left, three more
    // steps follow below; a counter still running would then read 00:00:08.
    for (int second = 0; second < 5; ++second) timers->advance(1000);
    EXPECT_TRUE(statusOf(id).endsWith(QStringLiteral("00:00:05"))) << statusOf(id).toStdString();
    ASSERT_TRUE(core::control::stepVisitor(id));
    ASSERT_TRUE(waitFor([&] { return button(id, "close") != nullptr; }));
    drainPosted();
    for (int second = 0; second < 3; ++second) timers->advance(1000);
    EXPECT_TRUE(statusOf(id).endsWith(QStringLiteral("00:00:05"))) << statusOf(id).toStdString();
    // The prefix is compared in the translation the window itself uses, so the test does not
    // depend on the language.
    EXPECT_TRUE(statusOf(id).startsWith(harness.context()->ui.translated(QStringLiteral("Disconnected")))) << statusOf(id).toStdString();
}

TEST_F(CmWindowForm, AProgressRecordUpdatesItsCardAndKeepsTheReadersPlace) {
    json jobs = json::array();
    for (int job = 0; job < 40; ++job)
        jobs.push_back(json{{"id", job}, {"path", "/data/file-" + std::to_string(job) + ".bin"}, {"isRemote", true},
                            {"totalSize", 1000}, {"finishedSize", 100}});
    // Repeats job 35 of the first step with 700 of 1000 bytes done instead of 100, so its card has
    // to go from 10% to 70%. It is a single object where the first step sends an array: a log
    // record may hold either.
    const json progress{{"id", 35}, {"path", "/data/file-35.bin"}, {"isRemote", true}, {"totalSize", 1000}, {"finishedSize", 700}};
    // The visitor is of the kind "file", so its side page is the transfer log and not the chat.
    const int id = core::control::addVisitor(visitor(23, "111111111", true,
                                                     json::array({json{{"log", {{"transfer", jobs}}}}, json{{"log", {{"transfer", progress}}}}}),
                                                     "file"));
    QWidget *root = start();
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(waitFor([&] { return button(id, "sidePageButton") != nullptr; }));
    drainPosted();
    openSidePage(id);
    ASSERT_TRUE(core::control::stepVisitor(id));
    CmFileLogPage *log = nullptr;
    // The page has no meta-object of its own: found by its name.
    const auto shownLog = [&] { return dynamic_cast<CmFileLogPage *>(root->findChild<QWidget *>(QStringLiteral("transferLogPage"))); };
    ASSERT_TRUE(pumpUntil([&] { return (log = shownLog()) && log->cardsForTest().size() == 40; }));
    EXPECT_FALSE(harness.log().has(QStringLiteral("setPointSizeF"))) << "the empty log's text scales its pixel size";
    ASSERT_NE(log->scrollArea(), nullptr);
    QScrollBar *bar = log->scrollArea()->verticalScrollBar();
    // The list has to overflow its view clearly, or the scroll bar could not stand in the middle
    // and the later comparison of its place would be empty.
    ASSERT_TRUE(pumpUntil([&] { return bar->maximum() > 200; }));
    drainPosted();  // the cards' heights settle
    bar->setValue(bar->maximum() / 2);
    drainPosted();
    // Read back after the layout has settled, not taken from the value that was set, as a change
    // in the list's height could have moved it.
    const int place = bar->value();
    ASSERT_GT(place, 0);
    const QString before = log->cardsForTest().at(35);
    ASSERT_TRUE(core::control::stepVisitor(id));
    ASSERT_TRUE(pumpUntil([&] { return log->cardsForTest().at(35) != before; }));
    drainPosted();
    EXPECT_TRUE(log->cardsForTest().at(35).endsWith(QStringLiteral("|70%"))) << log->cardsForTest().at(35).toStdString();
    // Compares the scroll bar object itself. A rebuilt list could be scrolled back to the same
    // value, and only the identity tells that it was updated in place.
    EXPECT_EQ(log->scrollArea()->verticalScrollBar(), bar) << "the list was made anew";
    EXPECT_EQ(bar->value(), place);
}

TEST_F(CmWindowForm, AFloodOfMessagesStaysWithinTheConversationsBounds) {
    const int id = core::control::addVisitor(visitor(24, "111111111", true));
    QWidget *root = start();
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(waitFor([&] { return card(id) != nullptr; }));
    constexpr int kFlood = 10'000;
    constexpr int kBurst = 100;  // as the core's thread hands them over, a burst a turn
    const MessageKey key{QStringLiteral("111111111"), id};
    // The conversation keeps its newest message first, so first() is the last one that arrived. An
    // unknown or empty conversation gives an empty text, which matches none of the expected ones.
    const auto newest = [&] {
        const MessageBody *body = chat().body(key);
        return body && !body->chatMessages.isEmpty() ? body->chatMessages.first().text : QString();
    };
    for (int burst = 0; burst < kFlood; burst += kBurst) {
        for (int i = burst; i < burst + kBurst; ++i)
            postCm(json{{"name", "chat_server_mode"}, {"id", "24"}, {"text", "flood " + std::to_string(i)}});
        // Waits until the burst's last message is in before posting the next burst, so 10,000
        // messages arrive in 100 rounds and the queue never holds more than one burst of this
        // flood.
        ASSERT_TRUE(pumpUntil([&] { return newest() == QStringLiteral("flood %1").arg(burst + kBurst - 1); }));
    }
    // Three times the permitted length, sent as the last message: it has to be cut to the limit
    // below, and as one message more it pushes out one more of the flood.
    const std::string huge(3 * ChatModel::kMaxMessageLength, 'x');
    postCm(json{{"name", "chat_server_mode"}, {"id", "24"}, {"text", huge}});
    ASSERT_TRUE(pumpUntil([&] { return newest().startsWith(QLatin1Char('x')); }));
    drainPosted();
    const MessageBody *body = chat().body(key);
    EXPECT_EQ(body->chatMessages.size(), ChatModel::kMaxMessages);
    EXPECT_EQ(body->chatMessages.first().text.size(), ChatModel::kMaxMessageLength);
    // The flood and the long message make kFlood + 1 in all, and the newest kMaxMessages stay.
    // With a bound of 1000, for example, that is the long one and flood 9001 to 9999, and 10,001 -
    // 1000 gives 9001 for the oldest kept.
    EXPECT_EQ(body->chatMessages.last().text, QStringLiteral("flood %1").arg(kFlood + 1 - ChatModel::kMaxMessages)) << "the oldest go first";
    auto *chatPage = root->findChild<ChatPage *>();
    ASSERT_NE(chatPage, nullptr);
    // The rows of the messages let go leave a batch at a time.
    EXPECT_GE(chatPage->history()->rowCount(), ChatModel::kMaxMessages);
    // The view may lag behind the model, as rows are removed in batches, but by less than one
    // batch. Together with the lower bound above this gives the range the row count may take.
    EXPECT_LT(chatPage->history()->rowCount(), ChatModel::kMaxMessages + ChatHistory::kTrimBatch);
    const QStringList rows = chatPage->history()->rowsForTest();
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_TRUE(rows.first().startsWith(QStringLiteral("chip:"))) << "the new oldest message opens the list with its date";
}

// The bar keeps a tab's view while the tab stays: a change of the selection or of the
// list updates the views in place, and the view of a tab that goes is deleted with it,
// not left to a later turn.
TEST_F(CmWindowForm, TheTabBarKeepsItsViewsAsTheTabsChange) {
    core::control::addVisitor(visitor(30, "111111111", true, json::array(), "remote", "Alice"));
    core::control::addVisitor(visitor(31, "222222222", true, json::array(), "remote", "Bob"));
    ASSERT_NE(start(), nullptr);
    const auto view = [&](int id) { return page->findChild<QWidget *>(QStringLiteral("tab:%1").arg(id)); };
    const auto views = [&] { return page->findChildren<QWidget *>(QRegularExpression(QStringLiteral("^tab:"))).size(); };
    ASSERT_TRUE(waitFor([&] { return view(30) && view(31); }));
    drainPosted();
    // A QPointer becomes null when its widget is deleted, so the later comparisons cannot be
    // fooled by a new view made at the old one's address.
    const QPointer<QWidget> alice = view(30);
    const QPointer<QWidget> bob = view(31);
    const auto *aliceLabel = alice->findChild<QLabel *>(QStringLiteral("label"));
    const QString aliceLook = alice->styleSheet();
    const QString bobLook = bob->styleSheet();
    // The two looks are swapped further down, which shows something only if they differ now.
    ASSERT_NE(aliceLook, bobLook) << "one of them is selected";

    // Visitor 30 was added first and has index 0. Whichever of the two is selected, this clicks
    // the other one, so the selection is certain to move.
    clickTab(server().tabController().state().value().selected == 0 ? 31 : 30);
    EXPECT_EQ(view(30), alice.data());
    EXPECT_EQ(view(31), bob.data());
    // The selection's look moves in place.
    EXPECT_EQ(alice->styleSheet(), bobLook);
    EXPECT_EQ(bob->styleSheet(), aliceLook);

    core::control::addVisitor(visitor(32, "333333333", true, json::array(), "remote", "Carol"));
    ASSERT_TRUE(waitFor([&] { return view(32) != nullptr; }));
    EXPECT_EQ(view(30), alice.data());
    EXPECT_EQ(view(31), bob.data());
    EXPECT_EQ(alice->findChild<QLabel *>(QStringLiteral("label")), aliceLabel);
    EXPECT_EQ(views(), 3);

    // Looked at right after the bar followed the change, before any later turn.
    std::optional<bool> leftAtOnce;
    // Qt calls receivers in the order they were connected. The bar connected when the window was
    // built, so this one runs after the bar has dealt with the same change, still inside the
    // emission. Only the first change is recorded.
    const auto once = QObject::connect(&server().tabController().state(), &ReactiveBase::changed, page,
                              [&] { if (!leftAtOnce) leftAtOnce = !alice && views() == 2; });
    postCm(json{{"name", "on_client_remove"}, {"id", "30"}, {"close", "true"}});
    ASSERT_TRUE(waitFor([&] { return leftAtOnce.has_value(); }));
    // The receiver holds references to locals of this test, so it is cut off as soon as it has
    // done its work.
    QObject::disconnect(once);
    EXPECT_TRUE(*leftAtOnce) << "the gone tab's view waited for a later turn";
    EXPECT_EQ(view(31), bob.data());
    EXPECT_EQ(server().tabController().length(), 2);
}

// Every message of a burst to the selected tab jumps to it: the bar is not rebuilt, and
// the history makes rows only for what is within a screen or two of the view, once a turn
// of the event loop, so the window holds a few screens of rows however fast they come.
TEST_F(CmWindowForm, ABurstToTheSelectedTabHoldsNoMoreThanTheBound) {
    const int id = core::control::addVisitor(visitor(33, "111111111", true));
    QWidget *root = start();
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(waitFor([&] { return button(id, "sidePageButton") != nullptr; }));
    openSidePage(id);
    auto *chatPage = root->findChild<ChatPage *>();
    ASSERT_NE(chatPage, nullptr);
    // Goes past the bound by three full trim batches and seven messages, so rows are dropped
    // several times and the last batch is left incomplete when the burst ends.
    constexpr int kBurst = static_cast<int>(ChatModel::kMaxMessages) + 3 * ChatHistory::kTrimBatch + 7;
    const QString last = QStringLiteral("burst %1").arg(kBurst - 1);
    const MessageKey key{QStringLiteral("111111111"), id};
    const auto rows = [&] { return chatPage->findChildren<QWidget *>(QStringLiteral("chatRow")).size(); };
    // Counted when the last message is in, within the same turn as the burst.
    qsizetype rowsAtLast = -1;
    qsizetype views = -1;
    const auto atLast = QObject::connect(&chat(), &ChatModel::changed, chatPage, [&] {
        const MessageBody *body = chat().body(key);
        // Runs at each change of the model and passes until the newest message is the burst's
        // last. The -1 means not counted yet, and a count of zero or more stops later changes from
        // overwriting the result.
        if (rowsAtLast >= 0 || !body || body->chatMessages.isEmpty() || body->chatMessages.first().text != last) return;
        rowsAtLast = rows();
        views = page->findChildren<QWidget *>(QRegularExpression(QStringLiteral("^tab:"))).size();
    });
    // Counts changes of the tab state from here on. The side page is open and the tab selected
    // already, so the burst has no reason to cause a single one.
    QSignalSpy barChanges(&server().tabController().state(), &ReactiveBase::changed);
    // Each message selects its tab and brings the window on top: the title's lookup in the
    // core and the host's window steps are not paid once a message.
    drainPosted();
    const auto titleLookups = [] { return std::ranges::count(core::control::journalOperations(), "main_get_peer_option_sync"); };
    // Taken after the posted work is handled, so lookups and window steps left over from opening
    // the side page are not charged to the burst.
    const auto lookupsBefore = titleLookups();
    const auto stepsBefore = harness.host().controlJournal().size();
    // All messages are posted without running the event loop in between, which is the hardest case
    // for the view: it gets no turn to tidy up before the last one is queued.
    for (int i = 0; i < kBurst; ++i) postCm(json{{"name", "chat_server_mode"}, {"id", "33"}, {"text", "burst " + std::to_string(i)}});
    ASSERT_TRUE(pumpUntil([&] { return rowsAtLast >= 0; }));
    QObject::disconnect(atLast);
    EXPECT_EQ(barChanges.count(), 0) << "a jump to the selected tab changed the bar";
    EXPECT_EQ(views, 1);
    // The limit is put in blocks of rows and not in messages, so it stays the same however long
    // the burst is.
    constexpr qsizetype kFewScreens = 4 * ChatHistory::kBlockRows;
    EXPECT_LE(rowsAtLast, kFewScreens) << "rows were made for messages out of sight";
    drainPosted();
    ChatHistory *history = chatPage->history();
    EXPECT_GE(history->rowCount(), ChatModel::kMaxMessages);
    EXPECT_LT(history->rowCount(), ChatModel::kMaxMessages + ChatHistory::kTrimBatch) << "the messages let go are still there";
    EXPECT_GT(rows(), 0);
    EXPECT_LE(rows(), kFewScreens);
    // The history's own count has to match the row widgets found in the page. A difference would
    // mean rows that were dropped from the books but not deleted.
    EXPECT_EQ(history->madeRowCount(), rows());
    EXPECT_TRUE(history->rowsForTest().last().endsWith(last));
    EXPECT_EQ(titleLookups(), lookupsBefore) << "the title of the peer titled already was looked up again";
    EXPECT_GT(harness.host().controlJournal().size(), stepsBefore) << "the window was not brought on top";
    // The burst as a whole may cost a handful of host steps. One step a message would give a
    // number at least as large as the burst.
    EXPECT_LE(harness.host().controlJournal().size() - stepsBefore, 8u) << "the window was brought on top once a message";
}

// A message of many lines is a bubble many screens tall: the pictures the page paints its
// labels from follow what is in sight, whatever the visitor sends.
TEST_F(CmWindowForm, ThePicturesOfTheChatFollowWhatIsInSightNotWhatWasSent) {
    QString tall;
    // Each of the 40 rounds adds one letter and 99 line breaks, so 40 times 100 gives 4000
    // characters, of which 3960 are breaks. The remainder by 26 starts the alphabet again after z.
    for (int letter = 0; letter < 40; ++letter) tall += QLatin1Char(char('a' + letter % 26)) + QString(99, QLatin1Char('\n'));
    // The text must fill the limit exactly: a longer one would be cut on arrival, and a shorter
    // one would not be the tallest message a visitor can send.
    ASSERT_EQ(tall.size(), ChatModel::kMaxMessageLength);
    struct Case {
        const char *what;
        QString text;
    };
    const Case cases[] = {{"ten short messages", QStringLiteral("a short message")}, {"ten messages of 3,960 line breaks", tall}};
    int id = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs a whole window of its own, ended at the bottom of the loop, so the core's
        // state and the log are emptied here as SetUp does for a single test.
        core::control::reset();
        harness.log().clear();
        const int visitorId = core::control::addVisitor(visitor(id, "111111111", true));
        QWidget *root = start();
        ASSERT_NE(root, nullptr);
        ASSERT_TRUE(waitFor([&] { return card(visitorId) != nullptr; }));
        for (int i = 0; i < 10; ++i)
            postCm(json{{"name", "chat_server_mode"}, {"id", std::to_string(id)}, {"text", c.text.toStdString()}});
        ChatPage *chatPage = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            chatPage = root->findChild<ChatPage *>();
            // rowCount() counts messages, made into widgets or not, so ten means that all have
            // arrived even though most of the tall ones are out of sight.
            return chatPage && chatPage->isVisible() && chatPage->history()->rowCount() == 10;
        }));
        drainPosted();
        ChatHistory *history = chatPage->history();
        QScrollBar *bar = history->scrollArea()->verticalScrollBar();
        QWidget *view = history->scrollArea()->viewport();
        // The owner reads them all, from the first to the last, a screen at a time.
        for (int at = 0;; at += view->height()) {
            // Steps of one view height pass over each part once. The last step is held to the
            // maximum, so the end is looked at even when the height does not divide the list
            // evenly.
            bar->setValue(std::min(at, bar->maximum()));
            drainPosted();
            // Paints at once, so the pictures for this place exist when they are counted; an
            // update() would leave them to a later turn.
            view->repaint();
            const auto holders = history->pictureHolders();
            const auto taller = std::ranges::count_if(holders, [&](const QWidget *label) { return label->height() > view->height(); });
            EXPECT_LE(history->pictureBytes(), ChatHistory::kPictureBudgetBytes) << "at " << bar->value();
            EXPECT_EQ(taller, 0) << "a label taller than the view keeps no picture of itself, at " << bar->value();
            // Ends at the bottom of the list, or at the first failure, which would otherwise be
            // reported again for each of the many screens of the tall messages.
            if (bar->value() >= bar->maximum() || HasFailure()) break;
        }
        EXPECT_FALSE(history->pictureHolders().isEmpty()) << "what is in sight paints from pictures";
        // A label's font is given in pixels: the time is drawn smaller than the text, and no
        // row asks Qt for a point size it has not.
        const auto *time = history->findChild<QLabel *>(QStringLiteral("time"));
        const auto *bubble = history->findChild<QLabel *>(QStringLiteral("bubble"));
        ASSERT_TRUE(time && bubble);
        // QFontInfo gives the size of the font really used, in pixels, so the two can be compared
        // however each font was set.
        EXPECT_LT(QFontInfo(time->font()).pixelSize(), QFontInfo(bubble->font()).pixelSize());
        EXPECT_FALSE(harness.log().has(QStringLiteral("setPointSizeF"))) << harness.log().lines().size();
        harness.end();
        // The page went with the window that was just ended. start() sets the pointer again in the
        // next round, and nothing may follow it in between.
        page = nullptr;
        ++id;
    }
}

// Every action of the remote side adds to its connection's log: the log keeps the newest,
// and the page lets the oldest cards go and keeps the others as they are.
TEST_F(CmWindowForm, TheTransferLogKeepsTheNewestEntriesAndThePageItsOtherCards) {
    // Makes finished transfers with the ids from the first number up to, but not including, the
    // second, so jobs(0, n) and jobs(n, n + 10) join without a gap or a repeat.
    const auto jobs = [](int from, int to) {
        json list = json::array();
        for (int job = from; job < to; ++job)
            list.push_back(json{{"id", job}, {"path", "/data/file-" + std::to_string(job) + ".bin"}, {"isRemote", true},
                                {"totalSize", 1000}, {"finishedSize", 1000}});
        return list;
    };
    constexpr int kBound = static_cast<int>(CmFileModel::kMaxEntries);
    // Three steps: the first fills the log exactly to its bound, the second goes ten past it in
    // one record, the third adds a single entry of another type. Both ways of overflowing are
    // seen, many at once and one alone.
    const int id = core::control::addVisitor(visitor(
        50, "111111111", true,
        json::array({json{{"log", {{"transfer", jobs(0, kBound)}}}}, json{{"log", {{"transfer", jobs(kBound, kBound + 10)}}}},
                     json{{"log", {{"create_dir", json{{"id", 1}, {"path", "/data/new"}}}}}}}),
        "file"));
    QWidget *root = start();
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(waitFor([&] { return button(id, "sidePageButton") != nullptr; }));
    drainPosted();
    openSidePage(id);
    const auto shownLog = [&] { return dynamic_cast<CmFileLogPage *>(root->findChild<QWidget *>(QStringLiteral("transferLogPage"))); };
    CmFileLogPage *log = nullptr;
    ASSERT_TRUE(core::control::stepVisitor(id));
    ASSERT_TRUE(pumpUntil([&] { return (log = shownLog()) && log->cardsForTest().size() == kBound; }));
    // Finds a card by the whole path in one of its labels. Hidden cards are passed over, so one
    // that has been taken out of the list but not yet deleted does not count as shown.
    const auto cardOf = [&](const QString &path) -> QWidget * {
        for (QWidget *c : log->findChildren<QWidget *>(QStringLiteral("logCard")))
            for (const QLabel *label : c->findChildren<QLabel *>())
                if (label->text() == path && !c->isHidden()) return c;
        return nullptr;
    };
    // Entry 500 stands far from the end that is dropped, where only the first eleven go during the
    // test, so its card has to survive both steps as the same widget.
    const QPointer<QWidget> middle = cardOf(QStringLiteral("/data/file-500.bin"));
    ASSERT_NE(middle, nullptr);
    struct Step {
        const char *what;
        QString newest;
        QString oldest;
    };
    // Ids 0 to kBound - 1 fill the log. Ten more bring the newest to kBound + 9 and push out 0 to
    // 9, which leaves 10 as the oldest; the new folder then pushes out 10 and leaves 11.
    const Step steps[] = {{"ten more transfers", QStringLiteral("/data/file-%1.bin").arg(kBound + 9), QStringLiteral("/data/file-10.bin")},
                          {"a new folder", QStringLiteral("/data/new"), QStringLiteral("/data/file-11.bin")}};
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(core::control::stepVisitor(id));
        // The newest card stands last in the page. Its arrival is waited for because the number of
        // cards is the same before and after a step and so cannot tell that the step was handled.
        ASSERT_TRUE(pumpUntil([&] { return !log->cardsForTest().isEmpty() && log->cardsForTest().last().contains(step.newest); }));
        drainPosted();
        const auto table = harness.context()->globalFFI()->cmFileModel().jobTable(id);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->entries.size(), kBound);
        EXPECT_EQ(table->entries.first().fileName, step.oldest) << "the oldest go first";
        EXPECT_EQ(log->cardsForTest().size(), kBound);
        EXPECT_TRUE(log->cardsForTest().first().contains(step.oldest));
        // The pointer is tested first, as it is null if the card was deleted; then the card found
        // by its path must be that same widget and not a new one with the same text.
        EXPECT_TRUE(middle && cardOf(QStringLiteral("/data/file-500.bin")) == middle) << "the other cards stay as they were";
    }
}

TEST_F(CmWindowForm, WhiteboardTextsDrawOnlyForAConnectionTheOwnerLetIn) {
    const int admitted = core::control::addVisitor(visitor(25, "111111111", true));
    const int waiting = core::control::addVisitor(visitor(26, "222222222", false));
    ASSERT_NE(start(), nullptr);
    // Both cards have to be there first, so that the cases for 25 and 26 concern connections the
    // window knows, one let in and one waiting, while 99 is unknown to it.
    ASSERT_TRUE(waitFor([&] { return card(admitted) && card(waiting); }));
    const std::string stroke = R"(##WB##{"type":"clear"})";
    struct Case {
        const char *id;
        bool forwarded;  // handed on to the main window's whiteboard
    };
    // 2^32 + 25 cut to 32 bits would be the admitted connection.
    for (const Case &c : {Case{"99", false}, Case{"26", false}, Case{"4294967321", false}, Case{"25", true}}) {
        SCOPED_TRACE(c.id);
        // Emptied before each case, so a line found afterwards belongs to this message and not to
        // the case before.
        harness.log().clear();
        postCm(json{{"name", "chat_server_mode"}, {"id", c.id}, {"text", stroke}});
        const QString handedOn = QStringLiteral("Failed to handle whiteboard message");
        if (c.forwarded) {
            // This process has no main window: the hand-over fails after it was tried.
            EXPECT_TRUE(pumpUntil([&] { return harness.log().has(handedOn); }));
        } else {
            // The refusal is logged, so it is waited for before the absence of the other line is
            // checked. Without this wait the check could pass simply because the message had not
            // been handled yet.
            ASSERT_TRUE(pumpUntil([&] { return harness.log().has(QStringLiteral("dropped")); }));
            drainPosted();
            EXPECT_FALSE(harness.log().has(handedOn));
        }
    }
}

TEST_F(CmWindowForm, ATabsTooltipIsTheWholeNameAsPlainText) {
    // The name holds markup and is too long for a tab, so one name tests both: the tooltip must
    // show the tags as written, and the label must be shorter than the name.
    const char *name = "<b>Mallory</b> with a name far longer than any tab";
    core::control::addVisitor(visitor(27, "111111111", false, json::array(), "remote", name));
    ASSERT_NE(start(), nullptr);
    QLabel *label = nullptr;
    ASSERT_TRUE(waitFor([&] {
        QWidget *tab = page->findChild<QWidget *>(QStringLiteral("tab:27"));
        // Finds the tab and keeps its label in one go, since the tab can appear a turn before the
        // test sees it; an absent tab or label simply means another pass.
        return tab && (label = tab->findChild<QLabel *>(QStringLiteral("label")));
    }));
    EXPECT_EQ(label->toolTip(), plainTextToolTip(QString::fromUtf8(name)));
    EXPECT_NE(label->text(), QString::fromUtf8(name)) << "the label itself is cut";
}

TEST_F(CmWindowForm, TheAvatarShowsTheNamesFirstCharacterAsWritten) {
    struct Case {
        const char *name;
        const char *letter;
    };
    int id = 28;
    // The first case shows that the letter is not turned into a capital. The second begins with
    // one character of four bytes in UTF-8, which takes two QChars, so cutting the name after one
    // QChar would leave half of it.
    for (const Case &c : {Case{"alice", "a"}, Case{"\xF0\x9F\x98\x80 smile", "\xF0\x9F\x98\x80"}}) {
        SCOPED_TRACE(c.name);
        core::control::addVisitor(visitor(id, "111111111", false, json::array(), "remote", c.name));
        // The window starts once, with the first case's visitor already in the core. The second
        // case joins the running window under the next id, so an avatar is seen coming both ways.
        if (!page) ASSERT_NE(start(), nullptr);
        ASSERT_TRUE(waitFor([&] { return card(id) != nullptr; }));
        EXPECT_EQ(card(id)->findChild<QLabel *>(QStringLiteral("avatar"))->text(), QString::fromUtf8(c.letter));
        ++id;
    }
}

}  // namespace

namespace {

// The time comes from the caller and never from the clock, so date chips and groups are the same
// at each run.
ChatMessage message(const QString &text, const ChatUser &author, const QDateTime &at) {
    return ChatMessage{text, author, at, QStringLiteral("none")};
}

// A conversation with Bob, current in its model.
class ChatHistoryView : public ::testing::Test {
protected:
    // The page shows the model's current conversation, so the key is made current before a page
    // exists. The members are all initialised when this body runs, although key is declared after
    // model.
    ChatHistoryView() { model.changeCurrentKey(key); }

    WindowUi ui;
    ChatModel model;
    const MessageKey key{QStringLiteral("555"), 5};
    const ChatUser bob{QStringLiteral("555"), QStringLiteral("Bob")};
    // Ten in the morning leaves room on both sides: the seconds and minutes that most tests add
    // stay within the same day and make no second date chip.
    const QDateTime at{QDate(2026, 3, 1), QTime(10, 0)};
};

TEST_F(ChatHistoryView, DateChipsAndGroupsFollowDaysAuthorsAndFiveMinutes) {
    const QDateTime &day = at;
    model.insertMessage(key, message(QStringLiteral("one"), bob, day));
    // The times are 10:00, 10:04 and 10:09 from Bob, 10:09:01 from the owner, then Bob at 10:00
    // the next day. The gaps to the message before are thus four minutes, five minutes, one second
    // with another author, and a change of day.
    model.insertMessage(key, message(QStringLiteral("four minutes"), bob, day.addSecs(4 * 60)));
    model.insertMessage(key, message(QStringLiteral("five more"), bob, day.addSecs(9 * 60)));
    model.insertMessage(key, message(QStringLiteral("mine"), model.me(), day.addSecs(9 * 60 + 1)));
    model.insertMessage(key, message(QStringLiteral("next day"), bob, day.addDays(1)));
    ChatPage page(ui, model, ChatPageType::desktopCM);
    page.resize(400, 300);
    page.show();
    drainPosted();
    const QStringList rows = page.history()->rowsForTest();
    // Five messages and two date chips, one for each day, make seven rows.
    ASSERT_EQ(rows.size(), 7);
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("chip:")));
    EXPECT_EQ(rows[1], QStringLiteral("head:Bob|one"));
    EXPECT_EQ(rows[2], QStringLiteral("msg:four minutes")) << "four minutes apart: one group";
    EXPECT_EQ(rows[3], QStringLiteral("head:Bob|five more")) << "five minutes apart: a new group";
    EXPECT_TRUE(rows[4].startsWith(QStringLiteral("head:"))) << "another author heads a group";
    EXPECT_TRUE(rows[5].startsWith(QStringLiteral("chip:")));
    EXPECT_EQ(rows[6], QStringLiteral("head:Bob|next day"));
    const auto *subtitle = page.header()->findChild<QLabel *>(QStringLiteral("chatSubtitle"));
    ASSERT_NE(subtitle, nullptr);
    EXPECT_TRUE(subtitle->isVisibleTo(&page));
    EXPECT_EQ(subtitle->text(), QStringLiteral("555")) << "the subtitle is the peer ID";
    EXPECT_EQ(page.placeholder(), nullptr);
}

TEST_F(ChatHistoryView, AReaderOfOlderMessagesIsNotMovedAndAnEmptyChatShowsThePlaceholder) {
    ChatPage page(ui, model, ChatPageType::desktopCM);
    page.resize(400, 300);
    page.show();
    EXPECT_NE(page.placeholder(), nullptr);
    // Inserting into the model does not tell the page by itself. Setting the same key again
    // afterwards does, so the page takes all forty lines in one go.
    for (int i = 0; i < 40; ++i) model.insertMessage(key, message(QStringLiteral("line %1").arg(i), bob, at.addSecs(i)));
    model.changeCurrentKey(key);  // tells the page
    drainPosted();
    EXPECT_EQ(page.placeholder(), nullptr);
    QScrollBar *bar = page.history()->scrollArea()->verticalScrollBar();
    // The list has to be well over 200 pixels longer than its view, or the step back below could
    // not leave the end far enough behind.
    ASSERT_TRUE(pumpUntil([&] { return bar->maximum() > 300 && bar->value() == bar->maximum(); })) << "starts at the end";
    bar->setValue(bar->maximum() - 200);
    drainPosted();
    EXPECT_TRUE(page.history()->jumpButtonShown());
    // A position 200 pixels above the end is beyond the 64 within which the list follows new
    // messages. The end moves down when the new line comes, while the value kept here must not.
    const int kept = bar->value();
    model.insertMessage(key, message(QStringLiteral("new"), bob, at.addSecs(100)));
    model.changeCurrentKey(key);
    drainPosted();
    EXPECT_EQ(bar->value(), kept) << "more than 64 pixels from the end: no scroll";
}

// Only the rows within a screen or two of the view are widgets: wherever the reader
// scrolls, the messages there are shown in their order, and the others have no row.
TEST_F(ChatHistoryView, TheMessagesAReaderScrollsToAreShown) {
    // The messages follow each other by one second within one day, so they form one group and
    // nothing but the first row carries a chip or a head.
    for (int i = 0; i < 600; ++i) model.insertMessage(key, message(QStringLiteral("line %1").arg(i), bob, at.addSecs(i)));
    ChatPage page(ui, model, ChatPageType::desktopCM);
    page.resize(400, 300);
    page.show();
    QScrollBar *bar = page.history()->scrollArea()->verticalScrollBar();
    ASSERT_TRUE(pumpUntil([&] { return bar->maximum() > 3000 && bar->value() == bar->maximum(); }));
    QWidget *view = page.history()->scrollArea()->viewport();
    // Answers null when the message has no row at present, which is the normal case far from the
    // view. The cast gives both returns the same type, as the lambda's type is deduced from them.
    const auto bubble = [&](int i) {
        for (QLabel *label : page.history()->findChildren<QLabel *>(QStringLiteral("bubble")))
            if (label->text() == QStringLiteral("line %1").arg(i)) return label;
        return static_cast<QLabel *>(nullptr);
    };
    const auto inView = [&](QLabel *label) {
        // Mapped into the viewport's coordinates, so the test is whether any part of the bubble
        // can be seen. A row made ahead of need just outside the view does not count.
        const QRect place(label->mapTo(view, QPoint()), label->size());
        return label->isVisible() && view->rect().intersects(place);
    };
    // Jumps far in both directions and returns to the end, so rows have to be made at places the
    // reader never scrolled through and dropped at the place just left.
    for (const int value : {bar->maximum(), 0, bar->maximum() / 2, bar->maximum() / 3, bar->maximum()}) {
        SCOPED_TRACE(value);
        bar->setValue(value);
        drainPosted();
        // The shown bubbles, top to bottom, are consecutive messages.
        QList<std::pair<int, int>> shown;  // top in the view, message
        for (QLabel *label : page.history()->findChildren<QLabel *>(QStringLiteral("bubble")))
            if (inView(label)) shown.append({label->mapTo(view, QPoint()).y(), label->text().mid(5).toInt()});
        std::ranges::sort(shown);
        ASSERT_GT(shown.size(), 2) << "the view shows the messages where it stands";
        for (qsizetype i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i].second, shown[i - 1].second + 1);
        EXPECT_LE(page.history()->madeRowCount(), 4 * ChatHistory::kBlockRows) << "rows far from the view were made";
    }
    // A new message while the reader is at the end shows at the end.
    model.insertMessage(key, message(QStringLiteral("line 600"), bob, at.addSecs(600)));
    model.changeCurrentKey(key);
    ASSERT_TRUE(pumpUntil([&] { return bubble(600) && bar->value() == bar->maximum() && inView(bubble(600)); }));
}

// A row is placed at the height its widgets take, though it was measured before it had any:
// a wrong height would overlap the rows or leave gaps, at every width.
TEST_F(ChatHistoryView, EveryRowTakesTheHeightItWasGiven) {
    const ChatUser nameless{QStringLiteral("777"), QString()};  // shown by its ID
    const ChatUser blank{QStringLiteral("888"), QStringLiteral("")};
    const ChatUser twoLines{QStringLiteral("999"), QStringLiteral("first\nsecond")};
    // Each text stresses another part of the measuring: wrapping, line breaks with an empty line
    // among them, text from right to left, a script that breaks between syllables, and no text at
    // all. The authors add an absent name and a name of two lines.
    const QList<std::pair<ChatUser, QString>> sent{
        {bob, QStringLiteral("short")},
        {bob, QStringLiteral("a longer message that wraps onto several lines of the bubble, word after word after word")},
        {model.me(), QStringLiteral("mine, also long enough to wrap once or twice at the narrowest of these widths")},
        {nameless, QStringLiteral("line one\nline two\n\nline four")},
        {blank, QStringLiteral("שלום עולם, הודעה מימין לשמאל")},
        {twoLines, QStringLiteral("안녕하세요 여러분, 줄이 바뀌는 한국어 메시지입니다")},
        {bob, QString()},
    };
    int n = 0;
    // Thirty rounds of seven make 210 messages. The time is the running number times the round's
    // step: round 0 places them on days 0 to 6, round 1 begins at seven seconds past the start,
    // round 3 uses steps of 360 seconds. The dates therefore also jump backwards, which gives
    // further chips.
    for (int round = 0; round < 30; ++round)
        for (const auto &[author, text] : sent)
            // Some a day apart (a chip), some six minutes (a head), most in one group.
            model.insertMessage(key, message(text, author, at.addSecs(n++ * (round % 7 == 0 ? 86'400 : round % 3 == 0 ? 360 : 1))));
    ChatPage page(ui, model, ChatPageType::desktopCM);
    page.show();
    QFont larger = page.font();
    larger.setPixelSize(QFontInfo(larger).pixelSize() + 6);
    struct Case {
        QSize size;
        std::optional<QFont> font;  // given the page after its rows were made
    };
    // The first three cases change the width of a page that already has rows. The last returns to
    // the first size with a font six pixels larger, so heights remembered for that width must not
    // be used again.
    for (const Case &c : {Case{QSize(400, 490), {}}, Case{QSize(260, 300), {}}, Case{QSize(700, 490), {}}, Case{QSize(400, 490), larger}}) {
        SCOPED_TRACE(c.size.width());
        SCOPED_TRACE(c.font.has_value());
        page.resize(c.size);
        if (c.font) page.setFont(*c.font);
        drainPosted();
        QScrollBar *bar = page.history()->scrollArea()->verticalScrollBar();
        for (const int value : {0, bar->maximum() / 2, bar->maximum()}) {
            bar->setValue(value);
            drainPosted();
            QList<QWidget *> rows = page.history()->findChildren<QWidget *>(QStringLiteral("chatRow"));
            ASSERT_FALSE(rows.isEmpty());
            for (QWidget *row : rows) {
                // A row whose text wraps has a height that depends on its width; any other takes
                // its size hint. Comparing with what the row itself asks for now uncovers a height
                // measured earlier under another width or font.
                EXPECT_EQ(row->height(), row->hasHeightForWidth() ? row->heightForWidth(row->width()) : row->sizeHint().height());
                // A row spans the viewport less 20 pixels, whatever the case's width, so a row
                // left at the width of the case before is found here.
                EXPECT_EQ(row->width(), page.history()->scrollArea()->viewport()->width() - 20);
            }
            // Placed one under the other, without overlap or gap.
            std::ranges::sort(rows, {}, [&](QWidget *row) { return row->mapTo(page.history(), QPoint()).y(); });
            // Only the rows made as widgets are compared, each with the one above it. The top of a
            // row must be exactly the bottom of its neighbour: a smaller value is an overlap, a
            // larger one a gap.
            for (qsizetype i = 1; i < rows.size(); ++i) {
                const int top = rows[i]->mapTo(page.history(), QPoint()).y();
                const int above = rows[i - 1]->mapTo(page.history(), QPoint()).y() + rows[i - 1]->height();
                if (top != above) ADD_FAILURE() << "row " << i << " at " << top << " under a row ending at " << above;
            }
        }
    }
}

// Bubbles paint from a picture of themselves and take their text control only once the
// pointer comes over them: drawn as a label draws the same text, and selectable as before.
TEST_F(ChatHistoryView, ABubbleShowsItsTextAsALabelWouldAndLetsTheReaderSelectIt) {
    const QStringList texts{
        QStringLiteral("short"),
        QStringLiteral("a longer message that wraps onto several lines of the bubble, word after word after word"),
        QStringLiteral("안녕하세요 여러분, 줄이 바뀌는 한국어 메시지입니다 한국어 메시지입니다"),
        QStringLiteral("line one\nline two\n\nline four"),
        QStringLiteral("שלום עולם, הודעה מימין לשמאל"),
        // Taller than the view: painted directly rather than from a picture of itself.
        QStringLiteral("top") + QString(40, QLatin1Char('\n')) + QStringLiteral("bottom"),
    };
    for (int i = 0; i < texts.size(); ++i) model.insertMessage(key, message(texts[i], bob, at.addSecs(i)));
    ChatPage page(ui, model, ChatPageType::desktopCM);
    page.resize(400, 490);
    page.show();
    drainPosted();
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        QLabel *bubble = nullptr;
        for (QLabel *label : page.history()->findChildren<QLabel *>(QStringLiteral("bubble")))
            if (label->text() == text) bubble = label;
        ASSERT_NE(bubble, nullptr);
        // Only texts on one line that cannot fit the 400 pixels of the page are held to this,
        // since short ones and those with their own breaks may rightly have narrow bubbles.
        if (!text.contains(QLatin1Char('\n')) && bubble->fontMetrics().horizontalAdvance(text) > 400)
            EXPECT_GT(bubble->width(), page.history()->scrollArea()->viewport()->width() / 2)
                << "a long message takes the bubble's widest for the page's width, also when the page got its size after its rows";
        // The label it stands for, over the bubble's white, inside the rounded corners.
        QLabel plain;
        plain.setTextFormat(Qt::PlainText);
        plain.setText(text);
        plain.setWordWrap(true);
        // Margins, palette, font and size are all taken from the bubble, so the two pictures can
        // differ only in how the text is drawn.
        plain.setContentsMargins(bubble->contentsMargins());
        plain.setPalette(bubble->palette());
        plain.setFont(bubble->font());
        plain.resize(bubble->size());
        const auto drawn = [&](QWidget &widget) {
            QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            // With no flags set, render() does not paint the window's background first, so the
            // white filled in above stays behind the text in both widgets.
            widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
            // Only the contents are kept. The bubble's rounded corners lie outside them and the
            // plain label has none, so they would differ for a reason that does not concern the
            // text.
            return image.copy(bubble->contentsRect());
        };
        EXPECT_EQ(drawn(*bubble), drawn(plain)) << "the text as a label draws it";

        // The drag goes from just inside the upper left of the contents to just inside the lower
        // right, so it crosses the text whether that runs from the left or from the right.
        const QPoint from = bubble->contentsRect().topLeft() + QPoint(1, 4);
        const QPoint to = bubble->contentsRect().bottomRight() - QPoint(1, 4);
        QMouseEvent press(QEvent::MouseButtonPress, from, bubble->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bubble, &press);
        // A move names no button as its cause but still lists the left one as held; without that
        // the label would take it for plain hovering and select nothing.
        QMouseEvent move(QEvent::MouseMove, to, bubble->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bubble, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, to, bubble->mapToGlobal(to), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(bubble, &release);
        EXPECT_TRUE(bubble->hasSelectedText()) << "a drag over the bubble selects its text";
        EXPECT_FALSE(bubble->selectedText().isEmpty());
        // The picture from before must not be painted again once there is a selection, so the same
        // comparison that had to match above has to fail now.
        EXPECT_NE(drawn(*bubble), drawn(plain)) << "the selection shows";
    }
}

// A new message adds its row and leaves the others alone, also when it has the text, the
// author and the millisecond of the one before it.
TEST_F(ChatHistoryView, ANewMessageAddsItsRowAloneWhateverItRepeats) {
    struct Case {
        const char *what;
        bool sameText;
        bool sameTime;
    };
    // If old and new messages were told apart by text, author and time, the first case would have
    // nothing to go by. The other two leave one of text or time different, so a shortcut that
    // relies on either is caught as well.
    const Case cases[] = {{"the same text in the same millisecond", true, true},
                          {"the same text a millisecond later", true, false},
                          {"another text in the same millisecond", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a model of its own in place of the fixture's, which would carry the
        // messages of the earlier cases along and spoil the count of three.
        ChatModel chat;
        chat.changeCurrentKey(key);
        const auto text = [&](int i) { return c.sameText ? QStringLiteral("again") : QStringLiteral("text %1").arg(i); };
        const auto time = [&](int i) { return c.sameTime ? at : at.addMSecs(i); };
        for (int i = 0; i < 3; ++i) chat.insertMessage(key, message(text(i), bob, time(i)));
        ChatPage page(ui, chat, ChatPageType::desktopCM);
        page.resize(400, 300);
        page.show();
        drainPosted();
        QList<QPointer<QWidget>> rows;
        for (QWidget *row : page.history()->findChildren<QWidget *>(QStringLiteral("chatRow"))) rows << row;
        // The date chip above the first message is not a row widget of its own here, so three
        // messages give three rows.
        ASSERT_EQ(rows.size(), 3);
        chat.insertMessage(key, message(text(3), bob, time(3)));
        chat.changeCurrentKey(key);  // tells the page
        drainPosted();
        // Widgets given to deleteLater() may still be alive after the posted events were handled.
        // Sending the deferred deletes now makes sure that a row which was replaced is gone, and
        // its QPointer null, before the check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(page.history()->rowCount(), 4);
        // A row that is alive but hidden would also be one the reader has lost, so both are
        // checked.
        for (const QPointer<QWidget> &row : rows) EXPECT_TRUE(row && !row->isHidden()) << "the rows shown before stay";
        EXPECT_TRUE(page.history()->rowsForTest().last().endsWith(text(3)));
    }
}

TEST_F(ChatHistoryView, ThePlaceholderCoversTheHistoryAtEverySize) {
    ChatPage page(ui, model, ChatPageType::desktopCM);
    page.show();
    // The sizes grow and then shrink below the first, as a placeholder that only ever grew, or was
    // placed once when it was made, would pass for some of them.
    for (const QSize size : {QSize(400, 300), QSize(700, 490), QSize(300, 200)}) {
        SCOPED_TRACE(size.width());
        page.resize(size);
        drainPosted();
        ASSERT_NE(page.placeholder(), nullptr);
        // The placeholder's geometry is in its parent's coordinates and the history's rect starts
        // at zero, so equality means that it covers the history from corner to corner.
        EXPECT_EQ(page.placeholder()->geometry(), page.history()->rect());
    }
}

}  // namespace
