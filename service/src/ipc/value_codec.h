// One writer and one reader for every kind of value an IPC record holds: `Codec<T>`
// for texts, numbers of each width, byte lists, optionals, tuples, lists and maps, plus
// the record and tagged-union forms that the message records are built from.
// Header-only templates; pure functions, any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "service/src/ipc/json_rules.h"

namespace ipc {

using Bytes = std::vector<std::uint8_t>;

// A byte string that may also be read from a JSON string, whose UTF-8 bytes are taken.
// It is always written as an array of byte values.
struct Blob {
    Bytes bytes;
    bool operator==(const Blob &) const = default;
};

// `held` on every reader: the value lies inside content that was met before its tag,
// where a nested enumeration may name its variant by index (see `Tagged`).
template <class T>
struct Codec;

template <class T>
    requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
struct Codec<T> {
    static Json write(T value) { return value; }
    static Result<T> read(const Json &value, bool) { return read_integer<T>(value); }
};

template <>
struct Codec<bool> {
    static Json write(bool value) { return value; }
    static Result<bool> read(const Json &value, bool) { return read_bool(value); }
};

template <>
struct Codec<float> {
    static Json write(float value) { return float32_json(value); }
    static Result<float> read(const Json &value, bool) { return read_float32(value); }
};

template <>
struct Codec<std::string> {
    static Json write(const std::string &value) { return value; }
    static Result<std::string> read(const Json &value, bool) { return read_string(value); }
};

template <class T>
struct Codec<std::optional<T>> {
    static Json write(const std::optional<T> &value) { return value ? Codec<T>::write(*value) : Json(nullptr); }
    static Result<std::optional<T>> read(const Json &value, bool held) {
        if (value.is_null()) return std::optional<T>{};
        auto inner = Codec<T>::read(value, held);
        if (!inner) return std::unexpected(inner.error());
        return std::optional<T>{std::move(*inner)};
    }
};

// Lists; a byte list is the list of uint8, so it reads from an array of 0 to 255 only.
template <class T>
struct Codec<std::vector<T>> {
    static Json write(const std::vector<T> &items) {
        Json out = Json::array();
        for (const T &item : items) out.push_back(Codec<T>::write(item));
        return out;
    }
    static Result<std::vector<T>> read(const Json &value, bool held) {
        if (!value.is_array())
            return std::unexpected(Error{fmt::format("expected an array, found {}", value.type_name())});
        std::vector<T> out;
        out.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            auto item = Codec<T>::read(value[i], held);
            if (!item) return std::unexpected(item.error().wrap(fmt::format("element {}", i)));
            out.push_back(std::move(*item));
        }
        return out;
    }
};

template <>
struct Codec<Blob> {
    static Json write(const Blob &value) { return Json(value.bytes); }
    static Result<Blob> read(const Json &value, bool held) {
        if (value.is_string()) {
            const auto &text = value.get_ref<const std::string &>();
            return Blob{Bytes(text.begin(), text.end())};
        }
        auto bytes = Codec<Bytes>::read(value, held);
        if (!bytes) return std::unexpected(bytes.error());
        return Blob{std::move(*bytes)};
    }
};

// A map from text; a repeated key keeps its last value.
template <class V>
struct Codec<std::map<std::string, V>> {
    static Json write(const std::map<std::string, V> &map) {
        // Keys of a map are unique, so they are appended without the ordered object's
        // one-by-one lookup, which would cost the square of the map's size.
        Json out = Json::object();
        auto &members = out.get_ref<Json::object_t &>();
        members.reserve(map.size());
        for (const auto &[key, value] : map) members.emplace_back(key, Codec<V>::write(value));
        return out;
    }
    static Result<std::map<std::string, V>> read(const Json &value, bool held) {
        if (!value.is_object())
            return std::unexpected(Error{fmt::format("expected an object, found {}", value.type_name())});
        std::map<std::string, V> out;
        for (const auto &[key, member] : value.items()) {
            auto item = Codec<V>::read(member, held);
            if (!item) return std::unexpected(item.error().wrap(fmt::format("key \"{}\"", key.substr(0, 64))));
            out.insert_or_assign(key, std::move(*item));
        }
        return out;
    }
};

// Tuples and pairs: an array with exactly one element per member.
template <class Tuple>
struct TupleCodec {
    static constexpr std::size_t kSize = std::tuple_size_v<Tuple>;

    static Json write(const Tuple &tuple) {
        Json out = Json::array();
        std::apply(
            [&](const auto &...member) { (out.push_back(Codec<std::decay_t<decltype(member)>>::write(member)), ...); },
            tuple);
        return out;
    }
    static Result<Tuple> read(const Json &value, bool held) {
        if (!value.is_array() || value.size() != kSize)
            return std::unexpected(Error{fmt::format("expected an array of {} elements", kSize)});
        Tuple out{};
        Error error;
        const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
            return (read_member<I>(value, held, out, error) && ...);
        }(std::make_index_sequence<kSize>{});
        if (!ok) return std::unexpected(error);
        return out;
    }

private:
    template <std::size_t I>
    static bool read_member(const Json &value, bool held, Tuple &out, Error &error) {
        auto member = Codec<std::tuple_element_t<I, Tuple>>::read(value[I], held);
        if (!member) {
            error = member.error().wrap(fmt::format("element {}", I));
            return false;
        }
        std::get<I>(out) = std::move(*member);
        return true;
    }
};
template <class... T>
struct Codec<std::tuple<T...>> : TupleCodec<std::tuple<T...>> {};
template <class A, class B>
struct Codec<std::pair<A, B>> : TupleCodec<std::pair<A, B>> {};

// A member of a record: its JSON name, where it lives, and whether a reader may leave it
// out (it then keeps the record's default).
template <class R, class M>
struct Field {
    std::string_view name;
    M R::*member;
    bool required = true;
};
template <class R, class M>
Field(std::string_view, M R::*, bool = true) -> Field<R, M>;

// A record lists its members in written order with `static constexpr auto fields()`.
template <class R>
concept Record = requires { R::fields(); };

template <Record R>
Json write_record(const R &record) {
    Json out = Json::object();
    const auto write_field = [&](const auto &field) {
        const auto &member = record.*field.member;
        out[std::string(field.name)] = Codec<std::decay_t<decltype(member)>>::write(member);
    };
    std::apply([&](const auto &...field) { (write_field(field), ...); }, R::fields());
    return out;
}

namespace detail {

// Fills a record's fields from `member_at(i)`, the JSON value of field i or null when the
// sender left it out.
template <Record R, class MemberAt>
Result<R> read_fields(bool held, MemberAt member_at) {
    constexpr auto fields = R::fields();
    R out{};
    Error error;
    const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return ([&] {
            const auto &field = std::get<I>(fields);
            const Json *member = member_at(I);
            if (!member) {
                if (!field.required) return true;
                error = Error{fmt::format("missing member \"{}\"", field.name)};
                return false;
            }
            auto read = Codec<std::decay_t<decltype(out.*field.member)>>::read(*member, held);
            if (!read) {
                error = read.error().wrap(field.name);
                return false;
            }
            out.*field.member = std::move(*read);
            return true;
        }() && ...);
    }(std::make_index_sequence<std::tuple_size_v<decltype(fields)>>{});
    if (!ok) return std::unexpected(error);
    return out;
}

}  // namespace detail

// A record read from an object: members by exact name in any order, other members
// skipped, a repeated member refused, a missing one refused unless the field allows it.
template <Record R>
Result<R> read_record(const Json &value, bool held) {
    constexpr auto fields = R::fields();
    constexpr std::size_t kCount = std::tuple_size_v<decltype(fields)>;
    const auto names =
        std::apply([](const auto &...field) { return std::array<std::string_view, kCount>{field.name...}; }, fields);
    auto members = read_record_members(value, names);
    if (!members) return std::unexpected(members.error());
    return detail::read_fields<R>(held, [&](std::size_t i) { return (*members)[i]; });
}

// A record read from an array of its field values in declaration order, for the records
// that accept that form too. Fields past the array's end keep their defaults when the
// field allows leaving it out; an element beyond the last field is refused.
template <Record R>
Result<R> read_record_array(const Json &value, bool held) {
    constexpr std::size_t kCount = std::tuple_size_v<decltype(R::fields())>;
    if (!value.is_array())
        return std::unexpected(Error{fmt::format("expected an object or an array, found {}", value.type_name())});
    if (value.size() > kCount)
        return std::unexpected(Error{fmt::format("{} elements for a record of {} fields", value.size(), kCount)});
    return detail::read_fields<R>(held, [&](std::size_t i) { return i < value.size() ? &value[i] : nullptr; });
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// The three kinds of variant of a tagged union: a unit (an empty struct), a value (one
// member `value`) and a record (a `Record`).
template <class T>
concept UnitVariant = std::is_empty_v<T>;
template <class T>
concept ValueVariant = requires(const T &t) { t.value; };

// {"t":name} for a unit, {"t":name,"c":content} otherwise; "t" always first.
template <class... Alts>
Json write_tagged_union(const std::variant<Alts...> &value, std::span<const std::string_view> names) {
    Json out = Json::object();
    out["t"] = std::string(names[value.index()]);
    std::visit(
        [&](const auto &alternative) {
            using T = std::decay_t<decltype(alternative)>;
            if constexpr (UnitVariant<T>) return;
            else if constexpr (Record<T>) out["c"] = write_record(alternative);
            else out["c"] = Codec<std::decay_t<decltype(alternative.value)>>::write(alternative.value);
        },
        value);
    return out;
}

namespace detail {

template <class V, std::size_t I>
Result<V> read_alternative(const Tagged &tag, std::string_view name) {
    using T = std::variant_alternative_t<I, V>;
    if constexpr (UnitVariant<T>) {
        if (auto unit = read_unit_content(tag.content); !unit) return std::unexpected(unit.error().wrap(name));
        return V{std::in_place_index<I>};
    } else {
        if constexpr (ValueVariant<T>) {
            using P = std::decay_t<decltype(std::declval<T>().value)>;
            // A payload that is optional at the top is absent when "c" is.
            if constexpr (is_optional<P>::value)
                if (!tag.content) return V{std::in_place_index<I>};
        }
        auto content = require_content(tag.content);
        if (!content) return std::unexpected(content.error().wrap(name));
        if constexpr (Record<T>) {
            auto record = read_record<T>(**content, tag.held);
            if (!record) return std::unexpected(record.error().wrap(name));
            return V{std::in_place_index<I>, std::move(*record)};
        } else {
            using P = std::decay_t<decltype(std::declval<T>().value)>;
            auto payload = Codec<P>::read(**content, tag.held);
            if (!payload) return std::unexpected(payload.error().wrap(name));
            return V{std::in_place_index<I>, T{std::move(*payload)}};
        }
    }
}

}  // namespace detail

// Reads a tagged union by the rules every nested enumeration follows (see `read_tagged`).
template <class V>
Result<V> read_tagged_union(const Json &value, std::span<const std::string_view> names, bool held) {
    auto tag = read_tagged(value, names, held);
    if (!tag) return std::unexpected(tag.error());
    using Reader = Result<V> (*)(const Tagged &, std::string_view);
    constexpr auto kReaders = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Reader, sizeof...(I)>{&detail::read_alternative<V, I>...};
    }(std::make_index_sequence<std::variant_size_v<V>>{});
    return kReaders[tag->variant](*tag, names[tag->variant]);
}

}  // namespace ipc
