// The support service's conventions over the local server: what counts as a reply and
// what as which failure, the encoding of path values and bodies, the end of the window's
// network during a wait; and the server model's branding fetch with its password.
#include "app/common/remote_support/support_service.h"
#include "app/common/remote_support/tests/support_fixture.h"
#include "app/test_support/log_capture.h"
#include "app/test_support/test_https_server.h"

#include <QTcpServer>

namespace {

using nlohmann::json;
using core::control::Reply;

// Tests here call `run` as if the request were a plain function: it starts the coroutine on the
// fixture's network, turns the event loop through `settle` until an outcome is there, and hands
// that outcome back by value.
class SupportService : public SupportFixture {
protected:
    // Runs the request to its end; `waitFor`: a held path after which the clock moves on.
    SupportResult run(SupportRequest request, const std::string &heldPath = {}, int advanceMs = 0) {
        std::optional<SupportResult> result;
        // The lambda captures nothing and takes everything as parameters, because parameters are
        // kept in the coroutine's frame, while the lambda object itself is a temporary that is
        // gone after this statement. `result` is declared first since the coroutine writes to it
        // through a pointer.
        auto task = [](AccountNetwork *n, SupportRequest r, std::optional<SupportResult> *out) -> QCoro::Task<> {
            *out = co_await supportRequest(*n, std::move(r));
        }(&net, std::move(request), &result);
        if (!heldPath.empty()) {
            // The clock may move only once the server holds the request. Advanced earlier, the
            // fake time could pass before the request began to wait, and its limit would then
            // never run out.
            EXPECT_TRUE(settle([&] { return server->held(heldPath) == 1; }));
            timers.advance(advanceMs);
        }
        EXPECT_TRUE(settle([&] { return result.has_value(); }));
        // Released only after the outcome is there, so the held reply cannot be what ended the
        // request.
        if (!heldPath.empty()) server->release(heldPath);
        // An unfinished request has already failed the expectation above; the `NotRun` failure
        // gives the caller something to read in place of an empty optional.
        return result.value_or(std::unexpected(SupportFailure{SupportFailureKind::other, QStringLiteral("NotRun"), {}}));
    }
    QString at(const QString &path) const { return serverUrl + path; }
};

TEST_F(SupportService, OnlyAStatusIsAReplyAndEachFailureHasItsKind) {
    // Listening and closing again yields a port number that nobody serves. The number has to be
    // read before `close`, which resets it.
    QTcpServer gone;
    ASSERT_TRUE(gone.listen(QHostAddress::LocalHost));
    const QString closedPort = QStringLiteral("https://127.0.0.1:%1/api/x").arg(gone.serverPort());
    gone.close();
    server->script({.method = "GET", .path = "/api/missing", .status = 404, .body = {{"error", "no"}}});
    server->script({.method = "GET", .path = "/api/slow", .hold = true});
    struct Case {
        const char *name;
        SupportRequest request;
        // Runs right before its own request, not while the table is built. The one failed
        // handshake would otherwise be spent on the first case that connects.
        std::function<void()> before;
        std::string held;
        int advanceMs;
        std::optional<int> status;  // none: a failure of `kind`
        SupportFailureKind kind;
    };
    // Where a status is expected, `kind` is left at `{}` and is not compared. The timeout case has
    // a limit of 10000 ms and moves the clock by exactly 10000, so reaching the limit is already
    // enough.
    const Case cases[] = {
        {"a 200 reply", {HttpMethod::get, at("/api/agentnumupdate/shop1/555666777?agentid=7"), {}, {}, 10000}, {}, {}, 0, 200, {}},
        {"a 404 is a reply, judged by its caller", {HttpMethod::get, at("/api/missing"), {}, {}, 10000}, {}, {}, 0, 404, {}},
        {"an untrusted certificate", {HttpMethod::get, at("/api/agentnumupdate/a/b?agentid=1"), {}, {}, 10000},
         [this] { server->failHandshakes(1); }, {}, 0, std::nullopt, SupportFailureKind::tls},
        {"no reply within its limit", {HttpMethod::get, at("/api/slow"), {}, {}, 10000}, {}, "/api/slow", 10000, std::nullopt,
         SupportFailureKind::timeout},
        {"nobody listens", {HttpMethod::get, closedPort, {}, {}, 10000}, {}, {}, 0, std::nullopt, SupportFailureKind::socket},
        {"no web address", {HttpMethod::get, QStringLiteral("ftp://127.0.0.1/x"), {}, {}, 10000}, {}, {}, 0, std::nullopt,
         SupportFailureKind::other},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) c.before();
        const SupportResult result = run(c.request, c.held, c.advanceMs);
        // This must end the test on a mismatch: the lines below read either the reply or the
        // error, and reading the one that is not there is undefined.
        ASSERT_EQ(result.has_value(), c.status.has_value()) << (result ? "" : result.error().message.toStdString());
        if (c.status) EXPECT_EQ(result->status, *c.status);
        else EXPECT_EQ(result.error().kind, c.kind) << result.error().kindName.toStdString();
    }
    // Exactly one handshake failed, so the certificate case used up its failure and did not try a
    // second time.
    EXPECT_EQ(server->failedHandshakes(), 1);
    // A fresh request for the body's content. The `agentid=7` of the query comes back as a member,
    // and `memberText` gives both it and the boolean `success` as text.
    const auto reply = run({HttpMethod::get, at("/api/agentnumupdate/shop1/555666777?agentid=7"), {}, {}, 10000});
    ASSERT_TRUE(reply.has_value());
    const auto object = replyObject(*reply);
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ(memberText(*object, "agentid"), QStringLiteral("7"));
    EXPECT_EQ(memberText(*object, "success"), QStringLiteral("true")) << "a truth value in its JSON form";
    EXPECT_FALSE(replyObject(SupportReply{200, "[1]"}).has_value()) << "only an object is a reply body";
}

TEST_F(SupportService, PathValuesArePercentEncodedAndBodiesAreUtf8Json) {
    // The slash has to become `%2F`, or the customer `a/b` would read as two path segments and
    // shift the number behind it.
    const QString customer = supportSegment(QStringLiteral("a/b"));
    EXPECT_EQ(customer, QStringLiteral("a%2Fb"));
    // Each Korean syllable becomes its three UTF-8 bytes, a space becomes `%20` and not a plus
    // sign, and the four marks `~_.-` stay as they are.
    EXPECT_EQ(supportSegment(QStringLiteral("내 가게 ~_.-")), QStringLiteral("%EB%82%B4%20%EA%B0%80%EA%B2%8C%20~_.-"));
    const auto linked = run({HttpMethod::get, at("/api/agentnumupdate/" + customer + "/555666777?agentid=3"), {}, {}, 10000});
    ASSERT_TRUE(linked.has_value());
    EXPECT_EQ(linked->status, 200);
    // The key joins the decoded customer and the number with a slash. The next line looks at the
    // same request as it was sent, where the path still holds `%2F`, and the server records it
    // without the query.
    EXPECT_EQ(server->supportLinks().at("a/b/555666777"), "3") << "one segment, decoded by the server";
    EXPECT_EQ(server->requests().back().path, "/api/agentnumupdate/a%2Fb/555666777");
    // The form for the log drops the scheme, host and port but keeps the path and query, still
    // encoded.
    EXPECT_EQ(loggedAddress(at("/api/agentnumupdate/" + customer + "/555666777?agentid=3")),
              QStringLiteral("/api/agentnumupdate/a%2Fb/555666777?agentid=3"));

    // The code belongs to `shop1` in the fixture's scenario, which is where the `customer_id`
    // below comes from. The Korean note puts bytes outside ASCII into the body, so a wrong
    // encoding would show when the server parses it.
    const auto verified = run({HttpMethod::post, supportAdminAddress() + QStringLiteral("/api/certno/verify"),
                               jsonBody({{"cert_code", "482913"}, {"peer_id", "555666777"}, {"note", "한글 메모"}}), {}, 10000});
    ASSERT_TRUE(verified.has_value());
    const auto object = replyObject(*verified);
    ASSERT_TRUE(object.has_value()) << "the server read the body as JSON";
    EXPECT_EQ(memberText(*object, "customer_id"), QStringLiteral("shop1"));
    EXPECT_EQ(server->requests().back().bodyMembers, (std::vector<std::string>{"cert_code", "note", "peer_id"})) << "by name";
}

// The server packs what the request accepts in gzip, and Qt asks for it by itself.
TEST_F(SupportService, ABodyIsReadWholeUpToTheCapAndACutOrRedirectedReplyIsNoSuccess) {
    // The frame `{"pad":""}` takes 10 bytes, so a text of the cap less 20 gives a body of the cap
    // less 10, which is the size the first case expects. In the second script the text alone is
    // already one byte over the cap.
    constexpr qint64 kPadding = 20;  // {"pad":"..."} around the text
    server->script({.method = "GET", .path = "/api/under", .body = {{"pad", std::string(kMaxReplyBytes - kPadding, 'u')}}});
    server->script({.method = "GET", .path = "/api/over", .body = {{"pad", std::string(kMaxReplyBytes + 1, 'o')}}});
    TestHttpsServer cut;
    ASSERT_TRUE(cut.listen());
    // The second server has a certificate of its own. Without this line its cases would end in the
    // TLS handshake, before any of the prepared bytes were read.
    net.ssl.addCaCertificate(cut.certificate());
    const QString cutAt = QStringLiteral("https://127.0.0.1:%1").arg(cut.port());
    struct Case {
        const char *name;
        QString url;
        QByteArray answer;  // of the second server; empty: the local account server answers
        std::optional<int> status;  // none: a failure whose message holds `failure`
        qint64 bodyBytes;
        const char *failure;
    };
    // The reset case announces 100000 bytes but sends 1006, six of JSON opening and a thousand
    // letters, before the connection closes. The redirect is complete with a length of 0, so its
    // status 302 is the whole result.
    const Case cases[] = {
        {"packed, just under the cap: whole", at("/api/under"), {}, 200, kMaxReplyBytes - kPadding + 10, ""},
        // Refused by the cap, or by Qt's own check that the cap keeps past it, whichever comes first.
        {"packed, unpacking past the cap", at("/api/over"), {}, std::nullopt, 0, "over 67108864 bytes|Decompression failed"},
        {"reset in the body", cutAt + QStringLiteral("/api/agentclose/a/b"),
         "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nContent-Type: application/json\r\n\r\n{\"a\":\"" + QByteArray(1000, 'c'),
         std::nullopt, 0, "the reply broke off before its end"},
        // The redirect would lead to the account server, which must not hear of it.
        {"a redirect stays a reply of its own status", cutAt + QStringLiteral("/api/agentnumupdate/a/b?agentid=1"),
         "HTTP/1.1 302 Found\r\nLocation: " + at("/api/agentnumupdate/x/y?agentid=2").toUtf8() +
             "\r\nContent-Length: 0\r\n\r\n",
         302, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cut.answer = c.answer;
        // Closing is what cuts the reset case short; the redirect must arrive as an orderly reply.
        // For the first two cases the value has no effect, as their address is the account
        // server's.
        cut.closeAfterAnswer = !c.answer.startsWith("HTTP/1.1 302");
        const SupportResult result = run({HttpMethod::get, c.url, {}, {}, 10000});
        ASSERT_EQ(result.has_value(), c.status.has_value()) << (result ? "" : result.error().message.toStdString());
        if (c.status) {
            EXPECT_EQ(result->status, *c.status);
            EXPECT_EQ(result->body.size(), c.bodyBytes);
        } else {
            // A bar separates alternative texts, and one of them in the message is enough. This
            // serves the cap case, where two different checks can be the first to refuse.
            const QStringList texts = QString::fromLatin1(c.failure).split(u'|');
            EXPECT_TRUE(std::ranges::any_of(texts, [&](const QString &text) { return result.error().message.contains(text); }))
                << result.error().message.toStdString();
        }
    }
    EXPECT_EQ(server->count("GET", "/api/agentnumupdate/x/y"), 0) << "the redirect was not followed";
    // One request each for the reset and the redirect: neither was sent again after its outcome.
    EXPECT_EQ(cut.requests.size(), 2);
}

TEST_F(SupportService, ARequestEndsWhenTheWindowsNetworkGoesDuringItsWait) {
    server->script({.method = "GET", .path = "/api/slow", .hold = true});
    // A network of its own, sharing the fixture's core, timers and certificates, so that it can be
    // destroyed in the middle of a request while the fixture's `net` lives on.
    auto own = std::make_unique<AccountNetwork>();
    own->core = net.core;
    own->timers = &timers;
    own->ssl = net.ssl;
    std::optional<SupportResult> result;
    auto task = [](AccountNetwork *n, QString url, std::optional<SupportResult> *out) -> QCoro::Task<> {
        *out = co_await supportRequest(*n, {HttpMethod::get, std::move(url), {}, {}, 10000});
    }(own.get(), at("/api/slow"), &result);
    ASSERT_TRUE(settle([&] { return server->held("/api/slow") == 1; }));
    own.reset();
    // There is no `settle` between the reset and this check: destroying the network must itself
    // finish the waiting request before the destructor returns.
    ASSERT_TRUE(result.has_value());
    // Two layers are asked here: the optional says that the coroutine ended, the expected inside
    // it that it ended in a failure.
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().kind, SupportFailureKind::closed);
    server->release("/api/slow");
}

TEST(CustomConfigReading, TakesTextsOrTheirDefaultsAndRefusesAnythingElse) {
    struct Case {
        const char *name;
        json reply;
        bool valid;
        const char *appName;
        const char *title;
    };
    // A missing or null member takes its default, but one member of another type refuses the whole
    // reply. `data` itself has no default: absent or null it is refused, while an empty object is
    // valid.
    const Case cases[] = {
        {"all members", {{"data", {{"app_name", "A"}, {"logo_url", "https://x/l.png"}, {"password", "p"}, {"title", "T"}, {"description", "D"}}}}, true, "A", "T"},
        {"an empty data object", {{"data", json::object()}}, true, "Velto", "Your Desktop"},
        {"null members take the defaults", {{"data", {{"app_name", nullptr}, {"title", nullptr}}}}, true, "Velto", "Your Desktop"},
        {"no data", {{"code", 1}}, false, "", ""},
        {"data null", {{"data", nullptr}}, false, "", ""},
        {"a number for a text", {{"data", {{"title", 5}}}}, false, "", ""},
        {"a list for a text", {{"data", {{"password", json::array()}}}}, false, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = CustomConfig::fromJson(c.reply);
        ASSERT_EQ(config.has_value(), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(config->appName, QString::fromUtf8(c.appName));
        EXPECT_EQ(config->title, QString::fromUtf8(c.title));
    }
}

// Every fetch through `fetch` also checks that the `fetching` flag is down again at its end,
// whether the branding was applied or refused.
class Branding : public SupportFixture {
protected:
    void fetch(const QString &customer) {
        await(model().fetchCustomConfig(customer));
        EXPECT_FALSE(model().fetching());
    }
    // Setting and checking the password both go through `main_get_common` and differ only in the
    // text of the first argument, so the recorded calls are told apart by its prefix.
    int credentialCalls(const std::string &prefix) const {
        int n = 0;
        for (const auto &call : calls("main_get_common"))
            if (call.args.at(0).get<std::string>().starts_with(prefix)) ++n;
        return n;
    }
};

TEST_F(Branding, AFetchAppliesTheBrandingAndItsPasswordAndAFailureKeepsThePreviousOne) {
    // Opened before the first fetch, so that the search for secrets at the end covers the log of
    // all the fetches in this test.
    LogCapture log;
    fetch(QStringLiteral("nobody"));
    EXPECT_FALSE(model().customConfig().has_value()) << "code 0 changes nothing";

    fetch(QStringLiteral("shop1"));
    ASSERT_TRUE(model().customConfig().has_value());
    const CustomConfig shop = *model().customConfig();
    EXPECT_EQ(shop.appName, QStringLiteral("Shop One"));
    EXPECT_EQ(shop.title, QStringLiteral("Your Desktop")) << "no title in the reply";
    EXPECT_EQ(shop.description, QStringLiteral("Help for shop one"));
    EXPECT_TRUE(shop.logoUrl.endsWith(QStringLiteral("/api/support/logo/shop1.png"))) << shop.logoUrl.toStdString();
    EXPECT_EQ(credentialCalls("credential-permanent:set:"), 1);
    EXPECT_EQ(credentialCalls("credential-permanent:check:"), 1);
    // This question is itself a `main_get_common` call with the check prefix, so it has to come
    // after the two counts above.
    EXPECT_EQ(await(hub->ffiBind().mainGetCommon(QStringLiteral("credential-permanent:check:Brand-pw-8812"))).value_or(QString()),
              QStringLiteral("true"));
    EXPECT_EQ(server->requests().back().bodyMembers, std::vector<std::string>{"username"});

    fetch(QStringLiteral("plain"));
    EXPECT_EQ(model().customConfig()->appName, QStringLiteral("Plain"));
    EXPECT_EQ(credentialCalls("credential-permanent:set:"), 1) << "an empty password makes no call";

    struct Case {
        const char *name;
        int status;
        json body;
    };
    // Four of the bodies carry an `app_name`, and three of them a usable one: if the status or the
    // code were overlooked, the name would change to `X` and the expectation in the loop would
    // fail.
    const Case failures[] = {
        {"status 500", 500, {{"code", 1}, {"data", {{"app_name", "X"}}}}},
        {"code as a text", 200, {{"code", "1"}, {"data", {{"app_name", "X"}}}}},
        {"code 0", 200, {{"code", 0}, {"data", {{"app_name", "X"}}}}},
        {"a member of the wrong type", 200, {{"code", 1}, {"data", {{"app_name", 7}}}}},
        {"no data", 200, {{"code", 1}}},
    };
    for (const Case &c : failures) {
        SCOPED_TRACE(c.name);
        server->script({.method = "POST", .path = "/api/custom_app_config", .status = c.status, .body = c.body});
        fetch(QStringLiteral("plain"));
        EXPECT_EQ(model().customConfig()->appName, QStringLiteral("Plain")) << "the previous branding stays";
    }
    EXPECT_TRUE(log.has(QStringLiteral("ServerModel: Custom config applied for Shop One")));
    for (const std::string &secret : server->secrets())
        EXPECT_FALSE(log.has(QString::fromStdString(secret))) << "a secret in the log: " << secret;
}

TEST_F(Branding, ALargePackedBrandingIsAppliedAndACutOneIsAFailureOfItsOwn) {
    LogCapture log;
    // 40 MiB of text lies below the cap of 67108864 bytes, which is 64 MiB, so size alone is no
    // reason to refuse it.
    constexpr qsizetype kDescription = 40 * 1024 * 1024;
    server->script({.method = "POST", .path = "/api/custom_app_config",
                    .body = {{"code", 1}, {"data", {{"app_name", "Big"}, {"description", std::string(kDescription, 'd')}}}}});
    fetch(QStringLiteral("big"));
    ASSERT_TRUE(model().customConfig().has_value()) << "the 40 MiB reply, packed on the wire, was read whole";
    EXPECT_EQ(model().customConfig()->appName, QStringLiteral("Big"));
    EXPECT_EQ(model().customConfig()->description.size(), kDescription);

    TestHttpsServer cut;
    ASSERT_TRUE(cut.listen());
    net.ssl.addCaCertificate(cut.certificate());
    // The JSON is complete and would parse as a valid branding named `Cut`. Only the announced
    // length of 5000 bytes, which never arrive, shows that the reply is broken.
    cut.answer = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nContent-Type: application/json\r\n\r\n"
                 "{\"code\":1,\"data\":{\"app_name\":\"Cut\"}}";
    cut.closeAfterAnswer = true;
    ::setenv("HARBINET_DEFAULT_SUPPORT_HOST", QStringLiteral("127.0.0.1:%1").arg(cut.port()).toLocal8Bit().constData(), 1);
    // The variable names the second server for this one fetch and is put back right after it. The
    // host is therefore read anew for a fetch, not once when the model is made.
    fetch(QStringLiteral("big"));
    ::setenv("HARBINET_DEFAULT_SUPPORT_HOST", serverUrl.mid(8).toLocal8Bit().constData(), 1);
    EXPECT_EQ(cut.requests.size(), 1);
    EXPECT_EQ(model().customConfig()->appName, QStringLiteral("Big")) << "a cut reply changes nothing";
    EXPECT_TRUE(log.has(QStringLiteral("ServerModel: Failed to fetch custom config: the reply broke off before its end")));
}

TEST_F(Branding, ASecondFetchWhileOneRunsReturnsAtOnceAndTheOwnerMayEndDuringTheWait) {
    // Two held replies: one for the first fetch and one for the fetch that outlives the model. The
    // overlapping fetch in between must not take any.
    server->script({.method = "POST", .path = "/api/custom_app_config", .hold = true, .times = 2});
    int notices = 0;
    QObject::connect(&model(), &ServerModel::changed, &owner, [&notices] { ++notices; });
    bool firstDone = false;
    auto first = [](ServerModel *m, bool *done) -> QCoro::Task<> {
        co_await m->fetchCustomConfig(QStringLiteral("shop1"));
        *done = true;
    }(&model(), &firstDone);
    ASSERT_TRUE(settle([&] { return server->held("/api/custom_app_config") == 1; }));
    EXPECT_TRUE(model().fetching());
    EXPECT_EQ(notices, 1) << "the flag's change is told";
    // The first reply is still held, so this wait can end only because the second call returns
    // without waiting for it.
    await(model().fetchCustomConfig(QStringLiteral("plain")));
    EXPECT_EQ(server->held("/api/custom_app_config"), 1) << "no second request";
    server->release("/api/custom_app_config");
    ASSERT_TRUE(settle([&] { return firstDone; }));
    EXPECT_FALSE(model().fetching());

    // Ends the bundle, and its model, while the next fetch waits.
    bool secondDone = false;
    // The pointer to the model is dead by the time this coroutine resumes, so after the wait it
    // touches nothing but the flag.
    auto second = [](ServerModel *m, bool *done) -> QCoro::Task<> {
        co_await m->fetchCustomConfig(QStringLiteral("shop1"));
        *done = true;
    }(&model(), &secondDone);
    ASSERT_TRUE(settle([&] { return server->held("/api/custom_app_config") == 1; }));
    // Destroys the model with its request still open; releasing the reply afterwards must neither
    // reach the dead model nor leave the caller waiting. The fixture's destructor resets the
    // bundle again, which does nothing on an empty pointer.
    bundle.reset();
    server->release("/api/custom_app_config");
    ASSERT_TRUE(settle([&] { return secondDone; }));
}

TEST_F(Branding, ThePermanentPasswordIsStoredOnlyWhenTheCoreTakesItAndConfirmsIt) {
    struct Case {
        const char *name;
        std::optional<Reply> answer;  // of every main_get_common call; none: the stand-in's own
        bool stored;
        // One call means that it stopped at the answer to the set; two mean that the check was
        // asked as well.
        int calls;
    };
    const Case cases[] = {
        {"stored and confirmed", std::nullopt, true, 2},
        {"the set answers an error", Reply::ofValue("{\"error\": \"too weak\"}"), false, 1},
        {"an error member of null is no error", Reply::ofValue("{\"error\": null}"), false, 2},  // then the check is not "true"
        {"the set answer is no JSON object", Reply::ofValue("stored"), false, 1},
        {"the core call fails", Reply::ofError("failed", "no core"), false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the fixed answer and the recorded calls of the case before, as each case counts
        // its calls from zero.
        core::control::resetAnswers();
        core::control::reset();
        // The fixed answer serves the set and the check alike. With `{"error": null}` the set
        // passes, but the check then gets the same text instead of `true`, hence two calls and
        // nothing stored.
        if (c.answer) core::control::setReply("main_get_common", *c.answer);
        EXPECT_EQ(await(model().setPermanentPassword(QStringLiteral("Perm-pw-4410"))), c.stored);
        EXPECT_EQ(static_cast<int>(calls("main_get_common").size()), c.calls);
    }
}

}  // namespace
