#include "app/startup/window_account.h"

#include "app/common/views/toast.h"
#include "app/startup/window_context.h"

#include <QDateTime>
#include <QDesktopServices>

std::unique_ptr<WindowAccount> makeWindowAccount(WindowContext &w) {
    auto account = std::make_unique<WindowAccount>();
    account->net.core = &w.hub.ffiBind();
    account->net.timers = &w.timers;
    // The test and scripts/run authority comes only from the environment of this process.
    account->net.ssl = accountSslConfiguration();
    UserModelWindow window;
    window.net = &account->net;
    window.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    window.toast = [&w](const QString &text) { showToast(w.ui, text); };
    window.errorToast = [&w](const QString &text) { showToast(w.ui, text); };
    window.showLoading = [&w](const QString &text) {
        const QString tag = w.dialogs.showLoading(w.ui.translated(text));
        return std::function<void()>([&w, tag] { w.dialogs.dismissByTag(tag); });
    };
    window.closeAllSubWindows = [&w]() -> QCoro::Task<std::optional<QString>> {
        co_await w.manager.closeAllSubWindows();
        co_return std::nullopt;
    };
    window.translate = [&w](const QString &text) { return w.ui.translated(text); };
    window.isMainWindow = true;
    // The window's global models serve it until the bundle holds them.
    account->user = std::make_shared<UserModel>(std::move(window), QPointer<QObject>(&w), true);
    account->login = LoginContext{account->user.get(), &w.dialogs, [](const QUrl &url) { return QDesktopServices::openUrl(url); }};
    return account;
}
