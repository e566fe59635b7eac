// The account block of the home page's left pane: whether a user is logged in to the
// account server, with log-in, log-out, sign-up and account-password actions, and the
// user model's last error. A view of the window's user model; UI thread only.
#pragma once

#include "app/account/views/login_dialogs.h"

#include <QWidget>

class QLabel;
class QPushButton;

class AccountSection : public QWidget {
public:
    explicit AccountSection(LoginContext ctx, QWidget *parent = nullptr);

    // The account site's registration page.
    static QUrl registrationUrl();

private:
    void rebuild();

    LoginContext m_ctx;
    QLabel *m_error;
    QPushButton *m_relogin;
    QPushButton *m_login;
    QPushButton *m_logout;
    QPushButton *m_signUp;
    QPushButton *m_passwordChange;
};
