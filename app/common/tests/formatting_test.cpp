/*
 * Checks the free helpers for sizes, durations, colours, text, geometry and platform constants
 * against worked values. The tests share no state and can run in any order. The last one paints on
 * a QPixmap, so a GUI application object must exist before it runs.
 */
#include "app/common/formatting.h"
#include "app/common/platform.h"
#include "app/consts/consts.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(ReadableFileSize, UnitChosenBeforeRounding) {
    struct Case {
        double bytes;
        const char *text;
    };
    // The unit depends on the unrounded value: 1023.999 is below 1024, so it stays in bytes and
    // then rounds to "1024.00 B". Likewise 1048575 / 1024 = 1023.999 prints as "1024.00 KB", not
    // "1.00 MB".
    const Case cases[] = {
        {0, "0.00 B"},
        {1023.999, "1024.00 B"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"},
        {1073741824, "1.00 GB"},
        {5.5 * 1073741824, "5.50 GB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(readableFileSize(c.bytes), QString::fromLatin1(c.text));
    }
}

TEST(FormatDurationToTime, HoursPastADayAndTruncatedSeconds) {
    // 9900 ms count as 9 whole seconds, as the rest is cut off and not rounded. Hours are not
    // carried into days, so the first field grows to three digits.
    EXPECT_EQ(formatDurationToTime(100h + 5min + 9900ms), QStringLiteral("100:05:09"));
    EXPECT_EQ(formatDurationToTime(0s), QStringLiteral("00:00:00"));
    EXPECT_EQ(formatDurationToTime(59min + 59s + 999ms), QStringLiteral("00:59:59"));
}

TEST(Str2Color, StableHashColour) {
    // An empty text hashes to 0, which leaves just the default alpha of 0xFF in the top byte.
    EXPECT_EQ(str2color(QString()), 0xFF000000u);
    // "a": hash 97 = 0x61.
    EXPECT_EQ(str2color(QStringLiteral("a")), 0xFF000061u);
    // The second argument is the alpha: 127 = 0x7F, with the colour bits unchanged.
    EXPECT_EQ(str2color(QStringLiteral("a"), 127), 0x7F000061u);
    // Bit 15 of the value is always cleared: "ab" hashes to 97 * 31 + 98 = 3105 = 0x0C21.
    EXPECT_EQ(str2color(QStringLiteral("ab")), 0xFF000C21u);
    // A single character U+8000 hashes to 0x8000, so bit 15 is the one bit that could show here.
    EXPECT_EQ(str2color(QStringLiteral("\u8000")) & 0x8000u, 0u);
    // A long text overflows the 64-bit hash and must still give the low 24 bits.
    const QString longText(200, QLatin1Char('z'));
    // The alpha byte must stay whole however far the hash has overflowed.
    EXPECT_EQ(str2color(longText) >> 24, 0xFFu);
}

TEST(Str2Color2, NamedColoursThenAFreeColour) {
    // Names match whatever their case: "Red" here and "yellow" below both find their colour.
    EXPECT_EQ(str2color2(QStringLiteral("Red"), {0xFFF44336}), 0xFFF44336u);  // named even when used
    EXPECT_EQ(str2color2(QStringLiteral("yellow"), {}), 0xFFFFEB3Bu);
    // "ab": 97 + 98 = 195, 195 % 12 = 3: orange.
    EXPECT_EQ(str2color2(QStringLiteral("ab"), {}), 0xFFFF9800u);
    // The candidate, orange, is taken, so the search goes through the palette from its start: red
    // is taken too, and green is the first one free.
    EXPECT_EQ(str2color2(QStringLiteral("ab"), {0xFFFF9800, 0xFFF44336}), 0xFF4CAF50u);  // first unused
    // These are the twelve colours of the palette, so with this list no free colour is left to
    // find.
    const QList<QRgb> all = {0xFFF44336, 0xFF4CAF50, 0xFF2196F3, 0xFFFF9800, 0xFF9C27B0, 0xFF9E9E9E,
                             0xFF00BCD4, 0xFFCDDC39, 0xFF009688, 0xFFF48FB1, 0xFF3F51B5, 0xFF795548};
    EXPECT_EQ(str2color2(QStringLiteral("ab"), all), 0xFFFF9800u);  // all used: the candidate
    // Over a set of the colours in use it picks alike.
    EXPECT_EQ(str2color2Set(QStringLiteral("ab"), {0xFFFF9800, 0xFFF44336}), 0xFF4CAF50u);
    EXPECT_EQ(str2color2Set(QStringLiteral("ab"), QSet<QRgb>(all.begin(), all.end())), 0xFFFF9800u);
    EXPECT_EQ(str2color2Set(QStringLiteral("Red"), {0xFFF44336}), 0xFFF44336u);
}

TEST(TextHelpers, CapitalizedAndNonBreaking) {
    EXPECT_EQ(toCapitalized(QString()), QString());
    EXPECT_EQ(toCapitalized(QStringLiteral("hello world")), QStringLiteral("Hello world"));
    EXPECT_EQ(nonBreaking(QStringLiteral("a b  c")), QStringLiteral("a\u00A0b\u00A0\u00A0c"));
}

TEST(IsPointInRect, EdgesIncluded) {
    // The far corner (10, 5) counts as inside just as the origin does, while 0.01 beyond an edge
    // is already outside.
    const QRectF rect(0, 0, 10, 5);
    EXPECT_TRUE(isPointInRect({0, 0}, rect));
    EXPECT_TRUE(isPointInRect({10, 5}, rect));
    EXPECT_FALSE(isPointInRect({10.01, 5}, rect));
    EXPECT_FALSE(isPointInRect({5, -0.01}, rect));
}

TEST(Platform, MacDesktopSizes) {
    // The platform flags are compile-time constants, so a build for another platform stops here
    // instead of failing at run time.
    static_assert(isMacOS && isDesktop && !isWindows && !isWin10);
    EXPECT_EQ(getIncomingOnlyHomeSize(), QSize(282, 338));
    EXPECT_EQ(getIncomingOnlySettingsSize(), QSize(768, 600));
}

TEST(SvgColor, PaintsThePictureInTheColour) {
    EXPECT_FALSE(svgColor(std::nullopt).has_value());
    QPixmap picture(4, 4);
    picture.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is read. The left half is now opaque black
        // and the right half still transparent.
        QPainter painter(&picture);
        painter.fillRect(0, 0, 2, 4, Qt::black);
    }
    const QImage tinted = svgColor(QColor(Qt::red))->apply(picture).toImage();
    EXPECT_EQ(tinted.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(tinted.pixelColor(3, 0).alpha(), 0);  // transparent stays transparent
}

}  // namespace
