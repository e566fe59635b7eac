// Constants shared by App's window frames and texts.
#pragma once

#include <QMargins>
#include <QString>

// The frame line around a window's content, in logical pixels.
inline constexpr double kWindowBorderWidth = 1.0;
// The window manager resizes from the frame itself, so the drag area adds nothing.
inline constexpr QMargins kDragToResizeAreaPadding{0, 0, 0, 0};

// The text with every blank made a no-break space, so a label never wraps inside it.
QString nonBreaking(const QString &text);
