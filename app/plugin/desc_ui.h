// The two events that carry plug-in UI: "plugin_reload" (a plug-in's item descriptions
// for a location) and "plugin_option" (an option value an item shows), applied to the
// window's models. The session dispatcher of the window hands them over; UI thread only.
#pragma once

#include "app/models/dependency_registry.h"

#include <QString>

#include <expected>
#include <nlohmann/json.hpp>

// A reload without "id" or "location" is ignored; any other fault adds nothing and is
// written to the debug log.
void handleReloading(DependencyRegistry &registry, const nlohmann::ordered_json &event);
// An error for a missing or malformed member, which changes nothing.
std::expected<void, QString> handleOption(DependencyRegistry &registry, const nlohmann::ordered_json &event);
