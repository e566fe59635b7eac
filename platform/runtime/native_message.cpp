/*
 * Turns a sender's tagged message into a value the runtime can keep, and prints such values as
 * debug text. Conversion recurses through arrays and copies scalars, texts and typed data, while
 * external typed data is wrapped together with its release callback and stays where the sender put
 * it. Printing visits the finished value and recurses through arrays in the same way.
 */
#include "platform/runtime/native_message.h"

#include <cstring>
#include <fmt/format.h>

namespace runtime {

ExternalData::ExternalData(NativeTypedDataKind type, std::span<const uint8_t> bytes, void *peer,
                           NativeReleaseCallback release)
    : m_type(type), m_bytes(bytes), m_peer(peer), m_release(release) {}

// The callback takes the data pointer first and the peer second. The view is read-only for users,
// so the const is cast away only to match the callback's signature.
ExternalData::~ExternalData() {
    if (m_release) m_release(const_cast<uint8_t *>(m_bytes.data()), m_peer);
}

namespace {

// Message lengths count elements, not bytes: 3 items of kTypedInt32 take 3 * 4 = 12 bytes. Types
// not listed count one byte per element.
std::size_t elementSize(int32_t type) {
    switch (type) {
    case kTypedInt32: return 4;
    case kTypedInt64:
    case kTypedFloat64: return 8;
    default: return 1;
    }
}

}  // namespace

Value takeMessage(const NativeMessage &message) {
    switch (message.kind) {
    case kNativeBool: return {message.value.as_bool};
    case kNativeInt32: return {message.value.as_int32};
    case kNativeInt64: return {message.value.as_int64};
    case kNativeDouble: return {message.value.as_double};
    case kNativeString:
        // A null text becomes an empty string, because std::string must not be built from a null
        // pointer.
        return {std::string(message.value.as_string ? message.value.as_string : "")};
    case kNativeArray: {
        Array items;
        items.reserve(static_cast<std::size_t>(message.value.as_array.length));
        for (intptr_t i = 0; i < message.value.as_array.length; ++i)
            items.push_back(takeMessage(*message.value.as_array.values[i]));
        return {std::move(items)};
    }
    case kNativeTypedData: {
        const auto &t = message.value.as_typed_data;
        const std::size_t size = static_cast<std::size_t>(t.length) * elementSize(t.type);
        TypedData data{static_cast<NativeTypedDataKind>(t.type), std::vector<uint8_t>(size)};
        // An empty buffer may come with a null pointer, which memcpy must not be given.
        if (size) std::memcpy(data.bytes.data(), t.values, size);
        return {std::move(data)};
    }
    case kNativeExternalTypedData: {
        const auto &e = message.value.as_external_typed_data;
        const std::size_t size = static_cast<std::size_t>(e.length) * elementSize(e.type);
        // From here on the callback will run even if no handler ever sees the value, so a post has
        // to be refused before the conversion if the buffer is to stay with the sender.
        return {std::make_shared<const ExternalData>(static_cast<NativeTypedDataKind>(e.type),
                                                     std::span<const uint8_t>(e.data, size), e.peer, e.callback)};
    }
    // kNativeNull ends here as well.
    default: return {};
    }
}

std::string describe(const Value &value) {
    struct Visitor {
        std::string operator()(std::monostate) const { return "null"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(int32_t i) const { return fmt::format("{}", i); }
        std::string operator()(int64_t i) const { return fmt::format("{}", i); }
        std::string operator()(double d) const { return fmt::format("{}", d); }
        std::string operator()(const std::string &s) const { return s; }
        std::string operator()(const Array &a) const {
            std::string out = "[";
            for (std::size_t i = 0; i < a.size(); ++i) out += (i ? ", " : "") + describe(a[i]);
            return out + "]";
        }
        std::string operator()(const TypedData &t) const { return fmt::format("<typed data {} bytes>", t.bytes.size()); }
        std::string operator()(const std::shared_ptr<const ExternalData> &e) const {
            return fmt::format("<external typed data {} bytes>", e->bytes().size());
        }
    };
    return std::visit(Visitor{}, value.v);
}

}  // namespace runtime
