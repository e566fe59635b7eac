/*
 * Forwards the settings interface to the static accessors of Config and Config2 and to the latency
 * functions. The object keeps no copy of a setting; its one piece of state is the pointer to the
 * TLS caches.
 */
#include "service/src/common/probe_settings.h"

#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/log.h"
#include "service/libs/zub_common/src/service_settings.h"

namespace rizarureved::common {

using zub_common::Config;
using zub_common::Config2;

// Reads the stores again on each call. A null tls_caches_, the constructor's default, is passed on
// as it is.
zub_common::TransportSettings ConfigProbeSettings::transport() const {
    return {
        .allow_websocket = zub_common::allow_websocket(),
        .rendezvous_server = Config::rendezvous_server(),
        .api_server = Config::option("api-server"),
        .socks = Config::socks(),
        .tls_caches = tls_caches_,
    };
}

std::string ConfigProbeSettings::option(const std::string &key) const { return Config::option(key); }

void ConfigProbeSettings::set_option(const std::string &key, const std::string &value) {
    Config::set_option(key, value);
}

void ConfigProbeSettings::set_socks(const std::optional<Socks5Server> &socks) {
    // The interface returns nothing here, so a failed store shows up in the log alone and the
    // caller carries on unaware.
    if (auto stored = Config::set_socks(socks); !stored)
        zub_common::log_error("rizarureved::common", "The proxy setting was not stored: {}", stored.error().message);
}

std::int32_t ConfigProbeSettings::serial() const { return Config2::current_serial(); }
void ConfigProbeSettings::set_serial(std::int32_t serial) { Config2::set_serial(serial); }
std::int32_t ConfigProbeSettings::nat_type() const { return Config2::current_nat_type(); }
void ConfigProbeSettings::set_nat_type(std::int32_t nat_type) { Config2::set_nat_type(nat_type); }
std::vector<std::string> ConfigProbeSettings::rendezvous_servers() const { return Config::rendezvous_servers(); }
// The zub_common:: prefix matters here and in update_server_latency: the bare name would find the
// method itself and recurse.
void ConfigProbeSettings::reset_online_latency() { zub_common::reset_online_latency(); }

void ConfigProbeSettings::update_server_latency(const std::string &host, std::int64_t latency) {
    zub_common::update_server_latency(host, latency);
}

}  // namespace rizarureved::common
