/*
 * Turns JSON text into an ordered tree and back, and holds the checks that the record readers
 * share. Parsing passes nlohmann's events to a builder that keeps repeated members, so that the
 * readers can judge them. A reader then resolves a tag to a variant index and gets pointers into
 * the tree, so the tree has to outlive them. Writing walks the tree recursively into one string,
 * checking text and narrowing floats to 32 bits on the way. Refused input comes back as an
 * `Error`.
 */
#include "service/src/ipc/json_rules.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace ipc {
namespace {

// Builds the tree itself so that repeated members survive (nlohmann's own builder
// overwrites them), and stops at the nesting limit before going deeper.
class TreeBuilder : public nlohmann::json_sax<Json> {
public:
    Json root;
    std::string error;

    bool null() override { return add(Json(nullptr)); }
    bool boolean(bool value) override { return add(Json(value)); }
    bool number_integer(number_integer_t value) override { return add(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
    bool number_float(number_float_t value, const string_t &) override { return add(Json(value)); }
    bool string(string_t &value) override { return add(Json(std::move(value))); }
    bool binary(binary_t &) override { return fail("binary values are not JSON text"); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t &value) override {
        key_ = std::move(value);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &ex) override {
        return fail(ex.what());
    }

private:
    // The containers still open, outermost first. The pointers stay valid because only the
    // innermost open container gains elements, so a vector that holds an open child is not
    // reallocated until that child is closed.
    std::vector<Json *> open_;
    // The name of the member whose value comes next. `place` moves it into the parent before a
    // nested object can set it again.
    string_t key_;
    bool have_root_ = false;

    // Returning false makes nlohmann's parser stop, so the message kept is that of the first
    // failure.
    bool fail(std::string message) {
        error = std::move(message);
        return false;
    }

    // Places a finished or just-opened value and returns where it now lives.
    Json *place(Json value) {
        if (open_.empty()) {
            root = std::move(value);
            have_root_ = true;
            return &root;
        }
        Json &parent = *open_.back();
        if (parent.is_array()) {
            parent.get_ref<Json::array_t &>().push_back(std::move(value));
            return &parent.get_ref<Json::array_t &>().back();
        }
        // The object's storage is a vector of members; appending keeps a repeat.
        auto &members = parent.get_ref<Json::object_t &>();
        members.emplace_back(std::move(key_), std::move(value));
        return &members.back().second;
    }

    bool add(Json value) {
        place(std::move(value));
        return true;
    }

    bool open(Json container) {
        // Tested before the value is placed: with 127 containers open, the 128th is refused. This
        // also bounds the recursion of `append_compact` over a parsed tree.
        if (open_.size() >= kMaxNesting)
            return fail(fmt::format("nested deeper than {} levels", kMaxNesting));
        open_.push_back(place(std::move(container)));
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }
};

// The smallest magnitude that rounds to infinity as a 32-bit float: halfway between the
// largest float and 2^128.
constexpr double kFloat32Overflow = 0x1.ffffffp+127;

// The length of the UTF-8 sequence at `text[at]`, or 0 when it is malformed (overlong,
// a surrogate, beyond U+10FFFF or cut short).
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    // C0 and C1 could only begin overlong forms, so two-byte leads start at C2. Below, the
    // narrowed second byte does the same work for longer forms: E0 80 is overlong, ED A0 begins a
    // surrogate and F4 90 lies beyond U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Has to come before the continuation bytes are read, or a sequence cut short would be read
    // past the end of the text.
    if (text.size() - at < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((byte(i) & 0xC0) != 0x80) return 0;
    return length;
}

constexpr std::string_view kHex = "0123456789abcdef";

void append_string(std::string &out, std::string_view text) {
    out += '"';
    for (const char ch : text) {
        // Where char is signed, a byte from 0x80 up would be negative and pass for a control
        // character in the test below.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

// Appends as it goes, so a failure leaves partial text in `out`; `write_compact` keeps that string
// local and drops it. The caller of `append_string` checks the UTF-8, which is why names and
// strings are both tested here.
Result<void> append_compact(std::string &out, const Json &value) {
    switch (value.type()) {
    case Json::value_t::null: out += "null"; return {};
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return {};
    case Json::value_t::number_integer: out += fmt::to_string(value.get<std::int64_t>()); return {};
    case Json::value_t::number_unsigned: out += fmt::to_string(value.get<std::uint64_t>()); return {};
    case Json::value_t::number_float: {
        // Narrowing first gives the digits of the 32-bit value: 0.1f is held as the double
        // 0.10000000149011612 and prints as 0.1. JSON has no infinity or NaN, so these become
        // null.
        const auto f = static_cast<float>(value.get<double>());
        out += std::isfinite(f) ? format_float32(f) : "null";
        return {};
    }
    case Json::value_t::string: {
        const auto &text = value.get_ref<const std::string &>();
        if (!valid_utf8(text)) return std::unexpected(Error{"text is not valid UTF-8"});
        append_string(out, text);
        return {};
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json &element : value) {
            if (!first) out += ',';
            first = false;
            if (auto written = append_compact(out, element); !written) return written;
        }
        out += ']';
        return {};
    }
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto &[name, member] : value.items()) {
            if (!first) out += ',';
            first = false;
            if (!valid_utf8(name)) return std::unexpected(Error{"member name is not valid UTF-8"});
            append_string(out, name);
            out += ':';
            if (auto written = append_compact(out, member); !written) return written;
        }
        out += '}';
        return {};
    }
    default: return std::unexpected(Error{fmt::format("a {} value has no JSON text", value.type_name())});
    }
}

}  // namespace

Result<Json> parse_ipc_json(std::string_view text) {
    // nlohmann skips a UTF-8 byte order mark silently; the format has none.
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(Error{"text starts with a byte order mark"});
    // nlohmann takes a NUL byte for the end of the input, which would let anything after
    // it pass unread; JSON text never holds one.
    if (text.find('\0') != std::string_view::npos) return std::unexpected(Error{"text holds a NUL byte"});
    TreeBuilder builder;
    // The `true` makes the parser insist on the end of the text after the value, and the `false`
    // keeps comments an error.
    const bool ok = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true, false);
    if (!ok) return std::unexpected(Error{builder.error.empty() ? "malformed JSON" : builder.error});
    return std::move(builder.root);
}

// Finds the tag and the content first, then matches the tag against `names`. The scan goes through
// all members even after both are found, because a later repeat must be refused.
Result<Tagged> read_tagged(const Json &value, std::span<const std::string_view> names, bool held) {
    const Json *tag = nullptr;
    Tagged out;
    out.held = held;
    if (value.is_object()) {
        bool have_content = false;
        for (const auto &[name, member] : value.items()) {
            if (name == "t") {
                if (tag) return std::unexpected(Error{"member \"t\" given twice"});
                tag = &member;
            } else if (name == "c") {
                if (have_content) return std::unexpected(Error{"member \"c\" given twice"});
                have_content = true;
                out.content = &member;
                // Content first, as in {"c":...,"t":...}, marks that content as held. With the tag
                // first, the caller's flag stands.
                if (!tag) out.held = true;
            }
        }
        if (!tag) return std::unexpected(Error{"missing tag \"t\""});
    } else if (value.is_array()) {
        if (value.size() != 2)
            return std::unexpected(Error{fmt::format("expected [tag, content], found {} elements", value.size())});
        tag = &value[0];
        out.content = &value[1];
    } else {
        return std::unexpected(Error{fmt::format("expected an object or an array, found {}", value.type_name())});
    }

    const auto index_of = [&](std::string_view name) -> Result<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return i;
        return std::unexpected(Error{fmt::format("unknown variant \"{}\"", name.substr(0, 64))});
    };
    Result<std::size_t> variant = std::unexpected(Error{"tag is neither a name nor {\"Name\":null}"});
    if (tag->is_string()) {
        variant = index_of(tag->get_ref<const std::string &>());
    } else if (value.is_object() && tag->is_object() && tag->size() == 1 && tag->begin().value().is_null()) {
        // Only the object form takes the tag as {"Name":null}; the array form wants the name.
        variant = index_of(tag->begin().key());
    } else if (held && tag->is_number_integer()) {
        // The test uses the caller's `held`, not `out.held`: content that precedes this tag allows
        // an index only for enumerations inside that content. With eight names, 0 to 7 are taken;
        // 8 and -1 are out of range.
        const auto index = read_integer<std::size_t>(*tag);
        if (index && *index < names.size()) variant = *index;
        else variant = std::unexpected(Error{"variant index out of range"});
    }
    if (!variant) return std::unexpected(variant.error());
    out.variant = *variant;
    return out;
}

Result<void> read_unit_content(const Json *content) {
    if (content && !content->is_null())
        return std::unexpected(Error{fmt::format("a variant without payload has content {}", content->type_name())});
    return {};
}

// Only an absent member fails. A content given as null passes, and the payload's own reader has to
// accept or refuse it.
Result<const Json *> require_content(const Json *content) {
    if (!content) return std::unexpected(Error{"missing content \"c\""});
    return content;
}

Result<std::string> read_string(const Json &value) {
    if (!value.is_string()) return std::unexpected(Error{fmt::format("expected a string, found {}", value.type_name())});
    return value.get<std::string>();
}

Result<bool> read_bool(const Json &value) {
    if (!value.is_boolean()) return std::unexpected(Error{fmt::format("expected a boolean, found {}", value.type_name())});
    return value.get<bool>();
}

Result<const Json *> required_member(const Json *member, std::string_view name) {
    if (!member) return std::unexpected(Error{fmt::format("missing member \"{}\"", name)});
    return member;
}

Result<float> read_float32(const Json &value) {
    // Integers convert straight to float, so a large one is rounded once, not twice.
    if (value.is_number_unsigned()) return static_cast<float>(value.get<std::uint64_t>());
    // `is_number_integer` holds for unsigned values too, so they are taken first; a value above
    // 2^63 - 1 would come out negative here.
    if (value.is_number_integer()) return static_cast<float>(value.get<std::int64_t>());
    if (!value.is_number_float())
        return std::unexpected(Error{fmt::format("expected a number, found {}", value.type_name())});
    const double d = value.get<double>();
    // Decided before the cast, because converting a double beyond float's range is undefined in
    // C++. 1e39 becomes infinity, while 3.4028235e38, slightly above the largest float, is under
    // the limit and rounds down to it.
    if (std::fabs(d) >= kFloat32Overflow)
        return d < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// Widening to double is exact, so the narrowing in `append_compact` gets the same float back.
Json float32_json(float value) {
    if (!std::isfinite(value)) return Json(nullptr);
    return Json(static_cast<double>(value));
}

// Takes the shortest digits and chooses a layout by where the decimal point falls. The value must
// be finite, since the text of an infinity or a NaN has no exponent to split at; `append_compact`
// tests this first.
std::string format_float32(float value) {
    std::string out;
    // The sign bit, unlike a comparison with zero, also catches negative zero, which prints as
    // -0.0.
    if (std::signbit(value)) out += '-';
    const float magnitude = std::fabs(value);
    if (magnitude == 0) return out + "0.0";
    // Shortest round-trip digits in scientific form, "d.ddde+XX", then laid out anew.
    std::array<char, 32> buffer{};
    // The longest result has nine digits, a point and an exponent such as e-45, 14 characters in
    // all, so the buffer cannot run out and only the end pointer is needed.
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                   std::chars_format::scientific).ptr;
    const std::string_view scientific(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    const std::size_t e = scientific.find('e');
    std::string digits(1, scientific[0]);
    // Leaves out the point: "1.5e+03" has its 'e' at index 3 and gives "15". In "1e+30" the 'e' is
    // at index 1 and there is no fraction to add.
    if (e > 1) digits.append(scientific.substr(2, e - 2));
    std::string_view exponent_text = scientific.substr(e + 1);
    // `std::from_chars` accepts a minus sign but not a plus sign.
    if (exponent_text.starts_with('+')) exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;  // the digits' decimal point sits after this many of them
    // Whole numbers below 1e13: 1500 has digits "15" and point 4, so two zeros and ".0" follow,
    // giving 1500.0.
    if (point >= length && point <= 13) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (point > 0 && point <= 13) {
        // The point falls among the digits: 12.5 has digits "125" and point 2.
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (point > -6 && point <= 0) {
        // Small fractions down to 1e-6: 0.00015 has exponent -4 and point -3, so three zeros go
        // before "15".
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        // Too large or too small for plain notation: 1e13 has point 14 and prints as 1e13, and
        // 1.5e-7 has point -6 and keeps its exponent.
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += fmt::to_string(exponent);
    }
    return out;
}

// Steps from one lead byte to the next, so a stray continuation byte is met as a lead and refused.
// Empty text is valid.
bool valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_sequence(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

Result<std::string> write_compact(const Json &value) {
    std::string out;
    if (auto written = append_compact(out, value); !written) return std::unexpected(written.error());
    return out;
}

}  // namespace ipc
