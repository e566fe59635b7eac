/*
 * Shows the peer's picture in one widget, either placed at the canvas offset or scrolled under its
 * own bars, and paints the peer's cursor in a see-through overlay. Canvas changes lead to
 * rebuild(), which picks the layout and the frame source and then brings scroll bars, texture
 * subscriptions and mouse cursor in line; a plain new frame only repaints. The scroll position is
 * shared with the canvas through its two scroll axes: the bars write into them, and a jump on an
 * axis moves its bar. Input passes the view's own hooks first, then the input region, and reaches
 * QWidget only if neither takes it.
 */
#include "app/desktop/pages/image_view.h"

#include "app/desktop/pages/image_painter.h"
#include "app/models/session/cursor_model.h"
#include "app/models/session/model.h"
#include "app/models/session/pixelbuffer_renderer.h"

#include <QLoggingCategory>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

namespace {

Q_LOGGING_CATEGORY(lcImageView, "app.remote_page")

const QString kLinux = QStringLiteral("Linux");

// The set is wider than pointer input: keys, Enter and Leave belong to it too, because event()
// offers only these types to the hooks and the input region. ShortcutOverride is included so that
// the region can claim a key before Qt treats it as a shortcut.
bool isPointerEvent(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::Gesture:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Enter:
    case QEvent::Leave:
        return true;
    default:
        return false;
    }
}

// The mask drops the alpha byte, and padding to six hex digits keeps leading zeros, so a value of
// 0x12 is written as #000012. Half the thickness as radius gives the handle round ends.
QString scrollbarStyle() {
    return QStringLiteral("QScrollBar { background: transparent; border: none; margin: 0; }"
                          "QScrollBar::handle { background: #%1; border-radius: %2px; min-width: 24px; min-height: 24px; }"
                          "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
                          "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
        .arg(ImagePaint::kScrollbarThumb & 0xFFFFFF, 6, 16, QLatin1Char('0'))
        .arg(ImagePaint::kScrollbarThickness / 2);
}

// The cursor scale: the canvas scale when the cursor zooms with the image or the image is
// shown at its original size.
double cursorScale(const RemoteCanvasModel &canvas, bool zoomCursor) {
    return zoomCursor || canvas.viewStyle().style == kViewStyleOriginal ? canvas.scale() : 1.0;
}

}  // namespace

// Overflow alone is not enough to get scroll bars: under scrollauto an image larger than the view
// stays placed and is positioned by the canvas offset.
ImageLayout imageLayoutFor(bool imageOverflow, ScrollStyle style) {
    return imageOverflow && style != ScrollStyle::scrollauto ? ImageLayout::scrolled : ImageLayout::placed;
}

// Showing all displays forces textures even when the option is off, so callers must ask here
// rather than read the option alone.
bool useTextureRendering(bool textureRender, int currentDisplay) {
    return textureRender || currentDisplay == PeerInfo::kAllDisplays;
}

// Undoes the display scaling of a Linux peer, judged by the first shown display: canvas scale 1
// with a display scale of 2 gives 0.5. A display scale of 1 or less, or no shown display, leaves
// the canvas scale as it is.
double placedPainterScale(const PeerInfo &info, double scale, bool linuxCorrection) {
    const QList<PeerDisplay> shown = info.getCurDisplays();
    if (!linuxCorrection || info.platform != kLinux || shown.isEmpty() || shown.first().scale <= 1) return scale;
    return scale / shown.first().scale;
}

// Maps each shown display to a rectangle in view pixels, relative to the top left of the rect
// around all displays. With that rect starting at -1920, a display at x = 0, scale 0.5 and origin
// 10, the box starts at (0 + 1920) * 0.5 + 10 = 970. Without a rect there are no boxes.
std::vector<TextureBox> textureBoxes(const PeerInfo &info, const std::optional<QRect> &displaysRect, double scale,
                                     QPointF origin, bool linuxCorrection) {
    if (!displaysRect) return {};
    std::vector<TextureBox> boxes;
    const QList<PeerDisplay> shown = info.getCurDisplays();
    for (int i = 0; i < shown.size(); ++i) {
        const PeerDisplay &d = shown[i];
        // Only the size is divided by the display's own scale; positions keep the canvas scale.
        const double extent = linuxCorrection && info.platform == kLinux && d.scale > 1 ? scale / d.scale : scale;
        // With all displays shown the texture number is the place in the list, otherwise it is the
        // current display's number.
        boxes.push_back({.texture = info.currentDisplay == PeerInfo::kAllDisplays ? i : info.currentDisplay,
                         .box = QRectF((d.x - displaysRect->left()) * scale + origin.x(),
                                       (d.y - displaysRect->top()) * scale + origin.y(), d.width * extent,
                                       d.height * extent)});
    }
    return boxes;
}

// Works on one axis. A view of 800 over an image of 1000 scrolls by up to 200; over an image of
// 795 it does not scroll and the image is centred with a gap of 2, the half pixel being cut. Equal
// sizes give no scrolling and no gap.
ScrollSpan scrollSpan(double view, double image) {
    if (view < image) return {.scrolls = true, .gap = 0, .maximum = image - view};
    return {.scrolls = false, .gap = std::trunc((view - image) / 2), .maximum = 0};
}

// The first match wins, so the order carries meaning: a cursor already embedded in the picture
// hides the local one even when keyboard input is disabled, and remoteCursorMoved counts only
// while input is enabled.
ImageCursorKind imageCursorKind(bool cursorOverImage, bool cursorEmbedded, bool keyboardEnabled, bool remoteCursorMoved) {
    if (!cursorOverImage) return ImageCursorKind::inherited;
    if (cursorEmbedded) return ImageCursorKind::hidden;
    if (!keyboardEnabled) return ImageCursorKind::forbidden;
    if (remoteCursorMoved) return ImageCursorKind::hidden;
    return ImageCursorKind::remote;
}

ImagePaint::ImagePaint(FFI &ffi, ImagePaintInputs inputs, std::unique_ptr<ImageInputRegion> region, QWidget *parent)
    : QWidget(parent), m_ffi(ffi), m_inputs(std::move(inputs)), m_region(std::move(region)),
      m_horizontal(new QScrollBar(Qt::Horizontal, this)), m_vertical(new QScrollBar(Qt::Vertical, this)) {
    setObjectName(QStringLiteral("ImagePaint"));
    // Qt no longer clears the background with this set, so paintEvent() has to fill the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves would arrive only while a button is held.
    setMouseTracking(true);
    // The page's raw key input: keys reach the session's input region through this view.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_AcceptTouchEvents);
    for (QScrollBar *bar : {m_horizontal, m_vertical}) {
        bar->setStyleSheet(scrollbarStyle());
        bar->hide();
        // Either bar writes both axes before the percentages are recomputed, so
        // updateScrollPercent() sees a consistent pair. An axis that does not scroll is empty and
        // is skipped.
        connect(bar, &QScrollBar::valueChanged, this, [this] {
            if (RemoteCanvasModel *c = canvas()) {
                if (c->horizontalScrollController()) c->horizontalScrollController()->pixels = m_horizontal->value();
                if (c->verticalScrollController()) c->verticalScrollController()->pixels = m_vertical->value();
                c->updateScrollPercent();
            }
            update();
        });
    }
    // A frame only repaints; what changes the layout rebuilds.
    connect(&ffi.imageModel(), &ImageModel::changed, this, [this] {
        // m_textures holds the mode of the last rebuild; a difference means the frame source has
        // switched, and the texture subscriptions have to be renewed.
        if (useTextureRendering(m_ffi.imageModel().useTextureRender(), m_ffi.ffiModel().peerInfo().currentDisplay) !=
            m_textures)
            rebuild();
        else
            update();
    });
    if (RemoteCanvasModel *c = canvas()) connect(c, &RemoteCanvasModel::changed, this, &ImagePaint::rebuild);
    if (auto *cursor = dynamic_cast<RemoteCursorModel *>(&ffi.cursorModel()))
        connect(cursor, &RemoteCursorModel::changed, this, &ImagePaint::applyCursor);
    // Any of these inputs may be null; applyCursor() then uses a default for it.
    for (ReactiveBool *flag : {m_inputs.zoomCursor, m_inputs.cursorOverImage, m_inputs.keyboardEnabled, m_inputs.remoteCursorMoved})
        if (flag) connect(flag, &ReactiveBase::changed, this, &ImagePaint::applyCursor);
    rebuild();
}

ImagePaint::~ImagePaint() { detachAxes(); }

RemoteCanvasModel *ImagePaint::canvas() const { return dynamic_cast<RemoteCanvasModel *>(&m_ffi.canvasModel()); }

// The frame currently shown, or a null image when there is none. In texture mode with all displays
// shown this is display 0 only, not a composite. The control is looked up with find(), so asking
// for the image does not create one.
QImage ImagePaint::image() const {
    if (!m_textures) {
        const auto &frame = m_ffi.imageModel().image();
        return frame ? *frame : QImage();
    }
    const PeerInfo &info = m_ffi.ffiModel().peerInfo();
    const int shown = info.currentDisplay == PeerInfo::kAllDisplays ? 0 : info.currentDisplay;
    const auto &controls = m_ffi.textureModel().controls();
    const auto it = controls.find(shown);
    if (it == controls.end()) return {};
    PixelbufferTexture *texture = m_ffi.textureModel().pixelbufferRenderer().texture(it->second->textureId.value());
    return texture ? texture->image() : QImage();
}

// Recomputes everything that depends on the layout. m_layout and m_textures must be stored before
// the later steps, since followTextures() and resizing read them.
void ImagePaint::rebuild() {
    RemoteCanvasModel *c = canvas();
    const PeerInfo &info = m_ffi.ffiModel().peerInfo();
    const bool textures = useTextureRendering(m_ffi.imageModel().useTextureRender(), info.currentDisplay);
    const ImageLayout layout = c ? imageLayoutFor(c->imageOverflow().value(), c->scrollStyle()) : ImageLayout::placed;
    // Leaving the scrolled layout empties the canvas's axes, so that it holds no scroll position
    // for bars that are about to be hidden.
    if (layout != m_layout && layout == ImageLayout::placed) detachAxes();
    m_layout = layout;
    m_textures = textures;
    if (c && layout == ImageLayout::scrolled) layoutScrollbars(*c);
    else {
        m_horizontal->hide();
        m_vertical->hide();
    }
    followTextures();
    applyCursor();
    update();
}

// Subscribes to the frames of the shown textures. The old connections are dropped first, so
// repeated calls do not stack up repaints, and leaving texture mode ends with none.
void ImagePaint::followTextures() {
    for (const auto &connection : m_textureConnections) disconnect(connection);
    m_textureConnections.clear();
    if (!m_textures) return;
    const PeerInfo &info = m_ffi.ffiModel().peerInfo();
    TextureModel &textures = m_ffi.textureModel();
    // Scale 1 and an empty origin will do, because only the texture numbers of the boxes are used
    // here.
    for (const TextureBox &box : textureBoxes(info, m_ffi.ffiModel().displaysRect(), 1, {})) {
        TextureControl &control = textures.ensureControl(box.texture);
        // A new texture id only rebinds the frames; the boxes stay.
        m_textureConnections.push_back(connect(&control.textureId, &ReactiveBase::changed, this, [this] {
            // Queued because followTextures() disconnects the very connection this lambda runs
            // from; it therefore runs after the signal has returned.
            QMetaObject::invokeMethod(this, &ImagePaint::followTextures, Qt::QueuedConnection);
        }));
        if (PixelbufferTexture *texture = textures.pixelbufferRenderer().texture(control.textureId.value()))
            m_textureConnections.push_back(
                connect(texture, &PixelbufferTexture::frameReady, this, qOverload<>(&QWidget::update)));
    }
}

// Fits both bars and the canvas's axes to the current image and view sizes. An axis that fits
// loses its entry and its bar; the other gets a fresh entry that starts from the bar's present
// value, so the position survives a new layout.
void ImagePaint::layoutScrollbars(RemoteCanvasModel &canvas) {
    const double s = canvas.scale();
    const QSizeF view = canvas.size();
    const QSizeF image(canvas.getDisplayWidth() * s, canvas.getDisplayHeight() * s);
    const ScrollSpan across = scrollSpan(view.width(), image.width());
    const ScrollSpan down = scrollSpan(view.height(), image.height());
    const auto attach = [](std::optional<ScrollAxis> &axis, QScrollBar *bar, const ScrollSpan &span, double viewport) {
        if (!span.scrolls) {
            axis.reset();
            bar->hide();
            return;
        }
        // setRange() may clamp the value and emit valueChanged, whose handler would write into the
        // old axis halfway through this update. The clamped value is read back below instead.
        const QSignalBlocker quiet(bar);
        // Rounded up so that the last part of a pixel can be reached: a maximum of 200.4 gives a
        // range of 0 to 201.
        bar->setRange(0, static_cast<int>(std::ceil(span.maximum)));
        // The page step also sets the handle's length in proportion to the visible part.
        bar->setPageStep(static_cast<int>(viewport));
        // The callback is stored in the canvas, which can live longer than the bar, so it holds a
        // guarded pointer and does nothing once the bar is gone.
        const QPointer<QScrollBar> guard(bar);
        axis = ScrollAxis{.pixels = static_cast<double>(bar->value()),
                          .minScrollExtent = 0,
                          .maxScrollExtent = span.maximum,
                          .viewportDimension = viewport,
                          .onJump = [guard](double value) {
                              if (guard) guard->setValue(static_cast<int>(std::lround(value)));
                          }};
        bar->show();
        bar->raise();
    };
    attach(canvas.horizontalScrollController(), m_horizontal, across, view.width());
    attach(canvas.verticalScrollController(), m_vertical, down, view.height());
    const int thickness = kScrollbarThickness;
    // When both bars are visible each stops one thickness short, leaving the corner free instead
    // of overlapping there.
    m_horizontal->setGeometry(0, height() - thickness, width() - (m_vertical->isVisible() ? thickness : 0), thickness);
    m_vertical->setGeometry(width() - thickness, 0, thickness, height() - (m_horizontal->isVisible() ? thickness : 0));
}

void ImagePaint::detachAxes() {
    // The canvas outlives the view; its axes must not jump a view that is gone.
    if (RemoteCanvasModel *c = canvas()) {
        c->horizontalScrollController().reset();
        c->verticalScrollController().reset();
    }
}

// The bars are positioned along the widget's edges, so they must follow its size; the placed
// layout has nothing to move.
void ImagePaint::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (RemoteCanvasModel *c = canvas(); c && m_layout == ImageLayout::scrolled) layoutScrollbars(*c);
}

// The black fill covers whatever the picture leaves open and is all that shows when the canvas
// model is of another type.
void ImagePaint::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    RemoteCanvasModel *c = canvas();
    if (!c) return;
    if (m_layout == ImageLayout::placed) paintPlaced(painter, *c);
    else paintScrolled(painter, *c);
}

void ImagePaint::paintPlaced(QPainter &painter, RemoteCanvasModel &canvas) {
    const QSizeF view = canvas.size();
    if (view.width() <= 0 || view.height() <= 0) return;
    painter.setClipRect(QRectF(QPointF(), view));
    if (m_textures) {
        // The boxes come out in view pixels already, so the canvas offset is passed undivided
        // here, unlike below.
        paintTextures(painter, canvas, {canvas.x(), canvas.y()});
        return;
    }
    const auto &frame = m_ffi.imageModel().image();
    if (!frame) return;
    const double s = placedPainterScale(m_ffi.ffiModel().peerInfo(), canvas.scale(), linuxCorrection());
    // ImagePainter scales its offset along with the image, so the offset is divided first: canvas
    // x = 100 at s = 0.5 becomes 200 and lands at 100 again. The position thus stays right even
    // when the Linux correction has changed s.
    ImagePainter{.image = &*frame, .x = canvas.x() / s, .y = canvas.y() / s, .scale = s}.paint(painter);
}

// Computes the same spans as layoutScrollbars(), so painting and bars agree on which axis scrolls.
// A scrolling axis shifts the image back by the bar's value, for example -120 at value 120; the
// other centres it by its gap.
void ImagePaint::paintScrolled(QPainter &painter, RemoteCanvasModel &canvas) {
    const double s = canvas.scale();
    const QSizeF view = canvas.size();
    const QSizeF image(canvas.getDisplayWidth() * s, canvas.getDisplayHeight() * s);
    const ScrollSpan across = scrollSpan(view.width(), image.width());
    const ScrollSpan down = scrollSpan(view.height(), image.height());
    const QPointF origin(across.scrolls ? -m_horizontal->value() : across.gap, down.scrolls ? -m_vertical->value() : down.gap);
    painter.setClipRect(QRectF(QPointF(), view));
    painter.translate(origin);
    if (m_textures) {
        // The painter is already translated, so a second origin would shift the textures twice.
        paintTextures(painter, canvas, {});
        return;
    }
    if (const auto &frame = m_ffi.imageModel().image())
        ImagePainter{.image = &*frame, .x = 0, .y = 0, .scale = s}.paint(painter);
}

bool ImagePaint::linuxCorrection() const { return m_ffi.connType() != ConnType::viewCamera; }

void ImagePaint::paintTextures(QPainter &painter, RemoteCanvasModel &canvas, QPointF origin) {
    const PeerInfo &info = m_ffi.ffiModel().peerInfo();
    TextureModel &textures = m_ffi.textureModel();
    // Shown at the original size the pixels stay sharp; otherwise they are smoothed.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, canvas.viewStyle().style != kViewStyleOriginal);
    for (const TextureBox &box : textureBoxes(info, m_ffi.ffiModel().displaysRect(), canvas.scale(), origin, linuxCorrection())) {
        const int id = textures.ensureControl(box.texture).textureId.value();
        // No texture yet (-1) or no frame in it: the black background shows.
        PixelbufferTexture *texture = textures.pixelbufferRenderer().texture(id);
        if (!texture) continue;
        const QImage frame = texture->image();
        if (!frame.isNull()) painter.drawImage(box.box, frame);
    }
}

// Chooses the mouse cursor over the view from the input flags and the peer's cursor records. A
// missing cursorOverImage counts as false, which leaves the inherited cursor; a missing
// keyboardEnabled counts as true.
void ImagePaint::applyCursor() {
    RemoteCanvasModel *c = canvas();
    const auto flag = [](const ReactiveBool *value, bool fallback) { return value ? value->value() : fallback; };
    const ImageCursorKind kind =
        imageCursorKind(flag(m_inputs.cursorOverImage, false), c && c->cursorEmbedded(),
                        flag(m_inputs.keyboardEnabled, true), flag(m_inputs.remoteCursorMoved, false));
    auto *cursor = dynamic_cast<RemoteCursorModel *>(&m_ffi.cursorModel());
    const double scale = c ? cursorScale(*c, flag(m_inputs.zoomCursor, false)) : 1.0;
    CursorData *record = nullptr;
    if (cursor && kind == ImageCursorKind::forbidden) {
        auto &forbidden = cursor->cursors().preForbiddenCursor();
        if (forbidden.cache) record = &*forbidden.cache;
    } else if (cursor && kind == ImageCursorKind::remote) {
        record = cursor->currentCursorData();
        // Until the peer has sent a cursor, the built-in default stands in, if its cache is
        // filled. Otherwise the record stays null.
        if (!record) {
            auto &fallback = cursor->cursors().preDefaultCursor();
            if (fallback.cache) record = &*fallback.cache;
        }
    }
    // The cursor moves with every peer cursor event: rebuild only when it is another one.
    const QString key = record ? record->key() + QLatin1Char('@') + QString::number(scale) : QString();
    if (kind == m_cursorKind && key == m_cursorKey) return;
    m_cursorKind = kind;
    m_cursorKey = key;
    switch (kind) {
    case ImageCursorKind::inherited:
        unsetCursor();
        return;
    case ImageCursorKind::hidden:
        setCursor(Qt::BlankCursor);
        return;
    case ImageCursorKind::forbidden:
    case ImageCursorKind::remote:
        // With no record, or when no cursor can be built from it, the system's forbidden cursor or
        // the inherited one is used, depending on the kind.
        if (const auto shown = cursor && record ? buildCursorOfCache(*cursor, record, scale) : std::nullopt) setCursor(*shown);
        else if (kind == ImageCursorKind::forbidden) setCursor(Qt::ForbiddenCursor);
        else unsetCursor();
        return;
    }
}

// True means the event is used up, which happens only for a wheel turn spent on this view's own
// bars. The enter, leave and press hooks return false so that the input region still receives the
// same event.
bool ImagePaint::handleOwnEvent(QEvent &event) {
    switch (event.type()) {
    case QEvent::Enter:
        if (m_inputs.onEnter) m_inputs.onEnter(static_cast<QEnterEvent &>(event).position());
        return false;
    case QEvent::Leave:
        // A leave event carries no position, so the global cursor position is mapped into the
        // view.
        if (m_inputs.onLeave) m_inputs.onLeave(mapFromGlobal(QCursor::pos()).toPointF());
        return false;
    case QEvent::MouseButtonPress:
        if (m_inputs.onPress) m_inputs.onPress();
        return false;
    case QEvent::Wheel: {
        // With the pointer over the image the wheel is the peer's; else it scrolls the view.
        const bool over = m_inputs.cursorOverImage && m_inputs.cursorOverImage->value();
        if (over || m_layout != ImageLayout::scrolled) return false;
        const QPoint delta = static_cast<QWheelEvent &>(event).angleDelta();
        // Shift, or a turn with no vertical part, picks the horizontal bar. If the picked bar is
        // hidden the other one takes the turn, so an image that overflows in one direction only
        // can still be scrolled.
        QScrollBar *bar = delta.y() == 0 || static_cast<QWheelEvent &>(event).modifiers() & Qt::ShiftModifier ? m_horizontal
                                                                                                            : m_vertical;
        if (!bar->isVisible()) bar = bar == m_horizontal ? m_vertical : m_horizontal;
        if (!bar->isVisible()) return false;
        const int step = delta.y() != 0 ? delta.y() : delta.x();
        // A usual wheel notch of 120 moves 60 pixels, and turning away from the user goes back
        // toward the start. setValue() clamps at both ends, and its signal updates the axes and
        // repaints.
        bar->setValue(bar->value() - step / 2);
        return true;
    }
    default:
        return false;
    }
}

bool ImagePaint::event(QEvent *event) {
    if (!isPointerEvent(event->type())) return QWidget::event(event);
    if (handleOwnEvent(*event)) return true;  // a wheel turn that scrolled the view itself
    // An event the region handles is accepted and stops here; QWidget's own processing sees only
    // what it declines.
    if (m_region && m_region->handleImageEvent(*this, *event)) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

// Finds where to draw the cursor image's top left corner, with the scale that ImagePainter is to
// use. Returns nothing when a scrolled view at original size has no displays rect.
std::optional<CursorPlacement> cursorPlacement(const RemoteCanvasModel &canvas, const RemoteCursorModel &cursor,
                                               const std::optional<QRect> &displaysRect, QPointF hotSpot,
                                               bool zoomCursor) {
    const double scale = canvas.scale();
    double cx = canvas.x();
    double cy = canvas.y();
    if (canvas.viewStyle().style == kViewStyleOriginal && canvas.scrollStyle() == ScrollStyle::scrollbar) {
        if (!displaysRect) {
            qCDebug(lcImageView) << "unreachable! The displays rect is null.";
            return std::nullopt;
        }
        // Scrolled views move the image by their scroll position, not by the offset.
        if (cx < 0) cx = -(displaysRect->width() * scale) * canvas.scrollX();
        if (cy < 0) cy = -(displaysRect->height() * scale) * canvas.scrollY();
    }
    // Relative to the display's origin and less the hot spot, so that the hot spot, not the
    // image's corner, sits on the peer's position.
    const double dx = cursor.x() - cursor.displayOriginX() - hotSpot.x();
    const double dy = cursor.y() - cursor.displayOriginY() - hotSpot.y();
    // Both forms put the corner at the same spot, apart from pixel cutting, and differ in the
    // cursor's size. With dx = 50, scale 2 and cx = 100, the first gives 50 + 50 = 100, drawn at
    // 200 after scaling; the second gives 50 * 2 + 100 = 200 unscaled.
    if (zoomCursor || canvas.viewStyle().style == kViewStyleOriginal)
        return CursorPlacement{.x = dx + cx / scale, .y = dy + cy / scale, .scale = scale};
    return CursorPlacement{.x = dx * scale + cx, .y = dy * scale + cy, .scale = 1};
}

CursorPaint::CursorPaint(FFI &ffi, ReactiveBool &zoomCursor, QWidget *parent)
    : QWidget(parent), m_ffi(ffi), m_zoomCursor(zoomCursor) {
    setObjectName(QStringLiteral("CursorPaint"));
    // The overlay lies in the pointer's way, so mouse events have to pass through it to the widget
    // beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Keeps Qt from filling a background, which would cover the picture under the cursor.
    setAttribute(Qt::WA_NoSystemBackground);
    if (auto *cursor = dynamic_cast<RemoteCursorModel *>(&ffi.cursorModel()))
        connect(cursor, &RemoteCursorModel::changed, this, qOverload<>(&QWidget::update));
    if (auto *canvas = dynamic_cast<RemoteCanvasModel *>(&ffi.canvasModel()))
        connect(canvas, &RemoteCanvasModel::changed, this, qOverload<>(&QWidget::update));
    connect(&zoomCursor, &ReactiveBase::changed, this, qOverload<>(&QWidget::update));
}

void CursorPaint::paintEvent(QPaintEvent *) {
    auto *cursor = dynamic_cast<RemoteCursorModel *>(&m_ffi.cursorModel());
    auto *canvas = dynamic_cast<RemoteCanvasModel *>(&m_ffi.canvasModel());
    if (!cursor || !canvas) return;
    // The pointer refers to the image held by the cursor model and is used only within this paint.
    const QImage *image = cursor->image() ? &*cursor->image() : nullptr;
    QPointF hotSpot(cursor->hotx(), cursor->hoty());
    if (!image) {
        // Before the peer's first cursor image: the built-in default, held at its centre.
        auto &fallback = cursor->cursors().preDefaultCursor();
        if (!fallback.image) return;
        image = &*fallback.image;
        // A 32 by 32 default image is held at (16, 16).
        hotSpot = QPointF(image->width() / 2.0, image->height() / 2.0);
    }
    const auto placed = cursorPlacement(*canvas, *cursor, m_ffi.ffiModel().displaysRect(), hotSpot, m_zoomCursor.value());
    if (!placed) return;
    QPainter painter(this);
    ImagePainter{.image = image, .x = placed->x, .y = placed->y, .scale = placed->scale}.paint(painter);
}
