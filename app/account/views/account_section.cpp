#include "app/account/views/account_section.h"

#include "app/common/views/dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

AccountSection::AccountSection(LoginContext ctx, QWidget *parent)
    : QWidget(parent), m_ctx(std::move(ctx)), m_name(new QLabel(this)), m_error(new QLabel(this)) {
    setObjectName(QStringLiteral("accountSection"));
    const WindowUi &ui = m_ctx.dialogs->ui();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_name->setTextFormat(Qt::PlainText);
    m_name->setObjectName(QStringLiteral("accountName"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setObjectName(QStringLiteral("accountError"));
    m_error->setStyleSheet(QStringLiteral("color: #E04F5F;"));
    m_login = dialogButton(ui, QStringLiteral("Login"), [ctx = m_ctx] { loginDialog(ctx); });
    m_login->setObjectName(QStringLiteral("accountLogin"));
    m_logout = dialogButton(ui, QStringLiteral("Logout"), [ctx = m_ctx] { logOutConfirmDialog(ctx); }, {.isOutline = true});
    m_logout->setObjectName(QStringLiteral("accountLogout"));
    row->addWidget(m_name);
    row->addWidget(m_error);
    row->addStretch(1);
    for (QPushButton *button : {m_login, m_logout}) {
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        row->addWidget(button);
    }
    connect(&m_ctx.model->accountName, &ReactiveBase::changed, this, &AccountSection::rebuild);
    connect(&m_ctx.model->accountError, &ReactiveBase::changed, this, &AccountSection::rebuild);
    rebuild();
}

void AccountSection::rebuild() {
    const bool in = m_ctx.model->isLogin();
    m_name->setText(m_ctx.model->accountName.value());
    m_name->setVisible(in);
    m_error->setText(m_ctx.model->accountError.value());
    m_error->setVisible(!m_ctx.model->accountError.value().isEmpty());
    m_login->setVisible(!in);
    m_logout->setVisible(in);
}
