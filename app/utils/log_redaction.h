// Keeps passwords, connection tokens and switch tokens out of the log: the launch
// arguments, window method arguments and URL links are logged only through these; and
// keeps a server's reply from filling it.
#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

inline constexpr const char *kRedacted = "***";

// The value after each "--password" and "--switch_uuid" is replaced.
QStringList redactArgs(const QStringList &args);
// Members "password", "connToken" and "switch_uuid" are replaced at any depth; a text
// that holds a JSON object (a window argument record) is redacted inside and kept a text.
nlohmann::ordered_json redactJson(const nlohmann::ordered_json &value);
// The values of the query keys "password", "connToken" and "switch_uuid" (in any case).
QString redactLink(const QString &link);

// A reply body as the log shows it: the whole body up to kLoggedBodyChars characters;
// past that those first characters and the body's length, since a server picks how long
// its body is.
inline constexpr qsizetype kLoggedBodyChars = 200;
QString loggedBody(const QString &body);
