/*
 * Shows a decoded screenshot in a widget, lets the user mark a crop and draw on it, and hands the
 * result to callbacks. The canvas sends mouse positions to the editor, which maps them to image
 * coordinates, changes its ScreenshotEdit and calls refresh() to bring buttons, error text and
 * canvas in line with the state. Crop, reset, copy and save go through run(), which lets one of
 * them work at a time. Decoding and encoding happen on the thread pool while a coroutine waits;
 * the widget may be destroyed meanwhile, so the coroutines test a QPointer before they touch
 * members again.
 */
#include "app/common/dialogs/screenshot_editor.h"

#include "app/common/dialogs/dialog_parts.h"
#include "app/common/views/dialog.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

namespace {

// fitToWindow() takes the margins off the window size first and then applies these bounds, so in a
// small window the minimum can exceed what the margins leave.
constexpr int kMinWidth = 420;
constexpr int kMaxWidth = 980;
constexpr int kWidthMargin = 80;
constexpr int kMinHeight = 360;
constexpr int kMaxHeight = 720;
constexpr int kHeightMargin = 120;
constexpr int kGap = 10;
constexpr int kToolbarSpacing = 10;
constexpr int kSwatchGap = 6;
constexpr int kSwatchSize = 26;
constexpr int kSliderWidth = 150;
// Widths are in image pixels. The slider counts in units of kStrokeStep, so both bounds have to be
// multiples of it: 2 / 2 to 14 / 2 gives the positions 1 to 7.
constexpr int kMinStroke = 2;
constexpr int kMaxStroke = 14;
constexpr int kStrokeStep = 2;
constexpr int kIconSize = 18;
constexpr QRgb kCanvasBackground = 0xDE000000;  // black at 87 %
constexpr QRgb kCanvasBorder = 0xFFCCCCCC;
constexpr QRgb kCropOutline = 0xFF0071FF;
constexpr QRgb kCropInner = 0xE6FFFFFF;  // white at 90 %
constexpr QRgb kCropShade = 0x73000000;  // black at 45 %
constexpr QRgb kErrorColor = 0xFFE53935;
constexpr int kErrorLines = 2;

// kOwnFailure begins the errors the exports raise, kHostFailure those returned by the save and
// copy callbacks. The decode errors in load() and cropTo() spell the second prefix out in their
// own literals, so a change has to be made there too.
const QString kOwnFailure = QStringLiteral("Bad state: ");
const QString kHostFailure = QStringLiteral("Exception: ");

// Sorts the corners on each axis, so width and height are not negative whichever way the drag
// went: (50, 10) and (20, 40) give left 20, top 10, right 50, bottom 40.
QRectF normalised(QPointF a, QPointF b) {
    return QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())), QPointF(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

// The image with the strokes drawn over it, in the image's own size.
QImage composite(const QImage &image, const std::vector<EditorStroke> &strokes) {
    QImage out(image.size(), QImage::Format_RGBA8888);
    // A new QImage holds uninitialised memory; without the fill it would show through wherever the
    // screenshot is transparent.
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.drawImage(QPointF(0, 0), image);
    drawStrokes(painter, strokes);
    return out;
}

enum class EditorIcon { crop, pen, apply, undo, reset, copy, save, close };

// The editor's icons, drawn here since no artwork is given.
QIcon editorIcon(EditorIcon kind, QColor color = QColor(0x44, 0x44, 0x44)) {
    // The pixmap has twice the icon size and the painter is scaled by 2: the shapes below are
    // written on an 18 by 18 grid but stored in 36 by 36 pixels, which leaves detail for
    // high-density screens.
    QPixmap pixmap(kIconSize * 2, kIconSize * 2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(2, 2);
    p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (kind) {
    case EditorIcon::crop:
        p.drawPolyline(QPolygonF{{5, 2}, {5, 13}, {16, 13}});
        p.drawPolyline(QPolygonF{{2, 5}, {13, 5}, {13, 16}});
        break;
    case EditorIcon::pen:
        p.drawLine(QPointF(4, 14), QPointF(14, 4));
        p.drawEllipse(QPointF(4, 14), 1.5, 1.5);
        break;
    case EditorIcon::apply: p.drawPolyline(QPolygonF{{3, 9}, {7, 13}, {15, 5}}); break;
    case EditorIcon::undo:
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // This arc starts at the top and, its span being negative, runs 240 degrees clockwise.
        p.drawArc(QRectF(4, 4, 11, 10), 90 * 16, -240 * 16);
        p.drawPolyline(QPolygonF{{3, 3}, {6, 5}, {4, 8}});
        break;
    case EditorIcon::reset:
        p.drawArc(QRectF(3, 3, 12, 12), 60 * 16, 300 * 16);
        p.drawPolyline(QPolygonF{{12, 1}, {13, 4}, {10, 5}});
        break;
    case EditorIcon::copy:
        p.drawRect(QRectF(6, 6, 9, 10));
        p.drawPolyline(QPolygonF{{3, 12}, {3, 3}, {11, 3}});
        break;
    case EditorIcon::save:
        p.drawRect(QRectF(3, 3, 12, 12));
        p.drawRect(QRectF(6, 3, 6, 4));
        break;
    case EditorIcon::close:
        p.drawLine(QPointF(4, 4), QPointF(14, 14));
        p.drawLine(QPointF(14, 4), QPointF(4, 14));
        break;
    }
    return QIcon(pixmap);
}

}  // namespace

// A crop drag replaces the earlier rectangle at once with an empty one at p. A pen drag adds a
// stroke that already holds its first point, so a click without movement still leaves a dot.
void ScreenshotEdit::dragStart(QPointF p) {
    if (tool == ScreenshotTool::crop) {
        cropStart = p;
        cropRect = QRectF(p, QSizeF(0, 0));
        return;
    }
    strokes.push_back({color, strokeWidth, {p}});
    // An index, not a pointer: the vector may move its elements when it grows.
    currentStroke = strokes.size() - 1;
}

void ScreenshotEdit::dragUpdate(QPointF p) {
    if (tool == ScreenshotTool::crop) {
        // Without a stored start, p stands in for it; the rectangle then has no area and
        // effectiveCropRect() rejects it.
        cropRect = normalised(cropStart.value_or(p), p);
        return;
    }
    if (currentStroke && *currentStroke < strokes.size()) strokes[*currentStroke].points.push_back(p);
}

// Ends the drag but keeps what it made: the rectangle waits for applyCrop() and the stroke stays
// in the list.
void ScreenshotEdit::dragEnd() {
    cropStart.reset();
    currentStroke.reset();
}

void ScreenshotEdit::undo() {
    if (!strokes.empty()) {
        // If the stroke about to go is the one being drawn, the drag must lose its target, or the
        // index would point past the end or at a later stroke in the same place.
        if (currentStroke && *currentStroke == strokes.size() - 1) currentStroke.reset();
        strokes.pop_back();
        return;
    }
    cropRect.reset();
}

// Ends a running stroke but leaves a marked crop rectangle alone, so it can still be applied or
// undone with the pen chosen.
void ScreenshotEdit::chooseTool(ScreenshotTool chosen) {
    tool = chosen;
    currentStroke.reset();
}

// Drops the marks and keeps tool, colour and stroke width, so these choices outlast a crop or a
// reset.
void ScreenshotEdit::clear() {
    strokes.clear();
    currentStroke.reset();
    cropRect.reset();
    cropStart.reset();
}

// The smaller of the two ratios is the scale at which both sides fit. A 400 by 200 image in an 800
// by 600 canvas has ratios 2 and 3, so it becomes 800 by 400 and starts at y = (600 - 400) / 2 =
// 100.
QRectF screenshotImageRect(QSizeF canvas, QSize image) {
    if (image.isEmpty()) return {};
    const double c = std::min(canvas.width() / image.width(), canvas.height() / image.height());
    const QSizeF size(image.width() * c, image.height() * c);
    return QRectF(QPointF((canvas.width() - size.width()) / 2, (canvas.height() - size.height()) / 2), size);
}

std::optional<QPointF> screenshotPoint(QPointF point, QSizeF canvas, QSize image) {
    const QRectF r = screenshotImageRect(canvas, image);
    // The empty test also covers a canvas without area, before the divisions by the rectangle's
    // size below.
    if (r.isEmpty() || point.x() < r.left() || point.y() < r.top() || point.x() >= r.right() || point.y() >= r.bottom())
        return std::nullopt;
    // For a 400 by 200 image in an 800 by 600 canvas, the canvas point (200, 300) becomes x = 200
    // / 800 * 400 = 100 and y = (300 - 100) / 400 * 200 = 100. The clamps absorb rounding at the
    // edges.
    const double x = std::clamp((point.x() - r.left()) / r.width() * image.width(), 0.0, double(image.width()));
    const double y = std::clamp((point.y() - r.top()) / r.height() * image.height(), 0.0, double(image.height()));
    return QPointF(x, y);
}

// Edges are clamped to the image and then rounded outwards, so that partly covered pixels are
// included: left 10.4 and right 20.2 become 10 and 21, a width of 11.
std::optional<QRect> effectiveCropRect(const std::optional<QRectF> &crop, QSize image) {
    if (!crop || image.isEmpty()) return std::nullopt;
    const QRectF r = crop->normalized();
    const int left = int(std::floor(std::clamp(r.left(), 0.0, double(image.width()))));
    const int top = int(std::floor(std::clamp(r.top(), 0.0, double(image.height()))));
    const int right = int(std::ceil(std::clamp(r.right(), 0.0, double(image.width()))));
    const int bottom = int(std::ceil(std::clamp(r.bottom(), 0.0, double(image.height()))));
    // Rounding outwards can turn an empty rectangle into one pixel: a click at 5.3 gives 5 and 6.
    // Such a mark counts as no crop, and refresh() then keeps the apply button disabled.
    if (right - left <= 1 || bottom - top <= 1) return std::nullopt;
    return QRect(QPoint(left, top), QSize(right - left, bottom - top));
}

// Used by the canvas and by the exports, so both show the same strokes. Points and widths are in
// image pixels and the caller's transform sets the scale: at half size a width of 4 covers 2
// screen pixels. The caller's painter state is restored at the end.
void drawStrokes(QPainter &painter, const std::vector<EditorStroke> &strokes) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    for (const EditorStroke &stroke : strokes) {
        if (stroke.points.empty()) continue;
        painter.setPen(QPen(stroke.color, stroke.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (stroke.points.size() == 1) {
            // A single point has no line to draw. The circle's radius is half the width and the
            // pen reaches another half to both sides of it, so the dot looks filled without a
            // brush; width 4 gives a dot 8 across.
            painter.drawEllipse(stroke.points.front(), stroke.width / 2, stroke.width / 2);
            continue;
        }
        QPainterPath path(stroke.points.front());
        for (size_t i = 1; i < stroke.points.size(); ++i) path.lineTo(stroke.points[i]);
        painter.drawPath(path);
    }
    painter.restore();
}

// The strokes are drawn before the crop is cut, so crop is in coordinates of the whole image and a
// stroke crossing its edge is cut with it.
std::expected<QByteArray, QString> exportScreenshotPng(const QImage &image, const std::vector<EditorStroke> &strokes,
                                                       const std::optional<QRect> &crop) {
    if (image.isNull()) return std::unexpected(kOwnFailure + QStringLiteral("No screenshot image"));
    QImage out = composite(image, strokes);
    if (crop) {
        const int w = std::clamp(int(std::lround(crop->width())), 1, image.width());
        const int h = std::clamp(int(std::lround(crop->height())), 1, image.height());
        QImage cropped(w, h, QImage::Format_RGBA8888);
        cropped.fill(Qt::transparent);
        QPainter painter(&cropped);
        painter.drawImage(QRectF(0, 0, w, h), out, QRectF(*crop));
        // The painter has to let go of its image before the image is moved away.
        painter.end();
        out = std::move(cropped);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!out.save(&buffer, "PNG") || bytes.isEmpty()) return std::unexpected(kOwnFailure + QStringLiteral("Failed to encode PNG"));
    return bytes;
}

std::expected<ScreenshotRgba, QString> exportScreenshotRgba(const QImage &image, const std::vector<EditorStroke> &strokes) {
    if (image.isNull()) return std::unexpected(kOwnFailure + QStringLiteral("No screenshot image"));
    // Unpremultiplied: the clipboard takes straight alpha.
    const QImage out = composite(image, strokes).convertToFormat(QImage::Format_RGBA8888);
    if (out.isNull()) return std::unexpected(kOwnFailure + QStringLiteral("Failed to export image"));
    ScreenshotRgba rgba{out.width(), out.height(), {}};
    // Four bytes a pixel with no padding between rows: a 3 by 2 image gives 24 bytes. Copying row
    // by row keeps the result independent of the image's own line length in memory.
    rgba.bytes.reserve(out.width() * out.height() * 4);
    for (int y = 0; y < out.height(); ++y)
        rgba.bytes.append(reinterpret_cast<const char *>(out.constScanLine(y)), out.width() * 4);
    return rgba;
}

ColorSwatch::ColorSwatch(const WindowUi &ui, QColor color, bool selected, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), m_color(color), m_selected(selected), m_onTap(std::move(onTap)) {
    setFixedSize(kSwatchSize, kSwatchSize);
    setToolTip(ui.translated(QStringLiteral("Pen color")));
    setCursor(Qt::PointingHandCursor);
}

// Repaints without calling m_onTap, so refresh() can set this on the swatches without choosing a
// colour again.
void ColorSwatch::setSelected(bool selected) {
    m_selected = selected;
    update();
}

void ColorSwatch::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double border = m_selected ? 3 : 1;
    p.setPen(QPen(m_selected ? QColor::fromRgba(kCropOutline) : QColor::fromRgba(kCanvasBorder), border));
    p.setBrush(m_color);
    // The outline is centred on the ellipse, so the rectangle is inset by half its width, 1.5 or
    // 0.5; otherwise the widget's edge would clip the outer half.
    p.drawEllipse(QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2));
}

// The tap counts on release and only inside the swatch, so it can be called off by dragging away
// first.
void ColorSwatch::mouseReleaseEvent(QMouseEvent *event) {
    if (isEnabled() && rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
}

// The image with the edit over it; takes the drags.
class ScreenshotEditor::Canvas : public QWidget {
public:
    // Reads the editor's private image and edit directly and keeps no copy, so code that changes
    // them has to call refresh() for the change to appear.
    explicit Canvas(ScreenshotEditor &editor) : QWidget(&editor), m_editor(editor) {
        setObjectName(QStringLiteral("screenshotCanvas"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        m_loading = new QProgressBar(this);
        // Equal bounds make Qt show a busy bar without a percentage, since decoding reports no
        // progress.
        m_loading->setRange(0, 0);
        m_loading->setTextVisible(false);
        m_loading->setFixedSize(120, 6);
    }
    void refresh() {
        m_loading->setVisible(m_editor.m_image.isNull());
        setCursor(m_editor.m_edit.tool == ScreenshotTool::pen ? Qt::CrossCursor : Qt::PointingHandCursor);
        update();
    }

protected:
    void resizeEvent(QResizeEvent *) override {
        // The bar is in no layout, so it is centred by hand at each resize.
        m_loading->move((width() - m_loading->width()) / 2, (height() - m_loading->height()) / 2);
    }
    void paintEvent(QPaintEvent *) override {
        const QImage &image = m_editor.m_image;
        if (image.isNull()) return;
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(kCanvasBackground));
        p.setPen(QColor::fromRgba(kCanvasBorder));
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        const QRectF r = screenshotImageRect(size(), image.size());
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(r, image);
        p.save();
        // The clip keeps thick strokes from spilling over the image's edge, where the export cuts
        // them as well. The translation and scale place image pixels on the fitted rectangle.
        p.setClipRect(r);
        p.translate(r.topLeft());
        p.scale(r.width() / image.width(), r.height() / image.height());
        drawStrokes(p, m_editor.m_edit.strokes);
        p.restore();
        const auto &crop = m_editor.m_edit.cropRect;
        if (!crop) return;
        // The crop is mapped by hand, outside the scaled painter, so its outline keeps the same
        // thickness at any image scale.
        const double sx = r.width() / image.width();
        const double sy = r.height() / image.height();
        const QRectF mapped(QPointF(r.left() + crop->left() * sx, r.top() + crop->top() * sy),
                            QPointF(r.left() + crop->right() * sx, r.top() + crop->bottom() * sy));
        // Without this test a mere click would darken the whole image.
        if (mapped.width() <= 1 || mapped.height() <= 1) return;
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shade;
        // Under odd-even filling the area inside both rectangles is left out, so the shade covers
        // just what the crop would cut away.
        shade.setFillRule(Qt::OddEvenFill);
        shade.addRect(r);
        shade.addRect(mapped);
        p.fillPath(shade, QColor::fromRgba(kCropShade));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor::fromRgba(kCropOutline), 2));
        p.drawRect(mapped);
        p.setPen(QPen(QColor::fromRgba(kCropInner), 1));
        p.drawRect(mapped.adjusted(1, 1, -1, -1));
    }
    void mousePressEvent(QMouseEvent *event) override {
        if (event->button() != Qt::LeftButton) return;
        m_dragging = true;
        m_editor.canvasDragStart(event->position());
    }
    void mouseMoveEvent(QMouseEvent *event) override {
        if (m_dragging) m_editor.canvasDragUpdate(event->position());
    }
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (!m_dragging || event->button() != Qt::LeftButton) return;
        m_dragging = false;
        m_editor.canvasDragEnd();
    }

private:
    ScreenshotEditor &m_editor;
    QProgressBar *m_loading{};
    bool m_dragging = false;
};

// Builds toolbar, canvas, error label and action row, and calls refresh() last because it uses
// them all. Loading waits for showEvent().
ScreenshotEditor::ScreenshotEditor(const WindowUi &ui, QByteArray png, SavePng onSave, CopyRgba onCopy,
                                   std::function<void()> onClose, QWidget *parent)
    : QWidget(parent), m_ui(ui), m_png(std::move(png)), m_onSave(std::move(onSave)), m_onCopy(std::move(onCopy)),
      m_onClose(std::move(onClose)) {
    setObjectName(QStringLiteral("screenshotEditor"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *toolbar = new QHBoxLayout;
    toolbar->setSpacing(kToolbarSpacing);
    auto tool = [this, toolbar](const char *name, const char *tip, EditorIcon icon, std::function<void()> action, bool checkable = false) {
        auto *button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(name));
        button->setToolTip(m_ui.translated(QString::fromLatin1(tip)));
        button->setIcon(editorIcon(icon));
        button->setIconSize(QSize(kIconSize, kIconSize));
        // Clicking a checked tool unchecks it in Qt; chooseTool() ends in refresh(), which sets
        // the mark again from the edit.
        button->setCheckable(checkable);
        button->setAutoRaise(true);
        connect(button, &QToolButton::clicked, this, [action = std::move(action)] { action(); });
        toolbar->addWidget(button);
        m_controls.push_back(button);
        return button;
    };
    m_cropTool = tool("cropTool", "Crop", EditorIcon::crop, [this] { chooseTool(ScreenshotTool::crop); }, true);
    m_penTool = tool("penTool", "Pen", EditorIcon::pen, [this] { chooseTool(ScreenshotTool::pen); }, true);
    m_apply = tool("applyCrop", "Apply crop", EditorIcon::apply, [this] { applyCrop(); });
    m_undo = tool("undo", "Undo", EditorIcon::undo, [this] { undo(); });
    m_reset = tool("reset", "Reset", EditorIcon::reset, [this] { reset(); });
    toolbar->addSpacing(kSwatchGap);
    for (const QColor &color : kPenColors) {
        auto *swatch = new ColorSwatch(m_ui, color, color == m_edit.color, [this, color] { chooseColor(color); }, this);
        toolbar->addWidget(swatch);
        m_swatches.push_back(swatch);
        m_controls.push_back(swatch);
    }
    m_width = new QSlider(Qt::Horizontal, this);
    m_width->setObjectName(QStringLiteral("strokeWidth"));
    m_width->setFixedWidth(kSliderWidth);
    m_width->setRange(kMinStroke / kStrokeStep, kMaxStroke / kStrokeStep);
    m_width->setPageStep(1);
    // Set before valueChanged is connected: the handler leads to refresh(), which needs the canvas
    // and error label that are created further down. The default width 4 is position 2.
    m_width->setValue(int(m_edit.strokeWidth) / kStrokeStep);
    m_width->setToolTip(QString::number(m_edit.strokeWidth));
    connect(m_width, &QSlider::valueChanged, this, [this](int step) { chooseWidth(step * kStrokeStep); });
    toolbar->addWidget(m_width);
    m_controls.push_back(m_width);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("busy"));
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(40, 6);
    toolbar->addWidget(m_progress);
    toolbar->addStretch();
    column->addLayout(toolbar);
    column->addSpacing(kGap);

    m_canvas = new Canvas(*this);
    column->addWidget(m_canvas, 1);
    m_errorLabel = new QLabel(this);
    m_errorLabel->setObjectName(QStringLiteral("screenshotError"));
    // The text may come from the host's callbacks, so it is shown literally and not read as
    // markup.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(kErrorColor).name()));
    m_errorLabel->setMaximumHeight(m_errorLabel->fontMetrics().lineSpacing() * kErrorLines);
    column->addWidget(m_errorLabel);
    column->addSpacing(kGap);

    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto action = [this, actions](const QString &text, EditorIcon icon, std::function<void()> pressed, bool outline) {
        QPushButton *button = dialogButton(m_ui, text, std::move(pressed), {.icon = editorIcon(icon, outline ? QColor(0x44, 0x44, 0x44) : Qt::white), .isOutline = outline}, this);
        actions->addWidget(button);
        m_controls.push_back(button);
    };
    action(QStringLiteral("Close"), EditorIcon::close, [this] { if (m_onClose) m_onClose(); }, true);
    action(QStringLiteral("Copy to clipboard"), EditorIcon::copy, [this] { copy(); }, false);
    action(QStringLiteral("Save as"), EditorIcon::save, [this] { save(); }, false);
    column->addLayout(actions);
    refresh();
}

ScreenshotEditor::~ScreenshotEditor() = default;

QWidget *ScreenshotEditor::canvas() const { return m_canvas; }

QSize ScreenshotEditor::sizeHint() const { return m_preferred; }

// The size is fitted at each show, while the image is loaded at the first one, so hiding and
// showing again keeps the edits.
void ScreenshotEditor::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    fitToWindow();
    if (m_loadStarted) return;
    m_loadStarted = true;
    load();
}

void ScreenshotEditor::fitToWindow() {
    const QSize view = window() ? window()->size() : size();
    // A 1000 by 700 window gives 920 by 580; 1400 by 900 is capped at 980 by 720, and a width of
    // 450 is raised from 370 to 420.
    m_preferred = QSize(std::clamp(view.width() - kWidthMargin, kMinWidth, kMaxWidth),
                        std::clamp(view.height() - kHeightMargin, kMinHeight, kMaxHeight));
    // A preferred size, not a fixed one: the dialog's own frame takes its share of a small
    // window, and the canvas gives way rather than the controls leaving the screen.
    setMaximumSize(m_preferred);
    updateGeometry();
}

namespace {

// Decoding a large screenshot would stall the window: it runs on the thread pool.
QFuture<QImage> decodeOffThread(QByteArray png) {
    // The lambda holds its own reference to the shared bytes, so the editor may go while this
    // runs. Bytes that cannot be decoded leave the image null, which the callers test.
    return QtConcurrent::run([png] {
        QImage image;
        image.loadFromData(png, "PNG");
        return image;
    });
}

// Encoding a large screenshot would stall the window as well: the exports run there too,
// on copies of the image and strokes.
QFuture<std::expected<QByteArray, QString>> encodePngOffThread(QImage image, std::vector<EditorStroke> strokes,
                                                              std::optional<QRect> crop) {
    return QtConcurrent::run([image = std::move(image), strokes = std::move(strokes), crop] {
        return exportScreenshotPng(image, strokes, crop);
    });
}

QFuture<std::expected<ScreenshotRgba, QString>> exportRgbaOffThread(QImage image, std::vector<EditorStroke> strokes) {
    return QtConcurrent::run([image = std::move(image), strokes = std::move(strokes)] { return exportScreenshotRgba(image, strokes); });
}

}  // namespace

// Serves the first show and the reset alike: m_png keeps the bytes the editor was opened with, and
// a crop does not change them. If decoding fails, the current image and edit stay as they are.
QCoro::Task<> ScreenshotEditor::load() {
    QPointer<ScreenshotEditor> self(this);
    QImage decoded = co_await decodeOffThread(m_png);
    if (!self) co_return;  // the decoded image goes with this frame
    if (decoded.isNull()) {
        m_error = QStringLiteral("Exception: Invalid image data");
    } else {
        m_image = std::move(decoded);
        m_edit.clear();
        m_error.reset();
    }
    refresh();
    emit loaded();
}

// m_busy is set before the first wait, so a second call ends at once. The action parameter lives
// in the coroutine frame, which keeps its captured values alive until the action is over.
QCoro::Task<> ScreenshotEditor::run(std::function<QCoro::Task<Outcome>()> action) {
    if (m_busy) co_return;
    QPointer<ScreenshotEditor> self(this);
    m_busy = true;
    m_error.reset();
    refresh();
    const Outcome outcome = co_await action();
    if (!self) co_return;
    if (!outcome) m_error = outcome.error();
    m_busy = false;
    refresh();
    emit actionEnded();
}

void ScreenshotEditor::applyCrop() {
    const std::optional<QRect> crop = effectiveCropRect(m_edit.cropRect, m_image.size());
    if (!crop) return;
    run([this, area = *crop] { return cropTo(area); });
}

// The image goes through PNG and back with its strokes drawn in, so afterwards they are pixels
// that undo() cannot remove. Image and edit change together, after both steps succeeded; the old
// marks would not fit the new image's coordinates.
QCoro::Task<ScreenshotEditor::Outcome> ScreenshotEditor::cropTo(QRect crop) {
    QPointer<ScreenshotEditor> self(this);
    const auto png = co_await encodePngOffThread(m_image, m_edit.strokes, crop);
    // The value returned here does not matter: run() finds the editor gone as well and ignores it.
    if (!self) co_return Outcome{};
    if (!png) co_return std::unexpected(png.error());
    QImage cropped = co_await decodeOffThread(*png);
    if (!self) co_return Outcome{};
    if (cropped.isNull()) co_return std::unexpected(QStringLiteral("Exception: Invalid image data"));
    m_image = std::move(cropped);
    m_edit.clear();
    co_return Outcome{};
}

void ScreenshotEditor::undo() {
    if (m_busy || !m_edit.canUndo()) return;
    m_edit.undo();
    refresh();
}

void ScreenshotEditor::reset() {
    run([this] { return resetImage(); });
}

QCoro::Task<ScreenshotEditor::Outcome> ScreenshotEditor::resetImage() {
    QPointer<ScreenshotEditor> self(this);
    co_await load();
    if (!self) co_return Outcome{};
    // load() reports failure through m_error, which becomes an Outcome so that run() stores the
    // same text again. run() emptied m_error beforehand, so an old error is not mistaken for a new
    // one.
    co_return m_error ? Outcome(std::unexpected(*m_error)) : Outcome{};
}

void ScreenshotEditor::copy() {
    run([this] { return copyImage(); });
}

QCoro::Task<ScreenshotEditor::Outcome> ScreenshotEditor::copyImage() {
    QPointer<ScreenshotEditor> self(this);
    auto rgba = co_await exportRgbaOffThread(m_image, m_edit.strokes);
    if (!self) co_return Outcome{};
    if (!rgba) co_return std::unexpected(rgba.error());
    const CopyRgba onCopy = m_onCopy;  // the editor may close while the host copies
    const Outcome copied = co_await onCopy(std::move(*rgba));
    // No member is used after the host's wait, so self needs no further test here.
    if (!copied) co_return std::unexpected(kHostFailure + copied.error());
    co_return Outcome{};
}

void ScreenshotEditor::save() {
    run([this] { return saveImage(); });
}

QCoro::Task<ScreenshotEditor::Outcome> ScreenshotEditor::saveImage() {
    QPointer<ScreenshotEditor> self(this);
    // No crop is passed: a rectangle that is marked but not applied does not cut the saved file,
    // just as it does not cut the copy.
    auto png = co_await encodePngOffThread(m_image, m_edit.strokes, std::nullopt);
    if (!self) co_return Outcome{};
    if (!png) co_return std::unexpected(png.error());
    const SavePng onSave = m_onSave;
    const Outcome saved = co_await onSave(std::move(*png));
    if (!saved) co_return std::unexpected(kHostFailure + saved.error());
    co_return Outcome{};
}

void ScreenshotEditor::chooseTool(ScreenshotTool tool) {
    // The edit stays frozen during an action. cropTo() clears it when it finishes, and marks added
    // in the meantime would be lost.
    if (m_busy) return;
    m_edit.chooseTool(tool);
    refresh();
}

void ScreenshotEditor::chooseColor(QColor color) {
    if (m_busy) return;
    m_edit.color = color;
    refresh();
}

void ScreenshotEditor::chooseWidth(double width) {
    if (m_busy) return;
    m_edit.strokeWidth = std::clamp(width, double(kMinStroke), double(kMaxStroke));
    m_width->setToolTip(QString::number(m_edit.strokeWidth));
    refresh();
}

void ScreenshotEditor::canvasDragStart(QPointF point) {
    if (m_busy || m_image.isNull()) return;
    if (const auto p = screenshotPoint(point, m_canvas->size(), m_image.size())) m_edit.dragStart(*p);
    refresh();
}

void ScreenshotEditor::canvasDragUpdate(QPointF point) {
    if (m_busy || m_image.isNull()) return;
    // Positions outside the image are dropped. A stroke that leaves the image and returns gets a
    // straight line from its last point inside to the next one.
    if (const auto p = screenshotPoint(point, m_canvas->size(), m_image.size())) m_edit.dragUpdate(*p);
    refresh();
}

void ScreenshotEditor::canvasDragEnd() {
    if (m_busy) return;
    m_edit.dragEnd();
    refresh();
}

void ScreenshotEditor::refresh() {
    // The general rule comes first and is then narrowed for apply and undo; in the reverse order
    // both would be enabled with nothing to apply or undo.
    for (QWidget *control : m_controls) control->setEnabled(!m_busy);
    m_cropTool->setChecked(m_edit.tool == ScreenshotTool::crop);
    m_penTool->setChecked(m_edit.tool == ScreenshotTool::pen);
    m_apply->setEnabled(!m_busy && effectiveCropRect(m_edit.cropRect, m_image.size()).has_value());
    m_undo->setEnabled(!m_busy && m_edit.canUndo());
    for (ColorSwatch *swatch : m_swatches) swatch->setSelected(swatch->color() == m_edit.color);
    m_progress->setVisible(m_busy);
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
    m_canvas->refresh();
}
