/*
 * Fetches the device groups, users and peers open to the logged-in account and puts them in the
 * fields the window watches. A pull gathers the three lists page by page, replaces the fields
 * together, tells the hub and saves a cache, from which loadCache can fill the same fields before
 * the first pull. A pull remembers the account identity and generation it began with. A reset
 * raises the generation, so a pull that finds itself overtaken after a wait stops without touching
 * the new state.
 */
#include "app/models/group_model.h"

#include "app/models/native_model.h"
#include "app/utils/json_depth.h"

#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(lcGroup, "app.group")

using Json = nlohmann::ordered_json;

constexpr int kStatusOk = 200;
constexpr int kStatusUnauthorized = 401;
const QString kAccessToken = QStringLiteral("access_token");

// What differs between the list requests, which otherwise share one paging loop in getList.
struct ListRequest {
    const char *path;
    const char *logPrefix;
    bool accessibleOnly;  // adds "accessible" and "status" 1
};

std::string utf8(const QString &text) { return text.toStdString(); }

// Text is taken without its quotes, anything else as JSON, so even a null "error" gives the text
// "null".
QString textOfValue(const nlohmann::json &value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
}

template <class T>
bool live(const QPointer<T> &self) {
    // The model can still exist while its window is going away, so both are asked, the pointer
    // first.
    return self && self->windowAlive();
}

}  // namespace

GroupModel::GroupModel(AbWindow window, QObject *parent) : QObject(parent), m_window(std::move(window)) {
    // The supplier holds a guarded pointer instead of this, so it answers nullopt rather than
    // reading a destroyed model.
    const QPointer<GroupModel> self(this);
    m_peersModel = std::make_unique<Peers>(
        *m_window.hub, [self]() -> std::optional<PeerRefs> { return self ? std::optional(self->peers.value()) : std::nullopt; },
        QStringLiteral("load_group_peers"), QStringLiteral("group peer"));
}

GroupModel::~GroupModel() = default;

void GroupModel::addPeerUpdateListener(const QString &name, std::function<void()> listener) {
    m_listeners.add(name, std::move(listener));
}

void GroupModel::removePeerUpdateListener(const QString &name) { m_listeners.remove(name); }

void GroupModel::callbackPeerUpdate() {
    m_listeners.callAll();
    emit peersUpdated();
}

GroupModel::PullFor GroupModel::pullForNow() const {
    return {m_window.account ? identityOf(*m_window.account) : AccountIdentity{}, m_accountGeneration};
}

// The identity alone would miss a logout followed by a login to the same account. A reset in
// between moves the generation, say from 3 to 4, and the old pull no longer matches.
bool GroupModel::stillFor(const PullFor &pull) const {
    const PullFor now = pullForNow();
    return now.identity == pull.identity && now.generation == pull.generation;
}

// `into` is a reference held across waits, so the caller must keep it alive until the task ends.
// On failure it keeps what was gathered so far.
QCoro::Task<bool> GroupModel::getList(List list, std::vector<Json> &into, PullFor pull) {
    static constexpr ListRequest kRequests[] = {
        {"/api/device-group/accessible", "get accessible device groups: ", false},
        {"/api/users", "get accessible users: ", true},
        {"/api/peers", "get accessible peers: ", true},
    };
    // The table is indexed by the enum's value, so its rows must stay in the order of List.
    const ListRequest &r = kRequests[static_cast<int>(list)];
    const QPointer<GroupModel> self(this);
    const auto on = [&] { return live(self) && stillFor(pull); };
    bridge::HarbinetImpl &core = m_window.hub->ffiBind();
    const QUrl url((co_await core.mainGetApiServer()).value_or(QString()) + QLatin1String(r.path));
    if (!on()) co_return false;
    // Not checked for null here: pull returns before this point when there is no account.
    AccountRequests &account = *m_window.account;
    QHash<QString, std::size_t> at;  // where each key's entry is in `into`
    const auto fail = [&](const QString &error) {
        qCDebug(lcGroup).noquote() << QLatin1String(r.logPrefix) + error;
        // A device group failure is only logged, while the users and peers requests also show
        // theirs in groupLoadError.
        if (list != List::deviceGroups)
            groupLoadError.setValue(m_window.translate(QStringLiteral("pull_group_failed_tip")) + QStringLiteral(": ") +
                                    m_window.translate(error));
        return false;
    };
    ListPages pages;
    do {
        QUrl page = url;
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("current"), QString::number(pages.next()));
        query.addQueryItem(QStringLiteral("pageSize"), QString::number(kListPageSize));
        if (r.accessibleOnly) {
            query.addQueryItem(QStringLiteral("accessible"), QString());
            query.addQueryItem(QStringLiteral("status"), QStringLiteral("1"));
        }
        page.setQuery(query);
        const HttpHeaders headers = bearerHeaders(core, JsonBody::no);
        const auto reply = co_await account.send(AccountVerb::get, page.toString(), headers, std::nullopt);
        if (!on()) co_return false;
        if (!reply) co_return fail(reply.error());
        // Stored before the body is decoded, so pull can still see a 401 whose body is unreadable.
        // Each reply overwrites the one before.
        lastStatusCode = reply->status;
        const auto object = jsonDecodeRespMap(reply->body, reply->status);
        if (!object) co_return fail(object.error());
        // Looked at before the status, so the server's own message wins over a bare "HTTP 403".
        if (const auto error = object->find("error"); error != object->end()) {
            const QString text = textOfValue(*error);
            // For the users list, these two server messages are replaced by a tip to upgrade the
            // server.
            if (list == List::users &&
                (text == QLatin1String("Admin required!") || text.contains(QLatin1String("ambiguous column name: status"))))
                co_return fail(m_window.translate(QStringLiteral("upgrade_harbinet_server_pro_to_{1.1.10}_tip")));
            co_return fail(text);
        }
        if (reply->status != kStatusOk) co_return fail(QStringLiteral("HTTP ") + QString::number(reply->status));
        const auto data = pages.take(*object);
        if (!data) co_return fail(data.error());
        // In a do-while, continue goes to the more() test, so a page without data is skipped and
        // does not itself decide whether paging ends.
        if (!*data) continue;
        for (const Json &item : **data) {
            if (!item.is_object()) co_return fail(QStringLiteral("an item is not an object"));
            const nlohmann::json plain(item);
            QString key;
            Json entry;
            if (list == List::deviceGroups) {
                const auto name = account.readDeviceGroup(plain);
                if (!name) co_return fail(name.error());
                key = *name;
                entry = Json{{"name", utf8(*name)}};
            } else if (list == List::users) {
                const auto user = account.readUser(plain);
                if (!user) co_return fail(user.error());
                key = user->name;
                // The whole item is kept, as pullSteps reads it again with readUser; the parse
                // above serves to check it and get its key.
                entry = item;
            } else {
                auto device = account.readDevice(plain);
                if (!device) co_return fail(device.error());
                key = QString::fromStdString(device->value("id", std::string()));
                entry = std::move(*device);
            }
            // An entry seen again replaces the earlier one in its old place: keys a, b, a leave
            // two entries, with the second a still first.
            const auto same = at.constFind(key);
            if (same != at.cend()) {
                into[*same] = std::move(entry);
            } else {
                at.insert(key, into.size());
                into.push_back(std::move(entry));
            }
        }
    } while (pages.more());
    // Reaching the page limit is not a failure: the entries gathered so far are used as the list.
    if (pages.cut()) qCWarning(lcGroup).noquote() << QLatin1String(r.logPrefix) + QStringLiteral("stopped after %1 pages").arg(kMaxListPages);
    co_return true;
}

QCoro::Task<bool> GroupModel::pullSteps(PullFor pull) {
    const QPointer<GroupModel> self(this);
    const auto on = [&] { return live(self) && stillFor(pull); };
    // Gathered in locals first, so a users or peers failure leaves the fields as they were.
    std::vector<Json> groupItems, userItems, deviceItems;
    // A failed group request is only logged: the groups become what it gathered.
    const bool groupsGathered = co_await getList(List::deviceGroups, groupItems, pull);
    Q_UNUSED(groupsGathered);
    // getList also answers false when the pull was overtaken. That must end the pull, unlike a
    // failed group request.
    if (!on()) co_return false;
    if (!co_await getList(List::users, userItems, pull) || !on()) co_return false;
    if (!co_await getList(List::peers, deviceItems, pull) || !on()) co_return false;
    QStringList names;
    for (const Json &g : groupItems) names.append(QString::fromStdString(g.value("name", std::string())));
    std::ranges::sort(names);
    deviceGroups.setValue(std::move(names));
    std::vector<AccessibleUser> newUsers;
    for (const Json &u : userItems) {
        const nlohmann::json plain(u);
        if (auto user = m_window.account->readUser(plain)) newUsers.push_back(std::move(*user));
    }
    const QString me = m_window.account->userName();
    const auto mine = std::ranges::find(newUsers, me, &AccessibleUser::name);
    // Brings the user's own entry to the front and keeps the order of the rest: a, b, me, c
    // becomes me, a, b, c.
    if (mine != newUsers.end()) std::rotate(newUsers.begin(), mine, mine + 1);
    users.setValue(std::move(newUsers));
    const QString selected = selectedAccessibleItemName.value();
    // Must follow the two updates above: a selection survives only if it names a user or group in
    // the new lists.
    if (std::ranges::none_of(users.value(), [&](const AccessibleUser &u) { return u.name == selected; }) &&
        !deviceGroups.value().contains(selected))
        selectedAccessibleItemName.setValue(QString());
    // Online marks are carried over by ID, so they must be collected before peers is replaced;
    // otherwise each new peer would start as offline.
    QSet<QString> online;
    for (const PeerRef &p : peers.value())
        if (p->online) online.insert(p->id);
    PeerRefs newPeers;
    for (const Json &d : deviceItems) {
        auto peer = Peer::fromJson(d);
        // A peer that cannot be read is left out and the rest still load.
        if (!peer) continue;
        peer->online = online.contains(peer->id);
        newPeers.push_back(std::make_shared<Peer>(std::move(*peer)));
    }
    peers.setValue(std::move(newPeers));
    groupLoadError.setValue(QString());
    callbackPeerUpdate();
    co_return true;
}

void GroupModel::tryHandlePullError() {
    // Only an error that contains "disabled", in any letter case, empties the lists; after other
    // errors the old entries stay.
    if (!groupLoadError.value().toLower().contains(QLatin1String("disabled"))) return;
    users.setValue({});
    peers.setValue({});
    deviceGroups.setValue({});
}

QCoro::Task<> GroupModel::pull(bool force) {
    AccountRequests *account = m_window.account.get();
    // The account is tested first because later conditions use it. force overrides only
    // `initialized`: a running pull, a network error or a disabled panel still stops the call.
    if (!account || m_window.hub->ffiBind().isDisableGroupPanel().value_or(false) || account->userName().isEmpty() ||
        groupLoading.value() || !account->networkError().isEmpty() || (!force && initialized))
        co_return;
    const QPointer<GroupModel> self(this);
    const PullFor pullFor = pullForNow();
    // What the old account's pull fetched is not the next login's: it is dropped whole,
    // and the loading flag, which the reset freed, may be the next pull's by now.
    const auto dropped = [&] {
        // Must come before stillFor, which reads members of a model that may be gone.
        if (!live(self)) return true;
        if (stillFor(pullFor)) return false;
        qCDebug(lcGroup).noquote() << "group pull of " + pullFor.identity.name + ": dropped, the account is no longer logged in";
        return true;
    };
    // Set before the first wait, so a second call meanwhile returns at the check above.
    groupLoading.setValue(true);
    groupLoadError.setValue(QString());
    const bool complete = co_await pullSteps(pullFor);
    if (dropped()) co_return;
    tryHandlePullError();
    groupLoading.setValue(false);
    // Set after a failed pull too, so an unforced call does not retry until a reset.
    initialized = true;
    Json event{{"name", "load_group_peers"}};
    const auto handled = co_await m_window.hub->tryHandle(std::move(event));
    Q_UNUSED(handled);
    // Handling the event was another wait, so the account may have changed again.
    if (dropped()) co_return;
    if (lastStatusCode == kStatusUnauthorized) {
        if (account->isWithinLoginProtection()) {
            qCDebug(lcGroup) << "GroupModel: 401 ignored (within login protection period)";
            co_return;
        }
        co_await account->recoverUnauthorized();
        co_return;
    }
    // An incomplete pull is not saved, so it cannot overwrite the cache with old or emptied lists.
    if (complete) saveCache();
}

QCoro::Task<> GroupModel::reset() {
    // Raised first, so a pull still waiting is already stale when the fields below change. QCoro
    // tasks start at once, so those fields are cleared before the first wait.
    ++m_accountGeneration;
    groupLoading.setValue(false);
    initialized = false;
    lastStatusCode = kStatusOk;
    groupLoadError.setValue(QString());
    selectedAccessibleItemName.setValue(QString());
    deviceGroups.setValue({});
    users.setValue({});
    peers.setValue({});
    const auto cleared = co_await m_window.hub->ffiBind().mainClearGroup();
    if (!cleared) qCDebug(lcGroup).noquote() << "clear group cache: " + cleared.error().message;
}

void GroupModel::saveCache() {
    bridge::HarbinetImpl &core = m_window.hub->ffiBind();
    Json groups = Json::array();
    for (const QString &g : deviceGroups.value()) groups.push_back(Json{{"name", utf8(g)}});
    Json userList = Json::array();
    for (const AccessibleUser &u : users.value()) userList.push_back(Json{{"name", utf8(u.name)}});
    Json peerList = Json::array();
    for (const PeerRef &p : peers.value()) peerList.push_back(p->toGroupCacheJson());
    // The token is stored only as its hash, enough for loadCache to tell whether the cache belongs
    // to the present login.
    const Json cache{{"access_token", utf8(sha256Hex(core.mainGetLocalOption(kAccessToken).value_or(QString())))},
                     {"device_groups", groups},
                     {"users", userList},
                     {"peers", peerList}};
    // Runs on without being awaited. The facade and the text are parameters, not captures, because
    // parameters are kept in the coroutine's frame while captures would die with the temporary
    // lambda.
    [](bridge::HarbinetImpl &c, QString json) -> QCoro::Task<> {
        const auto saved = co_await c.mainSaveGroup(std::move(json));
        if (!saved) qCDebug(lcGroup).noquote() << "group save:" + saved.error().message;
    }(core, QString::fromStdString(cache.dump()));
}

QCoro::Task<> GroupModel::loadCache() {
    if (cacheLoadOnceFlag || groupLoading.value() || initialized) co_return;
    const QPointer<GroupModel> self(this);
    // Set before the wait and whatever the outcome, so the cache is tried once and two loads
    // cannot overlap.
    cacheLoadOnceFlag = true;
    bridge::HarbinetImpl &core = m_window.hub->ffiBind();
    const QString token = core.mainGetLocalOption(kAccessToken).value_or(QString());
    if (token.isEmpty()) co_return;
    const auto text = co_await core.mainLoadGroup();
    // A pull begun during the wait will bring fresher lists, so the cache gives way to it.
    if (!live(self) || groupLoading.value()) co_return;
    const auto failed = [](const QString &error) { qCDebug(lcGroup).noquote() << "load group cache: " + error; };
    if (!text) co_return failed(text.error().message);
    const Json cache = parseBoundedJsonOrDiscarded<Json>(text->toStdString());
    if (cache.is_discarded()) co_return failed(QStringLiteral("not JSON"));
    if (!cache.is_object()) co_return;
    const auto stamp = cache.find("access_token");
    const QString written = stamp != cache.end() && stamp->is_string() ? QString::fromStdString(stamp->get<std::string>()) : QString();
    // The stamp may be the token's hash, as saveCache writes it, or the token itself. Anything
    // else, or no stamp, means the cache is not this login's, and the fields stay untouched.
    if (written != sha256Hex(token) && written != token) co_return;
    deviceGroups.setValue({});
    users.setValue({});
    peers.setValue({});
    if (const auto g = cache.find("device_groups"); g != cache.end() && g->is_array()) {
        QStringList names;
        for (const Json &item : *g) {
            const auto name = item.is_object() ? m_window.account->readDeviceGroup(nlohmann::json(item))
                                               : std::unexpected(QStringLiteral("a group is not an object"));
            // A bad entry ends the whole load: the groups read before it are kept, and users and
            // peers stay empty.
            if (!name) {
                deviceGroups.setValue(names);
                co_return failed(name.error());
            }
            names.append(*name);
        }
        deviceGroups.setValue(std::move(names));
    }
    if (const auto u = cache.find("users"); u != cache.end() && u->is_array()) {
        std::vector<AccessibleUser> list;
        for (const Json &item : *u) {
            auto user = item.is_object() ? m_window.account->readUser(nlohmann::json(item))
                                         : std::unexpected(QStringLiteral("a user is not an object"));
            // Same rule as for groups: the users read so far are shown, and the peers section is
            // not reached.
            if (!user) {
                users.setValue(list);
                co_return failed(user.error());
            }
            list.push_back(std::move(*user));
        }
        users.setValue(std::move(list));
    }
    if (const auto p = cache.find("peers"); p != cache.end() && p->is_array()) {
        PeerRefs list;
        for (const Json &item : *p) {
            // Written with the owner under "login_name", read back through the full form,
            // which looks for "loginName": restored peers have no owner until the next pull.
            auto peer = item.is_object() ? Peer::fromJson(item) : std::unexpected(QStringLiteral("a peer is not an object"));
            // Stricter than pullSteps, which skips an unreadable peer: here the load stops and
            // keeps the peers before it.
            if (!peer) {
                peers.setValue(list);
                co_return failed(peer.error());
            }
            list.push_back(std::make_shared<Peer>(std::move(*peer)));
        }
        peers.setValue(std::move(list));
        callbackPeerUpdate();
    }
}
