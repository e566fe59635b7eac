// ImagePainter: one image drawn at an offset and a scale, the way the remote views draw
// the peer's frame and its cursor: the canvas is scaled once, the offset is cut to whole
// pixels in scaled units, and the filtering follows the scale. UI thread only.
#pragma once

#include <QImage>
#include <QPainter>

enum class ImageFilter { none, medium, high };

// None within 0.001 of 1, high above 10, medium otherwise.
ImageFilter imageFilterFor(double scale);

struct ImagePainter {
    // Scales differing from 1 by no more than this are drawn unfiltered.
    static constexpr double kUnscaledTolerance = 0.001;
    static constexpr double kHighQualityScale = 10;

    const QImage *image = nullptr;  // null: nothing is drawn
    double x = 0;                   // in image pixels, before scaling
    double y = 0;
    double scale = 1;

    // Draws nothing without an image or when x or y is not a number.
    void paint(QPainter &painter) const;
};
