/*
 * Checks which IPv6 addresses count as public, how often a discovery may run, and how a run deals
 * with good and failing STUN servers. The servers are local responders on [::1] that report
 * whatever address the test gives them. A discovery hands back no value here, so its tests read
 * the captured log and the responders' request counts. The current time is passed in, so the
 * one-minute limit is tested without waiting.
 */
#include "service/src/common/ipv6_discovery.h"

#include <gtest/gtest.h>
#include <thread>

#include <boost/asio/co_spawn.hpp>

#include "service/test_support/log_lines.h"
#include "service/test_support/stun_responder.h"

namespace rizarureved::common {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

udp::endpoint endpoint(const char *address, std::uint16_t port) { return {asio::ip::make_address(address), port}; }

// A port on [::1] where nothing listens: a query there fails at once.
std::string closed_port() {
    // Binding to port 0 lets the system pick a free port. The socket closes on return, which
    // leaves a port number that was free a moment ago.
    asio::io_context io;
    udp::socket socket(io, endpoint("::1", 0));
    return fmt::format("[::1]:{}", socket.local_endpoint().port());
}

// Runs the discovery on a thread of its own, as the service does.
void discover(DiscoveryRecord &record, std::vector<std::string> servers, Clock::time_point now) {
    // Capturing by reference works because the thread is joined before this function returns; the
    // log and counters can then be read at once.
    std::thread thread([&] { discover_public_ipv6_thread({record, std::move(servers), now, StunTiming{}}); });
    thread.join();
}

TEST(IsPublicIpv6, TakesOnlyGlobalUnicast) {
    struct Case { const char *address; bool is_public; };
    // The accepted range is 2000::/3, whose first hextet runs from 2000 to 3fff; 1fff::1 and
    // 4000::1 lie just outside it. 2001:db8::5 counts as public, which lets the tests below use
    // such addresses.
    const Case cases[] = {
        {"2001:db8::5", true}, {"3fff::1", true},
        {"fd00::5", false},  // unique local
        {"fe80::1", false},  // link local
        {"::1", false}, {"::", false}, {"ff02::1", false}, {"4000::1", false}, {"1fff::1", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(is_public_ipv6(asio::ip::make_address_v6(c.address)), c.is_public);
    }
}

TEST(DiscoveryRecord, RunsAtMostOncePerMinute) {
    DiscoveryRecord record;
    // The first start falls on the clock's zero point and must still be allowed, so a zero time
    // cannot stand for "never ran".
    const Clock::time_point t0{};
    EXPECT_TRUE(record.try_begin(t0));
    EXPECT_FALSE(record.try_begin(t0 + std::chrono::seconds(30)));
    EXPECT_FALSE(record.try_begin(t0 + std::chrono::milliseconds(59999)));
    EXPECT_TRUE(record.try_begin(t0 + std::chrono::seconds(61)));  // measured from the last run, not the skip
    // 90 s is only 29 s after the run at 61 s, so it is refused although more than a minute has
    // passed since t0.
    EXPECT_FALSE(record.try_begin(t0 + std::chrono::seconds(90)));
}

TEST(Ipv6Discovery, TheStunAnswerIsLogged) {
    LogCapture log;
    StunResponder responder(endpoint("2001:db8::5", 40000));
    DiscoveryRecord record;
    const Clock::time_point t0{};
    discover(record, {responder.address()}, t0);
    EXPECT_TRUE(logged(log, "DEBUG",
                       fmt::format("Found public IPv6 address via STUN server {}: [2001:db8::5]:40000",
                                   responder.address())));
    // The local look reaches [::1], which is not public: nothing is said about it.
    EXPECT_FALSE(logged(log, "locally"));
    EXPECT_FALSE(logged(log, "Failed"));

    discover(record, {responder.address()}, t0 + std::chrono::seconds(30));
    // The responder lives on and would have answered again, so a count of one shows that the gate
    // stopped the second start before any query.
    EXPECT_EQ(responder.requests(), 1);  // the second start was skipped
}

TEST(Ipv6Discovery, AnIpv6AnswerWinsOverFailingServers) {
    LogCapture log;
    StunResponder ipv4(endpoint("192.0.2.1", 5));
    StunResponder ipv6(endpoint("2001:db8::7", 3478));
    DiscoveryRecord record;
    // The first server answers with an IPv4 address and the second has no listener. Neither
    // failure may end the search or cause the summary error while the third can still answer.
    discover(record, {ipv4.address(), closed_port(), ipv6.address()}, Clock::time_point{});
    EXPECT_TRUE(logged(log, fmt::format("Found public IPv6 address via STUN server {}: [2001:db8::7]:3478",
                                        ipv6.address())));
    EXPECT_FALSE(logged(log, "Failed to get public IPv6 address"));
}

TEST(Ipv6Discovery, EveryServerFailing) {
    LogCapture log;
    StunResponder ipv4(endpoint("192.0.2.1", 5));
    DiscoveryRecord record;
    // An IPv4 literal resolves to no IPv6 address: the local look fails on it too.
    discover(record, {"127.0.0.1:3478", ipv4.address(), closed_port()}, Clock::time_point{});
    EXPECT_TRUE(logged(log, "WARN", "Failed to bind IPv6 socket: Failed to resolve STUN ipv6 server address: 127.0.0.1:3478"));
    EXPECT_TRUE(logged(log, "ERROR", "Failed to get public IPv6 address: "));
    EXPECT_FALSE(logged(log, "Found public IPv6 address via STUN server"));
}

TEST(StunQuery, AnIpv4AnswerFailsThatQuery) {
    StunResponder ipv4(endpoint("192.0.2.1", 5));
    asio::io_context io(1);
    std::optional<Result<std::pair<std::string, udp::endpoint>>> got;
    // The outer optional tells whether the coroutine finished, the inner Result whether the query
    // succeeded. io.run() returns once the coroutine has no work left.
    asio::co_spawn(io, stun_query(ipv4.address(), StunTiming{}), [&](std::exception_ptr, auto r) { got = r; });
    io.run();
    ASSERT_TRUE(got.has_value());
    ASSERT_FALSE(got->has_value());
    EXPECT_EQ(got->error().message, "STUN server returned non-IPv6 address: 192.0.2.1:5");
}

}  // namespace
}  // namespace rizarureved::common
