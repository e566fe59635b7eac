/*
 * Runs one session from its start to its close. The constructor builds the models, taking each
 * replaceable one from a maker in the context when there is one. start() adds the session to the
 * core or joins an existing one, opens the event stream and sends its items through handleItem()
 * to the JSON dispatch, the frame path or the texture path. The first picture ends the waiting
 * state, and close() saves the canvas, empties the models and cancels the stream. Coroutines that
 * use the bundle after a wait hold a QPointer to it and stop when it is gone. The free functions
 * at the end find sessions by peer ID and feed the peer loader.
 */
#include "app/models/session/model.h"

#include "app/models/ab_model.h"
#include "app/models/group_model.h"

#include "app/models/native_model.h"
#include "app/models/session/pixelbuffer_renderer.h"
#include "app/utils/json_depth.h"
#include "app/models/session/terminal_model.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

Q_LOGGING_CATEGORY(lcSession, "app.session")

namespace {

// Without a maker the model is default-constructed and so gets no reference to the bundle; a type
// used here must work in that state.
template <class T>
std::unique_ptr<T> made(const std::function<std::unique_ptr<T>(FfiRef)> &maker, FfiRef bundle) {
    return maker ? maker(bundle) : std::make_unique<T>();
}

template <class T>
std::unique_ptr<T> made(const std::function<std::unique_ptr<T>()> &maker) {
    return maker ? maker() : std::make_unique<T>();
}

// The cap counts QString units, not bytes: a text of 250 is logged as its first 200, three dots
// and the two quotes, 205 in total.
QString quotedForLog(const QString &text) {
    constexpr qsizetype kLimit = 200;  // results and events come from the core: cap them
    return QLatin1Char('"') + (text.size() > kLimit ? text.left(kLimit) + QStringLiteral("...") : text) + QLatin1Char('"');
}

}  // namespace

// The switch has no default, so a compiler that checks enum switches can point out a type added
// later; a value outside the enum gives an empty string.
QString connTypeText(ConnType type) {
    switch (type) {
    case ConnType::defaultConn: return QStringLiteral("ConnType.defaultConn");
    case ConnType::fileTransfer: return QStringLiteral("ConnType.fileTransfer");
    case ConnType::portForward: return QStringLiteral("ConnType.portForward");
    case ConnType::rdp: return QStringLiteral("ConnType.rdp");
    case ConnType::viewCamera: return QStringLiteral("ConnType.viewCamera");
    case ConnType::terminal: return QStringLiteral("ConnType.terminal");
    }
    return {};
}

FFI::FFI(SessionContext context, std::optional<QUuid> sessionId, QObject *parent)
    : QObject(parent), m_context(std::move(context)), m_sessionId(sessionId.value_or(QUuid::createUuid())) {
    // Window and renderer are borrowed from the context when it has them; otherwise the bundle
    // owns a stand-alone one. Either way the context pointer is set before the models are built,
    // which window() and the texture model rely on, since both dereference it unchecked.
    if (!m_context.window) {
        m_ownWindow = std::make_unique<SessionWindow>();
        m_context.window = m_ownWindow.get();
    }
    if (!m_context.pixelbufferRenderer) {
        m_ownRenderer = std::make_unique<PixelbufferRenderer>();
        m_context.pixelbufferRenderer = m_ownRenderer.get();
    }
    // Several models copy the session ID in their constructors: it is set above.
    const FfiRef self(this);
    const SessionModelMakers &makers = m_context.makers;
    // The models and makers get a reference to a bundle that is still being built: whatever is
    // created further down is still empty at that moment, so a constructor may read just the
    // models above its own.
    m_imageModel = std::make_unique<ImageModel>(self);
    m_ffiModel = std::make_unique<FfiModel>(self);
    m_cursorModel = made(makers.cursor, self);
    m_canvasModel = made(makers.canvas, self);
    // The chat model first: the server model's tabs tell it their conversations.
    m_chatModel = makers.chat ? makers.chat(self) : std::make_unique<ChatModel>(self);
    m_serverModel = makers.server ? makers.server(self) : std::make_unique<ServerModel>(self);
    m_fileModel = makers.file ? makers.file(self) : std::make_unique<FileModel>(self);
    // The user, peer tab, address book and group models have no default: without a maker they stay
    // null, and code that uses them has to check, as allPeersSources() does for the last two.
    if (makers.user) m_userModel = makers.user(self);
    if (makers.peerTab) m_peerTabModel = makers.peerTab(self);
    // Both after the user model: their makers hand it to them.
    if (makers.ab) m_abModel = makers.ab(self);
    if (makers.group) m_groupModel = makers.group(self);
    m_qualityMonitorModel = makers.qualityMonitor ? makers.qualityMonitor(self) : std::make_unique<QualityMonitorModel>(self);
    m_recordingModel = makers.recording ? makers.recording(self) : std::make_unique<RecordingModel>(self);
    m_inputModel = std::make_unique<InputModel>(self, m_context.keyboardLockModes, m_context.inputWindow);
    m_elevationModel = made(makers.elevation);
    m_cmFileModel = makers.cmFile ? makers.cmFile(self) : std::make_unique<CmFileModel>(self);
    m_textureModel = std::make_unique<TextureModel>(self, *m_context.pixelbufferRenderer);
    if (makers.peers) {
        m_recentPeersModel = makers.peers(QStringLiteral("load_recent_peers"), QStringLiteral("recent peer"));
        m_favoritePeersModel = makers.peers(QStringLiteral("load_fav_peers"), QStringLiteral("fav peer"));
        m_lanPeersModel = makers.peers(QStringLiteral("load_lan_peers"), QStringLiteral("discovered peer"));
    }
}

// Cancelling the stream comes first so that no item is delivered into models that are being taken
// down.
FFI::~FFI() {
    // The models may still reach back while they go: drop them before the rest.
    m_stream.cancel();
    // The texture model was given a reference to the renderer, which this object may own; dropping
    // it here puts its end before the renderer's, whatever the member order.
    m_textureModel.reset();
    m_ffiModel.reset();
}

SessionWindow &FFI::window() const { return *m_context.window; }

// The dialogs are made by the window at first use and then kept, so later calls reach the same
// instance and can dismiss what earlier ones showed.
SessionDialogs &FFI::dialogManager() {
    if (!m_dialogManager) m_dialogManager = window().makeDialogs();
    return *m_dialogManager;
}

// Adds or joins the session, then opens its stream. With no tabWindowId a new session is added;
// with a tabWindowId and a display this one joins the session that already exists for the peer;
// with a tabWindowId alone nothing is added and the stream starts on the session ID as it stands.
// A failed join returns before the stream is opened and before m_id is set.
void FFI::start(QString id, SessionStart o) {
    bridge::HarbinetImpl &core = m_context.hub->ffiBind();
    // close() and the core's "close" text leave this set, and handleItem() drops everything while
    // it is, so a bundle that is started again has to clear it.
    m_closed = false;
    // The first flag that is set wins, in this order; the setup of chat, canvas and cursor in the
    // last branch is for the default connection alone.
    if (o.isFileTransfer) m_connType = ConnType::fileTransfer;
    else if (o.isViewCamera) m_connType = ConnType::viewCamera;
    else if (o.isPortForward) m_connType = ConnType::portForward;
    else if (o.isTerminal) m_connType = ConnType::terminal;
    else {
        m_chatModel->resetClientMode();
        m_connType = ConnType::defaultConn;
        m_canvasModel->setPeerId(id);
        m_cursorModel->setPeerId(id);
    }

    if (!o.tabWindowId) {
        // The core reports a failed add as message-box events on the stream; a text here is only logged.
        const auto added = core.sessionAddSync(m_sessionId, id, o.isFileTransfer, o.isViewCamera, o.isPortForward, o.isRdp,
                                               o.isTerminal, o.switchUuid.value_or(QString()), o.forceRelay.value_or(false),
                                               o.password.value_or(QString()), o.isSharedPassword.value_or(false), o.connToken);
        // A failed add does not return: the stream below is still opened, because that is where
        // the core's message-box events arrive.
        if (!added) qCWarning(lcSession).noquote() << "session_add_sync failed for" << id << added.error().toString();
        else if (!added->isEmpty()) qCWarning(lcSession).noquote() << "session_add_sync answered for" << id << quotedForLog(*added);
    } else if (o.display) {
        if (!o.displays) {
            qCDebug(lcSession).noquote() << QStringLiteral("Unreachable, failed to add existed session to %1, the displays is null while display is %2")
                                                .arg(id)
                                                .arg(*o.display);
            return;
        }
        const QList<int32_t> displays(o.displays->begin(), o.displays->end());
        const auto added = core.sessionAddExistedSync(id, m_sessionId, displays, o.isViewCamera);
        // A bridge error and a non-empty answer both count as failure here; an empty answer means
        // that the session was joined.
        const QString failure = added ? *added : added.error().toString();
        if (!failure.isEmpty()) {
            qCDebug(lcSession).noquote() << QStringLiteral("Unreachable, failed to add existed session to %1, %2").arg(id, failure);
            return;
        }
        m_ffiModel->peerInfo().currentDisplay = *o.display;
    }

    if (m_connType == ConnType::defaultConn || m_connType == ConnType::viewCamera)
        m_textureModel->updateCurrentDisplay(o.display.value_or(0));
    auto speed = m_inputModel->trackpad().updateTrackpadSpeed();
    Q_UNUSED(speed);

    // The list of displays is passed on just when the session was joined above; the other two
    // cases start the plain stream.
    if (o.tabWindowId && o.display && o.displays) {
        const QList<int32_t> displays(o.displays->begin(), o.displays->end());
        m_stream = core.sessionStartWithDisplays(m_sessionId, id, displays);
    } else {
        m_stream = core.sessionStart(m_sessionId, id);
    }
    // The dispatcher and the fields below must be in place before listen(): the first item already
    // reads them in handleItem() and handleEventText().
    m_dispatch = m_ffiModel->startEventListener(m_sessionId, id);
    m_imageModel->updateUserTextureRender();
    // If the core cannot answer, GPU textures count as unsupported and handleTexture() turns them
    // away.
    m_hasGpuTextureRender = core.mainHasGpuTextureRender().value_or(false);
    m_cachedDataRequested = false;
    m_tabWindowId = o.tabWindowId;
    m_startDisplay = o.display;
    m_id = id;

    // The stream's callback may still be called after the bundle is gone, hence the guarded
    // pointer. The error callback captures the ID alone and so needs no guard.
    QPointer<FFI> self(this);
    m_stream.listen([self](bridge::EventToUI item) {
        if (self) self->handleItem(item);
    },
                    [id](const bridge::BridgeError &error) {
                        qCWarning(lcSession).noquote() << "session stream of" << id << "failed:" << error.toString();
                    });
}

void FFI::handleItem(const bridge::EventToUI &item) {
    if (m_closed) return;  // once close began, nothing more is handled, frames included
    // The first item of a stream started from another window triggers the request for that
    // window's cached data, once per start(). The flag is set before the timer so that a second
    // item cannot queue another request.
    if (m_tabWindowId && !m_cachedDataRequested) {
        m_cachedDataRequested = true;
        QPointer<FFI> self(this);
        const qint64 window = *m_tabWindowId;
        // Started without a display, the request asks the source window to close its side; with
        // one, for example display 1, "close" is sent as false.
        const bool closeSource = !m_startDisplay.has_value();
        // The zero timer puts the request off to the next turn of the event loop, so handling of
        // the current item begins first.
        QTimer::singleShot(0, this, [self, window, closeSource] {
            if (!self) return;
            auto requested = self->requestCachedData(window, self->m_id, closeSource);
            Q_UNUSED(requested);
        });
    }
    if (const auto *event = item.get<bridge::EventToUI::Event>()) {
        // The task is dropped on purpose: a QCoro task starts at once and runs on without its
        // handle. An event that suspends therefore does not hold up the items after it.
        auto handled = handleEventText(event->field0);
        Q_UNUSED(handled);
    } else if (const auto *rgba = item.get<bridge::EventToUI::Rgba>()) {
        auto handled = handleRgba(static_cast<int>(rgba->field0));
        Q_UNUSED(handled);
    } else if (const auto *texture = item.get<bridge::EventToUI::Texture>()) {
        auto handled = handleTexture(static_cast<int>(texture->field0), texture->field1);
        Q_UNUSED(handled);
    }
}

// The text is taken by value because the stream's item may be gone by the time this coroutine
// resumes. The bare word "close" is tested first, as it is not JSON; it sets m_closed, so items
// after it are ignored.
QCoro::Task<> FFI::handleEventText(QString text) {
    if (text == QLatin1String("close")) {
        m_closed = true;
        qCDebug(lcSession) << "Exit session event loop";
        co_return;
    }
    // A plug-in's fields reach this text as the core passes them on: read with the bound,
    // since every later copy or comparison of a value recurses once per level.
    auto read = parseBoundedJson(text.toStdString());
    if (!read || !read->is_object()) {
        qCDebug(lcSession).noquote() << QStringLiteral("json.decode fail1(): %1, %2")
                                            .arg(read ? QStringLiteral("not a JSON object") : read.error(), quotedForLog(text));
        co_return;
    }
    // The dispatcher is copied into the coroutine's frame, so a new start() or the end of the
    // bundle cannot pull it away during the wait. Nothing after the wait touches a member, which
    // is why no guard is needed here.
    auto dispatch = m_dispatch;
    auto handled = co_await dispatch(std::move(*read));
    if (!handled) qCDebug(lcSession).noquote() << "session event failed:" << handled.error();
}

// Gives a frame that will not be drawn back to the core. The exits of handleRgba() for a missing
// size, a wrong size and a missing view come through here; a frame that passes goes on to the
// image model instead.
void FFI::handBack(int display) {
    const auto back = m_context.hub->nextRgba(m_sessionId, static_cast<uint64_t>(display));
    if (!back) qCWarning(lcSession).noquote() << "session_next_rgba failed:" << back.error().toString();
}

QCoro::Task<> FFI::handleRgba(int display) {
    QPointer<FFI> self(this);
    PlatformFFI &hub = *m_context.hub;
    const auto size = hub.getRgbaSize(m_sessionId, static_cast<uint64_t>(display));
    if (!size || *size == 0) {
        handBack(display);
        co_return;
    }
    // A frame must fill its display as the peer last described it: anything else is
    // dropped unread, so a short buffer is never read past its end.
    const auto shown = m_ffiModel->peerInfo().display(display);
    // Four bytes per pixel: 1920 x 1080 needs 8294400. The factors are widened before multiplying
    // so that the product is not computed in int. An unknown display gives 0, which cannot match,
    // since an empty frame has already been turned away.
    const uint64_t expected = shown ? static_cast<uint64_t>(shown->width) * static_cast<uint64_t>(shown->height) * 4 : 0;
    if (*size != expected) {
        // insert() reports true just for the first mismatch of a display, so a run of bad frames
        // logs one warning; the erase after a good frame lets the next run be logged again.
        if (m_mismatchLogged.insert(display).second)
            qCWarning(lcSession).noquote() << QStringLiteral("frame of display %1 dropped: %2 bytes, the display needs %3")
                                                  .arg(display)
                                                  .arg(*size)
                                                  .arg(expected);
        handBack(display);
        co_return;
    }
    m_mismatchLogged.erase(display);
    const auto view = hub.getRgba(m_sessionId, display, static_cast<std::size_t>(*size));
    if (!view) {
        handBack(display);
        co_return;
    }
    // Started but not awaited, so the frame reaches the image model even while the canvas updates
    // of the first image are suspended. The part up to its first suspension has run by now,
    // dialogs included, which is why the guard is tested next.
    auto first = onEvent2UIRgba();
    Q_UNUSED(first);
    if (!self) co_return;
    co_await m_imageModel->onRgba(display, *view);
}

QCoro::Task<> FFI::handleTexture(int display, bool gpuTexture) {
    qCDebug(lcSession).noquote() << QStringLiteral("EventToUI_Texture display:%1, gpuTexture:%2")
                                        .arg(display)
                                        .arg(gpuTexture ? QStringLiteral("true") : QStringLiteral("false"));
    // Returning here leaves the waiting state alone: a texture that cannot be shown does not count
    // as the first image.
    if (gpuTexture && !m_hasGpuTextureRender) {
        qCDebug(lcSession) << "the gpuTexture is not supported.";
        co_return;
    }
    m_textureModel->setTextureType(display, gpuTexture);
    co_await onEvent2UIRgba();
}

// Runs for frames and textures alike, in two stages. The waiting dialog is dismissed whenever it
// is showing; the rest runs once and again only after waitForFirstImage has been set anew.
QCoro::Task<> FFI::onEvent2UIRgba() {
    QPointer<FFI> self(this);
    FfiModel &model = *m_ffiModel;
    if (model.waitingForImageDialogShow().value()) {
        model.waitingForImageDialogShow().setValue(false);
        if (model.waitingTimer()) model.waitingTimer()->stop();
        dialogManager().dismissByTag(m_sessionId.toString(QUuid::WithoutBraces) + QStringLiteral("-waiting-for-image"));
    }
    if (!model.waitForFirstImage().value()) co_return;
    model.resetConnectionRetry();
    model.cancelMsgBoxTimer();
    // Cleared before the first co_await: another frame may arrive while the canvas updates are
    // suspended, and it must not run this stage or the callbacks a second time.
    model.waitForFirstImage().setValue(false);
    dialogManager().dismissAll();
    co_await m_canvasModel->updateViewStyle();
    if (!self) co_return;
    co_await m_canvasModel->updateScrollStyle();
    if (!self) co_return;
    co_await m_canvasModel->initializeEdgeScrollEdgeThickness();
    if (!self) co_return;
    const auto callbacks = m_imageModel->callbacksOnFirstImage();
    for (const auto &callback : callbacks) callback(m_id);
}

// Fetches the peer data that the source window holds, so that this window can show the session
// without waiting for the peer to describe itself again. Without a window call, an answer or
// readable data it ends quietly and the session goes on with what the stream brings.
QCoro::Task<> FFI::requestCachedData(qint64 tabWindowId, QString id, bool closeSource) {
    QPointer<FFI> self(this);
    if (!m_context.invokeWindowMethod) co_return;
    nlohmann::ordered_json request{{"id", id.toStdString()}, {"close", closeSource}};
    const QString arguments = QString::fromStdString(request.dump());
    const auto answer = co_await m_context.invokeWindowMethod(tabWindowId, QStringLiteral("get_cached_session_data"), arguments);
    if (!self) co_return;
    if (!answer) {
        qCDebug(lcSession) << "Unreachable, the cached data is empty.";
        co_return;
    }
    auto cached = CachedPeerData::fromString(*answer);
    if (!cached) {
        qCDebug(lcSession) << "Unreachable, the cached data cannot be decoded.";
        co_return;
    }
    // Permissions are taken out before the next call moves the cached data away.
    m_ffiModel->setPermissions(*cached->permissions);
    co_await m_ffiModel->handleCachedPeerData(std::move(*cached), id);
    if (!self) co_return;
    // The refresh comes after the cached data has been handled, because it picks its displays from
    // the peer info.
    co_await sessionRefreshVideo(*m_context.hub, m_sessionId, m_ffiModel->peerInfo());
    if (!self) co_return;
    const int current = m_ffiModel->peerInfo().currentDisplay;
    const auto requested = co_await m_context.hub->ffiBind().sessionRequestNewDisplayInitMsgs(m_sessionId, static_cast<uint64_t>(current));
    if (!requested) qCDebug(lcSession).noquote() << "session_request_new_display_init_msgs failed:" << requested.error().toString();
}

// The order matters: the flag first, so frames that arrive during the waits are dropped; then the
// canvas, read from models that are still filled; then the clearing; last the stream and the
// core's session.
QCoro::Task<> FFI::close(bool closeSession) {
    QPointer<FFI> self(this);
    m_closed = true;
    m_chatModel->close();
    // The terminal models are shared, so emptying the map need not end them; they are disposed of
    // explicitly first.
    for (auto &[terminalId, terminal] : m_terminalModels) terminal->dispose();
    m_terminalModels.clear();
    // Without an image no view was shown, and the canvas option already stored is left as it is.
    if (m_imageModel->image()) {
        const PeerInfo &info = m_ffiModel->peerInfo();
        const auto shown = info.currentDisplayInfo();
        // The cursor is stored relative to its display's origin: x 2000 on a display that starts
        // at 1920 is saved as 80. An unknown display uses origin 0, which stores the position
        // unchanged.
        const double originX = shown ? shown->x : 0;
        const double originY = shown ? shown->y : 0;
        nlohmann::ordered_json canvas{{"xCursor", m_cursorModel->x() - originX},
                                      {"yCursor", m_cursorModel->y() - originY},
                                      {"xCanvas", m_canvasModel->x()},
                                      {"yCanvas", m_canvasModel->y()},
                                      {"scale", m_canvasModel->scale()},
                                      {"currentDisplay", info.currentDisplay}};
        const QString value = QString::fromStdString(canvas.dump());
        const auto stored = co_await m_context.hub->ffiBind().sessionSetUiOption(m_sessionId, QStringLiteral("canvas"), value);
        if (!self) co_return;
        if (!stored) qCDebug(lcSession).noquote() << "storing the canvas failed:" << stored.error().toString();
    }
    m_imageModel->clearCallbacksOnFirstImage();
    co_await m_imageModel->update(std::nullopt);
    if (!self) co_return;
    m_cursorModel->clear();
    m_ffiModel->clear();
    m_canvasModel->clear();
    m_inputModel->keyboard().resetModifiers();
    m_stream.cancel();
    // With closeSession false the core's session stays open, and just this bundle lets go of it.
    if (closeSession) {
        const auto closed = co_await m_context.hub->ffiBind().sessionClose(m_sessionId);
        if (!self) co_return;
        if (!closed) qCDebug(lcSession).noquote() << "session_close failed:" << closed.error().toString();
    }
    qCDebug(lcSession).noquote() << QStringLiteral("model %1 closed").arg(m_id);
    // Cleared last, since the log line above still needs it.
    m_id.clear();
}

// Uses the session ID it is given, not the bundle's own. A failure to send is logged and not
// returned to the caller; the same holds for send2FA().
QCoro::Task<> FFI::login(QString osUsername, QString osPassword, QUuid sessionId, QString password, bool remember) {
    const auto sent = co_await m_context.hub->ffiBind().sessionLogin(sessionId, osUsername, osPassword, password, remember);
    if (!sent) qCDebug(lcSession).noquote() << "session_login failed:" << sent.error().toString();
}

QCoro::Task<> FFI::send2FA(QUuid sessionId, QString code, bool trustThisDevice) {
    const auto sent = co_await m_context.hub->ffiBind().sessionSend2Fa(sessionId, code, trustThisDevice);
    if (!sent) qCDebug(lcSession).noquote() << "session_send2fa failed:" << sent.error().toString();
}

QCoro::Task<bool> FFI::invokeMethod(QString method, QVariant arguments) {
    co_return co_await m_context.hub->invokeMethod(method, arguments);
}

// A model registered under an ID already in use replaces the earlier one in the map, without
// disposing of it.
void FFI::registerTerminalModel(int terminalId, std::shared_ptr<TerminalModel> model) {
    qCDebug(lcSession).noquote() << QStringLiteral("[FFI] Registering terminal model for terminal %1").arg(terminalId);
    m_terminalModels[terminalId] = std::move(model);
}

// Removes the map's share alone; unlike close(), it does not dispose of the model, which lives on
// while others hold it.
void FFI::unregisterTerminalModel(int terminalId) {
    qCDebug(lcSession).noquote() << QStringLiteral("[FFI] Unregistering terminal model for terminal %1").arg(terminalId);
    m_terminalModels.erase(terminalId);
}

// A response for a terminal that is not registered is dropped silently.
void FFI::routeTerminalResponse(const SessionEvent &event) {
    const auto it = m_terminalModels.find(TerminalModel::getTerminalIdFromEvt(event));
    if (it != m_terminalModels.end()) it->second->handleTerminalResponse(event);
}

// For all displays of a peer with three it refreshes 0, 1 and 2 in turn, otherwise the current
// one. The list is built before the first wait because peerInfo is a reference that may change or
// go away meanwhile. One failed refresh is logged and the next still runs.
QCoro::Task<> sessionRefreshVideo(PlatformFFI &hub, QUuid sessionId, const PeerInfo &peerInfo) {
    QList<int> displays;
    if (peerInfo.currentDisplay == PeerInfo::kAllDisplays)
        for (int d = 0; d < peerInfo.displays.size(); ++d) displays << d;
    else displays << peerInfo.currentDisplay;
    QPointer<PlatformFFI> guard(&hub);
    for (int d : displays) {
        const auto refreshed = co_await hub.ffiBind().sessionRefresh(sessionId, static_cast<uint64_t>(d));
        if (!guard) co_return;
        if (!refreshed) qCDebug(lcSession).noquote() << "session_refresh failed:" << refreshed.error().toString();
    }
}

void registerSession(DependencyRegistry &registry, const QString &peerId, std::shared_ptr<FFI> bundle) {
    registry.put(std::move(bundle), peerId);
}

// Hands out a plain pointer without a share in the session, or null when the peer has none; keep
// it in an FfiRef across waits.
FFI *findSession(const DependencyRegistry &registry, const QString &peerId) {
    const auto found = registry.find<FFI>(peerId);
    return found ? *found : nullptr;
}

void unregisterSession(DependencyRegistry &registry, const QString &peerId) { registry.remove<FFI>(peerId); }

// Each page kind has its own instance in a registry, made at first use and told apart by the tag,
// so an entry for a remote page does not affect a camera page of the same peer.
CloseSessionOnDispose &CloseSessionOnDispose::of(DependencyRegistry &registry, Page page) {
    const QString tag = page == Page::remote ? QStringLiteral("remote_page") : QStringLiteral("view_camera_page");
    if (auto found = registry.find<CloseSessionOnDispose>(tag)) return **found;
    return *registry.put(std::make_shared<CloseSessionOnDispose>(), tag);
}

// Reads an entry and uses it up. With false stored for a peer, the first call returns false and
// the next one true, the answer for a peer without an entry.
bool CloseSessionOnDispose::take(const QString &peerId) {
    const auto it = m_entries.find(peerId);
    if (it == m_entries.end()) return true;
    const bool close = it->second;
    m_entries.erase(it);
    return close;
}

// The functions hold a guarded reference and answer with an empty list or do nothing once the
// bundle is gone. The lan and recent models are plain pointers read now, null if no peers maker
// was given, and they do not keep the bundle's models alive.
AllPeersLoader::Sources allPeersSources(FFI &bundle) {
    const FfiRef b(&bundle);
    AllPeersLoader::Sources s;
    s.addressBookPeers = [b] { return b && b->abModel() ? b->abModel()->allPeers() : PeerRefs{}; };
    s.groupPeers = [b] { return b && b->groupModel() ? b->groupModel()->peers.value() : PeerRefs{}; };
    s.lan = bundle.lanPeersModel().get();
    s.recent = bundle.recentPeersModel().get();
    s.loadRecentPeers = [b] {
        if (!b || !b->context().hub) return;
        auto asked = b->context().hub->ffiBind().mainLoadRecentPeers();
        Q_UNUSED(asked);
    };
    s.loadLanPeers = [b] {
        if (!b || !b->context().hub) return;
        auto asked = b->context().hub->ffiBind().mainLoadLanPeers();
        Q_UNUSED(asked);
    };
    // An empty listener means removal. The same listener goes to both the address book and the
    // group model under one name, so a later call with an empty one takes it off both.
    s.setPeerUpdateListener = [b](std::function<void()> listener) {
        if (!b) return;
        const QString name = QString::fromLatin1(AllPeersLoader::kListenerName);
        if (const auto &ab = b->abModel()) listener ? ab->addPeerUpdateListener(name, listener) : ab->removePeerUpdateListener(name);
        if (const auto &group = b->groupModel())
            listener ? group->addPeerUpdateListener(name, listener) : group->removePeerUpdateListener(name);
    };
    return s;
}
