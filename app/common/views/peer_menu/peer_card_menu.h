// The context menu of a peer card, by the list the card is in (`PeerTabIndex`): the
// connection entries, then rename, passwords, favourites, address books and delete as
// that list allows, with the actions behind them. The entries are plain records built
// anew at every opening; `showPeerCardMenu` shows them as a popup menu. What the actions
// need of the window comes in `PeerMenuServices`, filled once by the main window's
// start-up (tests give their own). UI thread only.
#pragma once

#include "app/common/connect.h"
#include "app/models/peer_model.h"

#include <QList>
#include <QPoint>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

class AbModel;
class DeviceRegisterService;
class FavoriteLoader;
class OverlayDialogManager;
class QWidget;
namespace bridge {
class HarbinetImpl;
}

struct PeerMenuEntry {
    QString text;  // translated
    bool divider = false;
    bool red = false;
    QString icon;  // a resource path, or empty
    std::function<QCoro::Task<>()> onPressed;

    // {"text", "red"} or {"divider": true}, for tests.
    nlohmann::ordered_json toJson() const;
};
using PeerMenuEntries = QList<PeerMenuEntry>;
nlohmann::ordered_json toJson(const PeerMenuEntries &entries);

struct PeerMenuServices {
    // False once the window's end began: its account side, these services among them, goes
    // before the waits that the end cuts resume, so an action copies this before its first
    // wait and reads it after every one before it touches the services again.
    std::function<bool()> alive = [] { return true; };
    bridge::HarbinetImpl *core = nullptr;
    AbModel *ab = nullptr;
    FavoriteLoader *favorites = nullptr;
    // The favourites list the cards show ("fav peer").
    std::function<const Peers *()> favoritePeers = [] { return nullptr; };
    DeviceRegisterService *devices = nullptr;
    OverlayDialogManager *dialogs = nullptr;
    std::function<QString(const QString &)> translate = [](const QString &t) { return t; };
    std::function<void(const QString &)> toast = [](const QString &) {};
    std::function<void(const QString &)> errorToast = [](const QString &) {};
    // The logged-in user's name; empty when nobody is logged in.
    std::function<QString()> userName = [] { return QString(); };
    std::function<QCoro::Task<bool>()> recoverUnauthorized;
    std::function<void()> loginDialog = [] {};
    // The shared connect of the window.
    std::function<QCoro::Task<>(QString id, ConnectRequest request)> connect;
    // The peer tab page's selected tab (seven-tab numbering); 3 drops the current book
    // from the add-to-address-book candidates.
    std::function<int()> selectedTab = [] { return 0; };
    // Set by the tree view while it exists: reloads its devices after one was removed.
    std::function<void()> reloadMyDevices;
    // The dialogs of the peer views: rename (old name, submit), delete confirmation
    // (title, on confirm: false keeps the question open), add peers to a book, edit a
    // peer's tags (tags, on submit).
    std::function<void(QString oldName, std::function<void(QString)> submit)> rename;
    std::function<void(QString title, std::function<QCoro::Task<bool>()> onConfirm)> deleteConfirm;
    std::function<void(std::vector<Peer> peers)> addPeersToAb;
    std::function<void(QStringList tags, std::function<QCoro::Task<>(QStringList)> onSubmit)> editAbTag;
};

// "PeerTabIndex." + the member's name.
QString peerTabIndexText(PeerTabIndex tab);

// The card's connect action: an address-book card first copies the book's alias into
// the peer's local alias when that is empty, and a shared book lends its password.
QCoro::Task<> connectInPeerTab(PeerMenuServices &services, Peer peer, PeerTabIndex tab, ConnectRequest request = {});

// The entries of the card's menu, in order.
QCoro::Task<PeerMenuEntries> buildPeerCardMenuItems(PeerMenuServices &services, Peer peer, PeerTabIndex tab);

// Builds the entries and shows them at the pointer's global position as a popup menu
// over `parent`; an entry runs its action when chosen.
void showPeerCardMenu(PeerMenuServices &services, Peer peer, PeerTabIndex tab, QPoint globalPos, QWidget *parent);
