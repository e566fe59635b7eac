/*
 * Shows one peer's remote or camera session and holds its bundle from start to close. The
 * constructor registers the shared states and the bundle, builds the views, starts the session and
 * connects changes to applyState, which turns the peer info and the first-image flag into one of
 * three states and rebuilds the dialog layer when that state changes. Pointer entry and exit, file
 * drops and window events are passed on to the bundle's models. The destructor deletes the image
 * views and hands the bundle to a coroutine that finishes the close without the page.
 */
#include "app/desktop/pages/remote_page.h"

#include "app/common/dialogs/session_window_dialogs.h"
#include "app/models/shared_state/shared_state.h"
#include "app/common/views/chat_page.h"
#include "app/common/views/image_input_region.h"
#include "app/common/views/overlay.h"
#include "app/common/views/session_window_ui.h"
#include "app/desktop/pages/image_view.h"
#include "app/desktop/views/kb_layout_type_chooser.h"
#include "app/desktop/views/remote_transfer_progress.h"
#include "app/desktop/whiteboard/whiteboard_overlay.h"
#include "app/desktop/widgets/remote_toolbar.h"
#include "app/models/session/whiteboard.h"
#include "app/models/toolbar/toolbar_menus.h"
#include "app/generated_bridge/bridge_generated.h"
#include "app/models/session/canvas_model.h"
#include "app/models/session/cursor_model.h"
#include "app/models/session/input_model.h"
#include "app/models/state_model.h"
#include "app/native/display_sleep.h"
#include "app/utils/platform_channel.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QUrl>

namespace {

Q_LOGGING_CATEGORY(lcRemotePage, "app.remote_page")

const QString kShowRemoteCursor = QStringLiteral("show-remote-cursor");
const QString kConnecting = QStringLiteral("Connecting...");
const QString kNoFilePermission = QStringLiteral("No permission of file transfer");
// The key looked up in the session's permissions before dropped files are sent.
const QString kFilePermission = QStringLiteral("file");
// Shown as they stand, untranslated.
const QString kDropStarted = QStringLiteral("피원격자 다운로드 폴더로 전송을 시작했습니다");
const QString kDropLabel = QStringLiteral("다운로드 폴더로 복사");
constexpr int kToastMs = 3000;
// How long after a privacy-mode switch a camera page leaves the open dialogs alone.
constexpr qint64 kPrivacyModeSettleMs = 3000;
// The whiteboard's size while the remote display's is unknown.
constexpr double kUnknownDisplayWidth = 1080;
constexpr double kUnknownDisplayHeight = 720;

// Runs `tap` for every event of the watched object, before it handles it.
class EventTap : public QObject {
public:
    // The tap is a child of the object it watches and goes with it, so callers create it with new
    // and keep no pointer.
    EventTap(QObject *watched, std::function<void(QEvent &)> tap) : QObject(watched), m_tap(std::move(tap)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        m_tap(*event);
        // False passes the event on to the watched object; true would swallow it.
        return false;
    }

private:
    std::function<void(QEvent &)> m_tap;
};

// A black veil over the page while files are dragged over it, with the box that says
// where they go; every pointer event goes through it.
class DropOverlay : public QWidget {
public:
    static constexpr double kVeilOpacity = 0.2;
    static constexpr double kBoxOpacity = 0.92;
    static constexpr int kBoxRadius = 8;
    static constexpr QSize kBoxSize{220, 72};

    explicit DropOverlay(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("RemoteDropOverlay"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Keeps Qt from filling a background before paintEvent, so the page stays visible through
        // the thin veil.
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor veil(Qt::black);
        veil.setAlphaF(kVeilOpacity);
        painter.fillRect(rect(), veil);
        QRect box(QPoint(), kBoxSize);
        // In an 800 by 600 page the centre is (399, 299), which puts the box's top left corner at
        // (290, 264). In a page smaller than the box, the box reaches past the edges and is
        // clipped.
        box.moveCenter(rect().center());
        QColor surface = palette().color(QPalette::Base);
        surface.setAlphaF(kBoxOpacity);
        QPainterPath path;
        path.addRoundedRect(box, kBoxRadius, kBoxRadius);
        painter.fillPath(path, surface);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
        painter.drawPath(path);
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(box, Qt::AlignCenter, QStringLiteral("⬇  ") + kDropLabel);
    }
};

// A closing bundle stays in its window's registry until its close is done, so that the
// window's end takes it with it, as it does every bundle, even while a step still waits.
struct ClosingBundle {
    std::shared_ptr<FFI> ffi;
};

// Removes only what this page registered: the same peer may have been opened again in
// this window before the close ends, and that page's session and whiteboard stay.
QCoro::Task<> disposeSession(std::shared_ptr<FFI> bundle, QString peerId, DependencyRegistry *registry,
                             std::shared_ptr<DisplayAwake> awake, const void *holder, SessionPageKind kind,
                             std::weak_ptr<WhiteboardController> whiteboard) {
    const bool camera = kind == SessionPageKind::viewCamera;
    // The bundle is moved into the registry two lines down. This weak pointer is how the later
    // steps reach it, and it turns null if the registry goes and takes the bundle along.
    QPointer<FFI> ffi(bundle.get());
    const QString tag = bundle->sessionId().toString(QUuid::WithoutBraces);
    // Filed under the session id and not the peer id, so that a page opened again for the same
    // peer with a new session does not collide with the one still closing.
    registry->put(std::make_shared<ClosingBundle>(ClosingBundle{std::move(bundle)}), tag);
    const auto map = camera ? CloseSessionOnDispose::Page::viewCamera : CloseSessionOnDispose::Page::remote;
    // Settled before the first wait and used for all the steps after it: it decides whether the
    // session itself is closed or, for a moved tab, left running for the window that takes it
    // over.
    const bool closeSession = CloseSessionOnDispose::of(*registry, map).take(peerId);
    qCDebug(lcRemotePage).noquote() << (camera ? "VIEW CAMERA PAGE" : "REMOTE PAGE") + QStringLiteral(" dispose session ") + tag +
                                           " " + peerId;
    bool released = false;
    if (camera) released = co_await ffi->textureModel().onViewCameraPageDispose(closeSession);
    else released = co_await ffi->textureModel().onRemotePageDispose(closeSession);
    // The window ended during the wait: its models, which the steps below read, are going.
    if (!released || !ffi) co_return;
    // A moved tab leaves the held keys to the window that takes the session over.
    if (closeSession) ffi->inputModel().enterOrLeave(false);
    ffi->imageModel().disposeImage();
    if (auto *cursor = dynamic_cast<RemoteCursorModel *>(&ffi->cursorModel())) cursor->disposeImages();
    co_await ffi->close(closeSession);
    if (!ffi) co_return;  // the window went, and its registry with it
    ffi->dialogManager().dismissAll();
    // The holder is the address of a page that is already destroyed. It serves as the key of the
    // hold and is not dereferenced here.
    if (awake) awake->release(holder);
    // Compares the bundle itself, not just the peer id: if a newer page has registered its own
    // session under this peer, the pointers differ and that entry stays.
    if (registry->share<FFI>(peerId).get() == ffi.data()) unregisterSession(*registry, peerId);
    // Null for a camera page, which has no whiteboard, and when the controller is already gone.
    // The closing page has dropped its own share, so normally the registry's share is what keeps
    // it alive up to here.
    const auto board = whiteboard.lock();
    if (board && registry->share<WhiteboardController>(peerId) == board) registry->remove<WhiteboardController>(peerId);
    removeSharedStates(*registry, peerId);
    // Has to come last. It drops the share that kept the bundle alive through the waits, so ffi
    // may be null afterwards.
    registry->remove<ClosingBundle>(tag);
}

// The shared flag of the peer, or `fallback` when the states were not registered.
template <class State>
ReactiveBool *peerFlag(const DependencyRegistry &registry, const QString &peerId, ReactiveBool &fallback) {
    // The result is not null, so callers can read, set or connect to it without a check. The
    // fallback must outlive those uses; the page passes its own m_noFlag.
    const auto found = State::find(registry, peerId);
    return found ? static_cast<ReactiveBool *>(*found) : &fallback;
}

ReactiveBool *zoomCursorFlag(const DependencyRegistry &registry, const QString &peerId, ReactiveBool &fallback) {
    const auto found = PeerBoolOption::find(registry, kZoomCursorOption, peerId);
    return found ? static_cast<ReactiveBool *>(*found) : &fallback;
}

// Where the page's dialogs go while none of its layers is there: the window's root overlay.
OverlayKey *rootOverlayOf(OverlayDialogManager *dialogs) { return dialogs ? dialogs->ui().rootOverlay : nullptr; }

}  // namespace

RemotePageState remotePageState(bool peerInfoSet, bool waitForFirstImage) {
    // The peer info is asked first, and without it the image flag does not count: (false, false)
    // is still connecting, (true, true) is waiting for the image, and (true, false) is connected.
    if (!peerInfoSet) return RemotePageState::connecting;
    return waitForFirstImage ? RemotePageState::waitingForImage : RemotePageState::connected;
}

// Turns a dropped path into the entry the file model sends, or nothing if the path is blank, leads
// nowhere or yields no name.
std::optional<Entry> droppedEntry(const QString &path, const QString &name) {
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    const QFileInfo info(trimmed);
    // exists() follows links and is false for a link whose target is gone, so isSymLink() is asked
    // as well. Such a link is kept, and goes as a file because isDir() is false for it.
    if (!info.exists() && !info.isSymLink()) return std::nullopt;
    QString shown = name.trimmed();
    if (shown.isEmpty()) {
        // Backslashes count as separators here, so "C:\tmp\a.txt" with a blank name gives "a.txt".
        // A path that ends in a separator gives an empty name and is turned away just below.
        const QString slashed = QString(trimmed).replace(QLatin1Char('\\'), QLatin1Char('/'));
        shown = slashed.mid(slashed.lastIndexOf(QLatin1Char('/')) + 1);
    }
    if (shown.isEmpty()) return std::nullopt;
    Entry entry{.entryType = info.isDir() ? Entry::kFolder : Entry::kFile, .modifiedTime = 0, .name = shown,
                .path = trimmed, .size = 0};
    // QFileInfo gives 0 for a length it cannot read.
    if (!info.isDir()) entry.size = info.size();
    return entry;
}

RemotePage::RemotePage(RemotePageArgs args, SessionContext context, QWidget *parent)
    : RemotePage(SessionPageKind::remote, std::move(args), std::move(context), parent) {}

RemotePage::RemotePage(SessionPageKind kind, RemotePageArgs args, SessionContext context, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_args(std::move(args)), m_registry(*context.registry) {
    const bool camera = isViewCameraPage();
    setObjectName(camera ? QStringLiteral("ViewCameraPage") : QStringLiteral("RemotePage"));
    setAcceptDrops(!camera);
    // Has to come before the views are built: peerFlag and zoomCursorFlag look these states up by
    // peer id and would otherwise hand out the fallback flag.
    initSharedStates(m_registry, m_args.peerId);

    // Taken before the context is moved into the bundle on the next line; the constructor still
    // needs the hub for the whiteboard and for the plugin call.
    PlatformFFI &hub = *context.hub;
    m_ffi = std::make_shared<FFI>(std::move(context), m_args.sessionId);
    registerSession(m_registry, m_args.peerId, m_ffi);
    if (!camera) {
        // Made for remote pages alone. Later code takes a null m_whiteboard as the sign of a
        // camera page.
        m_whiteboard = std::make_shared<WhiteboardController>(&hub.ffiBind(), WhiteboardClock{m_ffi->context().timers, m_ffi->context().nowMs});
        m_whiteboard->setSessionId(m_ffi->sessionId());
        m_registry.put(m_whiteboard, m_args.peerId);
    }
    // The bundle outlives the page while it closes: a frame may still come after the page.
    const QPointer<RemotePage> self(this);
    m_ffi->imageModel().addCallbackOnFirstImage([self](const QString &) {
        if (self) self->onFirstImage();
    });

    OverlayDialogManager *dialogs = overlayDialogs(*m_ffi);
    // Held as a shared pointer because the layers are built with it and applyState may put a fresh
    // one in its place when the session connects.
    m_blockable = std::make_shared<BlockableOverlayState>(rootOverlayOf(dialogs));

    m_imageArea = new QWidget(this);
    m_imageArea->setObjectName(QStringLiteral("RemoteImageArea"));
    m_imageArea->setAutoFillBackground(true);
    QPalette black = m_imageArea->palette();
    black.setColor(QPalette::Window, Qt::black);
    m_imageArea->setPalette(black);
    // The flags go in as pointers, not values, so that the view sees later changes. They point
    // into the registry or at m_noFlag, and the destructor deletes the image area first, while
    // both still exist.
    ImagePaintInputs inputs{
        .zoomCursor = zoomCursorFlag(m_registry, m_args.peerId, m_noFlag),
        // A camera page sets no mouse cursor of its own over the image.
        .cursorOverImage = camera ? nullptr : &m_cursorOverImage,
        .keyboardEnabled = peerFlag<KeyboardEnabledState>(m_registry, m_args.peerId, m_noFlag),
        .remoteCursorMoved = peerFlag<RemoteCursorMovedState>(m_registry, m_args.peerId, m_noFlag),
        .onEnter = [this](QPointF) { enterImage(); },
        .onLeave = [this](QPointF at) { leaveImage(at); },
        .onPress = [this] {
            if (!m_image->hasFocus()) m_image->setFocus(Qt::MouseFocusReason);
        },
    };
    std::unique_ptr<ImageInputRegion> region;
    // The input region is optional: without a factory in the registry it stays null, and the image
    // view is built without one.
    if (auto regions = m_registry.find<ImageInputRegions>(); regions && (*regions)->make)
        region = (*regions)->make(*m_ffi, camera);
    m_image = new ImagePaint(*m_ffi, inputs, std::move(region), m_imageArea);
    m_image->setObjectName(QStringLiteral("rawkeyFocusNode"));
    // This tap does nothing but log focus changes, and stays quiet while the page's workspace is
    // hidden.
    new EventTap(m_image, [this](QEvent &event) {
        if (event.type() != QEvent::FocusIn && event.type() != QEvent::FocusOut) return;
        if (m_args.isWorkspaceVisible && !m_args.isWorkspaceVisible()) return;
        qCDebug(lcRemotePage).noquote() << QStringLiteral("onFocusChange(window active:%1) %2")
                                               .arg(QStringLiteral("true"), event.type() == QEvent::FocusIn ? QStringLiteral("true")
                                                                                                            : QStringLiteral("false"));
    });
    if (m_whiteboard)
        m_whiteboardOverlay = new WhiteboardOverlay(
            *m_whiteboard,
            [bundle = m_ffi.get()](WhiteboardController &board, QSize size) { updateWhiteboardGeometry(*bundle, board, size); },
            m_imageArea);
    m_dropOverlay = new DropOverlay(this);
    m_dropOverlay->hide();
    // The drag handlers just set m_dropHover; the veil's visibility follows from it here.
    connect(&m_dropHover, &ReactiveBase::changed, this, [this] { m_dropOverlay->setVisible(m_dropHover.value()); });
    // The toolbar and the quality monitor over the image, stacked by restack.
    m_toolbar = attachRemoteToolbar(*this, *m_image, *m_ffi, m_args.peerId, m_args.toolbarState);
    // Stays null if no direct child carries this name; restack skips a null layer.
    m_qualityMonitor = findChild<QWidget *>(QStringLiteral("QualityMonitor"), Qt::FindDirectChildrenOnly);
    restack();
    // The copies of dropped files and the peer's downloads, over the image; in a window
    // with a workspace the workspace shows them for every session it shows.
    if (!m_args.isWorkspaceVisible) {
        const auto translate = m_ffi->context().translate;
        auto *transfers = new RemoteTransferProgress(translate ? translate : [](const QString &text) { return text; }, this);
        transfers->setSources({{&m_ffi->fileModel().jobController(), std::nullopt}}, RemoteTransferProgress::kPageBottomInset);
    }

    SessionStart start;
    start.password = m_args.password;
    start.isSharedPassword = m_args.isSharedPassword;
    start.forceRelay = m_args.forceRelay;
    // The two kinds send different credentials: a camera session carries the connection token, a
    // remote one the switch UUID. The field that does not apply keeps its default.
    if (camera) {
        start.isViewCamera = true;
        start.connToken = m_args.connToken;
    } else {
        start.switchUuid = m_args.switchUuid;
    }
    start.tabWindowId = m_args.tabWindowId;
    start.display = m_args.display;
    start.displays = m_args.displays;
    m_ffi->start(m_args.peerId, std::move(start));
    keepDisplayAwake(true);
    // Unhandled window-wide events go to this session from now on.
    m_ffi->ffiModel().updateEventListener(m_ffi->sessionId(), m_args.peerId);
    // The hub is a parameter and not a capture on purpose. The lambda object dies at the end of
    // this statement while its coroutine may still be waiting; parameters live in the coroutine's
    // frame, captures would not.
    auto synced = [](PlatformFFI &core) -> QCoro::Task<> {
        const auto done = co_await core.ffiBind().pluginSyncUi(QStringLiteral("remote"));
        if (!done) qCDebug(lcRemotePage).noquote() << "plugin_sync_ui failed: " + done.error().toString();
    }(hub);
    Q_UNUSED(synced);
    auto checked = m_ffi->qualityMonitorModel().checkShowQualityMonitor(m_ffi->sessionId());
    Q_UNUSED(checked);
    if (dialogs) dialogs->loadMobileActionsOverlayVisible();
    if (DesktopMultiWindow *windows = m_ffi->context().windows)
        connect(windows, &DesktopMultiWindow::windowEvent, this, &RemotePage::onWindowEvent);
    if (dialogs) m_blockable->applyFfi(*dialogs, {});
    // The toolbar's text chat floats over the page.
    if (const auto positions = m_registry.find<DraggablePositions>(); dialogs && positions)
        attachFloatingChat(this, dialogs->ui(), m_ffi->chatModel(), (*positions)->chat);

    FfiModel &model = m_ffi->ffiModel();
    // This and the next connection carry the page through its states: the peer info ends
    // connecting, and the first image ends the wait for it.
    connect(&model.peerInfo().isSet, &ReactiveBase::changed, this, [this] { applyState(); });
    connect(&model.waitForFirstImage(), &ReactiveBase::changed, this, [this] { applyState(); });
    if (auto display = CurrentDisplayState::find(m_registry, m_args.peerId))
        connect(*display, &ReactiveBase::changed, this, [this] { followCurrentDisplay(); });
    for (ReactiveBool *flag : {peerFlag<ShowRemoteCursorState>(m_registry, m_args.peerId, m_noFlag),
                               peerFlag<RemoteCursorMovedState>(m_registry, m_args.peerId, m_noFlag)})
        connect(flag, &ReactiveBase::changed, this, [this] { applyState(); });
    // The connections above report changes only, so both followers run once by hand. For
    // applyState this is also what builds the first layer, since m_shownState is still empty and
    // differs from whatever state is found.
    followCurrentDisplay();
    applyState();
    // Left to the event loop so that the constructor has returned, and the caller has had its
    // chance to place the page, before the loading dialog and the tab's onSelected run.
    QTimer::singleShot(0, this, [this] { afterFirstFrame(); });
}

RemotePage::~RemotePage() {
    // The views read the bundle, which the close below may end before the children go.
    delete m_imageArea;
    // The coroutine goes on after the page is gone, so it gets its own copies and shares of what
    // it needs. The registry goes as a plain pointer because it belongs to the window, and `this`
    // only as the key under which keepDisplayAwake took its hold.
    auto disposing =
        disposeSession(std::move(m_ffi), m_args.peerId, &m_registry, m_registry.share<DisplayAwake>(), this, m_kind, m_whiteboard);
    Q_UNUSED(disposing);
}

RemotePageState RemotePage::state() const {
    FfiModel &model = m_ffi->ffiModel();
    return remotePageState(model.peerInfo().isSet.value(), model.waitForFirstImage().value());
}

QImage RemotePage::shownImage() const { return m_image->image(); }

QWidget *RemotePage::dialogLayer() const {
    // Null while no layer is mounted, and callers get null too.
    Overlay *overlay = m_blockable->key().overlay();
    return overlay ? overlay->host() : nullptr;
}

int RemotePage::currentDisplay() const {
    const auto display = CurrentDisplayState::find(m_registry, m_args.peerId);
    // Display 0 stands in when the peer has no registered state.
    return display ? (*display)->value() : 0;
}

DialogSession *RemotePage::dialogSession() {
    // Only a window with views has session dialogs.
    auto *dialogs = dynamic_cast<SessionWindowDialogs *>(&m_ffi->window());
    return dialogs ? &dialogs->dialogSession(*m_ffi) : nullptr;
}

void RemotePage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The image area has to be resized in this first loop, since the second one reads its new
    // rectangle for the image, the cursor and the whiteboard. Layers that do not exist at the
    // moment are null and skipped.
    for (QWidget *layer : {m_imageArea, static_cast<QWidget *>(m_waitingLayer), static_cast<QWidget *>(m_connectingBlocker),
                           static_cast<QWidget *>(m_connectedLayer), m_dropOverlay})
        if (layer) layer->setGeometry(rect());
    for (QWidget *layer : {static_cast<QWidget *>(m_image), static_cast<QWidget *>(m_cursor), m_whiteboardOverlay})
        if (layer) layer->setGeometry(m_imageArea->rect());
    // A changed area refits the view once the layout is done.
    const QPointer<FFI> bundle(m_ffi.get());
    QTimer::singleShot(0, this, [bundle] {
        if (!bundle) return;
        auto fitted = bundle->canvasModel().updateViewStyle();
        Q_UNUSED(fitted);
    });
}

// Runs on changes of the peer info, the first-image flag and the two cursor flags. Visibility is
// brought up to date on each run, while the dialog layers are touched only when the state itself
// has changed.
void RemotePage::applyState() {
    const RemotePageState now = state();
    const PeerInfo &info = m_ffi->ffiModel().peerInfo();
    // The image area stays empty until the peer described itself.
    m_image->setVisible(now != RemotePageState::connecting);
    auto *canvas = dynamic_cast<RemoteCanvasModel *>(&m_ffi->canvasModel());
    // The cursor view is made once, late, because it takes the peer info and a canvas whose
    // picture does not already contain the cursor. With another canvas class the cast gives null
    // and there is no cursor view.
    if (!m_cursor && !isViewCameraPage() && info.isSet.value() && canvas && !canvas->cursorEmbedded()) {
        ReactiveBool *zoom = zoomCursorFlag(m_registry, m_args.peerId, m_noFlag);
        m_cursor = new CursorPaint(*m_ffi, *zoom, m_imageArea);
        m_cursor->setGeometry(m_imageArea->rect());
        // Not null here: camera pages are excluded by the condition, and for other pages the
        // constructor made the overlay before it first called applyState.
        m_whiteboardOverlay->raise();  // the whiteboard draws over the peer's cursor
    }
    if (m_cursor)
        m_cursor->setVisible(peerFlag<ShowRemoteCursorState>(m_registry, m_args.peerId, m_noFlag)->value() &&
                             peerFlag<RemoteCursorMovedState>(m_registry, m_args.peerId, m_noFlag)->value());
    followMobileActions(now);
    // Without this return, a mere cursor move that flips a flag would rebuild the layer and shift
    // the open dialogs.
    if (m_shownState == now) return;
    m_shownState = now;
    if (now == RemotePageState::connected && rendersDialogsAfresh()) {
        // The dialogs of connecting go; the session's dialogs start afresh above the whole page.
        m_ffi->dialogManager().dismissAll();
        // The new state starts with no layer mounted; rebuildLayers below mounts the connected one
        // on it. The dialog manager has to be pointed at the new state first, or it would go on
        // using the old one.
        if (OverlayDialogManager *dialogs = overlayDialogs(*m_ffi)) {
            m_blockable = std::make_shared<BlockableOverlayState>(rootOverlayOf(dialogs));
            m_blockable->applyFfi(*dialogs, {});
        }
    }
    rebuildLayers();
}

void RemotePage::followMobileActions(RemotePageState now) {
    // An Android peer's back, home and recent-apps keys, once its first image is in.
    OverlayDialogManager *dialogs = overlayDialogs(*m_ffi);
    const auto positions = m_registry.find<DraggablePositions>();
    // Made once, on the first pass that finds an Android peer connected; later passes just update
    // its visibility below.
    if (!m_mobileActions && now == RemotePageState::connected && m_ffi->ffiModel().isPeerAndroid() && dialogs && positions) {
        const QPointer<FFI> bundle(m_ffi.get());
        // Wraps an input model's key method in a callback that does nothing once the bundle is
        // gone. The task it starts is not waited for.
        const auto run = [bundle](QCoro::Task<> (InputModel::*key)()) {
            return [bundle, key] {
                if (!bundle) return;
                auto pressed = (bundle->inputModel().*key)();
                Q_UNUSED(pressed);
            };
        };
        const QPointer<OverlayDialogManager> manager(dialogs);
        auto *canvas = dynamic_cast<RemoteCanvasModel *>(&m_ffi->canvasModel());
        m_mobileActions = makeMobileActionsOverlayEntry(
            [manager] {
                // Hiding only clears the manager's flag. Its change signal, connected below, calls
                // followMobileActions again, and that is what hides the widget.
                if (manager) manager->setMobileActionsOverlayVisible(false);
            },
            [canvas] { return canvas ? canvas->scale() : 1.0; },
            MobileActions{.back = run(&InputModel::onMobileBack), .home = run(&InputModel::onMobileHome),
                          .recentApps = run(&InputModel::onMobileApps), .hide = {}},
            (*positions)->mobile);
        m_mobileActions->setParent(this);
        // The entry is the connection's context, so the connection ends together with it.
        connect(&dialogs->mobileActionsVisible(), &ReactiveBase::changed, m_mobileActions,
                [this] { followMobileActions(state()); });
        restack();
    }
    if (m_mobileActions)
        m_mobileActions->setVisible(now == RemotePageState::connected && dialogs && dialogs->mobileActionsVisible().value());
}

bool RemotePage::rendersDialogsAfresh() {
    // Dialogs opened by a privacy-mode switch a moment ago stay on screen.
    const qint64 now = toolbar::nowMs(*m_ffi);
    // Applies to both kinds of page, and the limit itself is not yet enough: a switch 2500 or
    // exactly 3000 ms ago keeps the dialogs, one 3001 ms ago lets them go.
    const bool settled = now - PrivacyModeToggleTime::of(m_registry, now).lastMs() > kPrivacyModeSettleMs;
    if (isViewCameraPage()) return settled;
    // A remote page in a workspace that is not visible keeps its dialogs as well; a camera page
    // does not ask about the workspace.
    return settled && (!m_args.isWorkspaceVisible || m_args.isWorkspaceVisible());
}

void RemotePage::rebuildLayers() {
    // The dialogs still open go on in the new layer: only a renewed state closes them.
    const QPointer<Overlay> previous = m_blockable->key().overlay();
    for (QPointer<BlockableOverlay> *layer : {&m_waitingLayer, &m_connectingBlocker, &m_connectedLayer}) {
        // Deleted later and not at once: the dialogs still sit in the old layer and are moved out
        // of it further down, so it has to survive this function.
        if (*layer) (*layer)->deleteLater();
        *layer = nullptr;
    }
    const auto makeLayer = [this](const char *name) {
        auto *layer = new BlockableOverlay(new QWidget, m_blockable, this);
        layer->setObjectName(QString::fromLatin1(name));
        layer->setGeometry(rect());
        layer->show();
        return layer;
    };
    BlockableOverlay *host = nullptr;
    // Relies on applyState having set m_shownState before the call; dereferencing it empty would
    // be undefined.
    switch (*m_shownState) {
    case RemotePageState::connecting:
        host = m_connectingBlocker = makeLayer("RemoteConnectingBlocker");
        break;
    case RemotePageState::waitingForImage:
        host = m_waitingLayer = makeLayer("RemoteWaitingLayer");
        break;
    case RemotePageState::connected:
        host = m_connectedLayer = makeLayer("RemoteDialogLayer");
        followConnectedLayer();
        break;
    }
    // The new layer is mounted before the dialogs are moved, so that one opened from now on lands
    // in it and not in the layer about to be deleted.
    m_blockable->key().mount(&host->overlay());
    OverlayDialogManager *dialogs = overlayDialogs(*m_ffi);
    if (previous && dialogs) dialogs->moveDialogs(*previous, host->overlay());
    restack();
}

void RemotePage::followConnectedLayer() {
    // Above the toolbar the layer would take the pointer from the image: it is shown only
    // while it holds a dialog.
    BlockableOverlay *layer = m_connectedLayer;
    const QPointer<BlockableOverlay> guard(layer);
    // Taken as the empty widget the layer was built over. It and the middle layer are children
    // too, but they are no dialogs and must not keep the layer visible.
    QWidget *underlying = layer->overlay().entries().value(0);
    QWidget *middle = layer->middleLayer();
    const auto follow = [guard, underlying, middle] {
        if (!guard) return;
        bool holds = false;
        for (QObject *child : guard->children()) {
            auto *widget = qobject_cast<QWidget *>(child);
            // isHidden() asks whether the child itself was hidden. isVisible() would be false for
            // all children once the layer is hidden, and the layer could not come back.
            if (widget && widget != underlying && widget != middle && !widget->isHidden()) holds = true;
        }
        guard->setVisible(holds);
    };
    // Qt reports a child as added while it may still be under construction and not yet shown, so
    // the check waits for the next turn of the event loop.
    new EventTap(layer, [guard, follow](QEvent &event) {
        if (event.type() == QEvent::ChildAdded || event.type() == QEvent::ChildRemoved)
            QTimer::singleShot(0, guard, follow);
    });
    // A closed dialog is hidden at once and deleted later: its closing counts.
    if (OverlayDialogManager *dialogs = overlayDialogs(*m_ffi))
        connect(&dialogs->dialogOpen(), &ReactiveBase::changed, layer, [guard, follow] { QTimer::singleShot(0, guard, follow); });
    // Hides the fresh layer at once if it holds nothing. Dialogs moved in afterwards arrive as
    // added children and bring it back.
    follow();
}

// raise() puts a widget above its siblings, so the order of the list is the stacking order and the
// last one ends on top. Call it after adding a layer, since a new child starts above the older
// ones.
void RemotePage::restack() {
    // Bottom to top: the image, the quality monitor, the waiting layer or the mobile
    // actions, the toolbar, the dialog layers, the drop veil.
    for (QWidget *layer : {m_imageArea, static_cast<QWidget *>(m_qualityMonitor), static_cast<QWidget *>(m_waitingLayer),
                           static_cast<QWidget *>(m_mobileActions),
                           static_cast<QWidget *>(m_toolbar),
                           static_cast<QWidget *>(m_connectedLayer), static_cast<QWidget *>(m_connectingBlocker), m_dropOverlay})
        if (layer) layer->raise();
}

// Takes the widget over as a child of the page. Null just removes the present toolbar.
void RemotePage::setToolbar(QWidget *toolbar) {
    if (m_toolbar) m_toolbar->deleteLater();
    m_toolbar = toolbar;
    if (toolbar) {
        toolbar->setParent(this);
        // Needed because setParent() hides the widget it moves.
        toolbar->show();
    }
    restack();
}

// Stops the whiteboard's ticking and the toolbar's auto-hide while the page is out of sight. On
// return, auto-hide starts again only for a toolbar that is not collapsed; another kind of toolbar
// widget is left alone.
void RemotePage::setShown(bool shown) {
    if (m_whiteboard) m_whiteboard->setTicking(shown);
    auto *bar = qobject_cast<RemoteToolbar *>(m_toolbar.data());
    if (!bar) return;
    if (!shown) bar->frame().pauseAutoHide();
    else if (!bar->frame().state().collapse.value()) bar->frame().triggerAutoHide();
}

void RemotePage::setImageEnterLeave(int key, std::function<void(bool)> callback) {
    m_enterLeaveKey = key;
    m_enterLeave = std::move(callback);
}

void RemotePage::clearImageEnterLeave(int key) {
    // The key keeps a late clear from removing someone else's callback: if 1 registers, then 2
    // replaces it, a clear from 1 finds key 2 and does nothing. With no callback set, no key
    // matches.
    if (m_enterLeaveKey != key) return;
    m_enterLeaveKey.reset();
    m_enterLeave = {};
}

// The counterpart of leaveImage: what is switched here has to be switched back there, in
// particular the system key setting, the cursor flag and the input model's enter state.
void RemotePage::enterImage() {
    auto stopped = m_ffi->context().hub->ffiBind().hostStopSystemKeyPropagate(false);
    Q_UNUSED(stopped);
    auto *canvas = dynamic_cast<RemoteCanvasModel *>(&m_ffi->canvasModel());
    if (canvas && !isViewCameraPage()) canvas->rearmEdgeScroll();
    m_cursorOverImage.setValue(true);
    if (m_enterLeave) m_enterLeave(true);
    if (!m_image->hasFocus()) m_image->setFocus(Qt::MouseFocusReason);
    m_ffi->inputModel().enterOrLeave(true);
}

void RemotePage::leaveImage(QPointF position) {
    auto stopped = m_ffi->context().hub->ffiBind().hostStopSystemKeyPropagate(true);
    Q_UNUSED(stopped);
    auto *canvas = dynamic_cast<RemoteCanvasModel *>(&m_ffi->canvasModel());
    if (canvas && !isViewCameraPage()) canvas->disableEdgeScroll();
    // The input model measures from the window's corner, the view from its own.
    if (m_ffi->ffiModel().keyboard()) m_ffi->inputModel().mouse().tryMoveEdgeOnExit(m_image->mapTo(m_image->window(), position));
    m_cursorOverImage.setValue(false);
    if (m_enterLeave) m_enterLeave(false);
    m_ffi->inputModel().enterOrLeave(false);
}

void RemotePage::followCurrentDisplay() {
    // The texture model learns the display before the view is rebuilt, so the rebuild finds the
    // new choice in place.
    m_ffi->textureModel().updateCurrentDisplay(currentDisplay());
    m_image->rebuild();
}

void RemotePage::afterFirstFrame() {
    // Cancelling "Connecting..." closes this session's tab.
    const QString peerId = m_args.peerId;
    const QPointer<FFI> bundle(m_ffi.get());
    // The callback captures the bundle weakly and the peer id by value, not the page, because the
    // dialog may outlive either of them.
    m_ffi->window().showLoading(*m_ffi, kConnecting, [bundle, peerId] {
        if (bundle) bundle->window().closeConnection(peerId);
    });
    DesktopTabController *tabs = m_args.tabController;
    if (isViewCameraPage()) {
        // A camera page reads no cursor options and hands its tab over whichever is selected.
        if (tabs && tabs->onSelected) tabs->onSelected(m_args.peerId);
        return;
    }
    PlatformFFI &hub = *m_ffi->context().hub;
    const QUuid sid = m_ffi->sessionId();
    // A failed read leaves the flag as it was; only an answer from the core is written.
    if (const auto show = hub.ffiBind().sessionGetToggleOptionSync(sid, kShowRemoteCursor))
        peerFlag<ShowRemoteCursorState>(m_registry, m_args.peerId, m_noFlag)->setValue(*show);
    if (const auto zoom = hub.ffiBind().sessionGetToggleOptionSync(sid, kZoomCursorOption))
        zoomCursorFlag(m_registry, m_args.peerId, m_noFlag)->setValue(*zoom);

    // Reached by remote pages alone, and after the cursor options are loaded.
    if (m_args.onSessionReady) m_args.onSessionReady();
    if (!tabs) return;
    const DesktopTabState &state = tabs->state().value();
    if (state.tabs.isEmpty() || state.selected < 0 || state.selected >= state.tabs.size()) return;
    // A page opened behind another tab must not announce itself as selected, so onSelected runs
    // only if the tab selected at this moment is this peer's.
    if (state.tabs[state.selected].key != m_args.peerId) return;
    if (m_args.isWorkspaceVisible && !m_args.isWorkspaceVisible()) return;
    if (tabs->onSelected) tabs->onSelected(m_args.peerId);
}

void RemotePage::onFirstImage() {
    auto *remoteCanvas = dynamic_cast<RemoteCanvasModel *>(&m_ffi->canvasModel());
    if (remoteCanvas && !isViewCameraPage()) remoteCanvas->activateLocalCursor();
    // After the connected state took over the dialogs, which closes those of connecting.
    QTimer::singleShot(0, this, [this] {
        OverlayDialogManager *dialogs = overlayDialogs(*m_ffi);
        if (!dialogs) return;
        // The window's one answer, made by the first page that asks.
        std::shared_ptr<KBLayoutType> current = m_registry.share<KBLayoutType>();
        // Stored in the registry before the chooser opens, so that other pages of this window
        // share the same object.
        if (!current) m_registry.put(current = std::make_shared<KBLayoutType>());
        showKBLayoutTypeChooserIfNeeded(m_ffi->ffiModel().peerInfo().platform, *dialogs, *current,
                                        kbLayoutStoreOf(*m_ffi->context().hub));
    });
    const auto recording = m_ffi->context().hub->ffiBind().sessionGetIsRecording(m_ffi->sessionId());
    if (recording) m_ffi->recordingModel().updateStatus(*recording);
    // A camera page is done here; the rest sizes the whiteboard.
    if (!m_whiteboard) return;
    double width = kUnknownDisplayWidth;
    double height = kUnknownDisplayHeight;
    if (auto *canvas = dynamic_cast<RemoteCanvasModel *>(&m_ffi->canvasModel())) {
        width = canvas->getDisplayWidth();
        height = canvas->getDisplayHeight();
    }
    // The whiteboard's size is left unset if the canvas reports a width or height of zero. The
    // default sizes do not step in then: they are for a canvas of another class.
    if (width > 0 && height > 0) m_whiteboard->setRemoteDisplaySize({width, height});
}

void RemotePage::onWindowEvent(const QString &event) {
    StateGlobal *global = m_ffi->context().state;
    if (event == QLatin1String("focus") || event == QLatin1String("blur")) {
        if (global) global->focused().setValue(event == QLatin1String("focus"));
    } else if (event == QLatin1String("maximize") || event == QLatin1String("restore")) {
        // Minimizing gives up this page's hold on the display, and restoring or maximizing takes
        // it again.
        keepDisplayAwake(true);
    } else if (event == QLatin1String("minimize")) {
        keepDisplayAwake(false);
    } else if (event == QLatin1String("enter-full-screen") || event == QLatin1String("leave-full-screen")) {
        if (global) global->setFullscreen(event == QLatin1String("enter-full-screen"));
    }
}

void RemotePage::keepDisplayAwake(bool awake) {
    const auto found = m_registry.find<DisplayAwake>();
    if (!found) return;
    // The page's address identifies its hold, so other pages' holds are not touched. The
    // destructor hands over the same address for the final release.
    if (awake) (*found)->hold(this);
    else (*found)->release(this);
}

bool RemotePage::isActiveDropTarget() const {
    if (isViewCameraPage()) return false;
    if (m_args.isWorkspaceVisible && !m_args.isWorkspaceVisible()) return false;
    const DesktopTabController *tabs = m_args.tabController;
    // A page without a tab controller has no rivals for the drop.
    if (!tabs) return true;
    const DesktopTabState &state = tabs->state().value();
    if (state.selected < 0 || state.selected >= state.tabs.size()) return false;
    return state.tabs[state.selected].key == m_args.peerId;
}

void RemotePage::dragEnterEvent(QDragEnterEvent *event) {
    // An event left unaccepted here means that Qt sends this widget no drop for the drag. Drags
    // without URLs, and those over a page that is not the active one, end at this line.
    if (!isActiveDropTarget() || !event->mimeData()->hasUrls()) return;
    m_dropHover.setValue(true);
    event->acceptProposedAction();
}

void RemotePage::dragLeaveEvent(QDragLeaveEvent *) {
    if (isActiveDropTarget()) m_dropHover.setValue(false);
}

void RemotePage::dropEvent(QDropEvent *event) {
    if (!isActiveDropTarget()) return;
    m_dropHover.setValue(false);
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    // Accepted before the sending starts: the coroutine below may run long after the drop event is
    // gone, so it gets the paths and not the event.
    event->acceptProposedAction();
    auto handled = handleDroppedFiles(std::move(paths));
    Q_UNUSED(handled);
}

// This way in skips isActiveDropTarget, so the caller has to have picked the right page.
QCoro::Task<> RemotePage::handleWorkspaceFileDrop(QStringList paths) { co_await handleDroppedFiles(std::move(paths)); }

QCoro::Task<> RemotePage::handleDroppedFiles(QStringList paths) {
    if (paths.isEmpty()) co_return;
    FfiModel &model = m_ffi->ffiModel();
    // Checked before the permissions, which say nothing useful until the peer has described
    // itself.
    if (!model.peerInfo().isSet.value()) {
        toast(kConnecting);
        co_return;
    }
    const auto &permissions = model.permissions();
    // Only an explicit refusal stops the drop; a permission that is not listed counts as granted.
    if (const auto it = permissions.find(kFilePermission); it != permissions.end() && !it->second) {
        toast(kNoFilePermission);
        co_return;
    }
    QList<Entry> entries;
    for (const QString &path : paths) {
        // "/home/a/b.txt" gives "b.txt". Without a slash lastIndexOf gives -1 and the whole path
        // is the name.
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        if (auto entry = droppedEntry(path, name)) entries.append(*entry);
    }
    // Paths that yield no entry are dropped silently, so a drop of nothing but such paths ends
    // without a message.
    if (entries.isEmpty()) co_return;
    const QPointer<RemotePage> self(this);
    const QPointer<FFI> bundle(m_ffi.get());
    const auto sent = co_await m_ffi->fileModel().sendLocalEntriesToRemoteDownloads(entries);
    // The page or its bundle may have gone during the wait, and both are used below: the bundle
    // for the success message, the page for the error.
    if (!self || !bundle) co_return;
    if (sent) {
        // Goes straight to the window and not through toast(), which would run the fixed text
        // through the translation.
        bundle->window().showToast(QStringLiteral("info"), kDropStarted, kToastMs);
        co_return;
    }
    qCDebug(lcRemotePage).noquote() << "Failed to send dropped files to remote downloads: " + sent.error();
    // The user sees just a general error; the cause is in the log line above.
    toast(QStringLiteral("Error"));
}

void RemotePage::toast(const QString &key) {
    const auto &translate = m_ffi->context().translate;
    // Without a translate function the key itself is shown, so keys have to be readable text.
    m_ffi->window().showToast(QStringLiteral("info"), translate ? translate(key) : key, kToastMs);
}
