#include "app/startup/install_page_startup.h"

#include "app/startup/init_env.h"
#include "app/startup/root_view.h"
#include "app/startup/window_context.h"

namespace {

const QSize kInstallSize{800, 600};

}  // namespace

QCoro::Task<> runInstallPage(WindowContext &w) {
    const QString appType = QStringLiteral("main");
    co_await initEnv(w, appType);
    w.methods.install(w.windows);
    // Closing is not prevented: the host ends the process with its window.
    QWidget *window = runApp(w, QString(), [] { return titledPage("Install", "InstallPage"); }, "install");
    window->resize(kInstallSize);
    window->show();
    co_await w.ownWindow().center();
    co_await w.ownWindow().focus();
    window->setWindowOpacity(1);
}
