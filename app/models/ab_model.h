// AbModel: the logged-in account's address books and the one the user looks at. It asks
// the account server whether it keeps a personal book plus shared ones or one legacy
// book, keeps the list of books, pulls the current one, tells the address-book peer list
// to reload, and keeps a copy in the core for the next start (readable only under the
// same access token). Every session bundle holds one; the main window's global one is
// the one the login pulls and the home page shows. UI thread only.
#pragma once

#include "app/models/named_listeners.h"

#include "app/models/ab_books.h"

#include <QObject>

#include <map>
#include <utility>
#include <vector>

enum class ForcePullAb { listAndCurrent, current };

// The books in insertion order, under the name each was added with.
using AddressBooks = std::vector<std::pair<QString, std::shared_ptr<BaseAb>>>;

class AbModel : public QObject {
    Q_OBJECT
public:
    explicit AbModel(AbWindow window, QObject *parent = nullptr);
    ~AbModel() override;

    Reactive<AddressBooks> addressBooks;
    ReactiveText currentName;
    ReactiveBool legacyMode{false};
    ReactiveBool sortTags{false};
    ReactiveBool filterByIntersection{false};
    std::optional<QString> personalAbGuid;
    bool cacheLoadOnceFlag = false;
    bool allInitialized = false;
    bool pullBusy = false;

    // The book named by currentName, else the placeholder.
    BaseAb &current() const;
    std::shared_ptr<BaseAb> book(const QString &name) const;
    const PeerRefs &currentAbPeers() const { return current().peers.value(); }
    const QStringList &currentAbTags() const { return current().tags.value(); }
    bool currentAbLoading() const { return current().abLoading.value(); }
    QString currentAbPullError() const { return current().pullError.value(); }
    QString currentAbPushError() const { return current().pushError.value(); }
    bool currentAbEmpty() const { return currentAbPeers().empty() && currentAbTags().isEmpty(); }
    QStringList addressBookNames() const;
    QStringList addressBooksCanWrite() const;
    QString translatedName(const QString &name) const;
    // A copy of every peer of every book, book after book (duplicates kept).
    PeerRefs allPeers() const;

    // One pull at a time: a call while one runs returns at once. Failures are logged
    // and shown by the books' pullError; none reaches the caller.
    QCoro::Task<> pullAb(std::optional<ForcePullAb> force = std::nullopt, bool quiet = false);
    QCoro::Task<> setCurrentName(QString name);
    void trySetCurrentToLast();
    // Logout: forgets the books and clears the core's copy.
    QCoro::Task<> reset();
    // Once per window life, before the login is refreshed.
    QCoro::Task<> loadCache();
    // Hands the copy to the core without waiting; a failure is logged.
    void saveCache();
    // Stores the hash in the personal (or legacy) book, re-pulls it and saves the copy.
    virtual QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash);

    // Called after each change of the peers; a listener of the same name is replaced.
    void addPeerUpdateListener(const QString &name, std::function<void()> listener);
    void removePeerUpdateListener(const QString &name);
    // The address-book tab's list, over the current book's peers.
    Peers &peersModel() const { return *m_peersModel; }

    bool windowAlive() const { return m_window.alive(); }

signals:
    // After each change of the peers, also when the book list changed.
    void peersUpdated();

private:
    QCoro::Task<> pullAbSteps(std::optional<ForcePullAb> force, bool quiet);
    QCoro::Task<bool> getPersonalAbGuid();
    QCoro::Task<bool> getSharedAbProfiles(std::vector<AbProfile> &profiles);
    QCoro::Task<> refreshTab();
    void callbackPeerUpdate();
    void resetLocally();
    nlohmann::ordered_json serializeCache() const;
    void deserializeCache(const nlohmann::ordered_json &cache);
    void putBook(const QString &name, std::shared_ptr<BaseAb> book);
    QString accessTokenDigest() const;

    AbWindow m_window;
    std::shared_ptr<DummyAb> m_dummyAb;
    NamedListeners m_listeners;
    std::unique_ptr<Peers> m_peersModel;
};
