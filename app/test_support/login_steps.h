// Logging in through the home page's login dialog of a started main window, for the tests
// and grabs that run the real window against the local account server.
#pragma once

#include "app/test_support/event_pump.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QString>
#include <QTest>
#include <QWidget>

template <class W = QWidget>
W *shownChild(QWidget *root, const QString &name) {
    for (W *w : root->findChildren<W *>(name))
        if (w->isVisibleTo(root)) return w;
    return nullptr;
}

// False when the dialog or the logged-in account line did not come.
inline bool logInThroughLoginDialog(QWidget *root, const QString &user, const QString &password) {
    auto *login = shownChild<QAbstractButton>(root, QStringLiteral("accountLogin"));
    if (!login) return false;
    login->click();
    if (!pumpUntil([&] { return shownChild(root, QStringLiteral("loginDialog")) != nullptr; })) return false;
    QTest::keyClicks(shownChild(root, QStringLiteral("username"))->findChild<QLineEdit *>(), user);
    QTest::keyClicks(shownChild(root, QStringLiteral("password"))->findChild<QLineEdit *>(), password);
    shownChild<QAbstractButton>(root, QStringLiteral("loginButton"))->click();
    return pumpUntil([&] { return shownChild(root, QStringLiteral("accountLogout")) != nullptr; });
}
