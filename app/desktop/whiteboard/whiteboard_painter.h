// Paints whiteboard strokes: finished ones at their fading opacity, the one being drawn
// at full strength, erasers clearing only the whiteboard's own drawing.
#pragma once

#include "app/models/session/whiteboard.h"

#include <QColor>
#include <QPointF>
#include <QRegion>
#include <QSize>

#include <vector>

class QPainter;

struct WhiteboardPainter {
    const std::vector<DrawingStroke> *strokes = nullptr;
    qint64 paintingTime = 0;
    const std::vector<QPointF> *currentPoints = nullptr;
    QColor color;
    double width = 0;
    WhiteboardTool tool = WhiteboardTool::pen;
    // False: finished strokes keep their full strength until they go (a screen that does
    // not composite shows a fading stroke darker, not lighter).
    bool fade = true;

    void paint(QPainter &canvas, QSize size) const;
    // The pixels the finished strokes paint, with a pixel of the edge's smoothing.
    QRegion paintedRegion() const;
    // False only when nothing it paints from changed.
    bool shouldRepaint(const WhiteboardPainter &previous) const;
};
