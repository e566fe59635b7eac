#include "app/startup/window_account.h"

#include "app/account/account_requests_of_user.h"
#include "app/common/views/toast.h"
#include "app/startup/window_context.h"

#include <QDateTime>
#include <QDesktopServices>

namespace {

UserModelWindow userModelWindow(WindowContext &w, bool isMainWindow) {
    UserModelWindow window;
    window.net = &w.accountNet;
    window.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    window.toast = [&w](const QString &text) { showToast(w.ui, text); };
    window.errorToast = [&w](const QString &text) { showToast(w.ui, text); };
    window.showLoading = [&w](const QString &text) {
        const QString tag = w.dialogs.showLoading(w.ui.translated(text));
        return std::function<void()>([&w, tag] { w.dialogs.dismissByTag(tag); });
    };
    if (isMainWindow) {
        window.closeAllSubWindows = [&w]() -> QCoro::Task<std::optional<QString>> {
            co_await w.manager.closeAllSubWindows();
            co_return std::nullopt;
        };
    }
    window.translate = [&w](const QString &text) { return w.ui.translated(text); };
    window.isMainWindow = isMainWindow;
    window.userRefreshRunning = w.userRefreshRunning;
    return window;
}

}  // namespace

void bindAccountNetwork(WindowContext &w) {
    w.accountNet.core = &w.hub.ffiBind();
    w.accountNet.timers = &w.timers;
    // The test and scripts/run authority comes only from the environment of this process.
    w.accountNet.ssl = accountSslConfiguration();
}

std::unique_ptr<WindowAccount> makeWindowAccount(WindowContext &w) {
    auto account = std::make_unique<WindowAccount>();
    // Owned by the window: the global bundle hands this one back instead of making its own.
    account->user = std::make_shared<UserModel>(userModelWindow(w, true), QPointer<QObject>(&w), true);
    account->login = LoginContext{account->user.get(), &w.dialogs, [](const QUrl &url) { return QDesktopServices::openUrl(url); }};
    return account;
}

std::shared_ptr<UserModel> makeBundleUserModel(WindowContext &w, FfiRef bundle, bool bundleIsGlobal) {
    return std::make_shared<UserModel>(userModelWindow(w, false), QPointer<QObject>(bundle.data()), bundleIsGlobal);
}

void attachAccountModels(WindowAccount &account, FFI &global) {
    account.books = std::make_unique<AbModelOfAccount>(global.abModel().get());
    account.groups = std::make_unique<GroupModelOfAccount>(global.groupModel().get());
    account.user->setOtherModels(account.books.get(), account.groups.get());
}

void attachFavorites(WindowContext &w, WindowAccount &account) {
    auto requests = std::make_shared<UserAccountRequests>(w.accountNet, QPointer<UserModel>(account.user.get()));
    account.favorites = std::make_unique<FavoriteLoader>(w.hub, std::move(requests));
    FavoriteLoader *loader = account.favorites.get();
    const auto reload = [loader] { loader->loadFavPeers(); };
    QObject::connect(&account.user->accountName, &ReactiveBase::changed, loader, reload);
    QObject::connect(&account.user->accountPkid, &ReactiveBase::changed, loader, reload);
}
