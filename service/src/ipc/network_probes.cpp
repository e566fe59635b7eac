/*
 * Reads the current SOCKS and WebSocket settings to decide whether to probe, then starts both
 * probes on detached threads. Each thread captures its own shared pointer, so a `shared_ptr` must
 * already own the object when `spawn_network_probes` runs; otherwise `shared_from_this` throws.
 */
#include "service/src/ipc/network_probes.h"

#include <thread>

#include "service/libs/zub_common/src/config.h"
#include "service/src/common/nat_test.h"
#include "service/src/common/probe_settings.h"
#include "service/src/ipc/proxy_query.h"

namespace ipc {

bool probes_should_restart(bool flag, const std::optional<zub_common::Socks5Server> &socks, bool allow_websocket) {
    // Without a proxy, a false flag restarts the probes too when WebSocket is off.
    return socks ? flag : flag == allow_websocket;
}

void NetworkProbes::restart_network_probes(bool flag) {
    if (probes_should_restart(flag, zub_common::Config::socks(), zub_common::allow_websocket())) spawn_network_probes();
}

void NetworkProbes::spawn_network_probes() {
    namespace common = rizarureved::common;
    std::thread([self = shared_from_this()] {
        common::discover_public_ipv6_thread(
            {self->ipv6_record_, common::default_stun_servers(), common::Clock::now(), common::StunTiming{}});
    }).detach();
    std::thread([self = shared_from_this()] {
        common::ConfigProbeSettings settings(self->tls_caches_);
        common::test_nat_type({settings, self->nat_test_running_, ask_proxy_settings,
                               [](std::chrono::seconds wait) { std::this_thread::sleep_for(wait); }});
    }).detach();
}

}  // namespace ipc
