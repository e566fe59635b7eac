#include "fuzz/app_support.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>

namespace harbinet_fuzz {

QCoreApplication &qt_application() {
    if (QCoreApplication *running = QCoreApplication::instance()) return *running;
    // The whole run's: Qt keeps a pointer to the arguments.
    static int argc = 1;
    static char name[] = "harbinet_fuzz";
    static char *argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // App's lines are still made (a fault in making one is a fault like any other), then
    // dropped; Qt's own are not made at all.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.*=false"));
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    // Never ended: Qt's own globals go with the program's statics, and an application
    // ended among them would leave Qt's font caches unreachable.
    static QApplication *const application = new QApplication(argc, argv);
    return *application;
}

bool pump_until(const std::function<bool()> &done, int rounds) {
    // The tick is the event a wait ends on when nothing else comes.
    QTimer tick;
    int ticks = 0;
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(1);
    while (ticks < rounds) {
        if (done()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return done();
}

void drain_posted() { QCoreApplication::processEvents(); }

std::string_view InputReader::bytes(std::size_t length) {
    const std::size_t taken = std::min(length, m_size - std::min(m_at, m_size));
    const std::string_view out(reinterpret_cast<const char *>(m_data) + m_at, taken);
    m_at += taken;
    return out;
}

}  // namespace harbinet_fuzz
