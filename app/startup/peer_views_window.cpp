/*
 * Joins the window's models, account and dialogs into one context that its peer tab pages draw on.
 * The first request builds the context and puts it in the window's registry; later ones find it
 * there, so the pages share its state. The wiring runs both ways: the context opens the card
 * menus, and the menus' address-book dialogs open through the context. Without the global bundle
 * or its peer tab model, a page is replaced by an empty label.
 */
#include "app/startup/peer_views_window.h"

#include "app/common/views/peer_menu/peer_card_menu.h"
#include "app/common/views/peers/peer_dialogs.h"
#include "app/common/views/peers/peer_tab_page.h"
#include "app/models/peer_tab_model.h"
#include "app/models/session/model.h"
#include "app/startup/agent_id.h"
#include "app/startup/custom_remote_window.h"
#include "app/startup/window_account.h"
#include "app/startup/window_context.h"

#include <QLabel>
#include <QPointer>

PeerViewsContext *peerViewsOf(WindowContext &w) {
    if (auto found = w.registry.find<PeerViewsWindow>()) return &(*found)->context;
    FFI *global = w.globalFFI();
    // Nothing is registered on this path, so a later call tries again and succeeds once the bundle
    // and its tab model exist.
    if (!global || !global->peerTabModel()) return nullptr;
    auto views = std::make_shared<PeerViewsWindow>();
    // This refers into the heap object that the registry takes over at the end. Moving the
    // shared_ptr does not move the object, so the pointers to it taken below keep their address.
    PeerViewsContext &c = views->context;
    c.hub = &w.hub;
    c.core = &w.core;
    c.helpers = &w.helpers;
    c.ui = &w.ui;
    c.dialogs = &w.dialogs;
    c.shared = &views->shared;
    c.tabModel = global->peerTabModel().get();
    c.recent = global->recentPeersModel();
    c.fav = global->favoritePeersModel();
    c.lan = global->lanPeersModel();
    c.ab = global->abModel();
    c.group = global->groupModel();
    // A stored sort order that cannot be read counts as an empty text.
    views->shared.peerSort.setValue(w.hub.ffiBind().getLocalUiOption(kPeerSortingOption).value_or(QString()));
    if (WindowAccount *account = w.account.get()) {
        c.favorites = account->favorites.get();
        if (UserModel *user = account->user.get()) {
            c.userName = &user->accountName;
            c.networkError = &user->accountError;
            c.refreshCurrentUser = [user] {
                auto refreshing = user->refreshCurrentUser();
                Q_UNUSED(refreshing);
            };
        }
        LoginContext *login = &account->login;
        c.login = [login] {
            auto asking = loginDialog(*login);
            Q_UNUSED(asking);
        };
        c.logout = [login] { logOutConfirmDialog(*login); };
    }
    // Without an account or its menus, showMenu and connect are not set here.
    if (PeerMenuServices *menus = w.account ? w.account->peerMenus.get() : nullptr) {
        c.showMenu = [menus](const Peer &peer, PeerTabIndex tab, QPoint at, QWidget *parent) {
            showPeerCardMenu(*menus, peer, tab, at, parent);
        };
        c.connect = [menus](const Peer &peer, PeerTabIndex tab) {
            auto connecting = connectInPeerTab(*menus, peer, tab);
            Q_UNUSED(connecting);
        };
        // The menus' book dialogs are the peer views' own.
        const PeerViewsContext *own = &c;
        // These three assignments replace the handlers in the account's one peerMenus object; they
        // run when the context is built, not for each page.
        menus->addPeersToAb = [own](std::vector<Peer> peers) {
            auto adding = addPeersToAbDialog(*own, std::move(peers));
            Q_UNUSED(adding);
        };
        menus->editAbTag = [own](QStringList tags, std::function<QCoro::Task<>(QStringList)> onSubmit) {
            editAbTagDialog(*own, std::move(tags), std::move(onSubmit));
        };
        menus->deleteConfirm = [own](QString title, std::function<QCoro::Task<bool>()> onConfirm) {
            deleteConfirmDialog(*own, std::move(onConfirm), std::move(title));
        };
    }
    c.launchedForAgent = [] { return hasAgentIdInFilename(); };
    c.treeView = [window = &w](QWidget *parent) { return makePeerTreeView(*window, parent); };
    c.customRemoteView = [window = &w](QWidget *parent) { return makeCustomRemoteView(*window, parent); };
    return &w.registry.put(std::move(views))->context;
}

QWidget *makePeerTabPage(WindowContext &w, QWidget *parent, bool isAgentMode, std::function<void()> settingsAction) {
    PeerViewsContext *context = peerViewsOf(w);
    if (!context) {
        auto *none = new QLabel(parent);
        none->setObjectName(QStringLiteral("noPeerTabs"));
        return none;
    }
    // The settings button belongs to this page's home; the window's views share the rest.
    context->settingsAction = std::move(settingsAction);
    // The action is stored before the page is built. A second page's action replaces the first
    // one's in the shared context, so after two calls the context holds the second.
    return new PeerTabPage(*context, isAgentMode, parent);
}
