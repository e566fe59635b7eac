/*
 * Asks for notes when a remote session ends, and offers smaller dialogs for a session note, a
 * plain confirmation and a restart of the remote device. The end dialog first decides from local
 * options and session data whether an audit note, a recording note or both are wanted, stops the
 * recording if its note is due, then shows one form whose input lives in a shared state across
 * rebuilds. Saving is a coroutine that sends the recording note, then the audit note, then stores
 * the options. A result of true means that the user cancelled closing, false that closing goes on.
 */
#include "app/common/dialogs/end_of_connection_dialogs.h"

#include "app/common/dialogs/account_http.h"
#include "app/common/dialogs/dialog_fields.h"
#include "app/common/dialogs/dialog_parts.h"
#include "app/models/options.h"
#include "app/common/views/dialog.h"
#include "app/common/views/msg_box.h"
#include "app/common/tabs/desktop_tab_controller.h"

#include <QApplication>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <coroutine>
#include <memory>

namespace {

// Milliseconds; the warning logged on timeout spells out 6s, so change both together.
constexpr int kAuditTimeoutMs = 6000;
constexpr int kRecordingWidth = 430;
constexpr int kNoteWidth = 350;
constexpr int kRecordingNoteHeight = 165;
constexpr int kNoteHeight = 120;
constexpr int kRecordingNoteMax = 4000;
constexpr int kNoteMax = 512;
constexpr int kTitleMax = 120;
constexpr int kRowPx = 13;
constexpr int kConfirmPx = 15;
constexpr QRgb kErrorRed = 0xFFF44336;
constexpr int kAuditDialogWidth = 250;

// One object per dialog, shared by every build and by the coroutines its buttons start, so it
// outlives the widgets that show it.
struct EndDialogState {
    // Set from a missing type: true asks whether to close the connection, false shows the message
    // the caller passed instead. Only close mode offers Cancel.
    bool closeMode = true;
    bool askNote = false;
    bool askRecording = false;
    bool wasRecording = false;
    std::optional<QString> type;
    std::optional<QString> title;
    std::optional<QString> text;
    std::shared_ptr<QString> note = std::make_shared<QString>();
    std::shared_ptr<QString> videoTitle = std::make_shared<QString>();
    // Values of the two option rows, written to the local options only by a successful save.
    bool noteFlag = false;
    bool recordingFlag = false;
    bool noteFixed = false;
    bool recordingFixed = false;
    // Set while save runs: blocks a second save and Close without saving, and disables the
    // buttons. It stays set after success, as the dialog closes next.
    bool saving = false;
    QString error;
};

// Resumes the waiting coroutine from the event loop, never from inside a timer's or a
// reply's own handler, which the coroutine's end may destroy.
void resumeLater(std::coroutine_handle<> waiter) {
    QTimer::singleShot(0, qApp, [waiter] { waiter.resume(); });
}

// Waits for the audit-note update at most six seconds; the update itself goes on.
QCoro::Task<> updateAuditNoteWithin(AccountHttp &http, UiTimers *timers, QString apiServer, QString guid, QString note) {
    // Shared by the update and the timer. Whichever calls finish first resumes the waiter; the
    // later call returns at once.
    struct Race {
        std::coroutine_handle<> waiter{};
        bool finished = false;
        void finish() {
            if (finished) return;
            finished = true;
            // No waiter yet means the update finished before co_await was reached; await_ready
            // then sees finished and the coroutine goes on without suspending.
            if (waiter) resumeLater(waiter);
        }
    };
    struct Wait {
        std::shared_ptr<Race> race;
        bool await_ready() const { return race->finished; }
        void await_suspend(std::coroutine_handle<> waiting) { race->waiter = waiting; }
        void await_resume() const {}
    };
    auto race = std::make_shared<Race>();
    // The arguments are coroutine parameters, not captures, because the lambda object dies at the
    // end of this statement while the coroutine frame lives on. The frame also keeps race alive
    // after a timeout. http is only a reference, so it must outlive the update, even past the six
    // seconds.
    [](AccountHttp &client, QString server, QString id, QString text, std::shared_ptr<Race> done) -> QCoro::Task<> {
        co_await updateAuditNoteByGuid(client, std::move(server), std::move(id), std::move(text));
        done->finish();
    }(http, std::move(apiServer), std::move(guid), std::move(note), race);
    // Without timers there is no limit, and the wait lasts until the update ends. The timer is
    // owned by this frame and goes when the coroutine ends.
    std::unique_ptr<UiTimer> timer = timers ? timers->make() : nullptr;
    if (timer)
        timer->start(kAuditTimeoutMs, false, [race] {
            if (race->finished) return;
            qCWarning(lcSessionDialogs).noquote() << "updateAuditNoteByGuid timeout after 6s";
            race->finish();
        });
    // A named awaiter: GCC 12 destroys a temporary one twice.
    Wait wait{race};
    co_await wait;
}

bool localFlag(SessionDialogWindow &window, const QString &key) {
    // A window without helpers counts as having the option off.
    return window.helpers && window.helpers->mainGetLocalBoolOptionSync(key);
}

// Returns true when the dialog may close. False means another save is running, the title or the
// recording note was refused, or the dialog manager is gone; only a refusal leaves a message in
// the form.
QCoro::Task<bool> save(SessionDialogWindow &window, DialogSession &session, std::shared_ptr<EndDialogState> state,
                       OverlayDialogManager::SetState setState, bool saveRecording) {
    if (state->saving) co_return false;
    const QPointer<OverlayDialogManager> guard(&session.dialogManager());
    const WindowUi &ui = session.dialogManager().ui();
    bridge::HarbinetImpl &core = *window.facade;
    const QUuid sessionId = session.sessionId();
    const QString title = state->videoTitle->trimmed();
    // Checked before saving is set, so the form stays usable. A title such as Video 1 is refused,
    // since no character of it is Hangul; one Korean letter anywhere is enough.
    if (saveRecording && state->askRecording && !hasHangulLetter(title)) {
        state->error = ui.translated(QStringLiteral("Enter a Korean video title"));
        setState();
        co_return false;
    }
    state->saving = true;
    state->error.clear();
    // Asks for a build with the buttons disabled and the progress bar shown, before the first
    // wait.
    setState();
    const QString note = state->note->trimmed();
    if (saveRecording && state->askRecording) {
        const auto answer = co_await core.sessionSaveRecordingNote(sessionId, title, note);
        if (!guard) co_return false;
        // Two kinds of failure end up in one text: an error of the call itself, or a non-empty
        // answer. An empty answer means the note was saved.
        const QString failure = answer ? *answer : answer.error().toString();
        if (!failure.isEmpty()) {
            // Must be reset before the rebuild, or the buttons would stay disabled and a retry
            // would return at once.
            state->saving = false;
            state->error = failure;
            setState();
            co_return false;
        }
        session.markRecordingNoteSaved();
    }
    // A failure from here on is only logged and does not keep the dialog open. The recording note
    // may already be saved by now, and a second attempt would send it again.
    if (state->askNote && !note.isEmpty() && window.http) {
        const auto guid = core.sessionGetAuditGuid(sessionId);
        const auto server = co_await core.mainGetApiServer();
        if (!guard) co_return false;
        if (guid && server)
            co_await updateAuditNoteWithin(*window.http, ui.timers, *server, *guid, note);
        else
            qCWarning(lcSessionDialogs).noquote() << "Error updating audit note: " +
                                                         (guid ? server.error().toString() : guid.error().toString());
        if (!guard) co_return false;
    }
    // Written only for rows the user could see. Unticking the row stores false, and localFlag then
    // keeps the question from appearing next time.
    if (window.helpers && state->askNote && !state->noteFixed)
        co_await window.helpers->mainSetLocalBoolOption(kAllowAskForNote, state->noteFlag);
    if (window.helpers && state->askRecording && !state->recordingFixed)
        co_await window.helpers->mainSetLocalBoolOption(kRecordingNoteOnEnd, state->recordingFlag);
    co_return true;
}

// A check row that toggles on a tap anywhere on it.
QWidget *optionRow(const WindowUi &ui, const QString &key, bool checked, std::function<void(bool)> onChanged,
                   const QString &name) {
    QCheckBox *row = checkRow(ui, key, checked, std::move(onChanged), kRowPx);
    row->setObjectName(name);
    return row;
}

// Runs for the first build and again for a rebuild, creating fresh widgets from state. Whatever
// must survive a rebuild therefore has to be in state.
QWidget *buildEndDialog(SessionDialogWindow &window, DialogSession &session, const std::shared_ptr<EndDialogState> &state,
                        const OverlayDialogManager::SetState &setState, const OverlayDialogManager::Close &close) {
    const WindowUi &ui = session.dialogManager().ui();
    bridge::HarbinetImpl &core = *window.facade;
    const QUuid sessionId = session.sessionId();
    auto submit = [&window, &session, state, setState, close] {
        // The lambda coroutine gets all it needs as parameters, since its closure is gone once the
        // first suspension returns here. Submitting through onSubmit during a save does not pass
        // the disabled button, but is stopped by the saving check in save.
        [](SessionDialogWindow &w, DialogSession &s, std::shared_ptr<EndDialogState> st, OverlayDialogManager::SetState refresh,
           OverlayDialogManager::Close done) -> QCoro::Task<> {
            if (co_await save(w, s, st, refresh, true)) done(QVariant(false));
        }(window, session, state, setState, close);
    };
    // Ends the recording and marks its note as dealt with, but sends neither note and leaves the
    // options as they were.
    auto discard = [&core, &session, sessionId, state, close] {
        if (state->saving) return;
        const QPointer<OverlayDialogManager> guard(&session.dialogManager());
        [](bridge::HarbinetImpl &c, DialogSession &s, QUuid id, QPointer<OverlayDialogManager> alive,
           OverlayDialogManager::Close done) -> QCoro::Task<> {
            co_await c.sessionRecordScreen(id, false);
            // The session is touched only after this check, as the wait may outlast the dialog
            // manager.
            if (!alive) co_return;
            s.markRecordingNoteSaved();
            done(QVariant(false));
        }(core, session, sessionId, guard, close);
    };
    // showEndDialog stopped the recording before asking, so staying connected has to start it
    // again, and only if one was running. True tells the caller that closing was cancelled.
    auto cancel = [&core, sessionId, state, close] {
        [](bridge::HarbinetImpl &c, QUuid id, bool restart, OverlayDialogManager::Close done) -> QCoro::Task<> {
            if (restart) co_await c.sessionRecordScreen(id, true);
            done(QVariant(true));
        }(core, sessionId, state->wasRecording, close);
    };

    auto *content = new QWidget;
    content->setFixedWidth(state->askRecording ? kRecordingWidth : kNoteWidth);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (state->closeMode)
        column->addWidget(msgboxContent(ui, QStringLiteral("info"), QStringLiteral("Close"),
                                        QStringLiteral("Are you sure to close the connection?")));
    else
        column->addWidget(msgboxContent(ui, state->type.value_or(QString()), state->title.value_or(QString()),
                                        state->text.value_or(QString())));
    column->addSpacing(16);
    if (state->askRecording) {
        auto *title = new QLineEdit(content);
        title->setObjectName(QStringLiteral("videoTitle"));
        title->setPlaceholderText(ui.translated(QStringLiteral("Video title")));
        title->setMaxLength(kTitleMax);
        bindText(title, state->videoTitle);
        column->addWidget(title);
        column->addSpacing(8);
        // Sets the focus from the event loop, after this build has returned; with title as context
        // the call is dropped if the field is deleted first.
        QTimer::singleShot(0, title, [title] { title->setFocus(Qt::OtherFocusReason); });
    }
    // Outside close mode there is nothing to cancel, so the field gets an empty handler, as does
    // onCancel below.
    NoteTextField *note = buildNoteTextField(
        ui, state->note, state->closeMode ? std::function<void()>(cancel) : std::function<void()>(),
        !state->askRecording,
        state->askRecording ? QStringLiteral("Work details") : QStringLiteral("input note here"),
        state->askRecording ? kRecordingNoteMax : kNoteMax);
    note->setObjectName(QStringLiteral("note"));
    note->setFixedHeight(state->askRecording ? kRecordingNoteHeight : kNoteHeight);
    column->addWidget(note);
    if (state->askNote && !state->noteFixed) {
        column->addSpacing(8);
        column->addWidget(optionRow(ui, QStringLiteral("note-at-conn-end-tip"), state->noteFlag,
                                    [state](bool on) { state->noteFlag = on; }, QStringLiteral("askNoteRow")));
    }
    if (state->askRecording && !state->recordingFixed)
        column->addWidget(optionRow(ui, QStringLiteral("Ask for work details when recording ends"), state->recordingFlag,
                                    [state](bool on) { state->recordingFlag = on; }, QStringLiteral("askRecordingRow")));
    if (state->saving) {
        column->addSpacing(4);
        auto *progress = new QProgressBar(content);
        // A range of 0 to 0 makes Qt show a busy indicator instead of a percentage.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        column->addWidget(progress);
    }
    if (!state->error.isEmpty()) {
        column->addSpacing(8);
        QLabel *error = plainText(state->error, kRowPx, QColor::fromRgba(kErrorRed));
        error->setObjectName(QStringLiteral("error"));
        column->addWidget(error);
    }

    QList<QWidget *> actions;
    auto *ok = dialogButton(ui, state->askRecording ? QStringLiteral("Save and close") : QStringLiteral("OK"), submit);
    ok->setObjectName(QStringLiteral("submit"));
    actions.append(ok);
    if (state->askRecording) {
        auto *button = dialogButton(ui, QStringLiteral("Close without saving"), discard, {.isOutline = true});
        button->setObjectName(QStringLiteral("discard"));
        actions.append(button);
    }
    if (state->closeMode) {
        auto *button = dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true});
        button->setObjectName(QStringLiteral("cancel"));
        actions.append(button);
    }
    for (QWidget *action : actions) action->setEnabled(!state->saving);

    auto *dialog = new CustomAlertDialog(
        {.title = state->askRecording ? textTitle(ui, QStringLiteral("Recording work note")) : nullptr,
         .content = content,
         .actions = actions,
         .onSubmit = submit,
         .onCancel = state->closeMode ? std::function<void()>(cancel) : std::function<void()>()});
    dialog->setObjectName(QStringLiteral("endOfConnectionDialog"));
    return dialog;
}

// The dialog itself: true, false, or none when it was dismissed from elsewhere.
QCoro::Task<std::optional<bool>> showEndDialog(SessionDialogWindow &window, DialogSession &session,
                                               std::optional<QString> text, std::optional<QString> title,
                                               std::optional<QString> type) {
    auto state = std::make_shared<EndDialogState>();
    state->closeMode = !type.has_value();
    state->type = std::move(type);
    state->title = std::move(title);
    state->text = std::move(text);
    state->askNote = allowAskForNoteAtEndOfConnection(window, &session, state->closeMode);
    state->askRecording = allowAskForRecordingNoteAtEndOfConnection(window, &session);
    // With nothing to ask the answer is false at once: no recording is stopped and no dialog
    // dismissed.
    if (!state->askNote && !state->askRecording) co_return false;

    const QPointer<OverlayDialogManager> guard(&session.dialogManager());
    bridge::HarbinetImpl &core = *window.facade;
    const QUuid sessionId = session.sessionId();
    if (state->askRecording) {
        // Read before the stop below, after which it could no longer tell; an error counts as not
        // recording.
        state->wasRecording = core.sessionGetIsRecording(sessionId).value_or(false);
        co_await core.sessionRecordScreen(sessionId, false);
        if (!guard) co_return std::nullopt;
        session.updateRecordingStatus(false);
    }
    session.dialogManager().dismissAll();
    // Both questions need their option to be on, so a row that shows up normally starts ticked and
    // serves to turn the question off.
    state->noteFlag = localFlag(window, kAllowAskForNote);
    state->recordingFlag = localFlag(window, kRecordingNoteOnEnd);
    state->noteFixed = window.helpers && window.helpers->isOptionFixed(kAllowAskForNote);
    state->recordingFixed = window.helpers && window.helpers->isOptionFixed(kRecordingNoteOnEnd);
    if (state->askRecording) session.enterOrLeave(false);

    // Named: GCC 12 destroys a temporary awaited object twice.
    DialogFuture shown = (session.dialogManager().show(
        [&window, &session, state](OverlayDialogManager::SetState setState, OverlayDialogManager::Close close, QWidget *) {
            return buildEndDialog(window, session, state, setState, close);
        }));
    const DialogOutcome outcome = co_await shown;
    // Either no outcome or an outcome without a value becomes none, which stays apart from the
    // true and false that the buttons give.
    if (!outcome || !outcome->has_value()) co_return std::nullopt;
    co_return (*outcome)->toBool();
}

}  // namespace

bool hasHangulLetter(const QString &text) {
    // Jamo consonants, jamo vowels, and the composed syllables.
    return std::ranges::any_of(text, [](QChar c) {
        // For example U+D55C lies between AC00 and D7A3 and counts, while the Latin A, U+0041,
        // lies in neither range. An empty text gives false.
        const char16_t u = c.unicode();
        return (u >= 0x3131 && u <= 0x3163) || (u >= 0xAC00 && u <= 0xD7A3);
    });
}

// Asks only if the option is on, the session has an audit server and a guid, and its last note
// could be read and is empty, so a session that has a note is not asked again. A failed core call
// counts as no, and so does a null session.
bool allowAskForNoteAtEndOfConnection(SessionDialogWindow &window, DialogSession *session, bool checkClose) {
    if (!session || !localFlag(window, kAllowAskForNote)) return false;
    bridge::HarbinetImpl &core = *window.facade;
    const QUuid id = session->sessionId();
    const auto server = core.sessionGetAuditServerSync(id, QStringLiteral("conn"));
    const auto guid = core.sessionGetAuditGuid(id);
    const auto last = core.sessionGetLastAuditNote(id);
    if (!server || server->isEmpty() || !guid || guid->isEmpty() || !last || !last->isEmpty()) return false;
    if (!checkClose) return true;
    return core.willSessionCloseCloseSession(id).value_or(false);
}

bool allowAskForRecordingNoteAtEndOfConnection(SessionDialogWindow &window, DialogSession *session) {
    if (!session) return false;
    return localFlag(window, kRecordingNoteOnEnd) && session->recordingNotePending();
}

bool shouldShowEndOfConnectionNote(SessionDialogWindow &window, DialogSession *session, bool checkClose) {
    return allowAskForNoteAtEndOfConnection(window, session, checkClose) ||
           allowAskForRecordingNoteAtEndOfConnection(window, session);
}

QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(SessionDialogWindow &window, DialogSession &session,
                                                      std::optional<QString> text, std::optional<QString> title,
                                                      std::optional<QString> type) {
    // None, a dismissal from elsewhere, becomes false, so it counts as not cancelled.
    const std::optional<bool> answer =
        co_await showEndDialog(window, session, std::move(text), std::move(title), std::move(type));
    co_return answer.value_or(false);
}

QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(SessionDialogWindow &window, QString tabId,
                                                             DesktopTabController &controller) {
    // The cast gives null both for a missing page and for a page that is no session holder; the
    // log tells these apart from a holder without a session.
    auto *holder = dynamic_cast<DialogSessionHolder *>(controller.pageByKey(tabId));
    DialogSession *session = holder ? holder->dialogSession() : nullptr;
    if (!session) {
        qCWarning(lcSessionDialogs).noquote()
            << "Failed to show audit dialog: " + (holder ? QStringLiteral("the page of tab ") + tabId + QStringLiteral(" has no session")
                                                         : QStringLiteral("no session tab ") + tabId);
        co_return false;
    }
    co_return co_await showConnEndAuditDialogCloseCanceled(window, *session);
}

// The end dialog contains the close question itself, so it replaces the plain message box rather
// than preceding it. On that path only Cancel keeps closeConnection from being called.
QCoro::Task<> clientClose(SessionDialogWindow &window, DialogSession &session) {
    if (shouldShowEndOfConnectionNote(window, &session, true)) {
        const bool cancelled = co_await showConnEndAuditDialogCloseCanceled(window, session);
        if (!cancelled && window.closeConnection) window.closeConnection(std::nullopt);
        co_return;
    }
    msgBox(session.sessionId(), QStringLiteral("info"), QStringLiteral("Close"),
           QStringLiteral("Are you sure to close the connection?"), QString(), session.dialogManager());
}

void showAuditDialog(SessionDialogWindow &window, DialogSession &session) {
    bridge::HarbinetImpl &core = *window.facade;
    const QUuid sessionId = session.sessionId();
    // Starts from the last note, so the user edits it rather than beginning blank; an error gives
    // an empty field.
    auto note = std::make_shared<QString>(core.sessionGetLastAuditNote(sessionId).value_or(QString()));
    OverlayDialogManager &dialogManager = session.dialogManager();
    dialogManager.show([&core, &dialogManager, sessionId, note](OverlayDialogManager::SetState,
                                                                OverlayDialogManager::Close close, QWidget *) {
        const WindowUi &ui = dialogManager.ui();
        auto dismiss = [close] { close(std::nullopt); };
        auto ok = [&core, sessionId, note, close] {
            // Sends whatever the field holds, an empty text included; the dialog closes without
            // waiting and a failure is only logged.
            startCall(core.sessionSendNote(sessionId, *note), "session_send_note");
            close(std::nullopt);
        };
        auto *box = new QWidget;
        box->setFixedSize(kAuditDialogWidth, kNoteHeight);
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        NoteTextField *field = buildNoteTextField(ui, note, dismiss);
        field->setObjectName(QStringLiteral("note"));
        field->setMinimumHeight(0);
        layout->addWidget(field);
        return new CustomAlertDialog({.title = textTitle(ui, QStringLiteral("Note")),
                                      .content = box,
                                      .actions = {dialogButton(ui, QStringLiteral("Cancel"), dismiss, {.isOutline = true}),
                                                  dialogButton(ui, QStringLiteral("OK"), ok)},
                                      .onSubmit = ok,
                                      .onCancel = dismiss});
    });
}

void CommonConfirmDialog(OverlayDialogManager &dialogManager, QString text, std::function<void()> onConfirm) {
    dialogManager.show([&dialogManager, text, onConfirm](OverlayDialogManager::SetState, OverlayDialogManager::Close close,
                                                         QWidget *) {
        const WindowUi &ui = dialogManager.ui();
        auto cancel = [close] { close(std::nullopt); };
        auto ok = [close, onConfirm] {
            // Closes first, so that onConfirm can open another dialog in place of this one. An
            // empty onConfirm is allowed.
            close(std::nullopt);
            if (onConfirm) onConfirm();
        };
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 12);
        column->addWidget(plainText(text, kConfirmPx));
        return new CustomAlertDialog({.content = content,
                                      .actions = {dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true}),
                                                  dialogButton(ui, QStringLiteral("OK"), ok)},
                                      .onSubmit = ok,
                                      .onCancel = cancel});
    });
}

// Strings and ids are taken by value so that they survive the wait in the coroutine frame; window
// and dialogManager are references, and the frame does not keep them alive.
QCoro::Task<> showRestartRemoteDevice(SessionDialogWindow &window, DialogPeerInfo peerInfo, QString peerId,
                                      QUuid sessionId, OverlayDialogManager &dialogManager) {
    const QPointer<OverlayDialogManager> guard(&dialogManager);
    // Named: GCC 12 destroys a temporary awaited object twice.
    DialogFuture shown = (dialogManager.show(
        [&dialogManager, peerInfo, peerId](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) {
            const WindowUi &ui = dialogManager.ui();
            auto cancel = [close] { close(std::nullopt); };
            auto ok = [close] { close(QVariant(true)); };
            // For the name user, the host host and the id 123 the second line reads user@host(123)
            // ?.
            const QString text = ui.translated(QStringLiteral("Are you sure you want to restart")) + QStringLiteral(" \n") +
                                 peerInfo.username + QLatin1Char('@') + peerInfo.hostname + QLatin1Char('(') + peerId +
                                 QStringLiteral(") ?");
            return new CustomAlertDialog(
                {.title = iconTitle(ui, DialogIcon::warning, Qt::red, QStringLiteral("Restart remote device"), 28),
                 .content = plainText(text, kConfirmPx),
                 .actions = {dialogButton(ui, QStringLiteral("Cancel"), cancel,
                                          {.icon = dialogIcon(DialogIcon::close, Qt::gray), .isOutline = true}),
                             dialogButton(ui, QStringLiteral("OK"), ok, {.icon = dialogIcon(DialogIcon::check, Qt::white)})},
                 .onSubmit = ok,
                 .onCancel = cancel});
        }));
    const DialogOutcome outcome = co_await shown;
    if (!guard) co_return;
    // Only OK gives true; Cancel and a dismissal carry no value, so nothing is sent.
    if (outcome && outcome->has_value() && (*outcome)->toBool())
        startCall(window.facade->sessionRestartRemoteDevice(sessionId), "session_restart_remote_device");
}
