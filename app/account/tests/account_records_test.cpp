// The account records' readings and the account addresses.
#include "app/account/account_address.h"
#include "app/account/account_records.h"
#include "app/account/account_request_guards.h"

#include "app/utils/number_clamp.h"

#include <limits>

#include <gtest/gtest.h>

using Json = nlohmann::json;

namespace {

using nlohmann::json;

// The two bases treat the same setting differently: the account base drops the closing slash and
// replaces a blank setting with the default host, while the login base changes the scheme and
// leaves slash and blanks as they were.
TEST(AccountAddress, BasesFollowTheirRulesAndStayOnHttps) {
    struct Case {
        const char *setting;
        const char *account;
        const char *login;
    };
    const Case cases[] = {
        {"http://acc.example/", "https://acc.example", "https://acc.example/"},  // the login keeps its slash
        {"HTTP://acc.example", "https://acc.example", "https://acc.example"},    // the scheme in any case
        {"https://acc.example", "https://acc.example", "https://acc.example"},
        {"", "https://account.harbinet.net", ""},  // blank: the default host, over https
        {"   ", "https://account.harbinet.net", "   "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(accountBase(QString::fromLatin1(c.setting)), QString::fromLatin1(c.account));
        EXPECT_EQ(loginBase(QString::fromLatin1(c.setting)), QString::fromLatin1(c.login));
    }
    // The slash kept by the login base meets the one that opens the path, and secureUrl does not
    // merge them. The doubled slash is the expected address, so trimming it in either function
    // fails here.
    EXPECT_EQ(secureUrl(loginBase(QStringLiteral("http://acc.example/")) + QStringLiteral("/api/login"))->toString(),
              QStringLiteral("https://acc.example//api/login"));
    struct Url {
        const char *address;
        const char *url;  // empty: refused
    };
    // Even this machine's own address is moved to https, with port and path kept. Another scheme,
    // or an address without a host, is refused rather than repaired.
    const Url urls[] = {
        {"http://127.0.0.1:9/api/x", "https://127.0.0.1:9/api/x"},
        {"HTTP://127.0.0.1:9/api/x", "https://127.0.0.1:9/api/x"},
        {"HtTpS://127.0.0.1/api/x", "https://127.0.0.1/api/x"},
        {"ftp://127.0.0.1/api/x", ""},
        {"file:///etc/passwd", ""},
        {"/api/logout", ""},  // a blank server: no host
    };
    for (const Url &u : urls) {
        SCOPED_TRACE(u.address);
        const auto url = secureUrl(QString::fromLatin1(u.address));
        ASSERT_EQ(url.has_value(), *u.url != '\0');
        if (url) {
            EXPECT_EQ(url->toString(), QString::fromLatin1(u.url));
        }
    }
}

// Absent members read as empty text, normal status and no admin right. A wrongly typed status or
// is_admin falls back to the same defaults, whereas a wrongly typed name or note fails the whole
// record.
TEST(UserPayload, ReadsLenientlyButStrictAboutTypes) {
    struct Case {
        const char *why;
        json object;
        const char *name;
        const char *pkid;
        UserStatus status;
        bool admin;
        bool fails;
    };
    const Case cases[] = {
        {"inner user wins, number pkid as text", {{"name", "other"}, {"user", {{"name", "kim"}, {"user_pkid", 7}}}},
         "kim", "7", UserStatus::kNormal, false, false},
        {"username without a user member", {{"username", "kim"}}, "kim", "", UserStatus::kNormal, false, false},
        {"username inside a user member is not read", {{"user", {{"username", "kim"}}}}, "", "", UserStatus::kNormal,
         false, false},
        {"status -1", {{"status", -1}}, "", "", UserStatus::kUnverified, false, false},
        {"status 0", {{"status", 0}}, "", "", UserStatus::kDisabled, false, false},
        {"status as the text 0", {{"status", "0"}}, "", "", UserStatus::kNormal, false, false},
        {"is_admin as the number 1", {{"is_admin", 1}}, "", "", UserStatus::kNormal, false, false},
        {"is_admin true", {{"is_admin", true}}, "", "", UserStatus::kNormal, true, false},
        {"name of another type", {{"name", 5}}, "", "", UserStatus::kNormal, false, true},
        {"note of another type", {{"note", json::array()}}, "", "", UserStatus::kNormal, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const auto user = UserPayload::fromJson(c.object);
        // An assertion rather than an expectation: it leaves the test on a mismatch, so the reads
        // below never go through a result that holds no value.
        ASSERT_EQ(!user.has_value(), c.fails);
        if (c.fails) {
            continue;
        }
        EXPECT_EQ(user->name, QString::fromLatin1(c.name));
        EXPECT_EQ(user->userPkid, QString::fromLatin1(c.pkid));
        EXPECT_EQ(user->status, c.status);
        EXPECT_EQ(user->isAdmin, c.admin);
    }
    // The written form is narrower than what was read: is_admin and email are given here but do
    // not come out, while user_pkid is written even when empty.
    const auto unverified = UserPayload::fromJson({{"name", "kim"}, {"status", -1}, {"is_admin", true}, {"email", "k@x"}});
    EXPECT_EQ(unverified->toJson().dump(), R"({"name":"kim","status":-1,"user_pkid":""})");
}

TEST(LoginResponse, ReadsLifetimesUsersAndSecondFactorWays) {
    // The fraction of expires_in is cut, not rounded: 3600.9 gives 3600.
    const auto r = LoginResponse::fromJson({{"access_token", "a"},
                                            {"expires_in", 3600.9},
                                            {"user", {{"name", "kim"}}},
                                            {"tfa_required", 1},
                                            {"tfa_methods", json::array({{{"type", "email"}, {"target", "k@x"}}})}});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->expiresIn, 3600);
    EXPECT_EQ(r->user->name, QStringLiteral("kim"));
    EXPECT_FALSE(r->tfaRequired);  // only the boolean true counts
    EXPECT_EQ(r->tfaMethods->size(), 1);
    // One badly typed member refuses the whole response: a number as the token, or a second-factor
    // way that is bare text instead of an object.
    EXPECT_FALSE(LoginResponse::fromJson({{"access_token", 5}}).has_value());
    EXPECT_FALSE(LoginResponse::fromJson({{"tfa_methods", json::array({"email"})}}).has_value());
}

// A server's number that does not fit is held at the end of the range, never cast with
// undefined behaviour; a stamp plus such a lifetime does not wrap round.
TEST(LoginResponse, LifetimesThatDoNotFitAreClamped) {
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    struct Case {
        const char *name;
        json value;
        qint64 seconds;
    };
    // 9223372036854775808.0 is 2^63, one above the largest qint64. That largest value has no exact
    // double and rounds up to this very number, so a check with "greater than" against it as a
    // double would let the row through to an overflowing cast. The unsigned row is 2^64 - 1, which
    // a plain cast to qint64 would turn into -1.
    const Case cases[] = {
        {"far too large", 1e300, kMax},
        {"far too small", -1e300, kMin},
        {"just past the range", 9223372036854775808.0, kMax},
        {"unsigned past the range", json(std::uint64_t{18446744073709551615u}), kMax},
        {"an ordinary fraction", 3600.9, 3600},
        {"negative", -5, -5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = LoginResponse::fromJson({{"access_token", "a"}, {"expires_in", c.value}, {"session_expires_in", c.value}});
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->expiresIn, c.seconds);
        EXPECT_EQ(r->sessionExpiresIn, c.seconds);
    }
    const qint64 stamp = 1'700'000'000'000;
    // Both steps have to saturate. kMax * 1000 already overflows in the product, whereas kMax - 10
    // plus 1 * 1000 overflows only in the sum. The last line shows that a fitting value stays
    // exact: 3600 * 1000 adds 3'600'000.
    EXPECT_EQ(saturatingAddProduct(stamp, kMax, 1000), kMax);
    EXPECT_EQ(saturatingAddProduct(stamp, kMin, 1000), kMin);
    EXPECT_EQ(saturatingAddProduct(kMax - 10, 1, 1000), kMax);
    EXPECT_EQ(saturatingAddProduct(stamp, 3600, 1000), stamp + 3'600'000);
}

TEST(PeerPayload, PlatformComesFromTheFirstPartOfOs) {
    struct Case {
        json os;
        std::optional<QString> platform;
    };
    // The system's name may stand inside the part before the slash and in any case: "Ubuntu 22.04
    // (Linux)" gives Linux and "android" gives Android. "macOS" becomes "Mac OS", and iOS has no
    // platform here, just like a missing os.
    const Case cases[] = {
        {"Windows / 10.0", QStringLiteral("Windows")}, {"Ubuntu 22.04 (Linux)", QStringLiteral("Linux")},
        {"iOS / 17", std::nullopt},                      {"macOS / 14", QStringLiteral("Mac OS")},
        {"android", QStringLiteral("Android")},          {nullptr, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.os.dump());
        // A null os in the table stands for an info object without that member, not for a member
        // holding null.
        json info = c.os.is_null() ? json::object() : json{{"os", c.os}};
        EXPECT_EQ(peerPlatform(info), c.platform);
    }
    const auto peer = PeerPayload::fromJson(
        {{"id", "123"}, {"info", {{"os", "linux"}, {"device_name", "box"}, {"username", "u"}}}, {"user_name", "kim"}});
    ASSERT_TRUE(peer.has_value());
    // The two names must not be swapped: the outer user_name becomes loginName, while
    // info.username stays username. Members the reply lacked are written as empty text, and
    // comparing the dump also fixes their order.
    EXPECT_EQ(peer->toPeer().dump(),
              R"({"id":"123","loginName":"kim","username":"u","platform":"Linux","hostname":"box","device_group_name":"","note":""})");
    // A record without an id is refused, whatever else it carries.
    EXPECT_FALSE(PeerPayload::fromJson({{"status", "on"}}).has_value());
}

TEST(LoginRequest, WritesMembersInOrderAndOnlyThoseGiven) {
    // The blank username must survive untrimmed. autoLogin is not set here yet is written as true,
    // and optional members left out of the request do not appear at all.
    LoginRequest request{.username = QStringLiteral(" "), .password = QStringLiteral("p"), .id = QStringLiteral("1"),
                         .uuid = QStringLiteral("u"), .type = QStringLiteral("account")};
    EXPECT_EQ(request.toJson(QStringLiteral(R"({"os":"mac"})")).dump(),
              R"({"username":" ","password":"p","id":"1","uuid":"u","autoLogin":true,"type":"account","deviceInfo":{"os":"mac"}})");
    // Device information that does not parse becomes an empty object, so it does not stop the
    // request from being built.
    EXPECT_EQ(request.toJson(QStringLiteral("not json"))["deviceInfo"].dump(), "{}");
}

TEST(LoginFailure, LockoutNoticeAndSessionStatus) {
    // These two failures differ only in error_code, so the notice hangs on that member and not on
    // the 401 or the error text.
    EXPECT_TRUE(showLockoutNotice(loginFailureFromBody(401, {{"error", "e"}, {"error_code", "invalid_credentials"}})));
    EXPECT_FALSE(showLockoutNotice(loginFailureFromBody(401, {{"error", "e"}})));
    EXPECT_EQ(loginFailureFromBody(0, {{"error", "e"}}).text(), QStringLiteral("RequestException, statusCode: 0, error: e"));
    struct Case {
        int status;
        const char *body;
        LoginSessionStatus expected;
    };
    // The reason in error_code counts under status 401 only: session_revoked with 403 is merely
    // unavailable. A 200 whose body is unreadable or says active is false is unavailable too, so
    // neither is taken for a session that was replaced, revoked or expired.
    const Case cases[] = {
        {200, R"({"active":true})", LoginSessionStatus::active},
        {200, R"({"active":false})", LoginSessionStatus::unavailable},
        {401, R"({"error_code":"session_replaced"})", LoginSessionStatus::replaced},
        {401, R"({"error_code":"session_revoked"})", LoginSessionStatus::revoked},
        {401, R"({"error_code":"session_expired"})", LoginSessionStatus::expired},
        {403, R"({"error_code":"session_revoked"})", LoginSessionStatus::unavailable},
        {200, "not json", LoginSessionStatus::unavailable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(parseLoginSessionStatus(c.status, QString::fromLatin1(c.body)), c.expected);
    }
}

// A request notes the generation when it starts, and its reply is accepted only if that number and
// the account values are all still current. update returns true and opens a new generation only
// when a value changed, so repeating it does not cut off requests already under way.
TEST(AccountRequestScope, AcceptsOnlyRepliesOfTheCurrentAccountAndLoad) {
    AccountRequestScope scope;
    EXPECT_TRUE(scope.update(QStringLiteral("kim"), QStringLiteral("7"), 1));
    const int load = scope.generation();
    EXPECT_FALSE(scope.update(QStringLiteral("kim"), QStringLiteral("7"), 1));  // same values: same generation
    EXPECT_EQ(scope.generation(), load);
    EXPECT_TRUE(scope.accepts(load, QStringLiteral("kim"), QStringLiteral("7"), 1));
    // The generation still matches here; the empty account values alone cause the refusal.
    EXPECT_FALSE(scope.accepts(load, QString(), QString(), 0));  // logged out
    EXPECT_TRUE(scope.update(QStringLiteral("kim"), QStringLiteral("7"), 2));  // a new login of the same account
    // The opposite case: the values passed are the current ones, but `load` was taken before the
    // third value went from 1 to 2, so the late reply is dropped.
    EXPECT_FALSE(scope.accepts(load, QStringLiteral("kim"), QStringLiteral("7"), 2));
}

}  // namespace
