// The toolbar's window services in a window with views: the session dialogs its
// entries open (custom image quality, restart and switch-sides confirmations, OS
// password and account, trackpad speed, elevation request, audit note) on the session's
// dialog manager, and the local clipboard's text. Made by each toolbar; UI thread only.
#pragma once

#include "app/models/toolbar/toolbar_services.h"

class DialogToolbarServices : public ToolbarServices {
public:
    QCoro::Task<> customImageQualityDialog(FFI &bundle) override;
    QCoro::Task<> restartRemoteDevice(FFI &bundle) override;
    QCoro::Task<> switchSides(FFI &bundle) override;
    QCoro::Task<> osPasswordDialog(FFI &bundle, bool login, std::optional<QString> stored, std::function<void()> done) override;
    QCoro::Task<> osAccountDialog(FFI &bundle) override;
    QCoro::Task<> trackpadSpeedDialog(FFI &bundle) override;
    QCoro::Task<> requestElevationDialog(FFI &bundle) override;
    QCoro::Task<> auditNoteDialog(FFI &bundle) override;
    QCoro::Task<bool> closeCancelledByNote(FFI &bundle) override;
    // Further connections to the peer are opened by the main window, as every window's are.
    QCoro::Task<> connect(FFI &bundle, ConnectKind kind, std::optional<QString> connToken) override;
    std::optional<QString> clipboardText() override;
};
