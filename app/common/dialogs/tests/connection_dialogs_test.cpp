// The connection prompts over the core stand-in: what each sends, and when.
#include "app/common/dialogs/connection_dialogs.h"
#include "app/common/dialogs/tests/dialogs_fixture.h"

#include <QComboBox>

namespace {

using core::control::Reply;
using nlohmann::json;

class ConnectionDialogs : public DialogsFixture {};

// The mask tells the user that a password is stored; it is not a password. The login therefore
// carries an empty string in its place.
TEST_F(ConnectionDialogs, StoredPasswordIsMaskedAndSentEmptyUntilRememberIsUnchecked) {
    core::control::setReply("session_get_remember", Reply::ofValue(nullptr));
    core::control::setReply("main_peer_has_password", Reply::ofValue(true));
    run(enterPasswordDialog(dialogWindow, session.id, manager, session.peer));

    // lineIn() finds the named widget first and then the line edit inside it, so "password" names
    // the wrapper and not the edit itself.
    QLineEdit *field = lineIn(QStringLiteral("password"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), kPreparedPasswordMask);
    EXPECT_FALSE(field->isEnabled());
    auto *remember = find<QCheckBox>(QStringLiteral("rememberPassword"));
    ASSERT_NE(remember, nullptr);
    EXPECT_TRUE(remember->isChecked());
    grabWindow(QStringLiteral("password-prompt"));

    button(ui.translated(QStringLiteral("OK")))->click();
    ASSERT_TRUE(settle([&] { return !calls("session_login").empty(); }));
    // The arguments are the session id, the OS user, the OS password, the connection password and
    // the remember flag. The mask text must not turn up as the fourth.
    EXPECT_EQ(calls("session_login").back().args, json::array({sid(), "", "", "", true}));
    settle();
    EXPECT_EQ(manager.tags().size(), 1);  // the loading box took its place
    EXPECT_EQ(find(QStringLiteral("connectDialog")), nullptr);

    // Unchecking gives up the stored password; checking again does not bring it back.
    run(enterPasswordDialog(dialogWindow, session.id, manager, session.peer));
    find<QCheckBox>(QStringLiteral("rememberPassword"))->click();
    settle();
    // The field is looked up again after each click, because the dialog may have replaced its view
    // and an older pointer could then dangle.
    field = lineIn(QStringLiteral("password"));
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(field->isEnabled());
    find<QCheckBox>(QStringLiteral("rememberPassword"))->click();
    settle();
    field = lineIn(QStringLiteral("password"));
    EXPECT_TRUE(field->isEnabled());
    EXPECT_TRUE(field->text().isEmpty());
    // The spaces around the password are cut before sending: " secret " goes out as "secret".
    field->setText(QStringLiteral(" secret "));
    press(field, Qt::Key_Return);
    // The journal still holds the masked login from the first half, so the typed one is the second
    // entry.
    ASSERT_TRUE(settle([&] { return calls("session_login").size() == 2; }));
    EXPECT_EQ(calls("session_login").back().args, json::array({sid(), "", "", "secret", true}));
}

TEST_F(ConnectionDialogs, CancelClosesTheConnection) {
    run(enterPasswordDialog(dialogWindow, session.id, manager, std::nullopt));
    ASSERT_NE(lineIn(QStringLiteral("password")), nullptr);
    EXPECT_TRUE(lineIn(QStringLiteral("password"))->isEnabled());
    press(lineIn(QStringLiteral("password")), Qt::Key_Escape);
    // The fixture writes "<selected>" when closeConnection gets no id, so Escape asked to close
    // the current tab and not a named one.
    EXPECT_EQ(closedTabs, QStringList{QStringLiteral("<selected>")});
    EXPECT_TRUE(manager.tags().isEmpty());
    EXPECT_TRUE(calls("session_login").empty());
}

// Both rounds send the same login. They differ in the checkbox offered and in how many peer
// options are written.
TEST_F(ConnectionDialogs, OsLoginNeedsAUserNameAndRemembersTheAccountOnlyWhereOffered) {
    struct Case {
        const char *why;
        bool canRemember;
        std::size_t peerOptionWrites;
    };
    const Case cases[] = {
        {"session login remembers the account", true, 2},
        {"terminal-admin login offers no remembering and writes nothing", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // The journal has to be empty at the start of each round, or the login of the first round
        // would satisfy the checks of the second. Replies are set after the reset so that it
        // cannot drop them.
        core::control::reset();
        core::control::setReply("session_get_remember", Reply::ofValue(true));
        run(enterUserLoginDialog(dialogWindow, session.id, manager, QStringLiteral("login_linux_tip"), c.canRemember));
        EXPECT_EQ(find(QStringLiteral("rememberAccount")) != nullptr, c.canRemember);

        QLineEdit *user = lineIn(QStringLiteral("osUsername"));
        ASSERT_NE(user, nullptr);
        // A name made of spaces counts as empty once trimmed, so Enter shows the error instead of
        // logging in.
        user->setText(QStringLiteral("   "));
        press(user, Qt::Key_Return);
        ASSERT_NE(find(QStringLiteral("userNameError")), nullptr);  // nothing sent, dialog stays
        EXPECT_TRUE(calls("session_login").empty());
        lineIn(QStringLiteral("osUsername"))->setText(QStringLiteral(" root "));
        settle();
        EXPECT_EQ(find(QStringLiteral("userNameError")), nullptr);  // typing cleared it

        lineIn(QStringLiteral("osPassword"))->setText(QStringLiteral("pw"));
        button(ui.translated(QStringLiteral("OK")))->click();
        ASSERT_TRUE(settle([&] { return !calls("session_login").empty(); }));
        // The name arrives trimmed. The connection password stays empty and the remember flag is
        // false, although session_get_remember answered true.
        EXPECT_EQ(calls("session_login").back().args, json::array({sid(), "root", "pw", "", false}));
        EXPECT_EQ(calls("session_peer_option").size(), c.peerOptionWrites);
        // Whatever the login left open is closed before the next round, since find() searches the
        // whole window by name and could return a widget of the earlier dialog.
        manager.dismissAll();
        settle();
    }
}

TEST_F(ConnectionDialogs, SecondFactorOkOnlyAtSixDigitsWhileEnterSendsWhatWasTyped) {
    core::control::setReply("session_get_enable_trusted_devices", Reply::ofValue(true));
    run(enter2FaDialog(dialogWindow, session.id, manager));
    QLineEdit *code = lineIn(QStringLiteral("code"));
    ASSERT_NE(code, nullptr);
    ASSERT_NE(find(QStringLiteral("trust")), nullptr);
    struct Case {
        const char *text;
        bool ready;
    };
    // The length alone is not enough: "12a456" has six characters, but the letter keeps OK
    // disabled.
    const Case cases[] = {{"12345", false}, {"123456", true}, {"1234567", false}, {"12a456", false}, {"", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        code->setText(QString::fromLatin1(c.text));
        EXPECT_EQ(find(QStringLiteral("ok"))->isEnabled(), c.ready);
    }
    code->setText(QStringLiteral("123456"));
    grabWindow(QStringLiteral("second-factor-prompt"));
    // Five digits leave OK disabled, yet Enter takes another path and sends them as they are. The
    // true in the arguments is the trust box clicked here.
    code->setText(QStringLiteral("12345"));
    find<QCheckBox>(QStringLiteral("trust"))->click();
    press(code, Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return !calls("session_send2fa").empty(); }));
    EXPECT_EQ(calls("session_send2fa").back().args, json::array({sid(), "12345", true}));
}

TEST_F(ConnectionDialogs, ElevationPromptJoinsTextsByTypeAndStaysAwayWhileElevationIsAsked) {
    showOnBlockDialog(session, QStringLiteral("on-uac"), QStringLiteral("Prompt"), QStringLiteral("UAC"));
    settle();
    const QString id = session.id.toString(QUuid::WithoutBraces);
    EXPECT_TRUE(manager.existing(id + QStringLiteral("-on-uac")));
    // The separator depends on the type: one line break after the text for "on-uac", and two for
    // "on-foreground-elevated" below.
    EXPECT_NE(findText(QStringLiteral("UAC\n") + ui.translated(QStringLiteral("request_elevation_tip"))), nullptr);
    showOnBlockDialog(session, QStringLiteral("on-foreground-elevated"), QStringLiteral("Prompt"), QStringLiteral("FG"));
    settle();
    EXPECT_NE(findText(QStringLiteral("FG\n\n") + ui.translated(QStringLiteral("request_elevation_tip"))), nullptr);
    button(ui.translated(QStringLiteral("Request Elevation")))->click();
    settle();
    EXPECT_EQ(session.elevationRequests, 1);

    // An empty widget under the elevation dialog's tag is enough, because the prompt looks at the
    // tag and not at the content. While that tag is open, "on-uac" must not open its own dialog.
    manager.show([](auto, auto, QWidget *) { return new QWidget; }, {.tag = id + QStringLiteral("-request-elevation")});
    showOnBlockDialog(session, QStringLiteral("on-uac"), QStringLiteral("Prompt"), QStringLiteral("UAC"));
    EXPECT_FALSE(manager.existing(id + QStringLiteral("-on-uac")));
}

TEST_F(ConnectionDialogs, WindowsSessionChoiceSendsTheSelectedSession) {
    // A session list that cannot be parsed opens no dialog at all, so there is no empty choice to
    // confirm.
    showWindowsSessionsDialog(dialogWindow, QStringLiteral("t"), QStringLiteral("x"), manager, session.id,
                              QStringLiteral("not json"));
    EXPECT_TRUE(manager.tags().isEmpty());

    showWindowsSessionsDialog(dialogWindow, QStringLiteral("t"), QStringLiteral("x"), manager, session.id,
                              QStringLiteral(R"([{"sid":"1","name":"Console"},{"sid":"7","name":"RDP"}])"));
    auto *choice = find<QComboBox>(QStringLiteral("sessions"));
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->currentText(), QStringLiteral("Console"));
    // Index 1 is the entry named "RDP" with sid "7". The sid is what gets sent, neither the index
    // nor the shown name.
    choice->setCurrentIndex(1);
    find<QAbstractButton>(QStringLiteral("connect"))->click();
    ASSERT_TRUE(settle([&] { return !calls("session_send_selected_session_id").empty(); }));
    EXPECT_EQ(calls("session_send_selected_session_id").back().args, json::array({sid(), "7"}));
    EXPECT_TRUE(manager.tags().isEmpty());
}

TEST_F(ConnectionDialogs, WaitingForAcceptCancelsTheTabAndRetryAsksThePasswordAgain) {
    showWaitAcceptDialog(dialogWindow, QStringLiteral("wait-remote-accept-nook"), QStringLiteral("t"), QStringLiteral("x"),
                         manager);
    button(ui.translated(QStringLiteral("Cancel")))->click();
    settle();
    EXPECT_EQ(closedTabs.size(), 1);

    wrongPasswordDialog(dialogWindow, session.id, manager, QStringLiteral("re-input-password"), QStringLiteral("t"),
                        QStringLiteral("x"), std::nullopt);
    button(ui.translated(QStringLiteral("Retry")))->click();
    ASSERT_TRUE(settle([&] { return lineIn(QStringLiteral("password")) != nullptr; }));
    // A single tag shows that the password prompt replaced the error box and was not stacked on
    // top of it.
    EXPECT_EQ(manager.tags().size(), 1);
}

}  // namespace
