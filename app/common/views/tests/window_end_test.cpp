// The end of a window process as the host runs it: the application object is made first
// and destroyed last. Qt tears the windows down first; the window's objects, children of
// the application object, go after that, and the root widget, a top-level window, is
// never deleted. This program makes its own application object for that reason.
#include "app/common/views/dialog.h"
#include "app/common/views/overlay_dialog_manager.h"
#include "app/common/views/overlay_host.h"
#include "app/common/views/window_ui.h"

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(WindowEnd, DialogsStillOpenWhenTheApplicationEndsAreLeftToItsTeardown) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "app_window_end_test";
    char *argv[] = {name, nullptr};
    auto app = std::make_unique<QApplication>(argc, argv);

    // What the window's objects point at outlives them, as in the window's context.
    OverlayKey rootKey;
    BackActionInterceptors backActions;
    WindowUi ui;
    ui.isDark = [] { return false; };
    ui.rootOverlay = &rootKey;
    ui.backActions = &backActions;
    // A widget cannot be deleted once the application object is gone: the root is left
    // to the process's exit, as the host leaves it.
    static QWidget *root = nullptr;
    root = new QWidget;
    root->resize(800, 600);
    rootKey.mount(new Overlay(root));
    auto *dialogs = new OverlayDialogManager(ui, app.get());
    auto shown = dialogs->show([](auto, auto, QWidget *) -> QWidget * {
        return new CustomAlertDialog({.content = new QLabel(QStringLiteral("still open"))});
    });
    root->show();
    QApplication::processEvents();
    ASSERT_EQ(dialogs->tags().size(), 1);

    // Ends the manager, with its open dialog, after Qt's own teardown of the windows.
    app.reset();
    EXPECT_TRUE(shown.isReady());
    EXPECT_FALSE(shown.outcome().has_value());
}

}  // namespace
