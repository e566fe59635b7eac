// Stand-in for the host application: it owns the UI runtime (the QApplication), loads
// the core library with global symbol visibility so App can find its entries by name,
// then loads App and hands it the launch arguments. Every App window is a process of
// this program (host_runtime.h).
#include <QCoreApplication>
#include <cstdio>
#include <dlfcn.h>

#include "platform/host/host_runtime.h"

namespace {

void *loadLibrary(const QString &path, int mode) {
    void *handle = dlopen(path.toLocal8Bit().constData(), mode);
    if (!handle) std::fprintf(stderr, "host: cannot load %s: %s\n", qPrintable(path), dlerror());
    return handle;
}

host::AppMain loadApp() {
    const QString here = QCoreApplication::applicationDirPath();
    // Global visibility: App binds the core's entries by looking them up in the process.
    if (!loadLibrary(here + "/libharbinet_core.so", RTLD_NOW | RTLD_GLOBAL)) return nullptr;
    void *app = loadLibrary(here + "/libapp.so", RTLD_NOW | RTLD_LOCAL);
    if (!app) return nullptr;
    auto entry = reinterpret_cast<host::AppMain>(dlsym(app, "harbinet_app_main"));
    if (!entry) std::fprintf(stderr, "host: libapp.so has no harbinet_app_main\n");
    return entry;
}

}  // namespace

int main(int argc, char **argv) { return host::runHost(argc, argv, loadApp); }
