// The page of one remote-desktop session: it builds, registers and starts the session
// bundle, shows the session's progress (connecting, waiting for the first image,
// connected) with the layers of each state, draws the current display's image, and on
// destruction closes the session in order, unless the tab moved to another window.
// One per remote tab; UI thread only.
#pragma once

#include "app/common/dialogs/session_dialog_context.h"
#include "app/desktop/pages/toolbar_state.h"
#include "app/desktop/tabs/desktop_tab_controller.h"
#include "app/models/session/model.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

enum class RemotePageState { connecting, waitingForImage, connected };

// Connecting until the peer information arrived, then waiting until the first image.
RemotePageState remotePageState(bool peerInfoSet, bool waitForFirstImage);

// Where an image of `image` size is drawn in `area`: as large as fits with its aspect,
// centred. Empty when either size is empty.
QRect fitImageRect(QSize image, QSize area);

struct RemotePageArgs {
    QString peerId;
    std::optional<QString> password{};
    std::optional<bool> isSharedPassword{};
    std::shared_ptr<ToolbarState> toolbarState = std::make_shared<ToolbarState>();
    std::optional<bool> forceRelay{};
    std::optional<QString> switchUuid{};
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

class RemoteImageView;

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

    bool isViewCameraPage() const override { return false; }
    int currentDisplay() const override;
    // The session as its dialogs see it (the end-of-connection note of the tab's close).
    DialogSession *dialogSession() override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyState();
    void afterFirstFrame();
    void onFirstImage();
    void followCurrentDisplay();

    RemotePageArgs m_args;
    DependencyRegistry &m_registry;
    std::shared_ptr<FFI> m_ffi;
    RemoteImageView *m_image = nullptr;
    QWidget *m_waitingLayer = nullptr;
    QWidget *m_connectingBlocker = nullptr;
};
