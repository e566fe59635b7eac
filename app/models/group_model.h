// GroupModel: what the logged-in account may reach on the account server (device groups,
// users and devices, the accessible devices), pulled page by page, with the devices'
// online flags kept across pulls, one failure text for the view, recovery from an
// expired login, and a copy in the core for the next start. Every session bundle holds
// one; the main window's global one is pulled and shown. UI thread only.
#pragma once

#include "app/models/named_listeners.h"

#include "app/models/ab_books.h"

#include <QObject>

class GroupModel : public QObject {
    Q_OBJECT
public:
    explicit GroupModel(AbWindow window, QObject *parent = nullptr);
    ~GroupModel() override;

    ReactiveBool groupLoading{false};
    ReactiveText groupLoadError;
    Reactive<QStringList> deviceGroups;  // by name, sorted
    Reactive<std::vector<AccessibleUser>> users;  // the logged-in user first
    Reactive<PeerRefs> peers;
    ReactiveBool isSelectedDeviceGroup{false};
    ReactiveText selectedAccessibleItemName;
    ReactiveText searchAccessibleItemNameText;
    bool initialized = false;
    bool cacheLoadOnceFlag = false;
    int lastStatusCode = 200;

    // One pull at a time (a second call returns at once); force false after a pull does nothing.
    QCoro::Task<> pull(bool force = true);
    // Logout: empties the lists, frees the model for the next login's pull and clears the
    // core's copy. A pull still out is the old account's: it keeps nothing it fetched.
    QCoro::Task<> reset();
    // Once per window life, before the login is refreshed.
    QCoro::Task<> loadCache();

    void addPeerUpdateListener(const QString &name, std::function<void()> listener);
    void removePeerUpdateListener(const QString &name);
    // The accessible-devices tab's list, over `peers`.
    Peers &peersModel() const { return *m_peersModel; }

    bool windowAlive() const { return m_window.alive(); }

signals:
    void peersUpdated();

private:
    enum class List { deviceGroups, users, peers };
    // The account a pull is for: it stops at the first wait after which another account
    // is logged in, or none, or after a reset.
    struct PullFor {
        AccountIdentity identity;
        int generation = 0;
    };
    PullFor pullForNow() const;
    bool stillFor(const PullFor &pull) const;
    // Every page of one list into `into` (an entry with the key of an earlier one replaces it).
    QCoro::Task<bool> getList(List list, std::vector<nlohmann::ordered_json> &into, PullFor pull);
    QCoro::Task<bool> pullSteps(PullFor pull);
    void callbackPeerUpdate();
    void tryHandlePullError();
    void saveCache();

    AbWindow m_window;
    int m_accountGeneration = 0;  // moves on at each reset
    NamedListeners m_listeners;
    std::unique_ptr<Peers> m_peersModel;
};
