// App's entry: the host calls it once per window process, after it made the
// QApplication and loaded the core library into the process.
#include "app/main.h"

#include <QApplication>

#define APP_EXPORT extern "C" __attribute__((visibility("default")))

APP_EXPORT int harbinet_app_main(int argc, const char *const *argv) {
    if (!QApplication::instance()) return 1;
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromUtf8(argv[i]);
    // Start-up goes on in the host's event loop; nothing here waits for it.
    auto started = harbinetMain(std::move(args));
    Q_UNUSED(started);
    return 0;
}
