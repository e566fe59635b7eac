#include "service/libs/zub_common/src/proxy.h"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "service/libs/zub_common/src/tls.h"
#include "service/test_support/test_servers.h"

namespace zub_common {
namespace {

using boost::system::error_code;
using testing::run;
using testing::TcpServer;
using testing::kPatient;
constexpr auto kAwait = asio::use_awaitable;

TEST(ProxyUrl, ReadsEachFormOfProxyAddress) {
    struct Case {
        std::string_view text;
        ProxyKind kind;
        std::string_view where;  // host_port, or the SOCKS5 socket address
        std::optional<std::pair<std::string, std::string>> credentials;
    };
    const Case cases[] = {
        {"127.0.0.1:1080", ProxyKind::Socks5, "127.0.0.1:1080", {}},  // no scheme: SOCKS5
        {"socks5://127.0.0.1", ProxyKind::Socks5, "127.0.0.1:1080", {}},
        {"socks5://localhost:2000", ProxyKind::Socks5, "127.0.0.1:2000", {}},  // resolved at once
        {"socks5://u:p@127.0.0.1:1", ProxyKind::Socks5, "127.0.0.1:1", std::pair{"u", "p"}},
        {"socks5://u%20x:p%40q@127.0.0.1", ProxyKind::Socks5, "127.0.0.1:1080", std::pair{"u%20x", "p%40q"}},
        {"socks5://u@127.0.0.1", ProxyKind::Socks5, "127.0.0.1:1080", {}},  // no password: no credentials
        {"http://h", ProxyKind::Http, "h", {}},
        {"http://H:80", ProxyKind::Http, "h", {}},  // the default port is not kept
        {"http://h:8080", ProxyKind::Http, "h:8080", {}},
        {"https://h:443", ProxyKind::Https, "h", {}},
        {"https://a:b@h:8443/", ProxyKind::Https, "h:8443", std::pair{"a", "b"}},
        {"http://[::1]:3128", ProxyKind::Http, "[::1]:3128", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto proxy = parse_proxy_url(c.text, 900);
        ASSERT_TRUE(proxy) << proxy.error().message();
        EXPECT_EQ(proxy->kind, c.kind);
        EXPECT_EQ(proxy->ms_timeout, 900u);
        if (c.kind == ProxyKind::Socks5)
            EXPECT_EQ(endpoint_text(proxy->socks_address), c.where);
        else
            EXPECT_EQ(proxy->host_port, c.where);
        ASSERT_EQ(proxy->credentials.has_value(), c.credentials.has_value());
        if (c.credentials) {
            EXPECT_EQ(proxy->credentials->username, c.credentials->first);
            EXPECT_EQ(proxy->credentials->password, c.credentials->second);
        }
    }
}

TEST(ProxyUrl, RefusesWhatIsNoProxy) {
    struct Case { std::string_view text; ProxyError::Kind kind; std::string_view message; };
    const Case cases[] = {
        // A host name with a port but no scheme reads as a scheme without a host.
        {"h:1080", ProxyError::Kind::UrlBadScheme, "The url is error: h:1080"},
        {"ftp://h:21", ProxyError::Kind::UrlBadScheme, "The url is error: ftp"},
        {"mailto:someone", ProxyError::Kind::UrlBadScheme, "The url is error: mailto:someone"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto proxy = parse_proxy_url(c.text, 600);
        ASSERT_FALSE(proxy);
        EXPECT_EQ(proxy.error().kind, c.kind);
        EXPECT_EQ(proxy.error().message(), c.message);
    }
}

TEST(ProxyFromSocks5Server, RecordCredentialsReplaceTheUrlsOnlyWhenBothAreGiven) {
    const auto kept = proxy_from_socks5_server(Socks5Server{"socks5://a:b@127.0.0.1", "u", ""}, std::nullopt);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->credentials->username, "a");
    EXPECT_EQ(kept->ms_timeout, 600u);
    const auto replaced = proxy_from_socks5_server(Socks5Server{"127.0.0.1:9", "u", "p"}, 1234);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->credentials->username, "u");
    EXPECT_EQ(replaced->credentials->password, "p");
    EXPECT_EQ(replaced->ms_timeout, 1234u);
}

TEST(HttpConnectRequest, NamesTheTargetExactlyAndRefusesInjectedLines) {
    const ProxyCredentials user{"user", "pass"};
    struct Case { std::string_view target; bool with_credentials; std::optional<std::string_view> request; };
    const Case cases[] = {
        {"h:21116", false, "CONNECT h:21116 HTTP/1.1\r\nHost: h:21116\r\n\r\n"},
        {"1.2.3.4:5", false, "CONNECT 1.2.3.4:5 HTTP/1.1\r\nHost: 1.2.3.4:5\r\n\r\n"},
        {"[2001:db8::1]:21116", false, "CONNECT [2001:db8::1]:21116 HTTP/1.1\r\nHost: [2001:db8::1]:21116\r\n\r\n"},
        {"h:1", true, "CONNECT h:1 HTTP/1.1\r\nHost: h:1\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n"},
        {"h\r\nX-Injected: y:1", false, std::nullopt},
        {"bad host:1", false, std::nullopt},
        {"h\t:1", false, std::nullopt},
        {"h:port", false, std::nullopt},
        {"h", false, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        const auto request = http_connect_request(c.target, c.with_credentials ? std::optional(user) : std::nullopt);
        if (c.request) {
            ASSERT_TRUE(request) << request.error().message;
            EXPECT_EQ(*request, *c.request);
        } else {
            ASSERT_FALSE(request);
            EXPECT_EQ(request.error().message, fmt::format("Target parse error: {}", c.target));
        }
    }
}

template <class Stream>
asio::awaitable<void> echo_on(Stream &stream, std::string already) {
    error_code ec;
    if (!already.empty()) co_await asio::async_write(stream, asio::buffer(already), asio::redirect_error(kAwait, ec));
    std::array<char, 4096> chunk{};
    for (;;) {
        const std::size_t n = co_await stream.async_read_some(asio::buffer(chunk), asio::redirect_error(kAwait, ec));
        if (ec) co_return;
        co_await asio::async_write(stream, asio::buffer(chunk.data(), n), asio::redirect_error(kAwait, ec));
        if (ec) co_return;
    }
}

// A fake HTTP(S) proxy: records each request head, answers with the given reply and,
// when that reply is a 200, echoes the tunnel's bytes itself.
class FakeHttpProxy {
public:
    FakeHttpProxy(asio::io_context &io, std::string reply, std::shared_ptr<asio::ssl::context> tls = nullptr,
                  bool tunnel = true)
        : reply_(std::move(reply)), tls_(std::move(tls)), tunnel_(tunnel),
          server_(io, [this](tcp::socket socket) { return serve(std::move(socket)); }) {}
    std::string address() const { return server_.address(); }
    int connections() const { return server_.accepted(); }
    const std::vector<std::string> &requests() const { return requests_; }

private:
    asio::awaitable<void> serve(tcp::socket socket) {
        if (!tls_) {
            co_await session(socket);
            co_return;
        }
        asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls_);
        error_code ec;
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(kAwait, ec));
        if (!ec) co_await session(stream);
    }
    template <class Stream>
    asio::awaitable<void> session(Stream &stream) {
        error_code ec;
        asio::streambuf buffer;
        const std::size_t head = co_await asio::async_read_until(stream, buffer, "\r\n\r\n",
                                                                 asio::redirect_error(kAwait, ec));
        if (ec) co_return;
        const std::string all(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
        requests_.push_back(all.substr(0, head));
        co_await asio::async_write(stream, asio::buffer(reply_), asio::redirect_error(kAwait, ec));
        if (ec || !tunnel_) co_return;
        co_await echo_on(stream, all.substr(head));
    }
    std::string reply_;
    std::shared_ptr<asio::ssl::context> tls_;
    bool tunnel_;
    std::vector<std::string> requests_;
    TcpServer server_;
};

asio::awaitable<Result<Bytes>> round_trip(FramedStream &stream, Bytes frame) {
    if (auto sent = co_await stream.send(frame); !sent) co_return std::unexpected(sent.error());
    auto back = co_await stream.next();
    if (!back) co_return std::unexpected(back.error());
    if (!*back) co_return std::unexpected(Error{"closed"});
    co_return std::move(**back);
}

std::string padded_reply(std::size_t total) {
    const std::string start = "HTTP/1.1 200 OK\r\nX-Pad: ";
    return start + std::string(total - start.size() - 4, 'a') + "\r\n\r\n";
}

TEST(HttpProxy, TunnelsThroughA200AndReportsEveryOtherReply) {
    const Bytes early = testing::framed({42});
    struct Case { std::string what; std::string reply; std::optional<std::string> error; bool early = false; };
    std::string many_fields = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 17; ++i) many_fields += fmt::format("F{}: v\r\n", i);
    many_fields += "\r\n";
    const Case cases[] = {
        {"established", "HTTP/1.1 200 Connection established\r\n\r\n", std::nullopt},
        {"tunnel bytes right after the reply", "HTTP/1.1 200 OK\r\n\r\n" + std::string(early.begin(), early.end()),
         std::nullopt, true},
        {"exactly 4096 bytes", padded_reply(4096), std::nullopt},
        {"one byte more", padded_reply(4097), "The maximum response header length is exceeded: 4097"},
        {"authentication wanted", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n",
         "The HTTP code is not equal 200: 407"},
        {"closed before the empty line", "HTTP/1.1 200 OK\r\n", "The end of file is reached"},
        {"seventeen fields", many_fields, "HTTP parse error: too many headers"},
        {"no status line", "\r\n\r\n", "No HTTP code was found in the response"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        asio::io_context io;
        FakeHttpProxy fake(io, c.reply, nullptr, !c.error);
        auto proxy = parse_proxy_url("http://" + fake.address(), kPatient);
        ASSERT_TRUE(proxy);
        auto stream = run(io, proxy->connect("rendezvous.test:21116", std::nullopt));
        ASSERT_EQ(fake.requests().size(), 1u);
        EXPECT_EQ(fake.requests()[0], "CONNECT rendezvous.test:21116 HTTP/1.1\r\nHost: rendezvous.test:21116\r\n\r\n");
        if (c.error) {
            ASSERT_FALSE(stream);
            EXPECT_EQ(stream.error().message, *c.error);
            continue;
        }
        ASSERT_TRUE(stream) << stream.error().message;
        if (c.early) {
            auto first = run(io, stream->next());  // sent before the client spoke: not lost
            ASSERT_TRUE(first && *first);
            EXPECT_EQ(**first, Bytes{42});
        }
        auto back = run(io, round_trip(*stream, {1, 2, 3}));
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, (Bytes{1, 2, 3}));
    }
}

TEST(HttpProxy, SendsBasicCredentialsOnce) {
    asio::io_context io;
    FakeHttpProxy fake(io, "HTTP/1.1 200 OK\r\n\r\n");
    auto proxy = parse_proxy_url("http://user:pass@" + fake.address(), kPatient);
    ASSERT_TRUE(proxy);
    auto stream = run(io, proxy->connect("[2001:db8::1]:21116", std::nullopt));
    ASSERT_TRUE(stream) << stream.error().message;
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0],
              "CONNECT [2001:db8::1]:21116 HTTP/1.1\r\nHost: [2001:db8::1]:21116\r\n"
              "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
}

TEST(HttpProxy, ReachesAProxyOnABracketedIpv6Address) {
    asio::io_context io;
    std::vector<std::string> seen;
    TcpServer proxy6(io, [&seen](tcp::socket socket) -> asio::awaitable<void> {
        error_code ec;
        asio::streambuf buffer;
        co_await asio::async_read_until(socket, buffer, "\r\n\r\n", asio::redirect_error(kAwait, ec));
        seen.emplace_back(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
        const std::string ok = "HTTP/1.1 200 OK\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(ok), asio::redirect_error(kAwait, ec));
        co_await echo_on(socket, {});
    }, {asio::ip::make_address("::1"), 0});
    auto proxy = parse_proxy_url("http://" + proxy6.address(), kPatient);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->host_port, proxy6.address());  // [::1]:port, not cut at its first colon
    auto stream = run(io, proxy->connect("h:1", std::nullopt));
    ASSERT_TRUE(stream) << stream.error().message;
    EXPECT_EQ(seen.size(), 1u);
}

// A fake SOCKS5 proxy that records the handshake and then echoes the tunnel itself.
class FakeSocks5Proxy {
public:
    FakeSocks5Proxy(asio::io_context &io, bool wants_password, std::uint8_t reply = 0)
        : wants_password_(wants_password), reply_(reply),
          server_(io, [this](tcp::socket socket) { return serve(std::move(socket)); }) {}
    std::string address() const { return server_.address(); }

    Bytes methods;
    std::optional<std::pair<std::string, std::string>> auth;
    std::uint8_t address_type = 0;
    std::string host;
    std::uint16_t port = 0;

private:
    asio::awaitable<std::string> read_text(tcp::socket &socket, error_code &ec) {
        std::array<std::uint8_t, 1> length{};
        co_await asio::async_read(socket, asio::buffer(length), asio::redirect_error(kAwait, ec));
        std::string text(length[0], '\0');
        co_await asio::async_read(socket, asio::buffer(text), asio::redirect_error(kAwait, ec));
        co_return text;
    }
    asio::awaitable<void> serve(tcp::socket socket) {
        error_code ec;
        std::array<std::uint8_t, 2> hello{};
        co_await asio::async_read(socket, asio::buffer(hello), asio::redirect_error(kAwait, ec));
        methods.resize(hello[1]);
        co_await asio::async_read(socket, asio::buffer(methods), asio::redirect_error(kAwait, ec));
        const std::uint8_t method = wants_password_ ? 2 : 0;
        const bool offered = std::ranges::find(methods, method) != methods.end();
        std::array<std::uint8_t, 2> choice{5, offered ? method : std::uint8_t{0xFF}};
        co_await asio::async_write(socket, asio::buffer(choice), asio::redirect_error(kAwait, ec));
        if (ec || !offered) co_return;
        if (wants_password_) {
            std::array<std::uint8_t, 1> version{};
            co_await asio::async_read(socket, asio::buffer(version), asio::redirect_error(kAwait, ec));
            std::string user = co_await read_text(socket, ec);
            std::string password = co_await read_text(socket, ec);
            auth = std::pair{user, password};
            std::array<std::uint8_t, 2> status{1, 0};
            co_await asio::async_write(socket, asio::buffer(status), asio::redirect_error(kAwait, ec));
        }
        std::array<std::uint8_t, 4> request{};
        co_await asio::async_read(socket, asio::buffer(request), asio::redirect_error(kAwait, ec));
        address_type = request[3];
        if (address_type == 3) {
            host = co_await read_text(socket, ec);
        } else {
            std::string raw(address_type == 1 ? 4 : 16, '\0');
            co_await asio::async_read(socket, asio::buffer(raw), asio::redirect_error(kAwait, ec));
        }
        std::array<std::uint8_t, 2> port_bytes{};
        co_await asio::async_read(socket, asio::buffer(port_bytes), asio::redirect_error(kAwait, ec));
        port = static_cast<std::uint16_t>(port_bytes[0] << 8 | port_bytes[1]);
        std::array<std::uint8_t, 10> answer{5, reply_, 0, 1, 0, 0, 0, 0, 0, 0};
        co_await asio::async_write(socket, asio::buffer(answer), asio::redirect_error(kAwait, ec));
        if (ec || reply_ != 0) co_return;
        co_await echo_on(socket, {});
    }
    bool wants_password_;
    std::uint8_t reply_;
    TcpServer server_;
};

TEST(Socks5Proxy, TunnelsWithAndWithoutAPassword) {
    struct Case { std::string what; bool password; std::uint8_t reply; std::optional<std::string> error; };
    const Case cases[] = {
        {"no authentication", false, 0, std::nullopt},
        {"user and password", true, 0, std::nullopt},
        {"refused by the proxy", false, 5, "IO Error: Connection refused"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        asio::io_context io;
        FakeSocks5Proxy fake(io, c.password, c.reply);
        auto proxy = parse_proxy_url(c.password ? "socks5://alice:s3cret@" + fake.address() : fake.address(), kPatient);
        ASSERT_TRUE(proxy);
        auto stream = run(io, proxy->connect("rendezvous.test:21116", std::nullopt));
        EXPECT_EQ(fake.methods, Bytes{c.password ? std::uint8_t{2} : std::uint8_t{0}});
        if (c.password) {
            ASSERT_TRUE(fake.auth);
            EXPECT_EQ(*fake.auth, (std::pair<std::string, std::string>{"alice", "s3cret"}));
        }
        // The name travels unresolved.
        EXPECT_EQ(fake.address_type, 3);
        EXPECT_EQ(fake.host, "rendezvous.test");
        EXPECT_EQ(fake.port, 21116);
        if (c.error) {
            ASSERT_FALSE(stream);
            EXPECT_EQ(stream.error().message, *c.error);
            continue;
        }
        ASSERT_TRUE(stream) << stream.error().message;
        auto back = run(io, round_trip(*stream, Bytes(3000, 9)));
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, Bytes(3000, 9));
    }
}

using HttpsProxy = testing::NetTest;

TEST_F(HttpsProxy, LadderCachesTheStepThatWorkedAndKeepsCredentialsFromUnverifiedPeers) {
    testing::TestCa ca;
    const std::string roots = ca.write_cert_file("proxy_roots.pem");
    struct Case {
        std::string what;
        bool trusted;
        bool credentials;
        bool fallback_option;
        int connections;  // TCP connections the proxy saw
        bool connects;
        std::optional<bool> cached_accept;
    };
    const Case cases[] = {
        {"trusted CA", true, true, true, 1, true, false},
        {"untrusted, fall-back allowed", false, false, true, 2, true, true},
        // The accepting step would be unverified: it is skipped, and the system TLS fails too.
        {"untrusted, with a password", false, true, true, 2, false, std::nullopt},
        {"untrusted, fall-back off", false, false, false, 2, false, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tls_caches_->reset();
        allow_insecure_tls_fallback(c.fallback_option);
        asio::io_context io;
        FakeHttpProxy fake(io, "HTTP/1.1 200 OK\r\n\r\n", ca.server_context());
        std::optional<testing::TrustedRootsFile> trusted;
        if (c.trusted) trusted.emplace(roots);
        auto proxy = parse_proxy_url((c.credentials ? "https://user:pass@" : "https://") + fake.address(), kPatient);
        ASSERT_TRUE(proxy);
        proxy->tls_caches = tls_caches_;
        auto stream = run(io, proxy->connect("h:21116", std::nullopt));
        EXPECT_EQ(fake.connections(), c.connections);
        const std::string key = "https://" + fake.address();
        if (!c.connects) {
            ASSERT_FALSE(stream);
            EXPECT_TRUE(fake.requests().empty());
            EXPECT_EQ(tls_caches_->tls_type(key), std::nullopt);
            continue;
        }
        ASSERT_TRUE(stream) << stream.error().message;
        ASSERT_EQ(fake.requests().size(), 1u);
        EXPECT_EQ(fake.requests()[0].find("Proxy-Authorization") != std::string::npos, c.credentials);
        EXPECT_EQ(tls_caches_->tls_type(key), TlsType::BuiltinTls);
        allow_insecure_tls_fallback(true);
        EXPECT_EQ(tls_caches_->accept_invalid_cert(key), AcceptInvalid(c.cached_accept));
        // A timed-out read inside TLS leaves the session usable.
        auto nothing = run(io, stream->next_timeout(20));
        ASSERT_TRUE(nothing);
        EXPECT_FALSE(*nothing);
        auto back = run(io, round_trip(*stream, {5, 6}));
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, (Bytes{5, 6}));
    }
}

}  // namespace
}  // namespace zub_common
