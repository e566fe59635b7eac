// FfiModel: the event table that dispatches the session stream, the bundle's clear, and the
// handlers of notices, the clipboard, switching back, links, the transfer folder and the
// wait for the first image.
#include "app/models/session/ffi_model.h"
#include "app/models/session/ffi_model_internal.h"

#include "app/models/session/cursor_model.h"
#include "app/models/session/model.h"
#include "app/models/shared_state/shared_state.h"
#include "app/models/ab_model.h"
#include "app/models/state_model.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <array>
#include <string_view>

// Brings the events of the session stream to the code that handles them. The callback from
// startEventListener starts dispatchTo for an event, dispatch looks up its "name" in the table of
// FfiModelRows, and the row found calls this model or another model of the bundle. Model and
// bundle are held weakly, because either may end while a handler waits. The handlers further down
// answer notices, clipboard text, links and the wait for the first image; clear puts the state
// tied to a connection back to its start.
Q_DECLARE_LOGGING_CATEGORY(lcSession)

using namespace ffi_model_internal;

namespace {

using Event = FfiModel::Event;

// Used for a toast whose event carries no readable "dur_msec".
constexpr int kToastDefaultDurationMs = 2000;
// Time from showing the waiting notice until showConnectedWaitingForImage's timer checks whether
// the first image is still awaited.
constexpr int kWaitingForImageMs = 1500;

// The start of this session's dialog tags. The waiting notice adds "-waiting-for-image" and
// cancelMsgBox adds "-" and the event's tag, so a "cancel_msgbox" event with the tag
// "waiting-for-image" builds the notice's own tag when the session ids agree. Both places must
// keep the same form.
QString sessionTag(QUuid sessionId) { return sessionId.toString(QUuid::WithoutBraces); }

}  // namespace

// The rows of the dispatcher's table; each reaches the bundle through the model's weak
// reference and does nothing when it is gone.
struct FfiModelRows {
    using Row = QCoro::Task<> (*)(FfiModel &, Event);

    static FFI *bundle(FfiModel &m) { return m.m_bundle.data(); }

    static DependencyRegistry *registry(FfiModel &m) { return registryOf(bundle(m)); }

    // The bundle found under an empty peer id rather than that of the event's session; null when
    // the model's own bundle or its registry is gone. Callers check for null.
    static FFI *globalBundle(FfiModel &m) {
        DependencyRegistry *r = registry(m);
        return r ? findSession(*r, QString()) : nullptr;
    }

    // Runs f with the bundle when it still exists.
    template <class F>
    static QCoro::Task<> withBundle(FfiModel &m, F f) {
        // Has to run f before the first suspension. Rows that return this task are plain
        // functions, and their lambdas hold the event by reference, which ends when the row
        // returns. QCoro runs a task at once up to its first wait, so f is done by then. A handler
        // that waits needs a row that is itself a coroutine, as jobDone is.
        if (FFI *b = bundle(m)) f(*b);
        co_return;
    }

    // Waiting here keeps e alive in the row's frame until the handler has ended.
    static QCoro::Task<> msgbox(FfiModel &m, Event e) { co_await m.handleMsgBox(e.map, e.sessionId, e.peerId); }
    static QCoro::Task<> toast(FfiModel &m, Event e) {
        m.handleToast(e.map);
        co_return;
    }
    static QCoro::Task<> multipleWindowsSession(FfiModel &m, Event e) {
        // Stopped before the bundle is looked at, so a pending message box timer does not fire
        // while the user chooses a session.
        m.cancelMsgBoxTimer();
        FFI *b = bundle(m);
        if (!b) co_return;
        b->window().showWindowsSessionsDialog(*b, QStringLiteral("Multiple Windows sessions found"),
                                              QStringLiteral("Please select the session you want to connect to"), e.sessionId,
                                              text(e.map, "windows_sessions"));
    }
    static QCoro::Task<> peerInfo(FfiModel &m, Event e) { co_await m.handlePeerInfo(std::move(e.map), e.peerId, false); }
    static QCoro::Task<> syncPeerInfo(FfiModel &m, Event e) {
        m.handleSyncPeerInfo(e.map, e.sessionId, e.peerId);
        co_return;
    }
    static QCoro::Task<> platformAdditions(FfiModel &m, Event e) {
        m.handlePlatformAdditions(e.map);
        co_return;
    }
    static QCoro::Task<> connectionReady(FfiModel &m, Event e) {
        m.setConnectionType(e.peerId, isTrue(e.map, "secure"), isTrue(e.map, "direct"), text(e.map, "stream_type"));
        co_return;
    }
    static QCoro::Task<> switchDisplay(FfiModel &m, Event e) {
        m.handleSwitchDisplay(e.map, e.sessionId, e.peerId);
        co_return;
    }
    static QCoro::Task<> cursorData(FfiModel &m, Event e) {
        // The cursor model reads the id before the map is moved into handleCursorData; after the
        // move there would be nothing dependable to read.
        if (FFI *b = bundle(m)) b->cursorModel().updateLastCursorId(e.map);
        co_await m.handleCursorData(std::move(e.map));
    }
    static QCoro::Task<> cursorId(FfiModel &m, Event e) {
        if (FFI *b = bundle(m)) b->cursorModel().updateLastCursorId(e.map);
        m.handleCursorId(e.map);
        co_return;
    }
    static QCoro::Task<> cursorPosition(FfiModel &m, Event e) {
        FFI *b = bundle(m);
        if (!b) co_return;
        co_await b->cursorModel().updateCursorPosition(e.map, e.peerId);
    }
    static QCoro::Task<> clipboard(FfiModel &m, Event e) {
        m.handleClipboard(e.map, e.sessionId);
        co_return;
    }
    static QCoro::Task<> permission(FfiModel &m, Event e) {
        m.updatePermission(e.map, e.peerId);
        co_return;
    }
    static QCoro::Task<> chatClientMode(FfiModel &m, Event e) {
        // The event names no connection, so the text goes to the fixed clientModeID conversation;
        // chatServerMode takes the connection from "id" instead.
        return withBundle(m, [&](FFI &b) { b.chatModel().receive(ChatModel::clientModeID, text(e.map, "text")); });
    }
    static QCoro::Task<> chatServerMode(FfiModel &m, Event e) {
        // Read as the client records' ids are: a number past 32 bits names no connection.
        const auto read = intMember(e.map, "id");
        const std::optional<int> id = read ? connectionNumber(*read) : std::nullopt;
        if (!id) {
            qCDebug(lcSession) << "chat_server_mode without a connection number dropped";
            co_return;
        }
        FFI *b = bundle(m);
        if (b) b->chatModel().receive(*id, text(e.map, "text"));
    }
    static QCoro::Task<> terminalResponse(FfiModel &m, Event e) {
        return withBundle(m, [&](FFI &b) { b.routeTerminalResponse(e.map); });
    }
    static QCoro::Task<> fileDir(FfiModel &m, Event e) {
        return withBundle(m, [&](FFI &b) { b.fileModel().receiveFileDir(e.map); });
    }
    static QCoro::Task<> emptyDirs(FfiModel &m, Event e) {
        return withBundle(m, [&](FFI &b) { b.fileModel().receiveEmptyDirs(e.map); });
    }
    static QCoro::Task<> jobProgress(FfiModel &m, Event e) {
        return withBundle(m, [&](FFI &b) { b.fileModel().jobController().tryUpdateJobProgress(e.map); });
    }
    static QCoro::Task<> directFileTransferStarted(FfiModel &m, Event e) {
        return withBundle(m, [&](FFI &b) { b.fileModel().jobController().addDirectDownloadJob(e.map); });
    }
    static QCoro::Task<> jobDone(FfiModel &m, Event e) {
        // Held weakly because the bundle may end while jobDone waits. The file lists are refreshed
        // only when the answer is present and true.
        QPointer<FFI> b(bundle(m));
        if (!b) co_return;
        const auto refresh = co_await b->fileModel().jobController().jobDone(e.map);
        if (b && refresh.value_or(false)) b->fileModel().refreshAll();
    }
    static QCoro::Task<> jobError(FfiModel &m, Event e) {
        return withBundle(m, [&](FFI &b) { b.fileModel().jobController().jobError(e.map); });
    }
    static QCoro::Task<> overrideFileConfirm(FfiModel &m, Event e) {
        return withBundle(m, [&](FFI &b) { b.fileModel().postOverrideFileConfirm(e.map); });
    }
    static QCoro::Task<> loadLastJob(FfiModel &m, Event e) {
        return withBundle(m, [&](FFI &b) { b.fileModel().jobController().loadLastJob(e.map); });
    }
    static QCoro::Task<> updateFolderFiles(FfiModel &m, Event e) {
        return withBundle(m, [&](FFI &b) { b.fileModel().jobController().updateFolderFiles(e.map); });
    }
    static QCoro::Task<> addConnection(FfiModel &m, Event e) {
        return withBundle(m, [&](FFI &b) { b.serverModel().addConnection(e.map); });
    }
    static QCoro::Task<> onClientRemove(FfiModel &m, Event e) {
        return withBundle(m, [&](FFI &b) { b.serverModel().onClientRemove(e.map); });
    }
    static QCoro::Task<> qualityStatus(FfiModel &m, Event e) {
        return withBundle(m, [&](FFI &b) { b.qualityMonitorModel().updateQualityStatus(e.map); });
    }
    static QCoro::Task<> blockInputState(FfiModel &m, Event e) {
        m.updateBlockInputState(e.map, e.peerId);
        co_return;
    }
    static QCoro::Task<> privacyMode(FfiModel &m, Event e) { co_await m.updatePrivacyMode(e.sessionId, e.peerId); }
    static QCoro::Task<> showElevation(FfiModel &m, Event e) {
        return withBundle(m, [&](FFI &b) { b.serverModel().setShowElevation(isTrue(e.map, "show")); });
    }
    static QCoro::Task<> cancelMsgBox(FfiModel &m, Event e) {
        return withBundle(m, [&](FFI &b) {
            // Must build the tag the way the dialog was opened with: session id without braces, a
            // dash, then the tag.
            b.dialogManager().dismissByTag(sessionTag(e.sessionId) + QLatin1Char('-') + text(e.map, "tag"));
        });
    }
    static QCoro::Task<> switchBack(FfiModel &m, Event e) { co_await m.handleSwitchBack(e.map, e.sessionId, e.peerId); }
    static QCoro::Task<> portableServiceRunning(FfiModel &m, Event e) {
        return withBundle(m, [&](FFI &b) { b.elevationModel().running = isTrue(e.map, "running"); });
    }
    static QCoro::Task<> autoDisconnectStatus(FfiModel &m, Event e) {
        // Missing seconds become -1, the same value clear sets.
        m.setAutoDisconnectStatus(isTrue(e.map, "enabled"), static_cast<int>(intMember(e.map, "remaining_seconds").value_or(-1)));
        co_return;
    }
    static QCoro::Task<> urlSchemeReceived(FfiModel &m, Event e) {
        m.onUrlSchemeReceived(e.map, e.peerId);
        co_return;
    }
    static QCoro::Task<> voiceCallWaiting(FfiModel &m, Event) {
        return withBundle(m, [](FFI &b) { b.chatModel().onVoiceCallWaiting(); });
    }
    static QCoro::Task<> voiceCallStarted(FfiModel &m, Event) {
        return withBundle(m, [](FFI &b) { b.chatModel().onVoiceCallStarted(); });
    }
    static QCoro::Task<> voiceCallClosed(FfiModel &m, Event) {
        return withBundle(m, [](FFI &b) { b.chatModel().onVoiceCallClosed(); });
    }
    static QCoro::Task<> voiceCallIncoming(FfiModel &m, Event) {
        return withBundle(m, [](FFI &b) { b.chatModel().onVoiceCallIncoming(); });
    }
    static QCoro::Task<> voiceCallState(FfiModel &m, Event e) {
        return withBundle(m, [&](FFI &b) { b.serverModel().updateVoiceCallState(e.map); });
    }
    static QCoro::Task<> fingerprint(FfiModel &m, Event e) {
        // Sets a state that already exists for this peer; when find gives none, the fingerprint is
        // dropped.
        if (DependencyRegistry *r = registry(m))
            if (auto state = FingerprintState::find(*r, e.peerId)) (*state)->setValue(text(e.map, "fingerprint"));
        co_return;
    }
    static QCoro::Task<> pluginManager(FfiModel &m, Event e) {
        return withBundle(m, [&](FFI &b) { b.window().handlePluginManagerEvent(e.map); });
    }
    static QCoro::Task<> pluginEvent(FfiModel &m, Event e) {
        return withBundle(m, [&](FFI &b) {
            // The window may call back after this row has returned, so the callback keeps a weak
            // pointer and its own copies of the ids instead of references into e.
            QPointer<FFI> guard(&b);
            // The box's reply needs only where the event came from, not the event.
            b.window().handlePluginEvent(e.map, [guard, sessionId = e.sessionId, peerId = e.peerId](SessionEvent box) {
                if (!guard) return;
                auto shown = guard->ffiModel().handleMsgBox(std::move(box), sessionId, peerId);
                Q_UNUSED(shown);
            });
        });
    }
    static QCoro::Task<> pluginReload(FfiModel &m, Event e) {
        return withBundle(m, [&](FFI &b) { b.window().handlePluginReloading(e.map); });
    }
    static QCoro::Task<> pluginOption(FfiModel &m, Event e) {
        return withBundle(m, [&](FFI &b) { b.window().handlePluginOption(e.map); });
    }
    static QCoro::Task<> hashPasswordToPersonalAb(FfiModel &m, Event e) {
        // Other windows drop the event here. Both id and hash must be present before the address
        // book of the global bundle is changed.
        if (!inWindow({DesktopType::main})) co_return;
        const auto id = textMember(e.map, "id");
        const auto hash = textMember(e.map, "hash");
        if (!id || !hash) co_return;
        FFI *global = globalBundle(m);
        if (!global || !global->abModel()) co_return;
        auto stored = global->abModel()->changePersonalHashPassword(*id, *hash);
        Q_UNUSED(stored);  // the book saves and re-pulls on its own; the dispatcher goes on
    }
    static QCoro::Task<> cmFileTransferLog(FfiModel &m, Event e) {
        // The log goes to the file model of the global bundle, not to that of the bundle this
        // event came through.
        if (FFI *global = globalBundle(m)) global->cmFileModel().onFileTransferLog(e.map);
        co_return;
    }
    static QCoro::Task<> openFileTransferFolder(FfiModel &m, Event e) { co_await m.handleOpenFileTransferFolder(e.map, e.peerId); }
    static QCoro::Task<> syncPeerOption(FfiModel &m, Event e) {
        m.handleSyncPeerOption(e.map, e.peerId);
        co_return;
    }
    static QCoro::Task<> followCurrentDisplay(FfiModel &m, Event e) {
        m.handleFollowCurrentDisplay(e.map, e.sessionId, e.peerId);
        co_return;
    }
    static QCoro::Task<> useTextureRender(FfiModel &m, Event e) {
        m.handleUseTextureRender(e.map);
        co_return;
    }
    // For events that are known but need no work here. With a row of their own they do not reach
    // dispatch's log line for unhandled names.
    static QCoro::Task<> nothingHere(FfiModel &, Event) { co_return; }
    static QCoro::Task<> recordStatus(FfiModel &m, Event e) {
        if (!inWindow({DesktopType::remote, DesktopType::viewCamera})) co_return;
        FFI *b = bundle(m);
        if (b) b->recordingModel().updateStatus(isTrue(e.map, "start"));
    }
    static QCoro::Task<> printerRequest(FfiModel &m, Event e) {
        FFI *b = bundle(m);
        if (!b) co_return;
        co_await b->window().handlePrinterRequest(*b, e.map, e.sessionId);
    }
    static QCoro::Task<> screenshot(FfiModel &m, Event e) {
        // Stopped ahead of the bundle check, so an arriving screenshot ends the timer even when
        // the bundle is gone.
        if (m.m_screenshotTimer) m.m_screenshotTimer->stop();
        FFI *b = bundle(m);
        if (!b) co_return;
        co_await b->window().handleScreenshot(*b, e.map, e.sessionId);
    }

    struct Entry {
        std::string_view name;
        Row row;
    };
    // Maps the "name" of an event to its row. The strings are compared byte for byte with what the
    // core sends, so a spelling must not be changed on this side alone. A new event needs a row
    // function above and an entry here.
    static constexpr std::array kTable{
        Entry{"msgbox", &msgbox},
        Entry{"toast", &toast},
        Entry{"set_multiple_windows_session", &multipleWindowsSession},
        Entry{"peer_info", &peerInfo},
        Entry{"sync_peer_info", &syncPeerInfo},
        Entry{"sync_platform_additions", &platformAdditions},
        Entry{"connection_ready", &connectionReady},
        Entry{"switch_display", &switchDisplay},
        Entry{"cursor_data", &cursorData},
        Entry{"cursor_id", &cursorId},
        Entry{"cursor_position", &cursorPosition},
        Entry{"clipboard", &clipboard},
        Entry{"permission", &permission},
        Entry{"chat_client_mode", &chatClientMode},
        Entry{"chat_server_mode", &chatServerMode},
        Entry{"terminal_response", &terminalResponse},
        Entry{"file_dir", &fileDir},
        Entry{"empty_dirs", &emptyDirs},
        Entry{"job_progress", &jobProgress},
        Entry{"direct_file_transfer_started", &directFileTransferStarted},
        Entry{"job_done", &jobDone},
        Entry{"job_error", &jobError},
        Entry{"override_file_confirm", &overrideFileConfirm},
        Entry{"load_last_job", &loadLastJob},
        Entry{"update_folder_files", &updateFolderFiles},
        Entry{"add_connection", &addConnection},
        Entry{"on_client_remove", &onClientRemove},
        Entry{"update_quality_status", &qualityStatus},
        Entry{"update_block_input_state", &blockInputState},
        Entry{"update_privacy_mode", &privacyMode},
        Entry{"show_elevation", &showElevation},
        Entry{"cancel_msgbox", &cancelMsgBox},
        Entry{"switch_back", &switchBack},
        Entry{"portable_service_running", &portableServiceRunning},
        Entry{"auto_disconnect_status", &autoDisconnectStatus},
        Entry{"on_url_scheme_received", &urlSchemeReceived},
        Entry{"on_voice_call_waiting", &voiceCallWaiting},
        Entry{"on_voice_call_started", &voiceCallStarted},
        Entry{"on_voice_call_closed", &voiceCallClosed},
        Entry{"on_voice_call_incoming", &voiceCallIncoming},
        Entry{"update_voice_call_state", &voiceCallState},
        Entry{"fingerprint", &fingerprint},
        Entry{"plugin_manager", &pluginManager},
        Entry{"plugin_event", &pluginEvent},
        Entry{"plugin_reload", &pluginReload},
        Entry{"plugin_option", &pluginOption},
        Entry{"sync_peer_hash_password_to_personal_ab", &hashPasswordToPersonalAb},
        Entry{"cm_file_transfer_log", &cmFileTransferLog},
        Entry{"open_file_transfer_folder", &openFileTransferFolder},
        Entry{"sync_peer_option", &syncPeerOption},
        Entry{"follow_current_display", &followCurrentDisplay},
        Entry{"use_texture_render", &useTextureRender},
        Entry{"selected_files", &nothingHere},
        Entry{"send_emptry_dirs", &nothingHere},
        Entry{"record_status", &recordStatus},
        Entry{"printer_request", &printerRequest},
        Entry{"screenshot", &screenshot},
    };

    // Goes through the table from the top, so of two entries with one name the first would win. An
    // unknown or empty name gives nullptr, which dispatch tests before the call.
    static Row find(std::string_view name) {
        for (const Entry &entry : kTable)
            if (entry.name == name) return entry.row;
        return nullptr;
    }
};

// clear runs before the timers and the mouse mode exist, so it must cope with null timers and
// leave the mouse mode alone. The mouse mode is made last, as it is handed the model itself.
// Without a bundle the session id keeps its default.
FfiModel::FfiModel(FfiRef bundle) : m_bundle(bundle), m_peerInfo(std::make_unique<PeerInfo>()) {
    clear();
    if (m_bundle) m_sessionId = m_bundle->sessionId();
    m_virtualMouseMode = std::make_unique<VirtualMouseMode>(*this);
}

// Defaulted in this file, where the types held by the unique_ptr members are complete, as deleting
// them requires.
FfiModel::~FfiModel() = default;

// Stopped rather than destroyed: the timer's own callback cancels it.
void FfiModel::cancelMsgBoxTimer() {
    if (m_msgBoxTimer) m_msgBoxTimer->stop();
}

void FfiModel::clear() {
    // Replaces the whole object, so a reference to the old PeerInfo, such as the one
    // handleSwitchDisplay takes, must not be kept across a clear.
    m_peerInfo = std::make_unique<PeerInfo>();
    // Reset to no value rather than false: whether the next connection is secure or direct is not
    // known yet.
    m_secure.reset();
    m_direct.reset();
    cancelMsgBoxTimer();
    m_retry.reset();
    m_autoDisconnectKnown.setValue(false);
    m_autoDisconnectEnabled.setValue(false);
    m_autoDisconnectSeconds.setValue(-1);
    m_autoDisconnectTimeMs.reset();
    (*m_cached.permissions).clear();
    // The timers are stopped but kept, so a later start can use the same objects.
    if (m_waitingTimer) m_waitingTimer->stop();
    if (m_screenshotTimer) m_screenshotTimer->stop();
}

namespace {

// A coroutine of its own, with its arguments by value: the callback that starts it may
// be gone before it ends.
QCoro::Task<HandlerResult> dispatchTo(QPointer<FfiModel> model, QUuid sessionId, QString peerId, nlohmann::ordered_json map) {
    // The callback may outlive the model; a late event then ends with the same default result as a
    // handled one.
    if (!model) co_return HandlerResult();
    Event event{std::move(map), sessionId, std::move(peerId)};
    co_await model->dispatch(std::move(event));
    co_return HandlerResult();
}

}  // namespace

// The callback carries copies of both ids, so events keep the ids given here even if the model's
// own session id changes later.
FfiModel::Dispatcher FfiModel::startEventListener(QUuid sessionId, QString peerId) {
    QPointer<FfiModel> self(this);
    return [self, sessionId, peerId](nlohmann::ordered_json event) { return dispatchTo(self, sessionId, peerId, std::move(event)); };
}

// Gives the hub a callback with new ids. It leaves m_sessionId as it is, so the handlers that read
// that member are not affected.
void FfiModel::updateEventListener(QUuid sessionId, QString peerId) {
    FFI *b = m_bundle.data();
    if (!b) return;
    b->context().hub->setEventCallback(startEventListener(sessionId, peerId));
}

QCoro::Task<> FfiModel::dispatch(Event event) {
    const auto name = event.map.find("name");
    // The type is tested first because get<std::string>() throws on a JSON value that is not a
    // string. A missing name or a number becomes an empty name, which has no row and is only
    // logged.
    const std::string eventName = name != event.map.end() && name->is_string() ? name->get<std::string>() : std::string();
    const FfiModelRows::Row row = FfiModelRows::find(eventName);
    if (!row) {
        qCDebug(lcSession).noquote() << QStringLiteral("Event is not handled in the fixed branch: %1").arg(QString::fromStdString(eventName));
        co_return;
    }
    // Waited for, so the task given to the hub ends when the handler does, not when it first
    // suspends.
    co_await row(*this, std::move(event));
}

// The context's clock goes first when one is set. The fallback is wall time, so a difference
// between two readings can jump when the system clock is changed.
qint64 FfiModel::nowMs() const {
    FFI *b = m_bundle.data();
    if (b && b->context().nowMs) return b->context().nowMs();
    return QDateTime::currentMSecsSinceEpoch();
}


void FfiModel::handleToast(const SessionEvent &event) {
    FFI *b = m_bundle.data();
    if (!b) return;
    const QString type = text(event, "type", QStringLiteral("info"));
    const QString body = text(event, "text");
    const int duration = static_cast<int>(intMember(event, "dur_msec").value_or(kToastDefaultDurationMs));
    // An empty text is not sent to the translator, and without a translator the text is shown as
    // it came.
    const QString shown = body.isEmpty() || !b->context().translate ? body : b->context().translate(body);
    b->window().showToast(type, shown, duration);
}

void FfiModel::handleClipboard(const SessionEvent &event, QUuid sessionId) {
    FFI *b = m_bundle.data();
    if (!b) return;
    // The peer's text reaches the local clipboard only while clipboard sharing is allowed on both sides.
    const auto granted = (*m_cached.permissions).find(QStringLiteral("clipboard"));
    // A permission the peer has not reported counts as granted: an empty map lets the text
    // through, while an entry of false for "clipboard" stops it.
    const bool permitted = granted == (*m_cached.permissions).end() || granted->second;
    // When the option cannot be read it counts as off, so the permission alone decides.
    const bool disabled =
        b->context().hub->ffiBind().sessionGetToggleOptionSync(sessionId, QStringLiteral("disable-clipboard")).value_or(false);
    if (!permitted || disabled) {
        qCDebug(lcSession).noquote() << "clipboard text of the peer not taken:" << (permitted ? "disable-clipboard is on" : "no clipboard permission");
        return;
    }
    b->window().setClipboardText(text(event, "content"));
}

// Event and ids are taken by value, as they are needed beyond the wait.
QCoro::Task<> FfiModel::handleSwitchBack(SessionEvent event, QUuid sessionId, QString peerId) {
    QPointer<FFI> b(m_bundle.data());
    if (!b) co_return;
    const QString named = text(event, "peer_id");
    // Without a peer id of its own the stream accepts the peer named in the event; otherwise the
    // two must agree.
    if (!peerId.isEmpty() && named != peerId) {
        qCDebug(lcSession).noquote() << "switch_back for another peer ignored:" << named;
        co_return;
    }
    const auto switched = co_await b->context().hub->ffiBind().sessionSwitchSides(sessionId);
    if (!b) co_return;
    // A failed switch is logged and the connection is closed all the same.
    if (!switched) qCDebug(lcSession).noquote() << "session_switch_sides failed:" << switched.error().toString();
    b->window().closeConnection(named);
}

void FfiModel::onUrlSchemeReceived(const SessionEvent &event, const QString &peerId) {
    FFI *b = m_bundle.data();
    if (!b) return;
    // Links reach the app through the main window's own stream only.
    if (!peerId.isEmpty() || !inWindow({DesktopType::main})) {
        qCDebug(lcSession) << "on_url_scheme_received outside the main window's global stream ignored";
        return;
    }
    const QString url = text(event, "url").trimmed();
    const QString prefix = b->context().hub->ffiBind().mainUriPrefixSync().value_or(QString());
    // An empty prefix has to be ruled out because startsWith is true for it, so even "close" would
    // be tried as a link. A link that handleUriLink turns down goes on and ends in raising the
    // window.
    if (!prefix.isEmpty() && url.startsWith(prefix) && b->window().handleUriLink(url)) return;
    if (url == QLatin1String("close")) {
        qCDebug(lcSession) << "closing all instances";
        QPointer<FFI> guard(b);
        // Put off to the next turn of the event loop, so this handler and its dispatcher return
        // before the windows are closed. With b as the context object, Qt drops the call if the
        // bundle is destroyed first.
        QTimer::singleShot(0, b, [guard] {
            if (guard) guard->window().closeAllSubWindowsAndThis();
        });
        return;
    }
    b->window().windowOnTop();
}

QCoro::Task<> FfiModel::handleOpenFileTransferFolder(SessionEvent event, QString peerId) {
    QPointer<FFI> b(m_bundle.data());
    if (!b) co_return;
    const QString id = text(event, "id");
    if (id.isEmpty()) co_return;
    if (!peerId.isEmpty() && id != peerId) {
        qCDebug(lcSession).noquote() << "open_file_transfer_folder for another peer ignored:" << id;
        co_return;
    }
    // Turns a missing or empty member into no value. "dir" is read with textMember instead,
    // without this test for emptiness.
    const auto present = [&event](const char *key) -> std::optional<QString> {
        const QString value = text(event, key);
        if (value.isEmpty()) return std::nullopt;
        return value;
    };
    co_await b->window().newFileTransfer(id, present("connToken"), present("localDir"), textMember(event, "dir"),
                                         present("selectedName"));
}

void FfiModel::handleUseTextureRender(const SessionEvent &event) {
    FFI *b = m_bundle.data();
    if (!b) return;
    b->imageModel().setUseTextureRender(text(event, "v") == QLatin1String("Y"));
    // Must be set before showConnectedWaitingForImage, which returns at once while no first image
    // is awaited.
    m_waitForFirstImage.setValue(true);
    // Makes the timer started below do nothing when it fires, as long as the flag is still set
    // then.
    m_videoRestarting = true;
    showConnectedWaitingForImage(QStringLiteral("success"), QStringLiteral("Successful"), QStringLiteral("Connected, waiting for image..."));
}

// Shows the notice, starts the follow-up timer and tells the core. Does nothing unless a first
// image is awaited.
void FfiModel::showConnectedWaitingForImage(const QString &type, const QString &title, const QString &body) {
    if (!m_waitForFirstImage.value()) return;
    FFI *b = m_bundle.data();
    if (!b) return;
    // The notice can be closed after the bundle has ended, so its close action goes through a weak
    // pointer.
    QPointer<FFI> guard(b);
    b->window().showWaitingForImage(b->dialogManager(), sessionTag(m_sessionId) + QStringLiteral("-waiting-for-image"), type,
                                    title, body, [guard] {
                                        if (guard) guard->window().closeConnection(std::nullopt);
                                    });
    m_waitingForImageDialogShow.setValue(true);
    // Timers are optional: without them the notice is still shown and the core still told, but no
    // follow-up runs.
    if (UiTimers *timers = b->context().timers) {
        // Made once and started again on later calls.
        if (!m_waitingTimer) m_waitingTimer = timers->make();
        QPointer<FfiModel> self(this);
        m_waitingTimer->start(kWaitingForImageMs, false, [self] {
            // Read when the timer fires, not when it starts: an image that came in the meantime,
            // or a restart of the video, leaves nothing to send.
            if (!self || !self->m_waitForFirstImage.value() || self->m_videoRestarting) return;
            FFI *bundle = self->m_bundle.data();
            if (!bundle) return;
            auto sent = bundle->context().hub->ffiBind().sessionInputOsPassword(self->m_sessionId, QString());
            Q_UNUSED(sent);
        });
    }
    auto told = b->context().hub->ffiBind().sessionOnWaitingForImageDialogShow(m_sessionId);
    Q_UNUSED(told);
}
