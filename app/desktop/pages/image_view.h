// The remote image of a session page: `ImagePaint` shows the peer's screen placed at the
// canvas model's offset or, when it overflows under the scroll-bar and edge styles, at
// full size with scroll bars; from the decoded frame through ImagePainter or from the
// pixel-buffer textures of the shown displays; and sets the local pointer's cursor over
// it. `CursorPaint` draws the peer's own cursor above it. Both rebuild from the session's
// models; one each per remote page, children of it; UI thread only.
#pragma once

#include "app/common/views/image_input_region.h"
#include "app/models/reactive.h"
#include "app/models/session/canvas_model.h"

#include <QImage>
#include <QMetaObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class FFI;
class PeerInfo;
class QScrollBar;
class RemoteCursorModel;

enum class ImageLayout { placed, scrolled };

// Placed unless the image overflows the view under the scroll-bar or edge style.
ImageLayout imageLayoutFor(bool imageOverflow, ScrollStyle style);
// Textures when the user chose them or all displays are shown at once.
bool useTextureRendering(bool textureRender, int currentDisplay);
// A "Linux" peer's first shown display with a scale above 1 divides the canvas scale;
// `linuxCorrection` false (the camera's view) keeps the scale.
double placedPainterScale(const PeerInfo &info, double scale, bool linuxCorrection = true);

// Where one shown display's texture is drawn: the index of its texture and its box.
struct TextureBox {
    int texture = 0;
    QRectF box;
    bool operator==(const TextureBox &) const = default;
};
// One box per shown display, in display order, relative to the displays' rectangle and
// placed at `origin`; none while that rectangle is unknown.
std::vector<TextureBox> textureBoxes(const PeerInfo &info, const std::optional<QRect> &displaysRect, double scale,
                                     QPointF origin, bool linuxCorrection = true);

// One axis of the scroll-view layout: scrolled when the image is longer than the view,
// else centred by a whole-pixel gap that leaves an odd pixel on the far side.
struct ScrollSpan {
    bool scrolls = false;
    double gap = 0;
    double maximum = 0;  // the largest scroll position
};
ScrollSpan scrollSpan(double view, double image);

// The local pointer's cursor over the image, as flags and records decide it.
enum class ImageCursorKind { inherited, hidden, forbidden, remote };
ImageCursorKind imageCursorKind(bool cursorOverImage, bool cursorEmbedded, bool keyboardEnabled, bool remoteCursorMoved);

// What the view reads of its page: four per-peer flags it follows, and the page's answers
// to the pointer entering, leaving and pressing on the image.
struct ImagePaintInputs {
    ReactiveBool *zoomCursor = nullptr;
    ReactiveBool *cursorOverImage = nullptr;
    ReactiveBool *keyboardEnabled = nullptr;
    ReactiveBool *remoteCursorMoved = nullptr;
    std::function<void(QPointF)> onEnter{};
    std::function<void(QPointF)> onLeave{};
    std::function<void()> onPress{};
};

class ImagePaint : public QWidget {
public:
    static constexpr int kScrollbarThickness = 12;
    static constexpr QRgb kScrollbarThumb = 0xFF9E9E9E;

    ImagePaint(FFI &ffi, ImagePaintInputs inputs, std::unique_ptr<ImageInputRegion> region, QWidget *parent = nullptr);
    ~ImagePaint() override;

    ImageLayout layout() const { return m_layout; }
    bool texturesShown() const { return m_textures; }
    // The frame of the current display as the view has it; null while none arrived.
    QImage image() const;
    ImageCursorKind cursorKind() const { return m_cursorKind; }
    QScrollBar *horizontalBar() const { return m_horizontal; }
    QScrollBar *verticalBar() const { return m_vertical; }
    // Reads the models again: layout, renderer, scroll bars and cursor.
    void rebuild();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    RemoteCanvasModel *canvas() const;
    void paintPlaced(QPainter &painter, RemoteCanvasModel &canvas);
    void paintScrolled(QPainter &painter, RemoteCanvasModel &canvas);
    void paintTextures(QPainter &painter, RemoteCanvasModel &canvas, QPointF origin);
    void followTextures();
    // The camera's picture is no desktop: the "Linux" display-scale corrections do not apply.
    bool linuxCorrection() const;
    void layoutScrollbars(RemoteCanvasModel &canvas);
    void detachAxes();
    void applyCursor();
    bool handleOwnEvent(QEvent &event);

    FFI &m_ffi;
    ImagePaintInputs m_inputs;
    std::unique_ptr<ImageInputRegion> m_region;
    ImageLayout m_layout = ImageLayout::placed;
    bool m_textures = false;
    ImageCursorKind m_cursorKind = ImageCursorKind::inherited;
    QString m_cursorKey;
    QScrollBar *m_horizontal = nullptr;
    QScrollBar *m_vertical = nullptr;
    std::vector<QMetaObject::Connection> m_textureConnections;
};

// The peer's cursor drawn where it is on the peer's screen; passes every pointer event
// through to the image below.
class CursorPaint : public QWidget {
public:
    CursorPaint(FFI &ffi, ReactiveBool &zoomCursor, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    FFI &m_ffi;
    ReactiveBool &m_zoomCursor;
};

// Where CursorPaint draws the cursor image: its offset in scaled units and the scale;
// none when nothing is drawn.
struct CursorPlacement {
    double x = 0;
    double y = 0;
    double scale = 1;
};
std::optional<CursorPlacement> cursorPlacement(const RemoteCanvasModel &canvas, const RemoteCursorModel &cursor,
                                               const std::optional<QRect> &displaysRect, QPointF hotSpot,
                                               bool zoomCursor);
