#include "app/models/session/session_slots.h"

#include "app/models/session/model.h"
#include "app/models/session/peer_info.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSession)

void logNotBuilt(const char *model, const char *call) {
    qCDebug(lcSession).noquote() << QStringLiteral("%1 not built: %2").arg(QLatin1String(model), QLatin1String(call));
}

int JobController::getJob(int id) const {
    const QList<JobProgress> &jobs = m_jobTable.value();
    for (qsizetype i = 0; i < jobs.size(); ++i)
        if (jobs[i].id == id) return static_cast<int>(i);
    return -1;
}

QCoro::Task<> JobController::cancelJob(int id) {
    FFI *b = m_bundle.data();
    if (!b) co_return;
    const auto cancelled = co_await b->context().hub->ffiBind().sessionCancelJob(b->sessionId(), id);
    if (!cancelled) qCDebug(lcSession).noquote() << QStringLiteral("Failed to cancel job %1: ").arg(id) + cancelled.error().message;
}

int TerminalModel::getTerminalIdFromEvt(const SessionEvent &event) {
    return static_cast<int>(intMember(event, "terminal_id").value_or(0));
}

void ElevationModel::onPeerInfo(const PeerInfo &info) {
    canElevate = info.platform == QLatin1String("Windows") && !info.sasEnabled;
    running = false;
}
