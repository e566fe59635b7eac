#include "app/desktop/pages/file_manager_icons.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>
#include <QTransform>
#include <QWidget>

namespace {

// Drawn at twice the size, so that they stay sharp on a high-density screen.
constexpr int kDensity = 2;

}  // namespace

namespace FileManagerIcons {

QPixmap picture(const QString &name, const QColor &color, int size, int quarterTurns) {
    return pictureAt(QStringLiteral(":/assets/%1.svg").arg(name), color, size, quarterTurns);
}

QPixmap pictureAt(const QString &path, const QColor &color, int size, int quarterTurns) {
    // Drawn once per look: panes ask again on every change of their selection.
    static QHash<QString, QPixmap> drawn;
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(path, color.name(QColor::HexArgb)).arg(size).arg(quarterTurns);
    if (const auto found = drawn.constFind(key); found != drawn.constEnd()) return *found;
    const int side = size * kDensity;
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const int turns = ((quarterTurns % 4) + 4) % 4;
    if (turns != 0) {
        painter.translate(side / 2.0, side / 2.0);
        painter.rotate(90.0 * turns);
        painter.translate(-side / 2.0, -side / 2.0);
    }
    QSvgRenderer(path).render(&painter, QRectF(0, 0, side, side));
    painter.resetTransform();
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    painter.end();
    pixmap.setDevicePixelRatio(kDensity);
    drawn.insert(key, pixmap);
    return pixmap;
}

QIcon icon(const QString &name, const QColor &color, int size, int quarterTurns) {
    QIcon icon(picture(name, color, size, quarterTurns));
    // A disabled button shows its picture faded rather than Qt's grey stamp.
    QColor faded = color;
    faded.setAlphaF(color.alphaF() * 0.4);
    icon.addPixmap(picture(name, faded, size, quarterTurns), QIcon::Disabled);
    return icon;
}

QColor iconColor(const QWidget *widget) { return widget->palette().color(QPalette::WindowText); }

}  // namespace FileManagerIcons
