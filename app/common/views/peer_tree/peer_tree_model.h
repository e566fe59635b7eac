// The state of the main window's peer tree view: the account's recent sessions and
// registered devices loaded from the account server (for the account of the request
// scope only), the online states the core reports, the selection, and the memo of the
// selected device, saved 700 ms after the last change. The view owns it and rebuilds
// on `changed`; the favourites and the address book come from their own models. UI thread.
#pragma once

#include "app/account/account_request_guards.h"
#include "app/models/device_register_service.h"
#include "app/models/peer_model.h"
#include "app/utils/ui_timer.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AbModel;
class FavoriteLoader;
class PageStorage;
class PlatformFFI;
class UserModel;

enum class TreeViewPeerType { favorite, mydevices, addressbook, recentApi };

inline constexpr int kMemoSaveDelayMs = 700;
inline constexpr int kTreeOnlineQueryMs = 10'000;
inline constexpr int kFirstOnlineQueryMs = 500;
inline constexpr int kLoginDialogDelayMs = 500;
inline const QString kTreeViewHandler = QStringLiteral("peer_tree_view");
inline const QString kPasswordChangedToast = QStringLiteral("비밀번호가 변경되어 다시 로그인해주세요");
inline const QString kMemoSaveFailedToast = QStringLiteral("메모를 저장하지 못했습니다");

// The alias, else the host name, else the ID.
QString peerDisplayName(const Peer &peer);
PeerTabIndex tabIndexOf(TreeViewPeerType type);

// What the tree view uses of its window.
struct PeerTreeWindow {
    PlatformFFI *hub = nullptr;
    UiTimers *timers = nullptr;
    QPointer<UserModel> user;
    DeviceRegisterService *devices = nullptr;
    RecentSessionService *recentSessions = nullptr;
    FavoriteLoader *favorites = nullptr;
    AbModel *ab = nullptr;
    std::function<Peers *()> favoritePeers = [] { return nullptr; };
    std::function<Peers *()> recentPeers = [] { return nullptr; };
    std::function<QString()> ownId = [] { return QString(); };
    std::function<void(const QString &)> toast = [](const QString &) {};
    std::function<QString(const QString &)> translate = [](const QString &t) { return t; };
    std::function<void(const QString &)> copyToClipboard = [](const QString &) {};
    std::function<void()> loginDialog = [] {};
    std::function<QCoro::Task<>(QString id)> connect;
    // The slot the my-devices card's removal calls; set while the view exists.
    std::function<void()> *reloadMyDevicesHook = nullptr;
    // The window's storage, where the list keeps its scroll offset; none keeps nothing.
    PageStorage *pageStorage = nullptr;
};

class PeerTreeModel : public QObject {
    Q_OBJECT
public:
    explicit PeerTreeModel(PeerTreeWindow window, QObject *parent = nullptr);
    // Disposal: a pending memo is saved at once.
    ~PeerTreeModel() override;

    // The view's start: loads, listeners, the online handler and its timer.
    void start();
    bool loggedIn() const;
    // After each build of the view, once the frame is done.
    void afterBuild();

    // Loaders of the account's devices and recent sessions.
    QCoro::Task<> loadMyDevices(bool force = false);
    QCoro::Task<> loadRecentSessions(bool force = false);
    bool acceptsAccountRequest(int generation) const;

    void queryAllOnlineStatus();
    // The view tells whether it is on screen: its periodic query waits while it is not.
    void setShown(bool shown) { m_shown = shown; }
    void updateOnlineState(const nlohmann::ordered_json &event);

    // The first peer with the ID: my devices, favourites, recent peers, the address book.
    std::optional<Peer> findPeerById(const QString &id) const;
    bool matchesSearch(const QString &name, const QString &id) const;
    std::vector<Peer> visiblePeers(const std::vector<Peer> &peers) const;
    static void sortPeersByDisplayName(std::vector<Peer> &peers);
    bool isOwnDevice(const QString &id) const;

    // Selection and memo.
    void selectPeer(const Peer &peer, TreeViewPeerType category);
    void selectSession(const RecentSession &session);
    Peer peerOfSession(const RecentSession &session, bool online) const;
    void clearPeerSelection();
    void onMemoLocalChanged(const QString &text);
    void flushPendingMemoSave();
    QString memoText() const { return m_memoText; }
    bool hasMemoEditor() const { return m_memoPeerId.has_value(); }
    const std::optional<QString> &memoPeerId() const { return m_memoPeerId; }
    void setSearchText(const QString &text);
    void toggleCategory(const QString &key);
    bool expanded(const QString &key) const { return m_expanded.value(key, true); }
    // Stores a non-empty alias as the peer's local alias, then connects.
    QCoro::Task<> connectTo(QString id, QString alias);

    const std::vector<Peer> &myDevices() const { return m_myDevices; }
    bool myDevicesLoading() const { return m_myDevicesLoading; }
    bool myDevicesLoaded() const { return m_myDevicesLoaded; }
    const QString &myDevicesError() const { return m_myDevicesError; }
    const std::vector<RecentSession> &recentSessions() const { return m_recentSessions; }
    bool recentSessionsLoading() const { return m_recentSessionsLoading; }
    bool recentSessionsLoaded() const { return m_recentSessionsLoaded; }
    const QString &recentSessionsError() const { return m_recentSessionsError; }
    const QMap<QString, bool> &onlineStates() const { return m_onlineStates; }
    const QMap<QString, QString> &memoOverrides() const { return m_memoOverrides; }
    const std::optional<QString> &selectedPeerId() const { return m_selectedPeerId; }
    const std::optional<TreeViewPeerType> &selectedCategory() const { return m_selectedCategory; }
    const std::optional<RecentSession> &selectedSession() const { return m_selectedSession; }
    const QString &searchText() const { return m_searchText; }
    const PeerTreeWindow &window() const { return m_window; }

signals:
    void changed();

private:
    void onAccountChanged();
    void resetForAccount();
    void bindMemoController(const QString &id, const Peer &peer);
    void disposeMemoController();
    void scheduleMemoSave(const QString &id, const QString &text);
    void applyMemoToLoadedPeers(const QString &id, const QString &text);
    QCoro::Task<> saveMemoToServer(QString id, QString text);
    // After a refused token that the session did not survive: the toast, then the login.
    void passwordChanged();
    QString accessToken() const;
    QString userName() const;
    QString userPkid() const;
    int loginSerial() const;
    template <class R>
    AccountApiRead<R> apiRead(int generation, QString token, std::function<QCoro::Task<R>(QString)> request,
                              std::shared_ptr<bool> sessionKept);

    PeerTreeWindow m_window;
    bool m_mounted = true;
    bool m_shown = true;
    AccountRequestScope m_scope;
    QMap<QString, bool> m_expanded;
    QString m_searchText;
    std::optional<QString> m_selectedPeerId;
    std::optional<TreeViewPeerType> m_selectedCategory;
    std::optional<RecentSession> m_selectedSession;
    QMap<QString, QString> m_memoOverrides;
    std::optional<QString> m_memoPeerId;
    QString m_memoText;
    std::unique_ptr<UiTimer> m_memoSaveTimer;
    std::optional<QString> m_pendingMemoPeerId;
    std::optional<QString> m_pendingMemoText;
    bool m_onlineQueryScheduled = false;
    std::vector<Peer> m_myDevices;
    bool m_myDevicesLoading = false;
    bool m_myDevicesLoaded = false;
    QString m_myDevicesError;
    std::optional<QString> m_myDevicesLoadedFor;
    std::vector<RecentSession> m_recentSessions;
    bool m_recentSessionsLoading = false;
    bool m_recentSessionsLoaded = false;
    QString m_recentSessionsError;
    QMap<QString, bool> m_onlineStates;
    std::unique_ptr<UiTimer> m_onlineTimer;
    std::unique_ptr<UiTimer> m_firstQueryTimer;
    std::unique_ptr<UiTimer> m_loginDialogTimer;
    std::vector<QMetaObject::Connection> m_userConnections;
};
