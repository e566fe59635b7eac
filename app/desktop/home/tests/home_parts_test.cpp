// The home page's parts: the one-time password view and the service status bar, with the
// core stand-in behind the bar's status reads and its start-service link.
#include "app/models/options.h"
#include "app/desktop/home/host_password.h"
#include "app/desktop/home/online_status_widget.h"
#include "app/desktop/home/version_label.h"
#include "app/desktop/views/animated_rotation_widget.h"
#include "app/models/dependency_registry.h"
#include "app/models/facade_shell_core.h"
#include "app/models/native_model.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/fake_shell_core.h"
#include "app/test_support/stand_in_hub.h"
#include "app/test_support/window_fixture.h"
#include "platform/core/control.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using json = nlohmann::json;

// Puts a HostPassword view on a reactive text that the tests change directly, and counts its
// refresh and copy callbacks. The window is the parent of each view, so `view` only points at the
// latest one.
class HostPasswordTest : public WindowFixture {
protected:
    HostPasswordTest() { showWindow(); }
    // Replaces the two callbacks in the given options with the counters; the other options reach
    // the view as the test wrote them.
    HostPassword &make(HostPassword::Options options) {
        options.onRefresh = [this] { ++refreshes; };
        options.onCopied = [this] { ++copies; };
        view = new HostPassword(ui, password, std::move(options), window.get());
        view->show();
        return *view;
    }
    void doubleClickText() { QTest::mouseDClick(view->field(), Qt::LeftButton); }

    ReactiveText password{QStringLiteral("abc123")};
    HostPassword *view = nullptr;
    int refreshes = 0;
    int copies = 0;
};

TEST_F(HostPasswordTest, PlaceholdersShowAsTheyAreAndNothingCanBeRevealedOrCopied) {
    // The first text is the one ServerIdentity shows when there is no password; both must be
    // readable at once, so neither may be masked.
    for (const QString &text : {QStringLiteral("-"), QString::fromUtf8("생성 중 ...")}) {
        password.setValue(text);
        HostPassword &v = make({});
        EXPECT_EQ(v.field()->echoMode(), QLineEdit::Normal) << text.toStdString();
        EXPECT_EQ(v.field()->text(), text);
        EXPECT_FALSE(v.eyeButton()->isEnabled());
        EXPECT_FALSE(v.refreshButton()->isEnabled());
        // Emptied first, so that the check below can only fail through a copy made by this double
        // click.
        QApplication::clipboard()->clear();
        doubleClickText();
        EXPECT_EQ(copies, 0);
        EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
        // The window owns the view and would keep it beside the next one, still bound to the same
        // text.
        delete view;
    }
}

// Walks one view through its states: hidden, revealed, hidden again by a new value, revealed, and
// hidden again by the refresh button.
TEST_F(HostPasswordTest, RevealedPasswordsCopyAndEveryNewOneIsHiddenFirst) {
    HostPassword &v = make({});
    EXPECT_EQ(v.field()->echoMode(), QLineEdit::Password);
    doubleClickText();
    EXPECT_EQ(copies, 0) << "hidden: nothing to copy";
    v.eyeButton()->click();
    ASSERT_TRUE(v.shownInClear());
    EXPECT_EQ(v.eyeButton()->toolTip(), ui.translated(QStringLiteral("Hide password")));
    doubleClickText();
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("abc123"));

    // The new value alone must mask the field; nobody presses the eye button here.
    password.setValue(QStringLiteral("zz9"));
    EXPECT_FALSE(v.shownInClear());
    EXPECT_EQ(v.field()->echoMode(), QLineEdit::Password);

    v.eyeButton()->click();
    ASSERT_TRUE(v.shownInClear());
    QTest::mouseClick(v.refreshButton(), Qt::LeftButton);
    // The callback need not run inside the click, so events are pumped until its count arrives.
    ASSERT_TRUE(pumpUntil([&] { return refreshes == 1; }));
    // The test's callback only counts and the text is still "zz9", so it is the press that hides
    // it and not a new value.
    EXPECT_FALSE(v.shownInClear()) << "hidden before the new password comes";
    EXPECT_EQ(v.refreshButton()->turns(), 1);
}

TEST_F(HostPasswordTest, WithoutAOneTimePasswordOrWhenInactiveTheButtonsGo) {
    // The text is still "abc123", a real password, so the field stays masked although its buttons
    // are gone.
    HostPassword &v = make({.oneTimePasswordInUse = false});
    EXPECT_FALSE(v.eyeButton()->isVisible());
    EXPECT_FALSE(v.refreshButton()->isVisible());
    EXPECT_FALSE(v.editButton()->isVisible()) << "no change-password action: no edit button";
    EXPECT_EQ(v.field()->echoMode(), QLineEdit::Password);
    doubleClickText();
    EXPECT_EQ(copies, 0);

    int changes = 0;
    // These options leave oneTimePasswordInUse at its default again, so what disables the buttons
    // here is `active` being false. The edit button must work all the same.
    v.setOptions({.active = false, .onChangePassword = [&] { ++changes; }});
    EXPECT_FALSE(v.eyeButton()->isEnabled());
    EXPECT_FALSE(v.refreshButton()->isEnabled());
    v.editButton()->click();
    EXPECT_EQ(changes, 1);
}

// Runs the status bar against a hub whose replies are set through core::control, with the service
// flag, the global state and the clock in the test's hands.
class OnlineStatusTest : public WindowFixture {
protected:
    OnlineStatusTest() {
        ::setenv("HARBINET_CORE_DIR", stateDir.path().toLocal8Bit().constData(), 1);
        // Drops replies and calls left from an earlier test before the hub starts; the tests count
        // journal entries from here.
        core::control::reset();
        hub = hubOnStandIn(DesktopType::main, QStringLiteral("main"));
        shellCore = std::make_unique<FacadeShellCore>(*hub);
        helpers = std::make_unique<CommonHelpers>(*shellCore, []() -> QCoro::Task<> { co_return; });
        // Registered under the tag for the stopped state, and also kept as a member: setting
        // `stopped` in a test is what the bar sees.
        registry.put(stopped, kStopServiceTag);
        showWindow();
    }
    // Replies set by one test must not answer the next one's calls.
    ~OnlineStatusTest() override { core::control::reset(); }

    OnlineStatusWidget &make(bool incomingOnly = false, QUrl pricing = QUrl(QStringLiteral("https://www.example.net/pricing"))) {
        bar = new OnlineStatusWidget(ui,
                                     {&hub->ffiBind(), helpers.get(), &state, &registry, pricing, {}, incomingOnly},
                                     [this] { ++shown; }, window.get());
        // isVisible() holds only for a widget whose parents are shown too, and the tests compare
        // the links by it.
        bar->show();
        // The first status is asked at once; the cases start once it is in.
        EXPECT_TRUE(pumpUntil([&] { return !bar->refreshing(); }));
        return *bar;
    }
    // Sets what the next status read gets: a JSON text with the given number. The connection count
    // is fixed at 2, which the read test looks for afterwards.
    void connectStatus(int num) {
        core::control::setReply("main_get_connect_status",
                                core::control::Reply::ofValue(json{{"status_num", num}, {"video_conn_count", 2}}.dump()));
    }

    QTemporaryDir stateDir;
    std::unique_ptr<PlatformFFI> hub;
    std::unique_ptr<FacadeShellCore> shellCore;
    std::unique_ptr<CommonHelpers> helpers;
    // Declared before `state`, which is built on it and so is also destroyed first.
    FakeShellCore fakeCore;
    StateGlobal state{fakeCore, {}};
    DependencyRegistry registry;
    std::shared_ptr<ReactiveBool> stopped = std::make_shared<ReactiveBool>(false);
    OnlineStatusWidget *bar = nullptr;
    int shown = 0;
};

// Each row sets the three inputs and names the colour, text and links they must give. The first
// row has the status ready and the service stopped, and expects the stopped look: the service flag
// outranks the status.
TEST_F(OnlineStatusTest, EachStateHasItsColourTextAndLinks) {
    OnlineStatusWidget &b = make();
    struct Case {
        bool stopped;
        SvcStatus status;
        bool publicServer;
        QRgb colour;
        const char *text;
        bool startLink;
        bool setupLink;
    } cases[] = {
        {true, SvcStatus::ready, true, OnlineStatusWidget::kStopped, "Service is not running", true, false},
        {false, SvcStatus::connecting, true, OnlineStatusWidget::kStopped, "connecting_status", false, false},
        {false, SvcStatus::notReady, true, OnlineStatusWidget::kNotReady, "not_ready_status", false, false},
        {false, SvcStatus::ready, true, OnlineStatusWidget::kReady, "Ready", false, true},
        {false, SvcStatus::ready, false, OnlineStatusWidget::kReady, "Ready", false, false},
    };
    // The clock is not advanced in this loop, so no read of the core replaces the values set by
    // hand.
    for (const Case &c : cases) {
        stopped->setValue(c.stopped);
        state.svcStatus().setValue(c.status);
        b.usingPublicServer.setValue(c.publicServer);
        EXPECT_EQ(b.squareColor(), QColor::fromRgba(c.colour)) << c.text;
        EXPECT_EQ(b.statusText(), ui.translated(QString::fromLatin1(c.text)));
        EXPECT_EQ(b.startServiceLink()->isVisible(), c.startLink) << c.text;
        EXPECT_EQ(b.setupServerLink()->isVisible(), c.setupLink) << c.text;
    }
    EXPECT_EQ(b.height(), 42);
    // make() and the loop have raised the count already, so only the difference counts.
    const int before = shown;
    stopped->refresh();  // nothing changed, the text is built again all the same
    EXPECT_EQ(shown, before + 1);
}

// Follows numbers from the core's JSON into the global state: 0 is connecting, 1 is ready, and
// both 2 and -1 count as not ready.
TEST_F(OnlineStatusTest, TheSecondlyReadTakesTheCoresStatus) {
    OnlineStatusWidget &b = make();
    for (const auto &[num, expected] : {std::pair{0, SvcStatus::connecting}, {1, SvcStatus::ready}, {2, SvcStatus::notReady},
                                        {-1, SvcStatus::notReady}}) {
        connectStatus(num);
        timers.advance(OnlineStatusWidget::kRefreshMs);
        // The state is compared only after the read has ended; before that it may still hold the
        // previous number's result.
        ASSERT_TRUE(pumpUntil([&] { return !b.refreshing(); }));
        EXPECT_EQ(state.svcStatus().value(), expected) << num;
    }
    EXPECT_EQ(state.videoConnCount().value(), 2);
    // The same refresh also asks this question. The bar's value starts as true, so false can only
    // have come from the reply.
    core::control::setReply("main_is_using_public_server", core::control::Reply::ofValue(false));
    timers.advance(OnlineStatusWidget::kRefreshMs);
    ASSERT_TRUE(pumpUntil([&] { return !b.refreshing(); }));
    EXPECT_FALSE(b.usingPublicServer.value());
}

TEST_F(OnlineStatusTest, TheFirstStatusIsAskedAtOnceThenEverySecond) {
    // Set before make(), because the bar's first read starts on its own and would otherwise get
    // the default reply.
    connectStatus(1);
    make();
    EXPECT_EQ(state.svcStatus().value(), SvcStatus::ready) << "no second passed";
    // Counts the status calls in the journal; each comparison adds 0 or 1.
    const auto asked = [] {
        int n = 0;
        for (const auto &call : core::control::journal()) n += call.operation == "main_get_connect_status";
        return n;
    };
    const int first = asked();
    EXPECT_EQ(first, 1);
    // Stops at 999 ms, where no second read may have begun; the one millisecond after it completes
    // the interval.
    timers.advance(OnlineStatusWidget::kRefreshMs - 1);
    EXPECT_EQ(asked(), first);
    timers.advance(1);
    EXPECT_TRUE(pumpUntil([&] { return asked() == first + 1; }));
    // The second refresh is let finish, so that no chain is left waiting on the core at the end.
    EXPECT_TRUE(pumpUntil([&] { return !bar->refreshing(); }));
}

TEST_F(OnlineStatusTest, TheLinksStartTheServiceAndOpenOnlyAWebGuide) {
    stopped->setValue(true);
    // Grants the permission, so that the start link can go on to change the option.
    core::control::setReply("main_check_super_user_permission", core::control::Reply::ofValue(true));
    OnlineStatusWidget &b = make();
    QTest::mouseClick(b.startServiceLink(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] {
        // The operation is compared first, so that the argument is read only for a call that
        // carries an option's name.
        for (const auto &call : core::control::journal())
            if (call.operation == "main_set_option" && call.args[0] == "stop-service") return true;
        return false;
    }));

    // The guide's link needs a running service, a ready status and the public server; the first
    // two are set here, and the third is the bar's starting value.
    stopped->setValue(false);
    state.svcStatus().setValue(SvcStatus::ready);
    QTest::mouseClick(b.setupServerLink(), Qt::LeftButton);
    EXPECT_EQ(openedLinks, QStringList{QStringLiteral("https://www.example.net/pricing")});
    // Ends `b` too, which refers to this same widget.
    delete bar;
    OnlineStatusWidget &unsafe = make(false, QUrl(QStringLiteral("file:///etc/passwd")));
    QTest::mouseClick(unsafe.setupServerLink(), Qt::LeftButton);
    // Still the one link from the first bar: make() leaves `canOpen` empty, so the address's
    // scheme decides, and a file address is not opened.
    EXPECT_EQ(openedLinks.size(), 1);
}

TEST_F(OnlineStatusTest, IncomingOnlyPutsTheStartLinkOnItsOwnLineAndNeverTheGuide) {
    stopped->setValue(true);
    OnlineStatusWidget &b = make(true);
    EXPECT_TRUE(b.startServiceLink()->isVisible());
    EXPECT_GT(b.startServiceLink()->y(), b.findChild<QLabel *>(QStringLiteral("statusText"))->y());
    // Running, ready and on the public server is the state in which the ordinary bar shows the
    // guide, so its absence here comes from `incomingOnly`.
    stopped->setValue(false);
    state.svcStatus().setValue(SvcStatus::ready);
    EXPECT_FALSE(b.setupServerLink()->isVisible());
}

// Borrows the hub, registry and clock of the status tests but hides their make(), so no status bar
// exists here and none of its reads enter the journal.
class VersionLabelTest : public OnlineStatusTest {
protected:
    VersionLabelWithRefresh &make() {
        // Leaves a checker that is already registered in place, so labels made in the same test
        // share one. With the fixture's timers, a check stays open until the clock is advanced.
        checkUpdate(registry, &timers);
        label = new VersionLabelWithRefresh(ui, hub->ffiBind(), registry, [this] { ++updatesFound; }, window.get());
        label->show();
        return *label;
    }
    VersionLabelWithRefresh *label = nullptr;
    int updatesFound = 0;
};

TEST_F(VersionLabelTest, ShowsTheVersionAsTheCoreGivesItOrNothing) {
    const std::pair<const char *, const char *> cases[] = {
        {"1.2.3", "v1.2.3"}, {"   ", "v   "} /* blanks are a text, shown as they are */, {"", nullptr}};
    for (const auto &[version, shown] : cases) {
        // Has to come before make(), as the label asks for the version in its constructor.
        core::control::setReply("main_get_version", core::control::Reply::ofValue(version));
        VersionLabelWithRefresh &v = make();
        if (shown) {
            ASSERT_TRUE(pumpUntil([&] { return v.label()->isVisible(); })) << version;
            EXPECT_EQ(v.label()->text(), QString::fromUtf8(shown));
            EXPECT_TRUE(v.refreshButton()->isVisible());
        } else {
            const auto asked = [] {
                for (const auto &call : core::control::journal())
                    if (call.operation == "main_get_version") return true;
                return false;
            };
            ASSERT_TRUE(pumpUntil(asked));
            // An empty version changes nothing on screen that could be waited for, so a few turns
            // of the event loop let the answer arrive before the absence is checked.
            for (int turn = 0; turn < 10; ++turn) QApplication::processEvents();
            EXPECT_FALSE(v.label()->isVisible());
            EXPECT_FALSE(v.refreshButton()->isVisible()) << "no version: no row at all";
        }
        delete label;
    }
}

TEST_F(VersionLabelTest, TwoQuickPressesRunOneCheckThatFindsNothingAndAsksNobody) {
    VersionLabelWithRefresh &v = make();
    // The button appears only once the version is in, so the journal's size taken next already
    // includes that call.
    ASSERT_TRUE(pumpUntil([&] { return v.refreshButton()->isVisible(); }));
    const std::size_t before = core::control::journal().size();
    v.refreshButton()->click();
    EXPECT_TRUE(v.checking());
    EXPECT_FALSE(v.refreshButton()->isVisible()) << "the spinner stands in for the button";
    // The button is hidden but still enabled, so click() reaches the handler, which returns
    // because a check is running.
    v.refreshButton()->click();
    // The check waits on a delay of 0 ms on these timers; advancing by nothing is enough to
    // release it.
    timers.advance(0);
    ASSERT_TRUE(pumpUntil([&] { return !v.checking(); }));
    EXPECT_EQ((*registry.find<VeltoUpdateChecker>())->checksRun(), 1);
    EXPECT_TRUE(v.refreshButton()->isVisible());
    EXPECT_EQ(updatesFound, 0);
    EXPECT_EQ(core::control::journal().size(), before) << "the check asks the core for nothing, let alone the network";
}
