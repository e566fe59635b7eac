/*
 * Holds the state behind the peer tree: registered devices, recent sessions, online states, the
 * selection and the memo being edited. start() hooks up the account signals and begins the loads;
 * later results arrive through coroutines and the online event, change the members and emit
 * changed(). The list loads note the scope's generation before waiting, and their results are
 * dropped when the account has moved on by the time they return. A memo edit reaches the loaded
 * peers at once and is sent after a delay, or earlier when another device is selected or the model
 * goes.
 */
#include "app/common/views/peer_tree/peer_tree_model.h"

#include "app/utils/alive.h"

#include "app/account/user_model.h"
#include "app/utils/id_formatter.h"
#include "app/models/ab_model.h"
#include "app/models/favorite_service.h"
#include "app/models/handled_at_once.h"
#include "app/models/native_model.h"

#include <QLoggingCategory>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(lcTree, "app.peers.tree")

using Json = nlohmann::ordered_json;

const QString kAccessToken = QStringLiteral("access_token");
const QString kAccountCheck = QStringLiteral("계정 정보를 확인한 후 다시 로그인해 주세요.");
const QString kAuthFailed = QStringLiteral("인증을 확인하지 못했습니다. 다시 로그인해 주세요.");
const QString kDevicesFailed = QStringLiteral("관리장치를 불러오지 못했습니다.");
const QString kSessionsFailed = QStringLiteral("최근 세션을 불러오지 못했습니다.");
// The keys of m_expanded; the constructor opens every one of them.
const QStringList kCategories{QStringLiteral("recentApi"), QStringLiteral("favorites"), QStringLiteral("mydevices"),
                              QStringLiteral("addressbook")};

// Reads a comma-separated list from one field of the event: "12,,34" gives 12 and 34. A missing
// field, or one that is not a string, gives an empty set.
QSet<QString> idSet(const Json &event, const char *key) {
    QSet<QString> ids;
    const auto it = event.find(key);
    if (it == event.end() || !it->is_string()) return ids;
    for (const QString &id : QString::fromStdString(it->get<std::string>()).split(QLatin1Char(',')))
        if (!id.isEmpty()) ids.insert(id);
    return ids;
}

// Every list the tree shows a peer from, for the memo and the lookup.
template <class F>
void eachLoadedList(const PeerTreeWindow &w, F &&visit) {
    // Favourites come first, then recent peers, then the address book, and findPeerById takes the
    // first match in that order. A source that is null is passed over. The model's own m_myDevices
    // is not among them, so callers go through it separately.
    if (Peers *fav = w.favoritePeers()) visit(fav->peers());
    if (Peers *recent = w.recentPeers()) visit(recent->peers());
    if (w.ab) visit(w.ab->currentAbPeers());
}

}  // namespace

QString peerDisplayName(const Peer &peer) {
    if (!peer.alias.isEmpty()) return peer.alias;
    if (!peer.hostname.isEmpty()) return peer.hostname;
    return peer.id;
}

PeerTabIndex tabIndexOf(TreeViewPeerType type) {
    switch (type) {
    case TreeViewPeerType::favorite: return PeerTabIndex::fav;
    case TreeViewPeerType::mydevices: return PeerTabIndex::group;
    case TreeViewPeerType::addressbook: return PeerTabIndex::ab;
    // Leaves the switch for the common return. With no default case, the compiler can warn when a
    // new type is added.
    case TreeViewPeerType::recentApi: break;
    }
    return PeerTabIndex::recent;
}

PeerTreeModel::PeerTreeModel(PeerTreeWindow window, QObject *parent) : QObject(parent), m_window(std::move(window)) {
    for (const QString &key : kCategories) m_expanded.insert(key, true);
}

PeerTreeModel::~PeerTreeModel() {
    // Cleared first, so that callbacks reached during the teardown find the model closed.
    m_mounted = false;
    m_onlineTimer.reset();
    m_firstQueryTimer.reset();
    m_loginDialogTimer.reset();
    for (const auto &c : m_userConnections) disconnect(c);
    // Flushes a memo still waiting for its delay. The save can go on after the model is gone,
    // working from copies it makes before its first wait.
    disposeMemoController();
    // The hook and the event handler are kept outside the model, so they are withdrawn here.
    if (m_window.reloadMyDevicesHook) *m_window.reloadMyDevicesHook = nullptr;
    if (m_window.hub) m_window.hub->unregisterEventHandler(QStringLiteral("callback_query_onlines"), kTreeViewHandler);
}

QString PeerTreeModel::accessToken() const {
    return m_window.hub->ffiBind().mainGetLocalOption(kAccessToken).value_or(QString());
}
QString PeerTreeModel::userName() const { return m_window.user ? m_window.user->accountName.value() : QString(); }
QString PeerTreeModel::userPkid() const { return m_window.user ? m_window.user->accountPkid.value() : QString(); }
int PeerTreeModel::loginSerial() const { return m_window.user ? m_window.user->loginSerial.value() : 0; }
// An empty account name is what counts as logged out, also when there is no user model.
bool PeerTreeModel::loggedIn() const { return !userName().isEmpty(); }

// The gate for results that come back after a wait. The caller passes the generation it read
// before waiting, and the scope judges it against the account as it is now; on false the result
// must not touch the model.
bool PeerTreeModel::acceptsAccountRequest(int generation) const {
    return m_mounted && m_scope.accepts(generation, userName(), userPkid(), loginSerial());
}

void PeerTreeModel::start() {
    // Has to come before the loads below, which take their generation from the scope.
    m_scope.update(userName(), userPkid(), loginSerial());
    if (UserModel *user = m_window.user) {
        const auto changed = [this] { onAccountChanged(); };
        // One login can change all three values, each with its own signal; onAccountChanged goes
        // on only when the scope's update answers true.
        m_userConnections.push_back(connect(&user->accountName, &ReactiveBase::changed, this, changed));
        m_userConnections.push_back(connect(&user->accountPkid, &ReactiveBase::changed, this, changed));
        m_userConnections.push_back(connect(&user->loginSerial, &ReactiveBase::changed, this, changed));
    }
    const QPointer<PeerTreeModel> self(this);
    if (m_window.reloadMyDevicesHook)
        *m_window.reloadMyDevicesHook = [self] {
            // Forced, so a list that is already loaded for this account is read again.
            if (self) self->loadMyDevices(true);
        };
    bridge::HarbinetImpl &core = m_window.hub->ffiBind();
    auto recent = core.mainLoadRecentPeers();
    Q_UNUSED(recent);
    if (m_window.favorites) m_window.favorites->loadFavPeers();
    if (m_window.ab) m_window.ab->pullAb(ForcePullAb::listAndCurrent, true);
    loadMyDevices();
    loadRecentSessions();
    m_window.hub->registerEventHandler(QStringLiteral("callback_query_onlines"), kTreeViewHandler,
                                       [self](Json event) {
                                           if (self) self->updateOnlineState(event);
                                           return handledAtOnce();
                                       },
                                       true);
    m_onlineTimer = m_window.timers->make();
    m_onlineTimer->start(kTreeOnlineQueryMs, true, [this] {
        // Ticks that come while m_shown is false ask nothing.
        if (m_shown) queryAllOnlineStatus();
    });
}

// Logged out, it clears data left from the last account; logged in, it arranges the first online
// query, once until m_onlineQueryScheduled is reset. Both are queued to the event loop, so
// changed() is not emitted inside this call, and both test the state again when they run.
void PeerTreeModel::afterBuild() {
    const int generation = m_scope.generation();
    const QPointer<PeerTreeModel> self(this);
    if (!loggedIn()) {
        m_onlineQueryScheduled = false;
        // resetForAccount() makes all four terms false, so the changed() emitted after the reset
        // does not lead to another reset at the next call.
        const auto leftOver = [this] {
            return !m_myDevices.empty() || !m_recentSessions.empty() || m_myDevicesLoaded || m_recentSessionsLoaded;
        };
        if (!leftOver()) return;
        QMetaObject::invokeMethod(
            this,
            [this, self, generation, leftOver] {
                // A login may come between the queuing and this call, and its fresh data must not
                // be wiped.
                if (!self || !m_mounted || loggedIn() || m_scope.generation() != generation || !leftOver()) return;
                disposeMemoController();
                resetForAccount();
                emit changed();
            },
            Qt::QueuedConnection);
        return;
    }
    if (m_onlineQueryScheduled) return;
    QMetaObject::invokeMethod(
        this,
        [this, self, generation] {
            // Several calls can be queued before the first one runs, so the flag is tested again
            // here and the later ones stop.
            if (!self || !acceptsAccountRequest(generation) || m_onlineQueryScheduled) return;
            m_onlineQueryScheduled = true;
            m_firstQueryTimer = m_window.timers->make();
            m_firstQueryTimer->start(kFirstOnlineQueryMs, false, [this, generation] {
                if (acceptsAccountRequest(generation)) queryAllOnlineStatus();
            });
        },
        Qt::QueuedConnection);
}

// Clears what belongs to one account and keeps the search text and the expanded categories. It
// emits nothing and leaves the memo controller alone: both callers dispose of that first and emit
// changed() afterwards.
void PeerTreeModel::resetForAccount() {
    m_myDevices.clear();
    m_myDevicesLoading = m_myDevicesLoaded = false;
    m_myDevicesError.clear();
    m_myDevicesLoadedFor.reset();
    m_recentSessions.clear();
    m_recentSessionsLoading = m_recentSessionsLoaded = false;
    m_recentSessionsError.clear();
    m_onlineStates.clear();
    m_memoOverrides.clear();
    m_selectedPeerId.reset();
    m_selectedCategory.reset();
    m_selectedSession.reset();
}

void PeerTreeModel::onAccountChanged() {
    if (!m_mounted || !m_scope.update(userName(), userPkid(), loginSerial())) return;
    // The pending memo belongs to the account that went: it is dropped, not sent.
    if (m_memoSaveTimer) m_memoSaveTimer->stop();
    // Both go before disposeMemoController(), whose flush would otherwise send the text under the
    // account that is logged in now.
    m_pendingMemoPeerId.reset();
    m_pendingMemoText.reset();
    disposeMemoController();
    resetForAccount();
    m_onlineQueryScheduled = false;
    emit changed();
    if (m_window.favorites) m_window.favorites->loadFavPeers();
    const int generation = m_scope.generation();
    const QPointer<PeerTreeModel> self(this);
    // Queued, so that account values changing in a row can settle first; a call whose generation
    // is no longer accepted by then loads nothing.
    QMetaObject::invokeMethod(
        this,
        [this, self, generation] {
            if (!self || !acceptsAccountRequest(generation)) return;
            loadMyDevices();
            loadRecentSessions();
        },
        Qt::QueuedConnection);
}

namespace {

// The co_return turns the plain reply into the AccountRead that the read callback has to give.
template <class R>
QCoro::Task<AccountRead<R>> readReply(std::function<QCoro::Task<R>(QString)> request, QString token) {
    co_return co_await request(std::move(token));
}

// The task itself returns no value, so the outcome reaches the caller through the shared flag.
// Without a user model nothing can be recovered and the session counts as lost.
QCoro::Task<> recoverSession(QPointer<UserModel> user, std::shared_ptr<bool> sessionKept) {
    const bool kept = user ? co_await user->recoverUnauthorized() : false;
    *sessionKept = kept;
}

}  // namespace

template <class R>
AccountApiRead<R> PeerTreeModel::apiRead(int generation, QString token, std::function<QCoro::Task<R>(QString)> request,
                                         std::shared_ptr<bool> sessionKept) {
    // The model may be gone by the time these callbacks run, so they reach it through a QPointer.
    const QPointer<PeerTreeModel> self(this);
    AccountApiRead<R> a;
    a.initialToken = std::move(token);
    // The token is a parameter and not captured, so the same request can be made again with
    // another token.
    a.read = [request](QString t) { return readReply<R>(request, std::move(t)); };
    a.isCurrent = [self, generation] { return self && self->acceptsAccountRequest(generation); };
    a.isUnauthorized = [](const R &reply) { return reply.isUnauthorized(); };
    a.currentToken = [self] { return self ? self->accessToken() : QString(); };
    a.recover = [user = m_window.user, sessionKept] { return recoverSession(user, sessionKept); };
    return a;
}

// Reached from the device, session and memo requests when recovery did not keep the session. The
// toast comes at once, the dialog after kLoginDialogDelayMs and only if the model is still
// mounted.
void PeerTreeModel::passwordChanged() {
    if (!m_mounted) return;
    m_window.toast(kPasswordChangedToast);
    m_loginDialogTimer = m_window.timers->make();
    m_loginDialogTimer->start(kLoginDialogDelayMs, false, [this] {
        if (m_mounted) m_window.loginDialog();
    });
}

// Runs in stages: the guards, the API server's address, the device list, then a query for the
// devices' online states. After each co_await the model and the generation are checked before the
// reply is stored; an outdated one is thrown away.
QCoro::Task<> PeerTreeModel::loadMyDevices(bool force) {
    const int g = m_scope.generation();
    if (!m_mounted) co_return;
    const QPointer<PeerTreeModel> self(this);
    if (!loggedIn()) {
        m_myDevices.clear();
        m_myDevicesLoaded = false;
        m_myDevicesLoadedFor.reset();
        emit changed();
        co_return;
    }
    const QString pkid = userPkid();
    // A loaded list is reused only for the account it was loaded for; force skips this.
    if (!force && m_myDevicesLoaded && m_myDevicesLoadedFor == pkid && !m_myDevicesLoading) co_return;
    // A running load is not doubled, with or without force.
    if (m_myDevicesLoading || !m_window.devices) co_return;
    m_myDevicesLoading = true;
    m_myDevicesError.clear();
    emit changed();
    const QString base = (co_await m_window.hub->ffiBind().mainGetApiServer()).value_or(QString());
    // self has to be tested first: acceptsAccountRequest() reads members of a model that may be
    // gone.
    if (self && acceptsAccountRequest(g)) {
        const QString token = accessToken();
        if (base.isEmpty() || token.isEmpty() || pkid.isEmpty()) {
            m_myDevices.clear();
            m_myDevicesLoading = m_myDevicesLoaded = false;
            m_myDevicesLoadedFor.reset();
            m_myDevicesError = kAccountCheck;
        } else {
            // Stays true unless a recovery ran and failed, so a 401 by itself does not open the
            // login dialog.
            auto kept = std::make_shared<bool>(true);
            DeviceRegisterService *service = m_window.devices;
            std::function<QCoro::Task<DeviceListResponse>(QString)> request = [service, base, pkid](QString t) {
                return service->getRegisteredDevices(std::move(t), base, pkid);
            };
            AccountApiRead<DeviceListResponse> read = apiRead<DeviceListResponse>(g, token, std::move(request), kept);
            const auto reply = co_await readAccountApi<DeviceListResponse>(*m_window.timers, std::move(read));
            if (self && acceptsAccountRequest(g)) {
                if (!reply) {
                    qCDebug(lcTree).noquote() << "Error loading my devices: " + reply.error();
                    m_myDevices.clear();
                    m_myDevicesLoaded = false;
                    m_myDevicesLoadedFor.reset();
                    m_myDevicesError = kDevicesFailed;
                } else if (reply->isUnauthorized()) {
                    qCDebug(lcTree) << "PeerTreeView: 401 Unauthorized - Token invalidated";
                    if (!*kept) passwordChanged();
                    m_myDevices.clear();
                    m_myDevicesLoaded = false;
                    m_myDevicesLoadedFor.reset();
                    m_myDevicesError = kAuthFailed;
                } else if (reply->success && !reply->devices.empty()) {
                    std::vector<Peer> devices;
                    for (const RegisteredDevice &d : reply->devices) {
                        // A state reported earlier is carried over to the new list; an unknown one
                        // is passed as nullopt, not as offline.
                        const auto known = m_onlineStates.find(d.remoteId);
                        devices.push_back(d.toPeer(known != m_onlineStates.end() ? std::optional(*known) : std::nullopt));
                    }
                    sortPeersByDisplayName(devices);
                    m_myDevices = std::move(devices);
                    m_myDevicesLoading = false;
                    m_myDevicesLoaded = true;
                    m_myDevicesLoadedFor = pkid;
                    QStringList ids;
                    for (const Peer &p : m_myDevices) ids.append(p.id);
                    // The states come back as a callback_query_onlines event and reach the list
                    // through updateOnlineState().
                    auto queried = m_window.hub->ffiBind().queryOnlines(ids);
                    Q_UNUSED(queried);
                } else {
                    m_myDevices.clear();
                    m_myDevicesLoading = false;
                    // An account without devices is a loaded result too, so the next call without
                    // force does not ask again.
                    m_myDevicesLoaded = true;
                    m_myDevicesLoadedFor = pkid;
                    m_myDevicesError = reply->success ? QString() : kDevicesFailed;
                }
            }
        }
    }
    // The error and 401 branches leave the flag set and rely on this line. It is skipped when the
    // account has changed, since the flag may then belong to a newer load.
    if (self && acceptsAccountRequest(g) && m_myDevicesLoading) m_myDevicesLoading = false;
    if (self) emit changed();
}

// Goes through the same stages as loadMyDevices, but asks by account name. There is no record of
// whose sessions are held; resetForAccount() clears the loaded flag at an account change.
QCoro::Task<> PeerTreeModel::loadRecentSessions(bool force) {
    const int g = m_scope.generation();
    if (!m_mounted) co_return;
    const QPointer<PeerTreeModel> self(this);
    if (!loggedIn()) {
        m_recentSessions.clear();
        m_recentSessionsLoaded = false;
        emit changed();
        co_return;
    }
    if (!(force || !m_recentSessionsLoaded) || m_recentSessionsLoading || !m_window.recentSessions) co_return;
    m_recentSessionsLoading = true;
    m_recentSessionsError.clear();
    emit changed();
    const QString base = (co_await m_window.hub->ffiBind().mainGetApiServer()).value_or(QString());
    if (self && acceptsAccountRequest(g)) {
        const QString token = accessToken();
        const QString name = userName();
        if (base.isEmpty() || token.isEmpty() || name.isEmpty()) {
            m_recentSessions.clear();
            m_recentSessionsLoading = m_recentSessionsLoaded = false;
            m_recentSessionsError = kAccountCheck;
        } else {
            auto kept = std::make_shared<bool>(true);
            RecentSessionService *service = m_window.recentSessions;
            std::function<QCoro::Task<RecentSessionResponse>(QString)> request = [service, base, name](QString t) {
                return service->getRecentSessions(std::move(t), base, name);
            };
            AccountApiRead<RecentSessionResponse> read = apiRead<RecentSessionResponse>(g, token, std::move(request), kept);
            const auto reply = co_await readAccountApi<RecentSessionResponse>(*m_window.timers, std::move(read));
            if (self && acceptsAccountRequest(g)) {
                if (!reply) {
                    qCDebug(lcTree).noquote() << "PeerTreeView: Error loading recent sessions: " + reply.error();
                    m_recentSessions.clear();
                    m_recentSessionsLoaded = false;
                    m_recentSessionsError = kSessionsFailed;
                } else if (reply->isUnauthorized()) {
                    qCDebug(lcTree) << "PeerTreeView: 401 Unauthorized on recent sessions";
                    if (!*kept) passwordChanged();
                    m_recentSessions.clear();
                    m_recentSessionsLoaded = false;
                    m_recentSessionsError = kAuthFailed;
                } else if (reply->success) {
                    m_recentSessions = reply->sessions;
                    m_recentSessionsLoading = false;
                    m_recentSessionsLoaded = true;
                    qCDebug(lcTree).noquote() << QStringLiteral("PeerTreeView: Loaded %1 recent sessions").arg(m_recentSessions.size());
                    QStringList ids;
                    QSet<QString> listed;
                    // One device can appear in several sessions: for the IDs A, B, A the query
                    // holds A, B.
                    for (const RecentSession &s : m_recentSessions)
                        if (!listed.contains(s.id)) {
                            listed.insert(s.id);
                            ids.append(s.id);
                        }
                    if (!ids.isEmpty()) {
                        qCDebug(lcTree).noquote() << "PeerTreeView: Querying online status for recent sessions: " + ids.join(QLatin1Char(','));
                        auto queried = m_window.hub->ffiBind().queryOnlines(ids);
                        Q_UNUSED(queried);
                    }
                } else {
                    m_recentSessions.clear();
                    m_recentSessionsLoading = m_recentSessionsLoaded = false;
                    m_recentSessionsError = kSessionsFailed;
                }
            }
        }
    }
    // Ends the loading state for failed and unauthorized replies, whose branches do not do it
    // themselves.
    if (self && acceptsAccountRequest(g) && m_recentSessionsLoading) m_recentSessionsLoading = false;
    if (self) emit changed();
}

void PeerTreeModel::queryAllOnlineStatus() {
    // Every ID once, in the order the lists give them; a set tells which are in already.
    QStringList ids;
    QSet<QString> listed;
    const auto add = [&ids, &listed](const QString &id) {
        // Blank IDs are left out, but the test for repeats takes the ID as it stands, without
        // trimming.
        if (id.trimmed().isEmpty() || listed.contains(id)) return;
        listed.insert(id);
        ids.append(id);
    };
    if (Peers *recent = m_window.recentPeers())
        for (const PeerRef &p : recent->peers()) add(p->id);
    for (const RecentSession &s : m_recentSessions) add(s.id);
    if (Peers *fav = m_window.favoritePeers())
        for (const PeerRef &p : fav->peers()) add(p->id);
    for (const Peer &p : m_myDevices) add(p.id);
    if (m_window.ab)
        for (const PeerRef &p : m_window.ab->currentAbPeers()) add(p->id);
    if (ids.isEmpty()) return;
    auto queried = m_window.hub->ffiBind().queryOnlines(ids);
    Q_UNUSED(queried);
}

// Merges one report into the map and into m_myDevices, whose entries carry a flag of their own.
// IDs the report does not name keep their state, and changed() is emitted only if something
// differs, so a repeated report costs no rebuild.
void PeerTreeModel::updateOnlineState(const Json &event) {
    if (!m_mounted) return;
    const QSet<QString> onlines = idSet(event, "onlines");
    const QSet<QString> offlines = idSet(event, "offlines");
    bool changedAny = false;
    for (const QString &id : onlines) {
        changedAny = changedAny || m_onlineStates.value(id, false) != true || !m_onlineStates.contains(id);
        m_onlineStates.insert(id, true);
    }
    for (const QString &id : offlines) {
        // For an ID not in the map yet, value() gives true here and false in the loop above, so
        // its first report counts as a change either way.
        changedAny = changedAny || m_onlineStates.value(id, true) != false || !m_onlineStates.contains(id);
        m_onlineStates.insert(id, false);
    }
    for (Peer &device : m_myDevices) {
        if (!device.online && onlines.contains(device.id)) device.online = changedAny = true;
        else if (device.online && offlines.contains(device.id)) {
            device.online = false;
            changedAny = true;
        }
    }
    if (changedAny) emit changed();
}

// Registered devices win over the loaded lists. The result is a copy: a change to it does not
// reach the lists.
std::optional<Peer> PeerTreeModel::findPeerById(const QString &id) const {
    for (const Peer &p : m_myDevices)
        if (p.id == id) return p;
    std::optional<Peer> found;
    eachLoadedList(m_window, [&](const PeerRefs &peers) {
        // The visitor cannot stop eachLoadedList, so once a peer is found the remaining lists are
        // passed over here.
        if (found) return;
        for (const PeerRef &p : peers)
            if (p->id == id) {
                found = *p;
                return;
            }
    });
    return found;
}

bool PeerTreeModel::matchesSearch(const QString &name, const QString &id) const {
    // m_searchText is in lower case already, from setSearchText, so "PC" typed finds "Office-pc".
    // An empty search matches everything.
    return m_searchText.isEmpty() || name.toLower().contains(m_searchText) || id.toLower().contains(m_searchText);
}

std::vector<Peer> PeerTreeModel::visiblePeers(const std::vector<Peer> &peers) const {
    std::vector<Peer> shown;
    for (const Peer &p : peers)
        if (matchesSearch(peerDisplayName(p), p.id)) shown.push_back(p);
    return shown;
}

void PeerTreeModel::sortPeersByDisplayName(std::vector<Peer> &peers) {
    std::ranges::sort(peers, [](const Peer &a, const Peer &b) {
        const QString na = peerDisplayName(a).toLower();
        const QString nb = peerDisplayName(b).toLower();
        // Equal names fall back to the ID, so devices that share a name keep the same order after
        // each load.
        return na != nb ? na < nb : a.id < b.id;
    });
}

bool PeerTreeModel::isOwnDevice(const QString &id) const {
    const QString own = trimID(m_window.ownId());
    // While the own ID is empty no device counts as this one; without that test a peer with an
    // empty ID would match.
    return !own.isEmpty() && trimID(id) == own;
}

void PeerTreeModel::setSearchText(const QString &text) {
    m_searchText = text.toLower();
    emit changed();
}

void PeerTreeModel::toggleCategory(const QString &key) {
    m_expanded.insert(key, !expanded(key));
    emit changed();
}

void PeerTreeModel::selectPeer(const Peer &peer, TreeViewPeerType category) {
    // Bound first, so a memo still waiting for another device is sent before the selection
    // changes.
    bindMemoController(peer.id, peer);
    m_selectedPeerId = peer.id;
    m_selectedCategory = category;
    m_selectedSession.reset();
    emit changed();
}

// Stands in for a device that no loaded list holds; the session's memo becomes the note from which
// bindMemoController takes its text.
Peer PeerTreeModel::peerOfSession(const RecentSession &session, bool online) const {
    Peer p;
    p.id = session.id;
    p.alias = session.alias;
    p.hostname = session.hostname;
    p.note = session.memo;
    p.online = online;
    return p;
}

void PeerTreeModel::selectSession(const RecentSession &session) {
    // A loaded peer's note is preferred to the memo that came with the session.
    bindMemoController(session.id, findPeerById(session.id).value_or(peerOfSession(session, false)));
    m_selectedPeerId = session.id;
    m_selectedCategory = TreeViewPeerType::recentApi;
    m_selectedSession = session;
    emit changed();
}

void PeerTreeModel::clearPeerSelection() {
    disposeMemoController();
    m_selectedPeerId.reset();
    m_selectedCategory.reset();
    m_selectedSession.reset();
    emit changed();
}

void PeerTreeModel::bindMemoController(const QString &id, const Peer &peer) {
    // Selecting the same device again, perhaps from another category, leaves the text being edited
    // as it is.
    if (m_memoPeerId == id) return;
    disposeMemoController();
    // Text typed earlier under this account goes before the note, which may come from an older
    // load.
    m_memoText = m_memoOverrides.contains(id) ? m_memoOverrides.value(id) : peer.note;
    m_memoPeerId = id;
}

void PeerTreeModel::onMemoLocalChanged(const QString &text) {
    if (!m_memoPeerId) return;
    m_memoText = text;
    // The override outlives the controller, so selecting the device again later brings the typed
    // text back.
    m_memoOverrides.insert(*m_memoPeerId, text);
    applyMemoToLoadedPeers(*m_memoPeerId, text);
    scheduleMemoSave(*m_memoPeerId, text);
}

void PeerTreeModel::scheduleMemoSave(const QString &id, const QString &text) {
    // One slot is enough for all devices: binding another device flushes it first, and further
    // typing on the same one replaces the text.
    m_pendingMemoPeerId = id;
    m_pendingMemoText = text;
    if (!m_memoSaveTimer) m_memoSaveTimer = m_window.timers->make();
    m_memoSaveTimer->start(kMemoSaveDelayMs, false, [this] {
        // Emptied before the save, so a flush that follows does not send the same text again.
        const auto pendingId = std::exchange(m_pendingMemoPeerId, std::nullopt);
        const auto pendingText = std::exchange(m_pendingMemoText, std::nullopt);
        if (pendingId && pendingText) saveMemoToServer(*pendingId, *pendingText);
    });
}

void PeerTreeModel::flushPendingMemoSave() {
    if (!m_pendingMemoPeerId || !m_pendingMemoText) return;
    if (m_memoSaveTimer) m_memoSaveTimer->stop();
    const QString id = *std::exchange(m_pendingMemoPeerId, std::nullopt);
    const QString text = *std::exchange(m_pendingMemoText, std::nullopt);
    saveMemoToServer(id, text);
}

void PeerTreeModel::disposeMemoController() {
    // Comes before the reset so that typed text is not lost with the controller. A caller that
    // wants it dropped has to empty the pending pair beforehand, as onAccountChanged does.
    flushPendingMemoSave();
    m_memoPeerId.reset();
    m_memoText.clear();
}

void PeerTreeModel::applyMemoToLoadedPeers(const QString &id, const QString &text) {
    for (Peer &p : m_myDevices)
        if (p.id == id) p.note = text;
    eachLoadedList(m_window, [&](const PeerRefs &peers) {
        // The entries refer to the lists' own peers, so the note changes in place.
        for (const PeerRef &p : peers)
            if (p->id == id) p->note = text;
    });
}

// The parameters are taken by value because the callers' strings can end while this waits.
QCoro::Task<> PeerTreeModel::saveMemoToServer(QString id, QString text) {
    if (!loggedIn() || !m_window.devices) co_return;
    const QPointer<PeerTreeModel> self(this);
    const int g = m_scope.generation();
    const QString token = accessToken();
    const QString pkid = userPkid();
    const QString name = userName();
    // The model may go while this runs (a flush at disposal): keep what the rest needs,
    // its account scope too, and read nothing of the model until it is known to live.
    const PeerTreeWindow window = m_window;
    const AccountRequestScope scope = m_scope;
    // The hub can go during the wait as well, and it is used again right after.
    const Alive hubAlive(window.hub);
    const QString base = (co_await window.hub->ffiBind().mainGetApiServer()).value_or(QString());
    if (!hubAlive || !window.user ||
        !scope.accepts(g, window.user->accountName.value(), window.user->accountPkid.value(), window.user->loginSerial.value()))
        co_return;
    // The token is compared with the one read before the wait: if it changed meanwhile, nothing is
    // sent.
    if (window.hub->ffiBind().mainGetLocalOption(kAccessToken).value_or(QString()) != token || base.isEmpty() ||
        token.isEmpty() || pkid.isEmpty() || name.isEmpty())
        co_return;
    const DeviceRegisterResponse reply = co_await window.devices->updateDeviceMemo(token, base, text, id, name, pkid);
    // The request has been made by now; what follows touches the model, so the work ends here if
    // that is gone or its account has changed.
    if (!self || !acceptsAccountRequest(g)) co_return;
    if (reply.isUnauthorized()) {
        const bool kept = window.user ? co_await window.user->recoverUnauthorized() : false;
        if (self && acceptsAccountRequest(g) && !kept) passwordChanged();
        co_return;
    }
    // The text was applied when typed, but a list reloaded during the request may have brought the
    // old note back.
    if (reply.success) co_return applyMemoToLoadedPeers(id, text);
    qCDebug(lcTree).noquote() << "PeerTreeView: Failed to save memo for " + id + " - " + reply.message;
    // The panel promises automatic saving: a save that did not happen is said.
    window.toast(kMemoSaveFailedToast);
}

QCoro::Task<> PeerTreeModel::connectTo(QString id, QString alias) {
    // An empty alias is not stored, so it cannot replace one kept before. Storing comes ahead of
    // connecting, so the option is handed over before the session starts.
    if (!alias.isEmpty()) {
        const auto stored = m_window.hub->ffiBind().mainSetPeerOptionSync(id, alias);
        Q_UNUSED(stored);
    }
    if (m_window.connect) co_await m_window.connect(id);
}
