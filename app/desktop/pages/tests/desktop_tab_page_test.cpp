#include "app/desktop/pages/desktop_tab_page.h"

#include "app/desktop/pages/connection_page.h"
#include "app/common/formatting.h"
#include "app/common/views/window_ui.h"

#include "app/desktop/pages/desktop_home_page.h"
#include "app/desktop/pages/user_experience_mode_dialog.h"

#include "app/desktop/screen/desktop_screens.h"
#include "app/common/translation.h"
#include "app/common/views/overlay_dialog_manager.h"
#include "app/test_support/fake_ui_timers.h"
#include "app/test_support/fake_tab_window.h"
#include "app/models/facade_shell_core.h"
#include "app/models/native_model.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/stand_in_hub.h"
#include "platform/core/control.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Steps run at once, so the tests need no timers.
void runNow(std::chrono::milliseconds, QObject *, std::function<void()> step) { step(); }


// A suggestion row shows what a peer or a book says as text: its tags' tooltip too.
TEST(AutocompletePeerTile, TheTagsTooltipIsPlainTextAndTheDotsAreTheCards) {
    WindowUi ui;
    // An identity translation keeps the expected texts below in their English source form.
    ui.translate = [](const QString &text) { return text; };
    auto peer = std::make_shared<Peer>();
    peer->id = QStringLiteral("123456789");
    peer->tags = {QStringLiteral("<b>bold</b>"), QStringLiteral("work")};
    AutocompletePeerTile tile(ui, peer, [](const QString &) { return QColor(Qt::red); }, {});
    EXPECT_EQ(tile.toolTip(), plainTextToolTip(QStringLiteral("Tags: <b>bold</b>, work")));
    // The raw tag "<b>bold</b>" would turn bold if the tooltip were read as rich text. Its absence
    // here shows that the markup was escaped, while the line above pins the whole text.
    EXPECT_FALSE(tile.toolTip().contains(QStringLiteral("<b>")));
    EXPECT_EQ(tile.tagDots().size(), 2);
    const QWidget *dot = tile.findChild<QWidget *>(QStringLiteral("onlineDot"));
    ASSERT_NE(dot, nullptr) << "the cards' own online dot";
    EXPECT_EQ(dot->toolTip(), QStringLiteral("Offline"));
}

// Members are built in declaration order and destroyed in reverse, and the later ones are built
// from the earlier: core from hub, ui from the overlay parts, dialogs from ui. Keep that order
// when adding a member. SetUp runs only after all of them exist.
struct TabsFixture : ::testing::Test {
    void SetUp() override {
        // The stand-in keeps options in a state file: each test starts from an empty one.
        qputenv("HARBINET_CORE_DIR", coreDir.path().toLocal8Bit());
        core::control::reset();
        // Binding finishes asynchronously, so its result stays in a named variable while the loop
        // is pumped until the core has a stream open.
        auto bound = hub.init(QStringLiteral("main"));
        Q_UNUSED(bound);
        pumpUntil([] { return !core::control::streams().empty(); });
    }
    QTemporaryDir coreDir;
    PlatformFFI hub{testHubHost()};
    FacadeShellCore core{hub};
    // The window's dialogs go into the overlay of this root.
    QWidget root;
    // Owned by root through Qt's parent link, so it needs no delete of its own.
    Overlay *rootOverlay = new Overlay(&root);
    OverlayKey rootKey;
    BackActionInterceptors backActions;
    FakeUiTimers timers;
    // Mounts the overlay before dialogs is built from this value. The result holds raw pointers to
    // timers, rootKey and backActions, so those have to be declared above it.
    WindowUi ui = [this] {
        rootKey.mount(rootOverlay);
        WindowUi made;
        made.translate = [this](const QString &text) { return translate(text, core); };
        made.isDark = [] { return false; };
        made.timers = &timers;
        made.rootOverlay = &rootKey;
        made.backActions = &backActions;
        return made;
    }();
    OverlayDialogManager dialogs{ui};

    // Remote-desktop window 4 with the tabs A, B and C.
    std::unique_ptr<SessionKindTabPage> remoteWindowOfThreeTabs() {
        // The 4 is the window's id and comes back in the "tell main hide 4" call that the closing
        // test expects.
        ScreenDeps deps{core, dialogs, state, window, hub.ffiBind(), 4, [] {}, runNow};
        auto page = std::make_unique<SessionKindTabPage>(DesktopTabType::remoteScreen,
                                                         nlohmann::ordered_json{{"type", 1}, {"id", "A"}}, deps);
        page->addSession({{"id", "B"}});
        page->addSession({{"id", "C"}});
        return page;
    }
    StateGlobal state{core, {}};
    DependencyRegistry registry;
    FakeTabWindow window;
};

TEST_F(TabsFixture, MainWindowHasOneHomeTabAndOneSettingsTab) {
    DesktopTabPage page(DesktopTabPageDeps{core, registry, state, window, {}, false, runNow});
    EXPECT_EQ(page.controller().length(), 1);
    EXPECT_EQ(page.controller().state().value().tabs[0].key, "Home");
    EXPECT_TRUE(page.tabBar().tabViews().isEmpty());

    // The static call gets only the registry, so it reaches the page's controller through what the
    // page registered there.
    DesktopTabPage::onAddSetting(registry, SettingsTabKey::network);
    DesktopTabPage::onAddSetting(registry, SettingsTabKey::about);
    ASSERT_EQ(page.controller().length(), 2);
    EXPECT_EQ(page.controller().state().value().selected, 1);
    EXPECT_EQ(page.tabBar().tabViews().size(), 2) << "with settings open both tabs show";
    auto *settings = dynamic_cast<DesktopSettingPage *>(page.controller().pageByKey("Settings"));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->initialPage(), SettingsTabKey::network) << "the second call keeps the first page";

    // Closing the selected settings tab moves the selection back to Home, and with a single tab
    // left the bar shows no tab again.
    page.controller().remove(1);
    EXPECT_EQ(page.controller().state().value().selected, 0);
    EXPECT_TRUE(page.tabBar().tabViews().isEmpty());
}

TEST(TabPageBackground, PictureCoversThePageCentred) {
    struct Case {
        QSizeF page;
        QRectF at;
    };
    // The larger of the two scale factors wins and the overflow is split evenly. For 800 x 600 the
    // height decides: the 8:5 shape gives a width of 600 * 1.6 = 960, and (800 - 960) / 2 = -80.
    // For 2000 x 1000 the width decides: 2000 / 1.6 = 1250, and (1000 - 1250) / 2 = -125.
    const Case cases[] = {
        {{800, 500}, {0, 0, 800, 500}},         // the picture's own shape fits exactly
        {{800, 600}, {-80, 0, 960, 600}},       // taller: cut left and right alike
        {{2000, 1000}, {0, -125, 2000, 1250}},  // wider: cut top and bottom alike
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page.width());
        EXPECT_EQ(DesktopTabPage::coverRect(DesktopTabPage::kPictureSize, c.page), c.at);
    }
}

TEST_F(TabsFixture, TabPageDrawsItsPictureOverThePageColour) {
    DesktopTabPage page(DesktopTabPageDeps{core, registry, state, window, [] { return new QWidget; }, false, runNow});
    page.resize(800, 500);
    const QImage drawn = page.grab().toImage();
    const QColor plain = page.palette().color(QPalette::Window);
    // The accent's glow lies in the top-right corner; the page colour shows through elsewhere.
    const QColor corner = drawn.pixelColor(drawn.width() - 2, drawn.height() / 2 - 200);
    // The first check would pass for anything painted over the page; the second ties the pixel to
    // the bluish accent.
    EXPECT_NE(corner, plain);
    EXPECT_GT(corner.blue(), corner.red());
}

TEST_F(TabsFixture, DividersHideBesideTheSelectedTab) {
    auto owned = remoteWindowOfThreeTabs();
    SessionKindTabPage &page = *owned;
    page.controller().jumpTo(1);
    const auto views = page.tabBar().tabViews();
    ASSERT_EQ(views.size(), 3);
    std::vector<bool> shown;
    // The page is never shown, so isVisible() would be false for every divider. isHidden() reports
    // only what was set on the divider itself.
    for (QWidget *view : views) shown.push_back(!view->findChild<QWidget *>("divider")->isHidden());
    // With B selected, the dividers of A and B are hidden and the one of C stays.
    EXPECT_EQ(shown, (std::vector<bool>{false, false, true}));
}

TEST_F(TabsFixture, ClosingASessionWindowOfThreeTabsAsksOnceThenHidesAndTellsTheMainWindow) {
    auto owned = remoteWindowOfThreeTabs();
    SessionKindTabPage &page = *owned;
    page.show();

    // The close waits for the user's answer, so its task is kept in a variable while the dialog is
    // open.
    auto closing = page.tabBar().onWindowClose();
    Q_UNUSED(closing);
    ASSERT_TRUE(pumpUntil([&] { return root.findChild<QWidget *>("closeConfirmDialog") != nullptr; }))
        << "three tabs with the option on: the window asks";
    QWidget *dialog = root.findChild<QWidget *>("closeConfirmDialog");
    EXPECT_EQ(page.controller().length(), 3);
    // Clearing the box is what turns the option to "N" at the end of this test.
    dialog->findChild<QCheckBox *>("confirm")->setChecked(false);
    dialog->findChild<QPushButton *>("ok")->click();
    ASSERT_TRUE(pumpUntil([&] { return window.calls.size() >= 3; }));

    EXPECT_EQ(page.controller().length(), 0);
    // The order matters: the save is flushed before the window hides, and the main window hears of
    // it last. Comparing the whole list also catches a surplus call.
    EXPECT_EQ(window.calls, (QStringList{"save flushed", "hide", "tell main hide 4"}));
    EXPECT_TRUE(rootOverlay->entries().isEmpty()) << "the dialog left the overlay";
    // The option may be written after the window calls, so it is polled first; the check after it
    // then prints the value found.
    pumpUntil([&] { return core.mainGetLocalOption("enable-confirm-closing-tabs").value_or("") == "N"; });
    EXPECT_EQ(core.mainGetLocalOption("enable-confirm-closing-tabs").value_or(""), "N");
}

TEST_F(TabsFixture, TwoQuickTapsMaximizeAndAThirdRestores) {
    DesktopTabPage page(DesktopTabPageDeps{core, registry, state, window, {}, false, runNow});
    page.tabBar().tapBar(1000);
    EXPECT_FALSE(window.maximized);
    page.tabBar().tapBar(1300);
    EXPECT_TRUE(window.maximized);
    // This tap comes 300 after the second, and it toggles at once. A tap that completed a pair
    // therefore still counts as the first of the next one.
    page.tabBar().tapBar(1600);
    EXPECT_FALSE(window.maximized);
}

// One start of the home page: the two stored options and the fixed flag going in, then what has to
// be asked, stored and in force afterwards. storedAfter and modeAfter can differ, since a stored
// "Agent" stays as it is while legacy is in force.
struct ModeCase {
    const char *name;
    QString stored;
    QString completed;
    bool fixed;
    std::optional<QString> answer;  // what the user picks in the dialog
    bool asks;
    QString initial;                // preselected in the dialog
    QString storedAfter;
    QString completedAfter;
    QString modeAfter;              // the home page's mode in force
    bool rebuilds;
};

TEST_F(TabsFixture, FirstRunStartModeQuestion) {
    // Rows that must not ask still carry an answer that differs from the expected mode, so an
    // unwanted question would show in the result. Deferring leaves the completed option empty, and
    // an empty one is what leads to the question. A confirmed answer rebuilds the app even if the
    // mode stays legacy.
    const ModeCase cases[] = {
        {"answered before", "agent", "1", false, "legacy", false, "", "agent", "1", "agent", false},
        {"fixed by the configuration", "", "", true, "agent", false, "", "", "1", "legacy", false},
        {"empty stores legacy first", "", "", false, kDeferredUserExperienceMode, true, "legacy", "legacy", "", "legacy", false},
        {"agent preselected", "agent", "", false, kDeferredUserExperienceMode, true, "agent", "agent", "", "agent", false},
        // Any other text preselects legacy and stays as stored until the user confirms.
        {"Agent is not agent", "Agent", "", false, kDeferredUserExperienceMode, true, "legacy", "Agent", "", "legacy", false},
        {"close button confirms the initial mode", "", "", false, std::nullopt, true, "legacy", "legacy", "1", "legacy", true},
        {"confirming agent", "legacy", "", false, "agent", true, "legacy", "agent", "1", "agent", true},
    };
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.name);
        core::control::reset();
        // Both options are written in every row, empty ones too, and awaited, so nothing from the
        // row before is left when the page reads them.
        await(core.mainSetLocalOption("user-experience-mode", c.stored));
        await(core.mainSetLocalOption("user-experience-prompt-completed", c.completed));
        core::control::setReply("main_is_option_fixed", core::control::Reply::ofValue(c.fixed));

        // Stays empty unless the page calls the question, which tells "not asked" from "asked with
        // some mode".
        std::optional<QString> askedWith;
        DependencyRegistry pageRegistry;
        auto *home = new DesktopHomePage(core, pageRegistry, nullptr, [&](QString initial) -> QCoro::Task<UserExperienceModeAnswer> {
            askedWith = initial;
            co_return c.answer;
        });
        bool rebuilt = false;
        home->onRebuildApp = [&] { rebuilt = true; };
        bool finished = false;
        // Also fires when no question is needed, so every row can wait for it. The callbacks are
        // set before show() because showing starts the sequence.
        home->onQuestionFinished = [&] { finished = true; };
        home->setAttribute(Qt::WA_DontShowOnScreen);
        home->show();
        // The question comes after the first frame; the answers are written after it.
        ASSERT_TRUE(pumpUntil([&] { return finished; }));

        EXPECT_EQ(askedWith.has_value(), c.asks);
        if (c.asks) { EXPECT_EQ(*askedWith, c.initial); }
        // The "?" tells an option that is missing from one stored as an empty text.
        EXPECT_EQ(core.mainGetLocalOption("user-experience-mode").value_or("?"), c.storedAfter);
        EXPECT_EQ(core.mainGetLocalOption("user-experience-prompt-completed").value_or("?"), c.completedAfter);
        EXPECT_EQ(home->userExperienceMode().value(), c.modeAfter);
        EXPECT_EQ(rebuilt, c.rebuilds);
        EXPECT_TRUE(pageRegistry.isRegistered<ReactiveText>(kUserExperienceModeTag));
        // The page goes before the registry and the locals its callbacks refer to leave scope.
        delete home;
    }
}

TEST(UserExperienceModeDialogLayout, FollowsTheContentWidth) {
    struct Case {
        int width;
        bool cardsSideBySide, buttonsInRow;
    };
    // The cards and the buttons switch at different widths: at 500 the buttons already share a row
    // while the cards are still stacked. The widths go up and down, so a layout has to be undone
    // as well as applied, as from 712 to 459.
    const Case cases[] = {{500, false, true}, {440, false, false}, {600, true, true}, {712, true, true}, {459, false, false}};
    // The mode is compared with its case, so "Agent" falls back to legacy while "agent" at the end
    // is taken as given.
    UserExperienceModeDialog dialog("Agent");
    EXPECT_EQ(dialog.selectedMode(), "legacy");
    dialog.select("agent");
    EXPECT_EQ(dialog.selectedMode(), "agent");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        dialog.layoutFor(c.width);
        EXPECT_EQ(dialog.cardsSideBySide(), c.cardsSideBySide);
        EXPECT_EQ(dialog.buttonsInRow(), c.buttonsInRow);
    }
    EXPECT_EQ(UserExperienceModeDialog("agent").selectedMode(), "agent");
}

}  // namespace
