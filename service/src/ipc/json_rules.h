// The reading and writing rules that every IPC record follows: adjacent tagging
// ("t" names the variant, "c" holds its content), strict integers, records with
// named members. Pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace ipc {

// Member order is part of the format ("t" before "c"), so every IPC value is ordered.
using Json = nlohmann::ordered_json;

struct Error {
    std::string message;
    Error wrap(std::string_view doing) const { return {fmt::format("{}: {}", doing, message)}; }
    bool operator==(const Error &) const = default;
};
template <class T> using Result = std::expected<T, Error>;

inline constexpr std::size_t kMaxNesting = 127;

// Parses one JSON text. Unlike nlohmann's own reader, an object keeps a member that
// is given twice (both stay, in order), so each reader decides: a record refuses the
// repeat, a map keeps the last. Nesting deeper than kMaxNesting, a byte order mark and
// anything but blanks after the value are refused.
Result<Json> parse_ipc_json(std::string_view text);

// The variant that a nested enumeration names, and its content (null pointer when the
// "c" member is absent; a null value when it is present as null).
struct Tagged {
    std::size_t variant = 0;
    const Json *content = nullptr;
    // The content was met before the tag, so it is read as a held tree, in which a
    // nested enumeration may give its tag as its variant's index.
    bool held = false;
};

// Reads the object form ({"t":...,"c":...} in either order, other members skipped) or
// the two-element array form [tag, content]. `names` are the variant names in
// declaration order; `held` says the value lies inside held content.
Result<Tagged> read_tagged(const Json &value, std::span<const std::string_view> names, bool held);

// A unit variant: the content, when present, must be null.
Result<void> read_unit_content(const Json *content);
// A variant with a payload: the content must be present.
Result<const Json *> require_content(const Json *content);

Result<std::string> read_string(const Json &value);
Result<bool> read_bool(const Json &value);

// A JSON integer within T's range; a number with a fraction or an exponent is refused.
template <class T>
    requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
Result<T> read_integer(const Json &value) {
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n);
        return std::unexpected(Error{fmt::format("integer {} is out of range", n)});
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if constexpr (std::is_signed_v<T>) {
            if (n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max()) return static_cast<T>(n);
        }
        return std::unexpected(Error{fmt::format("integer {} is out of range", n)});
    }
    return std::unexpected(Error{fmt::format("expected an integer, found {}", value.type_name())});
}

// The members of a record, matched by exact name in `names`' order (null pointer for a
// missing one). Other members are skipped; a member given twice and a content that is
// not an object are refused.
template <std::size_t N>
Result<std::array<const Json *, N>> read_record_members(const Json &value,
                                                        const std::array<std::string_view, N> &names) {
    if (!value.is_object())
        return std::unexpected(Error{fmt::format("expected an object, found {}", value.type_name())});
    std::array<const Json *, N> found{};
    for (const auto &[name, member] : value.items()) {
        for (std::size_t i = 0; i < N; ++i) {
            if (name != names[i]) continue;
            if (found[i]) return std::unexpected(Error{fmt::format("member \"{}\" given twice", name)});
            found[i] = &member;
        }
    }
    return found;
}

// The member or the error that names it as missing.
Result<const Json *> required_member(const Json *member, std::string_view name);

// A 32-bit float read from any JSON number, rounded to the nearest 32-bit value (too
// large a magnitude becomes infinite); null and other types are refused.
Result<float> read_float32(const Json &value);
// A finite float as a JSON number, a NaN or an infinity as null. Every floating-point
// number in an IPC value is a 32-bit one, and `write_compact` prints it as such.
Json float32_json(float value);
// The shortest text that reads back as the same 32-bit value, always with a fraction or
// an exponent: 1.0, 0.5, 1e30, 1.5e-7.
std::string format_float32(float value);

bool valid_utf8(std::string_view text);

// The compact JSON text of a value: no blanks, members in their order, only what JSON
// requires escaped, non-ASCII text as it is. Text that is not valid UTF-8 is refused
// rather than sent in a form the peer cannot read.
Result<std::string> write_compact(const Json &value);

}  // namespace ipc
