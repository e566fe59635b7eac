// The launch arguments as start-up logs them.
#pragma once

#include <QStringList>

// Every launch form loses its secrets: the values after "--password" and "--switch_uuid",
// the "password", "connToken" and "switch_uuid" query values of a URL-scheme link, and
// those members of a window argument record (which stays a JSON text).
QStringList launchArgsForLog(const QStringList &args);
