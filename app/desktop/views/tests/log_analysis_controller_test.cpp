// The log analysis controller against the local account server: addresses, the token,
// the server's refusals and their texts, the provider, the history's five, and jobs that
// end, fail, never end, or lose their owner while they wait. The clock is the test's.
#include "app/desktop/views/remote_log_analysis_controller.h"
#include "app/test_support/account_fixture.h"
#include "app/test_support/test_https_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using Json = nlohmann::ordered_json;
using nlohmann::json;

const QString kPeer = QStringLiteral("123456789");
// Whole messages are compared, so a reworded text in the controller has to be changed here too.
const QString kChoose = QStringLiteral("분석할 항목을 선택해주세요.");
const QString kAddress = QStringLiteral("로그 분석을 사용할 HTTPS API 서버 주소를 설정해주세요.");
const QString kLogin = QStringLiteral("Velto 계정으로 로그인해주세요.");
// The fixture hands this text in as the event-log refusal, and the controller must show it
// unchanged.
const QString kEventsUpdate = QStringLiteral("피원격 PC의 Velto를 Windows 이벤트 로그 수집 지원 버전으로 업데이트해주세요.");

// Item 1 needs nothing special; item 2 needs Windows event logs, so starting it brings in the
// second capability check.
json profiles() {
    return json::array({{{"id", 1}, {"name", "앱 로그"}, {"windowsEvents", false}},
                        {{"id", 2}, {"name", "이벤트 로그"}, {"windowsEvents", true}}});
}

QCoro::Task<QString> given(QString text) { co_return text; }

// Ties a controller to the account server, whose scenario is fixed when the fixture is
// constructed. A test that needs other jobs or history therefore derives a class with its own
// constructor, while single answers are scripted inside a test.
class LogAnalysisControllerTest : public AccountFixture {
protected:
    static json scenario(json analysis) {
        json s = defaultScenario();
        s["log_analysis"] = std::move(analysis);
        return s;
    }

    explicit LogAnalysisControllerTest(json analysis = json{{"profiles", profiles()}}) : AccountFixture(scenario(std::move(analysis))) {}

    // Returns the access token, or an empty string when no reply came: "{}" is parsed then and has
    // no token, so the test goes on to fail in its own checks.
    QString logIn() {
        const auto reply = await(httpPost(net, serverUrl + "/api/login", std::nullopt,
                                          QString::fromStdString(json{{"username", "demo"}, {"password", "pw-demo-7731"}}.dump())));
        EXPECT_TRUE(reply.has_value());
        const json body = json::parse(reply ? reply->body.toStdString() : std::string("{}"), nullptr, false);
        return QString::fromStdString(body.value("access_token", ""));
    }

    // The sources refer to the fixture, so a controller has to go before it; the tests keep theirs
    // in locals. Address and token are copied into the lambdas.
    std::unique_ptr<ApiLogAnalysisController> make(QString address, QString token) {
        LogAnalysisSources sources;
        sources.apiServer = [address] { return given(address); };
        sources.token = [token] { return token; };
        // No value means the peer can do it; a text is the reason it can't, shown as the job's
        // message. By default log analysis is possible and event logs are not.
        sources.capability = [this]() -> std::optional<QString> { return capable; };
        sources.eventLogCapability = [this]() -> std::optional<QString> { return eventsCapable; };
        sources.sendChat = [this](const QString &text) {
            chats.append(text);
            // Records how many status requests had reached the server when the marker was sent; 0
            // shows that the marker came first.
            chatAt.push_back(server->count("GET", "/api/log-analysis/jobs/job-1"));
        };
        // The clock is read from the same timers that the tests advance, so pauses and deadline
        // agree and two minutes pass without real waiting.
        LogAnalysisNetwork network{&hub->ffiBind(), &timers, &pollClock.timers, accountSslConfiguration(),
                                   [this] { return timers.now(); }};
        return std::make_unique<ApiLogAnalysisController>(kPeer, std::move(sources), std::move(network));
    }

    static QString message(const ApiLogAnalysisController &c) {
        return QString::fromStdString(c.snapshot()["message"].get<std::string>());
    }
    // Loading is already true in a new controller, before load() is called, so this can't return
    // early on a first load.
    bool loaded(const ApiLogAnalysisController &c) { return settle([&] { return !c.snapshot()["loading"].get<bool>(); }); }
    bool ended(const ApiLogAnalysisController &c) { return settle([&] { return c.snapshot()["finished"].get<bool>(); }); }

    std::optional<QString> capable;
    std::optional<QString> eventsCapable = kEventsUpdate;
    QStringList chats;
    std::vector<int> chatAt;
};

// A server beside App may speak plain http; only the four names of this machine keep it.
TEST_F(LogAnalysisControllerTest, PlainHttpToThisMachineStaysPlain) {
    // App's own client: the core stand-in speaks https only.
    setLocalOption(QStringLiteral("enable-ui-http-on-core"), QStringLiteral("N"));
    TestPlainServer plain;
    ASSERT_TRUE(plain.listen());
    // The address ends in a slash, yet the paths below begin with a single one: the slash is
    // dropped before the path is joined.
    auto controller = make(QStringLiteral("http://127.0.0.1:%1/").arg(plain.port()), QStringLiteral("tok-plain-5510"));
    controller->load(false);
    ASSERT_TRUE(loaded(*controller));
    // Its answer {} has no "code": refused, but it was asked, in plain text.
    EXPECT_EQ(message(*controller), QStringLiteral("분석 요청을 처리할 수 없습니다. (200)"));
    // A load sends two requests, the history first and then the items; the refused reply to the
    // first doesn't stop the second.
    ASSERT_EQ(plain.requests.size(), 2);
    EXPECT_EQ(plain.requests[0].path, "/api/log-analysis/history?peerId=123456789");
    EXPECT_EQ(plain.requests[1].path, "/api/log-analysis/profiles?peerId=123456789");
    EXPECT_EQ(plain.requests[1].headers.value("authorization"), "Bearer tok-plain-5510");
    for (const char *host : {"localhost", "LOCALHOST", "127.0.0.1", "::1", "admin.localhost"}) {
        SCOPED_TRACE(host);
        EXPECT_TRUE(isThisMachineHost(QString::fromLatin1(host)));
        // An IPv6 address needs brackets in a URL, while isThisMachineHost takes it bare.
        const QString address = QStringLiteral("http://%1:80/x").arg(QString::fromLatin1(host).contains(u':') ? QStringLiteral("[::1]") : QString::fromLatin1(host));
        // The address stays http under toThisMachine; under never even this machine's names are
        // raised to https.
        EXPECT_EQ(requestTarget(address, PlainHttp::toThisMachine)->scheme(), QStringLiteral("http"));
        EXPECT_EQ(requestTarget(address, PlainHttp::never)->scheme(), QStringLiteral("https"));
    }
    // Near misses: another loopback address, and names that merely contain an accepted one. Their
    // http addresses aren't kept but changed to https.
    for (const char *host : {"127.0.0.2", "localhost.example", "admin.localhost.test", "example.test"}) {
        SCOPED_TRACE(host);
        EXPECT_FALSE(isThisMachineHost(QString::fromLatin1(host)));
        EXPECT_EQ(requestTarget(QStringLiteral("http://%1/x").arg(QString::fromLatin1(host)), PlainHttp::toThisMachine)->scheme(),
                  QStringLiteral("https"));
    }
}

// App's own client reads the body as text and refuses bytes that are not UTF-8 (the
// core's route carries the body in JSON, which holds UTF-8 only).
TEST_F(LogAnalysisControllerTest, AReplyThatIsNotUtf8ShowsTheFormatText) {
    setLocalOption(QStringLiteral("enable-ui-http-on-core"), QStringLiteral("N"));
    account_server::ScriptedAnswer answer{"GET", "/api/log-analysis/profiles", 200};
    // The byte 0xff can't occur in UTF-8. The rest is well-formed JSON with code 1, so the
    // encoding alone can cause the refusal.
    answer.rawBody = std::string("{\"code\":1,\"data\":[\"\xff\"]}");
    server->script(answer);
    auto controller = make(serverUrl, logIn());
    controller->load(false);
    ASSERT_TRUE(loaded(*controller));
    EXPECT_EQ(message(*controller), QStringLiteral("API 서버 응답 형식이 올바르지 않습니다."));
}

// Every way a load ends: the address rules, the token, the server's refusals, the
// provider, no items, and the history's first five.
TEST_F(LogAnalysisControllerTest, LoadEndsInTheTextOfItsOutcome) {
    const QString token = logIn();
    ASSERT_FALSE(token.isEmpty());
    const QString port = serverUrl.mid(serverUrl.lastIndexOf(u':') + 1);
    struct Row {
        const char *why;
        QString address;
        bool withToken;
        std::optional<account_server::ScriptedAnswer> answer;
        QString message;
        int requests;  // to the log-analysis paths
    };
    // A raw text is sent as it stands, for replies that aren't JSON; without one the JSON body is
    // used. The history request isn't scripted and gets its usual answer.
    const auto scripted = [](int status, json body, std::optional<std::string> raw = std::nullopt) {
        account_server::ScriptedAnswer a{"GET", "/api/log-analysis/profiles", status, std::move(body)};
        a.rawBody = std::move(raw);
        return a;
    };
    const Row rows[] = {
        {"trailing slashes: one before the path", serverUrl + "//", true, std::nullopt, kChoose, 2},
        {"plain http to another host", "http://example.test:" + port, true, std::nullopt, kAddress, 0},
        {"no address", "", true, std::nullopt, kAddress, 0},
        {"another scheme", "ftp://127.0.0.1:" + port, true, std::nullopt, kAddress, 0},
        {"nobody logged in: no request at all", serverUrl, false, std::nullopt, kLogin, 0},
        {"500 that is not JSON", serverUrl, true, scripted(500, {}, "<html>down</html>"),
         QStringLiteral("API 서버 응답 형식이 올바르지 않습니다."), 2},
        {"404 without msg", serverUrl, true, scripted(404, json{{"error", "x"}}),
         QStringLiteral("분석 요청을 처리할 수 없습니다. (404)"), 2},
        {"200 with code 0 shows its msg", serverUrl, true, scripted(200, json{{"code", 0}, {"msg", "권한이 없습니다."}}),
         QStringLiteral("권한이 없습니다."), 2},
        {"the provider's name in a msg", serverUrl, true, scripted(429, json{{"code", 0}, {"msg", "OpenAI quota exceeded"}}),
         QStringLiteral("API 서버에서 분석하지 못했습니다. 관리자에게 서버 설정과 이용 한도를 확인해주세요."), 2},
        {"a list instead of an object", serverUrl, true, scripted(200, json::array({1})),
         QStringLiteral("API 응답을 확인해주세요."), 2},
        {"another provider", serverUrl, true, scripted(200, json{{"code", 1}, {"aiProvider", "claude"}, {"data", profiles()}}),
         QStringLiteral("지원하지 않는 AI 공급자입니다."), 2},
        {"no items", serverUrl, true, scripted(200, json{{"code", 1}, {"data", json::array()}}),
         QStringLiteral("이 기업에서 사용 중인 분석 항목이 없습니다. API 웹사이트의 로그 분석 설정을 확인해주세요."), 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        // The server's list also holds the login and the earlier rows, so a row looks at the
        // requests added since here.
        const std::size_t before = server->requests().size();
        if (row.answer) server->script(*row.answer);
        auto controller = make(row.address, row.withToken ? token : QString());
        EXPECT_TRUE(controller->snapshot()["loading"].get<bool>());
        EXPECT_EQ(message(*controller), QStringLiteral("분석 항목을 불러오는 중…"));
        controller->load(false);
        controller->load(false);  // shares the load under way
        ASSERT_TRUE(loaded(*controller));
        EXPECT_EQ(message(*controller), row.message);
        const auto all = server->requests();
        int analysis = 0;
        // A count of 2 is the history and the items. The two load calls above would make 4 if the
        // second didn't join the first.
        for (std::size_t i = before; i < all.size(); ++i) {
            EXPECT_TRUE(all[i].path.starts_with("/api/log-analysis/")) << all[i].path;
            EXPECT_EQ(all[i].query, "peerId=123456789");
            ++analysis;
        }
        EXPECT_EQ(analysis, row.requests);
        const bool ok = row.message == kChoose;
        EXPECT_EQ(controller->snapshot()["profiles"].size(), ok ? 2u : 0u);
        const std::size_t after = server->requests().size();
        controller->load(false);
        EXPECT_TRUE(loaded(*controller));
        // A list the server gave, even an empty one, counts as loaded.
        const bool loadedOnce = ok || row.message.startsWith(QStringLiteral("이 기업에서"));
        // After a failure the load is tried again and sends the same number: the 500 row goes from
        // two requests to four. The rows refused before sending add 0 both times, and a kept list
        // adds none.
        EXPECT_EQ(server->requests().size(), loadedOnce ? after : after + row.requests) << "a loaded list is kept";
    }
}

class LogAnalysisGlm : public LogAnalysisControllerTest {
protected:
    // n follows the order of the list, so keeping the first five leaves 0 to 4 and drops 5 and 6.
    static json seven() {
        json entries = json::array();
        for (int i = 0; i < 7; ++i) entries.push_back({{"createdAt", "2026-01-0" + std::to_string(i + 1) + "T00:00:00Z"}, {"n", i}});
        return entries;
    }
    // The history is keyed by login name and then by peer id, so both must match what logIn() and
    // kPeer use.
    LogAnalysisGlm()
        : LogAnalysisControllerTest(json{{"profiles", profiles()}, {"ai_provider", "glm"},
                                         {"history", {{"demo", {{"123456789", seven()}}}}}}) {}
};

// The server refuses a job whose provider is not the one it named: a job that reaches the
// peer was sent with "glm".
TEST_F(LogAnalysisGlm, HistoryKeepsTheFirstFiveAndTheJobCarriesTheProvider) {
    auto controller = make(serverUrl, logIn());
    controller->load(false);
    ASSERT_TRUE(loaded(*controller));
    const Json s = controller->snapshot();
    ASSERT_EQ(s["history"].size(), 5u);
    EXPECT_EQ(s["history"][0]["n"], 0);
    EXPECT_EQ(s["history"][4]["n"], 4);
    EXPECT_EQ(s["aiProvider"], "glm");
    EXPECT_EQ(s["historyLoading"], false);
    controller->start(1);
    // Also stops when the job has finished, so a refused job fails at once with its message
    // instead of running into the time limit.
    ASSERT_TRUE(settle([&] { return !chats.isEmpty() || controller->snapshot()["finished"].get<bool>(); }));
    EXPECT_EQ(chats.size(), 1) << message(*controller).toStdString();
    EXPECT_EQ(server->count("POST", "/api/log-analysis/jobs"), 1);
}

// Each status request is answered with the next phase, and the last phase then stays. A list with
// just "COLLECTING" thus makes a job that doesn't end.
json jobScenario(json phases, json result = json::object()) {
    return json{{"profiles", profiles()}, {"phases", std::move(phases)}, {"result", std::move(result)}};
}

class LogAnalysisJob : public LogAnalysisControllerTest {
protected:
    LogAnalysisJob() : LogAnalysisControllerTest(jobScenario({"COLLECTING"})) {}
};

// A job whose phase never moves on polls at once after the marker, then every two
// seconds, and stops at 120 s.
TEST_F(LogAnalysisJob, ThatNeverEndsStopsAfterTwoMinutes) {
    auto controller = make(serverUrl, logIn());
    EXPECT_TRUE(controller->snapshot()["loading"].get<bool>());
    // Refused calls leave no trace: start(1) must still work after this one and the one for item
    // 99.
    controller->start(1);
    EXPECT_FALSE(controller->snapshot()["running"].get<bool>()) << "refused while loading";
    controller->load(false);
    ASSERT_TRUE(loaded(*controller));
    controller->start(99);
    EXPECT_FALSE(controller->snapshot()["running"].get<bool>()) << "no such item";
    controller->start(1);
    EXPECT_TRUE(controller->snapshot()["running"].get<bool>());
    EXPECT_EQ(message(*controller), QStringLiteral("수집 요청을 준비하고 있습니다…"));
    const auto polls = [&] { return server->count("GET", "/api/log-analysis/jobs/job-1"); };
    ASSERT_TRUE(settle([&] { return polls() == 1; }));
    ASSERT_EQ(chats.size(), 1);
    EXPECT_EQ(chatAt.front(), 0) << "the marker goes before the first status request";
    const auto secrets = server->secrets();
    // ordered_json keeps the keys as written, jobId first; the plain json type sorts them, and the
    // text would no longer be equal. The token is the latest secret the server gave out.
    const std::string marker = "##VELTO_LOG_ANALYSIS_V1##" + Json{{"jobId", "job-1"}, {"collectionToken", secrets.back()}}.dump();
    EXPECT_EQ(chats.front().toStdString(), marker);
    EXPECT_EQ(timers.now(), 0) << "the first status request goes at once";
    // The reply was read and the pause before the next request began.
    const auto pausing = [&] { return timers.activeCount() == 1 && timers.nextDue() == timers.now() + ApiLogAnalysisController::kPollMs; };
    ASSERT_TRUE(settle(pausing));
    EXPECT_EQ(message(*controller), QStringLiteral("피원격 PC에서 로그를 수집하고 있습니다…"));
    // At second 2 there is 1 request up to 1999 ms and 2 from 2000 ms on. The last round, second
    // 118, brings the 60th.
    for (int second = 2; second < 120; second += 2) {
        timers.advance(ApiLogAnalysisController::kPollMs - 1);
        // Gives a request sent too early the time to reach the server and be counted.
        QTest::qWait(1);
        EXPECT_EQ(polls(), second / 2) << "not before two seconds";
        timers.advance(1);
        ASSERT_TRUE(settle([&] { return polls() == second / 2 + 1 && pausing(); })) << second;
    }
    // The last pause reaches the deadline: no further request goes.
    timers.advance(ApiLogAnalysisController::kPollMs);
    ASSERT_TRUE(settleAdvancing([&] { return controller->snapshot()["finished"].get<bool>(); }, 100));
    // Sent at 0, 2, 4 and so on up to 118 s, which makes 60; one at 120 s would be the 61st.
    EXPECT_EQ(polls(), 60);
    EXPECT_EQ(message(*controller), QStringLiteral("분석 대기 시간이 초과되었습니다. 원격 연결과 API 서버를 확인해주세요."));
    EXPECT_FALSE(controller->snapshot()["running"].get<bool>());
    controller->start(1);
    EXPECT_FALSE(controller->snapshot()["running"].get<bool>()) << "a finished job waits for a new load";
}

// The deadline ends the polling, not a request under way: the last one, sent at 118 s,
// keeps its own fifteen seconds, and its answer counts.
TEST_F(LogAnalysisJob, TheLastStatusRequestKeepsItsOwnLimit) {
    auto controller = make(serverUrl, logIn());
    controller->load(false);
    ASSERT_TRUE(loaded(*controller));
    controller->start(1);
    const auto polls = [&] { return server->count("GET", "/api/log-analysis/jobs/job-1"); };
    const auto pausing = [&] { return timers.activeCount() == 1 && timers.nextDue() == timers.now() + ApiLogAnalysisController::kPollMs; };
    ASSERT_TRUE(settle([&] { return polls() == 1 && pausing(); }));
    // Ends one interval earlier than in the test above: after second 116 there are 59 requests,
    // and the next one, at 118 s, is the one to be held.
    for (int second = 2; second < 118; second += 2) {
        timers.advance(ApiLogAnalysisController::kPollMs);
        ASSERT_TRUE(settle([&] { return polls() == second / 2 + 1 && pausing(); })) << second;
    }
    // The answer is prepared but held back, so the request stays open until release().
    server->script({.method = "GET", .path = "/api/log-analysis/jobs/job-1",
                    .body = {{"code", 1}, {"phase", "DONE"}, {"result", {{"summary", "늦은 결과"}}}}, .hold = true});
    timers.advance(ApiLogAnalysisController::kPollMs);
    ASSERT_TRUE(settle([&] { return server->held("/api/log-analysis/jobs/job-1") == 1; }));
    EXPECT_EQ(timers.now(), 118000);
    // One millisecond short of the request's fifteen seconds: the clock stands at 132,999 ms, well
    // past the 120,000 of the polling deadline.
    timers.advance(ApiLogAnalysisController::kRequestTimeoutMs - 1);
    QTest::qWait(5);
    EXPECT_TRUE(controller->snapshot()["running"].get<bool>()) << "past the deadline, within its own limit";
    server->release("/api/log-analysis/jobs/job-1");
    ASSERT_TRUE(ended(*controller));
    EXPECT_EQ(message(*controller), QStringLiteral("로그 분석이 완료되었습니다."));
    EXPECT_EQ(controller->snapshot()["result"]["summary"], "늦은 결과");
}

class LogAnalysisJobFails : public LogAnalysisControllerTest {
protected:
    // The listed and the omitted warnings differ in number, 2 and 3, so the two can't be mistaken
    // for each other.
    LogAnalysisJobFails()
        : LogAnalysisControllerTest(jobScenario(
              {"COLLECTING", "FAILED"},
              {{"collectionWarnings", json::array({{{"path", "C:/a.log"}, {"reason", "too big"}}, {{"path", "b"}, {"reason", "locked"}}})},
               {"warningsOmitted", 3},
               {"message", "수집하지 못했습니다."}})) {}
};

TEST_F(LogAnalysisJobFails, KeepsItsWarningsAndTheirOmittedCount) {
    auto controller = make(serverUrl, logIn());
    controller->load(false);
    ASSERT_TRUE(loaded(*controller));
    controller->start(1);
    // This text comes with the first status reply; advancing the clock before it would not reach
    // the pause that leads to the second request.
    ASSERT_TRUE(settle([&] { return message(*controller) == QStringLiteral("피원격 PC에서 로그를 수집하고 있습니다…"); }));
    timers.advance(ApiLogAnalysisController::kPollMs);
    ASSERT_TRUE(ended(*controller));
    const Json s = controller->snapshot();
    EXPECT_EQ(s["collectionWarnings"].size(), 2u);
    EXPECT_EQ(s["collectionWarnings"][1]["path"], "b");
    EXPECT_EQ(s["warningsOmitted"], 3);
    EXPECT_EQ(s["message"], "수집하지 못했습니다.");
    // A failed job leaves its message and warnings, but no result key at all.
    EXPECT_FALSE(s.contains("result"));
    // true asks for a fresh load even though the items are there. The old warnings go at once,
    // before a reply has come.
    controller->load(true);
    EXPECT_EQ(controller->snapshot()["collectionWarnings"].size(), 0u) << "a new load starts over";
    EXPECT_TRUE(loaded(*controller));
}

class LogAnalysisJobDone : public LogAnalysisControllerTest {
protected:
    LogAnalysisJobDone()
        : LogAnalysisControllerTest(jobScenario({"COLLECTING", "ANALYZING", "DONE"}, {{"summary", "## 요약\n문제 없음"}})) {}
};

// A finished job's result, and the history refreshed with it; a Windows events item on a
// peer without that capability, and a peer without log analysis at all, end before any
// request.
TEST_F(LogAnalysisJobDone, ShowsItsResultAndTheRefreshedHistory) {
    auto controller = make(serverUrl, logIn());
    controller->load(false);
    ASSERT_TRUE(loaded(*controller));
    EXPECT_EQ(controller->snapshot()["history"].size(), 0u);
    // Item 2 meets the fixture's event-log refusal. The job ends inside start(), with no waiting,
    // so the check can follow directly.
    controller->start(2);
    EXPECT_TRUE(controller->snapshot()["finished"].get<bool>()) << "the event-log test fails before the first wait";
    EXPECT_EQ(message(*controller), kEventsUpdate);
    EXPECT_EQ(server->count("POST", "/api/log-analysis/jobs"), 0);

    controller->load(true);
    ASSERT_TRUE(loaded(*controller));
    capable = QStringLiteral("원격 연결이 필요합니다.");
    controller->start(1);
    EXPECT_TRUE(controller->snapshot()["finished"].get<bool>());
    EXPECT_EQ(message(*controller), *capable);
    // Lifted again, or the job below would be refused as well.
    capable.reset();

    controller->load(true);
    ASSERT_TRUE(loaded(*controller));
    controller->start(1);
    ASSERT_TRUE(settle([&] { return message(*controller) == QStringLiteral("피원격 PC에서 로그를 수집하고 있습니다…"); }));
    // Three phases take two pauses: the first request goes without one.
    timers.advance(ApiLogAnalysisController::kPollMs);
    ASSERT_TRUE(settle([&] { return message(*controller) == QStringLiteral("API 서버에서 분석하고 있습니다…"); }));
    timers.advance(ApiLogAnalysisController::kPollMs);
    ASSERT_TRUE(ended(*controller));
    const Json s = controller->snapshot();
    EXPECT_EQ(s["message"], "로그 분석이 완료되었습니다.");
    EXPECT_EQ(s["result"]["summary"], "## 요약\n문제 없음");
    // It was empty after the first load, so this entry can only be the finished job; its item name
    // comes from item 1.
    ASSERT_EQ(s["history"].size(), 1u) << "refreshed after the job";
    EXPECT_EQ(s["history"][0]["result"]["profileName"], "앱 로그");
    EXPECT_FALSE(s["running"].get<bool>());
    for (const auto &r : server->requests())
        if (r.path.starts_with("/api/log-analysis/")) EXPECT_TRUE(r.bearer) << r.path;
}

// The owner goes during each wait: a held request, the pause between two polls. Nothing
// is sent afterwards, and nothing touches the gone controller.
TEST_F(LogAnalysisJob, EndsQuietlyWhenDisposedOrDestroyedDuringAWait) {
    // The server numbers jobs across the blocks: the first starts job-1, the fourth job-2 and the
    // last job-3, as the second and third stop while loading. A job added to one block shifts the
    // numbers after it.
    const QString token = logIn();
    {
        auto controller = make(serverUrl, token);
        controller->load(false);
        ASSERT_TRUE(loaded(*controller));
        controller->start(1);
        ASSERT_TRUE(settle([&] { return server->count("GET", "/api/log-analysis/jobs/job-1") == 1; }));
        ASSERT_TRUE(settle([&] { return message(*controller) == QStringLiteral("피원격 PC에서 로그를 수집하고 있습니다…"); }));
        controller->dispose();
        timers.advance(ApiLogAnalysisController::kPollMs * 3);
        QTest::qWait(5);
        EXPECT_EQ(server->count("GET", "/api/log-analysis/jobs/job-1"), 1) << "the waiting poll stops";
        EXPECT_TRUE(controller->snapshot()["finished"].get<bool>());
        controller->load(true);
        EXPECT_FALSE(controller->snapshot()["loading"].get<bool>()) << "a disposed controller loads nothing";
    }
    {
        // The closing true holds the answer back, so the controller is disposed with its request
        // open.
        server->script({"GET", "/api/log-analysis/profiles", 200, json{{"code", 1}, {"data", profiles()}}, 0, true});
        auto controller = make(serverUrl, token);
        controller->load(false);
        ASSERT_TRUE(settle([&] { return server->held("/api/log-analysis/profiles") == 1; }));
        controller->dispose();
        // Through the core the request learns of the closed client at its next poll.
        timers.advance(kCorePollMs);
        EXPECT_TRUE(loaded(*controller));
        EXPECT_EQ(message(*controller), QStringLiteral("원격 연결이 종료되었습니다."));
        server->release("/api/log-analysis/profiles");
    }
    {
        server->script({"GET", "/api/log-analysis/history", 200, json{{"code", 1}, {"data", json::array()}}, 0, true});
        auto controller = make(serverUrl, token);
        controller->load(false);
        ASSERT_TRUE(settle([&] { return server->held("/api/log-analysis/history") == 1; }));
        // Destroyed with a request open; the reply released next arrives without an owner, and the
        // short wait lets whatever it sets off run.
        controller.reset();
        server->release("/api/log-analysis/history");
        QTest::qWait(5);
    }
    {
        auto controller = make(serverUrl, token);
        controller->load(false);
        ASSERT_TRUE(loaded(*controller));
        controller->start(1);
        ASSERT_TRUE(settle([&] { return message(*controller) == QStringLiteral("피원격 PC에서 로그를 수집하고 있습니다…"); }));
        // Taken before the controller goes; two more intervals on the clock must not raise it.
        const int polls = server->count("GET", "/api/log-analysis/jobs/job-2");
        controller.reset();
        timers.advance(ApiLogAnalysisController::kPollMs * 2);
        QTest::qWait(5);
        EXPECT_EQ(server->count("GET", "/api/log-analysis/jobs/job-2"), polls);
    }
    {
        // A status request that gets no answer ends the job when the request's limit passes.
        server->script({"GET", "/api/log-analysis/jobs/job-3", 200, json::object(), 0, true});
        auto controller = make(serverUrl, token);
        controller->load(false);
        ASSERT_TRUE(loaded(*controller));
        controller->start(1);
        ASSERT_TRUE(settle([&] { return server->held("/api/log-analysis/jobs/job-3") == 1; }));
        // The full limit this time, so the request fails; one millisecond less kept it alive in
        // the test of the last status request.
        timers.advance(ApiLogAnalysisController::kRequestTimeoutMs);
        ASSERT_TRUE(ended(*controller));
        EXPECT_EQ(message(*controller), QStringLiteral("서버 응답 시간이 초과되었습니다."));
        server->release("/api/log-analysis/jobs/job-3");
    }
}

}  // namespace
