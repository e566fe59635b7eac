/*
 * Collects log text by replacing Qt's message handler; captured lines are not passed on to the
 * previous handler, which the destructor puts back.
 */
#include "app/test_support/log_capture.h"

#include <algorithm>

LogCapture::LogCapture() {
    // Set before the handler is installed, so the first message already finds its capture.
    s_current = this;
    QLoggingCategory::setFilterRules(QStringLiteral("app.*=true"));
    m_previous = qInstallMessageHandler(&LogCapture::keep);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(m_previous);
    s_current = nullptr;
}

void LogCapture::keep(QtMsgType, const QMessageLogContext &, const QString &text) {
    if (s_current) s_current->m_lines.push_back(text);
}

bool LogCapture::has(const QString &part) const {
    return std::ranges::any_of(m_lines, [&](const QString &line) { return line.contains(part); });
}

bool LogCapture::hasLineStartingWith(const QString &start) const {
    return std::ranges::any_of(m_lines, [&](const QString &line) { return line.startsWith(start); });
}
