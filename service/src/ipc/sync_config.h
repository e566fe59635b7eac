// The configuration records as they cross in configuration synchronisation and in the
// proxy messages: the host identity, the service settings and the SOCKS proxy, with
// one writer and one reader each. Pure functions; any thread.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "service/libs/zub_common/src/config_records.h"
#include "service/src/ipc/value_codec.h"

namespace ipc {

using zub_common::Config2;
using zub_common::RemoteUser;
using zub_common::Socks5Server;

// The host identity's members as they cross, secrets in their stored form. Every member
// may be left out by the sender and then keeps its default.
// TODO(#6): carry the configuration library's own host record once it has one.
struct HostConfig {
    std::string id;  // the device ID; left out of the JSON when empty
    std::string enc_id;
    std::string password;
    std::string salt;
    std::pair<Bytes, Bytes> key_pair;  // secret key, then public key
    bool key_confirmed = false;
    std::map<std::string, bool> keys_confirmed;
    bool operator==(const HostConfig &) const = default;
    static constexpr auto fields() {
        return std::tuple{Field{"id", &HostConfig::id, false},
                          Field{"enc_id", &HostConfig::enc_id, false},
                          Field{"password", &HostConfig::password, false},
                          Field{"salt", &HostConfig::salt, false},
                          Field{"key_pair", &HostConfig::key_pair, false},
                          Field{"key_confirmed", &HostConfig::key_confirmed, false},
                          Field{"keys_confirmed", &HostConfig::keys_confirmed, false}};
    }
};

// The content of a synchronisation message: [host identity, service settings].
struct SyncConfigPayload {
    HostConfig config;
    Config2 config2;
    bool operator==(const SyncConfigPayload &) const = default;
};

Json write_json(const HostConfig &config);
// An object, or an array of the member values in declaration order.
Result<HostConfig> read_host_config(const Json &value);

// The service settings and the proxy keep the configuration library's own readers and
// writers; these add what only the IPC text shows: a member given twice is refused.
Json json_write_socks5_server(const Socks5Server &server);
Result<Socks5Server> json_parse_socks5_server(const Json &value);
Json write_json(const Config2 &config);
Result<Config2> read_config2(const Json &value);

template <>
struct Codec<HostConfig> {
    static Json write(const HostConfig &config) { return write_json(config); }
    static Result<HostConfig> read(const Json &value, bool) { return read_host_config(value); }
};
template <>
struct Codec<Socks5Server> {
    static Json write(const Socks5Server &server) { return json_write_socks5_server(server); }
    static Result<Socks5Server> read(const Json &value, bool) { return json_parse_socks5_server(value); }
};
template <>
struct Codec<Config2> {
    static Json write(const Config2 &config) { return write_json(config); }
    static Result<Config2> read(const Json &value, bool) { return read_config2(value); }
};
// The payload as the array [host identity, service settings], read member by member.
Json sync_config_to_json(const SyncConfigPayload &payload);
Result<SyncConfigPayload> sync_config_from_buffered(const Json &value);

template <>
struct Codec<SyncConfigPayload> {
    static Json write(const SyncConfigPayload &payload) { return sync_config_to_json(payload); }
    static Result<SyncConfigPayload> read(const Json &value, bool) { return sync_config_from_buffered(value); }
};

}  // namespace ipc
