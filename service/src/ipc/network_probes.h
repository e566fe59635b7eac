// The network probes that the message handler starts when the proxy settings change: the
// public IPv6 discovery and the NAT-type test, each on a detached thread of its own. The
// object keeps what the probes keep between runs (the discovery's last start, the NAT
// test's running flag) and is shared with the threads it starts, so it outlives them. The
// protected channel receives no proxy change, so in this service nothing starts them.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>

#include "service/libs/zub_common/src/config_records.h"
#include "service/libs/zub_common/src/tls.h"
#include "service/src/common/ipv6_discovery.h"

namespace ipc {

// Whether a change of the proxy settings restarts the probes: with a SOCKS proxy the flag
// alone decides, without one it must equal the WebSocket setting.
bool probes_should_restart(bool flag, const std::optional<zub_common::Socks5Server> &socks, bool allow_websocket);

class NetworkProbes : public std::enable_shared_from_this<NetworkProbes> {
public:
    // The probes' connections share `tls_caches` with the owner's other connections.
    explicit NetworkProbes(std::shared_ptr<zub_common::TlsCaches> tls_caches) : tls_caches_(std::move(tls_caches)) {}

    // Restarts the probes when `probes_should_restart` holds for the current settings.
    void restart_network_probes(bool flag);
    // Starts the discovery, then the NAT-type test, and does not wait for them.
    void spawn_network_probes();

private:
    std::shared_ptr<zub_common::TlsCaches> tls_caches_;
    rizarureved::common::DiscoveryRecord ipv6_record_;
    std::atomic<bool> nat_test_running_{false};
};

}  // namespace ipc
