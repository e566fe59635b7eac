/*
 * Times how long a TCP connection to each candidate server takes to open and hands the results to
 * the settings. The list is read and the old results are cleared before the measuring tasks are
 * spawned; the tasks then overlap on one private event loop, and the blocking entry point returns
 * when that loop runs dry.
 */
#include "service/src/rendezvous_mediator/rendezvous_mediator.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "service/libs/zub_common/src/address.h"

namespace rizarureved::rendezvous_mediator {

asio::awaitable<void> measure_server(ProbeSettings &settings, std::string server,
                                     std::function<Clock::time_point()> now) {
    const Clock::time_point start = now();
    // Stays in place when the connection fails, so a failed server is still recorded; an opening
    // that takes 2.5 ms is stored as 2500.
    std::int64_t latency = kUnreachable;
    {
        // Only the opening counts; the stream is closed again at once.
        const auto stream = co_await zub_common::connect_tcp(zub_common::check_port(server), kServerTestTimeoutMs,
                                                             settings.transport());
        if (stream) latency = std::chrono::duration_cast<std::chrono::microseconds>(now() - start).count();
    }
    settings.update_server_latency(server, latency);
}

void test_rendezvous_servers(const asio::any_io_executor &executor, ProbeSettings &settings,
                             std::function<Clock::time_point()> now) {
    const std::vector<std::string> servers = settings.rendezvous_servers();
    settings.reset_online_latency();
    // Each coroutine gets its own copy of the name and clock, because this vector is gone before
    // the tasks finish; settings is held by reference and must outlive them.
    for (const std::string &server : servers) asio::co_spawn(executor, measure_server(settings, server, now), asio::detached);
}

void test_rendezvous_servers_thread() {
    common::ConfigProbeSettings settings;
    test_rendezvous_servers_thread(settings);
}

void test_rendezvous_servers_thread(ProbeSettings &settings, std::function<Clock::time_point()> now) {
    asio::io_context io(1);
    test_rendezvous_servers(io.get_executor(), settings, std::move(now));
    io.run();  // returns once every measuring task has finished
}

}  // namespace rizarureved::rendezvous_mediator
