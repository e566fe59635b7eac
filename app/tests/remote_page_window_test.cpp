// The remote page as a remote window started through App's entry shows it: its three
// states with the layer that holds the session's dialogs, the simulated peer's moving
// pattern, and local files dropped onto it for the peer's downloads folder.
#include "app/test_support/dropped_paths.h"
#include "app/common/close_connection.h"
#include "app/common/translation.h"
#include "app/common/views/overlay.h"
#include "app/common/views/overlay_dialog_manager.h"
#include "app/common/views/session_window_ui.h"
#include "app/desktop/pages/image_view.h"
#include "app/desktop/pages/remote_page.h"
#include "app/desktop/pages/remote_tab_page.h"
#include "app/desktop/widgets/remote_toolbar.h"
#include "app/desktop/widgets/toolbar_menu.h"
#include "app/models/session/canvas_model.h"
#include "app/models/session/cursor_model.h"
#include "app/models/shared_state/shared_state.h"
#include "app/models/session/whiteboard.h"
#include "app/native/display_sleep.h"
#include "app/startup/window_context.h"
#include "app/test_support/core_journal.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/startup_harness.h"
#include "platform/core/control.h"
#include "platform/core/simulated_peer.h"
#include "platform/core/stand_in.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

const QString kPeer = QStringLiteral("123456789");
constexpr int kPatternHeight = 1080;
constexpr int kWhiteLevel = 240;

class RemotePageWindow : public ::testing::Test {
protected:
    RemotePage *open(const QString &record = R"({"type":1,"id":"123456789"})") {
        // Fitted, the whole pattern and its moving bar lie in the view.
        core::control::setReply("session_get_view_style", core::control::Reply::ofValue("adaptive"));
        const StartedWindow started = harness.start({"multi_window", "2", record});
        if (!started.root) return nullptr;
        auto *screen = dynamic_cast<RemoteTabPage *>(started.root->findChild<QWidget *>("DesktopRemoteScreen"));
        return screen ? screen->pageOf(kPeer) : nullptr;
    }
    static std::string sessionOf(RemotePage &page) {
        return page.ffi().sessionId().toString(QUuid::WithoutBraces).toStdString();
    }
    // A dialog of the session, shown as its message boxes are.
    static QWidget *showDialog(RemotePage &page) {
        OverlayDialogManager &dialogs = static_cast<OverlaySessionDialogs &>(page.ffi().dialogManager()).manager();
        QPointer<QWidget> shown;
        auto future = dialogs.show([&shown](OverlayDialogManager::SetState, OverlayDialogManager::Close, QWidget *) {
            shown = new QLabel(QStringLiteral("a session dialog"));
            return shown.data();
        });
        Q_UNUSED(future);
        return shown;
    }
    // Where the white bar crosses the middle row of the shown pattern: its first column.
    static std::optional<int> barColumn(const RemoteCanvasModel &canvas, const QImage &grab) {
        const int row = int(canvas.y() + kPatternHeight / 2.0 * canvas.scale());
        for (int x = std::max(0, int(canvas.x())); x < grab.width(); ++x)
            if (QColor(grab.pixel(x, row)).lightness() > kWhiteLevel) return x;
        return std::nullopt;
    }
    bool toastShown(const QString &text) const {
        const auto labels = harness.root()->findChildren<QLabel *>();
        return std::ranges::any_of(labels, [&](const QLabel *label) { return label->text() == text; });
    }
    // Drags the paths over the page and drops them, as the desktop's drag and drop does.
    static void drop(RemotePage &page, const QStringList &paths) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString &path : paths) urls.append(QUrl::fromLocalFile(path));
        data.setUrls(urls);
        const QPoint at = page.rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&page, &enter);
        EXPECT_TRUE(page.dropHover().value()) << "the selected tab's page takes the drag";
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&page, &dropped);
        EXPECT_FALSE(page.dropHover().value());
    }

    StartupHarness harness;
};

// Connecting, waiting for the first image and connected each show their layers, and the
// session's dialogs appear in the layer of the state; connected, the peer's bar moves.
TEST_F(RemotePageWindow, ShowsItsThreeStatesAndThePeersMovingPattern) {
    RemotePage *page = open();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->state(), RemotePageState::connecting);
    const QImage connecting = page->grab().toImage();
    ASSERT_NE(page->dialogLayer(), nullptr);
    EXPECT_EQ(page->dialogLayer()->objectName(), "RemoteConnectingBlocker");
    QWidget *early = showDialog(*page);
    ASSERT_NE(early, nullptr);
    EXPECT_TRUE(page->dialogLayer()->isAncestorOf(early)) << "over everything while connecting";
    EXPECT_FALSE(page->imageView()->isVisible()) << "the image area stays empty";

    ASSERT_TRUE(pumpUntil([&] { return page->state() == RemotePageState::connected && !page->shownImage().isNull(); }));
    // As after a reconnect: the peer described itself, the first image is awaited again.
    page->ffi().ffiModel().waitForFirstImage().setValue(true);
    ASSERT_EQ(page->state(), RemotePageState::waitingForImage);
    const QImage waiting = page->grab().toImage();
    ASSERT_NE(page->dialogLayer(), nullptr);
    EXPECT_EQ(page->dialogLayer()->objectName(), "RemoteWaitingLayer");
    EXPECT_TRUE(page->dialogLayer()->isVisible()) << "it keeps the pointer from the image";
    EXPECT_TRUE(page->imageView()->isVisible());
    EXPECT_NE(waiting, connecting);
    // The toolbar lies above the waiting layer: its buttons act while the page waits.
    auto *refresh = page->findChild<QWidget *>(QStringLiteral("Refresh"));
    ASSERT_NE(refresh, nullptr);
    ASSERT_TRUE(refresh->isVisible());
    const QPoint onRefresh = refresh->mapTo(page, refresh->rect().center());
    QWidget *hit = page->childAt(onRefresh);
    EXPECT_TRUE(hit == refresh || refresh->isAncestorOf(hit)) << (hit ? hit->objectName().toStdString() : "nothing");
    const auto refreshesBefore = journalCalls("session_refresh").size();
    // Through the window, as the pointer's click comes: the widget under it takes it.
    ASSERT_NE(page->window()->windowHandle(), nullptr);
    QTest::mouseClick(page->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      refresh->mapTo(page->window(), refresh->rect().center()));
    EXPECT_TRUE(pumpUntil([&] { return journalCalls("session_refresh").size() > refreshesBefore; }));
    page->ffi().ffiModel().waitForFirstImage().setValue(false);

    // The connected page starts without the dialogs of connecting; a new one lies above all.
    EXPECT_TRUE(pumpUntil([&] { return page->dialogLayer() && page->dialogLayer()->objectName() == "RemoteDialogLayer"; }));
    EXPECT_FALSE(page->dialogLayer()->isVisible()) << "no dialog: the image keeps the pointer";
    QWidget *late = showDialog(*page);
    ASSERT_NE(late, nullptr);
    EXPECT_TRUE(page->dialogLayer()->isAncestorOf(late));
    EXPECT_TRUE(pumpUntil([&] { return page->dialogLayer()->isVisible(); }));
    page->ffi().dialogManager().dismissAll();
    EXPECT_TRUE(pumpUntil([&] { return !page->dialogLayer()->isVisible(); }));

    const std::string sid = sessionOf(*page);
    auto *canvas = dynamic_cast<RemoteCanvasModel *>(&page->ffi().canvasModel());
    ASSERT_NE(canvas, nullptr);
    const auto barAt = [&](const QImage &grab) { return barColumn(*canvas, grab); };
    ASSERT_TRUE(pumpUntil([&] { return !core::control::peerFrameInFlight(sid, 0); }));
    const QImage first = page->grab().toImage();
    const auto firstBar = barAt(first);
    EXPECT_TRUE(firstBar.has_value()) << "the pattern's bar is drawn where the canvas puts the image";

    const auto before = core::control::peerFrameCounter(sid, 0);
    ASSERT_TRUE(core::control::peerFrame(sid, 0));
    ASSERT_TRUE(pumpUntil([&] { return !core::control::peerFrameInFlight(sid, 0); }));
    EXPECT_NE(core::control::peerFrameCounter(sid, 0), before);
    const QImage second = page->grab().toImage();
    EXPECT_NE(first, second);
    const auto secondBar = barAt(second);
    ASSERT_TRUE(firstBar && secondBar);
    EXPECT_GT(*secondBar, *firstBar) << "the next frame moved the bar to the right";

    const auto awake = harness.context()->registry.find<DisplayAwake>();
    ASSERT_TRUE(awake.has_value());
    EXPECT_TRUE((*awake)->held()) << "the display stays awake while the session is shown";

    // The window's own events: a minimised window lets the display sleep, full screen and
    // focus reach the window's state.
    WindowContext &w = *harness.context();
    struct Event {
        const char *name;
        bool awake, fullscreen, focused;
    };
    const Event events[] = {
        {"minimize", false, false, true}, {"restore", true, false, true},          {"minimize", false, false, true},
        {"maximize", true, false, true},  {"enter-full-screen", true, true, true}, {"leave-full-screen", true, false, true},
        {"blur", true, false, false},     {"focus", true, false, true},
    };
    w.state.focused().setValue(true);
    for (const Event &e : events) {
        SCOPED_TRACE(e.name);
        emit w.windows.windowEvent(QString::fromLatin1(e.name));
        EXPECT_EQ((*awake)->held(), e.awake);
        EXPECT_EQ(w.state.fullscreen().value(), e.fullscreen);
        EXPECT_EQ(w.state.focused().value(), e.focused);
    }
    const QPointer<RemotePage> closing(page);
    closeConnection(w.registry, kPeer);
    EXPECT_TRUE(pumpUntil([&] {
        // The closed tab's page is deleted later, as the event loop deletes widgets.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !closing;
    }));
    EXPECT_TRUE(pumpUntil([&] { return !(*awake)->held(); })) << "the closed page lets the display sleep";
}

// The peer opened again in the same window while its closed page still disposes of its
// session: the old page's dispose leaves the new page's session and whiteboard alone.
TEST_F(RemotePageWindow, AClosingPageRemovesOnlyWhatItRegistered) {
    RemotePage *page = open();
    ASSERT_TRUE(page);
    WindowContext &w = *harness.context();
    const QPointer<FFI> oldBundle(&page->ffi());
    const QPointer<RemotePage> closing(page);
    closeConnection(w.registry, kPeer);
    ASSERT_TRUE(pumpUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !closing;
    }));
    ASSERT_TRUE(oldBundle) << "the dispose still waits";
    auto reopened = std::make_unique<RemotePage>(RemotePageArgs{.peerId = kPeer}, w.sessionContext());
    ASSERT_EQ(findSession(w.registry, kPeer), &reopened->ffi());
    const auto board = w.registry.share<WhiteboardController>(kPeer);
    ASSERT_TRUE(board);
    ASSERT_TRUE(pumpUntil([&] { return !oldBundle; })) << "the old dispose ends";
    EXPECT_EQ(findSession(w.registry, kPeer), &reopened->ffi());
    EXPECT_EQ(w.registry.share<WhiteboardController>(kPeer), board);
    reopened.reset();
    EXPECT_TRUE(pumpUntil([&] { return findSession(w.registry, kPeer) == nullptr; })) << "its own dispose removes it";
}

// A dropped file and a dropped folder each start one transfer into the peer's downloads
// folder; without the file permission the drop is refused with a toast and sends nothing.
TEST_F(RemotePageWindow, SendsDroppedFilesToThePeersDownloadsUnlessRefused) {
    const DroppedPaths paths;
    ASSERT_TRUE(paths.ready());
    const QString file = paths.file();
    const QString folder = paths.folder();

    struct Case {
        const char *what;
        nlohmann::json peer;
        std::vector<std::pair<std::string, bool>> sent;  // (to, isDir) per transfer, in order
        QString toast;
    };
    const Case cases[] = {
        {"granted",
         nlohmann::json::object(),
         {{"velto-drop-downloads:notes.txt", false}, {"velto-drop-downloads:My%20Docs", true}},
         QStringLiteral("피원격자 다운로드 폴더로 전송을 시작했습니다")},
        {"no file permission", {{"permissions", {{"file", "false"}}}}, {}, QStringLiteral("파일 전송 권한이 없습니다")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        core::control::reset();
        core::control::resetAnswers();
        core::control::addSimulatedPeer(kPeer.toStdString(), c.peer);
        RemotePage *page = open();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return page->state() == RemotePageState::connected; }));
        ASSERT_TRUE(pumpUntil([&] { return page->ffi().ffiModel().permissions().contains("file"); }));
        drop(*page, {file, folder, paths.missing(QStringLiteral("vanished"))});
        EXPECT_TRUE(pumpUntil([&] { return toastShown(c.toast); }));
        drainPosted();
        const auto sent = journalCalls("session_send_files");
        ASSERT_EQ(sent.size(), c.sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            // Arguments: session, job, path, to, file number, hidden, remote, folder.
            EXPECT_EQ(sent[i].args.at(0), sessionOf(*page));
            EXPECT_EQ(sent[i].args.at(2), (i == 0 ? file : folder).toStdString());
            EXPECT_EQ(sent[i].args.at(3), c.sent[i].first);
            EXPECT_EQ(sent[i].args.at(6), false) << "from this computer";
            EXPECT_EQ(sent[i].args.at(7), c.sent[i].second);
        }
        if (sent.size() == 2) { EXPECT_NE(sent[0].args.at(1), sent[1].args.at(1)) << "one job each"; }
    }
}

// A dropped file that the peer's downloads folder already holds asks whether to overwrite
// it, in the page's dialog layer; OK copies it over the old one.
TEST_F(RemotePageWindow, AsksBeforeADroppedFileOverwritesOneInThePeersDownloads) {
    const DroppedPaths paths;
    ASSERT_TRUE(paths.ready());
    QTemporaryDir downloads;
    ASSERT_TRUE(downloads.isValid());
    const QString existing = downloads.filePath(QStringLiteral("notes.txt"));
    {
        QFile old(existing);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    core::control::addSimulatedPeer(kPeer.toStdString(), {{"downloads", downloads.path().toStdString()}});
    RemotePage *page = open();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return page->state() == RemotePageState::connected; }));
    ASSERT_TRUE(pumpUntil([&] { return page->ffi().ffiModel().permissions().contains("file"); }));
    drop(*page, {paths.file()});

    const QString question = translate(QStringLiteral("This file exists, skip or overwrite this file?"));
    const auto asked = [&]() -> QLabel * {
        for (QLabel *label : page->findChildren<QLabel *>())
            if (label->text() == question && label->isVisible()) return label;
        return nullptr;
    };
    ASSERT_TRUE(pumpUntil([&] { return asked() != nullptr; })) << "the overwrite question";
    ASSERT_NE(page->dialogLayer(), nullptr);
    EXPECT_TRUE(page->dialogLayer()->isAncestorOf(asked())) << "in the page's dialog layer";
    QAbstractButton *ok = nullptr;
    for (QAbstractButton *button : page->findChildren<QAbstractButton *>())
        if (button->text() == translate(QStringLiteral("OK")) && button->isVisible()) ok = button;
    ASSERT_NE(ok, nullptr);
    ok->click();
    ASSERT_TRUE(pumpUntil([&] { return !journalCalls("session_set_confirm_override_file").empty(); }));
    // Arguments: session, job, file number, overwrite, remember, upload.
    const auto told = journalCalls("session_set_confirm_override_file").front();
    EXPECT_EQ(told.args.at(3), true);
    EXPECT_EQ(told.args.at(5), true);
    ASSERT_TRUE(pumpUntil([&] {
        QFile copied(existing);
        return copied.open(QIODevice::ReadOnly) && copied.readAll() == "12345";
    })) << "the dropped file replaced the old one";
}

// An Android peer gets its back, home and recent-apps panel once its first image is in,
// shown while the session's dialog manager keeps it visible.
TEST_F(RemotePageWindow, ShowsAnAndroidPeersMobileActionsOnceConnected) {
    core::control::addSimulatedPeer(kPeer.toStdString(), {{"platform", "Android"}});
    RemotePage *page = open();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return page->state() == RemotePageState::connected; }));
    ASSERT_TRUE(pumpUntil([&] { return page->findChild<DraggableMobileActions *>() != nullptr; }));
    auto *panel = page->findChild<DraggableMobileActions *>();
    EXPECT_TRUE(panel->isVisible());
    OverlayDialogManager &dialogs = static_cast<OverlaySessionDialogs &>(page->ffi().dialogManager()).manager();
    dialogs.setMobileActionsOverlayVisible(false, false);
    EXPECT_FALSE(panel->isVisible());
    dialogs.setMobileActionsOverlayVisible(true, false);
    EXPECT_TRUE(panel->isVisible());
    page->ffi().ffiModel().waitForFirstImage().setValue(true);
    EXPECT_FALSE(panel->isVisible()) << "only with the image";
    page->ffi().ffiModel().waitForFirstImage().setValue(false);
    EXPECT_TRUE(panel->isVisible());
}

// On the pixel-buffer path the view draws the texture the core renders into, with no
// decoded frame, and the bar moves with the next frame there too.
TEST_F(RemotePageWindow, DrawsThePeersPatternThroughItsTexture) {
    core::control::setReply("main_get_use_texture_render", core::control::Reply::ofValue(true));
    core::control::addSimulatedPeer(kPeer.toStdString(), {{"texture", true}});
    RemotePage *page = open();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pumpUntil([&] {
        return page->state() == RemotePageState::connected && page->imageView()->texturesShown() && !page->shownImage().isNull();
    }));
    EXPECT_FALSE(page->ffi().imageModel().image().has_value()) << "no frame was decoded";
    auto *canvas = dynamic_cast<RemoteCanvasModel *>(&page->ffi().canvasModel());
    ASSERT_NE(canvas, nullptr);
    const std::string sid = sessionOf(*page);
    const QImage first = page->grab().toImage();
    const auto firstBar = barColumn(*canvas, first);
    ASSERT_TRUE(firstBar.has_value());
    const auto before = core::control::peerFrameCounter(sid, 0);
    ASSERT_TRUE(pumpUntil([&] { return core::control::peerFrame(sid, 0); }));
    ASSERT_TRUE(pumpUntil([&] {
        const QImage next = page->grab().toImage();
        return core::control::peerFrameCounter(sid, 0) != before && barColumn(*canvas, next) != firstBar;
    }));
    EXPECT_GT(barColumn(*canvas, page->grab().toImage()).value_or(0), *firstBar);
}

}  // namespace

namespace {

// A peer's platform additions are its own free-form text, which the core passes on as
// written: a map nested far past any the window reads is refused with its log line, in
// the peer's description and in a later sync alike, the map held stays, and the page goes
// on drawing the peer's frames; a shallow map after them is taken.
TEST_F(RemotePageWindow, APeersPlatformAdditionsNestedFarTooDeepAreRefusedAndThePageGoesOn) {
    using nlohmann::json;
    RemotePage *page = open();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return page->state() == RemotePageState::connected && !page->shownImage().isNull(); }));
    const std::string sid = sessionOf(*page);
    const PeerInfo &info = page->ffi().ffiModel().peerInfo();
    // Refused, its "headless" never reaches the window.
    const std::string deep = R"({"headless":true,"extra":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    const json displays = json::array({{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}});
    struct Case {
        const char *name;
        json event;
        bool headless;  // what the window holds after it
    };
    const Case cases[] = {
        {"a sync nested 100,000 deep", {{"name", "sync_platform_additions"}, {"platform_additions", deep}}, false},
        {"peer information nested 100,000 deep",
         {{"name", "peer_info"}, {"version", "1.4.0"}, {"username", ""}, {"hostname", "deep-peer"}, {"platform", "Mac OS"},
          {"sas_enabled", false}, {"displays", displays.dump()}, {"current_display", "0"}, {"features", "{}"},
          {"resolutions", "[]"}, {"platform_additions", deep}},
         false},
        {"a sync two levels deep", {{"name", "sync_platform_additions"}, {"platform_additions", R"({"headless":true,"n":{"m":1}})"}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        harness.log().clear();
        core::control::emitSession(sid, json::array({0, c.event.dump()}));
        if (!c.headless) {
            ASSERT_TRUE(pumpUntil([&] {
                return harness.log().has(QStringLiteral("Failed to decode platformAdditions nested deeper than 64 levels"));
            }));
        }
        ASSERT_TRUE(pumpUntil([&] { return info.isHeadless() == c.headless; }));
        ASSERT_TRUE(pumpUntil([&] { return !core::control::peerFrameInFlight(sid, 0); }));
        const QImage before = page->grab().toImage();
        const auto counter = core::control::peerFrameCounter(sid, 0);
        ASSERT_TRUE(core::control::peerFrame(sid, 0));
        ASSERT_TRUE(pumpUntil([&] { return !core::control::peerFrameInFlight(sid, 0) && core::control::peerFrameCounter(sid, 0) != counter; }));
        EXPECT_TRUE(pumpUntil([&] { return page->grab().toImage() != before; })) << "the next frame is drawn";
        EXPECT_EQ(page->state(), RemotePageState::connected);
    }
}

// A peer with two Windows user sessions offers the picker in the remote window; the
// choice goes to the core, and the connection goes on.
TEST_F(RemotePageWindow, APeerWithSeveralWindowsSessionsOffersThePicker) {
    RemotePage *page = open();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return page->state() == RemotePageState::connected; }));
    const nlohmann::json sessions = nlohmann::json::array({{{"sid", "3"}, {"name", "Console"}}, {{"sid", "9"}, {"name", "RDP-Tcp#1"}}});
    core::control::emitSession(sessionOf(*page),
                               nlohmann::json::array({0, nlohmann::json{{"name", "set_multiple_windows_session"},
                                                                        {"windows_sessions", sessions.dump()}}
                                                             .dump()}));
    QComboBox *choice = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (choice = harness.root()->findChild<QComboBox *>(QStringLiteral("sessions"))) != nullptr; }));
    choice->setCurrentIndex(1);
    auto *connect = harness.root()->findChild<QAbstractButton *>(QStringLiteral("connect"));
    ASSERT_NE(connect, nullptr);
    connect->click();
    ASSERT_TRUE(pumpUntil([&] { return !journalCalls("session_send_selected_session_id").empty(); }));
    EXPECT_EQ(journalCalls("session_send_selected_session_id").back().args.at(1), "9");
}

}  // namespace

namespace {

// With "Zoom cursor" on the cursor follows the canvas scale, which the peer's display sizes
// set: over a display of one pixel the view's scale is hundreds, and a 32-pixel cursor was
// scaled, encoded and decoded at thousands of pixels a side, taking seconds and gigabytes
// before the pointer showed. The window's cursor stays within the bound, its hot spot
// scaled with it.
TEST_F(RemotePageWindow, AZoomedCursorOverAOnePixelDisplayStaysWithinTheCursorBound) {
    using nlohmann::json;
    core::control::addSimulatedPeer(kPeer.toStdString(), {{"displays", json::array({json::array({1, 1})})}});
    RemotePage *page = open();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return page->state() == RemotePageState::connected && !page->shownImage().isNull(); }));
    auto *canvas = dynamic_cast<RemoteCanvasModel *>(&page->ffi().canvasModel());
    ASSERT_NE(canvas, nullptr);
    constexpr int kSide = 32;
    constexpr int kHotX = 16;
    constexpr int kHotY = 8;
    ASSERT_GT(canvas->scale() * kSide, 10 * CursorData::kMaxScaledSide) << "the one-pixel display sets the scale";

    // The peer's own cursor, with a hot spot off its corner.
    json colours = json::array();
    for (int i = 0; i < kSide * kSide; ++i) colours.insert(colours.end(), {0xff, 0xff, 0xff, 0xff});
    const std::string sid = sessionOf(*page);
    for (const json &event : {json{{"name", "cursor_data"}, {"id", "7"}, {"hotx", std::to_string(kHotX)}, {"hoty", std::to_string(kHotY)},
                                   {"width", std::to_string(kSide)}, {"height", std::to_string(kSide)}, {"colors", colours.dump()}},
                              json{{"name", "cursor_id"}, {"id", "7"}}})
        core::control::emitSession(sid, json::array({0, event.dump()}));
    auto *cursor = dynamic_cast<RemoteCursorModel *>(&page->ffi().cursorModel());
    ASSERT_NE(cursor, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return cursor->currentCursorData() && cursor->currentCursorData()->id == QStringLiteral("7"); }));

    // The user turns "Zoom cursor" on in the display menu.
    auto *bar = page->findChild<RemoteToolbar *>(QStringLiteral("RemoteToolbar"));
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return page->toolbarState().initialised.value(); }));
    ToolbarButton *display = bar->button(QStringLiteral("Display Settings"));
    ASSERT_NE(display, nullptr);
    await(display->menu()->rebuild());
    QAction *zoom = nullptr;
    for (QAction *action : display->menu()->actions())
        if (action->text() == translate(QStringLiteral("Zoom cursor"))) zoom = action;
    ASSERT_NE(zoom, nullptr);
    ASSERT_FALSE(zoom->isChecked());
    zoom->trigger();
    const auto zoomed = PeerBoolOption::find(harness.context()->registry, QStringLiteral("zoom-cursor"), kPeer);
    ASSERT_TRUE(zoomed.has_value());
    ASSERT_TRUE(pumpUntil([&] { return (*zoomed)->value(); }));

    // The pointer comes over the image and moves there, as the local user's does.
    ImagePaint *view = page->imageView();
    ASSERT_NE(view, nullptr);
    const QPointF at(view->width() / 2.0, view->height() / 2.0);
    QEnterEvent enter(at, at, view->mapToGlobal(at));
    QCoreApplication::sendEvent(view, &enter);
    QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
    ASSERT_TRUE(pumpUntil([&] { return view->cursor().shape() == Qt::BitmapCursor; }));
    const QCursor shown = view->cursor();
    const double settled = static_cast<double>(CursorData::kMaxScaledSide) / kSide;
    EXPECT_EQ(shown.pixmap().size(), QSize(CursorData::kMaxScaledSide, CursorData::kMaxScaledSide));
    EXPECT_EQ(shown.hotSpot(), QPoint(static_cast<int>(kHotX * settled), static_cast<int>(kHotY * settled)));
    EXPECT_DOUBLE_EQ(cursor->currentCursorData()->scale, settled);
}

}  // namespace
