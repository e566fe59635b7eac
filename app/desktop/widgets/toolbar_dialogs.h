// The toolbar's window services in a window with views: the session dialogs its
// entries open (custom image quality, restart and switch-sides confirmations, OS
// password and account, trackpad speed, elevation request, audit note) on the session's
// dialog manager, and the local clipboard's text. Made by each toolbar; UI thread only.
#pragma once

#include "app/models/toolbar/toolbar_services.h"

#include <QPointer>
#include <QString>
#include <QWidget>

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
    // In the session's dialog layer, with the session's own user model.
    QCoro::Task<bool> loginDialog(FFI &bundle) override;
    QString localPlatformForKbLayoutType(FFI &bundle) override;
    QString kbLayoutType(FFI &bundle) override;
    void showKbLayoutTypeChooser(FFI &bundle, QString localPlatform) override;

    // Over the window's log analyses, which its remote tab page keeps in the registry.
    QCoro::Task<std::expected<void, QString>> showRemoteLogAnalysis(FFI &bundle) override;

    // The window's view size, from the widget the toolbar lies over.
    QSizeF viewSize(FFI &bundle) const override;

    // A widget of the window whose size is the view's; none: no size known.
    QPointer<QWidget> view;
    // The platform this side runs on as the keyboard layout rule names it; tests set another.
    QString localPlatform;
    DialogToolbarServices();
};
