// The whiteboard events that IPC messages carry (a cursor, a drawn stroke, clearing,
// undoing, leaving), with one writer and one reader each. The service interprets none
// of their values. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "service/src/ipc/value_codec.h"

namespace ipc {

struct Cursor {
    float x = 0;
    float y = 0;
    std::uint32_t argb = 0;
    std::int32_t btns = 0;
    std::string text;
    bool operator==(const Cursor &) const = default;
    static constexpr auto fields() {
        return std::tuple{Field{"x", &Cursor::x}, Field{"y", &Cursor::y}, Field{"argb", &Cursor::argb},
                          Field{"btns", &Cursor::btns}, Field{"text", &Cursor::text}};
    }
};

struct DrawPoint {
    float x = 0;
    float y = 0;
    bool operator==(const DrawPoint &) const = default;
    static constexpr auto fields() { return std::tuple{Field{"x", &DrawPoint::x}, Field{"y", &DrawPoint::y}}; }
};

struct DrawStroke {
    std::vector<DrawPoint> points;
    std::uint32_t argb = 0;
    float stroke_width = 0;
    std::uint8_t tool = 0;
    bool operator==(const DrawStroke &) const = default;
    static constexpr auto fields() {
        return std::tuple{Field{"points", &DrawStroke::points}, Field{"argb", &DrawStroke::argb},
                          Field{"stroke_width", &DrawStroke::stroke_width}, Field{"tool", &DrawStroke::tool}};
    }
};

// A tagged union; the order of the alternatives is the variant index.
struct CustomEvent {
    struct Cursor {
        ipc::Cursor value;
        bool operator==(const Cursor &) const = default;
    };
    struct Draw {
        DrawStroke value;
        bool operator==(const Draw &) const = default;
    };
    struct ClearDraw {
        bool operator==(const ClearDraw &) const = default;
    };
    struct UndoDraw {
        bool operator==(const UndoDraw &) const = default;
    };
    struct Clear {
        bool operator==(const Clear &) const = default;
    };
    struct Exit {
        bool operator==(const Exit &) const = default;
    };

    std::variant<Cursor, Draw, ClearDraw, UndoDraw, Clear, Exit> value;
    bool operator==(const CustomEvent &) const = default;
};

// A NaN or infinite coordinate, colour width or stroke width is written as null.
Json write_json(const Cursor &cursor);
Json write_json(const DrawPoint &point);
Json write_json(const DrawStroke &stroke);
Json write_json(const CustomEvent &event);

// The plain records read from an object (any member order, every field required) or
// from an array of their field values in declaration order.
Result<Cursor> read_cursor(const Json &value, bool held = false);
Result<DrawPoint> read_draw_point(const Json &value, bool held = false);
Result<DrawStroke> read_draw_stroke(const Json &value, bool held = false);
Result<CustomEvent> read_custom_event(const Json &value, bool held = false);

template <>
struct Codec<Cursor> {
    static Json write(const Cursor &cursor) { return write_json(cursor); }
    static Result<Cursor> read(const Json &value, bool held) { return read_cursor(value, held); }
};
template <>
struct Codec<DrawPoint> {
    static Json write(const DrawPoint &point) { return write_json(point); }
    static Result<DrawPoint> read(const Json &value, bool held) { return read_draw_point(value, held); }
};
template <>
struct Codec<DrawStroke> {
    static Json write(const DrawStroke &stroke) { return write_json(stroke); }
    static Result<DrawStroke> read(const Json &value, bool held) { return read_draw_stroke(value, held); }
};
template <>
struct Codec<CustomEvent> {
    static Json write(const CustomEvent &event) { return write_json(event); }
    static Result<CustomEvent> read(const Json &value, bool held) { return read_custom_event(value, held); }
};

}  // namespace ipc
