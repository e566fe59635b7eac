// Where the account calls may go: the bearer token travels over https only.
#include "app/common/dialogs/account_http.h"

#include <gtest/gtest.h>

namespace {

TEST(SecureAccountUrl, UpgradesHttpAndRefusesEverythingElse) {
    struct Case {
        const char *address;
        const char *url;  // empty: refused
    };
    const Case cases[] = {
        {"https://api.example", "https://api.example/api/audit"},
        {"http://api.example:8080", "https://api.example:8080/api/audit"},  // never in the clear
        {"HTTP://api.example", "https://api.example/api/audit"},
        {"https://api.example/base/", "https://api.example/base/api/audit"},
        {" https://api.example ", "https://api.example/api/audit"},
        {"ftp://api.example", ""},
        {"api.example", ""},  // no scheme: nothing to upgrade
        {"", ""},
        {"https://", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        const auto url = secureAccountUrl(QString::fromLatin1(c.address), QStringLiteral("/api/audit"));
        ASSERT_EQ(url.has_value(), *c.url != '\0');
        if (url) {
            EXPECT_EQ(url->toString(), QString::fromLatin1(c.url));
        }
    }
}

}  // namespace
