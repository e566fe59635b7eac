// Saves the support agent's view with an issued code as PNGs into the folder given, at a
// full and a compact height: the main window's Custom Remote tab after logging in as demo
// against a local account server serving the scenario given (scripts/account_scenario.json),
// which is also the support service here. scripts/run --headless calls it.
#include "app/common/views/custom_remote/custom_remote.h"
#include "app/models/peer_tab_model.h"
#include "app/models/session/model.h"
#include "app/startup/window_context.h"
#include "app/test_support/account_grabs.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/login_steps.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 680;
constexpr int kCompactHeight = 480;
// Event loop turns given to layout and painting before a picture is taken.
constexpr int kSettleTurns = 300;

}  // namespace

// Runs the steps in the order they depend on each other: server, host variables, main window,
// login, tab, code, pictures. It returns 2 for wrong arguments, and otherwise stops at the first
// step that fails, except for the pictures.
int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: custom_remote_grabs DIR SCENARIO\n");
        return 2;
    }
    // Qt reads the platform when the application object is made, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    AccountGrabs grabs("custom_remote_grabs");
    QFile scenarioFile(QString::fromLocal8Bit(argv[2]));
    if (!scenarioFile.open(QIODevice::ReadOnly)) return grabs.fail("cannot read the scenario");
    // With exceptions turned off, broken JSON gives a discarded value, which the next line
    // reports.
    nlohmann::json scenario = nlohmann::json::parse(scenarioFile.readAll().toStdString(), nullptr, false);
    if (scenario.is_discarded() || !scenario.is_object()) return grabs.fail("the scenario is no JSON object");
    // Stepped here, not on a clock.
    if (scenario.contains("support_agent") && scenario["support_agent"].is_object()) scenario["support_agent"]["stage_interval_ms"] = 0;
    if (!grabs.startServer(scenario)) return 1;
    // The port is known only once the server runs, and both variables must be set before the main
    // window starts.
    const QByteArray host = "127.0.0.1:" + QByteArray::number(grabs.port());
    qputenv("HARBINET_DEFAULT_ACCOUNT_HOST", host);
    qputenv("HARBINET_DEFAULT_SUPPORT_HOST", host);

    QWidget *root = grabs.startMainWindow({{"service-config", {{"config", {{"id", "555666777"}}}}},
                                           {"local", {{"enable-ui-http-on-core", "N"}}}});
    if (!root) return 1;
    StartupHarness &harness = grabs.harness();
    const auto fail = [&grabs](const char *what) { return grabs.fail(what); };
    const auto settle = [] { AccountGrabs::settle(kSettleTurns); };
    root->resize(kWidth, kHeight);
    if (!logInThroughLoginDialog(root, QStringLiteral("demo"), QStringLiteral("demo-password"))) return fail("the login did not end");
    // The announcement is optional: when none shows up in time, the run goes on without the click.
    if (pumpUntil([&] { return shownChild(root, QStringLiteral("announcementConfirm")) != nullptr; }))
        shownChild<QAbstractButton>(root, QStringLiteral("announcementConfirm"))->click();
    // Waits for the card to go, so that it does not cover the pictures.
    pumpUntil([&] { return shownChild(root, QStringLiteral("announcementCard")) == nullptr; });
    FFI *global = harness.context()->globalFFI();
    PeerTabModel *tabs = global ? global->peerTabModel().get() : nullptr;
    if (!tabs) return fail("no peer tabs");
    tabs->setCurrentTab(PeerTabModel::kCustomRemoteTab);
    CustomRemoteView *view = nullptr;
    // The condition also stores the view it finds; a running refresh shows that the view has taken
    // up the login.
    if (!pumpUntil([&] { return (view = root->findChild<CustomRemoteView *>()) != nullptr && view->autoRefreshRunning(); }))
        return fail("no agent view");
    // Lets the first search and list finish, so their replies don't arrive in the middle of
    // issuing the code.
    pumpUntil([&] { return !view->isSearching() && !view->isFetchingCounselors(); });
    auto *generate = shownChild<QAbstractButton>(root, QStringLiteral("customRemoteGenerate"));
    if (!generate) return fail("no generate button");
    generate->click();
    if (!pumpUntil([&] { return !view->certCode().isEmpty(); })) return fail("no code was issued");
    // The customer confirmed the code: the panel shows its second stage.
    grabs.server().stepSupportStages();
    // The new stage reaches the view with its next poll, not with the step on the server.
    pumpUntil([&] { return view->certReadinessStage() != QStringLiteral("issued"); });
    settle();
    int status = 0;
    // A failed save is kept in status rather than returned, so the compact picture is still tried.
    if (!root->grab().save(dir.filePath(QStringLiteral("custom-remote-code.png")))) status = fail("cannot write a picture");
    root->resize(kWidth, kCompactHeight);
    settle();
    // The same view at height 480 instead of 680, without a new login or code.
    if (!root->grab().save(dir.filePath(QStringLiteral("custom-remote-code-compact.png")))) status = fail("cannot write a picture");
    return status;
}
