// The user model against the local account server: login, token refresh, the 401
// handling around the login protection, session checks, logout and reset.
#include "app/account/account_request_guards.h"
#include "app/test_support/account_fixture.h"
#include "app/test_support/log_capture.h"

#include <gtest/gtest.h>

namespace {

using account_server::ScriptedAnswer;

class UserModelTest : public AccountFixture {};

// The result stays empty until the task ends, which is how a test tells a waiting task from a
// finished one. Test and coroutine share ownership, so it outlives whichever goes first.
template <class T>
struct Running {
    std::optional<T> result;
};

// Starts the task and keeps its result once it ends, so a test can act meanwhile.
template <class T>
std::shared_ptr<Running<T>> start(QCoro::Task<T> task) {
    auto state = std::make_shared<Running<T>>();
    // Task and state are passed as parameters because those live in the coroutine's frame;
    // captures would belong to the temporary lambda and be gone after the first suspension. The
    // returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    [](QCoro::Task<T> t, std::shared_ptr<Running<T>> s) -> QCoro::Task<> { s->result = co_await std::move(t); }(
        std::move(task), state);
    return state;
}

// Gives a task without a value a true to return, so that await() has something to hand to
// EXPECT_TRUE.
inline QCoro::Task<bool> done(QCoro::Task<> task) {
    co_await std::move(task);
    co_return true;
}

// Checks both halves of a login: the observable values of the model and the texts in the local
// options. The failed login at the end shows that a wrong password comes back as an error value.
TEST_F(UserModelTest, PasswordLoginStoresTheSessionAndTheUser) {
    auto model = makeModel();
    logIn(*model, QStringLiteral("demo"), QStringLiteral("pw-demo-7731"));
    EXPECT_EQ(model->accountName.value(), QStringLiteral("demo"));
    EXPECT_EQ(model->accountPkid.value(), QStringLiteral("101"));
    EXPECT_EQ(model->loginSerial.value(), 1);
    EXPECT_FALSE(localOption(QStringLiteral("access_token")).isEmpty());
    EXPECT_FALSE(localOption(QStringLiteral("refresh_token")).isEmpty());
    // The end is the moment of login plus the lifetime in milliseconds: 3600 s give kEpochMs +
    // 3600000. It only matches while the test clock has not been moved since the login.
    EXPECT_EQ(localOption(QStringLiteral("access_token_expires_at")), QString::number(kEpochMs + 3600 * 1000));
    EXPECT_EQ(localOption(QStringLiteral("user_info")), QStringLiteral(R"({"name":"demo","status":1,"user_pkid":"101"})"));
    EXPECT_TRUE(model->isWithinLoginProtection());

    const auto wrong = await(model->login({.username = QStringLiteral("demo"), .password = QStringLiteral("nope"),
                                           .type = QStringLiteral("account")}));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().statusCode, 401);
    EXPECT_TRUE(showLockoutNotice(wrong.error()));
}

// Both calls are forced, so neither can return early because the token is still fresh. The second
// finds the entry of the first in the model's table of running refreshes and waits for its
// outcome, hence one request and two successes.
TEST_F(UserModelTest, ConcurrentForcedRefreshesSendOneRequest) {
    auto model = makeModel();
    logIn(*model, QStringLiteral("demo"), QStringLiteral("pw-demo-7731"));
    const QString before = localOption(QStringLiteral("access_token"));
    auto first = start(model->refreshAccessToken(true));
    auto second = start(model->refreshAccessToken(true));
    ASSERT_TRUE(settle([&] { return first->result && second->result; }));
    EXPECT_EQ(*first->result, TokenRefreshResult::success);
    EXPECT_EQ(*second->result, TokenRefreshResult::success);
    EXPECT_EQ(server->count("POST", "/api/token/refresh"), 1);
    EXPECT_NE(localOption(QStringLiteral("access_token")), before);
}

// User info and token refresh both answer 401, so refreshCurrentUser() ends in its branch for auth
// errors. At 3000 ms after the login that error is ignored; at 10000 ms the same answers reset the
// session.
TEST_F(UserModelTest, UnauthorizedUserInfoEndsTheSessionOnlyAfterTheLoginProtection) {
    struct Case {
        qint64 afterLoginMs;
        bool ends;
    };
    for (const Case c : {Case{3'000, false}, Case{10'000, true}}) {
        SCOPED_TRACE(c.afterLoginMs);
        auto model = makeModel();
        logIn(*model, QStringLiteral("demo"), QStringLiteral("pw-demo-7731"));
        server->script({.method = "GET", .path = "/api/userInfo", .status = 401, .body = {{"error", "Unauthorized"}}});
        server->script({.method = "POST", .path = "/api/token/refresh", .status = 401, .body = {{"error", "bad"}}});
        timers.advance(c.afterLoginMs);
        EXPECT_TRUE(await(done(model->refreshCurrentUser())));
        EXPECT_EQ(model->accountName.value().isEmpty(), c.ends);
        // The stored options must agree with the shown name: either all are kept or all are
        // emptied, never a session cleared in part.
        for (const char *key : kSessionOptions) EXPECT_EQ(localOption(QString::fromLatin1(key)).isEmpty(), c.ends) << key;
    }
}

// The reset raises the generation while the reply is held back. Once released, the reply belongs
// to an older generation and is dropped before its tokens are stored; otherwise a late answer
// would bring back a session the user had ended.
TEST_F(UserModelTest, AResetWhileARefreshWaitsMakesItRejectedAndWriteNothing) {
    auto model = makeModel();
    logIn(*model, QStringLiteral("demo"), QStringLiteral("pw-demo-7731"));
    server->script({.method = "POST", .path = "/api/token/refresh", .hold = true});
    auto refresh = start(model->refreshAccessToken(true));
    // The reset may only start once the server holds the request. Earlier, the refresh could stop
    // before sending anything, and the late reply would go untested.
    ASSERT_TRUE(settle([&] { return server->held("/api/token/refresh") == 1; }));
    EXPECT_TRUE(await(done(model->reset(false))));
    server->release("/api/token/refresh");
    ASSERT_TRUE(settle([&] { return refresh->result.has_value(); }));
    EXPECT_EQ(*refresh->result, TokenRefreshResult::rejected);
    for (const char *key : kSessionOptions) EXPECT_TRUE(localOption(QString::fromLatin1(key)).isEmpty()) << key;
    EXPECT_EQ(model->loginSerial.value(), 1);  // never lowered
}

// Only a 401 that names the session as revoked or replaced ends it. A 200 with active set to false
// and a 500 both leave the user logged in, and only a replaced session shows a toast.
TEST_F(UserModelTest, SessionCheckEndsOnlyOnTheServersWord) {
    struct Case {
        const char *why;
        int status;
        nlohmann::json body;
        // Used twice: as the result of checkLoginSession() and as the login state expected after
        // it.
        bool answer;
        const char *toast;  // empty: none
    };
    const Case cases[] = {
        {"active", 200, {{"active", true}}, true, ""},
        {"inactive is no answer", 200, {{"active", false}}, true, ""},
        {"server error", 500, {{"error", "x"}}, true, ""},
        {"revoked", 401, {{"error_code", "session_revoked"}}, false, ""},
        {"replaced", 401, {{"error_code", "session_replaced"}}, false, "다른 PC에서 로그인하여 로그아웃되었습니다."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // The list belongs to the fixture and is shared by all rows, so it is emptied here to let
        // the comparison see this row's toasts alone.
        toasts.clear();
        auto model = makeModel();
        logIn(*model, QStringLiteral("demo"), QStringLiteral("pw-demo-7731"));
        server->script({.method = "GET", .path = "/api/session/status", .status = c.status, .body = c.body});
        EXPECT_EQ(await(model->checkLoginSession()), c.answer);
        EXPECT_EQ(model->isLogin(), c.answer);
        EXPECT_EQ(toasts.join(QString()), QString::fromUtf8(c.toast));
    }
    // Without a stored token the check answers the opposite of isLogin(), which is true for a
    // model that is logged out: nothing is wrong with a session that does not exist.
    auto loggedOut = makeModel();
    EXPECT_TRUE(await(done(loggedOut->reset(false))));
    const int before = server->count("GET", "/api/session/status");
    EXPECT_TRUE(await(loggedOut->checkLoginSession()));  // nothing stored: nothing to ask
    EXPECT_EQ(server->count("GET", "/api/session/status"), before);
}

// A held request that runs into its time limit yields no reply at all, and the model takes that as
// no evidence against the session.
TEST_F(UserModelTest, ASessionCheckThatGetsNoAnswerKeepsTheSession) {
    auto model = makeModel();
    logIn(*model, QStringLiteral("demo"), QStringLiteral("pw-demo-7731"));
    server->script({.method = "GET", .path = "/api/session/status", .hold = true});
    auto check = start(model->checkLoginSession());
    ASSERT_TRUE(settle([&] { return server->held("/api/session/status") == 1; }));
    // The limit runs on the fixture's timers, so it passes without real waiting. The request must
    // already be held, or its deadline might not exist yet.
    timers.advance(UserModel::kSessionStatusTimeoutMs);
    ASSERT_TRUE(settle([&] { return check->result.has_value(); }));
    EXPECT_TRUE(*check->result);
    EXPECT_TRUE(model->isLogin());
    server->release("/api/session/status");
}

// The request to the server is a courtesy: when it times out, the local session is cleared all the
// same, and the loading notice still closes.
TEST_F(UserModelTest, LogOutResetsAlsoWhenTheServerDoesNotAnswer) {
    auto model = makeModel();
    logIn(*model, QStringLiteral("demo"), QStringLiteral("pw-demo-7731"));
    server->script({.method = "POST", .path = "/api/logout", .hold = true});
    // The model comes in as a parameter rather than a capture, since the lambda is gone after this
    // statement while its coroutine still waits.
    auto out = start([](UserModel &m) -> QCoro::Task<bool> {
        co_await m.logOut();
        co_return true;
    }(*model));
    ASSERT_TRUE(settle([&] { return server->held("/api/logout") == 1; }));
    // While the request is held, only the opening of the notice is recorded; "closed" may follow
    // only after the reset.
    EXPECT_EQ(loading, QStringList{QStringLiteral("Waiting")});
    timers.advance(UserModel::kLogoutTimeoutMs);
    ASSERT_TRUE(settle([&] { return out->result.has_value(); }));
    EXPECT_EQ(loading.last(), QStringLiteral("closed"));
    EXPECT_FALSE(model->isLogin());
    for (const char *key : kSessionOptions) EXPECT_TRUE(localOption(QString::fromLatin1(key)).isEmpty()) << key;
    server->release("/api/logout");
}

// The session belongs to pkid 101, so an answer for 999 sets an error and leaves the name alone.
// The second answer carries the right pkid and is taken over, and the earlier error goes.
TEST_F(UserModelTest, ARefreshOfTheUserWithAnotherPkidChangesNothing) {
    auto model = makeModel();
    logIn(*model, QStringLiteral("demo"), QStringLiteral("pw-demo-7731"));
    server->script({.method = "GET", .path = "/api/userInfo", .body = {{"code", 1}, {"data", {{"username", "eve"}, {"user_pkid", "999"}}}}});
    EXPECT_TRUE(await(done(model->refreshCurrentUser())));
    EXPECT_EQ(model->accountError.value(), QStringLiteral("Account information does not match this session"));
    EXPECT_EQ(model->accountName.value(), QStringLiteral("demo"));
    // This body has a username but no name, so it also runs the step that fills the one from the
    // other.
    server->script({.method = "GET", .path = "/api/userInfo", .body = {{"code", 1}, {"data", {{"username", "demo"}, {"user_pkid", "101"}, {"is_admin", true}}}}});
    EXPECT_TRUE(await(done(model->refreshCurrentUser())));
    EXPECT_TRUE(model->accountIsAdmin.value());
    EXPECT_TRUE(model->accountError.value().isEmpty());
}

TEST_F(UserModelTest, SignInOptionsComeFromTheServerOrNotAtAll) {
    auto model = makeModel();
    const auto options = await(model->queryOidcLoginOptions());
    ASSERT_EQ(options.size(), 2);
    EXPECT_EQ(options[0]["name"], "github");
    // With no server set the query must return an empty list before sending anything, which the
    // unchanged request count proves.
    setServiceOption(QStringLiteral("api-server"), QString());
    const int asked = server->count("GET", "/api/login-options");
    EXPECT_TRUE(await(model->queryOidcLoginOptions()).isEmpty());
    EXPECT_EQ(server->count("GET", "/api/login-options"), asked);
}

// Walks through login, refresh, user info, session check, second factor and logout under one
// capture, then looks for each secret in each line.
TEST_F(UserModelTest, NoTokenPasswordOrCodeReachesTheLog) {
    LogCapture log;
    auto model = makeModel(true);
    logIn(*model, QStringLiteral("demo"), QStringLiteral("pw-demo-7731"));
    timers.advance(10'000);  // past the protection
    EXPECT_EQ(await(model->refreshAccessToken(true)), TokenRefreshResult::success);
    EXPECT_TRUE(await(done(model->refreshCurrentUser())));
    EXPECT_TRUE(await(model->checkLoginSession()));
    // This reply brings a second-factor key instead of a session. login() stores nothing by
    // itself, so the model stays logged in as demo for the logout below.
    const auto second = await(model->login({.username = QStringLiteral("guard"), .password = QStringLiteral("pw-guard-3342"),
                                            .type = QStringLiteral("account")}));
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(await(model->login2faVerify(*second->tfaKey, QStringLiteral("135790"))).has_value());
    EXPECT_TRUE(await(done(model->logOut())));
    // Without a single captured line the search below would pass with nothing examined.
    ASSERT_FALSE(log.lines().empty());
    // The code 135790 is typed by the test, so it is added by hand to the secrets the server
    // reports.
    std::vector<std::string> secrets = server->secrets();
    secrets.push_back("135790");
    for (const QString &line : log.lines())
        for (const std::string &secret : secrets) EXPECT_FALSE(line.contains(QString::fromStdString(secret))) << line.toStdString();
}

// Drives readAccountApi() with hand-made callbacks and compares which tokens it read with. A 401
// leads to a recovery only if the stored token is still the one just used; a newer one is tried
// directly.
TEST(ReadAccountApi, RepeatsOnceWithTheTokenStoredAfterAnUnauthorizedReply) {
    struct Case {
        const char *why;
        QString tokenAfterFirst;  // what another request stored meanwhile
        QString tokenAfterRecover;
        int recoveries;
        // The tokens of the reads in order. Two entries mean the read was repeated, and the final
        // status must then be 200; one entry means the 401 stands.
        QStringList reads;
    };
    const Case cases[] = {
        {"recovered", QStringLiteral("t1"), QStringLiteral("t2"), 1, {QStringLiteral("t1"), QStringLiteral("t2")}},
        {"renewed by another request", QStringLiteral("t9"), QStringLiteral("t9"), 0, {QStringLiteral("t1"), QStringLiteral("t9")}},
        {"the session ended", QStringLiteral("t1"), QString(), 1, {QStringLiteral("t1")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        FakeUiTimers timers;
        QString stored = QStringLiteral("t1");
        QStringList reads;
        int recoveries = 0;
        // The callbacks hold references to the locals of this row, which is sound because
        // waitFor() returns only after the task has ended.
        AccountApiRead<int> a{
            .initialToken = QStringLiteral("t1"),
            .read = [&](QString token) -> QCoro::Task<AccountRead<int>> {
                reads.append(token);
                // Changes the stored token during the first read, as another request finishing in
                // the meantime would: with "t9" no recovery is needed, with "t1" one is.
                if (reads.size() == 1) stored = c.tokenAfterFirst;
                co_return token == QLatin1String("t1") ? 401 : 200;
            },
            .isCurrent = [] { return true; },
            .isUnauthorized = [](const int &status) { return status == 401; },
            .currentToken = [&] { return stored; },
            .recover = [&]() -> QCoro::Task<> {
                ++recoveries;
                // Recovery returns no result; its effect is the token found afterwards. The empty
                // text of the last row means that there is nothing left to repeat the read with.
                stored = c.tokenAfterRecover;
                co_return;
            },
        };
        const auto result = QCoro::waitFor(readAccountApi<int>(timers, a));
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(recoveries, c.recoveries);
        // A result without a value would turn into 0 here and match neither status.
        EXPECT_EQ(result.value_or(0), c.reads.size() == 2 ? 200 : 401);
    }
}

}  // namespace
