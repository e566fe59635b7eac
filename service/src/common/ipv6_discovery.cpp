/*
 * Looks for a public IPv6 address of this machine and writes what it finds to the log.
 * discover_public_ipv6_thread first asks the record whether a run is due, then takes the blocking
 * local look, and last drives query_stun_servers on the same io_context until the race is decided.
 * A failed local look does not hold back the queries. The queries share one StunRace without a
 * lock, which works because a single thread runs that io_context.
 */
#include "service/src/common/ipv6_discovery.h"

#include <fmt/core.h>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/libs/zub_common/src/address.h"
#include "service/libs/zub_common/src/log.h"

namespace rizarureved::common {
namespace {

namespace asio = boost::asio;
constexpr auto kRunEvery = std::chrono::seconds(60);

constexpr std::string_view kLog = "rizarureved::common";

// Brackets keep the colons of an IPv6 address apart from the one before the port, as in [::1]:80.
std::string endpoint_text(const udp::endpoint &endpoint) {
    if (endpoint.address().is_v6()) return fmt::format("[{}]:{}", endpoint.address().to_string(), endpoint.port());
    return fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

// A server entry as the resolver takes it: the host without brackets and the port text.
std::optional<std::pair<std::string, std::string>> resolver_query(std::string_view server) {
    auto parts = zub_common::split_host_port(server);
    if (!parts) return std::nullopt;
    std::string host = std::move(parts->first);
    // A literal such as [::1] loses its first and last character (5 characters, 3 kept), leaving
    // ::1 for the resolver.
    if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
    return std::pair{std::move(host), std::to_string(parts->second)};
}

Error unresolved(std::string_view server) {
    return Error{fmt::format("Failed to resolve STUN ipv6 server address: {}", server)};
}

// Takes the first IPv6 entry in the resolver's order. A host with IPv4 addresses alone gives
// nullopt, which the callers report as unresolved.
std::optional<udp::endpoint> first_ipv6(const udp::resolver::results_type &results) {
    for (const auto &entry : results)
        if (entry.endpoint().address().is_v6()) return entry.endpoint();
    return std::nullopt;
}

Result<udp::socket> bound_ipv6_socket(const asio::any_io_executor &executor) {
    udp::socket socket(executor);
    boost::system::error_code ec;
    socket.open(udp::v6(), ec);
    // Port 0 lets the system choose a free port. The bind is skipped when opening failed, so ec
    // still holds the first error.
    if (!ec) socket.bind(udp::endpoint(udp::v6(), 0), ec);
    if (ec) return std::unexpected(Error{ec.message()});
    return socket;
}

// Which source address the system would pick towards the first server; no packet leaves.
Result<udp::endpoint> local_source_address(asio::io_context &io, const std::string &server) {
    auto socket = bound_ipv6_socket(io.get_executor());
    if (!socket) return std::unexpected(socket.error());
    const auto query = resolver_query(server);
    if (!query) return std::unexpected(unresolved(server));
    udp::resolver resolver(io);
    boost::system::error_code ec;
    const auto results = resolver.resolve(query->first, query->second, ec);
    if (ec) return std::unexpected(Error{ec.message()});
    const auto target = first_ipv6(results);
    if (!target) return std::unexpected(unresolved(server));
    // Connecting a UDP socket makes the system choose a route and with it the source address.
    // Before this call local_endpoint would report the unspecified address of the bind.
    socket->connect(*target, ec);
    if (ec) return std::unexpected(Error{ec.message()});
    const udp::endpoint local = socket->local_endpoint(ec);
    if (ec) return std::unexpected(Error{ec.message()});
    return local;
}

void look_locally(asio::io_context &io, const std::vector<std::string> &servers) {
    if (servers.empty()) return;
    const auto local = local_source_address(io, servers.front());
    if (!local) {
        // Name resolution and connect can end here as well as the bind; the logged message carries
        // the cause.
        zub_common::log_warn(kLog, "Failed to bind IPv6 socket: {}", local.error().message);
        return;
    }
    // is_v6 comes first because to_v6 throws on an IPv4 address. A source address that is not
    // public ends the look without a log line.
    if (local->address().is_v6() && is_public_ipv6(local->address().to_v6()))
        zub_common::log_debug(kLog, "Found public IPv6 address locally: {}", endpoint_text(*local));
}

// The state the queries of one race share; the race ends at the first success or when
// the last query has failed.
struct StunRace {
    // With its expiry at the far end of time the timer does not fire by itself; a waiter wakes
    // through cancel. The count must match the number of coroutines spawned, or the last failure
    // would not be recognised.
    explicit StunRace(const asio::any_io_executor &executor, std::size_t queries)
        : finished(executor, asio::steady_timer::time_point::max()), remaining(queries) {}
    asio::steady_timer finished;
    std::size_t remaining;
    bool done = false;
};

}  // namespace

bool DiscoveryRecord::try_begin(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // The difference is cut to whole seconds: 59.9 s counts as 59 and is refused, 60.0 s passes. A
    // refused call leaves last_start_ alone, so frequent callers do not push the next run away.
    if (last_start_ && std::chrono::duration_cast<std::chrono::seconds>(now - *last_start_) < kRunEvery) return false;
    last_start_ = now;
    return true;
}

std::vector<std::string> default_stun_servers() {
    std::vector<std::string> servers;
    std::string_view list = RIZARUREVED_STUN_SERVERS;
    while (!list.empty()) {
        // For a:1,b:2 the first pass stores a:1 and keeps b:2; the second finds no comma, stores
        // the rest and empties the list. A trailing comma adds no entry, while two in a row give
        // an empty one.
        const std::size_t comma = list.find(',');
        servers.emplace_back(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    }
    return servers;
}

bool is_public_ipv6(const asio::ip::address_v6 &address) {
    const auto bytes = address.to_bytes();
    if (address.is_unspecified() || address.is_loopback() || bytes[0] == 0xFF) return false;
    // The mask keeps the top three bits, so first bytes 0x20 to 0x3F pass: 0x2A & 0xE0 is 0x20,
    // whereas 0xFD and 0xFE give 0xE0 and fail.
    return (bytes[0] & 0xE0) == 0x20;
}

asio::awaitable<Result<std::pair<std::string, udp::endpoint>>> stun_query(std::string server, StunTiming timing) {
    const auto executor = co_await asio::this_coro::executor;
    auto socket = bound_ipv6_socket(executor);
    if (!socket) co_return std::unexpected(socket.error());
    const auto query = resolver_query(server);
    if (!query) co_return std::unexpected(unresolved(server));
    udp::resolver resolver(executor);
    boost::system::error_code resolve_ec;
    // redirect_error puts a failed lookup into resolve_ec; otherwise it would be thrown out of the
    // coroutine instead of returned as an Error.
    const auto results = co_await resolver.async_resolve(query->first, query->second,
                                                         asio::redirect_error(asio::use_awaitable, resolve_ec));
    if (resolve_ec) co_return std::unexpected(Error{resolve_ec.message()});
    const auto target = first_ipv6(results);
    if (!target) co_return std::unexpected(unresolved(server));
    // Connected, the socket takes answers from this server only and hears of a closed port.
    boost::system::error_code ec;
    socket->connect(*target, ec);
    if (ec) co_return std::unexpected(Error{ec.message()});
    auto mapped = co_await stun_binding(*socket, timing);
    if (!mapped) co_return std::unexpected(mapped.error());
    // An IPv4 answer counts as a failed query, so the race goes on with the other servers.
    if (!mapped->address().is_v6())
        co_return std::unexpected(Error{fmt::format("STUN server returned non-IPv6 address: {}", endpoint_text(*mapped))});
    co_return std::pair{std::move(server), *mapped};
}

asio::awaitable<void> query_stun_servers(std::vector<std::string> servers, StunTiming timing) {
    if (servers.empty()) co_return;
    const auto executor = co_await asio::this_coro::executor;
    auto race = std::make_shared<StunRace>(executor, servers.size());
    for (std::string &server : servers) {
        asio::co_spawn(
            executor,
            [race, server = std::move(server), timing]() -> asio::awaitable<void> {
                auto found = co_await stun_query(server, timing);
                // Queries that finish after the decision stay silent. With three servers, two
                // failures take remaining from 3 to 1 unlogged; the third takes it to 0 and logs
                // its own error for the whole race.
                if (race->done) co_return;
                if (found) {
                    zub_common::log_debug(kLog, "Found public IPv6 address via STUN server {}: {}", found->first,
                                          endpoint_text(found->second));
                } else if (--race->remaining > 0) {
                    co_return;
                } else {
                    zub_common::log_error(kLog, "Failed to get public IPv6 address: {}", found.error().message);
                }
                // cancel wakes only a wait that has already begun, so done must record the end as
                // well, for the check ahead of the wait below.
                race->done = true;
                race->finished.cancel();
            },
            asio::detached);
    }
    boost::system::error_code ended;  // the timer is cancelled when the race ends
    if (!race->done) co_await race->finished.async_wait(asio::redirect_error(asio::use_awaitable, ended));
}

void discover_public_ipv6_thread(Ipv6Discovery discovery) {
    // The start is noted before any network work, so a run that fails still uses up its 60
    // seconds.
    if (!discovery.record.try_begin(discovery.now)) return;
    asio::io_context io(1);
    look_locally(io, discovery.stun_servers);
    // The queries that lose the race are given up with the runtime.
    asio::co_spawn(io, query_stun_servers(std::move(discovery.stun_servers), discovery.timing),
                   [&io](std::exception_ptr error) {
                       if (error) zub_common::log_error(kLog, "Failed to get public IPv6 address: the query broke off");
                       // Without the stop, run would go on until the slowest query had used up its
                       // time.
                       io.stop();
                   });
    io.run();
}

}  // namespace rizarureved::common
