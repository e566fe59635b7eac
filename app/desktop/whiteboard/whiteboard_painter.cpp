#include "app/desktop/whiteboard/whiteboard_painter.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr double kHighlighterAlpha = 0.4;
constexpr double kHighlighterWidthFactor = 3;
constexpr double kEraserPreviewWidthFactor = 3;

// A curve through the midpoints, ending straight on the last point.
QPainterPath curveThrough(const std::vector<QPointF> &points) {
    QPainterPath path(points.front());
    for (std::size_t i = 1; i + 1 < points.size(); ++i) path.quadTo(points[i], (points[i] + points[i + 1]) / 2);
    path.lineTo(points.back());
    return path;
}

// A dot for one point; else the curve through them.
void drawPath(QPainter &canvas, const std::vector<QPointF> &points, const QPen &pen, bool clearing) {
    if (points.empty()) return;
    canvas.setCompositionMode(clearing ? QPainter::CompositionMode_Clear : QPainter::CompositionMode_SourceOver);
    if (points.size() == 1) {
        const double r = pen.widthF() / 2;
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(clearing ? QColor(Qt::black) : pen.color());
        canvas.drawEllipse(points.front(), r, r);
        return;
    }
    const QPainterPath path = curveThrough(points);
    canvas.setPen(pen);
    canvas.setBrush(Qt::NoBrush);
    canvas.drawPath(path);
}

QPen strokePen(QColor color, double width) { return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

double paintedWidth(WhiteboardTool tool, double width) {
    return tool == WhiteboardTool::highlighter ? width * kHighlighterWidthFactor : width;
}

void drawStroke(QPainter &canvas, const std::vector<QPointF> &points, QColor color, WhiteboardTool tool, double width,
                double opacity = 1) {
    if (points.empty()) return;
    const bool highlighter = tool == WhiteboardTool::highlighter;
    QColor paint = color;
    paint.setAlphaF(float((highlighter ? kHighlighterAlpha : color.alphaF()) * opacity));
    drawPath(canvas, points, strokePen(paint, paintedWidth(tool, width)), false);
}

}  // namespace

void WhiteboardPainter::paint(QPainter &canvas, QSize size) const {
    if (size.isEmpty()) return;
    // The whiteboard's own layer, so an eraser clears strokes and never the remote image.
    QImage layer(size, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        if (strokes)
            for (const DrawingStroke &s : *strokes) {
                if (s.isEraser)
                    drawPath(p, s.points, strokePen(Qt::black, s.strokeWidth), true);
                else
                    drawStroke(p, s.points, s.color, s.tool, s.strokeWidth, fade ? s.opacityAt(paintingTime) : 1.0);
            }
        if (currentPoints && !currentPoints->empty()) {
            if (tool == WhiteboardTool::eraser)
                drawPath(p, *currentPoints, strokePen(Qt::black, width * kEraserPreviewWidthFactor), true);
            else
                drawStroke(p, *currentPoints, color, tool, width);
        }
    }
    canvas.drawImage(QPoint(0, 0), layer);
}

QRegion WhiteboardPainter::paintedRegion() const {
    constexpr double kSmoothing = 2;
    QRegion covered;
    if (!strokes) return covered;
    for (const DrawingStroke &s : *strokes) {
        if (s.isEraser || s.points.empty()) continue;
        const double outline = paintedWidth(s.tool, s.strokeWidth) + kSmoothing;
        QPainterPath shape;
        if (s.points.size() == 1) {
            shape.addEllipse(s.points.front(), outline / 2, outline / 2);
        } else {
            QPainterPathStroker stroker(strokePen(Qt::black, outline));
            shape = stroker.createStroke(curveThrough(s.points));
        }
        covered += QRegion(shape.toFillPolygon().toPolygon(), Qt::WindingFill);
    }
    return covered;
}

bool WhiteboardPainter::shouldRepaint(const WhiteboardPainter &previous) const {
    return !(strokes == previous.strokes && currentPoints == previous.currentPoints && paintingTime == previous.paintingTime &&
             color == previous.color && width == previous.width && tool == previous.tool);
}
