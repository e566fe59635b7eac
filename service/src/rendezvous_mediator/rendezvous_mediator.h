// The rendezvous server test: how long each candidate ID server takes to accept a
// connection, so the fastest becomes the stored server. Each request runs on a detached
// thread of its own with a private single-threaded runtime, one task per candidate.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "service/src/common/probe_settings.h"

namespace rizarureved::rendezvous_mediator {

namespace asio = boost::asio;
using common::ProbeSettings;
using Clock = std::chrono::steady_clock;

inline constexpr std::uint64_t kServerTestTimeoutMs = 18000;
inline constexpr std::int64_t kUnreachable = -1;

// The thread body: measures every candidate at once and returns when all have finished.
void test_rendezvous_servers_thread(ProbeSettings &settings, std::function<Clock::time_point()> now = Clock::now);
// The same with the service's own settings.
void test_rendezvous_servers_thread();

// Starts one measuring task per candidate on the executor.
void test_rendezvous_servers(const asio::any_io_executor &executor, ProbeSettings &settings,
                             std::function<Clock::time_point()> now);

// Records the time to open a connection to server in microseconds, or -1.
asio::awaitable<void> measure_server(ProbeSettings &settings, std::string server,
                                     std::function<Clock::time_point()> now);

}  // namespace rizarureved::rendezvous_mediator
