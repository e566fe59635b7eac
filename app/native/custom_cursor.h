// The window's custom mouse cursors: system cursors made from PNG images and kept under
// text keys. Every tab of the window shares one, and a key is shared by every tab that
// registered it (the built-in cursors carry no peer ID), so each key counts its
// registrations and its cursor goes only with the last deletion. One per window, owned
// by its start-up; UI thread only.
#pragma once

#include <QByteArray>
#include <QCursor>
#include <QString>

#include <map>
#include <optional>

class CustomCursors {
public:
    // False, and nothing registered, when the PNG does not decode.
    bool registerCursor(const QString &key, const QByteArray &png, int width, int height, double hotx, double hoty);
    // Drops one registration of the key; a key never registered is ignored.
    void deleteCursor(const QString &key);
    // The cursor of a registered key; none for an unknown key.
    std::optional<QCursor> cursor(const QString &key) const;
    int references(const QString &key) const;

private:
    struct Entry {
        QCursor cursor;
        int references = 0;
    };
    std::map<QString, Entry> m_entries;
};
