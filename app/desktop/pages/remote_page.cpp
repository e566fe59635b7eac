#include "app/desktop/pages/remote_page.h"

#include "app/common/dialogs/session_window_dialogs.h"
#include "app/common/shared_state/shared_state.h"
#include "app/generated_bridge/bridge_generated.h"
#include "app/models/session/pixelbuffer_renderer.h"

#include <QLoggingCategory>
#include <QPainter>
#include <QTimer>
#include <qcoro/qcorotask.h>

namespace {

Q_LOGGING_CATEGORY(lcRemotePage, "app.remote_page")

// A layer that keeps every pointer event from what lies below it.
QWidget *makeBlocker(const char *name, QWidget *parent) {
    auto *blocker = new QWidget(parent);
    blocker->setObjectName(QString::fromLatin1(name));
    blocker->setAttribute(Qt::WA_NoSystemBackground);
    blocker->setMouseTracking(true);
    return blocker;
}

// A closing bundle stays in its window's registry until its close is done, so that the
// window's end takes it with it, as it does every bundle, even while a step still waits.
struct ClosingBundle {
    std::shared_ptr<FFI> ffi;
};

QCoro::Task<> disposeSession(std::shared_ptr<FFI> bundle, QString peerId, DependencyRegistry *registry) {
    QPointer<FFI> ffi(bundle.get());
    const QString tag = bundle->sessionId().toString(QUuid::WithoutBraces);
    registry->put(std::make_shared<ClosingBundle>(ClosingBundle{std::move(bundle)}), tag);
    const bool closeSession = CloseSessionOnDispose::of(*registry, CloseSessionOnDispose::Page::remote).take(peerId);
    qCDebug(lcRemotePage).noquote() << "REMOTE PAGE dispose session " + tag + " " + peerId;
    co_await ffi->textureModel().onRemotePageDispose(closeSession);
    if (!ffi) co_return;
    ffi->imageModel().disposeImage();
    co_await ffi->close(closeSession);
    if (!ffi) co_return;  // the window went, and its registry with it
    ffi->dialogManager().dismissAll();
    unregisterSession(*registry, peerId);
    removeSharedStates(*registry, peerId);
    registry->remove<ClosingBundle>(tag);
}

}  // namespace

// Draws the current display's frame fitted into the page, on black.
class RemoteImageView : public QWidget {
public:
    RemoteImageView(FFI &ffi, QWidget *parent) : QWidget(parent), m_ffi(ffi) {
        setObjectName(QStringLiteral("RemoteImageView"));
        setAttribute(Qt::WA_OpaquePaintEvent);
        connect(&ffi.imageModel(), &ImageModel::changed, this, qOverload<>(&QWidget::update));
    }

    void setDisplay(int display) {
        m_display = display;
        // The texture of the display replaces the one followed before.
        ReactiveInt &id = m_ffi.textureModel().getTextureId(display);
        QObject::disconnect(m_textureIdConnection);
        m_textureIdConnection = connect(&id, &ReactiveBase::changed, this, [this] { followTexture(); });
        followTexture();
    }

    QImage image() const {
        if (m_ffi.imageModel().useTextureRender()) {
            if (PixelbufferTexture *texture = currentTexture()) return texture->image();
            return {};
        }
        const auto &image = m_ffi.imageModel().image();
        return image ? *image : QImage();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        const QImage shown = image();
        if (shown.isNull()) return;
        const QRect target = fitImageRect(shown.size(), size());
        // Smooth only when the image is scaled down; scaled up it stays sharp.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, target.width() < shown.width());
        painter.drawImage(target, shown);
    }

private:
    PixelbufferTexture *currentTexture() const {
        const auto &controls = m_ffi.textureModel().controls();
        const auto it = controls.find(m_display);
        if (it == controls.end()) return nullptr;
        return m_ffi.textureModel().pixelbufferRenderer().texture(it->second->pixelbufferTextureId);
    }

    void followTexture() {
        QObject::disconnect(m_frameConnection);
        if (PixelbufferTexture *texture = currentTexture())
            m_frameConnection = connect(texture, &PixelbufferTexture::frameReady, this, qOverload<>(&QWidget::update));
        update();
    }

    FFI &m_ffi;
    int m_display = 0;
    QMetaObject::Connection m_textureIdConnection;
    QMetaObject::Connection m_frameConnection;
};

RemotePageState remotePageState(bool peerInfoSet, bool waitForFirstImage) {
    if (!peerInfoSet) return RemotePageState::connecting;
    return waitForFirstImage ? RemotePageState::waitingForImage : RemotePageState::connected;
}

QRect fitImageRect(QSize image, QSize area) {
    if (image.isEmpty() || area.isEmpty()) return {};
    const QSize fitted = image.scaled(area, Qt::KeepAspectRatio);
    return QRect(QPoint((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2), fitted);
}

RemotePage::RemotePage(RemotePageArgs args, SessionContext context, QWidget *parent)
    : QWidget(parent), m_args(std::move(args)), m_registry(*context.registry) {
    setObjectName(QStringLiteral("RemotePage"));
    initSharedStates(m_registry, m_args.peerId);

    PlatformFFI &hub = *context.hub;
    m_ffi = std::make_shared<FFI>(std::move(context), m_args.sessionId);
    registerSession(m_registry, m_args.peerId, m_ffi);
    // The bundle outlives the page while it closes: a frame may still come after the page.
    m_ffi->imageModel().addCallbackOnFirstImage([self = QPointer<RemotePage>(this)](const QString &) {
        if (self) self->onFirstImage();
    });

    m_image = new RemoteImageView(*m_ffi, this);
    m_waitingLayer = makeBlocker("RemoteWaitingLayer", this);
    m_connectingBlocker = makeBlocker("RemoteConnectingBlocker", this);

    SessionStart start;
    start.password = m_args.password;
    start.isSharedPassword = m_args.isSharedPassword;
    start.forceRelay = m_args.forceRelay;
    start.switchUuid = m_args.switchUuid;
    start.tabWindowId = m_args.tabWindowId;
    start.display = m_args.display;
    start.displays = m_args.displays;
    m_ffi->start(m_args.peerId, std::move(start));
    // Unhandled window-wide events go to this session from now on.
    m_ffi->ffiModel().updateEventListener(m_ffi->sessionId(), m_args.peerId);
    auto synced = [](PlatformFFI &core) -> QCoro::Task<> {
        const auto done = co_await core.ffiBind().pluginSyncUi(QStringLiteral("remote"));
        if (!done) qCDebug(lcRemotePage).noquote() << "plugin_sync_ui failed: " + done.error().toString();
    }(hub);
    Q_UNUSED(synced);

    FfiModel &model = m_ffi->ffiModel();
    connect(&model.peerInfo().isSet, &ReactiveBase::changed, this, [this] { applyState(); });
    connect(&model.waitForFirstImage(), &ReactiveBase::changed, this, [this] { applyState(); });
    if (auto display = CurrentDisplayState::find(m_registry, m_args.peerId))
        connect(*display, &ReactiveBase::changed, this, [this] { followCurrentDisplay(); });
    followCurrentDisplay();
    applyState();
    QTimer::singleShot(0, this, [this] { afterFirstFrame(); });
}

RemotePage::~RemotePage() {
    auto disposing = disposeSession(std::move(m_ffi), m_args.peerId, &m_registry);
    Q_UNUSED(disposing);
}

RemotePageState RemotePage::state() const {
    FfiModel &model = m_ffi->ffiModel();
    return remotePageState(model.peerInfo().isSet.value(), model.waitForFirstImage().value());
}

QImage RemotePage::shownImage() const { return m_image->image(); }

int RemotePage::currentDisplay() const {
    const auto display = CurrentDisplayState::find(m_registry, m_args.peerId);
    return display ? (*display)->value() : 0;
}

DialogSession *RemotePage::dialogSession() {
    // Only a window with views has session dialogs.
    auto *dialogs = dynamic_cast<SessionWindowDialogs *>(&m_ffi->window());
    return dialogs ? &dialogs->dialogSession(*m_ffi) : nullptr;
}

void RemotePage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    for (QWidget *layer : std::initializer_list<QWidget *>{m_image, m_waitingLayer, m_connectingBlocker}) layer->setGeometry(rect());
}

void RemotePage::applyState() {
    const RemotePageState now = state();
    // The image area stays empty until the peer described itself.
    m_image->setVisible(now != RemotePageState::connecting);
    m_waitingLayer->setVisible(now == RemotePageState::waitingForImage);
    m_connectingBlocker->setVisible(now == RemotePageState::connecting);
    if (now == RemotePageState::connected && (!m_args.isWorkspaceVisible || m_args.isWorkspaceVisible()))
        m_ffi->dialogManager().dismissAll();
}

void RemotePage::followCurrentDisplay() {
    const int display = currentDisplay();
    m_ffi->textureModel().updateCurrentDisplay(display);
    m_image->setDisplay(display);
}

void RemotePage::afterFirstFrame() {
    if (m_args.onSessionReady) m_args.onSessionReady();
    DesktopTabController *tabs = m_args.tabController;
    if (!tabs) return;
    const DesktopTabState &state = tabs->state().value();
    if (state.tabs.isEmpty() || state.selected < 0 || state.selected >= state.tabs.size()) return;
    if (state.tabs[state.selected].key != m_args.peerId) return;
    if (m_args.isWorkspaceVisible && !m_args.isWorkspaceVisible()) return;
    if (tabs->onSelected) tabs->onSelected(m_args.peerId);
}

void RemotePage::onFirstImage() {
    const auto recording = m_ffi->context().hub->ffiBind().sessionGetIsRecording(m_ffi->sessionId());
    if (recording) m_ffi->recordingModel().updateStatus(*recording);
}
