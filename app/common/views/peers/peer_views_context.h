// What the peer views of one window share: the list kinds, the card forms and sort keys,
// the window-wide search text, sort key, card form and tags-panel flag, and the services
// every card, list and dialog of the peer tabs uses. One per main window, made by its
// start-up and outliving every view that reads it; UI thread only.
#pragma once

#include "app/models/peer_model.h"
#include "app/models/reactive.h"

#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class AbModel;
class CommonHelpers;
class FavoriteLoader;
class GroupModel;
class OverlayDialogManager;
class PeerTabModel;
class PlatformFFI;
class QWidget;
class ShellCore;
struct WindowUi;

enum class PeerUiType { grid, tile, list };

// "PeerUiType.grid": the enumeration's name, a full stop, the member.
QString peerUiTypeText(PeerUiType type);

// The sort keys in menu order; the same texts are stored in "peer-sorting".
inline const QStringList kPeerSortTypes{QStringLiteral("Remote ID"), QStringLiteral("Remote Host"),
                                        QStringLiteral("Username"), QStringLiteral("Status")};
inline const QString kPeerSortingOption = QStringLiteral("peer-sorting");
inline const QString kPeerCardUiTypeOption = QStringLiteral("peer-card-ui-type");
inline const QString kHideAbTagsPanelOption = QStringLiteral("hideAbTagsPanel");

// The values every peers view of the window shows with: a tab opened later starts with them.
struct PeerViewsShared {
    ReactiveText peerSearchText;
    ReactiveText peerSort;
    Reactive<PeerUiType> peerCardUiType{PeerUiType::grid};
    ReactiveBool hideAbTagsPanel{false};
    // The built-in "hide-username-on-card", read at the window's first card.
    std::optional<bool> hideUsernameOnCard;
};

// Shows a card's menu for its peer and the list it is on at the pointer's global position;
// the card kinds' menus live with the card menus and are handed in by the window's start-up.
using PeerCardMenu = std::function<void(const Peer &peer, PeerTabIndex tab, QPoint globalPos, QWidget *parent)>;

struct PeerViewsContext {
    PlatformFFI *hub = nullptr;
    ShellCore *core = nullptr;
    CommonHelpers *helpers = nullptr;
    const WindowUi *ui = nullptr;
    OverlayDialogManager *dialogs = nullptr;
    PeerViewsShared *shared = nullptr;
    PeerTabModel *tabModel = nullptr;
    std::shared_ptr<Peers> recent;
    std::shared_ptr<Peers> fav;
    std::shared_ptr<Peers> lan;
    std::shared_ptr<AbModel> ab;
    std::shared_ptr<GroupModel> group;
    FavoriteLoader *favorites = nullptr;
    // The logged-in account's name (empty: logged out) and its last network failure.
    const ReactiveText *userName = nullptr;
    const ReactiveText *networkError = nullptr;
    std::function<void()> login{};
    std::function<void()> logout{};
    std::function<void()> refreshCurrentUser{};
    // Milliseconds of a steady clock; tests give their own.
    std::function<qint64()> nowMs{};
    std::function<void(const Peer &peer, PeerTabIndex tab)> connect{};
    PeerCardMenu showMenu{};
    // The views of tabs this page does not build itself; none gives a placeholder.
    std::function<QWidget *(QWidget *parent)> treeView{};
    std::function<QWidget *(QWidget *parent)> customRemoteView{};
    // The launcher carries a support agent's parameters: the page opens on Custom Remote.
    std::function<bool()> launchedForAgent{};
    // Opens the settings at their General page; none hides the button.
    std::function<void()> settingsAction{};

    QString tr(const QString &text) const;
    qint64 now() const;
    void toast(const QString &text) const;
    void errorToast(const QString &text) const;
    // The peer list of a kind: the address book's and the accessible devices' are their models'.
    Peers *peersOf(PeerTabIndex tab) const;
    // Stores the sort key in "peer-sorting", then shows it in every view of the window.
    void setPeerSort(const QString &key) const;
    // A key that is none of kPeerSortTypes becomes "Remote ID"; true when it was rewritten.
    bool fixPeerSort() const;
    // What a local on/off switch stores: "Y", else the client's default "no" (empty for an
    // ordinary build, "N" for a custom client).
    QString localSwitchValue(bool on) const;
    bool loggedIn() const { return userName && !userName->value().isEmpty(); }
};

// The colour of a tag in the current address book: the accent blue for "Untagged", the
// book's colour, else one that differs from those in use.
quint32 currentAbTagColor(const AbModel *ab, const QString &tag);
