/*
 * Builds the popup menu of a peer card and carries out what its entries do. showPeerCardMenu
 * awaits buildPeerCardMenuItems, which strings together small entry makers by list, then turns the
 * records into actions of a PeerCardMenu; choosing one starts the coroutine stored in the entry.
 * Those coroutines share the PeerMenuServices reference and follow one pattern: copy `alive`,
 * wait, test it, and only then touch the services again. Outcomes reach the user as toasts, while
 * deletion and renaming first pass through dialogs that call back into this code.
 */
#include "app/common/views/peer_menu/peer_card_menu.h"

#include "app/common/connect.h"
#include "app/utils/id_formatter.h"
#include "app/common/views/peer_menu/peer_ab_dialogs.h"
#include "app/generated_bridge/bridge_generated.h"
#include "app/models/ab_model.h"
#include "app/models/favorite_service.h"

#include <QLoggingCategory>
#include <algorithm>
#include <QMenu>
#include <QPointer>
#include <QStyleOptionMenuItem>

namespace {

Q_LOGGING_CATEGORY(lcPeerMenu, "app.peers.menu")

using Json = nlohmann::ordered_json;

// The local option under which the core keeps the account token; accountEndpoint reads it.
const QString kAccessToken = QStringLiteral("access_token");
const QString kBeta = QStringLiteral(" (beta)");
// Compared exactly with Peer::platform, letter case included, so a platform written any other way
// gets neither special treatment.
const QString kWindows = QStringLiteral("Windows");
const QString kAndroid = QStringLiteral("Android");
// The current book leaves the "Add to address book" candidates only while the selected tab
// index equals the address books' place among the peer lists (PeerTabIndex::ab, 3). The
// tab page numbers its address-book tab 4, so there the current book stays a candidate:
// kept as the menus have always behaved.
constexpr int kCurrentBookLeavesCandidatesTab = static_cast<int>(PeerTabIndex::ab);

constexpr QRgb kRedEntry = 0xFFE53935;

// A card's popup menu: the entries marked red (Delete) draw their text in red, in every
// state of the row.
class PeerCardMenu : public QMenu {
public:
    using QMenu::QMenu;

protected:
    // The base call has to come first, since it fills the palette that is then changed. An action
    // without the "red" property yields an invalid variant, which reads as false, so ordinary rows
    // keep their colours.
    void initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const override {
        QMenu::initStyleOption(option, action);
        if (!action || !action->property("red").toBool()) return;
        const QColor red = QColor::fromRgba(kRedEntry);
        // Styles pick different palette roles for a row's text, and HighlightedText for the
        // selected row; a role left out here would let the text lose its red in that state.
        for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
            option->palette.setColor(role, red);
    }
};

// Keys are widened as Latin-1, so pass plain ASCII literals; the translation itself may hold any
// text.
QString tr(const PeerMenuServices &s, const char *text) { return s.translate(QString::fromLatin1(text)); }

void ok(const PeerMenuServices &s) { s.toast(tr(s, "Successful")); }
void failed(const PeerMenuServices &s) { s.toast(tr(s, "Failed")); }

// The braces fill PeerMenuEntry by position: text, divider, red, icon, onPressed. Swapping the two
// bool fields in the struct would still compile, and would turn red entries into separators.
PeerMenuEntry button(QString text, std::function<QCoro::Task<>()> action, bool red = false, QString icon = {}) {
    return PeerMenuEntry{std::move(text), false, red, std::move(icon), std::move(action)};
}
// A divider carries an empty onPressed, and calling an empty std::function throws; whoever runs an
// entry tests for that first.
PeerMenuEntry divider() { return PeerMenuEntry{QString(), true, false, QString(), {}}; }

// An action that waits for nothing: `run` is a parameter, so it lives in this frame.
QCoro::Task<> runAtOnce(std::function<void()> run) {
    run();
    co_return;
}
// Adapts a plain callback to the coroutine type of onPressed. The stored callback is copied into
// runAtOnce at each call, so the entry can be destroyed once the call is made.
std::function<QCoro::Task<>()> atOnce(std::function<void()> run) {
    return [run = std::move(run)] { return runAtOnce(run); };
}

// Judges by the user name alone. A name without a stored token still counts as logged in here, and
// accountEndpoint is where such a state ends in nullopt.
bool loggedIn(const PeerMenuServices &s) { return !s.userName().isEmpty(); }

// The account server's address and the stored token, when both are there.
QCoro::Task<std::optional<std::pair<QString, QString>>> accountEndpoint(PeerMenuServices &s) {
    // The one empty result covers several causes: nobody logged in, no core, the window ending, a
    // failed address request, or a blank address or token. Callers can't tell them apart.
    if (!loggedIn(s) || !s.core) co_return std::nullopt;
    const auto alive = s.alive;
    const QString base = (co_await s.core->mainGetApiServer()).value_or(QString());
    // The next line reads s.core, so this test has to stand between it and the wait.
    if (!alive()) co_return std::nullopt;
    // This read is not awaited, so nothing can end the window between here and the return, and no
    // further test is needed.
    const QString token = s.core->mainGetLocalOption(kAccessToken).value_or(QString());
    if (base.isEmpty() || token.isEmpty()) co_return std::nullopt;
    co_return std::pair{base, token};
}

// Recovery runs only for an unauthorised answer. Its own result is dropped and the request is not
// sent again, so callers go on to judge the response they already had. The response is taken by
// reference because it lives in the caller's frame for as long as this is awaited.
QCoro::Task<> recoverAfter(PeerMenuServices &s, const FavoriteResponse &response) {
    if (response.isUnauthorized() && s.recoverUnauthorized) co_await s.recoverUnauthorized();
}

// Logged out, it opens the login dialog and stops; the addition is not resumed after a login.
// Otherwise it sends the request, lets recoverAfter deal with an expired login, and toasts
// "Successful" only after the list has been loaded again.
QCoro::Task<> addToFavorites(PeerMenuServices &s, Peer peer) {
    if (!loggedIn(s)) co_return s.loginDialog();
    const auto alive = s.alive;
    const auto endpoint = co_await accountEndpoint(s);
    // The window's end also makes accountEndpoint answer nullopt, so this test comes before the
    // one that would toast "Failed" through the services.
    if (!alive()) co_return;
    if (!endpoint || !s.favorites) co_return failed(s);
    const QString name = peer.alias.isEmpty() ? peer.hostname : peer.alias;
    // The pair holds address then token, while the service takes the token first. Both are
    // QString, so a swapped order would compile unnoticed.
    const FavoriteResponse r = co_await s.favorites->service().addFavorite(endpoint->second, endpoint->first, name, peer.id);
    if (!alive()) co_return;
    co_await recoverAfter(s, r);
    if (!alive()) co_return;
    if (!r.success) co_return failed(s);
    co_await s.favorites->loadFavPeers();
    if (alive()) ok(s);
}

// True when the server confirmed the removal.
QCoro::Task<bool> removeFromFavorites(PeerMenuServices &s, QString id) {
    if (!loggedIn(s)) {
        s.loginDialog();
        co_return false;
    }
    const auto alive = s.alive;
    const auto endpoint = co_await accountEndpoint(s);
    if (!alive() || !endpoint || !s.favorites) co_return false;
    const FavoriteResponse r = co_await s.favorites->service().removeFavorite(endpoint->second, endpoint->first, id);
    if (!alive()) co_return false;
    co_await recoverAfter(s, r);
    // `alive` is read again because recovery may have waited; a window that ended meanwhile gives
    // false even when the server had agreed.
    co_return alive() && r.success;
}

// Looks in the list as loaded now, without asking the server. With no list, or one not loaded yet,
// the peer counts as no favourite.
bool isFavourite(const PeerMenuServices &s, const QString &id) {
    const Peers *list = s.favoritePeers();
    return list && std::ranges::any_of(list->peers(), [&](const PeerRef &p) { return p->id == id; });
}

// The name the rename dialog starts from. An address-book card takes it from the book's present
// peers, any other card from the core's local alias; a peer not found or a failed call gives an
// empty name.
QCoro::Task<QString> aliasOf(PeerMenuServices &s, const Peer &peer, PeerTabIndex tab) {
    if (tab == PeerTabIndex::ab) {
        if (!s.ab) co_return QString();
        for (const PeerRef &p : s.ab->currentAbPeers())
            if (p->id == peer.id) co_return p->alias;
        co_return QString();
    }
    if (!s.core) co_return QString();
    co_return (co_await s.core->mainGetPeerOption(peer.id)).value_or(QString());
}

// Reloads the recent or the favourites list and does nothing for the other tabs. It does not test
// `alive` after its wait, so a caller that goes on using the services has to.
QCoro::Task<> updateList(PeerMenuServices &s, PeerTabIndex tab) {
    if (tab == PeerTabIndex::recent && s.core) {
        const auto loaded = co_await s.core->mainLoadRecentPeers();
        Q_UNUSED(loaded);
    } else if (tab == PeerTabIndex::fav && s.favorites) {
        co_await s.favorites->loadFavPeers();
    }
}

// Fetches the present name, hands it to the dialog and ends; the renaming itself happens in the
// submit callback. That callback holds the services by reference, so they must still exist when
// the dialog submits.
QCoro::Task<> rename(PeerMenuServices &s, Peer peer, PeerTabIndex tab) {
    if (!s.rename) co_return;
    const auto alive = s.alive;
    const QString old = co_await aliasOf(s, peer, tab);
    if (!alive()) co_return;
    s.rename(old, [&s, id = peer.id, tab, old](QString name) {
        // An unchanged name ends here, with no call and no toast.
        if (name == old) return;
        // This coroutine lambda captures nothing on purpose of lifetime: captures would live in
        // the temporary lambda object, gone after the first suspension, whereas parameters are
        // copied into the coroutine frame.
        [](PeerMenuServices &services, QString peerId, QString alias, PeerTabIndex kind) -> QCoro::Task<> {
            const auto alive = services.alive;
            // An address-book card changes the book first and then the local alias as well. Its
            // own result is not toasted here; the other tabs change only the local alias.
            if (kind == PeerTabIndex::ab && services.ab) co_await services.ab->changeAlias(peerId, alias);
            if (!alive() || !services.core) co_return;
            const auto set = co_await services.core->mainSetPeerAlias(peerId, alias);
            if (!alive() || kind == PeerTabIndex::ab) co_return;
            if (set) ok(services);
            else failed(services);
            // The reload follows a failed change too, so the cards show what the core really
            // holds.
            co_await updateList(services, kind);
        }(s, id, std::move(name), tab);
    });
}

// Clears the password in two places: the personal book's hash, by setting it empty, and the core's
// own store. Only the book's answer decides the toast. When it is false, an address-book card
// shows the error toast and a card of another list shows nothing.
QCoro::Task<> forgetPassword(PeerMenuServices &s, Peer peer, PeerTabIndex tab) {
    const auto alive = s.alive;
    const bool changed = s.ab ? co_await s.ab->changePersonalHashPassword(peer.id, QString()) : false;
    if (!alive()) co_return;
    if (s.core) {
        const auto forgot = co_await s.core->mainForgetPassword(peer.id);
        Q_UNUSED(forgot);
        if (!alive()) co_return;
    }
    if (changed) ok(s);
    else if (tab == PeerTabIndex::ab) s.errorToast(tr(s, "Failed"));
}

// The deletion by list. It tells its own outcome, so the question closes once it is done:
// "Successful" on every list but the address book (whose book reports its own failures),
// and "Failed" where a removal did not go through.
QCoro::Task<bool> deleteConfirmed(PeerMenuServices &s, Peer peer, PeerTabIndex tab) {
    const auto alive = s.alive;
    bool done = true;
    switch (tab) {
    case PeerTabIndex::recent: {
        if (!s.core) break;
        const auto removed = co_await s.core->mainRemovePeer(peer.id);
        if (!alive()) co_return true;
        const auto loaded = co_await s.core->mainLoadRecentPeers();
        // Both calls count: a peer that was removed but whose list could not be loaded again is
        // reported as "Failed".
        done = removed.has_value() && loaded.has_value();
        break;
    }
    case PeerTabIndex::fav:
        // When nobody is logged in, this opens the login dialog and yields false, so "Failed" is
        // toasted as well.
        done = co_await removeFromFavorites(s, peer.id);
        if (!alive()) co_return true;
        if (done && s.favorites) co_await s.favorites->loadFavPeers();
        break;
    case PeerTabIndex::lan: {
        if (!s.core) break;
        const auto removed = co_await s.core->mainRemoveDiscovered(peer.id);
        if (!alive()) co_return true;
        const auto loaded = co_await s.core->mainLoadLanPeers();
        done = removed.has_value() && loaded.has_value();
        break;
    }
    case PeerTabIndex::ab:
        if (s.ab) {
            QStringList ids;
            ids.append(peer.id);
            const bool deleted = co_await s.ab->deletePeers(ids);
            Q_UNUSED(deleted);
        }
        // Returns past the shared toast below; reaching it would add a "Successful" whatever the
        // book had answered.
        co_return true;
    // Group cards have no entry that leads here; theirs is "Delete from my devices", which goes
    // through deleteMyDeviceDialog.
    case PeerTabIndex::group: break;
    }
    if (!alive()) co_return true;
    if (done) ok(s);
    else failed(s);
    co_return true;
}

// The title names the alias, or the grouped ID when there is none: ID 987654321 gives Delete "987
// 654 321"?, alias "desk" gives Delete "desk"?. Nothing is deleted until the dialog calls the
// callback, which owns a copy of the peer.
void askDelete(PeerMenuServices &s, const Peer &peer, PeerTabIndex tab) {
    if (!s.deleteConfirm) return;
    const QString shown = peer.alias.isEmpty() ? formatID(peer.id) : peer.alias;
    s.deleteConfirm(tr(s, "Delete") + QStringLiteral(" \"") + shown + QStringLiteral("\"?"),
                    [&s, peer, tab] { return deleteConfirmed(s, peer, tab); });
}

// The entries that open every list's menu: six for a Windows peer, four for Android (no
// tunnelling, no administrator terminal), five for any other platform.
void connectionEntries(PeerMenuServices &s, const Peer &peer, PeerTabIndex tab, PeerMenuEntries &into) {
    // Makes one action per request. Peer and request are copied into it, so it still works after
    // the build has returned; the services stay a reference.
    const auto connectWith = [&s, peer, tab](ConnectRequest request) {
        return [&s, peer, tab, request] { return connectInPeerTab(s, peer, tab, request); };
    };
    // A peer with an alias has its ID added, "Connect 987654321" for one named "desk"; without an
    // alias the entry is plain "Connect".
    into.append(button(tr(s, "Connect") + (peer.alias.isEmpty() ? QString() : QStringLiteral(" ") + peer.id), connectWith({})));
    into.append(button(tr(s, "Transfer file"), connectWith({.isFileTransfer = true})));
    into.append(button(tr(s, "View camera"), connectWith({.isViewCamera = true})));
    into.append(button(tr(s, "Terminal") + kBeta, connectWith({.isTerminal = true})));
    if (peer.platform == kWindows)
        into.append(button(tr(s, "Terminal (Run as administrator)") + kBeta, [&s, peer, tab] {
            // The request is the same as the plain terminal's, so this call alone makes the
            // difference, and it has to run before the connection starts.
            if (s.core) setEnvTerminalAdmin(*s.core);
            ConnectRequest terminal;
            terminal.isTerminal = true;
            return connectInPeerTab(s, peer, tab, terminal);
        }));
    if (peer.platform != kAndroid) into.append(button(tr(s, "TCP tunneling"), connectWith({.isTcpTunneling = true})));
}

PeerMenuEntry renameEntry(PeerMenuServices &s, const Peer &peer, PeerTabIndex tab) {
    return button(tr(s, "Rename"), [&s, peer, tab] { return rename(s, peer, tab); });
}
PeerMenuEntry forgetEntry(PeerMenuServices &s, const Peer &peer, PeerTabIndex tab) {
    return button(tr(s, "Forget Password"), [&s, peer, tab] { return forgetPassword(s, peer, tab); });
}
// Has no login test of its own: the other lists add this entry only when logged in, and the
// address book only when a candidate book is left. The dialog receives its own copy of the peer,
// moved in as a list of one.
PeerMenuEntry addToAbEntry(PeerMenuServices &s, const Peer &peer) {
    return button(tr(s, "Add to address book"), atOnce([&s, peer] {
        if (s.addPeersToAb) {
            std::vector<Peer> copies;
            copies.push_back(Peer::copy(peer));
            s.addPeersToAb(std::move(copies));
        }
        else qCDebug(lcPeerMenu) << "no add-to-address-book dialog in this window";
    }));
}
PeerMenuEntry deleteEntry(PeerMenuServices &s, const Peer &peer, PeerTabIndex tab) {
    return button(tr(s, "Delete"), atOnce([&s, peer, tab] { askDelete(s, peer, tab); }), true,
                  QStringLiteral(":/assets/peer_menu/delete.svg"));
}

// `alive` is read after the removal's wait, since || evaluates left to right. A false answer ends
// without a toast; the reload is for cards shown in the favourites list itself.
QCoro::Task<> removeFavourite(PeerMenuServices &s, QString id, bool reloadAfterRemove) {
    const auto alive = s.alive;
    if (!co_await removeFromFavorites(s, id) || !alive()) co_return;
    if (reloadAfterRemove && s.favorites) co_await s.favorites->loadFavPeers();
    if (alive()) ok(s);
}

// Remove (with the list's reload when asked) or add, as the favourites hold the peer.
void favouriteEntry(PeerMenuServices &s, const Peer &peer, bool reloadAfterRemove, PeerMenuEntries &into) {
    // A card in the favourites list passes true and is offered the removal without a lookup, so
    // the entry is right even while the loaded list lags behind.
    if (isFavourite(s, peer.id) || reloadAfterRemove) {
        into.append(button(tr(s, "Remove from Favorites"),
                           [&s, id = peer.id, reloadAfterRemove] { return removeFavourite(s, id, reloadAfterRemove); }, false,
                           QStringLiteral(":/assets/peer_menu/star.svg")));
        return;
    }
    into.append(button(tr(s, "Add to Favorites"), [&s, peer] { return addToFavorites(s, peer); }, false,
                       QStringLiteral(":/assets/peer_menu/star_outline.svg")));
}

// A failed call counts as no password, which leaves "Forget Password" out of the menu.
QCoro::Task<bool> hasRememberedPassword(PeerMenuServices &s, const QString &id) {
    if (!s.core) co_return false;
    co_return (co_await s.core->mainPeerHasPassword(id)).value_or(false);
}

// Uses s.ab without testing it: the way here is through editTags, whose entry addressBookEntries
// adds only when there is a book model.
QCoro::Task<> changeTags(PeerMenuServices &s, QString id, QStringList tags) {
    QStringList ids;
    ids.append(id);
    const auto alive = s.alive;
    if (co_await s.ab->changeTagForPeers(ids, tags) && alive()) ok(s);
}

void editTags(PeerMenuServices &s, const QString &id) {
    if (!s.editAbTag) return;
    s.editAbTag(s.ab->getPeerTags(id), [&s, id](QStringList tags) { return changeTags(s, id, std::move(tags)); });
}

// Nothing in here waits, so the reference to the current book can't be overtaken by a switch of
// books during the build. Actions run later, and therefore capture the book's name as a copy.
QCoro::Task<> addressBookEntries(PeerMenuServices &s, const Peer &peer, PeerMenuEntries &into) {
    if (!s.ab) co_return;
    const BaseAb &book = s.ab->current();
    const bool canWrite = book.canWrite();
    const QString bookName = s.ab->currentName.value();
    if (canWrite) {
        into.append(divider());
        into.append(renameEntry(s, peer, PeerTabIndex::ab));
        // A personal book keeps a hash per peer that can be forgotten; a shared book offers a
        // password to set or change instead, so a card shows at most one of the two entries.
        if (book.isPersonal() && !peer.hash.isEmpty()) into.append(forgetEntry(s, peer, PeerTabIndex::ab));
        if (!book.isPersonal())
            into.append(button(tr(s, peer.password.isEmpty() ? "Set shared password" : "Change Password"), atOnce([&s, bookName, peer] {
                setSharedAbPasswordDialog(s, bookName, peer);
            })));
        // Asks for the book's tags, not the peer's: with no tag defined there is nothing to choose
        // from.
        if (!book.tags.value().isEmpty())
            into.append(button(tr(s, "Edit Tag"), atOnce([&s, id = peer.id] { editTags(s, id); })));
        into.append(button(tr(s, "Edit note"), atOnce([&s, id = peer.id] { editAbPeerNoteDialog(s, id); })));
    }
    QStringList candidates = s.ab->addressBooksCanWrite();
    // Say "Team" is current and the only writable book. With selected tab 3 the list becomes empty
    // and "Add to address book" disappears; with any other index it stays.
    if (s.selectedTab() == kCurrentBookLeavesCandidatesTab) candidates.removeAll(bookName);
    if (!candidates.isEmpty()) into.append(addToAbEntry(s, peer));
    into.append(button(tr(s, "Exist in"), atOnce([&s, id = peer.id] { existInDialog(s, id); })));
    if (canWrite) {
        into.append(divider());
        into.append(deleteEntry(s, peer, PeerTabIndex::ab));
    }
}

}  // namespace

// A divider is written as its flag alone, and "red" appears only when true. Icon and action are
// left out, so two entries that differ just in those look the same.
Json PeerMenuEntry::toJson() const {
    if (divider) return Json{{"divider", true}};
    Json j{{"text", text.toStdString()}};
    if (red) j["red"] = true;
    return j;
}

Json toJson(const PeerMenuEntries &entries) {
    Json list = Json::array();
    for (const PeerMenuEntry &e : entries) list.push_back(e.toJson());
    return list;
}

QString peerTabIndexText(PeerTabIndex tab) {
    switch (tab) {
    case PeerTabIndex::recent: return QStringLiteral("PeerTabIndex.recent");
    case PeerTabIndex::fav: return QStringLiteral("PeerTabIndex.fav");
    case PeerTabIndex::lan: return QStringLiteral("PeerTabIndex.lan");
    case PeerTabIndex::ab: return QStringLiteral("PeerTabIndex.ab");
    case PeerTabIndex::group: break;
    }
    return QStringLiteral("PeerTabIndex.group");
}

// The request is this frame's own copy, filled in before it reaches the shared connect. Only an
// address-book card is treated specially; from any other list the peer's book password is not
// used.
QCoro::Task<> connectInPeerTab(PeerMenuServices &s, Peer peer, PeerTabIndex tab, ConnectRequest request) {
    if (tab == PeerTabIndex::ab && s.ab) {
        if (!peer.alias.isEmpty() && s.core) {
            const auto alive = s.alive;
            const QString stored = (co_await s.core->mainGetPeerOption(peer.id)).value_or(QString());
            if (!alive()) co_return;
            // An alias the user already gave locally is kept. A failed read also looks empty here,
            // and then the book's alias is written.
            if (stored.isEmpty()) {
                const auto set = co_await s.core->mainSetPeerAlias(peer.id, peer.alias);
                Q_UNUSED(set);
                if (!alive()) co_return;
            }
        }
        if (!s.ab->current().isPersonal()) {
            std::optional<QString> password;
            // The peer's own password comes before the book's default. When one is found it
            // replaces whatever the request held; when neither exists the request stays as it
            // came.
            if (!peer.password.isEmpty()) password = peer.password;
            else password = s.ab->getdefaultSharedPassword();
            if (password) {
                request.password = *password;
                request.isSharedPassword = true;
            }
        }
    }
    // The connect function thus always receives a password that is set, though perhaps empty, and
    // never a nullopt.
    if (!request.password) request.password = QString();
    if (s.connect) co_await s.connect(peer.id, request);
}

namespace {

QCoro::Task<> wakeOnLan(PeerMenuServices &s, QString id) {
    if (!s.core) co_return;
    const auto sent = co_await s.core->mainWol(id);
    Q_UNUSED(sent);
}

}  // namespace

// Returns the entries in display order, or an empty list when the window ended during the password
// lookup. The peer is taken by value because the lookup can suspend this frame and the helpers
// refer to it.
QCoro::Task<PeerMenuEntries> buildPeerCardMenuItems(PeerMenuServices &s, Peer peer, PeerTabIndex tab) {
    PeerMenuEntries entries;
    const auto alive = s.alive;
    connectionEntries(s, peer, tab, entries);
    // Read once, before any wait, so all login-dependent entries of one menu agree with each
    // other.
    const bool login = loggedIn(s);
    switch (tab) {
    case PeerTabIndex::recent:
    case PeerTabIndex::fav: {
        const bool favourites = tab == PeerTabIndex::fav;
        entries.append(divider());
        entries.append(renameEntry(s, peer, tab));
        const bool remembered = co_await hasRememberedPassword(s, peer.id);
        if (!alive()) co_return PeerMenuEntries{};
        if (remembered) entries.append(forgetEntry(s, peer, tab));
        // `favourites` doubles as the reload flag: from the favourites list the entry is always a
        // removal, followed by loading the list again.
        if (login) favouriteEntry(s, peer, favourites, entries);
        if (login) entries.append(addToAbEntry(s, peer));
        entries.append(divider());
        entries.append(deleteEntry(s, peer, tab));
        break;
    }
    case PeerTabIndex::lan:
        entries.append(button(tr(s, "WOL"), [&s, id = peer.id] { return wakeOnLan(s, id); }));
        if (login) favouriteEntry(s, peer, false, entries);
        if (login) entries.append(addToAbEntry(s, peer));
        entries.append(divider());
        entries.append(deleteEntry(s, peer, tab));
        break;
    case PeerTabIndex::ab: co_await addressBookEntries(s, peer, entries); break;
    case PeerTabIndex::group:
        if (login) entries.append(addToAbEntry(s, peer));
        entries.append(divider());
        entries.append(button(tr(s, "Delete from my devices"), atOnce([&s, peer] { deleteMyDeviceDialog(s, peer); }), true));
        break;
    }
    co_return entries;
}

namespace {

// The action is a parameter, so it lives in this frame while it waits: the menu that ran
// it closes, and is deleted with the connection that held it, at once.
QCoro::Task<> runMenuAction(std::function<QCoro::Task<>()> run) { co_await run(); }

}  // namespace

// The coroutine inside takes everything as parameters, which its frame keeps across the wait. Its
// task is dropped, since a QCoro task starts at once and runs on without its handle.
void showPeerCardMenu(PeerMenuServices &s, Peer peer, PeerTabIndex tab, QPoint globalPos, QWidget *parent) {
    const QPointer<QWidget> owner(parent);
    [](PeerMenuServices &services, Peer p, PeerTabIndex kind, QPoint at, QPointer<QWidget> host) -> QCoro::Task<> {
        const auto alive = services.alive;
        const PeerMenuEntries entries = co_await buildPeerCardMenuItems(services, p, kind);
        // The card's widget may be deleted while the entries are built; the QPointer then reads
        // null and no menu is created on a dead parent.
        if (!host || !alive()) co_return;
        auto *menu = new PeerCardMenu(host);
        menu->setObjectName(QStringLiteral("peerCardMenu"));
        // popup returns at once, so nobody is left here to delete the menu; closing it does.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const PeerMenuEntry &entry : entries) {
            if (entry.divider) {
                menu->addSeparator();
                continue;
            }
            QAction *action = menu->addAction(entry.text);
            if (!entry.icon.isEmpty()) action->setIcon(QIcon(entry.icon));
            // PeerCardMenu::initStyleOption looks for this property under the same name.
            if (entry.red) action->setProperty("red", true);
            // With the menu as context the connection ends together with it. The callback is
            // copied into the connection, and runMenuAction copies it once more so that it
            // outlasts both.
            QObject::connect(action, &QAction::triggered, menu, [run = entry.onPressed] {
                if (!run) return;
                auto running = runMenuAction(run);
                Q_UNUSED(running);
            });
        }
        menu->popup(at);
    }(s, std::move(peer), tab, globalPos, owner);
}
