// Closes a session tab of this window from code that holds no reference to its page.
#pragma once

#include "app/models/dependency_registry.h"

#include <QString>

#include <optional>

// The tab of the peer with this ID, or the selected tab when the ID is none.
void closeConnection(const DependencyRegistry &registry, const std::optional<QString> &id = std::nullopt);
