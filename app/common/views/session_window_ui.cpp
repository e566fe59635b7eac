#include "app/common/views/session_window_ui.h"

#include "app/common/close_connection.h"
#include "app/common/views/dialog.h"
#include "app/common/views/msg_box.h"
#include "app/common/views/toast.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSession)

void SessionWindowUi::showWaitingForImage(SessionDialogs &dialogs, const QString &tag, const QString &type,
                                          const QString &title, const QString &text, std::function<void()> onCancel) {
    // Every bundle's dialogs are made by makeDialogs above.
    OverlayDialogManager &manager = static_cast<OverlaySessionDialogs &>(dialogs).manager();
    const WindowUi &ui = m_ui;
    auto shown = manager.show(
        [&ui, type, title, text, onCancel](OverlayDialogManager::SetState, OverlayDialogManager::Close close,
                                            QWidget *) -> QWidget * {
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

void SessionWindowUi::closeConnection(const std::optional<QString> &peerId) { ::closeConnection(m_registry, peerId); }

bool SessionWindowUi::setClipboardText(const QString &text) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->setText(text);
    return true;
}

void SessionWindowUi::showToast(const QString &, const QString &text, int durationMs) {
    // The loading indicator of an empty toast is not built: nothing is shown for it.
    if (text.isEmpty()) return;
    ::showToast(m_ui, text, durationMs);
}
