// What a plug-in sends the window: a "plugin_reload" (its item descriptions for a
// location), a "plugin_option" (a value an item shows) and a "plugin_event" (a message box
// among other kinds), into the window's plug-in models and the session's message-box reader
// as the window's start-up wires them, and a "native_ui" request into the window's handler. The first byte picks the form: the description text
// alone (wrapped in a reload at one of the two locations), a plug-in message's content alone,
// or a whole event text. A refused event leaves every model as it was; an accepted one
// changes only the plug-in and location it names, adds no more items than it describes,
// and reads the same the second time.
#include <QString>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/plugin/desc_ui.h"
#include "app/plugin/event.h"
#include "app/plugin/model.h"
#include "app/plugin/native_ui.h"
#include "app/plugin/ui_manager.h"
#include "app/utils/json_depth.h"
#include "fuzz/app_support.h"
#include "fuzz/session_bench.h"
#include "fuzz/targets.h"

namespace harbinet_fuzz {
namespace {

using Json = nlohmann::ordered_json;

enum class Form { description, message, event, count };

const QString kLocations[] = {kLocationSettings, kLocationToolbarDisplay};
const QString kPlugins[] = {QStringLiteral("p1"), QStringLiteral("p2")};
const QString kOptionKeys[] = {QStringLiteral("k1"), QStringLiteral("k2")};
const QString kPeer = QStringLiteral("123");

// Each location's plug-ins with their items as "kind:key:text", in order.
using Snapshot = std::map<std::pair<QString, QString>, std::vector<QString>>;

Snapshot snapshot(DependencyRegistry &registry) {
    Snapshot out;
    for (const QString &location : kLocations) {
        const auto model = PluginUiModels::of(registry).location(location);
        if (!model) continue;
        for (const auto &[id, plugin] : model->plugins()) {
            auto &items = out[{location, id}];
            for (const auto &item : plugin->items())
                items.push_back((dynamic_cast<const UiButton *>(item.get()) ? QStringLiteral("Button:") : QStringLiteral("Checkbox:")) +
                                item->key + QLatin1Char(':') + item->text);
        }
    }
    return out;
}

// The option models an item showed, by their keys, with their values.
using Options = std::map<QString, std::optional<QString>>;

Options options(DependencyRegistry &registry) {
    Options out;
    for (const QString &location : kLocations)
        for (const QString &id : kPlugins)
            for (const QString &peer : {QString(), kPeer})
                for (const QString &key : kOptionKeys)
                    out[OptionModel::key(location, id, peer, key)] = getOptionModel(registry, location, id, peer, key)->value();
    return out;
}

// The models as a window holds them after two plug-ins described items at both places.
void hold(DependencyRegistry &registry) {
    for (const QString &location : kLocations)
        for (const QString &id : kPlugins) {
            const Json ui = Json::array({{{"t", "Button"}, {"c", {{"key", "k1"}, {"text", "held"}}}},
                                         {{"t", "Checkbox"}, {"c", {{"key", "k2"}, {"text", "held"}}}}});
            handleReloading(registry, {{"name", "plugin_reload"}, {"id", id.toStdString()}, {"location", location.toStdString()},
                                       {"ui", ui.dump()}});
        }
    options(registry);
}

std::optional<QString> text_member(const Json &event, const char *name) {
    const auto it = event.find(name);
    if (it == event.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

void reload(DependencyRegistry &registry, const Json &event) {
    const Snapshot before = snapshot(registry);
    handleReloading(registry, event);
    const Snapshot after = snapshot(registry);
    if (after == before) return;
    const auto location = text_member(event, "location");
    const auto id = text_member(event, "id");
    fuzz_check(location && id, "only a reload with an id and a location changes the models");
    const std::pair<QString, QString> named{*location, *id};
    for (const auto &[place, items] : before) fuzz_check(after.contains(place), "a reload removes no plug-in");
    for (const auto &[place, items] : after)
        if (place != named) {
            const auto held = before.find(place);
            fuzz_check(held != before.end() && held->second == items, "a reload changes only the plug-in and location it names");
        }
    const auto ui = text_member(event, "ui");
    fuzz_check(ui.has_value(), "a reload without a description text changes nothing");
    const auto elements = Json::parse(ui->toStdString(), nullptr, false);
    fuzz_check(elements.is_array(), "a description that is not an array changes nothing");
    const auto held = before.find(named);
    const std::size_t had = held == before.end() ? 0 : held->second.size();
    const std::size_t has = after.at(named).size();
    fuzz_check(has >= had, "a reload removes no item");
    fuzz_check(has - had <= elements.size(), "a reload adds no more items than it describes");
    handleReloading(registry, event);
    fuzz_check(snapshot(registry) == after, "a reload read again changes nothing more");
}

void option(DependencyRegistry &registry, const Json &event) {
    const Options before = options(registry);
    const auto set = handleOption(registry, event);
    const Options after = options(registry);
    if (!set) {
        fuzz_check(after == before, "a refused option changes no value");
        return;
    }
    std::size_t changed = 0;
    for (const auto &[key, value] : after)
        if (value != before.at(key)) {
            ++changed;
            fuzz_check(value == text_member(event, "value"), "an option takes the value sent");
        }
    fuzz_check(changed <= 1, "an option sets no more than the one it names");
}

void message(const Json &event) {
    std::unique_ptr<SessionBench> session;
    int boxes = 0;
    const auto shown = handlePluginEvent(event, [&](Json box) {
        ++boxes;
        fuzz_check(box.is_object(), "a plug-in's message box is an object");
        // The window's reader of message boxes, on the session that carried the event.
        if (!session) session = std::make_unique<SessionBench>(DesktopType::remote);
        auto read = session->bundle().ffiModel().handleMsgBox(std::move(box), session->bundle().sessionId(), SessionBench::kPeer);
        Q_UNUSED(read);
        session->settle();
    });
    fuzz_check(boxes <= 1, "a plug-in message shows at most one box");
    if (!shown) fuzz_check(boxes == 0, "a refused plug-in message shows no box");
}

void native_ui(DependencyRegistry &registry, const Json &event) {
    const std::size_t before = PluginUiManager::instance(registry).entries().size();
    const auto taken = NativeUiHandler::instance(registry).onEvent(event);
    const std::size_t after = PluginUiManager::instance(registry).entries().size();
    fuzz_check(after <= before + 1, "a native UI request adds at most one home-page entry");
    if (!taken || !*taken) fuzz_check(after == before, "a refused or untaken native UI request adds no entry");
}

void plugin_event(DependencyRegistry &registry, const Json &event) {
    const auto name = text_member(event, "name");
    if (!name || *name == QLatin1String("plugin_reload")) reload(registry, event);
    if (!name || *name == QLatin1String("plugin_option")) option(registry, event);
    if (!name || *name == QLatin1String("plugin_event")) message(event);
    if (!name || *name == QLatin1String("native_ui")) native_ui(registry, event);
}

}  // namespace

int plugin_descriptions(const std::uint8_t *data, std::size_t size) {
    qt_application();
    InputReader in(data, size);
    const std::uint8_t choice = in.byte();
    const auto form = static_cast<Form>(choice % static_cast<int>(Form::count));
    const std::string text(in.rest());
    DependencyRegistry registry;
    hold(registry);
    switch (form) {
    case Form::description: {
        const QString location = kLocations[(choice >> 2) & 1];
        const QString id = kPlugins[(choice >> 3) & 1];
        reload(registry, {{"name", "plugin_reload"}, {"id", id.toStdString()}, {"location", location.toStdString()}, {"ui", text}});
        break;
    }
    case Form::message: message({{"name", "plugin_event"}, {"content", text}}); break;
    case Form::event: {
        // The window's stream reads the event's text, with the bound, before any handler sees it.
        const auto parsed = parseBoundedJson(text);
        if (parsed && parsed->is_object()) plugin_event(registry, *parsed);
        break;
    }
    case Form::count: break;
    }
    return 0;
}

}  // namespace harbinet_fuzz
