#include "service/src/ipc/sync_config.h"

#include <set>
#include <string_view>

namespace ipc {
namespace {

// Our tree keeps a repeated member where nlohmann's own would silently keep one.
Result<void> refuse_repeated_members(const Json &object, std::string_view record) {
    std::set<std::string_view> seen;
    for (const auto &[name, member] : object.items())
        if (!seen.insert(name).second)
            return std::unexpected(Error{fmt::format("{}: member \"{}\" given twice", record, name.substr(0, 64))});
    return {};
}

// The configuration library reads plain nlohmann values; a repeated map key keeps its
// last value there too.
nlohmann::json plain_json(const Json &value) {
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto &[name, member] : value.items()) out[name] = plain_json(member);
        return out;
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const Json &element : value) out.push_back(plain_json(element));
        return out;
    }
    return nlohmann::json(value);
}

Error config_error(const zub_common::Error &error) { return Error{error.message}; }

}  // namespace

Json write_json(const HostConfig &config) {
    Json out = write_record(config);
    if (config.id.empty()) out.erase("id");
    return out;
}

Result<HostConfig> read_host_config(const Json &value) {
    // No member holds a nested enumeration, so content held before its tag reads the same.
    auto config = value.is_array() ? read_record_array<HostConfig>(value, false) : read_record<HostConfig>(value, false);
    if (!config) return std::unexpected(config.error().wrap("Config"));
    return config;
}

Json json_write_socks5_server(const Socks5Server &server) { return zub_common::socks5_server_to_json(server); }

Result<Socks5Server> json_parse_socks5_server(const Json &value) {
    if (value.is_object())
        if (auto once = refuse_repeated_members(value, "Socks5Server"); !once) return std::unexpected(once.error());
    auto server = zub_common::socks5_server_from_json(plain_json(value));
    if (!server) return std::unexpected(config_error(server.error()));
    return std::move(*server);
}

Json write_json(const Config2 &config) { return zub_common::config2_to_json(config); }

Result<Config2> read_config2(const Json &value) {
    if (value.is_object()) {
        if (auto once = refuse_repeated_members(value, "Config2"); !once) return std::unexpected(once.error());
        if (const auto socks = value.find("socks"); socks != value.end() && socks->is_object())
            if (auto once = refuse_repeated_members(*socks, "Socks5Server"); !once) return std::unexpected(once.error());
        if (const auto users = value.find("remote_users"); users != value.end() && users->is_array())
            for (const Json &user : *users)
                if (user.is_object())
                    if (auto once = refuse_repeated_members(user, "RemoteUser"); !once)
                        return std::unexpected(once.error());
    }
    auto config = zub_common::config2_from_json(plain_json(value));
    if (!config) return std::unexpected(config_error(config.error()));
    return std::move(*config);
}

Json sync_config_to_json(const SyncConfigPayload &payload) {
    return Json::array({write_json(payload.config), write_json(payload.config2)});
}

Result<SyncConfigPayload> sync_config_from_buffered(const Json &value) {
    auto pair = Codec<std::pair<HostConfig, Config2>>::read(value, false);
    if (!pair) return std::unexpected(pair.error());
    return SyncConfigPayload{std::move(pair->first), std::move(pair->second)};
}

}  // namespace ipc
