/*
 * Builds the dialogs for a peer's note, its shared password, the address books that hold it and
 * the removal of a device, each handed to the dialog manager as a builder. A builder runs again on
 * every rebuild and makes new widgets, so typed text and the busy flag live in a shared State
 * outside it. Saving runs in a coroutine that copies the services' alive test before its first
 * await and asks it before using the services or the dialog again. Note and password dialogs stay
 * open until their save returns, while the delete dialog closes first and reports by toast.
 */
#include "app/common/views/peer_menu/peer_ab_dialogs.h"

#include "app/common/dialogs/dialog_parts.h"
#include "app/common/views/dialog.h"
#include "app/common/views/overlay_dialog_manager.h"
#include "app/generated_bridge/bridge_generated.h"
#include "app/models/ab_model.h"
#include "app/models/device_register_service.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

Q_LOGGING_CATEGORY(lcPeerDialogs, "app.peers.dialogs")

constexpr int kNoteMaxLength = 300;
constexpr int kNoteLines = 3;
// The colours below are 0xAARRGGBB with a full alpha byte; where one goes into a style sheet, the
// alpha is masked off first.
constexpr int kWarningPixelSize = 12;
constexpr QRgb kWarningAmber = 0xFFFFC107;
constexpr QRgb kWarningOrange = 0xFFFF9800;
constexpr QRgb kDeleteRed = 0xFFE53935;
const QString kAccessToken = QStringLiteral("access_token");

// Texts from the server or a peer: never rich text.
QLabel *peerText(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    // QLabel's default AutoText guesses the format from the content, so a device name that
    // contains HTML tags would be rendered instead of shown as typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Waits for the next turn of the event loop, because a builder calls this while its content has no
// parent and is not on screen yet. The field is the timer's context object, so if a rebuild
// deletes it first, the callback does not run.
void focusSoon(QWidget *field) {
    QTimer::singleShot(0, field, [field] { field->setFocus(Qt::OtherFocusReason); });
}

}  // namespace

void editAbPeerNoteDialog(PeerMenuServices &s, QString id) {
    if (!s.dialogs || !s.ab) return;
    struct State {
        // Shared on its own so that the text handler can hold the string without holding the whole
        // State.
        std::shared_ptr<QString> note;
        bool busy = false;
    };
    auto state = std::make_shared<State>();
    state->note = std::make_shared<QString>(s.ab->getPeerNote(id));
    s.dialogs->show([&s, state, id](OverlayDialogManager::SetState setState, OverlayDialogManager::Close close, QWidget *) {
        const WindowUi &ui = s.dialogs->ui();
        auto cancel = [close] { close(std::nullopt); };
        auto ok = [&s, state, id, setState, close] {
            // The flag is never cleared: the save ends by closing the dialog, so one dialog saves
            // at most once, however often OK or the submit key is used. The rebuild that follows
            // shows the progress bar.
            if (state->busy) return;
            state->busy = true;
            setState();
            // The lambda captures nothing and takes what it needs as parameters, because a
            // coroutine keeps its parameters in its frame but not the captures of a temporary
            // lambda, which is gone after the first suspension. The note is copied here, so typing
            // during the save does not change what is sent.
            [](PeerMenuServices &services, QString peerId, QString note, OverlayDialogManager::Close done) -> QCoro::Task<> {
                // Copied while the services certainly exist; after the await, the reference may
                // only be followed if this says so.
                const auto alive = services.alive;
                co_await services.ab->changeNote(peerId, note);
                if (alive()) done(std::nullopt);
            }(s, id, *state->note, close);
        };
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(new QLabel(ui.translated(QStringLiteral("Note")), content));
        auto *field = new QPlainTextEdit(content);
        field->setObjectName(QStringLiteral("note"));
        field->setPlainText(*state->note);
        // Three text lines plus the frame and 8 pixels: with a line spacing of 16 and a frame of
        // 1, 48 + 2 + 8 = 58.
        field->setFixedHeight(field->fontMetrics().lineSpacing() * kNoteLines + field->frameWidth() * 2 + 8);
        QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, note = state->note] {
            QString text = field->toPlainText();
            // Cuts pasted text too. With 305 characters, setPlainText emits textChanged again from
            // inside this handler; the nested call sees 300, stores them and stops, and the outer
            // call then stores the same text. The caret is moved because setPlainText puts it back
            // at the start.
            if (text.size() > kNoteMaxLength) {
                text.truncate(kNoteMaxLength);
                field->setPlainText(text);
                field->moveCursor(QTextCursor::End);
            }
            *note = text;
        });
        column->addWidget(field);
        focusSoon(field);
        if (state->busy) {
            auto *progress = new QProgressBar(content);
            progress->setRange(0, 0);
            column->addWidget(progress);
        }
        return new CustomAlertDialog({.title = textTitle(ui, QStringLiteral("Edit note")),
                                      .content = content,
                                      .actions = cancelOkButtons(ui, cancel, ok),
                                      .onSubmit = ok,
                                      .onCancel = cancel});
    });
}

void setSharedAbPasswordDialog(PeerMenuServices &s, QString abName, Peer peer) {
    if (!s.dialogs || !s.ab) return;
    struct State {
        std::shared_ptr<QString> password = std::make_shared<QString>();
        bool busy = false;
        // Where the caret stands, for the field a rebuild makes anew.
        int cursor = 0;
    };
    auto state = std::make_shared<State>();
    // Fixed when the dialog opens; it selects the title and whether there is a Remove button.
    const bool hasPassword = !peer.password.isEmpty();
    s.dialogs->show([&s, state, abName, id = peer.id, hasPassword](OverlayDialogManager::SetState setState,
                                                                  OverlayDialogManager::Close close, QWidget *) {
        const WindowUi &ui = s.dialogs->ui();
        auto cancel = [close] { close(std::nullopt); };
        // Both OK and Remove end here, Remove with an empty string, so an empty password means
        // taking the shared password away. The argument is a copy, independent of what the field
        // holds later.
        auto set = [&s, state, abName, id, setState, close](QString password) {
            if (state->busy) return;
            state->busy = true;
            setState();
            [](PeerMenuServices &services, QString book, QString peerId, QString pw, OverlayDialogManager::Close done) -> QCoro::Task<> {
                const auto alive = services.alive;
                const bool changed = co_await services.ab->changeSharedPassword(book, peerId, pw);
                if (!alive()) co_return;
                // Only a successful change gets the toast; the dialog closes in either case.
                if (changed) services.toast(services.translate(QStringLiteral("Successful")));
                done(std::nullopt);
            }(s, abName, id, std::move(password), close);
        };
        auto ok = [state, set] {
            // Enter reaches this through onSubmit even while the OK button has no handler, so the
            // check is repeated here; without it, submitting an empty field would act as Remove.
            if (!state->password->isEmpty()) set(*state->password);
        };
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto *field = new PasswordWidget(ui, PasswordWidget::Options{}, content);
        field->setObjectName(QStringLiteral("password"));
        QLineEdit *edit = field->field();
        bindText(edit, state->password);
        // Restored before the connection below exists, so that placing the caret during the build
        // cannot overwrite the saved position.
        edit->setCursorPosition(state->cursor);
        QObject::connect(edit, &QLineEdit::cursorPositionChanged, content, [state](int, int now) { state->cursor = now; });
        // Only the OK button follows the text, and only whether there is any: a key that
        // leaves that as it was rebuilds nothing.
        const bool empty = state->password->isEmpty();
        QObject::connect(edit, &QLineEdit::textChanged, content, [setState, state, edit, empty](const QString &now) {
            // Saved before setState, since the rebuilt field reads it. Typing "a" into an empty
            // field stores 1 and rebuilds, which gives OK its handler; typing "b" next leaves the
            // field non-empty and only stores 2.
            state->cursor = edit->cursorPosition();
            if (now.isEmpty() != empty) setState();
        });
        column->addWidget(field);
        focusSoon(field->field());
        const auto current = s.ab->book(abName);
        // The warning is for books shared with others; a personal book, or a name that finds no
        // book, gets none.
        if (current && !current->isPersonal()) {
            auto *note = new QLabel(ui.translated(QStringLiteral("share_warning_tip")), content);
            note->setWordWrap(true);
            // Six digits padded with zeros keep the colour valid even when its red part is small:
            // 0xFFFFC107 becomes ffc107, and a value of 0x00C107 would become 00c107 rather than
            // c107.
            note->setStyleSheet(QStringLiteral("font-size: %1px; color: #%2;").arg(kWarningPixelSize).arg(kWarningAmber & 0xFFFFFF, 6, 16, QLatin1Char('0')));
            column->addWidget(note);
        }
        if (state->busy) {
            auto *progress = new QProgressBar(content);
            progress->setRange(0, 0);
            column->addWidget(progress);
        }
        QList<QWidget *> actions;
        actions.append(dialogButton(ui, QStringLiteral("Cancel"), cancel,
                                    {.icon = dialogIcon(DialogIcon::close, QColor(Qt::gray)), .isOutline = true}));
        if (hasPassword)
            actions.append(dialogButton(ui, QStringLiteral("Remove"), [set] { set(QString()); },
                                        {.styleSheet = QStringLiteral("background: #%1; color: white;").arg(kDeleteRed & 0xFFFFFF, 6, 16)}));
        actions.append(dialogButton(ui, QStringLiteral("OK"), state->password->isEmpty() ? std::function<void()>() : ok,
                                    {.icon = dialogIcon(DialogIcon::check, QColor(Qt::white))}));
        return new CustomAlertDialog({.title = iconTitle(ui, DialogIcon::password, QColor::fromRgba(kDialogAccent),
                                                         hasPassword ? QStringLiteral("Change Password") : QStringLiteral("Set shared password")),
                                      .content = content,
                                      .actions = actions,
                                      .onSubmit = ok,
                                      .onCancel = cancel});
    });
}

void existInDialog(PeerMenuServices &s, QString id) {
    if (!s.dialogs || !s.ab) return;
    // Looked up once on opening, so a rebuild shows the same list. Names are joined as "Home,
    // Work".
    const QString books = s.ab->idExistIn(id).join(QStringLiteral(", "));
    s.dialogs->show([&s, books](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) {
        const WindowUi &ui = s.dialogs->ui();
        auto done = [close] { close(std::nullopt); };
        auto *content = peerText(books, nullptr);
        content->setObjectName(QStringLiteral("books"));
        return new CustomAlertDialog({.title = textTitle(ui, QStringLiteral("Exist in")),
                                      .content = content,
                                      .actions = {dialogButton(ui, QStringLiteral("OK"), done,
                                                               {.icon = dialogIcon(DialogIcon::check, QColor(Qt::white))})},
                                      .onSubmit = done,
                                      .onCancel = done});
    });
}

void deleteMyDeviceDialog(PeerMenuServices &s, Peer peer) {
    if (!s.dialogs) return;
    DialogShowOptions options;
    // The peer's id is part of the tag, so the dialogs of two devices do not share one.
    options.tag = QStringLiteral("delete-my-device-") + peer.id;
    s.dialogs->show(
        [&s, peer](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) {
            const WindowUi &ui = s.dialogs->ui();
            auto cancel = [close] { close(std::nullopt); };
            auto remove = [&s, peer, close] {
                // Closed before the request starts; the coroutine owns its copy of the peer and
                // needs nothing from the dialog.
                close(std::nullopt);
                deleteMyDevice(s, peer);
            };
            auto *content = new QWidget;
            auto *column = new QVBoxLayout(content);
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(new QLabel(ui.translated(QStringLiteral("Are you sure to delete this device?")), content));
            // Falls back to the hostname when there is no alias: hostname "pc" with id 42 reads
            // "pc (42)".
            auto *name = peerText((peer.alias.isEmpty() ? peer.hostname : peer.alias) + QStringLiteral(" (") + peer.id + QLatin1Char(')'), content);
            name->setObjectName(QStringLiteral("device"));
            QFont bold = name->font();
            bold.setBold(true);
            name->setFont(bold);
            column->addWidget(name);
            return new CustomAlertDialog(
                {.title = iconTitle(ui, DialogIcon::warning, QColor::fromRgba(kWarningOrange), QStringLiteral("Delete device")),
                 .content = content,
                 .actions = {dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true}),
                             dialogButton(ui, QStringLiteral("Delete"), remove,
                                          {.styleSheet = QStringLiteral("background: #%1; color: white;").arg(kDeleteRed & 0xFFFFFF, 6, 16)})},
                 .onSubmit = remove,
                 .onCancel = cancel});
        },
        options);
}

QCoro::Task<> deleteMyDevice(PeerMenuServices &s, Peer peer) {
    if (!s.core || !s.devices) co_return;
    const auto alive = s.alive;
    // A missing answer becomes an empty string and so takes the same path as a server that is not
    // set.
    const QString base = (co_await s.core->mainGetApiServer()).value_or(QString());
    if (!alive()) co_return;
    // Read only after the alive test, as the await above may have outlasted the services.
    const QString user = s.userName();
    if (base.isEmpty()) co_return s.toast(QStringLiteral("API 서버가 설정되지 않았습니다."));
    if (user.isEmpty()) co_return s.toast(QStringLiteral("로그인이 필요합니다."));
    const QString token = s.core->mainGetLocalOption(kAccessToken).value_or(QString());
    const DeviceRegisterResponse reply = co_await s.devices->unregisterDeviceSimple(base, peer.id, user, token);
    if (!alive()) co_return;
    if (!reply.success) {
        qCDebug(lcPeerDialogs).noquote() << "delete my device failed:" << peer.id;
        co_return s.toast(QStringLiteral("삭제 실패: ") + reply.message);
    }
    s.toast((peer.alias.isEmpty() ? peer.id : peer.alias) + QStringLiteral(" 삭제 완료"));
    // Optional, and reached only after the server confirmed the removal, so a failed request
    // leaves the list as it is.
    if (s.reloadMyDevices) s.reloadMyDevices();
}
