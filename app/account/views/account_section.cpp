/*
 * Shows the login state of the user model as a column of buttons and an error line, and starts the
 * matching dialog or browser page on a click. The constructor creates the widgets once and
 * connects them; rebuild then changes just their texts and visibility. It runs once at the end of
 * construction and again whenever the model's account name or error changes, so the model stays
 * the one source of state and the clicks do not touch the widgets.
 */
#include "app/account/views/account_section.h"

#include "app/account/account_address.h"

#include <QLabel>
#include <QPushButton>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {

constexpr int kErrorPixelSize = 12;
constexpr int kButtonGap = 8;
const QString kRegisterPath = QStringLiteral("/api/user_action");

// The home page's glass look: a diagonal gradient under a thin light border.
QString glassStyle(const QString &from, const QString &to, const QString &text, const QString &border) {
    // The pressed padding adds up to the same height as the normal one, 13 + 11 = 12 + 12, so the
    // text moves down a pixel while the button keeps its size.
    return QStringLiteral(
               "QPushButton { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 %1, stop:1 %2);"
               " color: %3; border: 1px solid %4; border-radius: 10px; padding: 12px 8px; font-size: 14px; font-weight: 600; }"
               " QPushButton:hover, QPushButton:focus { border-color: rgba(255, 255, 255, 0.9); }"
               " QPushButton:pressed { padding-top: 13px; padding-bottom: 11px; }")
        .arg(from, to, text, border);
}

QPushButton *glassButton(const QString &objectName, QWidget *parent) {
    auto *button = new QPushButton(parent);
    button->setObjectName(objectName);
    return button;
}

// Built during static initialisation, in order of definition within this source, so glassStyle
// must not come to depend on a constant defined further down.
const QString kBlue = glassStyle(QStringLiteral("rgba(0, 113, 255, 0.9)"), QStringLiteral("rgba(0, 113, 255, 0.72)"),
                                 QStringLiteral("white"), QStringLiteral("rgba(255, 255, 255, 0.35)"));
const QString kRed = glassStyle(QStringLiteral("rgba(239, 83, 80, 0.78)"), QStringLiteral("rgba(211, 47, 47, 0.58)"),
                                QStringLiteral("white"), QStringLiteral("rgba(255, 255, 255, 0.35)"));
const QString kSecondary = glassStyle(QStringLiteral("rgba(255, 255, 255, 0.96)"), QStringLiteral("rgba(240, 246, 255, 0.9)"),
                                      QStringLiteral("#0071FF"), QStringLiteral("rgba(0, 113, 255, 0.3)"));

}  // namespace

// Gives https, the default account host and /api/user_action?action=register. The host is the
// built-in default, not the server the model is using.
QUrl AccountSection::registrationUrl() {
    QUrl url(QStringLiteral("https://") + QLatin1String(kDefaultAccountHost) + kRegisterPath);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("action"), QStringLiteral("register"));
    url.setQuery(query);
    return url;
}

// ctx is moved into m_ctx before the body runs, so everything below has to read m_ctx; the
// parameter is left empty-handed.
AccountSection::AccountSection(LoginContext ctx, QWidget *parent)
    : QWidget(parent), m_ctx(std::move(ctx)), m_error(new QLabel(this)) {
    setObjectName(QStringLiteral("accountSection"));
    const WindowUi &ui = m_ctx.dialogs->ui();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Error text is shown literally, so markup inside a message is not interpreted.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setObjectName(QStringLiteral("accountError"));
    m_error->setStyleSheet(QStringLiteral("color: #E04F5F; font-size: %1px;").arg(kErrorPixelSize));
    m_relogin = new QPushButton(QStringLiteral("다시 로그인"), this);
    m_relogin->setObjectName(QStringLiteral("accountRelogin"));
    m_relogin->setFlat(true);
    m_login = glassButton(QStringLiteral("accountLogin"), this);
    m_login->setText(ui.translated(QStringLiteral("Login")));
    m_login->setStyleSheet(kBlue);
    m_logout = glassButton(QStringLiteral("accountLogout"), this);
    m_logout->setStyleSheet(kRed);
    m_signUp = glassButton(QStringLiteral("accountSignUp"), this);
    m_signUp->setText(ui.translated(QStringLiteral("회원가입")));
    m_signUp->setStyleSheet(kSecondary);
    m_passwordChange = glassButton(QStringLiteral("accountPasswordChange"), this);
    m_passwordChange->setText(QStringLiteral("계정 암호 변경"));
    m_passwordChange->setStyleSheet(kSecondary);

    // Hidden widgets take no room in a box layout, so log-in and log-out share one place and
    // sign-up and password change another. The gap between the pairs is a layout item and stays.
    column->addWidget(m_error);
    column->addWidget(m_relogin, 0, Qt::AlignLeft);
    column->addWidget(m_login);
    column->addWidget(m_logout);
    column->addSpacing(kButtonGap);
    column->addWidget(m_signUp);
    column->addWidget(m_passwordChange);

    // The handlers copy the context and do not capture this: a dialog started here can outlast the
    // section, while the connection itself ends with it.
    connect(m_relogin, &QPushButton::clicked, this, [ctx = m_ctx] { loginDialog(ctx); });
    connect(m_login, &QPushButton::clicked, this, [ctx = m_ctx] { loginDialog(ctx); });
    connect(m_logout, &QPushButton::clicked, this, [ctx = m_ctx] { logOutConfirmDialog(ctx); });
    connect(m_signUp, &QPushButton::clicked, this, [ctx = m_ctx] {
        // The context may come without a function to open addresses, and calling an empty
        // std::function would throw.
        if (ctx.openUrl) ctx.openUrl(registrationUrl());
    });
    connect(m_passwordChange, &QPushButton::clicked, this, [ctx = m_ctx] { openAccountPasswordChange(ctx); });
    connect(&m_ctx.model->accountName, &ReactiveBase::changed, this, &AccountSection::rebuild);
    connect(&m_ctx.model->accountError, &ReactiveBase::changed, this, &AccountSection::rebuild);
    // The signals report later changes only, so the first state has to be drawn here.
    rebuild();
}

// Reads the whole state from the model each time, so it can be called at any moment and in any
// order of changes.
void AccountSection::rebuild() {
    const WindowUi &ui = m_ctx.dialogs->ui();
    const bool in = m_ctx.model->isLogin();
    const QString error = m_ctx.model->accountError.value();
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
    // A new log-in is offered only beside an error of a logged-in user; a logged-out user already
    // has the Login button.
    m_relogin->setVisible(!error.isEmpty() && in);
    m_login->setVisible(!in);
    // The name is part of the button text, as in "Logout (kim)", so it is set anew on each
    // rebuild, even while the button is hidden.
    m_logout->setText(ui.translated(QStringLiteral("Logout")) + QStringLiteral(" (") + m_ctx.model->accountName.value() +
                      QStringLiteral(")"));
    m_logout->setVisible(in);
    m_signUp->setVisible(!in);
    m_passwordChange->setVisible(in);
}
