/*
 * Runs test_nat_type against a scripted rendezvous server and checks the stored NAT type, the
 * waits between attempts and the number of connections. NatRun gathers the test's inputs and
 * records its waits instead of sleeping, so long backoffs finish at once. A test points it at a
 * server, calls run(), which joins the thread, and then reads the results. Equal ports seen by the
 * server give type 1, differing ports type 2. The last test uses the real settings store in place
 * of the fake one.
 */
#include "service/src/common/nat_test.h"

#include <gtest/gtest.h>
#include <thread>

#include "service/test_support/fake_probe_settings.h"
#include "service/test_support/fake_rendezvous_server.h"
#include "service/test_support/log_lines.h"
#include "service/test_support/temp_home.h"

namespace rizarureved::common {
namespace {

using Envelope = zub_common::RendezvousEnvelope;
using Server = FakeRendezvousServer;

// One NAT test against a fake server, run on a thread of its own as the service does.
struct NatRun {
    FakeProbeSettings settings;
    // Marks a test in progress. test_nat_type returns at once when it is already set, and clears
    // it when its own run ends.
    std::atomic<bool> running{false};
    std::vector<std::chrono::seconds> waits;
    ProxySettingsQuery ask;
    // Called inside each recorded wait, so a test can change the settings between two attempts.
    std::function<void()> on_wait;

    void run() {
        // Joining before run() returns lets the caller read waits and settings without a lock.
        std::thread thread([this] {
            test_nat_type({settings, running, ask, [this](std::chrono::seconds wait) {
                               waits.push_back(wait);
                               if (on_wait) on_wait();
                           }});
        });
        thread.join();
    }
    void point_at(const Server &server) {
        zub_common::TransportSettings transport;
        transport.rendezvous_server = server.address();
        settings.set_transport(transport);
    }
};

// An envelope that holds no probe response. A script sends it ahead of the real answer to check
// that the reader keeps reading.
Envelope member25() {
    Envelope envelope;
    envelope.mutable_member25()->add_f1("ping");
    return envelope;
}

Envelope response_with_update(std::int32_t port, std::int32_t serial, std::vector<std::string> servers) {
    Envelope envelope = Server::response(port);
    auto *update = envelope.mutable_nat_probe_response()->mutable_server_update();
    update->set_serial(serial);
    for (std::string &server : servers) update->add_servers(std::move(server));
    return envelope;
}

TEST(NatTest, ReportsTheTypeFromTheSeenPorts) {
    struct Case {
        const char *why;
        Server::Script script;
        std::int32_t nat_type;
        const char *line;
    };
    // The first script echoes the peer's port, so type 1 comes out only if both connections leave
    // from the same local port. The second adds the server number to 40000, which makes the two
    // ports differ.
    const Case cases[] = {
        {"both connections seen from our one local port",
         [](int, int, const Server::tcp::endpoint &peer) { return std::vector{Server::response(peer.port())}; }, 1,
         "Tested nat type: ASYMMETRIC in "},
        {"the ports differ", [](int server, int, const auto &) { return std::vector{Server::response(40000 + server)}; },
         2, "Tested nat type: SYMMETRIC in "},
        {"a member 25 before each answer is passed over",
         [](int, int, const auto &) { return std::vector{member25(), Server::response(40000)}; }, 1,
         "Tested nat type: ASYMMETRIC in "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        LogCapture log;
        Server server(c.script);
        NatRun nat;
        nat.point_at(server);
        nat.run();
        EXPECT_EQ(nat.settings.nat_type(), c.nat_type);
        EXPECT_TRUE(logged(log, "INFO", c.line));
        EXPECT_TRUE(logged(log, "DEBUG", "Got nat response from " + server.address() + ": port="));
        EXPECT_EQ(nat.settings.option("local-ip-addr"), "127.0.0.1");
        // Both requests carry the serial the settings start with, 3, which tells the server which
        // list the client already holds.
        EXPECT_EQ(server.serials(), (std::vector<std::int32_t>{3, 3}));
        EXPECT_TRUE(nat.waits.empty());
        EXPECT_FALSE(nat.running.load());
    }
}

TEST(NatTest, AnAnswerOfPortZeroIsTriedAgainAfterOneSecond) {
    Server server([](int, int connection, const auto &) {
        // Connections numbered below 2 get port 0, which is no usable answer. The attempt after
        // the wait gets 40000 twice, hence type 1 and four connections in all.
        return std::vector{Server::response(connection < 2 ? 0 : 40000)};
    });
    NatRun nat;
    nat.point_at(server);
    nat.run();
    EXPECT_EQ(nat.waits, (std::vector<std::chrono::seconds>{std::chrono::seconds(1)}));
    EXPECT_EQ(nat.settings.nat_type(), 1);
    EXPECT_EQ(server.connections(), 4);
}

TEST(NatTest, TakesOverAWellFormedServerList) {
    struct Case { std::vector<std::string> servers; std::string stored; std::int32_t serial; };
    // A list is taken over whole, joined by commas, together with its serial 5. One bad entry
    // refuses the whole list, as in the third row, where the first address is fine; 99999 is above
    // the highest port, 65535. After a refusal the serial stays 3, and the NAT type is stored all
    // the same.
    const Case cases[] = {
        {{"10.0.0.1:21116", "10.0.0.2:21116"}, "10.0.0.1:21116,10.0.0.2:21116", 5},
        {{"id.example", "[2001:db8::1]:21116"}, "id.example,[2001:db8::1]:21116", 5},
        // A peer's list that does not hold addresses must not replace ours.
        {{"10.0.0.1:21116", "evil host:1"}, "", 3},
        {{"10.0.0.1:99999"}, "", 3},
        {{}, "", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        Server server([&](int, int, const auto &) { return std::vector{response_with_update(40000, 5, c.servers)}; });
        NatRun nat;
        nat.point_at(server);
        nat.run();
        EXPECT_EQ(nat.settings.option("rendezvous-servers"), c.stored);
        EXPECT_EQ(nat.settings.serial(), c.serial);
        EXPECT_EQ(nat.settings.nat_type(), 1);
    }
}

TEST(NatTest, AProxyOrWebSocketMeansSymmetricWithoutConnecting) {
    struct Case { const char *why; std::optional<Socks5Server> local_socks; std::string local_ws;
                  std::optional<ProxyAnswer> answer; };
    // The first two rows set the proxy or the WebSocket option locally and the last two give it
    // only through the answer to ask, so both sources are covered.
    const Case cases[] = {
        {"a local proxy", Socks5Server{"127.0.0.1:1080", "", ""}, "", std::nullopt},
        {"WebSockets allowed", std::nullopt, "Y", std::nullopt},
        {"the proxy held by the IPC endpoint", std::nullopt, "", ProxyAnswer{Socks5Server{"127.0.0.1:1080", "", ""}, ""}},
        {"WebSockets allowed by the IPC endpoint", std::nullopt, "", ProxyAnswer{std::nullopt, "Y"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // This server would lead to type 1, so a stored 2 can only come from the proxy or
        // WebSocket rule.
        Server server([](int, int, const auto &) { return std::vector{Server::response(40000)}; });
        NatRun nat;
        nat.point_at(server);
        nat.settings.set_socks(c.local_socks);
        nat.settings.set_option("allow-websocket", c.local_ws);
        // A coroutine lambda reads its captures through the lambda object, so that object must
        // stay alive until the coroutine ends; nat.ask does so across run().
        nat.ask = [answer = c.answer](std::uint64_t) -> asio::awaitable<std::optional<ProxyAnswer>> { co_return answer; };
        nat.run();
        EXPECT_EQ(nat.settings.nat_type(), 2);
        EXPECT_EQ(server.connections(), 0);
    }
}

TEST(NatTest, WithoutAnswersItGivesUpAndLaterStartsRunAgain) {
    Server server([](int, int, const auto &) { return std::vector<Envelope>{}; });
    NatRun nat;
    nat.point_at(server);
    nat.run();
    using std::chrono::seconds;
    // Each wait is twice the one before plus one second: 1, 3, 7, up to 255. The next would be 511
    // and is capped at 300.
    const std::vector<seconds> backoff = {seconds(1),  seconds(3),   seconds(7),   seconds(15), seconds(31),
                                          seconds(63), seconds(127), seconds(255), seconds(300)};
    EXPECT_EQ(nat.waits, backoff);
    EXPECT_EQ(server.connections(), kMaxNatAttempts);  // no answer on the first: the second is not asked
    EXPECT_EQ(nat.settings.nat_type_writes(), 0);      // 0 is never stored
    EXPECT_FALSE(nat.running.load());

    // A run that gave up must leave nothing behind that blocks or shortens the next one, so the
    // second makes the full number of attempts again.
    nat.waits.clear();
    nat.run();
    EXPECT_EQ(server.connections(), 2 * kMaxNatAttempts);
}

TEST(NatTest, EndsWhenAnotherWriterStoresAType) {
    Server server([](int, int, const auto &) { return std::vector<Envelope>{}; });
    NatRun nat;
    nat.point_at(server);
    // Stands for another part of the program that stores a type during the first wait.
    nat.on_wait = [&nat] { nat.settings.set_nat_type(1); };
    nat.run();
    EXPECT_EQ(nat.waits.size(), 1u);
    // One wait but two connections: the attempt after the wait still takes place, and only then
    // does the stored type end the loop.
    EXPECT_EQ(server.connections(), 2);
}

TEST(NatTest, AStartWhileATestRunsReturnsAtOnce) {
    Server server([](int, int, const auto &) { return std::vector{Server::response(40000)}; });
    NatRun nat;
    nat.point_at(server);
    // Plays a test already in progress. The refused start must leave the flag set, since clearing
    // it would let a third start run beside the first.
    nat.running = true;
    nat.run();
    EXPECT_EQ(server.connections(), 0);
    EXPECT_TRUE(nat.running.load());  // still the first test's
}

TEST(NatTest, AServerWithoutANeighbouringPortIsAnError) {
    LogCapture log;
    NatRun nat;
    zub_common::TransportSettings transport;
    transport.rendezvous_server = "127.0.0.1:1";
    nat.settings.set_transport(transport);
    // An attempt that fails this way is followed by a wait like other failures; storing a type
    // there ends the loop early.
    nat.on_wait = [&nat] { nat.settings.set_nat_type(1); };
    nat.run();
    EXPECT_TRUE(logged(log, "ERROR", "test nat: no neighbouring port to probe next to 127.0.0.1:1"));
}

TEST(FormatElapsed, PrintsTheLargestWholeUnit) {
    using namespace std::chrono;
    // The unit is the largest one that leaves at least 1 before the point, and trailing zeros are
    // dropped: 850,200 µs prints as 850.2ms, not 850.200ms or 0.8502s.
    EXPECT_EQ(format_elapsed(nanoseconds(1'204'518'000)), "1.204518s");
    EXPECT_EQ(format_elapsed(microseconds(850'200)), "850.2ms");
    EXPECT_EQ(format_elapsed(seconds(2)), "2s");
    EXPECT_EQ(format_elapsed(nanoseconds(12'000)), "12µs");
    EXPECT_EQ(format_elapsed(nanoseconds(5)), "5ns");
    EXPECT_EQ(format_elapsed(nanoseconds(0)), "0ns");
}

class NatTestWithConfig : public zub_common::testing::TempHome {};

TEST_F(NatTestWithConfig, StoresItsResultsInTheServiceSettings) {
    Server server([](int, int, const Server::tcp::endpoint &peer) {
        return std::vector{response_with_update(peer.port(), 5, {"id1.example:21116", "id2.example:21116"})};
    });
    // The server's address goes in through the stored option here, so the test covers reading the
    // settings as well as writing them.
    zub_common::Config::set_option("custom-rendezvous-server", server.address());
    ConfigProbeSettings settings;
    std::atomic<bool> running{false};
    // There is no proxy query, and the wait callback does nothing, so a failed attempt would be
    // retried without delay.
    std::thread thread([&] { test_nat_type({settings, running, {}, [](std::chrono::seconds) {}}); });
    thread.join();
    EXPECT_EQ(zub_common::Config2::current_nat_type(), 1);
    EXPECT_EQ(zub_common::Config2::current_serial(), 5);
    EXPECT_EQ(zub_common::Config::option("local-ip-addr"), "127.0.0.1");
    EXPECT_EQ(zub_common::Config::option("rendezvous-servers"), "id1.example:21116,id2.example:21116");
}

}  // namespace
}  // namespace rizarureved::common
