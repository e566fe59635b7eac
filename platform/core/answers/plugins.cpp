// Plug-ins: the scenario's records ("plugins") are what the core offers. A record is the
// form App reads ("source", "meta", "installed_version", ...) with members of the
// stand-in's own: "enabled" (the state before any plugin_enable; false when absent),
// "install_messages" and "uninstall_messages" (what an install or uninstall reports, in
// order; ["finished"] and [""] when absent). Nothing is downloaded or run: an install or
// uninstall only posts its messages as "plugin_manager" events on the global streams and,
// when its last message completes it, keeps the new state under "plugins" in the state
// file, beside the enabled flags.
#include <fmt/format.h>

#include "platform/core/answers/kit.h"
#include "platform/core/calls.h"

namespace core::answers {
namespace {

constexpr const char *kStateKey = "plugins";


// What the state file keeps of a plug-in; null when nothing yet.
json keptOf(const json &state, const std::string &id) {
    const json plugins = state.value(kStateKey, json::object());
    return plugins.is_object() ? plugins.value(id, json()) : json();
}

std::string installedVersion(const json &state, const json &record) {
    const std::string id = record["meta"].value("id", "");
    const json kept = keptOf(state, id);
    if (kept.is_object() && kept.contains("installed_version") && kept["installed_version"].is_string())
        return kept["installed_version"].get<std::string>();
    const json offered = record.value("installed_version", json());
    return offered.is_string() ? offered.get<std::string>() : std::string();
}

// The list as App reads it: only the record's own members, with the state's install.
json pluginList(const json &state) {
    json list = json::array();
    for (const json &record : scenarioPlugins()) {
        json entry = json::object();
        for (const char *member : {"source", "meta", "invalid_reason"})
            if (record.contains(member)) entry[member] = record[member];
        if (record.contains("meta") && record["meta"].is_object()) entry["installed_version"] = installedVersion(state, record);
        list.push_back(std::move(entry));
    }
    return list;
}

void emitManagerEvent(const std::string &id, const char *member, const std::string &message) {
    control::emitGlobal(json{{"name", "plugin_manager"}, {"id", id}, {member, message}}.dump());
}

json messagesOf(const json &record, const char *member, const char *fallback) {
    const json messages = record.value(member, json());
    return messages.is_array() && !messages.empty() ? messages : json::array({fallback});
}

Reply keep(StandIn &c, const std::string &id, const char *member, json v) {
    return writeState(c, [&](json &state) { objectAt(state, {kStateKey, id})[member] = std::move(v); });
}

Reply install(StandIn &c, const CallArgs &a) {
    const std::string id = a.text("id");
    const bool add = a["b"] == true;
    const char *member = add ? "plugin_install" : "plugin_uninstall";
    const auto record = pluginRecord(id);
    if (!record) {
        emitManagerEvent(id, member, fmt::format("no plug-in {}", id));
        return nothing();
    }
    const json messages = messagesOf(*record, add ? "install_messages" : "uninstall_messages", add ? "finished" : "");
    const json &last = messages.back();
    const bool done = add ? last == "finished" || last == "" : last == "";
    if (done)
        if (Reply kept = keep(c, id, "installed_version", add ? (*record)["meta"].value("version", "") : "");
            kept.kind == Reply::Kind::Error)
            return kept;
    for (const json &message : messages) emitManagerEvent(id, member, message.is_string() ? message.get<std::string>() : message.dump());
    return nothing();
}

}  // namespace

std::optional<json> pluginRecord(const std::string &id) {
    for (const json &record : scenarioPlugins())
        if (record.contains("meta") && record["meta"].is_object() && record["meta"].value("id", json()) == id) return record;
    return std::nullopt;
}

void addPlugins(Table &t) {
    t.emplace("plugin_feature_is_enabled", [](StandIn &, const CallArgs &) { return value(!scenarioPlugins().empty()); });
    t.emplace("plugin_list_reload", [](StandIn &c, const CallArgs &) {
        control::emitGlobal(json{{"name", "plugin_manager"}, {"plugin_list", pluginList(readState(c)).dump()}}.dump());
        return nothing();
    });
    t.emplace("plugin_install", install);
    t.emplace("plugin_is_enabled", [](StandIn &c, const CallArgs &a) {
        const std::string id = a.text("id");
        const json kept = keptOf(readState(c), id);
        if (kept.is_object() && kept.contains("enabled") && kept["enabled"].is_boolean()) return value(kept["enabled"]);
        const auto record = pluginRecord(id);
        return value(record && record->value("enabled", json()) == true);
    });
    t.emplace("plugin_enable", [](StandIn &c, const CallArgs &a) {
        return keep(c, a.text("id"), "enabled", a["v"] == true);
    });
}

}  // namespace core::answers
