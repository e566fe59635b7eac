// App's entry: the host calls it once per window process, after it made the
// QApplication and loaded the core library into the process.
#include "app/main.h"

#include <QApplication>
#include <exception>

#define APP_EXPORT extern "C" __attribute__((visibility("default")))

// The host is C: an exception must end here, as a failed start, not unwind into it.
APP_EXPORT int harbinet_app_main(int argc, const char *const *argv) noexcept {
    try {
        if (!QApplication::instance()) return 1;
        QStringList args;
        for (int i = 1; i < argc; ++i) args << QString::fromUtf8(argv[i]);
        // Start-up goes on in the host's event loop; nothing here waits for it.
        auto started = harbinetMain(std::move(args));
        Q_UNUSED(started);
        return 0;
    } catch (const std::exception &e) {
        qCritical("App could not start: %s", e.what());
    } catch (...) {
        qCritical("App could not start: an unknown exception");
    }
    return 1;
}
