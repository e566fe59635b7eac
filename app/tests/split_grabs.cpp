// Saves a remote window in its four-pane split as a PNG into the folder given: the
// simulated peer's three displays arranged side by side (the fourth pane empty), each
// pane drawing its own display's frames. The window starts through App's entry over the
// core stand-in in this process and the peer is stepped by hand, so every run draws the
// same picture. scripts/run --headless calls it.
#include "app/desktop/pages/remote_page.h"
#include "app/desktop/pages/remote_pane_video.h"
#include "app/desktop/pages/remote_tab_page.h"
#include "app/desktop/pages/remote_workspace.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/startup_harness.h"
#include "platform/core/control.h"
#include "platform/core/stand_in.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

namespace {

constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 800;
// A few frames, so each pane shows its bar moved on from the first frame.
constexpr int kFrames = 8;
const QString kPeer = QStringLiteral("123456789");

int fail(const char *what) {
    std::fprintf(stderr, "split_grabs: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: split_grabs DIR\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    core::control::addSimulatedPeer(kPeer.toStdString(),
                                    {{"displays", nlohmann::json::array({{1920, 1080}, {1280, 1024}, {1080, 1920}})}});
    StartupHarness harness;
    // The peer shows several displays in one session, one per pane.
    core::control::setReply("is_support_multi_ui_session", core::control::Reply::ofValue(true));
    const StartedWindow started = harness.start({"multi_window", "2", R"({"type":1,"id":"123456789"})"});
    if (!started.root) return fail("the remote window did not start");
    started.root->resize(kWindowWidth, kWindowHeight);
    auto *screen = dynamic_cast<RemoteTabPage *>(started.root->findChild<QWidget *>("DesktopRemoteScreen"));
    if (!screen || !screen->workspace()) return fail("no remote window with a workspace");
    if (!pumpUntil([&] { return screen->pageOf(kPeer) && screen->pageOf(kPeer)->state() == RemotePageState::connected; }))
        return fail("the session did not connect");
    RemoteWorkspace &workspace = *screen->workspace();
    workspace.changeMode(RemoteLayoutMode::quad);
    workspace.arrange(true);
    const std::string sid = screen->pageOf(kPeer)->ffi().sessionId().toString(QUuid::WithoutBraces).toStdString();
    const auto framed = [&] {
        for (int i = 0; i < 3; ++i) {
            RemoteSplitPane *pane = workspace.pane(i);
            if (!pane->video() || pane->video()->frame().isNull()) return false;
        }
        return true;
    };
    int sent = 0;
    if (!pumpUntil([&] {
            sent += core::control::peerFrames(sid);
            return framed() && sent >= kFrames;
        }))
        return fail("the panes got no frames");
    drainPosted();
    const QString file = dir.filePath(QStringLiteral("remote-split-quad.png"));
    if (!started.root->grab().save(file)) return fail("cannot write the picture");
    return 0;
}
