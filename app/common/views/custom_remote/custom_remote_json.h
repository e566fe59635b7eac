// What the agent view's files share in reading the support service's replies. Internal to
// app/common/views/custom_remote.
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcCustomRemote)

namespace custom_remote {

// A member converted to text: texts as they are, other values in their JSON form; empty
// when absent or null.
inline QString memberText(const nlohmann::json &object, const char *key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

// A member converted to text and read as a whole number; none when it is not one.
inline std::optional<qint64> memberInteger(const nlohmann::json &object, const char *key) {
    bool number = false;
    const qint64 value = memberText(object, key).toLongLong(&number);
    return number ? std::optional<qint64>(value) : std::nullopt;
}

inline QString withoutBlanks(QString text) {
    text.remove(QLatin1Char(' '));
    return text;
}

}  // namespace custom_remote
