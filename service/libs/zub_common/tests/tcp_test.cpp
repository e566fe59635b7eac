/*
 * Tests FramedStream, which sends and receives whole frames over TCP, against small servers on the
 * loopback address. The tests cover connecting, with its choice of address and local port, and
 * reading, where a frame may arrive in pieces, be cut off or come too late. A read has three
 * outcomes: an error, success without a frame, and success with one. That is why the checks look
 * at both the result and the optional inside it.
 */
#include "service/libs/zub_common/src/tcp.h"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "service/test_support/test_servers.h"

namespace zub_common {
namespace {

using boost::system::error_code;
using testing::run;
using testing::TcpServer;
using testing::kPatient;

// Byte i is i * 31 + 7 modulo 256, so a run starts 7, 38, 69. As 31 is odd, the values repeat only
// after 256 bytes, and a lost or shifted byte shows up in a comparison.
Bytes pattern(std::size_t n) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return bytes;
}

// Writes the given bytes, then closes.
TcpServer::Handler write_then_close(Bytes bytes) {
    // The coroutine reads the bytes through the lambda object, so the handler has to live until
    // the coroutine ends.
    return [bytes](tcp::socket socket) -> asio::awaitable<void> {
        error_code ec;
        // An error goes into ec and is not thrown, so the socket is closed below even if the
        // client has already gone.
        co_await asio::async_write(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
        socket.close(ec);
    };
}

TEST(FramedStream, EchoesEveryFrameWhole) {
    asio::io_context io;
    TcpServer server(io, testing::echo);
    auto stream = run(io, FramedStream::connect(server.address(), std::nullopt, kPatient));
    ASSERT_TRUE(stream) << stream.error().message;
    EXPECT_EQ(stream->local_addr().address(), asio::ip::make_address("127.0.0.1"));
    EXPECT_NE(stream->local_addr().port(), 0);
    // 100000 bytes cannot come in one read, so that frame is put together across reads.
    for (const std::size_t n : {0u, 1u, 63u, 64u, 16384u, 100000u}) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(run(io, stream->send(pattern(n))));
        auto frame = run(io, stream->next());
        // For n = 0 this matters most: an empty frame must arrive as a frame, not look like the
        // end of the stream.
        ASSERT_TRUE(frame && *frame);
        EXPECT_EQ(**frame, pattern(n));
    }
}

TEST(FramedStream, TellsACloseBetweenFramesFromOneInsideAFrame) {
    struct Case { const char *what; Bytes sent; bool frame_first; std::optional<std::string> error; };
    // Both frames are cut by resizing the framed bytes: one keeps the first byte of its header,
    // the other 50 bytes of a frame with a 100-byte body.
    Bytes header_only = testing::framed(pattern(10));
    header_only.resize(1);
    Bytes half_body = testing::framed(pattern(100));
    half_body.resize(50);
    const Case cases[] = {
        {"nothing", {}, false, std::nullopt},
        {"a whole frame", testing::framed(pattern(5)), true, std::nullopt},
        {"a header alone", header_only, false, "bytes remaining on stream"},
        {"half a body", half_body, false, "bytes remaining on stream"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        asio::io_context io;
        TcpServer server(io, write_then_close(c.sent));
        auto stream = run(io, FramedStream::connect(server.address(), std::nullopt, kPatient));
        ASSERT_TRUE(stream);
        if (c.frame_first) {
            auto frame = run(io, stream->next());
            ASSERT_TRUE(frame && *frame);
        }
        // A close on a frame boundary is a normal end, success with no frame. Once a part of a
        // frame has been read, the same close is an error.
        auto end = run(io, stream->next());
        if (c.error) {
            ASSERT_FALSE(end);
            EXPECT_EQ(end.error().message, *c.error);
        } else {
            ASSERT_TRUE(end);
            EXPECT_FALSE(*end);
        }
    }
}

// Port 0 lets the system pick a free port. The acceptor is closed on return, so nothing listens
// there and a connection attempt is refused.
tcp::endpoint unused_endpoint(asio::io_context &io, const char *address) {
    tcp::acceptor acceptor(io, {asio::ip::make_address(address), 0});
    return acceptor.local_endpoint();  // closed again when the acceptor goes
}

TEST(FramedStream, FailsNamingTheTarget) {
    asio::io_context io;
    const auto refused = unused_endpoint(io, "127.0.0.1");
    // Binding to ::1 throws on a machine without IPv6 loopback, so this test needs one.
    const auto refused6 = unused_endpoint(io, "::1");
    struct Case { std::string target; std::optional<tcp::endpoint> local; std::string error; };
    const std::string v4 = fmt::format("127.0.0.1:{}", refused.port());
    const std::string v6 = fmt::format("[::1]:{}", refused6.port());
    const Case cases[] = {
        {v4, std::nullopt, "Failed to connect to " + v4},
        // An IPv4 local address cannot reach an IPv6 target: the bind fails for each.
        {v6, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), "Failed to connect to " + v6},
        {"127.0.0.1", std::nullopt, "invalid socket address"},  // a text target must carry a port
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        auto stream = run(io, FramedStream::connect(c.target, c.local, kPatient));
        ASSERT_FALSE(stream);
        EXPECT_EQ(stream.error().message, c.error);
    }
}

TEST(FramedStream, GoesOnToTheNextAddressWhenOneRefuses) {
    asio::io_context io;
    TcpServer server(io, testing::echo);
    const auto refused = unused_endpoint(io, "127.0.0.1");
    // The refused endpoint comes first, so a connection proves that the second was tried. The text
    // h:1 is not looked up; it names the target in the error, as the last check shows.
    const std::vector<tcp::endpoint> second_listens{refused, server.endpoint()};
    auto stream = run(io, FramedStream::connect_first(second_listens, "h:1", std::nullopt, kPatient));
    ASSERT_TRUE(stream) << stream.error().message;
    ASSERT_TRUE(run(io, stream->send({9})));
    auto frame = run(io, stream->next());
    ASSERT_TRUE(frame && *frame);
    EXPECT_EQ(**frame, Bytes{9});
    const std::vector<tcp::endpoint> none_listens{refused, refused};
    auto none = run(io, FramedStream::connect_first(none_listens, "h:1", std::nullopt, kPatient));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "Failed to connect to h:1");
}

TEST(FramedStream, ASecondStreamCanUseTheLocalPortOfTheFirst) {
    asio::io_context io;
    TcpServer first(io, testing::echo);
    TcpServer second(io, testing::echo);
    auto a = run(io, FramedStream::connect(first.address(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0),
                                           kPatient));
    ASSERT_TRUE(a);
    // Binds to the port the first stream still holds. TCP allows this because the remote ends
    // differ, but the sockets must permit address reuse.
    auto b = run(io, FramedStream::connect(second.address(), a->local_addr(), kPatient));
    ASSERT_TRUE(b) << b.error().message;
    EXPECT_EQ(b->local_addr(), a->local_addr());
    ASSERT_TRUE(run(io, b->send({1, 2, 3})));
    auto frame = run(io, b->next());
    ASSERT_TRUE(frame && *frame);
}

TEST(FramedStream, TimedOutReadGivesNothingAndKeepsWhatArrived) {
    asio::io_context io;
    const Bytes whole = testing::framed(pattern(200));
    // Half a frame, then the rest only once the client has spoken.
    TcpServer server(io, [&whole](tcp::socket socket) -> asio::awaitable<void> {
        // Sends 100 bytes, which hold the header and part of the 200-byte body, then waits for a
        // byte from the client before sending the rest. The time-out therefore falls inside a
        // frame without depending on timing.
        error_code ec;
        co_await asio::async_write(socket, asio::buffer(whole.data(), 100),
                                   asio::redirect_error(asio::use_awaitable, ec));
        std::array<std::uint8_t, 1> poke{};
        co_await asio::async_read(socket, asio::buffer(poke), asio::redirect_error(asio::use_awaitable, ec));
        co_await asio::async_write(socket, asio::buffer(whole.data() + 100, whole.size() - 100),
                                   asio::redirect_error(asio::use_awaitable, ec));
        // Waits once more and does not return, so that the socket is not closed the moment the
        // rest has been written.
        co_await asio::async_read(socket, asio::buffer(poke), asio::redirect_error(asio::use_awaitable, ec));
    });
    auto stream = run(io, FramedStream::connect(server.address(), std::nullopt, kPatient));
    ASSERT_TRUE(stream);
    auto early = run(io, stream->next_timeout(20));
    // A time-out is not an error: the result is success without a frame, and the stream stays
    // usable.
    ASSERT_TRUE(early);
    EXPECT_FALSE(*early);
    // Even an empty frame puts a header on the wire, and its first byte releases the server. The
    // next read must join the rest to the 100 bytes already received; had those been dropped, the
    // remainder would be read as a new header.
    ASSERT_TRUE(run(io, stream->send({})));
    auto frame = run(io, stream->next_timeout(kPatient));
    ASSERT_TRUE(frame && *frame);
    EXPECT_EQ(**frame, pattern(200));
}

}  // namespace
}  // namespace zub_common
