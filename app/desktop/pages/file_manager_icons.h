// The pictures of the file-transfer window (":/assets/<name>.svg"), drawn in one colour
// and turned by a multiple of a quarter turn; shared by its panes, pages and tabs.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace FileManagerIcons {

// The files draw in black; the picture keeps their shape in `color`.
QPixmap picture(const QString &name, const QColor &color, int size, int quarterTurns = 0);
// The same for a picture given by its resource path.
QPixmap pictureAt(const QString &path, const QColor &color, int size, int quarterTurns = 0);
QIcon icon(const QString &name, const QColor &color, int size = 20, int quarterTurns = 0);
// The colour pictures take on this widget's theme: its text colour.
QColor iconColor(const QWidget *widget);

}  // namespace FileManagerIcons
