// Small text, time, geometry and colour helpers shared by every window's views.
#pragma once

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

// "1023.00 B", "1.00 KB", "1.50 MB", "2.00 GB": the unit is chosen before rounding.
QString readableFileSize(double bytes);
// "hh:mm:ss" with whole hours that may pass 24; seconds are truncated.
QString formatDurationToTime(std::chrono::microseconds duration);
QString toCapitalized(const QString &text);
// A tooltip that shows a peer's or a server's text as it stands, never as rich text; empty
// for an empty text.
QString plainTextToolTip(const QString &text);
// Edges count as inside.
bool isPointInRect(QPointF point, const QRectF &rect);
// An http or https address with a host: the only kind App hands to the browser.
bool isWebAddress(const QUrl &url);

// A stable avatar colour for a text.
QRgb str2color(const QString &text, int alpha = 255);
// The colour of an address-book tag, avoiding the colours other tags already use.
QRgb str2color2(const QString &name, const QList<QRgb> &used);
// The same over the set of colours in use, for colouring many tags in one pass.
QRgb str2color2Set(const QString &name, const QSet<QRgb> &used);

// Paints a single-colour picture in one colour (source-in), for vector icons.
struct ColorFilter {
    QColor color;
    QPixmap apply(const QPixmap &picture) const;
};
std::optional<ColorFilter> svgColor(std::optional<QColor> color);
