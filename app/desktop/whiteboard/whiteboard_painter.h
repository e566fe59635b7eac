// Paints whiteboard strokes: finished ones at their fading opacity, the one being drawn
// at full strength, erasers clearing only the whiteboard's own drawing.
#pragma once

#include "app/models/session/whiteboard.h"

#include <QColor>
#include <QPointF>
#include <QRect>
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
    // False only when nothing it paints from changed.
    bool shouldRepaint(const WhiteboardPainter &previous) const;
};

// The pixels that finished strokes leave painted within the bounds, which is all a screen
// that does not composite may show of the layer: a stroke adds its area with a pixel of
// the edge's smoothing, an eraser takes out the pixels it clears from what came before it.
// A stroke's area is worked out once, clipped to the bounds; a new stroke changes the whole
// by its own area only, and when strokes go the whole is put together again from the areas
// kept.
class WhiteboardMask {
public:
    explicit WhiteboardMask(QRect bounds) : m_bounds(bounds) {}

    // Follows the strokes as they are now (oldest first); gives how many strokes' areas it
    // had to work out.
    std::size_t follow(const std::vector<DrawingStroke> &strokes);
    const QRegion &region() const { return m_region; }
    // One stroke's area within the bounds.
    static QRegion strokeArea(const DrawingStroke &stroke, QRect bounds);

private:
    struct Kept {
        std::size_t key;
        bool eraser;
        QRegion area;
    };
    void apply(const Kept &kept);

    QRect m_bounds;
    std::vector<Kept> m_kept;
    QRegion m_region;
};
