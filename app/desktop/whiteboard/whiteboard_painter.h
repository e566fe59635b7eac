// Paints whiteboard strokes: finished ones at their fading opacity, the one being drawn
// at full strength, erasers clearing only the whiteboard's own drawing.
#pragma once

#include "app/models/session/whiteboard.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRegion>
#include <QSize>

#include <cstdint>
#include <optional>
#include <vector>

class QPainter;

// Each finished stroke painted once, at full strength, into a picture of how much of each
// pixel it covers, within its own bounds on the screen; the fade and every repaint only
// put those pictures together. What a stroke may cost is one budget, its curve's length
// within the screen times its width: a stroke past it is drawn narrower to fit, and where
// even a thin line would not, only as far along as the budget goes, with a log line.
class WhiteboardPictures {
public:
    // The budget, in screens' worth of pixels. The window takes nothing else while a stroke
    // is painted, and thin lines cost the most per pixel of it: this keeps the densest 1 px
    // stroke on a 1920 x 1080 screen under a tenth of a second (bench/README.md).
    static constexpr double kBudgetScreens = 2;
    // The pictures hold at most this many screens' worth of pixels: past it the oldest
    // stroke's picture goes, and that stroke shows no more.
    static constexpr double kKeptScreens = 8;
    // No line is drawn narrower than this to fit the budget: past it, it is drawn shorter.
    static constexpr double kNarrowest = 1;

    explicit WhiteboardPictures(QRect bounds) : m_bounds(bounds) {}

    // Follows the strokes as they are now (oldest first): paints those that came, drops
    // those gone; gives where the pictures changed.
    QRegion follow(const std::vector<DrawingStroke> &strokes);
    // Puts the pictures together within `area` onto `layer`, whose top left lies at
    // `origin`: each stroke at its opacity at the time (at full strength without one),
    // each eraser clearing what came before it.
    void compose(QImage &layer, QPoint origin, QRect area, std::optional<qint64> at) const;
    // Where some picture paints.
    QRect extent() const;
    QRect bounds() const { return m_bounds; }
    // How many strokes it has painted so far.
    std::size_t painted() const { return m_painted; }

private:
    struct Picture {
        std::uint64_t serial = 0;
        bool eraser = false;
        QRgb color = 0;  // premultiplied
        qint64 createdAtMs = 0;
        QRect rect;
        QImage coverage;  // one byte a pixel over `rect`
    };
    Picture paintStroke(const DrawingStroke &stroke) const;

    QRect m_bounds;
    std::vector<Picture> m_pictures;
    std::size_t m_painted = 0;
    qint64 m_keptPixels = 0;
};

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
    // The finished strokes' kept pictures, following `strokes`; null: they are painted
    // for this paint alone.
    const WhiteboardPictures *pictures = nullptr;

    // Paints within `area` of a canvas of `size` (the whole of it when empty).
    void paint(QPainter &canvas, QSize size, QRect area = {}) const;
    // False only when nothing it paints from changed.
    bool shouldRepaint(const WhiteboardPainter &previous) const;
};

// The layer at full strength, kept, and the pixels it paints within the bounds, which is
// all a screen that does not composite may show of it: where the pictures change, the
// layer is put together again there alone and the cut follows it there, so the cut is
// what is painted, pixel for pixel.
class WhiteboardMask {
public:
    explicit WhiteboardMask(QRect bounds) : m_bounds(bounds) {}

    void follow(const WhiteboardPictures &pictures, const QRegion &changed);
    const QRegion &region() const { return m_region; }
    // Over the bounds, its top left at theirs.
    const QImage &layer() const { return m_layer; }

private:
    QRect m_bounds;
    QImage m_layer;
    QRegion m_region;
};
