// Listeners kept under a name: adding one under a name already used replaces it. UI thread only.
#pragma once

#include <QString>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

class NamedListeners {
public:
    void add(const QString &name, std::function<void()> listener) {
        const auto it = std::ranges::find(m_listeners, name, &Entry::first);
        if (it != m_listeners.end()) it->second = std::move(listener);
        else m_listeners.emplace_back(name, std::move(listener));
    }
    void remove(const QString &name) {
        std::erase_if(m_listeners, [&](const Entry &entry) { return entry.first == name; });
    }
    void callAll() const {
        const auto listeners = m_listeners;  // a listener may remove itself
        for (const auto &[name, listener] : listeners) listener();
    }

private:
    using Entry = std::pair<QString, std::function<void()>>;
    std::vector<Entry> m_listeners;
};
