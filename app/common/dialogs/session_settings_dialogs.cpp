/*
 * Builds the dialogs that act on a running session: image quality and frame rate, privacy-mode
 * setup, switching sides, system password and account, trackpad speed, and a rename box. Where
 * stored values are needed, a coroutine reads them from the core first and then shows the dialog,
 * checking after its waits that the dialog manager still exists. What the user edits lives in
 * shared pointers held by the dialog's callbacks, so it outlasts the coroutine that opened the
 * dialog. Quality and frame rate go to the core while the sliders move; the trackpad speed is
 * written on Close, the password and account on OK.
 */
#include "app/common/dialogs/session_settings_dialogs.h"

#include "app/common/dialogs/dialog_fields.h"
#include "app/common/dialogs/dialog_parts.h"
#include "app/models/options.h"
#include "app/models/shared_state/shared_state.h"
#include "app/utils/alive.h"
#include "app/common/views/dialog.h"
#include "app/common/views/msg_box.h"
#include "app/common/views/toast.h"

#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace {

// The fallbacks replace a stored value that is missing or out of range, so both must lie within
// the limits below.
constexpr double kQualityFallback = 50;
constexpr double kQualityMin = 10;
constexpr double kQualityMax = 100;
// Upper limit in place of kQualityMax when the peer may be offered the wider quality range.
constexpr double kQualityMoreMax = 2000;
constexpr double kFpsFallback = 30;
constexpr double kFpsMin = 5;
constexpr double kFpsMax = 120;
// A trackpad speed outside these limits is not written on Close.
constexpr int kSpeedMin = 10;
constexpr int kSpeedMax = 1000;
constexpr int kPrivacyTextWidth = 420;
// Lowest peer version that gets the fps slider; kMoreQualityVersion is the same for quality above
// 100. A directly connected peer at 1.2.1 therefore shows the fps slider but stays limited to a
// quality of 100.
const QString kFpsVersion = QStringLiteral("1.2.0");
const QString kMoreQualityVersion = QStringLiteral("1.2.2");

// What one opening of the quality dialog has sent so far.
struct QualityState {
    QUuid sessionId;
    // The range-checked values the dialog opened with, sent for whichever value the user has not
    // changed.
    double initialQuality = kQualityFallback;
    double initialFps = kFpsFallback;
    // When set, the opening fps is never sent, as the user was not shown it.
    bool hideFps = false;
    // These flags mean that a write was started, not that it succeeded; they are not reset during
    // one opening.
    bool qualitySent = false;
    bool fpsSent = false;
};

// The first change or the close sends both values once; later changes only what changed.
QCoro::Task<> setCustomValues(bridge::HarbinetImpl &core, std::shared_ptr<QualityState> state,
                              std::optional<double> quality, std::optional<double> fps) {
    qCInfo(lcSessionDialogs).noquote() << "setCustomValues quality:" + (quality ? QString::number(*quality) : QStringLiteral("null")) +
                                              ", fps:" + (fps ? QString::number(*fps) : QStringLiteral("null"));
    // The window, its core bridge with it, may end between the writes.
    const Alive alive(&core);
    // For a dialog opened at quality 50 and fps 30, moving fps to 60 sends 60 and then quality 50,
    // because no quality has gone out yet. Moving fps on to 70 sends only 70.
    if (quality) {
        // Set before the wait, not after it. Otherwise a Close during the write would still find
        // the flag false and send the opening quality after the one the user just chose.
        state->qualitySent = true;
        // The core takes whole numbers and the fraction is cut off, not rounded: 49.9 is sent as
        // 49.
        co_await core.sessionSetCustomImageQuality(state->sessionId, static_cast<int32_t>(std::trunc(*quality)));
        if (!alive) co_return;
    }
    if (fps) {
        state->fpsSent = true;
        co_await core.sessionSetCustomFps(state->sessionId, static_cast<int32_t>(std::trunc(*fps)));
        if (!alive) co_return;
    }
    if (!state->qualitySent) {
        state->qualitySent = true;
        co_await core.sessionSetCustomImageQuality(state->sessionId, static_cast<int32_t>(std::trunc(state->initialQuality)));
        if (!alive) co_return;
    }
    // Tested only after the quality write has returned, so an fps change made during that wait has
    // already set the flag and is not overwritten by the opening value.
    if (!state->hideFps && !state->fpsSent) {
        state->fpsSent = true;
        // No liveness check is needed after this last write, since nothing uses the core or the
        // state any more.
        co_await core.sessionSetCustomFps(state->sessionId, static_cast<int32_t>(std::trunc(state->initialFps)));
    }
}

// Decides whether a quality feature is to be hidden: true for a connection that is not direct
// while a public server is in use, otherwise true when the peer's version is below `version`. A
// failed server query counts as not public, and without helpers no peer counts as older. The texts
// are taken by value so that the coroutine's frame owns them across the wait.
QCoro::Task<bool> olderOrRelayedOnPublic(SessionDialogWindow &window, bool direct, QString peerVersion, QString version) {
    const auto isPublic = co_await window.facade->mainIsUsingPublicServer();
    if (isPublic.value_or(false) && !direct) co_return true;
    co_return window.helpers && window.helpers->versionCmp(peerVersion, version) < 0;
}

QWidget *passwordTitle(const WindowUi &ui, const QString &text) {
    return iconTitle(ui, DialogIcon::password, QColor::fromRgba(kDialogAccent), text);
}

// Both callbacks are taken by value: callers also pass the same `ok` and `cancel` to onSubmit and
// onCancel, and the moves here use up only the copies.
QList<QWidget *> cancelOk(const WindowUi &ui, std::function<void()> cancel, std::function<void()> ok) {
    return {dialogButton(ui, QStringLiteral("Cancel"), std::move(cancel),
                         {.icon = dialogIcon(DialogIcon::close, Qt::gray), .isOutline = true}),
            dialogButton(ui, QStringLiteral("OK"), std::move(ok), {.icon = dialogIcon(DialogIcon::check, Qt::white)})};
}

// Turns a failed call, an absent option and a stored empty text into the same empty text. Code
// that must tell them apart, as for `auto-login` below, has to look at the result itself.
QString optionText(const bridge::Result<std::optional<QString>> &value) {
    return value ? value->value_or(QString()) : QString();
}

}  // namespace

// Gathers the connection type, the stored quality and the stored fps, brings them into range and
// only then shows the sliders. The slider callbacks and the Close button share one QualityState,
// so each sees what the others have already sent.
QCoro::Task<> customImageQualityDialog(SessionDialogWindow &window, DialogSession &session) {
    // Clears itself when the manager is destroyed. The session may end during any of the waits
    // below, so its references are used again only after this has been checked.
    const QPointer<OverlayDialogManager> guard(&session.dialogManager());
    bridge::HarbinetImpl &core = *window.facade;
    auto state = std::make_shared<QualityState>();
    state->sessionId = session.sessionId();
    // Stays false without a registry or an entry for this peer. On a public server that hides both
    // the fps slider and the wider quality range.
    bool direct = false;
    if (window.registry)
        if (const auto type = ConnectionTypeState::find(*window.registry, session.peerId()))
            direct = (*type)->direct().value().isEmpty();
    const QString peerVersion = session.peerInfo().version;
    state->hideFps = co_await olderOrRelayedOnPublic(window, direct, peerVersion, kFpsVersion);
    if (!guard) co_return;
    const bool hideMoreQuality = co_await olderOrRelayedOnPublic(window, direct, peerVersion, kMoreQualityVersion);
    if (!guard) co_return;

    const auto stored = co_await core.sessionGetCustomImageQuality(state->sessionId);
    if (!guard) co_return;
    // A failed call, an absent value and an empty list all keep the fallback; of a longer list
    // only the first entry counts.
    double quality = kQualityFallback;
    if (stored && *stored && !(*stored)->isEmpty()) quality = (*stored)->first();
    // The limit depends on what the slider may offer: a stored 150 is kept with the wider range,
    // but becomes 50, not 100, without it. A stored 5 becomes 50 either way.
    if (quality < kQualityMin || quality > (hideMoreQuality ? kQualityMax : kQualityMoreMax)) quality = kQualityFallback;
    const auto fpsText = co_await core.sessionGetOption(state->sessionId, QStringLiteral("custom-fps"));
    if (!guard) co_return;
    bool isNumber = false;
    double fps = optionText(fpsText).toDouble(&isNumber);
    if (!isNumber || std::isnan(fps) || fps < kFpsMin || fps > kFpsMax) fps = kFpsFallback;
    // Must be filled before the dialog is shown: the widget starts from these values, and the
    // first change or Close sends them.
    state->initialQuality = quality;
    state->initialFps = fps;

    OverlayDialogManager &dialogManager = session.dialogManager();
    const WindowUi &ui = dialogManager.ui();
    const bool showFps = !state->hideFps;
    msgBoxCommon(
        dialogManager, QStringLiteral("Custom Image Quality"),
        [&ui, &core, state, showFps, hideMoreQuality] {
            // The callbacks start setCustomValues and drop its task. The coroutine runs on
            // regardless, and its own copy of the shared state keeps the flags alive until it
            // ends.
            auto *sliders = new CustomImageQualityWidget(
                ui, {.setFps = [&core, state](double value) { setCustomValues(core, state, std::nullopt, value); },
                     .setQuality = [&core, state](double value) { setCustomValues(core, state, value, std::nullopt); },
                     .showFps = showFps,
                     .showMoreQuality = !hideMoreQuality,
                     .initialFps = state->initialFps,
                     .initialQuality = state->initialQuality});
            sliders->setObjectName(QStringLiteral("qualityWidget"));
            return sliders;
        },
        [&ui, &core, &dialogManager, state](OverlayDialogManager::Close) -> QList<QWidget *> {
            const QPointer<OverlayDialogManager> alive(&dialogManager);
            auto close = [&core, state, alive] {
                // The coroutine takes what it needs as parameters, which are copied into its
                // frame. Captures would live in the lambda object, a temporary that is gone after
                // the first suspension.
                [](bridge::HarbinetImpl &c, std::shared_ptr<QualityState> st, QPointer<OverlayDialogManager> manager)
                    -> QCoro::Task<> {
                    // With no new values this writes only what has not gone out yet: both opening
                    // values for an untouched dialog, nothing once both flags are set. The dialog
                    // is dismissed after the writes, if the manager is still there.
                    co_await setCustomValues(c, st, std::nullopt, std::nullopt);
                    if (manager) manager->dismissAll();
                }(core, state, alive);
            };
            auto *button = dialogButton(ui, QStringLiteral("Close"), close);
            button->setObjectName(QStringLiteral("close"));
            return {button};
        });
}

// `isDriver` selects only the explaining text; the buttons are the same. `retry` may be empty, and
// Retry then just closes the dialog. The callbacks keep references to `window` and
// `dialogManager`, so both must outlive the dialog.
void showPrivacyModeSetupDialog(SessionDialogWindow &window, OverlayDialogManager &dialogManager, bool isDriver,
                                std::function<void()> retry) {
    dialogManager.show([&window, &dialogManager, isDriver, retry](OverlayDialogManager::SetState,
                                                                  OverlayDialogManager::Close close, QWidget *) {
        const WindowUi &ui = dialogManager.ui();
        QLabel *text = plainText(ui.translated(isDriver ? QStringLiteral("privacy_mode_driver_setup")
                                                        : QStringLiteral("privacy_mode_component_setup")),
                                 14);
        text->setFixedWidth(kPrivacyTextWidth);
        auto copy = [&window, &ui] {
            const QString address = window.downloadServer + kInstallerPath;
            // A window without a clipboard function is reported as "Failed", just like a refused
            // copy. The dialog stays open in either case.
            const bool copied = window.setClipboardText && window.setClipboardText(address);
            showToast(ui, ui.translated(copied ? QStringLiteral("privacy_mode_installer_copied") : QStringLiteral("Failed")));
        };
        auto again = [close, retry] {
            // Closed before `retry` runs, so that a dialog opened by it does not come up on top of
            // this one.
            close(std::nullopt);
            if (retry) retry();
        };
        // Neither Enter nor Escape does anything here.
        return new CustomAlertDialog(
            {.title = textTitle(ui, QStringLiteral("privacy_mode_setup_title")),
             .content = text,
             .actions = {dialogButton(ui, QStringLiteral("Close"), [close] { close(std::nullopt); }, {.isOutline = true}),
                         dialogButton(ui, QStringLiteral("privacy_mode_copy_installer"), copy, {.isOutline = true}),
                         dialogButton(ui, QStringLiteral("Retry"), again)}});
    });
}

// The task ends as soon as the dialog is shown and does not tell what the user chose; the switch
// itself runs from the OK callback.
QCoro::Task<> showConfirmSwitchSidesDialog(SessionDialogWindow &window, QUuid sessionId, QString peerId,
                                           OverlayDialogManager &dialogManager) {
    dialogManager.show([&window, &dialogManager, sessionId, peerId](OverlayDialogManager::SetState,
                                                                    OverlayDialogManager::Close close, QWidget *) {
        const WindowUi &ui = dialogManager.ui();
        auto cancel = [close] { close(std::nullopt); };
        auto ok = [&window, sessionId, peerId] {
            [](SessionDialogWindow &w, QUuid id, QString peer) -> QCoro::Task<> {
                // The tab is closed only after the core has answered, and by peer ID, since the
                // user may have selected another tab during the wait.
                co_await w.facade->sessionSwitchSides(id);
                // The dialog goes with the tab.
                if (w.closeConnection) w.closeConnection(peer);
            }(window, sessionId, peerId);
        };
        return new CustomAlertDialog({.content = msgboxContent(ui, QStringLiteral("info"), QStringLiteral("Switch Sides"),
                                                               QStringLiteral("Please confirm if you want to share your desktop?")),
                                      .actions = {dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true}),
                                                  dialogButton(ui, QStringLiteral("OK"), ok)},
                                      .onSubmit = ok,
                                      .onCancel = cancel});
    });
    // Nothing is awaited above; this statement is what makes the function a coroutine.
    co_return;
}

// Edits the stored system password and the auto-login choice. A given `osPassword` fills the field
// without asking the core, even when it is empty; `login` decides whether OK also enters the
// password in the session. `callback` runs after OK and after Cancel alike, so it cannot tell
// which was chosen.
QCoro::Task<> showSetOSPassword(SessionDialogWindow &window, QUuid sessionId, bool login,
                                OverlayDialogManager &dialogManager, std::optional<QString> osPassword,
                                std::function<void()> callback) {
    const QPointer<OverlayDialogManager> guard(&dialogManager);
    bridge::HarbinetImpl &core = *window.facade;
    auto password = std::make_shared<QString>();
    if (osPassword) *password = *osPassword;
    else {
        const auto stored = co_await core.sessionGetOption(sessionId, QStringLiteral("os-password"));
        if (!guard) co_return;
        *password = optionText(stored);
    }
    const auto autoLoginValue = co_await core.sessionGetOption(sessionId, QStringLiteral("auto-login"));
    if (!guard) co_return;
    // Only a stored empty text turns it off; a peer without the option logs in automatically.
    const bool storedOff = autoLoginValue && autoLoginValue->has_value() && (*autoLoginValue)->isEmpty();
    // A failed read also counts as on, as does any text that is not empty. OK writes "Y" or an
    // empty text, so an unticked box reads back as off the next time.
    auto autoLogin = std::make_shared<bool>(!storedOff);
    dialogManager.show([&core, &dialogManager, sessionId, login, password, autoLogin, callback](
                           OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) {
        const WindowUi &ui = dialogManager.ui();
        auto cancel = [close, callback] {
            close(std::nullopt);
            if (callback) callback();
        };
        auto ok = [&core, sessionId, login, password, autoLogin, close, callback] {
            // Spaces around the password are dropped both for storing and for entering it: " abc "
            // becomes "abc".
            const QString text = password->trimmed();
            // Written even when empty, which is how clearing the field removes the stored
            // password. The calls are only started here, and the dialog closes without waiting for
            // them.
            startCall(core.sessionPeerOption(sessionId, QStringLiteral("os-password"), text), "session_peer_option");
            startCall(core.sessionPeerOption(sessionId, QStringLiteral("auto-login"),
                                             *autoLogin ? QStringLiteral("Y") : QString()),
                      "session_peer_option");
            // An empty password is stored but never entered in the session, whatever `login` says.
            if (!text.isEmpty() && login)
                startCall(core.sessionInputOsPassword(sessionId, text), "session_input_os_password");
            close(std::nullopt);
            if (callback) callback();
        };
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto *field = new PasswordWidget(ui, {.autoFocus = true, .enabled = true});
        field->setObjectName(QStringLiteral("osPassword"));
        bindText(field->field(), password);
        column->addWidget(field);
        QCheckBox *row = checkRow(ui, QStringLiteral("Auto Login"), *autoLogin, [autoLogin](bool on) { *autoLogin = on; });
        row->setObjectName(QStringLiteral("autoLogin"));
        column->addWidget(row);
        return new CustomAlertDialog({.title = passwordTitle(ui, QStringLiteral("OS Password")),
                                      .content = content,
                                      .actions = cancelOk(ui, cancel, ok),
                                      .onSubmit = ok,
                                      .onCancel = cancel});
    });
}

// Edits the system user name and password together, always starting from the stored values. The
// password is the same `os-password` option that showSetOSPassword uses, so a change here appears
// there too.
QCoro::Task<> showSetOSAccount(SessionDialogWindow &window, QUuid sessionId, OverlayDialogManager &dialogManager) {
    const QPointer<OverlayDialogManager> guard(&dialogManager);
    bridge::HarbinetImpl &core = *window.facade;
    const auto storedUser = co_await core.sessionGetOption(sessionId, QStringLiteral("os-username"));
    if (!guard) co_return;
    const auto storedPassword = co_await core.sessionGetOption(sessionId, QStringLiteral("os-password"));
    if (!guard) co_return;
    auto user = std::make_shared<QString>(optionText(storedUser));
    auto password = std::make_shared<QString>(optionText(storedPassword));
    dialogManager.show([&core, &dialogManager, sessionId, user, password](OverlayDialogManager::SetState,
                                                                          OverlayDialogManager::Close close, QWidget *) {
        const WindowUi &ui = dialogManager.ui();
        auto cancel = [close] { close(std::nullopt); };
        // Only stores the two texts, trimmed and possibly empty; unlike showSetOSPassword it
        // enters nothing in the session.
        auto ok = [&core, sessionId, user, password, close] {
            startCall(core.sessionPeerOption(sessionId, QStringLiteral("os-username"), user->trimmed()), "session_peer_option");
            startCall(core.sessionPeerOption(sessionId, QStringLiteral("os-password"), password->trimmed()),
                      "session_peer_option");
            close(std::nullopt);
        };
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(descriptionLine(ui, QStringLiteral("os_account_desk_tip")));
        column->addSpacing(8);
        auto *userField = new DialogTextField(ui.translated(QStringLiteral("Username")), QString(),
                                              {.prefixIcon = dialogIcon(DialogIcon::account, Qt::gray)});
        userField->setObjectName(QStringLiteral("osUsername"));
        bindText(userField->field(), user);
        column->addWidget(userField);
        // The focus is requested for the password although the user name stands above it.
        auto *passwordField = new PasswordWidget(ui, {.autoFocus = true, .enabled = true});
        passwordField->setObjectName(QStringLiteral("osPassword"));
        bindText(passwordField->field(), password);
        column->addWidget(passwordField);
        return new CustomAlertDialog({.title = passwordTitle(ui, QStringLiteral("OS Account")),
                                      .content = content,
                                      .actions = cancelOk(ui, cancel, ok),
                                      .onSubmit = ok,
                                      .onCancel = cancel});
    });
}

// The widget changes only the shared `value`; nothing reaches the core or the session before
// Close. `window` and `session` are held by reference in the Close callback.
QCoro::Task<> trackpadSpeedDialog(SessionDialogWindow &window, DialogSession &session) {
    const int initial = session.trackpadSpeed();
    auto value = std::make_shared<int>(initial);
    OverlayDialogManager &dialogManager = session.dialogManager();
    const WindowUi &ui = dialogManager.ui();
    const QPointer<OverlayDialogManager> alive(&dialogManager);
    msgBoxCommon(
        dialogManager, QStringLiteral("Trackpad speed"),
        [value] {
            auto *widget = new TrackpadSpeedWidget(value);
            widget->setObjectName(QStringLiteral("trackpadSpeed"));
            return widget;
        },
        [&ui, &window, &session, value, initial, alive](OverlayDialogManager::Close) -> QList<QWidget *> {
            auto close = [&window, &session, value, initial, alive] {
                // The speed is passed as a plain number taken at the click, so the test and the
                // write below use the same value even if the widget changes during the wait.
                [](SessionDialogWindow &w, DialogSession &s, int held, int first, QPointer<OverlayDialogManager> manager)
                    -> QCoro::Task<> {
                    // With an initial speed of 100, closing at 150 writes 150, while closing at
                    // 100 or at 5 writes nothing. The dialog is dismissed in all three cases.
                    if (held >= kSpeedMin && held <= kSpeedMax && held != first) {
                        co_await w.facade->sessionSetTrackpadSpeed(s.sessionId(), held);
                        // The session may have ended together with its manager during the write,
                        // so `s` must not be touched before this check.
                        if (!manager) co_return;
                        co_await s.updateTrackpadSpeed();
                    }
                    if (manager) manager->dismissAll();
                }(window, session, *value, initial, alive);
            };
            auto *button = dialogButton(ui, QStringLiteral("Close"), close);
            button->setObjectName(QStringLiteral("close"));
            return {button};
        });
    co_return;
}

// Asks for a name and hands it to `submit`, storing nothing itself. `validator`, `submit` and
// `onCancel` may each be empty; without a validator every text is accepted, even an empty one.
QCoro::Task<> renameDialog(OverlayDialogManager &dialogManager, QString oldName, std::function<void(QString)> submit,
                           RenameValidator validator, std::function<void()> onCancel) {
    struct RenameState {
        bool busy = false;
        std::shared_ptr<QString> name;
        QString message;
    };
    // Shared with the callbacks so that the typed name and the message survive a rebuild of the
    // dialog's content.
    auto state = std::make_shared<RenameState>();
    state->name = std::make_shared<QString>(oldName);
    dialogManager.show([&dialogManager, state, submit, validator, onCancel](OverlayDialogManager::SetState setState,
                                                                            OverlayDialogManager::Close close, QWidget *) {
        const WindowUi &ui = dialogManager.ui();
        auto ok = [state, submit, validator, setState, close] {
            const QString name = state->name->trimmed();
            if (validator) {
                // A returned text is the reason for refusing and an empty optional accepts the
                // name. The validator gets the text as typed, while `submit` gets it trimmed.
                const std::optional<QString> refused = validator(*state->name);
                if (refused) {
                    state->message = *refused;
                    // The message is passed to the field only while the content is being built, so
                    // it needs this rebuild to show. The dialog stays open and `submit` is not
                    // called.
                    setState();
                    return;
                }
            }
            state->busy = true;
            if (submit) submit(name);
            close(std::nullopt);
            state->busy = false;
        };
        auto cancel = [onCancel, close] {
            // Runs before the dialog closes, as `submit` does on OK.
            if (onCancel) onCancel();
            close(std::nullopt);
        };
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto *field = new DialogTextField(ui.translated(QStringLiteral("Name")), state->message, {});
        field->setObjectName(QStringLiteral("name"));
        bindText(field->field(), state->name);
        // The zero delay moves the focus request to the event loop, after the dialog has been
        // built and returned. With the field as context object, Qt drops the call if a rebuild has
        // destroyed the field by then.
        QTimer::singleShot(0, field->field(), [edit = field->field()] { edit->setFocus(Qt::OtherFocusReason); });
        column->addWidget(field);
        if (state->busy) {
            auto *progress = new QProgressBar(content);
            progress->setRange(0, 0);
            column->addWidget(progress);
        }
        return new CustomAlertDialog({.title = iconTitle(ui, DialogIcon::edit, QColor::fromRgba(kDialogAccent),
                                                         QStringLiteral("Rename")),
                                      .content = content,
                                      .actions = cancelOk(ui, cancel, ok),
                                      .onSubmit = ok,
                                      .onCancel = cancel});
    });
    co_return;
}
