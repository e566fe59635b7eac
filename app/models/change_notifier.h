// A plain change notifier for models that stay free of Qt: listeners are told once per
// change, and a listener may add or remove listeners (itself included) while being told.
// UI thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

class ChangeNotifier {
public:
    using ListenerId = std::size_t;

    ChangeNotifier() = default;
    ChangeNotifier(const ChangeNotifier &) = delete;
    ChangeNotifier &operator=(const ChangeNotifier &) = delete;

    ListenerId addListener(std::function<void()> listener) {
        m_listeners.emplace_back(++m_lastId, std::move(listener));
        return m_lastId;
    }

    void removeListener(ListenerId id) {
        std::erase_if(m_listeners, [id](const auto &entry) { return entry.first == id; });
    }

protected:
    void notifyListeners() {
        // Ids rather than entries: a listener removed by an earlier one is not called.
        std::vector<ListenerId> ids;
        ids.reserve(m_listeners.size());
        for (const auto &entry : m_listeners) ids.push_back(entry.first);
        for (ListenerId id : ids) {
            for (const auto &entry : m_listeners) {
                if (entry.first != id) continue;
                auto listener = entry.second;  // a copy: the listener may remove itself
                listener();
                break;
            }
        }
    }

private:
    std::vector<std::pair<ListenerId, std::function<void()>>> m_listeners;
    ListenerId m_lastId = 0;
};
