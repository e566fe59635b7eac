// The bookkeeping of session windows: opens a session as a tab of a window of its kind or
// in a new or reused hidden window, tracks which windows are visible, routes calls to the
// right window and closes every session window at shutdown. Each window process has one
// (`harbinetWinManager`), but only the main window's ever holds windows; elsewhere it is
// used to call the main window. UI thread only.
#pragma once

#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QCoro/QCoroTask>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "app/consts/window_identity.h"
#include "app/utils/window_core.h"
#include "app/utils/window_host.h"

// The reply of a window method call; null is the empty result.
struct MultiWindowCallResult {
    nlohmann::ordered_json result;
    bool isEmpty() const { return result.is_null(); }
    bool operator==(const MultiWindowCallResult &) const = default;
};

// The window-position store as the manager uses it: before it closes a window and before
// it reuses a hidden one.
class WindowPositionKeeper {
public:
    virtual ~WindowPositionKeeper() = default;
    virtual QCoro::Task<HostResult<void>> saveWindowPosition(WindowType type, std::optional<qint64> windowId,
                                                             bool flush) = 0;
    virtual QCoro::Task<> restoreWindowPosition(WindowType type, std::optional<qint64> windowId,
                                                std::optional<QString> peerId, std::optional<int> display) = 0;
    // Writes every save still waiting for its debounce.
    virtual QCoro::Task<> flushPendingPositions() = 0;
};

// "screen_rect" of a window argument record.
struct ScreenRect {
    double left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const ScreenRect &) const = default;
    QRectF toRect() const { return QRectF(QPointF(left, top), QPointF(right, bottom)); }
};
// {"l", "t", "r", "b"}; reading gives none unless all four are numbers.
nlohmann::ordered_json screenRectJson(const ScreenRect &rect);
std::optional<ScreenRect> screenRectFromJson(const nlohmann::ordered_json &value);

// The values of a window argument record that only some callers give.
struct SessionExtras {
    std::optional<QString> connToken{};
    std::optional<QString> initialLocalDir{};
    std::optional<QString> initialRemoteDir{};
    std::optional<QString> initialRemoteSelectedName{};
    std::optional<bool> isRDP{};
    std::optional<QString> switchUuid{};
};

class HarbinetMultiWindowManager {
public:
    using ActiveWindowListener = std::function<QCoro::Task<>()>;
    // The current label of the peer's tab (the peer ID until its tab says otherwise).
    using TabLabel = std::function<QString(const QString &peerId)>;
    // The visible frame of the screen new windows open on; none when it is not known.
    using NewWindowScreen = std::function<std::optional<QRectF>()>;

    static constexpr int kDefaultWidth = 1280;
    static constexpr int kDefaultHeight = 720;
    static constexpr int kNewWindowStep = 20;  // each new window id grows the frame by this much

    HarbinetMultiWindowManager(WindowHost &host, WindowCore &core, WindowPositionKeeper &positions,
                               TabLabel tabLabel = {}, NewWindowScreen newWindowScreen = {});

    QCoro::Task<HostResult<MultiWindowCallResult>> call(WindowType type, QString method, nlohmann::ordered_json argument);

    QCoro::Task<> registerActiveWindow(qint64 windowId);
    QCoro::Task<> unregisterActiveWindow(qint64 windowId);
    void addActiveWindowListener(ActiveWindowListener listener) { m_activeWindowListeners.push_back(std::move(listener)); }

    QCoro::Task<HostResult<MultiWindowCallResult>> newRemoteDesktop(QString peerId, std::optional<bool> forceRelay,
                                                                    std::optional<QString> password,
                                                                    std::optional<bool> isSharedPassword = {},
                                                                    std::optional<QString> switchUuid = {});
    struct FileTransferArgs {
        std::optional<QString> password{};
        std::optional<bool> isSharedPassword{};
        std::optional<bool> forceRelay{};
        std::optional<QString> connToken{};
        std::optional<QString> initialLocalDir{};
        std::optional<QString> initialRemoteDir{};
        std::optional<QString> initialRemoteSelectedName{};
    };
    QCoro::Task<HostResult<MultiWindowCallResult>> newFileTransfer(QString peerId, FileTransferArgs args);
    QCoro::Task<HostResult<MultiWindowCallResult>> newViewCamera(QString peerId, std::optional<bool> forceRelay,
                                                                 std::optional<QString> password,
                                                                 std::optional<bool> isSharedPassword = {},
                                                                 std::optional<QString> connToken = {});
    QCoro::Task<HostResult<MultiWindowCallResult>> newPortForward(QString peerId, bool isRDP, std::optional<bool> forceRelay,
                                                                  std::optional<QString> password,
                                                                  std::optional<bool> isSharedPassword = {},
                                                                  std::optional<QString> connToken = {});
    // A peer's open terminal window comes forward; else a hidden terminal window takes the
    // peer before a new one is made. Always the empty result.
    QCoro::Task<HostResult<MultiWindowCallResult>> newTerminal(QString peerId, std::optional<bool> forceRelay,
                                                               std::optional<QString> password,
                                                               std::optional<bool> isSharedPassword = {},
                                                               std::optional<QString> connToken = {});
    QCoro::Task<HostResult<MultiWindowCallResult>> newSession(WindowType type, QString method, QString peerId,
                                                              std::optional<bool> forceRelay,
                                                              std::optional<bool> isSharedPassword,
                                                              std::optional<QString> password, SessionExtras extras = {});
    QCoro::Task<HostResult<qint64>> newSessionWindow(WindowType type, QString peerId, QString argument, bool hasScreenRect);

    QCoro::Task<HostResult<void>> moveTabToNewWindow(qint64 windowId, QString peerId, QString sessionId, WindowType type);
    QCoro::Task<HostResult<void>> openMonitorSession(qint64 windowId, QString peerId, int display, int displayCount,
                                                     std::optional<ScreenRect> screenRect, int typeIndex);

    // The coordinates texts of the visible remote-desktop windows other than `windowId`.
    QCoro::Task<HostResult<QList<QString>>> getOtherRemoteWindowCoords(qint64 windowId);
    // In a remote-desktop window: the other remote windows' coordinates, each a JSON object.
    QCoro::Task<HostResult<std::vector<nlohmann::ordered_json>>> getOtherRemoteWindowCoordsFromMain();

    QCoro::Task<> closeAllSubWindows();
    void clearWindowType(WindowType type);

    QString getWindowName(std::optional<WindowType> overrideType = {});
    QString getWindowNameWithId(const QString &peerId, std::optional<WindowType> overrideType = {});

    const QList<qint64> &activeWindows() const { return m_activeWindows; }
    const QList<qint64> &inactiveWindows() const { return m_inactiveWindows; }
    QList<qint64> windowIds(WindowType type) const;

private:
    QCoro::Task<HostResult<MultiWindowCallResult>> newSessionIn(bool openInTabs, WindowType type, QString method,
                                                               QString peerId, QString argument,
                                                               std::optional<ScreenRect> screenRect = {});
    QCoro::Task<> runListeners();
    QCoro::Task<> closeWindowsOf(WindowType type);
    // Asks each window in turn; true at the first that answers true.
    QCoro::Task<HostResult<bool>> activateIn(QList<qint64> ids, QString method, nlohmann::ordered_json argument);
    QList<qint64> *listOf(WindowType type);
    bool openInTabs(WindowType type);

    WindowHost &m_host;
    WindowCore &m_core;
    WindowPositionKeeper &m_positions;
    TabLabel m_tabLabel;
    NewWindowScreen m_newWindowScreen;

    QList<qint64> m_inactiveWindows;
    QList<qint64> m_activeWindows;
    std::vector<ActiveWindowListener> m_activeWindowListeners;
    QList<qint64> m_remoteDesktopWindows;
    QList<qint64> m_fileTransferWindows;
    QList<qint64> m_viewCameraWindows;
    QList<qint64> m_portForwardWindows;
    QList<qint64> m_terminalWindows;
    QObject m_later;  // steps scheduled for later die with the manager
};

// The window's one manager, installed by start-up before any view is built.
HarbinetMultiWindowManager &harbinetWinManager();
void installHarbinetWinManager(HarbinetMultiWindowManager *manager);
