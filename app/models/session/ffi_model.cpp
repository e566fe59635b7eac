#include "app/models/session/ffi_model.h"

#include "app/models/session/cursor_model.h"
#include "app/models/session/screen_placement.h"
#include "app/models/session/terminal_model.h"

#include "app/models/shared_state/shared_state.h"
#include "app/consts/window_identity.h"
#include "app/models/ab_model.h"
#include "app/models/session/model.h"
#include "app/models/state_model.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <array>
#include <string_view>

Q_DECLARE_LOGGING_CATEGORY(lcSession)

namespace {

using Event = FfiModel::Event;

constexpr int kToastDefaultDurationMs = 2000;
constexpr int kWaitingForImageMs = 1500;
const QString kViewOnlyMinVersion = QStringLiteral("1.2.0");

QString text(const SessionEvent &map, const char *key, const QString &fallback = {}) {
    return textMember(map, key).value_or(fallback);
}

bool isTrue(const SessionEvent &map, const char *key) { return text(map, key) == QLatin1String("true"); }

bool inWindow(std::initializer_list<DesktopType> kinds) {
    const auto type = thisDesktopType();
    return type && std::ranges::find(kinds, *type) != kinds.end();
}

QString sessionTag(QUuid sessionId) { return sessionId.toString(QUuid::WithoutBraces); }

}  // namespace

// The rows of the dispatcher's table; each reaches the bundle through the model's weak
// reference and does nothing when it is gone.
struct FfiModelRows {
    using Row = QCoro::Task<> (*)(FfiModel &, Event);

    static FFI *bundle(FfiModel &m) { return m.m_bundle.data(); }

    static DependencyRegistry *registry(FfiModel &m) {
        FFI *b = bundle(m);
        return b ? b->context().registry : nullptr;
    }

    static FFI *globalBundle(FfiModel &m) {
        DependencyRegistry *r = registry(m);
        return r ? findSession(*r, QString()) : nullptr;
    }

    // Runs f with the bundle when it still exists.
    template <class F>
    static QCoro::Task<> withBundle(FfiModel &m, F f) {
        if (FFI *b = bundle(m)) f(*b);
        co_return;
    }

    static QCoro::Task<> msgbox(FfiModel &m, Event e) { co_await m.handleMsgBox(e.map, e.sessionId, e.peerId); }
    static QCoro::Task<> toast(FfiModel &m, Event e) {
        m.handleToast(e.map);
        co_return;
    }
    static QCoro::Task<> multipleWindowsSession(FfiModel &m, Event e) {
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
        return withBundle(m, [&](FFI &b) { b.chatModel().receive(ChatModel::clientModeID, text(e.map, "text")); });
    }
    static QCoro::Task<> chatServerMode(FfiModel &m, Event e) {
        const auto id = intMember(e.map, "id");
        if (!id) {
            qCDebug(lcSession) << "chat_server_mode without a numeric id dropped";
            co_return;
        }
        FFI *b = bundle(m);
        if (b) b->chatModel().receive(static_cast<int>(*id), text(e.map, "text"));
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
            b.dialogManager().dismissByTag(sessionTag(e.sessionId) + QLatin1Char('-') + text(e.map, "tag"));
        });
    }
    static QCoro::Task<> switchBack(FfiModel &m, Event e) { co_await m.handleSwitchBack(e.map, e.sessionId, e.peerId); }
    static QCoro::Task<> portableServiceRunning(FfiModel &m, Event e) {
        return withBundle(m, [&](FFI &b) { b.elevationModel().running = isTrue(e.map, "running"); });
    }
    static QCoro::Task<> autoDisconnectStatus(FfiModel &m, Event e) {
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
        if (DependencyRegistry *r = registry(m))
            if (auto state = FingerprintState::find(*r, e.peerId)) (*state)->setValue(text(e.map, "fingerprint"));
        co_return;
    }
    static QCoro::Task<> pluginManager(FfiModel &m, Event e) {
        return withBundle(m, [&](FFI &b) { b.window().handlePluginManagerEvent(e.map); });
    }
    static QCoro::Task<> pluginEvent(FfiModel &m, Event e) {
        return withBundle(m, [&](FFI &b) {
            QPointer<FFI> guard(&b);
            b.window().handlePluginEvent(e.map, [guard, e](SessionEvent box) {
                if (!guard) return;
                auto shown = guard->ffiModel().handleMsgBox(std::move(box), e.sessionId, e.peerId);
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
        if (m.m_screenshotTimer) m.m_screenshotTimer->stop();
        FFI *b = bundle(m);
        if (!b) co_return;
        co_await b->window().handleScreenshot(*b, e.map, e.sessionId);
    }

    struct Entry {
        std::string_view name;
        Row row;
    };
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

    static Row find(std::string_view name) {
        for (const Entry &entry : kTable)
            if (entry.name == name) return entry.row;
        return nullptr;
    }
};

FfiModel::FfiModel(FfiRef bundle) : m_bundle(bundle), m_peerInfo(std::make_unique<PeerInfo>()) {
    clear();
    if (m_bundle) m_sessionId = m_bundle->sessionId();
    m_virtualMouseMode = std::make_unique<VirtualMouseMode>(*this);
}

FfiModel::~FfiModel() = default;

// Stopped rather than destroyed: the timer's own callback cancels it.
void FfiModel::cancelMsgBoxTimer() {
    if (m_msgBoxTimer) m_msgBoxTimer->stop();
}

void FfiModel::clear() {
    m_peerInfo = std::make_unique<PeerInfo>();
    m_secure.reset();
    m_direct.reset();
    cancelMsgBoxTimer();
    m_retry.reset();
    m_autoDisconnectKnown.setValue(false);
    m_autoDisconnectEnabled.setValue(false);
    m_autoDisconnectSeconds.setValue(-1);
    m_autoDisconnectTimeMs.reset();
    (*m_cached.permissions).clear();
    if (m_waitingTimer) m_waitingTimer->stop();
    if (m_screenshotTimer) m_screenshotTimer->stop();
}

namespace {

// A coroutine of its own, with its arguments by value: the callback that starts it may
// be gone before it ends.
QCoro::Task<HandlerResult> dispatchTo(QPointer<FfiModel> model, QUuid sessionId, QString peerId, nlohmann::ordered_json map) {
    if (!model) co_return HandlerResult();
    Event event{std::move(map), sessionId, std::move(peerId)};
    co_await model->dispatch(std::move(event));
    co_return HandlerResult();
}

}  // namespace

FfiModel::Dispatcher FfiModel::startEventListener(QUuid sessionId, QString peerId) {
    QPointer<FfiModel> self(this);
    return [self, sessionId, peerId](nlohmann::ordered_json event) { return dispatchTo(self, sessionId, peerId, std::move(event)); };
}

void FfiModel::updateEventListener(QUuid sessionId, QString peerId) {
    FFI *b = m_bundle.data();
    if (!b) return;
    b->context().hub->setEventCallback(startEventListener(sessionId, peerId));
}

QCoro::Task<> FfiModel::dispatch(Event event) {
    const auto name = event.map.find("name");
    const std::string eventName = name != event.map.end() && name->is_string() ? name->get<std::string>() : std::string();
    const FfiModelRows::Row row = FfiModelRows::find(eventName);
    if (!row) {
        qCDebug(lcSession).noquote() << QStringLiteral("Event is not handled in the fixed branch: %1").arg(QString::fromStdString(eventName));
        co_return;
    }
    co_await row(*this, std::move(event));
}

bool FfiModel::keyboard() const {
    const auto it = (*m_cached.permissions).find(QStringLiteral("keyboard"));
    return it == (*m_cached.permissions).end() || it->second;
}

bool FfiModel::isOriginalResolution() const {
    const auto shown = m_peerInfo->currentDisplayInfo();
    return shown && shown->isOriginalResolution();
}

bool FfiModel::isOriginalResolutionSet() const {
    const auto shown = m_peerInfo->currentDisplayInfo();
    return shown && shown->originalWidth != -1 && shown->originalHeight != -1;
}

bool FfiModel::isVirtualDisplayResolution() const {
    const auto shown = m_peerInfo->currentDisplayInfo();
    return shown && shown->originalWidth == 0 && shown->originalHeight == 0;
}

qint64 FfiModel::nowMs() const {
    FFI *b = m_bundle.data();
    if (b && b->context().nowMs) return b->context().nowMs();
    return QDateTime::currentMSecsSinceEpoch();
}

int FfiModel::estimatedAutoDisconnectRemainingSeconds() const {
    const int seconds = m_autoDisconnectSeconds.value();
    if (!m_autoDisconnectKnown.value() || !m_autoDisconnectEnabled.value() || seconds < 0) return -1;
    if (!m_autoDisconnectTimeMs) return seconds;
    const qint64 elapsed = (nowMs() - *m_autoDisconnectTimeMs) / 1000;
    return static_cast<int>(std::max<qint64>(0, seconds - elapsed));
}

void FfiModel::setAutoDisconnectStatus(bool enabled, int seconds) {
    m_autoDisconnectKnown.setValue(true);
    m_autoDisconnectEnabled.setValue(enabled);
    m_autoDisconnectSeconds.setValue(enabled ? seconds : -1);
    m_autoDisconnectTimeMs = nowMs();
}

void FfiModel::setPermissions(const std::map<QString, bool> &permissions) { *m_cached.permissions = permissions; }

QCoro::Task<> FfiModel::handleCachedPeerData(CachedPeerData cached, QString peerId) {
    QPointer<FfiModel> self(this);
    QPointer<FFI> b(m_bundle.data());
    if (!b) co_return;
    SessionEvent box{{"name", "msgbox"}, {"type", "success"}, {"title", "Successful"}, {"text", "Connected, waiting for image..."}, {"link", ""}};
    co_await handleMsgBox(std::move(box), m_sessionId, peerId);
    if (!self || !b) co_return;
    auto privacy = updatePrivacyMode(m_sessionId, peerId);
    Q_UNUSED(privacy);
    setConnectionType(peerId, cached.secure, cached.direct, cached.streamType);
    co_await handlePeerInfo(cached.peerInfo, peerId, true);
    if (!self) co_return;
    for (const SessionEvent &cursor : cached.cursorDataList) {
        if (FFI *bundle = m_bundle.data()) bundle->cursorModel().updateLastCursorId(cursor);
        co_await handleCursorData(cursor);
        if (!self) co_return;
    }
    if (!cached.lastCursorId.empty()) {
        if (FFI *bundle = m_bundle.data()) bundle->cursorModel().updateLastCursorId(cached.lastCursorId);
        handleCursorId(cached.lastCursorId);
    }
}

QCoro::Task<> FfiModel::handleCursorData(SessionEvent event) {
    // One entry per id, the newest in its place: the peer picks the ids and the count.
    const QString id = text(event, "id");
    std::vector<SessionEvent> &list = m_cached.cursorDataList;
    std::erase_if(list, [&id](const SessionEvent &kept) { return text(kept, "id") == id; });
    list.push_back(event);
    const QString current = text(m_cached.lastCursorId, "id");
    while (list.size() > RemoteCursorModel::kMaxCursorIds) {
        const auto oldest = std::ranges::find_if(list, [&](const SessionEvent &kept) {
            const QString keptId = text(kept, "id");
            return keptId != current && keptId != id;
        });
        if (oldest == list.end()) break;
        list.erase(oldest);
    }
    FFI *b = m_bundle.data();
    if (!b) co_return;
    co_await b->cursorModel().handleCursorData(std::move(event));
}

void FfiModel::handleCursorId(const SessionEvent &event) {
    m_cached.lastCursorId = event;
    if (FFI *b = m_bundle.data()) b->cursorModel().handleCursorId(event);
}


QCoro::Task<> FfiModel::notifyRemoteConnected(QString peerId) {
    QPointer<FfiModel> self(this);
    FFI *b = m_bundle.data();
    if (!b) co_return;
    if (!b->context().callMainWindow) {
        qCDebug(lcSession).noquote() << "Failed to notify main window of remote connection: no main window";
        co_return;
    }
    auto call = b->context().callMainWindow;
    const auto told = co_await call(QStringLiteral("remote_connected"), nlohmann::ordered_json(peerId.toStdString()));
    if (!told.ok) qCDebug(lcSession).noquote() << "Failed to notify main window of remote connection:" << told.error;
}

QCoro::Task<> FfiModel::handlePeerInfo(SessionEvent event, QString peerId, bool fromCache) {
    QPointer<FfiModel> self(this);
    QPointer<FFI> b(m_bundle.data());
    if (!b) co_return;
    bridge::HarbinetImpl &core = b->context().hub->ffiBind();
    const ConnType kind = b->connType();
    const bool showsDesktop = kind == ConnType::defaultConn || kind == ConnType::viewCamera;

    b->chatModel().onVoiceCallClosed();
    startAuditGuidQuery(m_sessionId, peerId);
    auto keyboardMode = b->inputModel().updateKeyboardMode();
    Q_UNUSED(keyboardMode);

    m_cached.peerInfo = event;
    m_cached.peerInfo.erase("resolutions");
    auto reloaded = core.mainLoadRecentPeers();
    Q_UNUSED(reloaded);
    b->dialogManager().dismissAll();

    PeerInfo &info = *m_peerInfo;
    const QPointer<PeerInfo> sameInfo(&info);  // a clear while this waits replaces it
    info.version = text(event, "version");
    info.isSupportMultiUiSession = core.isSupportMultiUiSession(info.version).value_or(false);
    info.username = text(event, "username");
    info.hostname = text(event, "hostname");
    info.localIp = text(event, "local_ip");
    // Unlike the auto_disconnect_status event, peer_info counts an unreadable time-out as 0.
    setAutoDisconnectStatus(isTrue(event, "auto_disconnect_enabled"),
                            static_cast<int>(intMember(event, "auto_disconnect_timeout_seconds").value_or(0)));

    info.platform = text(event, "platform");
    info.sasEnabled = isTrue(event, "sas_enabled");
    const int current = static_cast<int>(intMember(event, "current_display").value_or(0));
    if (info.primaryDisplay == PeerInfo::kAllDisplays) info.primaryDisplay = current;
    if (core.peerGetSessionsCount(peerId, static_cast<int32_t>(kind)).value_or(0) <= 1) info.currentDisplay = current;
    setCurrentDisplayState(peerId, info.currentDisplay);

    if (kind == ConnType::fileTransfer) {
        if (!fromCache) resetConnectionRetry();
        b->fileModel().onReady();
    } else if (kind == ConnType::terminal) {
        if (!fromCache) resetConnectionRetry();
        for (const auto &[terminalId, terminal] : b->terminalModels()) {
            terminal->closeDialogs();
            auto opened = [](std::shared_ptr<TerminalModel> t) -> QCoro::Task<> {
                const auto failure = co_await t->openTerminal();
                if (failure) qCDebug(lcSession).noquote() << "[TerminalModel] Error opening terminal:" << *failure;
            }(terminal);
            Q_UNUSED(opened);
        }
    } else if (showsDesktop) {
        if (auto displays = displaysFromText(text(event, "displays").toStdString())) {
            info.setDisplays(std::move(*displays));
        } else {
            qCDebug(lcSession).noquote() << "peer_info without a readable displays list, the displays stay";
        }
        if (info.currentDisplay < info.displays.size()) updateCurDisplay(m_sessionId);
        if (!info.displays.isEmpty()) {
            m_waitForFirstImage.setValue(true);
            m_videoRestarting = false;
        }
        const auto features = SessionEvent::parse(text(event, "features").toStdString(), nullptr, false);
        info.features.privacyMode = features.is_object() && features.value("privacy_mode", false) == true;
        if (!fromCache) handleResolutions(event.contains("resolutions") ? event["resolutions"] : SessionEvent());
        b->elevationModel().onPeerInfo(info);
    }

    if (kind == ConnType::defaultConn) {
        setViewOnly(peerId, core.sessionGetToggleOptionSync(m_sessionId, QStringLiteral("view-only")).value_or(false));
        setShowMyCursor(core.sessionGetToggleOptionSync(m_sessionId, QStringLiteral("show-my-cursor")).value_or(false));
    }

    if (showsDesktop) {
        const QString additions = text(event, "platform_additions");
        if (!additions.isEmpty()) {
            const auto decoded = SessionEvent::parse(additions.toStdString(), nullptr, false);
            if (decoded.is_object()) info.platformAdditions = decoded;
            else qCDebug(lcSession).noquote() << "Failed to decode platformAdditions" << (decoded.is_discarded() ? "not JSON" : "not a map");
        }
    }

    // Read last: the session option is the one wait of this handler, and frames are not
    // queued behind it. Read before the displays, a first frame that came during the wait
    // would be followed by the awaiting-first-frame flag set again, and a peer whose
    // screen stays still would keep the waiting layer over its image.
    if (isPeerAndroid()) {
        m_touchMode = true;
    } else {
        const QString local = core.mainGetLocalOption(QStringLiteral("touch-mode")).value_or(QString());
        if (local.isEmpty()) {
            const auto session = co_await core.sessionGetOption(m_sessionId, QStringLiteral("touch-mode"));
            if (!self || !b || !sameInfo) co_return;
            m_touchMode = session && *session && !(*session)->isEmpty();
        } else {
            m_touchMode = local == QLatin1String("Y");
        }
    }

    info.isSet.setValue(true);
    if (StateGlobal *state = b->context().state) state->resetLastResolutionGroupValues(peerId);
    auto checked = checkDesktopKeyboardMode();
    Q_UNUSED(checked);
    if (!self || !sameInfo) co_return;
    info.refresh();
    emit changed();

    if (fromCache) co_return;
    if (kind == ConnType::defaultConn) {
        co_await notifyRemoteConnected(peerId);
        if (!self) co_return;
    }
    tryUseAllMyDisplaysForTheRemoteSession(peerId);
}

void FfiModel::setCurrentDisplayState(const QString &peerId, int display) {
    DependencyRegistry *r = FfiModelRows::registry(*this);
    if (!r) return;
    if (auto state = CurrentDisplayState::find(*r, peerId)) (*state)->setValue(display);
}

void FfiModel::setShowMyCursor(bool value) {
    if (value == m_showMyCursor) return;
    m_showMyCursor = value;
    emit changed();
}

void FfiModel::handleSyncPeerInfo(const SessionEvent &event, QUuid sessionId, const QString &peerId) {
    FFI *b = m_bundle.data();
    PeerInfo &info = *m_peerInfo;
    if (const auto displays = textMember(event, "displays")) {
        m_cached.peerInfo["displays"] = displays->toStdString();
        if (auto list = displaysFromText(displays->toStdString())) info.setDisplays(std::move(*list));
        else qCDebug(lcSession).noquote() << "sync_peer_info without a readable displays list, the displays stay";
    }
    const int count = static_cast<int>(info.displays.size());
    if (info.currentDisplay == PeerInfo::kAllDisplays || info.currentDisplay < count) {
        updateCurDisplay(sessionId);
    } else if (count > 0) {
        // The shown display was unplugged: go back to the primary one.
        if (b)
            b->window().msgBox(b->dialogManager(), sessionId, QStringLiteral("custom-nook-nocancel-hasclose-info"), QStringLiteral("Prompt"),
                               QStringLiteral("display_is_plugged_out_msg"), QString());
        const int primary = info.primaryDisplay;
        const int next = primary == PeerInfo::kAllDisplays || primary >= count ? 0 : primary;
        if (b) {
            auto switched = b->context().hub->ffiBind().sessionSwitchDisplay(sessionId, QList<int32_t>{next});
            Q_UNUSED(switched);
        }
        if (info.isSupportMultiUiSession) switchToNewDisplay(next, sessionId, peerId);
    } else if (b) {
        b->window().msgBox(b->dialogManager(), sessionId, QStringLiteral("nocancel-error"), QStringLiteral("Prompt"),
                           QStringLiteral("No Displays"), QString());
    }
    if (b) b->canvasModel().tryUpdateScrollStyle();
    info.refresh();
    emit changed();
}

void FfiModel::handlePlatformAdditions(const SessionEvent &event) {
    const auto member = textMember(event, "platform_additions");
    if (!member) return;
    PeerInfo &info = *m_peerInfo;
    static constexpr const char *kVirtualDisplayKeys[] = {"harbinet_virtual_displays", "amyuni_virtual_displays"};
    if (member->isEmpty()) {
        for (const char *key : kVirtualDisplayKeys) info.platformAdditions.erase(key);
    } else {
        const auto decoded = SessionEvent::parse(member->toStdString(), nullptr, false);
        if (decoded.is_object()) {
            for (const auto &[key, value] : decoded.items()) info.platformAdditions[key] = value;
            for (const char *key : kVirtualDisplayKeys)
                if (!decoded.contains(key)) info.platformAdditions.erase(key);
        } else {
            qCDebug(lcSession).noquote() << "Failed to decode platformAdditions" << (decoded.is_discarded() ? "not JSON" : "not a map");
        }
    }
    m_cached.peerInfo["platform_additions"] = info.platformAdditions.dump();
    info.refresh();
}

void FfiModel::handleSwitchDisplay(const SessionEvent &event, QUuid sessionId, const QString &peerId) {
    FFI *b = m_bundle.data();
    if (!b) return;
    PeerInfo &info = *m_peerInfo;
    const auto index = intMember(event, "display");
    // The core names existing displays; any other index leaves the list as it is.
    if (!index || *index < 0 || *index >= info.displays.size()) {
        qCDebug(lcSession).noquote() << "switch_display for a display the peer did not describe ignored:" << text(event, "display");
        return;
    }
    const int d = static_cast<int>(*index);
    if (info.currentDisplay != PeerInfo::kAllDisplays) {
        const auto sessions = b->context().hub->ffiBind().peerGetSessionsCount(peerId, static_cast<int32_t>(b->connType()));
        if (sessions.value_or(0) > 1 && d != info.currentDisplay) return;
        if (!info.isSupportMultiUiSession) info.currentDisplay = d;
    }
    PeerDisplay shown = displayFromJson(event);
    shown.scale = info.scaleOfDisplay(d);
    info.displays[d] = shown;
    const bool single = !info.isSupportMultiUiSession;
    const bool shownOne = single || d == info.currentDisplay;
    if (shownOne) updateCurDisplay(sessionId);
    if (single) setCurrentDisplayState(peerId, d);
    // The shown display's resolutions, also for a peer with several UI sessions.
    if (shownOne) handleResolutions(event.contains("resolutions") ? event["resolutions"] : SessionEvent());
    info.refresh();
    emit changed();
}

void FfiModel::handleResolutions(const SessionEvent &value) {
    auto parsed = resolutionsFromValue(value);
    if (!parsed) {
        qCDebug(lcSession).noquote() << "Failed to parse resolutions:" << parsed.error();
        return;
    }
    m_peerInfo->resolutions = std::move(*parsed);
}

std::optional<QRect> FfiModel::getDisplaysRect(const QList<PeerDisplay> &displays, bool useDisplayScale) const {
    if (displays.isEmpty()) return std::nullopt;
    const bool scaled = useDisplayScale || isPeerLinux();
    const auto extent = [scaled](int size, const PeerDisplay &d) {
        return scaled ? static_cast<int>(size / d.effectiveScale()) : size;
    };
    const PeerDisplay &first = displays.first();
    double left = first.x;
    double top = first.y;
    double right = first.x + extent(first.width, first);
    double bottom = first.y + extent(first.height, first);
    for (const PeerDisplay &d : displays.mid(1)) {
        left = std::min(left, d.x);
        top = std::min(top, d.y);
        right = std::max(right, d.x + extent(d.width, d));
        bottom = std::max(bottom, d.y + extent(d.height, d));
    }
    // The peer's numbers may lie beyond int (a display at x 1e300): they are held at its ends.
    const auto toInt = [](double v) {
        return std::isnan(v) ? 0 : static_cast<int>(std::clamp(v, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
    };
    return QRect(QPoint(toInt(left), toInt(top)), QSize(toInt(right - left), toInt(bottom - top)));
}

std::optional<QRect> FfiModel::displaysRect() const { return getDisplaysRect(m_peerInfo->getCurDisplays(), false); }

std::optional<QRect> FfiModel::globalDisplaysRect() const { return getDisplaysRect(m_peerInfo->displays, true); }

void FfiModel::updateCurDisplay(QUuid sessionId, bool updateCursorPos) {
    FFI *b = m_bundle.data();
    if (!b) return;
    const auto rect = displaysRect();
    if (!rect || rect == m_displaysRect) return;
    if (!m_displaysRect || m_displaysRect->topLeft() != rect->topLeft())
        b->cursorModel().updateDisplayOrigin(rect->left(), rect->top(), updateCursorPos);
    m_displaysRect = rect;
    auto styled = b->canvasModel().updateViewStyle(updateCursorPos);
    Q_UNUSED(styled);
    if (rect->width() <= 0 || rect->height() <= 0) {
        qCDebug(lcSession).noquote() << QStringLiteral("invalid display size (%1,%2)").arg(rect->width()).arg(rect->height());
        return;
    }
    bridge::HarbinetImpl &core = b->context().hub->ffiBind();
    const QList<PeerDisplay> shown = m_peerInfo->getCurDisplays();
    const auto setSize = [&](int index, const PeerDisplay &d) {
        auto sent = core.sessionSetSize(sessionId, static_cast<uint64_t>(index), static_cast<uint64_t>(std::max(0, d.width)),
                                        static_cast<uint64_t>(std::max(0, d.height)));
        Q_UNUSED(sent);
    };
    if (shown.size() == 1) {
        setSize(std::max(0, m_peerInfo->currentDisplay), shown.first());
        return;
    }
    for (int i = 0; i < shown.size(); ++i) setSize(i, shown[i]);
}

void FfiModel::switchToNewDisplay(int display, QUuid sessionId, const QString &peerId, bool updateCursorPos) {
    m_peerInfo->currentDisplay = display;
    updateCurDisplay(sessionId, updateCursorPos);
    setCurrentDisplayState(peerId, display);
}

QCoro::Task<> FfiModel::checkDesktopKeyboardMode() {
    QPointer<FfiModel> self(this);
    FFI *b = m_bundle.data();
    if (!b) co_return;
    bridge::HarbinetImpl &core = b->context().hub->ffiBind();
    const QUuid sessionId = m_sessionId;
    const auto supported = [&core, sessionId](const QString &mode) {
        return core.sessionIsKeyboardModeSupported(sessionId, mode).value_or(false);
    };
    StateGlobal *state = b->context().state;
    if (state && state->getInputSource() == StateGlobal::kInputSourceUi) {
        for (const QString &mode : {QStringLiteral("map"), QStringLiteral("legacy")}) {
            if (!supported(mode)) continue;
            const auto set = co_await core.sessionSetKeyboardMode(sessionId, mode);
            if (!set) qCDebug(lcSession).noquote() << "session_set_keyboard_mode failed:" << set.error().toString();
            co_return;
        }
        co_return;
    }
    const auto current = co_await core.sessionGetKeyboardMode(sessionId);
    if (!self) co_return;
    if (current && *current && supported(**current)) co_return;
    for (const QString &mode : {QStringLiteral("map"), QStringLiteral("translate"), QStringLiteral("legacy")}) {
        if (!supported(mode)) continue;
        auto set = core.sessionSetKeyboardMode(sessionId, mode);
        Q_UNUSED(set);
        co_return;
    }
}

void FfiModel::tryUseAllMyDisplaysForTheRemoteSession(const QString &peerId) {
    FFI *b = m_bundle.data();
    if (!b) return;
    const auto option = b->context().hub->ffiBind().sessionGetUseAllMyDisplaysForTheRemoteSession(m_sessionId);
    if (!option || !*option || **option != QLatin1String("Y")) return;
    if (!m_peerInfo->isSupportMultiUiSession || m_peerInfo->displays.size() <= 1) return;
    if (!b->context().placement) {
        qCDebug(lcSession).noquote() << "no screen placement in this window: the peer's displays stay in one tab";
        return;
    }
    auto spread = useAllMyDisplays(peerId);
    Q_UNUSED(spread);
}

QCoro::Task<> FfiModel::useAllMyDisplays(QString peerId) {
    QPointer<FfiModel> self(this);
    ScreenPlacement *placement = m_bundle ? m_bundle->context().placement : nullptr;
    if (!placement) co_return;
    const QList<ScreenRect> screens = co_await placement->getScreenRectList();
    if (!self || !m_bundle || screens.size() <= 1) co_return;
    auto switched = m_bundle->context().hub->ffiBind().sessionSwitchDisplay(m_sessionId, QList<int32_t>{0});
    Q_UNUSED(switched);
    m_peerInfo->currentDisplay = 0;
    setCurrentDisplayState(peerId, 0);
    const HostResult<void> placed = co_await placement->tryMoveToScreenAndSetFullscreen(screens.first());
    if (!self) co_return;
    if (!placed) qCDebug(lcSession).noquote() << "Failed to move the window onto the first screen: " + placed.error();
    const auto count = std::min(m_peerInfo->displays.size(), screens.size());
    for (qsizetype i = 1; i < count; ++i)
        placement->openMonitorInNewTabOrWindow(static_cast<int>(i), peerId, *m_peerInfo, screens[i]);
}

void FfiModel::setConnectionType(const QString &peerId, bool secure, bool direct, const QString &streamType) {
    m_cached.secure = secure;
    m_cached.direct = direct;
    m_cached.streamType = streamType;
    m_secure = secure;
    m_direct = direct;
    DependencyRegistry *r = FfiModelRows::registry(*this);
    if (!r) return;
    auto state = ConnectionTypeState::find(*r, peerId);
    if (!state) return;
    (*state)->setSecure(secure);
    (*state)->setDirect(direct);
    (*state)->setStreamType(streamType);
}

void FfiModel::updatePermission(const SessionEvent &event, const QString &peerId) {
    for (const auto &[key, value] : event.items()) {
        if (key == "name" || key.empty()) continue;
        (*m_cached.permissions)[QString::fromStdString(key)] = value.is_string() && value.get<std::string>() == "true";
    }
    FFI *b = m_bundle.data();
    if (b && b->connType() == ConnType::defaultConn && b->context().registry)
        if (auto state = KeyboardEnabledState::find(*b->context().registry, peerId)) (*state)->setValue(keyboard());
    QStringList shown;
    for (const auto &[key, granted] : (*m_cached.permissions)) shown << key + QLatin1Char(':') + (granted ? QStringLiteral("true") : QStringLiteral("false"));
    qCDebug(lcSession).noquote() << QStringLiteral("updatePermission: {%1}").arg(shown.join(QStringLiteral(", ")));
    emit changed();
}

void FfiModel::handleToast(const SessionEvent &event) {
    FFI *b = m_bundle.data();
    if (!b) return;
    const QString type = text(event, "type", QStringLiteral("info"));
    const QString body = text(event, "text");
    const int duration = static_cast<int>(intMember(event, "dur_msec").value_or(kToastDefaultDurationMs));
    const QString shown = body.isEmpty() || !b->context().translate ? body : b->context().translate(body);
    b->window().showToast(type, shown, duration);
}

void FfiModel::updateBlockInputState(const SessionEvent &event, const QString &peerId) {
    emit changed();
    DependencyRegistry *r = FfiModelRows::registry(*this);
    if (!r) return;
    if (auto state = BlockInputState::find(*r, peerId)) (*state)->setValue(text(event, "input_state") == QLatin1String("on"));
}

QCoro::Task<> FfiModel::updatePrivacyMode(QUuid sessionId, QString peerId) {
    emit changed();
    QPointer<FFI> b(m_bundle.data());
    if (!b) co_return;
    bridge::HarbinetImpl &core = b->context().hub->ffiBind();
    QString key;
    if (core.sessionGetToggleOptionSync(sessionId, QStringLiteral("privacy-mode")).value_or(false)) {
        const auto option = co_await core.sessionGetOption(sessionId, QStringLiteral("privacy-mode-impl-key"));
        if (!b) co_return;
        key = option && *option ? **option : QStringLiteral("privacy_mode_impl_mag");
    }
    if (DependencyRegistry *r = b->context().registry)
        if (auto state = PrivacyModeState::find(*r, peerId)) (*state)->setValue(key);
}

void FfiModel::handleClipboard(const SessionEvent &event, QUuid sessionId) {
    FFI *b = m_bundle.data();
    if (!b) return;
    // The peer's text reaches the local clipboard only while clipboard sharing is allowed on both sides.
    const auto granted = (*m_cached.permissions).find(QStringLiteral("clipboard"));
    const bool permitted = granted == (*m_cached.permissions).end() || granted->second;
    const bool disabled =
        b->context().hub->ffiBind().sessionGetToggleOptionSync(sessionId, QStringLiteral("disable-clipboard")).value_or(false);
    if (!permitted || disabled) {
        qCDebug(lcSession).noquote() << "clipboard text of the peer not taken:" << (permitted ? "disable-clipboard is on" : "no clipboard permission");
        return;
    }
    b->window().setClipboardText(text(event, "content"));
}

QCoro::Task<> FfiModel::handleSwitchBack(SessionEvent event, QUuid sessionId, QString peerId) {
    QPointer<FFI> b(m_bundle.data());
    if (!b) co_return;
    const QString named = text(event, "peer_id");
    if (!peerId.isEmpty() && named != peerId) {
        qCDebug(lcSession).noquote() << "switch_back for another peer ignored:" << named;
        co_return;
    }
    const auto switched = co_await b->context().hub->ffiBind().sessionSwitchSides(sessionId);
    if (!b) co_return;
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
    if (!prefix.isEmpty() && url.startsWith(prefix) && b->window().handleUriLink(url)) return;
    if (url == QLatin1String("close")) {
        qCDebug(lcSession) << "closing all instances";
        QPointer<FFI> guard(b);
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
    const auto present = [&event](const char *key) -> std::optional<QString> {
        const QString value = text(event, key);
        if (value.isEmpty()) return std::nullopt;
        return value;
    };
    co_await b->window().newFileTransfer(id, present("connToken"), present("localDir"), textMember(event, "dir"),
                                         present("selectedName"));
}

void FfiModel::setViewOnly(const QString &peerId, bool value) {
    FFI *b = m_bundle.data();
    if (!b) return;
    bridge::HarbinetImpl &core = b->context().hub->ffiBind();
    const auto peerVersion = core.versionToNumber(m_peerInfo->version);
    const auto minimum = core.versionToNumber(kViewOnlyMinVersion);
    if (peerVersion && minimum && *peerVersion < *minimum) return;
    if (DependencyRegistry *r = b->context().registry)
        if (auto state = ShowRemoteCursorState::find(*r, peerId))
            (*state)->setValue(value || core.sessionGetToggleOptionSync(m_sessionId, QStringLiteral("show-remote-cursor")).value_or(false));
    if (value == m_viewOnly) return;
    m_viewOnly = value;
    emit changed();
}

void FfiModel::handleSyncPeerOption(const SessionEvent &event, const QString &peerId) {
    const QString key = text(event, "k");
    if (key == QLatin1String("view-only")) {
        const auto v = event.find("v");
        const bool on = v != event.end() && (v->is_boolean() ? v->get<bool>() : text(event, "v") == QLatin1String("true"));
        setViewOnly(peerId, on);
    } else if (key == QLatin1String("keyboard_mode")) {
        if (FFI *b = m_bundle.data()) {
            auto updated = b->inputModel().updateKeyboardMode();
            Q_UNUSED(updated);
        }
    } else if (key == QLatin1String("input_source")) {
        // The key gate reads the cached source: a peer's change must not leave it stale.
        if (FFI *b = m_bundle.data(); b && b->context().state) b->context().state->getInputSource(true);
    }
}

void FfiModel::handleFollowCurrentDisplay(const SessionEvent &event, QUuid sessionId, const QString &peerId) {
    const auto index = intMember(event, "display_idx");
    if (!index) {
        emit changed();
        return;
    }
    if (m_peerInfo->currentDisplay == PeerInfo::kAllDisplays) return;
    FFI *b = m_bundle.data();
    if (!b) return;
    m_peerInfo->currentDisplay = static_cast<int>(*index);
    if (DependencyRegistry *r = b->context().registry)
        if (auto state = CurrentDisplayState::find(*r, peerId)) (*state)->setValue(m_peerInfo->currentDisplay);
    auto switched = b->context().hub->ffiBind().sessionSwitchDisplay(sessionId, QList<int32_t>{m_peerInfo->currentDisplay});
    Q_UNUSED(switched);
    emit changed();
}

void FfiModel::handleUseTextureRender(const SessionEvent &event) {
    FFI *b = m_bundle.data();
    if (!b) return;
    b->imageModel().setUseTextureRender(text(event, "v") == QLatin1String("Y"));
    m_waitForFirstImage.setValue(true);
    m_videoRestarting = true;
    showConnectedWaitingForImage(QStringLiteral("success"), QStringLiteral("Successful"), QStringLiteral("Connected, waiting for image..."));
}

void FfiModel::showConnectedWaitingForImage(const QString &type, const QString &title, const QString &body) {
    if (!m_waitForFirstImage.value()) return;
    FFI *b = m_bundle.data();
    if (!b) return;
    QPointer<FFI> guard(b);
    b->window().showWaitingForImage(b->dialogManager(), sessionTag(m_sessionId) + QStringLiteral("-waiting-for-image"), type,
                                    title, body, [guard] {
                                        if (guard) guard->window().closeConnection(std::nullopt);
                                    });
    m_waitingForImageDialogShow.setValue(true);
    if (UiTimers *timers = b->context().timers) {
        if (!m_waitingTimer) m_waitingTimer = timers->make();
        QPointer<FfiModel> self(this);
        m_waitingTimer->start(kWaitingForImageMs, false, [self] {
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
