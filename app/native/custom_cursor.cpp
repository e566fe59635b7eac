/*
 * Decodes PNG images into cursors and counts the registrations of a key: two registrations need
 * two deletions before the cursor goes.
 */
#include "app/native/custom_cursor.h"

#include <QImage>
#include <QPixmap>

#include <cmath>

bool CustomCursors::registerCursor(const QString &key, const QByteArray &png, int width, int height, double hotx, double hoty) {
    if (auto it = m_entries.find(key); it != m_entries.end()) {
        // A known key keeps its first cursor; the image, size and hot spot given now are not
        // looked at.
        ++it->second.references;
        return true;
    }
    QImage image;
    if (!image.loadFromData(png, "PNG")) return false;
    if (image.width() != width || image.height() != height)
        image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The hot spot is taken in the requested width and height, not the PNG's own size, and
    // rounded: 7.5 becomes 8.
    const QCursor made(QPixmap::fromImage(image), static_cast<int>(std::lround(hotx)), static_cast<int>(std::lround(hoty)));
    m_entries.emplace(key, Entry{made, 1});
    return true;
}

void CustomCursors::deleteCursor(const QString &key) {
    const auto it = m_entries.find(key);
    if (it == m_entries.end()) return;
    if (--it->second.references <= 0) m_entries.erase(it);
}

std::optional<QCursor> CustomCursors::cursor(const QString &key) const {
    const auto it = m_entries.find(key);
    if (it == m_entries.end()) return std::nullopt;
    return it->second.cursor;
}

int CustomCursors::references(const QString &key) const {
    const auto it = m_entries.find(key);
    return it == m_entries.end() ? 0 : it->second.references;
}
