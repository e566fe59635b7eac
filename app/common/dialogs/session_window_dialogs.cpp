/*
 * Turns what a remote session asks of its window into calls to the dialog functions, placing each
 * dialog on the manager of the bundle concerned. Dialogs that need more than an id receive an
 * adapter which reads the bundle through a guarded pointer; adapters are created on first use,
 * kept in a map keyed by the bundle's address, and dropped when the bundle is destroyed. The
 * window context is one shared reference, so it has to outlive this object. URI, window and
 * plug-in requests go to callbacks installed separately: an unset window link does nothing, while
 * an unset plug-in callback falls back to the base class.
 */
#include "app/common/dialogs/session_window_dialogs.h"

#include "app/common/dialogs/account_http.h"
#include "app/common/dialogs/connection_dialogs.h"
#include "app/common/dialogs/elevation_dialogs.h"
#include "app/common/dialogs/end_of_connection_dialogs.h"
#include "app/common/dialogs/dialog_parts.h"
#include "app/common/dialogs/print_job_dialog.h"
#include "app/common/dialogs/screenshot_capture.h"
#include "app/common/dialogs/session_settings_dialogs.h"
#include "app/models/options.h"
#include "app/common/views/msg_box.h"
#include "app/models/session/model.h"
#include "app/models/session/quality_models.h"

#include <QPointer>

// A bundle's session as the dialogs see it. The dialogs it is handed to live in the
// bundle's dialog manager, so they end before it does.
class BundleDialogSession : public DialogSession {
public:
    // The session id is copied here, so it can still be read once the bundle is gone, whereas the
    // other values are fetched from the live bundle on each call.
    BundleDialogSession(FFI &bundle, SessionDialogWindow &window)
        : m_bundle(&bundle), m_window(window), m_sessionId(bundle.sessionId()) {}

    QUuid sessionId() const override { return m_sessionId; }
    QString peerId() const override { return m_bundle ? m_bundle->id() : QString(); }
    // A reference has no empty value to fall back on, so unlike the getters around it this needs
    // the bundle to be alive.
    OverlayDialogManager &dialogManager() override { return overlayManager(*m_bundle); }
    DialogPeerInfo peerInfo() const override {
        if (!m_bundle) return {};
        const PeerInfo &info = m_bundle->ffiModel().peerInfo();
        return {info.version, info.username, info.hostname};
    }
    bool recordingNotePending() const override { return m_bundle && m_bundle->recordingModel().notePending(); }
    void updateRecordingStatus(bool recording) override {
        if (m_bundle) m_bundle->recordingModel().updateStatus(recording);
    }
    void markRecordingNoteSaved() override {
        if (m_bundle) m_bundle->recordingModel().markNoteSaved();
    }
    void enterOrLeave(bool enter) override {
        if (m_bundle) m_bundle->inputModel().enterOrLeave(enter);
    }
    // Once the bundle is gone the default speed is reported, so a caller still gets a usable
    // number instead of zero.
    int trackpadSpeed() const override { return m_bundle ? m_bundle->inputModel().trackpad().trackpadSpeed() : TrackpadInput::kDefaultTrackpadSpeed; }
    QCoro::Task<> updateTrackpadSpeed() override {
        if (m_bundle) co_await m_bundle->inputModel().trackpad().updateTrackpadSpeed();
    }
    void showRequestElevationDialog() override {
        // The leading :: picks the free function; without it the name would resolve to this
        // method, which takes no arguments.
        if (m_bundle) ::showRequestElevationDialog(m_window, m_sessionId, dialogManager());
    }

private:
    // QPointer resets itself to null when the bundle is destroyed, which is what the checks in the
    // methods above rely on.
    QPointer<FFI> m_bundle;
    SessionDialogWindow &m_window;
    QUuid m_sessionId;
};

// The cast is not checked at run time, so the bundle's dialogs must really be an
// OverlaySessionDialogs.
OverlayDialogManager &overlayManager(FFI &bundle) {
    // Every bundle of a window with views gets its dialogs from makeDialogs of SessionWindowUi.
    return static_cast<OverlaySessionDialogs &>(bundle.dialogManager()).manager();
}

SessionWindowDialogs::SessionWindowDialogs(const WindowUi &ui, const DependencyRegistry &registry,
                                           SessionDialogWindow &dialogWindow)
    : SessionWindowUi(ui, registry), m_dialogWindow(dialogWindow) {}

// Defaulted here and not in the header because destroying the map's unique_ptrs needs the complete
// BundleDialogSession, which the header only forward-declares.
SessionWindowDialogs::~SessionWindowDialogs() = default;

// Returns the same adapter for a bundle on every call. The signal is connected only on a miss, so
// a bundle gets one cleanup connection however often this is called.
DialogSession &SessionWindowDialogs::dialogSession(FFI &bundle) {
    auto it = m_sessions.find(&bundle);
    if (it != m_sessions.end()) return *it->second;
    // By the time destroyed is emitted the FFI part of the object has already been torn down, so
    // the handler uses the pointer purely as a map key. Without the erase, a later bundle
    // allocated at the same address would be handed the old one's adapter.
    QObject::connect(&bundle, &QObject::destroyed, [this, key = &bundle] { m_sessions.erase(key); });
    return *m_sessions.emplace(&bundle, std::make_unique<BundleDialogSession>(bundle, m_dialogWindow)).first->second;
}

void SessionWindowDialogs::msgBox(SessionDialogs &dialogs, QUuid sessionId, const QString &type, const QString &title,
                                  const QString &text, const QString &link) {
    ::msgBox(sessionId, type, title, text, link, static_cast<OverlaySessionDialogs &>(dialogs).manager());
}

void SessionWindowDialogs::showMsgBox(FFI &bundle, SessionMsgBox box) {
    MsgBoxOptions options{.hasCancel = box.hasCancel, .reconnectTimeout = box.reconnectCountdown};
    // The wrapper drops the arguments the message box passes, since the session's callback takes
    // none. It is set only when there is a callback: a wrapper around an empty function would look
    // callable and throw when run.
    if (box.reconnect)
        options.reconnect = [reconnect = box.reconnect](OverlayDialogManager &, const QUuid &, bool) { reconnect(); };
    ::msgBox(box.sessionId, box.type, box.title, box.text, box.link, overlayManager(bundle), std::move(options));
}

// Opens the dialog for the prompt's kind and returns without waiting for the user's answer. A new
// kind needs its own case here, as there is no default branch and an unhandled one would show
// nothing.
void SessionWindowDialogs::showPrompt(FFI &bundle, SessionPrompt prompt) {
    OverlayDialogManager &manager = overlayManager(bundle);
    SessionDialogWindow &window = m_dialogWindow;
    const QUuid id = prompt.sessionId;
    switch (prompt.kind) {
    case SessionPromptKind::wrongPassword:
        wrongPasswordDialog(window, id, manager, prompt.type, prompt.title, prompt.text, prompt.peerId);
        return;
    case SessionPromptKind::secondFactor: {
        // Dropping a QCoro task does not cancel it: the coroutine carries on by itself after the
        // local goes out of scope. The named variable and Q_UNUSED only mark the result as
        // deliberately ignored, here and in the cases below.
        auto shown = enter2FaDialog(window, id, manager);
        Q_UNUSED(shown);
        return;
    }
    case SessionPromptKind::password: {
        auto shown = enterPasswordDialog(window, id, manager, prompt.peerId);
        Q_UNUSED(shown);
        return;
    }
    case SessionPromptKind::userLogin: {
        auto shown = enterUserLoginDialog(window, id, manager, prompt.tip, prompt.canRemember);
        Q_UNUSED(shown);
        return;
    }
    case SessionPromptKind::userLoginAndPassword: {
        auto shown = enterUserLoginAndPasswordDialog(window, id, manager, prompt.tip, prompt.canRemember);
        Q_UNUSED(shown);
        return;
    }
    case SessionPromptKind::waitAccept: showWaitAcceptDialog(window, prompt.type, prompt.title, prompt.text, manager); return;
    // This dialog takes the session adapter instead of an id and a manager, so the first such
    // prompt may create the adapter.
    case SessionPromptKind::onBlock: showOnBlockDialog(dialogSession(bundle), prompt.type, prompt.title, prompt.text); return;
    case SessionPromptKind::waitUac: showWaitUacDialog(id, manager, prompt.type); return;
    case SessionPromptKind::elevationError:
        showElevationError(window, id, prompt.type, prompt.title, prompt.text, manager);
        return;
    }
}

void SessionWindowDialogs::showLoading(FFI &bundle, const QString &text, std::function<void()> onCancel) {
    overlayManager(bundle).showLoading(text, std::move(onCancel));
}

// The result tells the caller whether a note was shown: false comes back at once when none is due,
// true only after the note dialog has finished.
QCoro::Task<bool> SessionWindowDialogs::showEndOfConnectionNote(FFI &bundle, QString type, QString title, QString text) {
    DialogSession &session = dialogSession(bundle);
    if (!shouldShowEndOfConnectionNote(m_dialogWindow, &session, false)) co_return false;
    // The text goes before the title here, the reverse of this method's own parameters; all three
    // are strings, so the compiler would not notice a swap.
    co_await showConnEndAuditDialogCloseCanceled(m_dialogWindow, session, text, title, type);
    co_return true;
}

void SessionWindowDialogs::showWindowsSessionsDialog(FFI &bundle, const QString &title, const QString &text,
                                                     QUuid sessionId, const QString &sessionsJson) {
    ::showWindowsSessionsDialog(m_dialogWindow, title, text, overlayManager(bundle), sessionId, sessionsJson);
}

void SessionWindowDialogs::showPrivacyModeSetup(FFI &bundle, bool driver, std::function<void()> onConfirm) {
    showPrivacyModeSetupDialog(m_dialogWindow, overlayManager(bundle), driver, std::move(onConfirm));
}

// Both a window without an HTTP client and a failed request come back as an error string. An
// answer that did arrive is passed on with its status unjudged, so the caller has to check that
// itself.
QCoro::Task<std::expected<SessionHttpAnswer, QString>> SessionWindowDialogs::authorizedGet(QString address, QUrlQuery query) {
    if (!m_dialogWindow.http) co_return std::unexpected(QStringLiteral("no network in this window"));
    const auto answer = co_await m_dialogWindow.http->get(std::move(address), std::move(query));
    if (!answer) co_return std::unexpected(answer.error());
    co_return SessionHttpAnswer{answer->status, answer->body};
}

bool SessionWindowDialogs::localBoolOption(const QString &key) {
    // Without helpers every option reads as false.
    return m_dialogWindow.helpers && m_dialogWindow.helpers->mainGetLocalBoolOptionSync(key);
}

QCoro::Task<> SessionWindowDialogs::handlePrinterRequest(FFI &bundle, SessionEvent event, QUuid sessionId) {
    // The job's ID arrives as a number or as its decimal text, depending on the sender.
    const auto id = event.find("id");
    // Stays empty unless a whole number is found: 42 and "42" both give 42, while "4x" fails to
    // parse and 4.5 is neither an integer nor a string, so both leave it unset.
    std::optional<int> jobId;
    if (id != event.end() && id->is_number_integer()) jobId = id->get<int>();
    if (id != event.end() && id->is_string()) {
        bool ok = false;
        const int parsed = QString::fromStdString(id->get<std::string>()).toInt(&ok);
        if (ok) jobId = parsed;
    }
    const auto path = event.find("path");
    // The end check has to come before is_string, because the end iterator must not be
    // dereferenced.
    if (!jobId || path == event.end() || !path->is_string()) {
        qCWarning(lcSessionDialogs) << "printer_request without a job id or path";
        co_return;
    }
    showPrintJobDialog(m_dialogWindow, overlayManager(bundle), sessionId, *jobId, QString::fromStdString(path->get<std::string>()));
}

QCoro::Task<> SessionWindowDialogs::handleScreenshot(FFI &bundle, SessionEvent event, QUuid sessionId) {
    // The event is held by value in this coroutine and moved on, so nothing depends on the
    // caller's copy while the screenshot is handled.
    co_await ::handleScreenshot(m_dialogWindow, overlayManager(bundle), sessionId, std::move(event));
}

// With no link handler installed the answer is false, the same as for a link the app does not
// handle.
bool SessionWindowDialogs::handleUriLink(const QString &url) { return m_links.handleUriLink && m_links.handleUriLink(url); }

void SessionWindowDialogs::closeAllSubWindowsAndThis() {
    if (m_links.closeAllSubWindowsAndThis) m_links.closeAllSubWindowsAndThis();
}

void SessionWindowDialogs::windowOnTop() {
    if (m_links.windowOnTop) m_links.windowOnTop();
}

void SessionWindowDialogs::handlePluginManagerEvent(const SessionEvent &event) {
    if (m_plugins.manager) m_plugins.manager(event);
    else SessionWindowUi::handlePluginManagerEvent(event);
}

// The reply callback is moved into whichever branch runs, so it reaches exactly one receiver,
// either the installed handler or the base class.
void SessionWindowDialogs::handlePluginEvent(const SessionEvent &event, std::function<void(SessionEvent)> msgBox) {
    if (m_plugins.event) m_plugins.event(event, std::move(msgBox));
    else SessionWindowUi::handlePluginEvent(event, std::move(msgBox));
}

void SessionWindowDialogs::handlePluginReloading(const SessionEvent &event) {
    if (m_plugins.reload) m_plugins.reload(event);
    else SessionWindowUi::handlePluginReloading(event);
}

void SessionWindowDialogs::handlePluginOption(const SessionEvent &event) {
    if (m_plugins.option) m_plugins.option(event);
    else SessionWindowUi::handlePluginOption(event);
}
