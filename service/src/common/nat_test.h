// The NAT-type test: two connections from one local port to the ID server's port and
// its neighbour, and whether the server saw the same source port on both. One test at a
// time per process, each on a detached thread with private single-threaded runtimes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "service/src/common/probe_settings.h"

namespace rizarureved::common {

namespace asio = boost::asio;
using zub_common::Result;

// The proxy settings as the IPC endpoint of the empty postfix holds them.
struct ProxyAnswer {
    std::optional<Socks5Server> socks;
    std::string allow_websocket;
};

// Asks that endpoint for its proxy settings within ms_timeout. nullopt for no socket, a
// socket whose owner or peer fails the IPC server's checks, no answer in time, or any
// answer but SocksWs with content.
using ProxySettingsQuery = std::function<asio::awaitable<std::optional<ProxyAnswer>>(std::uint64_t ms_timeout)>;

inline constexpr std::uint64_t kNatProbeTimeoutMs = 18000;
inline constexpr std::uint64_t kProxyQueryTimeoutMs = 1000;
// Attempts without an answer before the test gives up (about 13 minutes of waits).
inline constexpr int kMaxNatAttempts = 10;

struct NatTest {
    ProbeSettings &settings;
    std::atomic<bool> &running;         // set while a test runs; later starts return at once
    ProxySettingsQuery ask_proxy_settings;  // may be empty: the local settings stand
    std::function<void(std::chrono::seconds)> sleep;  // the wait between attempts
};

// The thread body: runs one test to its end unless another one is running.
void test_nat_type(NatTest test);

// One attempt: true when a type was found and stored, false without an answer, an
// error when a connection or a send failed.
asio::awaitable<Result<bool>> probe_nat_type(ProbeSettings &settings);

// Takes over the proxy settings that the IPC endpoint holds, when it answers.
asio::awaitable<ProxyAnswer> query_proxy_settings(ProbeSettings &settings, const ProxySettingsQuery &ask,
                                                  std::uint64_t ms_timeout);

// True when neither a proxy nor WebSockets stand between the service and the network.
bool direct_udp_possible(const ProbeSettings &settings);

// A duration as the log prints it: 1.204518s, 850.2ms, 12µs.
std::string format_elapsed(std::chrono::nanoseconds elapsed);

}  // namespace rizarureved::common
