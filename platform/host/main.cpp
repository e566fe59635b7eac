// Stand-in for the host application: it owns the UI runtime (the QApplication), loads
// the core library with global symbol visibility so App can find its entries by name,
// then loads App and hands it the launch arguments.
//
// Host flags (before any App argument): --screenshot-dir DIR saves every visible window
// as a PNG when the host quits; --quit-after-ms N quits by itself after N ms.
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace {

using AppMain = int (*)(int, const char *const *);

struct HostFlags {
    QString screenshotDir;
    int quitAfterMs = -1;
    std::vector<const char *> appArgs;
};

HostFlags parseFlags(int argc, char **argv) {
    HostFlags flags;
    flags.appArgs.push_back(argv[0]);
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--screenshot-dir" && i + 1 < argc) flags.screenshotDir = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--quit-after-ms" && i + 1 < argc) flags.quitAfterMs = std::atoi(argv[++i]);
        else break;
    }
    for (; i < argc; ++i) flags.appArgs.push_back(argv[i]);
    return flags;
}

void *loadLibrary(const QString &path, int mode) {
    void *handle = dlopen(path.toLocal8Bit().constData(), mode);
    if (!handle) std::fprintf(stderr, "host: cannot load %s: %s\n", qPrintable(path), dlerror());
    return handle;
}

void saveScreenshots(const QString &dir) {
    QDir().mkpath(dir);
    int index = 0;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        const QString name = w->objectName().isEmpty() ? QStringLiteral("window") : w->objectName();
        const QString file = QDir(dir).filePath(QStringLiteral("%1-%2-%3.png").arg(name).arg(QCoreApplication::applicationPid()).arg(index++));
        if (!w->grab().save(file)) std::fprintf(stderr, "host: cannot write %s\n", qPrintable(file));
    }
}

}  // namespace

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    const HostFlags flags = parseFlags(argc, argv);
    const QString here = QCoreApplication::applicationDirPath();

    // Global visibility: App binds the core's entries by looking them up in the process.
    if (!loadLibrary(here + "/libharbinet_core.so", RTLD_NOW | RTLD_GLOBAL)) return 1;
    void *app = loadLibrary(here + "/libapp.so", RTLD_NOW | RTLD_LOCAL);
    if (!app) return 1;
    auto entry = reinterpret_cast<AppMain>(dlsym(app, "harbinet_app_main"));
    if (!entry) {
        std::fprintf(stderr, "host: libapp.so has no harbinet_app_main\n");
        return 1;
    }
    if (const int rc = entry(static_cast<int>(flags.appArgs.size()), flags.appArgs.data()); rc != 0) return rc;

    if (flags.quitAfterMs >= 0)
        QTimer::singleShot(flags.quitAfterMs, &application, [&] {
            if (!flags.screenshotDir.isEmpty()) saveScreenshots(flags.screenshotDir);
            QCoreApplication::quit();
        });
    return QApplication::exec();
}
