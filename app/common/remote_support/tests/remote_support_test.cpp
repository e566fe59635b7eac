// The supported user's requests over the local server: the support code's verification
// and binding, the agent link with its retries and pauses, the agent's release, and the
// remote-support switch's write of the options.
#include "app/common/remote_support/remote_support.h"
#include "app/common/remote_support/tests/support_fixture.h"
#include "app/test_support/log_capture.h"

namespace {

using nlohmann::json;

// The ID as ownIdOf leaves it; the tests mostly pass in the form with blanks.
const QString kOwnId = QStringLiteral("555666777");
// The binding and the agent link share this path and differ in the method, so requests are counted
// by method and path together.
const std::string kBindPath = "/api/agentnumupdate/shop1/555666777";

class SupportRequests : public SupportFixture {
protected:
    // The default ID field has blanks, so a plain call also covers their removal.
    std::expected<VerifiedCode, QString> verify(const QString &typed, const QString &idField = QStringLiteral("555 666 777")) {
        return await(verifyCertNo(net, typed, idField));
    }
    // Starts from a reply that passes every check and applies the changes, so each case names only
    // what it breaks. A null change removes the member.
    static json verifyReply(json changes) {
        json reply{{"success", true}, {"customer_id", "shop1"}, {"velto_id", "555666777"}, {"owner_velto_id", "111222333"},
                   {"session_id", "sess-1"}, {"connection_token", "ct-scripted-9031"}};
        for (const auto &[key, value] : changes.items()) {
            // velto_id is the exception: its null stays in the reply, because verifyCertNo has a
            // path of its own for a null velto_id.
            if (value.is_null() && key != "velto_id") reply.erase(key);
            else reply[key] = value;
        }
        return reply;
    }
    // Scripts the answer to a verification, in place of the one the server would give by itself.
    void scriptVerify(json body, int status = 200) {
        server->script({.method = "POST", .path = "/api/certno/verify", .status = status, .body = std::move(body)});
    }
};

// The cases run in turn against one server and one log. Their order matters: the checks after the
// loop read the link and the last request that the final case leaves behind.
TEST_F(SupportRequests, AVerifiedCodeBindsItsSessionAndEveryRefusalHasItsToast) {
    LogCapture log;
    struct Case {
        const char *name;
        std::function<void()> script;
        QString typed;
        QString idField;
        std::optional<QString> toast;  // none: verified
        int bindings;                  // binding requests sent
    };
    const QString id = QStringLiteral("555 666 777");
    const Case cases[] = {
        {"an empty field", {}, QStringLiteral("   "), id, QStringLiteral("인증번호를 입력해주세요"), 0},
        {"the ID not known yet", {}, QStringLiteral("482913"), QStringLiteral("생성 중 ..."), QStringLiteral("ID가 준비되지 않았습니다"), 0},
        {"an unknown code: the server's message", {}, QStringLiteral("000000"), id, QStringLiteral("유효하지 않은 인증번호입니다"), 0},
        {"status 500", [this] { scriptVerify({{"success", true}}, 500); }, QStringLiteral("1"), id, QStringLiteral("인증번호가 유효하지 않습니다"), 0},
        {"success as a text", [this] { scriptVerify(verifyReply({{"success", "true"}})); }, QStringLiteral("1"), id,
         QStringLiteral("인증번호가 유효하지 않습니다"), 0},
        {"no customer", [this] { scriptVerify(verifyReply({{"customer_id", nullptr}})); }, QStringLiteral("1"), id,
         QStringLiteral("인증 실패: customer_id가 없습니다"), 0},
        {"another device", [this] { scriptVerify(verifyReply({{"velto_id", "555666778"}})); }, QStringLiteral("1"), id,
         QStringLiteral("인증 실패: ID가 일치하지 않습니다"), 0},
        {"no session_id", [this] { scriptVerify(verifyReply({{"session_id", nullptr}})); }, QStringLiteral("1"), id,
         QStringLiteral("인증 실패: 연결 정보를 확인할 수 없습니다"), 0},
        {"the binding refused", [this] { scriptVerify(verifyReply({})); }, QStringLiteral("1"), id, QStringLiteral("인증 실패: 서버 오류"), 1},
        {"peer_id with blanks judged when velto_id is null",
         [this] {
             // Changes both names: with velto_id null, the peer_id with its blanks has to match
             // the device.
             scriptVerify(verifyReply({{"velto_id", nullptr}, {"peer_id", "555 666 777"}}));
             // Unscripted, the server refuses a binding with these made-up session values, as the
             // case before shows, so its acceptance is scripted.
             server->script({.method = "POST", .path = kBindPath});
         },
         QStringLiteral("1"), id, std::nullopt, 1},
        {"the scenario's code, trimmed", {}, QStringLiteral(" 482913 "), id, std::nullopt, 1},
    };
    // The server counts requests over the whole test, so the expected number is a running sum: 0
    // through the first eight cases, then 1, 2 and 3.
    int bindings = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A case without a script relies on the server's own answer, or sends nothing at all.
        if (c.script) c.script();
        const auto result = verify(c.typed, c.idField);
        // ASSERT, not EXPECT, because the lines below read the error or the value, whichever the
        // case promises.
        ASSERT_EQ(result.has_value(), !c.toast.has_value()) << (result ? "verified" : result.error().toStdString());
        if (c.toast) EXPECT_EQ(result.error(), *c.toast);
        else EXPECT_EQ(result->customerId, QStringLiteral("shop1"));
        bindings += c.bindings;
        // Checked after every case, so a refusal that still sent a binding shows up at the case
        // that caused it.
        EXPECT_EQ(served("POST", kBindPath), bindings);
    }
    // The value is the agentid=0 of the binding's query, left by the last case.
    EXPECT_EQ(server->supportLinks().at("shop1/555666777"), "0");
    // The server lists the body's members by name.
    EXPECT_EQ(server->requests().back().bodyMembers, (std::vector<std::string>{"connection_token", "owner_velto_id", "session_id"}));
    EXPECT_TRUE(log.has(QStringLiteral("Velto CertNo Verify: POST /api/certno/verify")));
    // The first is the code typed in the last case, the second the token in the scripted replies.
    // The server's own secrets follow below.
    for (const QString &secret : {QStringLiteral("482913"), QStringLiteral("ct-scripted-9031")})
        EXPECT_FALSE(log.has(secret)) << secret.toStdString();
    for (const std::string &secret : server->secrets()) EXPECT_FALSE(log.has(QString::fromStdString(secret))) << secret;
}

// The first half scripts the binding under its encoded path. If the slash went out bare, the
// request would miss the script and the count. The second half steps up to the time limit on the
// test's clock.
TEST_F(SupportRequests, ACustomerWithASlashStaysOneSegmentAndAVerificationPastItsLimitFails) {
    scriptVerify(verifyReply({{"customer_id", "a/b"}}));
    server->script({.method = "POST", .path = "/api/agentnumupdate/a%2Fb/555666777"});
    const auto slashed = verify(QStringLiteral("1"));
    ASSERT_TRUE(slashed.has_value());
    EXPECT_EQ(slashed->customerId, QStringLiteral("a/b"));
    EXPECT_EQ(served("POST", "/api/agentnumupdate/a%2Fb/555666777"), 1);

    // The held reply leaves the deadline as the only thing that can end the request.
    server->script({.method = "POST", .path = "/api/certno/verify", .hold = true});
    std::optional<std::expected<VerifiedCode, QString>> result;
    // The lambda takes pointers as parameters instead of capturing. Parameters are copied into the
    // coroutine's frame, while captures would go with the temporary closure at the end of this
    // statement.
    auto task = [](AccountNetwork *n, std::optional<std::expected<VerifiedCode, QString>> *out) -> QCoro::Task<> {
        *out = co_await verifyCertNo(*n, QStringLiteral("482913"), QStringLiteral("555666777"));
    }(&net, &result);
    // Once the server holds the request, its deadline is running, so moving the clock counts
    // against it.
    ASSERT_TRUE(settle([&] { return server->held("/api/certno/verify") == 1; }));
    // Stops at 9999 ms, where nothing may have ended yet; the single millisecond further down
    // completes the 10000.
    timers.advance(kVerifyTimeoutMs - 1);
    // Lets the event loop run, so a limit that fired too early would have the chance to show.
    QTest::qWait(1);
    EXPECT_FALSE(result.has_value());
    timers.advance(1);
    ASSERT_TRUE(settle([&] { return result.has_value(); }));
    EXPECT_EQ(result->error(), QStringLiteral("인증 중 오류가 발생했습니다"));
    server->release("/api/certno/verify");
}

// Runs the link beside the test's own steps and follows it through its log lines, since the
// coroutine reports nothing between attempts. Changing the wording of those lines in
// agentNumUpdate breaks these tests.
class AgentLink : public SupportFixture {
protected:
    // Starts the link; the outcome lands in `toast`.
    void start(QString customer = QStringLiteral("shop1"), QString agent = QStringLiteral("7")) {
        // Without this, a wait after a second start would be met by the outcome of the first.
        toast.reset();
        task.emplace([](AccountNetwork *n, QString c, QString a, std::optional<QString> *out) -> QCoro::Task<> {
            *out = co_await agentNumUpdate(*n, std::move(c), kOwnId, std::move(a));
        }(&net, std::move(customer), std::move(agent), &toast));
    }
    // True as soon as the attempt is announced, before its request has any result.
    bool started(int attempt) const { return log.has(QStringLiteral("AgentNumUpdate: attempt %1 GET").arg(attempt)); }
    // Whether the log tells the attempt's failure.
    bool failed(int attempt) const { return log.has(QStringLiteral("AgentNumUpdate: attempt %1 failed").arg(attempt)); }
    LogCapture log;
    std::optional<QString> toast;
    std::optional<QCoro::Task<>> task;
};

// The first link is answered by the server itself and the second by a scripted 404.
TEST_F(AgentLink, AStatusEndsItAndOnlyFailuresWithoutAReplyAreRetried) {
    start();
    ASSERT_TRUE(settle([&] { return toast.has_value(); }));
    EXPECT_EQ(*toast, QStringLiteral("상담사 정보가 업데이트되었습니다"));
    // The "7" is the agent passed by start, carried in the agentid query.
    EXPECT_EQ(server->supportLinks().at("shop1/555666777"), "7");

    server->script({.method = "GET", .path = kBindPath, .status = 404});
    start();
    ASSERT_TRUE(settle([&] { return toast.has_value(); }));
    EXPECT_EQ(*toast, QStringLiteral("상담사 정보 업데이트 실패: 404"));
    // One request for each start; a retry of the 404 would make it more.
    EXPECT_EQ(served("GET", kBindPath), 2) << "a status is not retried";
}

// Time moves only through `timers`, so both pauses are measured to the millisecond without real
// waiting.
TEST_F(AgentLink, ThreeHandshakeFailuresPauseOneAndTwoSecondsThenTellTheSslError) {
    server->failHandshakes(3);
    start();
    // The failure is logged just before the pause is set up, so the clock is moved only after this
    // line was seen.
    ASSERT_TRUE(settle([&] { return failed(1); }));
    // Handles pending events without moving the test's clock, so an attempt started too early
    // would reach the log before the check.
    const auto turns = [] {
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    };
    timers.advance(999);
    turns();
    EXPECT_FALSE(started(2));
    timers.advance(1);
    // Waits for the second failure, not just its start, because the next pause begins only there.
    EXPECT_TRUE(settle([&] { return failed(2); })) << "1 s after the first";
    timers.advance(1999);
    turns();
    EXPECT_FALSE(started(3));
    timers.advance(1);
    EXPECT_TRUE(settle([&] { return failed(3); })) << "2 s after the second";
    // Exactly three: no further attempt follows the last one.
    EXPECT_EQ(server->failedHandshakes(), 3);
    ASSERT_TRUE(settle([&] { return toast.has_value(); }));
    EXPECT_EQ(*toast, QStringLiteral("상담사 정보 업데이트 중 SSL 오류 발생"));
    EXPECT_TRUE(log.has(QStringLiteral("=== AgentNumUpdate END (all attempts failed) ===")));
}

// The first half holds the reply of all three attempts; the second points the service at a port
// where connections are refused.
TEST_F(AgentLink, TimeOutsRetryAtOnceAndEachKindHasItsToast) {
    server->script({.method = "GET", .path = kBindPath, .hold = true, .times = 3});
    start();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // Each round first waits until the server holds that attempt, so its limit is already
        // running when the clock jumps.
        ASSERT_TRUE(settle([&] { return server->held(kBindPath) == 1; })) << attempt;
        timers.advance(kAgentLinkTimeoutMs);  // no pause: the next attempt is sent at once
        server->release(kBindPath);
        ASSERT_TRUE(settle([&] { return server->held(kBindPath) == 0; }));
    }
    ASSERT_TRUE(settle([&] { return toast.has_value(); }));
    EXPECT_EQ(*toast, QStringLiteral("상담사 정보 업데이트 중 타임아웃 발생"));

    ::setenv("HARBINET_DEFAULT_SUPPORT_HOST", "127.0.0.1:1", 1);  // nobody listens there
    // The first half logged failed attempts as well, and failed(1) would match those old lines at
    // once.
    log.clear();
    start();
    ASSERT_TRUE(settle([&] { return failed(1); }));
    // A refused connection is of the socket kind, so unlike the time-outs it waits 1000 ms, then
    // 2000 ms.
    timers.advance(1000);
    ASSERT_TRUE(settle([&] { return failed(2); }));
    timers.advance(2000);
    ASSERT_TRUE(settle([&] { return toast.has_value(); }));
    EXPECT_EQ(*toast, QStringLiteral("상담사 정보 업데이트 중 네트워크 오류 발생"));
}

// Uses a network of its own that can be destroyed in mid-pause, while the fixture's timers and
// server live on.
TEST_F(AgentLink, TheOwnersEndDuringAPauseEndsTheLinkQuietly) {
    server->failHandshakes(3);
    auto own = std::make_unique<AccountNetwork>();
    own->timers = &timers;
    own->ssl = net.ssl;
    auto link = [](AccountNetwork *n, std::optional<QString> *out) -> QCoro::Task<> {
        *out = co_await agentNumUpdate(*n, QStringLiteral("shop1"), kOwnId, QStringLiteral("7"));
    }(own.get(), &toast);
    ASSERT_TRUE(settle([&] { return failed(1); }));
    own.reset();
    // Completes the pause after the network has gone: the coroutine resumes, finds that out and
    // returns without using it.
    timers.advance(1000);
    ASSERT_TRUE(settle([&] { return toast.has_value(); }));
    // An empty text, not a missing one: the link did finish, with nothing to show.
    EXPECT_EQ(*toast, QString()) << "nothing to show";
    // Three failures were scripted, so a second attempt would have raised this count.
    EXPECT_EQ(server->failedHandshakes(), 1) << "no attempt after the network went";
}

// The first two releases differ in whether the ID is known; the third is held until its time limit
// passes.
TEST_F(SupportRequests, TheReleaseNamesTheDeviceOnlyWhenItsIdIsKnown) {
    LogCapture log;
    await(agentClose(net, QStringLiteral("shop1"), QStringLiteral("7"), QStringLiteral("555 666 777"), kReleaseOnConnectMs,
                     QStringLiteral("Velto AgentClose (Connected)")));
    await(agentClose(net, QStringLiteral("admin"), QStringLiteral("7"), QStringLiteral("생성 중 ..."), kReleaseOnExitMs,
                     QStringLiteral("Velto AgentClose (Exit)")));
    const auto log_ = server->requests();
    // Guards the index size() - 2 below, which would wrap around with fewer than two requests.
    ASSERT_GE(log_.size(), 2u);
    EXPECT_EQ(log_[log_.size() - 2].path, "/api/agentclose/shop1/7");
    EXPECT_EQ(log_[log_.size() - 2].query, "veltoid=555666777");
    EXPECT_EQ(log_.back().path, "/api/agentclose/admin/7");
    EXPECT_EQ(log_.back().query, "") << "no ?veltoid= while the ID is the placeholder";
    EXPECT_TRUE(log.hasLineStartingWith(QStringLiteral("Velto AgentClose (Connected): GET /api/agentclose/shop1/7?veltoid=555666777")));

    server->script({.method = "GET", .path = "/api/agentclose/shop1/7", .hold = true});
    std::optional<bool> done;
    // agentClose returns nothing, so `done` is set after it to show that it came back in spite of
    // the failure.
    auto release = [](AccountNetwork *n, std::optional<bool> *out) -> QCoro::Task<> {
        co_await agentClose(*n, QStringLiteral("shop1"), QStringLiteral("7"), QString(), kReleaseOnExitMs,
                            QStringLiteral("Velto AgentClose (Exit)"));
        *out = true;
    }(&net, &done);
    ASSERT_TRUE(settle([&] { return server->held("/api/agentclose/shop1/7") == 1; }));
    // The full 2000 ms of the exit limit pass in one step.
    timers.advance(kReleaseOnExitMs);
    ASSERT_TRUE(settle([&] { return done.has_value(); }));
    EXPECT_TRUE(log.hasLineStartingWith(QStringLiteral("Velto AgentClose (Exit) Error: ")));
    server->release("/api/agentclose/shop1/7");
}

// Needs no server: this overload reaches the options only through the two functions it is given.
TEST(RemoteSupportSwitch, WritesTheWholeOptionsWithStopServiceAndPassesErrorsOn) {
    struct Case {
        const char *name;
        bool enabled;
        std::expected<QString, QString> read;
        std::optional<QString> written;  // none: an error
    };
    // The "stopped" case starts with "N" already present and so covers replacing the value, while
    // "allowed" covers adding it.
    const Case cases[] = {
        {"allowed", true, QStringLiteral("{\"a\": \"1\"}"), QStringLiteral("{\"a\":\"1\",\"stop-service\":\"N\"}")},
        {"stopped", false, QStringLiteral("{\"a\": \"1\", \"stop-service\": \"N\"}"), QStringLiteral("{\"a\":\"1\",\"stop-service\":\"Y\"}")},
        {"the read fails", true, std::unexpected(QStringLiteral("no core")), std::nullopt},
        {"not an object", true, QStringLiteral("[1]"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Stays empty unless the write function is called, so the error cases also prove that
        // nothing was written.
        std::optional<QString> written;
        const ReadOptions read = [&c]() -> QCoro::Task<std::expected<QString, QString>> { co_return c.read; };
        const WriteOptions write = [&written](QString text) -> QCoro::Task<std::expected<void, QString>> {
            written = text;
            co_return std::expected<void, QString>();
        };
        const auto done = await(setRemoteSupportEnabled(c.enabled, read, write));
        EXPECT_EQ(done.has_value(), c.written.has_value());
        // Compares presence and exact text, so the order of the members and the absence of blanks
        // count too.
        EXPECT_EQ(written, c.written);
    }
}

}  // namespace
