/*
 * Carries this device's ID and one-time password from the core into two reactive texts. Each read
 * is a coroutine that suspends at the core and checks through a QPointer that the object still
 * lives before it touches a member again. Both texts pass their change signal on to `changed`, so
 * one connection tells a listener of either.
 */
#include "app/desktop/home/server_identity.h"

#include "app/common/formatter/id_formatter.h"
#include "app/generated_bridge/bridge_generated.h"

#include <QLoggingCategory>
#include <QPointer>

namespace {

Q_LOGGING_CATEGORY(lcServerIdentity, "app.server")

const QString kStopService = QStringLiteral("stop-service");
const QString kApproveMode = QStringLiteral("approve-mode");
const QString kVerificationMethod = QStringLiteral("verification-method");

}  // namespace

ServerIdentity::ServerIdentity(bridge::HarbinetImpl &core, QObject *parent) : QObject(parent), m_core(core) {
    for (ReactiveBase *value : {static_cast<ReactiveBase *>(&serverId), static_cast<ReactiveBase *>(&serverPasswd)})
        connect(value, &ReactiveBase::changed, this, &ServerIdentity::changed);
}

QCoro::Task<> ServerIdentity::fetchID() {
    QPointer<ServerIdentity> self(this);
    const auto id = co_await m_core.mainGetMyId();
    if (!self) co_return;
    if (!id) {
        qCWarning(lcServerIdentity).noquote() << "main_get_my_id failed:" << id.error().toString();
        co_return;
    }
    serverId.setValue(formatID(*id));
}

QCoro::Task<> ServerIdentity::updatePasswordModel() {
    QPointer<ServerIdentity> self(this);
    const auto approve = co_await m_core.mainGetOption(kApproveMode);
    if (!self) co_return;
    const auto method = co_await m_core.mainGetOption(kVerificationMethod);
    if (!self) co_return;
    const auto stopped = co_await m_core.mainGetOption(kStopService);
    if (!self) co_return;
    const auto temporary = co_await m_core.mainGetTemporaryPassword();
    if (!self) co_return;
    // All four answers are in before a member is written, so one failed read leaves the earlier
    // password and options as they were.
    if (!approve || !method || !stopped || !temporary) {
        qCWarning(lcServerIdentity).noquote() << "the password's options could not be read";
        co_return;
    }
    QString nextMethod = *method;
    if (nextMethod != kTemporaryOnly && nextMethod != kPermanentOnly) nextMethod = kBothPasswords;
    // Compared before the two members are overwritten, since the difference is gone afterwards.
    const bool optionsChanged = *approve != m_approveMode || nextMethod != m_verificationMethod;
    m_approveMode = *approve;
    m_verificationMethod = nextMethod;
    // showOneTime() reads the members stored just above, so this has to come after them.
    const bool none = *stopped == QLatin1String("Y") || !showOneTime();
    const QString shown = none ? kNoPassword : *temporary;
    // A new text reaches `changed` through the constructor's connection. The explicit signal is
    // for options that move while the text stays, such as "-" under click approval and still "-"
    // under permanent only.
    if (shown != serverPasswd.value()) serverPasswd.setValue(shown);
    else if (optionsChanged) emit changed();
}
