// The account side of a window: the network its account requests share, the main
// window's user model and what the login dialogs need, and the user models of the
// window's other session bundles. UI thread only.
#pragma once

#include "app/account/http_service.h"
#include "app/account/user_model.h"
#include "app/account/views/login_dialogs.h"
#include "app/common/views/peer_menu/peer_card_menu.h"
#include "app/models/device_register_service.h"
#include "app/models/favorite_service.h"
#include "app/models/session/session_slots.h"

#include <memory>

class WindowContext;

// The main window's user model and login dialogs; kept by the window's context.
struct WindowAccount {
    // The user model may outlive this (the global bundle shares it): it must not keep
    // pointers to the adapters that go with this.
    ~WindowAccount() {
        if (user) user->setOtherModels(nullptr, nullptr);
    }

    std::shared_ptr<UserModel> user;
    LoginContext login;
    // The global bundle's address books and groups as the user model sees them.
    std::unique_ptr<AccountAddressBook> books;
    std::unique_ptr<AccountGroups> groups;
    // The window's favourites loads; they follow the user model's account.
    std::unique_ptr<FavoriteLoader> favorites;
    // The account's devices and recent sessions, and what the peer cards' menus use.
    std::unique_ptr<DeviceRegisterService> devices;
    std::unique_ptr<RecentSessionService> recentSessions;
    std::unique_ptr<PeerMenuServices> peerMenus;
};

// Hands the global bundle's address books and groups to the window's user model.
void attachAccountModels(WindowAccount &account, FFI &global);
// Makes the window's favourites loader: the favourites list reloads (or empties) whenever
// the logged-in account changes.
void attachFavorites(WindowContext &w, WindowAccount &account);

// The device and recent-session clients and the peer cards' menu services over the global
// bundle's models; after attachFavorites.
void attachPeerMenus(WindowContext &w, WindowAccount &account, FFI &global);

// The main window's peer tree view over the global bundle's lists and the account's
// clients; the peer tab page's first tab.
QWidget *makePeerTreeView(WindowContext &w, QWidget *parent = nullptr);

// Points the window's account network at the bound core; before the first account request.
void bindAccountNetwork(WindowContext &w);
// The main window's account side. Its model is also the global bundle's, so the window has one.
std::unique_ptr<WindowAccount> makeWindowAccount(WindowContext &w);
// A model of its own for a bundle that is not the main window's global one: it never runs
// the periodic session check.
std::shared_ptr<UserModel> makeBundleUserModel(WindowContext &w, FfiRef bundle, bool bundleIsGlobal);
