/*
 * Turns the peer's answer to a screenshot request into either a message box or an open editor. The
 * image is fetched from the core as base64 text, checked and decoded, and a failure at any of
 * these steps ends in an error box. The editor gets two callbacks, one that picks a path and has
 * the core write the PNG, and one that hands the raw pixels to the core's clipboard call. Both
 * report back through an Outcome that is either empty or carries an error text.
 */
#include "app/common/dialogs/screenshot_capture.h"

#include "app/common/dialogs/dialog_parts.h"
#include "app/common/dialogs/screenshot_editor.h"
#include "app/common/views/dialog.h"
#include "app/common/views/msg_box.h"
#include "app/common/views/toast.h"

#include <QDateTime>
#include <QFileDialog>
#include <QPointer>
#include <qcoro/qcorosignal.h>

namespace {

const QString kMessageType = QStringLiteral("custom-nook-nocancel-hasclose");
const QString kErrorType = QStringLiteral("custom-nook-nocancel-hasclose-error");
const QString kCoreErrorPrefix = QStringLiteral("ERR:");

// The platform's save panel, not blocking the window's event loop while it is open.
QCoro::Task<std::optional<QString>> platformSaveFile(QString title, QString extension, QString proposedName) {
    // Guarded because the dialog may be destroyed during the wait below; the pointer is tested
    // again before it is used.
    QPointer<QFileDialog> dialog = new QFileDialog(nullptr, title, QString(), QStringLiteral("*.") + extension);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // Completes a name typed without an extension, so "shot" becomes "shot.png".
    dialog->setDefaultSuffix(extension);
    dialog->selectFile(proposedName);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog) co_return std::nullopt;
    // Read before the panel goes: deleting it on close could come first.
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty()) co_return std::nullopt;
    co_return chosen.first();
}

QCoro::Task<ScreenshotEditor::Outcome> savePng(SessionDialogWindow &window, const WindowUi &ui, QByteArray png) {
    const QString title = ui.translated(QStringLiteral("Save as")) + QStringLiteral("...");
    const QString name = QStringLiteral("screenshot_%1.png").arg(QDateTime::currentSecsSinceEpoch());
    const QString extension = QStringLiteral("png");
    std::optional<QString> path;
    if (window.pickSaveFile)
        path = co_await window.pickSaveFile(title, extension, name);
    else
        path = co_await platformSaveFile(title, extension, name);
    // A cancelled panel is not an error: the outcome is an empty success, without the "Saved"
    // toast.
    if (!path) co_return ScreenshotEditor::Outcome{};
    const auto error = co_await window.facade->mainSavePngFile(*path, png);
    // Failure comes in two layers: the call itself may fail, or it may succeed and return a
    // non-empty error text. Only an empty text means that the file was written. copyRgba reads its
    // result the same way.
    if (!error) co_return std::unexpected(error.error().toString());
    if (!error->isEmpty()) co_return std::unexpected(*error);
    showToast(ui, ui.translated(QStringLiteral("Saved")));
    co_return ScreenshotEditor::Outcome{};
}

QCoro::Task<ScreenshotEditor::Outcome> copyRgba(SessionDialogWindow &window, const WindowUi &ui, ScreenshotRgba rgba) {
    const auto error = co_await window.facade->mainSetRgbaClipboard(rgba.width, rgba.height, rgba.bytes);
    if (!error) co_return std::unexpected(error.error().toString());
    if (!error->isEmpty()) co_return std::unexpected(*error);
    showToast(ui, ui.translated(QStringLiteral("Copied")));
    co_return ScreenshotEditor::Outcome{};
}

}  // namespace

// The event is taken by value because the coroutine can outlast the caller's copy of it.
QCoro::Task<> handleScreenshot(SessionDialogWindow &window, OverlayDialogManager &dialogManager, QUuid sessionId,
                               nlohmann::ordered_json event) {
    const auto msg = event.find("msg");
    // A missing msg, or one that is not a string, counts as empty and leads on to the image.
    const QString message = msg != event.end() && msg->is_string() ? QString::fromStdString(msg->get<std::string>()) : QString();
    if (!message.isEmpty()) {
        msgBox(sessionId, kMessageType, kScreenshotTitle, message, QString(), dialogManager);
        co_return;
    }
    // The manager may be destroyed while the core is fetching the data, so its reference must not
    // be used after the wait until this pointer has been tested.
    QPointer<OverlayDialogManager> alive(&dialogManager);
    const auto data = co_await window.facade->sessionTakeScreenshotData(sessionId);
    if (!alive) co_return;
    if (!data) {
        msgBox(sessionId, kErrorType, kScreenshotTitle, data.error().toString(), QString(), dialogManager);
        co_return;
    }
    // The core can report an error inside a successful result: "ERR:no frame" is shown as "no
    // frame". A colon is not a base64 character, so valid image data cannot begin this way.
    if (data->startsWith(kCoreErrorPrefix)) {
        msgBox(sessionId, kErrorType, kScreenshotTitle, data->mid(kCoreErrorPrefix.size()), QString(), dialogManager);
        co_return;
    }
    // Aborting matters because Qt's default decoding skips invalid characters and would return
    // damaged bytes as if they were the image.
    const auto decoded = QByteArray::fromBase64Encoding(data->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        msgBox(sessionId, kErrorType, kScreenshotTitle, QStringLiteral("Invalid base64 data"), QString(), dialogManager);
        co_return;
    }
    // Reached only with a decoded image in hand, and placed before show so that it does not close
    // the editor as well.
    dialogManager.dismissAll();
    const QByteArray png = *decoded;
    // The image is captured by value so that a rebuild can make a new editor from it. The window
    // and the manager's ui are held by reference and must outlive the editor.
    dialogManager.show(
        [&window, &dialogManager, png](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) {
            const WindowUi &ui = dialogManager.ui();
            auto *editor = new ScreenshotEditor(
                ui, png, [&window, &ui](QByteArray bytes) { return savePng(window, ui, std::move(bytes)); },
                [&window, &ui](ScreenshotRgba rgba) { return copyRgba(window, ui, std::move(rgba)); },
                [close] { close(std::nullopt); });
            editor->setMaximumSize(kScreenshotDialogMaxWidth, kScreenshotDialogMaxHeight);
            return new CustomAlertDialog({.title = textTitle(ui, kScreenshotTitle),
                                          .content = editor,
                                          .contentMaxWidth = kScreenshotDialogMaxWidth,
                                          .onCancel = [close] { close(std::nullopt); }});
        },
        {.tag = kScreenshotEditorTag});
}
