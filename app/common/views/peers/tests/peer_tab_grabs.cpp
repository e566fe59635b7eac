// Saves the main window's three enabled peer tabs as PNGs into the folder given: Tree View,
// Discovered and Custom Remote, after logging in as demo against a local account server
// serving the scenario file given (scripts/account_scenario.json). It runs the real main
// window in this process over the core stand-in; scripts/run --headless calls it.
#include "app/models/ab_model.h"
#include "app/models/peer_tab_model.h"
#include "app/models/session/model.h"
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
// Event-loop turns for the stand-in's answers to arrive and be drawn.
constexpr int kSettleTurns = 300;

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: peer_tab_grabs DIR SCENARIO\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    AccountGrabs grabs("peer_tab_grabs");
    if (!grabs.startServer(QString::fromLocal8Bit(argv[2]))) return 1;
    QWidget *root = grabs.startMainWindow();
    if (!root) return 1;
    StartupHarness &harness = grabs.harness();
    const auto fail = [&grabs](const char *what) { return grabs.fail(what); };
    root->resize(kWidth, kHeight);
    if (!logInThroughLoginDialog(root, QStringLiteral("demo"), QStringLiteral("demo-password"))) return fail("the login did not end");
    FFI *global = harness.context()->globalFFI();
    PeerTabModel *tabs = global ? global->peerTabModel().get() : nullptr;
    if (!tabs) return fail("no peer tabs");
    pumpUntil([&] { return global->abModel() && !global->abModel()->currentAbPeers().empty(); });
    // The account's notice covers the home until it is confirmed (security_grabs shows it).
    if (pumpUntil([&] { return shownChild(root, QStringLiteral("announcementConfirm")) != nullptr; }))
        shownChild<QAbstractButton>(root, QStringLiteral("announcementConfirm"))->click();
    pumpUntil([&] { return shownChild(root, QStringLiteral("announcementCard")) == nullptr; });

    int status = 0;
    for (const auto &[index, name] : {std::pair{PeerTabModel::kTreeViewTab, "peers-tree-view.png"},
                                      std::pair{PeerTabModel::kDiscoveredTab, "peers-discovered.png"},
                                      std::pair{PeerTabModel::kCustomRemoteTab, "peers-custom-remote.png"}}) {
        tabs->setCurrentTab(index);
        // The list's answers and their online states come from the core stand-in's thread.
        int turns = 0;
        pumpUntil([&] { return ++turns > kSettleTurns; });
        drainPosted();
        const QString file = dir.filePath(QString::fromLatin1(name));
        if (!root->grab().save(file)) status = fail("cannot write a picture");
    }
    return status;
}
