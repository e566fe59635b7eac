// The camera window as the host starts it: the window methods it answers, its pages in
// their three states with the simulated peer's camera pattern, its tab menu, and what a
// camera page refuses (dropped files).
#include "app/models/shared_state/shared_state.h"
#include "app/common/translation.h"
#include "app/desktop/pages/image_view.h"
#include "app/desktop/pages/view_camera_tab_page.h"
#include "app/models/session/canvas_model.h"
#include "app/startup/window_context.h"
#include "app/test_support/core_journal.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/startup_harness.h"
#include "platform/core/control.h"
#include "platform/core/simulated_peer.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Json = nlohmann::ordered_json;

const QString kPeer = QStringLiteral("123456789");
const QString kSecondPeer = QStringLiteral("987654321");
// session_add_sync's arguments: session ID, peer ID, the kind flags (camera the second),
// switch token, relay flag, password, shared flag, connection token.
constexpr std::size_t kAddCameraArg = 3;
constexpr std::size_t kAddConnTokenArg = 11;
constexpr int kWhiteLevel = 240;
constexpr QSize kSmallWindow(640, 400);

QStringList menuTexts(QMenu &menu) {
    QStringList texts;
    for (QAction *action : menu.actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

class CameraWindow : public ::testing::Test {
protected:
    // Window 0: the test host answers its frame.
    ViewCameraTabPage *open(const QString &record = R"({"type":3,"id":"123456789"})") {
        const StartedWindow started = harness.start({"multi_window", "0", record});
        if (!started.root) return nullptr;
        return dynamic_cast<ViewCameraTabPage *>(started.root->findChild<QWidget *>("DesktopViewCameraScreen"));
    }
    Json call(const char *method, Json argument) {
        const auto answer = await(harness.binding().invokeWindowMethod(0, method, std::move(argument)));
        EXPECT_TRUE(answer.has_value()) << method;
        return answer ? answer->value : Json();
    }
    int remoteCount() const { return (*RemoteCountState::find(harness.context()->registry))->value(); }
    static std::string sessionOf(const RemotePage &page) {
        return page.ffi().sessionId().toString(QUuid::WithoutBraces).toStdString();
    }

    StartupHarness harness;
};

// Every method of the camera window's table with its answer; the password and the
// connection token of the sessions reach the core and no log line.
TEST_F(CameraWindow, AnswersEveryMethodOfItsTable) {
    ViewCameraTabPage *screen = open(R"({"type":3,"id":"123456789","password":"s3cret-pw","connToken":"tok-s3cret"})");
    ASSERT_NE(screen, nullptr);
    ViewCameraPage *first = screen->cameraPageOf(kPeer);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isViewCameraPage());
    ASSERT_EQ(journalCalls("session_add_sync").size(), 1u);
    EXPECT_EQ(journalCalls("session_add_sync")[0].args.at(kAddCameraArg), true) << "a camera session";
    EXPECT_EQ(journalCalls("session_add_sync")[0].args.at(kAddConnTokenArg), "tok-s3cret");

    EXPECT_TRUE(call("new_view_camera", R"({"id":"987654321","password":"s3cret-pw2","connToken":"tok-s3cret2"})").is_null());
    ViewCameraPage *second = screen->cameraPageOf(kSecondPeer);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(remoteCount(), 2);
    EXPECT_EQ(journalCalls("session_add_sync").back().args.at(kAddConnTokenArg), "tok-s3cret2");

    const auto raised = [&] {
        return std::ranges::count_if(harness.log().lines(), [](const QString &line) { return line.contains(QStringLiteral("on top")); });
    };
    // The second tab's own frame step has run to its end first.
    ASSERT_TRUE(pumpUntil([&] { return raised() >= 1; }));
    drainPosted();
    const auto raisedBefore = raised();
    const auto refused = await(harness.binding().invokeWindowMethod(0, "new_view_camera", R"({"id":"111222333","session_id":"not-a-uuid"})"));
    EXPECT_FALSE(refused.has_value()) << "a session ID that is not a UUID";
    EXPECT_EQ(screen->controller().length(), 2);
    EXPECT_TRUE(pumpUntil([&] { return raised() > raisedBefore; })) << "the frame step, already scheduled, still runs";
    // Another kind's new-session method is no method of this window: no tab, nothing raised.
    drainPosted();
    const auto raisedAfter = raised();
    for (const char *other : {"new_file_transfer", "new_terminal", "new_remote_desktop", "new_port_forward"}) {
        SCOPED_TRACE(other);
        EXPECT_TRUE(call(other, R"({"id":"222333444"})").is_null());
    }
    drainPosted();
    EXPECT_EQ(screen->controller().length(), 2);
    EXPECT_EQ(raised(), raisedAfter);

    ASSERT_TRUE(screen->controller().jumpToByKey(kPeer));
    struct Case {
        const char *method;
        Json argument;
        Json answer;
    };
    const Case cases[] = {
        {"get_remote_list", "", "123456789,987654321"},
        {"get_session_id_list", "", "123456789," + sessionOf(*first) + ";987654321," + sessionOf(*second)},
        {"active_session", "111111111", false},
        {"active_session", "987654321", true},
        {"active_display_session", R"({"id":"123456789","display":0})", true},
        {"active_display_session", R"({"id":"123456789","display":1})", false},
        {"disable_grab_keyboard", "", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method + std::string(" ") + c.argument.dump());
        EXPECT_EQ(call(c.method, c.argument), c.answer);
    }
    EXPECT_EQ(screen->controller().state().value().selected, 0) << "the last lookup selected the first tab";

    // The selected camera's coordinates: its 1280x720 picture.
    ASSERT_TRUE(pumpUntil([&] { return first->ffi().ffiModel().peerInfo().isSet.value(); }));
    const Json coords = call("remote_window_coords", "");
    ASSERT_TRUE(coords.is_string()) << coords.dump();
    const auto record = nlohmann::json::parse(coords.get<std::string>());
    for (const char *member : {"canvas", "cursor", "windowRect", "remoteRect"}) EXPECT_TRUE(record.contains(member)) << member;
    EXPECT_EQ(record["remoteRect"]["w"], core::TestPattern::kCameraWidth);
    EXPECT_EQ(record["remoteRect"]["h"], core::TestPattern::kCameraHeight);

    for (const auto &[argument, expected] : {std::pair{"true", true}, std::pair{"false", false}}) {
        EXPECT_TRUE(call("set_fullscreen", argument).is_null());
        EXPECT_EQ(harness.context()->state.fullscreen().value(), expected) << argument;
    }

    // The tab that moves gives its data and keeps its session; unknown peers close nothing.
    ASSERT_TRUE(pumpUntil([&] { return second->ffi().ffiModel().peerInfo().isSet.value(); }));
    EXPECT_TRUE(call("get_cached_session_data", R"({"id":"987654321","close":false})").is_string());
    EXPECT_EQ(screen->controller().length(), 2) << "close false leaves the tab";
    EXPECT_TRUE(call("get_cached_session_data", R"({"id":"555666777","close":true})").is_null());
    EXPECT_EQ(screen->controller().length(), 2);
    const Json data = call("get_cached_session_data", R"({"id":"987654321","close":true})");
    ASSERT_TRUE(data.is_string());
    EXPECT_TRUE(nlohmann::json::parse(data.get<std::string>()).is_object());
    EXPECT_EQ(screen->controller().length(), 1);
    EXPECT_EQ(remoteCount(), 1);
    drainPosted();
    EXPECT_TRUE(journalCalls("session_close").empty()) << "the moved camera session stays open";

    EXPECT_TRUE(call("rebuild", "").is_null());
    const std::string firstSession = sessionOf(*first);
    call("onDestroy", "");
    EXPECT_EQ(screen->controller().length(), 0);
    EXPECT_EQ(remoteCount(), 0);
    ASSERT_TRUE(pumpUntil([&] { return !journalCalls("session_close").empty(); }));
    drainPosted();
    ASSERT_EQ(journalCalls("session_close").size(), 1u);
    EXPECT_EQ(journalCalls("session_close")[0].args.at(0), firstSession);

    EXPECT_TRUE(harness.log().has("[View Camera Page] call new_view_camera"));
    EXPECT_TRUE(harness.log().has("VIEW CAMERA PAGE dispose session "));
    for (const QString &line : harness.log().lines())
        for (const char *secret : {"s3cret-pw", "tok-s3cret"}) EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}

// A camera page connects through its three states and shows the peer's camera pattern:
// colour bars with a white band that moves down from one frame to the next.
TEST_F(CameraWindow, PageShowsItsStatesAndTheCamerasMovingPattern) {
    ViewCameraTabPage *screen = open();
    ASSERT_NE(screen, nullptr);
    ViewCameraPage *page = screen->cameraPageOf(kPeer);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->state(), RemotePageState::connecting);
    ASSERT_NE(page->dialogLayer(), nullptr);
    EXPECT_EQ(page->dialogLayer()->objectName(), "RemoteConnectingBlocker");
    ASSERT_TRUE(pumpUntil([&] { return page->state() == RemotePageState::connected && !page->shownImage().isNull(); }));
    EXPECT_TRUE(pumpUntil([&] { return page->dialogLayer() && page->dialogLayer()->objectName() == "RemoteDialogLayer"; }));
    page->ffi().ffiModel().waitForFirstImage().setValue(true);
    EXPECT_EQ(page->dialogLayer()->objectName(), "RemoteWaitingLayer");
    page->ffi().ffiModel().waitForFirstImage().setValue(false);

    const std::string sid = sessionOf(*page);
    ASSERT_TRUE(pumpUntil([&] { return !core::control::peerFrameInFlight(sid, 0); }));
    const auto bandTop = [&]() -> std::optional<int> {
        const QImage image = page->shownImage();
        for (int y = core::TestPattern::kCellSize; y < image.height(); ++y)
            if (QColor(image.pixel(image.width() / 2, y)).lightness() > kWhiteLevel) return y;
        return std::nullopt;
    };
    const QImage shown = page->shownImage();
    ASSERT_EQ(shown.size(), QSize(core::TestPattern::kCameraWidth, core::TestPattern::kCameraHeight));
    // The second of the seven bars, at the bottom row, is yellow: no screen pattern has it.
    const QColor bar(shown.pixel(shown.width() * 3 / (2 * core::TestPattern::kColourBars), shown.height() - 1));
    EXPECT_EQ(bar, QColor(0xc0, 0xc0, 0)) << bar.name().toStdString();
    const auto before = bandTop();
    ASSERT_TRUE(core::control::peerFrame(sid, 0));
    ASSERT_TRUE(pumpUntil([&] { return !core::control::peerFrameInFlight(sid, 0) && bandTop() != before; }));
    const auto after = bandTop();
    ASSERT_TRUE(before && after);
    EXPECT_GT(*after, *before) << "the band moved down";
}

// Files dragged onto a camera page are not taken.
TEST_F(CameraWindow, PageTakesNoDroppedFiles) {
    ViewCameraTabPage *screen = open();
    ASSERT_NE(screen, nullptr);
    ViewCameraPage *page = screen->cameraPageOf(kPeer);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return page->ffi().ffiModel().peerInfo().isSet.value(); }));
    EXPECT_FALSE(page->acceptDrops());
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/notes.txt"))});
    QDragEnterEvent enter(page->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QApplication::sendEvent(page, &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_FALSE(page->dropHover().value());
}

// The tab menu: the toolbar toggle, a divider, "Copy Fingerprint" and "Close"; with a
// second tab "Move tab to new window" comes second and moves the tab as a camera tab.
TEST_F(CameraWindow, TabMenuHasTheCameraEntries) {
    ViewCameraTabPage *screen = open();
    ASSERT_NE(screen, nullptr);
    ViewCameraPage *page = screen->cameraPageOf(kPeer);
    ASSERT_TRUE(pumpUntil([&] { return page->ffi().ffiModel().peerInfo().isSet.value(); }));
    std::unique_ptr<QMenu> menu(screen->tabMenu(kPeer, harness.root()));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menuTexts(*menu),
              (QStringList{translate("Hide Toolbar"), "-", translate("Copy Fingerprint"), translate("Close")}));

    EXPECT_TRUE(call("new_view_camera", R"({"id":"987654321"})").is_null());
    menu.reset(screen->tabMenu(kPeer, harness.root()));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menuTexts(*menu), (QStringList{translate("Hide Toolbar"), translate("Move tab to new window"), "-",
                                             translate("Copy Fingerprint"), translate("Close")}));
}

// Over a camera view in its original size, hovering pans the picture under the pointer;
// neither the hover nor a click sends anything to the peer.
TEST_F(CameraWindow, HoverPansThePictureAndSendsNothing) {
    ViewCameraTabPage *screen = open();
    ASSERT_NE(screen, nullptr);
    // Smaller than the 1280x720 picture, so the picture can move under the pointer.
    harness.root()->resize(kSmallWindow);
    harness.root()->show();
    ViewCameraPage *page = screen->cameraPageOf(kPeer);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return page->state() == RemotePageState::connected; }));
    ASSERT_TRUE(await(page->ffi().context().hub->ffiBind().sessionSetViewStyle(page->ffi().sessionId(), QStringLiteral("original"))));
    auto &canvas = static_cast<RemoteCanvasModel &>(page->ffi().canvasModel());
    await(canvas.updateViewStyle());
    drainPosted();
    ASSERT_DOUBLE_EQ(canvas.scale(), 1.0);
    const QPointF before(canvas.x(), canvas.y());
    QWidget *view = page->imageView();
    const auto send = [view](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, view->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &event);
    };
    const std::size_t seen = core::control::journal().size();
    const QPointF corner(view->width() - 1, view->height() - 1);
    send(QEvent::MouseMove, corner, Qt::NoButton, Qt::NoButton);
    EXPECT_LT(canvas.x(), before.x()) << "the picture's right part came under the pointer";
    EXPECT_LT(canvas.y(), before.y());
    const QPointF hovered(canvas.x(), canvas.y());
    send(QEvent::MouseButtonPress, corner, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {10, 10}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(QPointF(canvas.x(), canvas.y()), hovered) << "a drag does not pan";
    EXPECT_TRUE(view->hasFocus()) << "a press takes the keyboard focus";
    drainPosted();
    const auto journal = core::control::journal();
    for (std::size_t i = seen; i < journal.size(); ++i)
        for (const char *sent : {"session_send_mouse", "session_send_pointer"}) EXPECT_NE(journal[i].operation, sent);
}

}  // namespace
