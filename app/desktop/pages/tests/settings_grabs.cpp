// Saves the settings tab's Account, My App and About pages as PNGs into the folder given,
// logged in as demo against a local account server serving the scenario file given
// (scripts/account_scenario.json). It runs the real main window in this process over the
// core stand-in; scripts/run --headless calls it.
#include "app/desktop/pages/desktop_setting_about.h"
#include "app/desktop/pages/desktop_tab_page.h"
#include "app/startup/window_context.h"
#include "app/test_support/account_grabs.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/login_steps.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>

#include <cstdio>

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 680;
constexpr int kSettleTurns = 300;

// As the window's own event loop would: what was left to delete goes too.
void settle() {
    int turns = 0;
    pumpUntil([&] { return ++turns > kSettleTurns; });
    drainPosted();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    drainPosted();
}

struct Grab {
    SettingsTabKey key;
    const char *view;  // the tab view's object name
    const char *file;
};
constexpr Grab kGrabs[] = {
    {SettingsTabKey::account, "account", "settings-account.png"},
    {SettingsTabKey::myapp, "myapp", "settings-myapp.png"},
    {SettingsTabKey::about, "about", "settings-about.png"},
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: settings_grabs DIR SCENARIO\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    AccountGrabs grabs("settings_grabs");
    if (!grabs.startServer(QString::fromLocal8Bit(argv[2]))) return 1;
    qputenv("HARBINET_DEFAULT_ACCOUNT_HOST", QByteArray("127.0.0.1:") + QByteArray::number(grabs.port()));
    QWidget *root = grabs.startMainWindow();
    if (!root) return 1;
    StartupHarness &harness = grabs.harness();
    root->resize(kWidth, kHeight);
    if (!logInThroughLoginDialog(root, QStringLiteral("demo"), QStringLiteral("demo-password"))) return grabs.fail("the login did not end");
    if (pumpUntil([&] { return shownChild(root, QStringLiteral("announcementCard")) != nullptr; }))
        if (auto *confirm = shownChild<QAbstractButton>(root, QStringLiteral("announcementConfirm"))) confirm->click();
    pumpUntil([&] { return shownChild(root, QStringLiteral("announcementCard")) == nullptr; });
    int status = 0;
    for (const Grab &grab : kGrabs) {
        DesktopSettingPage::switch2page(harness.context()->registry, grab.key);
        pumpUntil([&] {
            settle();
            auto *about = shownChild<_About>(root, QStringLiteral("about"));
            return shownChild(root, QLatin1String(grab.view)) != nullptr && (!about || about->load() != _About::Load::running);
        });
        settle();
        if (!root->grab().save(dir.filePath(QLatin1String(grab.file)))) status = grabs.fail("cannot write a picture");
    }
    return status;
}
