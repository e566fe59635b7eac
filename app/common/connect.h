// The one road to a session: `connect` cleans the peer ID, refuses the device's own ID,
// resolves a relay marker and opens the session through the window manager (in the main
// window) or asks the main window to (elsewhere). URL-scheme links and launch arguments
// open sessions through `handleUriLink`. One per window, owned by start-up; UI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <QCoro/QCoroTask>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/utils/multi_window_manager.h"
#include "app/utils/window_core.h"

namespace bridge {
class HarbinetImpl;
}

// Terminals opened from now on run as administrator on the peer (the core's
// "IS_TERMINAL_ADMIN" is "Y"). Nothing in App resets it.
void setEnvTerminalAdmin(WindowCore &core);
void setEnvTerminalAdmin(bridge::HarbinetImpl &core);

inline const QString kCannotConnectToSelf = QStringLiteral("자기 자신에게는 연결할 수 없습니다");

// What to open and how; the "connect" window method carries it as a map.
struct ConnectRequest {
    bool isFileTransfer = false;
    bool isViewCamera = false;
    bool isTerminal = false;
    bool isTcpTunneling = false;
    bool isRDP = false;
    std::optional<QString> password{};
    std::optional<bool> isSharedPassword{};
    std::optional<bool> forceRelay{};
    std::optional<QString> connToken{};

    // Members "id", the four kinds, "isRDP" (false: another window never asks for RDP),
    // "password", "isSharedPassword", "forceRelay" (false when unset), "connToken".
    nlohmann::ordered_json toRecord(const QString &peerId) const;
    // What the main window reads of such a map; "isSharedPassword" is not read.
    static ConnectRequest fromRecord(const nlohmann::ordered_json &record);
};

// What connect asks of the rest of its window. Any member may be empty.
struct ConnectWindow {
    // The main window's login state and its login-session check.
    std::function<bool()> isLogin;
    std::function<QCoro::Task<bool>()> checkLoginSession;
    // The device's own ID as the server model shows it.
    std::function<QString()> ownId;
    // Writes the peer ID, grouped for reading, into the connection page's ID fields.
    std::function<void(const QString &peerId)> showPeerId;
    std::function<void(const QString &text)> showToast;
};

// The platform's links that arrive while App runs.
class UniLinkSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void linkReceived(const QString &link);
    void failed(const QString &error);
};

// A link split as written: a URL parser would turn an authority of digits (a peer ID)
// into an IPv4 address.
struct UriLink {
    QString scheme;
    QString authority;
    QString path;                                 // percent-decoded
    QList<std::pair<QString, QString>> query;     // decoded
    static std::optional<UriLink> parse(const QString &text);
};

// The options a link stands for: an empty list to bring the main window forward, none
// when the link is not one App handles.
std::optional<QStringList> urlLinkToCmdArgs(const UriLink &uri);

class Connector {
public:
    Connector(HarbinetMultiWindowManager &manager, WindowCore &core, ConnectWindow window);

    QCoro::Task<HostResult<void>> connect(QPointer<QWidget> context, QString peerId, ConnectRequest request = {});
    QCoro::Task<HostResult<void>> connectMainDesktop(QString peerId, ConnectRequest request);

    // True when the link or the arguments were taken care of; the session opens a turn
    // of the event loop later. `bringMainToFront` serves links that name no session.
    bool handleUriLink(QStringList cmdArgs = {}, std::optional<UriLink> uri = {}, QString uriString = {});
    bool initUniLinks(std::optional<QString> initialLink);
    // Links go to handleUriLink, or with handleByUi false to the core library. The
    // connection is the subscription; disconnect it to stop.
    QMetaObject::Connection listenUniLinks(UniLinkSource &source, bool handleByUi = true);

    void setBringMainToFront(std::function<void()> bring) { m_bringMainToFront = std::move(bring); }

private:
    HarbinetMultiWindowManager &m_manager;
    WindowCore &m_core;
    ConnectWindow m_window;
    std::function<void()> m_bringMainToFront;
    QObject m_later;  // sessions scheduled for later die with the connector
};
