/*
 * Reads the split view's colours from a widget's own palette at each call, so a theme change shows
 * at the next paint that asks again. Icons are rendered from SVG resources and then recoloured.
 */
#include "app/desktop/split/split_look.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QWidget>

namespace SplitLook {

QColor primary(const QWidget *widget) { return widget->palette().color(QPalette::Highlight); }
QColor divider(const QWidget *widget) { return widget->palette().color(QPalette::Mid); }
QColor surface(const QWidget *widget) { return widget->palette().color(QPalette::Base); }
QColor foreground(const QWidget *widget) { return widget->palette().color(QPalette::WindowText); }

QColor blend(const QColor &under, const QColor &over, double opacity) {
    // Adding 0.5 before the cut to int rounds to the nearest: 0 to 255 at 0.5 gives 127.5 + 0.5 =
    // 128. An opacity outside 0 to 1 could leave the colour range.
    const auto mix = [opacity](int a, int b) { return static_cast<int>(a + (b - a) * opacity + 0.5); };
    return QColor(mix(under.red(), over.red()), mix(under.green(), over.green()), mix(under.blue(), over.blue()));
}

QIcon icon(const QString &name, const QColor &color, int size) {
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    QSvgRenderer(QStringLiteral(":/assets/split/%1.svg").arg(name)).render(&painter);
    // The files are white shapes: keep the shape, take the colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // With SourceIn the fill takes the alpha of the pixels already drawn, so transparent parts
    // stay transparent.
    painter.fillRect(picture.rect(), color);
    painter.end();
    return QIcon(picture);
}

}  // namespace SplitLook
