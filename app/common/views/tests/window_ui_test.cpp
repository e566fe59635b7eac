// The window's WindowUi over the real event hub, theme and tab controller, against the
// core stand-in: what a message box or a dragged panel does shows in the core's journal.
#include "app/common/theme.h"
#include "app/common/views/dialog.h"
#include "app/common/views/msg_box.h"
#include "app/common/views/overlay.h"
#include "app/test_support/fake_ui_timers.h"
#include "app/common/views/window_ui.h"
#include "app/consts/window_identity.h"
#include "app/common/tabs/desktop_tab_controller.h"
#include "app/models/facade_shell_core.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/stand_in_hub.h"
#include "platform/core/control.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

class NoFrameTheme : public WindowThemeHost {
public:
    // Finishes at once, so a theme change in these tests has no system window frame to wait for.
    QCoro::Task<> changeSystemWindowTheme(QString) override { co_return; }
};

// Counts exact matches of the operation's name in the core's journal.
int calls(const std::string &operation) {
    const auto ops = core::control::journalOperations();
    return static_cast<int>(std::ranges::count(ops, operation));
}

class WindowUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The stand-in keeps its options in a file: this test's own, never the user's.
        ASSERT_TRUE(m_state.isValid());
        ::setenv("HARBINET_CORE_DIR", m_state.path().toLocal8Bit().constData(), 1);
        // The directory is set before the first call into the core. The reset keeps calls of an
        // earlier test out of the exact counts checked below.
        core::control::reset();
        hub = hubOnStandIn(DesktopType::remote, QStringLiteral("remote"));
        // Each object is built from the ones before it: the shell core from the hub, then the
        // theme and the tab controller from the shell core. The members are declared in that order
        // too, so they are destroyed the other way round.
        shellCore = std::make_unique<FacadeShellCore>(*hub);
        theme = std::make_unique<MyTheme>(*shellCore, frames, false);
        auto tabs = registry.put(std::make_shared<DesktopTabController>(DesktopTabType::remoteScreen, *shellCore));
        // The remote page closes its session when its tab goes.
        tabs->onRemoved = [this](int, const QString &) {
            // The close is started but not awaited; the local only holds its result until the
            // function ends.
            auto closing = hub->ffiBind().sessionClose(session);
            Q_UNUSED(closing);
        };
        TabInfo tab;
        tab.key = QStringLiteral("123456789");
        tab.label = tab.key;
        tabs->add(std::move(tab));
        window.resize(800, 600);
        rootKey.mount(new Overlay(&window));
        // Comes last because it ties together the objects set up above, with the overlay already
        // mounted in rootKey.
        ui = makeWindowUi(*hub, *theme, registry, timers, rootKey, backActions);
        window.show();
    }

    static void press(QWidget *target, Qt::Key key) {
        // sendEvent delivers straight to the target before it returns, so no focus is needed and
        // the event may live on the stack.
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &down);
    }

    QTemporaryDir m_state;
    const QUuid session = QUuid::createUuid();
    std::unique_ptr<PlatformFFI> hub;
    std::unique_ptr<FacadeShellCore> shellCore;
    NoFrameTheme frames;
    std::unique_ptr<MyTheme> theme;
    DependencyRegistry registry;
    FakeUiTimers timers;
    QWidget window;
    OverlayKey rootKey;
    BackActionInterceptors backActions;
    WindowUi ui;
};

TEST_F(WindowUiTest, MessageBoxOkClosesTheSessionOnlyWhereItShould) {
    EXPECT_EQ(ui.translated(QStringLiteral("OK")), "확인");
    struct Case {
        const char *type;
        bool closes;
    };
    // The order matters: the journal is not cleared between passes, so the type that must not
    // close the session goes first and expects 0, and the error then expects a total of 1.
    for (const Case c : {Case{"custom-nocancel", false}, Case{"error", true}}) {
        SCOPED_TRACE(c.type);
        OverlayDialogManager manager(ui);
        msgBox(session, QString::fromLatin1(c.type), QStringLiteral("Error"), QStringLiteral("bye"), {}, manager);
        // The newest entry of the overlay is the box just shown.
        QWidget *entry = rootKey.overlay()->entries().last();
        press(entry->findChild<CustomAlertDialog *>(), Qt::Key_Return);
        // No events are processed in between: the key press alone must have closed the dialog.
        EXPECT_FALSE(manager.dialogOpen().value());
        // In this setup the close comes from the tab's onRemoved handler, so a count of 1 means
        // that the tab really went away.
        EXPECT_EQ(calls("session_close"), c.closes ? 1 : 0);
    }
}

TEST_F(WindowUiTest, ADraggedPanelIsStoredOnceInTheCore) {
    DraggablePositions positions(ui);
    positions.load();
    EXPECT_TRUE(positions.chat.isInvalid());
    // Ten moves 50 ms apart, each of which starts the store delay again; the last one, with i = 9,
    // leaves x at 29.
    for (int i = 0; i < 10; ++i) {
        positions.chat.update(QPointF(20 + i, 80));
        timers.advance(50);
    }
    EXPECT_EQ(calls("set_local_ui_option"), 0);
    timers.advance(DraggableKeyPosition::kStoreDelayMs);
    EXPECT_EQ(calls("set_local_ui_option"), 1);
    const auto journal = core::control::journal();
    const auto stored = std::ranges::find(journal, std::string("set_local_ui_option"), &core::control::Call::operation);
    // Without a match the iterator is the end of the journal and must not be read.
    ASSERT_NE(stored, journal.end());
    EXPECT_EQ(stored->args, nlohmann::json::array({"draggablePositionChat", "29.0,80.0"}));
}

}  // namespace
