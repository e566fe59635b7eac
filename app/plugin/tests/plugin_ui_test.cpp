// The plug-in UI's models and handlers alone: reloads merged by key, option events,
// the message an item sends, the native UI requests and the plug-ins' message boxes.
#include "app/plugin/desc_ui.h"
#include "app/plugin/event.h"
#include "app/utils/json_depth.h"
#include "app/plugin/model.h"
#include "app/plugin/native_ui.h"
#include "app/plugin/ui_manager.h"
#include "app/test_support/log_capture.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// The texts below spell this location out again, as in the expected option key and message bytes,
// so changing it means changing those too.
const QString kLocation = QStringLiteral("host|main|settings|plugin");

// An element in the form the handler reads: the kind under "t" and the item's own members under
// "c".
Json element(const char *t, const char *key, const char *text) { return {{"t", t}, {"c", {{"key", key}, {"text", text}}}}; }

// "ui" is a dumped text, not nested JSON, so the handler has to decode it separately from the
// event that carries it.
Json reload(const Json &elements, const char *id = "p1") {
    return {{"name", "plugin_reload"}, {"id", id}, {"location", kLocation.toStdString()}, {"ui", elements.dump()}};
}

// A description text whose button carries a member nested in arrays, `levels` deep in all
// (the outer array, the element and its "c" count three).
std::string nestedUi(int levels) {
    // For 5 levels this is 2, and "extra" becomes [[]]: array, element, "c" and two more arrays.
    // Fewer than 3 levels can't be built.
    const int arrays = levels - 3;
    return R"([{"t":"Button","c":{"key":"deep","text":"D","extra":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}}]";
}

// A message box content whose "c" carries a member nested as `nestedUi`'s (the content and
// its "c" count two).
std::string nestedBox(int levels) {
    // For 4 levels this is 2: the content, its "c" and the two arrays of "extra". At least 2
    // levels are needed.
    const int arrays = levels - 2;
    return R"({"t":"MsgBox","c":{"type":"info","title":"T","text":"X","link":"","extra":)" + std::string(arrays, '[') +
           std::string(arrays, ']') + "}}";
}

// "kind:key:text" of each item the plug-in has at the settings location.
QStringList items(DependencyRegistry &registry, const QString &id = QStringLiteral("p1")) {
    // The list is also empty when the plug-in has no model, so a comparison with it can't tell "no
    // model" from "no items".
    QStringList out;
    const auto model = getPluginModel(registry, id);
    if (!model) return out;
    // Whatever isn't a UiButton is printed as Checkbox, so an item of a third kind would show up
    // here under that name.
    for (const auto &item : model->items())
        out << QStringLiteral("%1:%2:%3")
                   .arg(dynamic_cast<const UiButton *>(item.get()) ? QStringLiteral("Button") : QStringLiteral("Checkbox"), item->key,
                        item->text);
    return out;
}

// Each case merges one event into a plug-in that already holds k1 and k0, then compares the whole
// list and the log. An event applies entirely or not at all: the valid k9 is dropped because the
// element after it is faulty.
TEST(PluginReload, MergesByKeyInPlaceAndAddsNothingOfAFaultyEvent) {
    // Only the start of the line is fixed; the decoder's own words follow it, so the log is
    // matched by prefix.
    const QString failed = QStringLiteral("Failed handleReloading, json decode of ui, ");
    struct Case {
        const char *name;
        Json event;
        QStringList expected;
        bool logged;
    };
    // k1 stands before k0 on purpose: a merge that sorted by key, or moved a replaced item to the
    // end, would change this order and fail.
    const Json held = Json::array({element("Button", "k1", "old"), element("Button", "k0", "zero")});
    // A key decides identity, not the kind: of the two k3 elements the later Checkbox replaces the
    // Button. The Slider carries the held key k1, yet an element of an unsupported kind neither
    // replaces nor removes what is there.
    const Case cases[] = {
        {"k1 replaced in place, k2 appended", reload(Json::array({element("Button", "k1", "new"), element("Checkbox", "k2", "box")})),
         {"Button:k1:new", "Button:k0:zero", "Checkbox:k2:box"}, false},
        {"two of one key: the later stays", reload(Json::array({element("Button", "k3", "a"), element("Checkbox", "k3", "b")})),
         {"Button:k1:old", "Button:k0:zero", "Checkbox:k3:b"}, false},
        {"only other kinds", reload(Json::array({element("Slider", "k1", "s")})), {"Button:k1:old", "Button:k0:zero"}, false},
        {"an empty array removes nothing", reload(Json::array()), {"Button:k1:old", "Button:k0:zero"}, false},
        {"a second element without c adds not even the first",
         reload(Json::array({element("Button", "k9", "x"), Json{{"t", "Checkbox"}}})), {"Button:k1:old", "Button:k0:zero"}, true},
        {"a member that is not a text", reload(Json::array({Json{{"t", "Button"}, {"c", {{"key", 5}}}}})),
         {"Button:k1:old", "Button:k0:zero"}, true},
        {"ui not JSON", Json{{"id", "p1"}, {"location", kLocation.toStdString()}, {"ui", "[{"}},
         {"Button:k1:old", "Button:k0:zero"}, true},
        {"no id: silently nothing", Json{{"location", kLocation.toStdString()}, {"ui", "[]"}}, {"Button:k1:old", "Button:k0:zero"},
         false},
        {"an id that is not a text", Json{{"id", 1}, {"location", kLocation.toStdString()}, {"ui", "[]"}},
         {"Button:k1:old", "Button:k0:zero"}, true},
        {"nested as deep as the bound", Json{{"id", "p1"}, {"location", kLocation.toStdString()}, {"ui", nestedUi(kMaxJsonDepth)}},
         {"Button:k1:old", "Button:k0:zero", "Button:deep:D"}, false},
        {"one level past the bound",
         Json{{"id", "p1"}, {"location", kLocation.toStdString()}, {"ui", nestedUi(kMaxJsonDepth + 1)}},
         {"Button:k1:old", "Button:k0:zero"}, true},
        // Copying a value this deep once ran out of stack.
        {"nested 100,000 levels", Json{{"id", "p1"}, {"location", kLocation.toStdString()}, {"ui", nestedUi(100000)}},
         {"Button:k1:old", "Button:k0:zero"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A registry of its own keeps one case's items from reaching the next.
        DependencyRegistry registry;
        handleReloading(registry, reload(held));
        // Created after the first reload, so that the log check concerns the case's event alone.
        LogCapture log;
        handleReloading(registry, c.event);
        EXPECT_EQ(items(registry), c.expected);
        // Compared in both directions: a faulty event must log the line, and an accepted or
        // silently ignored one must not.
        EXPECT_EQ(log.hasLineStartingWith(failed), c.logged);
    }
}

// The two spies separate the two levels of notice: the location reports that its set of plug-ins
// changed, a plug-in's model that its items did.
TEST(PluginReload, AFirstReloadNotifiesTheLocationLaterOnesThePluginModel) {
    DependencyRegistry registry;
    // The first reload creates both models, which have to exist before a spy can attach to them.
    handleReloading(registry, reload(Json::array({element("Button", "k1", "a")}), "p1"));
    const auto location = PluginUiModels::of(registry).location(kLocation);
    ASSERT_NE(location, nullptr);
    QSignalSpy locationChanged(location.get(), &LocationModel::changed);
    // The spy keeps no share of the model, so its count is read below before p1 is cleared.
    QSignalSpy pluginChanged(getPluginModel(registry, QStringLiteral("p1")).get(), &PluginModel::changed);
    handleReloading(registry, reload(Json::array({element("Button", "k2", "b")}), "p1"));
    // The key k1 is already in use by p1, but keys count per plug-in: p2 gets an item of its own
    // and p1's model stays quiet.
    handleReloading(registry, reload(Json::array({element("Button", "k1", "c")}), "p2"));
    // The reload with k2 is the only one since the spy was attached that touches p1.
    EXPECT_EQ(pluginChanged.count(), 1);
    EXPECT_EQ(locationChanged.count(), 1) << "only the new plug-in p2";
    // Asserted, because the next line indexes the second entry.
    ASSERT_EQ(location->plugins().size(), 2u);
    EXPECT_EQ(location->plugins()[1].first, QStringLiteral("p2"));

    // Clearing a plug-in notifies every location, also one that held nothing of it.
    addLocationUi(registry, kLocationToolbarDisplay, QStringLiteral("p2"), {std::make_shared<UiButton>()});
    // Attached after the toolbar got its item, so the one change counted below comes from clearing
    // p1, which the toolbar never showed.
    QSignalSpy toolbarChanged(getLocationModel(registry).get(), &LocationModel::changed);
    clearPlugin(registry, QStringLiteral("p1"));
    EXPECT_EQ(getPluginModel(registry, QStringLiteral("p1")), nullptr);
    EXPECT_NE(getPluginModel(registry, QStringLiteral("p2")), nullptr);
    // One for p2's arrival and one for clearing p1.
    EXPECT_EQ(locationChanged.count(), 2);
    EXPECT_EQ(toolbarChanged.count(), 1);
}

// Two options share the plug-in and the key and differ in location and peer, so a value landing in
// the wrong one would show.
TEST(PluginOption, SetsOnlyShownOptionsAndRefusesMalformedEvents) {
    DependencyRegistry registry;
    // Asking for a model is what makes the option known, as a shown item does. It has to come
    // before the events, since a value for an unknown option is dropped.
    const auto settings = getOptionModel(registry, kLocation, QStringLiteral("p1"), QString(), QStringLiteral("k"));
    const auto peer = getOptionModel(registry, kLocationToolbarDisplay, QStringLiteral("p1"), QStringLiteral("123"), QStringLiteral("k"));
    // An empty peer still leaves its separator, hence the two bars before "k"; the key always has
    // the same number of parts.
    EXPECT_EQ(OptionModel::key(kLocation, QStringLiteral("p1"), QString(), QStringLiteral("k")),
              QStringLiteral("host|main|settings|plugin|p1||k"));
    const Json base = {{"location", kLocation.toStdString()}, {"id", "p1"}, {"key", "k"}, {"value", "1"}};
    // No "peer": the settings item's option.
    ASSERT_TRUE(handleOption(registry, base));
    EXPECT_EQ(settings->value(), QStringLiteral("1"));
    EXPECT_FALSE(peer->value().has_value());
    // The copy differs in location, peer and value. "true" is stored as it came, although it
    // doesn't count as true for a check box.
    Json toPeer = base;
    toPeer["location"] = kLocationToolbarDisplay.toStdString();
    toPeer["peer"] = "123";
    toPeer["value"] = "true";
    ASSERT_TRUE(handleOption(registry, toPeer));
    EXPECT_EQ(peer->value(), QStringLiteral("true"));
    // Only "1" is true.
    for (const char *v : {"true", "Y", "0", ""}) EXPECT_FALSE(ConfigItem::isTrue(QString::fromLatin1(v))) << v;
    EXPECT_TRUE(ConfigItem::isTrue(QStringLiteral("1")));
    // An option without a value counts as unchecked.
    EXPECT_FALSE(ConfigItem::isTrue(std::nullopt));

    // These four are required. Each is first left out and then sent as a number, and both forms
    // are refused; "peer" isn't among them, as the first event above did without it.
    for (const char *member : {"location", "id", "key", "value"}) {
        SCOPED_TRACE(member);
        Json missing = base;
        missing.erase(member);
        EXPECT_FALSE(handleOption(registry, missing));
        Json wrongKind = base;
        wrongKind[member] = 1;
        EXPECT_FALSE(handleOption(registry, wrongKind));
    }
    EXPECT_EQ(settings->value(), QStringLiteral("1")) << "no malformed event changed it";
    // An option no item showed is not stored.
    Json unseen = base;
    unseen["key"] = "other";
    // An unknown option isn't malformed, so the handler still reports success.
    ASSERT_TRUE(handleOption(registry, unseen));
    // This call creates the model only now, and it starts without a value: the earlier event's
    // value wasn't kept for it.
    EXPECT_FALSE(getOptionModel(registry, kLocation, QStringLiteral("p1"), QString(), QStringLiteral("other"))->value().has_value());
}

// Comparing the raw bytes fixes the member order and shows that empty members are written rather
// than left out.
TEST(MsgFromUi, IsJsonInItsMemberOrderAsUtf8) {
    const MsgFromUi ascii{.id = "p1", .name = "Demo", .location = kLocation, .key = "k1", .value = "", .action = ""};
    EXPECT_EQ(ascii.bytes(), QByteArray(R"({"id":"p1","name":"Demo","location":"host|main|settings|plugin","key":"k1","value":"","action":""})"));
    const MsgFromUi korean{.id = "p2", .name = QStringLiteral("한글"), .location = kLocation, .key = "k", .value = "1", .action = ""};
    const QByteArray bytes = korean.bytes();
    EXPECT_EQ(bytes, QStringLiteral(R"({"id":"p2","name":"한글","location":"host|main|settings|plugin","key":"k","value":"1","action":""})").toUtf8());
    EXPECT_EQ(QString::fromUtf8(bytes).count(QStringLiteral("한글")), 1);
}

// The cases share one handler and one entry list, so their order matters: "A again" only tests a
// replacement because "first A" ran before it.
TEST(NativeUiHandler, TakesItsTwoActionsAndKeepsOneEntryPerTitle) {
    DependencyRegistry registry;
    NativeUiHandler &handler = NativeUiHandler::instance(registry);
    // A registration complete but for its title; a case adds members or overrides these.
    const auto entry = [](Json extra) {
        Json event = {{"name", "native_ui"}, {"action", "register_ui_entry"}, {"on_tap_cb", 1234}};
        event.update(extra);
        return event;
    };
    struct Case {
        const char *name;
        Json event;
        std::optional<bool> taken;  // none: an error
    };
    const Case cases[] = {
        {"first A", entry({{"title", "A"}}), true},
        {"B", entry({{"title", "B"}, {"user_data", 7}}), true},
        {"A again", entry({{"title", "A"}}), true},
        {"no title", entry(Json::object()), true},
        {"select_peers", {{"name", "native_ui"}, {"action", "select_peers"}, {"cb", 99}}, true},
        {"unknown action", {{"name", "native_ui"}, {"action", "unknown"}, {"cb", 99}}, false},
        {"another event", {{"name", "other"}, {"action", "select_peers"}, {"cb", 99}}, false},
        {"no on_tap_cb", {{"name", "native_ui"}, {"action", "register_ui_entry"}, {"title", "C"}}, std::nullopt},
        {"cb not an integer", {{"name", "native_ui"}, {"action", "select_peers"}, {"cb", "99"}}, std::nullopt},
        {"user_data a text", entry({{"title", "D"}, {"user_data", "x"}}), std::nullopt},
        {"title a number", entry({{"title", 5}}), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto taken = handler.onEvent(c.event);
        // Asserted first, because the next line dereferences the result. An event that isn't the
        // handler's own gives false, while one that is but has a faulty member gives an error.
        ASSERT_EQ(taken.has_value(), c.taken.has_value());
        if (c.taken) EXPECT_EQ(*taken, *c.taken);
    }
    QStringList titles;
    for (const auto &[title, stored] : PluginUiManager::instance(registry).entries()) titles << stored.title;
    // Four registrations were accepted but three entries remain: the second A took the first one's
    // place, and the missing title was stored as "". The refused C and D left nothing behind.
    EXPECT_EQ(titles, (QStringList{"A", "B", ""}));
}

// Three outcomes are kept apart: content that can't be decoded is logged without an error, a
// decoded message box with a faulty "c" is an error without that log line, and another kind passes
// silently.
TEST(PluginEvent, ShowsOnlyMessageBoxesThroughTheReply) {
    const QString failed = QStringLiteral("Json decode plugin event content failed: ");
    // The "c" of a well-formed box, which the reply is expected to receive unchanged.
    const Json box = {{"type", "info"}, {"title", "T"}, {"text", "X"}, {"link", ""}};
    struct Case {
        const char *name;
        Json event;
        bool shown;
        bool logged;
        bool error;
    };
    const Case cases[] = {
        {"a message box", {{"content", Json{{"t", "MsgBox"}, {"c", box}}.dump()}}, true, false, false},
        {"another kind", {{"content", Json{{"t", "Other"}, {"c", box}}.dump()}}, false, false, false},
        {"no content", Json::object(), false, true, false},
        {"content not a text", {{"content", 5}}, false, true, false},
        {"content not JSON", {{"content", "{x"}}, false, true, false},
        {"content not an object", {{"content", "[1]"}}, false, true, false},
        {"a message box without an object c", {{"content", Json{{"t", "MsgBox"}, {"c", "x"}}.dump()}}, false, false, true},
        {"nested as deep as the bound", {{"content", nestedBox(kMaxJsonDepth)}}, true, false, false},
        {"one level past the bound", {{"content", nestedBox(kMaxJsonDepth + 1)}}, false, true, false},
        {"nested 100,000 levels", {{"content", nestedBox(100000)}}, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // Collects each object the handler hands to the reply, so that a second call would be
        // noticed as well.
        std::vector<Json> shown;
        const auto handled = handlePluginEvent(c.event, [&](Json object) { shown.push_back(std::move(object)); });
        EXPECT_EQ(!handled.has_value(), c.error);
        // Asserted, because front() below needs an element.
        ASSERT_EQ(shown.size(), c.shown ? 1u : 0u);
        if (c.shown) EXPECT_EQ(shown.front().value("text", ""), "X");
        // The nested boxes carry an "extra" member that this one lacks, so the full comparison is
        // for the plain box only.
        if (c.shown && !shown.front().contains("extra")) EXPECT_EQ(shown.front(), box);
        EXPECT_EQ(log.hasLineStartingWith(failed), c.logged);
        // When nothing went wrong the log must be entirely empty, not merely free of the decode
        // line.
        if (!c.logged && !c.error) EXPECT_TRUE(log.lines().empty());
    }
}

}  // namespace
