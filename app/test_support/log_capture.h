// The log lines of App's categories ("app.*", debug included) while it lives; one at a
// time. Qt's message handler takes no context, so the capture in force is reached
// through a pointer of the class.
#pragma once

#include <QLoggingCategory>
#include <QString>

#include <vector>

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const std::vector<QString> &lines() const { return m_lines; }
    bool has(const QString &part) const;
    bool hasLineStartingWith(const QString &start) const;
    void clear() { m_lines.clear(); }

private:
    static void keep(QtMsgType, const QMessageLogContext &, const QString &text);
    static inline LogCapture *s_current = nullptr;
    std::vector<QString> m_lines;
    QtMessageHandler m_previous = nullptr;
};
