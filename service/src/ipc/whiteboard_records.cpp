/*
 * Turns whiteboard events into JSON and back. The plain records share one reading helper, which
 * accepts two shapes and adds the record's name to an error. The event goes through the
 * tagged-union functions with a table of names, so what is written and what is read rest on the
 * same table.
 */
#include "service/src/ipc/whiteboard_records.h"

#include <array>
#include <string_view>

namespace ipc {
namespace {

constexpr std::array<std::string_view, 6> kCustomEventNames = {"Cursor", "Draw", "ClearDraw", "UndoDraw", "Clear", "Exit"};
// Only the counts are compared: swapping two names still compiles, so the names must be kept in
// the order of the variant's alternatives by hand.
static_assert(std::variant_size_v<decltype(CustomEvent::value)> == kCustomEventNames.size());

template <Record R>
Result<R> read_plain_record(const Json &value, bool held, std::string_view name) {
    // The JSON type picks the reader: an array is read by position, and everything else, null
    // included, goes to the object reader.
    auto record = value.is_array() ? read_record_array<R>(value, held) : read_record<R>(value, held);
    if (!record) return std::unexpected(record.error().wrap(name));
    return record;
}

}  // namespace

Json write_json(const Cursor &cursor) {
    // The cursor names itself once more inside its content; readers skip that member.
    Json out = Json::object();
    // No field of the record is named "t", so the loop below cannot overwrite this tag.
    out["t"] = "Cursor";
    Json fields = write_record(cursor);
    for (auto &[name, member] : fields.items()) out[name] = std::move(member);
    return out;
}

Json write_json(const DrawPoint &point) { return write_record(point); }
Json write_json(const DrawStroke &stroke) { return write_record(stroke); }
Json write_json(const CustomEvent &event) { return write_tagged_union(event.value, kCustomEventNames); }

Result<Cursor> read_cursor(const Json &value, bool held) { return read_plain_record<Cursor>(value, held, "Cursor"); }

Result<DrawPoint> read_draw_point(const Json &value, bool held) {
    return read_plain_record<DrawPoint>(value, held, "DrawPoint");
}

Result<DrawStroke> read_draw_stroke(const Json &value, bool held) {
    return read_plain_record<DrawStroke>(value, held, "DrawStroke");
}

Result<CustomEvent> read_custom_event(const Json &value, bool held) {
    auto event = read_tagged_union<decltype(CustomEvent::value)>(value, kCustomEventNames, held);
    if (!event) return std::unexpected(event.error().wrap("whiteboard event"));
    return CustomEvent{std::move(*event)};
}

}  // namespace ipc
