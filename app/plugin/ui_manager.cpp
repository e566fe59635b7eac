/*
 * Finds the window's entry list in the registry or puts a new one there on first use, and keeps
 * titles unique by searching them before each registration.
 */
#include "app/plugin/ui_manager.h"

#include <algorithm>
#include <memory>

PluginUiManager &PluginUiManager::instance(DependencyRegistry &registry) {
    if (auto found = registry.find<PluginUiManager>()) return **found;
    return *registry.put(std::make_shared<PluginUiManager>());
}

void PluginUiManager::registerEntry(const QString &title, PluginUiEntry entry) {
    const auto it = std::ranges::find(m_entries, title, &std::pair<QString, PluginUiEntry>::first);
    if (it != m_entries.end()) it->second = std::move(entry);
    else m_entries.emplace_back(title, std::move(entry));
}
