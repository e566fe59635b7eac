// The remote toolbar's look: the colours that carry a button's state, its sizes, and
// the icons, drawn from App's own SVG files tinted as asked. UI thread only.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace ToolbarTheme {

inline const QColor kActive{0xFF2C8CFF};
inline const QColor kActiveHover{0xFF0071FF};
inline const QColor kInactiveColor{0xFF424242};
inline const QColor kHoverInactiveColor{0xFF303030};
inline const QColor kRed{0xFFFF5252};
inline const QColor kRedHover{0xFFD32F2F};
inline constexpr int kButtonSize = 32;
inline constexpr int kIconSize = 32;
inline constexpr int kTileRadius = 8;
inline constexpr int kRowRadius = 4;
inline constexpr int kHandleHeight = 20;
inline constexpr int kHandleIconSize = 20;
inline constexpr int kHandleRadius = 5;
inline constexpr int kMarginH = 2;
inline constexpr int kMarginV = 6;
inline constexpr int kRowSpace = 4;
inline constexpr int kTooltipDelayMs = 400;

// ":/assets/toolbar/<name>.svg" drawn at `size` in `color`.
QIcon icon(const QString &name, const QColor &color, int size = kIconSize);
// The toolbar's border, divider and shadow colours for the current palette.
QColor borderColor();
QColor dividerColor();
QColor shadowColor();
QColor menuBarBackground();

}  // namespace ToolbarTheme
