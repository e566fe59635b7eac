/*
 * Turns a readiness reply into a session key and keeps a warning dialog on screen for as long as a
 * modal made with that key lives. The constructor queues push(), which hands the overlay manager a
 * builder for the dialog; the destructor queues its dismissal. Both use a tag made from the
 * session key, and m_pushed tells the destructor whether a dialog was ever asked for.
 */
#include "app/common/views/custom_remote/company_approval_wait.h"

#include "app/common/views/overlay_dialog_manager.h"

#include <QAccessible>
#include <QFrame>
#include <QLabel>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kDialogMaxWidth = 500;
constexpr int kBadgeSize = 72;

// A string is taken as it is because dump() would put quotes round it. Other values become their
// JSON text, so 42 and "42" both give 42.
QString textOf(const nlohmann::json &value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_null()) return {};
    return QString::fromStdString(value.dump());
}

QWidget *approvalDialog() {
    auto *dialog = new QFrame;
    dialog->setObjectName(QStringLiteral("companyApprovalDialog"));
    dialog->setMaximumWidth(kDialogMaxWidth);
    // The ID selector keeps this background and radius off the child labels, which inherit the
    // style sheet.
    dialog->setStyleSheet(QStringLiteral("#companyApprovalDialog { background: palette(window); border-radius: 16px; }"));
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(16);
    auto *badge = new QLabel(dialog);
    badge->setObjectName(QStringLiteral("companyApprovalBadge"));
    badge->setFixedSize(kBadgeSize, kBadgeSize);
    badge->setAlignment(Qt::AlignCenter);
    badge->setPixmap(dialog->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(36, 36));
    // The 36 px radius is half of kBadgeSize, which makes the badge a circle; change the two
    // together.
    badge->setStyleSheet(QStringLiteral("background: #DBEAFE; border-radius: 36px;"));
    column->addWidget(badge, 0, Qt::AlignHCenter);
    auto *heading = new QLabel(QStringLiteral("피원격자에게 원격 승인을\n해 달라고 요청해 주세요."), dialog);
    heading->setObjectName(QStringLiteral("companyApprovalHeading"));
    heading->setTextFormat(Qt::PlainText);
    heading->setAlignment(Qt::AlignCenter);
    heading->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: bold;"));
    // Read out as a heading that announces itself.
    heading->setAccessibleName(heading->text());
    heading->setAccessibleDescription(QStringLiteral("heading, live region"));
    column->addWidget(heading);
    auto *text = new QLabel(QStringLiteral("상대방이 VeltoMini에서 ‘예’를 누르면 자동으로 연결됩니다."), dialog);
    text->setObjectName(QStringLiteral("companyApprovalText"));
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    return dialog;
}

}  // namespace

// Owner "A1", session 42, code "1234" and remote "987" give "A1/42/1234/987". A session sent as
// "0042" gives the same key, as the parsed number is written back.
std::optional<QString> companyApprovalSessionKey(const nlohmann::json &reply, const QString &certCode, const QString &ownerId) {
    if (!reply.is_object()) return std::nullopt;
    const auto notice = reply.find("agent_company_notice");
    // get<bool>() throws on another type, so the type is tested first; 1 or "true" counts as no
    // notice.
    if (notice == reply.end() || !notice->is_boolean() || !notice->get<bool>()) return std::nullopt;
    const auto session = reply.find("session_id");
    if (session == reply.end()) return std::nullopt;
    bool number = false;
    const qint64 sessionId = textOf(*session).toLongLong(&number);
    // Text that is no whole number, such as 42.5, fails the conversion.
    if (!number || sessionId <= 0) return std::nullopt;
    const auto remote = reply.find("remote_velto_id");
    const QString remoteId = remote == reply.end() ? QString() : textOf(*remote).trimmed();
    if (remoteId.isEmpty()) return std::nullopt;
    // Compared as sent: a number in either member is no match for a text.
    const auto owner = reply.find("owner_velto_id");
    // An empty ownerId is refused first, or it would equal an empty member.
    if (ownerId.isEmpty() || owner == reply.end() || !owner->is_string() || textOf(*owner) != ownerId) return std::nullopt;
    const auto code = reply.find("cert_code");
    if (certCode.isEmpty() || code == reply.end() || !code->is_string() || textOf(*code) != certCode) return std::nullopt;
    return ownerId + QLatin1Char('/') + QString::number(sessionId) + QLatin1Char('/') + certCode + QLatin1Char('/') + remoteId;
}

CompanyApprovalWaitModal::CompanyApprovalWaitModal(QString sessionKey, OverlayDialogManager *dialogs, QWidget *parent)
    : QWidget(parent), m_sessionKey(std::move(sessionKey)), m_dialogs(dialogs) {
    setObjectName(QStringLiteral("companyApprovalWaitModal"));
    // After the panel's frame, never inside its rebuild.
    QTimer::singleShot(0, this, &CompanyApprovalWaitModal::push);
}

CompanyApprovalWaitModal::~CompanyApprovalWaitModal() {
    // A modal deleted before push() ran has no dialog to dismiss.
    if (!m_pushed) return;
    // The dialog goes after the current frame, when it is still open.
    QTimer::singleShot(0, m_dialogs.data(), [dialogs = m_dialogs, tag = dialogTag()] {
        // The modal is gone by now, so the lambda works on its own copies of the pointer and tag.
        if (dialogs && dialogs->existing(tag)) dialogs->dismissByTag(tag);
    });
}

QString CompanyApprovalWaitModal::dialogTag() const { return kDialogTag + QLatin1Char('/') + m_sessionKey; }

void CompanyApprovalWaitModal::push() {
    if (!m_dialogs || m_pushed) return;
    m_pushed = true;
    // The builder ignores its SetState and Close handles, so the content can't close itself.
    m_dialogs->show([](OverlayDialogManager::SetState, OverlayDialogManager::Close, QWidget *) { return approvalDialog(); },
                    {.tag = dialogTag(), .clickMaskDismiss = false, .forceGlobal = true, .backDismiss = false,
                     .barrierColor = QColor::fromRgba(OverlayDialogManager::kModalBarrier)});
}
