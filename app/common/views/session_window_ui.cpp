/*
 * Gives one window's session bundles their dialogs, toasts and clipboard access. The
 * waiting-for-image dialog goes to the dialog manager of the bundle that asks for it, while toasts
 * go to the window's root overlay, where a new one replaces the last. Closing a connection and
 * opening a file transfer are only handed on, the first to a free function, the second to a
 * settable opener. The WindowUi and the registry are held by reference and must outlive the window
 * object.
 */
#include "app/common/views/session_window_ui.h"

#include "app/common/close_connection.h"
#include "app/common/views/dialog.h"
#include "app/common/views/msg_box.h"
#include "app/common/views/overlay.h"
#include "app/common/views/toast.h"
#include "app/models/session/model.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSession)

OverlayDialogManager *overlayDialogs(FFI &bundle) {
    auto *dialogs = dynamic_cast<OverlaySessionDialogs *>(&bundle.dialogManager());
    return dialogs ? &dialogs->manager() : nullptr;
}

void SessionWindowUi::showWaitingForImage(SessionDialogs &dialogs, const QString &tag, const QString &type,
                                          const QString &title, const QString &text, std::function<void()> onCancel) {
    // Every bundle's dialogs are made by makeDialogs above.
    OverlayDialogManager &manager = static_cast<OverlaySessionDialogs &>(dialogs).manager();
    // The builder refers to the WindowUi itself, not to this object, so the WindowUi must live as
    // long as the dialog can be built.
    const WindowUi &ui = m_ui;
    auto shown = manager.show(
        [&ui, type, title, text, onCancel](OverlayDialogManager::SetState, OverlayDialogManager::Close close,
                                            QWidget *) -> QWidget * {
            // The button and the dialog's own cancel share this: the dialog is closed first, then
            // onCancel runs if there is one.
            auto cancel = [close, onCancel] {
                close(std::nullopt);
                if (onCancel) onCancel();
            };
            return new CustomAlertDialog({.content = msgboxContent(ui, type, title, text),
                                          .actions = {dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true})},
                                          .contentMaxWidth = kDialogContentMaxWidth,
                                          .onCancel = cancel});
        },
        {.tag = tag});
    Q_UNUSED(shown);
}

// Without the leading :: the member would hide the free function of the same name.
void SessionWindowUi::closeConnection(const std::optional<QString> &peerId) { ::closeConnection(m_registry, peerId); }

bool SessionWindowUi::setClipboardText(const QString &text) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->setText(text);
    return true;
}

namespace {

constexpr QRgb kErrorToastText = 0xFFFF0000;

void removeToast(const WindowUi &ui, QWidget *toast) {
    if (Overlay *overlay = ui.rootOverlay ? ui.rootOverlay->overlay() : nullptr; overlay && toast) overlay->remove(toast);
}

// A session's toast closes when it is clicked.
class CloseOnClick : public QObject {
public:
    // As the toast's child, the filter is deleted together with it.
    CloseOnClick(const WindowUi &ui, QWidget *toast) : QObject(toast), m_ui(ui) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::MouseButtonPress) return QObject::eventFilter(watched, event);
        removeToast(m_ui, qobject_cast<QWidget *>(watched));
        return true;
    }

private:
    const WindowUi &m_ui;
};

}  // namespace

void SessionWindowUi::showToast(const QString &type, const QString &text, int durationMs) {
    // m_toast is a QPointer: a toast already deleted reads as null here, and removeToast then does
    // nothing.
    removeToast(m_ui, m_toast);  // one at a time
    QWidget *toast = text.isEmpty() ? showLoadingToast(m_ui, durationMs) : ::showToast(m_ui, text, durationMs);
    m_toast = toast;
    if (!toast) return;
    // With this attribute set, Qt passes clicks through to what lies below and the filter would
    // never see a press.
    toast->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    toast->installEventFilter(new CloseOnClick(m_ui, toast));
    if (type.contains(QLatin1String("error")))
        toast->setStyleSheet(toast->styleSheet() +
                             QStringLiteral(" QLabel#toast { color: %1; }").arg(QColor::fromRgba(kErrorToastText).name()));
}

QCoro::Task<> SessionWindowUi::newFileTransfer(QString id, std::optional<QString> connToken, std::optional<QString> localDir,
                                               std::optional<QString> remoteDir, std::optional<QString> selectedName) {
    // With no opener set, the base class takes the request.
    if (!openFileTransfer) co_return co_await SessionWindow::newFileTransfer(id, connToken, localDir, remoteDir, selectedName);
    co_await openFileTransfer(std::move(id), std::move(connToken), std::move(localDir), std::move(remoteDir), std::move(selectedName));
}
