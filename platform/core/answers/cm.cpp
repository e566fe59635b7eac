// The connection manager: every cm_ operation over the one client list of the scripted
// visitors (platform/core/visitors.h). Every call is in the journal as any other.
#include <fmt/format.h>

#include "platform/core/answers/kit.h"
#include "platform/core/visitors.h"

namespace core::answers {
namespace {

int idOf(const CallArgs &a, const char *name) {
    const json &v = a[name];
    return v.is_number_integer() ? v.get<int>() : 0;
}

bool flagOf(const CallArgs &a, const char *name) { return a[name] == true; }

}  // namespace

void addConnectionManager(Table &t) {
    t.emplace("cm_get_clients_state", [](StandIn &, const CallArgs &) {
        Visitors &visitors = Visitors::instance();
        const std::string clients = visitors.clients().dump();
        visitors.listened();
        return value(clients);
    });
    t.emplace("cm_get_clients_length", [](StandIn &, const CallArgs &) { return value(Visitors::instance().count()); });
    // Nothing when the window lists as many connections as the core, else a text saying so.
    // Before the page has asked for its clients it has nothing to catch up on: what it was
    // not told of still waits for it.
    t.emplace("cm_check_clients_length", [](StandIn &, const CallArgs &a) {
        if (Visitors::instance().holding()) return value(nullptr);
        const json &length = a["length"];
        const std::size_t listed = Visitors::instance().count();
        if (length.is_number_unsigned() && length.get<std::size_t>() == listed) return value(nullptr);
        return value(fmt::format("the core lists {} connections", listed));
    });
    t.emplace("cm_get_click_time", [](StandIn &, const CallArgs &) { return value(Visitors::instance().clickTime()); });
    t.emplace("cm_check_click_time", [](StandIn &, const CallArgs &) { return nothing(); });
    t.emplace("cm_login_res", [](StandIn &, const CallArgs &a) {
        Visitors::instance().loginResponse(idOf(a, "connId"), flagOf(a, "res"));
        return nothing();
    });
    t.emplace("cm_close_connection", [](StandIn &, const CallArgs &a) {
        Visitors::instance().close(idOf(a, "connId"));
        return nothing();
    });
    t.emplace("cm_remove_disconnected_connection", [](StandIn &, const CallArgs &a) {
        Visitors::instance().removeDisconnected(idOf(a, "connId"));
        return nothing();
    });
    t.emplace("cm_switch_permission", [](StandIn &, const CallArgs &a) {
        Visitors::instance().switchPermission(idOf(a, "connId"), a.text("name"), flagOf(a, "enabled"));
        return nothing();
    });
    t.emplace("cm_handle_incoming_voice_call", [](StandIn &, const CallArgs &a) {
        Visitors::instance().handleIncomingVoiceCall(idOf(a, "id"), flagOf(a, "accept"));
        return nothing();
    });
    t.emplace("cm_close_voice_call", [](StandIn &, const CallArgs &a) {
        Visitors::instance().closeVoiceCall(idOf(a, "id"));
        return nothing();
    });
    // This machine's service runs as the owner: nothing to elevate.
    t.emplace("cm_can_elevate", fixedFlag(false));
    t.emplace("cm_elevate_portable", [](StandIn &, const CallArgs &) { return nothing(); });
    t.emplace("cm_switch_back", [](StandIn &, const CallArgs &) { return nothing(); });
    t.emplace("cm_send_chat", [](StandIn &, const CallArgs &) { return nothing(); });
    t.emplace("cm_init", [](StandIn &, const CallArgs &) { return nothing(); });
    t.emplace("cm_get_config", [](StandIn &c, const CallArgs &a) {
        return value(a.text("name") == "hide_cm" && localOption(readState(c), "hide-cm") == "Y" ? "true" : "false");
    });
    t.emplace("get_voice_call_input_device", [](StandIn &, const CallArgs &) { return value(Visitors::instance().voiceCallInput()); });
    t.emplace("set_voice_call_input_device", [](StandIn &, const CallArgs &a) {
        Visitors::instance().setVoiceCallInput(a.text("device"));
        return nothing();
    });
}

}  // namespace core::answers
