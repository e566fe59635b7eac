// What the drop tests drop: a temporary folder holding the five-byte file "notes.txt"
// and the empty folder "My Docs", removed with this object.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

class DroppedPaths {
public:
    DroppedPaths() {
        QFile notes(m_dir.filePath(QStringLiteral("notes.txt")));
        m_ready = m_dir.isValid() && notes.open(QIODevice::WriteOnly) && notes.write("12345") == 5 &&
                  QDir(m_dir.path()).mkdir(QStringLiteral("My Docs"));
    }
    bool ready() const { return m_ready; }
    QString file() const { return m_dir.filePath(QStringLiteral("notes.txt")); }
    QString folder() const { return m_dir.filePath(QStringLiteral("My Docs")); }
    // A path inside the folder that does not exist.
    QString missing(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    bool m_ready = false;
};
