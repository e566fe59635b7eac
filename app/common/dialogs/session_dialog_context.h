// What the connection, end-of-connection and session settings dialogs ask of the session
// they belong to and of their window. The session bundle implements DialogSession; the
// window's start-up fills one SessionDialogWindow and owns it. UI thread only.
#pragma once

#include "app/common/views/overlay_dialog_manager.h"
#include "app/generated_bridge/bridge_generated.h"

#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AccountHttp;
class CommonHelpers;
class DependencyRegistry;

// What the dialogs read of the peer information of a session.
struct DialogPeerInfo {
    QString version;
    QString username;
    QString hostname;
};

// One session as its dialogs see it: its ID, its dialog manager and the few members of
// its recording and input models they use.
class DialogSession {
public:
    virtual ~DialogSession() = default;

    virtual QUuid sessionId() const = 0;
    virtual QString peerId() const = 0;
    virtual OverlayDialogManager &dialogManager() = 0;
    virtual DialogPeerInfo peerInfo() const = 0;

    virtual bool recordingNotePending() const = 0;
    virtual void updateRecordingStatus(bool recording) = 0;
    virtual void markRecordingNoteSaved() = 0;

    // Releases the remote input (false) so that typing goes to a dialog.
    virtual void enterOrLeave(bool enter) = 0;
    // In percent.
    virtual int trackpadSpeed() const = 0;
    virtual QCoro::Task<> updateTrackpadSpeed() = 0;

    virtual void showRequestElevationDialog() = 0;
};

// The maker's download server, a setting of the program: the privacy-mode installer lives there.
inline constexpr char kDownloadServer[] = "https://download.harbinet.net";

struct SessionDialogWindow {
    bridge::HarbinetImpl *facade = nullptr;
    // Local bool options, fixed options and version comparison.
    CommonHelpers *helpers = nullptr;
    AccountHttp *http = nullptr;
    // The logged-in user's name and key on the account server; empty when nobody is.
    std::function<QString()> userName{};
    std::function<QString()> userKey{};
    // Closes the tab of the peer with this ID, or the selected tab when none.
    std::function<void(std::optional<QString>)> closeConnection{};
    // The window's shared states (the peers' connection types).
    const DependencyRegistry *registry = nullptr;
    // False when the clipboard refused the text.
    std::function<bool(const QString &)> setClipboardText{};
    // The maker's download server, a setting.
    QString downloadServer{};
    // The save panel (title, extension, proposed file name): the chosen path, none when
    // cancelled. Empty: the platform's own panel.
    std::function<QCoro::Task<std::optional<QString>>(QString, QString, QString)> pickSaveFile{};
};

// A tab page that holds a session: the remote and camera pages implement it.
class DialogSessionHolder {
public:
    virtual ~DialogSessionHolder() = default;
    virtual DialogSession *dialogSession() = 0;
};
