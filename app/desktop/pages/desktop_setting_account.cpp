/*
 * Shows the login state as one card and starts the login, logout and password flows from its
 * buttons. The account name is the only switch: empty means logged out, anything else logged in.
 * The button handlers leave the widgets alone; a change of the name in the user model triggers a
 * rebuild, which picks the label and rows anew.
 */
#include "app/desktop/pages/desktop_setting_account.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kNameLeft = 18;
constexpr int kNameTop = 16;
constexpr int kButtonGap = 8;
constexpr int kNamePx = 15;

// A missing model reads as an empty name, so build() and accountAction() treat it as logged out.
QString userNameOf(const SettingsServices &services) {
    return services.login.model ? services.login.model->accountName.value() : QString();
}

}  // namespace

_Account::_Account(const SettingsServices &services, QWidget *parent) : SettingsTab(services, parent) {
    setObjectName(QStringLiteral("account"));
    if (services.login.model) connect(&services.login.model->accountName, &ReactiveBase::changed, this, &_Account::rebuild);
    // Called here and not left to the base constructor: build() is virtual, and a call made during
    // base construction would not reach this override.
    buildNow();
}

void _Account::build(QVBoxLayout *column) {
    const SettingsServices &services = this->services();
    const QString name = userNameOf(services);
    const bool loggedIn = !name.isEmpty();
    auto *buttons = new QWidget;
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kButtonGap);
    QPushButton *action = _Button(services, loggedIn ? QStringLiteral("Logout") : QStringLiteral("Login"), [this] { accountAction(); });
    action->setObjectName(QStringLiteral("accountAction"));
    row->addWidget(action);
    if (loggedIn) {
        QPushButton *password = _Button(services, QStringLiteral("계정 암호 변경"), [this] { changePassword(); });
        password->setObjectName(QStringLiteral("changeAccountPassword"));
        row->addWidget(password);
    }
    row->addStretch(1);
    QList<QWidget *> children{buttons};
    if (loggedIn) {
        auto *line = new QLabel(services.tr(QStringLiteral("Username")) + QStringLiteral(": ") + name);
        line->setObjectName(QStringLiteral("useInfo"));
        line->setTextFormat(Qt::PlainText);  // the name comes from the account server
        line->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        line->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        line->setContentsMargins(kNameLeft, kNameTop, 0, 0);
        QFont font = line->font();
        font.setPixelSize(kNamePx);
        line->setFont(font);
        children << line;
    }
    column->addWidget(_Card(services, QStringLiteral("Account"), children));
}

void _Account::accountAction() {
    const SettingsServices &services = this->services();
    // The name is read at the click, not remembered from the build. With a name set the method
    // returns before the login, even if the confirmation cannot be shown.
    if (!userNameOf(services).isEmpty()) {
        if (services.login.model && services.login.dialogs) logOutConfirmDialog(services.login);
        return;
    }
    // The tab follows the name: a completed login rebuilds it.
    if (services.loginDialog) QCoro::connect(services.loginDialog(), this, [](bool) {});
}

void _Account::changePassword() {
    // A copy, so the openUrl set below applies to this flow and leaves the services' own context
    // as it was.
    LoginContext login = services().login;
    if (!login.dialogs) return;
    // The password page opens where every address of the settings opens.
    login.openUrl = services().launchUrl;
    QCoro::connect(openAccountPasswordChange(std::move(login)), this, [] {});
}
