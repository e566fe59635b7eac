// The plug-in list as the core's "plugin_manager" events fill it: the reading of the
// records (skipped and unreadable elements), the order, the install and uninstall
// messages, the events it does not take, and the install that waits for an uninstall.
#include "app/models/dependency_registry.h"
#include "app/plugin/manager.h"
#include "app/test_support/log_capture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using Json = nlohmann::json;
using Event = PluginManager::Event;

// A complete record that the tests spoil one member at a time; an empty `installed` means not
// installed. The unreadable date is in each record, so a list that is read whole also shows that
// the date does not stop the reading.
Json record(const std::string &id, const std::string &installed, const std::string &version = "1.0") {
    return Json{{"source", {{"name", "store"}, {"url", "https://plugins.example"}}},
                {"meta", {{"id", id}, {"name", "Plug-in " + id}, {"version", version}, {"author", "maker"}, {"description", "about " + id},
                          {"publish_info", {{"published", "not a date"}}}}},
                {"installed_version", installed}};
}

// The list travels as JSON text inside the event, not as a nested array, which is why the other
// overload dumps its records first.
Event listEvent(const std::string &text) { return Event{{"name", "plugin_manager"}, {"plugin_list", text}}; }
Event listEvent(const Json &records) { return listEvent(records.dump()); }

QStringList idsOf(const PluginManager &manager) {
    QStringList ids;
    for (const auto &plugin : manager.plugins()) ids << plugin->meta().id;
    return ids;
}

// Tells two kinds of bad element apart: one whose meta or source is missing or null is passed
// over, while one that cannot be decoded ends the reading and keeps the plug-ins before it.
TEST(PluginManager, ReadsTheListAndHoldsInstalledPluginsFirst) {
    Json noMeta = record("X", "");
    noMeta.erase("meta");
    Json noSource = record("Y", "");
    noSource.erase("source");
    Json nullMeta = record("V", "");
    nullMeta["meta"] = nullptr;
    Json nullSource = record("W", "");
    nullSource["source"] = nullptr;
    Json noAuthor = record("Z", "");
    // The meta itself stays, so this record is not skipped like those above but fails in decoding.
    noAuthor["meta"].erase("author");
    Json numberVersion = record("N", "");
    numberVersion["installed_version"] = 1;
    Json badUrl = record("U", "");
    badUrl["source"]["url"] = 5;
    struct Case {
        const char *name;
        std::string text;
        QStringList ids;
        bool logged;  // the decode failure's debug line
    };
    // In the first case B (1.0) and D (0.9) are installed, so they move ahead of A and C while
    // each pair keeps its order. In the case without author, B is valid and would sort first; its
    // absence shows that the reading stopped instead of skipping one element.
    const Case cases[] = {
        {"installed first, each group in event order",
         Json::array({record("A", ""), record("B", "1.0"), record("C", ""), record("D", "0.9")}).dump(), {"B", "D", "A", "C"}, false},
        {"an empty array empties the list", "[]", {}, false},
        {"an element without meta or source is skipped, the next still read",
         Json::array({noMeta, record("A", ""), noSource, record("B", "")}).dump(), {"A", "B"}, false},
        {"so is one whose meta or source is null", Json::array({nullMeta, record("A", ""), nullSource, record("B", "")}).dump(),
         {"A", "B"}, false},
        {"a meta without author ends the reading, keeping what came before",
         Json::array({record("A", ""), noAuthor, record("B", "1.0")}).dump(), {"A"}, true},
        {"a member of another kind ends it too", Json::array({record("A", ""), numberVersion}).dump(), {"A"}, true},
        {"so does an optional member of another kind", Json::array({badUrl, record("A", "")}).dump(), {}, true},
        {"an element that is not an object", Json::array({record("A", "1.0"), 3}).dump(), {"A"}, true},
        {"not an array", R"({"a":1})", {}, true},
        {"not JSON", "[{", {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        PluginManager manager;
        // Gives the manager something to lose: without OLD, an empty result could not be told from
        // a list that was left untouched.
        manager.handleEvent(listEvent(Json::array({record("OLD", "1.0")})));
        // Attached after the first list, so the count covers the case's own event alone.
        QSignalSpy notified(&manager, &PluginManager::changed);
        manager.handleEvent(listEvent(c.text));
        EXPECT_EQ(idsOf(manager), c.ids);
        EXPECT_EQ(notified.count(), 1) << "the manager notifies also after a failure";
        EXPECT_EQ(log.hasLineStartingWith(QStringLiteral("Failed to decode ")), c.logged);
        if (c.logged) EXPECT_TRUE(log.has(QStringLiteral(",  plugin list '") + QString::fromStdString(c.text) + QStringLiteral("'")));
    }
}

TEST(PluginManager, KeepsTheRecordsDescriptionAndState) {
    PluginManager manager;
    // The arguments are id, installed version and offered version: A has 0.9 with 1.0 on offer, B
    // has both equal, and C is not installed.
    manager.handleEvent(listEvent(Json::array({record("A", "0.9", "1.0"), record("B", "1.0", "1.0"), record("C", "")})));
    const auto a = manager.getPlugin(QStringLiteral("A"));
    ASSERT_NE(a, nullptr);
    // The values follow the member order of `Meta`, where the description comes before the author.
    EXPECT_EQ(a->meta(), (Meta{"A", "Plug-in A", "1.0", "about A", "maker"}));
    EXPECT_TRUE(a->installed());
    EXPECT_TRUE(a->needUpdate());
    EXPECT_FALSE(manager.getPlugin(QStringLiteral("B"))->needUpdate()) << "equal versions need no update";
    EXPECT_FALSE(manager.getPlugin(QStringLiteral("C"))->installed());
    // C's empty version differs from the offered 1.0 too, so this holds because `needUpdate` first
    // asks whether the plug-in is installed.
    EXPECT_FALSE(manager.getPlugin(QStringLiteral("C"))->needUpdate());
    EXPECT_EQ(manager.getPlugin(QStringLiteral("nope")), nullptr);
}

TEST(PluginManager, InstallAndUninstallMessages) {
    // The lists are ordered so that a change of state shows as a move. Here C starts behind A and
    // jumps ahead once installed; in the next list C starts in front and falls behind A once
    // uninstalled.
    const Json notInstalled = Json::array({record("A", ""), record("C", "", "2.0")});
    const Json bothInstalled = Json::array({record("C", "1.0", "2.0"), record("A", "1.0")});
    struct Case {
        const char *name;
        Json list;
        Event event;
        QString installedAfter;
        QStringList order;
    };
    // These events carry no "name": the manager picks its action from the members present.
    const Case cases[] = {
        {"\"finished\" installs the offered version", notInstalled, {{"id", "C"}, {"plugin_install", "finished"}}, "2.0", {"C", "A"}},
        {"so does an empty message", notInstalled, {{"id", "C"}, {"plugin_install", ""}}, "2.0", {"C", "A"}},
        {"a progress message changes nothing", notInstalled, {{"id", "C"}, {"plugin_install", "downloading 40%"}}, "", {"A", "C"}},
        {"an empty uninstall message uninstalls", bothInstalled, {{"id", "C"}, {"plugin_uninstall", ""}}, "", {"A", "C"}},
        {"any other uninstall message leaves it installed", bothInstalled, {{"id", "C"}, {"plugin_uninstall", "busy"}}, "1.0", {"C", "A"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PluginManager manager;
        manager.handleEvent(listEvent(c.list));
        // Taken before the event, so the checks below also show that the message changes the held
        // object and does not put a new one in its place.
        const auto plugin = manager.getPlugin(QStringLiteral("C"));
        QSignalSpy pluginNotified(plugin.get(), &PluginInfo::changed);
        QSignalSpy managerNotified(&manager, &PluginManager::changed);
        manager.handleEvent(c.event);
        EXPECT_EQ(plugin->installedVersion(), c.installedAfter);
        EXPECT_EQ(idsOf(manager), c.order) << "sorted again after the message";
        EXPECT_EQ(pluginNotified.count(), 1) << "the plug-in notifies whatever the message";
        EXPECT_EQ(managerNotified.count(), 1);
    }
}

TEST(PluginManager, MessagesForUnknownOrRepeatedIds) {
    LogCapture log;
    PluginManager manager;
    // Two entries share an id; the list keeps both, and messages reach the first.
    manager.handleEvent(listEvent(Json::array({record("A", ""), record("A", "")})));
    QSignalSpy notified(&manager, &PluginManager::changed);
    manager.handleEvent(Event{{"id", "missing"}, {"plugin_install", "finished"}});
    // The line is logged before the id is looked up, so it appears even for a plug-in that is not
    // listed.
    EXPECT_TRUE(log.has(QStringLiteral("Plugin 'missing' install msg finished")));
    EXPECT_EQ(notified.count(), 0) << "an id not in the list changes nothing after its log line";
    manager.handleEvent(Event{{"id", "A"}, {"plugin_install", "finished"}});
    ASSERT_EQ(manager.plugins().size(), 2);
    EXPECT_TRUE(manager.plugins()[0]->installed());
    EXPECT_FALSE(manager.plugins()[1]->installed()) << "only the first of two with the id";
    manager.handleEvent(Event{{"id", "A"}, {"plugin_uninstall", ""}});
    // The message is empty, so nothing follows the last space.
    EXPECT_TRUE(log.has(QStringLiteral("Plugin 'A' uninstall msg ")));
}

TEST(PluginManager, EventsItDoesNotTake) {
    struct Case {
        const char *name;
        Event event;
        bool logged;  // "Failed to handle manager event: "
        bool throws;
    };
    // An event that lacks what it needs is logged and dropped, while a member of the wrong kind
    // throws. A null message counts as a wrong kind, not as an empty one, so it does not uninstall
    // A.
    const Case cases[] = {
        {"install without id", {{"name", "plugin_manager"}, {"plugin_install", "finished"}}, true, false},
        {"none of the three", {{"name", "plugin_manager"}}, true, false},
        {"a list that is not a text", {{"plugin_list", Json::array()}}, false, true},
        {"an id that is not a text", {{"id", 1}, {"plugin_install", "finished"}}, false, true},
        {"a message that is not a text", {{"id", "A"}, {"plugin_uninstall", nullptr}}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        PluginManager manager;
        manager.handleEvent(listEvent(Json::array({record("A", "1.0")})));
        QSignalSpy notified(&manager, &PluginManager::changed);
        // `json` and `ordered_json` share one `type_error` class, so naming it through the first
        // also matches what the second throws.
        if (c.throws) EXPECT_THROW(manager.handleEvent(c.event), nlohmann::json::type_error);
        else manager.handleEvent(c.event);
        EXPECT_EQ(log.hasLineStartingWith(QStringLiteral("Failed to handle manager event: ")), c.logged);
        EXPECT_EQ(notified.count(), 0);
        // A starts installed so that an uninstall applied by mistake would show here.
        EXPECT_TRUE(manager.getPlugin(QStringLiteral("A"))->installed());
    }
}

TEST(PluginManager, InstallsAfterTheUninstallIsDone) {
    PluginManager manager;
    // The update situation: 0.9 is installed and 1.0 is on offer.
    manager.handleEvent(listEvent(Json::array({record("A", "0.9")})));
    int installs = 0;
    manager.installAfterUninstall(QStringLiteral("A"), [&installs] { ++installs; });
    EXPECT_TRUE(manager.waitsForUninstall(QStringLiteral("A")));
    manager.handleEvent(Event{{"id", "A"}, {"plugin_uninstall", "removing"}});
    // B is neither listed nor waited for; its "" must not set off the install that waits for A.
    manager.handleEvent(Event{{"id", "B"}, {"plugin_uninstall", ""}});
    EXPECT_EQ(installs, 0) << "a progress message or another plug-in's uninstall starts nothing";
    manager.handleEvent(Event{{"id", "A"}, {"plugin_uninstall", ""}});
    EXPECT_EQ(installs, 1);
    EXPECT_FALSE(manager.waitsForUninstall(QStringLiteral("A")));
    // The wait was dropped when the install ran, so a second "" finds nothing to start.
    manager.handleEvent(Event{{"id", "A"}, {"plugin_uninstall", ""}});
    EXPECT_EQ(installs, 1) << "once only";

    // A new list, or the user's next install or uninstall press, ends a waiting install:
    // the "" that follows belongs to that later removal.
    struct Case {
        const char *name;
        std::function<void()> end;
    };
    // Both cases share the manager and the counter, which stays at 1 because neither waiting
    // install may run.
    const Case cases[] = {
        {"a new list", [&manager] { manager.handleEvent(listEvent(Json::array({record("A", "0.9")}))); }},
        {"the next press", [&manager] { manager.cancelInstallAfterUninstall(QStringLiteral("A")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        manager.installAfterUninstall(QStringLiteral("A"), [&installs] { ++installs; });
        c.end();
        EXPECT_FALSE(manager.waitsForUninstall(QStringLiteral("A")));
        manager.handleEvent(Event{{"id", "A"}, {"plugin_uninstall", ""}});
        EXPECT_EQ(installs, 1);
    }
}

// Two registries stand for two windows. Addresses are compared because two managers with empty
// lists would otherwise look alike.
TEST(PluginManager, OnePerWindowRegistry) {
    DependencyRegistry window;
    DependencyRegistry other;
    PluginManager &first = PluginManager::instance(window);
    EXPECT_TRUE(first.plugins().isEmpty());
    EXPECT_EQ(&PluginManager::instance(window), &first);
    EXPECT_NE(&PluginManager::instance(other), &first);
}

}  // namespace
