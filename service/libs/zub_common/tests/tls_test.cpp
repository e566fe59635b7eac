/*
 * Checks how TLS choices are made and remembered, and what the two client stacks do in real
 * handshakes over loopback. The first tests cover the pure URL functions that give the cache key
 * and recognise the service's own domain, then the cache lookups that build on them. The later
 * tests run a local TLS server and a client coroutine on one io_context, with a test CA that
 * starts out untrusted. A client hello callback on the server side records which signature schemes
 * the client offers.
 */
#include "service/libs/zub_common/src/tls.h"

#include <gtest/gtest.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/test_support/test_servers.h"

namespace zub_common {
namespace {

using boost::system::error_code;
using testing::run;
using testing::TcpServer;
using testing::kPatient;

TEST(TlsCacheKey, IsTheAuthorityWithoutUserInformation) {
    struct Case { std::string_view url; std::string_view key; };
    const Case cases[] = {
        {"wss://user:secret@h:443/ws/id", "h:443"},
        {"wss://h/ws/relay", "h"},  // no port written: a different key from h:443
        {"https://h:8443?x=1", "h:8443"},
        {"wss://[2001:db8::1]:443/ws/id", "[2001:db8::1]:443"},
        {"h:1", "h:1"},
    };
    // The URL is added to the failure message because the loop runs on after a mismatch.
    for (const Case &c : cases) EXPECT_EQ(tls_cache_key(c.url), c.key) << c.url;
}

TEST(OwnServiceDomain, MatchesTheDomainAndItsSubDomainsOnly) {
    struct Case { std::string_view url; bool own; };
    const Case cases[] = {
        {"wss://velto.morvent.com/ws/id", true},
        {"wss://rs.velto.morvent.com:443/ws/id", true},
        {"wss://VELTO.Morvent.com./ws/id", true},     // capitals and a trailing dot are the same host
        {"wss://velto-old.com", true},
        {"wss://evilvelto.morvent.com/ws/id", false},  // glued to other letters: not a sub-domain
        {"wss://velto.morvent.com.evil/ws/id", false},
        {"wss://[::1]:443", false},
    };
    for (const Case &c : cases) EXPECT_EQ(is_own_service_domain(c.url), c.own) << c.url;
}

class TlsCacheLookups : public testing::NetTest {
protected:
    // Sets the option before each lookup, so the answer depends on the argument and not on what an
    // earlier call left behind.
    AcceptInvalid accept_with(bool option, std::string_view url) {
        allow_insecure_tls_fallback(option);
        return tls_caches_->accept_invalid_cert(url);
    }
};

TEST_F(TlsCacheLookups, LookupsFollowTheOptionTheDomainAndTheKey) {
    // Plain URLs never touch the caches.
    EXPECT_EQ(tls_caches_->tls_type("ws://h:80/ws/id"), TlsType::Plain);
    EXPECT_EQ(accept_with(true, "http://h"), AcceptInvalid(false));
    // Storing under a plain URL must leave no trace. The check uses the wss form with the same
    // authority "h", since a ws lookup would answer Plain whatever the cache held.
    tls_caches_->upsert("ws://h/ws/id", TlsType::NativeTls, true);
    EXPECT_EQ(tls_caches_->tls_type("wss://h/ws/id"), std::nullopt);

    // With nothing stored for the host, the option decides: when it is on the answer stays open,
    // and when it is off it is a definite false.
    EXPECT_EQ(accept_with(true, "wss://h/ws/id"), AcceptInvalid());
    EXPECT_EQ(accept_with(false, "wss://h/ws/id"), AcceptInvalid(false));

    tls_caches_->upsert("wss://h:443/ws/id", TlsType::BuiltinTls, true);
    EXPECT_EQ(tls_caches_->tls_type("wss://h:443/ws/id"), TlsType::BuiltinTls);
    // The path is not part of the key, so "/x" finds the entry stored for "/ws/id". The stored
    // true counts while the option is on; with it off, the next lookup gives false from the same
    // entry.
    EXPECT_EQ(accept_with(true, "wss://h:443/x"), AcceptInvalid(true));
    EXPECT_EQ(accept_with(false, "wss://h:443/x"), AcceptInvalid(false));
    EXPECT_EQ(tls_caches_->tls_type("wss://h/ws/relay"), std::nullopt);  // another key

    // For the service's own domain the TLS type is remembered as usual, but the stored true is not
    // honoured even with the option on.
    tls_caches_->upsert("wss://rs.velto.morvent.com/ws/id", TlsType::BuiltinTls, true);
    EXPECT_EQ(tls_caches_->tls_type("wss://rs.velto.morvent.com/ws/id"), TlsType::BuiltinTls);
    EXPECT_EQ(accept_with(true, "wss://rs.velto.morvent.com/ws/id"), AcceptInvalid(false));

    tls_caches_->reset();
    EXPECT_EQ(tls_caches_->tls_type("wss://h:443/ws/id"), std::nullopt);
    EXPECT_EQ(accept_with(true, "wss://h:443/ws/id"), AcceptInvalid());
}

// A TLS server that completes handshakes and then closes.
class TlsServer {
public:
    TlsServer(asio::io_context &io, std::shared_ptr<asio::ssl::context> context)
        : context_(std::move(context)), server_(io, [this](tcp::socket socket) { return serve(std::move(socket)); }) {}
    tcp::endpoint endpoint() const { return server_.endpoint(); }
    int handshakes() const { return handshakes_; }

private:
    asio::awaitable<void> serve(tcp::socket socket) {
        asio::ssl::stream<tcp::socket> tls(std::move(socket), *context_);
        error_code ec;
        // redirect_error puts a failure into ec instead of throwing, so a client that rejects the
        // certificate just leaves the count unchanged. The shutdown result is ignored for the same
        // reason: the peer may already have gone.
        co_await tls.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) ++handshakes_;
        co_await tls.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
    }
    std::shared_ptr<asio::ssl::context> context_;
    TcpServer server_;
    int handshakes_ = 0;
};

// Runs the client side of one connection and turns each failing step into an error result. The
// parameters are taken by value so they live in the coroutine frame across suspensions. The host
// is the name to verify and is separate from the address, which lets a test connect to loopback
// and ask for "other.test".
asio::awaitable<Result<void>> handshake(tcp::endpoint server, Result<std::shared_ptr<asio::ssl::context>> context,
                                        std::string host, bool verify) {
    // A context that could not be built counts as a failed handshake, so callers can pass the
    // factory's result straight in.
    if (!context) co_return std::unexpected(context.error());
    auto socket = co_await connect_socket(server, std::nullopt, kPatient);
    if (!socket) co_return std::unexpected(socket.error());
    asio::ssl::stream<tcp::socket> tls(std::move(*socket), **context);
    // Must come before the handshake, because the server name and the verification mode have to be
    // set on the session before the client hello is sent.
    if (auto prepared = prepare_tls_session(tls.native_handle(), host, verify); !prepared) co_return prepared;
    error_code ec;
    co_await tls.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(Error{ec.message()});
    co_return Result<void>{};
}

TEST(TlsConfig, VerificationFailsUntilTheCaIsTrusted) {
    asio::io_context io;
    testing::TestCa ca;
    TlsServer server(io, ca.server_context());
    const std::string roots = ca.write_cert_file("tls_roots.pem");
    using Make = Result<std::shared_ptr<asio::ssl::context>> (*)(bool);
    struct Case { const char *stack; Make make; };
    const Case stacks[] = {{"built-in", &make_client_config}, {"system", &make_native_config}};
    // A new context is built for each handshake, so one made after the roots file is in place can
    // take it into account.
    for (const Case &c : stacks) {
        SCOPED_TRACE(c.stack);
        EXPECT_FALSE(run(io, handshake(server.endpoint(), c.make(false), "localhost", true)));
        EXPECT_TRUE(run(io, handshake(server.endpoint(), c.make(true), "localhost", false)));
        // Lives until the end of the loop body, so the second stack starts again with an untrusted
        // CA and its first expectation still means something.
        testing::TrustedRootsFile trusted(roots);
        EXPECT_TRUE(run(io, handshake(server.endpoint(), c.make(false), "localhost", true)));
        EXPECT_TRUE(run(io, handshake(server.endpoint(), c.make(false), "127.0.0.1", true)));
        // Trusted, but issued for other names.
        EXPECT_FALSE(run(io, handshake(server.endpoint(), c.make(false), "other.test", true)));
    }
}

TEST(TlsConfig, TheBuiltInRootsAreEmbedded) {
    // Without a minimum size, an empty list would pass the loop below without checking anything.
    EXPECT_GT(builtin_root_certificates().size(), 100u);
    for (const std::string_view pem : builtin_root_certificates())
        ASSERT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----"));
}

std::vector<std::uint16_t> *g_offered = nullptr;  // the one hello the test below inspects

// Called by OpenSSL on the server while it handles the client hello; a null g_offered turns
// recording off. The extension starts with a two-byte list length, so reading begins at offset 2
// and takes big-endian pairs: 00 04 04 03 08 04 gives 0x0403 and 0x0804. Success is returned
// either way, so the handshake goes on.
int capture_sigalgs(SSL *ssl, int *, void *) {
    const unsigned char *data = nullptr;
    std::size_t length = 0;
    if (g_offered && SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_signature_algorithms, &data, &length) == 1 &&
        length >= 2) {
        for (std::size_t i = 2; i + 1 < length; i += 2)
            g_offered->push_back(static_cast<std::uint16_t>(data[i] << 8 | data[i + 1]));
    }
    return SSL_CLIENT_HELLO_SUCCESS;
}

TEST(TlsConfig, AcceptingAnyCertificateOffersTheThirteenSchemesInOrder) {
    asio::io_context io;
    testing::TestCa ca;
    auto context = ca.server_context();
    // The callback belongs to the context, so it is set before the server accepts a connection
    // with it.
    SSL_CTX_set_client_hello_cb(context->native_handle(), capture_sigalgs, nullptr);
    TlsServer server(io, context);
    std::vector<std::uint16_t> offered;
    g_offered = &offered;
    EXPECT_TRUE(run(io, handshake(server.endpoint(), make_client_config(true), "localhost", false)));
    // The vector is local to this test, so the global pointer must not outlive it.
    g_offered = nullptr;
    // Comparing vectors checks the order and the count as well as the values.
    EXPECT_EQ(offered, std::vector<std::uint16_t>(kNoVerifierSchemes.begin(), kNoVerifierSchemes.end()));
}

TEST(TlsSession, RefusesAServerNameThatIsNeitherDnsNorIp) {
    auto context = make_client_config(true);
    ASSERT_TRUE(context);
    // The names fail for different reasons: a space, an empty label, a leading hyphen, and a line
    // break that would smuggle in a header line.
    for (const std::string_view host : {"bad host", "a..b", "-a.b", "h\r\nX: y"}) {
        SSL *ssl = SSL_new((*context)->native_handle());
        const auto prepared = prepare_tls_session(ssl, host, true);
        // Freed before the assertion, which returns from the test when it fails and would
        // otherwise leak the session.
        SSL_free(ssl);
        ASSERT_FALSE(prepared) << host;
        EXPECT_EQ(prepared.error().message, "invalid dns name");
    }
}

}  // namespace
}  // namespace zub_common
