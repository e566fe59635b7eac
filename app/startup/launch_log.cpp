/*
 * Redacts the list as a whole first, then each argument by itself, as a link or as a text.
 */
#include "app/startup/launch_log.h"

#include "app/utils/log_redaction.h"

#include <nlohmann/json.hpp>

QStringList launchArgsForLog(const QStringList &args) {
    QStringList logged = redactArgs(args);
    for (QString &arg : logged) {
        if (arg.contains(QLatin1String("://"))) {
            arg = redactLink(arg);
            continue;
        }
        // A result that is not a string leaves the argument as redactArgs returned it.
        const nlohmann::ordered_json redacted = redactJson(nlohmann::ordered_json(arg.toStdString()));
        if (redacted.is_string()) arg = QString::fromStdString(redacted.get<std::string>());
    }
    return logged;
}
