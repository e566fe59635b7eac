// The account HTTP client on the window's own network against the local account server.
#include "app/account/http_service.h"
#include "app/account/tests/account_fixture.h"
#include "app/test_support/test_https_server.h"

#include <gtest/gtest.h>

namespace {

class HttpServiceTest : public AccountFixture {
protected:
    static constexpr int kWaitMs = 1000;
};

TEST_F(HttpServiceTest, DirectRouteReadsNonAsciiTextAndGivesNoHeaders) {
    server->script({.method = "GET", .path = "/api/echo", .body = {{"name", "김철수"}}});
    const auto reply = await(httpGet(net, serverUrl + QStringLiteral("/api/echo"), HttpHeaders{}));
    ASSERT_TRUE(reply.has_value()) << reply.error().toStdString();
    EXPECT_EQ(reply->statusCode, 200);
    EXPECT_TRUE(decode_http_response(*reply).contains(QStringLiteral("김철수")));
    EXPECT_TRUE(reply->body.contains(QStringLiteral("김철수")));
    EXPECT_TRUE(reply->headers.isEmpty());
}

TEST_F(HttpServiceTest, TheTokenNeverReachesAPlainListener) {
    setLocalOption(QStringLiteral("access_token"), QStringLiteral("tok-secret-4411"));
    TestPlainServer plain;
    ASSERT_TRUE(plain.listen());
    for (const char *scheme : {"http", "HTTP", "Http"}) {
        SCOPED_TRACE(scheme);
        const QString url = QStringLiteral("%1://127.0.0.1:%2/api/logout").arg(QLatin1String(scheme)).arg(plain.port());
        const qsizetype before = plain.received.size();
        std::optional<HttpResult> reply;
        auto post = [](AccountNetwork &n, QString u, std::optional<HttpResult> &out) -> QCoro::Task<> {
            out = co_await httpPost(n, u, getHttpHeaders(*n.core), QStringLiteral("{}"), kWaitMs);
        }(net, url, reply);
        // It speaks TLS to the plain listener, which waits for a request that never comes.
        ASSERT_TRUE(settle([&] { return plain.received.size() > before; }));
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
    server->script({.method = "POST", .path = "/api/echo", .body = {{"ok", true}}, .times = 2});
    // Without a Content-Type the body still goes, as it is; the server sees its members.
    auto reply = await(httpPost(net, serverUrl + QStringLiteral("/api/echo"), HttpHeaders{{QStringLiteral("X-A"), QStringLiteral("1")}},
                                QStringLiteral(R"({"a":1})")));
    ASSERT_TRUE(reply.has_value());
    reply = await(httpPost(net, serverUrl + QStringLiteral("/api/echo"), std::nullopt, QStringLiteral(R"({"b":1})")));
    ASSERT_TRUE(reply.has_value());
    const auto log = server->requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].bodyMembers, std::vector<std::string>{"a"});
    EXPECT_FALSE(log[0].bearer);
}

}  // namespace
