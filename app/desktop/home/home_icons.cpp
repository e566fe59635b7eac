/*
 * Paints line icons with QPainter and shows them in a small fixed-size widget. homeIcon scales its
 * painter once, so the shape cases work in grid units whatever size is asked for. The pixmap
 * carries no device pixel ratio, so whoever shows it has to scale it down, as HomeIconView does by
 * painting into its own rect.
 */
#include "app/desktop/home/home_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr double kGrid = 24;  // every icon is drawn on a 24 by 24 grid
constexpr double kStroke = 2;

}  // namespace

QPixmap homeIcon(HomeIcon kind, int size, QColor color) {
    QPixmap pixmap(size * 2, size * 2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // For size 18 the pixmap is 36 pixels wide and the scale is 1.5, so the 2-unit pen becomes 3
    // pixels.
    p.scale(2.0 * size / kGrid, 2.0 * size / kGrid);
    p.setPen(QPen(color, kStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (kind) {
    case HomeIcon::eyeOpen:
    case HomeIcon::eyeCrossed: {
        QPainterPath eye;
        eye.moveTo(2, 12);
        eye.quadTo(12, 2, 22, 12);
        eye.quadTo(12, 22, 2, 12);
        p.drawPath(eye);
        p.drawEllipse(QPointF(12, 12), 3, 3);
        if (kind == HomeIcon::eyeCrossed) p.drawLine(QPointF(4, 20), QPointF(20, 4));
        break;
    }
    case HomeIcon::refresh:
        // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock. This one
        // runs from 60 to 360 degrees and leaves the upper right open for the arrowhead.
        p.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 300 * 16);
        p.drawPolyline(QPolygonF{{16, 2}, {17, 6}, {13, 7}});
        break;
    case HomeIcon::edit:
        p.drawLine(QPointF(5, 19), QPointF(17, 7));
        p.drawLine(QPointF(15, 5), QPointF(19, 9));
        p.drawLine(QPointF(4, 21), QPointF(20, 21));
        break;
    case HomeIcon::search:
        p.drawEllipse(QPointF(10, 10), 6, 6);
        p.drawLine(QPointF(15, 15), QPointF(21, 21));
        break;
    case HomeIcon::settings:
        p.drawEllipse(QPointF(12, 12), 3, 3);
        for (int spoke = 0; spoke < 8; ++spoke) {
            // Save and restore keep the turns from adding up: spoke 3 stands at 135 degrees from
            // the unrotated grid.
            p.save();
            p.translate(12, 12);
            p.rotate(spoke * 45.0);
            p.drawLine(QPointF(0, 6), QPointF(0, 9));
            p.restore();
        }
        p.drawEllipse(QPointF(12, 12), 6, 6);
        break;
    case HomeIcon::copy:
        p.drawRoundedRect(QRectF(8, 8, 12, 12), 2, 2);
        p.drawPolyline(QPolygonF{{4, 16}, {4, 4}, {16, 4}});
        break;
    case HomeIcon::more:
        p.drawPolyline(QPolygonF{{6, 9}, {12, 15}, {18, 9}});
        break;
    case HomeIcon::help:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawArc(QRectF(9, 6, 6, 6), 0, 180 * 16);
        // Starts at (15, 9), the right end of the half circle above.
        p.drawLine(QPointF(15, 9), QPointF(12, 13));
        p.drawPoint(QPointF(12, 17));
        break;
    case HomeIcon::lockReset:
        p.drawRoundedRect(QRectF(6, 11, 12, 9), 2, 2);
        p.drawArc(QRectF(8, 4, 8, 10), 0, 180 * 16);
        break;
    case HomeIcon::openWindow:
        p.drawPolyline(QPolygonF{{10, 4}, {4, 4}, {4, 20}, {20, 20}, {20, 14}});
        p.drawLine(QPointF(12, 12), QPointF(20, 4));
        p.drawPolyline(QPolygonF{{14, 4}, {20, 4}, {20, 10}});
        break;
    }
    return pixmap;
}

HomeIconView::HomeIconView(int size, QWidget *parent) : QWidget(parent) { setFixedSize(size, size); }

void HomeIconView::setPixmap(QPixmap pixmap) {
    m_pixmap = std::move(pixmap);
    update();
}

void HomeIconView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.drawPixmap(rect(), m_pixmap);
}
