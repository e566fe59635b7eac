/*
 * Shows three dialogs in a session's dialog manager: one that requests elevation of the peer, one
 * that waits for its answer, and one that reports a failure and can start over. Submitting the
 * request starts a core call without waiting for the result, closes the dialog and puts the wait
 * dialog in its place; the retry of the error dialog leads back to a new request. What the user
 * picks and types lives in a shared state object, because a rebuild creates the widgets anew.
 * Handlers hold the manager through a QPointer and check it before opening the next dialog.
 */
#include "app/common/dialogs/elevation_dialogs.h"

#include "app/common/dialogs/dialog_parts.h"
#include "app/common/views/dialog.h"
#include "app/common/views/msg_box.h"
#include "app/common/widgets.h"

#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

#include <memory>

namespace {

const QString kLogon = QStringLiteral("logon");
constexpr int kNotePx = 13;  // points in the designs; this system draws them as pixels
constexpr int kErrorPx = 12;
constexpr QRgb kErrorColor = 0xFFFF0000;
constexpr int kFieldGap = 8;

// Lives as long as the request dialog; kept across its rebuilds.
struct RequestState {
    // Either kLogon or empty; empty, the initial value, means asking the remote user, so that
    // radio is the one selected at first.
    QString choice;
    // Both errors hold untranslated keys, translated when the dialog is built; an empty string
    // means no error line.
    QString userNameError;
    QString passwordError;
    std::shared_ptr<QString> userName = std::make_shared<QString>();
    std::shared_ptr<QString> password = std::make_shared<QString>();
};

QLabel *errorLine(const QString &text, const char *name) {
    QLabel *error = plainText(text, kErrorPx, QColor::fromRgba(kErrorColor));
    error->setObjectName(QString::fromLatin1(name));
    return error;
}

QString tagOf(QUuid sessionId, const char *suffix) {
    // Without braces the id takes 36 characters, and the suffix follows it directly, so tags of
    // different sessions cannot collide.
    return sessionId.toString(QUuid::WithoutBraces) + QString::fromLatin1(suffix);
}

}  // namespace

QString requestElevationTag(QUuid sessionId) { return tagOf(sessionId, "-request-elevation"); }

QString waitUacTag(QUuid sessionId) { return tagOf(sessionId, "-wait-uac"); }

void showRequestElevationDialog(SessionDialogWindow &window, QUuid sessionId, OverlayDialogManager &dialogManager) {
    // Clears the manager first, so the request does not stack on an older dialog, such as the wait
    // dialog of an earlier attempt.
    dialogManager.dismissAll();
    // Created per call, not per build: a rebuild keeps the input, while a retry from the error
    // dialog starts with empty fields.
    auto state = std::make_shared<RequestState>();
    const WindowUi &ui = dialogManager.ui();
    const QPointer<OverlayDialogManager> manager(&dialogManager);
    auto shown = dialogManager.show(
        [&window, &ui, sessionId, state, manager](OverlayDialogManager::SetState setState, OverlayDialogManager::Close close,
                                                   QWidget *) -> QWidget * {
            auto choose = [state, setState](const QString &value) {
                // Picking the selected option again changes nothing, so it skips the rebuild.
                if (state->choice == value) return;
                state->choice = value;
                setState();
            };
            auto submit = [&window, sessionId, state, setState, close, manager] {
                if (state->choice == kLogon) {
                    // Old errors go first, so a corrected field loses its message. The user name
                    // is checked before the password and the first failure wins: with both empty
                    // only Empty Username appears, and Empty Password follows once a name is
                    // there.
                    state->userNameError.clear();
                    state->passwordError.clear();
                    if (state->userName->isEmpty()) state->userNameError = QStringLiteral("Empty Username");
                    else if (state->password->isEmpty()) state->passwordError = QStringLiteral("Empty Password");
                    if (!state->userNameError.isEmpty() || !state->passwordError.isEmpty()) {
                        setState();
                        return;
                    }
                    startCall(window.facade->sessionElevateWithLogon(sessionId, *state->userName, *state->password),
                              "session_elevate_with_logon");
                } else {
                    startCall(window.facade->sessionElevateDirect(sessionId), "session_elevate_direct");
                }
                // The call above is already started and its failure is only logged, so the wait
                // dialog opens whatever becomes of it. The manager is checked after close in case
                // it no longer exists.
                close(std::nullopt);
                if (manager) showWaitUacDialog(sessionId, *manager, QStringLiteral("wait-uac"));
            };
            auto cancel = [close] { close(std::nullopt); };

            auto *content = new QWidget;
            auto *column = new QVBoxLayout(content);
            column->setContentsMargins(0, 0, 0, 0);
            QRadioButton *ask = getRadio(ui.translated(QStringLiteral("Ask the remote user for authentication")), QString(),
                                         state->choice, choose);
            ask->setObjectName(QStringLiteral("elevationAsk"));
            column->addWidget(ask);
            QLabel *note = plainText(ui.translated(QStringLiteral("Choose this if the remote account is administrator")), kNotePx);
            note->setContentsMargins(24, 0, 0, 0);
            column->addWidget(note);
            QRadioButton *logon = getRadio(ui.translated(QStringLiteral("Transmit the username and password of administrator")),
                                           kLogon, state->choice, choose);
            logon->setObjectName(QStringLiteral("elevationLogon"));
            column->addWidget(logon);
            // The credential fields exist only for the logon choice. Switching away drops the
            // widgets, but the texts stay in state and come back when the choice does.
            if (state->choice == kLogon) {
                column->addWidget(msgboxContent(ui, QStringLiteral("info"), QString(), QStringLiteral("still_click_uac_tip")));
                auto *user = new DialogTextField(ui.translated(QStringLiteral("Username")), QString(),
                                                 {.hintText = ui.translated(QStringLiteral("elevation_username_tip")),
                                                  .prefixIcon = dialogIcon(DialogIcon::account, Qt::gray)});
                user->setObjectName(QStringLiteral("elevationUsername"));
                bindText(user->field(), state->userName);
                column->addSpacing(kFieldGap);
                column->addWidget(user);
                if (!state->userNameError.isEmpty())
                    column->addWidget(errorLine(ui.translated(state->userNameError), "userNameError"));
                auto *password = new PasswordWidget(ui, {.autoFocus = false});
                password->setObjectName(QStringLiteral("elevationPassword"));
                bindText(password->field(), state->password);
                column->addWidget(password);
                if (!state->passwordError.isEmpty())
                    column->addWidget(errorLine(ui.translated(state->passwordError), "passwordError"));
            }
            return new CustomAlertDialog(
                {.title = textTitle(ui, QStringLiteral("Request Elevation")),
                 .content = content,
                 .actions = cancelOkButtons(ui, cancel, submit),
                 .onSubmit = submit,
                 .onCancel = cancel});
        },
        {.tag = requestElevationTag(sessionId)});
    Q_UNUSED(shown);
}

// type reaches only msgboxContent; the tag is the same for any type.
void showWaitUacDialog(QUuid sessionId, OverlayDialogManager &dialogManager, QString type) {
    dialogManager.dismissAll();
    const WindowUi &ui = dialogManager.ui();
    auto shown = dialogManager.show(
        [&ui, type](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
            // Enter and Escape do nothing: only OK closes it.
            return new CustomAlertDialog(
                {.content = msgboxContent(ui, type, QStringLiteral("Wait"), QStringLiteral("wait_accept_uac_tip")),
                 .actions = {dialogButton(ui, QStringLiteral("OK"), [close] { close(std::nullopt); },
                                          {.icon = dialogIcon(DialogIcon::check, Qt::white)})}});
        },
        {.tag = waitUacTag(sessionId)});
    Q_UNUSED(shown);
}

// Unlike the other two, it does not dismiss open dialogs first. The tag joins session id and type,
// so errors of different types get different tags.
void showElevationError(SessionDialogWindow &window, QUuid sessionId, QString type, QString title, QString text,
                        OverlayDialogManager &dialogManager) {
    const WindowUi &ui = dialogManager.ui();
    const QPointer<OverlayDialogManager> manager(&dialogManager);
    auto shown = dialogManager.show(
        [&window, &ui, sessionId, type, title, text, manager](OverlayDialogManager::SetState, OverlayDialogManager::Close close,
                                                               QWidget *) -> QWidget * {
            auto cancel = [close] { close(std::nullopt); };
            auto retry = [&window, sessionId, close, manager] {
                // Closes before the request opens; showRequestElevationDialog then also dismisses
                // whatever else the manager still shows.
                close(std::nullopt);
                if (manager) showRequestElevationDialog(window, sessionId, *manager);
            };
            // The check below compares text exactly as passed in, so a changed or translated
            // wording would bring the Retry button back.
            QList<QWidget *> actions{dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true})};
            // Without the right to elevate a retry cannot help; Enter still retries, as in every error box.
            if (text != QLatin1String("No permission")) actions.append(dialogButton(ui, QStringLiteral("Retry"), retry));
            return new CustomAlertDialog({.content = msgboxContent(ui, type, title, text),
                                          .actions = actions,
                                          .onSubmit = retry,
                                          .onCancel = cancel});
        },
        {.tag = sessionId.toString(QUuid::WithoutBraces) + QLatin1Char('-') + type});
    Q_UNUSED(shown);
}
