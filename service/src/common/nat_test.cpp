/*
 * Finds out whether connections to two server ports show the same source port there, and stores
 * the verdict as a NAT type. test_nat_type is the entry: it claims the running flag, takes over
 * proxy settings, settles the proxied case without probing, and otherwise repeats probe_nat_type
 * with growing waits. Coroutines run through run_on_private_runtime, which blocks the calling
 * thread. Steps hand results on through ProbeSettings, so the proxy query must come before the
 * transport is read.
 */
#include "service/src/common/nat_test.h"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "service/libs/zub_common/src/address.h"
#include "service/libs/zub_common/src/log.h"

namespace rizarureved::common {
namespace {

using zub_common::Error;
using zub_common::NatType;
constexpr std::uint64_t kMaxBackoffSeconds = 300;

constexpr std::string_view kLog = "rizarureved::common";

// Clears the running flag however the test ends.
struct RunningGuard {
    std::atomic<bool> &running;
    // The release store pairs with the acquire exchange in test_nat_type, so the next test sees
    // what this one wrote.
    ~RunningGuard() { running.store(false, std::memory_order_release); }
};

// Runs one task to its end on a runtime of its own, dropped afterwards.
template <class T>
T run_on_private_runtime(asio::awaitable<T> task) {
    asio::io_context io(1);
    std::optional<T> result;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
        // After an exception, value is merely default-constructed and must not be stored; result
        // stays empty and the caller gets an Error instead. T therefore has to be a Result type.
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception &e) {
                zub_common::log_error(kLog, "test nat: {}", e.what());
            } catch (...) {
                zub_common::log_error(kLog, "test nat: unknown failure");
            }
            return;
        }
        result = std::move(value);
    });
    io.run();
    if (!result) return T(std::unexpected(Error{"the probe ended without a result"}));
    return std::move(*result);
}

// The update replaces the stored list only when every entry is an address.
void take_server_update(ProbeSettings &settings, const zub_common::ServerListUpdate &update) {
    const auto &servers = update.servers();
    // all_of is true for an empty list, hence the separate check; without it an empty update would
    // replace the stored servers with nothing.
    const bool well_formed = !servers.empty() && std::ranges::all_of(servers, [](const std::string &server) {
        return zub_common::is_well_formed_server_address(server);
    });
    if (!well_formed) {
        zub_common::log_warn(kLog, "Ignored a server list of {} entries that are not all server addresses", servers.size());
        return;
    }
    settings.set_option("rendezvous-servers", fmt::format("{}", fmt::join(servers, ",")));
    // An ignored update leaves the serial untouched too, so later probes keep announcing the old
    // one.
    settings.set_serial(update.serial());
}

}  // namespace

bool direct_udp_possible(const ProbeSettings &settings) {
    const zub_common::TransportSettings transport = settings.transport();
    return !transport.socks && !transport.allow_websocket;
}

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
    struct Unit { std::int64_t size; const char *name; };
    static constexpr Unit kUnits[] = {{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "µs"}, {1, "ns"}};
    const std::int64_t ns = elapsed.count();
    for (const Unit &unit : kUnits) {
        // Picks the largest unit that fits. The 1 ns unit takes whatever is left, so zero prints
        // as 0ns.
        if (ns < unit.size && unit.size != 1) continue;
        std::string text = fmt::format("{}", ns / unit.size);
        if (const std::int64_t rest = ns % unit.size; rest != 0) {
            // Padding keeps leading zeros: 1,050,000 ns is 1 ms with rest 50000, padded to 050000
            // and stripped to 05, giving 1.05ms; unpadded it would read 1.5ms.
            std::string fraction = fmt::format("{:0{}}", rest, fmt::format("{}", unit.size).size() - 1);
            while (fraction.ends_with('0')) fraction.pop_back();
            text += "." + fraction;
        }
        return text + unit.name;
    }
    return "0ns";
}

asio::awaitable<ProxyAnswer> query_proxy_settings(ProbeSettings &settings, const ProxySettingsQuery &ask,
                                                  std::uint64_t ms_timeout) {
    if (ask) {
        if (auto answer = co_await ask(ms_timeout)) {
            // Stored before it is returned, because test_nat_type drops the return value and reads
            // the settings afterwards.
            settings.set_socks(answer->socks);
            settings.set_option("allow-websocket", answer->allow_websocket);
            co_return std::move(*answer);
        }
    }
    co_return ProxyAnswer{settings.transport().socks, settings.option("allow-websocket")};
}

asio::awaitable<Result<bool>> probe_nat_type(ProbeSettings &settings) {
    zub_common::log_info(kLog, "Testing nat ...");
    const auto start = std::chrono::steady_clock::now();
    // One snapshot serves both connections, so a change of settings midway cannot split the
    // comparison.
    const zub_common::TransportSettings transport = settings.transport();
    const std::string servers[2] = {transport.rendezvous_server, zub_common::shift_port(transport.rendezvous_server, -1)};
    // Without a second port both probes would reach the same server port and always agree.
    if (servers[1] == servers[0])
        co_return std::unexpected(Error{fmt::format("no neighbouring port to probe next to {}", servers[0])});

    zub_common::RendezvousEnvelope request;
    zub_common::NatProbeRequest probe;
    // Both connections send this serial, even when the first answer brings a newer one.
    probe.set_serial(settings.serial());
    zub_common::set_nat_probe_request(request, probe);

    std::int32_t ports[2] = {0, 0};
    std::optional<zub_common::tcp::endpoint> local;
    for (int i = 0; i < 2; ++i) {
        // local is empty in the first round and then holds that connection's address and port.
        // Comparing the two answers means something only when both connections leave from the same
        // port.
        auto connected = co_await zub_common::connect_tcp_local(servers[i], local, kNatProbeTimeoutMs, transport);
        if (!connected) co_return std::unexpected(connected.error());
        if (i == 0) {
            local = connected->local_addr();
            settings.set_option("local-ip-addr", local->address().to_string());
        }
        zub_common::TransportStream stream(std::move(*connected));
        auto sent = co_await zub_common::send_envelope(stream, request);
        if (!sent) co_return std::unexpected(sent.error());
        const auto answer = co_await zub_common::next_message_timeout(stream, std::nullopt);
        if (!answer) break;  // no answer: the other server is not asked
        // A message of another kind leaves this port at 0, which makes the attempt return false
        // below.
        if (answer->has_nat_probe_response()) {
            const zub_common::NatProbeResponse &response = answer->nat_probe_response();
            zub_common::log_debug(kLog, "Got nat response from {}: port={}", servers[i], response.port());
            ports[i] = response.port();
            if (response.has_server_update()) take_server_update(settings, response.server_update());
        }
    }
    if (ports[0] <= 0 || ports[1] <= 0) co_return false;
    // Seen ports 50000 and 50000 give ASYMMETRIC, 50000 and 50001 give SYMMETRIC.
    const NatType nat = ports[0] == ports[1] ? zub_common::rendezvous::ASYMMETRIC : zub_common::rendezvous::SYMMETRIC;
    settings.set_nat_type(nat);
    zub_common::log_info(kLog, "Tested nat type: {} in {}", zub_common::nat_type_name(nat),
                format_elapsed(std::chrono::steady_clock::now() - start));
    co_return true;
}

void test_nat_type(NatTest test) {
    if (test.running.exchange(true, std::memory_order_acquire)) return;
    // Made only after the flag was won; made earlier, a start that is turned away would clear the
    // flag of the running test.
    RunningGuard guard{test.running};

    // What matters of the answer is what it stores.
    (void)run_on_private_runtime(
        [](ProbeSettings &settings, ProxySettingsQuery ask) -> asio::awaitable<Result<ProxyAnswer>> {
            co_return co_await query_proxy_settings(settings, ask, kProxyQueryTimeoutMs);
        }(test.settings, test.ask_proxy_settings));
    if (!direct_udp_possible(test.settings)) {
        test.settings.set_nat_type(zub_common::rendezvous::SYMMETRIC);
        return;
    }

    std::uint64_t backoff = 0;
    for (int attempt = 1;; ++attempt) {
        const Result<bool> found = run_on_private_runtime(probe_nat_type(test.settings));
        if (!found) zub_common::log_error(kLog, "test nat: {}", found.error().message);
        if (found && *found) return;
        // Any non-zero type ends the retries, including one stored before this test began.
        if (test.settings.nat_type() != 0) return;  // stored by someone else meanwhile
        // Checked ahead of the sleep, so the last failure is not followed by a wait.
        if (attempt == kMaxNatAttempts) {
            zub_common::log_warn(kLog, "test nat: no answer after {} attempts, giving up", attempt);
            return;
        }
        // The waits run 1, 3, 7, 15, 31, 63, 127, 255 and then 300 seconds, where 511 is capped:
        // 802 seconds over nine waits.
        backoff = std::min(2 * backoff + 1, kMaxBackoffSeconds);
        test.sleep(std::chrono::seconds(backoff));
    }
}

}  // namespace rizarureved::common
