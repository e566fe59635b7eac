// App's entry: the host calls it once per window process, after it made the
// QApplication and loaded the core library into the process.
#include <QApplication>
#include <QWidget>

#define APP_EXPORT extern "C" __attribute__((visibility("default")))

APP_EXPORT int harbinet_app_main(int /*argc*/, const char *const * /*argv*/) {
    if (!QApplication::instance()) return 1;
    // A top-level window that deletes itself on close; the application ends with it.
    auto *window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName("main");
    window->setWindowTitle("Harbinet");
    window->resize(800, 600);
    window->show();
    return 0;
}
