// The main window's plug-in list as start-up asks the core for it: the list the core
// offers, sorted; the install messages that reach the window's global stream; the core
// stand-in's install, uninstall and enabled state; a window ended before its list came.
#include "app/plugin/manager.h"
#include "app/startup/window_context.h"
#include "app/test_support/core_journal.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/startup_harness.h"
#include "platform/core/control.h"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::json;

// An empty `installed` marks a plug-in that is offered but not installed; `version` is what an
// install would bring.
Json record(const std::string &id, const std::string &installed, const std::string &version = "1.0") {
    return Json{{"source", {{"name", "store"}}},
                {"meta", {{"id", id}, {"name", "Plug-in " + id}, {"version", version}, {"author", "maker"}}},
                {"installed_version", installed}};
}

QStringList idsOf(const PluginManager &manager) {
    QStringList ids;
    for (const auto &plugin : manager.plugins()) ids << plugin->meta().id;
    return ids;
}

// The event goes out as text on the global stream and is handled later, so callers pump until its
// effect shows.
void emitManager(const Json &members) {
    Json event = members;
    event["name"] = "plugin_manager";
    core::control::emitGlobal(event.dump());
}

// The plug-ins have to be loaded before start(), because the window asks for its list as it
// starts. Each start() returns the manager from the registry of the window it just opened.
class PluginManagerWindow : public ::testing::Test {
protected:
    // The call returns a value only on failure, so an empty result is the success.
    void loadPlugins(const Json &records) { ASSERT_FALSE(core::control::loadScenario({{"plugins", records}}).has_value()); }
    PluginManager *start() {
        // Null tells the test that the window didn't come up; callers assert on it before using
        // the manager.
        if (!harness.start({}).root) return nullptr;
        return &PluginManager::instance(harness.context()->registry);
    }
    bridge::HarbinetImpl &core() const { return harness.context()->hub.ffiBind(); }

    StartupHarness harness;
};

TEST_F(PluginManagerWindow, StartUpListsTheCoresPluginsInstalledFirst) {
    loadPlugins(Json::array({record("A", ""), record("B", "1.0"), record("C", "", "2.0"), record("D", "0.5")}));
    PluginManager *manager = start();
    ASSERT_NE(manager, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return manager->plugins().size() == 4; }));
    // B and D are installed and come first, then A and C; within each group the core's order
    // stays.
    EXPECT_EQ(idsOf(*manager), (QStringList{"B", "D", "A", "C"}));
    EXPECT_EQ(journalCalls("plugin_list_reload").size(), 1u) << "once at start";
    const auto sync = journalCalls("plugin_sync_ui");
    ASSERT_EQ(sync.size(), 1u);
    EXPECT_EQ(sync[0].args, Json::array({"main"}));

    struct Step {
        const char *name;
        Json event;
        const char *id;
        QString installed;
    };
    // The steps run on the same window one after another, so C is already installed when A's turn
    // comes.
    const Step steps[] = {
        {"a progress message installs nothing", {{"id", "C"}, {"plugin_install", "downloading"}}, "C", ""},
        {"an error installs nothing", {{"id", "C"}, {"plugin_install", "failed: no space"}}, "C", ""},
        {"\"finished\" installs the offered version", {{"id", "C"}, {"plugin_install", "finished"}}, "C", "2.0"},
        {"so does \"\"", {{"id", "A"}, {"plugin_install", ""}}, "A", "1.0"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        const QString id = QString::fromLatin1(step.id);
        const QString logged = QStringLiteral("Plugin '%1' install msg %2").arg(id, QString::fromStdString(step.event["plugin_install"]));
        // Cleared so that an earlier step's line can't end the wait below.
        harness.log().clear();
        emitManager(step.event);
        // The log line is the sign that the message was handled. Waiting for a changed version
        // wouldn't work for the steps that change nothing.
        ASSERT_TRUE(pumpUntil([&] { return harness.log().has(logged); }));
        EXPECT_EQ(manager->getPlugin(id)->installedVersion(), step.installed);
    }
    // C's install moved it ahead of A, which was not yet installed; A's own install then left it
    // in last place.
    EXPECT_EQ(idsOf(*manager), (QStringList{"B", "D", "C", "A"}));
    harness.log().clear();
    // A number where the list's text is expected makes the handler fail.
    emitManager({{"plugin_list", 7}});
    ASSERT_TRUE(pumpUntil([&] { return harness.log().has(QStringLiteral("type must be string")); }))
        << "the hub's listener logs the handler's error";
    // The failed message leaves the earlier list in place.
    EXPECT_EQ(manager->plugins().size(), 4);
}

TEST_F(PluginManagerWindow, TheCoreKeepsInstallsAndEnabledFlags) {
    // This plug-in's uninstall reports "removing" and then "busy", and F stays installed.
    Json failing = record("F", "1.0");
    failing["uninstall_messages"] = Json::array({"removing", "busy"});
    Json enabled = record("E", "1.0");
    enabled["enabled"] = true;
    loadPlugins(Json::array({record("A", ""), failing, enabled}));
    PluginManager *manager = start();
    ASSERT_NE(manager, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return manager->plugins().size() == 3; }));

    // The task isn't awaited; the install is seen when the manager's own list shows it.
    auto installing = core().pluginInstall(QStringLiteral("A"), true);
    Q_UNUSED(installing);
    ASSERT_TRUE(pumpUntil([&] { return manager->getPlugin(QStringLiteral("A"))->installed(); }));
    auto removing = core().pluginInstall(QStringLiteral("F"), false);
    Q_UNUSED(removing);
    // "busy" is the last message of the uninstall, so the check after it sees the final state.
    ASSERT_TRUE(pumpUntil([&] { return harness.log().has(QStringLiteral("Plugin 'F' uninstall msg busy")); }));
    EXPECT_TRUE(manager->getPlugin(QStringLiteral("F"))->installed()) << "an uninstall the core refused";

    // Each fallback is the opposite of the expected value, so a failed call can't pass for the
    // right answer. A's record carries no flag and counts as disabled.
    EXPECT_EQ(core().pluginIsEnabled(QStringLiteral("A")).value_or(true), false);
    EXPECT_EQ(core().pluginIsEnabled(QStringLiteral("E")).value_or(false), true) << "the scenario's flag";
    ASSERT_TRUE(core().pluginEnable(QStringLiteral("A"), true).has_value());
    ASSERT_TRUE(core().pluginEnable(QStringLiteral("E"), false).has_value());
    EXPECT_EQ(core().pluginIsEnabled(QStringLiteral("A")).value_or(false), true);
    EXPECT_EQ(core().pluginIsEnabled(QStringLiteral("E")).value_or(true), false);

    // A new list, as the next start asks for, has the install the core kept.
    auto reloading = core().pluginListReload();
    Q_UNUSED(reloading);
    // Keeps the old first entry for comparison: the reloaded list has as many plug-ins as the old
    // one, so a new first entry is what tells them apart.
    const auto before = manager->plugins().first();
    ASSERT_TRUE(pumpUntil([&] { return manager->plugins().first() != before; }));
    // All three are installed now, so nothing is moved forward and the order is that of the
    // scenario.
    EXPECT_EQ(idsOf(*manager), (QStringList{"A", "F", "E"}));
    EXPECT_EQ(manager->getPlugin(QStringLiteral("A"))->installedVersion(), QStringLiteral("1.0"));
}

// Starts two windows without pumping in between, so the first ends while its request is open.
TEST_F(PluginManagerWindow, AWindowEndedBeforeItsListCameLeavesTheNextOneItsOwn) {
    loadPlugins(Json::array({record("A", "1.0")}));
    ASSERT_NE(start(), nullptr);  // its list is still on its way
    PluginManager *second = start();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return second->plugins().size() == 1; }));
    // Runs what is still posted, so that a late answer meant for the first window would show in
    // the second one's list now.
    drainPosted();
    EXPECT_EQ(second->plugins().size(), 1);
}

}  // namespace
