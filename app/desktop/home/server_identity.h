// This device's side as the home page shows it: its own ID (grouped for reading) and the
// password another person types to reach it, with the approval mode and the accepted
// passwords that decide whether a one-time password is shown at all. Read from the core
// each time the home page refreshes; UI thread only.
#pragma once

#include "app/models/reactive.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

namespace bridge {
class HarbinetImpl;
}

class ServerIdentity : public QObject {
    Q_OBJECT
public:
    static inline const QString kNoPassword = QStringLiteral("-");
    static inline const QString kTemporaryOnly = QStringLiteral("use-temporary-password");
    static inline const QString kPermanentOnly = QStringLiteral("use-permanent-password");
    static inline const QString kBothPasswords = QStringLiteral("use-both-passwords");
    static inline const QString kClickApproval = QStringLiteral("click");

    explicit ServerIdentity(bridge::HarbinetImpl &core, QObject *parent = nullptr);

    // The own ID as shown: grouped, empty until the core knows it.
    ReactiveText serverId;
    // The one-time password, or "-" while the service is stopped, only the permanent
    // password is accepted or every connection is approved by a click.
    ReactiveText serverPasswd;

    const QString &approveMode() const { return m_approveMode; }
    // One of the three methods; a stored value that is none of them counts as both.
    const QString &verificationMethod() const { return m_verificationMethod; }
    // Whether the one-time password's controls belong on the page at all.
    bool showOneTime() const { return m_approveMode != kClickApproval && m_verificationMethod != kPermanentOnly; }

    QCoro::Task<> fetchID();
    // The password and the two options behind it; tells `changed` when any of them moved.
    QCoro::Task<> updatePasswordModel();

signals:
    void changed();

private:
    bridge::HarbinetImpl &m_core;
    QString m_approveMode;
    QString m_verificationMethod = kBothPasswords;
};
