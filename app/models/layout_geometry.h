// Plain points, sizes and rectangles in logical pixels for the split view's models, which
// stay free of Qt so that their rules are tested without a screen. Views convert at the edge.
#pragma once

#include <algorithm>

struct LayoutPoint {
    double x = 0;
    double y = 0;
    bool operator==(const LayoutPoint &) const = default;
};

struct LayoutSize {
    double width = 0;
    double height = 0;
    bool operator==(const LayoutSize &) const = default;
    bool isEmpty() const { return !(width > 0) || !(height > 0); }
};

struct LayoutRect {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    bool operator==(const LayoutRect &) const = default;

    double right() const { return left + width; }
    double bottom() const { return top + height; }
    LayoutPoint topLeft() const { return {left, top}; }
    LayoutSize size() const { return {width, height}; }
    bool isEmpty() const { return size().isEmpty(); }
    // Left and top edges inside, right and bottom edges outside.
    bool contains(LayoutPoint p) const { return p.x >= left && p.x < right() && p.y >= top && p.y < bottom(); }
};
