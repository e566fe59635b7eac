/*
 * Turns values from the core library into App's own types, with a Result that holds either the
 * converted value or a BridgeError. The scalar decoders test the value's kind first and build a
 * type error through mismatch, which names the wanted type and shows the received value. Integer
 * decoders share one widening helper, and nullable text, bool and i32 decoders share orNull.
 * decodeEventToUI reads a tag and hands the fields after it to the scalar decoders. Nothing is
 * kept between calls.
 */
#include "app/generated_bridge/decoders.h"

#include <cstring>
#include <limits>

namespace bridge {

namespace {

QString kindName(const runtime::Value &value) {
    // The index is the position of the held type in the variant, so this table must follow the
    // variant's order. The two integer widths share the name int.
    static constexpr const char *kNames[] = {"null", "bool", "int", "int", "double", "String",
                                             "list", "typed data", "external typed data"};
    return QString::fromLatin1(kNames[value.v.index()]);
}

BridgeError mismatch(const char *wanted, const runtime::Value &value) {
    return BridgeError::type(QStringLiteral("type error: expected %1, got %2 (%3)")
                                 .arg(QString::fromLatin1(wanted), kindName(value), valueText(value)));
}

// Both integer kinds carry an integer; the core library picks the narrower when it fits.
std::optional<int64_t> integer(const runtime::Value &value) {
    if (value.is<int32_t>()) return value.as<int32_t>();
    if (value.is<int64_t>()) return value.as<int64_t>();
    return std::nullopt;
}

// A null is a success holding an empty optional, so callers can tell an absent value from a failed
// decode; anything else must pass the plain decoder.
template <class T> Result<std::optional<T>> orNull(const runtime::Value &value, Result<T> (*decode)(const runtime::Value &)) {
    if (value.isNull()) return std::optional<T>();
    auto decoded = decode(value);
    if (!decoded) return std::unexpected(decoded.error());
    return std::optional<T>(std::move(*decoded));
}

}  // namespace

Result<void> decodeUnit(const runtime::Value &) { return {}; }

Result<QString> decodeString(const runtime::Value &value) {
    if (!value.is<std::string>()) return std::unexpected(mismatch("String", value));
    return QString::fromStdString(value.as<std::string>());
}

Result<std::optional<QString>> decodeOptString(const runtime::Value &value) { return orNull(value, &decodeString); }

Result<bool> decodeBool(const runtime::Value &value) {
    if (!value.is<bool>()) return std::unexpected(mismatch("bool", value));
    return value.as<bool>();
}

Result<std::optional<bool>> decodeOptBool(const runtime::Value &value) { return orNull(value, &decodeBool); }

Result<int32_t> decodeI32(const runtime::Value &value) {
    const auto number = integer(value);
    // A 64-bit 2147483648 fails here as a type error rather than wrapping to -2147483648 in the
    // cast.
    if (!number || *number < std::numeric_limits<int32_t>::min() || *number > std::numeric_limits<int32_t>::max())
        return std::unexpected(mismatch("i32", value));
    return static_cast<int32_t>(*number);
}

Result<std::optional<int32_t>> decodeOptI32(const runtime::Value &value) { return orNull(value, &decodeI32); }

Result<int64_t> decodeI64(const runtime::Value &value) {
    const auto number = integer(value);
    if (!number) return std::unexpected(mismatch("i64", value));
    return *number;
}

Result<uint64_t> decodeUsize(const runtime::Value &value) {
    const auto number = integer(value);
    // -1 would turn into 18446744073709551615 in the cast, so negatives are refused.
    if (!number || *number < 0) return std::unexpected(mismatch("usize", value));
    return static_cast<uint64_t>(*number);
}

Result<double> decodeF64(const runtime::Value &value) {
    // Integers are not converted: an integer 1 is a type error here.
    if (!value.is<double>()) return std::unexpected(mismatch("f64", value));
    return value.as<double>();
}

Result<QStringList> decodeStringList(const runtime::Value &value) {
    if (!value.is<runtime::Array>()) return std::unexpected(mismatch("list of String", value));
    QStringList texts;
    for (const runtime::Value &item : value.as<runtime::Array>()) {
        auto text = decodeString(item);
        // One bad item fails the whole list, and the error shows the list, not the item.
        if (!text) return std::unexpected(mismatch("list of String", value));
        texts.append(std::move(*text));
    }
    return texts;
}

Result<std::optional<QList<int32_t>>> decodeOptInt32List(const runtime::Value &value) {
    if (value.isNull()) return std::optional<QList<int32_t>>();
    if (!value.is<runtime::TypedData>() || value.as<runtime::TypedData>().type != kTypedInt32)
        return std::unexpected(mismatch("Int32List", value));
    const auto &bytes = value.as<runtime::TypedData>().bytes;
    // The division rounds down: 10 bytes give 2 integers and the last 2 bytes are left out.
    // Copying with memcpy needs no alignment from the byte buffer.
    QList<int32_t> ints(static_cast<qsizetype>(bytes.size() / sizeof(int32_t)));
    if (!ints.isEmpty()) std::memcpy(ints.data(), bytes.data(), static_cast<std::size_t>(ints.size()) * sizeof(int32_t));
    return std::optional<QList<int32_t>>(std::move(ints));
}

Result<EventToUI> decodeEventToUI(const runtime::Value &value) {
    if (!value.is<runtime::Array>() || value.as<runtime::Array>().empty())
        return std::unexpected(mismatch("EventToUI", value));
    const runtime::Array &item = value.as<runtime::Array>();
    const auto tag = integer(item[0]);
    if (!tag) return std::unexpected(mismatch("EventToUI", value));
    // A field past the end reads as null, so a short item fails in its decoder: [2, 0] lacks the
    // texture flag and gives a bool type error.
    const auto field = [&](std::size_t i) { return i < item.size() ? item[i] : runtime::Value{}; };
    switch (*tag) {
    case EventToUI::kEventTag: {
        auto text = decodeString(field(1));
        if (!text) return std::unexpected(text.error());
        return EventToUI(EventToUI::Event{std::move(*text)});
    }
    case EventToUI::kRgbaTag: {
        auto display = decodeUsize(field(1));
        if (!display) return std::unexpected(display.error());
        return EventToUI(EventToUI::Rgba{*display});
    }
    case EventToUI::kTextureTag: {
        auto display = decodeUsize(field(1));
        if (!display) return std::unexpected(display.error());
        auto gpu = decodeBool(field(2));
        if (!gpu) return std::unexpected(gpu.error());
        return EventToUI(EventToUI::Texture{*display, *gpu});
    }
    // A Plain error, not a Type one; the stream ends on either.
    default: return std::unexpected(BridgeError::plain(QStringLiteral("unreachable")));
    }
}

}  // namespace bridge
