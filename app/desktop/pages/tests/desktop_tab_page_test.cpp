#include "app/desktop/pages/desktop_tab_page.h"

#include "app/desktop/screen/desktop_screens.h"
#include "app/models/facade_shell_core.h"
#include "app/models/native_model.h"
#include "platform/core/control.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Steps run at once, so the tests need no timers.
void runNow(std::chrono::milliseconds, QObject *, std::function<void()> step) { step(); }

// The window as the tab bar sees it; records what was asked of it.
class FakeTabWindow : public TabWindow {
public:
    QCoro::Task<bool> isMaximized() override { co_return maximized; }
    QCoro::Task<> setMaximized(bool on) override {
        maximized = on;
        co_return;
    }
    QCoro::Task<bool> isFullScreen() override { co_return false; }
    QCoro::Task<> leaveFullScreen() override { co_return; }
    QCoro::Task<> hide() override {
        calls << "hide";
        co_return;
    }
    void startDragging() override {}
    QCoro::Task<std::expected<void, QString>> saveFrame(bool flush) override {
        calls << (flush ? "save flushed" : "save");
        co_return std::expected<void, QString>();
    }
    QCoro::Task<> unregisterMainWindowIfActive() override {
        calls << "unregister";
        co_return;
    }
    QCoro::Task<> tellMainWindowHidden(qint64 windowId) override {
        calls << QStringLiteral("tell main hide %1").arg(windowId);
        co_return;
    }
    int doubleClickInterval() override { return 500; }
    bool isIncomingOnly() override { return false; }

    bool maximized = false;
    QStringList calls;
};

struct TabsFixture : ::testing::Test {
    void SetUp() override {
        // The stand-in keeps options in a state file: each test starts from an empty one.
        qputenv("HARBINET_CORE_DIR", coreDir.path().toLocal8Bit());
        core::control::reset();
        auto bound = hub.init(QStringLiteral("main"));
        Q_UNUSED(bound);
        for (int i = 0; i < 200 && core::control::streams().empty(); ++i) QCoreApplication::processEvents();
    }
    HubHost host() {
        HubHost h;
        h.documentsFolder = [] { return std::expected<QString, QString>(QStringLiteral("/tmp")); };
        h.deviceInfo = [] { return HubDeviceInfo{QStringLiteral("mac"), QStringLiteral("GUID")}; };
        return h;
    }
    QTemporaryDir coreDir;
    PlatformFFI hub{host()};
    FacadeShellCore core{hub};
    StateGlobal state{core, {}};
    DependencyRegistry registry;
    FakeTabWindow window;
};

TEST_F(TabsFixture, MainWindowHasOneHomeTabAndOneSettingsTab) {
    DesktopTabPage page(DesktopTabPageDeps{core, registry, state, window, {}, false, runNow});
    EXPECT_EQ(page.controller().length(), 1);
    EXPECT_EQ(page.controller().state().value().tabs[0].key, "Home");
    EXPECT_TRUE(page.tabBar().tabViews().isEmpty());

    DesktopTabPage::onAddSetting(registry, SettingsTabKey::network);
    DesktopTabPage::onAddSetting(registry, SettingsTabKey::about);
    ASSERT_EQ(page.controller().length(), 2);
    EXPECT_EQ(page.controller().state().value().selected, 1);
    EXPECT_EQ(page.tabBar().tabViews().size(), 2) << "with settings open both tabs show";
    auto *settings = dynamic_cast<DesktopSettingPage *>(page.controller().pageByKey("Settings"));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->initialPage(), SettingsTabKey::network) << "the second call keeps the first page";

    page.controller().remove(1);
    EXPECT_EQ(page.controller().state().value().selected, 0);
    EXPECT_TRUE(page.tabBar().tabViews().isEmpty());
}

TEST_F(TabsFixture, DividersHideBesideTheSelectedTab) {
    nlohmann::ordered_json record{{"type", 1}, {"id", "A"}};
    ScreenDeps deps{core, state, window, hub.ffiBind(), 4, [] {}, runNow};
    SessionKindTabPage page(DesktopTabType::remoteScreen, record, deps);
    page.addSession({{"id", "B"}});
    page.addSession({{"id", "C"}});
    page.controller().jumpTo(1);
    const auto views = page.tabBar().tabViews();
    ASSERT_EQ(views.size(), 3);
    std::vector<bool> shown;
    for (QWidget *view : views) shown.push_back(!view->findChild<QWidget *>("divider")->isHidden());
    EXPECT_EQ(shown, (std::vector<bool>{false, false, true}));
}

TEST_F(TabsFixture, ClosingASessionWindowOfThreeTabsAsksOnceThenHidesAndTellsTheMainWindow) {
    nlohmann::ordered_json record{{"type", 1}, {"id", "A"}};
    ScreenDeps deps{core, state, window, hub.ffiBind(), 4, [] {}, runNow};
    SessionKindTabPage page(DesktopTabType::remoteScreen, record, deps);
    page.addSession({{"id", "B"}});
    page.addSession({{"id", "C"}});
    page.show();

    auto closing = page.tabBar().onWindowClose();
    Q_UNUSED(closing);
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    QDialog *dialog = page.findChild<QDialog *>("closeConfirmDialog");
    ASSERT_NE(dialog, nullptr) << "three tabs with the option on: the window asks";
    EXPECT_EQ(page.controller().length(), 3);
    dialog->findChild<QCheckBox *>("confirm")->setChecked(false);
    dialog->findChild<QPushButton *>("ok")->click();
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();

    EXPECT_EQ(page.controller().length(), 0);
    EXPECT_EQ(window.calls, (QStringList{"save flushed", "hide", "tell main hide 4"}));
    EXPECT_EQ(page.findChildren<QDialog *>().size(), 0);
    for (int i = 0; i < 200 && core.mainGetLocalOption("enable-confirm-closing-tabs").value_or("") != "N"; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(core.mainGetLocalOption("enable-confirm-closing-tabs").value_or(""), "N");
}

TEST_F(TabsFixture, TwoQuickTapsMaximizeAndAThirdRestores) {
    DesktopTabPage page(DesktopTabPageDeps{core, registry, state, window, {}, false, runNow});
    page.tabBar().tapBar(1000);
    EXPECT_FALSE(window.maximized);
    page.tabBar().tapBar(1300);
    EXPECT_TRUE(window.maximized);
    page.tabBar().tapBar(1600);
    EXPECT_FALSE(window.maximized);
}

}  // namespace
