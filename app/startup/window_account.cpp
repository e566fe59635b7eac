/*
 * Builds the account side of a window in steps around one user model: the network is bound, the
 * model and login context are made, and then the global bundle's address books, groups,
 * favourites, devices and menu services are attached. Later steps copy raw pointers that earlier
 * ones made, so the order of calls matters: the menus take the favourites loader, and the tree
 * view takes the loader, the clients and the menus. Callbacks borrow the window context, while the
 * bundle's peer lists are looked up through a QPointer at each call, so a bundle that is gone
 * reads as no list.
 */
#include "app/startup/window_account.h"

#include "app/account/account_requests_of_user.h"
#include "app/common/dialogs/session_settings_dialogs.h"
#include "app/common/views/dialog.h"
#include "app/common/views/msg_box.h"
#include "app/common/views/page_storage.h"
#include "app/common/views/peer_tree/peer_tree_view.h"
#include "app/common/views/toast.h"
#include "app/models/peer_tab_model.h"
#include "app/startup/window_context.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QDesktopServices>

namespace {

// Answers nullopt whatever the closing brought; the manager must stay alive over the wait.
QCoro::Task<std::optional<QString>> closeSubWindows(HarbinetMultiWindowManager *manager) {
    co_await manager->closeAllSubWindows();
    co_return std::nullopt;
}

// A connection asked from the window's peer views; the connector is the window's own.
QCoro::Task<> connectFromPeerViews(Connector *connector, QPointer<QWidget> root, QString id, ConnectRequest request) {
    // The id and request belong to this coroutine and last through the wait. A root window that is
    // already gone reaches the connector as null, and the connector's result is dropped.
    const auto opened = co_await connector->connect(root, id, request);
    Q_UNUSED(opened);
}

// Gathers the window services a user model calls back into. The lambdas hold w by reference, so
// the context must still exist whenever the model uses one.
UserModelWindow userModelWindow(WindowContext &w, bool isMainWindow) {
    UserModelWindow window;
    window.net = &w.accountNet;
    window.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    window.toast = [&w](const QString &text) { showToast(w.ui, text); };
    window.errorToast = [&w](const QString &text) { showErrorToast(w.ui, text); };
    // Hands back the action that ends the loading dialog. It carries the dialog's tag, so the
    // model needs neither the tag nor the dialog manager.
    window.showLoading = [&w](const QString &text) {
        const QString tag = w.dialogs.showLoading(w.ui.translated(text));
        return std::function<void()>([&w, tag] { w.dialogs.dismissByTag(tag); });
    };
    // For other models the callback stays empty, so it has to be tested, or isMainWindow checked,
    // before it is called.
    if (isMainWindow) {
        window.closeAllSubWindows = [&w] { return closeSubWindows(&w.manager); };
    }
    window.translate = [&w](const QString &text) { return w.ui.translated(text); };
    window.isMainWindow = isMainWindow;
    window.userRefreshRunning = w.userRefreshRunning;
    return window;
}

}  // namespace

void bindAccountNetwork(WindowContext &w) {
    // The core and the timers are borrowed by address, so both must live as long as requests go
    // through this network.
    w.accountNet.core = &w.hub.ffiBind();
    w.accountNet.timers = &w.timers;
    // The test and scripts/run authority comes only from the environment of this process.
    w.accountNet.ssl = accountSslConfiguration();
}

// Fills just the user model and the login context. The other members stay null until the attach
// functions run, which need the global bundle.
std::unique_ptr<WindowAccount> makeWindowAccount(WindowContext &w) {
    auto account = std::make_unique<WindowAccount>();
    // Owned by the window: the global bundle hands this one back instead of making its own.
    account->user = std::make_shared<UserModel>(userModelWindow(w, true), QPointer<QObject>(&w), true);
    // The login context holds the model as a raw pointer; the shared pointer beside it in the same
    // struct keeps the model alive for it.
    account->login = LoginContext{account->user.get(), &w.dialogs, [](const QUrl &url) { return QDesktopServices::openUrl(url); }};
    return account;
}

std::shared_ptr<UserModel> makeBundleUserModel(WindowContext &w, FfiRef bundle, bool bundleIsGlobal) {
    // The model is not the main window's even when bundleIsGlobal is true, so it gets no way to
    // close the sub-windows. Its guard object is the bundle, where makeWindowAccount uses the
    // window.
    return std::make_shared<UserModel>(userModelWindow(w, false), QPointer<QObject>(bundle.data()), bundleIsGlobal);
}

// The account owns both adapters and the user model gets raw pointers to them, which
// ~WindowAccount takes back. Both are made before the model hears of either.
void attachAccountModels(WindowAccount &account, FFI &global) {
    account.books = std::make_unique<AbModelOfAccount>(global.abModel().get());
    account.groups = std::make_unique<GroupModelOfAccount>(global.groupModel().get());
    account.user->setOtherModels(account.books.get(), account.groups.get());
}

void attachFavorites(WindowContext &w, WindowAccount &account) {
    auto requests = std::make_shared<UserAccountRequests>(w.accountNet, QPointer<UserModel>(account.user.get()));
    account.favorites = std::make_unique<FavoriteLoader>(w.hub, std::move(requests));
    // The loader is also the context object of the two connections, so Qt drops them when it is
    // destroyed and the raw pointer in the lambda is not used afterwards.
    FavoriteLoader *loader = account.favorites.get();
    const auto reload = [loader] { loader->loadFavPeers(); };
    QObject::connect(&account.user->accountName, &ReactiveBase::changed, loader, reload);
    // Either value starts a reload, so a login that changes both the name and the pkid loads the
    // favourites twice.
    QObject::connect(&account.user->accountPkid, &ReactiveBase::changed, loader, reload);
}

void attachPeerMenus(WindowContext &w, WindowAccount &account, FFI &global) {
    auto requests = std::make_shared<UserAccountRequests>(w.accountNet, QPointer<UserModel>(account.user.get()));
    account.devices = std::make_unique<DeviceRegisterService>(requests);
    account.recentSessions = std::make_unique<RecentSessionService>(requests);
    auto s = std::make_unique<PeerMenuServices>();
    s->alive = w.openCheck();
    s->core = &w.hub.ffiBind();
    s->ab = global.abModel().get();
    // Read once, here: a favourites loader that is still null at this point would stay null in the
    // menus.
    s->favorites = account.favorites.get();
    s->favoritePeers = [bundle = QPointer<FFI>(&global)]() -> const Peers * {
        return bundle ? bundle->favoritePeersModel().get() : nullptr;
    };
    s->devices = account.devices.get();
    s->dialogs = &w.dialogs;
    s->translate = [&w](const QString &text) { return w.ui.translated(text); };
    s->toast = [&w](const QString &text) { showToast(w.ui, text); };
    s->errorToast = [&w](const QString &text) { showErrorToast(w.ui, text); };
    UserModel *user = account.user.get();
    s->userName = [user] { return user->accountName.value(); };
    s->recoverUnauthorized = [user] { return user->recoverUnauthorized(); };
    // Captures the account by reference, which holds because that same account owns these
    // services.
    s->loginDialog = [&account] { loginDialog(account.login); };
    s->connect = [&w](QString id, ConnectRequest request) {
        return connectFromPeerViews(&w.connector, QPointer<QWidget>(w.rootWindow()), std::move(id), std::move(request));
    };
    // Without the bundle or its tab model the answer is 0, which a caller cannot tell from tab
    // index 0.
    s->selectedTab = [bundle = QPointer<FFI>(&global)] {
        return bundle && bundle->peerTabModel() ? bundle->peerTabModel()->currentTab() : 0;
    };
    s->rename = [&w](QString oldName, std::function<void(QString)> submit) { renameDialog(w.dialogs, oldName, std::move(submit)); };
    account.peerMenus = std::move(s);
}

QWidget *makePeerTreeView(WindowContext &w, QWidget *parent) {
    FFI *global = w.globalFFI();
    WindowAccount *account = w.account.get();
    // An empty widget instead of null, so the caller can put the result into a layout without a
    // test.
    if (!global || !account) return new QWidget(parent);
    PeerTreeWindow t;
    t.hub = &w.hub;
    t.timers = &w.timers;
    t.user = account->user.get();
    t.devices = account->devices.get();
    t.recentSessions = account->recentSessions.get();
    t.favorites = account->favorites.get();
    t.ab = global->abModel().get();
    const QPointer<FFI> bundle(global);
    t.favoritePeers = [bundle] { return bundle ? bundle->favoritePeersModel().get() : nullptr; };
    t.recentPeers = [bundle] { return bundle ? bundle->recentPeersModel().get() : nullptr; };
    t.ownId = [&w] { return w.ownId(); };
    t.toast = [&w](const QString &text) { showToast(w.ui, text); };
    t.translate = [&w](const QString &text) { return w.ui.translated(text); };
    t.copyToClipboard = [](const QString &text) { QGuiApplication::clipboard()->setText(text); };
    t.loginDialog = [account] { loginDialog(account->login); };
    t.connect = [&w](QString id) { return connectFromPeerViews(&w.connector, QPointer<QWidget>(w.rootWindow()), std::move(id), {}); };
    // Passes the address of the slot, not its value, so what is written through it is seen by the
    // card menus, which share the same services object.
    if (account->peerMenus) t.reloadMyDevicesHook = &account->peerMenus->reloadMyDevices;
    // The storage lives in the registry, so a tree made again by a rebuild finds the one the first
    // tree used; it is created at the first call.
    auto storage = w.registry.find<PageStorage>();
    t.pageStorage = storage ? *storage : w.registry.put(std::make_shared<PageStorage>());
    return new PeerTreeView(std::move(t), account->peerMenus.get(), parent);
}
