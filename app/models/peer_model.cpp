/*
 * Turns peers to and from JSON, keeps the peer lists current from hub events, and merges several
 * sources into one list without repeated IDs. A load event replaces a list and carries the online
 * flags over by ID; an online event changes the flags alone. Both announce themselves through
 * changed(), which AllPeersLoader listens to for the recent and LAN lists in order to merge again.
 * Peers are held by shared pointers, so a flag set in one of those lists also shows on the same
 * peer object in the merged list.
 */
#include "app/models/peer_model.h"

#include "app/models/handled_at_once.h"
#include "app/models/native_model.h"
#include "app/utils/json_depth.h"

#include <QLoggingCategory>
#include <QSet>

#include <map>
#include <set>

namespace {

Q_LOGGING_CATEGORY(lcPeers, "app.peers")

using Json = nlohmann::ordered_json;

// Each list registers for this event under its own name, so one answer from the core can update
// them all.
const char *const kOnlineEvent = "callback_query_onlines";

QString fromStd(const std::string &s) { return QString::fromStdString(s); }
std::string toStd(const QString &s) { return s.toStdString(); }

// A missing or null member gives the empty text; any other non-text fails the read.
std::expected<QString, QString> textMember(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return QString();
    if (!it->is_string()) return std::unexpected(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
    return fromStd(it->get<std::string>());
}

// One peer with a malformed tag must not empty a whole list: text items stay, others go.
std::expected<QStringList, QString> tagsMember(const Json &object) {
    const auto it = object.find("tags");
    if (it == object.end() || it->is_null()) return QStringList();
    if (!it->is_array()) return std::unexpected(QStringLiteral("\"tags\" is not a list"));
    QStringList tags;
    for (const Json &item : *it) {
        // Items that are not text are skipped without an error, so ["a", 5, "b"] gives "a" and
        // "b".
        if (item.is_string()) tags << fromStd(item.get<std::string>());
    }
    return tags;
}

Json tagsJson(const QStringList &tags) {
    Json out = Json::array();
    for (const QString &tag : tags) out.push_back(toStd(tag));
    return out;
}

// Empty parts name no peer: an empty text must not reach a peer whose ID is empty.
QStringList idList(const QString &text) { return text.split(QLatin1Char(','), Qt::SkipEmptyParts); }

// A missing or null member reads as no IDs: a core that leaves one out must not stop the
// event's other handlers.
std::expected<QStringList, QString> idsMember(const Json &event, const char *key) {
    // Both lists must come as texts: an event without one fails to its dispatcher.
    const auto it = event.find(key);
    // Unlike textMember, a missing list is an error here, and a null one fails the text test
    // below. An empty text is accepted and means no IDs.
    if (it == event.end()) return std::unexpected(QStringLiteral("no \"%1\"").arg(QLatin1String(key)));
    if (!it->is_string()) return std::unexpected(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
    return idList(fromStd(it->get<std::string>()));
}

}  // namespace

// The first member of a wrong type fails the whole peer, with exceptions for single tags,
// "forceAlwaysRelay" and "note", where a wrong type is passed over. Missing texts become empty, so
// even an object without an "id" gives a peer.
std::expected<Peer, QString> Peer::fromJson(const Json &object) {
    if (!object.is_object()) return std::unexpected(QStringLiteral("a peer is not an object"));
    Peer p;
    const std::pair<const char *, QString *> texts[] = {
        {"id", &p.id},           {"hash", &p.hash},         {"password", &p.password},
        {"username", &p.username}, {"hostname", &p.hostname}, {"platform", &p.platform},
        {"alias", &p.alias},
    };
    for (const auto &[key, field] : texts) {
        auto value = textMember(object, key);
        if (!value) return std::unexpected(value.error());
        *field = std::move(*value);
    }
    auto tags = tagsMember(object);
    if (!tags) return std::unexpected(tags.error());
    p.tags = std::move(*tags);
    // Only the text "true" counts: the account server's peers send a JSON true that has
    // always read as false, and connections to them rely on that.
    const auto relay = object.find("forceAlwaysRelay");
    p.forceAlwaysRelay = relay != object.end() && relay->is_string() && relay->get<std::string>() == "true";
    const std::pair<const char *, QString *> laterTexts[] = {
        {"rdpPort", &p.rdpPort}, {"rdpUsername", &p.rdpUsername},
        {"loginName", &p.loginName}, {"device_group_name", &p.deviceGroupName},
    };
    for (const auto &[key, field] : laterTexts) {
        auto value = textMember(object, key);
        if (!value) return std::unexpected(value.error());
        *field = std::move(*value);
    }
    const auto note = object.find("note");
    // Another type leaves the note empty and does not fail the peer.
    if (note != object.end() && note->is_string()) p.note = fromStd(note->get<std::string>());
    const auto same = object.find("same_server");
    // Three states are kept apart: true, false, and unknown for a missing or null member.
    if (same != object.end() && !same->is_null()) {
        if (!same->is_boolean()) return std::unexpected(QStringLiteral("\"same_server\" is not a flag"));
        p.sameServer = same->get<bool>();
    }
    return p;
}

// Writes the member names that fromJson reads, so a peer survives the round trip. The online flag
// is not written.
Json Peer::toJson() const {
    Json out = Json::object();
    out["id"] = toStd(id);
    out["hash"] = toStd(hash);
    out["password"] = toStd(password);
    out["username"] = toStd(username);
    out["hostname"] = toStd(hostname);
    out["platform"] = toStd(platform);
    out["alias"] = toStd(alias);
    out["tags"] = tagsJson(tags);
    // Written as a text because fromJson takes nothing but the text "true" as set; a JSON true
    // would read back as false.
    out["forceAlwaysRelay"] = forceAlwaysRelay ? "true" : "false";
    out["rdpPort"] = toStd(rdpPort);
    out["rdpUsername"] = toStd(rdpUsername);
    out["loginName"] = toStd(loginName);
    out["device_group_name"] = toStd(deviceGroupName);
    out["note"] = toStd(note);
    // Null keeps "unknown" distinct from false when it is read back.
    out["same_server"] = sameServer ? Json(*sameServer) : Json(nullptr);
    return out;
}

// A shorter form without the password, the relay and RDP settings or the note; the hash goes in
// just when the caller asks for it.
Json Peer::toCustomJson(bool includingHash) const {
    Json out = Json::object();
    out["id"] = toStd(id);
    out["username"] = toStd(username);
    out["hostname"] = toStd(hostname);
    out["platform"] = toStd(platform);
    out["alias"] = toStd(alias);
    out["tags"] = tagsJson(tags);
    if (includingHash) out["hash"] = toStd(hash);
    return out;
}

// Leaves out hash, password, alias, tags and note, so none of these reaches a copy made from this
// form.
Json Peer::toGroupCacheJson() const {
    Json out = Json::object();
    out["id"] = toStd(id);
    out["username"] = toStd(username);
    out["hostname"] = toStd(hostname);
    out["platform"] = toStd(platform);
    out["login_name"] = toStd(loginName);
    out["device_group_name"] = toStd(deviceGroupName);
    return out;
}

// The copy is a separate object, so later flag changes on the original do not reach it.
Peer Peer::copy(const Peer &other) {
    Peer p = other;
    p.online = false;
    return p;
}

Peers::Peers(PlatformFFI &hub, InitialPeers initialPeers, QString loadEvent, QString name, QObject *parent)
    : QObject(parent), m_name(std::move(name)), m_loadEvent(std::move(loadEvent)), m_initialPeers(std::move(initialPeers)) {
    // A source that has nothing to give yet leaves the list empty until a load event.
    if (m_initialPeers) m_peers = m_initialPeers().value_or(PeerRefs{});
    // The hub outlives a bundle's lists: a handler of a list that is gone does nothing.
    const QPointer<Peers> self(this);
    // The hub keeps the first handler under a name and this call does not replace, so lists on one
    // hub need different names. An error returned here stops the event's later handlers.
    hub.registerEventHandler(QString::fromLatin1(kOnlineEvent), m_name, [self](Json event) {
        return handledAtOnce(self ? self->updateOnlineState(event) : HandlerResult());
    });
    hub.registerEventHandler(m_loadEvent, m_name, [self](Json event) {
        if (self) self->updatePeers(event);
        return handledAtOnce();
    });
}

// All or nothing: one peer that cannot be read empties the whole result, and the log names the
// reason. An empty text gives an empty list without a log line.
PeerRefs Peers::decodePeers(const QString &text) {
    if (text.isEmpty()) return {};
    const Json array = parseBoundedJsonOrDiscarded<Json>(text.toStdString());
    QString error;
    PeerRefs out;
    if (array.is_discarded()) {
        error = QStringLiteral("not valid JSON");
    } else if (!array.is_array()) {
        error = QStringLiteral("not a list");
    } else {
        for (const Json &item : array) {
            auto peer = Peer::fromJson(item);
            if (!peer) {
                error = peer.error();
                break;
            }
            out.push_back(std::make_shared<Peer>(std::move(*peer)));
        }
    }
    if (error.isEmpty()) return out;
    qCWarning(lcPeers).noquote() << "peers(): " + error;
    return {};
}

void Peers::updatePeers(const Json &event) {
    std::map<QString, bool> remembered;
    // Read before m_peers is replaced, since the new peers do not bring the flags along.
    for (const PeerRef &p : m_peers) remembered[p->id] = p->online;
    // When the list has a source of its own, the event is just a signal to read it again and its
    // "peers" text is ignored.
    if (m_initialPeers) {
        m_peers = m_initialPeers().value_or(PeerRefs{});
    } else {
        const auto text = event.find("peers");
        // An event without a "peers" text therefore empties the list.
        m_peers = decodePeers(text != event.end() && text->is_string() ? fromStd(text->get<std::string>()) : QString());
    }
    // Cleared first, so an event without "ids" does not leave those of an earlier load behind.
    m_ids.clear();
    const auto ids = event.find("ids");
    if (ids != event.end() && ids->is_string()) m_ids = idList(fromStd(ids->get<std::string>()));
    for (const PeerRef &p : m_peers) {
        const auto it = remembered.find(p->id);
        // A peer that was not in the list before starts offline, whatever flag its source gave it.
        p->online = it != remembered.end() && it->second;
    }
    m_event = UpdateEvent::load;
    emit changed();
}

std::expected<void, QString> Peers::updateOnlineState(const Json &event) {
    const auto onlines = idsMember(event, "onlines");
    // Both texts are checked before any flag changes, so a malformed event leaves the list as it
    // was.
    if (!onlines) return std::unexpected(onlines.error());
    const auto offlines = idsMember(event, "offlines");
    if (!offlines) return std::unexpected(offlines.error());
    int changes = 0;
    // One pass over the list per state, each peer's ID looked up: a book of many thousand
    // peers answered for all of them costs no more per peer than a small one.
    auto apply = [&](const QStringList &ids, bool online) {
        if (ids.isEmpty()) return;
        const QSet<QString> named(ids.begin(), ids.end());
        for (const PeerRef &p : m_peers) {
            // A peer already in the wanted state is not counted. With A offline and B online,
            // "onlines" A and "offlines" B make two changes, and the same event again makes none.
            if (p->online == online || !named.contains(p->id)) continue;
            p->online = online;
            ++changes;
        }
    };
    apply(*onlines, true);
    // Applied second, so an ID named in both texts ends offline.
    apply(*offlines, false);
    // One signal for the whole event, and none when no flag was changed, which spares the views a
    // rebuild after a repeated answer.
    if (changes > 0) {
        m_event = UpdateEvent::online;
        emit changed();
    }
    return {};
}

void AllPeersLoader::init(std::function<void(std::function<void()>)> rebuild) {
    m_rebuild = std::move(rebuild);
    for (const QPointer<Peers> &list : {m_sources.recent, m_sources.lan}) {
        // The list is the context object, so Qt drops the connection when the list goes. It does
        // not watch this loader, whose pointer the lambda holds; clear() is what disconnects for
        // the loader's sake.
        if (list) m_connections.push_back(QObject::connect(list, &Peers::changed, list, [this] { mergeAllPeers(); }));
    }
    if (m_sources.setPeerUpdateListener) m_sources.setPeerUpdateListener([this] { mergeAllPeers(); });
}

// Undoes init's subscriptions. The merged peers and the loaded flag stay as they are.
void AllPeersLoader::clear() {
    for (const auto &c : m_connections) QObject::disconnect(c);
    m_connections.clear();
    if (m_sources.setPeerUpdateListener) m_sources.setPeerUpdateListener(nullptr);
}

void AllPeersLoader::getAllPeers() {
    // A second call returns at once, both while a load is out and after one has settled.
    if (m_loaded || m_loading) return;
    m_loading = true;
    // Just an empty list is asked to load. What arrives later comes in through changed() and a new
    // merge.
    if (m_sources.recent && m_sources.recent->peers().empty() && m_sources.loadRecentPeers) m_sources.loadRecentPeers();
    if (m_sources.lan && m_sources.lan->peers().empty() && m_sources.loadLanPeers) m_sources.loadLanPeers();
    mergeAllPeers();
}

void AllPeersLoader::mergeAllPeers() {
    // Full forms by ID in first-seen order; read back, so each such peer starts offline.
    std::vector<std::pair<QString, Json>> ordered;
    std::set<QString> known;
    // The first source to name an ID wins: a peer in both the address book and the group list
    // keeps the address book's form.
    auto gather = [&](const PeerRefs &peers) {
        for (const PeerRef &p : peers) {
            if (known.insert(p->id).second) ordered.emplace_back(p->id, Peer::copy(*p).toJson());
        }
    };
    if (m_sources.addressBookPeers) gather(m_sources.addressBookPeers());
    if (m_sources.groupPeers) gather(m_sources.groupPeers());
    PeerRefs merged;
    for (const auto &[id, form] : ordered) {
        if (auto peer = Peer::fromJson(form)) merged.push_back(std::make_shared<Peer>(std::move(*peer)));
    }
    // LAN comes before recent, so a peer in both is shown as the LAN list's object. An ID gathered
    // above is skipped here, and its flag in these lists is not taken over.
    for (const QPointer<Peers> &list : {m_sources.lan, m_sources.recent}) {
        if (!list) continue;
        for (const PeerRef &p : list->peers()) {
            if (known.insert(p->id).second) merged.push_back(p);  // the list's own peer, online flag and all
        }
    }
    // The recent list's last load event may name IDs without full peers. Each ID still unknown
    // gets a peer with nothing but the ID, so that it can be found too.
    if (m_sources.recent) {
        for (const QString &id : m_sources.recent->ids()) {
            if (!known.insert(id).second) continue;
            auto bare = std::make_shared<Peer>();
            bare->id = id;
            merged.push_back(std::move(bare));
        }
    }
    // Replaced before the rebuild, so that whatever the rebuild reads is the new list.
    m_peers = std::move(merged);
    auto settle = [this] {
        m_loading = false;
        m_loaded = true;
    };
    if (m_rebuild) {
        // The callback has to run `settle` itself. Until it does, m_loading stays true and
        // getAllPeers returns without doing anything.
        m_rebuild(settle);
    } else {
        settle();
    }
}
