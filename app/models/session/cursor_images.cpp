/*
 * Draws two built-in cursors, scales cursor images within bounds and registers them as custom
 * cursors. A CursorData keeps its original image beside the PNG data, scale and hot spot last
 * worked out; updateGetKey renews these and returns the key for the resulting size.
 * buildCursorOfCache asks for that key first and registers the data only when the model does not
 * know the key yet. The built-in cursors are painted on first use and carry a CursorData of their
 * own.
 */
#include "app/models/session/cursor_images.h"

#include "app/models/session/cursor_model.h"
#include "app/models/session/image_model.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <span>

Q_DECLARE_LOGGING_CATEGORY(lcSession)

namespace {

constexpr double kKeyUnits = 10'000'000.0;  // scales compare at seven decimal places

long long keyUnits(double value) { return std::llround(value * kKeyUnits); }

// A built-in cursor's image drawn by `paint` on a transparent square.
template <class Paint>
QImage drawnCursor(Paint paint) {
    QImage image(WindowCursors::kBuiltInSide, WindowCursors::kBuiltInSide, QImage::Format_RGBA8888);
    // A new QImage has uninitialised pixels, so without this fill the area around the drawing
    // would show leftovers of memory.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p);
    return image;
}

// A translucent blue disc with a solid dot, hot spot in the middle.
QImage drawDefaultCursor() {
    constexpr int kSide = WindowCursors::kBuiltInSide;
    constexpr double kDiscRadius = 8;
    constexpr double kDotRadius = 2.5;
    constexpr int kDiscAlpha = 110;
    return drawnCursor([](QPainter &p) {
        const QColor blue(0, 133, 255);
        p.setPen(Qt::NoPen);
        QColor disc = blue;
        disc.setAlpha(kDiscAlpha);
        p.setBrush(disc);
        const QPointF centre(kSide / 2.0, kSide / 2.0);
        p.drawEllipse(centre, kDiscRadius, kDiscRadius);
        p.setBrush(blue);
        p.drawEllipse(centre, kDotRadius, kDotRadius);
    });
}

// A red no-entry sign in the upper left under a white arrow with a black rim.
QImage drawForbiddenCursor() {
    constexpr double kSignCentre = 11;
    constexpr double kSignRadius = 8;
    constexpr double kStroke = 3;
    constexpr double kRim = 1.2;
    return drawnCursor([](QPainter &p) {
        p.setPen(QPen(QColor(216, 30, 6), kStroke));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(kSignCentre, kSignCentre), kSignRadius, kSignRadius);
        // The bar's ends lie on the circle at 45 degrees: 8 / sqrt(2) is about 5.66, so it runs
        // from about (5.34, 5.34) to (16.66, 16.66).
        const double d = kSignRadius / std::sqrt(2.0);
        p.drawLine(QPointF(kSignCentre - d, kSignCentre - d), QPointF(kSignCentre + d, kSignCentre + d));
        // The arrow's outline, tip first, in pixels of the 32-pixel square.
        const QPointF outline[] = {{14, 12}, {14, 30}, {18.5, 25.5}, {22, 31}, {24.5, 29.5}, {21.5, 24.5}, {27, 24.5}};
        // Painted last, so that the arrow covers the sign where they overlap.
        p.setPen(QPen(Qt::black, kRim));
        p.setBrush(Qt::white);
        p.drawPolygon(outline, static_cast<int>(std::size(outline)));
    });
}

// A failure gives a partly filled result: only the id when the pixels cannot be decoded, and an
// image without a cache when the PNG cannot be written.
PredefinedCursor makePredefined(const QString &id, const QImage &raster, bool hotSpotInCentre) {
    PredefinedCursor cursor;
    cursor.id = id;
    // At four bytes a pixel the rows need no padding, so the buffer is exactly width * height * 4
    // bytes and can be passed on as plain pixels.
    const auto bits = std::span<const uint8_t>(raster.constBits(), static_cast<std::size_t>(raster.sizeInBytes()));
    cursor.image = decodeImageFromPixels(bits, raster.width(), raster.height(), PixelFormat::rgba8888);
    if (!cursor.image) {
        qCWarning(lcSession).noquote() << "decodeImageFromPixels failed, pre-defined cursor " + id;
        return cursor;
    }
    const auto png = encodePng(raster);
    if (!png) return cursor;
    const double hotx = hotSpotInCentre ? raster.width() / 2.0 : 0;
    const double hoty = hotSpotInCentre ? raster.height() / 2.0 : 0;
    // At scale 1.0 the original and the scaled hot spot are equal, so the same pair is given
    // twice.
    cursor.cache = CursorData{QString(), id, raster.copy(), 1.0, *png, hotx, hoty, hotx, hoty, raster.width(), raster.height()};
    return cursor;
}

}  // namespace

std::optional<QByteArray> encodePng(const QImage &image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
    return bytes;
}

QString CursorData::key() const {
    // Built from the scaled size, not the scale itself: a width of 32 at 1.5 gives 480000000.
    // Rounding to whole units keeps tiny floating-point differences from making a second key.
    return QStringLiteral("%1_%2_%3_%4").arg(peerId, id).arg(keyUnits(width * scale)).arg(keyUnits(height * scale));
}

QString CursorData::updateGetKey(double requested) {
    // A scale of exactly 1.0 skips the lower bound, so a small cursor keeps its own size. With a
    // bound of 12, a 32x16 image at 0.5 would be 16x8; r becomes the larger of 12/32 and 12/16,
    // 0.75, which gives 24x12.
    double r = requested;
    // Compared unconverted (a side truncated below 12 is one below 12): the requested
    // scale is not bounded yet, and a side past the int range would not convert.
    if (r != 1.0 && (width * r < kMinScaledSide || height * r < kMinScaledSide))
        r = std::max(static_cast<double>(kMinScaledSide) / width, static_cast<double>(kMinScaledSide) / height);
    // Applied last, so for a long thin image the upper bound wins over the lower one.
    if (const int longer = std::max(width, height); longer > 0 && longer * r > kMaxScaledSide)
        r = static_cast<double>(kMaxScaledSide) / longer;
    // Resizing starts from the original image, so repeated changes of scale do not add up their
    // losses. An unchanged scale keeps the PNG already made.
    if (keyUnits(r) != keyUnits(scale)) {
        const QImage resized = image.scaled(static_cast<int>(width * r), static_cast<int>(height * r), Qt::IgnoreAspectRatio,
                                            Qt::SmoothTransformation);
        if (auto png = encodePng(resized)) data = std::move(*png);
    }
    scale = r;
    hotx = hotxOrigin * r;
    hoty = hotyOrigin * r;
    return key();
}

PredefinedCursor &WindowCursors::preDefaultCursor() {
    // Made once and then kept, so later calls return the same object along with the scale its
    // cache was last set to.
    if (!m_default) m_default = makePredefined(kDefaultCursorId, drawDefaultCursor(), true);
    return *m_default;
}

PredefinedCursor &WindowCursors::preForbiddenCursor() {
    if (!m_forbidden) m_forbidden = makePredefined(kForbiddenCursorId, drawForbiddenCursor(), false);
    return *m_forbidden;
}

std::optional<QCursor> buildCursorOfCache(RemoteCursorModel &model, CursorData *record, double scale) {
    if (!record) return std::nullopt;
    // Must run before the record is read below, since it renews data, scale and hot spot. The
    // scale used from here on is the record's, which may differ from the requested one after
    // bounding.
    const QString key = record->updateGetKey(scale);
    CustomCursors &custom = model.cursors().custom();
    if (!model.registeredKeys().contains(key)) {
        qCDebug(lcSession).noquote() << QStringLiteral("Register custom cursor with key %1 (%2,%3)").arg(key).arg(record->hotx).arg(record->hoty);
        custom.registerCursor(key, record->data, static_cast<int>(record->width * record->scale),
                              static_cast<int>(record->height * record->scale), record->hotx, record->hoty);
        model.addKey(key);
        model.noteKeyOfId(record->id, key);
    }
    return custom.cursor(key);
}
