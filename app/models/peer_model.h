// The peer record every list of remote devices holds, its JSON forms, and the observable
// peer lists that the window's event hub reloads by name and keeps online-current, with
// the merged list of every known peer. UI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

class PlatformFFI;

// The list a peer card belongs to; its position is the number.
enum class PeerTabIndex { recent = 0, fav = 1, lan = 2, ab = 3, group = 4 };

struct Peer {
    QString id;
    QString hash;      // the remembered password hash: written to JSON, never to a log line
    QString password;  // a book's shared password: the same care
    QString username;
    QString hostname;
    QString platform;
    QString alias;
    QStringList tags;
    bool forceAlwaysRelay = false;
    QString rdpPort;
    QString rdpUsername;
    bool online = false;  // never written; false whenever a peer is built
    QString loginName;
    QString deviceGroupName;
    QString note;
    std::optional<bool> sameServer;  // absent when the server did not send it

    bool operator==(const Peer &) const = default;

    // Fails, naming the key (never its value), when a present value has the wrong type.
    static std::expected<Peer, QString> fromJson(const nlohmann::ordered_json &object);
    // The full form: 15 members in a fixed order, "forceAlwaysRelay" as the text "true"/"false".
    nlohmann::ordered_json toJson() const;
    // Address-book storage: id, username, hostname, platform, alias, tags, then "hash" when asked.
    nlohmann::ordered_json toCustomJson(bool includingHash) const;
    // The accessible-devices cache.
    nlohmann::ordered_json toGroupCacheJson() const;
    // Every field of the other, offline.
    static Peer copy(const Peer &other);
    // The key the views sort by ID with: the alias when there is one.
    QString getId() const { return alias.isEmpty() ? id : alias; }
};

// Lists share their peers with the models that own them, so an online flag set by a list
// is the owner's flag too.
using PeerRef = std::shared_ptr<Peer>;
using PeerRefs = std::vector<PeerRef>;

enum class UpdateEvent { load, online };

// One observable peer list, reloaded by its load event and kept online-current by
// "callback_query_onlines", both taken at the hub under the list's name.
class Peers : public QObject {
    Q_OBJECT
public:
    using InitialPeers = std::function<std::optional<PeerRefs>()>;

    // Registers both handlers at once; the hub keeps an earlier list of the same name.
    Peers(PlatformFFI &hub, InitialPeers initialPeers, QString loadEvent, QString name, QObject *parent = nullptr);

    const QString &name() const { return m_name; }
    const QString &loadEvent() const { return m_loadEvent; }
    const PeerRefs &peers() const { return m_peers; }
    const QStringList &ids() const { return m_ids; }
    UpdateEvent updateEvent() const { return m_event; }

    // The handlers' work, for the hub.
    void updatePeers(const nlohmann::ordered_json &event);
    std::expected<void, QString> updateOnlineState(const nlohmann::ordered_json &event);

    // An empty text gives an empty list; an undecodable one too, logged "peers(): " with
    // the reason (never the text: it holds password hashes).
    static PeerRefs decodePeers(const QString &text);

signals:
    void changed();

private:
    QString m_name;
    QString m_loadEvent;
    InitialPeers m_initialPeers;
    PeerRefs m_peers;
    QStringList m_ids;
    UpdateEvent m_event = UpdateEvent::load;
};

// Every known peer once, for the connection page's suggestions. An earlier source wins a
// repeated ID: address books, accessible devices, discovered, recent, bare recent IDs.
class AllPeersLoader {
public:
    struct Sources {
        std::function<PeerRefs()> addressBookPeers;  // empty: no books yet
        std::function<PeerRefs()> groupPeers;        // empty: no group model yet
        QPointer<Peers> lan;
        QPointer<Peers> recent;
        std::function<void()> loadRecentPeers;  // asks the core to send the list
        std::function<void()> loadLanPeers;
        // Registers the merge as the address-book and group models' peer-update listener
        // under kListenerName; called with none, removes it. Empty: no such models.
        std::function<void(std::function<void()>)> setPeerUpdateListener;
    };
    explicit AllPeersLoader(Sources sources) : m_sources(std::move(sources)) {}
    ~AllPeersLoader() { clear(); }
    AllPeersLoader(const AllPeersLoader &) = delete;
    AllPeersLoader &operator=(const AllPeersLoader &) = delete;

    static constexpr const char *kListenerName = "AllPeersLoader";

    // The view's rebuild: runs the change, then rebuilds.
    void init(std::function<void(std::function<void()>)> rebuild);
    void getAllPeers();
    void clear();
    // Also the address-book and group models' peer-update listener.
    void mergeAllPeers();

    const PeerRefs &peers() const { return m_peers; }
    bool isPeersLoading() const { return m_loading; }
    bool isPeersLoaded() const { return m_loaded; }

private:
    Sources m_sources;
    std::function<void(std::function<void()>)> m_rebuild;
    std::vector<QMetaObject::Connection> m_connections;
    PeerRefs m_peers;
    bool m_loading = false;
    bool m_loaded = false;
};
