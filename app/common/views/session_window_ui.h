// The session bundles' window services in a window with views: each bundle's dialogs on
// a dialog manager of its own over the window's overlay, the waiting-for-image dialog,
// the system clipboard, toasts and the closing of session tabs. One per window, owned by
// its start-up; UI thread only.
#pragma once

#include "app/common/views/overlay_dialog_manager.h"
#include "app/common/views/window_ui.h"
#include "app/models/session/session_window.h"

#include <QPointer>
#include <QWidget>

class DependencyRegistry;

// A session's dialogs on the dialog manager they are shown with.
class OverlaySessionDialogs : public SessionDialogs {
public:
    explicit OverlaySessionDialogs(const WindowUi &ui) : m_manager(ui) {}
    void dismissByTag(const QString &tag) override { m_manager.dismissByTag(tag); }
    void dismissAll() override { m_manager.dismissAll(); }
    bool existing(const QString &tag) const override { return m_manager.existing(tag); }
    OverlayDialogManager &manager() { return m_manager; }

private:
    OverlayDialogManager m_manager;
};

class FFI;
// The session's dialog manager as the window's views have it; null in a window without views.
OverlayDialogManager *overlayDialogs(FFI &bundle);

class SessionWindowUi : public SessionWindow {
public:
    SessionWindowUi(const WindowUi &ui, const DependencyRegistry &registry) : m_ui(ui), m_registry(registry) {}

    std::unique_ptr<SessionDialogs> makeDialogs() override { return std::make_unique<OverlaySessionDialogs>(m_ui); }
    void showWaitingForImage(SessionDialogs &dialogs, const QString &tag, const QString &type, const QString &title,
                             const QString &text, std::function<void()> onCancel) override;
    void closeConnection(const std::optional<QString> &peerId) override;
    bool setClipboardText(const QString &text) override;
    void showToast(const QString &type, const QString &text, int durationMs) override;
    // The file-transfer window of the peer at the given folders ("open_file_transfer_folder").
    QCoro::Task<> newFileTransfer(QString id, std::optional<QString> connToken, std::optional<QString> localDir,
                                  std::optional<QString> remoteDir, std::optional<QString> selectedName) override;
    // How this window opens it: the window manager's, set by the start-up; unset logs only.
    std::function<QCoro::Task<>(QString id, std::optional<QString> connToken, std::optional<QString> localDir,
                                std::optional<QString> remoteDir, std::optional<QString> selectedName)>
        openFileTransfer;

private:
    const WindowUi &m_ui;
    const DependencyRegistry &m_registry;
    QPointer<QWidget> m_toast;
};
