// The simple support mode as App's start-up builds it from the executable's name or
// VELTO_APPNAME, over the core stand-in and the local account server as the support
// service: the parameters applied once the own ID is known, the branding, the agent link,
// the release when a client connects and on exit, and the support code from the clipboard.
#include "app/desktop/pages/simple_home_page.h"
#include "app/models/session/model.h"
#include "app/startup/window_context.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/log_capture.h"
#include "app/test_support/main_window_account.h"
#include "app/test_support/startup_harness.h"
#include "app/test_support/test_https_server.h"
#include "platform/core/control.h"
#include "platform/core/stand_in.h"
#include "platform/core/visitors.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryFile>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// Nine digits, as isValidOwnId demands. The window shows it grouped as "555 666 777", while the
// account server keys its links with it ungrouped, as in "shop1/555666777".
const QString kOwnId = QStringLiteral("555666777");

// The own ID stands in the service's config from the start, so a test's first tick already finds
// it and can apply the parameters.
json coreState() {
    return {{"local", {{"enable-ui-http-on-core", "N"}, {"user-experience-prompt-completed", "1"}}},
            {"service-config", {{"config", {{"id", kOwnId.toStdString()}}}}}};
}

// Code 482913 leads to customer shop1, the only customer with branding here. Tests that need a
// customer without branding use an ID that is not listed, such as "nobody".
json scenario() {
    return {{"users", json::array({{{"name", "demo"}, {"password", "pw-simple-1204"}, {"user_pkid", "7"}}})},
            {"support",
             {{"codes", json::array({{{"code", "482913"}, {"customer_id", "shop1"}, {"owner_velto_id", "111222333"}}})},
              {"customers",
               {{"shop1", {{"app_name", "Shop One"}, {"title", "Shop support"}, {"password", "Shop-pw-7781"}, {"logo", true}}}}}}}};
}

// One connection's record in the form addConnection reads. Only the ID and the admission vary; two
// records need different IDs to count as two clients.
json client(int id, bool authorized) {
    return {{"id", id}, {"authorized", authorized}, {"is_file_transfer", false}, {"is_view_camera", false}, {"is_terminal", false},
            {"port_forward", ""}, {"name", "Agent"}, {"peer_id", "987654321"}, {"keyboard", true}, {"clipboard", false},
            {"audio", false}, {"file", false}, {"restart", false}, {"recording", false}, {"block_input", false},
            {"disconnected", false}, {"from_switch", false}, {"in_voice_call", false}, {"incoming_voice_call", false}};
}

TEST(SupportParameters, ComeFromTheNameItsPiecesAndTheClipboardsForms) {
    const struct {
        const char *name;
        const char *id, *agent, *certno, *certnum, *ipdirect;
    } names[] = {
        {"Velto-id=shop1-agentid=7.exe", "shop1", "7", "", "", ""},
        {"Velto-id=shop1-agentid=7-certno=true-certnum=123456", "shop1", "7", "true", "123456", ""},
        {"AgentID=12x5", "", "12", "", "", ""},      // the agent up to the first non-digit
        {"id=my shop", "my", "", "", "", ""},        // other values up to the first blank
        {"Velto,ipdirect=TRUE", "", "", "", "", "true"},  // lowered
        {"Velto-id=a-id=b", "b", "", "", "", ""},    // a later piece overwrites
        {"Velto.exe", "", "", "", "", ""},
    };
    for (const auto &n : names) {
        SCOPED_TRACE(n.name);
        // In the first row '-' separates the pieces, and "agentid=7.exe" gives "7" because the dot
        // ends the digits, so the extension needs no removal first.
        SupportParameters p = parseSupportName(QString::fromUtf8(n.name));
        // All five keys are present whatever the name holds: "Velto.exe" still yields five, each
        // with an empty value.
        EXPECT_EQ(p.size(), 5u);
        EXPECT_EQ(p[QStringLiteral("id")], QString::fromUtf8(n.id));
        EXPECT_EQ(p[QStringLiteral("agentid")], QString::fromUtf8(n.agent));
        EXPECT_EQ(p[QStringLiteral("certno")], QString::fromUtf8(n.certno));
        EXPECT_EQ(p[QStringLiteral("certnum")], QString::fromUtf8(n.certnum));
        EXPECT_EQ(p[QStringLiteral("ipdirect")], QString::fromUtf8(n.ipdirect));
    }
    // Blanks around the text and around the colon are dropped, and the case of the word does not
    // matter.
    EXPECT_EQ(certNoOfClipboard(QStringLiteral("  CertNo : 123456  ")), QStringLiteral("123456"));
    EXPECT_EQ(certNoOfClipboard(QStringLiteral("certno:12a")), std::nullopt) << "the whole text";
    EXPECT_EQ(certNoOfClipboard(QStringLiteral("my certno:12")), std::nullopt);
    EXPECT_EQ(agentIdOfClipboard(QStringLiteral("please use agent=42")), QStringLiteral("42"));
    EXPECT_EQ(agentIdOfClipboard(QStringLiteral("AGENTID : 9 and agent=3")), QStringLiteral("9")) << "agentid first";
    // The word has to begin at a word boundary. "agent=42" inside "reagent=42" does not count, and
    // an underscore before it, as in the next check, is part of the word too.
    EXPECT_EQ(agentIdOfClipboard(QStringLiteral("reagent=42")), std::nullopt);
    EXPECT_EQ(agentIdOfClipboard(QStringLiteral("my_agent=42")), std::nullopt);
    EXPECT_TRUE(isValidOwnId(QStringLiteral("123456789")));
    EXPECT_FALSE(isValidOwnId(QStringLiteral("12345678"))) << "8 digits";
    EXPECT_FALSE(isValidOwnId(QStringLiteral("12345678a")));
    // The Korean reads "Generating ...": a text standing where the ID will be must not pass for
    // one, or parameters would be applied under it.
    EXPECT_FALSE(isValidOwnId(QStringLiteral("생성 중 ...")));
}

// Time moves only through tick() and timers.advance(), while the local server's replies come
// through the real event loop. A test therefore ticks first and then pumps until the effect is
// there.
class SimpleHomeWindow : public ::testing::Test {
protected:
    // The members exist before this body runs, so the server's address is known. The clipboard and
    // the environment belong to the whole process, and a value left by an earlier test would be
    // read as a parameter.
    SimpleHomeWindow() {
        qputenv("HARBINET_DEFAULT_SUPPORT_HOST", account.url().mid(8).toLocal8Bit());
        qunsetenv("VELTO_APPNAME");
        qunsetenv("HARBINET_APPNAME");
        QGuiApplication::clipboard()->setText(QString());
    }
    ~SimpleHomeWindow() override {
        qunsetenv("HARBINET_DEFAULT_SUPPORT_HOST");
        qunsetenv("VELTO_APPNAME");
    }

    // Returns null when no window started or it holds no such page, so callers assert on it first.
    // Ending the process is replaced by a counter, or closing the page would end the test run. A
    // further call points root and page at the newer window.
    SimpleHomePage *start(const QString &executable) {
        root = harness.start({}, executable).root;
        page = root ? root->findChild<SimpleHomePage *>() : nullptr;
        if (page) page->setExitProcess([this] { ++exits; });
        return page;
    }
    void tick() { timers.advance(SimpleHomePage::kTickMs); }
    // An option that was never written reads as an empty string; "<failed>" keeps a failed read
    // from looking like that.
    QString option(const char *key) const {
        return harness.context()->hub.ffiBind().mainGetOptionSync(QString::fromLatin1(key)).value_or(QStringLiteral("<failed>"));
    }
    account_server::AccountServer &server() { return account.server(); }
    // Compares the whole text. isVisibleTo(root) leaves out labels hidden by themselves or by a
    // parent below root, yet does not need root itself to be on the screen.
    bool shows(const QString &text) const {
        for (QLabel *label : root->findChildren<QLabel *>())
            if (label->text() == text && label->isVisibleTo(root)) return true;
        return false;
    }

    StartupHarness harness;
    // Initialised through harness, so it must stay declared after it. This also puts the fake
    // clock in place before any start().
    FakeUiTimers &timers = harness.useFakeTimers();
    MainWindowAccount account{scenario(), coreState()};
    // Neither pointer is owned here, and both are null until start(). Once a test deletes the
    // page, its pointer dangles and must not be used again.
    QWidget *root = nullptr;
    SimpleHomePage *page = nullptr;
    // A count rather than a flag, so that ending the process twice shows up as 2.
    int exits = 0;
};

TEST_F(SimpleHomeWindow, TheNameFormAppliesItsParametersLinksTheAgentAndReleasesItOnceAClientConnects) {
    LogCapture log;
    ASSERT_NE(start(QStringLiteral("/x/Velto-id=shop1-agentid=7.exe")), nullptr);
    EXPECT_TRUE(root->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(root->windowTitle(), QStringLiteral("Velto"));
    ASSERT_TRUE(pumpUntil([&] { return root->size() == QSize(400, 600); })) << root->width() << "x" << root->height();
    EXPECT_EQ(root->minimumSize(), root->maximumSize()) << "not resizable";

    tick();
    // Parsing happens in the page, but the link is a request that reaches the server later, so
    // both are waited for.
    ASSERT_TRUE(pumpUntil([&] { return page->parsed() && server().supportLinks().count("shop1/555666777") == 1; }));
    EXPECT_EQ(page->userId(), QStringLiteral("shop1"));
    EXPECT_EQ(page->appliedAgentId(), QStringLiteral("7"));
    EXPECT_EQ(server().supportLinks().at("shop1/555666777"), "7");
    // The name has no certno, which is stored as "false". The two reads below do not wait, so they
    // hold only if this option is written no earlier than theirs.
    ASSERT_TRUE(pumpUntil([&] { return option("custom-certno") == QLatin1String("false"); }));
    EXPECT_EQ(option("custom-id"), QStringLiteral("shop1"));
    EXPECT_EQ(option("custom-agentid"), QStringLiteral("7"));
    EXPECT_EQ(server().count("POST", "/api/custom_app_config"), 1);
    // The bracketed Korean label reads "[Agent 7]".
    ASSERT_TRUE(pumpUntil([&] { return shows(QStringLiteral("Shop support")) && shows(QStringLiteral("[상담사 7]")); }));
    EXPECT_TRUE(shows(QStringLiteral("Shop One")));
    EXPECT_TRUE(shows(QStringLiteral("555 666 777")));
    EXPECT_TRUE(pumpUntil([&] { return shows(QStringLiteral("상담사 정보가 업데이트되었습니다")); })) << "the link's toast";
    EXPECT_TRUE(pumpUntil([&] { return page->showsLoadedLogo(); })) << "the branding's logo from the support service";
    EXPECT_FALSE(page->supportCodeMode());

    ServerModel &model = harness.context()->globalFFI()->serverModel();
    // Both clients are added before the next tick, so that one tick meets two new connections and
    // has the chance to release twice.
    model.addConnection(SessionEvent{{"name", "add_connection"}, {"client", client(1, true).dump()}});
    model.addConnection(SessionEvent{{"name", "add_connection"}, {"client", client(2, true).dump()}});
    tick();
    ASSERT_TRUE(pumpUntil([&] { return server().count("GET", "/api/agentclose/shop1/7") == 1; }));
    EXPECT_EQ(server().requests().back().query, "veltoid=555666777");
    tick();
    // That nothing more arrives cannot be waited for. After one more tick, ten turns of the event
    // loop give a second release time to reach the server before the count is checked.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(server().count("GET", "/api/agentclose/shop1/7"), 1) << "two clients at once release the agent once";
    EXPECT_TRUE(log.has(QStringLiteral("Velto: Client connected! Calling agentclose API...")));
    for (const std::string &secret : server().secrets()) EXPECT_FALSE(log.has(QString::fromStdString(secret))) << secret;
}

// A support code reaches the page from the executable's name, either environment
// variable or the clipboard; start-up logs the names it looked at, never the code.
TEST_F(SimpleHomeWindow, NoStartFormPutsTheSupportCodeIntoTheLog) {
    // Not among the codes of scenario(): the test needs the code to be sent for verification, not
    // to be accepted.
    const QString code = QStringLiteral("135799");
    struct Case {
        const char *name;
        const char *variable;  // set to `value` when not null
        const char *value;
        const char *executable;
        const char *clipboard;
        const char *maskedLine;  // a line start-up logs in its place; null: none to look for
    };
    // The mask replaces the value alone. The key keeps its spelling, as in "CertNum=***", and what
    // follows a comma stays readable. The HARBINET_APPNAME row expects its line under the name
    // VELTO_APPNAME.
    const Case cases[] = {
        {"the executable's name", nullptr, nullptr, "/x/Velto-certno=true-certnum=135799.exe", "",
         "hasAgentIdInFilename: resolvedExecutable filename=\"Velto-certno=true-certnum=***\""},
        {"VELTO_APPNAME", "VELTO_APPNAME", "Velto-certno=true-CertNum=135799", "/x/velto", "",
         "hasAgentIdInFilename: VELTO_APPNAME=\"Velto-certno=true-CertNum=***\""},
        {"HARBINET_APPNAME", "HARBINET_APPNAME", "certnum=135799,certno=true", "/x/velto", "",
         "hasAgentIdInFilename: VELTO_APPNAME=\"certnum=***,certno=true\""},
        {"the clipboard", "VELTO_APPNAME", "certno=true", "/x/velto", "  CertNo : 135799  ", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Variables outlive a round; without this, the name set in one round would still be there
        // in the next.
        qunsetenv("VELTO_APPNAME");
        qunsetenv("HARBINET_APPNAME");
        if (c.variable) qputenv(c.variable, c.value);
        QGuiApplication::clipboard()->setText(QString::fromUtf8(c.clipboard));
        // The server serves all four rounds, so only a rise above this count proves that this
        // round's code was sent.
        const int verifiedBefore = server().count("POST", "/api/certno/verify");
        // Created before start(), because the lines under test are written during start-up.
        LogCapture log;
        ASSERT_NE(start(QString::fromUtf8(c.executable)), nullptr);
        tick();
        ASSERT_TRUE(pumpUntil([&] { return page->parsed() && page->supportCodeField()->text() == code; }));
        ASSERT_TRUE(pumpUntil([&] { return server().count("POST", "/api/certno/verify") > verifiedBefore; }))
            << "the code was used";
        if (c.maskedLine) EXPECT_TRUE(log.has(QString::fromUtf8(c.maskedLine)));
        for (const QString &line : log.lines()) EXPECT_FALSE(line.contains(code)) << line.toStdString();
    }
    // The fixture's destructor does not clear this variable, so the test that sets it does.
    qunsetenv("HARBINET_APPNAME");
}

TEST_F(SimpleHomeWindow, ClosingWithAnAppliedAgentReleasesItWithinTwoSecondsThenEnds) {
    ASSERT_NE(start(QStringLiteral("/x/Velto-id=shop1-agentid=7")), nullptr);
    tick();
    ASSERT_TRUE(pumpUntil([&] { return page->parsed() && server().supportLinks().count("shop1/555666777") == 1; }));
    // The reply is held back, so only the time limit can end the wait for the release.
    server().script({.method = "GET", .path = "/api/agentclose/shop1/7", .hold = true});
    QCloseEvent close;
    close.ignore();  // the host, not Qt, ends the main window
    QApplication::sendEvent(root, &close);
    ASSERT_TRUE(pumpUntil([&] { return server().held("/api/agentclose/shop1/7") == 1; }));
    EXPECT_EQ(exits, 0) << "the release is waited for";
    // Moves the fake clock across the whole limit at once; no real two seconds pass.
    timers.advance(2000);
    ASSERT_TRUE(pumpUntil([&] { return exits == 1; }));
    // The late reply arrives after the process was told to end. The tick and the turns after it
    // let a second ending show, which would raise exits to 2.
    server().release("/api/agentclose/shop1/7");
    tick();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(exits, 1);
}

TEST_F(SimpleHomeWindow, ThePageEndingDuringTheReleaseOnExitStillEndsTheProcess) {
    ASSERT_NE(start(QStringLiteral("/x/Velto-id=shop1-agentid=7")), nullptr);
    tick();
    ASSERT_TRUE(pumpUntil([&] { return page->parsed() && server().supportLinks().count("shop1/555666777") == 1; }));
    server().script({.method = "GET", .path = "/api/agentclose/shop1/7", .hold = true});
    QTest::mouseClick(page->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return server().held("/api/agentclose/shop1/7") == 1; }));
    // The page goes while its release is still under way. The exit callback captures the fixture,
    // not the page, so it stays valid for the limit that ends the wait.
    delete page;
    EXPECT_EQ(exits, 0);
    timers.advance(2000);
    EXPECT_TRUE(pumpUntil([&] { return exits == 1; })) << "the release's end still ends the process";
    server().release("/api/agentclose/shop1/7");
}

TEST_F(SimpleHomeWindow, ASupportCodeFromTheClipboardIsVerifiedByItselfInTheTallerWindow) {
    LogCapture log;
    qputenv("VELTO_APPNAME", "certno=true");
    QGuiApplication::clipboard()->setText(QStringLiteral("  CertNo : 482913  "));
    ASSERT_NE(start(QStringLiteral("/x/velto")), nullptr);
    tick();
    ASSERT_TRUE(pumpUntil([&] { return page->verified(); }));
    EXPECT_TRUE(page->supportCodeMode());
    // Support code mode adds 80 pixels to the usual 400 by 600.
    EXPECT_EQ(root->size(), QSize(400, 680));
    EXPECT_EQ(page->supportCodeField()->text(), QStringLiteral("482913"));
    EXPECT_FALSE(page->supportCodeField()->isEnabled());
    EXPECT_FALSE(page->sendButton()->isEnabled());
    EXPECT_EQ(page->userId(), QStringLiteral("shop1"));
    // Neither the name nor the clipboard gave an agent, so the verified session is bound under
    // agent "0".
    EXPECT_EQ(page->appliedAgentId(), QStringLiteral("0"));
    EXPECT_EQ(server().supportLinks().at("shop1/555666777"), "0") << "the session was bound";
    // The Korean reads "Verification is complete".
    ASSERT_TRUE(pumpUntil([&] { return shows(QStringLiteral("인증이 완료되었습니다")); }));
    ASSERT_TRUE(pumpUntil([&] { return option("custom-agentid") == QLatin1String("0"); }));
    EXPECT_EQ(option("custom-id"), QStringLiteral("shop1"));
    // The branding of "cert" first (the customer before the verification), then of shop1.
    EXPECT_EQ(server().count("POST", "/api/custom_app_config"), 2);
    EXPECT_EQ(page->sendButton()->toolTip(), QStringLiteral("인증완료"));
    for (const std::string &secret : server().secrets()) EXPECT_FALSE(log.has(QString::fromStdString(secret))) << secret;
}

TEST_F(SimpleHomeWindow, ThePageMayEndWhileItsVerificationAndBrandingWait) {
    qputenv("VELTO_APPNAME", "certno=true");
    QGuiApplication::clipboard()->setText(QStringLiteral("certno:482913"));
    // A verification that succeeds: only the page's end may keep the session unbound.
    server().script({.method = "POST", .path = "/api/certno/verify",
                     .body = {{"success", true}, {"customer_id", "shop1"}, {"velto_id", "555666777"},
                              {"owner_velto_id", "111222333"}, {"session_id", "sess-5"}, {"connection_token", "ct-5"}},
                     .hold = true});
    // Holding the branding as well leaves two separate requests open when the page is deleted.
    server().script({.method = "POST", .path = "/api/custom_app_config", .hold = true});
    ASSERT_NE(start(QStringLiteral("/x/velto")), nullptr);
    tick();
    // Both requests must have reached the server before the page goes; otherwise the deletion
    // would come before there is a reply to wait for.
    ASSERT_TRUE(pumpUntil([&] { return server().held("/api/certno/verify") == 1 && server().held("/api/custom_app_config") == 1; }));
    delete page;  // both chains wait on the support service
    server().release("/api/certno/verify");
    server().release("/api/custom_app_config");
    // The model belongs to the context and outlives the page, so its fetch still has to finish.
    // Its flag falling shows that the released branding reply was dealt with.
    ASSERT_TRUE(pumpUntil([&] { return !harness.context()->globalFFI()->serverModel().fetching(); }));
    tick();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(server().count("POST", "/api/certno/verify"), 1);
    EXPECT_EQ(server().count("POST", "/api/agentnumupdate/shop1/555666777"), 0) << "nothing bound after the page ended";
    // An empty string, not "<failed>": the read worked and the option was never set.
    EXPECT_EQ(option("custom-agentid"), QString()) << "nor written";
}

// A support reply whose status line comes and whose body then stalls ends at a limit of
// its own: the tick that waits on the branding goes on to its agent link, and the link's
// own attempts end as time-outs, each logged.
TEST_F(SimpleHomeWindow, AReplyBodyThatStallsAfterItsStatusLineEndsAtItsOwnLimit) {
    // The path also selects the checks at the end of a round, so a new case needs a branch there
    // as well.
    struct Case {
        const char *name;
        std::string method, path;
        int attempts;  // the requests that stall, each given up at its limit
        int limitMs;
    };
    const Case cases[] = {
        {"the branding", "POST", "/api/custom_app_config", 1, kBrandingTimeoutMs},
        {"the agent link", "GET", "/api/agentnumupdate/shop1/555666777", 3, kAgentLinkTimeoutMs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // "200 OK", then 10 of the body's bytes, then nothing more.
        server().script({.method = c.method, .path = c.path, .body = {{"padding", std::string(1000, 'x')}},
                         .times = c.attempts, .bodyHeldAfter = 10});
        ASSERT_NE(start(QStringLiteral("/x/Velto-id=shop1-agentid=7.exe")), nullptr);
        tick();
        for (int attempt = 1; attempt <= c.attempts; ++attempt) {
            // Stalled requests stay held until the round's release, so the count adds up: the
            // third attempt is there when it reaches 3.
            ASSERT_TRUE(pumpUntil([&] { return server().held(c.path) == attempt; })) << "attempt " << attempt;
            // The client reads the status line a moment after the server holds the body: the
            // clock moves on a millisecond at a time until the status line's wait is gone (or
            // to its last millisecond), so the limit that ends the request is the body's.
            const std::int64_t statusDue = timers.now() + c.limitMs;
            // Say the request starts at 0 with limit L, so its status line is due by L. If that
            // line is read at 3, the body's wait runs to 3 + L and nothing is due at L any more,
            // which ends the loop. Stopping at L - 1 keeps the status line's own limit from firing
            // here.
            for (int ms = 1; ms < c.limitMs && timers.dueAt(statusDue); ++ms) {
                timers.advance(1);
                QCoreApplication::processEvents();
            }
            // A full limit from now covers a body wait that began at any point during the loop.
            timers.advance(c.limitMs);
        }
        if (c.path == "/api/custom_app_config") {
            EXPECT_TRUE(pumpUntil([&] { return server().supportLinks().count("shop1/555666777") == 1; }))
                << "the tick went on to its link";
            EXPECT_TRUE(log.has(QStringLiteral("ServerModel: Failed to fetch custom config: the reply's body did not arrive")));
            // The flag has to fall after a time-out too, or it would go on reporting a fetch that
            // is over.
            EXPECT_FALSE(harness.context()->globalFFI()->serverModel().fetching()) << "the next fetch may run";
        } else {
            // The Korean reads "A time-out occurred while updating the agent information".
            EXPECT_TRUE(pumpUntil([&] { return shows(QStringLiteral("상담사 정보 업데이트 중 타임아웃 발생")); }));
            EXPECT_TRUE(log.has(QStringLiteral("=== AgentNumUpdate END (all attempts failed) ===")));
        }
        server().release(c.path);
    }
}

TEST_F(SimpleHomeWindow, WithoutBrandingThePageShowsItsOwnHeadlineAndTip) {
    ASSERT_NE(start(QStringLiteral("/x/Velto-id=nobody-agentid=3")), nullptr);
    tick();
    ASSERT_TRUE(pumpUntil([&] { return page->parsed() && server().count("POST", "/api/custom_app_config") == 1; }));
    // The server counts the request when it arrives, before the page has handled the reply; these
    // turns let the reply take effect.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    // The two Korean texts read "My desktop" and "You can access the desktop with this ID and
    // password".
    EXPECT_TRUE(shows(QStringLiteral("내 데스크탑")));
    EXPECT_TRUE(shows(QStringLiteral("이 ID와 비밀번호로 데스크톱에 액세스할 수 있습니다.")));
}

TEST_F(SimpleHomeWindow, AnEmptyAppNameReadsTheExecutableAndTheTitleBarsDoubleClickKeepsTheSize) {
    // Set but empty, unlike the unset variable of the other tests: it must count as no name, so
    // that the executable's is read.
    qputenv("VELTO_APPNAME", "");
    ASSERT_NE(start(QStringLiteral("/x/Velto-agentid=12x5")), nullptr);
    tick();
    ASSERT_TRUE(pumpUntil([&] { return page->parsed(); }));
    EXPECT_EQ(page->userId(), QStringLiteral("admin")) << "no id= in the name";
    EXPECT_EQ(page->shownAgentId(), QStringLiteral("12"));
    QWidget *bar = root->findChild<QWidget *>(QStringLiteral("simpleTitleBar"));
    ASSERT_NE(bar, nullptr);
    const QSize before = root->size();
    // A double click on a title bar commonly maximises a window, which would break the fixed size.
    QTest::mouseDClick(bar, Qt::LeftButton);
    EXPECT_EQ(root->size(), before);
}

// The connection manager's window releases the agent when an admitted client arrives;
// the support service's reply is logged by its size alone.
TEST(SupportRelease, TheConnectionManagerReleasesTheAgentAndLogsOnlyTheReplysSize) {
    core::control::reset();
    core::control::resetAnswers();
    TestHttpsServer support;
    ASSERT_TRUE(support.listen());
    const QByteArray body = "{\"released\":\"agent 7 of shop1, reply text\"}";
    support.answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                     "\r\n\r\n" + body;
    QTemporaryFile authority;
    ASSERT_TRUE(authority.open());
    authority.write(support.certificate().toPem());
    // The certificate is read through the file's path, so the bytes have to leave this object's
    // buffer first. The file is removed with the object and therefore has to outlive the harness.
    authority.flush();
    qputenv("HARBINET_ACCOUNT_CA", QFile::encodeName(authority.fileName()));
    qputenv("HARBINET_DEFAULT_SUPPORT_HOST", QByteArrayLiteral("127.0.0.1:") + QByteArray::number(support.port()));
    {
        // The inner scope ends the harness while the server, the certificate file and both
        // variables are still there.
        StartupHarness harness;
        harness.useFakeTimers();
        LogCapture log;
        ASSERT_NE(harness.start({QStringLiteral("--cm")}).root, nullptr);
        bridge::HarbinetImpl &core = harness.context()->hub.ffiBind();
        // This process has no support page to apply parameters, so the test writes the two options
        // itself. They supply the "shop1" and "7" of the release's path.
        ASSERT_TRUE(await(core.mainSetOption(QStringLiteral("custom-agentid"), QStringLiteral("7"))).has_value());
        ASSERT_TRUE(await(core.mainSetOption(QStringLiteral("custom-id"), QStringLiteral("shop1"))).has_value());
        core::control::addVisitor(json{{"id", 6}, {"name", "Agent"}, {"peer_id", "987654321"}, {"authorized", true},
                                       {"kind", "remote"}, {"steps", json::array()}});
        ASSERT_TRUE(pumpUntil([&] { return log.has(QStringLiteral("ServerModel: agentclose response: ")); }));
        ASSERT_EQ(support.requests.size(), 1);
        EXPECT_TRUE(support.requests[0].path.startsWith("/api/agentclose/shop1/7")) << support.requests[0].path.toStdString();
        // The body is plain ASCII, so its byte count equals its characters: the line ends in "200
        // - 43 characters".
        EXPECT_TRUE(log.has(QStringLiteral("ServerModel: agentclose response: 200 - %1 characters").arg(body.size())));
        EXPECT_FALSE(log.has(QStringLiteral("reply text"))) << "the body is not logged";
    }
    qunsetenv("HARBINET_ACCOUNT_CA");
    qunsetenv("HARBINET_DEFAULT_SUPPORT_HOST");
}

}  // namespace
