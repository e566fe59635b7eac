// What the toolbar's menus ask of the window around a session: where its displays go
// (the same tab, another tab or window, the local screens), the dialogs its entries
// open, the local clipboard and the other connections to the same peer. The defaults
// do what needs no view: placement through the core and the main window, dialogs only
// logged ("ToolbarServices not built: <call>"). The window's views give a subclass with
// the dialogs. One per window; UI thread only.
#pragma once

#include "app/utils/alive.h"

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <optional>
#include <vector>

class FFI;

enum class ConnectKind { fileTransfer, viewCamera, terminal, tcpTunneling };

class ToolbarServices {
public:
    virtual ~ToolbarServices() = default;

    // The local screens, for "Use all my displays for the remote session".
    virtual QCoro::Task<std::vector<QRectF>> screenRectList(FFI &bundle);
    // Shows display `index` (-1 for all) in this tab.
    virtual void openMonitorInTheSameTab(FFI &bundle, int index, bool updateCursorPos);
    // Asks the main window to show display `index` in a tab or window of its own.
    virtual void openMonitorInNewTabOrWindow(FFI &bundle, int index);

    virtual QCoro::Task<> customImageQualityDialog(FFI &bundle);
    // The restart confirmation; OK restarts the peer.
    virtual QCoro::Task<> restartRemoteDevice(FFI &bundle);
    // The switch-sides confirmation; OK switches and closes the tab.
    virtual QCoro::Task<> switchSides(FFI &bundle);
    // The OS password dialog; `done` runs when it closes either way.
    virtual QCoro::Task<> osPasswordDialog(FFI &bundle, bool login, std::optional<QString> stored, std::function<void()> done);
    virtual QCoro::Task<> osAccountDialog(FFI &bundle);
    virtual QCoro::Task<> trackpadSpeedDialog(FFI &bundle);
    virtual QCoro::Task<> requestElevationDialog(FFI &bundle);
    virtual QCoro::Task<> auditNoteDialog(FFI &bundle);
    // The end-of-connection note before the toolbar's close: true when the user cancelled the close.
    virtual QCoro::Task<bool> closeCancelledByNote(FFI &bundle);
    // The login dialog in this window; true after a successful login.
    virtual QCoro::Task<bool> loginDialog(FFI &bundle);
    // The local platform whose keyboard layout type matters for the session's peer;
    // empty when none does (on this Mac, for every peer).
    virtual QString localPlatformForKbLayoutType(FFI &bundle);
    // The local layout type as last chosen ("ISO", "Not ISO", or anything else when none was).
    virtual QString kbLayoutType(FFI &bundle);
    // The layout type chooser for that local platform.
    virtual void showKbLayoutTypeChooser(FFI &bundle, QString localPlatform);
    // Plain text only; none when the clipboard holds no text.
    virtual std::optional<QString> clipboardText();
    // Another connection of that kind to the session's peer, with its connection token.
    virtual QCoro::Task<> connect(FFI &bundle, ConnectKind kind, std::optional<QString> connToken);
    // Opens or closes the window's full screen (the window's global state).
    virtual void setFullscreen(FFI &bundle, bool value);
    virtual bool isFullscreen(FFI &bundle) const;
    // This window's frame on the desktop (through the window's screen placement); none
    // when the host does not tell it.
    virtual QCoro::Task<std::optional<QRectF>> windowFrame(FFI &bundle);
    virtual QCoro::Task<> setWindowFrame(FFI &bundle, QRectF frame);
    // The size of the window's view in logical pixels; empty when there is no view.
    virtual QSizeF viewSize(FFI &bundle) const;
    // Opens (or reuses) the peer's log analysis and shows its result window; completes
    // once that is shown. The error text tells the user why it could not.
    virtual QCoro::Task<std::expected<void, QString>> showRemoteLogAnalysis(FFI &bundle);
    // The number of remote tabs of this window.
    virtual int remoteTabCount(FFI &bundle) const;

    // For the guards of coroutines that reach these services across a wait.
    const LifeToken &lifetime() const { return m_lifetime; }

private:
    LifeToken m_lifetime;
};
