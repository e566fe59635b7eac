// The terminal window as the host starts it: tabs of remote terminals on the simulated
// peer's real shells, the window's methods and shortcuts, typing, resizing, copy and
// paste, and the terminals a peer keeps for the next window.
#include "app/common/dialogs/session_window_dialogs.h"
#include "app/common/translation.h"
#include "app/desktop/pages/terminal_tab_page.h"
#include "app/startup/window_context.h"
#include "app/test_support/core_journal.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/startup_harness.h"
#include "app/test_support/terminal_draw_clock.h"
#include "platform/core/control.h"
#include "platform/core/peer_terminals.h"
#include "platform/core/stand_in.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QWindow>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

const QString kPeer = QStringLiteral("123456789");

// Command as this build reads it.
constexpr Qt::KeyboardModifier kCommand =
#ifdef Q_OS_MACOS
    Qt::ControlModifier;
#else
    Qt::MetaModifier;
#endif

class TerminalWindow : public ::testing::Test {
protected:
    void SetUp() override { core::control::resetAnswers(); }
    // Before the harness ends the window: no shell of these tests outlives them.
    ~TerminalWindow() override { core::control::resetAnswers(); }

    TerminalTabPage *open(const QString &record) {
        const StartedWindow started = harness.start({"multi_window", "0", record});
        if (!started.root) return nullptr;
        return dynamic_cast<TerminalTabPage *>(started.root->findChild<QWidget *>("DesktopTerminalScreen"));
    }
    Json call(const char *method, Json argument) {
        const auto answer = await(harness.binding().invokeWindowMethod(0, method, std::move(argument)));
        EXPECT_TRUE(answer.has_value()) << method;
        return answer ? answer->value : Json();
    }
    static QStringList keys(TerminalTabPage *screen) {
        QStringList out;
        for (const TabInfo &tab : screen->controller().state().value().tabs) out << tab.key;
        return out;
    }
    static QString selected(TerminalTabPage *screen) {
        const auto &state = screen->controller().state().value();
        return state.tabs.value(state.selected).key;
    }
    static bool press(TerminalTabPage *screen, int key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        return screen->handleKeyEvent(event);
    }
    // The first tab of a terminal whose output the test writes itself (no simulated peer
    // has this ID), its window at the given size once the view knows its cells.
    TerminalPage *openWritten(TerminalTabPage *&screen, QSize size) {
        const QString peer = QStringLiteral("1234567");
        screen = open(QStringLiteral(R"({"type":5,"id":"%1"})").arg(peer));
        TerminalPage *page = screen ? screen->pageOf(peer + QStringLiteral("_1")) : nullptr;
        if (!page) return nullptr;
        screen->window()->resize(size);
        return pumpUntil([&] { return page->cellHeight().has_value(); }) ? page : nullptr;
    }
    static bool opened(TerminalPage *page) {
        return pumpUntil([&] { return page->model().terminalOpened(); });
    }
    static bool shows(TerminalPage *page, const QString &line) {
        return pumpUntil([&] { return page->model().terminal().screenText().split(QLatin1Char('\n')).contains(line); });
    }
    static bool showsText(TerminalPage *page, const QString &text) {
        return pumpUntil([&] { return page->model().terminal().screenText().contains(text); });
    }

    StartupHarness harness;
};

}  // namespace

// The first tab is the peer's terminal 1, and the shell's prompt comes up in it; Command+T
// adds the next terminal, Command+W closes the selected one but never the last.
TEST_F(TerminalWindow, TabsAndShortcuts) {
    TerminalTabPage *screen = open(R"({"type":5,"id":"123456789"})");
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(keys(screen), QStringList{"123456789_1"});
    EXPECT_EQ(screen->controller().state().value().tabs.front().label, "123456789 #1");
    TerminalPage *first = screen->pageOf("123456789_1");
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(opened(first));
    EXPECT_TRUE(pumpUntil([&] { return overlayManager(*first->ffi()).tags().isEmpty(); })) << "no \"Connecting...\" left";
    EXPECT_TRUE(showsText(first, "peer:~")) << first->model().terminal().screenText().toStdString();

    EXPECT_TRUE(press(screen, Qt::Key_T, kCommand));
    EXPECT_EQ(keys(screen), (QStringList{"123456789_1", "123456789_2"}));
    EXPECT_EQ(selected(screen), "123456789_2");
    TerminalPage *second = screen->pageOf("123456789_2");
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(opened(second)) << "a page that joins the session opens at once";
    EXPECT_EQ(TerminalConnectionManager::getTerminalCount(harness.context()->registry, kPeer), 2);
    EXPECT_EQ(journalCalls("session_add_sync").size(), 1u) << "one session for both";

    EXPECT_FALSE(press(screen, Qt::Key_T, kCommand | Qt::ShiftModifier));
    EXPECT_TRUE(press(screen, Qt::Key_Left, Qt::AltModifier));
    EXPECT_EQ(selected(screen), "123456789_1");
    EXPECT_TRUE(press(screen, Qt::Key_Left, Qt::AltModifier)) << "used at the first tab too";
    EXPECT_EQ(selected(screen), "123456789_1");
    EXPECT_TRUE(press(screen, Qt::Key_2, kCommand));
    EXPECT_EQ(selected(screen), "123456789_2");
    EXPECT_FALSE(press(screen, Qt::Key_5, kCommand)) << "no fifth tab";
    EXPECT_FALSE(press(screen, Qt::Key_W, Qt::ControlModifier)) << "Control+W is the shell's";

    EXPECT_TRUE(press(screen, Qt::Key_W, kCommand));
    EXPECT_EQ(keys(screen), QStringList{"123456789_1"});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the removed tab's page
    EXPECT_FALSE(press(screen, Qt::Key_W, kCommand)) << "the last tab stays";
    EXPECT_EQ(keys(screen), QStringList{"123456789_1"});
    ASSERT_TRUE(pumpUntil([&] { return TerminalConnectionManager::getTerminalCount(harness.context()->registry, kPeer) == 1; }));
    EXPECT_TRUE(journalCalls("session_close_terminal").empty()) << "Command+W does not end the terminal";

    // A tab's close button asks the peer to end its terminal, then removes the tab.
    EXPECT_TRUE(press(screen, Qt::Key_T, kCommand));
    TerminalPage *third = screen->pageOf("123456789_3");
    ASSERT_NE(third, nullptr);
    ASSERT_TRUE(opened(third));
    const std::string session = third->ffi()->sessionId().toString(QUuid::WithoutBraces).toStdString();
    ASSERT_TRUE(finish(screen->closeTab("123456789_3")));
    EXPECT_EQ(keys(screen), QStringList{"123456789_1"});
    const auto ended = journalCalls("session_close_terminal");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].args, nlohmann::json::array({session, 3}));
}

// "new_terminal" with its own id, "active_session" by the selected key's start, and the
// restore of kept terminals one after another, 300 ms apart.
TEST_F(TerminalWindow, AnswersItsMethods) {
    FakeUiTimers &timers = harness.useFakeTimers();
    TerminalTabPage *screen = open(R"({"type":5,"id":"123456789","password":"s3cret-pw"})");
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(call("new_terminal", R"({"id":"123456789","terminalId":7,"password":"s3cret-pw"})").is_null());
    EXPECT_EQ(keys(screen), (QStringList{"123456789_1", "123456789_7"}));
    EXPECT_EQ(screen->nextTerminalId(), 2) << "a given id leaves the next one";

    // Only the whole ID of the selected tab's peer: a peer whose ID begins it, or that
    // begins with it, is another peer, whose terminal must open, not find this window.
    const std::pair<const char *, bool> asked[] = {
        {"123456789", true}, {"123", false}, {"12345678", false}, {"1234567890", false}, {"123456789_", false},
        {"987654321", false}, {"", false},
    };
    for (const auto &[peer, active] : asked) EXPECT_EQ(call("active_session", peer), active) << peer;

    call("restore_terminal_sessions", R"({"persistent_sessions":[3,1,"x",2]})");
    EXPECT_EQ(selected(screen), "123456789_1") << "an existing tab is selected, not added again";
    EXPECT_EQ(keys(screen).size(), 2);
    timers.advance(TerminalTabPage::kRestoreStepMs);
    drainPosted();
    EXPECT_EQ(keys(screen), (QStringList{"123456789_1", "123456789_7", "123456789_2"}));
    timers.advance(TerminalTabPage::kRestoreStepMs);
    drainPosted();
    EXPECT_EQ(keys(screen), (QStringList{"123456789_1", "123456789_7", "123456789_2", "123456789_3"}));
    EXPECT_EQ(screen->nextTerminalId(), 4);
    call("restore_terminal_sessions", "not json");
    EXPECT_EQ(keys(screen).size(), 4);

    EXPECT_TRUE(harness.log().has("[Remote Terminal] call new_terminal with args  from window"));
    EXPECT_TRUE(harness.log().has("[Remote Terminal] call active_session with args \"123\" from window"));
    for (const QString &line : harness.log().lines()) EXPECT_FALSE(line.contains("s3cret-pw")) << line.toStdString();

    call("onDestroy", "");
    EXPECT_EQ(screen->controller().length(), 0);
    ASSERT_TRUE(pumpUntil([&] { return journalCalls("session_close").size() == 1; }));
    drainPosted();
    EXPECT_TRUE(journalCalls("session_close_terminal").empty()) << "removing every tab asks no terminal to end";
}

// What is typed reaches the shell, the window's size reaches its terminal, and a right
// click copies the selection, then pastes.
TEST_F(TerminalWindow, TypingResizingCopyAndPaste) {
    TerminalTabPage *screen = open(R"({"type":5,"id":"123456789"})");
    ASSERT_NE(screen, nullptr);
    TerminalPage *page = screen->pageOf("123456789_1");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(opened(page));
    TerminalView *view = page->view();
    QTest::keyClicks(view, "echo hello");
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_TRUE(shows(page, "hello")) << page->model().terminal().screenText().toStdString();

    screen->window()->resize(900, 500);
    ASSERT_TRUE(pumpUntil([&] { return page->cellHeight().has_value(); }));
    const TerminalEmulator &terminal = page->model().terminal();
    const QString size = QString::number(terminal.rows()) + QLatin1Char(' ') + QString::number(terminal.columns());
    QTest::keyClicks(view, "stty size");
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_TRUE(shows(page, size)) << size.toStdString() << "\n" << terminal.screenText().toStdString();
    const QMargins padding = view->padding();
    EXPECT_EQ((view->height() - padding.top() - padding.bottom()) % view->cellHeight(), 0) << "whole rows only";
    EXPECT_LE(std::abs(padding.top() - padding.bottom()), 1) << "centred";

    QString clipboard;
    view->writeClipboard = [&](const QString &text) { clipboard = text; };
    view->readClipboard = [&] { return clipboard; };
    // "hello" as the shell printed it: the line below the command.
    int line = -1;
    for (int l = 0; l < terminal.lineCount(); ++l)
        if (terminal.lineText(l) == QLatin1String("hello")) line = l;
    ASSERT_GE(line, 0);
    const int row = line - terminal.scrollbackSize();
    const QPoint from(padding.left() + 1, padding.top() + row * view->cellHeight() + 2);
    const QPoint to(padding.left() + 4 * view->cellWidth() + 1, from.y());
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, to, view->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::LeftButton, {}, to);
    QTest::mouseClick(view, Qt::RightButton, {}, to);
    EXPECT_EQ(clipboard, "hello");
    EXPECT_FALSE(terminal.hasSelection()) << "copying clears the selection";

    clipboard = QStringLiteral("echo pasted-$((40+2))");
    QTest::mouseClick(view, Qt::RightButton, {}, to);
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_TRUE(shows(page, "pasted-42")) << terminal.screenText().toStdString();
}

// With "Keep terminal sessions on disconnect" on, the peer keeps its terminals when the
// window goes, and the next terminal window of the peer reopens them as tabs.
TEST_F(TerminalWindow, KeptTerminalsComeBackInTheNextWindow) {
    TerminalTabPage *screen = open(R"({"type":5,"id":"123456789"})");
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(opened(screen->pageOf("123456789_1")));
    screen->addNewTerminalForCurrentPeer();
    ASSERT_NE(screen->pageOf("123456789_2"), nullptr);
    ASSERT_TRUE(opened(screen->pageOf("123456789_2")));
    TerminalPage *second = screen->pageOf("123456789_2");
    QTest::keyClicks(second->view(), "export MARK=kept-$((6*7))");
    QTest::keyClick(second->view(), Qt::Key_Return);
    ASSERT_TRUE(showsText(second, "export MARK=kept-$((6*7))\npeer:~")) << "the shell took the line";

    std::unique_ptr<QMenu> menu(screen->tabMenu("123456789_2", nullptr));
    ASSERT_NE(menu, nullptr);
    const QList<QAction *> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), translate(QStringLiteral("New tab")));
    EXPECT_TRUE(actions[1]->isSeparator());
    QAction *keep = actions[2];
    EXPECT_FALSE(keep->isChecked());
    keep->trigger();
    ASSERT_TRUE(pumpUntil([&] { return journalCalls("session_toggle_option").size() == 1; }));
    menu.reset(screen->tabMenu("123456789_1", nullptr));
    ASSERT_TRUE(pumpUntil([&] {
        menu.reset(screen->tabMenu("123456789_1", nullptr));
        return menu->actions()[2]->isChecked();
    }));
    EXPECT_EQ(screen->tabMenu("nokey", nullptr), nullptr);

    call("onDestroy", "");
    ASSERT_TRUE(pumpUntil([&] { return journalCalls("session_close").size() == 1; }));
    drainPosted();
    ASSERT_TRUE(pumpUntil([&] { return core::control::peerKeptTerminals(kPeer.toStdString()) == std::vector<int32_t>{1, 2}; }));

    TerminalTabPage *next = open(R"({"type":5,"id":"123456789"})");
    ASSERT_NE(next, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return next->pageOf("123456789_2") != nullptr; })) << keys(next).join(',').toStdString();
    TerminalPage *back = next->pageOf("123456789_2");
    ASSERT_TRUE(opened(back));
    QTest::keyClicks(back->view(), "echo $MARK");
    QTest::keyClick(back->view(), Qt::Key_Return);
    EXPECT_TRUE(shows(back, "kept-42")) << "the same shell as before\n" << back->model().terminal().screenText().toStdString();
    EXPECT_EQ(next->nextTerminalId(), 3);
}

// A window whose tabs all went (its close button hides it) and that takes the peer's next
// terminal, round after round, with "Keep terminal sessions on disconnect" on: its first
// tab is the peer's terminal 1 again, on the shell the peer kept, and the only one; what is
// typed as the window shows, while it connects and once it is open reaches that shell.
TEST_F(TerminalWindow, AWindowLeftWithoutTabsTakesTheKeptTerminalOneAgain) {
    TerminalTabPage *screen = open(R"({"type":5,"id":"123456789"})");
    ASSERT_NE(screen, nullptr);
    const QPointer<TerminalTabPage> alive(screen);
    TerminalPage *page = screen->pageOf("123456789_1");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(opened(page));
    std::unique_ptr<QMenu> menu(screen->tabMenu("123456789_1", nullptr));
    ASSERT_NE(menu, nullptr);
    menu->actions()[2]->trigger();
    ASSERT_TRUE(pumpUntil([&] { return journalCalls("session_toggle_option").size() == 1; }));
    menu.reset();
    QTest::keyClicks(page->view(), "n=0");
    QTest::keyClick(page->view(), Qt::Key_Return);
    ASSERT_TRUE(showsText(page, "n=0\npeer:~"));

    // When the keys come, counted from the "new_terminal" that brings the window back.
    enum class Typed { AsItShows, WhileItConnects, OnceOpen };
    const std::pair<Typed, const char *> rounds[] = {
        {Typed::AsItShows, "as it shows"},           {Typed::WhileItConnects, "while it connects"},
        {Typed::OnceOpen, "once open"},              {Typed::AsItShows, "as it shows, again"},
        {Typed::WhileItConnects, "while it connects, again"}, {Typed::OnceOpen, "once open, again"},
        {Typed::AsItShows, "as it shows, a third time"},      {Typed::OnceOpen, "once open, a third time"},
    };
    int round = 0;
    for (const auto &[typed, name] : rounds) {
        SCOPED_TRACE(name);
        ++round;
        call("onDestroy", "");
        ASSERT_TRUE(pumpUntil([&] { return journalCalls("session_close").size() == std::size_t(round); }));
        drainPosted();
        ASSERT_TRUE(alive);
        ASSERT_TRUE(pumpUntil([&] { return core::control::peerKeptTerminals(kPeer.toStdString()) == std::vector<int32_t>{1}; }));
        screen->window()->hide();

        call("new_terminal", R"({"id":"123456789"})");
        ASSERT_EQ(keys(screen), QStringList{"123456789_1"});
        page = screen->pageOf("123456789_1");
        ASSERT_NE(page, nullptr);
        screen->window()->show();
        QWindow *window = screen->window()->windowHandle();
        ASSERT_NE(window, nullptr);
        if (typed == Typed::WhileItConnects)
            pumpUntil([&] { return !overlayManager(*page->ffi()).tags().isEmpty() || page->model().terminalOpened(); });
        if (typed == Typed::OnceOpen) ASSERT_TRUE(opened(page));
        // As the platform hands keys to the window that shows, whatever of it has the focus.
        const QString command = QStringLiteral("n=$((n+1)); echo round-$n");
        for (const QChar key : command) QTest::keyClick(window, key.toLatin1());
        QTest::keyClick(window, Qt::Key_Return);
        const QString line = QStringLiteral("round-%1").arg(round);
        EXPECT_TRUE(shows(page, line)) << "the kept shell, counting on\n" << page->model().terminal().screenText().toStdString();
        drainPosted();
        EXPECT_EQ(keys(screen), QStringList{"123456789_1"}) << "the kept terminal is this tab, not one more";
        EXPECT_EQ(screen->nextTerminalId(), 2);
    }
    std::vector<int32_t> asked;
    for (const auto &open : journalCalls("session_open_terminal")) asked.push_back(open.args[1].get<int32_t>());
    EXPECT_EQ(asked, std::vector<int32_t>(std::size(rounds) + 1, 1)) << "terminal 1 each time, and no other";
}

namespace {

// Control as this build reads it (macOS's Control key comes as Meta).
constexpr Qt::KeyboardModifier kControl =
#ifdef Q_OS_MACOS
    Qt::MetaModifier;
#else
    Qt::ControlModifier;
#endif

std::string sessionOf(const TerminalPage *page) { return page->ffi()->sessionId().toString(QUuid::WithoutBraces).toStdString(); }

// The calls of one operation for one session.
std::vector<core::control::Call> sessionCalls(const std::string &operation, const std::string &session) {
    std::vector<core::control::Call> found;
    for (auto &call : journalCalls(operation))
        if (call.args.is_array() && !call.args.empty() && call.args[0] == session) found.push_back(std::move(call));
    return found;
}

// What a peer that is no simulated one says, through the session's stream.
void peerSays(const std::string &session, const Json &event) {
    core::control::emitSession(session, nlohmann::json::array({0, event.dump()}));
}

Json terminalResponse(const char *type, Json members) {
    Json event{{"name", "terminal_response"}, {"type", type}, {"terminal_id", 1}};
    for (const auto &[key, value] : members.items()) event[key] = value;
    return event;
}

}  // namespace

// A reused window shows before its new session is up, so the "Connecting..." note comes
// over a shown window and takes the keyboard; what is typed while it shows and once the
// peer answered and it went reaches the new tab's terminal, kept until it opens. The peer
// is no simulated one: the test answers for it, in its own time.
TEST_F(TerminalWindow, KeysTypedAroundTheConnectingNoteReachTheReusedWindowsTerminal) {
    const QString peer = QStringLiteral("1234567");
    TerminalTabPage *screen = open(QStringLiteral(R"({"type":5,"id":"%1"})").arg(peer));
    ASSERT_NE(screen, nullptr);
    QWidget *window = screen->window();
    call("onDestroy", "");
    drainPosted();
    window->hide();
    call("new_terminal", QStringLiteral(R"({"id":"%1"})").arg(peer).toStdString());
    TerminalPage *page = screen->pageOf(peer + QStringLiteral("_1"));
    ASSERT_NE(page, nullptr);
    window->show();
    drainPosted();
    ASSERT_FALSE(overlayManager(*page->ffi()).tags().isEmpty()) << "the note is up";
    ASSERT_NE(window->focusWidget(), page->view()) << "and has the keyboard";
    // As the platform hands keys to the shown window: to whatever of it has the focus.
    const auto type = [&](std::string_view text) {
        for (const char key : text) QTest::keyClick(window->windowHandle(), key);
    };
    type("echo ");

    const std::string session = sessionOf(page);
    peerSays(session, Json{{"name", "peer_info"}, {"version", "1.4.0"}, {"platform", "Linux"}});
    ASSERT_TRUE(pumpUntil([&] { return overlayManager(*page->ffi()).tags().isEmpty(); }));
    drainPosted();
    type("typed");
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    peerSays(session, terminalResponse("opened", {{"success", true}, {"message", ""}}));
    const auto sent = [&] {
        std::string text;
        for (const auto &input : sessionCalls("session_send_terminal_input", session)) text += input.args[2].get<std::string>();
        return text;
    };
    EXPECT_TRUE(pumpUntil([&] { return sent() == "echo typed\r"; })) << sent();

    // The tab goes while the note is over it: the keys typed next find no page that went.
    call("onDestroy", "");
    drainPosted();
    window->hide();
    call("new_terminal", QStringLiteral(R"({"id":"%1"})").arg(peer).toStdString());
    const QPointer<TerminalPage> gone(screen->pageOf(peer + QStringLiteral("_1")));
    ASSERT_FALSE(gone.isNull());
    window->show();
    drainPosted();
    ASSERT_FALSE(overlayManager(*gone->ffi()).tags().isEmpty());
    call("onDestroy", "");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    drainPosted();
    ASSERT_TRUE(gone.isNull());
    type("after");
    drainPosted();
}

// The view lays the terminal out while the open is on its way (here the window is made
// smaller between the two): once the peer answers "opened", its terminal gets the view's
// size, and no resize goes out before. The peers are no simulated ones (not nine digits):
// the test answers for them, in its own order.
TEST_F(TerminalWindow, ThePeersTerminalTakesTheViewsSizeOnceOpened) {
    struct Case {
        const char *peer;
        bool resizedMeanwhile;
    };
    for (const Case c : {Case{"1234567", true}, Case{"7654321", false}}) {
        SCOPED_TRACE(c.peer);
        const QString peer = QString::fromLatin1(c.peer);
        TerminalTabPage *screen = open(QStringLiteral(R"({"type":5,"id":"%1"})").arg(peer));
        ASSERT_NE(screen, nullptr);
        TerminalPage *page = screen->pageOf(peer + QStringLiteral("_1"));
        ASSERT_NE(page, nullptr);
        const TerminalEmulator &terminal = page->model().terminal();
        screen->window()->resize(1000, 600);
        ASSERT_TRUE(pumpUntil([&] { return page->cellHeight().has_value(); }));
        drainPosted();
        const std::string session = sessionOf(page);
        peerSays(session, Json{{"name", "peer_info"}, {"version", "1.4.0"}, {"platform", "Linux"}});
        ASSERT_TRUE(pumpUntil([&] { return sessionCalls("session_open_terminal", session).size() == 1; }));
        EXPECT_EQ(sessionCalls("session_open_terminal", session)[0].args,
                  nlohmann::json::array({session, 1, terminal.rows(), terminal.columns()}));
        if (c.resizedMeanwhile) {
            const int rows = terminal.rows();
            screen->window()->resize(700, 400);
            ASSERT_TRUE(pumpUntil([&] { return terminal.rows() != rows; }));
        }
        drainPosted();
        EXPECT_TRUE(sessionCalls("session_resize_terminal", session).empty()) << "nothing before the opening";

        peerSays(session, terminalResponse("opened", {{"success", true}, {"message", ""}}));
        ASSERT_TRUE(pumpUntil([&] { return page->model().terminalOpened(); }));
        if (c.resizedMeanwhile) {
            ASSERT_TRUE(pumpUntil([&] { return sessionCalls("session_resize_terminal", session).size() == 1; }));
            const TerminalView *view = page->view();
            const QMargins padding = view->padding();
            const int columns = (view->width() - padding.left() - padding.right()) / view->cellWidth();
            const int rows = (view->height() - padding.top() - padding.bottom()) / view->cellHeight();
            EXPECT_EQ(sessionCalls("session_resize_terminal", session)[0].args, nlohmann::json::array({session, 1, rows, columns}));
        }
        drainPosted();
        EXPECT_EQ(sessionCalls("session_resize_terminal", session).size(), c.resizedMeanwhile ? 1u : 0u);
    }
}

// Control keys typed into the terminal window reach the shell as the bytes terminals send.
TEST_F(TerminalWindow, ControlKeysReachTheShellAsTheirBytes) {
    TerminalTabPage *screen = open(R"({"type":5,"id":"123456789"})");
    ASSERT_NE(screen, nullptr);
    TerminalPage *page = screen->pageOf("123456789_1");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(opened(page));
    struct Case {
        const char *name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::string sent;
    };
    const std::vector<Case> cases{
        {"Ctrl+[", Qt::Key_BracketLeft, kControl, "\x1b"},
        {"Ctrl+M", Qt::Key_M, kControl, "\r"},
        {"Ctrl+I", Qt::Key_I, kControl, "\t"},
        {"Ctrl+J", Qt::Key_J, kControl, "\n"},
        {"Ctrl+@", Qt::Key_At, kControl | Qt::ShiftModifier, std::string(1, '\0')},
        {"Shift+Enter", Qt::Key_Return, Qt::ShiftModifier, "\r"},
        {"Shift+Backspace", Qt::Key_Backspace, Qt::ShiftModifier, "\x7f"},
        {"Ctrl+Tab", Qt::Key_Tab, kControl, "\t"},
        {"Ctrl+C", Qt::Key_C, kControl, "\x03"},
        {"Ctrl+2", Qt::Key_2, kControl, std::string(1, '\0')},
        {"Ctrl+3", Qt::Key_3, kControl, "\x1b"},
        {"Ctrl+4", Qt::Key_4, kControl, "\x1c"},
        {"Ctrl+5", Qt::Key_5, kControl, "\x1d"},
        {"Ctrl+6", Qt::Key_6, kControl, "\x1e"},
        {"Ctrl+7", Qt::Key_7, kControl, "\x1f"},
        {"Ctrl+8", Qt::Key_8, kControl, "\x7f"},
        {"Ctrl+/", Qt::Key_Slash, kControl, "\x1f"},
        {"Ctrl+?", Qt::Key_Question, kControl | Qt::ShiftModifier, "\x7f"},
        {"Ctrl+Alt+3", Qt::Key_3, kControl | Qt::AltModifier, "\x1b\x1b"},
    };
    for (const Case &c : cases) {
        const std::size_t before = journalCalls("session_send_terminal_input").size();
        QTest::keyClick(page->view(), c.key, c.modifiers);
        ASSERT_TRUE(pumpUntil([&] { return journalCalls("session_send_terminal_input").size() > before; })) << c.name;
        EXPECT_EQ(journalCalls("session_send_terminal_input").back().args[2], c.sent) << c.name;
    }
}

// What once ended the window's process, libvterm running out of stack on one write of
// megabytes: a character with 200 combining marks repeated over a large window, and one
// output event of 4 MiB. The window stays, and shows and draws what comes after.
TEST_F(TerminalWindow, OutputThatOverflowedTheStackLeavesTheWindowDrawing) {
    TerminalTabPage *screen = nullptr;
    TerminalPage *page = openWritten(screen, QSize(1800, 1000));
    ASSERT_NE(page, nullptr);
    const TerminalEmulator &terminal = page->model().terminal();
    ASSERT_GE(terminal.columns() * terminal.rows(), 184 * 44);
    struct Case {
        const char *name;
        QByteArray output;
    };
    const std::vector<Case> cases{
        {"a repeat of a character with 200 combining marks", "a" + QByteArray("\xcc\x81").repeated(200) + "\x1b[9999b"},
        {"one event of 4 MiB", QByteArray(4 << 20, 'x')},
    };
    const std::string session = sessionOf(page);
    int written = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString after = QStringLiteral("after-%1").arg(++written);
        peerSays(session, terminalResponse("data", {{"data", (c.output + "\r\n" + after.toUtf8()).toBase64().toStdString()}}));
        ASSERT_TRUE(showsText(page, after)) << terminal.screenText().left(400).toStdString();
        EXPECT_TRUE(screen->window()->isVisible());
        EXPECT_FALSE(page->view()->grab().toImage().isNull());
    }
}

// The same repeat as a user meets it: printed by the peer's shell into a large window.
TEST_F(TerminalWindow, AMarkedRepeatFromTheShellLeavesTheWindowDrawing) {
    TerminalTabPage *screen = open(R"({"type":5,"id":"123456789"})");
    ASSERT_NE(screen, nullptr);
    TerminalPage *page = screen->pageOf("123456789_1");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(opened(page));
    screen->window()->resize(1800, 1000);
    ASSERT_TRUE(pumpUntil([&] { return page->cellHeight().has_value(); }));
    const TerminalEmulator &terminal = page->model().terminal();
    ASSERT_GE(terminal.columns() * terminal.rows(), 184 * 44);
    QTest::keyClicks(page->view(), R"(printf a; printf '\314\201%.0s' $(seq 200); printf '\033[9999b\r\nafter-%s\n' $((6*7)))");
    QTest::keyClick(page->view(), Qt::Key_Return);
    ASSERT_TRUE(shows(page, "after-42")) << terminal.screenText().left(400).toStdString();
    EXPECT_TRUE(screen->window()->isVisible());
    EXPECT_FALSE(page->view()->grab().toImage().isNull());
    QTest::keyClicks(page->view(), "echo still-$((20+1))");
    QTest::keyClick(page->view(), Qt::Key_Return);
    EXPECT_TRUE(shows(page, "still-21"));
}

// A repeat on the shell's last row, as a user meets it: after seq 100, x and a repeat of
// 300 print all 301 copies.
TEST_F(TerminalWindow, ARepeatOnTheShellsLastRowPrintsEveryCopy) {
    TerminalTabPage *screen = open(R"({"type":5,"id":"123456789"})");
    ASSERT_NE(screen, nullptr);
    TerminalPage *page = screen->pageOf("123456789_1");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(opened(page));
    ASSERT_TRUE(showsText(page, "peer:~"));
    QTest::keyClicks(page->view(), R"(seq 100; printf 'x\033[300b'; echo; echo done-$((6*7)))");
    QTest::keyClick(page->view(), Qt::Key_Return);
    const TerminalEmulator &terminal = page->model().terminal();
    ASSERT_TRUE(shows(page, "done-42")) << terminal.screenText().toStdString();
    ASSERT_LT(terminal.rows(), 100) << "the cursor was on the last row";
    qsizetype copies = 0;
    for (int line = 0; line < terminal.lineCount(); ++line) {
        const QString text = terminal.lineText(line);
        if (!text.isEmpty() && text.count(QLatin1Char('x')) == text.size()) copies += text.size();
    }
    EXPECT_EQ(copies, 301) << terminal.screenText().toStdString();
}

// The peer's shell switches the terminal to 8-bit controls (ESC SP G): a key, the
// answer to a cursor-position probe and a mouse report still reach it as text, in the
// 7-bit forms, where they came as U+FFFD and the rest.
TEST_F(TerminalWindow, AfterAnEightBitSwitchKeysAnswersAndReportsReachTheShellAsText) {
    TerminalTabPage *screen = open(R"({"type":5,"id":"123456789"})");
    ASSERT_NE(screen, nullptr);
    TerminalPage *page = screen->pageOf("123456789_1");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(opened(page));
    ASSERT_TRUE(showsText(page, "peer:~"));
    TerminalView *view = page->view();
    const TerminalEmulator &terminal = page->model().terminal();
    const auto sentSince = [](std::size_t from) {
        std::vector<std::string> sent;
        const auto calls = journalCalls("session_send_terminal_input");
        for (std::size_t i = from; i < calls.size(); ++i) sent.push_back(calls[i].args[2].get<std::string>());
        return sent;
    };
    QTest::keyClicks(view, R"(printf '\033 G'; echo switched-$((6*7)))");
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_TRUE(shows(page, "switched-42")) << terminal.screenText().toStdString();

    // Up brings the line back from the shell's history, and Enter runs it again.
    std::size_t from = journalCalls("session_send_terminal_input").size();
    QTest::keyClick(view, Qt::Key_Up);
    ASSERT_TRUE(pumpUntil([&] { return journalCalls("session_send_terminal_input").size() > from; }));
    EXPECT_EQ(sentSince(from), std::vector<std::string>{"\x1b[A"});
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_TRUE(pumpUntil([&] { return terminal.screenText().count(QStringLiteral("\nswitched-42")) == 2; }))
        << terminal.screenText().toStdString();

    // The shell reads the emulator's answer to its probe.
    QTest::keyClicks(view, R"(saved=$(stty -g); stty raw -echo; printf '\033[6n'; IFS= read -r -d R answer; stty "$saved"; echo "answer-${answer:1}")");
    QTest::keyClick(view, Qt::Key_Return);
    const QRegularExpression answered(QStringLiteral("^answer-\\[\\d+;\\d+$"));
    ASSERT_TRUE(pumpUntil([&] {
        for (const QString &line : terminal.screenText().split(QLatin1Char('\n')))
            if (answered.match(line).hasMatch()) return true;
        return false;
    })) << terminal.screenText().toStdString();

    // A click where the shell asked for SGR mouse reports.
    QTest::keyClicks(view, R"(printf '\033[?1000h\033[?1006h')");
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return terminal.reportsMouse(); }));
    drainPosted();
    from = journalCalls("session_send_terminal_input").size();
    const QMargins padding = view->padding();
    const QPoint at(padding.left() + 4 * view->cellWidth() + 1, padding.top() + 2 * view->cellHeight() + 1);
    QTest::mouseClick(view, Qt::LeftButton, {}, at);
    ASSERT_TRUE(pumpUntil([&] { return journalCalls("session_send_terminal_input").size() >= from + 2; }));
    EXPECT_EQ(sentSince(from), (std::vector<std::string>{"\x1b[<0;5;3M", "\x1b[<0;5;3m"}));
}

// One character and then marks without end from the peer, through the window's model:
// what reaches libvterm stops at the five marks a cell holds.
TEST_F(TerminalWindow, EndlessMarksFromThePeerStopAtFiveOnTheirWayToLibvterm) {
    TerminalTabPage *screen = nullptr;
    TerminalPage *page = openWritten(screen, QSize(900, 500));
    ASSERT_NE(page, nullptr);
    const std::string session = sessionOf(page);
    const TerminalEmulator &terminal = page->model().terminal();
    const QByteArray mark("\xcc\x81");
    peerSays(session, terminalResponse("data", {{"data", ("a" + mark.repeated(5)).toBase64().toStdString()}}));
    ASSERT_TRUE(pumpUntil([&] { return terminal.cell(0, 0).text == QStringLiteral("a\u0301"); }));
    const std::uint64_t kept = terminal.bytesToLibvterm();
    peerSays(session, terminalResponse("data", {{"data", mark.repeated(100000).toBase64().toStdString()}}));
    peerSays(session, terminalResponse("data", {{"data", QByteArray("\r\nafter").toBase64().toStdString()}}));
    ASSERT_TRUE(showsText(page, "after"));
    EXPECT_LT(terminal.bytesToLibvterm() - kept, 100u) << "of 200,000 bytes of marks";
}

// The peer ended the session of a tab, and a new tab of the peer started a session of its
// own: closing the old tab then leaves the new tab's session alone.
TEST_F(TerminalWindow, ATabOfAnEndedSessionLeavesTheNextSessionAlone) {
    TerminalTabPage *screen = open(R"({"type":5,"id":"123456789"})");
    ASSERT_NE(screen, nullptr);
    TerminalPage *first = screen->pageOf("123456789_1");
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(opened(first));
    const QPointer<FFI> ended(first->ffi());
    core::control::emitSession(sessionOf(first), nlohmann::json::array({0, "close"}));
    ASSERT_TRUE(pumpUntil([&] { return ended->closed(); }));

    EXPECT_TRUE(press(screen, Qt::Key_T, kCommand));
    TerminalPage *second = screen->pageOf("123456789_2");
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second->ffi(), ended.data()) << "a session of its own";
    ASSERT_TRUE(opened(second));
    const std::string live = sessionOf(second);
    EXPECT_EQ(TerminalConnectionManager::getTerminalCount(harness.context()->registry, kPeer), 1);

    EXPECT_TRUE(press(screen, Qt::Key_Left, Qt::AltModifier));
    EXPECT_TRUE(press(screen, Qt::Key_W, kCommand));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the removed tab's page
    drainPosted();
    EXPECT_EQ(keys(screen), QStringList{"123456789_2"});
    EXPECT_FALSE(second->ffi()->closed());
    EXPECT_EQ(TerminalConnectionManager::getTerminalCount(harness.context()->registry, kPeer), 1);
    EXPECT_TRUE(sessionCalls("session_close", live).empty());
    QTest::keyClicks(second->view(), "echo still-$((20+1))");
    QTest::keyClick(second->view(), Qt::Key_Return);
    EXPECT_TRUE(shows(second, "still-21")) << second->model().terminal().screenText().toStdString();
}

// Read back in a full scroll-back, the shown lines stay still while the peer writes on.
TEST_F(TerminalWindow, ScrolledBackTheShownLinesStayOnceTheScrollbackIsFull) {
    TerminalTabPage *screen = nullptr;
    TerminalPage *page = openWritten(screen, QSize(900, 500));
    ASSERT_NE(page, nullptr);
    const std::string session = sessionOf(page);
    const auto write = [&](int from, int to) {
        QByteArray text;
        for (int i = from; i < to; ++i) text += "line " + QByteArray::number(i) + "\r\n";
        peerSays(session, terminalResponse("data", {{"data", text.toBase64().toStdString()}}));
    };
    const TerminalEmulator &terminal = page->model().terminal();
    write(0, TerminalEmulator::kScrollbackLines + 500);
    ASSERT_TRUE(pumpUntil([&] { return terminal.droppedLines() > 0; }));

    TerminalView *view = page->view();
    const QPointF at(20, 20);
    QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, 120 * 10), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view, &wheel);
    ASSERT_EQ(view->scrollOffset(), 10 * TerminalView::kWheelLines);
    const auto shownTop = [&] { return terminal.lineText(view->positionAt(QPoint(view->padding().left(), view->padding().top())).line); };
    const QString before = shownTop();
    ASSERT_FALSE(before.isEmpty());
    write(TerminalEmulator::kScrollbackLines + 500, TerminalEmulator::kScrollbackLines + 540);
    const QString last = QStringLiteral("line %1").arg(TerminalEmulator::kScrollbackLines + 539);
    ASSERT_TRUE(pumpUntil([&] { return terminal.screenText().contains(last); }));
    EXPECT_EQ(shownTop(), before);
}

// Much output for a tab waits for the emulator in the tab's model; closing the tab, or the
// whole window, while it waits ends it with the model: nothing of it is fed afterwards,
// and the other tab goes on.
TEST_F(TerminalWindow, OutputThatWaitsGoesWithItsTab) {
    struct Case {
        const char *name;
        bool wholeWindow;
    };
    for (const Case c : {Case{"the tab closes", false}, Case{"the window closes", true}}) {
        SCOPED_TRACE(c.name);
        core::control::resetAnswers();
        const QString peer = QStringLiteral("1234567");  // no simulated peer: the test writes its output
        TerminalTabPage *screen = open(QStringLiteral(R"({"type":5,"id":"%1"})").arg(peer));
        ASSERT_NE(screen, nullptr);
        TerminalPage *first = screen->pageOf(peer + QStringLiteral("_1"));
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(press(screen, Qt::Key_T, kCommand));
        TerminalPage *second = screen->pageOf(peer + QStringLiteral("_2"));
        ASSERT_NE(second, nullptr);
        const std::string session = sessionOf(first);
        QByteArray text;
        while (text.size() < (qsizetype{12} << 20)) text += "waiting output " + QByteArray(64, 'w') + "\r\n";
        peerSays(session, terminalResponse("data", {{"data", text.toBase64().toStdString()}}));
        const QPointer<TerminalModel> waiting(&first->model());
        ASSERT_TRUE(pumpUntil([&] { return waiting->pendingOutput() > 0; })) << "the output waits its turns";

        if (c.wholeWindow) {
            call("onDestroy", "");
            EXPECT_EQ(screen->controller().length(), 0);
            ASSERT_TRUE(pumpUntil([&] { return sessionCalls("session_close", session).size() == 1; }));
        } else {
            EXPECT_TRUE(press(screen, Qt::Key_Left, Qt::AltModifier));
            EXPECT_TRUE(press(screen, Qt::Key_W, kCommand));
            EXPECT_EQ(keys(screen), QStringList{peer + QStringLiteral("_2")});
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the removed pages
        for (int turn = 0; turn < 20; ++turn) drainPosted();
        EXPECT_TRUE(waiting.isNull() || (waiting->disposed && waiting->pendingOutput() == 0));
        if (c.wholeWindow) continue;
        peerSays(session, terminalResponse("data", {{"data", QByteArray("for the gone tab\r\n").toBase64().toStdString()}}));
        Json forSecond = terminalResponse("data", {{"data", QByteArray("still here\r\n").toBase64().toStdString()}});
        forSecond["terminal_id"] = 2;
        peerSays(session, forSecond);
        EXPECT_TRUE(showsText(second, "still here")) << second->model().terminal().screenText().toStdString();
    }
}

// The peer floods two tabs of the window at once with sequences that each fill the whole
// screen: a turn of the window holds it no longer than one tab's flood would, both tabs take
// slices in every turn, each keeps waiting no more than its emulator draws in about two
// seconds, and both screens catch up with the flood's end.
TEST_F(TerminalWindow, FloodingTabsShareTheWindowsTurns) {
    const QString peer = QStringLiteral("1234567");  // no simulated peer: the test writes its output
    TerminalTabPage *screen = open(QStringLiteral(R"({"type":5,"id":"%1"})").arg(peer));
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(press(screen, Qt::Key_T, kCommand));
    TerminalPage *first = screen->pageOf(peer + QStringLiteral("_1"));
    TerminalPage *second = screen->pageOf(peer + QStringLiteral("_2"));
    ASSERT_TRUE(first && second);
    TerminalDrawClock clock(TerminalOutputTurns::of(harness.context()->registry));
    clock.watch(first->model());
    clock.watch(second->model());
    clock.setNsPerByte(1'000'000);  // dearer than on any machine, so that what waits draws in little real time
    QByteArray flood;
    while (flood.size() < (qsizetype{1} << 20)) flood += "\x1b#8";
    flood += "\r\nend of the flood";
    const std::string session = sessionOf(first);
    for (const int id : {1, 2}) {
        Json event = terminalResponse("data", {{"data", flood.toBase64().toStdString()}});
        event["terminal_id"] = id;
        peerSays(session, event);
    }
    ASSERT_TRUE(pumpUntil([&] { return first->model().outputFed() > 0 && second->model().outputFed() > 0; }));
    for (int turn = 0; turn < 5; ++turn) {
        SCOPED_TRACE(turn);
        const qint64 before = clock.now();
        const qint64 firstFed = first->model().outputFed();
        const qint64 secondFed = second->model().outputFed();
        drainPosted();
        EXPECT_LE(clock.now() - before, TerminalOutputTurns::kShareNs + TerminalOutputTurns::kSliceNs);
        EXPECT_GT(first->model().outputFed(), firstFed);
        EXPECT_GT(second->model().outputFed(), secondFed);
        for (TerminalPage *page : {first, second}) EXPECT_LE(page->model().waitingDrawNs(), TerminalModel::kDrawBoundNs);
    }
    clock.setNsPerByte(0);  // what waits now goes in within a turn or two, not two seconds of turns
    EXPECT_TRUE(showsText(first, "end of the flood")) << first->model().terminal().screenText().toStdString();
    EXPECT_TRUE(showsText(second, "end of the flood")) << second->model().terminal().screenText().toStdString();
}

// A shell that prints without end is not read further while its output waits on its way
// to the window: it waits on its writes, and a Ctrl+C stops it at once; a command typed
// after it runs.
TEST_F(TerminalWindow, AShellPrintingWithoutEndWaitsForTheWindowAndHearsCtrlC) {
    TerminalTabPage *screen = open(R"({"type":5,"id":"123456789"})");
    ASSERT_NE(screen, nullptr);
    TerminalPage *page = screen->pageOf("123456789_1");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(opened(page));
    ASSERT_TRUE(showsText(page, "peer:~"));
    TerminalView *view = page->view();
    QTest::keyClicks(view, "cat /dev/zero | base64");
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] {
        const auto sent = journalCalls("session_send_terminal_input");
        return !sent.empty() && sent.back().args[2] == "\r";
    }));
    // The window takes nothing while the test waits here, as a window busy elsewhere.
    const std::string session = sessionOf(page);
    ASSERT_TRUE(core::control::peerTerminalHeldBack(session, 1, 60000)) << "the shell's terminal is left unread";
    EXPECT_LE(core::control::peerTerminalOnItsWay(session, 1), (std::size_t{1} << 20) + 16 * 1024);

    QTest::keyClick(view, Qt::Key_C, kControl);
    QTest::keyClicks(view, "echo after-$((6*7))");
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_TRUE(shows(page, "after-42")) << page->model().terminal().screenText().toStdString();
}
