/*
 * Answers the toolbar's requests by passing them on to the session dialogs, the local clipboard,
 * the window's registry or the main window. Calls that open a session dialog first ask dialogsOf
 * whether the window has dialogs at all; where the cast finds none, the call ends early with a
 * debug line and a neutral result. The keyboard layout calls share one KBLayoutType kept in the
 * registry, so the chooser and later reads work on the same object. The coroutines hold the bundle
 * by reference, so it must outlive each of them.
 */
#include "app/desktop/widgets/toolbar_dialogs.h"

#include "app/common/connect.h"
#include "app/common/dialogs/end_of_connection_dialogs.h"
#include "app/common/dialogs/session_settings_dialogs.h"
#include "app/common/dialogs/session_window_dialogs.h"
#include "app/account/views/login_dialogs.h"
#include "app/desktop/views/kb_layout_type_chooser.h"
#include "app/desktop/views/remote_log_analysis.h"
#include "app/models/dependency_registry.h"
#include "app/models/session/model.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcToolbarDialogs, "app.toolbar.dialogs")

// The window's dialog services; none in a window without views (then nothing opens).
SessionWindowDialogs *dialogsOf(FFI &bundle, const char *call) {
    auto *dialogs = dynamic_cast<SessionWindowDialogs *>(&bundle.window());
    if (!dialogs) qCDebug(lcToolbarDialogs).noquote() << QStringLiteral("no session dialogs for ") + QLatin1String(call);
    return dialogs;
}

// The window's one layout type answer, made by the first that asks.
KBLayoutType &layoutTypeOf(FFI &bundle) {
    // The context must have a registry here. The caller gets a reference to the object the
    // registry shares, so it is good only while the registry keeps that object.
    DependencyRegistry &registry = *bundle.context().registry;
    std::shared_ptr<KBLayoutType> current = registry.share<KBLayoutType>();
    if (!current) registry.put(current = std::make_shared<KBLayoutType>());
    return *current;
}

}  // namespace

DialogToolbarServices::DialogToolbarServices() : localPlatform(localPlatformForKbLayout()) {}

// The dialog side is only asked for as a gate; the dialog itself opens on the bundle's overlay
// manager. A dialog that ends without an answer counts as not logged in.
QCoro::Task<bool> DialogToolbarServices::loginDialog(FFI &bundle) {
    if (!dialogsOf(bundle, "loginDialog")) co_return false;
    LoginContext context{bundle.userModel().get(), &overlayManager(bundle), [](const QUrl &url) { return QDesktopServices::openUrl(url); }};
    const std::optional<bool> loggedIn = co_await ::loginDialog(std::move(context));
    co_return loggedIn.value_or(false);
}

// The analyses are held weakly across the wait, so an open view does not keep them alive once
// their owner has dropped them. Without a registry the pointer is empty from the start.
QCoro::Task<std::expected<void, QString>> DialogToolbarServices::showRemoteLogAnalysis(FFI &bundle) {
    DependencyRegistry *registry = bundle.context().registry;
    std::weak_ptr<RemoteLogAnalyses> analyses = registry ? registry->share<RemoteLogAnalyses>() : nullptr;
    co_return co_await ::showRemoteLogAnalysis(std::move(analyses), bundle);
}

// Gives the size of the top-level window around the widget, not of the widget itself. Without a
// widget the result is a default QSizeF, which is invalid (-1 by -1), not zero.
QSizeF DialogToolbarServices::viewSize(FFI &) const {
    if (!view) return {};
    return QSizeF(view->window()->size());
}

QString DialogToolbarServices::localPlatformForKbLayoutType(FFI &bundle) {
    return getLocalPlatformForKBLayoutType(bundle.ffiModel().peerInfo().platform, localPlatform);
}

// While the shared value is empty, each call reads the store again; once a read or the chooser has
// set it, the store is left alone.
QString DialogToolbarServices::kbLayoutType(FFI &bundle) {
    KBLayoutType &current = layoutTypeOf(bundle);
    // Read from the core when no chooser has run in this window yet.
    if (current.value().isEmpty()) current.setValue(kbLayoutStoreOf(*bundle.context().hub).read());
    return current.value();
}

// Passes the same object that kbLayoutType reads, so both must go through layoutTypeOf.
void DialogToolbarServices::showKbLayoutTypeChooser(FFI &bundle, QString platform) {
    if (!dialogsOf(bundle, "showKbLayoutTypeChooser")) return;
    ::showKBLayoutTypeChooser(platform, overlayManager(bundle), layoutTypeOf(bundle), kbLayoutStoreOf(*bundle.context().hub));
}

QCoro::Task<> DialogToolbarServices::customImageQualityDialog(FFI &bundle) {
    if (SessionWindowDialogs *d = dialogsOf(bundle, "customImageQualityDialog"))
        co_await ::customImageQualityDialog(d->dialogWindow(), d->dialogSession(bundle));
}

QCoro::Task<> DialogToolbarServices::restartRemoteDevice(FFI &bundle) {
    SessionWindowDialogs *d = dialogsOf(bundle, "restartRemoteDevice");
    if (!d) co_return;
    const PeerInfo &info = bundle.ffiModel().peerInfo();
    co_await showRestartRemoteDevice(d->dialogWindow(), DialogPeerInfo{info.version, info.username, info.hostname}, bundle.id(),
                                     bundle.sessionId(), overlayManager(bundle));
}

QCoro::Task<> DialogToolbarServices::switchSides(FFI &bundle) {
    if (SessionWindowDialogs *d = dialogsOf(bundle, "switchSides"))
        co_await showConfirmSwitchSidesDialog(d->dialogWindow(), bundle.sessionId(), bundle.id(), overlayManager(bundle));
}

// The callback also runs when no dialog can open, so a caller waiting for it is not left hanging.
// It may be empty, hence the test before the call.
QCoro::Task<> DialogToolbarServices::osPasswordDialog(FFI &bundle, bool login, std::optional<QString> stored, std::function<void()> done) {
    SessionWindowDialogs *d = dialogsOf(bundle, "osPasswordDialog");
    if (!d) {
        if (done) done();
        co_return;
    }
    co_await showSetOSPassword(d->dialogWindow(), bundle.sessionId(), login, overlayManager(bundle), std::move(stored), std::move(done));
}

QCoro::Task<> DialogToolbarServices::osAccountDialog(FFI &bundle) {
    if (SessionWindowDialogs *d = dialogsOf(bundle, "osAccountDialog"))
        co_await showSetOSAccount(d->dialogWindow(), bundle.sessionId(), overlayManager(bundle));
}

QCoro::Task<> DialogToolbarServices::trackpadSpeedDialog(FFI &bundle) {
    if (SessionWindowDialogs *d = dialogsOf(bundle, "trackpadSpeedDialog"))
        co_await ::trackpadSpeedDialog(d->dialogWindow(), d->dialogSession(bundle));
}

// Nothing is awaited: the co_return only makes this a coroutine, and the task is finished as soon
// as the call that opens the dialog returns.
QCoro::Task<> DialogToolbarServices::requestElevationDialog(FFI &bundle) {
    if (SessionWindowDialogs *d = dialogsOf(bundle, "requestElevationDialog")) d->dialogSession(bundle).showRequestElevationDialog();
    co_return;
}

QCoro::Task<> DialogToolbarServices::auditNoteDialog(FFI &bundle) {
    if (SessionWindowDialogs *d = dialogsOf(bundle, "auditNoteDialog")) showAuditDialog(d->dialogWindow(), d->dialogSession(bundle));
    co_return;
}

// Empty text and a clipboard without text both come back as nullopt, so a caller that gets a value
// has at least one character.
std::optional<QString> DialogToolbarServices::clipboardText() {
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// Without dialogs the answer is false, so a window that cannot ask for a note does not hold up its
// own closing.
QCoro::Task<bool> DialogToolbarServices::closeCancelledByNote(FFI &bundle) {
    SessionWindowDialogs *d = dialogsOf(bundle, "closeCancelledByNote");
    if (!d) co_return false;
    co_return co_await showConnEndAuditDialogCloseCanceled(d->dialogWindow(), d->dialogSession(bundle));
}

QCoro::Task<> DialogToolbarServices::connect(FFI &bundle, ConnectKind kind, std::optional<QString> connToken) {
    // A local copy of the callable, so it stays alive through the co_await below even if the
    // context's own is replaced meanwhile.
    const auto call = bundle.context().callMainWindow;
    if (!call) {
        qCDebug(lcToolbarDialogs) << "no main window to open a connection through";
        co_return;
    }
    ConnectRequest request;
    // At most one flag is set: terminal gives only isTerminal, and a kind not named here leaves
    // all four false.
    request.isFileTransfer = kind == ConnectKind::fileTransfer;
    request.isViewCamera = kind == ConnectKind::viewCamera;
    request.isTerminal = kind == ConnectKind::terminal;
    request.isTcpTunneling = kind == ConnectKind::tcpTunneling;
    request.connToken = std::move(connToken);
    const nlohmann::ordered_json record = request.toRecord(bundle.id());
    const MainWindowReply reply = co_await call(QStringLiteral("connect"), record);
    // A failure is only logged; the task ends the same way as after success, so callers cannot
    // tell the two apart.
    if (!reply.ok) qCWarning(lcToolbarDialogs).noquote() << "connect through the main window failed: " + reply.error;
}
