/*
 * Writes the default models' debug line and derives the elevation flags from the peer's
 * description.
 */
#include "app/models/session/session_slots.h"

#include "app/models/session/model.h"
#include "app/models/session/peer_info.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSession)

void logNotBuilt(const char *model, const char *call) {
    // Without noquote, the QString would be logged in quotes.
    qCDebug(lcSession).noquote() << QStringLiteral("%1 not built: %2").arg(QLatin1String(model), QLatin1String(call));
}

void ElevationModel::onPeerInfo(const PeerInfo &info) {
    // The match is case-sensitive: "windows" gives false.
    canElevate = info.platform == QLatin1String("Windows") && !info.sasEnabled;
    running = false;
}
