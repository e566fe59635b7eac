// Saves the install window as a PNG into the folder given (install-page.png), launched
// through App's entry ("--install") over the core stand-in in this process, with the
// servers of an earlier installation in its options so that the enterprise row shows
// them. scripts/run --headless calls it.
#include "app/desktop/pages/install_page.h"
#include "app/startup/window_context.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/startup_harness.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

namespace {

int fail(const char *what) {
    std::fprintf(stderr, "install_grabs: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: install_grabs DIR\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    StartupHarness harness;
    if (!harness.start({"--install"}).root) return fail("the install window did not start");
    bridge::HarbinetImpl &core = harness.context()->hub.ffiBind();
    const std::pair<const char *, const char *> earlier[] = {
        {"custom-rendezvous-server", "id.example.com"},
        {"relay-server", "relay.example.com"},
        {"key", "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_AbCdE"},
        {"enterprise-customer-name", "Example Corp"},
    };
    for (const auto &[key, value] : earlier)
        if (!finish(core.mainSetOption(QString::fromUtf8(key), QString::fromUtf8(value)))) return fail("cannot set the options");
    const StartedWindow started = harness.start({"--install"});
    if (!started.root || !started.root->findChild<InstallPageBody *>()) return fail("the install page did not show");
    drainPosted();
    if (!started.root->grab().save(dir.filePath(QStringLiteral("install-page.png")))) return fail("cannot write the picture");
    return 0;
}
