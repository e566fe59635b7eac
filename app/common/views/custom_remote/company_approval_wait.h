// The company approval wait: while the support service reports that a support session waits
// for the customer's approval, the agent's readiness panel holds a CompanyApprovalWaitModal,
// which keeps a dialog over the window asking the agent to have the customer approve. The
// dialog has no buttons and can't be dismissed; it goes with the modal. UI thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <nlohmann/json.hpp>

#include <optional>

class OverlayDialogManager;

// ownerId "/" session "/" certCode "/" remote ID for a readiness reply of an approval
// session; none unless "agent_company_notice" is true, the session is above 0, the remote ID
// is set and the reply's "owner_velto_id" and "cert_code" are exactly those texts.
std::optional<QString> companyApprovalSessionKey(const nlohmann::json &reply, const QString &certCode, const QString &ownerId);

class CompanyApprovalWaitModal : public QWidget {
    Q_OBJECT
public:
    static inline const QString kDialogTag = QStringLiteral("company-approval-wait");

    CompanyApprovalWaitModal(QString sessionKey, OverlayDialogManager *dialogs, QWidget *parent = nullptr);
    ~CompanyApprovalWaitModal() override;

    const QString &sessionKey() const { return m_sessionKey; }

private:
    // One tag per session: the dialog of a replaced modal goes without touching the new one's.
    QString dialogTag() const;
    void push();

    QString m_sessionKey;
    QPointer<OverlayDialogManager> m_dialogs;
    bool m_pushed = false;
};
