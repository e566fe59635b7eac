// AbModel: the logged-in account's address books and the one the user looks at. It asks
// the account server whether it keeps a personal book plus shared ones or one legacy
// book, keeps the list of books, pulls the current one, tells the address-book peer list
// to reload, and keeps a copy in the core for the next start (readable only under the
// same access token). Every session bundle holds one; the main window's global one is
// the one the login pulls and the home page shows. UI thread only.
#pragma once

#include "app/models/named_listeners.h"

#include "app/models/ab_books.h"
#include "app/utils/ui_timer.h"

#include <QObject>
#include <QPointer>

#include <map>
#include <utility>
#include <vector>

enum class ForcePullAb { listAndCurrent, current };

// The pseudo-tag of peers without tags; never stored as a tag.
inline const QString kUntagged = QStringLiteral("Untagged");
inline constexpr quint32 kUntaggedColor = 0xFF0071FF;
// The sync tick and how many ticks make one sync (the first tick, then every 3 s).
inline constexpr int kAbSyncTickMs = 500;
inline constexpr int kAbSyncEveryTicks = 6;
// After a delete, when a re-added peer is looked for.
inline constexpr int kAbReaddCheckMs = 2000;

// The three address-book settings (local options, on when "Y").
inline const QString kSyncAbOption = QStringLiteral("sync-ab-with-recent-sessions");
inline const QString kSortAbTagsOption = QStringLiteral("sync-ab-tags");
inline const QString kFilterAbByIntersectionOption = QStringLiteral("filter-ab-by-intersection");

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
    // Stores the hash in "My address book" (then re-pulled), else in the legacy book (not
    // re-pulled); false without either. The copy is saved in every case.
    virtual QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash);

    // The edits of the views. Whatever the book answered, each ends with its steps of
    // afterEdit: a quiet re-pull of a non-legacy book, then refreshes and a saved copy.
    quint32 getCurrentAbTagColor(const QString &tag) const;
    bool idContainByCurrent(const QString &id) const;
    // The error text, none on success.
    QCoro::Task<std::optional<QString>> addIdToCurrent(QString id, QString alias, QString password, QStringList tags,
                                                       QString note);
    QCoro::Task<std::optional<QString>> addPeersTo(std::vector<nlohmann::ordered_json> peers, QString name);
    QCoro::Task<bool> deletePeers(QStringList ids);
    QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags);
    QCoro::Task<bool> addTags(QStringList tags);
    QCoro::Task<bool> changeAlias(QString id, QString alias);
    QCoro::Task<bool> changeNote(QString id, QString note);
    // In the book of that name, which is then re-pulled; false when there is none.
    QCoro::Task<bool> changeSharedPassword(QString abName, QString id, QString password);
    // Without a name the current book; the legacy book and unknown names are not pulled.
    QCoro::Task<> pullNonLegacyAfterChange(std::optional<QString> name = std::nullopt);
    // Every book holding a peer with the ID, in the model's order.
    QStringList idExistIn(const QString &id) const;
    QStringList getPeerTags(const QString &id) const;
    QString getPeerNote(const QString &id) const;
    // The current shared book's default shared password ("password" of its profile's info).
    std::optional<QString> getdefaultSharedPassword() const;

    // Syncing the current book with the recent sessions' peers.
    bool shouldSyncAb() const;
    QCoro::Task<> setShouldAsync(bool on);
    // The main window's model only: every 500 ms one tick, every sixth of them a sync.
    void startSyncTimer(UiTimers &timers);
    bool syncAllFromRecent = true;
    int timerCounter = 0;
    bool syncFromRecentLock = false;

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
    void syncTick();
    QCoro::Task<> syncFromRecent();
    QCoro::Task<> syncFromRecentWithoutLock();
    QCoro::Task<PeerRefs> getRecentPeers();
    void scheduleReaddCheck(QStringList ids);
    QCoro::Task<> readdCheck(QStringList ids);
    // Writes a flag option the settings' way: "Y", else "N" in a custom client, else "".
    QCoro::Task<> setFlagOption(QString key, bool on);
    void removeNonExistentTags(const BaseAb &book, nlohmann::ordered_json &peer) const;
    // The account a pull is for; it stops at the first wait after which that account is
    // no longer the one logged in, or after a reset.
    struct PullFor {
        AccountIdentity identity;
        int generation = 0;
    };
    PullFor pullForNow() const;
    bool stillFor(const PullFor &pull) const;
    QCoro::Task<> pullAbSteps(std::optional<ForcePullAb> force, bool quiet, PullFor pull);
    // What an edit does once its book has answered, after the quiet re-pull of a
    // non-legacy book, in this order.
    struct AfterEdit {
        std::optional<QString> book{};  // the edited book's name; none: the current book
        bool refreshPeers = false;    // tell the edited book's peer list
        bool refreshTab = false;      // when the edited book is the current one
        bool saveCache = false;
    };
    // False when the model or its window went during a wait: nothing more was touched.
    // Static, since the model may be gone by the time the book answers.
    static QCoro::Task<bool> afterEdit(QPointer<AbModel> self, std::shared_ptr<BaseAb> target, AfterEdit steps);
    QCoro::Task<bool> getPersonalAbGuid(PullFor pull);
    QCoro::Task<bool> getSharedAbProfiles(std::vector<AbProfile> &profiles, PullFor pull);
    // The books become those of the profiles, in their order after the books kept.
    void applyProfiles(const std::vector<AbProfile> &profiles);
    QCoro::Task<> refreshTab();
    void callbackPeerUpdate();
    void resetLocally();
    nlohmann::ordered_json serializeCache() const;
    void deserializeCache(const nlohmann::ordered_json &cache);
    void putBook(const QString &name, std::shared_ptr<BaseAb> book);
    QString accessTokenDigest() const;

    AbWindow m_window;
    int m_accountGeneration = 0;  // moves on at each reset
    std::shared_ptr<DummyAb> m_dummyAb;
    NamedListeners m_listeners;
    std::unique_ptr<Peers> m_peersModel;
    UiTimers *m_timers = nullptr;
    std::unique_ptr<UiTimer> m_syncTimer;
    std::vector<std::unique_ptr<UiTimer>> m_readdChecks;
};
