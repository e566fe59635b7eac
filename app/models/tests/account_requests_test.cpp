// The headers every account request goes with: the server reads the bearer from them, and
// a request the server also answers anonymously must not carry an empty bearer.
#include "app/models/account_requests.h"

#include <gtest/gtest.h>

namespace {

TEST(AccountHeaders, EachKindCarriesExactlyItsHeaders) {
    const QString auth = QStringLiteral("Authorization");
    const QString type = QStringLiteral("Content-Type");
    const QString json = QStringLiteral("application/json");
    struct Case {
        const char *name;
        HttpHeaders got;
        HttpHeaders want;
    };
    const Case cases[] = {
        {"bearer and JSON", bearerHeaders(QStringLiteral("t-1")), {{auth, QStringLiteral("Bearer t-1")}, {type, json}}},
        {"bearer without a body", bearerHeaders(QStringLiteral("t-1"), JsonBody::no), {{auth, QStringLiteral("Bearer t-1")}}},
        // An empty token still goes as it is: the server's 401 then starts the recovery.
        {"empty bearer", bearerHeaders(QString()), {{auth, QStringLiteral("Bearer ")}, {type, json}}},
        {"JSON only", jsonHeaders(), {{type, json}}},
        {"JSON with a token", jsonHeaders(QStringLiteral("t-2")), {{auth, QStringLiteral("Bearer t-2")}, {type, json}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}

}  // namespace
