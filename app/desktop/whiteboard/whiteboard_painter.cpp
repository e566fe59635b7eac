#include "app/desktop/whiteboard/whiteboard_painter.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr double kHighlighterAlpha = 0.4;
constexpr double kHighlighterWidthFactor = 3;
constexpr double kEraserPreviewWidthFactor = 3;

// A dot for one point; else a curve through the midpoints, ending straight on the last.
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
    QPainterPath path(points.front());
    for (std::size_t i = 1; i + 1 < points.size(); ++i) path.quadTo(points[i], (points[i] + points[i + 1]) / 2);
    path.lineTo(points.back());
    canvas.setPen(pen);
    canvas.setBrush(Qt::NoBrush);
    canvas.drawPath(path);
}

QPen strokePen(QColor color, double width) { return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

void drawStroke(QPainter &canvas, const std::vector<QPointF> &points, QColor color, WhiteboardTool tool, double width,
                double opacity = 1) {
    if (points.empty()) return;
    const bool highlighter = tool == WhiteboardTool::highlighter;
    QColor paint = color;
    paint.setAlphaF(float((highlighter ? kHighlighterAlpha : color.alphaF()) * opacity));
    drawPath(canvas, points, strokePen(paint, highlighter ? width * kHighlighterWidthFactor : width), false);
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
                    drawStroke(p, s.points, s.color, s.tool, s.strokeWidth, s.opacityAt(paintingTime));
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

bool WhiteboardPainter::shouldRepaint(const WhiteboardPainter &previous) const {
    return !(strokes == previous.strokes && currentPoints == previous.currentPoints && paintingTime == previous.paintingTime &&
             color == previous.color && width == previous.width && tool == previous.tool);
}
