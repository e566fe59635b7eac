/*
 * Stateless helpers that turn raw values into what views show or decide on: sizes and durations
 * become text, names become colours, points and URLs give yes or no. Colours come about in two
 * ways. str2color builds one straight from a hash of the text, while both str2color2 forms share
 * pickTagColor, which chooses from a fixed palette and tries to avoid colours already taken.
 */
#include "app/common/formatting.h"

#include <QPainter>

#include <array>
#include <cstdint>

namespace {

constexpr double kKiB = 1024;
constexpr double kMiB = kKiB * 1024;
constexpr double kGiB = kMiB * 1024;

struct NamedColor {
    const char *name;
    QRgb color;
};

// The primary shades of the 2014 Material palette (pink at its 200 shade), in the order
// the tag hash indexes them.
constexpr std::array<NamedColor, 12> kTagColors{{
    {"red", 0xFFF44336},
    {"green", 0xFF4CAF50},
    {"blue", 0xFF2196F3},
    {"orange", 0xFFFF9800},
    {"purple", 0xFF9C27B0},
    {"grey", 0xFF9E9E9E},
    {"cyan", 0xFF00BCD4},
    {"lime", 0xFFCDDC39},
    {"teal", 0xFF009688},
    {"pink", 0xFFF48FB1},
    {"indigo", 0xFF3F51B5},
    {"brown", 0xFF795548},
}};
// Kept out of kTagColors: a tag named yellow gets it, but neither the sum nor the search for a
// free colour hands it out.
constexpr QRgb kYellow = 0xFFFFEB3B;

QString twoDigits(std::int64_t n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

}  // namespace

QString readableFileSize(double bytes) {
    if (bytes < kKiB) return QString::number(bytes, 'f', 2) + QStringLiteral(" B");
    if (bytes < kMiB) return QString::number(bytes / kKiB, 'f', 2) + QStringLiteral(" KB");
    if (bytes < kGiB) return QString::number(bytes / kMiB, 'f', 2) + QStringLiteral(" MB");
    return QString::number(bytes / kGiB, 'f', 2) + QStringLiteral(" GB");
}

// For example, 3725.9 s is cut to 3725: 3725 / 3600 = 1, 3725 / 60 % 60 = 62 % 60 = 2 and 3725 %
// 60 = 5, giving "01:02:05".
QString formatDurationToTime(std::chrono::microseconds duration) {
    const std::int64_t total = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    return twoDigits(total / 3600) + QLatin1Char(':') + twoDigits(total / 60 % 60) + QLatin1Char(':') +
           twoDigits(total % 60);
}

QString plainTextToolTip(const QString &text) {
    if (text.isEmpty()) return {};
    // A tooltip is rich text when it looks like it: this one always does, and escapes the rest.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString toCapitalized(const QString &text) {
    if (text.isEmpty()) return text;
    return text.left(1).toUpper() + text.mid(1);
}

// The sides are compared as they stand, so a rectangle with a negative width or height contains no
// point.
bool isPointInRect(QPointF point, const QRectF &rect) {
    return rect.left() <= point.x() && point.x() <= rect.right() && rect.top() <= point.y() &&
           point.y() <= rect.bottom();
}

QRgb str2color(const QString &text, int alpha) {
    // Unsigned arithmetic wraps like the signed 64-bit hash it stands for.
    std::uint64_t hash = 0;
    for (const QChar c : text) hash = c.unicode() + 31 * hash;
    const auto v = static_cast<QRgb>(hash & 0xFFFFFF);
    // The mask clears the top bit of green, which keeps green at 127 or below. "a" hashes to 97,
    // so with alpha 255 the result is 0xFF000061.
    return (v & 0xFF7FFF) | (static_cast<QRgb>(alpha & 0xFF) << 24);
}

namespace {

// A name that is itself a palette colour gets that colour even when it is taken. Otherwise the sum
// of its characters picks an entry: "ab" gives 97 + 98 = 195, and 195 % 12 = 3 is orange. If that
// is taken, the first free entry in palette order is used; with all twelve taken, the first pick
// is shared.
template <class Used>
QRgb pickTagColor(const QString &name, const Used &used) {
    const QString lower = name.toLower();
    for (const NamedColor &entry : kTagColors)
        if (lower == QLatin1String(entry.name)) return entry.color;
    if (lower == QLatin1String("yellow")) return kYellow;

    // Sums the name as typed, not `lower`, so "Work" and "work" get different candidates.
    unsigned sum = 0;
    for (const QChar c : name) sum += c.unicode();
    const QRgb candidate = kTagColors[sum % kTagColors.size()].color;
    if (!used.contains(candidate)) return candidate;
    for (const NamedColor &entry : kTagColors)
        if (!used.contains(entry.color)) return entry.color;
    return candidate;
}

}  // namespace

QRgb str2color2(const QString &name, const QList<QRgb> &used) { return pickTagColor(name, used); }
QRgb str2color2Set(const QString &name, const QSet<QRgb> &used) { return pickTagColor(name, used); }

// Source-in keeps the picture's alpha and replaces its colour, so transparent parts stay
// transparent.
QPixmap ColorFilter::apply(const QPixmap &picture) const {
    QPixmap result = picture;
    QPainter painter(&result);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color);
    return result;
}

std::optional<ColorFilter> svgColor(std::optional<QColor> color) {
    if (!color) return std::nullopt;
    return ColorFilter{*color};
}

bool isWebAddress(const QUrl &url) {
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) && !url.host().isEmpty();
}
