/*
 * Converts mouse, keyboard, keyboard-response and control messages to and from JSON. When writing,
 * the variant index picks a name from a table and the held alternative supplies the content, which
 * tagged() joins into one object. When reading, read_tagged turns the name back into its table
 * position, that position selects the alternative, and read_payload runs the matching parser on
 * the content. The tables, the variants and the switch cases therefore have to keep one common
 * order. Failures travel back as error values that gain the variant's name on the way out.
 */
#include "service/src/ipc/input_records.h"

#include <array>
#include <optional>
#include <string_view>

namespace ipc {
namespace {

using inputra::LayoutKey;
using inputra::NamedKey;
using inputra::RawKey;

// Indexed by the numeric value of MouseButton in both directions, so it must follow the enum's
// order from 0. The asserts below do not cover this table.
constexpr std::array<std::string_view, 9> kMouseButtonNames = {
    "Left", "Middle", "Right", "Back", "Forward", "ScrollUp", "ScrollDown", "ScrollLeft", "ScrollRight",
};
// Positions double as the variant index and as the case numbers in read_data_mouse, whose default
// branch stands for the last entry, Refresh. A name added after it needs a case there, and Refresh
// then needs one too.
constexpr std::array<std::string_view, 8> kMouseNames = {
    "MoveTo", "MoveRelative", "Down", "Up", "Click", "ScrollX", "ScrollY", "Refresh",
};
constexpr std::array<std::string_view, 5> kKeyboardNames = {
    "Sequence", "KeyDown", "KeyUp", "KeyClick", "GetKeyState",
};
constexpr std::array<std::string_view, 1> kKeyboardResponseNames = {"GetKeyState"};
constexpr std::array<std::string_view, 1> kControlNames = {"Resolution"};
constexpr std::array<std::string_view, 4> kResolutionMembers = {"minx", "maxx", "miny", "maxy"};
constexpr std::string_view kLayoutName = "Layout";
constexpr std::string_view kRawName = "Raw";

// These catch a missing name, not two names in the wrong order.
static_assert(std::variant_size_v<decltype(DataMouse::value)> == kMouseNames.size());
static_assert(std::variant_size_v<decltype(DataKeyboard::value)> == kKeyboardNames.size());

// {"t":name} or {"t":name,"c":content}: "t" always first.
Json tagged(std::string_view name) { return Json{{"t", name}}; }
Json tagged(std::string_view name, Json content) {
    Json out = tagged(name);
    out["c"] = std::move(content);
    return out;
}

template <class Variant, std::size_t N>
std::string_view variant_name(const Variant &value, const std::array<std::string_view, N> &names) {
    return names[value.index()];
}

// The one character of a JSON string (already valid UTF-8), or none when the text
// holds no character or more than one.
std::optional<char32_t> single_character(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[0]);
    // The lead byte gives the length in bytes. Valid UTF-8 never starts with a continuation byte,
    // so 0x80 to 0xBF needs no branch.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Any extra byte means more than one character: "ab" has lead 0x61 and so length 1, but size
    // 2. The check also keeps the loop below inside the text.
    if (text.size() != length) return std::nullopt;
    if (length == 1) return lead;
    // Keeps the payload bits of the lead byte; the loop adds six more for each following byte. For
    // "é", bytes C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 is 0xE9.
    char32_t character = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) character = (character << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return character;
}

// A payload-free value: its name, or {"Name":null}.
std::optional<std::string_view> unit_name(const Json &value) {
    // The returned view points into the JSON value, so it is valid only while that value lives
    // unchanged.
    if (value.is_string()) return value.get_ref<const std::string &>();
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) return value.begin().key();
    return std::nullopt;
}

Result<std::array<std::int32_t, 2>> read_pair(const Json &value) {
    if (!value.is_array() || value.size() != 2)
        return std::unexpected(Error{"expected an array of two integers"});
    std::array<std::int32_t, 2> out{};
    for (std::size_t i = 0; i < 2; ++i) {
        auto n = read_integer<std::int32_t>(value[i]);
        if (!n) return std::unexpected(n.error());
        out[i] = *n;
    }
    return out;
}

// Reads the content of a payload variant with `read` into the record's alternative
// `Alt`, naming the variant on failure.
template <class Record, class Alt, class Read>
Result<Record> read_payload(const Tagged &tag, std::string_view name, Read read) {
    auto content = require_content(tag.content);
    if (!content) return std::unexpected(content.error().wrap(name));
    auto payload = read(**content);
    if (!payload) return std::unexpected(payload.error().wrap(name));
    // A pair is spread over the two members of the alternative, so [10, 20] becomes MoveTo{10,
    // 20}; any other payload initialises it whole.
    if constexpr (std::is_same_v<std::decay_t<decltype(*payload)>, std::array<std::int32_t, 2>>)
        return Record{Alt{(*payload)[0], (*payload)[1]}};
    else
        return Record{Alt{*payload}};
}

Result<DataControl::Resolution> read_resolution(const Json &value) {
    auto members = read_record_members(value, kResolutionMembers);
    if (!members) return std::unexpected(members.error());
    std::array<std::int32_t, 4> numbers{};
    // Slot i of members belongs to kResolutionMembers[i], so numbers ends up as minx, maxx, miny,
    // maxy, the order the final return relies on.
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        auto member = required_member((*members)[i], kResolutionMembers[i]);
        if (!member) return std::unexpected(member.error());
        auto n = read_integer<std::int32_t>(**member);
        if (!n) return std::unexpected(n.error().wrap(kResolutionMembers[i]));
        numbers[i] = *n;
    }
    return DataControl::Resolution{numbers[0], numbers[1], numbers[2], numbers[3]};
}

}  // namespace

// The lookup is not range-checked, so the button's value must lie between 0 and 8.
Json write_json(MouseButton button) { return kMouseButtonNames[static_cast<std::size_t>(button)]; }

// Gives a bare name for a named key, {"Layout":"é"} for a character and {"Raw":30} for a code. The
// last line takes RawKey to be the only kind left; std::get would throw for a fourth.
Json write_json(const Key &key) {
    if (const auto *named = std::get_if<NamedKey>(&key)) return inputra::key_name(*named);
    if (const auto *layout = std::get_if<LayoutKey>(&key))
        return Json{{kLayoutName, inputra::utf8_of_char(layout->character)}};
    return Json{{kRawName, std::get<RawKey>(key).code}};
}

Json write_json(const DataMouse &mouse) {
    const std::string_view name = variant_name(mouse.value, kMouseNames);
    return std::visit(
        [&](const auto &v) -> Json {
            using V = std::decay_t<decltype(v)>;
            // Typical results are {"t":"MoveTo","c":[10,20]} and {"t":"Refresh"}. The last branch
            // expects a button member, which Down, Up and Click have, so a new alternative without
            // one fails to compile until it gets its own branch.
            if constexpr (std::is_same_v<V, DataMouse::MoveTo>) return tagged(name, Json::array({v.x, v.y}));
            else if constexpr (std::is_same_v<V, DataMouse::MoveRelative>) return tagged(name, Json::array({v.dx, v.dy}));
            else if constexpr (std::is_same_v<V, DataMouse::ScrollX> || std::is_same_v<V, DataMouse::ScrollY>)
                return tagged(name, v.delta);
            else if constexpr (std::is_same_v<V, DataMouse::Refresh>) return tagged(name);
            else return tagged(name, write_json(v.button));
        },
        mouse.value);
}

Json write_json(const DataKeyboard &keyboard) {
    const std::string_view name = variant_name(keyboard.value, kKeyboardNames);
    return std::visit(
        [&](const auto &v) -> Json {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, DataKeyboard::Sequence>) return tagged(name, v.text);
            else return tagged(name, write_json(v.key));
        },
        keyboard.value);
}

Json write_json(const DataKeyboardResponse &response) {
    return tagged(kKeyboardResponseNames[0], std::get<DataKeyboardResponse::GetKeyState>(response.value).down);
}

Json write_json(const DataControl &control) {
    const auto &r = std::get<DataControl::Resolution>(control.value);
    Json members = Json::object();
    members["minx"] = r.minx;
    members["maxx"] = r.maxx;
    members["miny"] = r.miny;
    members["maxy"] = r.maxy;
    return tagged(kControlNames[0], std::move(members));
}

Result<MouseButton> read_mouse_button(const Json &value) {
    if (const auto name = unit_name(value)) {
        // The position found is the enumerator's value: "Right" stops at 2 and gives the button
        // numbered 2, the reverse of write_json.
        for (std::size_t i = 0; i < kMouseButtonNames.size(); ++i)
            if (kMouseButtonNames[i] == *name) return static_cast<MouseButton>(i);
        return std::unexpected(Error{fmt::format("unknown mouse button \"{}\"", name->substr(0, 64))});
    }
    return std::unexpected(Error{"a mouse button is its name or {\"Name\":null}"});
}

// Tries a unit name first, then an object with one member. {"Raw":null} counts as a unit name and
// so fails as an unknown key, not as a bad code.
Result<Key> read_key(const Json &value) {
    if (const auto name = unit_name(value)) {
        if (const auto named = inputra::named_key_from_name(*name)) return Key{*named};
        // "Layout" and "Raw" carry a payload, so their bare names are no key either.
        return std::unexpected(Error{fmt::format("unknown key \"{}\"", name->substr(0, 64))});
    }
    if (!value.is_object() || value.size() != 1)
        return std::unexpected(Error{"a key is its name or an object with one member"});
    const std::string &name = value.begin().key();
    const Json &payload = value.begin().value();
    if (name == kLayoutName) {
        const auto character = payload.is_string() ? single_character(payload.get_ref<const std::string &>()) : std::nullopt;
        if (!character) return std::unexpected(Error{"Layout needs a string of exactly one character"});
        return Key{LayoutKey{*character}};
    }
    if (name == kRawName) {
        auto code = read_integer<std::uint16_t>(payload);
        if (!code) return std::unexpected(code.error().wrap("Raw"));
        return Key{RawKey{*code}};
    }
    // Separates a known key given a payload it cannot take from a name that is not known at all. A
    // null payload does not get this far, as unit_name has taken it above.
    if (inputra::named_key_from_name(name))
        return std::unexpected(Error{fmt::format("key \"{}\" carries no payload", name)});
    return std::unexpected(Error{fmt::format("unknown key \"{}\"", std::string_view(name).substr(0, 64))});
}

// The tag's position in kMouseNames picks both the alternative and the parser for its content.
// Errors about the tag are wrapped with "mouse", errors about the content with the variant's name.
Result<DataMouse> read_data_mouse(const Json &value, bool held) {
    auto tag = read_tagged(value, kMouseNames, held);
    if (!tag) return std::unexpected(tag.error().wrap("mouse"));
    const std::string_view name = kMouseNames[tag->variant];
    const auto pair = [](const Json &c) { return read_pair(c); };
    const auto button = [](const Json &c) { return read_mouse_button(c); };
    const auto delta = [](const Json &c) { return read_integer<std::int32_t>(c); };
    switch (tag->variant) {
    case 0: return read_payload<DataMouse, DataMouse::MoveTo>(*tag, name, pair);
    case 1: return read_payload<DataMouse, DataMouse::MoveRelative>(*tag, name, pair);
    case 2: return read_payload<DataMouse, DataMouse::Down>(*tag, name, button);
    case 3: return read_payload<DataMouse, DataMouse::Up>(*tag, name, button);
    case 4: return read_payload<DataMouse, DataMouse::Click>(*tag, name, button);
    case 5: return read_payload<DataMouse, DataMouse::ScrollX>(*tag, name, delta);
    case 6: return read_payload<DataMouse, DataMouse::ScrollY>(*tag, name, delta);
    // Position 7, Refresh. It has no payload, so it goes through read_unit_content instead of
    // read_payload, which demands content.
    default: {
        auto unit = read_unit_content(tag->content);
        if (!unit) return std::unexpected(unit.error().wrap(name));
        return DataMouse{DataMouse::Refresh{}};
    }
    }
}

Result<DataKeyboard> read_data_keyboard(const Json &value, bool held) {
    auto tag = read_tagged(value, kKeyboardNames, held);
    if (!tag) return std::unexpected(tag.error().wrap("keyboard"));
    const std::string_view name = kKeyboardNames[tag->variant];
    const auto key = [](const Json &c) { return read_key(c); };
    switch (tag->variant) {
    // Sequence takes plain text where the other alternatives take a key, mirroring write_json.
    case 0: return read_payload<DataKeyboard, DataKeyboard::Sequence>(*tag, name, [](const Json &c) { return read_string(c); });
    case 1: return read_payload<DataKeyboard, DataKeyboard::KeyDown>(*tag, name, key);
    case 2: return read_payload<DataKeyboard, DataKeyboard::KeyUp>(*tag, name, key);
    case 3: return read_payload<DataKeyboard, DataKeyboard::KeyClick>(*tag, name, key);
    default: return read_payload<DataKeyboard, DataKeyboard::GetKeyState>(*tag, name, key);
    }
}

Result<DataKeyboardResponse> read_data_keyboard_response(const Json &value, bool held) {
    auto tag = read_tagged(value, kKeyboardResponseNames, held);
    if (!tag) return std::unexpected(tag.error().wrap("keyboard response"));
    // The table has a single name, so a tag that was read can only be position 0 and no switch is
    // needed.
    return read_payload<DataKeyboardResponse, DataKeyboardResponse::GetKeyState>(
        *tag, kKeyboardResponseNames[0], [](const Json &c) { return read_bool(c); });
}

Result<DataControl> read_data_control(const Json &value, bool held) {
    auto tag = read_tagged(value, kControlNames, held);
    if (!tag) return std::unexpected(tag.error().wrap("control"));
    // read_resolution already returns the alternative itself, so read_payload places it in the
    // record as a whole.
    return read_payload<DataControl, DataControl::Resolution>(*tag, kControlNames[0], read_resolution);
}

}  // namespace ipc
