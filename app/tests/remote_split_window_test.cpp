// The split view of a remote window started through App's entry: panes of one session's
// displays lease them from the session (the core streams each, into a texture per
// display), panes of a peer whose display count changed wait for a new choice, the click
// that picks a pane stays local while the picked pane's input reaches the peer in its own
// display's coordinates, and arranging fills the panes with the tabs in tab order.
#include "app/desktop/pages/remote_page.h"
#include "app/common/translation.h"
#include "app/startup/window_context.h"
#include "app/desktop/pages/remote_pane_video.h"
#include "app/desktop/pages/remote_split_controls.h"
#include "app/desktop/pages/remote_split_pane.h"
#include "app/desktop/pages/remote_tab_page.h"
#include "app/desktop/pages/remote_workspace.h"
#include "app/desktop/pages/retained_remote_pages.h"
#include "app/desktop/split/resize_handle.h"
#include "app/desktop/views/remote_transfer_progress.h"
#include "app/models/session/remote_session_sync.h"
#include "app/test_support/dropped_paths.h"
#include "app/test_support/core_journal.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/mouse_script.h"
#include "app/test_support/startup_harness.h"
#include "platform/core/control.h"
#include "platform/core/simulated_peer.h"
#include "platform/core/stand_in.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QToolButton>
#include <QUrl>
#include <QPointingDevice>
#include <QWindow>
#include <QPushButton>
#include <QTest>
#include <QWidgetAction>
#include <gtest/gtest.h>

namespace {

using Json = nlohmann::json;

const QString kPeer = QStringLiteral("123456789");
constexpr int kSwitchedDisplays = 2;  // session_switch_display: isDesktop, sessionId, value

class RemoteSplitWindow : public ::testing::Test {
protected:
    // A window with a tab of kPeer, whose peer has these displays.
    RemoteTabPage *open(const Json &description) {
        core::control::addSimulatedPeer(kPeer.toStdString(), description);
        // The peer shows several displays in one session.
        core::control::setReply("is_support_multi_ui_session", core::control::Reply::ofValue(true));
        const StartedWindow started = harness.start({"multi_window", "2", R"({"type":1,"id":"123456789"})"});
        if (!started.root) return nullptr;
        started.root->resize(1200, 800);
        auto *screen = dynamic_cast<RemoteTabPage *>(started.root->findChild<QWidget *>("DesktopRemoteScreen"));
        if (!screen || !screen->workspace()) return nullptr;
        started.root->activateWindow();
        return connected(*screen, kPeer) ? screen : nullptr;
    }
    // A window of a peer with two displays, both shown side by side.
    RemoteTabPage *openTwoMonitorsSideBySide() {
        RemoteTabPage *screen = open(Json{{"displays", displays({{1920, 1080}, {1280, 720}})}});
        if (!screen) return nullptr;
        screen->workspace()->changeMode(RemoteLayoutMode::sideBySide);
        screen->workspace()->arrange(true);
        drainPosted();
        return screen;
    }
    static bool connected(RemoteTabPage &screen, const QString &peer) {
        return pumpUntil([&] {
            RemotePage *page = screen.pageOf(peer);
            return page && page->state() == RemotePageState::connected;
        });
    }
    static std::string sessionOf(RemoteTabPage &screen, const QString &peer) {
        return screen.pageOf(peer)->ffi().sessionId().toString(QUuid::WithoutBraces).toStdString();
    }
    static Json displays(std::initializer_list<std::pair<int, int>> sizes) {
        Json list = Json::array();
        for (const auto &[w, h] : sizes) list.push_back(Json::array({w, h}));
        return list;
    }
    static void click(QWidget &widget, QPoint at) {
        QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, at);
        drainPosted();
    }

    StartupHarness harness;
};

// With the session on display 0, panes of displays 1 and 2 ask it to stream 0, 1 and 2,
// each display drawn from its own frame buffer; single view gives the display back.
TEST_F(RemoteSplitWindow, PanesOfDisplaysOneAndTwoStreamZeroOneAndTwoEachFromItsOwnTexture) {
    RemoteTabPage *screen = open(Json{{"displays", displays({{1920, 1080}, {1280, 720}, {1024, 768}})}});
    ASSERT_NE(screen, nullptr);
    RemoteWorkspace &workspace = *screen->workspace();
    FFI &session = screen->pageOf(kPeer)->ffi();
    ASSERT_TRUE(session.ffiModel().peerInfo().isSupportMultiUiSession);
    ASSERT_EQ(session.ffiModel().peerInfo().currentDisplay, 0);

    workspace.changeMode(RemoteLayoutMode::sideBySide);
    RemoteLayoutModel &layout = workspace.layoutModel();
    layout.assign(0, RemotePaneTarget{kPeer.toStdString(), 1});
    layout.assign(1, RemotePaneTarget{kPeer.toStdString(), 0});
    drainPosted();
    ASSERT_TRUE(pumpUntil([&] { return !journalCalls("session_switch_display").empty(); }));
    EXPECT_EQ(journalCalls("session_switch_display").back().args.at(kSwitchedDisplays), Json::array({0, 1}));
    RemoteSplitPane *first = workspace.pane(0);
    RemoteSplitPane *second = workspace.pane(1);
    // The chooser of the second pane picks display 2.
    ASSERT_TRUE(second->actions().onSelectDisplay);
    second->actions().onSelectDisplay(2);
    ASSERT_TRUE(pumpUntil([&] { return journalCalls("session_switch_display").back().args.at(kSwitchedDisplays) == Json::array({0, 1, 2}); }));
    ASSERT_TRUE(session.textureModel().leasedDisplays());
    EXPECT_EQ(*session.textureModel().leasedDisplays(), (std::set<int>{0, 1, 2}));
    EXPECT_EQ(paneTitle(second->props().target, std::nullopt), kPeer + " · 모니터 3");

    // The frame each display sent before the lease came as the session's one decoded image.
    const std::string sid = sessionOf(*screen, kPeer);
    ASSERT_TRUE(pumpUntil([&] {
        core::control::peerFrames(sid);
        return first->video() && second->video() && first->video()->showsTexture() && second->video()->showsTexture();
    }));
    EXPECT_EQ(first->video()->frame().size(), QSize(1280, 720));
    EXPECT_EQ(second->video()->frame().size(), QSize(1024, 768));

    workspace.changeMode(RemoteLayoutMode::single);
    ASSERT_TRUE(pumpUntil([&] { return !session.textureModel().leasedDisplays(); }));
}

// A third display appearing makes every pane of the peer wait for a new choice, which
// cannot be dragged or take the focus and streams nothing new until it is chosen again.
TEST_F(RemoteSplitWindow, GoingFromTwoToThreeDisplaysMakesThePanesStale) {
    const Json three = Json::array({
        Json{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}},
        Json{{"x", 1920}, {"y", 0}, {"width", 1280}, {"height", 720}},
        Json{{"x", 3200}, {"y", 0}, {"width", 1024}, {"height", 768}},
    });
    RemoteTabPage *screen = open(Json{{"displays", displays({{1920, 1080}, {1280, 720}})},
                                      {"events", Json::array({Json{{"name", "sync_peer_info"}, {"displays", three.dump()}}})}});
    ASSERT_NE(screen, nullptr);
    RemoteWorkspace &workspace = *screen->workspace();
    workspace.changeMode(RemoteLayoutMode::sideBySide);
    workspace.arrange(true);
    drainPosted();
    ASSERT_TRUE(pumpUntil([&] { return !journalCalls("session_switch_display").empty(); }));
    RemoteSplitPane *first = workspace.pane(0);
    ASSERT_TRUE(pumpUntil([&] { return first->ready(); }));
    EXPECT_TRUE(first->canDrag());

    const std::string sid = sessionOf(*screen, kPeer);
    ASSERT_TRUE(core::control::peerEvent(sid));
    ASSERT_TRUE(pumpUntil([&] { return workspace.sync().isStale({kPeer.toStdString(), 0}); }));
    EXPECT_TRUE(workspace.sync().isStale({kPeer.toStdString(), 1}));
    ASSERT_TRUE(pumpUntil([&] { return first->props().stale && first->statusText() == pane_text::kMonitorChanged; }));
    EXPECT_FALSE(first->canDrag());
    EXPECT_FALSE(first->ready());
    first->requestInputFocus();
    drainPosted();
    EXPECT_FALSE(first->body()->hasFocus()) << "a stale pane takes no focus";
    EXPECT_EQ(first->body()->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(journalCalls("session_switch_display").size(), 1u) << "nothing new is streamed meanwhile";

    // Its retry shows its own display again and ends the wait.
    auto *retry = first->findChild<QPushButton *>(QStringLiteral("RemoteSplitPaneRetry"));
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), "모니터 1 다시 표시");
    retry->click();
    ASSERT_TRUE(pumpUntil([&] { return !first->props().stale && first->video(); }));
    EXPECT_TRUE(first->canDrag());
}

// The press that picks an inactive pane is not sent; once picked and focused, the pane's
// own input model sends the peer positions on the pane's display.
TEST_F(RemoteSplitWindow, TheClickThatPicksAPaneStaysLocalAndThePickedPaneSendsItsOwnCoordinates) {
    RemoteTabPage *screen = openTwoMonitorsSideBySide();
    ASSERT_NE(screen, nullptr);
    RemoteWorkspace &workspace = *screen->workspace();
    RemoteLayoutModel &layout = workspace.layoutModel();
    ASSERT_EQ(layout.visibleTargets().size(), 2u);
    ASSERT_EQ(layout.activeIndex(), 0);
    RemoteSplitPane *second = workspace.pane(1);
    const std::string sid = sessionOf(*screen, kPeer);
    ASSERT_TRUE(pumpUntil([&] {
        core::control::peerFrames(sid);
        return second->video() && second->ready();
    }));
    EXPECT_FALSE(screen->pageOf(kPeer)->ffi().inputModel().mouse().pointerEnabled) << "in split view only the panes point";

    const auto mice = [&] { return core::control::peerInput(sid).size(); };
    const std::size_t before = mice();
    RemotePaneVideo &video = *second->video();
    const QPoint centre = video.rect().center();
    QTest::mouseMove(&video, centre);
    click(video, centre);
    EXPECT_EQ(layout.activeIndex(), 1) << "the click picked the pane";
    EXPECT_TRUE(pumpUntil([&] { return second->body()->hasFocus(); })) << "and focused it after the frame";
    for (const auto &call : core::control::peerInput(sid))
        EXPECT_NE(call.operation, "session_send_mouse") << call.args.dump() << ": the picking click reached the peer";
    ASSERT_TRUE(second->inputActive());

    // The picked pane's click goes out, at the middle of display 1 (x from 1920).
    QTest::mouseMove(&video, centre);
    click(video, centre);
    std::vector<Json> sent;
    for (const auto &call : core::control::peerInput(sid))
        if (call.operation == "session_send_mouse") sent.push_back(Json::parse(call.args.at(1).get<std::string>()));
    EXPECT_GT(mice(), before);
    ASSERT_FALSE(sent.empty());
    bool moved = false;
    for (const Json &event : sent) {
        if (!event.contains("x") || event.value("x", "0") == "0") continue;
        const int x = std::stoi(event["x"].get<std::string>());
        const int y = std::stoi(event["y"].get<std::string>());
        EXPECT_NEAR(x, 1920 + 640, 4) << event.dump();
        EXPECT_NEAR(y, 360, 4) << event.dump();
        moved = true;
    }
    EXPECT_TRUE(moved) << "a position on the pane's own display";
}

// Touch goes the way of the click: the tap that picks a pane stays local, and the picked
// pane's tap reaches the peer through the gestures at the middle of its own display.
TEST_F(RemoteSplitWindow, TheTapThatPicksAPaneStaysLocalAndThePickedPaneTapsOnItsOwnDisplay) {
    RemoteTabPage *screen = openTwoMonitorsSideBySide();
    ASSERT_NE(screen, nullptr);
    RemoteWorkspace &workspace = *screen->workspace();
    ASSERT_EQ(workspace.layoutModel().activeIndex(), 0);
    RemoteSplitPane *second = workspace.pane(1);
    const std::string sid = sessionOf(*screen, kPeer);
    ASSERT_TRUE(pumpUntil([&] {
        core::control::peerFrames(sid);
        return second->video() && second->ready();
    }));
    const auto sentMice = [&] {
        std::vector<Json> sent;
        for (const auto &call : core::control::peerInput(sid))
            if (call.operation == "session_send_mouse") sent.push_back(Json::parse(call.args.at(1).get<std::string>()));
        return sent;
    };
    RemotePaneVideo &video = *second->video();
    const QPoint centre = video.rect().center();
    const auto device = makeTouchDevice();
    video.window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(video.window()));
    QWindow *window = video.window()->windowHandle();
    const QPoint inWindow = video.mapTo(video.window(), centre);
    const auto tap = [&] {
        QTest::touchEvent(window, device.get()).press(0, inWindow, window);
        QTest::touchEvent(window, device.get()).release(0, inWindow, window);
        drainPosted();
    };
    const std::size_t before = sentMice().size();
    tap();
    EXPECT_EQ(workspace.layoutModel().activeIndex(), 1) << "the tap picked the pane";
    ASSERT_TRUE(pumpUntil([&] { return second->body()->hasFocus() && second->inputActive(); }));
    EXPECT_EQ(sentMice().size(), before) << "the picking tap reached the peer";

    tap();
    bool moved = false;
    bool pressed = false;
    ASSERT_TRUE(pumpUntil([&] {
        for (const Json &event : sentMice()) {
            if (event.value("type", "") == "down") pressed = true;
            if (!event.contains("x")) continue;
            EXPECT_NEAR(std::stoi(event["x"].get<std::string>()), 1920 + 640, 4) << event.dump();
            EXPECT_NEAR(std::stoi(event["y"].get<std::string>()), 360, 4) << event.dump();
            moved = true;
        }
        return moved && pressed;
    })) << "the tap moved to and pressed on the pane's display";
}

// A pane whose video area was never laid out maps no position: its input model sends nothing.
TEST_F(RemoteSplitWindow, APaneNotLaidOutDropsEveryPointerEvent) {
    RemoteTabPage *screen = open(Json{{"displays", displays({{1920, 1080}})}});
    ASSERT_NE(screen, nullptr);
    RemoteSplitPane pane(0);
    RemoteSplitPaneProps props;
    props.target = RemotePaneTarget{kPeer.toStdString(), 0};
    props.session = &screen->pageOf(kPeer)->ffi();
    props.active = true;
    pane.setProps(props, {});
    ASSERT_NE(pane.paneInput(), nullptr);
    const auto mouse = [] { return journalCalls("session_send_mouse").size(); };
    const std::size_t before = mouse();
    InputModel &input = *pane.paneInput();
    input.mouse().onPointHoverImage({PointerKind::mouse, QPointF(20, 20), 0});
    input.mouse().onPointDownImage({PointerKind::mouse, QPointF(20, 20), PointerButton::left});
    input.mouse().onPointUpImage({PointerKind::mouse, QPointF(20, 20), 0});
    drainPosted();
    EXPECT_EQ(mouse(), before);
}

// Three tabs arranged side by side: the first two in tab order, the third stays a tab.
TEST_F(RemoteSplitWindow, ArrangingThreeTabsSideBySideShowsTheFirstTwo) {
    RemoteTabPage *screen = open(Json{{"displays", displays({{1920, 1080}})}});
    ASSERT_NE(screen, nullptr);
    for (const char *id : {"222222222", "333333333"}) {
        ASSERT_TRUE(screen->addRemoteTab(Json{{"type", 1}, {"id", id}}));
        ASSERT_TRUE(connected(*screen, QString::fromLatin1(id)));
    }
    RemoteWorkspace &workspace = *screen->workspace();
    // From single view with the last tab selected: it takes pane 0, the others follow in tab order.
    ASSERT_EQ(workspace.selectedPeer().value_or(""), "333333333");
    workspace.changeMode(RemoteLayoutMode::quad);
    drainPosted();
    const auto filled = workspace.layoutModel().visibleTargets();
    ASSERT_EQ(filled.size(), 3u);
    EXPECT_EQ(filled[0].peerId, "333333333");
    EXPECT_EQ(filled[1].peerId, kPeer.toStdString());
    EXPECT_EQ(filled[2].peerId, "222222222");
    workspace.changeMode(RemoteLayoutMode::sideBySide);
    workspace.arrange();
    drainPosted();
    const auto shown = workspace.layoutModel().visibleTargets();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].peerId, kPeer.toStdString());
    EXPECT_EQ(shown[1].peerId, "222222222");
    EXPECT_EQ(screen->controller().length(), 3);

    // Going back to one session shows the active pane's session alone and selects its tab.
    workspace.layoutModel().activate(1);
    drainPosted();
    workspace.changeMode(RemoteLayoutMode::single);
    drainPosted();
    EXPECT_FALSE(workspace.layoutModel().isSplit());
    ASSERT_TRUE(workspace.selectedPeer());
    EXPECT_EQ(*workspace.selectedPeer(), "222222222");
    EXPECT_TRUE(workspace.pages().isShown(QStringLiteral("222222222")));
}

// Before a tab moves to another window its session streams the display of its first pane
// again, as a session of one display, and the peer leaves every pane.
TEST_F(RemoteSplitWindow, AWindowTransferGivesTheFirstPanesDisplayBackAndEmptiesThePanes) {
    RemoteTabPage *screen = open(Json{{"displays", displays({{1920, 1080}, {1280, 720}, {1024, 768}})}});
    ASSERT_NE(screen, nullptr);
    RemoteWorkspace &workspace = *screen->workspace();
    FFI &session = screen->pageOf(kPeer)->ffi();
    workspace.changeMode(RemoteLayoutMode::quad);
    RemoteLayoutModel &layout = workspace.layoutModel();
    layout.assign(0, RemotePaneTarget{kPeer.toStdString(), 2});
    layout.assign(3, RemotePaneTarget{kPeer.toStdString(), 0});
    ASSERT_TRUE(pumpUntil([&] {
        return !journalCalls("session_switch_display").empty() &&
               journalCalls("session_switch_display").back().args.at(kSwitchedDisplays) == Json::array({0, 2});
    }));
    workspace.prepareForWindowTransfer(kPeer);
    ASSERT_TRUE(pumpUntil([&] { return journalCalls("session_switch_display").back().args.at(kSwitchedDisplays) == Json::array({2}); }));
    EXPECT_FALSE(session.textureModel().leasedDisplays());
    EXPECT_FALSE(layout.panes()[0]);
    EXPECT_FALSE(layout.panes()[3]);
}

// "Move tab to new window" gives the lease back before the main window is asked to move
// the tab (this window has no main window to move it: only the menu's own step shows).
TEST_F(RemoteSplitWindow, MovingATabToANewWindowGivesTheLeaseBackFirst) {
    RemoteTabPage *screen = open(Json{{"displays", displays({{1920, 1080}, {1280, 720}})}});
    ASSERT_NE(screen, nullptr);
    const QString other = QStringLiteral("222222222");
    ASSERT_TRUE(screen->addRemoteTab(Json{{"type", 1}, {"id", other.toStdString()}}));
    RemoteWorkspace &workspace = *screen->workspace();
    workspace.changeMode(RemoteLayoutMode::quad);
    RemoteLayoutModel &layout = workspace.layoutModel();
    layout.assign(0, RemotePaneTarget{kPeer.toStdString(), 1});
    layout.assign(1, RemotePaneTarget{kPeer.toStdString(), 0});
    ASSERT_TRUE(pumpUntil([&] {
        return !journalCalls("session_switch_display").empty() &&
               journalCalls("session_switch_display").back().args.at(kSwitchedDisplays) == Json::array({0, 1});
    }));
    QWidget *root = screen->window();
    std::unique_ptr<QMenu> menu(screen->tabMenu(kPeer, root));
    ASSERT_NE(menu, nullptr);
    QAction *move = nullptr;
    for (QAction *a : menu->actions())
        if (a->text() == translate("Move tab to new window")) move = a;
    ASSERT_NE(move, nullptr);
    move->trigger();
    EXPECT_TRUE(pumpUntil([&] { return journalCalls("session_switch_display").back().args.at(kSwitchedDisplays) == Json::array({1}); }))
        << "the first pane's display streams alone again";
    EXPECT_FALSE(layout.panes()[0]);
    EXPECT_FALSE(layout.panes()[1]);
}

// One transfer panel for the sessions the workspace shows: the selected one alone, every
// tab's in a split, 16 pixels above the bottom, 42 in full screen.
TEST_F(RemoteSplitWindow, TheTransferPanelListsTheShownSessionsAboveTheFloatingControls) {
    RemoteTabPage *screen = open(Json{{"displays", displays({{1920, 1080}})}});
    ASSERT_NE(screen, nullptr);
    const QString other = QStringLiteral("222222222");
    ASSERT_TRUE(screen->addRemoteTab(Json{{"type", 1}, {"id", other.toStdString()}}));
    ASSERT_TRUE(connected(*screen, other));
    int id = 7;
    for (const QString &peer : {kPeer, other}) {
        JobProgress job;
        job.id = id++;
        job.state = JobState::inProgress;
        job.isRemoteDropDownload = true;
        job.fileName = QStringLiteral("a.txt");
        screen->pageOf(peer)->ffi().fileModel().jobController().jobTable().update(
            [&job](QList<JobProgress> &jobs) { jobs.push_back(job); });
    }
    RemoteWorkspace &workspace = *screen->workspace();
    RemoteTransferProgress &panel = workspace.transferProgress();
    const auto listed = [&](int job) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the entries of the last build
        return panel.findChild<QWidget *>(QStringLiteral("remote-transfer-job-%1").arg(job)) != nullptr;
    };
    drainPosted();
    ASSERT_TRUE(screen->controller().jumpToByKey(kPeer));
    drainPosted();
    EXPECT_TRUE(listed(7));
    EXPECT_FALSE(listed(8)) << "single view: the selected session's copies only";

    workspace.changeMode(RemoteLayoutMode::sideBySide);
    drainPosted();
    EXPECT_TRUE(listed(7));
    EXPECT_TRUE(listed(8));
    EXPECT_TRUE(panel.isVisibleTo(&workspace));
    EXPECT_EQ(panel.geometry().bottom() + 1, workspace.height() - int(RemoteWorkspace::kTransferInset));
    harness.context()->state.setFullscreen(true, false);
    drainPosted();
    EXPECT_EQ(panel.geometry().bottom() + 1, workspace.height() - int(RemoteWorkspace::kFullscreenTransferInset));
}

// A ready pane shows that dropped files go to the peer's downloads folder, and sends them there.
TEST_F(RemoteSplitWindow, FilesDroppedOnAReadyPaneGoToThePeersDownloads) {
    const DroppedPaths paths;
    ASSERT_TRUE(paths.ready());
    RemoteTabPage *screen = open(Json{{"displays", displays({{1920, 1080}})}});
    ASSERT_NE(screen, nullptr);
    RemoteWorkspace &workspace = *screen->workspace();
    workspace.changeMode(RemoteLayoutMode::sideBySide);
    RemoteSplitPane *pane = workspace.pane(0);
    ASSERT_TRUE(pumpUntil([&] { return pane->ready(); }));

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(paths.file())});
    QWidget *body = pane->body();
    const QPoint at = body->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(body, &enter);
    EXPECT_TRUE(pane->dropHighlighted());
    auto *veil = pane->findChild<QLabel *>(QStringLiteral("RemoteSplitPaneDropVeil"));
    ASSERT_NE(veil, nullptr);
    EXPECT_EQ(veil->text(), "원격 PC의 다운로드 폴더로 복사");
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(body, &dropped);
    EXPECT_FALSE(pane->dropHighlighted());
    ASSERT_TRUE(pumpUntil([&] { return !journalCalls("session_send_files").empty(); }));
    EXPECT_EQ(journalCalls("session_send_files")[0].args.at(3), "velto-drop-downloads:notes.txt");

    // An empty pane takes no files.
    RemoteSplitPane *empty = workspace.pane(1);
    ASSERT_FALSE(empty->props().target);
    QDragEnterEvent again(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(empty->body(), &again);
    EXPECT_FALSE(empty->dropHighlighted());
}

// A header button first lifts the buttons the pane holds on the peer, then acts; Control
// with the wheel zooms the active pane only and sends nothing.
TEST_F(RemoteSplitWindow, HeaderButtonsReleaseHeldButtonsFirstAndTheWheelZoomsOnlyTheActivePane) {
    RemoteTabPage *screen = openTwoMonitorsSideBySide();
    ASSERT_NE(screen, nullptr);
    RemoteWorkspace &workspace = *screen->workspace();
    RemoteSplitPane *first = workspace.pane(0);
    RemoteSplitPane *second = workspace.pane(1);
    const std::string sid = sessionOf(*screen, kPeer);
    ASSERT_TRUE(pumpUntil([&] {
        core::control::peerFrames(sid);
        return first->video() && first->ready() && second->video();
    }));
    first->requestInputFocus();
    ASSERT_TRUE(pumpUntil([&] { return first->inputActive(); }));

    const auto wheel = [](QWidget &view, Qt::KeyboardModifiers modifiers) {
        const QPointF at = view.rect().center();
        QWheelEvent event(at, view.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &event);
    };
    const std::size_t before = core::control::peerInput(sid).size();
    wheel(*second->video(), Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(second->zoom(), 1) << "an inactive pane does not zoom";
    wheel(*first->video(), Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(first->zoom(), RemotePaneVideo::kZoomFactor);
    EXPECT_EQ(core::control::peerInput(sid).size(), before) << "zooming sends nothing";

    RemotePaneVideo &video = *first->video();
    const QPoint centre = video.rect().center();
    QTest::mousePress(&video, Qt::LeftButton, Qt::NoModifier, centre);
    drainPosted();
    const auto mouseTypes = [&] {
        std::vector<std::string> types;
        for (const auto &call : core::control::peerInput(sid))
            if (call.operation == "session_send_mouse")
                types.push_back(Json::parse(call.args.at(1).get<std::string>()).value("type", ""));
        return types;
    };
    ASSERT_FALSE(mouseTypes().empty());
    EXPECT_EQ(mouseTypes().back(), "down");
    QToolButton *clear = nullptr;
    for (auto *button : first->header()->findChildren<QToolButton *>())
        if (button->toolTip() == "패널 비우기 (연결 유지)") clear = button;
    ASSERT_NE(clear, nullptr);
    clear->click();
    drainPosted();
    EXPECT_EQ(mouseTypes().back(), "up") << "the held button went up on the peer";
    EXPECT_FALSE(workspace.layoutModel().panes()[0]) << "then the pane emptied";
    EXPECT_FALSE(first->inputActive());
}

// The layout controls in the tab bar choose the mode through the workspace, and the
// controls floating over the workspace only show while the bar is hidden.
TEST_F(RemoteSplitWindow, TheTabBarsLayoutMenuSplitsTheWindow) {
    RemoteTabPage *screen = open(Json{{"displays", displays({{1920, 1080}})}});
    ASSERT_NE(screen, nullptr);
    RemoteSplitControls *split = screen->splitControls();
    ASSERT_NE(split, nullptr);
    ASSERT_NE(split->tabBarControls(), nullptr);
    EXPECT_TRUE(split->tabBarControls()->isVisible());
    ASSERT_NE(split->floatingControls(), nullptr);
    EXPECT_FALSE(split->floatingControls()->isVisible()) << "the tab bar shows, so nothing floats";

    RemoteLayoutButton *button = split->tabBarControls()->layoutButton();
    QTest::mouseClick(button, Qt::LeftButton);
    QMenu *menu = button->menu();
    ASSERT_TRUE(menu->isVisible());
    QAction *quad = menu->actions().at(static_cast<int>(RemoteLayoutMode::quad));
    QWidget *row = static_cast<QWidgetAction *>(quad)->defaultWidget();
    MouseScript mouse;
    const QPointF middle(row->width() / 2.0, row->height() / 2.0);
    mouse.move(row, middle);
    mouse.press(row, middle);
    mouse.release(row, middle);
    drainPosted();
    RemoteLayoutModel &layout = screen->workspace()->layoutModel();
    EXPECT_EQ(layout.mode(), RemoteLayoutMode::quad);
    ASSERT_EQ(layout.visibleTargets().size(), 1u) << "the selected tab's session fills pane 0";
    EXPECT_EQ(split->tabBarControls()->actionButtons().size(), 2) << "arranging PCs and monitors";

    // Full screen hides the bar: the same controls float in the workspace's corner.
    harness.context()->state.setFullscreen(true, false);
    drainPosted();
    RemoteWorkspace &workspace = *screen->workspace();
    ASSERT_TRUE(pumpUntil([&] { return split->floatingControls()->isVisible(); }));
    const QRect card = split->floatingControls()->parentWidget()->geometry();
    EXPECT_EQ(card.right() + 1, workspace.width() - RemoteWorkspace::kFloatingMargin);
    EXPECT_EQ(card.bottom() + 1, workspace.height() - RemoteWorkspace::kFloatingMargin);
    EXPECT_EQ(split->floatingControls()->layoutButton()->mode(), RemoteLayoutMode::quad);
}

// The divider between two panes is dragged with the mouse on the workspace's overlay,
// which keeps the pointer everywhere else for the panes.
TEST_F(RemoteSplitWindow, TheColumnHandleResizesThePanes) {
    RemoteTabPage *screen = openTwoMonitorsSideBySide();
    ASSERT_NE(screen, nullptr);
    RemoteWorkspace &workspace = *screen->workspace();
    auto *handle = workspace.overlayLayer()->findChild<ResizeHandle *>(QStringLiteral("split-resize-columns"));
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(handle->isVisible());
    const QPoint inPane = workspace.pane(0)->mapTo(&workspace, workspace.pane(0)->rect().center());
    EXPECT_NE(workspace.childAt(inPane), handle);
    const QPoint onHandle = handle->mapTo(&workspace, handle->rect().center());
    EXPECT_EQ(workspace.childAt(onHandle), handle) << "the handle takes the pointer on the divider";

    const double width = workspace.width();
    const QPointF start = handle->mapToGlobal(QPointF(handle->rect().center()));
    MouseScript mouse;
    mouse.press(handle, handle->mapFromGlobal(start));
    mouse.move(handle, handle->mapFromGlobal(start + QPointF(-100, 0)));
    mouse.release(handle, handle->mapFromGlobal(start + QPointF(-100, 0)));
    drainPosted();
    RemoteLayoutModel &layout = workspace.layoutModel();
    EXPECT_DOUBLE_EQ(layout.columnFraction(), ((width - 8) / 2 - 100) / (width - 8));
    EXPECT_EQ(workspace.pane(0)->width(), static_cast<int>(std::lround((width - 8) / 2 - 100)));

    mouse.doubleClick(handle, QPointF(handle->rect().center()));
    drainPosted();
    EXPECT_DOUBLE_EQ(layout.columnFraction(), 0.5);
}

// A pane's header dropped on an empty pane moves its display there and makes that pane
// active; a tab dragged across the bar moves its session's pane; the secondary button
// starts no drag.
TEST_F(RemoteSplitWindow, HeadersAndTabsAreDraggedOntoEmptyPanes) {
    RemoteTabPage *screen = open(Json{{"displays", displays({{1920, 1080}})}});
    ASSERT_NE(screen, nullptr);
    const QString other = QStringLiteral("222222222");
    ASSERT_TRUE(screen->addRemoteTab(Json{{"type", 1}, {"id", other.toStdString()}}));
    ASSERT_TRUE(connected(*screen, other));
    RemoteWorkspace &workspace = *screen->workspace();
    workspace.changeMode(RemoteLayoutMode::quad);
    workspace.arrange();
    drainPosted();
    RemoteLayoutModel &layout = workspace.layoutModel();
    ASSERT_EQ(layout.panes()[1], (RemotePaneTarget{other.toStdString(), 0}));
    ASSERT_TRUE(pumpUntil([&] { return workspace.pane(1)->canDrag(); }));

    // From a widget that holds the pointer, over the middle of a pane.
    const auto over = [&workspace](QWidget *from, int pane) {
        QWidget *target = workspace.pane(pane);
        return from->mapFromGlobal(target->mapToGlobal(QPointF(target->rect().center())));
    };
    const auto drag = [&](QWidget *from, QPointF start, int pane, Qt::MouseButton button) {
        MouseScript mouse;
        mouse.press(from, start, button);
        mouse.move(from, start + QPointF(0, 30));
        mouse.move(from, over(from, pane));
        mouse.release(from, over(from, pane), button);
        drainPosted();
    };

    QWidget *title = workspace.pane(1)->titleArea();
    drag(title, QPointF(title->rect().center()), 3, Qt::RightButton);
    EXPECT_TRUE(layout.panes()[1].has_value()) << "the secondary button starts no drag";

    drag(title, QPointF(title->rect().center()), 3, Qt::LeftButton);
    EXPECT_FALSE(layout.panes()[1].has_value());
    EXPECT_EQ(layout.panes()[3], (RemotePaneTarget{other.toStdString(), 0}));
    EXPECT_EQ(layout.activeIndex(), 3);

    QWidget *tab = screen->findChild<QWidget *>(QStringLiteral("tab:") + kPeer);
    ASSERT_NE(tab, nullptr);
    drag(tab, QPointF(tab->rect().center()), 2, Qt::LeftButton);
    EXPECT_FALSE(layout.panes()[0].has_value()) << "the tab's session moved out of its pane";
    EXPECT_EQ(layout.panes()[2], (RemotePaneTarget{kPeer.toStdString(), 0}));
    EXPECT_EQ(layout.activeIndex(), 2);
    ASSERT_TRUE(workspace.selectedPeer());
    EXPECT_EQ(*workspace.selectedPeer(), kPeer) << "the active pane's session is the selected tab";
}

// A session that waits for its first image again shows its own page over the first pane
// that holds it, below the pane's header; its other panes show their own status.
TEST_F(RemoteSplitWindow, ASessionWaitingForItsImageShowsItsPageOverItsFirstPane) {
    RemoteTabPage *screen = openTwoMonitorsSideBySide();
    ASSERT_NE(screen, nullptr);
    RemoteWorkspace &workspace = *screen->workspace();
    RemoteSplitPane *first = workspace.pane(0);
    RemoteSplitPane *second = workspace.pane(1);
    ASSERT_TRUE(pumpUntil([&] { return first->ready() && second->ready(); }));
    EXPECT_FALSE(workspace.pages().isShown(kPeer)) << "ready panes show video, not the page";

    RemotePage &page = *screen->pageOf(kPeer);
    page.ffi().ffiModel().waitForFirstImage().setValue(true);
    ASSERT_TRUE(pumpUntil([&] { return workspace.pages().isShown(kPeer); }));
    const QRect pane = first->geometry();
    const QRect shown(page.parentWidget()->mapTo(&workspace, QPoint()), page.parentWidget()->size());
    EXPECT_EQ(shown, QRect(pane.left() + 2, pane.top() + 34, pane.width() - 4, pane.height() - 36));
    EXPECT_EQ(second->statusText(), pane_text::kReconnect);
    EXPECT_FALSE(second->ready());

    page.ffi().ffiModel().waitForFirstImage().setValue(false);
    ASSERT_TRUE(pumpUntil([&] { return !workspace.pages().isShown(kPeer); }));
    EXPECT_TRUE(pumpUntil([&] { return second->video() != nullptr; }));
}

}  // namespace
