#include "service/src/rendezvous_mediator/rendezvous_mediator.h"

#include <gtest/gtest.h>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/core.h>

#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/service_settings.h"
#include "service/test_support/temp_home.h"
#include "service/test_support/fake_probe_settings.h"

namespace rizarureved::rendezvous_mediator {
namespace {

using tcp = boost::asio::ip::tcp;

// Loopback listeners: the kernel completes each connection, nothing is exchanged.
struct Listeners {
    boost::asio::io_context io;
    std::vector<tcp::acceptor> acceptors;

    std::string open() {
        acceptors.emplace_back(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
        return fmt::format("127.0.0.1:{}", acceptors.back().local_endpoint().port());
    }
};

std::string closed_port() {
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    return fmt::format("127.0.0.1:{}", acceptor.local_endpoint().port());
}

// Each reading of the clock is one millisecond after the last, so every measured
// connection takes a positive time without the test depending on real time.
std::function<Clock::time_point()> ticking_clock() {
    auto ticks = std::make_shared<std::atomic<int>>(0);
    return [ticks] { return Clock::time_point(std::chrono::milliseconds(++*ticks)); };
}

void run_test(common::FakeProbeSettings &settings) {
    std::thread thread([&] { test_rendezvous_servers_thread(settings, ticking_clock()); });
    thread.join();
}

TEST(RendezvousServerTest, MeasuresEveryServerAfterForgettingOlderMeasurements) {
    Listeners listeners;
    const std::string a = listeners.open();
    const std::string b = listeners.open();
    const std::string refused = closed_port();
    common::FakeProbeSettings settings;
    settings.update_server_latency("stale.example", 1);  // an older request's measurement
    settings.set_servers({a, refused, b});
    run_test(settings);

    const auto latencies = settings.latencies();
    ASSERT_EQ(latencies.size(), 3u);  // the older measurement went with the reset
    EXPECT_GT(latencies.at(a), 0);
    EXPECT_GT(latencies.at(b), 0);
    EXPECT_EQ(latencies.at(refused), kUnreachable);
}

TEST(RendezvousServerTest, CandidatesAreMeasuredUnderTheirListedText) {
    common::FakeProbeSettings settings;
    // A bare address is tried on the rendezvous port; nothing listens there in tests.
    settings.set_servers({"127.0.0.1"});
    run_test(settings);
    EXPECT_EQ(settings.latencies(), (std::map<std::string, std::int64_t>{{"127.0.0.1", kUnreachable}}));
}

TEST(RendezvousServerTest, AnEmptyListMeasuresNothing) {
    common::FakeProbeSettings settings;
    settings.update_server_latency("kept.example", 5);
    run_test(settings);
    EXPECT_TRUE(settings.latencies().empty());
}

class RendezvousServerTestWithConfig : public zub_common::testing::TempHome {};

TEST_F(RendezvousServerTestWithConfig, TheServerThatAnswersBecomesTheStoredOne) {
    Listeners listeners;
    const std::string only = listeners.open();
    zub_common::Config::set_option("custom-rendezvous-server", only);
    common::ConfigProbeSettings settings;
    std::thread thread([&] { test_rendezvous_servers_thread(settings, ticking_clock()); });
    thread.join();
    EXPECT_EQ(zub_common::Config2::snapshot().rendezvous_server, only);
}

// Through the configuration's own latency map: the fastest of those that answer is stored.
TEST_F(RendezvousServerTestWithConfig, TheFastestOfTheListedServersIsStored) {
    Listeners listeners;
    const std::string a = listeners.open();
    const std::string b = listeners.open();
    const std::string refused = closed_port();
    zub_common::Config2::set_serial(4);  // a listed server set counts only from serial 4
    zub_common::Config::set_option("rendezvous-servers", fmt::format("{},{},{}", a, refused, b));
    common::ConfigProbeSettings settings;
    std::thread thread([&] { test_rendezvous_servers_thread(settings, ticking_clock()); });
    thread.join();
    std::map<std::string, std::int64_t> measured;
    {
        std::lock_guard lock(zub_common::ONLINE_LATENCY_MAP.mutex);
        measured = zub_common::ONLINE_LATENCY_MAP.latencies;
    }
    ASSERT_EQ(measured.size(), 3u);
    EXPECT_EQ(measured.at(refused), kUnreachable);
    EXPECT_EQ(zub_common::Config2::snapshot().rendezvous_server, measured.at(a) < measured.at(b) ? a : b);
}

}  // namespace
}  // namespace rizarureved::rendezvous_mediator
