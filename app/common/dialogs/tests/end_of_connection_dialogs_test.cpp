// The end-of-connection note: when it is asked, where the audit note goes, and the
// recording note's rules.
#include "app/common/dialogs/end_of_connection_dialogs.h"
#include "app/common/dialogs/tests/dialogs_fixture.h"
#include "app/test_support/test_https_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>

namespace {

using core::control::Reply;
using nlohmann::json;

class EndOfConnection : public DialogsFixture {
protected:
    // Meets all the conditions for the audit note at once: the option is on, a token and an audit
    // server exist, the connection has a guid, no note was written yet and the close ends the
    // session. Tests call this first and then change one reply to see its effect.
    void auditDue(const QString &apiServer) {
        run(shellCore->mainSetLocalOption(kAllowAskForNote, QStringLiteral("Y")));
        run(shellCore->mainSetLocalOption(QStringLiteral("access_token"), QStringLiteral("tok-1")));
        core::control::setReply("session_get_audit_server_sync", Reply::ofValue("https://audit"));
        core::control::setReply("session_get_audit_guid", Reply::ofValue("G-7"));
        core::control::setReply("session_get_last_audit_note", Reply::ofValue(""));
        core::control::setReply("will_session_close_close_session", Reply::ofValue(true));
        core::control::setReply("main_get_api_server", Reply::ofValue(apiServer.toStdString()));
    }
    // Opens the close-mode dialog; its answer arrives in `out`.
    void startClose(std::optional<bool> &out) {
        // The lambda is a coroutine without captures on purpose. Its closure is a temporary that
        // is gone after this statement, while parameters live in the coroutine's frame. The
        // references still need their targets: `out` must outlive the dialog, so callers keep it
        // in the test body.
        [](SessionDialogWindow &w, DialogSession &s, std::optional<bool> &answer) -> QCoro::Task<> {
            answer = co_await showConnEndAuditDialogCloseCanceled(w, s);
        }(dialogWindow, session, out);
    }
    // Opens the close-mode dialog, types the note and presses OK; answers the dialog's answer.
    bool closeWithNote(const QString &note, int waitMs = 0) {
        std::optional<bool> answer;
        auto waiting = [](EndOfConnection &self, std::optional<bool> &out) -> QCoro::Task<> {
            out = co_await showConnEndAuditDialogCloseCanceled(self.dialogWindow, self.session);
        }(*this, answer);
        EXPECT_TRUE(settle([&] { return find(QStringLiteral("note")) != nullptr; }));
        if (auto *field = find<QPlainTextEdit>(QStringLiteral("note"))) field->setPlainText(note);
        if (auto *ok = find<QAbstractButton>(QStringLiteral("submit"))) ok->click();
        settle();
        // The clock is moved by hand, so a six second limit costs no real time. It moves after OK
        // and a settle(), when the request has had its chance to start its timer; moved earlier,
        // the limit would still lie ahead.
        if (waitMs > 0) timers.advance(waitMs);
        EXPECT_TRUE(settle([&] { return answer.has_value(); }));
        // True means that the close was cancelled. Falling back to it makes a dialog that never
        // answered fail the callers' EXPECT_FALSE.
        return answer.value_or(true);
    }
};

TEST_F(EndOfConnection, AuditNoteGoesOverHttpsWithTheTokenEvenWhenTheAddressSaysHttp) {
    TestHttpsServer server;
    ASSERT_TRUE(server.listen());
    QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
    // This replaces the list of authorities with the test server's own certificate, so the
    // handshake can succeed with verification left on. It must be set before the note is sent.
    trust.setCaCertificates({server.certificate()});
    http->setSslConfiguration(trust);
    // The address says http, but the server speaks TLS. A request that arrives at all shows that
    // the scheme was changed and the port kept.
    auditDue(QStringLiteral("http://127.0.0.1:%1").arg(server.port()));

    // False means that the tab may close. The spaces around the note are gone in the body checked
    // below.
    EXPECT_FALSE(closeWithNote(QStringLiteral("  fixed the printer  ")));
    ASSERT_EQ(server.requests.size(), 1);
    const ReceivedRequest &request = server.requests.first();
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.path, "/api/audit");
    EXPECT_EQ(request.headers.value("authorization"), "Bearer tok-1");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body, (QJsonObject{{QStringLiteral("guid"), QStringLiteral("G-7")},
                                 {QStringLiteral("note"), QStringLiteral("fixed the printer")}}));
}

TEST_F(EndOfConnection, APlainHttpServerNeverSeesTheTokenAndTheCloseGoesAhead) {
    TestPlainServer server;
    ASSERT_TRUE(server.listen());
    auditDue(QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
    // The server never answers the TLS greeting: the close waits six seconds at most.
    EXPECT_FALSE(closeWithNote(QStringLiteral("note"), 6000));
    // Gives bytes still on their way time to arrive, so that the checks for absence below look at
    // everything the server got.
    settle();
    EXPECT_TRUE(server.requests.isEmpty());
    // The raw bytes are searched as well as the parsed requests, because a token could reach the
    // server in a fragment that never became a whole request.
    EXPECT_FALSE(server.received.contains("tok-1"));
    EXPECT_FALSE(server.received.contains("PUT"));
}

TEST_F(EndOfConnection, ARequestInFlightWhenTheNetworkGoesEndsWithAnError) {
    TestPlainServer server;
    ASSERT_TRUE(server.listen());
    std::optional<std::expected<HttpResponse, QString>> answer;
    // The address is taken by value so that the temporary string lives on in the coroutine's frame
    // while put() is suspended. `answer` is a reference to the test's local and is filled when the
    // coroutine resumes.
    [](AccountHttp &client, QString address, std::optional<std::expected<HttpResponse, QString>> &out) -> QCoro::Task<> {
        out = co_await client.put(std::move(address), QStringLiteral("/api/audit"), "{}", {});
    }(*http, QStringLiteral("https://127.0.0.1:%1").arg(server.port()), answer);
    // The server has the TLS greeting and never answers it.
    ASSERT_TRUE(settle([&] { return !server.received.isEmpty(); }));
    EXPECT_FALSE(answer.has_value());
    // The window's pointer is cleared before the object goes, in the same order as in the
    // fixture's destructor, so nothing can reach a destroyed client through it.
    dialogWindow.http = nullptr;
    http.reset();
    EXPECT_TRUE(settle([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer.has_value());
    // Two layers are checked: the optional says that the waiting coroutine resumed, and the
    // expected inside it holds an error and not a response.
    EXPECT_FALSE(answer->has_value());
}

TEST_F(EndOfConnection, WhenANoteIsAsked) {
    EXPECT_FALSE(shouldShowEndOfConnectionNote(dialogWindow, nullptr, true));
    EXPECT_FALSE(shouldShowEndOfConnectionNote(dialogWindow, &session, true));  // "allow-ask-for-note" off by default
    auditDue(QStringLiteral("https://api"));
    EXPECT_TRUE(allowAskForNoteAtEndOfConnection(dialogWindow, &session, true));
    core::control::setReply("will_session_close_close_session", Reply::ofValue(false));
    // The last argument says whether a tab is being closed. With true, the core's answer that the
    // session stays suppresses the question; with false, that same answer has no effect, as the
    // next line shows.
    EXPECT_FALSE(allowAskForNoteAtEndOfConnection(dialogWindow, &session, true));  // the tab closes, the session stays
    EXPECT_TRUE(allowAskForNoteAtEndOfConnection(dialogWindow, &session, false));
    core::control::setReply("session_get_last_audit_note", Reply::ofValue("done"));
    EXPECT_FALSE(allowAskForNoteAtEndOfConnection(dialogWindow, &session, false));  // never asked twice

    session.notePending = true;  // "recording-note-on-end" is on while empty
    EXPECT_TRUE(allowAskForRecordingNoteAtEndOfConnection(dialogWindow, &session));
    // The two options have opposite defaults: this one has to be switched off with "N", while the
    // audit note has to be switched on with "Y".
    run(shellCore->mainSetLocalOption(kRecordingNoteOnEnd, QStringLiteral("N")));
    EXPECT_FALSE(allowAskForRecordingNoteAtEndOfConnection(dialogWindow, &session));
}

TEST_F(EndOfConnection, RecordingNoteNeedsAKoreanTitle) {
    struct Case {
        const char *title;
        bool accepted;
    };
    // One Hangul syllable among Latin letters is enough, and a single consonant such as "ㄱ" counts
    // too.
    const Case cases[] = {{"", false}, {"Meeting", false}, {"Meeting 회 notes", true}, {"ㄱ", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(hasHangulLetter(QString::fromUtf8(c.title)), c.accepted);
    }

    // auditDue() is not called here, so the pending recording is the sole reason for the dialog.
    session.notePending = true;
    core::control::setReply("session_get_is_recording", Reply::ofValue(true));
    core::control::setReply("session_save_recording_note", Reply::ofValue(""));
    std::optional<bool> answer;
    startClose(answer);
    ASSERT_TRUE(settle([&] { return find(QStringLiteral("videoTitle")) != nullptr; }));
    EXPECT_EQ(calls("session_record_screen").back().args, json::array({sid(), false}));  // stopped while open
    // `entered` starts without a value, so false proves that enterOrLeave(false) was really
    // called.
    EXPECT_EQ(session.entered, false);
    find<QLineEdit>(QStringLiteral("videoTitle"))->setText(QStringLiteral("Latin only"));
    find<QAbstractButton>(QStringLiteral("submit"))->click();
    ASSERT_TRUE(settle([&] { return find(QStringLiteral("error")) != nullptr; }));
    // The refused title leaves the dialog open and sends nothing, so the same dialog can be
    // corrected and submitted.
    EXPECT_TRUE(calls("session_save_recording_note").empty());

    find<QLineEdit>(QStringLiteral("videoTitle"))->setText(QStringLiteral("점검 video"));
    find<QAbstractButton>(QStringLiteral("submit"))->click();
    ASSERT_TRUE(settle([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
    EXPECT_EQ(calls("session_save_recording_note").back().args, json::array({sid(), "점검 video", ""}));
    EXPECT_FALSE(session.notePending);
}

TEST_F(EndOfConnection, CancelAfterRecordingRestartsItAndKeepsTheTab) {
    session.notePending = true;
    core::control::setReply("session_get_is_recording", Reply::ofValue(true));
    std::optional<bool> answer;
    startClose(answer);
    ASSERT_TRUE(settle([&] { return find(QStringLiteral("cancel")) != nullptr; }));
    // Enter inside the note adds a line and submits nothing.
    auto *note = find<QPlainTextEdit>(QStringLiteral("note"));
    note->setFocus();
    QTest::keyClicks(note, QStringLiteral("a"));
    press(note, Qt::Key_Return);
    EXPECT_EQ(note->toPlainText(), QStringLiteral("a\n"));
    EXPECT_FALSE(answer.has_value());
    find<QAbstractButton>(QStringLiteral("cancel"))->click();
    ASSERT_TRUE(settle([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
    // The recording that was stopped on opening is started again. The note stays pending, so the
    // next close asks for it again.
    EXPECT_EQ(calls("session_record_screen").back().args, json::array({sid(), true}));
    EXPECT_TRUE(session.notePending);
}

TEST_F(EndOfConnection, RestartAsksFirstAndShowsThePeerWithoutAnIdAsEmpty) {
    // Started without run(), so that the test can read the question and press OK while the task is
    // still open.
    auto asking = showRestartRemoteDevice(dialogWindow, session.info, QString(), session.id, manager);
    settle();
    // The text is built as user@host(id), so an empty id leaves the parentheses empty:
    // "alice@mac-mini() ?".
    EXPECT_NE(findText(ui.translated(QStringLiteral("Are you sure you want to restart")) + QStringLiteral(" \nalice@mac-mini() ?")), nullptr);
    EXPECT_TRUE(calls("session_restart_remote_device").empty());
    button(ui.translated(QStringLiteral("OK")))->click();
    ASSERT_TRUE(settle([&] { return !calls("session_restart_remote_device").empty(); }));
    EXPECT_EQ(calls("session_restart_remote_device").back().args, json::array({sid()}));
}

}  // namespace
