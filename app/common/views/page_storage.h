// What a window's views keep under a storage key across their own re-creation, such as a
// list's scroll offset: a view built anew in the same window comes back where the last
// one was. One per window, kept in its registry; UI thread only.
#pragma once

#include <QHash>
#include <QString>

#include <optional>

class PageStorage {
public:
    std::optional<int> scrollOffset(const QString &key) const {
        const auto found = m_offsets.constFind(key);
        if (found == m_offsets.constEnd()) return std::nullopt;
        return *found;
    }
    void setScrollOffset(const QString &key, int offset) { m_offsets.insert(key, offset); }

private:
    QHash<QString, int> m_offsets;
};
