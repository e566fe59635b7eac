/*
 * Shows one peer display inside a split pane and turns mouse, wheel, touch and tablet events into
 * either local zoom, pan and pane selection or input for the peer. Zoom, pan, hover and geometry
 * live in the `RemoteSplitPane`, so whoever changes one of them here calls `rebuild()` afterwards.
 * That renews the input regions when the input model changed, reconnects the repaint signals and
 * stores a fresh geometry, which painting and touch mapping then read back from the pane. Input
 * goes to the peer when `canSend()` agrees; a press or contact that merely selects the pane is
 * swallowed until it ends.
 */
#include "app/desktop/pages/remote_pane_video.h"

#include "app/common/views/gestures/touch_gestures.h"
#include "app/common/views/remote_input.h"
#include "app/desktop/pages/remote_split_pane.h"
#include "app/generated_bridge/bridge_generated.h"
#include "app/models/session/cursor_model.h"
#include "app/models/session/model.h"
#include "app/models/session/pixelbuffer_renderer.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QWheelEvent>

#include <cmath>

namespace {

constexpr QRgb kHintColour = 0xB3FFFFFF;  // white at 70 %
constexpr int kSelectHintLeft = 8;
constexpr int kSelectHintBottom = 6;
constexpr int kSelectHintFontSize = 11;
constexpr int kFitRight = 6;
constexpr int kFitBottom = 4;
constexpr double kEighthsPerDegree = 8;  // Qt's wheel angle unit, as the remote view reads it
constexpr double kPercent = 100;
const QString kLinux = QStringLiteral("Linux");

QRectF toQt(const LayoutRect &r) { return {r.left, r.top, r.width, r.height}; }

// The toolkit's scroll delta of a wheel event: positive downwards.
QPointF scrollDelta(const QWheelEvent &event) {
    // Pixel deltas win when the device reports them; otherwise the angle is turned into degrees.
    // One usual notch away from the user is an angle of 120, so 120 / 8 = 15, and the negation
    // below makes it -15.
    const QPointF delta =
        event.pixelDelta().isNull() ? QPointF(event.angleDelta()) / kEighthsPerDegree : QPointF(event.pixelDelta());
    return -delta;
}

// The result is dropped rather than awaited, since the callers are plain event handlers that
// cannot suspend. Without a session nothing happens.
void stopSystemKeyPropagate(FFI *session, bool stopped) {
    if (!session) return;
    auto done = session->context().hub->ffiBind().hostStopSystemKeyPropagate(stopped);
    Q_UNUSED(done);
}

// Every button but the right one counts as left, the middle button included.
MouseButtons buttonOf(Qt::MouseButton button) { return button == Qt::RightButton ? MouseButtons::right : MouseButtons::left; }

// What the touch gestures drive on a pane: its own input model, with positions mapped
// through the pane's geometry instead of the session's canvas. The pane keeps its own
// remote cursor position for pans; the session's target answers the rest (touch scale,
// peer platform, clock). Drags into other windows belong to the single view.
class PaneTouchTarget : public TouchGestureTarget {
public:
    PaneTouchTarget(RemoteSplitPane &pane, InputModel &input, FFI &session)
        : m_pane(pane), m_input(&input), m_session(makeBundleTouchTarget(session)) {}

    // A position counts as inside exactly when the pane can map it to a remote point, the same
    // test `move` makes before sending.
    bool isInRemoteRect(QPointF local) const override { return m_pane.videoToRemote(local, false).has_value(); }
    QCoro::Task<bool> move(QPointF local) override {
        const auto remote = m_pane.videoToRemote(local, false);
        if (!remote || !m_input) co_return false;
        // Stored before the await, so a pan arriving while the move is still being sent starts
        // from the new position.
        m_remote = *remote;
        co_await m_input->mouse().moveMouse(remote->x(), remote->y());
        co_return true;
    }
    QCoro::Task<> updatePan(QPointF delta, QPointF) override {
        const auto &geometry = m_pane.paneGeometry();
        // A pan needs an earlier successful `move` to start from. The negated comparison also
        // turns away a scale that is not a number, which would spoil the divisions below.
        if (!m_remote || !geometry || !(geometry->scale() > 0) || !m_input) co_return;
        const LayoutRect &r = geometry->remoteRect();
        // The finger's distance is in widget pixels, so dividing by the scale gives remote ones:
        // at scale 0.5 a drag of 10 moves the cursor by 20. The clamp stops it at the display's
        // edges, so from 1910 on a display ending at 1920 it goes to 1920, not 1930.
        const QPointF next(std::clamp(m_remote->x() + delta.x() / geometry->scale(), r.left, r.right()),
                           std::clamp(m_remote->y() + delta.y() / geometry->scale(), r.top, r.bottom()));
        m_remote = next;
        co_await m_input->mouse().moveMouse(next.x(), next.y());
    }
    void trySetRemoteWindowCoords() override {}
    void clearRemoteWindowCoords() override {}
    QCoro::Task<> tap(Qt::MouseButton button) override {
        if (m_input) co_await m_input->mouse().tap(buttonOf(button));
    }
    QCoro::Task<> tapDown(Qt::MouseButton button) override {
        if (m_input) co_await m_input->mouse().tapDown(buttonOf(button));
    }
    QCoro::Task<> tapUp(Qt::MouseButton button) override {
        if (m_input) co_await m_input->mouse().tapUp(buttonOf(button));
    }
    QCoro::Task<> sendMouse(QString type, Qt::MouseButton button) override {
        if (m_input) co_await m_input->mouse().sendMouse(std::move(type), buttonOf(button));
    }
    void scroll(int amount) override {
        if (!m_input) return;
        // The interface wants a plain function here, so the scroll is started without waiting for
        // its result.
        auto scrolled = m_input->mouse().scroll(amount);
        Q_UNUSED(scrolled);
    }
    QCoro::Task<> sendTouchScale(int value) override { return m_session->sendTouchScale(value); }
    QString peerPlatform() const override { return m_session->peerPlatform(); }
    qint64 nowMs() const override { return m_session->nowMs(); }

private:
    RemoteSplitPane &m_pane;
    // Becomes null when the input model is destroyed, which is why each method that sends checks
    // it first.
    QPointer<InputModel> m_input;
    std::unique_ptr<TouchGestureTarget> m_session;
    // Last position sent to the peer, in remote coordinates; empty until the first `move` that
    // hits the picture.
    std::optional<QPointF> m_remote;
};

}  // namespace

// The display's place on the peer's desktop, or nothing when the index is out of range. On Linux a
// scale above 1 divides the size but not the origin: a 3840x2160 display at x 1920 with scale 2
// gives left 1920, width 1920, height 1080.
std::optional<LayoutRect> paneRemoteRect(const PeerInfo &info, int display) {
    if (display < 0 || display >= info.displays.size()) return std::nullopt;
    const PeerDisplay &d = info.displays[display];
    const double divisor = info.platform == kLinux && d.scale > 1 ? d.scale : 1;
    return LayoutRect{d.x, d.y, d.width / divisor, d.height / divisor};
}

// Takes one fixed step per wheel event: the sign of the delta picks the direction and its size is
// ignored. The clamp keeps the result within the pane's zoom limits however long the wheel turns.
double paneZoomStep(double zoom, double verticalDelta) {
    const double next = verticalDelta < 0 ? zoom * RemotePaneVideo::kZoomFactor : zoom / RemotePaneVideo::kZoomFactor;
    return std::clamp(next, kPaneMinZoom, kPaneMaxZoom);
}

RemotePaneVideo::RemotePaneVideo(RemoteSplitPane &pane, QWidget *parent) : QWidget(parent), m_pane(pane) {
    setObjectName(QStringLiteral("RemotePaneVideo"));
    setMouseTracking(true);
    // Qt no longer clears the background before painting, so `paintEvent` must cover the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without this attribute Qt delivers no touch events to the widget and `handleTouch` would see
    // tablet events alone.
    setAttribute(Qt::WA_AcceptTouchEvents);
    m_fit = new QPushButton(this);
    m_fit->setObjectName(QStringLiteral("RemotePaneFit"));
    m_fit->setFlat(true);
    m_fit->hide();
    // Back at zoom 1, the `rebuild()` at the end also hides this button.
    connect(m_fit, &QPushButton::clicked, this, [this] {
        m_pane.setZoom(1);
        m_pane.setPan({});
        rebuild();
    });
}

RemotePaneVideo::~RemotePaneVideo() {
    // Cut here because the base class would do it only after this class's members are gone,
    // leaving a gap in which a signal could still run a lambda that uses them.
    for (auto &c : m_sources) disconnect(c);
}

bool RemotePaneVideo::showsTexture() const {
    FFI *session = m_pane.props().session.data();
    if (!session || !m_pane.props().target) return false;
    const int display = m_pane.props().target->display;
    TextureModel &textures = session->textureModel();
    const auto &leased = textures.leasedDisplays();
    // The texture path counts when texture rendering is on, or when at least two displays are
    // leased. Even then the checks below require a valid texture id, an arrived frame and a
    // texture known to the renderer.
    const bool textureShown = session->imageModel().useTextureRender() || (leased && leased->size() >= 2);
    if (!textureShown || textures.getTextureId(display).value() < 0 || !textures.hasFrame(display)) return false;
    return textures.pixelbufferRenderer().texture(textures.getTextureId(display).value()) != nullptr;
}

QImage RemotePaneVideo::frame() const {
    FFI *session = m_pane.props().session.data();
    if (!session || !m_pane.props().target) return {};
    const int display = m_pane.props().target->display;
    if (showsTexture()) {
        TextureModel &textures = session->textureModel();
        // The texture can be dereferenced without a check because `showsTexture()` has just found
        // it for the same display.
        return textures.pixelbufferRenderer().texture(textures.getTextureId(display).value())->image();
    }
    // The image path keeps one decoded image per session: it is this pane's only when it
    // is of this display.
    const ImageModel &images = session->imageModel();
    if (images.image() && images.imageDisplay() == display) return *images.image();
    // A null image makes `paintEvent` show the receiving text instead of a picture.
    return {};
}

// The one gate for input to the peer: the pane must be active, focused, accepting input and ready,
// and the session must have keyboard permission and not be view-only. That permission therefore
// governs mouse, wheel and touch here as well.
bool RemotePaneVideo::canSend() const {
    FFI *session = m_pane.props().session.data();
    if (!session || !m_pane.props().active || !m_pane.focusedHere() || !m_pane.inputActive() || !m_pane.ready()) return false;
    const FfiModel &model = session->ffiModel();
    return model.keyboard() && !model.viewOnly();
}

void RemotePaneVideo::rebuild() {
    InputModel *input = m_pane.paneInput();
    // A new target or session brings a new input model: the region follows it.
    if (input != m_regionInput) {
        m_region = input ? std::make_unique<RawPointerMouseRegion>(input) : nullptr;
        m_touch.reset();
        FFI *session = m_pane.props().session.data();
        if (input && session && session->context().timers)
            m_touch = std::make_unique<RawTouchGestureDetectorRegion>(std::make_unique<PaneTouchTarget>(m_pane, *input, *session),
                                                                      false, *session->context().timers);
        // Remembered so that later rebuilds, which come with each hover change, resize or zoom
        // step, keep the same regions and do not lose a gesture in progress.
        m_regionInput = input;
    }
    followSources();
    layoutGeometry();
    // The hand marks a pane where a click selects or where the session is view-only; elsewhere the
    // arrow is used.
    setCursor(!m_pane.props().active || (m_pane.props().session && m_pane.props().session->ffiModel().viewOnly())
                  ? Qt::PointingHandCursor
                  : Qt::ArrowCursor);
    const double zoom = m_pane.zoom();
    m_fit->setVisible(zoom > 1 && m_pane.hovered());
    if (m_fit->isVisible()) {
        // A zoom of 1.25 reads as 125 followed by the fixed text. The size is adjusted before the
        // move, because the button is placed from its right and bottom edges and its width depends
        // on the number.
        m_fit->setText(QString::number(std::lround(zoom * kPercent)) + pane_text::kFitToScreen);
        m_fit->adjustSize();
        m_fit->move(width() - kFitRight - m_fit->width(), height() - kFitBottom - m_fit->height());
    }
    update();
}

// Follows what the frame and the cursor are drawn from: the session's decoded images,
// the display's texture and its frames, and the peer's cursor.
void RemotePaneVideo::followSources() {
    // Old connections go first; otherwise each rebuild would add another set and one change would
    // repaint several times.
    for (auto &c : m_sources) disconnect(c);
    m_sources.clear();
    FFI *session = m_pane.props().session.data();
    if (!session || !m_pane.props().target) return;
    const int display = m_pane.props().target->display;
    const auto repaint = [this] { update(); };
    m_sources.push_back(connect(&session->imageModel(), &ImageModel::changed, this, repaint));
    TextureModel &textures = session->textureModel();
    TextureControl &control = textures.ensureControl(display);
    // `rebuild()` disconnects the very connections that call this, so it is queued to run from the
    // event loop once the signal has finished.
    const auto again = [this] { QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection); };
    m_sources.push_back(connect(&control.textureId, &ReactiveBase::changed, this, again));
    m_sources.push_back(connect(&control.hasFrame, &ReactiveBase::changed, this, again));
    // There may be no texture yet. When the id changes later, the connection above leads to
    // another rebuild, which then finds it.
    if (PixelbufferTexture *texture = textures.pixelbufferRenderer().texture(control.textureId.value()))
        m_sources.push_back(connect(texture, &PixelbufferTexture::frameReady, this, repaint));
    if (auto *cursor = dynamic_cast<RemoteCursorModel *>(&session->cursorModel()))
        m_sources.push_back(connect(cursor, &RemoteCursorModel::changed, this, repaint));
}

void RemotePaneVideo::layoutGeometry() {
    FFI *session = m_pane.props().session.data();
    std::optional<LayoutRect> remote;
    if (session && m_pane.props().target) remote = paneRemoteRect(session->ffiModel().peerInfo(), m_pane.props().target->display);
    if (!remote) {
        // Clearing the geometry keeps a stale mapping from being used: painting falls back to the
        // text and touch pans do nothing.
        m_pane.setPaneGeometry(std::nullopt);
        return;
    }
    const LayoutRect viewport{0, 0, double(width()), double(height())};
    // The geometry is a snapshot of size, pan and zoom, so a change to one of them has no effect
    // on the picture until this runs again.
    m_pane.setPaneGeometry(RemotePaneGeometry(*remote, m_pane.pan(), viewport, m_pane.zoom()));
}

void RemotePaneVideo::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    rebuild();
}

void RemotePaneVideo::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(kBackground));
    const auto &geometry = m_pane.paneGeometry();
    const QImage shown = frame();
    if (geometry && !shown.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(toQt(geometry->imageRect()), shown);
    } else {
        painter.setPen(QColor::fromRgba(kHintColour));
        painter.drawText(rect(), Qt::AlignCenter, pane_text::kReceiving);
    }
    FFI *session = m_pane.props().session.data();
    const auto *cursor = session ? dynamic_cast<RemoteCursorModel *>(&session->cursorModel()) : nullptr;
    const PeerInfo *info = session ? &session->ffiModel().peerInfo() : nullptr;
    const int display = m_pane.props().target ? m_pane.props().target->display : -1;
    // An embedded cursor is already part of the peer's picture, and drawing it again would show
    // two. A display of -1, meaning no target, fails the range check.
    const bool embedded = info && display >= 0 && display < info->displays.size() && info->displays[display].cursorEmbedded;
    if (geometry && cursor && cursor->image() && !embedded) {
        const LayoutRect &remote = geometry->remoteRect();
        // Left and top edges belong to the display, right and bottom do not. With displays meeting
        // at x 1920, a cursor at 1920 is drawn for the right-hand one alone.
        const bool onDisplay = cursor->x() >= remote.left && cursor->x() < remote.right() && cursor->y() >= remote.top &&
                               cursor->y() < remote.bottom();
        if (onDisplay) {
            const double scale = geometry->scale();
            const LayoutPoint at = geometry->toLocal({cursor->x(), cursor->y()});
            const QImage &image = *cursor->image();
            // The hotspot, not the image corner, must land on the cursor position, and it shrinks
            // with the picture. At scale 0.5, a 32x32 cursor with hotspot (8, 4) at local (100,
            // 50) gives a 16x16 box at (96, 48).
            const QRectF box(at.x - cursor->hotx() * scale, at.y - cursor->hoty() * scale, image.width() * scale,
                             image.height() * scale);
            painter.drawImage(box, image);
        }
    }
    if (!m_pane.props().active) {
        QFont font = painter.font();
        font.setPixelSize(kSelectHintFontSize);
        painter.setFont(font);
        painter.setPen(QColor::fromRgba(kHintColour));
        const QFontMetrics metrics(font);
        // The point given to `drawText` is the baseline, so the descent is subtracted to keep the
        // lowest parts of letters above the margin.
        painter.drawText(QPointF(kSelectHintLeft, height() - kSelectHintBottom - metrics.descent()), pane_text::kClickToSelect);
    }
}

bool RemotePaneVideo::event(QEvent *event) {
    switch (event->type()) {
    case QEvent::Enter:
        m_pane.setHovered(true);
        // An inactive pane leaves the system key setting alone on entering and leaving, as it
        // takes no input.
        if (m_pane.props().active) stopSystemKeyPropagate(m_pane.props().session.data(), false);
        rebuild();
        break;
    case QEvent::Leave:
        m_pane.setHovered(false);
        if (m_pane.props().active) stopSystemKeyPropagate(m_pane.props().session.data(), true);
        rebuild();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::NativeGesture:
        handlePointer(*event);
        // Reported as handled whatever `handlePointer` returned, so these events reach neither the
        // base class handlers nor the parent widget.
        return true;
    case QEvent::Wheel:
        handleWheel(*event);
        return true;
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
        // Taken whole, so no mouse event is made of it.
        if (!handleTouch(*event)) return QWidget::event(event);
        event->accept();
        return true;
    default: break;
    }
    return QWidget::event(event);
}

bool RemotePaneVideo::handlePointer(QEvent &event) {
    const QEvent::Type type = event.type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
        // At a press `buttons()` already contains the new button, so it is masked out. Pressing
        // right while left is held leaves left over, and the press is not the first.
        auto &mouse = static_cast<QMouseEvent &>(event);
        // A press of a second button while one is held goes on as the pointer it belongs to.
        const bool firstButton = (mouse.buttons() & ~mouse.button()) == Qt::NoButton;
        if (firstButton && (!m_pane.props().active || !m_pane.focusedHere())) {
            // The press that picks a pane is the user's choice of pane, not input for the peer.
            m_selectionPointer = true;
            m_pane.select();
            return true;
        }
        if (m_selectionPointer || !canSend()) return true;
        // An event without a device is taken as coming from a mouse; presses from other kinds of
        // device are dropped here.
        const bool isMouse = !mouse.pointingDevice() || mouse.pointingDevice()->type() == QInputDevice::DeviceType::Mouse;
        if (!isMouse) return true;
        m_pane.paneInput()->mouse().physicalMouse().setValue(true);
        return m_region && m_region->handlePointerEvent(*this, event);
    }
    if (type == QEvent::MouseButtonRelease) {
        auto &mouse = static_cast<QMouseEvent &>(event);
        if (m_selectionPointer) {
            // At a release `buttons()` no longer contains the released button, so the flag falls
            // with the last one, and a selection made with two buttons stays swallowed to its end.
            if (mouse.buttons() == Qt::NoButton) m_selectionPointer = false;
            return true;
        }
    } else if (type == QEvent::MouseMove && m_selectionPointer) {
        return true;
    }
    if (!canSend() || !m_region) return true;
    return m_region->handlePointerEvent(*this, event);
}

bool RemotePaneVideo::handleTouch(QEvent &event) {
    const QEvent::Type type = event.type();
    if (auto *touch = dynamic_cast<QTouchEvent *>(&event);
        touch && touch->pointingDevice() && touch->pointingDevice()->type() == QInputDevice::DeviceType::TouchPad)
        return false;  // a trackpad's touches come again as its pan and pinch
    const bool begins = type == QEvent::TouchBegin || type == QEvent::TabletPress;
    const bool ends = type == QEvent::TouchEnd || type == QEvent::TouchCancel || type == QEvent::TabletRelease;
    if (begins && (!m_pane.props().active || !m_pane.focusedHere())) {
        // The contact that picks a pane is the user's choice of pane, not input for the peer.
        m_selectionTouch = true;
        // The flag set above outlives the selection: though the pane may now be active and
        // focused, the rest of this contact stays here until it ends or is cancelled.
        m_pane.select();
        return true;
    }
    if (m_selectionTouch) {
        if (ends) m_selectionTouch = false;
        return true;
    }
    // A contact that ends always reaches the gestures, so none is left pressed there.
    if ((canSend() || ends) && m_touch) m_touch->handleImageEvent(*this, event);
    return true;
}

bool RemotePaneVideo::handleWheel(QEvent &event) {
    auto &wheel = static_cast<QWheelEvent &>(event);
    const QPointF delta = scrollDelta(wheel);
    const bool active = m_pane.props().active;
    // Control is tested first, so with Shift held as well the wheel zooms. On an inactive pane the
    // event is swallowed without effect.
    if (wheel.modifiers() & Qt::ControlModifier) {
        if (!active) return true;
        m_pane.setZoom(paneZoomStep(m_pane.zoom(), delta.y()));
        // Unzoomed, the pan is dropped, so an old offset does not come back at the next zoom.
        if (m_pane.zoom() == 1) m_pane.setPan({});
        rebuild();
        return true;
    }
    // Shift pans only while zoomed in; at zoom 1 or below the event goes on to the peer like a
    // plain wheel turn.
    if (m_pane.zoom() > 1 && (wheel.modifiers() & Qt::ShiftModifier)) {
        if (!active) return true;
        const LayoutPoint pan = m_pane.pan();
        // Deltas are positive downwards, so a turn of 15 takes a pan of 0 to -15.
        m_pane.setPan({pan.x - delta.x(), pan.y - delta.y()});
        rebuild();
        return true;
    }
    if (!canSend() || !m_region) return true;
    return m_region->handlePointerEvent(*this, event);
}
