// The remote toolbar as a remote window started through App's entry carries it: over the
// session's page, with menus built from the session at every opening whose entries reach
// the core, and the OS password entry opening its dialog in the session's dialog layer,
// which a privacy-mode switch keeps open through the first image for 3 s.
#include "app/common/translation.h"
#include "app/common/views/overlay.h"
#include "app/common/views/overlay_dialog_manager.h"
#include "app/common/views/session_window_ui.h"
#include "app/desktop/pages/remote_page.h"
#include "app/desktop/pages/remote_tab_page.h"
#include "app/desktop/widgets/remote_toolbar.h"
#include "app/desktop/widgets/toolbar_menu.h"
#include "app/desktop/widgets/toolbar_theme.h"
#include "app/models/session/canvas_model.h"
#include "app/models/session/screen_placement.h"
#include "app/models/state_model.h"
#include "app/models/toolbar/control_actions.h"
#include "app/models/toolbar/toolbar_menus.h"
#include "app/startup/window_context.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/startup_harness.h"
#include "platform/core/control.h"
#include "platform/core/stand_in.h"

#include <QAbstractButton>
#include <QAction>
#include <QPointer>
#include <QTimer>
#include <QtMath>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

const QString kPeer = QStringLiteral("123456789");

QAction *actionOf(QMenu &menu, const char *key) {
    for (QAction *action : menu.actions())
        if (action->text() == translate(QString::fromLatin1(key))) return action;
    return nullptr;
}

int callCount(const std::string &operation) {
    const auto ops = core::control::journalOperations();
    return static_cast<int>(std::ranges::count(ops, operation));
}

// The remote page of a remote window started for the peer; null when none was made.
RemotePage *openRemotePage(StartupHarness &harness) {
    const StartedWindow started = harness.start({"multi_window", "2", R"({"type":1,"id":"123456789"})"});
    auto *screen = started.root ? dynamic_cast<RemoteTabPage *>(started.root->findChild<QWidget *>("DesktopRemoteScreen")) : nullptr;
    return screen ? screen->pageOf(kPeer) : nullptr;
}

TEST(RemoteToolbarWindow, ThePageCarriesTheToolbarWhoseMenusReachTheCore) {
    StartupHarness harness;
    RemotePage *page = openRemotePage(harness);
    ASSERT_NE(page, nullptr);
    auto *bar = page->findChild<RemoteToolbar *>(QStringLiteral("RemoteToolbar"));
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return page->ffi().ffiModel().peerInfo().isSet.value() && page->toolbarState().initialised.value(); }));
    EXPECT_TRUE(bar->isVisible());

    ToolbarButton *controls = bar->button(QStringLiteral("Control Actions"));
    ASSERT_NE(controls, nullptr);
    await(controls->menu()->rebuild());
    QAction *lock = actionOf(*controls->menu(), "Insert Lock");
    ASSERT_NE(lock, nullptr);
    lock->trigger();
    EXPECT_TRUE(pumpUntil([] { return callCount("session_lock_screen") == 1; }));

    // No stored OS password: the entry opens the password dialog in the session's layer.
    QAction *password = actionOf(*controls->menu(), "OS Password");
    ASSERT_NE(password, nullptr);
    OverlayDialogManager &dialogs = static_cast<OverlaySessionDialogs &>(page->ffi().dialogManager()).manager();
    const auto before = dialogs.tags().size();
    password->trigger();
    EXPECT_TRUE(pumpUntil([&] { return dialogs.tags().size() == before + 1; }));
}

// A remote window's toolbar over the simulated peer, started through App's entry.
class ToolbarWindow : public ::testing::Test {
protected:
    void SetUp() override {
        const StartedWindow started = // Window 0, the host's own: the window's frame is the one the host controls.
        harness.start({"multi_window", "0", R"({"type":1,"id":"123456789"})"});
        ASSERT_NE(started.root, nullptr);
        auto *screen = dynamic_cast<RemoteTabPage *>(started.root->findChild<QWidget *>("DesktopRemoteScreen"));
        ASSERT_NE(screen, nullptr);
        page = screen->pageOf(kPeer);
        ASSERT_NE(page, nullptr);
        bar = page->findChild<RemoteToolbar *>(QStringLiteral("RemoteToolbar"));
        ASSERT_NE(bar, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return page->ffi().ffiModel().peerInfo().isSet.value() && page->toolbarState().initialised.value(); }));
        // The test is the main window: it records what it is asked and answers from `mainAnswers`.
        harness.host().setWindowMethodHandler([this](std::uint64_t callId, std::int64_t, const std::string &method, const nlohmann::json &argument) {
            mainCalls.emplace_back(method, argument.is_string() ? nlohmann::json::parse(argument.get<std::string>(), nullptr, false) : argument);
            const auto answer = mainAnswers.find(method);
            const nlohmann::json reply = answer == mainAnswers.end() ? nlohmann::json(nullptr) : answer->second;
            // Later, as a main window in another process answers.
            QTimer::singleShot(0, &harness.host(), [this, callId, reply] { harness.host().replyWindowMethod(callId, reply); });
        });
    }
    QMenu &opened(const QString &key) {
        ToolbarButton *button = bar->button(key);
        EXPECT_NE(button, nullptr) << key.toStdString();
        await(button->menu()->rebuild());
        return *button->menu();
    }
    // The peer describes itself anew, as peer_info does.
    void describe(nlohmann::json info) {
        const std::string sid = page->ffi().sessionId().toString(QUuid::WithoutBraces).toStdString();
        core::control::emitSession(sid, nlohmann::json::array({0, info.dump()}));
    }
    long hostCommands(const std::string &command) {
        const auto &journal = harness.host().controlJournal();
        return std::count_if(journal.begin(), journal.end(), [&](const auto &record) { return record.command == command; });
    }

    // Before the harness: the window's teardown still calls the main window.
    std::vector<std::pair<std::string, nlohmann::json>> mainCalls;
    std::map<std::string, nlohmann::json> mainAnswers;
    StartupHarness harness;
    RemotePage *page = nullptr;
    RemoteToolbar *bar = nullptr;
};

TEST_F(ToolbarWindow, FurtherConnectionsToThePeerOpenThroughTheMainWindow) {
    core::control::setReply("session_get_conn_token", core::control::Reply::ofValue("token-9"));
    QMenu &controls = opened(QStringLiteral("Control Actions"));
    for (QAction *action : controls.actions()) {
        const QString text = action->text();
        if (text == translate(QStringLiteral("View camera")) || text == translate(QStringLiteral("TCP tunneling")) ||
            text == translate(QStringLiteral("Terminal")) + QStringLiteral(" (beta)"))
            action->trigger();
    }
    ASSERT_TRUE(pumpUntil([&] { return mainCalls.size() == 3; }));
    std::vector<std::string> kinds;
    for (const auto &[method, argument] : mainCalls) {
        EXPECT_EQ(method, "connect");
        EXPECT_EQ(argument.value("id", ""), kPeer.toStdString());
        EXPECT_EQ(argument.value("connToken", ""), "token-9");
        for (const char *kind : {"isFileTransfer", "isViewCamera", "isTerminal", "isTcpTunneling"})
            if (argument.value(kind, false)) kinds.push_back(kind);
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"isViewCamera", "isTerminal", "isTcpTunneling"}));
    drainPosted();
}

// "Adjust Window" fits the window to the peer's display at scale 1 on the main window's screen.
TEST_F(ToolbarWindow, AdjustWindowSetsTheWindowsFrame) {
    mainAnswers["get_window_info"] = nlohmann::json(
        R"({"frame":{"l":0,"t":0,"r":3840,"b":2160},"visibleFrame":{"l":0,"t":25,"r":3840,"b":2160},"scaleFactor":1})");
    QMenu &display = opened(QStringLiteral("Display Settings"));
    QAction *original = actionOf(display, "Scale original");
    ASSERT_NE(original, nullptr);
    original->trigger();
    FFI &bundle = page->ffi();
    auto *canvas = dynamic_cast<RemoteCanvasModel *>(&bundle.canvasModel());
    ASSERT_NE(canvas, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return canvas->viewStyle().style == QLatin1String("original"); }));
    ScreenPlacement *placement = bundle.context().placement;
    ASSERT_NE(placement, nullptr);
    const auto before = finish(placement->ownFrame());
    ASSERT_TRUE(before && *before) << (before && !*before ? before->error().toStdString() : "no answer");

    QMenu &again = opened(QStringLiteral("Display Settings"));
    QAction *adjust = actionOf(again, "Adjust Window");
    ASSERT_NE(adjust, nullptr) << "one tab, the original scale and a known screen";
    const long sets = hostCommands("set_frame");
    const QSizeF view = page->window()->size();
    adjust->trigger();
    ASSERT_TRUE(pumpUntil([&] { return hostCommands("set_frame") == sets + 1; }));
    const auto after = finish(placement->ownFrame());
    ASSERT_TRUE(after && *after);
    // The frame keeps its own overhead around a view exactly as large as the display.
    EXPECT_DOUBLE_EQ((*after)->width() - ((*before)->width() - view.width()),
                     canvas->getDisplayWidth() + StateGlobal::kWindowBorderWidth + canvas->rightToEdge());
    EXPECT_DOUBLE_EQ((*after)->height() - ((*before)->height() - view.height()),
                     canvas->getDisplayHeight() + canvas->topToEdge() + canvas->bottomToEdge());
}

// "Note" without an account login asks for one first; a login refused or cancelled writes no note.
TEST_F(ToolbarWindow, TheNoteAsksForALoginFirst) {
    OverlayDialogManager &dialogs = static_cast<OverlaySessionDialogs &>(page->ffi().dialogManager()).manager();
    const auto shownNamed = [&](const char *name) {
        for (QWidget *w : page->window()->findChildren<QWidget *>(QString::fromLatin1(name)))
            if (w->isVisible()) return true;
        return false;
    };
    QAction *note = actionOf(opened(QStringLiteral("Control Actions")), "Note");
    ASSERT_NE(note, nullptr);
    note->trigger();
    ASSERT_TRUE(pumpUntil([&] { return shownNamed("loginDialog"); }));
    const auto open = dialogs.tags().size();
    dialogs.dismissAll();
    drainPosted();
    EXPECT_FALSE(shownNamed("loginDialog"));
    EXPECT_LT(dialogs.tags().size(), open) << "no note after a cancelled login";

    // Logged in: the note dialog opens at once.
    ASSERT_TRUE(await(page->ffi().context().hub->ffiBind().mainSetLocalOption(QStringLiteral("access_token"), QStringLiteral("t"))));
    const auto before = dialogs.tags().size();
    QAction *again = actionOf(opened(QStringLiteral("Control Actions")), "Note");
    ASSERT_NE(again, nullptr);
    again->trigger();
    ASSERT_TRUE(pumpUntil([&] { return dialogs.tags().size() == before + 1; }));
    EXPECT_FALSE(shownNamed("loginDialog"));
}

// An Android peer: the row's mobile-actions switch shows or hides the page's panel of the
// phone's keys, and the keyboard menu carries the keys.
TEST_F(ToolbarWindow, AnAndroidPeerGetsItsMobileActionsAndKeys) {
    nlohmann::json displays = nlohmann::json::array({{{"x", 0}, {"y", 0}, {"width", 1080}, {"height", 2340}, {"cursor_embedded", 0}}});
    describe({{"name", "peer_info"}, {"version", "1.2.7"}, {"platform", "Android"}, {"displays", displays.dump()},
              {"current_display", "0"}, {"features", "{}"}});
    ASSERT_TRUE(pumpUntil([&] { return page->ffi().ffiModel().isPeerAndroid() && bar->button(QStringLiteral("Mobile Actions")); }));
    OverlayDialogManager &dialogs = static_cast<OverlaySessionDialogs &>(page->ffi().dialogManager()).manager();
    const bool shown = dialogs.mobileActionsVisible().value();
    bar->button(QStringLiteral("Mobile Actions"))->click();
    EXPECT_EQ(dialogs.mobileActionsVisible().value(), !shown);
    ASSERT_TRUE(pumpUntil([&] { return bar->button(QStringLiteral("Mobile Actions")) != nullptr; })) << "drawn again in its new colours";
    bar->button(QStringLiteral("Mobile Actions"))->click();
    EXPECT_EQ(dialogs.mobileActionsVisible().value(), shown);

    QAction *home = actionOf(opened(QStringLiteral("Keyboard Settings")), "Home");
    ASSERT_NE(home, nullptr);
    const int mice = callCount("session_send_mouse");
    home->trigger();
    EXPECT_TRUE(pumpUntil([&] { return callCount("session_send_mouse") > mice; }));
}

// The monitor buttons in the row and the keyboard menu's input sources, on the real page.
TEST_F(ToolbarWindow, TheMonitorRowAndTheInputSourcesReachTheCore) {
    FFI &bundle = page->ffi();
    ASSERT_TRUE(await(bundle.context().hub->ffiBind().mainSetUserDefaultOption(QStringLiteral("show_monitors_toolbar"), QStringLiteral("Y"))));
    nlohmann::json displays = nlohmann::json::array();
    for (int x : {0, 1920}) displays.push_back({{"x", x}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"cursor_embedded", 0}});
    describe({{"name", "peer_info"}, {"version", "1.4.0"}, {"platform", "Windows"}, {"displays", displays.dump()},
              {"current_display", "0"}, {"features", "{}"}});
    ASSERT_TRUE(pumpUntil([&] { return bar->button(QStringLiteral("monitor 1")) != nullptr; }));
    EXPECT_EQ(bar->button(QStringLiteral("Select Monitor")), nullptr);
    const int switches = callCount("session_switch_display");
    bar->button(QStringLiteral("monitor 1"))->click();
    ASSERT_TRUE(pumpUntil([&] { return callCount("session_switch_display") == switches + 1; }));
    EXPECT_EQ(bundle.ffiModel().peerInfo().currentDisplay, 1);

    QAction *second = actionOf(opened(QStringLiteral("Keyboard Settings")), "Input source 2");
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->isChecked());
    second->trigger();
    ASSERT_TRUE(pumpUntil([] { return callCount("main_set_input_source") == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return bundle.context().state->getInputSource() == StateGlobal::kInputSourceUi; }));
    EXPECT_TRUE(actionOf(opened(QStringLiteral("Keyboard Settings")), "Input source 2")->isChecked());
}

// However the peer shapes its displays, the monitor map and the buttons that carry it stay
// within the map's bound, in the menu form and in the row: a display 1 px high once made
// every peer pixel 24 toolbar pixels, the button and its picture millions of pixels wide.
TEST_F(ToolbarWindow, ThePeersDisplayGeometryNeverSizesTheMonitorButtonsPastTheMapsBound) {
    using nlohmann::json;
    const auto display = [](double x, double y, double width, double height) {
        return json{{"x", x}, {"y", y}, {"width", width}, {"height", height}};
    };
    json many = json::array();
    for (int i = 0; i < 20'000; ++i) many.push_back(display(i * 1920.0, 0, 1920, 1080));
    struct Case {
        const char *name;
        json displays;
    };
    const Case cases[] = {
        {"500000 x 1 beside 1 x 1", json::array({display(0, 0, 500'000, 1), display(500'000, 0, 1, 1)})},
        {"0 x 0", json::array({display(0, 0, 0, 0), display(0, 0, 0, 0)})},
        {"1 x 100000", json::array({display(0, 0, 1, 100'000), display(1, 0, 1920, 1080)})},
        {"100000 x 1", json::array({display(0, 0, 100'000, 1), display(100'000, 0, 1920, 1080)})},
        {"20,000 displays", many},
        {"negative positions and sizes", json::array({display(-2e9, -1e300, 1920, 1080), display(1.5e9, 0, -1920, -5)})},
    };
    // Several UI sessions: the row's "all monitors" button carries the map too.
    core::control::setReply("is_support_multi_ui_session", core::control::Reply::ofValue(true));
    describe({{"name", "peer_info"}, {"version", "1.4.0"}, {"platform", "Windows"}, {"displays", json::array().dump()},
              {"current_display", "0"}, {"features", "{}"}});
    ASSERT_TRUE(pumpUntil([&] { return page->ffi().ffiModel().peerInfo().isSupportMultiUiSession; }));
    const qreal ratio = bar->devicePixelRatioF();
    const int widest = static_cast<int>(MonitorMap::kMaxWidth) + 2 * ToolbarTheme::kMarginH;
    for (const char *form : {"N", "Y"}) {
        ASSERT_TRUE(await(page->ffi().context().hub->ffiBind().mainSetUserDefaultOption(QStringLiteral("show_monitors_toolbar"),
                                                                                        QString::fromLatin1(form))));
        const QString key = QLatin1String(form) == QLatin1String("Y") ? QStringLiteral("monitor -1") : QStringLiteral("Select Monitor");
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(form) + ": " + c.name);
            // Between the rows a plain pair, so that each row's list is a change.
            for (const json &displays : {json::array({display(0, 0, 1920, 1080), display(1920, 0, 1920, 1080)}), c.displays}) {
                describe({{"name", "sync_peer_info"}, {"displays", displays.dump()}});
                ASSERT_TRUE(pumpUntil([&] {
                    return page->ffi().ffiModel().cachedPeerData().peerInfo.value("displays", "") == displays.dump() &&
                           bar->button(key) != nullptr;
                }));
            }
            drainPosted();
            EXPECT_LE(page->ffi().ffiModel().peerInfo().displaysCount.value(), PeerInfo::kMaxDisplays);
            ToolbarButton *button = bar->button(key);
            ASSERT_NE(button, nullptr);
            EXPECT_LE(button->width(), widest);
            const QList<QSize> pictures = button->icon().availableSizes();
            ASSERT_EQ(pictures.size(), 1);
            EXPECT_LE(pictures.front().width(), qCeil(MonitorMap::kMaxWidth * ratio));
            EXPECT_LE(pictures.front().height(), qCeil(MonitorMap::kHeight * ratio));
        }
    }
    core::control::resetAnswers();
}

// A display number outside the peer's list leaves the handle bar's monitor switch on the
// display it showed, instead of naming monitor "-4" or all of them.
TEST_F(ToolbarWindow, ADisplayNumberOutsideThePeersListLeavesTheMonitorSwitchAsItWas) {
    nlohmann::json displays = nlohmann::json::array();
    for (int x : {0, 1920}) displays.push_back({{"x", x}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"cursor_embedded", 0}});
    auto *next = bar->findChild<QAbstractButton *>(QStringLiteral("NextMonitor"));
    ASSERT_NE(next, nullptr);
    // A slow read of the session's options holds the end of each description, and with it
    // the refresh of the peer's info: the switch follows the shown display by itself.
    core::control::setReply("session_get_option", core::control::Reply::ofValue(nullptr, 300));
    for (const char *current : {"1", "-5", "4294967295", "2"}) {
        SCOPED_TRACE(current);
        describe({{"name", "peer_info"}, {"version", "1.4.0"}, {"platform", "Windows"}, {"displays", displays.dump()},
                  {"current_display", current}, {"features", "{}"}, {"hostname", current}});
        ASSERT_TRUE(pumpUntil([&] { return page->ffi().ffiModel().peerInfo().hostname == QLatin1String(current); }));
        drainPosted();
        EXPECT_EQ(next->accessibleName(), QStringLiteral("2"));
        EXPECT_EQ(page->ffi().ffiModel().peerInfo().currentDisplay, 1);
    }
    core::control::resetAnswers();
}

// A privacy-mode switch from the toolbar: the first image within 3 s of it leaves the
// session's open dialog on screen, in the layer that then holds the dialogs; later it is
// closed as the connected page renders its dialogs afresh. Leaving the connected state
// keeps the dialog in the layer that takes over.
TEST(RemoteToolbarWindow, TheFirstImageWithinThreeSecondsOfAPrivacySwitchKeepsTheOpenDialogs) {
    StartupHarness harness;
    FakeUiTimers &clock = harness.useFakeClock();
    core::control::reset();
    core::control::resetAnswers();
    core::control::addSimulatedPeer(kPeer.toStdString(), {{"features", {{"privacy_mode", true}}}});
    RemotePage *page = openRemotePage(harness);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return page->state() == RemotePageState::connected && page->toolbarState().initialised.value(); }));
    auto *bar = page->findChild<RemoteToolbar *>(QStringLiteral("RemoteToolbar"));
    ASSERT_NE(bar, nullptr);
    ToolbarButton *display = bar->button(QStringLiteral("Display Settings"));
    ToolbarButton *controls = bar->button(QStringLiteral("Control Actions"));
    ASSERT_TRUE(display && controls);
    OverlayDialogManager &dialogs = static_cast<OverlaySessionDialogs &>(page->ffi().dialogManager()).manager();
    FfiModel &model = page->ffi().ffiModel();
    const auto layerName = [&] { return page->dialogLayer() ? page->dialogLayer()->objectName() : QString(); };
    const auto privacyToggles = [] {
        return std::ranges::count_if(core::control::journal(), [](const core::control::Call &call) {
            return call.operation == "session_toggle_option" && call.args.at(1) == "privacy-mode";
        });
    };

    struct Case {
        const char *name;
        int imageAfterSwitchMs;
        bool kept;
    };
    const Case cases[] = {{"at once", 0, true}, {"at 3 s", 3000, true}, {"after 3 s", 3001, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A dialog of the session: the OS password entry's, in the connected layer.
        await(controls->menu()->rebuild());
        QAction *password = actionOf(*controls->menu(), "OS Password");
        ASSERT_NE(password, nullptr);
        password->trigger();
        ASSERT_TRUE(pumpUntil([&] { return dialogs.tags().size() == 1; }));
        auto *connected = qobject_cast<BlockableOverlay *>(page->dialogLayer());
        ASSERT_NE(connected, nullptr);
        const QPointer<QWidget> dialog = connected->overlay().entries().last();
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(pumpUntil([&] { return dialog->isVisible(); })) << "the layer shows once it holds the dialog";

        await(display->menu()->rebuild());
        QAction *privacy = actionOf(*display->menu(), "Privacy mode");
        ASSERT_NE(privacy, nullptr);
        const auto toggles = privacyToggles();
        privacy->trigger();
        ASSERT_TRUE(pumpUntil([&] {
            return PrivacyModeToggleTime::of(harness.context()->registry, clock.now()).lastMs() == clock.now();
        }));
        EXPECT_EQ(privacyToggles(), toggles + 1);

        // The peer's video restarts: the first image is awaited again.
        model.waitForFirstImage().setValue(true);
        ASSERT_EQ(layerName(), "RemoteWaitingLayer");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(dialog) << "the rebuilt layers keep the open dialog";
        EXPECT_TRUE(page->dialogLayer()->isAncestorOf(dialog));
        EXPECT_TRUE(dialog->isVisible());

        clock.advance(c.imageAfterSwitchMs);
        model.waitForFirstImage().setValue(false);
        ASSERT_EQ(layerName(), "RemoteDialogLayer");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(dialogs.tags().size(), c.kept ? 1 : 0);
        if (c.kept) {
            ASSERT_TRUE(dialog);
            EXPECT_TRUE(page->dialogLayer()->isAncestorOf(dialog));
            EXPECT_TRUE(pumpUntil([&] { return dialog->isVisible(); })) << "the layer shows while it holds the dialog";
        } else {
            EXPECT_TRUE(!dialog || dialog->isHidden());
        }
        dialogs.dismissAll();
        ASSERT_TRUE(pumpUntil([&] { return !page->dialogLayer()->isVisible(); }));
        // The next switch comes well past this one's 3 s. Not an hour: every session
        // bundle's 500 ms check fires for each step the clock goes.
        clock.advance(10'000);
    }
    core::control::resetAnswers();
}

}  // namespace
