// The plug-ins' UI as the core would send it, from the scenario's plug-in records
// ("plugins", see plugins.cpp): a record's "ui" holds, by the window kind plugin_sync_ui
// names ("main", "remote"), the events its plug-in sends then ("plugin_reload" with "ui"
// as a text or a list, "plugin_option"; "id" is the record's when absent), and its
// "shared_options" ({key: value}) and "session_options" ({peer: {key: value}}) answer the
// option reads. No plug-in runs: plugin_event is only journalled.
#include <atomic>
#include <cstdint>

#include "platform/core/answers/kit.h"
#include "platform/core/answers/plugin_ui.h"
#include "platform/core/calls.h"

namespace core::answers {
namespace {

std::atomic<int> g_trapCalls{0};

// The native function form a plug-in hands App: (code, text, length, user data) -> bool.
bool nativeUiTrap(int32_t, const void *, uint64_t, void *) {
    ++g_trapCalls;
    return false;
}

// The text at the path of the plug-in's record; null when any step is missing.
Reply optionAt(const std::string &id, std::initializer_list<std::string> path) {
    const std::optional<json> record = pluginRecord(id);
    if (!record) return value(nullptr);
    const json *at = &*record;
    for (const std::string &step : path) {
        if (!at->is_object() || !at->contains(step)) return value(nullptr);
        at = &(*at)[step];
    }
    return at->is_string() ? value(*at) : value(nullptr);
}

void syncUi(const std::string &syncTo) {
    for (const json &record : scenarioPlugins()) {
        const json events = record.value("ui", json::object()).value(syncTo, json::array());
        if (!events.is_array()) continue;
        const json id = record.value("meta", json::object()).value("id", json());
        for (json event : events) {
            if (!event.is_object()) continue;
            if (!event.contains("id")) event["id"] = id;
            if (event.contains("ui") && event["ui"].is_array()) event["ui"] = event["ui"].dump();
            control::emitGlobal(event.dump());
        }
    }
}

}  // namespace

void addPluginUi(Table &t) {
    t.emplace("plugin_sync_ui", [](StandIn &, const CallArgs &a) {
        syncUi(a.text("syncTo"));
        return nothing();
    });
    t.emplace("plugin_get_shared_option", [](StandIn &, const CallArgs &a) {
        return optionAt(a.text("id"), {"shared_options", a.text("key")});
    });
    t.emplace("plugin_get_session_option", [](StandIn &, const CallArgs &a) {
        return optionAt(a.text("id"), {"session_options", a.text("peer"), a.text("key")});
    });
}

}  // namespace core::answers

namespace core::control {

using answers::json;

void emitNativeUi(const json &fields) {
    json event = fields.is_object() ? fields : json::object();
    event["name"] = "native_ui";
    const auto trap = static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(&answers::nativeUiTrap));
    for (const char *member : {"cb", "on_tap_cb"})
        if (!event.contains(member)) event[member] = trap;
    emitGlobal(event.dump());
}

int nativeUiTrapCalls() { return answers::g_trapCalls.load(); }

}  // namespace core::control
