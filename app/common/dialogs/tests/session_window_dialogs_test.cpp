// A session bundle of a window with views: the peer's "msgbox" events through the
// stand-in's session stream and the dispatcher open the real session dialogs; the
// elevation dialogs; the account server's GET.
#include "app/common/dialogs/elevation_dialogs.h"
#include "app/common/dialogs/session_window_dialogs.h"
#include "app/common/dialogs/tests/dialogs_fixture.h"
#include "app/models/session/model.h"
#include "app/test_support/test_https_server.h"

#include <QRadioButton>

using json = nlohmann::json;

namespace {

json box(const char *type, const char *title, const char *text, bool hasRetry = false) {
    return {{"name", "msgbox"}, {"type", type}, {"title", title}, {"text", text}, {"link", ""},
            {"hasRetry", hasRetry ? "true" : "false"}};
}

}  // namespace

class SessionWindowDialogsTest : public DialogsFixture {
protected:
    static inline const QString kPeer = QStringLiteral("12345678");

    SessionWindowDialogsTest() {
        SessionContext c;
        c.hub = hub.get();
        c.registry = &registry;
        c.window = &sessionWindow;
        c.timers = &timers;
        c.translate = ui.translate;
        bundle = std::make_unique<FFI>(c);
        bundle->start(kPeer);
        EXPECT_TRUE(pumpUntil([&] {
            for (const auto &s : core::control::streams())
                if (s.key == bid()) return true;
            return false;
        }));
    }
    ~SessionWindowDialogsTest() override { bundle.reset(); }

    std::string bid() const { return bundle->sessionId().toString(QUuid::WithoutBraces).toStdString(); }
    QString tag(const char *suffix) const { return bundle->sessionId().toString(QUuid::WithoutBraces) + QString::fromLatin1(suffix); }
    OverlayDialogManager &dialogs() { return overlayManager(*bundle); }

    // Posts the event and lets it open its dialog.
    void deliver(const json &event) {
        const QStringList before = dialogs().tags();
        core::control::emitSession(bid(), json::array({0, event.dump()}));
        pumpUntil([&] { return dialogs().tags() != before; });
        settle();
    }
    // The open box's button whose label begins with the translated text.
    QAbstractButton *buttonStarting(const QString &key) const {
        for (QAbstractButton *b : window->findChildren<QAbstractButton *>())
            if (b->isVisible() && b->text().startsWith(ui.translated(key))) return b;
        return nullptr;
    }

    SessionWindowDialogs sessionWindow{ui, registry, dialogWindow};
    std::unique_ptr<FFI> bundle;
};

TEST_F(SessionWindowDialogsTest, ConnectionErrorCountsDownOnItsReconnectButtonAndReconnectsWhenPressed) {
    deliver(box("error", "Connection Error", "Timeout", true));
    QAbstractButton *reconnect = buttonStarting(QStringLiteral("Reconnect"));
    ASSERT_NE(reconnect, nullptr);
    EXPECT_TRUE(reconnect->text().endsWith(QStringLiteral("(1s)"))) << reconnect->text().toStdString();
    EXPECT_TRUE(bundle->ffiModel().msgBoxTimerPending());

    reconnect->click();
    settle();
    ASSERT_EQ(calls("session_reconnect").size(), 1u);
    EXPECT_EQ(calls("session_reconnect").back().args, json::array({bid(), false}));
    EXPECT_FALSE(bundle->ffiModel().msgBoxTimerPending());
    EXPECT_EQ(bundle->ffiModel().connectionRetryCount(), 0);
    ASSERT_EQ(dialogs().tags().size(), 1);  // "Connecting..." took the box's place
    EXPECT_NE(findText(ui.translated(QStringLiteral("Connecting..."))), nullptr);
    timers.advance(60 * 1000);
    EXPECT_EQ(calls("session_reconnect").size(), 1u);
}

TEST_F(SessionWindowDialogsTest, RelayHintClosesThePasswordDialogAndReconnectsThroughTheRelay) {
    deliver(box("input-password", "", ""));
    ASSERT_NE(find(QStringLiteral("connectDialog")), nullptr);
    deliver(box("relay-hint", "", ""));
    EXPECT_EQ(find(QStringLiteral("connectDialog")), nullptr);
    EXPECT_NE(findText(ui.translated(QStringLiteral("Connecting via relay..."))), nullptr);
    timers.advance(2500);
    settle();
    ASSERT_EQ(calls("session_reconnect").size(), 1u);
    EXPECT_EQ(calls("session_reconnect").back().args, json::array({bid(), true}));
}

TEST_F(SessionWindowDialogsTest, RequestElevationChecksTheCredentialsAndWaitsForThePeer) {
    deliver(box("on-uac", "Prompt", "UAC"));
    ASSERT_TRUE(dialogs().existing(tag("-on-uac")));
    button(ui.translated(QStringLiteral("Request Elevation")))->click();
    settle();
    ASSERT_TRUE(dialogs().existing(requestElevationTag(bundle->sessionId())));

    find<QRadioButton>(QStringLiteral("elevationLogon"))->click();
    settle();
    button(ui.translated(QStringLiteral("OK")))->click();
    settle();
    EXPECT_NE(find(QStringLiteral("userNameError")), nullptr);
    EXPECT_EQ(find(QStringLiteral("passwordError")), nullptr) << "one error at a time";
    lineIn(QStringLiteral("elevationUsername"))->setText(QStringLiteral("admin"));
    button(ui.translated(QStringLiteral("OK")))->click();
    settle();
    EXPECT_EQ(find(QStringLiteral("userNameError")), nullptr);
    EXPECT_NE(find(QStringLiteral("passwordError")), nullptr);
    EXPECT_TRUE(calls("session_elevate_with_logon").empty());

    // The direct request goes out although the credential fields hold text.
    find<QRadioButton>(QStringLiteral("elevationAsk"))->click();
    settle();
    button(ui.translated(QStringLiteral("OK")))->click();
    settle();
    ASSERT_TRUE(settle([&] { return calls("session_elevate_direct").size() == 1; }));
    EXPECT_TRUE(calls("session_elevate_with_logon").empty());
    EXPECT_TRUE(dialogs().existing(waitUacTag(bundle->sessionId())));
    EXPECT_FALSE(dialogs().existing(requestElevationTag(bundle->sessionId())));

    // While the peer decides, a blocked-input box shows nothing.
    const QStringList waiting = dialogs().tags();
    core::control::emitSession(bid(), json::array({0, box("on-uac", "Prompt", "UAC").dump()}));
    settle();
    settle();
    EXPECT_EQ(dialogs().tags(), waiting);
}

TEST_F(SessionWindowDialogsTest, LogonElevationSendsTheCredentials) {
    showRequestElevationDialog(dialogWindow, bundle->sessionId(), dialogs());
    settle();
    find<QRadioButton>(QStringLiteral("elevationLogon"))->click();
    settle();
    lineIn(QStringLiteral("elevationUsername"))->setText(QStringLiteral("admin"));
    lineIn(QStringLiteral("elevationPassword"))->setText(QStringLiteral("pw"));
    button(ui.translated(QStringLiteral("OK")))->click();
    ASSERT_TRUE(settle([&] { return calls("session_elevate_with_logon").size() == 1; }));
    EXPECT_EQ(calls("session_elevate_with_logon").back().args, json::array({bid(), "admin", "pw"}));
}

TEST_F(SessionWindowDialogsTest, ElevationErrorOffersRetryUnlessPermissionIsMissing) {
    struct Case {
        const char *text;
        bool retry;
    };
    const Case cases[] = {{"Failed", true}, {"No permission", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        dialogs().dismissAll();
        settle();
        deliver(box("elevation-error", "Elevation Error", c.text));
        ASSERT_TRUE(dialogs().existing(tag("-elevation-error")));
        QAbstractButton *retry = button(ui.translated(QStringLiteral("Retry")));
        EXPECT_EQ(retry != nullptr, c.retry);
        if (retry) retry->click();
        else press(window->focusWidget() ? window->focusWidget() : window.get(), Qt::Key_Return);
        settle();
        EXPECT_TRUE(dialogs().existing(requestElevationTag(bundle->sessionId()))) << "Retry and Enter lead to the request";
    }
}

TEST_F(SessionWindowDialogsTest, AuditGetSendsTheTokenOnlyOverHttpsWithEncodedValues) {
    TestHttpsServer server;
    ASSERT_TRUE(server.listen());
    QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
    trust.setCaCertificates({server.certificate()});
    http->setSslConfiguration(trust);
    core::control::setReply("main_get_local_option", core::control::Reply::ofValue("tok-1"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral("a&b=c+d"))));

    const auto answer = run(sessionWindow.authorizedGet(QStringLiteral("http://127.0.0.1:%1/api/audit/conn/active").arg(server.port()), query));
    ASSERT_TRUE(answer.has_value()) << answer.error().toStdString();
    EXPECT_EQ(answer->status, 200);
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests.first().method, "GET");
    EXPECT_EQ(server.requests.first().path, "/api/audit/conn/active?id=a%26b%3Dc%2Bd");
    EXPECT_EQ(server.requests.first().headers.value("authorization"), "Bearer tok-1");

    const auto refused = run(sessionWindow.authorizedGet(QStringLiteral("ftp://127.0.0.1:%1/x").arg(server.port()), query));
    EXPECT_FALSE(refused.has_value());
    EXPECT_EQ(server.requests.size(), 1);
}
