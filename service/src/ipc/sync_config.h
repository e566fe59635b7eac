// The configuration records as they cross in configuration synchronisation and in the
// proxy messages: the host identity, the service settings and the SOCKS proxy. Their
// JSON forms belong to the configuration library; these let a message carry them.
// Pure functions; any thread.
#pragma once

#include "service/libs/zub_common/src/config_records.h"
#include "service/src/ipc/value_codec.h"

namespace ipc {

using zub_common::Config2;
using zub_common::RemoteUser;
using zub_common::Socks5Server;

// The content of a synchronisation message: [host identity, service settings].
struct SyncConfigPayload {
    zub_common::Config config;
    Config2 config2;
    bool operator==(const SyncConfigPayload &) const = default;
};

Json sync_config_to_json(const SyncConfigPayload &payload);
// Reads the pair member by member, members in any order; a member given twice fails, a
// missing one keeps the record's default.
Result<SyncConfigPayload> sync_config_from_buffered(const Json &value);

Json json_write_socks5_server(const Socks5Server &server);
Result<Socks5Server> json_parse_socks5_server(const Json &value);
// The service settings; a repeated option key keeps its last value, as in every map a
// message carries.
Result<Config2> read_config2(const Json &value);

template <>
struct Codec<SyncConfigPayload> {
    static Json write(const SyncConfigPayload &payload) { return sync_config_to_json(payload); }
    static Result<SyncConfigPayload> read(const Json &value, bool) { return sync_config_from_buffered(value); }
};
template <>
struct Codec<Socks5Server> {
    static Json write(const Socks5Server &server) { return json_write_socks5_server(server); }
    static Result<Socks5Server> read(const Json &value, bool) { return json_parse_socks5_server(value); }
};

}  // namespace ipc
