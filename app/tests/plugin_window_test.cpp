// Plug-in UI through App's start-up: the main window takes the items the core sends
// after plugin_sync_ui "main", its settings items show their options, its home page the
// registered entries, and a plug-in's message box its common box; a remote window's
// display menu carries the plug-ins' items, whose presses reach the plug-in as UTF-8.
#include "app/common/views/session_window_ui.h"
#include "app/desktop/pages/desktop_home_page.h"
#include "app/desktop/pages/remote_page.h"
#include "app/desktop/pages/remote_tab_page.h"
#include "app/desktop/widgets/remote_toolbar.h"
#include "app/desktop/widgets/toolbar_menu.h"
#include "app/models/session/model.h"
#include "app/plugin/manager.h"
#include "app/plugin/model.h"
#include "app/plugin/ui_manager.h"
#include "app/plugin/views/plugin_item.h"
#include "app/startup/window_context.h"
#include "app/test_support/core_journal.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/startup_harness.h"
#include "platform/core/answers/plugin_ui.h"
#include "platform/core/control.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QKeySequence>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using Json = nlohmann::json;

// Must equal the "id" in the JSON records that start the remote windows below, because pageOf()
// looks the tab up by it.
const QString kPeer = QStringLiteral("123456789");

// In nlohmann's brace syntax a list made up only of pairs that begin with a string becomes an
// object. So element("Button", "k1", "Old") gives {"t":"Button","c":{"key":"k1","text":"Old"}}.
Json element(const char *t, const char *key, const char *text) { return {{"t", t}, {"c", {{"key", key}, {"text", text}}}}; }

// The elements go in as text, not as nested JSON: "ui" holds the dumped array, and callers that
// dump the event again get that text escaped inside it. A reader therefore decodes twice, first
// the event and then its "ui".
Json reloadEvent(const char *id, const QString &location, const Json &elements) {
    return {{"name", "plugin_reload"}, {"id", id}, {"location", location.toStdString()}, {"ui", elements.dump()}};
}

// Past the first-run question, with the scenario's plug-ins.
void startWith(const Json &plugins) {
    // Call this after the harness is constructed and before start(). The function has to stay
    // void, since gtest's ASSERT macros leave it with a plain return.
    const Json state = {{"local", {{"user-experience-prompt-completed", "1"}}}};
    QFile file(QDir(qEnvironmentVariable("HARBINET_CORE_DIR")).filePath(QStringLiteral("core-state.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // QFile may still hold these bytes in its buffer. They are certain to be on disk once the
    // destructor closes the file at the end of this function.
    file.write(QByteArray::fromStdString(state.dump()));
    // An empty optional means that the scenario was accepted.
    ASSERT_EQ(core::control::loadScenario({{"plugins", plugins}}), std::nullopt);
}

// A plug-in record as the core lists it, with what its plug-in sends at plugin_sync_ui.
Json plugin(const char *id, const char *name, Json ui, Json sharedOptions = Json::object()) {
    // The ui object is keyed by the plugin_sync_ui target, "main" or "remote" in this file, and
    // each key holds the array of reload events to send for it. Shared options map an item's key
    // to its value, as in {"k3": "1"}.
    return {{"source", {{"name", "test"}}},
            {"meta", {{"id", id}, {"name", name}, {"version", "1.0"}, {"description", "d"}, {"author", "a"}}},
            {"installed_version", "1.0"},
            {"enabled", true},
            {"ui", std::move(ui)},
            {"shared_options", std::move(sharedOptions)}};
}

// A null model gives an empty list, so this can be polled before the plug-in's first item has
// arrived. A Button with key "k1" and text "Press" reads "k1:Press".
QStringList itemKeys(const std::shared_ptr<PluginModel> &model) {
    QStringList out;
    if (model)
        for (const auto &item : model->items()) out << item->key + QLatin1Char(':') + item->text;
    return out;
}

// Plug-in event payloads are compared as the raw bytes found in the journal, so the expected text
// is turned into the same form.
std::vector<uint8_t> utf8(const QString &text) {
    const QByteArray bytes = text.toUtf8();
    return {bytes.begin(), bytes.end()};
}

// The text must match in full. isVisibleTo(root) asks whether the label would show if root did, so
// the answer does not depend on root itself being on screen.
bool labelShows(QWidget *root, const QString &text) {
    for (QLabel *label : root->findChildren<QLabel *>())
        if (label->text() == text && label->isVisibleTo(root)) return true;
    return false;
}

// Goes through an item's life in order: the items merge, option events drive the check boxes, a
// press reaches the core, and the item is deleted with an answer still due. The later steps rely
// on the state the earlier ones leave, above all on k2 ending up unchecked.
TEST(PluginWindow, TheMainWindowMergesSyncedItemsAndItsCheckBoxesFollowTheirOptions) {
    StartupHarness harness;
    // The plug-in starts with a single item, k1 "Old". The core knows a shared option for k3 but
    // none for k2, which is what sets the two check boxes apart below.
    startWith(Json::array({plugin("p1", "Demo", {{"main", Json::array({reloadEvent("p1", kLocationSettings, Json::array({element("Button", "k1", "Old")}))})}},
                                  {{"k3", "1"}})}));
    ASSERT_NE(harness.start({}).root, nullptr);
    DependencyRegistry &registry = harness.context()->registry;
    // The start-up item has to be in the model before the next event goes out, otherwise that
    // event would create the model and no merge would be tested.
    ASSERT_TRUE(pumpUntil([&] { return getPluginModel(registry, QStringLiteral("p1")) != nullptr; }));
    core::control::emitGlobal(
        reloadEvent("p1", kLocationSettings,
                    Json::array({element("Button", "k1", "Press"), element("Checkbox", "k2", "Box"), element("Checkbox", "k3", "Known")}))
            .dump());
    // One item held and three sent make three, not four: k1 is in both, so it keeps its place and
    // takes the new text "Press", while k2 and k3 are added behind it.
    ASSERT_TRUE(pumpUntil([&] { return itemKeys(getPluginModel(registry, QStringLiteral("p1"))).size() == 3; }));
    EXPECT_EQ(itemKeys(getPluginModel(registry, QStringLiteral("p1"))), (QStringList{"k1:Press", "k2:Box", "k3:Known"}));

    // The settings card's form: no peer, no bundle.
    QWidget card;
    // The card is the item's parent and would delete it. The registry and core pointers belong to
    // the harness, which is declared earlier than the card and so outlives it.
    auto *item = new PluginItem({.registry = &registry,
                                 .core = &harness.context()->hub.ffiBind(),
                                 .id = QStringLiteral("p1"),
                                 .peerId = QString(),
                                 .location = kLocationSettings},
                                getPluginModel(registry, QStringLiteral("p1")), &card);
    card.show();
    // Taken in the order of the items: boxes[0] is k2 and boxes[1] is k3. The button k1 is not a
    // check box and is left out.
    const QList<QCheckBox *> boxes = item->findChildren<QCheckBox *>();
    ASSERT_EQ(boxes.size(), 2);
    QCheckBox *box = boxes[0];
    EXPECT_FALSE(box->isVisibleTo(&card)) << "neither the model nor the core knows the option";
    EXPECT_TRUE(boxes[1]->isVisibleTo(&card) && boxes[1]->isChecked()) << "the core's shared option";
    struct Step {
        const char *value;
        bool checked;
    };
    // Only "1" counts as checked; "true" and "Y" do not. The first step also has to bring the
    // hidden box into view, and "1" stands in the middle so that "Y" must visibly switch the box
    // off again.
    for (const Step step : {Step{"true", false}, Step{"1", true}, Step{"Y", false}}) {
        SCOPED_TRACE(step.value);
        core::control::emitGlobal(
            Json{{"name", "plugin_option"}, {"location", kLocationSettings.toStdString()}, {"id", "p1"}, {"key", "k2"}, {"value", step.value}}
                .dump());
        // Both conditions are needed: before the first step the box is already unchecked, so only
        // its becoming visible shows that the event was taken.
        ASSERT_TRUE(pumpUntil([&] { return box->isVisibleTo(&card) && box->isChecked() == step.checked; }));
    }
    // A tap asks for the opposite of the shown state and changes nothing by itself.
    const std::size_t before = core::control::journal().size();
    // The click goes to the widget around the box, not to the box itself.
    QTest::mouseClick(box->parentWidget(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return journalCalls("plugin_event", before).size() == 1; }));
    // The arguments are the plug-in's id, the peer's id, empty here as the card has no peer, and
    // the event text as an array of bytes.
    const Json sent = journalCalls("plugin_event", before).front().args;
    EXPECT_EQ(sent[0], "p1");
    EXPECT_EQ(sent[1], "");
    // The vector is a temporary that lives to the end of this declaration. That is long enough,
    // because this QByteArray constructor copies the bytes.
    const QByteArray text(reinterpret_cast<const char *>(sent[2].get<std::vector<uint8_t>>().data()),
                          static_cast<qsizetype>(sent[2].size()));
    // After "Y" the box shows off, so the press asks for "1". The box itself stays off until the
    // core sends a plugin_option event, which it has not done here.
    EXPECT_EQ(Json::parse(text.toStdString(), nullptr, false).value("value", ""), "1");
    EXPECT_FALSE(box->isChecked());

    // The card goes while the core still answers the button's press: the answer, a
    // failure, comes after and is only logged.
    auto *button = item->findChild<QPushButton *>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Press"));
    core::control::Reply late = core::control::Reply::ofError("busy", "the plug-in is busy");
    // The delay leaves time to delete the item between the call showing up in the journal and its
    // answer. The reply has to be set before the click that uses it.
    late.delayMs = 100;
    core::control::setReply("plugin_event", late);
    button->click();
    // Two calls, because "before" was not taken again: the check box's press is the first and the
    // button's the second.
    ASSERT_TRUE(pumpUntil([&] { return journalCalls("plugin_event", before).size() == 2; }));
    // Deleting a child takes it off its parent's list, so the card does not delete it a second
    // time.
    delete item;
    ASSERT_TRUE(pumpUntil([&] { return harness.log().has(QStringLiteral("plugin_event failed: ")); }));
    // Runs what is still queued while the harness is alive, so anything that touches the deleted
    // item shows up in this test.
    drainPosted();
}

TEST(PluginWindow, HomeEntriesKeepOnePerTitleAndAPluginMessageBoxShowsInItsSession) {
    StartupHarness harness;
    startWith(Json::array());
    QWidget *root = harness.start({}).root;
    ASSERT_NE(root, nullptr);
    DependencyRegistry &registry = harness.context()->registry;
    core::control::emitNativeUi({{"action", "register_ui_entry"}, {"title", "Demo"}});
    core::control::emitNativeUi({{"action", "register_ui_entry"}, {"title", "Other"}, {"user_data", 3}});
    core::control::emitNativeUi({{"action", "register_ui_entry"}, {"title", "Demo"}});
    // An action that registers nothing, put among the others to show that it adds no entry. Of the
    // four requests, two leave an entry: the second "Demo" finds its title taken.
    core::control::emitNativeUi({{"action", "select_peers"}});
    ASSERT_TRUE(pumpUntil([&] { return PluginUiManager::instance(registry).entries().size() == 2; }));
    // The third request comes last; a further one shows it has been taken too.
    core::control::emitNativeUi({{"action", "register_ui_entry"}, {"title", "Last"}});
    ASSERT_TRUE(pumpUntil([&] { return PluginUiManager::instance(registry).entries().size() == 3; }));
    harness.context()->reloadCurrentWindow();
    QStringList shown;
    // The lambda runs again on every poll, so the list is emptied first, or titles from earlier
    // rounds would pile up. Hidden rows are skipped.
    ASSERT_TRUE(pumpUntil([&] {
        shown.clear();
        for (QWidget *row : root->findChildren<QWidget *>(QStringLiteral("pluginHomeEntry")))
            if (row->isVisibleTo(root)) shown << row->findChild<QLabel *>()->text();
        return shown.size() == 3;
    }));
    // "Demo" keeps the place of its first registration; the repeated request neither moves it nor
    // adds a row.
    EXPECT_EQ(shown, (QStringList{"Demo", "Other", "Last"}));
    EXPECT_EQ(core::control::nativeUiTrapCalls(), 0) << "App never calls the plug-in's functions";

    const Json box = {{"type", "info"}, {"title", "Plug-in title"}, {"text", "From the plug-in"}, {"link", ""}};
    // The content is a JSON text inside the event's JSON, hence the two dumps.
    core::control::emitGlobal(Json{{"name", "plugin_event"}, {"content", Json{{"t", "MsgBox"}, {"c", box}}.dump()}}.dump());
    EXPECT_TRUE(pumpUntil([&] { return labelShows(root, QStringLiteral("From the plug-in")); }));
    EXPECT_EQ(core::control::nativeUiTrapCalls(), 0);
}

// A plug-in's "R&D" shows as "R&D" on its settings button and its menu entry, and takes
// no Alt+D: the label is the plug-in's, not a shortcut mark.
TEST(PluginWindow, LabelsShowTheirAmpersandsAsSent) {
    StartupHarness harness;
    startWith(Json::array());
    ASSERT_NE(harness.start({}).root, nullptr);
    DependencyRegistry &registry = harness.context()->registry;
    // One bare ampersand, as a plug-in would write it. Qt reads a single "&" in a button or action
    // text as the mark of a shortcut key, so the label has to be changed on its way to the widget.
    core::control::emitGlobal(reloadEvent("p1", kLocationSettings, Json::array({element("Button", "k1", "R&D")})).dump());
    ASSERT_TRUE(pumpUntil([&] { return getPluginModel(registry, QStringLiteral("p1")) != nullptr; }));
    // The same place and model serve the widget and the menu entries, so both ways of making a
    // label are tested on the same item.
    const PluginItemPlace place{.registry = &registry,
                                .core = &harness.context()->hub.ffiBind(),
                                .id = QStringLiteral("p1"),
                                .peerId = QString(),
                                .location = kLocationSettings};
    QWidget card;
    auto *item = new PluginItem(place, getPluginModel(registry, QStringLiteral("p1")), &card);
    auto *button = item->findChild<QPushButton *>();
    ASSERT_NE(button, nullptr);
    // A button takes its shortcut from a single ampersand in its text, so an unescaped "R&D" would
    // set Alt+D here.
    EXPECT_TRUE(button->shortcut().isEmpty());
    const MenuEntries entries = PluginItem::menuEntries(place, *getPluginModel(registry, QStringLiteral("p1")));
    ASSERT_EQ(entries.size(), 1u);
    for (const QString &label : {button->text(), entries.front().text}) {
        // QAction derives iconText() from the text by dropping shortcut marks, which gives the
        // label as a user sees it: "R&&D" comes out as "R&D", while a bare "R&D" would come out as
        // "RD".
        QAction shown(label);
        EXPECT_EQ(shown.iconText(), QStringLiteral("R&D")) << label.toStdString();
        EXPECT_TRUE(QKeySequence::mnemonic(label).isEmpty()) << label.toStdString();
    }
}

// A plug-in's texts nested far past any description reach the main window on its global
// stream: each is refused with its log line, and the window takes the next ones as before.
TEST(PluginWindow, TextsNestedTooDeepAreRefusedAndTheWindowGoesOn) {
    StartupHarness harness;
    startWith(Json::array());
    QWidget *root = harness.start({}).root;
    ASSERT_NE(root, nullptr);
    DependencyRegistry &registry = harness.context()->registry;
    // The brackets balance, so the text is well formed and only its depth, 100000 against the 64
    // levels named in the log lines, can be the reason for refusing it. It is joined as text
    // because nlohmann's dump() recurses once per level.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string ui = R"([{"t":"Button","c":{"key":"deep","text":"Deep","extra":)" + deep + "}}]";
    // The deep text travels as the string value of "ui", so the event around it is shallow and
    // decodes well. The depth is met only when "ui" is decoded.
    core::control::emitGlobal(
        Json{{"name", "plugin_reload"}, {"id", "p1"}, {"location", kLocationSettings.toStdString()}, {"ui", ui}}.dump());
    ASSERT_TRUE(pumpUntil([&] {
        return harness.log().has(QStringLiteral("Failed handleReloading, json decode of ui, \"ui\" is nested deeper than 64 levels "));
    }));
    const std::string content = R"({"t":"MsgBox","c":{"type":"info","title":"Deep","text":"Deep box","link":"","extra":)" + deep + "}}";
    core::control::emitGlobal(Json{{"name", "plugin_event"}, {"content", content}}.dump());
    ASSERT_TRUE(pumpUntil(
        [&] { return harness.log().has(QStringLiteral("Json decode plugin event content failed: nested deeper than 64 levels, ")); }));
    // The element's key and text were readable, yet no model came of it: the text is refused as a
    // whole and not taken in part.
    EXPECT_EQ(getPluginModel(registry, QStringLiteral("p1")), nullptr);

    core::control::emitGlobal(reloadEvent("p1", kLocationSettings, Json::array({element("Button", "k1", "After")})).dump());
    // The comparison is with the full list, so it also shows that no "deep" item was left behind.
    ASSERT_TRUE(pumpUntil([&] { return itemKeys(getPluginModel(registry, QStringLiteral("p1"))) == QStringList{"k1:After"}; }));
    const Json box = {{"type", "info"}, {"title", "Plug-in title"}, {"text", "Shallow box"}, {"link", ""}};
    core::control::emitGlobal(Json{{"name", "plugin_event"}, {"content", Json{{"t", "MsgBox"}, {"c", box}}.dump()}}.dump());
    EXPECT_TRUE(pumpUntil([&] { return labelShows(root, QStringLiteral("Shallow box")); }));
    // Asked only now, because the shallow box was sent later and is already showing, so the deep
    // one has had its turn.
    EXPECT_FALSE(labelShows(root, QStringLiteral("Deep box")));
}

// The core passes what a plug-in wrote on as the members of its events, so an event may
// itself be nested far past anything an event needs: a "native_ui" request on the main
// window's global stream, a plug-in event on a session's stream. Each is refused at its
// reading with its log line, and the window takes the next ones as before.
TEST(PluginWindow, EventsNestedTooDeepAreRefusedAndTheWindowGoesOn) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    {
        // Each block owns its harness, so the main window is torn down before the remote window
        // starts.
        StartupHarness harness;
        startWith(Json::array());
        QWidget *root = harness.start({}).root;
        ASSERT_NE(root, nullptr);
        DependencyRegistry &registry = harness.context()->registry;
        // Here the depth lies in the event's own members, not in a string inside it, so the event
        // fails at its first decode. Its other members are those of a registration: if it passed,
        // an entry "Deep" would appear.
        core::control::emitGlobal(R"({"name":"native_ui","action":"register_ui_entry","on_tap_cb":1,"title":"Deep","extra":)" +
                                  deep + "}");
        ASSERT_TRUE(pumpUntil([&] { return harness.log().has(QStringLiteral(" is nested deeper than 64 levels")); }));
        core::control::emitNativeUi({{"action", "register_ui_entry"}, {"title", "After"}});
        // One entry, named "After", proves both halves: the deep request registered nothing and
        // the next one was taken.
        ASSERT_TRUE(pumpUntil([&] { return PluginUiManager::instance(registry).entries().size() == 1; }));
        EXPECT_EQ(PluginUiManager::instance(registry).entries().front().first, QStringLiteral("After"));
    }
    {
        StartupHarness harness;
        startWith(Json::array());
        const StartedWindow started = harness.start({"multi_window", "2", R"({"type":1,"id":"123456789"})"});
        ASSERT_NE(started.root, nullptr);
        // The lookup goes by object name alone, and the cast then gives null if the widget found
        // is of another type.
        auto *screen = dynamic_cast<RemoteTabPage *>(started.root->findChild<QWidget *>("DesktopRemoteScreen"));
        ASSERT_NE(screen, nullptr);
        RemotePage *page = screen->pageOf(kPeer);
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return page->ffi().ffiModel().peerInfo().isSet.value(); }));
        DependencyRegistry &registry = harness.context()->registry;
        const std::string session = page->ffi().sessionId().toString(QUuid::WithoutBraces).toStdString();
        // A stream item is an array whose second member is the event as text. The deep part stays
        // inside that string, so the array itself can be dumped without trouble.
        core::control::emitSession(
            session, Json::array({0, R"({"name":"plugin_reload","id":"p3","location":")" + kLocationSettings.toStdString() +
                                         R"(","ui":"[]","extra":)" + deep + "}"}));
        ASSERT_TRUE(pumpUntil([&] { return harness.log().has(QStringLiteral("json.decode fail1(): nested deeper than 64 levels, ")); }));
        core::control::emitSession(session,
                                   Json::array({0, reloadEvent("p3", kLocationSettings, Json::array({element("Button", "k1", "After")})).dump()}));
        ASSERT_TRUE(pumpUntil([&] { return itemKeys(getPluginModel(registry, QStringLiteral("p3"))) == QStringList{"k1:After"}; }));
    }
}

TEST(PluginWindow, ARemoteWindowsDisplayMenuCarriesThePluginsItems) {
    StartupHarness harness;
    // A name outside ASCII, so that the press can show how the payload is encoded. The item comes
    // under "remote", the target for a remote window, and at the toolbar's display location.
    const Json korean = plugin("p2", "한글", {{"remote", Json::array({reloadEvent("p2", kLocationToolbarDisplay, Json::array({element("Button", "b1", "Plug-in action")}))})}});
    startWith(Json::array({korean}));
    const StartedWindow started = harness.start({"multi_window", "2", R"({"type":1,"id":"123456789"})"});
    ASSERT_NE(started.root, nullptr);
    auto *screen = dynamic_cast<RemoteTabPage *>(started.root->findChild<QWidget *>("DesktopRemoteScreen"));
    ASSERT_NE(screen, nullptr);
    RemotePage *page = screen->pageOf(kPeer);
    ASSERT_NE(page, nullptr);
    auto *bar = page->findChild<RemoteToolbar *>(QStringLiteral("RemoteToolbar"));
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return page->ffi().ffiModel().peerInfo().isSet.value() && page->toolbarState().initialised.value(); }));
    ASSERT_TRUE(pumpUntil([&] { return getLocationModel(harness.context()->registry) != nullptr; }));
    // This window's plug-in list comes from the core's events.
    core::control::emitGlobal(Json{{"name", "plugin_manager"}, {"plugin_list", Json::array({korean}).dump()}}.dump());
    ASSERT_TRUE(pumpUntil([&] { return PluginManager::instance(harness.context()->registry).getPlugin(QStringLiteral("p2")) != nullptr; }));
    ToolbarButton *display = bar->button(QStringLiteral("Display Settings"));
    ASSERT_NE(display, nullptr);
    // The menu is filled by a task, so its actions are read only once the rebuild has ended.
    await(display->menu()->rebuild());
    QAction *action = nullptr;
    for (QAction *a : display->menu()->actions())
        if (a->text() == QStringLiteral("Plug-in action")) action = a;
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action, display->menu()->actions().back()) << "the plug-ins' entries come last";
    const std::size_t before = core::control::journal().size();
    action->trigger();
    ASSERT_TRUE(pumpUntil([&] { return journalCalls("plugin_event", before).size() == 1; }));
    const Json sent = journalCalls("plugin_event", before).front().args;
    EXPECT_EQ(sent[0], "p2");
    EXPECT_EQ(sent[1], kPeer.toStdString());
    EXPECT_EQ(sent[2].get<std::vector<uint8_t>>(),
              utf8(QStringLiteral(R"({"id":"p2","name":"한글","location":"client|remote|toolbar|display","key":"b1","value":"","action":""})")));
}

}  // namespace
