#include "app/startup/agent_id.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <array>
#include <cstdlib>

namespace {

Q_LOGGING_CATEGORY(lcAgentId, "app.main")

constexpr std::array kSupportMarkers{"agentid=", "id=", "certno="};

bool containsSupportMarker(const QString &text) {
    const QString lower = text.toLower();
    return std::ranges::any_of(kSupportMarkers, [&](const char *marker) { return lower.contains(QLatin1String(marker)); });
}

}  // namespace

bool hasAgentIdInFilename(const std::function<QString(const char *)> &environment, const QString &executablePath) {
    const auto env = [&](const char *name) -> QString {
        if (environment) return environment(name);
        const char *value = std::getenv(name);
        return value ? QString::fromLocal8Bit(value) : QString();
    };
    QString value = env("VELTO_APPNAME");
    if (value.isEmpty()) value = env("HARBINET_APPNAME");
    qCDebug(lcAgentId).noquote() << QStringLiteral("hasAgentIdInFilename: VELTO_APPNAME=\"%1\"").arg(value);
    if (!value.isEmpty() && containsSupportMarker(value)) {
        qCDebug(lcAgentId) << "hasAgentIdInFilename: Found portable args in env -> TRUE";
        return true;
    }
    const QString path = executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : executablePath;
    const QString name = path.mid(path.lastIndexOf('/') + 1);
    qCDebug(lcAgentId).noquote() << QStringLiteral("hasAgentIdInFilename: resolvedExecutable filename=\"%1\"").arg(name);
    const bool found = containsSupportMarker(name);
    qCDebug(lcAgentId).noquote() << "hasAgentIdInFilename: Result -> " << (found ? "true" : "false");
    return found;
}

bool hasAgentIdInFilename() { return hasAgentIdInFilename({}, {}); }
