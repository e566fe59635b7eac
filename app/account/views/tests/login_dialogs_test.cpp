// The login dialogs as a user meets them, against the local account server and the core
// stand-in's sign-in option flow.
#include "app/test_support/account_fixture.h"
#include "app/test_support/log_capture.h"
#include "app/common/views/code_fields.h"
#include "app/account/views/login_dialogs.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QTest>

#include "app/common/formatting.h"

#include <gtest/gtest.h>

namespace {

using account_server::ScriptedAnswer;
using core::control::Reply;

// Runs the dialogs on the fixture's window and finds their parts by object name. A test usually
// calls open(), works the widgets, and waits for `result`, which the dialog's coroutine fills when
// the dialog closes.
class LoginDialogs : public AccountFixture {
protected:
    LoginDialogs() { model = makeModel(true); }
    ~LoginDialogs() override {
        // A chain still waiting on a dialog (or on the dialog's posted answer) resumes and
        // lets go of its state while the model and the window are there.
        manager.dismissAll();
        // The coroutine started by open() writes through a reference to `result`, so it has to end
        // before the members are destroyed. Dismissing alone is not enough when the answer is
        // posted: the event has to run here.
        drainPosted();
    }

    // openUrl only records the address, so no browser starts. Its true tells the dialog that the
    // page opened.
    LoginContext context() {
        return LoginContext{model.get(), &manager, [this](const QUrl &url) {
                                openedLinks.append(url.toString());
                                return true;
                            }};
    }
    void open() {
        // The lambda captures nothing: its closure is gone at the end of this statement, while the
        // coroutine frame keeps its own copy of ctx and the reference to the member. The returned
        // task is dropped and the coroutine runs on by itself, so the test learns of its end
        // through `result`.
        [](LoginContext ctx, std::optional<std::optional<bool>> &out) -> QCoro::Task<> {
            out = co_await loginDialog(ctx);
        }(context(), result);
        ASSERT_TRUE(settle([&] { return find(QStringLiteral("loginDialog")) != nullptr; }));
    }
    template <class W = QWidget>
    W *find(const QString &name) const {
        // Hidden widgets of the same name are passed over, so null means "not on screen" as well
        // as "not there". isVisibleTo asks relative to the window, which need not be shown itself.
        for (W *w : window->findChildren<W *>(name))
            if (w->isVisibleTo(window.get())) return w;
        return nullptr;
    }
    // The name belongs to a widget around the edit, not to the edit itself, hence the second
    // search among its children.
    QLineEdit *line(const QString &name) const {
        QWidget *w = find(name);
        return w ? w->findChild<QLineEdit *>() : nullptr;
    }
    // Adds to the text already in the field, key by key. The field must be on screen, since line()
    // gives null otherwise.
    void type(const QString &name, const QString &text) { QTest::keyClicks(line(name), text); }
    void grab(const QString &name) {
        // Lets pending layout and paint events run before the picture is taken. The picture is not
        // compared with anything; the check fails only when it cannot be saved.
        QTest::qWait(1);
        QDir().mkpath(QStringLiteral(QT_TESTCASE_BUILDDIR "/screenshots"));
        EXPECT_TRUE(window->grab().save(QStringLiteral(QT_TESTCASE_BUILDDIR "/screenshots/") + name + QStringLiteral(".png")));
    }
    // Gives an empty text both for a hidden label and for a label without text. A match with a
    // message therefore also proves that the label is visible.
    QString errorUnder(const QString &field) const {
        auto *label = find<QLabel>(field);
        return label ? label->text() : QString();
    }

    std::unique_ptr<UserModel> model;
    OverlayDialogManager manager{ui};
    // The outer optional says whether the dialog has closed, the inner one is loginDialog's
    // answer. A `result` that holds none is thus a finished dialog that handed over to the second
    // factor, not one still open.
    std::optional<std::optional<bool>> result;
};

TEST_F(LoginDialogs, LoginPressedTwiceSendsOneLoginAndLogsIn) {
    open();
    ASSERT_TRUE(settle([&] { return find(QStringLiteral("option-github")) != nullptr; }));
    grab(QStringLiteral("login-dialog"));
    type(QStringLiteral("username"), QStringLiteral("demo"));
    type(QStringLiteral("password"), QStringLiteral("pw-demo-7731"));
    // With hold the server keeps its answer back until release(), so the second click surely falls
    // while the first login is still under way.
    server->script({.method = "POST",
                    .path = "/api/login",
                    .body = {{"type", "access_token"}, {"access_token", "at-held-1"}, {"user", {{"name", "demo"}}}},
                    .hold = true});
    auto *login = find<QAbstractButton>(QStringLiteral("loginButton"));
    login->click();
    login->click();
    ASSERT_TRUE(settle([&] { return server->held("/api/login") == 1; }));
    server->release("/api/login");
    ASSERT_TRUE(settle([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::optional<bool>(true));
    // Counted only after the dialog has closed, so a second login sent while the first was held
    // would show up here.
    EXPECT_EQ(server->count("POST", "/api/login"), 1);
}

TEST_F(LoginDialogs, PasswordLoginClosesWithTrueAndFailuresShowUnderThePassword) {
    open();
    find<QAbstractButton>(QStringLiteral("loginButton"))->click();
    // Checked without a wait: the missing name is reported within the click itself.
    EXPECT_EQ(errorUnder(QStringLiteral("usernameError")), ui.translated(QStringLiteral("Username missed")));
    type(QStringLiteral("username"), QStringLiteral("demo"));
    // Typing takes the message away. Both an emptied label and a hidden one are accepted.
    EXPECT_TRUE(errorUnder(QStringLiteral("usernameError")).isEmpty() || !find(QStringLiteral("usernameError")));
    find<QAbstractButton>(QStringLiteral("loginButton"))->click();
    EXPECT_EQ(errorUnder(QStringLiteral("passwordError")), ui.translated(QStringLiteral("Password missed")));
    type(QStringLiteral("password"), QStringLiteral("wrong"));
    find<QAbstractButton>(QStringLiteral("loginButton"))->click();
    // The refusal comes from the server, so unlike the two checks before it needs a wait. The
    // lockout widget appearing is the sign that the answer was handled.
    ASSERT_TRUE(settle([&] { return find(QStringLiteral("lockout")) != nullptr; }));
    EXPECT_EQ(errorUnder(QStringLiteral("passwordError")), ui.translated(QStringLiteral("Wrong username or password")));
    // Without clearing, the new password would be typed behind the old one, as
    // "wrongpw-demo-7731".
    line(QStringLiteral("password"))->clear();
    type(QStringLiteral("password"), QStringLiteral("pw-demo-7731"));
    // Return in the password field has to submit just as the button does.
    QTest::keyClick(line(QStringLiteral("password")), Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::optional<bool>(true));
    EXPECT_EQ(model->accountName.value(), QStringLiteral("demo"));
}

TEST_F(LoginDialogs, AnAuthenticatorCheckOpensTheSixDigitDialogAndSendsBothCodes) {
    open();
    type(QStringLiteral("username"), QStringLiteral("totp"));
    type(QStringLiteral("password"), QStringLiteral("pw-totp-9915"));
    find<QAbstractButton>(QStringLiteral("loginButton"))->click();
    ASSERT_TRUE(settle([&] { return find(QStringLiteral("verificationCodeDialog")) != nullptr; }));
    auto *field = find<Dialog2FaField>(QStringLiteral("code"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(find(QStringLiteral("email")), nullptr);  // no e-mail line for an authenticator
    QTest::keyClicks(field->field(), QStringLiteral("24ab68"));  // letters do not get in
    // Of "24ab68" the four digits stay, two short of a full code, so the verify button is still
    // disabled.
    EXPECT_EQ(field->text(), QStringLiteral("2468"));
    EXPECT_FALSE(find<QAbstractButton>(QStringLiteral("verify"))->isEnabled());
    grab(QStringLiteral("verification-code-dialog"));
    // The field now holds "246810". Nothing clicks the verify button: the full code alone has to
    // start the request.
    QTest::keyClicks(field->field(), QStringLiteral("10"));  // the sixth digit submits
    ASSERT_TRUE(settle([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::optional<bool>(false));  // a code login closes the login dialog with false
    EXPECT_EQ(model->accountName.value(), QStringLiteral("totp"));
    // The login dialog's other requests (the sign-in options) may reach the server in any order.
    std::vector<account_server::LoggedRequest> logins;
    for (const auto &request : server->requests())
        if (request.path == "/api/login") logins.push_back(request);
    // The first login carried the password and was answered with the demand for a code; the second
    // is the one sent from the code dialog, and it must hold both members.
    ASSERT_EQ(logins.size(), 2u);
    const auto &members = logins.back().bodyMembers;
    EXPECT_NE(std::ranges::find(members, "verificationCode"), members.end());
    EXPECT_NE(std::ranges::find(members, "tfaCode"), members.end());
}

TEST_F(LoginDialogs, SecondFactorFieldsRefuseLettersAndWarnAtTheSeventhDigit) {
    struct Case {
        const char *typed;
        const char *text;
        bool ready;
        const char *error;
    };
    // Letters are dropped, so "12a3" becomes "123", which is too short but no error yet. A seventh
    // digit is kept rather than cut off, which makes the field unready again and brings the
    // message.
    const Case cases[] = {
        {"12a3", "123", false, ""},
        {"123456", "123456", true, ""},
        {"1234567", "1234567", false, "2FA code must be 6 digits."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        int readies = 0;
        Dialog2FaField field(ui, {}, {.readyCallback = [&] { ++readies; }}, window.get());
        field.show();
        QTest::keyClicks(field.field(), QString::fromLatin1(c.typed));
        EXPECT_EQ(field.text(), QString::fromLatin1(c.text));
        EXPECT_EQ(field.isReady(), c.ready);
        // The number of callbacks is fixed only for the row that ends ready. "1234567" passes
        // through six digits while it is typed, so its callback may have run by then.
        EXPECT_EQ(readies, c.ready ? 1 : readies);
        EXPECT_EQ(field.shownError(), *c.error ? ui.translated(QString::fromLatin1(c.error)) : QString());
    }
    DialogEmailCodeField mail(ui, {}, window.get());
    mail.show();
    // An e-mail code may hold letters, so all seven characters count, one more than allowed.
    QTest::keyClicks(mail.field(), QStringLiteral("ab12cd3"));
    EXPECT_EQ(mail.shownError(), ui.translated(QStringLiteral("Email verification code must be 6 characters.")));
}

TEST_F(LoginDialogs, ARequiredSecondFactorHandsOverToItsOwnDialog) {
    open();
    type(QStringLiteral("username"), QStringLiteral("guard"));
    type(QStringLiteral("password"), QStringLiteral("pw-guard-3342"));
    find<QAbstractButton>(QStringLiteral("loginButton"))->click();
    ASSERT_TRUE(settle([&] { return result.has_value(); }));
    // `result` has a value here, but the value is none. The login itself is not finished at this
    // point.
    EXPECT_EQ(*result, std::nullopt);  // closed for the second-factor dialog
    ASSERT_TRUE(settle([&] { return find(QStringLiteral("secondFactorDialog")) != nullptr; }));
    EXPECT_EQ(find<QLabel>(QStringLiteral("ways"))->text(), QStringLiteral("이메일: guard@example.test"));
    grab(QStringLiteral("second-factor-dialog"));
    QTest::keyClicks(find<Dialog2FaField>(QStringLiteral("code"))->field(), QStringLiteral("135790"));
    // `result` was filled when the login dialog closed and cannot tell how the second dialog
    // ended, so the wait is on the model.
    ASSERT_TRUE(settle([&] { return model->isLogin(); }));
    EXPECT_EQ(model->accountName.value(), QStringLiteral("guard"));
}

TEST_F(LoginDialogs, ASignInOptionPollsTheCoreOpensItsPageOnceAndLogsIn) {
    open();
    ASSERT_TRUE(settle([&] { return find(QStringLiteral("option-github")) != nullptr; }));
    find<QAbstractButton>(QStringLiteral("option-github"))->click();
    // While an option is running, the password login is locked and the option shows its own cancel
    // button.
    EXPECT_FALSE(find<QAbstractButton>(QStringLiteral("loginButton"))->isEnabled());
    ASSERT_NE(find(QStringLiteral("optionCancel-github")), nullptr);
    ASSERT_TRUE(settleAdvancing([&] { return result.has_value(); }, 1000));
    EXPECT_EQ(*result, std::optional<bool>(true));
    ASSERT_TRUE(settle([&] { return model->isLogin(); }));
    EXPECT_EQ(model->accountName.value(), QStringLiteral("octo"));
    // The core is asked for the result repeatedly, yet the page may be opened only once.
    EXPECT_EQ(openedLinks.size(), 1);
    EXPECT_TRUE(openedLinks.value(0).contains(QStringLiteral("/oidc/authorize?code=")));
    // The core stored the tokens itself; the model wrote no token of its own.
    EXPECT_FALSE(localOption(QStringLiteral("access_token")).isEmpty());
    EXPECT_TRUE(localOption(QStringLiteral("access_token_expires_at")).isEmpty());
}

TEST_F(LoginDialogs, ASignInOptionOpensOnlyAWebAddressAndTakesItsColourFromItsName) {
    struct Case {
        const char *url;
        bool opened;
    };
    const Case cases[] = {
        {"https://sign-in.example.test/authorize", true},
        {"http://sign-in.example.test/authorize", true},
        {"file:///etc/passwd", false},        // a local file is no sign-in page
        {"javascript:alert(1)", false},       // nor a script
        {"harbinet://connect/123456789", false},  // nor App's own links
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        openedLinks.clear();
        // The reply stays at "Waiting", so the sign-in never ends by itself and the polling goes
        // on until the dialog is closed.
        core::control::setReply("main_account_auth_result",
                                Reply::ofValue(nlohmann::json{{"state_msg", "Waiting account auth"}, {"failed_msg", ""}, {"url", c.url}}.dump()));
        open();
        ASSERT_TRUE(settle([&] { return find(QStringLiteral("option-github")) != nullptr; }));
        auto *option = find<QAbstractButton>(QStringLiteral("option-github"));
        // The expected colour is computed from the option's name and looked for as #AARRGGBB text
        // in the style sheet.
        EXPECT_TRUE(option->styleSheet().contains(QColor::fromRgba(str2color(QStringLiteral("github"), 0xfe)).name(QColor::HexArgb)))
            << option->styleSheet().toStdString();
        // The record of calls runs on over the cases, so the polls are counted from here.
        const std::size_t polls = calls("main_account_auth_result").size();
        option->click();
        // After two more polls the address has come in more than once: a refused one had its
        // chance to be opened, and an accepted one its chance to be opened twice.
        ASSERT_TRUE(settleAdvancing([&] { return calls("main_account_auth_result").size() >= polls + 2; }, 1000));
        EXPECT_EQ(openedLinks.size(), c.opened ? 1 : 0);
        QTest::keyClick(line(QStringLiteral("username")), Qt::Key_Escape);
        ASSERT_TRUE(settle([&] { return result.has_value(); }));
        // Without the reset the next case would start with an answer already there, and its last
        // wait would end before the dialog closed.
        result.reset();
    }
}

TEST_F(LoginDialogs, ClosingTheDialogStopsThePollingWithoutCancellingTheCore) {
    core::control::setReply("main_account_auth_result",
                            Reply::ofValue(R"({"state_msg":"Waiting account auth","failed_msg":""})"));
    open();
    ASSERT_TRUE(settle([&] { return find(QStringLiteral("option-github")) != nullptr; }));
    find<QAbstractButton>(QStringLiteral("option-github"))->click();
    ASSERT_TRUE(settleAdvancing([&] { return calls("main_account_auth_result").size() >= 2; }, 1000));
    QTest::keyClick(line(QStringLiteral("username")), Qt::Key_Escape);
    ASSERT_TRUE(settle([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::optional<bool>(false));
    // Taken after the dialog has answered, so any later poll makes the count differ.
    const std::size_t polls = calls("main_account_auth_result").size();
    // Ten times the step used above, so a timer left running would fire.
    timers.advance(10'000);
    QTest::qWait(1);
    EXPECT_EQ(calls("main_account_auth_result").size(), polls);
    EXPECT_TRUE(calls("main_account_auth_cancel").empty());
}

TEST_F(LoginDialogs, AnUnreadableSignInReplyClosesTheDialogAndLogsNoBody) {
    // The access token is a number where text is expected, so reading the body fails although the
    // state reports a finished login.
    core::control::setReply("main_account_auth_result",
                            Reply::ofValue(R"({"state_msg":"Login account auth","failed_msg":"","auth_body":{"access_token":5,"refresh_token":"rt-secret-7712"}})"));
    // Has to exist before the dialog runs, or the lines logged on the way would be missed.
    LogCapture log;
    open();
    ASSERT_TRUE(settle([&] { return find(QStringLiteral("option-github")) != nullptr; }));
    find<QAbstractButton>(QStringLiteral("option-github"))->click();
    ASSERT_TRUE(settleAdvancing([&] { return result.has_value(); }, 1000));
    EXPECT_EQ(*result, std::optional<bool>(true)) << "the core stored the tokens: the sign-in is done";
    EXPECT_TRUE(log.hasLineStartingWith(QStringLiteral("Failed to parse oidc login body: ")));
    EXPECT_FALSE(log.has(QStringLiteral("rt-secret-7712"))) << "the body holds tokens: never in a log line";
}

TEST_F(LoginDialogs, LogoutConfirmationLogsOutAfterOk) {
    logIn(*model, QStringLiteral("demo"), QStringLiteral("pw-demo-7731"));
    logOutConfirmDialog(context());
    ASSERT_TRUE(settle([&] { return find(QStringLiteral("logoutDialog")) != nullptr; }));
    // The OK button is found by its translated text, and only a visible one is clicked.
    for (QAbstractButton *b : window->findChildren<QAbstractButton *>())
        if (b->text() == ui.translated(QStringLiteral("OK")) && b->isVisibleTo(window.get())) b->click();
    // The request runs on after the dialog has closed, so the wait is on the model's state and not
    // on the dialog.
    ASSERT_TRUE(settle([&] { return !model->isLogin(); }));
    EXPECT_EQ(server->count("POST", "/api/logout"), 1);
}

TEST(AccountPages, PasswordPageAddressAndOptionNames) {
    // Fully encoded, the text shows that the "?" and "=" inside the value of next are escaped and
    // cannot be taken for parts of the outer address.
    EXPECT_EQ(accountPasswordLoginUrl().toString(QUrl::FullyEncoded),
              QStringLiteral("https://account.harbinet.net?next=%2Faccount%3Ftab%3Dpassword"));
    EXPECT_EQ(signInOptionDisplayName(QStringLiteral("github")), QStringLiteral("GitHub"));
    // The known names are matched without regard to case; other names only get a capital first
    // letter.
    EXPECT_EQ(signInOptionDisplayName(QStringLiteral("GITLAB")), QStringLiteral("GitLab"));
    EXPECT_EQ(signInOptionDisplayName(QStringLiteral("okta")), QStringLiteral("Okta"));
    EXPECT_EQ(signInOptionIconPath(QStringLiteral("Google")), QStringLiteral(":/assets/auth-google.svg"));
    EXPECT_EQ(signInOptionIconPath(QStringLiteral("keycloak")), QStringLiteral(":/assets/auth-default.svg"));
}

}  // namespace
