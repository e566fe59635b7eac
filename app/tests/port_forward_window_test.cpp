// The port-forward window as the host starts it: the tunnel table of a peer, edited
// through its add row and kept by the core in the peer's record, a real tunnel through
// the simulated peer to a local test server, the RDP kind, and the window's methods.
#include "app/common/translation.h"
#include "app/desktop/pages/port_forward_tab_page.h"
#include "app/startup/window_context.h"
#include "app/test_support/core_journal.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/startup_harness.h"
#include "platform/core/control.h"
#include "platform/core/peer_tunnels.h"
#include "platform/core/stand_in.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// Must equal the "id" in the window records below; pageOf() and the registry tag both use it.
const QString kPeer = QStringLiteral("123456789");

// A port nobody listens on now.
int freePort() {
    // Port 0 lets the system choose. The probe stops listening when the function returns, so the
    // port is free again but not reserved, and callers should use it soon. A failed listen gives
    // 0.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

// Answers set in the core are global to the process, so they are reset on both sides of each test.
// The destructor's body runs before the members are destroyed, so the second reset happens with
// the harness still alive.
class PortForwardWindow : public ::testing::Test {
protected:
    void SetUp() override { core::control::resetAnswers(); }
    ~PortForwardWindow() override { core::control::resetAnswers(); }

    // Returns null if the window did not start or its screen is of another type. It may be called
    // again on the same harness, as the test of tunnels that outlive their session does.
    PortForwardTabPage *open(const QString &record) {
        const StartedWindow started = harness.start({"multi_window", "0", record});
        if (!started.root) return nullptr;
        return dynamic_cast<PortForwardTabPage *>(started.root->findChild<QWidget *>("DesktopPortForwardScreen"));
    }
    // The records passed below are C strings, so each arrives as a JSON string that holds JSON
    // text, not as an object. A failed call is reported here and then gives null, the same value
    // as a method that returns nothing.
    Json call(const char *method, Json argument) {
        const auto answer = await(harness.binding().invokeWindowMethod(0, method, std::move(argument)));
        EXPECT_TRUE(answer.has_value()) << method;
        return answer ? answer->value : Json();
    }
    // Types as a user does: the field's filter sees every key.
    static void type(QLineEdit *field, const QString &text) {
        // Without this the keys would add to the old text. An empty text therefore just empties
        // the field.
        field->clear();
        QTest::keyClicks(field, text);
    }
    // Waits for the core call and for the row to clear itself, and returns false if either fails
    // to come. The tunnel list may follow later, so callers that read tunnels() wait for it
    // separately.
    static bool add(PortForwardPage *page, const QString &local, const QString &host, const QString &remote) {
        const std::size_t before = journalCalls("session_add_port_forward").size();
        type(page->localPortField(), local);
        type(page->remoteHostField(), host);
        type(page->remotePortField(), remote);
        page->addButton()->click();
        return pumpUntil([&] { return journalCalls("session_add_port_forward").size() > before && page->localPortField()->text().isEmpty(); });
    }
    StartupHarness harness;
};

}  // namespace

TEST(PortForwards, ReadFromThePeerRecord) {
    struct Case {
        const char *record;
        bool reads;
        int count;
    };
    // A missing list differs from an empty one: [] reads as no tunnels, no key as no value. One
    // bad entry spoils the whole list, be it a port given as text, a missing third member or
    // 70000, which is above 65535.
    const std::vector<Case> cases{
        {R"({"port_forwards":[[8080,"localhost",80],[2222,"10.0.0.2",22]]})", true, 2},
        {R"({"port_forwards":[]})", true, 0},
        {R"({"info":{}})", false, 0},
        {R"({"port_forwards":"8080"})", false, 0},
        {R"({"port_forwards":[[8080,"localhost","80"]]})", false, 0},
        {R"({"port_forwards":[[8080,"localhost"]]})", false, 0},
        {R"({"port_forwards":[[70000,"localhost",80]]})", false, 0},
        {"not json", false, 0},
    };
    for (const Case &c : cases) {
        const auto read = portForwardsOf(QString::fromUtf8(c.record));
        EXPECT_EQ(read.has_value(), c.reads) << c.record;
        if (read) EXPECT_EQ(read->size(), c.count) << c.record;
    }
}

TEST(PortForwards, FieldsHoldOnlyPortNumbers) {
    QLineEdit field;
    field.setValidator(new PortValidator(&field));
    struct Case {
        const char *typed;
        const char *held;
    };
    // Each key is judged on the text it would make. "65536" stops at "6553", as the last 6 would
    // pass 65535; "08" stays "0", as nothing may follow a leading zero; in "-1" only the minus is
    // dropped.
    const std::vector<Case> cases{{"65535", "65535"}, {"0", "0"}, {"65536", "6553"}, {"08", "0"}, {"80a", "80"}, {"-1", "1"}, {"123456", "12345"}};
    for (const Case &c : cases) {
        field.clear();
        QTest::keyClicks(&field, c.typed);
        EXPECT_EQ(field.text(), QString::fromLatin1(c.held)) << c.typed;
    }
}

// The add row adds what it holds, with "localhost" for an empty host, and clears itself;
// blanks for a host or port 0 add nothing; the banner shows from the first tunnel on; a
// connection to a tunnel's local port reaches the server behind it.
TEST_F(PortForwardWindow, TunnelsAreAddedShownAndCarryConnections) {
    PortForwardTabPage *screen = open(R"({"type":4,"id":"123456789","isRDP":false})");
    ASSERT_NE(screen, nullptr);
    PortForwardPage *page = screen->pageOf(kPeer);
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->isRDP());
    EXPECT_TRUE(page->banner()->isHidden()) << "no tunnel: no banner";
    EXPECT_EQ(screen->controller().state().value().tabs.front().label, kPeer);

    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // Asked for while the server is listening, so the probe cannot be given the server's own port.
    const int local = freePort();
    ASSERT_GT(local, 0);
    ASSERT_TRUE(add(page, QString::number(local), QString(), QString::number(server.serverPort())));
    // The row clearing itself does not yet mean that the list has been read back, hence the second
    // wait.
    ASSERT_TRUE(pumpUntil([&] { return page->tunnels().size() == 1; }));
    EXPECT_EQ(page->tunnels()[0], (PortForward{local, "localhost", server.serverPort()}));
    EXPECT_TRUE(page->remoteHostField()->text().isEmpty() && page->remotePortField()->text().isEmpty());
    EXPECT_FALSE(page->banner()->isHidden());
    ASSERT_EQ(page->tunnelRows().size(), 1);
    EXPECT_EQ(page->tunnelRows()[0]->palette().color(QPalette::Window), QColor(0xF4, 0xF5, 0xF6)) << "the first row is shaded";

    // Through the tunnel to the server and back.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(local));
    ASSERT_TRUE(pumpUntil([&] { return server.hasPendingConnections(); }));
    // The socket belongs to the server object, which deletes it.
    QTcpSocket *accepted = server.nextPendingConnection();
    ASSERT_TRUE(pumpUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    client.write("ping");
    QByteArray got;
    // TCP may deliver the four bytes in pieces, so they are gathered over several polls until the
    // text is complete.
    ASSERT_TRUE(pumpUntil([&] {
        got += accepted->readAll();
        return got == "ping";
    }));
    accepted->write("pong");
    QByteArray back;
    ASSERT_TRUE(pumpUntil([&] {
        back += client.readAll();
        return back == "pong";
    }));
    client.close();

    // Taken once for all the refused presses below; a single comparison after the last one covers
    // them.
    const auto count = journalCalls("session_add_port_forward").size();
    type(page->localPortField(), "9000");
    // Blanks are not the same as an empty host: empty stands for "localhost", while blanks are
    // refused. The local port is fine here, so its note stays hidden.
    type(page->remoteHostField(), "   ");
    type(page->remotePortField(), "80");
    page->addButton()->click();
    EXPECT_TRUE(page->localPortNote()->isHidden());
    // The validator lets "0" be typed, so the refusal has to come at the press. The host is
    // emptied so that the port is the only thing wrong.
    type(page->localPortField(), "0");
    type(page->remoteHostField(), "");
    page->addButton()->click();
    EXPECT_FALSE(page->localPortNote()->isHidden()) << "port 0 is refused with a word under the field";
    EXPECT_EQ(page->localPortNote()->text(), translate(QStringLiteral("local_port_zero_tip")));
    type(page->localPortField(), "9000");
    EXPECT_TRUE(page->localPortNote()->isHidden()) << "gone once the field changes";
    // Now the empty remote port is the only thing that stops the add.
    type(page->remotePortField(), "");
    page->addButton()->click();
    // A call still waiting in the queue would otherwise reach the journal only after the count is
    // compared.
    drainPosted();
    EXPECT_EQ(journalCalls("session_add_port_forward").size(), count) << "blanks, port 0 or an empty field add nothing";

    ASSERT_TRUE(add(page, "8080", "", "80"));
    ASSERT_TRUE(pumpUntil([&] { return page->tunnels().size() == 2; }));
    EXPECT_EQ(page->tunnels()[1], (PortForward{8080, "localhost", 80}));
    ASSERT_EQ(page->tunnelRows().size(), 2);
    // Shading alternates: the second row has the page's own background.
    EXPECT_EQ(page->tunnelRows()[1]->palette().color(QPalette::Window), page->palette().color(QPalette::Window));

    page->tunnelRows()[0]->findChild<QToolButton *>("removeTunnel")->click();
    ASSERT_TRUE(pumpUntil([&] { return page->tunnels().size() == 1; }));
    // Removing the first tunnel moves 8080 from index 1 to 0.
    EXPECT_EQ(page->tunnels()[0].localPort, 8080);
}

// A second "new_port_forward" for a peer adds nothing; an RDP tab offers "New RDP" under
// the banner; closing the last tab ends the session and the peer's tunnels stay for the next.
TEST_F(PortForwardWindow, MethodsRdpAndTunnelsThatOutliveTheSession) {
    // The password is there for the check on the log further down; it goes in both here and
    // through the window method.
    PortForwardTabPage *screen = open(R"({"type":4,"id":"123456789","isRDP":false,"password":"s3cret-pw"})");
    ASSERT_NE(screen, nullptr);
    PortForwardPage *page = screen->pageOf(kPeer);
    ASSERT_NE(page, nullptr);
    const int local = freePort();
    ASSERT_TRUE(add(page, QString::number(local), "127.0.0.1", "7"));

    // The record asks for RDP, but the peer already has a tab, so the request is logged and
    // dropped and no second tab opens.
    EXPECT_TRUE(call("new_port_forward", R"({"id":"123456789","isRDP":true,"password":"s3cret-pw"})").is_null());
    EXPECT_EQ(screen->controller().length(), 1);
    EXPECT_TRUE(harness.log().has("port forward 123456789 exists"));
    EXPECT_TRUE(call("new_port_forward", R"({"id":"987654321"})").is_null());
    EXPECT_EQ(screen->controller().length(), 1) << "no isRDP: no tab";
    EXPECT_TRUE(call("new_port_forward", R"({"id":"987654321","isRDP":true})").is_null());
    ASSERT_EQ(screen->controller().length(), 2);
    PortForwardPage *rdp = screen->pageOf("987654321");
    ASSERT_NE(rdp, nullptr);
    EXPECT_TRUE(rdp->isRDP());
    EXPECT_FALSE(rdp->banner()->isHidden()) << "always shown on an RDP page";
    auto *button = rdp->findChild<QPushButton *>("newRdp");
    ASSERT_NE(button, nullptr);
    button->click();
    ASSERT_TRUE(pumpUntil([&] { return journalCalls("session_new_rdp").size() == 1; }));
    EXPECT_EQ(journalCalls("session_add_sync").back().args[4], true) << "a port-forward session";
    EXPECT_EQ(journalCalls("session_add_sync").back().args[5], true) << "of the RDP kind";
    EXPECT_TRUE(harness.log().has("[Port Forward] call new_port_forward with args  from window"));
    // Looks through the whole log, so it also covers the line that reports the method call, whose
    // arguments held the password.
    for (const QString &line : harness.log().lines()) EXPECT_FALSE(line.contains("s3cret-pw")) << line.toStdString();

    // Read before onDestroy, since the page does not outlive the closing of its tab.
    const std::string session = page->ffi()->sessionId().toString(QUuid::WithoutBraces).toStdString();
    EXPECT_TRUE(core::control::peerTunnelListening(session, local));
    call("onDestroy", "");
    EXPECT_EQ(screen->controller().length(), 0);
    // Two closes, one for each tab's session.
    ASSERT_TRUE(pumpUntil([&] { return journalCalls("session_close").size() == 2; }));
    drainPosted();
    EXPECT_FALSE(core::control::peerTunnelListening(session, local)) << "the session's end stops its listeners";

    PortForwardTabPage *next = open(R"({"type":4,"id":"123456789","isRDP":false})");
    ASSERT_NE(next, nullptr);
    PortForwardPage *again = next->pageOf(kPeer);
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(again->tunnels().size(), 1) << "kept in the peer's record";
    EXPECT_EQ(again->tunnels()[0], (PortForward{local, "127.0.0.1", 7}));
    EXPECT_FALSE(again->banner()->isHidden());
    // Listeners are asked about by session, so the old id would not answer for the new tab.
    const std::string nextSession = again->ffi()->sessionId().toString(QUuid::WithoutBraces).toStdString();
    EXPECT_TRUE(core::control::peerTunnelListening(nextSession, local)) << "listening again with the new session";
}

// A tab of the peer opened again while the closed tab's session is still closing keeps
// its registry entry when that close ends.
TEST_F(PortForwardWindow, ATabOpenedAgainDuringTheCloseKeepsItsEntry) {
    PortForwardTabPage *screen = open(R"({"type":4,"id":"123456789","isRDP":false})");
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(call("new_port_forward", R"({"id":"987654321","isRDP":false})").is_null());
    ASSERT_EQ(screen->controller().length(), 2) << "the other tab keeps the window open";
    DependencyRegistry &registry = harness.context()->registry;
    const QString tag = QStringLiteral("pf_") + kPeer;
    // The pointer turns null when the session object is deleted, which is how the test sees that
    // the close has ended.
    const QPointer<FFI> closing(screen->pageOf(kPeer)->ffi());
    ASSERT_EQ(findSession(registry, tag), closing.data());

    // Closed and opened again in one turn of the event loop: the close still waits on the core.
    screen->controller().closeBy(kPeer);
    // Delivers only the deferred deletes, so the closed page goes while the rest of the event loop
    // stands still and the close cannot move on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(screen->pageOf(kPeer), nullptr);
    // Called directly and not awaited, because waiting would run the event loop and could let the
    // close finish first. The result is held in a named variable to the end of the test.
    auto again = screen->handleMethod(WindowMethodCall{0, QStringLiteral("new_port_forward"), R"({"id":"123456789","isRDP":false})"});
    Q_UNUSED(again);
    PortForwardPage *reopened = screen->pageOf(kPeer);
    ASSERT_NE(reopened, nullptr);
    ASSERT_TRUE(closing) << "still closing";

    ASSERT_TRUE(pumpUntil([&] { return !closing; })) << "the close ended and let its session go";
    // Both sessions used the same tag, so a close that cleared the entry by tag alone would have
    // removed the new session's entry.
    EXPECT_EQ(findSession(registry, tag), reopened->ffi());
}
