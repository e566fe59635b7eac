// The account line of the main window's home page: "Login" while nobody is logged in,
// else the account's name with "Logout", and the last account error. A view of the
// window's user model; UI thread only.
#pragma once

#include "app/account/views/login_dialogs.h"

#include <QWidget>

class QLabel;
class QPushButton;

class AccountSection : public QWidget {
public:
    explicit AccountSection(LoginContext ctx, QWidget *parent = nullptr);

private:
    void rebuild();

    LoginContext m_ctx;
    QLabel *m_name;
    QLabel *m_error;
    QPushButton *m_login;
    QPushButton *m_logout;
};
