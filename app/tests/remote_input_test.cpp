// The remote window's input path: Qt's key, mouse and wheel events on the session's image
// view reach the core stand-in as the session's input calls.
#include "app/desktop/pages/image_view.h"
#include "app/desktop/pages/remote_page.h"
#include "app/desktop/pages/remote_tab_page.h"
#include "app/desktop/widgets/remote_toolbar.h"
#include "app/desktop/widgets/toolbar_menu.h"
#include "app/startup/window_context.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/startup_harness.h"
#include "platform/core/control.h"

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidgetAction>
#include <gtest/gtest.h>


namespace {

using nlohmann::json;

// X11 key codes (evdev + 8) and the keys' USB HID usage IDs.
struct Key {
    int qtKey;
    quint32 scanCode;
    const char *text;
    int usage;
};
constexpr Key kA{Qt::Key_A, 38, "a", 0x04};
constexpr Key kEnter{Qt::Key_Return, 36, "\r", 0x28};
constexpr Key kTab{Qt::Key_Tab, 23, "\t", 0x2B};
constexpr Key kRightAlt{Qt::Key_Alt, 108, "", 0xE6};
constexpr Key kLeftShift{Qt::Key_Shift, 50, "", 0xE1};
constexpr Key kRightShift{Qt::Key_Shift, 62, "", 0xE5};
constexpr Key kLeftControl{Qt::Key_Control, 37, "", 0xE0};

const QString kPeer = QStringLiteral("123456789");
constexpr int kWindowWidth = 1602;
constexpr int kWindowHeight = 910;

class RemoteInput : public ::testing::Test {
protected:
    void SetUp() override {
        core::control::reset();
        core::control::setReply("main_get_input_source", core::control::Reply::ofValue("Input source 2"));
        const StartedWindow started = harness.start({"multi_window", "7", R"({"type":1,"id":"123456789"})"});
        ASSERT_NE(started.root, nullptr);
        // The canvas lays itself out for the window's size when the peer describes itself.
        started.root->resize(kWindowWidth, kWindowHeight);
        started.root->show();
        screen = dynamic_cast<RemoteTabPage *>(started.root->findChild<QWidget *>("DesktopRemoteScreen"));
        ASSERT_NE(screen, nullptr);
        page = screen->pageOf(kPeer);
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return page->state() == RemotePageState::connected; }));
        view = page->imageView();
        // The stand-in keeps no view style of its own: the session gets one, as a user picks it.
        ASSERT_TRUE(await(page->ffi().context().hub->ffiBind().sessionSetViewStyle(page->ffi().sessionId(), QStringLiteral("original"))));
        await(static_cast<RemoteCanvasModel &>(page->ffi().canvasModel()).updateViewStyle());
        harness.context()->keyboardLocks = [this] { return locks; };
        drainPosted();
    }

    void key(QEvent::Type type, const Key &k, bool autoRepeat = false) {
        QKeyEvent event(type, k.qtKey, Qt::NoModifier, k.scanCode, 0, 0, QString::fromLatin1(k.text), autoRepeat);
        QCoreApplication::sendEvent(view, &event);
    }
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, view->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &event);
    }
    void enter(QPointF at) {
        QEnterEvent event(at, at, view->mapToGlobal(at));
        QCoreApplication::sendEvent(view, &event);
    }
    void leave() {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(view, &event);
    }
    std::string sid() const { return page->ffi().sessionId().toString(QUuid::WithoutBraces).toStdString(); }
    void clearJournal() {
        drainPosted();
        m_seen = core::control::journal().size();
    }
    // The session's key, mouse and pointer calls since the journal was last cleared.
    std::vector<json> newInputCalls(bool keysOnly = false) {
        drainPosted();
        std::vector<json> out;
        const auto journal = core::control::journal();
        std::size_t i = 0;
        for (const auto &call : journal) {
            if (i++ < m_seen) continue;
            if (call.operation == "session_handle_ui_key_event")
                out.push_back({"key", call.args[1], call.args[2], call.args[3], call.args[4]});
            else if (!keysOnly && (call.operation == "session_send_mouse" || call.operation == "session_send_pointer"))
                out.push_back({call.operation == "session_send_mouse" ? "mouse" : "pointer", call.args[1]});
        }
        return out;
    }
    // The remote point under a position of the view, as the canvas maps it.
    std::pair<int, int> remoteOf(QPointF local) const {
        const QPointF w = view->mapTo(view->window(), local);
        const auto &canvas = static_cast<RemoteCanvasModel &>(page->ffi().canvasModel());
        const auto rect = page->ffi().ffiModel().displaysRect();
        return {static_cast<int>((w.x() - canvas.leftToEdge() - canvas.x()) / canvas.scale() + rect->left()),
                static_cast<int>((w.y() - canvas.topToEdge() - canvas.y()) / canvas.scale() + rect->top())};
    }

    StartupHarness harness;
    RemoteTabPage *screen = nullptr;
    RemotePage *page = nullptr;
    QWidget *view = nullptr;
    KeyboardLocks locks{.caps = true, .num = false, .scroll = true};
    std::size_t m_seen = 0;
};

// Keys go with their HID usage, what they type and the lock state of the moment; a held
// key repeats as presses, and the release of a key types nothing.
TEST_F(RemoteInput, KeysReachTheCoreWithUsageCharacterAndLocks) {
    clearJournal();
    key(QEvent::KeyPress, kA);
    key(QEvent::KeyRelease, kA, true);
    key(QEvent::KeyPress, kA, true);
    key(QEvent::KeyRelease, kA);
    locks = {};
    key(QEvent::KeyPress, kEnter);
    key(QEvent::KeyRelease, kEnter);
    key(QEvent::KeyPress, kTab);  // the peer's, not the window's focus move
    EXPECT_EQ(newInputCalls(), (std::vector<json>{
                                   {"key", "a", 4, 10, true},
                                   {"key", "a", 4, 10, true},
                                   {"key", "", 4, 10, false},
                                   {"key", "", 0x28, 0, true},
                                   {"key", "", 0x28, 0, false},
                                   {"key", "", 0x2B, 0, true},
                               }));
}

// Right Alt held while the pointer leaves the view is released once on the peer; one
// flag serves both sides of Shift, and a release the view-only gate held back brings no
// cleared flag back.
TEST_F(RemoteInput, AModifierHeldWhileLeavingIsReleasedOnce) {
    enter({100, 100});
    clearJournal();
    key(QEvent::KeyPress, kRightAlt);
    leave();
    leave();
    EXPECT_EQ(newInputCalls(true), (std::vector<json>{{"key", "", kRightAlt.usage, 10, true}, {"key", "", kRightAlt.usage, 10, false}}));
    EXPECT_FALSE(page->ffi().inputModel().keyboard().alt());

    key(QEvent::KeyPress, kLeftShift);
    key(QEvent::KeyPress, kRightShift);
    key(QEvent::KeyRelease, kLeftShift);
    EXPECT_FALSE(page->ffi().inputModel().keyboard().shift()) << "releasing either side clears the one flag";
    clearJournal();
    leave();
    EXPECT_EQ(newInputCalls(true), (std::vector<json>{{"key", "", kRightShift.usage, 10, false}}));

    enter({100, 100});
    key(QEvent::KeyPress, kLeftShift);
    page->ffi().ffiModel().setViewOnly(kPeer, true);
    leave();  // the gate keeps the release back
    EXPECT_FALSE(page->ffi().inputModel().keyboard().shift());
    page->ffi().ffiModel().setViewOnly(kPeer, false);
    enter({100, 100});  // the owed release goes now
    key(QEvent::KeyPress, kLeftControl);
    EXPECT_TRUE(page->ffi().inputModel().keyboard().ctrl());
    EXPECT_FALSE(page->ffi().inputModel().keyboard().shift()) << "a stale slot must not bring Shift back";
}

// A press with no move since the pointer came in moves the peer's pointer there first;
// a second button during the drag is its own press, and the wheel steps the other way.
TEST_F(RemoteInput, MouseAndWheelReachTheCoreAsExactTexts) {
    const QPointF a(200, 150);
    mouse(QEvent::MouseMove, {190, 140}, Qt::NoButton, Qt::NoButton);  // a mouse is there
    leave();
    enter(a);
    // Mapped through the canvas as it stands before the press moves it under the pointer.
    const auto [x, y] = remoteOf(a);
    clearJournal();
    mouse(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonPress, a, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    mouse(QEvent::MouseButtonRelease, a, Qt::RightButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, a, Qt::LeftButton, Qt::NoButton);
    QWheelEvent wheel(a, view->mapToGlobal(a), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view, &wheel);
    const json move = json{{"buttons", ""}, {"type", ""}, {"x", std::to_string(x)}, {"y", std::to_string(y)}};
    EXPECT_EQ(newInputCalls(), (std::vector<json>{
                                   {"mouse", move.dump()},
                                   {"mouse", R"({"buttons":"left","type":"down","x":"0","y":"0"})"},
                                   {"mouse", R"({"buttons":"right","type":"down","x":"0","y":"0"})"},
                                   {"mouse", R"({"buttons":"right","type":"up","x":"0","y":"0"})"},
                                   {"mouse", R"({"buttons":"left","type":"up","x":"0","y":"0"})"},
                                   {"mouse", R"({"type": "wheel", "x": "0", "y": "-1"})"},
                               }));
}

// A view-only session with the local cursor hidden from the peer sends no key and no
// button; every key is still kept from the window.
TEST_F(RemoteInput, AViewOnlySessionSendsNoKeyOrButton) {
    page->ffi().ffiModel().setViewOnly(kPeer, true);
    mouse(QEvent::MouseMove, {190, 140}, Qt::NoButton, Qt::NoButton);
    enter({200, 150});
    clearJournal();
    key(QEvent::KeyPress, kA);
    key(QEvent::KeyRelease, kA);
    mouse(QEvent::MouseButtonPress, {200, 150}, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, {210, 160}, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {210, 160}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(newInputCalls(), std::vector<json>{});
}

// The work-note dialog that opens when a recorded session's tab closes takes the typing:
// the key held in the view is released on the peer as the dialog opens.
TEST_F(RemoteInput, TheRecordingNoteReleasesTheRemoteInput) {
    bridge::HarbinetImpl &core = page->ffi().context().hub->ffiBind();
    ASSERT_TRUE(await(core.mainSetLocalOption(QStringLiteral("recording-note-on-end"), QStringLiteral("Y"))).has_value());
    page->ffi().recordingModel().updateStatus(true);
    enter({100, 100});
    key(QEvent::KeyPress, kRightAlt);
    ASSERT_TRUE(page->ffi().inputModel().keyboard().alt());
    clearJournal();
    auto closing = screen->closeTab(kPeer);
    ASSERT_TRUE(pumpUntil([&] { return !newInputCalls(true).empty(); }));
    EXPECT_EQ(newInputCalls(), (std::vector<json>{{"key", "", kRightAlt.usage, 10, false}}));
    EXPECT_FALSE(page->ffi().inputModel().keyboard().alt());
    EXPECT_EQ(screen->controller().length(), 1) << "the tab waits for the note";
    Q_UNUSED(closing);
}

}  // namespace

namespace {

// An entry of a toolbar menu re-sends the pointer where the user left it: the hover
// stores it in window coordinates, as the image view hands them to the input model.
TEST_F(RemoteInput, AToolbarMenuActionLeavesThePeersPointerWhereTheUserLeftIt) {
    // Fitted, the canvas stays where it is while the pointer moves over it.
    ASSERT_TRUE(await(page->ffi().context().hub->ffiBind().sessionSetViewStyle(page->ffi().sessionId(), QStringLiteral("adaptive"))));
    await(static_cast<RemoteCanvasModel &>(page->ffi().canvasModel()).updateViewStyle());
    drainPosted();
    const QPointF at(400, 300);
    enter(at);
    mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    const auto before = newInputCalls();
    ASSERT_FALSE(before.empty());
    const json lastMove = before.back();
    QCursor::setPos(view->mapToGlobal(at.toPoint()));
    auto *bar = page->findChild<RemoteToolbar *>();
    ASSERT_NE(bar, nullptr);
    ToolbarButton *display = bar->button(QStringLiteral("Display Settings"));
    ASSERT_NE(display, nullptr);
    ToolbarMenu *menu = display->menu();
    ASSERT_NE(menu, nullptr);
    await(menu->rebuild());
    QAction *entry = nullptr;
    for (QAction *a : menu->actions())
        if (!a->isSeparator() && a->isEnabled() && !a->menu() && !qobject_cast<QWidgetAction *>(a)) entry = a;
    ASSERT_NE(entry, nullptr);
    clearJournal();
    emit menu->hovered(entry);
    entry->trigger();
    const auto after = newInputCalls();
    ASSERT_FALSE(after.empty()) << "the entry re-sends the pointer";
    EXPECT_EQ(after.front(), lastMove);
}

}  // namespace
