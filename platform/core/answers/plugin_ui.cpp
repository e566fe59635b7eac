// The plug-ins' UI as the core would send it: plugin_sync_ui answers with the events the
// state's "plugin-ui" holds for the window kind it names ({"main": [event, ...], "remote":
// [...]}), and the option reads answer from its "shared-options" ({id: {key: value}}) and
// "session-options" ({id: {peer: {key: value}}}). No plug-in runs: plugin_event is only
// journalled.
#include <atomic>
#include <cstdint>

#include "platform/core/answers/kit.h"
#include "platform/core/answers/plugin_ui.h"

namespace core::answers {
namespace {

std::atomic<int> g_trapCalls{0};

// The native function form a plug-in hands App: (code, text, length, user data) -> bool.
bool nativeUiTrap(int32_t, const void *, uint64_t, void *) {
    ++g_trapCalls;
    return false;
}

json pluginUi(StandIn &c) {
    const json ui = readState(c).value("plugin-ui", json::object());
    return ui.is_object() ? ui : json::object();
}

Reply optionAt(const json &scope, std::initializer_list<std::string> path) {
    const json *at = &scope;
    for (const std::string &step : path) {
        if (!at->is_object() || !at->contains(step)) return value(nullptr);
        at = &(*at)[step];
    }
    return at->is_string() ? value(*at) : value(nullptr);
}

}  // namespace

void addPluginUi(Table &t) {
    t.emplace("plugin_sync_ui", [](StandIn &c, const CallArgs &a) {
        const json events = pluginUi(c).value(a.text("syncTo"), json::array());
        if (events.is_array())
            for (const json &event : events)
                if (event.is_object()) control::emitGlobal(event.dump());
        return nothing();
    });
    t.emplace("plugin_get_shared_option", [](StandIn &c, const CallArgs &a) {
        return optionAt(pluginUi(c).value("shared-options", json::object()), {a.text("id"), a.text("key")});
    });
    t.emplace("plugin_get_session_option", [](StandIn &c, const CallArgs &a) {
        return optionAt(pluginUi(c).value("session-options", json::object()), {a.text("id"), a.text("peer"), a.text("key")});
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
