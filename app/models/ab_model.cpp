#include "app/models/ab_model.h"

#include "app/models/native_model.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(lcAbModel, "app.ab")

using Json = nlohmann::ordered_json;

constexpr int kStatusOk = 200;
constexpr int kStatusNotFound = 404;
constexpr int kPageSize = 100;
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

QCoro::Task<> AbModel::pullAb(std::optional<ForcePullAb> force, bool quiet) {
    if (pullBusy) co_return;
    const QPointer<AbModel> self(this);
    pullBusy = true;
    co_await pullAbSteps(force, quiet);
    if (!live(self)) co_return;
    co_await refreshTab();
    if (live(self)) pullBusy = false;
}

QCoro::Task<> AbModel::pullAbSteps(std::optional<ForcePullAb> force, bool quiet) {
    const QPointer<AbModel> self(this);
    AccountRequests *account = m_window.account.get();
    if (!account || m_window.hub->ffiBind().isDisableAb().value_or(false) || account->userName().isEmpty() ||
        !account->networkError().isEmpty())
        co_return;
    if (!force && allInitialized && current().initialized) co_return;
    qCDebug(lcAbModel).noquote() << "pullAb, force: " + forceName(force) + ", quiet: " + (quiet ? "true" : "false");
    if (!allInitialized || force == ForcePullAb::listAndCurrent) {
        personalAbGuid.reset();
        co_await getPersonalAbGuid();
        if (!live(self)) co_return;
        legacyMode.setValue(!personalAbGuid.has_value());
        if (legacyMode.value()) {
            addressBooks.update([](AddressBooks &books) { std::erase_if(books, [](const auto &e) { return e.first != kLegacyAbName; }); });
            if (!book(kLegacyAbName)) putBook(kLegacyAbName, std::make_shared<LegacyAb>(m_window));
        } else {
            qCDebug(lcAbModel) << "pull ab list";
            std::vector<AbProfile> profiles{AbProfile{*personalAbGuid, kPersonalAbName, account->userName(), {}, ShareRule::read}};
            co_await getSharedAbProfiles(profiles);
            if (!live(self)) co_return;
            addressBooks.update([&](AddressBooks &books) {
                std::erase_if(books, [&](const auto &e) {
                    return std::ranges::none_of(profiles, [&](const AbProfile &p) { return p.name == e.first; });
                });
            });
            for (const AbProfile &profile : profiles) {
                if (auto existing = std::dynamic_pointer_cast<Ab>(book(profile.name))) existing->setSharedProfile(profile);
                else putBook(profile.name, std::make_shared<Ab>(m_window, profile, profile.guid == *personalAbGuid));
            }
        }
        if (!allInitialized) {
            allInitialized = true;
            trySetCurrentToLast();
        }
        if (!book(currentName.value())) {
            QCoro::Task<> selecting = setCurrentName(legacyMode.value() ? kLegacyAbName : kPersonalAbName);
            Q_UNUSED(selecting);  // started, not awaited: its own pull is the one that runs
        }
        co_await current().pullAb(true);
        if (!live(self)) co_return;
        const auto personal = book(kPersonalAbName);
        if (!current().isPersonal() && personal && !personal->initialized) co_await personal->pullAb(true);
        if (!live(self)) co_return;
    } else if (!current().initialized || force == ForcePullAb::current) {
        co_await current().pullAb(true);
        if (!live(self)) co_return;
    }
    callbackPeerUpdate();
    if (allInitialized && current().initialized) saveCache();
}

QCoro::Task<bool> AbModel::getPersonalAbGuid() {
    const QPointer<AbModel> self(this);
    bridge::HarbinetImpl &core = m_window.hub->ffiBind();
    const QString base = (co_await core.mainGetApiServer()).value_or(QString());
    if (!live(self)) co_return false;
    QMap<QString, QString> headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + core.mainGetLocalOption(kAccessToken).value_or(QString())},
                                   {QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
    setEmptyBody(headers);
    const auto reply = co_await m_window.account->send(AccountVerb::post, base + QStringLiteral("/api/ab/personal"), headers, std::nullopt);
    if (!live(self)) co_return false;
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

QCoro::Task<bool> AbModel::getSharedAbProfiles(std::vector<AbProfile> &profiles) {
    const QPointer<AbModel> self(this);
    bridge::HarbinetImpl &core = m_window.hub->ffiBind();
    const QUrl url((co_await core.mainGetApiServer()).value_or(QString()) + QStringLiteral("/api/ab/shared/profiles"));
    if (!live(self)) co_return false;
    const auto fail = [](const QString &error) {
        qCDebug(lcAbModel).noquote() << "_getSharedAbProfiles err: " + error;
        return false;
    };
    int current = 0;
    qint64 total = 0;
    do {
        ++current;
        QUrl page = url;
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("current"), QString::number(current));
        query.addQueryItem(QStringLiteral("pageSize"), QString::number(kPageSize));
        page.setQuery(query);
        QMap<QString, QString> headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + core.mainGetLocalOption(kAccessToken).value_or(QString())},
                                       {QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
        setEmptyBody(headers);
        const auto reply = co_await m_window.account->send(AccountVerb::post, page.toString(), headers, std::nullopt);
        if (!live(self)) co_return false;
        if (!reply) co_return fail(reply.error());
        const auto object = jsonDecodeRespMap(reply->body, reply->status);
        if (!object) co_return fail(object.error());
        if (const auto error = object->find("error"); error != object->end()) co_return fail(textOfValue(*error));
        if (reply->status != kStatusOk) co_return fail(QStringLiteral("HTTP ") + QString::number(reply->status));
        if (const auto t = object->find("total"); t != object->end() && total == 0) {
            if (!t->is_number_integer()) co_return fail(QStringLiteral("\"total\" is not an integer"));
            total = t->get<qint64>();
        }
        if (const auto data = object->find("data"); data != object->end() && data->is_array()) {
            for (const Json &item : *data) {
                if (!item.is_object()) co_return fail(QStringLiteral("a profile is not an object"));
                auto profile = AbProfile::fromJson(item);
                if (!profile) co_return fail(profile.error());
                const auto same = std::ranges::find(profiles, profile->name, &AbProfile::name);
                if (same != profiles.end()) *same = std::move(*profile);
                else profiles.push_back(std::move(*profile));
            }
        }
    } while (static_cast<qint64>(current) * kPageSize < total);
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
    addressBooks.setValue({});
    currentName.setValue(QString());
    const auto cleared = co_await m_window.hub->ffiBind().mainClearAb();
    if (!cleared) qCDebug(lcAbModel).noquote() << "clear ab cache: " + cleared.error().message;
    if (live(self)) allInitialized = false;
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
        Json colors = Json::object();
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
    const Json cache = Json::parse(text->toStdString(), nullptr, false);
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
            const Json map = Json::parse(colors->get<std::string>(), nullptr, false);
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
    const auto personal = book(legacyMode.value() ? kLegacyAbName : kPersonalAbName);
    if (!personal) co_return false;
    const bool changed = co_await personal->changePersonalHashPassword(std::move(id), std::move(hash));
    if (!live(self)) co_return changed;
    if (changed && !legacyMode.value()) co_await personal->pullAb(true);
    if (live(self) && changed) saveCache();
    co_return changed;
}
