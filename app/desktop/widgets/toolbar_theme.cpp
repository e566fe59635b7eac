/*
 * Draws tinted toolbar icons and looks up colours from the application's palette on each call, so
 * a changed palette shows at the next call; icons already made keep their colour.
 */
#include "app/desktop/widgets/toolbar_theme.h"

#include "app/common/theme.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>

namespace {

// Lightness runs from 0 to 255, so the darker half counts as dark.
bool darkPalette() { return QApplication::palette().color(QPalette::Window).lightness() < 128; }
ColorThemeExtension colours() { return darkPalette() ? ColorThemeExtension::dark() : ColorThemeExtension::light(); }

}  // namespace

namespace ToolbarTheme {

QIcon icon(const QString &name, const QColor &color, int size) {
    QSvgRenderer renderer(QStringLiteral(":/assets/toolbar/%1.svg").arg(name));
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    // The files draw in white; the tint keeps their shape and changes their colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn scales the colour by the alpha already drawn, so transparent pixels stay
    // transparent, and a file that fails to load gives an empty icon.
    painter.fillRect(pixmap.rect(), color);
    painter.end();
    return QIcon(pixmap);
}

QColor borderColor() { return colours().toolbarBorder; }
QColor dividerColor() { return colours().toolbarDivider; }
QColor shadowColor() { return colours().toolbarShadow; }
QColor menuBarBackground() { return QApplication::palette().color(QPalette::Window); }

}  // namespace ToolbarTheme
