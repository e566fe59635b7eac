#include "service/src/ipc/sync_config.h"

#include <set>
#include <string_view>
#include <unordered_map>

namespace ipc {
namespace {

Error config_error(const zub_common::Error &error) { return Error{error.message}; }

Result<void> refuse_repeated_members(const Json &object, std::string_view record) {
    std::set<std::string_view> seen;
    for (const auto &[name, member] : object.items())
        if (!seen.insert(name).second)
            return std::unexpected(Error{fmt::format("{}: member \"{}\" given twice", record, name.substr(0, 64))});
    return {};
}

// The configuration library's reader keeps the first of a repeated option key and does
// not look for repeats inside a remote user; the message rules want the last key and no
// repeated member anywhere.
Result<Json> settings_as_the_message_reads_them(const Json &value) {
    if (!value.is_object()) return value;
    Json settings = value;
    if (const auto users = value.find("remote_users"); users != value.end() && users->is_array())
        for (const Json &user : *users)
            if (user.is_object())
                if (auto once = refuse_repeated_members(user, "RemoteUser"); !once)
                    return std::unexpected(once.error());
    if (const auto options = settings.find("options"); options != settings.end() && options->is_object()) {
        // Indexed through a hash map: the ordered object's own lookups are linear, so a push
        // of many options would cost the square of their number.
        // Indexed as the vector it is: the object's own operator[] looks names up.
        const auto &members = static_cast<const Json::object_t::Container &>(options->get_ref<const Json::object_t &>());
        std::unordered_map<std::string_view, std::size_t> last_at;
        last_at.reserve(members.size());
        for (std::size_t i = 0; i < members.size(); ++i) last_at.insert_or_assign(members[i].first, i);
        Json last = Json::object();
        auto &kept = last.get_ref<Json::object_t &>();
        kept.reserve(last_at.size());
        for (std::size_t i = 0; i < members.size(); ++i)
            if (last_at.at(members[i].first) == i) kept.emplace_back(members[i].first, members[i].second);
        *options = std::move(last);
    }
    return settings;
}

}  // namespace

Json sync_config_to_json(const SyncConfigPayload &payload) {
    return Json::array({zub_common::config_to_json(payload.config), zub_common::config2_to_json(payload.config2)});
}

Result<SyncConfigPayload> sync_config_from_buffered(const Json &value) {
    if (!value.is_array() || value.size() != 2)
        return std::unexpected(Error{"expected the array [Config, Config2]"});
    auto config = zub_common::config_from_json(value[0]);
    if (!config) return std::unexpected(config_error(config.error()));
    auto config2 = read_config2(value[1]);
    if (!config2) return std::unexpected(config2.error());
    return SyncConfigPayload{std::move(*config), std::move(*config2)};
}

Json json_write_socks5_server(const Socks5Server &server) { return zub_common::socks5_server_to_json(server); }

Result<Socks5Server> json_parse_socks5_server(const Json &value) {
    auto server = zub_common::socks5_server_from_json(value);
    if (!server) return std::unexpected(config_error(server.error()));
    return std::move(*server);
}

Result<Config2> read_config2(const Json &value) {
    auto settings = settings_as_the_message_reads_them(value);
    if (!settings) return std::unexpected(settings.error());
    auto config = zub_common::config2_from_json(*settings);
    if (!config) return std::unexpected(config_error(config.error()));
    return std::move(*config);
}

}  // namespace ipc
