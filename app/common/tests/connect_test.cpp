// The connect helper and URL links, through the real window manager over a host whose
// windows answer at once.
#include <gtest/gtest.h>

#include "app/common/connect.h"
#include "app/test_support/fake_window_host.h"

#include <QPromise>
#include <qcoro/qcorofuture.h>

#include <memory>

namespace {

using Json = nlohmann::ordered_json;

// The record the first window was created with.
Json createdIn(const FakeWindowHost &host) {
    // The host receives the record as JSON text inside a JSON value, hence the second parse. With
    // no window created the result is a null value, which a caller can detect with is_object().
    for (const HostCall &c : host.calls)
        if (c.kind == "create") return Json::parse(c.argument.get<std::string>());
    return nullptr;
}

class Connecting : public ::testing::Test {
protected:
    // The identity is set through a free function and outlives a test, and one test below poses as
    // another window. Empty launch arguments make each test start as the main window.
    void SetUp() override { setWindowIdentity(windowIdentityFromLaunchArgs({})); }

    FakeWindowHost host;
    FakeWindowCore core;
    NoPositions positions;
    // The order of these members matters: the manager refers to the three above it and the
    // connector to the manager and the core, so each is built after what it uses and destroyed
    // before it.
    HarbinetMultiWindowManager manager{host, core, positions};
    std::vector<QString> toasts;
    QString shownId;
    Connector connector{manager, core,
                        ConnectWindow{.isLogin = {},
                                      .checkLoginSession = {},
                                      .ownId = [] { return QStringLiteral("123 456 789"); },
                                      .showPeerId = [this](const QString &id) { shownId = id; },
                                      .showToast = [this](const QString &t) { toasts.push_back(t); }}};
};

TEST_F(Connecting, OwnIdIsRefusedWithItsToast) {
    // The two spellings of the ID group their digits differently, so they match only when spaces
    // are ignored. The result is true although nothing opens: it does not mean that a session was
    // started.
    ASSERT_TRUE(await(connector.connect(nullptr, "123 456789")));
    EXPECT_EQ(toasts, std::vector<QString>{kCannotConnectToSelf});
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(Connecting, ARelayIdOpensTheBareIdThroughTheRelay) {
    // The fake core maps the relay form to the bare ID. The suffix thus ends up as forceRelay in
    // the record, while the ID field still shows the full form without its spaces.
    core.relayIds["987654321/r"] = "987654321";
    ASSERT_TRUE(await(connector.connect(nullptr, "987 654 321/r", {.password = "pw"})));
    EXPECT_EQ(shownId, "987654321/r");
    EXPECT_EQ(createdIn(host).dump(), R"({"type":1,"id":"987654321","password":"pw","forceRelay":true})");
}

TEST_F(Connecting, ALoginSessionThatFailedItsCheckOpensNothing) {
    Connector guarded{manager, core,
                      ConnectWindow{.isLogin = [] { return true; },
                                    .checkLoginSession = []() -> QCoro::Task<bool> { co_return false; },
                                    .ownId = {},
                                    .showPeerId = {},
                                    .showToast = {}}};
    await(guarded.connect(nullptr, "111"));
    EXPECT_TRUE(host.calls.empty());
}

// A free function instead of a coroutine lambda: the future is a parameter and is kept in the
// coroutine's own frame. A lambda's captures would be destroyed with the connector while the
// coroutine was still suspended.
QCoro::Task<bool> checkedLater(QFuture<bool> answer) { co_return co_await answer; }

TEST_F(Connecting, AConnectorThatGoesDuringTheLoginCheckTouchesNothingAfterIt) {
    QPromise<bool> answer;
    answer.start();
    auto guarded = std::make_unique<Connector>(
        manager, core,
        ConnectWindow{.isLogin = [] { return true; },
                      .checkLoginSession = [future = answer.future()] { return checkedLater(future); },
                      .ownId = [] { return QStringLiteral("999"); },
                      .showPeerId = [this](const QString &id) { shownId = id; },
                      .showToast = {}});
    // A QCoro task starts at once and runs to its first suspension, so connect is already waiting
    // for the login check when the connector is destroyed on the next line.
    auto pending = guarded->connect(nullptr, "111");
    guarded.reset();  // its window closes while the check runs
    // The check succeeds, and 111 is not the own ID 999, so neither a failed login nor a refusal
    // to connect to oneself can explain why nothing opens.
    answer.addResult(true);
    answer.finish();
    EXPECT_TRUE(await(std::move(pending)));
    EXPECT_TRUE(shownId.isEmpty());
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(Connecting, AnotherWindowAsksTheMainWindowWithoutRdp) {
    // Launch arguments of this form make the process window 2, which passes the request to window
    // 0 instead of creating a window itself.
    setWindowIdentity(windowIdentityFromLaunchArgs({"multi_window", "2", R"({"type":1})"}));
    ASSERT_TRUE(await(connector.connect(nullptr, "111", {.isTcpTunneling = true, .connToken = "tok"})));
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].window, 0);
    EXPECT_EQ(host.calls[0].name, "connect");
    // Compared as text, so member order counts; the expected string also shows that options left
    // out are sent as null or false, not dropped.
    EXPECT_EQ(host.calls[0].argument.dump(),
              R"({"id":"111","isFileTransfer":false,"isViewCamera":false,"isTerminal":false,"isTcpTunneling":true,)"
              R"("isRDP":false,"password":null,"isSharedPassword":null,"forceRelay":false,"connToken":"tok"})");
    EXPECT_TRUE(shownId.isEmpty()) << "only the main window has the ID fields";
}

TEST(UrlLinkToCmdArgs, TurnsLinksIntoOptions) {
    struct Case {
        const char *link;
        std::optional<QStringList> args;
    };
    // An empty list and nullopt differ: the first is a valid link without a session, the second a
    // link that gives no options. In the long relay link the key goes back into the ID argument,
    // PASSWORD is matched whatever its case, and relay becomes an option without a value. A bare
    // ID of two digits is refused where one of six is taken.
    const Case cases[] = {
        {"harbinet://", QStringList()},
        {"harbinet:///", QStringList()},
        {"harbinet://connection/new/123", QStringList{"--connect", "123"}},
        {"harbinet://config/abc", std::nullopt},
        {"harbinet://password/abc", std::nullopt},
        {"harbinet://file-transfer/123", QStringList{"--file-transfer", "123"}},
        {"harbinet://file-transfer/", std::nullopt},
        {"harbinet://terminal-admin/123", QStringList{"--terminal-admin", "123"}},
        {"harbinet://12", std::nullopt},
        {"harbinet://123456", QStringList{"--connect", "123456"}},
        {"harbinet://123456/r", QStringList{"--connect", "123456/r"}},
        {"harbinet://123456/r@relay.example?key=abc&PASSWORD=pw&relay=",
         QStringList{"--connect", "123456/r@relay.example?key=abc", "--password", "pw", "--relay"}},
        {"harbinet://123456?switch_uuid=sw", QStringList{"--connect", "123456", "--switch_uuid", "sw"}},
        {"harbinet://123456/other", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(urlLinkToCmdArgs(*UriLink::parse(c.link)), c.args);
    }
}

TEST_F(Connecting, EachLinkOpensItsSessionAndTheLogHoldsNoSecret) {
    struct Case {
        const char *link;
        QStringList args;  // used when link is empty
        int type;          // the window kind created; -1 none
        Json expected;     // members of the record that must hold
    };
    // Only the listed members are compared, so a row names just what its link decides. Port
    // forwarding and RDP share window kind 4 and differ in isRDP. Without a relay option
    // forceRelay stays null, not false.
    const Case cases[] = {
        {"harbinet://123456?password=pw1", {}, 1, {{"id", "123456"}, {"password", "pw1"}, {"forceRelay", nullptr}}},
        {"harbinet://play/123456?relay=1", {}, 1, {{"forceRelay", true}}},
        {"harbinet://123456?switch_uuid=sw1", {}, 1, {{"switch_uuid", "sw1"}}},
        {"harbinet://file-transfer/222?password=pw2", {}, 2, {{"id", "222"}, {"password", "pw2"}}},
        {"harbinet://view-camera/333", {}, 3, {{"id", "333"}}},
        {"harbinet://port-forward/444", {}, 4, {{"isRDP", false}}},
        {"harbinet://rdp/555", {}, 4, {{"isRDP", true}}},
        {"harbinet://terminal/666", {}, 5, {{"id", "666"}, {"connToken", nullptr}}},
        {"", {"--connect", "111", "--file-transfer", "777"}, 2, {{"id", "777"}}},
        {"", {"--password", "pw3", "--relay"}, -1, {}},  // no action: not handled
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        // A new host for each row, because createdIn returns the first window created and would
        // otherwise find that of an earlier row.
        FakeWindowHost fresh;
        HarbinetMultiWindowManager freshManager{fresh, core, positions};
        // None of the window callbacks is set, so each row also shows that the connector works
        // without them.
        Connector linker{freshManager, core, {}};
        LogCapture log;
        // An empty link string starts with its terminator, which selects the overload that takes
        // the arguments.
        const bool handled = *c.link ? linker.handleUriLink({}, std::nullopt, QString::fromUtf8(c.link))
                                     : linker.handleUriLink(c.args);
        EXPECT_EQ(handled, c.type != -1);
        EXPECT_TRUE(fresh.calls.empty()) << "the session opens a turn later";
        // Handling a link only posts the work; the session opens when the posted events run.
        drainPosted();
        if (c.type == -1) {
            EXPECT_TRUE(fresh.calls.empty());
            continue;
        }
        const Json record = createdIn(fresh);
        ASSERT_TRUE(record.is_object());
        EXPECT_EQ(record["type"], c.type);
        for (const auto &[key, value] : c.expected.items()) EXPECT_EQ(record[key], value) << key;
        // The passwords of the rows that get here, pw1 and pw2, share this prefix, so one search
        // covers both.
        for (const QString &line : log.lines()) EXPECT_FALSE(line.contains("pw")) << line.toStdString();
    }
}

// The flag is set as the option is read and never cleared by App: clearing it when the
// window opens would take it away before that session started.
TEST_F(Connecting, TerminalAdminSetsTheFlagAndLeavesItSet) {
    ASSERT_TRUE(connector.handleUriLink({"--terminal-admin", "123", "--password", "pw"}));
    drainPosted();
    // The fake keeps every value set, so clearing the flag would show up as a second entry.
    EXPECT_EQ(core.terminalAdmin, (std::vector<QString>{"Y"}));
    const Json record = createdIn(host);
    EXPECT_EQ(record["type"], windowTypeIndex(WindowType::Terminal));
    EXPECT_EQ(record["id"], "123");
    EXPECT_EQ(record["password"], "pw");
}

TEST_F(Connecting, ALinkWithoutASessionBringsTheMainWindowForward) {
    int brought = 0;
    connector.setBringMainToFront([&] { ++brought; });
    // A link without a session counts as handled whether it comes parsed or as an argument, and
    // each form raises the window once. With neither link nor arguments there is nothing to
    // handle.
    EXPECT_TRUE(connector.handleUriLink({}, UriLink::parse("harbinet:///")));
    EXPECT_TRUE(connector.handleUriLink({"harbinet://"}));
    EXPECT_EQ(brought, 2);
    EXPECT_FALSE(connector.handleUriLink({}));
}

TEST_F(Connecting, LinksArrivingLaterGoToTheUiOrToTheCore) {
    UniLinkSource source;
    LogCapture log;
    QMetaObject::Connection byUi = connector.listenUniLinks(source, true);
    emit source.linkReceived("harbinet://123456?password=secret");
    drainPosted();
    EXPECT_EQ(createdIn(host)["id"], "123456");
    // Without this the first listener would also receive the next link and open a session for it.
    QObject::disconnect(byUi);

    connector.listenUniLinks(source, false);
    emit source.linkReceived("harbinet://654321");
    // With the flag false the link goes to the core as unchanged text, during the signal itself,
    // so no posted events need to run first.
    EXPECT_EQ(core.sentUrls, std::vector<QString>{"harbinet://654321"});
    EXPECT_FALSE(log.has("secret"));
    EXPECT_TRUE(connector.initUniLinks(QStringLiteral("harbinet://connection/new/42?password=secret")));
    EXPECT_FALSE(connector.initUniLinks(std::nullopt));
    // The log has to mention the initial link and still leave out its password, so both sides are
    // checked.
    EXPECT_TRUE(log.has("initialLink:"));
    EXPECT_FALSE(log.has("secret"));
}

}  // namespace
