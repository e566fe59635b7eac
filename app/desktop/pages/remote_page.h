// The page of one remote-desktop session: it builds, registers and starts the session
// bundle, shows the session's progress (connecting, waiting for the first image,
// connected) with the layers of each state and the one layer that hosts the session's
// dialogs, draws the peer's screen through the image view, takes local files dropped on
// it for the peer's downloads folder, keeps the display awake while it is shown, and on
// destruction closes the session in order, unless the tab moved to another window.
// One per remote tab; UI thread only.
#pragma once

#include "app/common/dialogs/session_dialog_context.h"
#include "app/models/toolbar/toolbar_state.h"
#include "app/common/tabs/desktop_tab_controller.h"
#include "app/models/session/model.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

enum class RemotePageState { connecting, waitingForImage, connected };

// Connecting until the peer information arrived, then waiting until the first image.
RemotePageState remotePageState(bool peerInfoSet, bool waitForFirstImage);

// The entry a dropped local path gives: none for an empty path, a path where nothing is,
// or an empty name; a folder is type 1 with size 0, anything else type 4 with its length
// (0 when that cannot be read). An empty `name` takes the path's base name.
std::optional<Entry> droppedEntry(const QString &path, const QString &name);

struct RemotePageArgs {
    QString peerId;
    std::optional<QString> password{};
    std::optional<bool> isSharedPassword{};
    std::shared_ptr<ToolbarState> toolbarState = std::make_shared<ToolbarState>();
    std::optional<bool> forceRelay{};
    std::optional<QString> switchUuid{};
    // Handed to a camera session's start; remote pages do not read it.
    std::optional<QString> connToken{};
    // Given when the session moved in from another window.
    std::optional<QUuid> sessionId{};
    std::optional<qint64> tabWindowId{};
    std::optional<int> display{};
    std::optional<QList<int>> displays{};
    // After the page's first frame.
    std::function<void()> onSessionReady{};
    // True while the window shows one tab's page at a time.
    std::function<bool()> isWorkspaceVisible{};
    DesktopTabController *tabController = nullptr;
};

class BlockableOverlay;
class BlockableOverlayState;
class CursorPaint;
class DisplayAwake;
class ImagePaint;
class WhiteboardController;
class WhiteboardOverlay;

// A camera page (ViewCameraPage) is the remote page reduced: no file drops, whiteboard,
// peer cursor, cursor options or edge scrolling; its session starts as a camera session.
enum class SessionPageKind { remote, viewCamera };

class RemotePage : public QWidget, public SessionTabPage, public DialogSessionHolder {
public:
    // `context.registry` and `context.hub` must be set.
    RemotePage(RemotePageArgs args, SessionContext context, QWidget *parent = nullptr);
    ~RemotePage() override;

    const QString &peerId() const { return m_args.peerId; }
    FFI &ffi() const { return *m_ffi; }
    const std::shared_ptr<FFI> &sharedFfi() const { return m_ffi; }
    ToolbarState &toolbarState() const { return *m_args.toolbarState; }
    RemotePageState state() const;
    // What the image area shows now; null while nothing arrived.
    QImage shownImage() const;
    ImagePaint *imageView() const { return m_image; }
    // The layer the session's dialogs appear in now.
    QWidget *dialogLayer() const;
    const ReactiveBool &cursorOverImage() const { return m_cursorOverImage; }
    const ReactiveBool &dropHover() const { return m_dropHover; }

    bool isViewCameraPage() const override { return m_kind == SessionPageKind::viewCamera; }
    int currentDisplay() const override;
    // The session as its dialogs see it (the end-of-connection note of the tab's close).
    DialogSession *dialogSession() override;

    // Files dropped onto a pane of this session's split view: handled as a drop on the
    // page, without asking whether the page is the active drop target.
    QCoro::Task<> handleWorkspaceFileDrop(QStringList paths);
    // The toolbar, placed above the image and the waiting layer, below the dialogs.
    void setToolbar(QWidget *toolbar);
    // A retained page out of sight lets its tickers and countdowns rest.
    void setShown(bool shown);
    // The toolbar's one callback for the pointer entering (true) and leaving the image;
    // clearing takes effect only for the key that set it.
    void setImageEnterLeave(int key, std::function<void(bool)> callback);
    void clearImageEnterLeave(int key);

protected:
    RemotePage(SessionPageKind kind, RemotePageArgs args, SessionContext context, QWidget *parent);
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void applyState();
    // Whether reaching the connected state closes the dialogs and starts a new dialog place.
    bool rendersDialogsAfresh();
    void rebuildLayers();
    void followMobileActions(RemotePageState now);
    void restack();
    void followConnectedLayer();
    void afterFirstFrame();
    void onFirstImage();
    void followCurrentDisplay();
    void onWindowEvent(const QString &event);
    void enterImage();
    void leaveImage(QPointF position);
    bool isActiveDropTarget() const;
    QCoro::Task<> handleDroppedFiles(QStringList paths);
    void toast(const QString &key);
    void keepDisplayAwake(bool awake);

    SessionPageKind m_kind;
    RemotePageArgs m_args;
    DependencyRegistry &m_registry;
    std::shared_ptr<FFI> m_ffi;
    std::shared_ptr<WhiteboardController> m_whiteboard;
    std::shared_ptr<BlockableOverlayState> m_blockable;
    ReactiveBool m_cursorOverImage{false};
    ReactiveBool m_dropHover{false};
    ReactiveBool m_noFlag{false};
    std::optional<RemotePageState> m_shownState;
    QWidget *m_imageArea = nullptr;
    ImagePaint *m_image = nullptr;
    CursorPaint *m_cursor = nullptr;
    QWidget *m_whiteboardOverlay = nullptr;
    QPointer<QWidget> m_toolbar;
    QPointer<QWidget> m_qualityMonitor;
    QPointer<BlockableOverlay> m_waitingLayer;
    QPointer<BlockableOverlay> m_connectingBlocker;
    QPointer<BlockableOverlay> m_connectedLayer;
    QWidget *m_dropOverlay = nullptr;
    QPointer<QWidget> m_mobileActions;
    std::optional<int> m_enterLeaveKey;
    std::function<void(bool)> m_enterLeave;
};
