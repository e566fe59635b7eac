// A session bundle of a window with views: the peer's "msgbox" events through the
// stand-in's session stream and the dispatcher open the real session dialogs; the
// elevation dialogs; the account server's GET and the account check before the password dialog.
#include "app/common/dialogs/elevation_dialogs.h"
#include "app/common/dialogs/screenshot_editor.h"
#include "app/common/dialogs/session_window_dialogs.h"
#include "app/common/dialogs/tests/dialogs_fixture.h"
#include "app/account/http_service.h"
#include "app/models/session/model.h"
#include "app/test_support/log_capture.h"
#include "app/test_support/test_https_server.h"

#include <QBuffer>
#include <QComboBox>
#include <QListWidget>
#include <QRegularExpression>
#include <QRadioButton>

using json = nlohmann::json;

namespace {

json box(const char *type, const char *title, const char *text, bool hasRetry = false) {
    // The retry flag travels as the text "true" or "false", not as a JSON boolean.
    return {{"name", "msgbox"}, {"type", type}, {"title", title}, {"text", text}, {"link", ""},
            {"hasRetry", hasRetry ? "true" : "false"}};
}

}  // namespace

// The session context holds plain pointers to the fixture's hub, registry, window and timers, so
// these have to outlive the bundle.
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
        // An event emitted before the stream is registered would find no listener, so the
        // constructor pumps until the stream with this session's key appears. It uses EXPECT
        // because a fatal assertion cannot return from a constructor.
        EXPECT_TRUE(pumpUntil([&] {
            for (const auto &s : core::control::streams())
                if (s.key == bid()) return true;
            return false;
        }));
    }
    // Ends the session while the members and the base fixture it points into are still alive.
    ~SessionWindowDialogsTest() override { bundle.reset(); }

    // The id without braces is both the key of the session's stream and the first argument of its
    // recorded calls.
    std::string bid() const { return bundle->sessionId().toString(QUuid::WithoutBraces).toStdString(); }
    // Dialog tags are the session id plus a suffix, such as "<id>-on-uac", so a lookup matches
    // only this session's box.
    QString tag(const char *suffix) const { return bundle->sessionId().toString(QUuid::WithoutBraces) + QString::fromLatin1(suffix); }
    OverlayDialogManager &dialogs() { return overlayManager(*bundle); }

    // Posts the event and lets it open its dialog.
    void deliver(const json &event) {
        // The tags are noted before the event goes out, and any difference ends the wait. An event
        // that opens nothing leaves them as they were, so tests that expect no dialog, or a late
        // one, emit directly. The result of the wait is not checked here; the caller has to assert
        // what opened.
        const QStringList before = dialogs().tags();
        // The event is put in the array as serialized text, not as a nested object.
        core::control::emitSession(bid(), json::array({0, event.dump()}));
        pumpUntil([&] { return dialogs().tags() != before; });
        settle();
    }
    // The open box's button whose label begins with the translated text.
    QAbstractButton *buttonStarting(const QString &key) const {
        // Matches only the beginning because a countdown such as "(1s)" may follow the label, and
        // skips buttons that are hidden.
        for (QAbstractButton *b : window->findChildren<QAbstractButton *>())
            if (b->isVisible() && b->text().startsWith(ui.translated(key))) return b;
        return nullptr;
    }

    // Declared before the bundle, so it is destroyed after it; the bundle's context points here.
    SessionWindowDialogs sessionWindow{ui, registry, dialogWindow};
    std::unique_ptr<FFI> bundle;
};

// The box starts a countdown to an automatic reconnect. Pressing the button must reconnect at once
// and stop the timer, or the session would reconnect a second time.
TEST_F(SessionWindowDialogsTest, ConnectionErrorCountsDownOnItsReconnectButtonAndReconnectsWhenPressed) {
    deliver(box("error", "Connection Error", "Timeout", true));
    QAbstractButton *reconnect = buttonStarting(QStringLiteral("Reconnect"));
    ASSERT_NE(reconnect, nullptr);
    EXPECT_TRUE(reconnect->text().endsWith(QStringLiteral("(1s)"))) << reconnect->text().toStdString();
    EXPECT_TRUE(bundle->ffiModel().msgBoxTimerPending());

    reconnect->click();
    settle();
    ASSERT_EQ(calls("session_reconnect").size(), 1u);
    // The second argument is false for a plain reconnect and true for one through the relay, as in
    // the relay hint test.
    EXPECT_EQ(calls("session_reconnect").back().args, json::array({bid(), false}));
    EXPECT_FALSE(bundle->ffiModel().msgBoxTimerPending());
    EXPECT_EQ(bundle->ffiModel().connectionRetryCount(), 0);
    ASSERT_EQ(dialogs().tags().size(), 1);  // "Connecting..." took the box's place
    EXPECT_NE(findText(ui.translated(QStringLiteral("Connecting..."))), nullptr);
    // A minute is far beyond the one second countdown, so a timer that was still running would
    // show up as a second call.
    timers.advance(60 * 1000);
    EXPECT_EQ(calls("session_reconnect").size(), 1u);
}

// The hint replaces the password dialog with a notice, and the reconnect follows from a timer,
// with no button pressed.
TEST_F(SessionWindowDialogsTest, RelayHintClosesThePasswordDialogAndReconnectsThroughTheRelay) {
    deliver(box("input-password", "", ""));
    ASSERT_NE(find(QStringLiteral("connectDialog")), nullptr);
    deliver(box("relay-hint", "", ""));
    EXPECT_EQ(find(QStringLiteral("connectDialog")), nullptr);
    EXPECT_NE(findText(ui.translated(QStringLiteral("Connecting via relay..."))), nullptr);
    // The reconnect's delay runs out within these 2500 ms of fake time.
    timers.advance(2500);
    settle();
    ASSERT_EQ(calls("session_reconnect").size(), 1u);
    EXPECT_EQ(calls("session_reconnect").back().args, json::array({bid(), true}));
}

// Walks from the blocked-input box to the request dialog, through the checks of the logon fields,
// and on to the dialog that waits for the peer.
TEST_F(SessionWindowDialogsTest, RequestElevationChecksTheCredentialsAndWaitsForThePeer) {
    deliver(box("on-uac", "Prompt", "UAC"));
    ASSERT_TRUE(dialogs().existing(tag("-on-uac")));
    button(ui.translated(QStringLiteral("Request Elevation")))->click();
    settle();
    ASSERT_TRUE(dialogs().existing(requestElevationTag(bundle->sessionId())));

    // Logon is chosen with both fields empty. The user name is checked first and hides the missing
    // password; once the name is filled in, the error moves to the password. Neither attempt may
    // send anything.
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
    // The request dialog has to be gone once the waiting dialog is up, since the two have separate
    // tags.
    EXPECT_FALSE(dialogs().existing(requestElevationTag(bundle->sessionId())));

    // While the peer decides, a blocked-input box shows nothing.
    const QStringList waiting = dialogs().tags();
    // Emitted directly because deliver would wait for a change of tags, and here none may come.
    core::control::emitSession(bid(), json::array({0, box("on-uac", "Prompt", "UAC").dump()}));
    settle();
    settle();
    EXPECT_EQ(dialogs().tags(), waiting);
}

// Opens the request dialog directly, without a box from the peer, and checks that name and
// password go out in that order after the session id.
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

// With "Failed" the box has a Retry button; with "No permission" it has none, and Enter is pressed
// instead.
TEST_F(SessionWindowDialogsTest, ElevationErrorOffersRetryUnlessPermissionIsMissing) {
    struct Case {
        const char *text;
        bool retry;
    };
    const Case cases[] = {{"Failed", true}, {"No permission", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The case before ends with the request dialog open. Left there, it would satisfy the last
        // check of this case whatever the box did.
        dialogs().dismissAll();
        settle();
        deliver(box("elevation-error", "Elevation Error", c.text));
        ASSERT_TRUE(dialogs().existing(tag("-elevation-error")));
        QAbstractButton *retry = button(ui.translated(QStringLiteral("Retry")));
        EXPECT_EQ(retry != nullptr, c.retry);
        // Without the button the key goes to the focused widget, or to the window itself when
        // nothing has the focus.
        if (retry) retry->click();
        else press(window->focusWidget() ? window->focusWidget() : window.get(), Qt::Key_Return);
        settle();
        EXPECT_TRUE(dialogs().existing(requestElevationTag(bundle->sessionId()))) << "Retry and Enter lead to the request";
    }
}

// The address is given with http although the listener is the HTTPS test server, so the 200 and
// the recorded token show that the request went out over TLS.
TEST_F(SessionWindowDialogsTest, AuditGetSendsTheTokenOnlyOverHttpsWithEncodedValues) {
    TestHttpsServer server;
    ASSERT_TRUE(server.listen());
    QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
    // Makes the test server's certificate the accepted authority; the TLS handshake would fail
    // without it.
    trust.setCaCertificates({server.certificate()});
    http->setSslConfiguration(trust);
    core::control::setReply("main_get_local_option", core::control::Reply::ofValue("tok-1"));
    QUrlQuery query;
    // QUrlQuery takes the value as already encoded, so it is encoded first: "a&b=c+d" becomes
    // "a%26b%3Dc%2Bd". Left raw, the ampersand would split the value into two parameters.
    query.addQueryItem(QStringLiteral("id"), QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral("a&b=c+d"))));

    const auto answer = run(sessionWindow.authorizedGet(QStringLiteral("http://127.0.0.1:%1/api/audit/conn/active").arg(server.port()), query));
    ASSERT_TRUE(answer.has_value()) << answer.error().toStdString();
    EXPECT_EQ(answer->status, 200);
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests.first().method, "GET");
    EXPECT_EQ(server.requests.first().path, "/api/audit/conn/active?id=a%26b%3Dc%2Bd");
    EXPECT_EQ(server.requests.first().headers.value("authorization"), "Bearer tok-1");

    // A scheme other than http or https ends in an error, and the request count staying at 1 shows
    // that nothing reached the server.
    const auto refused = run(sessionWindow.authorizedGet(QStringLiteral("ftp://127.0.0.1:%1/x").arg(server.port()), query));
    EXPECT_FALSE(refused.has_value());
    EXPECT_EQ(server.requests.size(), 1);
}

// Before the password dialog shows, the account server is asked whether the peer is one
// of the account's devices. A reply whose body stalls after its head ends at the client's
// time limit, and one past the size cap is cut off as it arrives; either way the dialog
// then shows and asks for the password, and the log says why.
TEST_F(SessionWindowDialogsTest, ThePasswordDialogShowsAfterAStalledOrOversizedAccountCheck) {
    // Builds a reply head that promises a body of the given length, which need not match what
    // follows it.
    const auto head = [](qint64 length) {
        return QStringLiteral("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %1\r\n\r\n")
            .arg(length)
            .toLatin1();
    };
    struct Case {
        const char *name;
        QByteArray answer;
        int waitMs;  // the fake clock's move before the dialog shows
        // The end of the expected log line, taken from the functions that word these errors.
        QString failure;
    };
    // In the first case the head promises 100 bytes but only 18 follow, so the client keeps
    // waiting for the other 82. In the second the body is complete but one byte too long, so no
    // time has to pass.
    const Case cases[] = {
        {"the body stalls after its first bytes", head(100) + R"({"existing_device")", AccountHttp::kRequestTimeoutMs,
         httpTimeoutText(AccountHttp::kRequestTimeoutMs)},
        {"the body is one byte over the cap", head(kMaxReplyBytes + 1) + QByteArray(kMaxReplyBytes + 1, ' '), 0,
         httpTooLargeText()},
    };
    run(shellCore->mainSetLocalOption(QStringLiteral("access_token"), QStringLiteral("tok-1")));
    userName = QStringLiteral("demo");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The password dialog of the case before is still open; it has to go, or the check that no
        // dialog shows yet would fail.
        dialogs().dismissAll();
        settle();
        // Each case has its own server, so the trusted certificate and the API address, whose port
        // differs, are set again below.
        TestHttpsServer server;
        ASSERT_TRUE(server.listen());
        server.answer = c.answer;
        QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
        trust.setCaCertificates({server.certificate()});
        http->setSslConfiguration(trust);
        core::control::setReply("main_get_api_server",
                                core::control::Reply::ofValue(QStringLiteral("https://127.0.0.1:%1").arg(server.port()).toStdString()));
        // Created before the event so that it catches the lines logged during the check.
        LogCapture log;
        // Emitted directly because the dialog opens only after the check ends, and in the stalled
        // case that needs the fake clock to move, which deliver does not do.
        core::control::emitSession(bid(), json::array({0, box("input-password", "", "").dump()}));
        ASSERT_TRUE(settle([&] { return server.requests.size() == 1; }));
        EXPECT_EQ(server.requests.first().path, "/api/device/register/check");
        // Moving the clock to one millisecond before the limit and then by one more pins the
        // moment at which the dialog may open.
        if (c.waitMs > 0) {
            settle();
            EXPECT_EQ(find(QStringLiteral("connectDialog")), nullptr) << "the dialog waits for the check";
            timers.advance(c.waitMs - 1);
            settle();
            EXPECT_EQ(find(QStringLiteral("connectDialog")), nullptr);
            timers.advance(1);
        }
        ASSERT_TRUE(settle([&] { return find(QStringLiteral("connectDialog")) != nullptr; }));
        ASSERT_NE(lineIn(QStringLiteral("password")), nullptr);
        EXPECT_TRUE(lineIn(QStringLiteral("password"))->isEnabled()) << "nothing prepared: the password is asked";
        EXPECT_TRUE(log.has(QStringLiteral("DeviceRegisterService: Error checking register limit - ") + c.failure));
        EXPECT_TRUE(log.has(QStringLiteral("Password dialog: failed to inspect prepared credential for ") + kPeer +
                            QStringLiteral(" - HTTP_ERROR")));
    }
}

// Print jobs the peer sends: the "printer_request" event through the session stream opens
// the dialog; the answer and the remembered choice land in the core stand-in.
class PrintJobTest : public SessionWindowDialogsTest {
protected:
    // The core answers with the list as JSON text, hence the dump.
    void printers(const json &names) { core::control::setReply("main_get_printer_names", core::control::Reply::ofValue(names.dump())); }
    void remember(const QString &key, const QString &value) { run(hub->ffiBind().mainSetLocalOption(key, value)); }
    QString remembered(const QString &key) { return hub->ffiBind().mainGetLocalOption(key).value_or(QStringLiteral("<none>")); }
    // The id may be a number or a text: the default 7 is answered as 7, and json("9"), a string,
    // is answered as the number 9.
    void request(const json &id = 7) {
        deliver({{"name", "printer_request"}, {"id", id}, {"path", "/tmp/job.pdf"}});
    }
    // Null while no print dialog is open. The helpers below dereference it, so a test has to check
    // it first.
    QListWidget *list() const { return find<QListWidget>(QStringLiteral("printers")); }
    QStringList rows() const {
        QStringList names;
        for (int i = 0; i < list()->count(); ++i) names.append(list()->item(i)->text());
        return names;
    }
    // The alpha of the row's background: 0 when it is not the highlighted printer.
    int highlight(const QString &name) const {
        // Exact matching keeps "Printer 1" from also finding "Printer 10".
        const auto found = list()->findItems(name, Qt::MatchExactly);
        if (found.isEmpty() || found.first()->background().style() == Qt::NoBrush) return 0;
        return found.first()->background().color().alpha();
    }
    void clickRow(const QString &name) {
        const auto found = list()->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        // Emits the signal itself, so the test needs no mouse position. The highlight is read from
        // the row's background, not from the list's own selection.
        emit list()->itemClicked(found.first());
        settle();
    }
};

// The remembered printer "Gone" is not in the list, so the test starts from a choice that has to
// be repaired. It then selects another printer and checks the answer and the stored options.
TEST_F(PrintJobTest, TheChosenPrinterAnswersTheJobAndIsRememberedWhenAsked) {
    printers({"Office", "Velto Printer", "Lab"});
    remember(QStringLiteral("printer-incomming-job-action"), QStringLiteral("selected"));
    remember(QStringLiteral("printer-selected-name"), QStringLiteral("Gone"));
    request();
    ASSERT_NE(list(), nullptr);
    // The vanished printer was mended to the default choice and the first printer before the dialog opened.
    EXPECT_EQ(remembered(QStringLiteral("printer-incomming-job-action")), QString());
    EXPECT_EQ(remembered(QStringLiteral("printer-selected-name")), QStringLiteral("Office"));
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("Office"), QStringLiteral("Lab")})) << "the product's own printer is left out";
    // Two rows give 90, as does an empty list, so this is the smallest height. With 240 for eight
    // rows a row takes 30, which makes 90 the height of three.
    EXPECT_EQ(list()->height(), 90);
    EXPECT_TRUE(find<QRadioButton>(QStringLiteral("defaultPrinter"))->isChecked());

    EXPECT_EQ(highlight(QStringLiteral("Office")), 128) << "half the accent while the default printer is chosen";
    clickRow(QStringLiteral("Lab"));  // only a "selected" choice lets a row be highlighted
    EXPECT_EQ(highlight(QStringLiteral("Lab")), 0);
    // Switching to the selected printer raises the same row from 128 to full alpha, because
    // "Office" is still the chosen name.
    find<QRadioButton>(QStringLiteral("selectedPrinter"))->click();
    settle();
    EXPECT_EQ(highlight(QStringLiteral("Office")), 255);
    clickRow(QStringLiteral("Lab"));
    EXPECT_EQ(highlight(QStringLiteral("Lab")), 255);
    EXPECT_EQ(highlight(QStringLiteral("Office")), 0);
    // Ticking the box stores its own option at once, before OK is pressed.
    find<QCheckBox>(QStringLiteral("saveSettings"))->click();
    settle();
    EXPECT_EQ(remembered(QStringLiteral("allow-printer-dialog-save")), QStringLiteral("Y"));
    button(ui.translated(QStringLiteral("OK")))->click();
    ASSERT_TRUE(settle([&] { return calls("session_printer_response").size() == 1; }));
    // The answer carries the session id, the job id and path from the event, and the name of the
    // clicked printer.
    EXPECT_EQ(calls("session_printer_response")[0].args, json::array({bid(), 7, "/tmp/job.pdf", "Lab"}));
    // The choice may be stored after the answer has gone out, so it is waited for separately.
    ASSERT_TRUE(settle([&] { return remembered(QStringLiteral("printer-selected-name")) == QStringLiteral("Lab"); }));
    EXPECT_EQ(remembered(QStringLiteral("printer-incomming-job-action")), QStringLiteral("selected"));
    // Auto-printing is tied to not asking again, which was not ticked here. Both a missing and an
    // empty value pass.
    EXPECT_NE(remembered(QStringLiteral("allow-printer-auto-print")), QStringLiteral("Y"));
    settle();
    EXPECT_EQ(list(), nullptr);
}

// Three requests in a row build on each other's stored options: a plain cancel, a cancel that is
// remembered, and an OK that replaces the remembered cancel.
TEST_F(PrintJobTest, CancelSendsNothingAndRemembersDismissOnlyWhenNotToAskAgain) {
    printers(json::array());
    request(json("9"));
    ASSERT_NE(list(), nullptr);
    EXPECT_EQ(list()->count(), 0);
    EXPECT_EQ(list()->height(), 90);
    button(ui.translated(QStringLiteral("Cancel")))->click();
    settle();
    EXPECT_EQ(list(), nullptr);
    // A plain cancel leaves the action empty, so the next job is not treated as dismissed.
    EXPECT_EQ(remembered(QStringLiteral("printer-incomming-job-action")), QString());

    request(json("9"));
    find<QCheckBox>(QStringLiteral("dontShowAgain"))->click();
    settle();
    button(ui.translated(QStringLiteral("Cancel")))->click();
    ASSERT_TRUE(settle([&] { return remembered(QStringLiteral("printer-incomming-job-action")) == QStringLiteral("dismiss"); }));
    // Neither of the two cancelled jobs may have been answered.
    EXPECT_TRUE(calls("session_printer_response").empty());

    // A remembered "dismiss" still asks, with the default printer chosen; not asking again
    // through OK stores the choice and auto-printing.
    request(json("9"));
    EXPECT_TRUE(find<QRadioButton>(QStringLiteral("defaultPrinter"))->isChecked());
    find<QCheckBox>(QStringLiteral("dontShowAgain"))->click();
    settle();
    button(ui.translated(QStringLiteral("OK")))->click();
    ASSERT_TRUE(settle([&] { return calls("session_printer_response").size() == 1; }));
    // With the default printer chosen and no printers in the list, the name in the answer is
    // empty.
    EXPECT_EQ(calls("session_printer_response")[0].args, json::array({bid(), 9, "/tmp/job.pdf", ""}));
    ASSERT_TRUE(settle([&] { return remembered(QStringLiteral("allow-printer-auto-print")) == QStringLiteral("Y"); }));
    // The empty action is the default printer choice; it has overwritten "dismiss".
    EXPECT_EQ(remembered(QStringLiteral("printer-incomming-job-action")), QString());
}

// All twelve printers are in the list; only its height stops growing, at 240, which is eight rows
// of 30.
TEST_F(PrintJobTest, TheListShowsAtMostEightRowsAndUnreadableNamesGiveNone) {
    json many = json::array();
    for (int i = 1; i <= 12; ++i) many.push_back("Printer " + std::to_string(i));
    printers(many);
    request();
    ASSERT_NE(list(), nullptr);
    EXPECT_EQ(list()->count(), 12);
    EXPECT_EQ(list()->height(), 240);
    button(ui.translated(QStringLiteral("Cancel")))->click();
    settle();

    LogCapture log;
    // The closing bracket is missing, so parsing fails. The dialog still has to open, with an
    // empty list, so that the job can be answered.
    core::control::setReply("main_get_printer_names", core::control::Reply::ofValue("[\"Office\""));
    request();
    ASSERT_NE(list(), nullptr);
    EXPECT_EQ(list()->count(), 0);
    // Only the beginning is compared, because the parser's own message follows.
    EXPECT_TRUE(log.hasLineStartingWith(QStringLiteral("failed to parse printer names, err: ")));
}

// The peer's answer to a screenshot request, through the session stream: its message, a
// failure of the core, or the image in the editor, saved and copied through the core.
class ScreenshotCaptureTest : public SessionWindowDialogsTest {
protected:
    ScreenshotCaptureTest() {
        // Replaces the file panel: it records what was asked and answers with chosenPath as it
        // stands at that moment. An empty optional means the user cancelled.
        dialogWindow.pickSaveFile = [this](QString title, QString extension, QString proposed) -> QCoro::Task<std::optional<QString>> {
            pickerAsked.append(title + QLatin1Char('|') + extension + QLatin1Char('|') + proposed);
            const std::optional<QString> answer = chosenPath;
            co_return answer;
        };
    }
    // Blue on the left half and green on the right, with unequal sides, so a mirrored image or
    // swapped width and height would not compare equal.
    static QImage pattern() {
        QImage image(40, 20, QImage::Format_RGBA8888);
        image.fill(Qt::blue);
        for (int y = 0; y < 20; ++y)
            for (int x = 20; x < 40; ++x) image.setPixelColor(x, y, Qt::green);
        return image;
    }
    // The reply is either the image in base64 or an error text that begins with "ERR:".
    void screenshotData(const QString &data) {
        core::control::setReply("session_take_screenshot_data", core::control::Reply::ofValue(data.toStdString()));
    }
    // Waits until any dialog is open, so earlier ones have to be dismissed first or the wait would
    // end at once.
    void screenshot(const json &event = {{"name", "screenshot"}}) {
        core::control::emitSession(bid(), json::array({0, event.dump()}));
        pumpUntil([&] { return !dialogs().tags().isEmpty(); });
        settle();
    }
    ScreenshotEditor *editor() const { return find<ScreenshotEditor>(QStringLiteral("screenshotEditor")); }
    // Removed together with the files in it when the fixture is destroyed.
    QTemporaryDir saveDir;
    std::optional<QString> chosenPath;
    QStringList pickerAsked;
};

TEST_F(ScreenshotCaptureTest, APeerMessageOrCoreFailureShowsABoxAndNoEditor) {
    // An event that carries a message is shown as it is, and the image is never fetched.
    screenshot({{"name", "screenshot"}, {"msg", "Screenshots are off"}});
    EXPECT_NE(findText(ui.translated(QStringLiteral("Screenshots are off"))), nullptr);
    EXPECT_TRUE(calls("session_take_screenshot_data").empty()) << "a message asks the core for nothing";
    dialogs().dismissAll();
    settle();

    // The prefix is cut off before the text is shown, so "ERR:no display" reads "no display". The
    // second text contains characters outside the base64 alphabet.
    struct Case {
        QString data;
        QString shown;
    } cases[] = {{QStringLiteral("ERR:no display"), QStringLiteral("no display")},
                 {QStringLiteral("@@not base64@@"), QStringLiteral("Invalid base64 data")}};
    for (const Case &c : cases) {
        screenshotData(c.data);
        screenshot();
        EXPECT_NE(findText(ui.translated(c.shown)), nullptr) << c.data.toStdString();
        EXPECT_EQ(editor(), nullptr);
        // The next call of screenshot ends its wait on any open dialog, so this box has to be
        // closed first.
        dialogs().dismissAll();
        settle();
    }
}

// Takes one image through a cancelled save, a good save, a copy and a failed save, all in the same
// open editor.
TEST_F(ScreenshotCaptureTest, TheEditorSavesAPngAndCopiesThePixelsThroughTheCore) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    pattern().save(&buffer, "PNG");
    screenshotData(QString::fromLatin1(png.toBase64()));
    screenshot();
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(dialogs().tags(), QStringList{QStringLiteral("custom-nook-nocancel-hasclose-Take screenshot-Take screenshot")});
    // The editor can be there before its image is decoded, and saving needs the image.
    ASSERT_TRUE(settle([&] { return !editor()->image().isNull(); }));

    editor()->save();  // cancelled in the panel: nothing written
    // Saving runs asynchronously, so the editor has to be idle again before the absence of a write
    // means anything.
    ASSERT_TRUE(settle([&] { return pickerAsked.size() == 1 && !editor()->busy(); }));
    // The parts are the title, the extension and the proposed name. The title's wording is left
    // open apart from its closing dots, and the name needs digits, as in "screenshot_123.png".
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^.+\\.\\.\\.\\|png\\|screenshot_\\d+\\.png$")).match(pickerAsked[0]).hasMatch())
        << pickerAsked[0].toStdString();
    EXPECT_TRUE(calls("main_save_png_file").empty());

    // Set before save, because the panel reads it when it is asked.
    chosenPath = saveDir.filePath(QStringLiteral("shot.png"));
    editor()->save();
    ASSERT_TRUE(settle([&] { return calls("main_save_png_file").size() == 1 && !editor()->busy(); }));
    QFile savedFile(*chosenPath);
    ASSERT_TRUE(savedFile.open(QIODevice::ReadOnly)) << editor()->errorText().value_or(QString()).toStdString();
    QImage saved = QImage::fromData(savedFile.readAll(), "PNG");
    ASSERT_FALSE(saved.isNull());
    // Compares pixels rather than file bytes, since PNG encoding may differ. The conversion is
    // needed because the decoder may pick another pixel format, and images of different formats do
    // not compare equal.
    EXPECT_EQ(saved.convertToFormat(QImage::Format_RGBA8888), pattern());
    EXPECT_NE(findText(ui.translated(QStringLiteral("Saved"))), nullptr);

    editor()->copy();
    ASSERT_TRUE(settle([&] { return calls("main_set_rgba_clipboard").size() == 1 && !editor()->busy(); }));
    // The first two arguments are the width and height of the pattern, 40 by 20.
    const json args = calls("main_set_rgba_clipboard")[0].args;
    EXPECT_EQ(args[0], 40);
    EXPECT_EQ(args[1], 20);
    EXPECT_NE(findText(ui.translated(QStringLiteral("Copied"))), nullptr);

    // A reply with text means the write failed. The editor shows it after "Exception: " and stays
    // open, so Close is still there to press.
    core::control::setReply("main_save_png_file", core::control::Reply::ofValue("cannot write"));
    editor()->save();
    ASSERT_TRUE(settle([&] { return !editor()->busy() && editor()->errorText().has_value(); }));
    EXPECT_EQ(editor()->errorText(), QStringLiteral("Exception: cannot write"));

    button(ui.translated(QStringLiteral("Close")))->click();
    settle();
    EXPECT_TRUE(dialogs().tags().isEmpty());
}

TEST_F(ScreenshotCaptureTest, TheSimulatedPeersScreenshotOpensInTheEditor) {
    run(hub->ffiBind().sessionTakeScreenshot(bundle->sessionId(), 0));
    ASSERT_TRUE(settle([&] { return editor() && !editor()->image().isNull(); }));
    EXPECT_EQ(editor()->image().size(), QSize(480, 270));
    grabWindow(QStringLiteral("screenshot-editor"));
}

// Events the window's own dialogs answer: a peer with several Windows user sessions
// offers the picker, whose choice goes to the core; an empty toast shows the loading
// indicator in the toast's place, a text toast its text.
TEST_F(SessionWindowDialogsTest, SessionEventsReachTheWindowsPickerAndToasts) {
    // The list of sessions is itself JSON text inside the event, so it is serialized twice on its
    // way.
    const json sessions = json::array({json{{"sid", "1"}, {"name", "Console"}}, json{{"sid", "7"}, {"name", "RDP"}}});
    deliver({{"name", "set_multiple_windows_session"}, {"windows_sessions", sessions.dump()}});
    auto *choice = find<QComboBox>(QStringLiteral("sessions"));
    ASSERT_NE(choice, nullptr) << "without the picker the connection cannot go on";
    // Row 1 is the second session, whose sid "7" must be sent rather than the row number.
    choice->setCurrentIndex(1);
    find<QAbstractButton>(QStringLiteral("connect"))->click();
    ASSERT_TRUE(settle([&] { return !calls("session_send_selected_session_id").empty(); }));
    EXPECT_EQ(calls("session_send_selected_session_id").back().args, json::array({bid(), "7"}));

    struct Case {
        const char *text;
        const char *shown;  // the toast's object name
    };
    // The empty text comes first and the real one second; each round ends with its toast gone.
    for (const Case &c : {Case{"", "loadingToast"}, Case{"hi", "toast"}}) {
        SCOPED_TRACE(c.shown);
        // Emitted directly, since a toast is awaited by its object name and not by a dialog tag.
        core::control::emitSession(bid(), json::array({0, json{{"name", "toast"}, {"text", c.text}}.dump()}));
        ASSERT_TRUE(settle([&] { return find(QString::fromLatin1(c.shown)) != nullptr; }));
        settle();
        // The first character is zero for the empty text, so each round looks for the other kind
        // of toast.
        EXPECT_EQ(window->findChildren<QWidget *>(QString::fromLatin1(c.text[0] ? "loadingToast" : "toast")).size(), 0)
            << "one toast at a time";
        timers.advance(2000);  // the default duration
        settle();
        EXPECT_EQ(find(QString::fromLatin1(c.shown)), nullptr);
    }
}
