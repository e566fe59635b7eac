// FFI, the session bundle: every model of one remote session (or, for a window's global
// bundle, the models the window uses outside any session), and the start, stream
// routing and close of that session on the core library. The page that builds a bundle
// owns it and registers it under its peer ID; the window's global bundle is registered
// under the empty tag. UI thread only.
#pragma once

#include "app/models/peer_model.h"

#include "app/models/dependency_registry.h"
#include "app/models/native_model.h"
#include "app/models/session/desktop_render_texture.h"
#include "app/models/session/ffi_model.h"
#include "app/models/session/image_model.h"
#include "app/models/session/input_model.h"
#include "app/models/session/quality_models.h"
#include "app/models/session/session_slots.h"
#include "app/models/session/chat_model.h"
#include "app/models/session/cm_file_model.h"
#include "app/models/session/server_model.h"
#include "app/models/session/session_window.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "app/generated_bridge/bridge_stream.h"

class DesktopMultiWindow;
class PlatformFFI;
class ScreenPlacement;
class StateGlobal;
class UiTimers;

enum class ConnType { defaultConn, fileTransfer, portForward, rdp, viewCamera, terminal };
// "ConnType." followed by the value's name.
QString connTypeText(ConnType type);

struct MainWindowReply {
    bool ok = false;
    nlohmann::ordered_json result{};  // when ok
    QString error{};                  // when not
};

// What every bundle of a window shares: the window's event hub (and through it the
// core library), its registry, services and timers. Filled by the window's start-up.
struct SessionContext {
    PlatformFFI *hub = nullptr;
    DependencyRegistry *registry = nullptr;
    // Null: the logging defaults.
    SessionWindow *window = nullptr;
    UiTimers *timers = nullptr;
    std::function<QString(const QString &)> translate{};
    // Milliseconds of a steady clock; null: the system's.
    std::function<qint64()> nowMs{};
    // A window method of another window through the host; none when it did not answer.
    std::function<QCoro::Task<std::optional<QString>>(qint64 windowId, QString method, QString arguments)>
        invokeWindowMethod{};
    // A method of the main window through the window manager.
    std::function<QCoro::Task<MainWindowReply>(QString method, nlohmann::ordered_json argument)> callMainWindow{};
    // The window's global state; null: input source not the toolkit's, nothing remembered per peer.
    StateGlobal *state = nullptr;
    // Brings this window to the front, restored when minimised; none: it stays as it is.
    std::function<void()> bringWindowToFront{};
    // Null: windows are not placed on screens and displays open in the same tab only.
    ScreenPlacement *placement = nullptr;
    // Null: the App-owned pixel buffers of this process.
    PixelbufferRenderer *pixelbufferRenderer = nullptr;
    // The host's window events of this window (focus, minimise, full screen, ...); null: none.
    DesktopMultiWindow *windows = nullptr;
    SessionModelMakers makers{};
    // The hardware keyboard's lock modes as the input model sends them; null: none held.
    std::function<int()> keyboardLockModes{};
    // The window's frame and the other remote windows, for a drag that leaves the window.
    InputWindow inputWindow{};
};

struct SessionStart {
    std::optional<QString> password{};
    std::optional<bool> isSharedPassword{};
    std::optional<bool> forceRelay{};
    std::optional<QString> connToken{};
    std::optional<QString> switchUuid{};
    // The window that held the session before (a tab moved in).
    std::optional<qint64> tabWindowId{};
    // The display or displays this window shows of a session another window holds.
    std::optional<int> display{};
    std::optional<QList<int>> displays{};
    bool isFileTransfer = false;
    bool isViewCamera = false;
    bool isPortForward = false;
    bool isRdp = false;
    bool isTerminal = false;
};

class FFI : public QObject {
    Q_OBJECT
public:
    explicit FFI(SessionContext context, std::optional<QUuid> sessionId = std::nullopt, QObject *parent = nullptr);
    ~FFI() override;

    const QString &id() const { return m_id; }
    ConnType connType() const { return m_connType; }
    bool closed() const { return m_closed; }
    QUuid sessionId() const { return m_sessionId; }
    const SessionContext &context() const { return m_context; }
    SessionWindow &window() const;

    SessionDialogs &dialogManager();
    ImageModel &imageModel() { return *m_imageModel; }
    FfiModel &ffiModel() { return *m_ffiModel; }
    CursorModel &cursorModel() { return *m_cursorModel; }
    CanvasModel &canvasModel() { return *m_canvasModel; }
    ServerModel &serverModel() { return *m_serverModel; }
    ChatModel &chatModel() { return *m_chatModel; }
    FileModel &fileModel() { return *m_fileModel; }
    // The held-only models are empty until their maker is given.
    const std::shared_ptr<AbModel> &abModel() const { return m_abModel; }
    const std::shared_ptr<GroupModel> &groupModel() const { return m_groupModel; }
    const std::shared_ptr<UserModel> &userModel() const { return m_userModel; }
    const std::shared_ptr<PeerTabModel> &peerTabModel() const { return m_peerTabModel; }
    QualityMonitorModel &qualityMonitorModel() { return *m_qualityMonitorModel; }
    RecordingModel &recordingModel() { return *m_recordingModel; }
    InputModel &inputModel() { return *m_inputModel; }
    ElevationModel &elevationModel() { return *m_elevationModel; }
    CmFileModel &cmFileModel() { return *m_cmFileModel; }
    TextureModel &textureModel() { return *m_textureModel; }
    const std::shared_ptr<Peers> &recentPeersModel() const { return m_recentPeersModel; }
    const std::shared_ptr<Peers> &favoritePeersModel() const { return m_favoritePeersModel; }
    const std::shared_ptr<Peers> &lanPeersModel() const { return m_lanPeersModel; }
    const std::map<int, std::shared_ptr<TerminalModel>> &terminalModels() const { return m_terminalModels; }

    // Adds the session to the core library and opens its stream; its events then arrive
    // on their own. A failed add of an existing session is logged and opens no stream.
    void start(QString id, SessionStart options = {});
    // closeSession false keeps the session alive in the core library (the tab moves).
    QCoro::Task<> close(bool closeSession = true);

    QCoro::Task<> login(QString osUsername, QString osPassword, QUuid sessionId, QString password, bool remember);
    QCoro::Task<> send2FA(QUuid sessionId, QString code, bool trustThisDevice);
    // No platform methods here: always false.
    QCoro::Task<bool> invokeMethod(QString method, QVariant arguments = {});

    void registerTerminalModel(int terminalId, std::shared_ptr<TerminalModel> model);
    void unregisterTerminalModel(int terminalId);
    void routeTerminalResponse(const SessionEvent &event);

    // The first-frame step, for every Rgba item and every Texture item that is applied.
    QCoro::Task<> onEvent2UIRgba();

private:
    void handleItem(const bridge::EventToUI &item);
    QCoro::Task<> handleEventText(QString text);
    QCoro::Task<> handleRgba(int display);
    QCoro::Task<> handleTexture(int display, bool gpuTexture);
    QCoro::Task<> requestCachedData(qint64 tabWindowId, QString id, bool closeSource);
    void handBack(int display);

    SessionContext m_context;
    std::unique_ptr<SessionWindow> m_ownWindow;
    std::unique_ptr<PixelbufferRenderer> m_ownRenderer;
    QString m_id;
    ConnType m_connType = ConnType::defaultConn;
    bool m_closed = false;
    std::unique_ptr<SessionDialogs> m_dialogManager;
    QUuid m_sessionId;
    std::unique_ptr<ImageModel> m_imageModel;
    std::unique_ptr<FfiModel> m_ffiModel;
    std::unique_ptr<CursorModel> m_cursorModel;
    std::unique_ptr<CanvasModel> m_canvasModel;
    std::unique_ptr<ServerModel> m_serverModel;
    std::unique_ptr<ChatModel> m_chatModel;
    std::unique_ptr<FileModel> m_fileModel;
    std::shared_ptr<AbModel> m_abModel;
    std::shared_ptr<GroupModel> m_groupModel;
    std::shared_ptr<UserModel> m_userModel;
    std::shared_ptr<PeerTabModel> m_peerTabModel;
    std::unique_ptr<QualityMonitorModel> m_qualityMonitorModel;
    std::unique_ptr<RecordingModel> m_recordingModel;
    std::unique_ptr<InputModel> m_inputModel;
    std::unique_ptr<ElevationModel> m_elevationModel;
    std::unique_ptr<CmFileModel> m_cmFileModel;
    std::unique_ptr<TextureModel> m_textureModel;
    std::shared_ptr<Peers> m_recentPeersModel;
    std::shared_ptr<Peers> m_favoritePeersModel;
    std::shared_ptr<Peers> m_lanPeersModel;
    std::map<int, std::shared_ptr<TerminalModel>> m_terminalModels;

    bridge::BridgeStream<bridge::EventToUI> m_stream;
    std::function<QCoro::Task<HandlerResult>(SessionEvent)> m_dispatch;
    bool m_hasGpuTextureRender = false;
    bool m_cachedDataRequested = false;
    std::optional<qint64> m_tabWindowId;
    std::optional<int> m_startDisplay;
    std::set<int> m_mismatchLogged;  // displays whose dropped frames were logged, until one fits
};

// Sessions shown by `sessionRefreshVideo`: every display while all are shown, else the
// shown one, each refreshed in turn.
QCoro::Task<> sessionRefreshVideo(PlatformFFI &hub, QUuid sessionId, const PeerInfo &peerInfo);

// What the merged list of every known peer reads of a bundle: its address books, its
// accessible devices and its recent and discovered lists, the core asked through the
// bundle's hub. The functions do nothing once the bundle is gone.
AllPeersLoader::Sources allPeersSources(FFI &bundle);

// The window's bundles, found by peer ID; the global bundle under the empty ID.
void registerSession(DependencyRegistry &registry, const QString &peerId, std::shared_ptr<FFI> bundle);
FFI *findSession(const DependencyRegistry &registry, const QString &peerId);
void unregisterSession(DependencyRegistry &registry, const QString &peerId);

// Per page kind, per window: an entry false keeps the core session open when the page
// goes away because its tab moves to another window; an absent entry counts as true.
class CloseSessionOnDispose {
public:
    enum class Page { remote, viewCamera };
    // The window's map for that page kind, registered on first use.
    static CloseSessionOnDispose &of(DependencyRegistry &registry, Page page);

    void set(const QString &peerId, bool close) { m_entries[peerId] = close; }
    // Removes the peer's entry and gives it; true when there was none.
    bool take(const QString &peerId);
    bool contains(const QString &peerId) const { return m_entries.contains(peerId); }

private:
    std::map<QString, bool> m_entries;
};
