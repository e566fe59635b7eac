// The Plugin tab as the running main window shows it over the core stand-in's plug-ins:
// the buttons of each install state, the update that installs only once the core reports
// the removal done (also after the tab closed), the enable switch and the one enabled
// read of each card build.
#include "app/common/tabs/desktop_tab_controller.h"
#include "app/desktop/pages/desktop_setting_page.h"
#include "app/desktop/pages/desktop_setting_plugin.h"
#include "app/plugin/manager.h"
#include "app/plugin/model.h"
#include "app/startup/window_context.h"
#include "app/test_support/core_journal.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/login_steps.h"
#include "app/test_support/startup_harness.h"
#include "platform/core/control.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <functional>

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::json;
using core::control::Reply;

Json record(const std::string &id, const std::string &installed, const std::string &version, bool enabled = false) {
    return Json{{"source", {{"name", "store"}}},
                {"meta", {{"id", id}, {"name", "Plug-in " + id}, {"version", version}, {"author", "maker " + id}, {"description", "about " + id}}},
                {"installed_version", installed},
                {"enabled", enabled}};
}

void settle() {
    drainPosted();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class PluginTab : public ::testing::Test {
protected:
    // H's removal the core holds back: it reports progress only.
    static Json held(const std::string &installed) {
        Json h = record("H", installed, "2.0", true);
        h["uninstall_messages"] = Json::array({"removing"});
        return h;
    }
    static Json plugins(const std::string &installedH) {
        return Json::array({record("N", "", "1.0", true), record("S", "1.0", "1.0"), record("U", "1.0", "2.0", true), held(installedH)});
    }
    void SetUp() override {
        ASSERT_FALSE(core::control::loadScenario({{"plugins", plugins("2.0")}}).has_value());
        ASSERT_NE(harness.start({}).root, nullptr);
        settle();
    }
    QWidget *root() const { return harness.root(); }
    DependencyRegistry &registry() const { return harness.context()->registry; }
    PluginManager &manager() const { return PluginManager::instance(registry()); }
    DesktopTabController &tabs() const { return **registry().find<DesktopTabController>(); }
    _Plugin *open() {
        DesktopSettingPage::switch2page(registry(), SettingsTabKey::plugin);
        _Plugin *tab = nullptr;
        pumpUntil([&] {
            settle();
            auto *page = dynamic_cast<DesktopSettingPage *>(tabs().pageByKey(QStringLiteral("Settings")));
            tab = page ? dynamic_cast<_Plugin *>(page->tabView(SettingsTabKey::plugin)) : nullptr;
            return tab && tab->isVisible() && journalCalls("plugin_list_reload").size() == 2;
        });
        // The list the tab asked for is in once a message posted after it was handled.
        core::control::emitGlobal(Json{{"name", "plugin_manager"}, {"id", "marker"}, {"plugin_install", "x"}}.dump());
        waitForLog(QStringLiteral("Plugin 'marker' install msg x"));
        settle();
        return card("U") ? tab : nullptr;
    }
    DesktopSettingsCard *card(const char *id) const {
        return shownChild<DesktopSettingsCard>(root(), QStringLiteral("pluginCard.") + QLatin1String(id));
    }
    // The labels of the card's shown buttons, in order.
    QStringList buttons(const char *id) const {
        QStringList labels;
        DesktopSettingsCard *c = card(id);
        if (!c) return {"no card"};
        for (QPushButton *button : c->findChildren<QPushButton *>())
            if (button->isVisibleTo(c)) labels << button->text();
        return labels;
    }
    QPushButton *button(const char *id, const char *name) const {
        DesktopSettingsCard *c = card(id);
        return c ? shownChild<QPushButton>(c, QLatin1String(name)) : nullptr;
    }
    void press(const char *id, const char *name) const {
        QPushButton *b = button(id, name);
        ASSERT_NE(b, nullptr) << id << " " << name;
        b->click();
    }
    QWidget *options(const char *id) const {
        DesktopSettingsCard *c = card(id);
        return c ? shownChild(c, QStringLiteral("options")) : nullptr;
    }
    // The texts of the buttons in the card's options tile.
    QStringList optionTexts(const char *id) const {
        QStringList texts;
        DesktopSettingsCard *c = card(id);
        QWidget *content = c ? c->findChild<QWidget *>(QStringLiteral("optionsContent")) : nullptr;
        if (!content) return {"no tile"};
        for (QPushButton *button : content->findChildren<QPushButton *>()) texts << button->text();
        return texts;
    }
    std::vector<bool> installs(const std::string &id) const {
        std::vector<bool> asked;
        for (const auto &call : journalCalls("plugin_install"))
            if (call.args[0] == id) asked.push_back(call.args[1].get<bool>());
        return asked;
    }
    // A list in which H has another version on offer, as a new list event brings it.
    void offerUpdateOfH() {
        manager().handleEvent(PluginManager::Event{{"plugin_list", plugins("1.0").dump()}});
        settle();
    }
    void waitForLog(const QString &line) { ASSERT_TRUE(pumpUntil([&] { return harness.log().has(line); })) << line.toStdString(); }

    StartupHarness harness;
};

TEST_F(PluginTab, EachInstallStateShowsItsButtons) {
    ASSERT_NE(open(), nullptr);
    struct Case {
        const char *id;
        QStringList buttons;
        bool options;
    };
    const Case cases[] = {
        {"N", {"설치하기"}, false},                           // not installed: whatever the enabled flag
        {"S", {"설치 제거", "사용함"}, false},                // equal versions, disabled
        {"U", {"업데이트", "설치 제거", "사용 안 함"}, true},  // another version on offer, enabled
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(buttons(c.id), c.buttons);
        EXPECT_EQ(options(c.id) != nullptr, c.options);
    }
    DesktopSettingsCard *u = card("U");
    EXPECT_EQ(shownChild<QLabel>(u, QStringLiteral("name"))->text(), QStringLiteral("Plug-in U"));
    EXPECT_EQ(shownChild<QLabel>(u, QStringLiteral("version"))->text(), QStringLiteral("2.0"));
    EXPECT_EQ(shownChild<QLabel>(u, QStringLiteral("author"))->text(), QStringLiteral("maker U"));
    EXPECT_EQ(shownChild<QLabel>(u, QStringLiteral("description"))->text(), QStringLiteral("about U"));
    auto *title = shownChild<QToolButton>(u, QStringLiteral("optionsTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Options"));
    EXPECT_EQ(shownChild(u, QStringLiteral("optionsContent")), nullptr) << "collapsed at first";
    title->click();
    EXPECT_NE(shownChild(u, QStringLiteral("optionsContent")), nullptr);
    // The installed ones first, in the core's order.
    QStringList order;
    for (const auto &plugin : manager().plugins()) order << plugin->meta().id;
    EXPECT_EQ(order, (QStringList{"S", "U", "H", "N"}));
}

TEST_F(PluginTab, InstallAndUninstallAskTheCoreAndFollowItsEvents) {
    ASSERT_NE(open(), nullptr);
    press("N", "install");
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return buttons("N").contains(QStringLiteral("설치 제거"));
    }));
    EXPECT_EQ(installs("N"), std::vector<bool>{true});
    press("S", "uninstall");
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return buttons("S") == QStringList{"설치하기"};
    }));
    EXPECT_EQ(installs("S"), std::vector<bool>{false});
}

TEST_F(PluginTab, UpdateInstallsOnlyOnceTheRemovalIsDone) {
    ASSERT_NE(open(), nullptr);
    press("U", "update");
    waitForLog(QStringLiteral("Plugin 'U' uninstall msg "));
    // The stand-in reports the removal done, then the update's install follows.
    ASSERT_TRUE(pumpUntil([&] { return installs("U").size() == 2; }));
    EXPECT_EQ(installs("U"), (std::vector<bool>{false, true}));
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return buttons("U") == QStringList{"설치 제거", "사용 안 함"};
    })) << "the offered version installed: no update left";

    // A removal the core holds back: nothing is installed until its "" comes, and the
    // update still completes after the settings tab closed.
    offerUpdateOfH();
    ASSERT_NE(button("H", "update"), nullptr);
    harness.log().clear();
    press("H", "update");
    waitForLog(QStringLiteral("Plugin 'H' uninstall msg removing"));
    settle();
    EXPECT_EQ(installs("H"), std::vector<bool>{false}) << "no install while the removal is not done";
    EXPECT_NE(button("H", "update"), nullptr);
    tabs().closeBy(QStringLiteral("Settings"));
    settle();
    core::control::emitGlobal(Json{{"name", "plugin_manager"}, {"id", "H"}, {"plugin_uninstall", ""}}.dump());
    ASSERT_TRUE(pumpUntil([&] { return installs("H").size() == 2; }));
    EXPECT_EQ(installs("H"), (std::vector<bool>{false, true}));
}

// The core keeps H's removal back; the update's install must not come with a removal
// the user asked for later, nor survive a new list.
TEST_F(PluginTab, AnUpdateWaitingForItsRemovalEndsWithTheNextPressOrList) {
    ASSERT_NE(open(), nullptr);
    struct Case {
        const char *name;
        std::function<void()> then;
        std::size_t removals;  // the uninstall requests of the case, and no install
    };
    const Case cases[] = {
        {"the user's own uninstall",
         [this] {
             harness.log().clear();
             press("H", "uninstall");
             waitForLog(QStringLiteral("Plugin 'H' uninstall msg removing"));
         },
         2},
        {"a new list", [this] { offerUpdateOfH(); }, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        offerUpdateOfH();
        const std::size_t before = installs("H").size();
        harness.log().clear();
        press("H", "update");
        waitForLog(QStringLiteral("Plugin 'H' uninstall msg removing"));
        c.then();
        EXPECT_FALSE(manager().waitsForUninstall(QStringLiteral("H")));
        harness.log().clear();
        core::control::emitGlobal(Json{{"name", "plugin_manager"}, {"id", "H"}, {"plugin_uninstall", ""}}.dump());
        waitForLog(QStringLiteral("Plugin 'H' uninstall msg "));
        settle();
        const std::vector<bool> all = installs("H");
        EXPECT_EQ(std::vector<bool>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
                  std::vector<bool>(c.removals, false))
            << "no install after the removal";
    }
}

TEST_F(PluginTab, AnUpdateWaitingWhenTheWindowEndsInstallsNothing) {
    ASSERT_NE(open(), nullptr);
    offerUpdateOfH();
    press("H", "update");
    waitForLog(QStringLiteral("Plugin 'H' uninstall msg removing"));
    ASSERT_NE(harness.start({}).root, nullptr);  // ends the first window, its manager with it
    harness.log().clear();
    core::control::emitGlobal(Json{{"name", "plugin_manager"}, {"id", "H"}, {"plugin_uninstall", ""}}.dump());
    waitForLog(QStringLiteral("Plugin 'H' uninstall msg "));
    settle();
    EXPECT_EQ(installs("H"), std::vector<bool>{false});
}

TEST_F(PluginTab, EnableSwitchesAndEveryCardBuildReadsTheFlagOnce) {
    ASSERT_NE(open(), nullptr);
    const std::size_t before = journalCalls("plugin_is_enabled").size();
    manager().getPlugin(QStringLiteral("S"))->setInstall(QStringLiteral("progress"));  // the card of S alone builds again
    settle();
    const auto reads = journalCalls("plugin_is_enabled", 0);
    std::vector<std::string> readIds;
    for (std::size_t i = before; i < reads.size(); ++i) readIds.push_back(reads[i].args[0].get<std::string>());
    EXPECT_EQ(readIds, std::vector<std::string>{"S"});

    // S's settings item came while the card was built: it shows from the next build on.
    auto run = std::make_shared<UiButton>();
    run->key = QStringLiteral("run");
    run->text = QStringLiteral("Run now");
    addLocationUi(registry(), kLocationSettings, QStringLiteral("S"), {run});
    press("S", "enable");
    settle();
    const auto enables = journalCalls("plugin_enable");
    ASSERT_EQ(enables.size(), 1u);
    EXPECT_EQ(enables[0].args, Json::array({"S", true}));
    EXPECT_EQ(buttons("S"), (QStringList{"설치 제거", "사용 안 함"}));
    ASSERT_NE(options("S"), nullptr);
    EXPECT_EQ(optionTexts("S"), QStringList{"Run now"});

    // Disabling while the core still answers enabled keeps the tile, with nothing in it:
    // the plug-in's items left every place of the window first.
    core::control::setReply("plugin_is_enabled", Reply::ofValue(true));
    press("S", "disable");
    settle();
    EXPECT_EQ(journalCalls("plugin_enable").back().args, Json::array({"S", false}));
    ASSERT_NE(options("S"), nullptr);
    EXPECT_EQ(optionTexts("S"), QStringList{});
    EXPECT_EQ(getPluginModel(registry(), QStringLiteral("S")), nullptr);
}

}  // namespace
