// FfiModel: the connection state of one session bundle (peer information, permissions,
// view-only, auto-disconnect status, the waiting-for-image flags) and the session event
// dispatcher, which hands every JSON event of the session stream (and, where it is the
// window's fall-back, every global event nobody took) by its "name" to one handler of a
// fixed table. Owned by the bundle; UI thread only.
#pragma once

#include "app/models/native_model.h"
#include "app/models/reactive.h"
#include "app/models/session/cached_peer_data.h"
#include "app/models/session/peer_info.h"
#include "app/models/session/session_slots.h"
#include "app/utils/ui_timer.h"

#include <QObject>
#include <QRect>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>

// The automatic retries of a failed connection: 1, 2, 4, 8 and 16 seconds, then none
// until it is reset.
class ConnectionRetry {
public:
    static constexpr int kMaxRetries = 5;
    // Counts one more retry when it gives a delay.
    std::optional<int> nextDelaySeconds() {
        if (m_count >= kMaxRetries) return std::nullopt;
        return 1 << m_count++;
    }
    void reset() { m_count = 0; }
    int count() const { return m_count; }

private:
    int m_count = 0;
};

class FfiModel;

// The virtual mouse and joystick of a touch screen, as the session's settings would show
// them. Nothing here shows either yet; the record is kept with its session model.
class VirtualMouseMode : public QObject {
    Q_OBJECT
public:
    static constexpr double kDefaultScale = 1.0;
    explicit VirtualMouseMode(FfiModel &model) : m_model(model) {}

    FfiModel &model() const { return m_model; }
    bool showVirtualMouse() const { return m_showVirtualMouse; }
    bool showVirtualJoystick() const { return m_showVirtualJoystick; }
    double virtualMouseScale() const { return m_virtualMouseScale; }
    void setShowVirtualMouse(bool on) { update(m_showVirtualMouse, on); }
    void setShowVirtualJoystick(bool on) { update(m_showVirtualJoystick, on); }
    void setVirtualMouseScale(double scale) { update(m_virtualMouseScale, scale); }

signals:
    void changed();

private:
    template <typename T>
    void update(T &field, T value) {
        if (field == value) return;
        field = value;
        emit changed();
    }

    FfiModel &m_model;
    bool m_showVirtualMouse = false;
    bool m_showVirtualJoystick = false;
    double m_virtualMouseScale = kDefaultScale;
};

class FfiModel : public QObject {
    Q_OBJECT
public:
    using Dispatcher = EventHandler;

    explicit FfiModel(FfiRef bundle);
    ~FfiModel() override;

    PeerInfo &peerInfo() { return *m_peerInfo; }
    const PeerInfo &peerInfo() const { return *m_peerInfo; }
    const std::map<QString, bool> &permissions() const { return *m_cached.permissions; }
    // Always current: its permissions are this model's.
    const CachedPeerData &cachedPeerData() const { return m_cached; }
    bool touchMode() const { return m_touchMode; }
    VirtualMouseMode &virtualMouseMode() { return *m_virtualMouseMode; }
    std::optional<bool> secure() const { return m_secure; }
    std::optional<bool> direct() const { return m_direct; }
    bool viewOnly() const { return m_viewOnly; }
    bool showMyCursor() const { return m_showMyCursor; }
    int connectionRetryCount() const { return m_retry.count(); }
    void resetConnectionRetry() { m_retry.reset(); }
    ReactiveBool &waitingForImageDialogShow() { return m_waitingForImageDialogShow; }
    ReactiveBool &waitForFirstImage() { return m_waitForFirstImage; }
    const ReactiveBool &autoDisconnectKnown() const { return m_autoDisconnectKnown; }
    const ReactiveBool &autoDisconnectEnabled() const { return m_autoDisconnectEnabled; }
    const ReactiveInt &autoDisconnectSeconds() const { return m_autoDisconnectSeconds; }
    bool videoRestarting() const { return m_videoRestarting; }
    void setVideoRestarting(bool value) { m_videoRestarting = value; }
    UiTimer *waitingTimer() const { return m_waitingTimer.get(); }
    void cancelMsgBoxTimer();
    bool msgBoxTimerPending() const { return m_msgBoxTimer && m_msgBoxTimer->isActive(); }
    // A screenshot was asked for and neither its picture nor an error has come; the
    // request is given up after kScreenshotTimeoutMs.
    static constexpr int kScreenshotTimeoutMs = 30'000;
    bool screenshotPending() const { return m_screenshotTimer && m_screenshotTimer->isActive(); }
    void startScreenshotTimer();

    // A "msgbox" event: the dialog its type asks for, in the session's dialog manager.
    QCoro::Task<> handleMsgBox(SessionEvent event, QUuid sessionId, QString peerId);
    // The general box; with retry, the next automatic reconnect counts down in it.
    QCoro::Task<> showMsgBox(QUuid sessionId, QString type, QString title, QString text, QString link, bool hasRetry,
                             std::optional<bool> hasCancel = std::nullopt);
    // Asks the core to reconnect and shows "Connecting..."; by hand it resets the retries.
    void reconnect(QUuid sessionId, bool forceRelay, bool automatic = false);
    void clearPermissions() { m_cached.permissions->clear(); }
    // Fetches the audit server's GUID of this connection in the background.
    void startAuditGuidQuery(QUuid sessionId, const QString &peerId);

    // Empties the connection state; the waiting flags and view-only stay as they are.
    void clear();
    // An asynchronous callback over one event, bound to this model, session and peer.
    Dispatcher startEventListener(QUuid sessionId, QString peerId);
    // The same dispatcher, made the fall-back of the window's global events (last wins).
    void updateEventListener(QUuid sessionId, QString peerId);

    // The "keyboard" permission is not false; a missing entry counts as granted.
    bool keyboard() const;
    bool isPeerAndroid() const { return m_peerInfo->platform == QLatin1String("Android"); }
    bool isPeerLinux() const { return m_peerInfo->platform == QLatin1String("Linux"); }
    bool isOriginalResolution() const;
    bool isOriginalResolutionSet() const;
    bool isVirtualDisplayResolution() const;
    int estimatedAutoDisconnectRemainingSeconds() const;
    void setAutoDisconnectStatus(bool enabled, int seconds);
    void setPermissions(const std::map<QString, bool> &permissions);
    void setViewOnly(const QString &peerId, bool value);
    void setShowMyCursor(bool value);
    // Replays the state a moved-in tab's former window cached for it.
    QCoro::Task<> handleCachedPeerData(CachedPeerData cached, QString peerId);

    // The peer's description; fromCache is the replay of a moved-in tab's record.
    QCoro::Task<> handlePeerInfo(SessionEvent event, QString peerId, bool fromCache);
    void handleSyncPeerInfo(const SessionEvent &event, QUuid sessionId, const QString &peerId);
    void handlePlatformAdditions(const SessionEvent &event);
    void handleSwitchDisplay(const SessionEvent &event, QUuid sessionId, const QString &peerId);
    void handleResolutions(const SessionEvent &value);
    void setConnectionType(const QString &peerId, bool secure, bool direct, const QString &streamType);
    // Caches the event, then hands it to the cursor model.
    QCoro::Task<> handleCursorData(SessionEvent event);
    void handleCursorId(const SessionEvent &event);
    // Applies the shown displays' rectangle: cursor origin, view style and the size the peer streams.
    void updateCurDisplay(QUuid sessionId, bool updateCursorPos = false);
    void switchToNewDisplay(int display, QUuid sessionId, const QString &peerId, bool updateCursorPos = false);
    // The shown displays' bounding rectangle; none without displays.
    std::optional<QRect> displaysRect() const;
    // All displays', counted at their scaled size.
    std::optional<QRect> globalDisplaysRect() const;
    QCoro::Task<> checkDesktopKeyboardMode();
    void tryUseAllMyDisplaysForTheRemoteSession(const QString &peerId);

    // The waiting-for-image dialog, shown while a first frame is awaited; an empty OS
    // password follows 1,500 ms later unless the frame came or the video restarts.
    void showConnectedWaitingForImage(const QString &type, const QString &title, const QString &text);

    // One event as the dispatcher hands it (the table rows call these).
    struct Event {
        SessionEvent map;
        QUuid sessionId;
        QString peerId;
    };
    QCoro::Task<> dispatch(Event event);

signals:
    void changed();

private:
    friend struct FfiModelRows;

    void setCurrentDisplayState(const QString &peerId, int display);
    // The shown display is gone from the peer's list: tells the user, asks the peer for the
    // primary display (display 0 when that is gone too) and gives its index.
    int leaveUnlistedDisplay(QUuid sessionId);
    std::optional<QRect> getDisplaysRect(const QList<PeerDisplay> &displays, bool useDisplayScale) const;
    QCoro::Task<> notifyRemoteConnected(QString peerId);
    void updatePermission(const SessionEvent &event, const QString &peerId);
    void handleToast(const SessionEvent &event);
    void updateBlockInputState(const SessionEvent &event, const QString &peerId);
    QCoro::Task<> updatePrivacyMode(QUuid sessionId, QString peerId);
    void handleClipboard(const SessionEvent &event, QUuid sessionId);
    QCoro::Task<> handleSwitchBack(SessionEvent event, QUuid sessionId, QString peerId);
    void onUrlSchemeReceived(const SessionEvent &event, const QString &peerId);
    QCoro::Task<> handleOpenFileTransferFolder(SessionEvent event, QString peerId);
    void handleSyncPeerOption(const SessionEvent &event, const QString &peerId);
    void handleFollowCurrentDisplay(const SessionEvent &event, QUuid sessionId, const QString &peerId);
    void handleUseTextureRender(const SessionEvent &event);
    qint64 nowMs() const;
    void startMsgBoxTimer(int ms, std::function<void()> onFire);
    void switchToRelay(QUuid sessionId);
    QCoro::Task<> useAllMyDisplays(QString peerId);

    FfiRef m_bundle;
    QUuid m_sessionId;
    CachedPeerData m_cached;
    std::unique_ptr<PeerInfo> m_peerInfo;
    std::optional<QRect> m_displaysRect;
    std::optional<bool> m_secure;
    std::optional<bool> m_direct;
    bool m_touchMode = false;
    std::unique_ptr<VirtualMouseMode> m_virtualMouseMode;
    std::unique_ptr<UiTimer> m_msgBoxTimer;
    ConnectionRetry m_retry;
    bool m_viewOnly = false;
    bool m_showMyCursor = false;
    ReactiveBool m_waitingForImageDialogShow{true};
    std::unique_ptr<UiTimer> m_waitingTimer;
    ReactiveBool m_waitForFirstImage{true};
    ReactiveBool m_autoDisconnectKnown{false};
    ReactiveBool m_autoDisconnectEnabled{false};
    ReactiveInt m_autoDisconnectSeconds{-1};
    std::optional<qint64> m_autoDisconnectTimeMs;
    bool m_videoRestarting = false;
    std::unique_ptr<UiTimer> m_screenshotTimer;
};
