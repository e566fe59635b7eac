// The home-page entries plug-ins registered, by title in the order of first registration;
// the home page builds a row for each at every build. One per window, in its registry;
// entries live as long as the window. UI thread only.
#pragma once

#include "app/models/dependency_registry.h"

#include <QString>

#include <utility>
#include <vector>

// What a row is built from. The plug-in's function and user data are only checked: the
// entry has no tap action, so the function is never called.
struct PluginUiEntry {
    QString title;
};

class PluginUiManager {
public:
    static PluginUiManager &instance(DependencyRegistry &registry);

    // An entry already stored under the title is replaced, keeping its place.
    void registerEntry(const QString &title, PluginUiEntry entry);
    const std::vector<std::pair<QString, PluginUiEntry>> &entries() const { return m_entries; }

private:
    std::vector<std::pair<QString, PluginUiEntry>> m_entries;
};
