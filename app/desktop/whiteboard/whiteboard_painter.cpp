#include "app/desktop/whiteboard/whiteboard_painter.h"

#include <QImage>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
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

QColor paintedColor(QColor color, WhiteboardTool tool, double opacity = 1) {
    color.setAlphaF(float((tool == WhiteboardTool::highlighter ? kHighlighterAlpha : color.alphaF()) * opacity));
    return color;
}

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

// How far a line of a curve's flattening may stray from the curve, and how often a curve
// is halved at most: past that a piece is taken as flat, which only a curve bent far
// beyond any screen is.
constexpr double kFlattening = 0.25;
constexpr int kDeepest = 40;

// The curve as painted, as lines cut to `reach`, and their length there. A curve is halved
// until flat enough; the halves that lie wholly outside are dropped, so a control point
// far off costs a few halvings and bends nothing on the screen away from the curve.
struct Flattened {
    std::vector<QPolygonF> pieces;
    double length = 0;
    std::size_t lines = 0;
};

Flattened flatten(const std::vector<QPointF> &pts, const QRectF &reach) {
    Flattened out;
    const auto addLine = [&](QLineF line) {
        const auto inside = clipped(line, reach);
        if (!inside) return;
        if (out.pieces.empty() || out.pieces.back().constLast() != inside->p1()) out.pieces.push_back(QPolygonF{inside->p1()});
        out.pieces.back() << inside->p2();
        out.length += inside->length();
        ++out.lines;
    };
    const auto quad = [&](auto &self, QPointF from, QPointF control, QPointF to, int depth) -> void {
        // A curve lies within the triangle of its ends and its control point.
        const double left = std::min({from.x(), to.x(), control.x()}), right = std::max({from.x(), to.x(), control.x()});
        const double top = std::min({from.y(), to.y(), control.y()}), bottom = std::max({from.y(), to.y(), control.y()});
        if (right < reach.left() || left > reach.right() || bottom < reach.top() || top > reach.bottom()) return;
        const QPointF bend = from - 2 * control + to;
        // The curve strays from its chord by a quarter of the bend at most.
        if (depth >= kDeepest || QPointF::dotProduct(bend, bend) <= 16 * kFlattening * kFlattening) {
            addLine(QLineF(from, to));
            return;
        }
        const QPointF a = (from + control) / 2, b = (control + to) / 2, middle = (a + b) / 2;
        self(self, from, a, middle, depth + 1);
        self(self, middle, b, to, depth + 1);
    };
    QPointF from = pts.front();
    for (std::size_t i = 1; i + 1 < pts.size(); ++i) {
        const QPointF to = (pts[i] + pts[i + 1]) / 2;
        quad(quad, from, pts[i], to, 0);
        from = to;
    }
    addLine(QLineF(from, pts.back()));
    return out;
}

// What painting the lines `width` wide costs: each line goes over the rows it crosses, as
// far as it reaches on each, a pixel of smoothing and one of rounding on either side.
constexpr double kBeyond = 4;
double paintingCost(double length, std::size_t lines, double width) {
    const double across = width + kBeyond;
    return across * length + across * across * double(lines);
}

// Keeps the lines as far along as `budget` pays for them `width` wide, the last one cut there.
void cutAt(Flattened &flat, double width, double budget) {
    double length = 0;
    std::size_t lines = 0;
    for (std::size_t p = 0; p < flat.pieces.size(); ++p) {
        QPolygonF &piece = flat.pieces[p];
        for (qsizetype i = 1; i < piece.size(); ++i) {
            const QLineF line(piece[i - 1], piece[i]);
            const double before = paintingCost(length, lines, width);
            const double with = paintingCost(length + line.length(), lines + 1, width);
            if (with <= budget) {
                length += line.length();
                ++lines;
                continue;
            }
            const double part = with > before ? std::clamp((budget - before) / (with - before), 0.0, 1.0) : 0.0;
            piece[i] = line.pointAt(part);
            piece.resize(i + 1);
            flat.pieces.resize(p + 1);
            flat.length = length + line.length() * part;
            flat.lines = lines + 1;
            return;
        }
    }
}

// x / 255, rounded, for x up to 255 * 255.
inline std::uint32_t div255(std::uint32_t x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}

}  // namespace

namespace {

// Adds to the picture over `rect` the pixels within `half` of the line, each by how much
// of it the line covers: a pixel whose centre lies at the line's edge half, one a pixel in
// fully. The most of the lines' coverages is kept, so that a round-capped, round-joined
// line over itself, which is the union of its lines, paints as one. The rows the line
// crosses, each from where the line nears it to where it leaves: what a line costs is its
// length times its width, however often others cross it.
void cover(QImage &picture, QRect rect, QLineF line, double half) {
    const double reach = half + 0.5;
    const QPointF a = line.p1(), b = line.p2();
    const QPointF d = b - a;
    const double length2 = QPointF::dotProduct(d, d);
    // A line shorter than any pixel is taken as its start point.
    const double inverse = length2 > 1e-12 ? 1 / length2 : 0;
    const int firstRow = std::max(rect.top(), int(std::floor(std::min(a.y(), b.y()) - reach)));
    const int lastRow = std::min(rect.bottom(), int(std::ceil(std::max(a.y(), b.y()) + reach)));
    const double perRow = d.y() != 0 ? 1 / d.y() : 0;
    uchar *const bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();
    for (int y = firstRow; y <= lastRow; ++y) {
        const double cy = y + 0.5;
        // Where along the line its y lies within reach of the row's centre.
        double t0 = 0, t1 = 1;
        if (d.y() != 0) {
            t0 = std::clamp((cy - reach - a.y()) * perRow, 0.0, 1.0);
            t1 = std::clamp((cy + reach - a.y()) * perRow, 0.0, 1.0);
            if (t0 > t1) std::swap(t0, t1);
        }
        const double x0 = a.x() + d.x() * t0, x1 = a.x() + d.x() * t1;
        const int first = std::max(rect.left(), int(std::floor(std::min(x0, x1) - reach)));
        const int last = std::min(rect.right(), int(std::ceil(std::max(x0, x1) + reach)));
        uchar *row = bits + qsizetype(y - rect.top()) * stride - rect.left();
        // In floats and without a branch, so that a row takes several pixels at once; the
        // distances are from the line's start, well within a float's reach.
        const float ey = float(cy - a.y()), dx = float(d.x()), dy = float(d.y()), inv = float(inverse), r = float(reach);
        const float start = float(first + 0.5 - a.x());
        for (int i = 0; i <= last - first; ++i) {
            const float ex = start + float(i);
            const float t = std::clamp((ex * dx + ey * dy) * inv, 0.0f, 1.0f);
            const float ox = ex - t * dx, oy = ey - t * dy;
            const float coverage = std::clamp((r - std::sqrt(ox * ox + oy * oy)) * 255.0f + 0.5f, 0.0f, 255.0f);
            row[first + i] = std::max(row[first + i], uchar(coverage));
        }
    }
}

}  // namespace

WhiteboardPictures::Picture WhiteboardPictures::paintStroke(const DrawingStroke &s) const {
    Picture picture{s.serial, s.isEraser, 0, s.createdAtMs, {}, {}};
    picture.color = s.isEraser ? 0 : qPremultiply(paintedColor(s.color, s.tool).rgba());
    double width = s.isEraser ? s.strokeWidth : paintedWidth(s.tool, s.strokeWidth);
    if (s.points.empty() || m_bounds.isEmpty() || !(width > 0) || !std::isfinite(width)) return picture;
    // What lies farther out than half the line (and its smoothing) paints nothing within the
    // bounds: the curve is cut there, so that a point far off costs nothing.
    const double margin = width / 2 + 2;
    const QRectF reach = QRectF(m_bounds).adjusted(-margin, -margin, margin, margin);
    Flattened flat;
    if (s.points.size() == 1) {
        if (!reach.contains(s.points.front())) return picture;
        flat.pieces.push_back(QPolygonF{s.points.front(), s.points.front()});
    } else {
        flat = flatten(s.points, reach);
        if (flat.pieces.empty()) return picture;
        const double budget = kBudgetScreens * double(m_bounds.width()) * double(m_bounds.height());
        if (paintingCost(flat.length, flat.lines, width) > budget) {
            // The widest that fits: where the cost's quadratic in the width meets the budget.
            const double lines = double(flat.lines);
            const double across = (-flat.length + std::sqrt(flat.length * flat.length + 4 * lines * budget)) / (2 * lines);
            const double fits = std::max(kNarrowest, across - kBeyond);
            const double fullLength = flat.length;
            if (paintingCost(flat.length, flat.lines, fits) > budget) {
                cutAt(flat, fits, budget);
                qCWarning(lcWhiteboard).noquote()
                    << QStringLiteral("Whiteboard: A stroke %1 px long on the screen is drawn %2 wide, not %3, and only its first %4 px")
                           .arg(fullLength, 0, 'f', 0)
                           .arg(fits, 0, 'f', 1)
                           .arg(width)
                           .arg(flat.length, 0, 'f', 0);
            } else {
                qCWarning(lcWhiteboard).noquote() << QStringLiteral("Whiteboard: A stroke %1 px long on the screen is drawn %2 wide, not %3")
                                                         .arg(fullLength, 0, 'f', 0)
                                                         .arg(fits, 0, 'f', 1)
                                                         .arg(width);
            }
            width = fits;
        }
    }
    QRectF extent;
    for (const QPolygonF &piece : flat.pieces) extent |= piece.boundingRect();
    const double half = width / 2;
    picture.rect = extent.adjusted(-half - 2, -half - 2, half + 2, half + 2).toAlignedRect() & m_bounds;
    if (picture.rect.isEmpty()) return picture;
    picture.coverage = QImage(picture.rect.size(), QImage::Format_Alpha8);
    picture.coverage.fill(0);
    for (const QPolygonF &piece : flat.pieces)
        for (qsizetype i = 1; i < piece.size(); ++i) cover(picture.coverage, picture.rect, QLineF(piece[i - 1], piece[i]), half);
    return picture;
}

QRegion WhiteboardPictures::follow(const std::vector<DrawingStroke> &strokes) {
    QRegion changed;
    std::vector<Picture> next;
    next.reserve(strokes.size());
    std::size_t k = 0;
    for (const DrawingStroke &s : strokes) {
        std::size_t at = k;
        // Strokes keep their order: a kept one lies at or after the last one matched.
        while (s.serial != 0 && at < m_pictures.size() && m_pictures[at].serial != s.serial) ++at;
        if (s.serial != 0 && at < m_pictures.size()) {
            for (; k < at; ++k) {
                changed += m_pictures[k].rect;
                m_keptPixels -= qint64(m_pictures[k].rect.width()) * m_pictures[k].rect.height();
            }
            next.push_back(std::move(m_pictures[at]));
            k = at + 1;
        } else {
            next.push_back(paintStroke(s));
            ++m_painted;
            changed += next.back().rect;
            m_keptPixels += qint64(next.back().rect.width()) * next.back().rect.height();
        }
    }
    for (; k < m_pictures.size(); ++k) {
        changed += m_pictures[k].rect;
        m_keptPixels -= qint64(m_pictures[k].rect.width()) * m_pictures[k].rect.height();
    }
    m_pictures = std::move(next);
    const double most = kKeptScreens * double(m_bounds.width()) * double(m_bounds.height());
    std::size_t dropped = 0;
    for (Picture &picture : m_pictures) {
        if (double(m_keptPixels) <= most) break;
        if (picture.rect.isEmpty()) continue;
        changed += picture.rect;
        m_keptPixels -= qint64(picture.rect.width()) * picture.rect.height();
        picture.rect = QRect();
        picture.coverage = QImage();
        ++dropped;
    }
    if (dropped)
        qCWarning(lcWhiteboard).noquote()
            << QStringLiteral("Whiteboard: The strokes shown cover the screen %1 times over, the %2 oldest no longer show")
                   .arg(kKeptScreens)
                   .arg(dropped);
    return changed;
}

QRect WhiteboardPictures::extent() const {
    QRect all;
    for (const Picture &picture : m_pictures) all |= picture.rect;
    return all;
}

void WhiteboardPictures::compose(QImage &layer, QPoint origin, QRect area, std::optional<qint64> at) const {
    area &= QRect(origin, layer.size());
    for (const Picture &picture : m_pictures) {
        const QRect part = area & picture.rect;
        if (part.isEmpty()) continue;
        double opacity = 1;
        if (at && !picture.eraser) {
            DrawingStroke timed;
            timed.createdAtMs = picture.createdAtMs;
            opacity = timed.opacityAt(*at);
        }
        const std::uint32_t strength = std::uint32_t(std::lround(opacity * 256));
        if (strength == 0) continue;
        const std::uint32_t ca = qAlpha(picture.color), cr = qRed(picture.color), cg = qGreen(picture.color), cb = qBlue(picture.color);
        for (int y = part.top(); y <= part.bottom(); ++y) {
            const uchar *cover = picture.coverage.constScanLine(y - picture.rect.top()) + (part.left() - picture.rect.left());
            auto *dst = reinterpret_cast<QRgb *>(layer.scanLine(y - origin.y())) + (part.left() - origin.x());
            for (int x = 0; x < part.width(); ++x) {
                const std::uint32_t c = cover[x];
                if (c == 0) continue;
                const QRgb d = dst[x];
                if (picture.eraser) {
                    const std::uint32_t keep = 255 - c;
                    dst[x] = qRgba(int(div255(qRed(d) * keep)), int(div255(qGreen(d) * keep)), int(div255(qBlue(d) * keep)),
                                   int(div255(qAlpha(d) * keep)));
                    continue;
                }
                const std::uint32_t k = (c * strength) >> 8;
                const std::uint32_t sa = div255(ca * k);
                const std::uint32_t keep = 255 - sa;
                dst[x] = qRgba(int(div255(cr * k) + div255(qRed(d) * keep)), int(div255(cg * k) + div255(qGreen(d) * keep)),
                               int(div255(cb * k) + div255(qBlue(d) * keep)), int(sa + div255(qAlpha(d) * keep)));
            }
        }
    }
}

void WhiteboardPainter::paint(QPainter &canvas, QSize size, QRect area) const {
    const QRect whole(QPoint(), size);
    area = area.isEmpty() ? whole : area & whole;
    if (area.isEmpty()) return;
    // The whiteboard's own layer, so an eraser clears strokes and never the remote image.
    QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    std::optional<WhiteboardPictures> own;
    const WhiteboardPictures *finished = pictures;
    if (!finished && strokes && !strokes->empty()) {
        own.emplace(whole);
        own->follow(*strokes);
        finished = &*own;
    }
    if (finished) finished->compose(layer, area.topLeft(), area, fade ? std::optional(paintingTime) : std::nullopt);
    if (currentPoints && !currentPoints->empty()) {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(-area.topLeft());
        if (tool == WhiteboardTool::eraser)
            drawPath(p, *currentPoints, strokePen(Qt::black, width * kEraserPreviewWidthFactor), true);
        else
            drawPath(p, *currentPoints, strokePen(paintedColor(color, tool), paintedWidth(tool, width)), false);
    }
    canvas.drawImage(area.topLeft(), layer);
}

bool WhiteboardPainter::shouldRepaint(const WhiteboardPainter &previous) const {
    return !(strokes == previous.strokes && currentPoints == previous.currentPoints && paintingTime == previous.paintingTime &&
             color == previous.color && width == previous.width && tool == previous.tool && pictures == previous.pictures);
}

void WhiteboardMask::follow(const WhiteboardPictures &pictures, const QRegion &changed) {
    if (changed.isEmpty() || m_bounds.isEmpty()) return;
    if (m_layer.isNull()) {
        m_layer = QImage(m_bounds.size(), QImage::Format_ARGB32_Premultiplied);
        m_layer.fill(Qt::transparent);
    }
    // Many small changes (strokes going together) are taken as the one rectangle over them.
    constexpr int kMostParts = 16;
    std::vector<QRect> parts(changed.begin(), changed.end());
    if (parts.size() > kMostParts) parts = {changed.boundingRect()};
    for (QRect part : parts) {
        part &= m_bounds;
        if (part.isEmpty()) continue;
        for (int y = part.top(); y <= part.bottom(); ++y)
            std::fill_n(reinterpret_cast<QRgb *>(m_layer.scanLine(y - m_bounds.top())) + (part.left() - m_bounds.left()),
                        part.width(), QRgb(0));
        pictures.compose(m_layer, m_bounds.topLeft(), part, std::nullopt);
        // The painted pixels of the part, rows of the same runs making one band of
        // rectangles, as a region keeps them.
        std::vector<QRect> rects;
        std::vector<std::pair<int, int>> previous, current;
        std::size_t bandStart = 0;
        for (int y = part.top(); y <= part.bottom(); ++y) {
            const auto *row = reinterpret_cast<const QRgb *>(m_layer.constScanLine(y - m_bounds.top())) - m_bounds.left();
            current.clear();
            for (int x = part.left(); x <= part.right(); ++x) {
                if (qAlpha(row[x]) == 0) continue;
                const int from = x;
                while (x < part.right() && qAlpha(row[x + 1]) != 0) ++x;
                current.emplace_back(from, x);
            }
            if (!current.empty() && current == previous) {
                for (std::size_t i = bandStart; i < rects.size(); ++i) rects[i].setBottom(rects[i].bottom() + 1);
            } else {
                bandStart = rects.size();
                for (const auto &[from, to] : current) rects.emplace_back(QPoint(from, y), QPoint(to, y));
            }
            std::swap(previous, current);
        }
        QRegion painted;
        painted.setRects(rects.data(), int(rects.size()));
        m_region = m_region.subtracted(part).united(painted);
    }
}
