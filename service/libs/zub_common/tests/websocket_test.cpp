/*
 * Tests the client's framed WebSocket stream against a real server on loopback. WsServer accepts a
 * connection, does the TLS handshake if it has a context, reads the upgrade request itself so
 * tests can inspect it, then greets, closes or echoes. Client and server share one io_context, so
 * the server makes progress while run() drives a client call. The number of accepted connections
 * shows how many steps the client's TLS ladder took, and the caches show which step it remembered.
 */
#include "service/libs/zub_common/src/websocket.h"

#include <gtest/gtest.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <sstream>

#include "service/test_support/test_servers.h"

namespace zub_common {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::system::error_code;
using testing::run;
using testing::TcpServer;
using testing::kPatient;

// A WebSocket echo server, plain or over TLS: it answers every message with the same
// bytes as a binary message. It can greet with the text "abc" and a ping, or close.
class WsServer {
public:
    enum class Greeting { None, TextAndPing, Close };
    // A null context makes a plain ws server; the same test decides the scheme in url().
    WsServer(asio::io_context &io, std::shared_ptr<asio::ssl::context> tls, Greeting greeting = Greeting::None)
        : tls_(std::move(tls)), greeting_(greeting),
          server_(io, [this](tcp::socket socket) { return serve(std::move(socket)); }) {}

    std::string url(std::string_view path) const {
        return fmt::format("{}://127.0.0.1:{}{}", tls_ ? "wss" : "ws", server_.endpoint().port(), path);
    }
    int attempts() const { return server_.accepted(); }
    const http::request<http::string_body> &last_request() const { return request_; }

private:
    asio::awaitable<void> serve(tcp::socket socket) {
        if (!tls_) {
            websocket::stream<tcp::socket> ws(std::move(socket));
            // The stream lives in this coroutine's frame and session takes it by reference, so it
            // has to be awaited here and not started on its own.
            co_await session(ws);
            co_return;
        }
        websocket::stream<asio::ssl::stream<tcp::socket>> ws(std::move(socket), *tls_);
        error_code ec;
        // TLS runs on the layer below the WebSocket and must finish before the upgrade request can
        // be read. A client that rejects the certificate ends the connection here, though it still
        // counts as an attempt.
        co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server,
                                                 asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) co_await session(ws);
    }

    // A template, because the plain and the TLS stream are different types that need the same
    // conversation.
    template <class Ws>
    asio::awaitable<void> session(Ws &ws) {
        error_code ec;
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        // The request is read as ordinary HTTP so it can be kept; async_accept then takes it as an
        // argument and does not read it from the socket again.
        co_await http::async_read(ws.next_layer(), buffer, request, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        // Saved before the upgrade is answered, so it is there by the time the client's connect
        // returns.
        request_ = request;
        co_await ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        if (greeting_ == Greeting::Close) {
            co_await ws.async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
            co_return;
        }
        if (greeting_ == Greeting::TextAndPing) {
            ws.text(true);
            co_await ws.async_write(asio::buffer(std::string_view("abc")),
                                    asio::redirect_error(asio::use_awaitable, ec));
            co_await ws.async_ping({}, asio::redirect_error(asio::use_awaitable, ec));
        }
        for (;;) {
            beast::flat_buffer message;
            co_await ws.async_read(message, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            // Set before the reply because a text greeting leaves the stream in text mode.
            ws.binary(true);
            co_await ws.async_write(message.data(), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
        }
    }

    std::shared_ptr<asio::ssl::context> tls_;
    Greeting greeting_;
    http::request<http::string_body> request_;
    // Declared last, so the fields its handler uses through this are ready before it starts and
    // are destroyed after it.
    TcpServer server_;
};

class WsFramedStreamTest : public testing::NetTest {
protected:
    // Picks out log lines by the level field between its brackets, as in "] WARN [", so the same
    // word inside a message does not count.
    std::vector<std::string> lines_with(std::string_view level) const {
        std::vector<std::string> found;
        std::istringstream text(log());
        for (std::string line; std::getline(text, line);)
            if (line.find(fmt::format("] {} [", level)) != std::string::npos) found.push_back(line);
        return found;
    }
};

TEST_F(WsFramedStreamTest, CarriesFramesOverWsInOneAttempt) {
    allow_insecure_tls_fallback(true);
    asio::io_context io;
    WsServer server(io, nullptr, WsServer::Greeting::TextAndPing);
    auto stream = run(io, WsFramedStream::connect(server.url("/ws/id"), kPatient, tls_caches_));
    ASSERT_TRUE(stream) << stream.error().message;
    EXPECT_EQ(server.attempts(), 1);
    const auto &request = server.last_request();
    EXPECT_EQ(request.target(), "/ws/id");
    EXPECT_EQ(request[http::field::host], tls_cache_key(server.url("")));
    EXPECT_EQ(request[http::field::connection], "Upgrade");
    EXPECT_EQ(request[http::field::upgrade], "websocket");
    EXPECT_EQ(request[http::field::sec_websocket_version], "13");

    // The text greeting arrives as its bytes; the ping after it is not seen.
    auto greeting = run(io, stream->next());
    // Two layers are checked: the outer result is false on an error, and the inner value is empty
    // when there is no frame.
    ASSERT_TRUE(greeting && *greeting);
    EXPECT_EQ(**greeting, (Bytes{0x61, 0x62, 0x63}));
    // The sizes use different forms of the WebSocket length field: 0 and 5 fit in its 7 bits,
    // while 70000 is above 65535 and needs the 64-bit form. The empty frame must also arrive as a
    // frame and not look like the end.
    for (const std::size_t n : {0u, 5u, 70000u}) {
        SCOPED_TRACE(n);
        const Bytes frame(n, 0x5A);
        ASSERT_TRUE(run(io, stream->send(frame)));
        auto echoed = run(io, stream->next());
        ASSERT_TRUE(echoed && *echoed);
        EXPECT_EQ(**echoed, frame);
    }
    // A plain connection must not leave a cache entry. The lookup uses a wss URL with the same
    // authority, because a ws URL is answered without looking in the cache.
    EXPECT_EQ(tls_caches_->tls_type(fmt::format("wss://{}", tls_cache_key(server.url("/ws/id")))), std::nullopt);
}

TEST(WsFramedStream, EndsQuietlyWhenThePeerCloses) {
    asio::io_context io;
    WsServer server(io, nullptr, WsServer::Greeting::Close);
    auto stream = run(io, WsFramedStream::connect(server.url("/ws/relay"), kPatient));
    ASSERT_TRUE(stream);
    for (int i = 0; i < 2; ++i) {  // and stays ended
        auto end = run(io, stream->next());
        // A close by the peer is a success with no frame, not an error.
        ASSERT_TRUE(end);
        EXPECT_FALSE(*end);
    }
}

TEST(WsFramedStream, TimedOutReadGivesNothingAndTheStreamGoesOn) {
    asio::io_context io;
    WsServer server(io, nullptr);
    auto stream = run(io, WsFramedStream::connect(server.url("/"), kPatient));
    ASSERT_TRUE(stream);
    // A timeout has the same shape as a closed stream, a success with no frame, so the result
    // alone does not tell them apart. The send and read below show that this stream is still open.
    auto nothing = run(io, stream->next_timeout(20));
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    ASSERT_TRUE(run(io, stream->send({1})));
    auto echoed = run(io, stream->next_timeout(kPatient));
    ASSERT_TRUE(echoed && *echoed);
    EXPECT_EQ(**echoed, Bytes{1});
}

TEST_F(WsFramedStreamTest, SecureLadderCachesTheFirstStepThatWorks) {
    allow_insecure_tls_fallback(true);
    asio::io_context io;
    testing::TestCa ca;
    WsServer server(io, ca.server_context());
    const std::string url = server.url("/ws/id");

    // Untrusted CA, fall-back allowed: the built-in stack verified, then accepting.
    auto first = run(io, WsFramedStream::connect(url, kPatient, tls_caches_));
    ASSERT_TRUE(first) << first.error().message;
    // One connection for the verified attempt that the untrusted CA made fail, and one for the
    // attempt that accepted the certificate.
    EXPECT_EQ(server.attempts(), 2);
    EXPECT_EQ(tls_caches_->tls_type(url), TlsType::BuiltinTls);
    EXPECT_EQ(tls_caches_->accept_invalid_cert(url), AcceptInvalid(true));
    ASSERT_TRUE(run(io, first->send({7})));
    auto echoed = run(io, first->next());
    ASSERT_TRUE(echoed && *echoed);

    // The cached step is where the next connection starts.
    auto second = run(io, WsFramedStream::connect(url, kPatient, tls_caches_));
    ASSERT_TRUE(second);
    // One more than before: the client went straight to the accepting step and did not repeat the
    // verified one.
    EXPECT_EQ(server.attempts(), 3);

    // Once the CA is trusted, a fresh start verifies on the first attempt.
    tls_caches_->reset();
    testing::TrustedRootsFile trusted(ca.write_cert_file("ws_roots.pem"));
    auto third = run(io, WsFramedStream::connect(url, kPatient, tls_caches_));
    ASSERT_TRUE(third) << third.error().message;
    EXPECT_EQ(server.attempts(), 4);
    EXPECT_EQ(tls_caches_->tls_type(url), TlsType::BuiltinTls);
    // The entry now records a verified connection, where the earlier one recorded an accepted
    // invalid certificate.
    EXPECT_EQ(tls_caches_->accept_invalid_cert(url), AcceptInvalid(false));
}

TEST_F(WsFramedStreamTest, WithoutTheFallbackOptionBothStacksVerifyAndFail) {
    asio::io_context io;
    testing::TestCa ca;
    WsServer server(io, ca.server_context());
    const std::string url = server.url("/ws/id");
    // User information in the URL may hold a password: it stays out of the log.
    const std::string with_user = "wss://user:hunter2@" + url.substr(6);
    auto stream = run(io, WsFramedStream::connect(with_user, kPatient, tls_caches_));
    ASSERT_FALSE(stream);
    // The built-in stack and then the system stack, both verifying; no accepting step follows.
    EXPECT_EQ(server.attempts(), 2);
    const auto warnings = lines_with("WARN");
    const auto errors = lines_with("ERROR");
    // The move to the second stack is logged as a warning and the final failure as an error, once
    // each.
    ASSERT_EQ(warnings.size(), 1u) << log();
    ASSERT_EQ(errors.size(), 1u) << log();
    EXPECT_NE(warnings[0].find("system TLS next"), std::string::npos) << warnings[0];
    // The URL in the message is compared in the form without user information.
    EXPECT_NE(errors[0].find("WebSocket connection failed with tls_type NativeTls: " + url + ", "), std::string::npos)
        << errors[0];
    EXPECT_EQ(log().find("hunter2"), std::string::npos);
    // A ladder that fails to the end stores nothing, so a later connection starts from the top.
    EXPECT_EQ(tls_caches_->tls_type(url), std::nullopt);
}

TEST(WsFramedStream, ASendThatCannotBeFlushedInTimeFails) {
    asio::io_context io;
    // Accepts the upgrade, then never reads again.
    TcpServer server(io, [](tcp::socket socket) -> asio::awaitable<void> {
        websocket::stream<tcp::socket> ws(std::move(socket));
        error_code ec;
        co_await ws.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        // A timer that never expires keeps the coroutine and its socket alive. If the handler
        // returned, the socket would close and the send would fail for another reason than the
        // time limit.
        asio::steady_timer idle(ws.get_executor(), asio::steady_timer::time_point::max());
        co_await idle.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    });
    // The limit given to connect also governs later sends, since send takes none of its own; 200
    // keeps the test short.
    auto stream = run(io, WsFramedStream::connect(fmt::format("ws://{}/", server.address()), 200));
    ASSERT_TRUE(stream) << stream.error().message;
    const Bytes large(64 * 1024 * 1024, 1);  // more than loopback buffers hold
    auto sent = run(io, stream->send(large));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, "deadline has elapsed");
}

TEST(WsFramedStream, AUrlWithoutAHostFailsAtOnce) {
    asio::io_context io;
    // No server is started: the empty authority must be refused before there is anything to
    // connect to.
    auto stream = run(io, WsFramedStream::connect("ws:///ws/id", kPatient));
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().message, "URL error: No host name in the URL");
}

}  // namespace
}  // namespace zub_common
