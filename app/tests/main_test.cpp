#include "app/main.h"

#include "app/common/theme.h"
#include "app/consts/window_identity.h"
#include "app/desktop/pages/desktop_tab_page.h"
#include "app/desktop/screen/desktop_screens.h"
#include "app/startup/agent_id.h"
#include "app/startup/brightness_listener.h"
#include "app/startup/connection_manager_window.h"
#include "app/startup/launch_log.h"
#include "app/startup/window_context.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/fake_shell_core.h"
#include "app/test_support/startup_harness.h"
#include "platform/core/control.h"
#include "platform/core/simulated_peer.h"

#include <cstring>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QCoro/QCoroSignal>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// The operations of `expected` appear in the journal in this order (others may lie between).
::testing::AssertionResult inOrder(const std::vector<std::string> &journal, const std::vector<std::string> &expected) {
    auto at = journal.begin();
    for (const std::string &operation : expected) {
        at = std::find(at, journal.end(), operation);
        if (at == journal.end()) return ::testing::AssertionFailure() << operation << " missing or out of order";
        ++at;
    }
    return ::testing::AssertionSuccess();
}

TEST(Launch, ArgumentsPickTheWindowForm) {
    struct Case {
        QStringList args;
        LaunchForm form;
        std::optional<QString> appType;
    };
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
        SCOPED_TRACE(c.args.join(" ").toStdString());
        const Launch launch = parseLaunch(c.args);
        EXPECT_EQ(launch.form, c.form);
        EXPECT_EQ(launch.appType, c.appType);
        if (c.form == LaunchForm::session) { EXPECT_EQ(launch.record["windowId"], 7); }
    }
}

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
        const auto env = [&](const char *name) { return QString(name) == "VELTO_APPNAME" ? c.velto : c.harbinet; };
        EXPECT_EQ(hasAgentIdInFilename(env, c.path), c.expected);
    }
}

// Every start-up test starts one window through the entry and the host stand-in.
class Startup : public ::testing::Test {
protected:
    QWidget *start(const QStringList &args) {
        const StartedWindow started = harness.start(args);
        EXPECT_NE(started.root, nullptr);
        return started.root;
    }
    StartupHarness harness;
};

// The start-up calls of each window form reach the core in order.
TEST_F(Startup, CallsTheCoreInOrderForEachForm) {
    struct Case {
        QStringList args;
        std::vector<std::string> calls;
        std::string stream;
    };
    const std::vector<std::string> identity = {"main_device_id", "main_device_name", "main_set_home_dir", "main_init"};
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
        core::control::reset();
        start(c.args);
        EXPECT_TRUE(inOrder(core::control::journalOperations(), c.calls));
        for (const auto &stream : core::control::streams())
            if (stream.operation == "start_global_event_stream") { EXPECT_EQ(stream.key, c.stream); }
    }
}

TEST_F(Startup, MainWindowShowsOneHomeTab) {
    QWidget *root = start({});
    auto *page = root->findChild<DesktopTabPage *>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->controller().length(), 1);
    EXPECT_EQ(page->controller().state().value().tabs[0].key, "Home");
    EXPECT_TRUE(page->tabBar().tabViews().isEmpty()) << "the home tab alone leaves the strip empty";
    EXPECT_TRUE(root->isVisible());
}

TEST_F(Startup, FirstRunQuestionLiesInTheMainWindowsDialogLayerOverItsBarrier) {
    QWidget *window = start({});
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
    EXPECT_EQ(barrier->property("maskColor").value<QColor>(), QColor(0, 0, 0, 115)) << "black at 45 %";
    const auto windows = QApplication::topLevelWidgets();
    EXPECT_EQ(std::count_if(windows.begin(), windows.end(), [](QWidget *w) { return w->isVisible(); }), 1);

    // "다음에 설정" closes the route and leaves the question open.
    auto *later = dialog->findChild<QPushButton *>("later");
    ASSERT_NE(later, nullptr);
    const QPointer<QWidget> closing(barrier);
    later->click();
    EXPECT_TRUE(pumpUntil([&] { return !closing || !closing->isVisible(); }));
}

TEST_F(Startup, ConnectionManagerStartsShownOrHiddenByTheCore) {
    for (const char *hide : {"false", "true"}) {
        SCOPED_TRACE(hide);
        core::control::reset();
        core::control::setReply("cm_get_config", core::control::Reply::ofValue(hide));
        QWidget *root = start({"--cm"});
        EXPECT_EQ(root->objectName(), "cm");
        EXPECT_EQ(root->isVisible(), std::string(hide) == "false");
        EXPECT_EQ(root->size(), QSize(300, 490));
    }
}

TEST_F(Startup, RemoteWindowOpensItsPeerAsTheFirstTab) {
    QWidget *root = start({"multi_window", "7", R"({"type":1,"id":"123456789","password":"secret"})"});
    EXPECT_EQ(thisWindowId(), 7);
    EXPECT_EQ(thisDesktopType(), DesktopType::remote);
    auto *screen = root->findChild<SessionKindTabPage *>("DesktopRemoteScreen");
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->controller().length(), 1);
    EXPECT_EQ(screen->controller().state().value().tabs[0].key, "123456789");
}

// Every form's start-up makes the window's global bundle; where it is the fall-back, the
// window's global events that no handler took reach its dispatcher.
TEST_F(Startup, GlobalBundleIsMadeAndTakesTheEventsNoHandlerTook) {
    struct Case {
        QStringList args;
        bool fallback;
    };
    const Case cases[] = {
        {{}, true},
        {{"--cm"}, true},
        {{"multi_window", "7", R"({"type":1,"id":"123456789"})"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        core::control::reset();
        start(c.args);
        FFI *global = harness.context()->globalFFI();
        ASSERT_NE(global, nullptr);
        EXPECT_TRUE(global->id().isEmpty());
        EXPECT_FALSE(global->sessionId().isNull());
        EXPECT_TRUE(harness.log().has(QStringLiteral("_globalFFI init end")));
        harness.log().clear();
        core::control::emitGlobal(R"({"name":"no_handler_takes_this"})");
        const QString unhandled = QStringLiteral("Event is not handled in the fixed branch: no_handler_takes_this");
        if (c.fallback) {
            EXPECT_TRUE(pumpUntil([&] { return harness.log().has(unhandled); }));
        } else {
            drainPosted();
            EXPECT_FALSE(harness.log().has(unhandled));
        }
    }
}

// A session window builds a session bundle as its pages will, and the session runs
// through the real bridge on the core stand-in's simulated peer.
TEST_F(Startup, SessionWindowRunsASessionBundleOnTheSimulatedPeer) {
    start({"multi_window", "7", R"({"type":1,"id":"123456789"})"});
    WindowContext &w = *harness.context();
    auto bundle = std::make_shared<FFI>(w.sessionContext());
    registerSession(w.registry, QStringLiteral("123456789"), bundle);
    bundle->start(QStringLiteral("123456789"));
    const std::string sid = bundle->sessionId().toString(QUuid::WithoutBraces).toStdString();
    ASSERT_TRUE(pumpUntil([&] { return bundle->imageModel().image().has_value(); }));
    EXPECT_TRUE(pumpUntil([&] { return !core::control::peerFrameInFlight(sid, 0); }));
    const auto counter = core::control::peerFrameCounter(sid, 0);
    ASSERT_TRUE(counter);
    const QImage image = *bundle->imageModel().image();
    const auto pattern = core::control::peerPattern(0, *counter, image.width(), image.height());
    EXPECT_EQ(std::memcmp(image.constBits(), pattern.data(), pattern.size()), 0);
    EXPECT_EQ(findSession(w.registry, QStringLiteral("123456789")), bundle.get());
    await(bundle->close());
    EXPECT_TRUE(pumpUntil([&] { return !core::control::peerFrame(sid, 0); }));
    unregisterSession(w.registry, QStringLiteral("123456789"));
}

TEST_F(Startup, SessionRecordOfNoKindStartsNoView) {
    const StartedWindow started = harness.start({"multi_window", "7", ""});
    EXPECT_EQ(started.root, nullptr);
    EXPECT_TRUE(core::control::journal().empty()) << "nothing binds the core";
}

// The secrets of every launch form stay out of every line a start logs.
TEST_F(Startup, LogsNoSecretOfAnyLaunchForm) {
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
        EXPECT_TRUE(harness.log().hasLineStartingWith("launch args: "));
        for (const QString &line : harness.log().lines())
            for (const char *secret : {"s3cret", "t0ken", "sw1tch"}) EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
}

TEST(CmWindow, RequestsEndInTheLastRequestedState) {
    struct Case {
        const char *name;
        std::vector<bool> laterRequests;  // plain show (true) or hide (false) while the first step runs
        std::vector<std::pair<bool, bool>> applied;
        bool shown;
    };
    const Case cases[] = {
        // A late hide followed by a show must not leave the window hidden.
        {"hide then show", {false, true}, {{true, true}}, true},
        {"hide", {false}, {{true, true}, {false, false}}, false},
        {"show again", {true}, {{true, true}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QObject gate;
        std::vector<std::pair<bool, bool>> applied;
        CmWindowVisibility cm({[&](bool shown, bool startUp) -> QCoro::Task<> {
            applied.emplace_back(shown, startUp);
            if (startUp) co_await qCoro(&gate, &QObject::objectNameChanged);  // the window is slow to answer
        }});
        auto early = cm.hideCmWindow();
        Q_UNUSED(early);
        EXPECT_TRUE(applied.empty()) << "nothing before the window is prepared";
        auto startup = cm.showCmWindow(true);
        for (bool show : c.laterRequests) {
            auto later = show ? cm.showCmWindow() : cm.hideCmWindow();
            Q_UNUSED(later);
        }
        gate.setObjectName("answered");
        QCoreApplication::processEvents();
        EXPECT_EQ(applied, c.applied);
        EXPECT_EQ(cm.shown(), c.shown);
    }
}

class SilentWindowTheme : public WindowThemeHost {
public:
    QCoro::Task<> changeSystemWindowTheme(QString) override { co_return; }
};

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
    const Case cases[] = {
        {"system", true, {"main_change_theme(dark)"}},
        {"system", false, {"main_change_theme(light)"}},
        {"light", true, {}},
        {"dark", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.preference.toStdString());
        FakeShellCore core;
        core.localOptions["theme"] = c.preference;
        SilentWindowTheme host;
        MyTheme theme(core, host, true);
        ASSERT_TRUE(finish(expectFollowed(theme, core, c.dark)));
        EXPECT_EQ(core.calls, c.calls);
        EXPECT_EQ(core.localOptions["theme"], c.preference) << "the stored preference stays";
    }
}

}  // namespace
