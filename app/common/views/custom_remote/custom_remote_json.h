// What the agent view's files share in reading the support service's replies. Internal to
// app/common/views/custom_remote.
#pragma once

#include "app/common/remote_support/support_service.h"

#include <QLoggingCategory>
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcCustomRemote)

namespace custom_remote {

// A member converted to text and read as a whole number; none when it is not one.
inline std::optional<qint64> memberInteger(const nlohmann::json &object, const char *key) {
    bool number = false;
    const qint64 value = (object.is_object() ? ::memberText(object, key) : QString()).toLongLong(&number);
    return number ? std::optional<qint64>(value) : std::nullopt;
}

inline QString withoutBlanks(QString text) {
    text.remove(QLatin1Char(' '));
    return text;
}

}  // namespace custom_remote
