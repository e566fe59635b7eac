#include "app/startup/install_page_startup.h"

#include "app/desktop/pages/install_page.h"
#include "app/startup/init_env.h"
#include "app/startup/root_view.h"
#include "app/startup/window_context.h"

#include <memory>

namespace {

const QSize kInstallSize{800, 600};

// The window's one page: a rebuild of the root keeps it (it holds the user's choices).
QWidget *installPage(WindowContext &w, InstallPlatform &platform, QPointer<InstallPage> &kept) {
    if (kept) return kept;
    auto *page = new InstallPage(InstallPageDeps{.core = w.hub.ffiBind(),
                                                 .shellCore = w.core,
                                                 .registry = w.registry,
                                                 .state = w.state,
                                                 .tabWindow = w.tabWindow,
                                                 .dialogs = w.dialogs,
                                                 .ui = w.ui,
                                                 .platform = &platform,
                                                 .windows = w.windows,
                                                 .window = w.ownWindow(),
                                                 .global = w.globalFFI()});
    kept = page;
    return page;
}

}  // namespace

QCoro::Task<> runInstallPage(WindowContext &w) {
    const QString appType = QStringLiteral("main");
    co_await initEnv(w, appType);
    w.methods.install(w.windows);
    // The close comes to the page as an event: it closes the window's global bundle
    // first, then lets the window (and with it the process) end.
    co_await w.ownWindow().setPreventClose(true);
    auto platform = std::shared_ptr<InstallPlatform>(makeInstallPlatform());
    auto kept = std::make_shared<QPointer<InstallPage>>();
    QWidget *window = runApp(w, QString(), [&w, platform, kept] { return installPage(w, *platform, *kept); }, "install");
    window->resize(kInstallSize);
    window->show();
    co_await w.ownWindow().center();
    co_await w.ownWindow().focus();
    window->setWindowOpacity(1);
}
