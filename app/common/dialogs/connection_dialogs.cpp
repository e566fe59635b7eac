/*
 * Builds the dialogs that stand between opening a session and using it: passwords, system account,
 * two-factor code, waiting, elevation and the choice of a session. The three credential entries
 * differ only in the fields they ask connectDialog for; it gathers what is remembered, then shows
 * buildConnectDialog's widgets over a shared state. That state outlives the widgets, which are
 * built anew at each setState, so what must survive belongs there. Submitting sends the input to
 * the core, closes the dialog and shows a loading notice, whose cancel closes the connection. The
 * window and the dialog manager are captured by reference and must outlive the dialogs.
 */
#include "app/common/dialogs/connection_dialogs.h"

#include "app/common/dialogs/account_http.h"
#include "app/common/views/code_fields.h"
#include "app/common/dialogs/dialog_fields.h"
#include "app/common/dialogs/dialog_parts.h"
#include "app/common/views/dialog.h"
#include "app/common/views/msg_box.h"
#include "app/utils/json_depth.h"

#include <QComboBox>
#include <QVBoxLayout>

#include <memory>

namespace {

constexpr int kSectionGap = 12;
constexpr int kAfterDescription = 8;
constexpr int kErrorPx = 12;
constexpr QRgb kErrorColor = 0xFFE04F5F;
const QString kLoggingIn = QStringLiteral("Logging in...");

// One number per input field, under which the focus keeper follows it. The numbers must differ and
// stay the same from one build to the next, or the focus returns to the wrong field.
enum FieldSlot { kUserSlot, kOsPasswordSlot, kPasswordSlot };

// Shared by the builder and the callbacks of one credential dialog. A null string pointer means
// the dialog has no such field, which is not the same as a field left empty.
struct ConnectDialogState {
    QUuid sessionId;
    std::shared_ptr<QString> osUsername;  // each field: present or absent
    std::shared_ptr<QString> osPassword;
    std::shared_ptr<QString> password;
    std::optional<QString> osAccountDescTip;
    bool canRememberAccount = true;
    QString userNameError;
    bool rememberPassword = false;
    // True while the password field shows a mask in place of a password the user need not type.
    // The field is then disabled, and submitConnect sends an empty password instead of the mask.
    bool prepared = false;
    bool rememberAccount = false;
    FocusKeeper focus;
};

// What an entry function asks for; connectDialog turns each true flag into an allocated string in
// the state. Without a peerId the prepared credential is not looked up.
struct ConnectFields {
    bool osUsername = false;
    bool osPassword = false;
    bool password = false;
    std::optional<QString> osAccountDescTip{};
    bool canRememberAccount = true;
    std::optional<QString> peerId{};
};

// The replacement of a submitted credential dialog until the core's next message.
void showLoggingIn(SessionDialogWindow &window, OverlayDialogManager &dialogManager) {
    dialogManager.showLoading(kLoggingIn, [&window] {
        if (window.closeConnection) window.closeConnection(std::nullopt);
    });
}

// Passes no value to closeConnection and does nothing when the window has none set.
void cancelConnection(SessionDialogWindow &window) {
    if (window.closeConnection) window.closeConnection(std::nullopt);
}

// A credential dialog's cancel: the dialog goes, and with it the connection.
std::function<void()> closeAndCancel(SessionDialogWindow &window, OverlayDialogManager::Close close) {
    return [&window, close = std::move(close)] {
        close(std::nullopt);
        cancelConnection(window);
    };
}

// Whether App need not ask for the connection password: the core keeps one for the peer,
// or the account server knows the peer as a device of the logged-in user.
QCoro::Task<bool> inspectPreparedCredential(SessionDialogWindow &window, QString peerId) {
    // The facade is used without a test, so the window must have one before any credential dialog
    // is opened.
    bridge::HarbinetImpl &core = *window.facade;
    // Every failed lookup is logged and counts as no credential: the user is asked for the
    // password, and the dialog still opens.
    const auto failed = [&peerId](const QString &error) {
        qCWarning(lcSessionDialogs).noquote() << "Password dialog: failed to inspect prepared credential for " + peerId +
                                                     " - " + error;
        return false;
    };
    const auto stored = co_await core.mainPeerHasPassword(peerId);
    if (!stored) co_return failed(stored.error().toString());
    // The core is asked first, so a peer with a kept password costs no request to the account
    // server.
    if (*stored) co_return true;
    const auto address = co_await core.mainGetApiServer();
    if (!address) co_return failed(address.error().toString());
    const auto token = core.mainGetLocalOption(QStringLiteral("access_token"));
    if (!token) co_return failed(token.error().toString());
    const QString userName = window.userName ? window.userName() : QString();
    // Without a server address, a token, a user name or the HTTP service there is nobody to ask.
    // That is an ordinary state, so it is not logged.
    if (address->isEmpty() || token->isEmpty() || userName.isEmpty() || !window.http) co_return false;
    // The service and its request adapter live in this frame and so last through the wait below.
    DeviceRegisterService devices(std::make_shared<AccountHttpRequests>(*window.http));
    const QString userKey = window.userKey ? window.userKey() : QString();
    const DeviceRegisterResponse reply = co_await devices.checkRegisterLimit(*address, peerId, userName, *token, false, userKey);
    if (!reply.success) co_return failed(reply.error.value_or(QString()));
    // An answer that does not say whether the device exists counts as no.
    co_return reply.existingDevice.value_or(false);
}

// Reads the state, not the widgets. Either it stops at an empty user name and leaves the dialog
// open, or it sends the login and replaces the dialog with the loading notice.
void submitConnect(SessionDialogWindow &window, OverlayDialogManager &dialogManager,
                   const std::shared_ptr<ConnectDialogState> &state, const OverlayDialogManager::SetState &setState,
                   const OverlayDialogManager::Close &close) {
    // Only a dialog with a user name field is checked. A name of blanks trims to nothing and is
    // refused as well; the error goes into the state, and the rebuild displays it.
    if (state->osUsername && state->osUsername->trimmed().isEmpty()) {
        state->userNameError = dialogManager.ui().translated(QStringLiteral("Empty Username"));
        // The focus must be noted before setState, because the rebuild replaces the field that
        // holds it.
        state->focus.remember();
        setState();
        return;
    }
    // Absent fields go to the core as empty strings. Typed ones lose the blanks at both ends,
    // passwords included: " abc " is sent as "abc".
    const QString osUsername = state->osUsername ? state->osUsername->trimmed() : QString();
    const QString osPassword = state->osPassword ? state->osPassword->trimmed() : QString();
    // With a prepared credential the string holds the mask, which must not be sent as if it were a
    // password.
    const QString password = state->prepared || !state->password ? QString() : state->password->trimmed();
    bridge::HarbinetImpl &core = *window.facade;
    // The flag can be true only where canRememberAccount is, since both the stored choice and the
    // checkbox depend on that. With the flag off, neither option is written here.
    if (state->rememberAccount) {
        startCall(core.sessionPeerOption(state->sessionId, QStringLiteral("os-username"), osUsername), "session_peer_option");
        startCall(core.sessionPeerOption(state->sessionId, QStringLiteral("os-password"), osPassword), "session_peer_option");
    }
    startCall(core.sessionLogin(state->sessionId, osUsername, osPassword, password, state->rememberPassword),
              "session_login");
    close(std::nullopt);
    showLoggingIn(window, dialogManager);
}

// Runs for the first showing and again after each setState, so it may take values only from the
// state and must leave nothing important in the widgets. Both sections are optional and follow the
// fields present in the state.
QWidget *buildConnectDialog(SessionDialogWindow &window, OverlayDialogManager &dialogManager,
                            const std::shared_ptr<ConnectDialogState> &state, const OverlayDialogManager::SetState &setState,
                            const OverlayDialogManager::Close &close) {
    const WindowUi &ui = dialogManager.ui();
    auto submit = [&window, &dialogManager, state, setState, close] {
        submitConnect(window, dialogManager, state, setState, close);
    };
    auto cancel = closeAndCancel(window, close);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The account section needs both strings; the entry functions in this file ask for them
    // together or not at all.
    if (state->osUsername && state->osPassword) {
        if (state->osAccountDescTip) {
            column->addWidget(descriptionLine(ui, *state->osAccountDescTip));
            column->addSpacing(kAfterDescription);
        }
        auto *user = new DialogTextField(ui.translated(QStringLiteral("Username")), QString(),
                                         {.prefixIcon = dialogIcon(DialogIcon::account, Qt::gray)});
        user->setObjectName(QStringLiteral("osUsername"));
        bindText(user->field(), state->osUsername);
        state->focus.track(kUserSlot, user->field());
        // Typing takes back the error of the last submit. The early return matters: without it
        // each keystroke would rebuild the whole dialog, not just the first one after an error.
        QObject::connect(user->field(), &QLineEdit::textChanged, user, [state, setState] {
            if (state->userNameError.isEmpty()) return;
            state->userNameError.clear();
            state->focus.remember();
            setState();
        });
        column->addWidget(user);
        if (!state->userNameError.isEmpty()) {
            QLabel *error = plainText(state->userNameError, kErrorPx, QColor::fromRgba(kErrorColor));
            error->setObjectName(QStringLiteral("userNameError"));
            error->setTextInteractionFlags(Qt::TextSelectableByMouse);
            error->setContentsMargins(12, 0, 0, 2);
            column->addWidget(error);
        }
        auto *osPassword = new PasswordWidget(ui, {.autoFocus = false, .enabled = true});
        osPassword->setObjectName(QStringLiteral("osPassword"));
        bindText(osPassword->field(), state->osPassword);
        state->focus.track(kOsPasswordSlot, osPassword->field());
        column->addWidget(osPassword);
        if (state->canRememberAccount) {
            // No setState here, since nothing else in the dialog depends on this choice. The
            // password checkbox below does need one.
            QCheckBox *row = checkRow(ui, QStringLiteral("remember_account_tip"), state->rememberAccount,
                                      [state](bool on) { state->rememberAccount = on; });
            row->setObjectName(QStringLiteral("rememberAccount"));
            column->addWidget(row);
        }
    }
    // The gap separates the two sections, so a dialog with only one of them gets none.
    if (state->osUsername && state->password) column->addSpacing(kSectionGap);
    if (state->password) {
        column->addWidget(descriptionLine(ui, QStringLiteral("verify_harbinet_password_tip")));
        column->addSpacing(kAfterDescription);
        // A new field each time the prepared flag changes, as the rebuild makes anyway.
        auto *password = new PasswordWidget(
            ui, {.autoFocus = !state->osUsername && !state->prepared, .enabled = !state->prepared});
        password->setObjectName(QStringLiteral("password"));
        bindText(password->field(), state->password);
        state->focus.track(kPasswordSlot, password->field());
        column->addWidget(password);
        // Unchecking with a prepared credential clears the flag and the mask, and the rebuild then
        // offers an empty, enabled field. Checking again only sets rememberPassword, as nothing in
        // this dialog prepares the credential a second time. Without a prepared credential the
        // typed text stays either way.
        QCheckBox *row = checkRow(ui, QStringLiteral("Remember password"), state->rememberPassword,
                                  [state, setState](bool on) {
                                      // Unchecking gives up the prepared credential for good.
                                      if (!on && state->prepared) {
                                          state->prepared = false;
                                          *state->password = QString();
                                      }
                                      state->rememberPassword = on;
                                      state->focus.remember();
                                      setState();
                                  });
        row->setObjectName(QStringLiteral("rememberPassword"));
        column->addWidget(row);
    }
    // Comes after the last track call, so that whichever field had the focus is already known
    // under its slot.
    state->focus.restore();

    auto *dialog = new CustomAlertDialog(
        {.title = iconTitle(ui, DialogIcon::password, QColor::fromRgba(kDialogAccent), QStringLiteral("Password Required")),
         .content = content,
         .actions = cancelOkButtons(ui, cancel, submit),
         .onSubmit = submit,
         .onCancel = cancel});
    dialog->setObjectName(QStringLiteral("connectDialog"));
    return dialog;
}

// Does all its waiting before it touches the dialogs on screen, so the user sees the old dialog
// until the new one can be shown complete. Window, manager and core are used after the waits; the
// guard tells whether the manager is still there.
QCoro::Task<> connectDialog(SessionDialogWindow &window, QUuid sessionId, OverlayDialogManager &dialogManager,
                            ConnectFields fields) {
    const QPointer<OverlayDialogManager> guard(&dialogManager);
    bridge::HarbinetImpl &core = *window.facade;
    auto state = std::make_shared<ConnectDialogState>();
    state->sessionId = sessionId;
    // Allocating the string is what makes the field exist; buildConnectDialog and submitConnect
    // both test the pointer.
    if (fields.osUsername) state->osUsername = std::make_shared<QString>();
    if (fields.osPassword) state->osPassword = std::make_shared<QString>();
    if (fields.password) state->password = std::make_shared<QString>();
    state->osAccountDescTip = fields.osAccountDescTip;
    state->canRememberAccount = fields.canRememberAccount;

    if (state->password) {
        const auto remembered = co_await core.sessionGetRemember(sessionId);
        if (!guard) co_return;
        // A failed call and an answer without a value both count as not remembered.
        state->rememberPassword = remembered && remembered->value_or(false);
    }
    // A remembered password is prepared without further questions. Otherwise the peer is looked
    // up, provided the caller named one. For example, with remember false and a password kept by
    // the core, the lookup gives true, the dialog opens with the mask and a ticked checkbox, and
    // OK sends an empty password with remember set.
    bool prepared = state->rememberPassword;
    if (state->password && !prepared && fields.peerId && !fields.peerId->isEmpty()) {
        prepared = co_await inspectPreparedCredential(window, *fields.peerId);
        if (!guard) co_return;
    }
    // prepared can be true only when there is a password field, as both ways to set it require
    // one. The checkbox is ticked with it because unticking is how the user gets to type another
    // password.
    if (prepared && state->password) {
        state->prepared = true;
        state->rememberPassword = true;
        *state->password = kPreparedPasswordMask;
    }
    // The account checkbox starts from the same remembered flag of the session as the password
    // checkbox. A dialog with both sections therefore asks the core twice.
    if (state->canRememberAccount && state->osUsername) {
        const auto remembered = co_await core.sessionGetRemember(sessionId);
        if (!guard) co_return;
        state->rememberAccount = remembered && remembered->value_or(false);
    }
    // From here on nothing waits, so no other work of the event loop comes between removing the
    // old dialogs and showing the new one.
    dialogManager.dismissAll();
    dialogManager.show([&window, &dialogManager, state](OverlayDialogManager::SetState setState,
                                                        OverlayDialogManager::Close close, QWidget *) {
        return buildConnectDialog(window, dialogManager, state, setState, close);
    });
}

// The title goes into the content with the text, so the dialog itself is given none. An empty
// onSubmit is passed on as it is, which the waiting dialog uses.
QWidget *messageDialog(const WindowUi &ui, const QString &type, const QString &title, const QString &text,
                       QList<QWidget *> actions, std::function<void()> onSubmit, std::function<void()> onCancel) {
    return new CustomAlertDialog({.content = msgboxContent(ui, type, title, text),
                                  .actions = std::move(actions),
                                  .onSubmit = std::move(onSubmit),
                                  .onCancel = std::move(onCancel)});
}

}  // namespace

// Asks for the connection password alone. The peer ID lets connectDialog look for a credential
// that spares the user the typing.
QCoro::Task<> enterPasswordDialog(SessionDialogWindow &window, QUuid sessionId, OverlayDialogManager &dialogManager,
                                  std::optional<QString> peerId) {
    co_await connectDialog(window, sessionId, dialogManager, {.password = true, .peerId = std::move(peerId)});
}

// Without a password field there is no lookup of a prepared credential, and with
// canRememberAccount false connectDialog asks the core nothing before it shows.
QCoro::Task<> enterUserLoginDialog(SessionDialogWindow &window, QUuid sessionId, OverlayDialogManager &dialogManager,
                                   QString osAccountDescTip, bool canRememberAccount) {
    co_await connectDialog(window, sessionId, dialogManager,
                           {.osUsername = true,
                            .osPassword = true,
                            .osAccountDescTip = std::move(osAccountDescTip),
                            .canRememberAccount = canRememberAccount});
}

// No peer ID is passed, so only the session's remembered flag can prepare the password here; the
// core's kept password and the account server are not consulted.
QCoro::Task<> enterUserLoginAndPasswordDialog(SessionDialogWindow &window, QUuid sessionId,
                                              OverlayDialogManager &dialogManager, QString osAccountDescTip,
                                              bool canRememberAccount) {
    co_await connectDialog(window, sessionId, dialogManager,
                           {.osUsername = true,
                            .osPassword = true,
                            .password = true,
                            .osAccountDescTip = std::move(osAccountDescTip),
                            .canRememberAccount = canRememberAccount});
}

// Asks for the verification code and sends it with the trust choice. This builder ignores
// setState, so later changes are made directly on the widgets instead of by a rebuild.
QCoro::Task<> enter2FaDialog(SessionDialogWindow &window, QUuid sessionId, OverlayDialogManager &dialogManager) {
    struct TwoFactorState {
        std::shared_ptr<QString> code = std::make_shared<QString>();
        bool codeReady = false;
        bool trust = false;
        FocusKeeper focus;
    };
    auto state = std::make_shared<TwoFactorState>();
    dialogManager.dismissAll();
    dialogManager.show([&window, &dialogManager, sessionId, state](OverlayDialogManager::SetState,
                                                                   OverlayDialogManager::Close close, QWidget *) {
        const WindowUi &ui = dialogManager.ui();
        bridge::HarbinetImpl &core = *window.facade;
        // The code is read from the state at the moment of submitting. The notice follows the
        // close so that it takes the dialog's place while the core checks the code.
        auto submit = [&window, &dialogManager, &core, sessionId, state, close] {
            startCall(core.sessionSend2Fa(sessionId, state->code->trimmed(), state->trust), "session_send2fa");
            close(std::nullopt);
            showLoggingIn(window, dialogManager);
        };
        auto cancel = closeAndCancel(window, close);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto *field = new Dialog2FaField(ui, QStringLiteral("Verification code"));
        field->setObjectName(QStringLiteral("code"));
        bindText(field->field(), state->code);
        state->focus.track(0, field->field());
        column->addWidget(field);
        auto *ok = dialogButton(ui, QStringLiteral("OK"), submit);
        ok->setObjectName(QStringLiteral("ok"));
        // Starts disabled, since codeReady is false at first; from then on the field's own
        // judgement, taken at each change, switches the button both ways.
        ok->setEnabled(state->codeReady);
        // The button is the context object, so the connection ends with it and the callback cannot
        // reach a deleted button.
        QObject::connect(field, &Dialog2FaField::changed, ok, [state, ok, field] {
            state->codeReady = field->isReady();
            ok->setEnabled(state->codeReady);
        });
        // The checkbox appears only when the core says that trusted devices are enabled. If the
        // call fails or says no, it is left out and trust stays false.
        const auto trusted = core.sessionGetEnableTrustedDevices(sessionId);
        if (trusted && *trusted) {
            QCheckBox *row = checkRow(ui, QStringLiteral("Trust this device"), state->trust,
                                      [state](bool on) { state->trust = on; });
            row->setObjectName(QStringLiteral("trust"));
            column->addWidget(row);
        }
        state->focus.restore();
        auto *dialog = new CustomAlertDialog({.title = textTitle(ui, QStringLiteral("enter-2fa-title")),
                                              .content = content,
                                              .actions = {dialogButton(ui, QStringLiteral("Cancel"), cancel,
                                                                       {.isOutline = true}),
                                                          ok},
                                              .onSubmit = submit,
                                              .onCancel = cancel});
        dialog->setObjectName(QStringLiteral("twoFactorDialog"));
        return dialog;
    });
    // Nothing above waits; this statement is what makes the function a coroutine, as its return
    // type requires.
    co_return;
}

// Shows the core's message with a way back to the password dialog. The texts and the peer ID are
// captured by value, because the dialog outlives this call.
void wrongPasswordDialog(SessionDialogWindow &window, QUuid sessionId, OverlayDialogManager &dialogManager,
                         QString type, QString title, QString text, std::optional<QString> peerId) {
    dialogManager.dismissAll();
    dialogManager.show([&window, &dialogManager, sessionId, type, title, text, peerId](
                           OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) {
        const WindowUi &ui = dialogManager.ui();
        auto cancel = closeAndCancel(window, close);
        // Retry does not close this message: connectDialog dismisses it once the new dialog is
        // ready. The returned task is dropped, which does not stop it, as QCoro tasks start at
        // once and run on without their handle.
        auto retry = [&window, &dialogManager, sessionId, peerId] {
            enterPasswordDialog(window, sessionId, dialogManager, peerId);
        };
        return messageDialog(ui, type, title, text,
                             {dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true}),
                              dialogButton(ui, QStringLiteral("Retry"), retry)},
                             retry, cancel);
    });
}

// Has no submit action: the dialog waits for the other side, and the only thing the user can do is
// give up the connection.
void showWaitAcceptDialog(SessionDialogWindow &window, QString type, QString title, QString text,
                          OverlayDialogManager &dialogManager) {
    dialogManager.dismissAll();
    dialogManager.show([&window, &dialogManager, type, title, text](OverlayDialogManager::SetState,
                                                                    OverlayDialogManager::Close, QWidget *) {
        const WindowUi &ui = dialogManager.ui();
        // The dialog goes with its tab.
        auto cancel = [&window] { cancelConnection(window); };
        return messageDialog(ui, type, title, text,
                             {dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true})}, {}, cancel);
    });
}

// Unlike the credential dialogs it dismisses nothing and adds its dialog under a tag made of the
// session ID and the type. The session is captured by reference and must outlive the dialog.
void showOnBlockDialog(DialogSession &session, QString type, QString title, QString text) {
    OverlayDialogManager &dialogManager = session.dialogManager();
    const QString id = session.sessionId().toString(QUuid::WithoutBraces);
    // Nothing is shown while the session already waits for elevation or asks for it. The tags are
    // compared as text, so those dialogs must be tagged with the same ID form, without braces.
    if (dialogManager.existing(id + QStringLiteral("-wait-uac")) ||
        dialogManager.existing(id + QStringLiteral("-request-elevation")))
        return;
    const WindowUi &ui = dialogManager.ui();
    // The two texts are translated separately and joined afterwards. A type that contains "uac"
    // gets a single line break between them; any other gets an empty line.
    const QString joined = ui.translated(text) +
                           (type.contains(QStringLiteral("uac")) ? QStringLiteral("\n") : QStringLiteral("\n\n")) +
                           ui.translated(QStringLiteral("request_elevation_tip"));
    dialogManager.show(
        [&session, &ui, type, title, joined](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) {
            auto wait = [close] { close(std::nullopt); };
            // Closes this dialog first, so that the elevation dialog does not open on top of it.
            auto request = [&session, close] {
                close(std::nullopt);
                session.showRequestElevationDialog();
            };
            return messageDialog(ui, type, title, joined,
                                 {dialogButton(ui, QStringLiteral("Wait"), wait, {.isOutline = true}),
                                  dialogButton(ui, QStringLiteral("Request Elevation"), request)},
                                 request, wait);
        },
        {.tag = id + QLatin1Char('-') + type});
}

// Takes the sessions as a JSON list of objects with the strings "sid" and "name", and lets the
// user pick the one to connect to. A text that is no such list is logged.
void showWindowsSessionsDialog(SessionDialogWindow &window, QString title, QString text,
                               OverlayDialogManager &dialogManager, QUuid sessionId, QString sessionsJson) {
    const auto document = parseBoundedJson<nlohmann::json>(sessionsJson.toStdString());
    const bool listed = document && document->is_array();
    if (!listed)
        qCWarning(lcSessionDialogs).noquote() << "Failed to decode sessions: " + (document ? QStringLiteral("not a list") : document.error());
    // Gives an empty string for a missing or non-string member, so one odd entry does not spoil
    // the list: {"sid": "1", "name": 5} yields the ID "1" and an empty name.
    const auto textOf = [](const nlohmann::json &entry, const char *key) {
        const auto it = entry.find(key);
        return it != entry.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    QStringList ids;
    QStringList names;
    if (listed)
        for (const nlohmann::json &entry : *document) {
            // Both lists grow together, one item each per entry, because the combo box pairs an ID
            // with a name by position.
            ids.append(textOf(entry, "sid"));
            names.append(textOf(entry, "name"));
        }
    // Stands before dismissAll: an unreadable or empty list leaves the dialogs on screen as they
    // are. It also ensures that first() below has an item.
    if (ids.isEmpty()) return;
    // Starts at the first ID, so Connect has something to send even if the user never touches the
    // list. The combo box writes to this string and the button reads it.
    auto selected = std::make_shared<QString>(ids.first());
    dialogManager.dismissAll();
    dialogManager.show([&window, &dialogManager, title, text, sessionId, ids, names, selected](
                           OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) {
        const WindowUi &ui = dialogManager.ui();
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(msgboxContent(ui, QString(), title, text));
        column->addSpacing(kSectionGap);
        auto *choice = new ComboBox(ids, names, *selected, [selected](const QString &id) { *selected = id; });
        choice->setObjectName(QStringLiteral("sessions"));
        column->addWidget(choice);
        // The choice is read when the button is pressed, not when the dialog is built. No loading
        // notice follows here, unlike after the credential dialogs.
        auto connect = [&window, sessionId, selected, close] {
            startCall(window.facade->sessionSendSelectedSessionId(sessionId, *selected), "session_send_selected_session_id");
            close(std::nullopt);
        };
        auto *button = dialogButton(ui, QStringLiteral("Connect"), connect);
        button->setObjectName(QStringLiteral("connect"));
        // Enter and Escape do nothing here.
        return new CustomAlertDialog({.content = content, .actions = {button}});
    });
}
