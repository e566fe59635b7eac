#include "app/desktop/whiteboard/whiteboard_painter.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QHashFunctions>
#include <QLineF>

#include <cmath>
#include <algorithm>
#include <limits>
#include <optional>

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

bool WhiteboardPainter::shouldRepaint(const WhiteboardPainter &previous) const {
    return !(strokes == previous.strokes && currentPoints == previous.currentPoints && paintingTime == previous.paintingTime &&
             color == previous.color && width == previous.width && tool == previous.tool);
}

namespace {

constexpr double kSmoothing = 2;

// What tells one stroke from another: all it is drawn from but the time.
std::size_t strokeKey(const DrawingStroke &s) {
    std::size_t key = qHashMulti(0, s.strokeWidth, int(s.tool), s.isEraser, s.createdAtMs, s.points.size());
    for (const QPointF &p : s.points) key = qHashMulti(key, p.x(), p.y());
    return key;
}

// How far the discs the mask is worked out from may stray from the curve as painted: a
// line of a curve's flattening by the one part, the gap between two discs by the other.
constexpr double kTolerance = 0.5;
constexpr double kFlattening = 0.25;
constexpr double kGap = 0.2;
// A curve of one stroke is cut into at most this many lines.
constexpr int kMostLines = 64;

// The part of the segment inside the rectangle (Liang-Barsky); none when it misses it.
std::optional<QLineF> clipped(QLineF line, const QRectF &r) {
    double t0 = 0, t1 = 1;
    const double dx = line.dx(), dy = line.dy();
    const double p[] = {-dx, dx, -dy, dy};
    const double q[] = {line.x1() - r.left(), r.right() - line.x1(), line.y1() - r.top(), r.bottom() - line.y1()};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return std::nullopt;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0) t0 = std::max(t0, t);
        else t1 = std::min(t1, t);
        if (t0 > t1) return std::nullopt;
    }
    return QLineF(line.pointAt(t0), line.pointAt(t1));
}

// The curve as painted, as lines within `reach`: the pieces inside it.
std::vector<QPolygonF> piecesWithin(const std::vector<QPointF> &pts, const QRectF &reach) {
    std::vector<QPolygonF> pieces;
    const auto addLine = [&](QLineF line) {
        const auto inside = clipped(line, reach);
        if (!inside) return;
        if (pieces.empty() || pieces.back().constLast() != inside->p1()) pieces.push_back(QPolygonF{inside->p1()});
        pieces.back() << inside->p2();
    };
    QPointF from = pts.front();
    for (std::size_t i = 1; i + 1 < pts.size(); ++i) {
        const QPointF control = pts[i];
        const QPointF to = (pts[i] + pts[i + 1]) / 2;
        // A curve lies within the triangle of its ends and its control point (a line of
        // the curve may be flat: no empty rectangle stands for it).
        const double left = std::min({from.x(), to.x(), control.x()}), right = std::max({from.x(), to.x(), control.x()});
        const double top = std::min({from.y(), to.y(), control.y()}), bottom = std::max({from.y(), to.y(), control.y()});
        if (right >= reach.left() && left <= reach.right() && bottom >= reach.top() && top <= reach.bottom()) {
            const QPointF bend = from - 2 * control + to;
            const double deviation = std::hypot(bend.x(), bend.y()) / 4;
            const int lines = std::clamp(int(std::ceil(std::sqrt(deviation / kFlattening))), 1, kMostLines);
            QPointF last = from;
            for (int k = 1; k <= lines; ++k) {
                const double t = double(k) / lines;
                const QPointF at = (1 - t) * (1 - t) * from + 2 * (1 - t) * t * control + t * t * to;
                addLine(QLineF(last, at));
                last = at;
            }
        }
        from = to;
    }
    addLine(QLineF(from, pts.back()));
    return pieces;
}

// The pixels whose centres lie within `half` of the lines, within the bounds, worked out
// row by row: a round-capped, round-joined line is the union of the discs along it, each
// adding an interval to every row it crosses. Discs this far apart leave out no more than
// the gap the tolerance allows between them, so a wide line takes few.
QRegion pixelsNear(const std::vector<QPolygonF> &pieces, double half, QRect bounds) {
    if (half <= 0) return {};
    const int rows = bounds.height();
    std::vector<std::vector<std::pair<double, double>>> spans(static_cast<std::size_t>(rows));
    // Each row keeps its intervals apart and in order, merging a new one into those it
    // meets: the discs of a wide line overlap, and a row then holds one or two.
    const auto add = [](std::vector<std::pair<double, double>> &row, double from, double to) {
        auto first = std::lower_bound(row.begin(), row.end(), from, [](const auto &span, double x) { return span.second < x; });
        auto last = first;
        while (last != row.end() && last->first <= to) {
            from = std::min(from, last->first);
            to = std::max(to, last->second);
            ++last;
        }
        if (first == last) {
            row.insert(first, {from, to});
            return;
        }
        *first = {from, to};
        row.erase(first + 1, last);
    };
    const auto disc = [&](QPointF c) {
        const int first = std::max(bounds.top(), int(std::ceil(c.y() - half - 0.5)));
        const int last = std::min(bounds.bottom(), int(std::floor(c.y() + half - 0.5)));
        for (int y = first; y <= last; ++y) {
            const double dy = y + 0.5 - c.y();
            const double dx = std::sqrt(std::max(0.0, half * half - dy * dy));
            add(spans[std::size_t(y - bounds.top())], c.x() - dx, c.x() + dx);
        }
    };
    // Two discs of radius r a step s apart leave out s * s / (8 r) at most between them.
    const double step = std::max(0.25, std::sqrt(8 * half * kGap));
    for (const QPolygonF &piece : pieces) {
        disc(piece.first());
        double carried = 0;  // along the piece since the last disc
        for (qsizetype i = 1; i < piece.size(); ++i) {
            const QLineF line(piece[i - 1], piece[i]);
            const double length = line.length();
            double at = step - carried;
            for (; at < length; at += step) disc(line.pointAt(at / length));
            carried = length - (at - step);
        }
        disc(piece.last());
    }
    // Rows of the same pixels make one band of rectangles, as a region keeps them.
    std::vector<QRect> rects;
    std::vector<std::pair<int, int>> previous, current;
    std::size_t bandStart = 0;
    for (int r = 0; r < rows; ++r) {
        auto &row = spans[std::size_t(r)];
        current.clear();
        for (const auto &[x0, x1] : row) {
            const int from = std::max(bounds.left(), int(std::ceil(x0 - 0.5)));
            const int to = std::min(bounds.right(), int(std::floor(x1 - 0.5)));
            if (from > to) continue;
            if (!current.empty() && from <= current.back().second + 1) current.back().second = std::max(current.back().second, to);
            else current.emplace_back(from, to);
        }
        if (!current.empty() && current == previous) {
            for (std::size_t i = bandStart; i < rects.size(); ++i) rects[i].setBottom(rects[i].bottom() + 1);
        } else {
            bandStart = rects.size();
            for (const auto &[from, to] : current) rects.emplace_back(QPoint(from, bounds.top() + r), QPoint(to, bounds.top() + r));
        }
        std::swap(previous, current);
    }
    QRegion region;
    region.setRects(rects.data(), int(rects.size()));
    return region;
}

}  // namespace

QRegion WhiteboardMask::strokeArea(const DrawingStroke &s, QRect bounds) {
    // An eraser clears the pixels its line covers; a stroke's smoothing reaches a pixel out.
    const double outline = s.isEraser ? s.strokeWidth : paintedWidth(s.tool, s.strokeWidth) + kSmoothing;
    if (s.points.empty() || bounds.isEmpty() || !(outline > 0) || !std::isfinite(outline)) return {};
    // The discs stray by the tolerance at most: a stroke reaches that much farther, an eraser
    // clears that much less for sure.
    const double half = outline / 2 + (s.isEraser ? -kTolerance : kTolerance);
    // What lies farther out than half the line paints nothing within the bounds: the curve
    // is cut there, so that a point far off costs nothing.
    const QRectF reach = QRectF(bounds).adjusted(-half - 1, -half - 1, half + 1, half + 1);
    if (s.points.size() == 1) {
        if (!reach.contains(s.points.front())) return {};
        return pixelsNear({QPolygonF{s.points.front()}}, half, bounds);
    }
    return pixelsNear(piecesWithin(s.points, reach), half, bounds);
}

void WhiteboardMask::apply(const Kept &kept) {
    if (kept.eraser) m_region -= kept.area;
    else m_region += kept.area;
}

std::size_t WhiteboardMask::follow(const std::vector<DrawingStroke> &strokes) {
    std::vector<Kept> next;
    next.reserve(strokes.size());
    std::size_t worked = 0;
    std::size_t k = 0;
    bool went = false;        // a kept stroke is gone
    bool newBefore = false;   // a new stroke came before a kept one
    std::size_t firstNew = strokes.size();
    for (std::size_t i = 0; i < strokes.size(); ++i) {
        const std::size_t key = strokeKey(strokes[i]);
        std::size_t at = k;
        while (at < m_kept.size() && m_kept[at].key != key) ++at;
        if (at < m_kept.size()) {
            went = went || at != k;
            if (firstNew < i) newBefore = true;
            next.push_back(std::move(m_kept[at]));
            k = at + 1;
        } else {
            firstNew = std::min(firstNew, i);
            next.push_back({key, strokes[i].isEraser, strokeArea(strokes[i], m_bounds)});
            ++worked;
        }
    }
    went = went || k < m_kept.size();
    m_kept = std::move(next);
    if (went || newBefore) {
        m_region = QRegion();
        for (const Kept &kept : m_kept) apply(kept);
    } else {
        for (std::size_t i = firstNew; i < m_kept.size(); ++i) apply(m_kept[i]);
    }
    return worked;
}
