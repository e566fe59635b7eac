#include "app/main.h"

#include "app/models/shared_state/shared_state.h"
#include "app/common/theme.h"
#include "app/common/translation.h"
#include "app/consts/window_identity.h"
#include "app/desktop/pages/desktop_tab_page.h"
#include "app/desktop/pages/remote_tab_content.h"
#include "app/desktop/pages/remote_tab_page.h"
#include "app/desktop/pages/remote_workspace.h"
#include "app/desktop/pages/retained_remote_pages.h"
#include "app/desktop/views/remote_transfer_progress.h"
#include "app/desktop/screen/desktop_screens.h"
#include "app/startup/agent_id.h"
#include "app/startup/brightness_listener.h"
#include "app/startup/connection_manager_window.h"
#include "app/startup/launch_log.h"
#include "app/common/close_connection.h"
#include "app/common/views/overlay.h"
#include "app/models/session/canvas_model.h"
#include "app/models/session/whiteboard.h"
#include "app/models/session/cursor_model.h"
#include "app/startup/window_context.h"
#include "app/models/peer_model.h"
#include "app/models/peer_tab_model.h"
#include "app/test_support/core_journal.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/fake_shell_core.h"
#include "app/test_support/startup_harness.h"
#include "platform/core/control.h"
#include "platform/core/simulated_peer.h"
#include "platform/core/stand_in.h"
#include "platform/core/visitors.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QAction>
#include <QMenu>
#include <cstring>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QCoro/QCoroSignal>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// The operations of `expected` appear in the journal in this order (others may lie between).
::testing::AssertionResult inOrder(const std::vector<std::string> &journal, const std::vector<std::string> &expected) {
    // The search position is kept between expected operations, so the check is a subsequence
    // match. For the journal a, b, a the list {a, a} passes and {b, b} fails. An empty list
    // succeeds on any journal.
    auto at = journal.begin();
    for (const std::string &operation : expected) {
        at = std::find(at, journal.end(), operation);
        if (at == journal.end()) return ::testing::AssertionFailure() << operation << " missing or out of order";
        // Steps past the match; without this one journal entry could satisfy two equal expected
        // operations in a row.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// The rows fix the precedence: "--cm" wins only as the first argument, while "--install" is found
// further back as well. So {"--install", "--cm"} is an install and the reverse order is the
// connection manager.
TEST(Launch, ArgumentsPickTheWindowForm) {
    struct Case {
        QStringList args;
        LaunchForm form;
        // An empty optional means that the arguments name no session view. Comparing optionals
        // keeps that apart from a view with an empty name.
        std::optional<QString> appType;
    };
    // The session rows cover a known type, a type without a view and an empty record text. The
    // last row's type is a string instead of a number and leads to a form of its own, not to a
    // session.
    const Case cases[] = {
        {{}, LaunchForm::main, {}},
        {{"foo", "--cm"}, LaunchForm::main, {}},  // "--cm" counts only first
        {{"foo", "--install"}, LaunchForm::install, {}},
        {{"--install", "--cm"}, LaunchForm::install, {}},
        {{"--cm", "--install"}, LaunchForm::connectionManager, {}},
        {{"multi_window", "7", R"({"type":1,"id":"123456789"})"}, LaunchForm::session, "remote"},
        {{"multi_window", "7", R"({"type":5})"}, LaunchForm::session, "terminal"},
        {{"multi_window", "7", ""}, LaunchForm::session, {}},                 // type counts as -1
        {{"multi_window", "7", R"({"type":0})"}, LaunchForm::session, {}},    // Main: nothing starts
        {{"multi_window", "9", R"({"type":"log_analysis_result"})"}, LaunchForm::logAnalysisResult, {}},
    };
    for (const Case &c : cases) {
        // The rows run in one test body, so the trace is what tells in a failure message which
        // argument list was being parsed.
        SCOPED_TRACE(c.args.join(" ").toStdString());
        const Launch launch = parseLaunch(c.args);
        EXPECT_EQ(launch.form, c.form);
        EXPECT_EQ(launch.appType, c.appType);
        // The second argument is the text "7", and the record has to hold it as a number. This
        // also covers the row with an empty record text, so the window number cannot depend on the
        // record being parseable.
        if (c.form == LaunchForm::session) { EXPECT_EQ(launch.record["windowId"], 7); }
    }
}

// Each of the three sources can decide alone. The fourth row shows that a value without a marker
// does not end the search: "plain" is set, yet "_ID=5" in the path still gives true.
TEST(Launch, SupportParametersInEnvironmentOrFileName) {
    struct Case {
        QString velto, harbinet, path;
        bool expected;
    };
    const Case cases[] = {
        {"", "", "/Applications/Velto.app/Contents/MacOS/velto", false},
        {"Velto_agentid=7", "", "/x/velto", true},
        {"", "Velto_certNo=1", "/x/velto", true},
        {"plain", "", "/x/velto_ID=5", true},  // a value without markers does not decide alone
        {"plain", "", "/x/velto", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Stands in for the process environment, so the test neither reads nor changes real
        // variables. A request for any name other than VELTO_APPNAME gets the second column.
        const auto env = [&](const char *name) { return QString(name) == "VELTO_APPNAME" ? c.velto : c.harbinet; };
        EXPECT_EQ(hasAgentIdInFilename(env, c.path), c.expected);
    }
}

// Every start-up test starts one window through the entry and the host stand-in.
class Startup : public ::testing::Test {
protected:
    // Starts a window and returns its root widget. The check for a root is not fatal, so a null
    // pointer can be returned after a recorded failure. A test that expects no window has to call
    // the harness directly instead.
    QWidget *start(const QStringList &args) {
        const StartedWindow started = harness.start(args);
        EXPECT_NE(started.root, nullptr);
        return started.root;
    }
    // GoogleTest builds a new fixture object for each test, so the harness is fresh per test.
    // Loops inside one test start several windows on the same harness, and log lines or host
    // commands of earlier rows have to be cleared or counted off there.
    StartupHarness harness;
};

// The start-up calls of each window form reach the core in order.
TEST_F(Startup, CallsTheCoreInOrderForEachForm) {
    struct Case {
        QStringList args;
        std::vector<std::string> calls;
        // The key under which the window opens its global event stream; for a session window it
        // joins the kind and the window number, as in "remote,7".
        std::string stream;
    };
    const std::vector<std::string> identity = {"main_device_id", "main_device_name", "main_set_home_dir", "main_init"};
    // Puts the four identity calls between a form's early and late calls. For "--cm" the result
    // starts with start_global_event_stream and cm_init, goes on with main_device_id up to
    // main_init, and ends with cm_get_config and main_hide_dock. The first list is taken by value,
    // so it can be extended and returned.
    auto with = [&](std::vector<std::string> first, std::vector<std::string> after) {
        first.insert(first.end(), identity.begin(), identity.end());
        first.insert(first.end(), after.begin(), after.end());
        return first;
    };
    const Case cases[] = {
        {{}, with({"main_start_ipc_url_server", "start_global_event_stream"},
                  {"main_check_connect_status", "plugin_sync_ui", "plugin_list_reload", "main_get_option_sync",
                   "main_get_buildin_option"}),
         "main"},
        {{"--cm"}, with({"start_global_event_stream", "cm_init"}, {"cm_get_config", "main_hide_dock"}), "cm"},
        {{"multi_window", "7", R"({"type":1,"id":"123456789"})"},
         with({"start_global_event_stream"}, {"main_init_input_source", "main_get_input_source"}), "remote,7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stream);
        // Gives each form a journal of its own. Otherwise the calls of the previous row could
        // satisfy the order expected of this one.
        core::control::reset();
        start(c.args);
        EXPECT_TRUE(inOrder(core::control::journalOperations(), c.calls));
        // Checks only the key of the streams that are open. That the stream is opened in the first
        // place follows from start_global_event_stream being in each row's call list.
        for (const auto &stream : core::control::streams())
            if (stream.operation == "start_global_event_stream") { EXPECT_EQ(stream.key, c.stream); }
    }
}

TEST_F(Startup, MainWindowShowsOneHomeTab) {
    QWidget *root = start({});
    auto *page = root->findChild<DesktopTabPage *>();
    ASSERT_NE(page, nullptr);
    // The controller counts the home tab although the tab bar draws no view for it, so the tab
    // count and the number of tab views may differ.
    EXPECT_EQ(page->controller().length(), 1);
    EXPECT_EQ(page->controller().state().value().tabs[0].key, "Home");
    EXPECT_TRUE(page->tabBar().tabViews().isEmpty()) << "the home tab alone leaves the strip empty";
    EXPECT_TRUE(root->isVisible());
}

TEST_F(Startup, FirstRunQuestionLiesInTheMainWindowsDialogLayerOverItsBarrier) {
    QWidget *window = start({});
    // The question is not part of the first layout but comes while the event loop runs. The fatal
    // assertion guards the lookup that follows, whose result is used without a null check.
    ASSERT_TRUE(pumpUntil([&] { return window->findChild<QWidget *>("UserExperienceModeDialog") != nullptr; }));
    QWidget *dialog = window->findChild<QWidget *>("UserExperienceModeDialog");
    EXPECT_FALSE(dialog->isWindow()) << "no top-level window of its own";
    EXPECT_EQ(dialog->window(), window);
    EXPECT_TRUE(dialog->isVisible());
    QWidget *barrier = dialog->parentWidget();
    ASSERT_NE(barrier, nullptr);
    EXPECT_EQ(barrier->objectName(), "dialogMask");
    EXPECT_EQ(barrier->parentWidget(), window) << "an entry of the window's root overlay";
    EXPECT_EQ(barrier->geometry(), window->rect()) << "the barrier covers the whole window";
    EXPECT_TRUE(barrier->isVisible());
    // The alpha value is 45 % of 255, which is 114.75, rounded to 115.
    EXPECT_EQ(barrier->property("maskColor").value<QColor>(), QColor(0, 0, 0, 115)) << "black at 45 %";
    const auto windows = QApplication::topLevelWidgets();
    // Counts the visible top-level widgets of the whole process. A dialog with a window of its own
    // would make it two, and so would a visible window left over from elsewhere in the process.
    EXPECT_EQ(std::count_if(windows.begin(), windows.end(), [](QWidget *w) { return w->isVisible(); }), 1);

    // "다음에 설정" closes the route and leaves the question open.
    auto *later = dialog->findChild<QPushButton *>("later");
    ASSERT_NE(later, nullptr);
    // Dismissing the route may delete the barrier or merely hide it. A QPointer turns null on
    // deletion, so the wait below can accept both without touching a dead widget.
    const QPointer<QWidget> closing(barrier);
    later->click();
    EXPECT_TRUE(pumpUntil([&] { return !closing || !closing->isVisible(); }));
}

TEST_F(Startup, ConnectionManagerStartsShownOrHiddenByTheCore) {
    // The core answers this option with text, so the two cases are the strings "false" and "true"
    // and not booleans.
    for (const char *hide : {"false", "true"}) {
        SCOPED_TRACE(hide);
        core::control::reset();
        // Start-up asks for cm_get_config while it decides whether to show the window, so the
        // reply has to be set before the start.
        core::control::setReply("cm_get_config", core::control::Reply::ofValue(hide));
        // The core starts the connection manager for a visitor.
        core::control::resetAnswers();
        core::control::addVisitor({{"id", 1}, {"peer_id", "123456789"}});
        QWidget *root = start({"--cm"});
        EXPECT_EQ(root->objectName(), "cm");
        EXPECT_EQ(root->isVisible(), std::string(hide) == "false");
        // The size is expected in both cases: a window that starts hidden is given its dimensions
        // too.
        EXPECT_EQ(root->size(), QSize(300, 490));
    }
}

TEST_F(Startup, RemoteWindowOpensItsPeerAsTheFirstTab) {
    QWidget *root = start({"multi_window", "7", R"({"type":1,"id":"123456789","password":"secret"})"});
    // These functions take no window argument: start-up has to publish the window's number and
    // kind for the whole process before other code asks for them.
    EXPECT_EQ(thisWindowId(), 7);
    EXPECT_EQ(thisDesktopType(), DesktopType::remote);
    // The screen is looked up by object name and then cast. A missing widget and one of another
    // class both end in a null pointer, which the assertion below reports.
    auto *screen = dynamic_cast<RemoteTabPage *>(root->findChild<QWidget *>("DesktopRemoteScreen"));
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->controller().length(), 1);
    EXPECT_EQ(screen->controller().state().value().tabs[0].key, "123456789");
}

// Every form's start-up makes the window's global bundle; where it is the fall-back, the
// window's global events that no handler took reach its dispatcher. In a remote window
// the first page's session takes them instead.
TEST_F(Startup, GlobalBundleIsMadeAndTakesTheEventsNoHandlerTook) {
    struct Case {
        QStringList args;
        // True where the event has to show up as unhandled in the log. Of the two session rows,
        // type 1 expects that line and type 2 expects none.
        bool fallback;
    };
    const Case cases[] = {
        {{}, true},
        {{"--cm"}, true},
        {{"multi_window", "7", R"({"type":1,"id":"123456789"})"}, true},
        {{"multi_window", "7", R"({"type":2,"id":"123456789"})"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        core::control::reset();
        start(c.args);
        FFI *global = harness.context()->globalFFI();
        ASSERT_NE(global, nullptr);
        // The global bundle belongs to no peer, hence the empty ID, but it still has a session ID
        // of its own under which it can be addressed.
        EXPECT_TRUE(global->id().isEmpty());
        EXPECT_FALSE(global->sessionId().isNull());
        EXPECT_TRUE(harness.log().has(QStringLiteral("_globalFFI init end")));
        // Drops the start-up lines after the one above has been checked, so that what is found
        // later can only come from the event emitted next.
        harness.log().clear();
        core::control::emitGlobal(R"({"name":"no_handler_takes_this"})");
        const QString unhandled = QStringLiteral("Event is not handled in the fixed branch: no_handler_takes_this");
        if (c.fallback) {
            EXPECT_TRUE(pumpUntil([&] { return harness.log().has(unhandled); }));
        } else {
            // Absence cannot be waited for. The posted events are delivered first, and only then
            // does a missing line say something.
            drainPosted();
            EXPECT_FALSE(harness.log().has(unhandled));
        }
    }
}

// The main window's global bundle holds the peer lists the core's events fill, and the
// peer tab model over the stored options.
TEST_F(Startup, MainWindowsPeerListsFollowTheCoresEvents) {
    // The stored tab order names seven tabs from 6 down to 0. It has to be scripted before the
    // start, since the tab model is built from it.
    core::control::setReply("get_local_ui_option", core::control::Reply::ofValue("[6,5,4,3,2,1,0]"));
    start({});
    FFI *global = harness.context()->globalFFI();
    ASSERT_NE(global, nullptr);
    ASSERT_TRUE(global->recentPeersModel() && global->lanPeersModel() && global->favoritePeersModel());
    ASSERT_TRUE(global->peerTabModel());
    // Of the seven stored positions only 6, 3 and 0 are both visible and enabled. They keep the
    // stored order, so the result is not sorted upwards.
    EXPECT_EQ(global->peerTabModel()->visibleEnabledOrderedIndexs(), (std::vector<int>{6, 3, 0}));
    Peers &recent = *global->recentPeersModel();
    // The "peers" member is itself JSON text inside the event, hence the escaped quotes: the
    // receiver has to parse twice.
    core::control::emitGlobal(R"({"name":"load_recent_peers","peers":"[{\"id\":\"1\"},{\"id\":\"2\"}]"})");
    ASSERT_TRUE(pumpUntil([&] { return recent.peers().size() == 2; }));
    core::control::emitGlobal(R"({"name":"callback_query_onlines","onlines":"1,2","offlines":"2"})");
    // Waits for the kind of the last update and not for a flag. The second peer is expected to be
    // offline, and that alone would not show that the event had been handled.
    ASSERT_TRUE(pumpUntil([&] { return recent.updateEvent() == UpdateEvent::online; }));
    EXPECT_TRUE(recent.peers()[0]->online);
    EXPECT_FALSE(recent.peers()[1]->online) << "named in both: offline";
    // The stand-in discovers its neighbour, which answers the online query.
    Peers &lan = *global->lanPeersModel();
    bridge::HarbinetImpl &core = harness.context()->hub.ffiBind();
    // The three core calls in this part are not awaited. Their results are held to the end of the
    // test, and their effect is observed through the peer list, which the core's events change.
    auto loaded = core.mainLoadLanPeers();
    ASSERT_TRUE(pumpUntil([&] { return lan.peers().size() == 1; }));
    EXPECT_EQ(lan.peers()[0]->hostname, "lan-mac");
    auto queried = core.queryOnlines({lan.peers()[0]->id});
    EXPECT_TRUE(pumpUntil([&] { return lan.peers()[0]->online; }));
    auto removed = core.mainRemoveDiscovered(lan.peers()[0]->id);
    EXPECT_TRUE(pumpUntil([&] { return lan.peers().empty(); }));
    Q_UNUSED(loaded);
    Q_UNUSED(queried);
    Q_UNUSED(removed);
}

// A session window builds a session bundle as its pages will, and the session runs
// through the real bridge on the core stand-in's simulated peer.
TEST_F(Startup, SessionWindowRunsASessionBundleOnTheSimulatedPeer) {
    start({"multi_window", "7", R"({"type":1,"id":"123456789"})"});
    WindowContext &w = *harness.context();
    auto bundle = std::make_shared<FFI>(w.sessionContext());
    // The session is registered under its peer ID before it starts, so code that looks it up by
    // peer can find it from the first event on.
    registerSession(w.registry, QStringLiteral("123456789"), bundle);
    bundle->start(QStringLiteral("123456789"));
    const std::string sid = bundle->sessionId().toString(QUuid::WithoutBraces).toStdString();
    ASSERT_TRUE(pumpUntil([&] { return bundle->imageModel().image().has_value(); }));
    // Waits until no frame is on its way. Otherwise the counter read next could belong to a newer
    // frame than the image shown, and the comparison of the pixels would fail.
    EXPECT_TRUE(pumpUntil([&] { return !core::control::peerFrameInFlight(sid, 0); }));
    const auto counter = core::control::peerFrameCounter(sid, 0);
    ASSERT_TRUE(counter);
    // Taking a QImage by value keeps this frame's pixels for the comparison, even if the model
    // takes over another image later.
    const QImage image = *bundle->imageModel().image();
    const auto pattern = core::control::peerPattern(0, *counter, image.width(), image.height());
    // Rebuilds the pattern the peer painted for this counter and compares it byte by byte. The
    // length is that of the pattern, so the image's rows have to lie in memory without gaps and in
    // the same pixel layout.
    EXPECT_EQ(std::memcmp(image.constBits(), pattern.data(), pattern.size()), 0);
    EXPECT_EQ(findSession(w.registry, QStringLiteral("123456789")), bundle.get());
    // The close is awaited before the session is unregistered, so the peer can still be found
    // while the session winds down. The wait below shows that the simulated peer stopped offering
    // frames.
    await(bundle->close());
    EXPECT_TRUE(pumpUntil([&] { return !core::control::peerFrame(sid, 0); }));
    unregisterSession(w.registry, QStringLiteral("123456789"));
}

// The window's sessions get its canvas and cursor models: the simulated peer's cursor
// image and position reach them through the session's dispatcher.
TEST_F(Startup, SessionWindowsSessionsTrackThePeersCursor) {
    start({"multi_window", "7", R"({"type":1,"id":"123456789"})"});
    WindowContext &w = *harness.context();
    auto bundle = std::make_shared<FFI>(w.sessionContext());
    // The bundle hands out its models through base types. The casts prove that a window's session
    // context supplies the remote versions rather than some default.
    auto *cursor = dynamic_cast<RemoteCursorModel *>(&bundle->cursorModel());
    ASSERT_NE(cursor, nullptr);
    ASSERT_NE(dynamic_cast<RemoteCanvasModel *>(&bundle->canvasModel()), nullptr);
    bundle->start(QStringLiteral("123456789"));
    // Image and position reach the model as separate facts, so the wait requires both and does not
    // depend on which comes first.
    ASSERT_TRUE(pumpUntil([&] { return cursor->image().has_value() && cursor->x() == 100; }));
    EXPECT_EQ(cursor->image()->size(), QSize(8, 8));
    // Building the cursor is what puts it into the window's cache; the lookup by key below would
    // find nothing without it.
    const auto shown = buildCursorOfCache(*cursor, cursor->currentCursorData(), 1.0);
    ASSERT_TRUE(shown);
    // The key is copied while the session is open, because it is needed once more after the close.
    const QString key = cursor->currentCursorData()->key();
    EXPECT_TRUE(w.cursors.custom().cursor(key).has_value());
    await(bundle->close());
    EXPECT_FALSE(w.cursors.custom().cursor(key).has_value()) << "the session's close releases its cursors";
}

TEST_F(Startup, SessionRecordOfNoKindStartsNoView) {
    // Calls the harness directly, since the fixture's own start function would record a failure
    // for the missing root. The empty record text counts as a session of no kind.
    const StartedWindow started = harness.start({"multi_window", "7", ""});
    EXPECT_EQ(started.root, nullptr);
    EXPECT_TRUE(core::control::journal().empty()) << "nothing binds the core";
}

// The secrets of every launch form stay out of every line a start logs.
TEST_F(Startup, LogsNoSecretOfAnyLaunchForm) {
    // The same three secrets travel as plain arguments, as query parameters of a link, under a
    // parameter name in capitals and as members of a JSON record. Whatever hides them has to know
    // each of these shapes.
    struct Case {
        const char *form;
        QStringList args;
    };
    const Case cases[] = {
        {"command line", {"--connect", "123456789", "--password", "s3cret", "--switch_uuid", "sw1tch"}},
        {"link", {"harbinet://123456789?password=s3cret&switch_uuid=sw1tch&relay="}},
        {"link with a name in capitals", {"harbinet://file-transfer/123456789?PASSWORD=s3cret"}},
        {"window argument record",
         {"multi_window", "7",
          R"({"type":1,"id":"123456789","password":"s3cret","connToken":"t0ken","switch_uuid":"sw1tch"})"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.form);
        harness.log().clear();
        start(c.args);
        drainPosted();  // a link's session opens a turn later
        // Proves that the arguments were logged at all; without this line the search for secrets
        // would also pass on an empty log.
        EXPECT_TRUE(harness.log().hasLineStartingWith("launch args: "));
        // Searches each line of the log and not only the one with the arguments, as later steps
        // handle the same link or record again.
        for (const QString &line : harness.log().lines())
            for (const char *secret : {"s3cret", "t0ken", "sw1tch"}) EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
}

// A link that opens a session hides the main window; one that opens nothing leaves it
// shown and active, whether it came as the launch argument or as the link the process was
// opened with.
TEST_F(Startup, MainWindowStaysShownUnlessALinkOpenedASession) {
    struct Case {
        const char *why;
        QStringList args;
        QString initialLink;
        // Whether the main window is expected to be visible and listed as active once start-up has
        // settled.
        bool shown;
    };
    const Case cases[] = {
        {"no link", {}, {}, true},
        {"an empty link as the argument", {"harbinet:///"}, {}, true},
        {"an empty link opened the process", {}, "harbinet:///", true},
        {"a session link as the argument", {"harbinet://123456789"}, {}, false},
        {"a session link opened the process", {}, "harbinet://connection/new/123456789", false},
        {"the command line", {"--connect", "123456789"}, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // The link has to be set before the start, where it is read. Rows without one set an empty
        // string, which also removes the link of the row before.
        harness.host().setInitialLink(c.initialLink);
        QWidget *root = start(c.args);
        // The result of the wait is dropped on purpose: it only gives the window time to settle,
        // and the two expectations below give the verdict with the better message. The main window
        // is number 0 among the active windows.
        pumpUntil([&] { return harness.context()->manager.activeWindows().contains(0) == c.shown; });
        EXPECT_EQ(root->isVisible(), c.shown);
        EXPECT_EQ(harness.context()->manager.activeWindows().contains(0), c.shown);
    }
}

TEST_F(Startup, LinksThatArriveLaterReachTheMainWindowAndTheConnectionManager) {
    // A session link hid the main window; an empty link brings it back.
    QWidget *root = start({"harbinet://123456789"});
    // Without a hidden window to begin with, the return to view checked below would prove nothing.
    ASSERT_FALSE(root->isVisible());
    harness.host().receiveLink("harbinet:///");
    EXPECT_TRUE(pumpUntil([&] { return root->isVisible() && harness.context()->manager.activeWindows().contains(0); }));

    // The connection manager hands them to the core library.
    start({"--cm"});
    harness.host().receiveLink("harbinet://123456789?password=s3cret");
    // The second start replaced the main window by the connection manager, so this call comes from
    // its handling of links. The widget pointer from the first start is not used any more from
    // here on.
    ASSERT_TRUE(pumpUntil([] { return !journalCalls("send_url_scheme").empty(); }));
    // The core has to receive the link whole, password included. The loop below makes sure that
    // the same text did not also go into the log.
    EXPECT_EQ(journalCalls("send_url_scheme")[0].args.dump(), R"(["harbinet://123456789?password=s3cret"])");
    for (const QString &line : harness.log().lines()) EXPECT_FALSE(line.contains("s3cret")) << line.toStdString();
}

TEST_F(Startup, ConnectingToTheOwnIdShowsTheToastAndOpensNothing) {
    core::control::setReply("main_get_my_id", core::control::Reply::ofValue("123456789"));
    start({});
    WindowContext &w = *harness.context();
    // The ID is given with spaces, as a user might type it. The own ID is scripted without them,
    // so the comparison has to ignore the spaces to recognise it.
    const auto result = await(w.connector.connect(nullptr, QStringLiteral("123 456 789")));
    // Refusing to connect to oneself is an ordinary outcome for the caller and not an error; the
    // user learns of it through the toast.
    EXPECT_TRUE(result.has_value());
    bool toast = false;
    // Goes through the labels of the window and compares texts, so the check does not depend on
    // where the toast is placed or what its widget is called.
    for (QLabel *label : harness.root()->findChildren<QLabel *>()) toast = toast || label->text() == kCannotConnectToSelf;
    EXPECT_TRUE(toast);
    EXPECT_TRUE(journalCalls("main_handle_relay_id").empty()) << "nothing is opened";
}

// Calls from other windows reach the window's own methods; closeConnection finds the tab
// controller of the window.
TEST_F(Startup, SessionWindowAnswersNewSessionsAndFindsItsTabs) {
    QWidget *root = start({"multi_window", "7", R"({"type":1,"id":"123456789"})"});
    auto *screen = dynamic_cast<RemoteTabPage *>(root->findChild<QWidget *>("DesktopRemoteScreen"));
    ASSERT_NE(screen, nullptr);
    const HostBinding host = harness.binding();
    const auto added = await(host.invokeWindowMethod(0, "new_remote_desktop", R"({"type":1,"id":"987654321"})"));
    // The record's peer differs from the first tab's, so the call adds a tab. On failure the
    // method's own error text is printed.
    ASSERT_TRUE(added.has_value()) << added.error().toStdString();
    ASSERT_EQ(screen->controller().length(), 2);
    EXPECT_EQ(screen->controller().state().value().tabs[1].key, "987654321");
    EXPECT_TRUE(harness.context()->registry.isRegistered<DraggablePositions>()) << "the panels' positions are loaded";

    // Only the registry and the peer ID are passed; the function has to find the tab controller
    // through the registry. The tab goes on a later turn of the event loop, hence the wait.
    closeConnection(harness.context()->registry, QStringLiteral("123456789"));
    EXPECT_TRUE(pumpUntil([&] { return screen->controller().length() == 1; }));
    EXPECT_TRUE(root->windowFlags().testFlag(Qt::FramelessWindowHint)) << "moved only by its tab bar";
}

// session_add_sync's arguments: session ID, peer ID, five kind flags, switch token,
// relay flag, password.
constexpr std::size_t kAddPasswordArg = 9;

// A remote window started with a peer adds and starts its session, shows the peer's
// first image in the connected state and makes the session the core's current one, and
// its password reaches no log line.
TEST_F(Startup, RemoteWindowConnectsItsFirstPeer) {
    QWidget *root = start({"multi_window", "2", R"({"type":1,"id":"123456789","password":"pw"})"});
    auto *screen = dynamic_cast<RemoteTabPage *>(root->findChild<QWidget *>("DesktopRemoteScreen"));
    ASSERT_NE(screen, nullptr);
    RemotePage *page = screen->pageOf(QStringLiteral("123456789"));
    ASSERT_NE(page, nullptr);
    // Read before the event loop is pumped, so the state must already be "connecting" when
    // start-up returns.
    EXPECT_EQ(page->state(), RemotePageState::connecting);
    // Being connected and having an image are waited for together, as the state alone does not say
    // that something is on display.
    ASSERT_TRUE(pumpUntil([&] { return page->state() == RemotePageState::connected && !page->shownImage().isNull(); }));
    EXPECT_TRUE(pumpUntil([&] { return !journalCalls("set_cur_session_id").empty(); }));
    EXPECT_TRUE(inOrder(core::control::journalOperations(), {"session_add_sync", "session_start", "set_cur_session_id"}));
    const auto added = journalCalls("session_add_sync");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].args.at(kAddPasswordArg), "pw") << "the core gets the password";
    EXPECT_EQ(journalCalls("set_cur_session_id")[0].args.at(0),
              page->ffi().sessionId().toString(QUuid::WithoutBraces).toStdString());
    // The password is only two letters long, so a log line containing "pw" anywhere, even inside a
    // word, fails this check.
    for (const QString &line : harness.log().lines()) EXPECT_FALSE(line.contains("pw")) << line.toStdString();
}

// A copy running for the page's session shows in the page's transfer panel.
TEST_F(Startup, RemotePageShowsItsSessionsRunningCopies) {
    QWidget *root = start({"multi_window", "2", R"({"type":1,"id":"123456789"})"});
    auto *screen = dynamic_cast<RemoteTabPage *>(root->findChild<QWidget *>("DesktopRemoteScreen"));
    ASSERT_NE(screen, nullptr);
    RemotePage *page = screen->pageOf(QStringLiteral("123456789"));
    ASSERT_NE(page, nullptr);
    // The window's workspace shows the panel for the session it shows.
    ASSERT_NE(screen->workspace(), nullptr);
    auto *panel = screen->workspace()->findChild<RemoteTransferProgress *>(QStringLiteral("remote-transfer-progress-panel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(page->findChild<QWidget *>(QStringLiteral("remote-transfer-progress-panel")), nullptr)
        << "one panel, not one more on the page";
    // Asks whether the panel would be seen if the screen were, so the answer does not depend on
    // the window being mapped at this moment.
    EXPECT_FALSE(panel->isVisibleTo(screen));
    // A job that is running and marked as a download by drag and drop. Its number, 7, comes back
    // in the object name of the row checked at the end.
    JobProgress job;
    job.id = 7;
    job.state = JobState::inProgress;
    job.isRemoteDropDownload = true;
    job.fileName = QStringLiteral("a.txt");
    // The table is changed through an update function, so its observers are told. The expectations
    // follow without pumping, so the panel has to react within this call.
    page->ffi().fileModel().jobController().jobTable().update([&job](QList<JobProgress> &jobs) { jobs.push_back(job); });
    EXPECT_TRUE(panel->isVisibleTo(screen));
    EXPECT_NE(panel->findChild<QWidget *>(QStringLiteral("remote-transfer-job-7")), nullptr);
}

// A remote window opened for a display on a chosen screen moves onto that screen and
// goes full screen there.
TEST_F(Startup, RemoteWindowOpensFullScreenOnTheScreenOfItsArguments) {
    // Number 0: the harness's host runs this window as its root, so the window's control of
    // its own frame reaches it.
    QWidget *root = start({"multi_window", "0", R"({"type":1,"id":"123456789","screen_rect":{"l":0,"t":0,"r":1920,"b":1080}})"});
    // Full screen is reached only after the window has been moved, so the normal geometry checked
    // next tells which screen it went to.
    ASSERT_TRUE(pumpUntil([&] { return root->isFullScreen(); }));
    // The normal geometry is the frame the window would return to from full screen. With the
    // screen's corner at 0,0 it starts at 30,30.
    EXPECT_EQ(root->normalGeometry(), QRect(30, 30, 600, 400)) << "30 pixels inside the screen's corner first";

    // A further session for another screen takes the window there, full screen again.
    const auto added = await(harness.binding().invokeWindowMethod(
        0, "new_remote_desktop", R"({"type":1,"id":"987654321","screen_rect":{"l":1920,"t":0,"r":3840,"b":1080}})"));
    ASSERT_TRUE(added.has_value());
    // The second screen starts at x = 1920, so the frame's corner is 1920 + 30 = 1950 across and 0
    // + 30 = 30 down. Testing only for full screen would pass at once, as the window already was.
    ASSERT_TRUE(pumpUntil([&] { return root->isFullScreen() && root->normalGeometry().topLeft() == QPoint(1950, 30); }));
}

// The window methods a remote window answers, with two tabs open; a second
// "new_remote_desktop" for a peer with a tab makes no second page or session.
TEST_F(Startup, RemoteWindowAnswersItsMethods) {
    QWidget *root = start({"multi_window", "2", R"({"type":1,"id":"123456789"})"});
    auto *screen = dynamic_cast<RemoteTabPage *>(root->findChild<QWidget *>("DesktopRemoteScreen"));
    ASSERT_NE(screen, nullptr);
    const HostBinding host = harness.binding();
    // Calls a window method and returns its answer. A failed call records a non-fatal failure and
    // yields JSON null, so the caller can go on and compare.
    auto call = [&](const char *method, nlohmann::ordered_json argument) {
        const auto answer = await(host.invokeWindowMethod(0, method, std::move(argument)));
        EXPECT_TRUE(answer.has_value()) << method;
        return answer ? answer->value : nlohmann::ordered_json();
    };
    // The raw string turns into a JSON string that holds JSON text, not into an object. The window
    // has to parse it, as it does for calls from other windows in these tests.
    call("new_remote_desktop", R"({"id":"987654321"})");
    RemotePage *first = screen->pageOf(QStringLiteral("123456789"));
    RemotePage *second = screen->pageOf(QStringLiteral("987654321"));
    ASSERT_TRUE(first && second);
    call("new_remote_desktop", R"({"id":"123456789"})");
    EXPECT_EQ(screen->controller().length(), 2);
    // The page must be the same object as before. Equal tab counts alone would also result if the
    // tab had been closed and opened anew.
    EXPECT_EQ(screen->pageOf(QStringLiteral("123456789")), first);
    EXPECT_EQ(journalCalls("session_add_sync").size(), 2u) << "no second session for a peer with a tab";
    // Reads the window's count of remote sessions afresh at each use; it is expected to follow the
    // tabs from 2 to 1 to 0.
    const auto remotes = [&] { return (*RemoteCountState::find(harness.context()->registry))->value(); };
    EXPECT_EQ(remotes(), 2);
    const auto sid = [](RemotePage *page) { return page->ffi().sessionId().toString(QUuid::WithoutBraces).toStdString(); };
    // Copied now, because the page that knows this ID is gone by the time the closed session is
    // compared with it.
    const std::string firstSession = sid(first);

    struct Case {
        const char *method;
        nlohmann::ordered_json argument;
        nlohmann::ordered_json answer;
    };
    // The peer list is joined by commas. The session list pairs peer and session by a comma and
    // separates the pairs by a semicolon. Selecting a peer answers whether it has a tab.
    const Case cases[] = {
        {"get_remote_list", "", "123456789,987654321"},
        {"get_session_id_list", "", "123456789," + sid(first) + ";987654321," + sid(second)},
        {"active_session", "987654321", true},
        {"active_session", "111111111", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(call(c.method, c.argument), c.answer);
    }
    EXPECT_EQ(screen->controller().state().value().selected, 1) << "an unknown peer selects nothing";

    // The tab moves to another window: its data comes back, the session stays open.
    ASSERT_TRUE(pumpUntil([&] { return second->ffi().ffiModel().peerInfo().isSet.value(); }));
    const auto data = call("get_cached_session_data", R"({"id":"987654321","close":true})");
    ASSERT_TRUE(data.is_string());
    EXPECT_TRUE(nlohmann::json::parse(data.get<std::string>()).is_object());
    EXPECT_EQ(screen->controller().length(), 1);
    drainPosted();
    // Checked after the posted events ran, so a close that had merely been put off would be seen
    // as well.
    EXPECT_TRUE(journalCalls("session_close").empty());
    // The same request a second time finds no tab for the peer and answers null instead of
    // failing.
    EXPECT_TRUE(call("get_cached_session_data", R"({"id":"987654321","close":true})").is_null());
    EXPECT_EQ(remotes(), 1);

    // Only the exact lower-case text "true" turns full screen on. Each false row follows a true
    // one, so there is a state for it to switch off.
    const std::pair<const char *, bool> fullscreen[] = {{"true", true}, {"TRUE", false}, {"true", true}, {"false", false}};
    for (const auto &[argument, expected] : fullscreen) {
        call("set_fullscreen", argument);
        EXPECT_EQ(harness.context()->state.fullscreen().value(), expected) << argument;
    }

    call("onDestroy", "");
    EXPECT_EQ(screen->controller().length(), 0);
    EXPECT_EQ(remotes(), 0);
    ASSERT_TRUE(pumpUntil([&] { return !journalCalls("session_close").empty(); }));
    drainPosted();
    const auto closed = journalCalls("session_close");
    // Two sessions were opened and one close is expected: the moved tab's session was given away
    // and must not be closed along with this window.
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].args.at(0), firstSession);
}

// The window control commands of a kind that this process sent to the host.
long hostCommands(StartupHarness &harness, const std::string &command) {
    // Counts over the harness's whole host journal and for any target window. A test that cares
    // about one action has to take the count before it and compare.
    const auto &journal = harness.host().controlJournal();
    return std::count_if(journal.begin(), journal.end(), [&](const auto &record) { return record.command == command; });
}

// Steps the window's timers by `ms` at a time, letting the host and the core answer
// between two steps.
void stepTimers(FakeUiTimers &timers, int steps, int ms) {
    for (int i = 0; i < steps; ++i) {
        // Delivers pending events before time moves, so that a timer started by them is already
        // known to the fake clock when it advances.
        drainPosted();
        timers.advance(ms);
    }
    // The last advance may have posted further work; without this drain its effects would be
    // missing from what the caller checks next.
    drainPosted();
}

// The session events the window itself answers, through each window form's start-up
// and its own dialogs: a peer with several Windows user sessions offers the picker in
// every session window, and the choice goes to the core; a toast and a message box show
// in each; links come in on the main window's own stream only, where one the connector
// takes opens its session, "close" closes the sub-windows and then the window, and any
// other text brings it forward.
TEST_F(Startup, SessionEventsReachEachWindowFormsDialogsAndLinks) {
    // What a row's event is expected to cause; the switch at the end of the loop has one branch
    // for each value.
    enum class Effect { picker, toast, message, linkOpened, closed, broughtForward, nothing };
    // Where the event is sent in: through the window's global stream, or through the stream of the
    // session registered for peer 123456789.
    enum class Stream { global, firstSession };
    struct Case {
        const char *form;
        QStringList args;
        Stream stream;
        json event;
        Effect effect;
    };
    // Two entries, so that the test can choose the one that is not preselected. The list is put
    // into the event as text, as the picker's event carries JSON inside JSON.
    const json sessions = json::array({{{"sid", "3"}, {"name", "Console"}}, {{"sid", "9"}, {"name", "RDP-Tcp#1"}}});
    const json picker{{"name", "set_multiple_windows_session"}, {"windows_sessions", sessions.dump()}};
    const json toast{{"name", "toast"}, {"type", "info"}, {"text", "Stand-in toast 6301"}};
    const json message{{"name", "msgbox"}, {"type", "info"}, {"title", "Stand-in title 6301"}, {"text", "Stand-in message 6301"}, {"link", ""}};
    const auto url = [](const char *text) { return json{{"name", "on_url_scheme_received"}, {"url", text}}; };
    // Builds the arguments of a session window in which only the type number differs, so remote,
    // file transfer and camera windows run through the same checks.
    const auto window = [](int type) {
        return QStringList{"multi_window", "2", QStringLiteral(R"({"type":%1,"id":"123456789"})").arg(type)};
    };
    const QStringList mainWindow;
    const QStringList cm{"--cm"};
    // The first row's link has spaces around it and must still open. The same words, such as
    // "close", appear again for other windows or streams, where they are expected to do nothing.
    const Case cases[] = {
        {"main", mainWindow, Stream::global, url(" harbinet://123456789 "), Effect::linkOpened},
        {"main", mainWindow, Stream::global, url("close"), Effect::closed},
        {"main", mainWindow, Stream::global, url("hello"), Effect::broughtForward},
        {"main", mainWindow, Stream::global, url("harbinet:///"), Effect::broughtForward},  // the link of no session
        {"connection manager", cm, Stream::global, url("close"), Effect::nothing},
        {"connection manager", cm, Stream::global, url("harbinet://123456789"), Effect::nothing},
        {"remote", window(1), Stream::firstSession, picker, Effect::picker},
        {"remote", window(1), Stream::firstSession, toast, Effect::toast},
        {"remote", window(1), Stream::firstSession, message, Effect::message},
        {"remote", window(1), Stream::global, url("close"), Effect::nothing},
        {"remote", window(1), Stream::firstSession, url("harbinet://987654321"), Effect::nothing},
        {"file transfer", window(2), Stream::firstSession, picker, Effect::picker},
        {"file transfer", window(2), Stream::firstSession, toast, Effect::toast},
        {"file transfer", window(2), Stream::firstSession, message, Effect::message},
        {"file transfer", window(2), Stream::firstSession, url("hello"), Effect::nothing},
        {"camera", window(3), Stream::firstSession, picker, Effect::picker},
        {"camera", window(3), Stream::firstSession, toast, Effect::toast},
        {"camera", window(3), Stream::firstSession, message, Effect::message},
        {"camera", window(3), Stream::firstSession, url("close"), Effect::nothing},
    };
    const QString linkFailed = QStringLiteral("Failed to open the session of a link:");
    const QString ignored = QStringLiteral("on_url_scheme_received outside the main window's global stream ignored");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.form) + " " + c.event.dump());
        core::control::reset();
        // The core starts the connection manager for a visitor.
        if (std::string(c.form) == "connection manager") {
            core::control::resetAnswers();
            core::control::addVisitor({{"id", 1}, {"peer_id", "123456789"}});
        }
        QWidget *root = start(c.args);
        ASSERT_NE(root, nullptr);
        // Picks the bundle that owns the chosen stream. A session that start-up failed to register
        // shows up as a null pointer here.
        FFI *target = c.stream == Stream::global ? harness.context()->globalFFI()
                                                 : findSession(harness.context()->registry, QStringLiteral("123456789"));
        ASSERT_NE(target, nullptr);
        const std::string sid = target->sessionId().toString(QUuid::WithoutBraces).toStdString();
        // An event sent before its stream is open has no reader. The global stream is recognised
        // by its operation, a session's stream by the session ID as its key.
        ASSERT_TRUE(pumpUntil([&] {
            const auto open = core::control::streams();
            return std::ranges::any_of(open, [&](const core::control::Stream &stream) {
                return c.stream == Stream::global ? stream.operation == "start_global_event_stream" : stream.key == sid;
            });
        })) << "the event's stream is open";
        drainPosted();
        // The connection manager has shown its visitor's card, and brought itself forward for it.
        if (std::string(c.form) == "connection manager") {
            ASSERT_TRUE(pumpUntil([&] { return root->findChild<QWidget *>(QStringLiteral("connectionCard-1")) != nullptr; }));
            // Waits until the journal has grown by at least two commands. The result is not
            // checked, because the window may have sent them before this count was taken, and then
            // the wait just runs out.
            const auto settled = harness.host().controlJournal().size();
            pumpUntil([&] { return harness.host().controlJournal().size() > settled + 1; });
            drainPosted();
        }
        // Taken after the window has settled, so the commands of its own start-up do not count as
        // effects of the event.
        const auto commandsBefore = harness.host().controlJournal().size();
        harness.log().clear();
        // A global event is sent as bare JSON text. A session event goes out as an array of a
        // number and that text, addressed by the session ID.
        if (c.stream == Stream::global) core::control::emitGlobal(c.event.dump());
        else core::control::emitSession(sid, json::array({0, c.event.dump()}));
        // Counts the commands of one kind aimed at window 0 since the event was sent. It starts
        // from an index and not from a stored iterator, because the journal grows while the test
        // runs.
        const auto commandsSince = [&](const std::string &command) {
            const auto &journal = harness.host().controlJournal();
            return std::count_if(journal.begin() + qsizetype(commandsBefore), journal.end(),
                                 [&](const auto &record) { return record.target == 0 && record.command == command; });
        };
        switch (c.effect) {
        case Effect::picker: {
            QComboBox *choice = nullptr;
            // The assignment inside the condition keeps the widget that ended the wait, so it does
            // not have to be looked up again.
            ASSERT_TRUE(pumpUntil([&] { return (choice = root->findChild<QComboBox *>(QStringLiteral("sessions"))) != nullptr; }))
                << "without the picker the connection cannot go on";
            // Index 1 is the entry with sid "9", so the core has to receive "9" below. Leaving the
            // first entry selected could not tell a real choice from a default.
            choice->setCurrentIndex(1);
            auto *connect = root->findChild<QAbstractButton *>(QStringLiteral("connect"));
            ASSERT_NE(connect, nullptr);
            connect->click();
            ASSERT_TRUE(pumpUntil([] { return !journalCalls("session_send_selected_session_id").empty(); }));
            EXPECT_EQ(journalCalls("session_send_selected_session_id").back().args,
                      json::array({sid, "9"}));
            break;
        }
        case Effect::toast:
            ASSERT_TRUE(pumpUntil([&] {
                const auto toasts = root->findChildren<QLabel *>(QStringLiteral("toast"));
                // More than one toast may be on display, so any of them with the right text is
                // enough.
                return std::ranges::any_of(toasts, [](const QLabel *t) { return t->text() == QLatin1String("Stand-in toast 6301"); });
            })) << "the toast's text shows in the window";
            break;
        case Effect::message: {
            ASSERT_TRUE(pumpUntil([&] { return root->findChild<QLabel *>(QStringLiteral("msgboxTitle")) != nullptr; }))
                << "the message box shows in the window";
            // The title's label shows that the box is open; its message is then searched for among
            // the window's labels by text.
            const auto labels = root->findChildren<QLabel *>();
            EXPECT_TRUE(std::ranges::any_of(labels, [](const QLabel *l) { return l->text() == QLatin1String("Stand-in message 6301"); }));
            break;
        }
        case Effect::linkOpened:
            // No window program here: the remote window the link asks for cannot start.
            EXPECT_TRUE(pumpUntil([&] { return harness.log().has(linkFailed); }));
            EXPECT_EQ(commandsSince("close"), 0);
            break;
        case Effect::closed:
            // The wait ends as soon as the count is one, so it shows that the window asked the
            // host to close window 0.
            EXPECT_TRUE(pumpUntil([&] { return commandsSince("close") == 1; }));
            EXPECT_TRUE(harness.log().has(QStringLiteral("closing all instances")));
            break;
        case Effect::broughtForward:
            EXPECT_TRUE(pumpUntil([&] { return commandsSince("show") == 1 && commandsSince("focus") == 1; }));
            // Being brought forward also has to make the window active in the window manager's
            // list, not only send the commands to the host.
            EXPECT_TRUE(pumpUntil([&] { return harness.context()->manager.activeWindows().contains(0); }));
            EXPECT_EQ(commandsSince("close"), 0);
            break;
        case Effect::nothing:
            drainPosted();
            // This line proves that the event arrived and was turned down. Without it the checks
            // for missing effects would also pass if the event had been lost.
            EXPECT_TRUE(pumpUntil([&] { return harness.log().has(ignored); })) << "the event reached a dispatcher";
            drainPosted();
            // Counts close commands for any target, unlike the helper above, so a sub-window
            // closed by mistake is noticed too.
            EXPECT_EQ(std::count_if(harness.host().controlJournal().begin() + qsizetype(commandsBefore), harness.host().controlJournal().end(),
                                    [](const auto &record) { return record.command == "close"; }),
                      0);
            EXPECT_EQ(commandsSince("show") + commandsSince("focus"), 0) << "the main window stays where it is";
            EXPECT_FALSE(harness.log().has(linkFailed));
            EXPECT_TRUE(root->isVisible());
            break;
        }
    }
}

// A tab that moves to another window gives its peer data, keeps its session open and
// goes; the window, left without tabs, asks the host to close it at most 20 times, 100 ms
// apart, when the host never hides it.
TEST_F(Startup, RemoteWindowsLastTabGoingClosesTheWindowInTwentyAttemptsAtMost) {
    // The fake timers are installed before the start, so the window that start-up builds already
    // runs on the clock this test moves.
    FakeUiTimers &timers = harness.useFakeTimers();
    QWidget *root = start({"multi_window", "2", R"({"type":1,"id":"123456789"})"});
    auto *screen = dynamic_cast<RemoteTabPage *>(root->findChild<QWidget *>("DesktopRemoteScreen"));
    ASSERT_NE(screen, nullptr);
    RemotePage *page = screen->pageOf(QStringLiteral("123456789"));
    ASSERT_TRUE(pumpUntil([&] { return page->ffi().ffiModel().peerInfo().isSet.value(); }));
    // The window never hears the host's close request, so it never hides.
    harness.host().setWindowEventHandler([](const std::string &) {});

    // The window has only this one tab. Giving it away leaves the window empty, and that is what
    // sets off the close attempts.
    const auto data = await(harness.binding().invokeWindowMethod(0, "get_cached_session_data",
                                                                 R"({"id":"123456789","close":true})"));
    ASSERT_TRUE(data.has_value());
    ASSERT_TRUE(data->value.is_string());
    // Parses without exceptions: bad text gives a discarded value, and the object check below
    // reports it instead of the test being thrown out of its body.
    const auto cached = nlohmann::json::parse(data->value.get<std::string>(), nullptr, false);
    ASSERT_TRUE(cached.is_object());
    EXPECT_TRUE(cached["peerInfo"].is_object()) << cached.dump();
    EXPECT_EQ(screen->controller().length(), 0);

    // Forty steps are twice the allowed attempts, so a twenty-first request would have had time to
    // happen.
    stepTimers(timers, 40, RemoteTabPage::kCloseRetryMs);
    EXPECT_EQ(hostCommands(harness, "close"), 20) << "not 19, not 21";
    // The window asks once per attempt whether it is hidden, so the number of questions equals the
    // number of close requests.
    EXPECT_EQ(hostCommands(harness, "is_hidden"), 20);
    EXPECT_TRUE(journalCalls("session_close").empty()) << "the moved session stays open";
}

// A window that the host does hide on the close request ends the loop at its next attempt.
TEST_F(Startup, RemoteWindowsCloseLoopStopsOnceTheWindowIsHidden) {
    FakeUiTimers &timers = harness.useFakeTimers();
    QWidget *root = start({"multi_window", "0", R"({"type":1,"id":"123456789"})"});
    auto *screen = dynamic_cast<RemoteTabPage *>(root->findChild<QWidget *>("DesktopRemoteScreen"));
    ASSERT_NE(screen, nullptr);
    // The loop ends on a hidden window. If the window were not visible yet, it could end without
    // the close request having had any part in it.
    ASSERT_TRUE(pumpUntil([&] { return root->isVisible(); }));
    closeConnection(harness.context()->registry, QStringLiteral("123456789"));
    stepTimers(timers, 40, RemoteTabPage::kCloseRetryMs);
    EXPECT_FALSE(root->isVisible());
    // Accepts from 1 to 19 requests: the exact number depends on when the host's hiding takes
    // effect, and only an early end matters here.
    EXPECT_GE(hostCommands(harness, "close"), 1);
    EXPECT_LT(hostCommands(harness, "close"), 20) << "the loop ends with the hidden window";
}

// A new session in a full-screen window takes the window out of full screen only after
// the call has answered, then brings the window to the front; the tab's close button
// closes the tab (no note is due).
TEST_F(Startup, RemoteWindowsNewSessionLeavesFullScreenAfterAnsweringAndItsTabCloses) {
    FakeUiTimers &timers = harness.useFakeTimers();
    QWidget *root = start({"multi_window", "0", R"({"type":1,"id":"123456789"})"});
    auto *screen = dynamic_cast<RemoteTabPage *>(root->findChild<QWidget *>("DesktopRemoteScreen"));
    ASSERT_NE(screen, nullptr);
    StateGlobal &state = harness.context()->state;
    state.setFullscreen(true, false);
    // Start-up and the switch to full screen already left commands in the journal, so the checks
    // below compare with these two counts.
    const long fullScreens = hostCommands(harness, "set_full_screen");
    const long focuses = hostCommands(harness, "focus");
    ASSERT_TRUE(await(harness.binding().invokeWindowMethod(0, "new_remote_desktop", R"({"id":"987654321"})")).has_value());
    EXPECT_TRUE(state.fullscreen().value()) << "nothing before the call answered";
    // Steps of 0 ms run only work that was put off without a delay. Leaving full screen must
    // therefore follow shortly after the answer and not wait for a timer.
    stepTimers(timers, 3, 0);
    EXPECT_FALSE(state.fullscreen().value());
    EXPECT_EQ(hostCommands(harness, "set_full_screen"), fullScreens + 1);
    EXPECT_GT(hostCommands(harness, "focus"), focuses) << "brought to the front";
    ASSERT_EQ(screen->controller().length(), 2);
    // The refused call must leave nothing behind: the tab count stays at 2, although its peer ID
    // would have been fine.
    const auto refused = await(harness.binding().invokeWindowMethod(0, "new_remote_desktop", R"({"id":"111222333","session_id":"nope"})"));
    EXPECT_FALSE(refused.has_value()) << "a session ID that is no UUID fails the call";
    EXPECT_EQ(screen->controller().length(), 2);

    drainPosted();
    // Each tab's widget carries its peer's ID in the object name. Looking for the button inside
    // that widget keeps the click off the other tab's close button.
    auto *tab = root->findChild<QWidget *>("tab:987654321");
    ASSERT_NE(tab, nullptr);
    auto *close = tab->findChild<QAbstractButton *>("close");
    ASSERT_NE(close, nullptr);
    close->click();
    EXPECT_TRUE(pumpUntil([&] { return screen->controller().length() == 1; }));
}

// "onDestroy" empties the window at once: each tab's session closes once, and no close
// loop starts.
TEST_F(Startup, RemoteWindowsOnDestroyClosesEverySessionOnceWithoutTheCloseLoop) {
    FakeUiTimers &timers = harness.useFakeTimers();
    QWidget *root = start({"multi_window", "2", R"({"type":1,"id":"123456789"})"});
    auto *screen = dynamic_cast<RemoteTabPage *>(root->findChild<QWidget *>("DesktopRemoteScreen"));
    ASSERT_NE(screen, nullptr);
    const HostBinding host = harness.binding();
    ASSERT_TRUE(await(host.invokeWindowMethod(0, "new_remote_desktop", R"({"id":"987654321"})")).has_value());
    // The session IDs are collected while the pages exist; after the window has been emptied there
    // is nothing left to ask.
    std::vector<std::string> sessions;
    for (const char *peer : {"123456789", "987654321"})
        sessions.push_back(screen->pageOf(QString::fromLatin1(peer))->ffi().sessionId().toString(QUuid::WithoutBraces).toStdString());

    ASSERT_TRUE(await(host.invokeWindowMethod(0, "onDestroy", "")).has_value());
    EXPECT_EQ(screen->controller().length(), 0);
    // Thirty steps exceed the twenty attempts a close loop may make, so a loop that had started
    // would be visible in the journal.
    stepTimers(timers, 30, RemoteTabPage::kCloseRetryMs);
    std::vector<std::string> closed;
    for (const auto &call : journalCalls("session_close")) closed.push_back(call.args.at(0).get<std::string>());
    // The order in which the sessions close is left open, so both lists are sorted. A session
    // closed twice would still show, as the lists would then differ in length.
    std::sort(closed.begin(), closed.end());
    std::sort(sessions.begin(), sessions.end());
    EXPECT_EQ(closed, sessions) << "each session closed once";
    EXPECT_EQ(hostCommands(harness, "close"), 0) << "no close loop";
}

// The tab shows the connected session's details and is refreshed every second, with the
// recording state the core reports; the window methods of pane drags and log analysis
// answer their fixed values without a log line.
TEST_F(Startup, RemoteWindowsTabFollowsItsSessionEverySecond) {
    FakeUiTimers &timers = harness.useFakeTimers();
    QWidget *root = start({"multi_window", "2", R"({"type":1,"id":"123456789"})"});
    auto *screen = dynamic_cast<RemoteTabPage *>(root->findChild<QWidget *>("DesktopRemoteScreen"));
    ASSERT_NE(screen, nullptr);
    RemotePage *page = screen->pageOf(QStringLiteral("123456789"));
    ASSERT_TRUE(pumpUntil([&] { return page->ffi().ffiModel().peerInfo().isSet.value(); }));
    // Sets the connection's properties by hand, so the tab's details do not depend on what the
    // simulated peer reports about its connection.
    if (auto type = ConnectionTypeState::find(harness.context()->registry, "123456789")) {
        (*type)->setSecure(true);
        (*type)->setDirect(false);
        (*type)->setStreamType("Relay");
    }
    // The tab views made before the last rebuild go with the next turn of the loop.
    drainPosted();
    // Looks the tab's content up anew at each use. The tab views are replaced when the bar is
    // rebuilt, so a pointer from before a tick may no longer be valid.
    const auto tabContent = [&] {
        return dynamic_cast<RemoteTabContent *>(root->findChild<QWidget *>("remoteTabContent"));
    };
    auto *content = tabContent();
    ASSERT_NE(content, nullptr);
    EXPECT_TRUE(content->showsDetails());
    // The session's running time starts with 00:00:0, which leaves room for up to nine seconds
    // passed since the connection.
    EXPECT_TRUE(content->statusText().contains(" · 00:00:0")) << content->statusText().toStdString();

    EXPECT_TRUE(content->connectionToolTip().contains("(TCP)"))
        << content->connectionToolTip().toStdString();

    EXPECT_FALSE(page->ffi().recordingModel().recording());
    // The core's answer changes only after the model was seen to be off, so the model can turn on
    // only by asking again at the next tick.
    core::control::setReply("session_get_is_recording", core::control::Reply::ofValue(true));
    const int tick = screen->secondTick().value();
    // One step of a full tick length makes the second counter go up by exactly one, and the
    // refresh that hangs on it runs once.
    stepTimers(timers, 1, RemoteTabPage::kTickMs);
    EXPECT_EQ(screen->secondTick().value(), tick + 1);
    EXPECT_TRUE(page->ffi().recordingModel().recording()) << "the refresh reads the core's flag";
    content = tabContent();
    ASSERT_NE(content, nullptr);
    EXPECT_TRUE(content->showsRecording());

    const HostBinding host = harness.binding();
    // Queries with a yes or no answer get false, and those without a result get JSON null. The two
    // are not equal in the comparison below, so they cannot be swapped.
    const std::pair<const char *, nlohmann::ordered_json> fixed[] = {
        {"velto.paneDrag.supported", false}, {"velto.paneDrag.validate", false},
        {"velto.paneDrag.probe", nullptr},   {"velto.paneDrag.drop", false},
        {"velto.paneDrag.clear", nullptr}};
    for (const auto &[method, answer] : fixed) {
        const auto got = await(host.invokeWindowMethod(0, method, "{}"));
        ASSERT_TRUE(got.has_value()) << method;
        EXPECT_EQ(got->value, answer) << method;
    }
    const auto offered = await(host.invokeWindowMethod(
        0, "velto.paneDrag.drop",
        R"({"token":"t","peer":"123456789","display":0,"session":"s","paneOnly":true})"));
    ASSERT_TRUE(offered.has_value());
    EXPECT_EQ(offered->value, false) << "a complete offer is refused as well";
    const auto command = await(host.invokeWindowMethod(0, "logAnalysis.command", R"({"peerId":"123456789","action":"snapshot"})"));
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->value["finished"], true) << "no analysis was opened for the peer";
    EXPECT_FALSE(harness.log().has("call logAnalysis.command")) << "commands are not logged";
    EXPECT_FALSE(harness.log().has("call velto.paneDrag"));
    ASSERT_TRUE(await(host.invokeWindowMethod(0, "active_display_session", R"({"id":"123456789","display":0})")).has_value());
    // Shows that other window methods do leave a log line, so the two missing lines above come
    // from an exception for those methods and not from silent logging.
    EXPECT_TRUE(harness.log().has("[Remote Page] call active_display_session"));
}

// The texts of a menu's entries, with "-" for a divider.
QStringList menuTexts(QMenu *menu) {
    // Dividers are included so that a test can check where the groups of entries begin, not only
    // which entries there are.
    QStringList texts;
    for (QAction *action : menu->actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Finds an entry by its untranslated key, comparing in the current language. The first match is
// returned, and null if there is none, so a caller that triggers the result relies on the entry
// being there.
QAction *menuAction(QMenu *menu, const char *key) {
    for (QAction *action : menu->actions())
        if (action->text() == translate(QString::fromLatin1(key))) return action;
    return nullptr;
}

// The tab menu follows the window's tabs and the toolbar state; the window's close
// button asks before it closes several tabs unless "enable-confirm-closing-tabs" is "N";
// the window's coordinates describe the selected session's displays, none while split.
TEST_F(Startup, RemoteWindowsTabMenuCloseButtonAndCoordinates) {
    // Window 0: the test host controls only its own window, whose frame this reads.
    QWidget *root = start({"multi_window", "0", R"({"type":1,"id":"123456789"})"});
    auto *screen = dynamic_cast<RemoteTabPage *>(root->findChild<QWidget *>("DesktopRemoteScreen"));
    ASSERT_NE(screen, nullptr);
    RemotePage *page = screen->pageOf(QStringLiteral("123456789"));
    ASSERT_TRUE(pumpUntil([&] { return page->ffi().ffiModel().peerInfo().isSet.value(); }));

    // The test owns the menu it asked for. Replacing the pointer's content further down deletes
    // the first menu.
    std::unique_ptr<QMenu> menu(screen->tabMenu("123456789", root));
    ASSERT_TRUE(menu);
    QStringList texts = menuTexts(menu.get());
    EXPECT_EQ(texts.front(), translate("Hide Toolbar"));
    EXPECT_FALSE(texts.contains(translate("Move tab to new window"))) << "one tab only";
    // The last three entries are taken from the end, because the number of entries before them
    // varies with the session and the toolbar.
    EXPECT_EQ(texts.mid(texts.size() - 3), (QStringList{"-", translate("Copy Fingerprint"), translate("Close")}));
    // Triggering the entry has to change the page's own state at once, and the core is told in
    // addition; the argument after the session ID is the option's name.
    menuAction(menu.get(), "Hide Toolbar")->trigger();
    EXPECT_TRUE(page->toolbarState().hide.value());
    ASSERT_TRUE(pumpUntil([&] { return !journalCalls("session_toggle_option").empty(); }));
    EXPECT_EQ(journalCalls("session_toggle_option")[0].args.at(1), "hide-toolbar");

    const HostBinding host = harness.binding();
    for (const char *peer : {R"({"id":"987654321"})", R"({"id":"111222333"})"})
        ASSERT_TRUE(await(host.invokeWindowMethod(0, "new_remote_desktop", peer)).has_value());
    // The menu has to be built again to show the new state: the toolbar entry now offers the
    // opposite action, and with three tabs moving one out has become possible.
    menu.reset(screen->tabMenu("123456789", root));
    texts = menuTexts(menu.get());
    EXPECT_EQ(texts.mid(0, 2), (QStringList{translate("Show Toolbar"), translate("Move tab to new window")}));

    // The page that goes out of sight stops its edge scrolling.
    RemotePage *last = screen->pageOf(QStringLiteral("111222333"));
    auto *canvas = dynamic_cast<RemoteCanvasModel *>(&last->ffi().canvasModel());
    ASSERT_NE(canvas, nullptr);
    // Started by hand, so there is something running that the change of tabs can stop. The
    // assertion after it keeps a failed start from passing as a stop.
    canvas->edgeScrollFallback().start();
    ASSERT_TRUE(canvas->edgeScrollFallback().running());
    EXPECT_TRUE(screen->pages().isShown("111222333"));
    EXPECT_FALSE(screen->pages().isShown("987654321")) << "only the selected page is shown";
    EXPECT_TRUE(screen->pageOf(QStringLiteral("987654321"))) << "the others stay alive";
    // Its whiteboard's fading rests too while it is out of sight.
    auto board = harness.context()->registry.find<WhiteboardController>(QStringLiteral("111222333"));
    // The whiteboard is registered under the peer's ID. The stroke drawn next is ended on purpose,
    // as it is the finished stroke that is then seen fading.
    ASSERT_TRUE(board.has_value());
    (*board)->startStroke({10, 10});
    (*board)->addPoint({20, 20});
    (*board)->endStroke();
    ASSERT_TRUE((*board)->fading());

    // Coordinates of the selected session once its displays are known.
    ASSERT_TRUE(screen->controller().jumpToByKey("123456789"));
    // No pumping between the jump and this check: the page has to stop its scrolling within the
    // change of selection.
    EXPECT_FALSE(canvas->edgeScrollFallback().running());
    EXPECT_FALSE((*board)->fading()) << "out of sight, the fading waits";
    ASSERT_TRUE(screen->controller().jumpToByKey("111222333"));
    EXPECT_TRUE((*board)->fading()) << "back in sight, it goes on";
    ASSERT_TRUE(screen->controller().jumpToByKey("123456789"));
    const auto coords = await(host.invokeWindowMethod(0, "remote_window_coords", ""));
    ASSERT_TRUE(coords.has_value());
    ASSERT_TRUE(coords->value.is_string()) << coords->value.dump();
    const auto record = nlohmann::json::parse(coords->value.get<std::string>());
    for (const char *member : {"canvas", "cursor", "windowRect", "remoteRect"}) EXPECT_TRUE(record.contains(member)) << member;
    // The selected session's display measures 1920 by 1080, and the rectangle reports it in the
    // peer's own pixels.
    EXPECT_EQ(record["remoteRect"]["w"], 1920);
    EXPECT_EQ(record["remoteRect"]["h"], 1080);
    // With several panes side by side no single session can stand for the window, so the answer is
    // null. The mode is set back afterwards, as the rest of the test expects the single layout.
    screen->layoutModel().setMode(RemoteLayoutMode::sideBySide);
    EXPECT_TRUE(await(host.invokeWindowMethod(0, "remote_window_coords", ""))->value.is_null()) << "split";
    screen->layoutModel().setMode(RemoteLayoutMode::single);

    // Three tabs with the option unset: the question comes, and cancelling keeps them.
    auto closing = screen->handleWindowCloseButton();
    ASSERT_TRUE(pumpUntil([&] { return root->findChild<QWidget *>("closeConfirmDialog") != nullptr; }));
    auto *cancel = root->findChild<QWidget *>("closeConfirmDialog")->findChild<QPushButton *>("cancel");
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    // The pending call now ends with false, meaning that the window is not to close. The task is
    // moved because it can be consumed only once.
    EXPECT_FALSE(await(std::move(closing)));
    EXPECT_EQ(screen->controller().length(), 3);
    ASSERT_TRUE(await(harness.context()->core.mainSetLocalOption("enable-confirm-closing-tabs", "N")).has_value());
    // With the option set to "N" the same call answers true without a dialog and takes the three
    // tabs with it.
    EXPECT_TRUE(await(screen->handleWindowCloseButton())) << "no question with the option off";
    EXPECT_EQ(screen->controller().length(), 0);
}

TEST_F(Startup, RebuildAndLanguageChangeRebuildTheWindow) {
    QWidget *root = start({});
    // The pointer turns null when the old page is deleted, so the test can tell a real rebuild
    // from a page that was only refreshed.
    QPointer<DesktopTabPage> before = root->findChild<DesktopTabPage *>();
    ASSERT_TRUE(before);
    const auto rebuilt = await(harness.binding().invokeWindowMethod(0, "rebuild", nullptr));
    ASSERT_TRUE(rebuilt.has_value());
    EXPECT_TRUE(harness.log().has("=====Global State Rebuild (win-main)====="));
    EXPECT_TRUE(pumpUntil([&] { return !before; })) << "the old home goes";
    ASSERT_NE(root->findChild<DesktopTabPage *>(), nullptr);
    EXPECT_TRUE(root->findChild<DesktopTabPage *>()->isVisible());

    // The second half reaches the rebuild by another way, an event from the core, and in a session
    // window. The log line names the window, "win-7" here and "win-main" above.
    start({"multi_window", "7", R"({"type":5,"id":"123456789"})"});
    core::control::emitGlobal(R"({"name":"language"})");
    EXPECT_TRUE(pumpUntil([&] { return harness.log().has("=====Global State Rebuild (win-7)====="); }));
}

// The host reports the platform's brightness; under the system preference the main
// window follows it and tells the core.
TEST_F(Startup, SystemThemeFollowsTheBrightnessTheHostReports) {
    // The brightness is set before the start, so the first theme is already chosen with the
    // platform's value known.
    harness.host().brightness().set(true);
    start({});
    WindowContext &w = *harness.context();
    ASSERT_TRUE(await(w.core.mainSetLocalOption("theme", "system")).has_value());
    // Storing the option alone does not change the look here; the preference is applied explicitly
    // so that the theme is chosen again.
    w.theme.applyPreference(*qApp);
    // Compares addresses: the dark and the light theme are single shared objects, so the same
    // address means the same theme.
    EXPECT_EQ(&w.theme.theme(), &MyTheme::darkTheme()) << "dark from the first frame";

    harness.host().brightness().set(false);
    ASSERT_TRUE(pumpUntil([] { return !journalCalls("main_change_theme").empty(); }));
    EXPECT_EQ(journalCalls("main_change_theme")[0].args.dump(), R"(["light"])");
    EXPECT_EQ(&w.theme.theme(), &MyTheme::lightTheme());
    // Following the platform must change only the theme in use. If "light" were stored as the
    // preference, the next change of brightness would no longer be followed.
    EXPECT_EQ(w.core.mainGetLocalOption("theme").value_or(""), "system") << "the preference stays";
}

// Shown, the connection manager stays on top; hidden it does not.
TEST_F(Startup, ConnectionManagerIsOnTopOnlyWhenShown) {
    for (const char *hide : {"false", "true"}) {
        SCOPED_TRACE(hide);
        core::control::reset();
        core::control::setReply("cm_get_config", core::control::Reply::ofValue(hide));
        // The core starts the connection manager for a visitor.
        core::control::resetAnswers();
        core::control::addVisitor({{"id", 1}, {"peer_id", "123456789"}});
        QWidget *root = start({"--cm"});
        // Either step, shown or hidden, hides the Dock once the window's flags are settled.
        ASSERT_TRUE(pumpUntil([] { return !journalCalls("main_hide_dock").empty(); }));
        EXPECT_EQ(root->windowFlags().testFlag(Qt::WindowStaysOnTopHint), std::string(hide) == "false");
        EXPECT_EQ(harness.context()->cmHidden, std::string(hide) == "true");
    }
}

// Started hidden, a later show brings the connection manager forward through windowOnTop.
TEST_F(Startup, HiddenConnectionManagerIsBroughtForwardWhenShown) {
    core::control::setReply("cm_get_config", core::control::Reply::ofValue("true"));
    core::control::resetAnswers();
    core::control::addVisitor({{"id", 1}, {"peer_id", "123456789"}});
    QWidget *root = start({"--cm"});
    // The window has to start hidden, or the later call would have nothing to bring back.
    ASSERT_FALSE(root->isVisible());
    WindowContext &w = *harness.context();
    await(w.cm->showCmWindow());
    EXPECT_TRUE(pumpUntil([&] { return root->isVisible() && !root->isMinimized(); }));
    // Being visible is not enough: a window left transparent would still not be seen, so full
    // opacity is required as well.
    EXPECT_EQ(root->windowOpacity(), 1);
    EXPECT_TRUE(harness.log().has("Bring window 'null' on top"));
    EXPECT_EQ(root->size(), QSize(300, 490));
}

// The terminal's session clears the flag once it has started; opening its window does not.
TEST_F(Startup, TerminalAdminLaunchSetsTheFlagAndLeavesItSet) {
    QWidget *root = start({"--terminal-admin", "123456789", "--password", "s3cret"});
    // The test's host starts no window process: the opening ends there.
    ASSERT_TRUE(pumpUntil([&] { return harness.log().has("Failed to open the session of a link"); }));
    EXPECT_FALSE(root->isVisible()) << "a session was opened";
    const auto set = journalCalls("main_set_env");
    // Exactly one call is expected; a second one would be the flag being reset or set again.
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].args.dump(), R"(["IS_TERMINAL_ADMIN","Y"])");
}

TEST(CmWindow, RequestsEndInTheLastRequestedState) {
    struct Case {
        const char *name;
        std::vector<bool> laterRequests;  // plain show (true) or hide (false) while the first step runs
        // Each pair is the requested visibility and whether it was the start-up step, in the order
        // in which the window was changed.
        std::vector<std::pair<bool, bool>> applied;
        bool shown;
    };
    // All rows begin with the start-up step {true, true}. In "hide then show" the two later
    // requests cancel out, and the window is not touched again. In "hide" the last request differs
    // from what was applied, so one more step {false, false} follows.
    const Case cases[] = {
        // A late hide followed by a show must not leave the window hidden.
        {"hide then show", {false, true}, {{true, true}}, true},
        {"hide", {false}, {{true, true}, {false, false}}, false},
        {"show again", {true}, {{true, true}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QAction gate;  // a public signal: QCoro cannot await a private one soundly
        std::vector<std::pair<bool, bool>> applied;
        // Records each step when it begins and holds up only the start-up step, so the later
        // requests arrive while it is still running. The function refers to the gate and the list,
        // which are declared before the object that uses it and therefore outlive it.
        CmWindowVisibility cm({[&](bool shown, bool startUp) -> QCoro::Task<> {
            applied.emplace_back(shown, startUp);
            if (startUp) co_await qCoro(&gate, &QAction::triggered);  // the window is slow to answer
        }});
        // A request made before start-up is neither carried out nor allowed to win: the start-up
        // show that follows is the later one.
        auto early = cm.hideCmWindow();
        Q_UNUSED(early);
        EXPECT_TRUE(applied.empty()) << "nothing before the window is prepared";
        auto startup = cm.showCmWindow(true);
        // The requests are made without waiting for them, since the first step is still held at
        // the gate and none could finish yet.
        for (bool show : c.laterRequests) {
            auto later = show ? cm.showCmWindow() : cm.hideCmWindow();
            Q_UNUSED(later);
        }
        // Lets the start-up step finish. Events are processed afterwards, as the waiting coroutine
        // may go on only on a later turn of the loop.
        gate.trigger();
        QCoreApplication::processEvents();
        EXPECT_EQ(applied, c.applied);
        EXPECT_EQ(cm.shown(), c.shown);
    }
}

// Accepts changes of the system's window theme and finishes at once, so the test needs no real
// window and sees only the calls to the core.
class SilentWindowTheme : public WindowThemeHost {
public:
    QCoro::Task<> changeSystemWindowTheme(QString) override { co_return; }
};

// Awaiting needs a coroutine, and a test body returns void, so the step lives in a function of its
// own. The arguments are references, so the caller must run it to its end while they still exist.
// Only the EXPECT macros fit here, as the fatal ones contain a plain return.
QCoro::Task<> expectFollowed(MyTheme &theme, ShellCore &core, bool dark) {
    const auto followed = co_await followPlatformBrightness(theme, core, nullptr, dark);
    EXPECT_TRUE(followed.has_value());
}

TEST(RootView, PlatformBrightnessIsFollowedOnlyUnderTheSystemPreference) {
    struct Case {
        QString preference;
        bool dark;
        QStringList calls;
    };
    // Under "system" the core is told the new theme in either direction. The two fixed preferences
    // are paired with the opposite brightness, so following it by mistake would lead to a call.
    const Case cases[] = {
        {"system", true, {"main_change_theme(dark)"}},
        {"system", false, {"main_change_theme(light)"}},
        {"light", true, {}},
        {"dark", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.preference.toStdString());
        FakeShellCore core;
        // The preference is stored before the theme object is built and the change reported, so
        // both see the same value.
        core.localOptions["theme"] = c.preference;
        SilentWindowTheme host;
        MyTheme theme(core, host, true);
        ASSERT_TRUE(finish(expectFollowed(theme, core, c.dark)));
        // Compares the complete list of recorded calls, so under a fixed preference even one call
        // to the core would fail the row.
        EXPECT_EQ(core.calls, c.calls);
        EXPECT_EQ(core.localOptions["theme"], c.preference) << "the stored preference stays";
    }
}

}  // namespace
