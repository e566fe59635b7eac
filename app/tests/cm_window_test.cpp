// The connection manager window through App's entry ("--cm") over the core stand-in's
// scripted visitors: the cards and their buttons, the click check, the side pages, the
// audio input menu and the window's close.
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
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

using nlohmann::json;

json visitor(int id, const char *peer, bool authorized, json steps = json::array(), const char *kind = "remote") {
    return json{{"id", id}, {"name", "Alice"}, {"peer_id", peer}, {"authorized", authorized}, {"kind", kind}, {"steps", steps}};
}

class CmWindowForm : public ::testing::Test {
protected:
    void SetUp() override {
        core::control::reset();
        core::control::resetAnswers();
        timers = &harness.useFakeTimers();
    }
    void TearDown() override { core::control::resetAnswers(); }

    QWidget *start() {
        const StartedWindow started = harness.start({"--cm"});
        page = started.root ? started.root->findChild<DesktopServerPage *>() : nullptr;
        return started.root;
    }
    ServerModel &server() { return harness.context()->globalFFI()->serverModel(); }
    ChatModel &chat() { return harness.context()->globalFFI()->chatModel(); }
    QWidget *card(int id) { return page ? page->findChild<QWidget *>(QStringLiteral("connectionCard-%1").arg(id)) : nullptr; }
    QToolButton *button(int id, const char *name) {
        QWidget *c = card(id);
        if (!c) return nullptr;
        for (QToolButton *b : c->findChildren<QToolButton *>(QString::fromLatin1(name)))
            if (b->isVisibleTo(c)) return b;
        return nullptr;
    }
    bool waitFor(const std::function<bool()> &done) { return pumpUntil(done); }
    // A click through the card's click check, which waits 120 ms on the window's timers.
    void clickAndCheck(QToolButton *b) {
        ASSERT_NE(b, nullptr);
        const auto before = journalCalls("cm_get_click_time").size();
        b->click();
        passTheClickCheck(before);
    }
    // The check's 120 ms wait starts once the core answered: the clock moves until it ended.
    void passTheClickCheck(std::size_t before) {
        ASSERT_TRUE(pumpUntil([&] {
            timers->advance(120);
            return journalCalls("cm_get_click_time").size() > before;
        }));
        drainPosted();
    }

    StartupHarness harness;
    FakeUiTimers *timers = nullptr;
    DesktopServerPage *page = nullptr;
};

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
    EXPECT_NE(page->findChild<QLabel *>(QStringLiteral("waiting")), nullptr);
    const int id = core::control::addVisitor(visitor(3, "123456789", false));
    ASSERT_TRUE(waitFor([&] { return button(id, "accept") != nullptr; }));
    EXPECT_NE(button(id, "cancel"), nullptr);
    clickAndCheck(button(id, "accept"));
    ASSERT_TRUE(pumpUntil([] { return !journalCalls("cm_login_res").empty(); }));
    EXPECT_EQ(journalCalls("cm_login_res")[0].args.dump(), "[3,true]");
    // The card follows the admission.
    ASSERT_TRUE(waitFor([&] { return button(id, "disconnect") != nullptr; }));
    EXPECT_EQ(button(id, "accept"), nullptr);
    EXPECT_NE(card(id)->findChild<QWidget *>(QStringLiteral("privilegeBoard")), nullptr);
}

TEST_F(CmWindowForm, ApproveModePasswordShowsOnlyCancel) {
    ASSERT_NE(start(), nullptr);
    ASSERT_TRUE(await(harness.context()->hub.ffiBind().mainSetOption("approve-mode", "password")).has_value());
    timers->advance(ServerModel::kCheckMs);
    ASSERT_TRUE(pumpUntil([&] { return server().approveMode() == QLatin1String("password"); }));
    const int id = core::control::addVisitor(visitor(4, "123456789", false));
    ASSERT_TRUE(waitFor([&] { return button(id, "cancel") != nullptr; }));
    EXPECT_EQ(button(id, "accept"), nullptr);
    clickAndCheck(button(id, "cancel"));
    ASSERT_TRUE(pumpUntil([] { return !journalCalls("cm_close_connection").empty(); }));
    EXPECT_EQ(journalCalls("cm_close_connection")[0].args.dump(), "[4]");
}

TEST_F(CmWindowForm, AClickRightAfterTheVisitorsClickIsTheVisitorsAndDoesNothing) {
    ASSERT_NE(start(), nullptr);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The visitor's click lies later than any click here can: within the window.
    const int id = core::control::addVisitor(
        visitor(5, "123456789", true, json::array({json{{"click", static_cast<double>(now + 60'000)}}, json{{"click", 1.0}}})));
    ASSERT_TRUE(waitFor([&] { return card(id) && card(id)->findChild<QToolButton *>(QStringLiteral("permission-keyboard")); }));
    ASSERT_TRUE(core::control::stepVisitor(id));
    clickAndCheck(card(id)->findChild<QToolButton *>(QStringLiteral("permission-keyboard")));
    drainPosted();
    EXPECT_TRUE(journalCalls("cm_switch_permission").empty());
    // Long after the visitor's click: the owner's own.
    ASSERT_TRUE(core::control::stepVisitor(id));
    clickAndCheck(card(id)->findChild<QToolButton *>(QStringLiteral("permission-keyboard")));
    ASSERT_TRUE(pumpUntil([] { return !journalCalls("cm_switch_permission").empty(); }));
    EXPECT_EQ(journalCalls("cm_switch_permission")[0].args.dump(), R"([5,"keyboard",false])");
    // With remote changes allowed, a click acts at once.
    ASSERT_TRUE(await(harness.context()->hub.ffiBind().mainSetLocalOption("allow-remote-cm-modification", "Y")).has_value());
    ASSERT_TRUE(waitFor([&] { return card(id)->findChild<QToolButton *>(QStringLiteral("permission-audio")) != nullptr; }));
    card(id)->findChild<QToolButton *>(QStringLiteral("permission-audio"))->click();
    ASSERT_TRUE(pumpUntil([] { return journalCalls("cm_switch_permission").size() == 2; }));
    EXPECT_EQ(journalCalls("cm_switch_permission")[1].args.dump(), R"([5,"audio",false])");
}

TEST_F(CmWindowForm, AClickWhoseWindowGoesDuringTheCheckDoesNothing) {
    ASSERT_NE(start(), nullptr);
    const int id = core::control::addVisitor(visitor(6, "123456789", false));
    ASSERT_TRUE(waitFor([&] { return button(id, "cancel") != nullptr; }));
    button(id, "cancel")->click();
    ASSERT_TRUE(pumpUntil([] { return !journalCalls("cm_check_click_time").empty(); }));
    // The card goes while the check waits.
    server().onClientRemove(SessionEvent{{"name", "on_client_remove"}, {"id", "6"}, {"close", "true"}});
    drainPosted();
    timers->advance(120);
    drainPosted();
    EXPECT_TRUE(journalCalls("cm_close_connection").empty());
}

TEST_F(CmWindowForm, ClosingTheWindowClosesEveryConnectionAndEndsTheProcess) {
    core::control::addVisitor(visitor(7, "111111111", true));
    core::control::addVisitor(visitor(8, "222222222", false));
    ASSERT_NE(start(), nullptr);
    ASSERT_TRUE(waitFor([&] { return card(7) && card(8); }));
    auto closing = harness.context()->ownWindow().close();
    Q_UNUSED(closing);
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
    auto *chatPage = root->findChild<ChatPage *>();
    ASSERT_TRUE(pumpUntil([&] { return (chatPage = root->findChild<ChatPage *>()) != nullptr && chatPage->isVisible(); }));
    ASSERT_TRUE(pumpUntil([&] { return chatPage->history()->rowsForTest().size() == 2; }));
    EXPECT_TRUE(chatPage->history()->rowsForTest()[1].endsWith(QStringLiteral("|hello owner")));
    // The header names the visitor, as the page is shown.
    ASSERT_TRUE(pumpUntil([&] { return chatPage->header() && chatPage->header()->isVisible(); }));
    const auto *title = chatPage->header()->findChild<QLabel *>(QStringLiteral("chatTitle"));
    const auto *subtitle = chatPage->header()->findChild<QLabel *>(QStringLiteral("chatSubtitle"));
    ASSERT_TRUE(title && subtitle);
    EXPECT_EQ(title->toolTip(), QString());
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
    ASSERT_TRUE(pumpUntil([&] {
        chatPage = root->findChild<ChatPage *>();
        return chatPage && chatPage->readOnly() && chatPage->disconnectedBar();
    }));
    EXPECT_EQ(chatPage->input(), nullptr);
    // Close ends the window when the core lists nobody any more.
    clickAndCheck(button(id, "close"));
    ASSERT_TRUE(pumpUntil([] { return !journalCalls("cm_get_clients_length").empty(); }));
    EXPECT_EQ(journalCalls("cm_remove_disconnected_connection")[0].args.dump(), "[10]");
}

}  // namespace

namespace {

ChatMessage message(const QString &text, const ChatUser &author, const QDateTime &at) {
    return ChatMessage{text, author, at, QStringLiteral("none")};
}

TEST(ChatHistoryView, DateChipsAndGroupsFollowDaysAuthorsAndFiveMinutes) {
    WindowUi ui;
    ChatModel model;
    const MessageKey key{QStringLiteral("555"), 5};
    model.changeCurrentKey(key);
    const ChatUser bob{QStringLiteral("555"), QStringLiteral("Bob")};
    const QDateTime day(QDate(2026, 3, 1), QTime(10, 0));
    model.insertMessage(key, message(QStringLiteral("one"), bob, day));
    model.insertMessage(key, message(QStringLiteral("four minutes"), bob, day.addSecs(4 * 60)));
    model.insertMessage(key, message(QStringLiteral("five more"), bob, day.addSecs(9 * 60)));
    model.insertMessage(key, message(QStringLiteral("mine"), model.me(), day.addSecs(9 * 60 + 1)));
    model.insertMessage(key, message(QStringLiteral("next day"), bob, day.addDays(1)));
    ChatPage page(ui, model, ChatPageType::desktopCM);
    const QStringList rows = page.history()->rowsForTest();
    ASSERT_EQ(rows.size(), 7);
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("chip:")));
    EXPECT_EQ(rows[1], QStringLiteral("head:Bob|one"));
    EXPECT_EQ(rows[2], QStringLiteral("msg:four minutes")) << "four minutes apart: one group";
    EXPECT_EQ(rows[3], QStringLiteral("head:Bob|five more")) << "five minutes apart: a new group";
    EXPECT_TRUE(rows[4].startsWith(QStringLiteral("head:"))) << "another author heads a group";
    EXPECT_TRUE(rows[5].startsWith(QStringLiteral("chip:")));
    EXPECT_EQ(rows[6], QStringLiteral("head:Bob|next day"));
    EXPECT_EQ(page.header()->findChild<QLabel *>(QStringLiteral("chatSubtitle")) != nullptr, true);
    EXPECT_EQ(page.placeholder(), nullptr);
}

TEST(ChatHistoryView, AReaderOfOlderMessagesIsNotMovedAndAnEmptyChatShowsThePlaceholder) {
    WindowUi ui;
    ChatModel model;
    const MessageKey key{QStringLiteral("555"), 5};
    model.changeCurrentKey(key);
    ChatPage page(ui, model, ChatPageType::desktopCM);
    page.resize(400, 300);
    page.show();
    EXPECT_NE(page.placeholder(), nullptr);
    const ChatUser bob{QStringLiteral("555"), QStringLiteral("Bob")};
    const QDateTime at(QDate(2026, 3, 1), QTime(10, 0));
    for (int i = 0; i < 40; ++i) model.insertMessage(key, message(QStringLiteral("line %1").arg(i), bob, at.addSecs(i)));
    model.changeCurrentKey(key);  // tells the page
    drainPosted();
    EXPECT_EQ(page.placeholder(), nullptr);
    QScrollBar *bar = page.history()->scrollArea()->verticalScrollBar();
    ASSERT_TRUE(pumpUntil([&] { return bar->maximum() > 300 && bar->value() == bar->maximum(); })) << "starts at the end";
    bar->setValue(bar->maximum() - 200);
    drainPosted();
    EXPECT_TRUE(page.history()->jumpButtonShown());
    const int kept = bar->value();
    model.insertMessage(key, message(QStringLiteral("new"), bob, at.addSecs(100)));
    model.changeCurrentKey(key);
    drainPosted();
    EXPECT_EQ(bar->value(), kept) << "more than 64 pixels from the end: no scroll";
}

}  // namespace
