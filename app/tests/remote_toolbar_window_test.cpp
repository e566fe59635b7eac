// The remote toolbar as a remote window started through App's entry carries it: over the
// session's page, with menus built from the session at every opening whose entries reach
// the core, and the OS password entry opening its dialog in the session's dialog layer.
#include "app/common/translation.h"
#include "app/common/views/overlay_dialog_manager.h"
#include "app/common/views/session_window_ui.h"
#include "app/desktop/pages/remote_page.h"
#include "app/desktop/pages/remote_tab_page.h"
#include "app/desktop/widgets/remote_toolbar.h"
#include "app/desktop/widgets/toolbar_menu.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/startup_harness.h"
#include "platform/core/control.h"

#include <QAction>
#include <gtest/gtest.h>

namespace {

const QString kPeer = QStringLiteral("123456789");

QAction *actionOf(QMenu &menu, const char *key) {
    for (QAction *action : menu.actions())
        if (action->text() == translate(QString::fromLatin1(key))) return action;
    return nullptr;
}

int callCount(const std::string &operation) {
    const auto ops = core::control::journalOperations();
    return static_cast<int>(std::ranges::count(ops, operation));
}

TEST(RemoteToolbarWindow, ThePageCarriesTheToolbarWhoseMenusReachTheCore) {
    StartupHarness harness;
    const StartedWindow started = harness.start({"multi_window", "2", R"({"type":1,"id":"123456789"})"});
    ASSERT_NE(started.root, nullptr);
    auto *screen = dynamic_cast<RemoteTabPage *>(started.root->findChild<QWidget *>("DesktopRemoteScreen"));
    ASSERT_NE(screen, nullptr);
    RemotePage *page = screen->pageOf(kPeer);
    ASSERT_NE(page, nullptr);
    auto *bar = page->findChild<RemoteToolbar *>(QStringLiteral("RemoteToolbar"));
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return page->ffi().ffiModel().peerInfo().isSet.value() && page->toolbarState().initialised.value(); }));
    EXPECT_TRUE(bar->isVisible());

    ToolbarButton *controls = bar->button(QStringLiteral("Control Actions"));
    ASSERT_NE(controls, nullptr);
    await(controls->menu()->rebuild());
    QAction *lock = actionOf(*controls->menu(), "Insert Lock");
    ASSERT_NE(lock, nullptr);
    lock->trigger();
    EXPECT_TRUE(pumpUntil([] { return callCount("session_lock_screen") == 1; }));

    // No stored OS password: the entry opens the password dialog in the session's layer.
    QAction *password = actionOf(*controls->menu(), "OS Password");
    ASSERT_NE(password, nullptr);
    OverlayDialogManager &dialogs = static_cast<OverlaySessionDialogs &>(page->ffi().dialogManager()).manager();
    const auto before = dialogs.tags().size();
    password->trigger();
    EXPECT_TRUE(pumpUntil([&] { return dialogs.tags().size() == before + 1; }));
}

}  // namespace
