// The split view's colours, read from the palette in force where a widget sits, and its
// icons, drawn from App's own SVG files under ":/assets/split/" in the colour asked.
// UI thread only.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QWidget;

namespace SplitLook {

// The theme's primary colour: the active pane, a hovered handle, a split mode's icon.
QColor primary(const QWidget *widget);
// Lines between things at rest: an idle handle's grip.
QColor divider(const QWidget *widget);
// What panels are filled with.
QColor surface(const QWidget *widget);
// The plain colour of icons and texts.
QColor foreground(const QWidget *widget);
// `over` at `opacity` laid on `under`, as one opaque colour.
QColor blend(const QColor &under, const QColor &over, double opacity);

// ":/assets/split/<name>.svg" drawn at `size` in `color`.
QIcon icon(const QString &name, const QColor &color, int size);

}  // namespace SplitLook
