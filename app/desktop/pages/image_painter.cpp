/*
 * Draws one image under a scaled painter and picks its smoothing from that same scale.
 */
#include "app/desktop/pages/image_painter.h"

#include <cmath>

ImageFilter imageFilterFor(double scale) {
    if (std::abs(scale - 1) <= ImagePainter::kUnscaledTolerance) return ImageFilter::none;
    return scale > ImagePainter::kHighQualityScale ? ImageFilter::high : ImageFilter::medium;
}

void ImagePainter::paint(QPainter &painter) const {
    if (!image || image->isNull() || std::isnan(x) || std::isnan(y)) return;
    painter.save();
    painter.scale(scale, scale);
    // Qt has one smoothing filter: medium and high both take it.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, imageFilterFor(scale) != ImageFilter::none);
    // Truncation goes toward zero: x = -3.7 becomes -3, which at scale 2 lands 6 pixels left of
    // the origin.
    painter.drawImage(QPointF(std::trunc(x), std::trunc(y)), *image);
    painter.restore();
}
