// The settings tab's Plugin page as a PNG for scripts/run --headless: the main window over
// the core stand-in with the plug-ins of the scenario file given (the one scripts/run
// makes for its core).
#include "app/desktop/pages/desktop_setting_page.h"
#include "app/desktop/pages/desktop_setting_plugin.h"
#include "app/plugin/manager.h"
#include "app/startup/window_context.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/login_steps.h"
#include "app/test_support/startup_harness.h"
#include "platform/core/control.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QToolButton>

#include <cstdio>

namespace {

constexpr int kWidth = 1100;
constexpr int kHeight = 720;
void settle() {
    drainPosted();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

int fail(const char *what) {
    std::fprintf(stderr, "plugin_grabs: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: plugin_grabs DIR SCENARIO\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly)) return fail("cannot read the scenario");
    const nlohmann::json scenario = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    if (!scenario.is_object()) return fail("the scenario is not a JSON object");
    if (!scenario.contains("plugins")) {
        std::fprintf(stderr, "plugin_grabs: the scenario lists no plug-ins, no picture\n");
        return 0;  // a scenario of the caller's own may have none
    }

    StartupHarness harness;
    // The scenario's plug-in records carry their settings items ("ui") and option values.
    const nlohmann::json stored{{"local", {{"user-experience-prompt-completed", "1"}}}};
    QFile state(QDir(qEnvironmentVariable("HARBINET_CORE_DIR")).filePath(QStringLiteral("core-state.json")));
    if (!state.open(QIODevice::WriteOnly | QIODevice::Truncate) || state.write(QByteArray::fromStdString(stored.dump())) < 0)
        return fail("cannot write the core's state");
    state.close();
    if (auto error = core::control::loadScenario({{"plugins", scenario["plugins"]}})) return fail(error->c_str());
    QWidget *root = harness.start({}).root;
    if (!root) return fail("the main window did not start");
    root->resize(kWidth, kHeight);
    const std::size_t offered = scenario["plugins"].size();
    DesktopSettingPage::switch2page(harness.context()->registry, SettingsTabKey::plugin);
    const bool shown = pumpUntil([&] {
        settle();
        return shownChild(root, QStringLiteral("plugin")) != nullptr &&
               static_cast<std::size_t>(root->findChildren<DesktopSettingsCard *>().size()) >= offered;
    });
    if (!shown) return fail("the plug-in cards did not show");
    // The options of the enabled plug-ins open, as a user looking at them has them.
    // A later list rebuilds the cards with their tiles closed: open them until one shows.
    pumpUntil([&] {
        for (auto *title : root->findChildren<QToolButton *>(QStringLiteral("optionsTitle")))
            if (title->isVisibleTo(root) && !title->isChecked()) title->setChecked(true);
        settle();
        return shownChild(root, QStringLiteral("optionsContent")) != nullptr;
    });
    if (!root->grab().save(dir.filePath(QStringLiteral("settings-plugin.png")))) return fail("cannot write a picture");
    return 0;
}
