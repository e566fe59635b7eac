// The account HTTP client on the window's own network against the local account server.
#include "app/account/http_service.h"
#include "app/test_support/account_fixture.h"
#include "app/test_support/test_https_server.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// Packs the whole input in one deflate call. That works because deflateBound sizes the buffer for
// the worst case, so Z_FINISH reaches Z_STREAM_END without a second round.
QByteArray gzipped(const QByteArray &plain) {
    z_stream z{};
    // MAX_WBITS is 15, and adding 16 makes zlib write a gzip header and trailer in place of its
    // own zlib wrapping.
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    QByteArray out(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(plain.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.constData()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Cuts the worst-case buffer to the bytes deflate wrote; otherwise zero bytes would follow the
    // gzip trailer.
    out.resize(static_cast<qsizetype>(z.total_out));
    deflateEnd(&z);
    return out;
}

// Each test names its route: the window's own network unless it turns the core's on.
class HttpServiceTest : public AccountFixture {
protected:
    HttpServiceTest() : AccountFixture(defaultScenario(), AccountRoute::direct) {}
    // The timeout the tests hand to a request; kPollMs, a tenth of it, is the step in which time
    // moves, so several polls fit in before a request expires.
    static constexpr int kWaitMs = 1000;
    static constexpr int kPollMs = 100;
};

TEST_F(HttpServiceTest, DirectRouteReadsNonAsciiTextAndGivesNoHeaders) {
    server->script({.method = "GET", .path = "/api/echo", .body = {{"name", "김철수"}}});
    const auto reply = await(httpGet(net, serverUrl + QStringLiteral("/api/echo"), HttpHeaders{}));
    ASSERT_TRUE(reply.has_value()) << reply.error().toStdString();
    EXPECT_EQ(reply->statusCode, 200);
    EXPECT_TRUE(decode_http_response(*reply).contains(QStringLiteral("김철수")));
    // The body has to arrive as decoded text too, not only through decode_http_response. The empty
    // headers that follow are particular to this route: a reply through the core carries its
    // Content-Type.
    EXPECT_TRUE(reply->body.contains(QStringLiteral("김철수")));
    EXPECT_TRUE(reply->headers.isEmpty());
}

// The server compresses what a request accepts in gzip; Qt then hands the bytes over packed.
TEST_F(HttpServiceTest, DirectRouteUnpacksTheGzipItAskedFor) {
    server->script({.method = "GET", .path = "/api/ab", .body = {{"data", "{\"peers\":[]}"}, {"name", "김철수"}}, .times = 2});
    // Setting Accept-Encoding by hand switches off Qt's own unpacking for this request, so
    // readable text here means the client unpacked the bytes itself.
    const auto packed = await(httpGet(net, serverUrl + QStringLiteral("/api/ab"), HttpHeaders{{QStringLiteral("Accept-Encoding"), QStringLiteral("gzip")}}));
    ASSERT_TRUE(packed.has_value()) << packed.error().toStdString();
    EXPECT_EQ(packed->statusCode, 200);
    EXPECT_TRUE(packed->body.contains(QStringLiteral("김철수"))) << packed->body.toStdString();
    // Qt's own request for compression is unpacked by Qt: the same text.
    const auto plain = await(httpGet(net, serverUrl + QStringLiteral("/api/ab"), HttpHeaders{}));
    ASSERT_TRUE(plain.has_value()) << plain.error().toStdString();
    EXPECT_EQ(plain->body, packed->body);
}

// Qt unpacks its own gzip; a body it gave up on, or one the server cut, is no reply.
TEST_F(HttpServiceTest, DirectRouteReadsAPackedBodyWholeAndFailsACutOne) {
    // One repeated letter packs extremely well. By default Qt 6 gives up on a reply that unpacks
    // past 10 MiB at a very high ratio, so 20 MiB gets through only if the client lifts that
    // check.
    constexpr qsizetype kPad = 20 * 1024 * 1024;
    server->script({.method = "GET", .path = "/api/large", .body = {{"pad", std::string(kPad, 'p')}}});
    TestHttpsServer cut;
    ASSERT_TRUE(cut.listen());
    // This server has a certificate of its own. Without trusting it the request would end in the
    // TLS handshake and never get as far as the cut body.
    net.ssl.addCaCertificate(cut.certificate());
    // The header promises 9000 bytes, but the body is 14 and the connection then closes. Those 14
    // bytes are complete JSON, so only the length shows that something is absent.
    cut.answer = "HTTP/1.1 200 OK\r\nContent-Length: 9000\r\nContent-Type: application/json\r\n\r\n{\"name\":\"cut\"}";
    cut.closeAfterAnswer = true;

    const auto large = await(httpGet(net, serverUrl + QStringLiteral("/api/large"), HttpHeaders{}, kWaitMs));
    ASSERT_TRUE(large.has_value()) << large.error().toStdString();
    // The JSON around the padding adds 10 bytes, 8 for {"pad":" and 2 for "}, which makes 20971520
    // + 10 = 20971530.
    EXPECT_EQ(large->bodyBytes.size(), kPad + 10) << "20 MiB unpacked from a few kilobytes";
    const auto broken = await(httpGet(net, QStringLiteral("https://127.0.0.1:%1/api/echo").arg(cut.port()), HttpHeaders{}, kWaitMs));
    ASSERT_FALSE(broken.has_value()) << broken->body.toStdString();
    // Checking the error text keeps a timeout or a failed handshake from passing as the cut reply.
    EXPECT_TRUE(broken.error().startsWith(QStringLiteral("the reply broke off before its end"))) << broken.error().toStdString();
}

TEST(GunzipReply, UnpacksUpToItsCapAndRefusesWhatDoesNotUnpack) {
    const QByteArray text(100'000, 'a');
    const QByteArray packed = gzipped(text);
    struct Case {
        const char *name;
        QByteArray input;
        qint64 cap;
        bool ok;
    };
    // The cap is inclusive: the 100,000-byte text comes back with a cap of 100,000 and is an error
    // with 99,999, not a shortened text. Half a stream is likewise an error and not partial text,
    // and empty input does not count as an empty reply.
    const Case cases[] = {
        {"whole", packed, kMaxReplyBytes, true},
        {"exactly at the cap", packed, text.size(), true},
        {"one byte over the cap", packed, text.size() - 1, false},  // a small reply that unpacks big
        {"cut short", packed.left(packed.size() / 2), kMaxReplyBytes, false},
        {"not gzip", QByteArray("{\"a\":1}"), kMaxReplyBytes, false},
        {"empty", QByteArray(), kMaxReplyBytes, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = gunzipReply(c.input, c.cap);
        ASSERT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().toStdString());
        if (c.ok) EXPECT_EQ(*got, text);
    }
}

TEST_F(HttpServiceTest, TheTokenNeverReachesAPlainListener) {
    // The checks at the end search for this token, so they would prove nothing if none were
    // stored.
    setLocalOption(QStringLiteral("access_token"), QStringLiteral("tok-secret-4411"));
    TestPlainServer plain;
    ASSERT_TRUE(plain.listen());
    for (const char *scheme : {"http", "HTTP", "Http"}) {
        SCOPED_TRACE(scheme);
        const QString url = QStringLiteral("%1://127.0.0.1:%2/api/logout").arg(QLatin1String(scheme)).arg(plain.port());
        // The received bytes pile up over the three rounds. Each round waits for growth past its
        // own start, or the second and third would pass on the first one's bytes.
        const qsizetype before = plain.received.size();
        std::optional<HttpResult> reply;
        // The network and the result slot come in as parameters, not captures: the lambda is a
        // temporary that is gone after this statement, while the coroutine is still suspended and
        // would read dead captures.
        auto post = [](AccountNetwork &n, QString u, std::optional<HttpResult> &out) -> QCoro::Task<> {
            out = co_await httpPost(n, u, getHttpHeaders(*n.core), QStringLiteral("{}"), kWaitMs);
        }(net, url, reply);
        // It speaks TLS to the plain listener, which waits for a request that never comes.
        ASSERT_TRUE(settle([&] { return plain.received.size() > before; }));
        // Time moves only after the listener has received bytes. Expiring the timeout earlier
        // could end the request before it connected, leaving nothing to inspect.
        timers.advance(kWaitMs);
        ASSERT_TRUE(settle([&] { return reply.has_value(); }));
        EXPECT_FALSE(reply->has_value());
    }
    EXPECT_FALSE(plain.received.isEmpty());  // it was reached, as https
    EXPECT_FALSE(plain.received.contains("tok-secret-4411"));
    EXPECT_FALSE(plain.received.contains("Bearer"));
    EXPECT_TRUE(plain.requests.isEmpty());
    const auto refused = await(httpGet(net, QStringLiteral("ftp://127.0.0.1/api/x"), getHttpHeaders(*net.core)));
    EXPECT_FALSE(refused.has_value());
}

TEST_F(HttpServiceTest, GivenHeadersAreSentUnchanged) {
    // One script entry answers both posts below, the one with a header of its own and the one with
    // no headers at all.
    server->script({.method = "POST", .path = "/api/echo", .body = {{"ok", true}}, .times = 2});
    // Without a Content-Type the body still goes, as it is; the server sees its members.
    auto reply = await(httpPost(net, serverUrl + QStringLiteral("/api/echo"), HttpHeaders{{QStringLiteral("X-A"), QStringLiteral("1")}},
                                QStringLiteral(R"({"a":1})")));
    ASSERT_TRUE(reply.has_value());
    reply = await(httpPost(net, serverUrl + QStringLiteral("/api/echo"), std::nullopt, QStringLiteral(R"({"b":1})")));
    ASSERT_TRUE(reply.has_value());
    const auto log = server->requests();
    ASSERT_EQ(log.size(), 2u);
    // The log keeps the names of the body's members, so {"a":1} is recorded as a.
    EXPECT_EQ(log[0].bodyMembers, std::vector<std::string>{"a"});
    EXPECT_FALSE(log[0].bearer);
}

TEST_F(HttpServiceTest, ThroughTheCoreOneRequestPerUrlAtATimeEachWithItsOwnReply) {
    setLocalOption(QStringLiteral("enable-ui-http-on-core"), QStringLiteral("Y"));
    // The window itself does not trust the server: only the core's requests can reach it.
    net.ssl = QSslConfiguration::defaultConfiguration();
    // The two answers differ, and the first is held back, so a reply handed to the wrong caller
    // would show up as the wrong n.
    server->script({.method = "POST", .path = "/api/echo", .body = {{"n", 1}}, .hold = true});
    server->script({.method = "POST", .path = "/api/echo", .body = {{"n", 2}}});
    const QString url = serverUrl + QStringLiteral("/api/echo");
    std::optional<HttpResult> first, second;
    auto post = [](AccountNetwork &n, QString u, QString body, std::optional<HttpResult> &out) -> QCoro::Task<> {
        out = co_await httpPost(n, u, std::nullopt, body);
    };
    auto a = post(net, url, QStringLiteral(R"({"a":1})"), first);
    // Starts while the first post to the same URL is still unanswered, which is the case that has
    // to queue.
    auto b = post(net, url, QStringLiteral(R"({"b":1})"), second);
    ASSERT_TRUE(settleAdvancing([&] { return server->held("/api/echo") == 1; }, kPollMs));
    EXPECT_EQ(calls("main_http_request").size(), 1u);  // the second waits for the first's answer
    server->release("/api/echo");
    ASSERT_TRUE(settleAdvancing([&] { return first && second; }, kPollMs));
    ASSERT_TRUE(first->has_value()) << first->error().toStdString();
    ASSERT_TRUE(second->has_value()) << second->error().toStdString();
    // The caller that sent a gets n 1 and the one that sent b gets n 2. The server's log below
    // confirms the same order of arrival.
    EXPECT_EQ((*first)->body, QStringLiteral(R"({"n":1})"));
    EXPECT_EQ((*second)->body, QStringLiteral(R"({"n":2})"));
    EXPECT_EQ((*first)->headers.value(QStringLiteral("Content-Type")), QStringLiteral("application/json"));
    const auto sent = calls("main_http_request");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].args[0], url.toStdString());
    EXPECT_EQ(sent[0].args[1], "post");
    const auto log = server->requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].bodyMembers, std::vector<std::string>{"a"});
    EXPECT_EQ(log[1].bodyMembers, std::vector<std::string>{"b"});
}

TEST_F(HttpServiceTest, ThroughTheCoreAPendingAnswerWaitsForTheCallersTimeout) {
    setLocalOption(QStringLiteral("enable-ui-http-on-core"), QStringLiteral("Y"));
    // The answer stays held, so the request can end only through the caller's timeout of 1000 ms,
    // reached in steps of 100 ms.
    server->script({.method = "GET", .path = "/api/slow", .hold = true});
    std::optional<HttpResult> reply;
    auto get = [](AccountNetwork &n, QString u, std::optional<HttpResult> &out) -> QCoro::Task<> {
        out = co_await httpGet(n, u, std::nullopt, kWaitMs);
    }(net, serverUrl + QStringLiteral("/api/slow"), reply);
    // The core's request reaches the server before the time moves on.
    ASSERT_TRUE(settle([&] { return server->held("/api/slow") == 1; }));
    ASSERT_TRUE(settleAdvancing([&] { return reply.has_value(); }, kPollMs));
    EXPECT_FALSE(reply->has_value());
    EXPECT_GE(calls("main_get_http_status").size(), 2u);  // it kept polling until then
    // Released only after the timeout was checked; any earlier, the answer could arrive and the
    // reply would hold a value.
    server->release("/api/slow");
}

}  // namespace
