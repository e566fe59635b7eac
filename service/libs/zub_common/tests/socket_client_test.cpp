/*
 * Checks how a server address becomes a WebSocket URL, how a client waits for an answer, and that
 * a configured proxy is not bypassed. The URL cases are plain calls with no network. The others
 * run coroutines on a local io_context against a TcpServer whose handler records the client's
 * first frame and replies with prepared ones. Transport settings are passed in explicitly, so
 * these tests do not depend on stored configuration.
 */
#include "service/libs/zub_common/src/socket_client.h"

#include <gtest/gtest.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "service/libs/zub_common/src/tls.h"
#include "service/libs/zub_common/src/velto_endpoints.h"
#include "service/test_support/test_servers.h"

namespace zub_common {
namespace {

using testing::kPatient;
using testing::run;
using testing::TcpServer;

// Settings with WebSockets allowed. The defaults stand for a rendezvous server on port 21116 and
// no API server, which gives ws and not wss for foreign hosts.
TransportSettings websockets(std::string rendezvous_server = "h:21116", std::string api_server = "") {
    TransportSettings settings;
    settings.allow_websocket = true;
    settings.rendezvous_server = std::move(rendezvous_server);
    settings.api_server = std::move(api_server);
    return settings;
}

TEST(ToWebsocketUrl, MapsServerPortsToWebSocketAddresses) {
    // One of the service's own domains gets wss even without an API server. The cases below show
    // this for the bare name and for an upper-case subdomain.
    const std::string own = std::string(OWN_SERVICE_DOMAINS.front());
    struct Case { std::string address; TransportSettings settings; std::string url; };
    // With the rendezvous port R, ports R and R - 1 lead to the ID server and the other ports here
    // to the relay. For an IP literal the ID server is at R + 2, so 21116 and 21115 both give
    // 21118, and a relay port p moves to p + 2, so 21117 gives 21119. A host name gets a path in
    // place of the port.
    const Case cases[] = {
        {"1.2.3.4:21116", websockets(), "ws://1.2.3.4:21118"},
        {"1.2.3.4:21115", websockets(), "ws://1.2.3.4:21118"},
        {"1.2.3.4:21117", websockets(), "ws://1.2.3.4:21119"},  // an IP literal takes no path
        {"[2001:db8::1]:21116", websockets(), "ws://[2001:db8::1]:21118"},
        {"h:21116", websockets(), "ws://h/ws/id"},
        {"h:21115", websockets(), "ws://h/ws/id"},
        {"h:21117", websockets(), "ws://h/ws/relay"},
        {"h:21116", websockets("h:21116", "https://api.h"), "wss://h/ws/id"},
        {"h:21117", websockets("h:21116", "https://api.h"), "wss://h/ws/relay"},
        {own + ":21116", websockets(), "wss://" + own + "/ws/id"},
        {"WWW." + own + ":21117", websockets(), "wss://WWW." + own + "/ws/relay"},
        // The rendezvous server's own port decides which ports are the ID server's.
        {"1.2.3.4:30000", websockets("h:30000"), "ws://1.2.3.4:30002"},
        {"1.2.3.4:29999", websockets("h:30000"), "ws://1.2.3.4:30002"},
        {"h:21116", websockets("h:30000"), "ws://h/ws/relay"},
        {"h", websockets(), "h"},  // no port: never a URL
        {"ws://h/ws/id", websockets(), "ws://h/ws/id"},
        {"wss://h/ws/relay", websockets(), "wss://h/ws/relay"},
        {"h:65534", websockets(), "h:65534"},  // port 65536 does not exist
        {"", websockets(), ""},
        {"1.2.3.4:21116", TransportSettings{}, "1.2.3.4:21116"},
        {std::string(LEGACY_SERVICE_HOST) + ":21116", TransportSettings{},
         std::string(DEFAULT_RENDEZVOUS_HOST) + ":21116"},  // normalised
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(to_websocket_url(c.address, c.settings), c.url);
    }
}

// Sends the given envelopes as frames once the client's frame has arrived, then waits.
TcpServer::Handler answer_with(std::vector<Bytes> frames, std::optional<Bytes> &request) {
    // The request is held by reference, so the caller's variable must outlive the server. The
    // frames are a copy kept in the lambda object, which the coroutine reads from while it runs.
    return [frames, &request](tcp::socket socket) -> asio::awaitable<void> {
        // Read before the socket is moved into the stream, since a moved-from socket has no
        // endpoint to give.
        const tcp::endpoint local = socket.local_endpoint();
        FramedStream stream(std::move(socket), local);
        auto first = co_await stream.next();
        if (first && *first) request = **first;
        // After the last frame the handler waits for the client again and does not return. The
        // connection stays open, so a client that gets no answer meets silence and not a close.
        for (const Bytes &frame : frames)
            if (!co_await stream.send(frame)) co_return;
        (void)co_await stream.next();
    };
}

Bytes encoded(const RendezvousEnvelope &envelope) { return encode_envelope(envelope).value(); }

// A single member 25 ahead of the answer is skipped. A second one ends the wait with no result,
// even though the real answer is already on its way.
TEST(NextMessageTimeout, PassesOverOneMember25) {
    RendezvousEnvelope ping;
    ping.mutable_member25()->add_f1("x");
    RendezvousEnvelope answer;
    answer.mutable_nat_probe_response()->set_port(40000);
    // A port means that answer is expected, empty means an envelope with no member set, and
    // neither means no result at all.
    struct Case { const char *why; std::vector<Bytes> frames; std::optional<std::int32_t> port; bool empty = false; };
    const Case cases[] = {
        {"member 25, then the answer", {encoded(ping), encoded(answer)}, 40000},
        {"the answer at once", {encoded(answer)}, 40000},
        {"two member 25s: no answer", {encoded(ping), encoded(ping), encoded(answer)}, std::nullopt},
        {"an envelope without a member is an answer", {Bytes{}}, std::nullopt, true},
        {"a frame that does not decode", {Bytes{0xAA, 0x01, 0x05}}, std::nullopt},
        {"nothing, then the server keeps waiting", {}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        asio::io_context io;
        // Declared before the server so that it is destroyed after it: the handler writes to it by
        // reference.
        std::optional<Bytes> request;
        TcpServer server(io, answer_with(c.frames, request));
        auto connected = run(io, connect_tcp(server.address(), kPatient, TransportSettings{}));
        ASSERT_TRUE(connected) << connected.error().message;
        EXPECT_FALSE(connected->is_websocket());
        RendezvousEnvelope probe;
        NatProbeRequest serial;
        serial.set_serial(3);
        set_nat_probe_request(probe, serial);
        ASSERT_TRUE(run(io, send_envelope(*connected, probe)));
        // The silent case waits out a short time-out; no other case comes near it.
        const auto got = run(io, next_message_timeout(*connected, c.frames.empty() ? 50 : kPatient));
        // The handler stores the first frame before it answers, so this also shows that the probe
        // with serial 3 went out unchanged.
        EXPECT_EQ(request, (Bytes{0xA2, 0x01, 0x02, 0x08, 0x03}));
        if (c.port) {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(got->nat_probe_response().port(), *c.port);
        } else if (c.empty) {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(got->member_case(), RendezvousEnvelope::MEMBER_NOT_SET);
        } else {
            EXPECT_FALSE(got.has_value());
        }
    }
}

TEST(ConnectTcpLocal, GoesThroughTheConfiguredProxy) {
    asio::io_context io;
    std::optional<Bytes> request;
    TcpServer server(io, answer_with({}, request));
    // Accepts and returns at once, which destroys the socket and so closes the connection.
    TcpServer closed(io, [](tcp::socket) -> asio::awaitable<void> { co_return; });
    TransportSettings settings;
    EXPECT_TRUE(run(io, connect_tcp_local(server.address(), std::nullopt, kPatient, settings)));
    // A proxy that closes at once: the server is not reached around it.
    settings.socks = Socks5Server{closed.address(), "", ""};
    EXPECT_FALSE(run(io, connect_tcp_local(server.address(), std::nullopt, kPatient, settings)));
    // The one connection counted is the direct one from before the proxy was set. A fallback past
    // the failed proxy would make it 2.
    EXPECT_EQ(server.accepted(), 1);
}

}  // namespace
}  // namespace zub_common
