#include "app/models/ab_model.h"

#include "app/models/native_model.h"
#include "app/utils/json_depth.h"

#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(lcAbModel, "app.ab")

using Json = nlohmann::ordered_json;

constexpr int kStatusOk = 200;
constexpr int kStatusNotFound = 404;
const QString kAccessToken = QStringLiteral("access_token");
const QString kCurrentAbOption = QStringLiteral("current-ab-name");

QString forceName(std::optional<ForcePullAb> force) {
    if (!force) return QStringLiteral("null");
    return *force == ForcePullAb::listAndCurrent ? QStringLiteral("ForcePullAb.listAndCurrent") : QStringLiteral("ForcePullAb.current");
}

QString textOfValue(const Json &value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
}

std::string utf8(const QString &text) { return text.toStdString(); }

// The object of a peer added by ID; built outside the coroutine (GCC 12 destroys an
// initializer list's elements twice there).
Json addedPeer(const QString &id, const QString &alias, const QString &password, const QStringList &tags, const QString &note) {
    Json tagList = Json::array();
    for (const QString &t : tags) tagList.push_back(t.toStdString());
    Json peer{{"id", id.toStdString()}, {"alias", alias.toStdString()}, {"tags", tagList}};
    if (!password.isEmpty()) peer["password"] = password.toStdString();
    if (!note.isEmpty()) peer["note"] = note.toStdString();
    return peer;
}

template <class T>
bool live(const QPointer<T> &self) {
    return self && self->windowAlive();
}

}  // namespace

AbModel::AbModel(AbWindow window, QObject *parent)
    : QObject(parent), m_window(std::move(window)), m_dummyAb(std::make_shared<DummyAb>(m_window)) {
    bridge::HarbinetImpl &core = m_window.hub->ffiBind();
    sortTags.setValue(core.mainGetLocalOption(QStringLiteral("sync-ab-tags")).value_or(QString()) == QLatin1String("Y"));
    filterByIntersection.setValue(core.mainGetLocalOption(QStringLiteral("filter-ab-by-intersection")).value_or(QString()) ==
                                  QLatin1String("Y"));
    const QPointer<AbModel> self(this);
    m_window.currentBookName = [self] { return self ? self->currentName.value() : QString(); };
    m_window.saveBooks = [self] {
        if (self) self->saveCache();
    };
    m_window.refreshBooksTab = [self] {
        if (self) self->refreshTab();
    };
    m_window.accountGeneration = [self] { return self ? self->m_accountGeneration : kNoBooksModel; };
    // A book newly made current takes in every recent peer at its next sync.
    connect(&currentName, &ReactiveBase::changed, this, [this] { syncAllFromRecent = true; });
    m_peersModel = std::make_unique<Peers>(
        *m_window.hub, [self]() -> std::optional<PeerRefs> { return self ? std::optional(self->currentAbPeers()) : std::nullopt; },
        QStringLiteral("load_address_book_peers"), QStringLiteral("address book peer"));
}

AbModel::~AbModel() = default;

BaseAb &AbModel::current() const {
    const auto found = book(currentName.value());
    return found ? *found : *m_dummyAb;
}

std::shared_ptr<BaseAb> AbModel::book(const QString &name) const {
    for (const auto &[key, b] : addressBooks.value())
        if (key == name) return b;
    return nullptr;
}

QStringList AbModel::addressBookNames() const {
    QStringList names;
    for (const auto &[key, b] : addressBooks.value()) names.append(key);
    return names;
}

QStringList AbModel::addressBooksCanWrite() const {
    QStringList names;
    for (const auto &[key, b] : addressBooks.value())
        if (b->canWrite()) names.append(key);
    return names;
}

QString AbModel::translatedName(const QString &name) const {
    return name == kPersonalAbName || name == kLegacyAbName ? m_window.translate(name) : name;
}

PeerRefs AbModel::allPeers() const {
    PeerRefs all;
    for (const auto &[key, b] : addressBooks.value())
        for (const PeerRef &p : b->peers.value()) all.push_back(std::make_shared<Peer>(Peer::copy(*p)));
    return all;
}

void AbModel::putBook(const QString &name, std::shared_ptr<BaseAb> b) {
    addressBooks.update([&](AddressBooks &books) {
        const auto it = std::ranges::find(books, name, &AddressBooks::value_type::first);
        if (it != books.end()) it->second = std::move(b);
        else books.emplace_back(name, std::move(b));
    });
}

void AbModel::addPeerUpdateListener(const QString &name, std::function<void()> listener) {
    m_listeners.add(name, std::move(listener));
}

void AbModel::removePeerUpdateListener(const QString &name) { m_listeners.remove(name); }

void AbModel::callbackPeerUpdate() {
    m_listeners.callAll();
    emit peersUpdated();
}

QCoro::Task<> AbModel::refreshTab() {
    Json event{{"name", "load_address_book_peers"}};
    const auto handled = co_await m_window.hub->tryHandle(std::move(event));
    Q_UNUSED(handled);
}

AbModel::PullFor AbModel::pullForNow() const {
    return {m_window.account ? identityOf(*m_window.account) : AccountIdentity{}, m_accountGeneration};
}

bool AbModel::stillFor(const PullFor &pull) const {
    const PullFor now = pullForNow();
    return now.identity == pull.identity && now.generation == pull.generation;
}

QCoro::Task<> AbModel::pullAb(std::optional<ForcePullAb> force, bool quiet) {
    if (pullBusy) co_return;
    const QPointer<AbModel> self(this);
    pullBusy = true;
    const PullFor pull = pullForNow();
    co_await pullAbSteps(force, quiet, pull);
    if (!live(self)) co_return;
    if (stillFor(pull)) co_await refreshTab();
    // After a reset the flag is no longer this pull's: the next login's pull may hold it.
    if (live(self) && pull.generation == m_accountGeneration) pullBusy = false;
}

QCoro::Task<> AbModel::pullAbSteps(std::optional<ForcePullAb> force, bool quiet, PullFor pull) {
    const QPointer<AbModel> self(this);
    const auto on = [&] { return live(self) && stillFor(pull); };
    AccountRequests *account = m_window.account.get();
    if (!account || m_window.hub->ffiBind().isDisableAb().value_or(false) || account->userName().isEmpty() ||
        !account->networkError().isEmpty())
        co_return;
    if (!force && allInitialized && current().initialized) co_return;
    qCDebug(lcAbModel).noquote() << "pullAb, force: " + forceName(force) + ", quiet: " + (quiet ? "true" : "false");
    if (!allInitialized || force == ForcePullAb::listAndCurrent) {
        personalAbGuid.reset();
        co_await getPersonalAbGuid(pull);
        if (!on()) co_return;
        legacyMode.setValue(!personalAbGuid.has_value());
        if (legacyMode.value()) {
            addressBooks.update([](AddressBooks &books) { std::erase_if(books, [](const auto &e) { return e.first != kLegacyAbName; }); });
            if (!book(kLegacyAbName)) putBook(kLegacyAbName, std::make_shared<LegacyAb>(m_window));
        } else {
            qCDebug(lcAbModel) << "pull ab list";
            std::vector<AbProfile> profiles{AbProfile{*personalAbGuid, kPersonalAbName, account->userName(), {}, ShareRule::read}};
            co_await getSharedAbProfiles(profiles, pull);
            if (!on()) co_return;
            applyProfiles(profiles);
        }
        if (!allInitialized) {
            allInitialized = true;
            trySetCurrentToLast();
        }
        if (!book(currentName.value())) {
            QCoro::Task<> selecting = setCurrentName(legacyMode.value() ? kLegacyAbName : kPersonalAbName);
            Q_UNUSED(selecting);  // started, not awaited: its own pull is the one that runs
        }
        co_await current().pullAb(quiet);
        if (!on()) co_return;
        const auto personal = book(kPersonalAbName);
        if (!current().isPersonal() && personal && !personal->initialized) co_await personal->pullAb(quiet);
        if (!on()) co_return;
    } else if (!current().initialized || force == ForcePullAb::current) {
        co_await current().pullAb(quiet);
        if (!on()) co_return;
    }
    callbackPeerUpdate();
    if (allInitialized && current().initialized) saveCache();
}

void AbModel::applyProfiles(const std::vector<AbProfile> &profiles) {
    QSet<QString> listed;
    for (const AbProfile &p : profiles) listed.insert(p.name);
    addressBooks.update([&](AddressBooks &books) {
        std::erase_if(books, [&](const auto &e) { return !listed.contains(e.first); });
        QHash<QString, std::size_t> at;
        for (std::size_t i = books.size(); i-- > 0;) at.insert(books[i].first, i);
        for (const AbProfile &profile : profiles) {
            const auto found = at.constFind(profile.name);
            if (found != at.cend()) {
                if (const auto existing = std::dynamic_pointer_cast<Ab>(books[*found].second)) {
                    existing->setSharedProfile(profile);
                    continue;
                }
            }
            auto made = std::make_shared<Ab>(m_window, profile, profile.guid == *personalAbGuid);
            if (found != at.cend()) {
                books[*found].second = std::move(made);
            } else {
                at.insert(profile.name, books.size());
                books.emplace_back(profile.name, std::move(made));
            }
        }
    });
}

QCoro::Task<bool> AbModel::getPersonalAbGuid(PullFor pull) {
    const QPointer<AbModel> self(this);
    // The old account's late reply must not become the next login's book ID.
    const auto on = [&] { return live(self) && stillFor(pull); };
    bridge::HarbinetImpl &core = m_window.hub->ffiBind();
    const QString base = (co_await core.mainGetApiServer()).value_or(QString());
    if (!on()) co_return false;
    HttpHeaders headers = bearerHeaders(core);
    setEmptyBody(headers);
    const auto reply = co_await m_window.account->send(AccountVerb::post, base + QStringLiteral("/api/ab/personal"), headers, std::nullopt);
    if (!live(self)) co_return false;
    if (!stillFor(pull)) {
        qCDebug(lcAbModel).noquote() << "get personal ab of " + pull.identity.name + ": reply dropped, the account is no longer logged in";
        co_return false;
    }
    const auto fail = [](const QString &error) {
        qCDebug(lcAbModel).noquote() << "get personal ab err: " + error;
        return false;
    };
    if (!reply) co_return fail(reply.error());
    if (reply->status == kStatusNotFound) {
        qCDebug(lcAbModel) << "HTTP 404, current api server is legacy mode";
        co_return false;
    }
    const auto object = jsonDecodeRespMap(reply->body, reply->status);
    if (!object) co_return fail(object.error());
    if (const auto error = object->find("error"); error != object->end()) co_return fail(textOfValue(*error));
    if (reply->status != kStatusOk) co_return fail(QStringLiteral("HTTP ") + QString::number(reply->status));
    const auto guid = object->find("guid");
    if (guid != object->end() && !guid->is_null()) {
        if (!guid->is_string()) co_return fail(QStringLiteral("\"guid\" is not a text"));
        personalAbGuid = QString::fromStdString(guid->get<std::string>());
    }
    co_return true;
}

QCoro::Task<bool> AbModel::getSharedAbProfiles(std::vector<AbProfile> &profiles, PullFor pull) {
    const QPointer<AbModel> self(this);
    const auto on = [&] { return live(self) && stillFor(pull); };
    bridge::HarbinetImpl &core = m_window.hub->ffiBind();
    const QUrl url((co_await core.mainGetApiServer()).value_or(QString()) + QStringLiteral("/api/ab/shared/profiles"));
    if (!on()) co_return false;
    const auto fail = [](const QString &error) {
        qCDebug(lcAbModel).noquote() << "_getSharedAbProfiles err: " + error;
        return false;
    };
    ListPages pages;
    QHash<QString, std::size_t> at;
    for (std::size_t i = profiles.size(); i-- > 0;) at.insert(profiles[i].name, i);
    do {
        QUrl page = url;
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("current"), QString::number(pages.next()));
        query.addQueryItem(QStringLiteral("pageSize"), QString::number(kListPageSize));
        page.setQuery(query);
        HttpHeaders headers = bearerHeaders(core);
        setEmptyBody(headers);
        const auto reply = co_await m_window.account->send(AccountVerb::post, page.toString(), headers, std::nullopt);
        if (!on()) co_return false;
        if (!reply) co_return fail(reply.error());
        const auto object = jsonDecodeRespMap(reply->body, reply->status);
        if (!object) co_return fail(object.error());
        if (const auto error = object->find("error"); error != object->end()) co_return fail(textOfValue(*error));
        if (reply->status != kStatusOk) co_return fail(QStringLiteral("HTTP ") + QString::number(reply->status));
        const auto data = pages.take(*object);
        if (!data) co_return fail(data.error());
        if (!*data) continue;
        for (const Json &item : **data) {
            if (!item.is_object()) co_return fail(QStringLiteral("a profile is not an object"));
            auto profile = AbProfile::fromJson(item);
            if (!profile) co_return fail(profile.error());
            const auto same = at.constFind(profile->name);
            if (same != at.cend()) {
                profiles[*same] = std::move(*profile);
            } else {
                at.insert(profile->name, profiles.size());
                profiles.push_back(std::move(*profile));
            }
        }
    } while (pages.more());
    if (pages.cut()) qCWarning(lcAbModel).noquote() << QStringLiteral("shared ab profiles: stopped after %1 pages").arg(kMaxListPages);
    co_return true;
}

QCoro::Task<> AbModel::setCurrentName(QString name) {
    const QPointer<AbModel> self(this);
    const QString old = currentName.value();
    if (book(name)) currentName.setValue(name);
    else if (book(kPersonalAbName)) currentName.setValue(kPersonalAbName);
    else if (book(kLegacyAbName)) currentName.setValue(kLegacyAbName);
    else currentName.setValue(QString());
    if (!current().initialized) co_await current().pullAb(false);
    if (!live(self)) co_return;
    co_await refreshTab();
    if (!live(self)) co_return;
    if (currentName.value() != old) saveCache();
}

void AbModel::trySetCurrentToLast() {
    const QString last = m_window.hub->ffiBind().getLocalUiOption(kCurrentAbOption).value_or(QString());
    if (book(last)) currentName.setValue(last);
}

void AbModel::resetLocally() {
    addressBooks.setValue({});
    currentName.setValue(QString());
    allInitialized = false;
}

QCoro::Task<> AbModel::reset() {
    const QPointer<AbModel> self(this);
    qCDebug(lcAbModel) << "reset ab model";
    // A pull under way is the old account's: it stops at its next wait, and the next
    // login's pull must not find the model busy with it.
    ++m_accountGeneration;
    pullBusy = false;
    allInitialized = false;
    addressBooks.setValue({});
    currentName.setValue(QString());
    const auto cleared = co_await m_window.hub->ffiBind().mainClearAb();
    if (!cleared) qCDebug(lcAbModel).noquote() << "clear ab cache: " + cleared.error().message;
}

QString AbModel::accessTokenDigest() const {
    return sha256Hex(m_window.hub->ffiBind().mainGetLocalOption(kAccessToken).value_or(QString()));
}

Json AbModel::serializeCache() const {
    Json entries = Json::array();
    for (const auto &[name, b] : addressBooks.value()) {
        // Only the personal books and the one shown are kept; shared passwords never are.
        if (!b->isPersonal() && name != currentName.value()) continue;
        const auto ab = std::dynamic_pointer_cast<Ab>(b);
        Json peers = Json::array();
        for (const PeerRef &p : b->peers.value()) peers.push_back(p->toCustomJson(b->isPersonal()));
        Json tags = Json::array();
        for (const QString &t : b->tags.value()) tags.push_back(utf8(t));
        // Keyed by a sorted map: an ordered object looks every key up one by one, which a
        // book of 30,000 tags would pay for each tag.
        nlohmann::json colors = nlohmann::json::object();
        for (auto it = b->tagColors.value().begin(); it != b->tagColors.value().end(); ++it) colors[utf8(it.key())] = it.value();
        entries.push_back(Json{{"guid", ab ? utf8(ab->profile().guid) : std::string()},
                               {"name", utf8(name)},
                               {"tags", tags},
                               {"peers", peers},
                               {"tag_colors", colors.dump()}});
    }
    return Json{{"access_token", utf8(accessTokenDigest())}, {"ab_entries", entries}};
}

void AbModel::saveCache() {
    const QString text = QString::fromStdString(serializeCache().dump());
    [](bridge::HarbinetImpl &core, QString json) -> QCoro::Task<> {
        const auto saved = co_await core.mainSaveAb(std::move(json));
        if (!saved) qCDebug(lcAbModel).noquote() << "ab save:" + saved.error().message;
    }(m_window.hub->ffiBind(), text);
}

QCoro::Task<> AbModel::loadCache() {
    if (cacheLoadOnceFlag || current().abLoading.value()) co_return;
    const QPointer<AbModel> self(this);
    cacheLoadOnceFlag = true;
    bridge::HarbinetImpl &core = m_window.hub->ffiBind();
    const QString token = core.mainGetLocalOption(kAccessToken).value_or(QString());
    if (token.isEmpty()) co_return;
    const auto text = co_await core.mainLoadAb();
    if (!live(self)) co_return;
    const auto failed = [](const QString &error) { qCDebug(lcAbModel).noquote() << "load ab cache: " + error; };
    if (!text) co_return failed(text.error().message);
    if (current().abLoading.value()) co_return;
    const Json cache = parseBoundedJsonOrDiscarded<Json>(text->toStdString());
    if (cache.is_discarded()) co_return failed(QStringLiteral("not JSON"));
    if (!cache.is_object()) co_return;  // nothing stored
    const auto stamp = cache.find("access_token");
    const QString written = stamp != cache.end() && stamp->is_string() ? QString::fromStdString(stamp->get<std::string>()) : QString();
    if (written != sha256Hex(token) && written != token) co_return;  // another login's copy
    deserializeCache(cache);
    legacyMode.setValue(book(kLegacyAbName) != nullptr);
    trySetCurrentToLast();
}

void AbModel::deserializeCache(const Json &cache) {
    // Only App's books are emptied: the core keeps its copy until a save replaces it,
    // so a start that never reaches the server still has it next time.
    resetLocally();
    const auto entries = cache.find("ab_entries");
    if (entries == cache.end() || !entries->is_array()) return;
    const auto text = [](const Json &e, const char *key) -> std::optional<QString> {
        const auto it = e.find(key);
        if (it == e.end() || it->is_null() || !it->is_string()) return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    for (const Json &entry : *entries) {
        if (!entry.is_object()) continue;
        const auto name = text(entry, "name");
        const auto guid = text(entry, "guid");
        std::shared_ptr<BaseAb> b;
        if (name == kLegacyAbName) b = std::make_shared<LegacyAb>(m_window);
        else if (name && guid) b = std::make_shared<Ab>(m_window, AbProfile{*guid, *name, {}, {}, ShareRule::read}, *name == kPersonalAbName);
        else continue;
        if (const auto tags = entry.find("tags"); tags != entry.end() && tags->is_array()) {
            QStringList names;
            for (const Json &t : *tags) names.append(textOfValue(t));
            b->tags.setValue(std::move(names));
        }
        if (const auto peers = entry.find("peers"); peers != entry.end() && peers->is_array()) {
            PeerRefs list;
            for (const Json &p : *peers) {
                auto peer = p.is_object() ? Peer::fromJson(p) : std::unexpected(QStringLiteral("a peer is not an object"));
                if (!peer) {
                    qCDebug(lcAbModel).noquote() << "load ab cache: " + peer.error();
                    break;
                }
                list.push_back(std::make_shared<Peer>(std::move(*peer)));
            }
            b->peers.setValue(std::move(list));
        }
        if (const auto colors = entry.find("tag_colors"); colors != entry.end() && colors->is_string()) {
            const Json map = parseBoundedJsonOrDiscarded<Json>(colors->get<std::string>());
            if (map.is_object()) {
                TagColors c;
                for (const auto &[tag, color] : map.items())
                    if (color.is_number_integer()) c.insert(QString::fromStdString(tag), color.get<quint32>());
                b->tagColors.setValue(std::move(c));
            }
        }
        putBook(*name, std::move(b));
    }
    if (!entries->empty()) callbackPeerUpdate();
}

QCoro::Task<bool> AbModel::changePersonalHashPassword(QString id, QString hash) {
    const QPointer<AbModel> self(this);
    bool changed = false;
    if (const auto personal = book(kPersonalAbName)) {
        changed = co_await personal->changePersonalHashPassword(std::move(id), std::move(hash));
        if (!live(self)) co_return changed;
        co_await personal->pullAb(true);
    } else if (const auto legacy = book(kLegacyAbName)) {
        changed = co_await legacy->changePersonalHashPassword(std::move(id), std::move(hash));
    }
    if (live(self)) saveCache();
    co_return changed;
}

quint32 AbModel::getCurrentAbTagColor(const QString &tag) const {
    if (tag == kUntagged) return kUntaggedColor;
    const TagColors &colors = current().tagColors.value();
    if (const auto it = colors.find(tag); it != colors.end()) return it.value();
    return m_window.pickColor(tag, QSet<quint32>(colors.cbegin(), colors.cend()));
}

bool AbModel::idContainByCurrent(const QString &id) const {
    return std::ranges::any_of(currentAbPeers(), [&](const PeerRef &p) { return p->id == id; });
}

QCoro::Task<std::optional<QString>> AbModel::addIdToCurrent(QString id, QString alias, QString password, QStringList tags,
                                                            QString note) {
    if (idContainByCurrent(id)) co_return id + QStringLiteral(" already exists in address book ") + currentName.value();
    const QPointer<AbModel> self(this);
    std::vector<Json> peers;
    peers.push_back(addedPeer(id, alias, password, tags, note));
    const QString target = currentName.value();
    const auto answer = co_await addPeersTo(std::move(peers), target);
    if (live(self)) syncAllFromRecent = true;
    co_return answer;
}

void AbModel::removeNonExistentTags(const BaseAb &b, Json &peer) const {
    const auto it = peer.find("tags");
    if (it == peer.end()) return;
    const Json given = *it;
    peer.erase("tags");
    if (!given.is_array()) return;
    Json kept = Json::array();
    for (const Json &t : given) {
        if (!t.is_string()) {
            qCDebug(lcAbModel) << "removeNonExistentTags: a tag is not a text";
            return;
        }
        if (b.tags.value().contains(QString::fromStdString(t.get<std::string>()))) kept.push_back(t);
    }
    peer["tags"] = std::move(kept);
}

QCoro::Task<std::optional<QString>> AbModel::addPeersTo(std::vector<Json> peers, QString name) {
    const auto target = book(name);
    if (!target) co_return QStringLiteral("no such addressbook: ") + name;
    const QPointer<AbModel> self(this);
    for (Json &peer : peers) removeNonExistentTags(*target, peer);
    const auto answer = co_await target->addPeers(std::move(peers));
    const AfterEdit steps{.book = name, .refreshTab = true, .saveCache = true};
    if (co_await afterEdit(self, target, steps)) syncAllFromRecent = true;
    co_return answer;
}

QCoro::Task<bool> AbModel::deletePeers(QStringList ids) {
    const QPointer<AbModel> self(this);
    const auto target = book(currentName.value());
    if (!target) co_return false;
    const bool deleted = co_await target->deletePeers(ids);
    const AfterEdit steps{.refreshPeers = true, .refreshTab = true, .saveCache = true};
    if (!co_await afterEdit(self, target, steps)) co_return deleted;
    if (legacyMode.value() && target->isPersonal()) scheduleReaddCheck(ids);
    callbackPeerUpdate();
    co_return deleted;
}

QCoro::Task<bool> AbModel::changeTagForPeers(QStringList ids, QStringList tags) {
    const QPointer<AbModel> self(this);
    const auto target = book(currentName.value());
    if (!target) co_return false;
    const bool changed = co_await target->changeTagForPeers(std::move(ids), std::move(tags));
    const AfterEdit steps{.refreshPeers = true, .saveCache = true};
    co_await afterEdit(self, target, steps);
    co_return changed;
}

QCoro::Task<bool> AbModel::addTags(QStringList tags) {
    tags.removeAll(kUntagged);
    const QPointer<AbModel> self(this);
    const auto target = book(currentName.value());
    if (!target) co_return false;
    const TagColors noColors;
    const bool added = co_await target->addTags(std::move(tags), noColors);
    const AfterEdit steps{.saveCache = true};
    co_await afterEdit(self, target, steps);
    co_return added;
}

QCoro::Task<bool> AbModel::changeAlias(QString id, QString alias) {
    const QPointer<AbModel> self(this);
    const auto target = book(currentName.value());
    if (!target) co_return false;
    const bool changed = co_await target->changeAlias(std::move(id), std::move(alias));
    const AfterEdit steps{.refreshPeers = true, .saveCache = true};
    co_await afterEdit(self, target, steps);
    co_return changed;
}

QCoro::Task<bool> AbModel::changeNote(QString id, QString note) {
    const QPointer<AbModel> self(this);
    const auto target = book(currentName.value());
    if (!target) co_return false;
    const bool changed = co_await target->changeNote(std::move(id), std::move(note));
    // Unlike the other edits no copy is written here: the next save takes the note along.
    const AfterEdit steps{.refreshPeers = true};
    co_await afterEdit(self, target, steps);
    co_return changed;
}

QCoro::Task<bool> AbModel::afterEdit(QPointer<AbModel> self, std::shared_ptr<BaseAb> target, AfterEdit steps) {
    if (!live(self)) co_return false;
    co_await self->pullNonLegacyAfterChange(steps.book);
    if (!live(self)) co_return false;
    if (steps.refreshPeers) target->peers.refresh();
    if (steps.refreshTab && (!steps.book || *steps.book == self->currentName.value())) {
        co_await self->refreshTab();
        if (!live(self)) co_return false;
    }
    if (steps.saveCache) self->saveCache();
    co_return true;
}

QCoro::Task<bool> AbModel::changeSharedPassword(QString abName, QString id, QString password) {
    const auto target = book(abName);
    if (!target) co_return false;
    const QPointer<AbModel> self(this);
    const bool changed = co_await target->changeSharedPassword(std::move(id), std::move(password));
    if (live(self)) co_await target->pullAb(true);
    co_return changed;
}

QCoro::Task<> AbModel::pullNonLegacyAfterChange(std::optional<QString> name) {
    std::shared_ptr<BaseAb> target;
    if (!name) {
        if (currentName.value() == kLegacyAbName) co_return;
        target = book(currentName.value());
    } else if (*name != kLegacyAbName) {
        target = book(*name);
    }
    if (target) co_await target->pullAb(true);
}

QStringList AbModel::idExistIn(const QString &id) const {
    QStringList names;
    for (const auto &[name, b] : addressBooks.value())
        if (std::ranges::any_of(b->peers.value(), [&](const PeerRef &p) { return p->id == id; })) names.append(name);
    return names;
}

namespace {
PeerRef firstWithId(const PeerRefs &peers, const QString &id) {
    const auto it = std::ranges::find_if(peers, [&](const PeerRef &p) { return p->id == id; });
    return it == peers.end() ? nullptr : *it;
}
}  // namespace

QStringList AbModel::getPeerTags(const QString &id) const {
    const PeerRef peer = firstWithId(currentAbPeers(), id);
    return peer ? peer->tags : QStringList();
}

QString AbModel::getPeerNote(const QString &id) const {
    const PeerRef peer = firstWithId(currentAbPeers(), id);
    return peer ? peer->note : QString();
}

std::optional<QString> AbModel::getdefaultSharedPassword() const {
    if (current().isPersonal()) return std::nullopt;
    const auto *ab = dynamic_cast<const Ab *>(&current());
    if (!ab || !ab->profile().info.is_object()) return std::nullopt;
    const auto it = ab->profile().info.find("password");
    if (it == ab->profile().info.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        qCDebug(lcAbModel) << "getdefaultSharedPassword: \"password\" is not a text";
        return std::nullopt;
    }
    const QString password = QString::fromStdString(it->get<std::string>());
    if (password.isEmpty()) return std::nullopt;
    return password;
}

bool AbModel::shouldSyncAb() const {
    return m_window.hub->ffiBind().mainGetLocalOption(kSyncAbOption).value_or(QString()) == QLatin1String("Y");
}

QCoro::Task<> AbModel::setFlagOption(QString key, bool on) {
    bridge::HarbinetImpl &core = m_window.hub->ffiBind();
    const QString off = core.isCustomClient().value_or(false) ? QStringLiteral("N") : QString();
    const auto written = co_await core.mainSetLocalOption(std::move(key), on ? QStringLiteral("Y") : off);
    if (!written) qCDebug(lcAbModel).noquote() << "set option: " + written.error().message;
}

QCoro::Task<> AbModel::setShouldAsync(bool on) {
    const QPointer<AbModel> self(this);
    co_await setFlagOption(kSyncAbOption, on);
    if (!live(self)) co_return;
    syncAllFromRecent = true;
    timerCounter = 0;  // the next tick syncs
}

void AbModel::startSyncTimer(UiTimers &timers) {
    m_timers = &timers;
    m_syncTimer = timers.make();
    m_syncTimer->start(kAbSyncTickMs, true, [this] { syncTick(); });
}

void AbModel::syncTick() {
    const int tick = timerCounter++;
    if (tick % kAbSyncEveryTicks != 0) return;
    AccountRequests *account = m_window.account.get();
    if (!account || account->userName().isEmpty() || !allInitialized) return;
    const BaseAb &book = current();
    if (!book.initialized || !book.canWrite()) return;
    syncFromRecent();
}

QCoro::Task<> AbModel::syncFromRecent() {
    if (syncFromRecentLock) co_return;
    const QPointer<AbModel> self(this);
    syncFromRecentLock = true;
    co_await syncFromRecentWithoutLock();
    if (self) syncFromRecentLock = false;
}

QCoro::Task<> AbModel::syncFromRecentWithoutLock() {
    if (!shouldSyncAb()) co_return;
    const QPointer<AbModel> self(this);
    PeerRefs recent = co_await getRecentPeers();
    if (!live(self) || recent.empty()) co_return;
    qCDebug(lcAbModel).noquote() << "sync from recent, len: " + QString::number(recent.size());
    const auto target = book(currentName.value());
    if (target && target->canWrite() && target->initialized) co_await target->syncFromRecent(std::move(recent));
}

QCoro::Task<PeerRefs> AbModel::getRecentPeers() {
    const QPointer<AbModel> self(this);
    bridge::HarbinetImpl &core = m_window.hub->ffiBind();
    const auto failed = [](const QString &error) {
        qCDebug(lcAbModel).noquote() << "getRecentPeers: " + error;
        return PeerRefs{};
    };
    Json filter = Json::array();
    if (syncAllFromRecent) {
        syncAllFromRecent = false;
    } else {
        const auto stored = co_await core.mainGetNewStoredPeers();
        if (!live(self)) co_return PeerRefs{};
        if (!stored) co_return failed(stored.error().message);
        if (stored->isEmpty()) co_return PeerRefs{};
        const Json ids = parseBoundedJsonOrDiscarded<Json>(stored->toStdString());
        if (ids.is_discarded() || !ids.is_array()) co_return failed(QStringLiteral("the new stored peers are no JSON list"));
        for (const Json &id : ids) filter.push_back(utf8(textOfValue(id)));
        if (filter.empty()) co_return PeerRefs{};
    }
    const auto text = co_await core.mainLoadRecentPeersForAb(QString::fromStdString(filter.dump()));
    if (!live(self)) co_return PeerRefs{};
    if (!text) co_return failed(text.error().message);
    if (text->isEmpty()) co_return PeerRefs{};
    const Json list = parseBoundedJsonOrDiscarded<Json>(text->toStdString());
    if (list.is_discarded() || !list.is_array()) co_return failed(QStringLiteral("the recent peers are no JSON list"));
    PeerRefs peers;
    for (const Json &item : list) {
        if (!item.is_object()) continue;
        auto peer = Peer::fromJson(item);
        if (peer) peers.push_back(std::make_shared<Peer>(std::move(*peer)));
    }
    co_return peers;
}

void AbModel::scheduleReaddCheck(QStringList ids) {
    if (!m_timers) return;  // only the main window's model syncs
    auto timer = m_timers->make();
    UiTimer *raw = timer.get();
    m_readdChecks.push_back(std::move(timer));
    raw->start(kAbReaddCheckMs, false, [this, raw, ids] {
        readdCheck(ids);
        // The timer goes after its own call has returned.
        QMetaObject::invokeMethod(this, [this, raw] { std::erase_if(m_readdChecks, [raw](const auto &t) { return t.get() == raw; }); },
                                  Qt::QueuedConnection);
    });
}

QCoro::Task<> AbModel::readdCheck(QStringList ids) {
    if (!shouldSyncAb()) co_return;
    const QPointer<AbModel> self(this);
    for (const QString &id : ids) {
        const auto exists = co_await m_window.hub->ffiBind().mainPeerExists(id);
        if (!live(self)) co_return;
        if (exists && *exists) {
            m_window.toast(m_window.translate(QStringLiteral("synced_peer_readded_tip")));
            syncAllFromRecent = true;
            co_return;
        }
    }
}
