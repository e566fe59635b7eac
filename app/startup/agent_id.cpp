/*
 * Looks for support parameters in the name the process was started under, and logs the names it
 * looked at with their codes masked. An environment name with a marker ends the search; otherwise
 * the executable's file name decides.
 */
#include "app/startup/agent_id.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <array>
#include <cstdlib>

namespace {

Q_LOGGING_CATEGORY(lcAgentId, "app.main")

constexpr std::array kSupportMarkers{"agentid=", "id=", "certno="};
// The keys whose value is a support code: the log shows "***" in its place.
constexpr std::array kCodeKeys{"certnum="};

// Only the text is lowered, so the markers must be written in lower case. They match anywhere in
// it: "App-AgentID=7" passes, a name with only "certnum=" does not.
bool containsSupportMarker(const QString &text) {
    const QString lower = text.toLower();
    return std::ranges::any_of(kSupportMarkers, [&](const char *marker) { return lower.contains(QLatin1String(marker)); });
}

}  // namespace

QString maskedSupportName(const QString &name) {
    QString masked = name;
    for (const char *key : kCodeKeys) {
        const QLatin1String marker(key);
        // "App-certnum=1234-id=7" becomes "App-certnum=***-id=7": the value starts at 12 and ends
        // before the "-" at 16. The search resumes at 15, behind the mask, so a further key is
        // found too. An empty value also becomes "***".
        for (qsizetype at = masked.indexOf(marker, 0, Qt::CaseInsensitive); at >= 0;
             at = masked.indexOf(marker, at, Qt::CaseInsensitive)) {
            at += marker.size();
            // The value runs to the next piece, as the support page splits the name.
            qsizetype end = at;
            while (end < masked.size() && masked.at(end) != QLatin1Char('-') && masked.at(end) != QLatin1Char(',')) ++end;
            masked.replace(at, end - at, QStringLiteral("***"));
            at += 3;
        }
    }
    return masked;
}

bool hasAgentIdInFilename(const std::function<QString(const char *)> &environment, const QString &executablePath) {
    const auto env = [&](const char *name) -> QString {
        if (environment) return environment(name);
        const char *value = std::getenv(name);
        return value ? QString::fromLocal8Bit(value) : QString();
    };
    QString value = env("VELTO_APPNAME");
    if (value.isEmpty()) value = env("HARBINET_APPNAME");
    qCDebug(lcAgentId).noquote() << QStringLiteral("hasAgentIdInFilename: VELTO_APPNAME=\"%1\"").arg(maskedSupportName(value));
    if (!value.isEmpty() && containsSupportMarker(value)) {
        qCDebug(lcAgentId) << "hasAgentIdInFilename: Found portable args in env -> TRUE";
        return true;
    }
    const QString path = executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : executablePath;
    // Folder names must not count, so only the part after the last "/" is tested; without a "/"
    // the index is -1 and the whole path stays.
    const QString name = path.mid(path.lastIndexOf('/') + 1);
    qCDebug(lcAgentId).noquote() << QStringLiteral("hasAgentIdInFilename: resolvedExecutable filename=\"%1\"").arg(maskedSupportName(name));
    const bool found = containsSupportMarker(name);
    qCDebug(lcAgentId).noquote() << "hasAgentIdInFilename: Result -> " << (found ? "true" : "false");
    return found;
}

bool hasAgentIdInFilename() { return hasAgentIdInFilename({}, {}); }
