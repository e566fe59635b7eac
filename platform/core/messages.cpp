/*
 * Turns a JSON value into a tree of C structs for the native port and takes such a tree apart
 * again. Building and freeing are both recursive and mirror each other: each buffer a kind owns
 * when built is released under the same kind when freed. A kind that gains a buffer in one has to
 * gain it in the other.
 */
#include "platform/core/messages.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace core {

namespace {

// Zeroed memory, and at least one element even for a count of 0, so an empty list still gets a
// real buffer that free can take.
template <class T> T *allocElements(std::size_t count) {
    return static_cast<T *>(std::calloc(count ? count : 1, sizeof(T)));
}

// The extra byte is not written by the memcpy; calloc's zero is what ends the string.
char *copyText(const std::string &text) {
    char *out = allocElements<char>(text.size() + 1);
    std::memcpy(out, text.data(), text.size());
    return out;
}

}  // namespace

NativeMessage *buildMessage(const nlohmann::json &value) {
    auto *message = allocElements<NativeMessage>(1);
    message->kind = kNativeNull;
    switch (value.type()) {
    case nlohmann::json::value_t::boolean:
        message->kind = kNativeBool;
        message->value.as_bool = value.get<bool>();
        break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: {
        const auto number = value.get<int64_t>();
        // 2147483647 still goes out as Int32, 2147483648 as Int64.
        if (number >= std::numeric_limits<int32_t>::min() && number <= std::numeric_limits<int32_t>::max()) {
            message->kind = kNativeInt32;
            message->value.as_int32 = static_cast<int32_t>(number);
        } else {
            message->kind = kNativeInt64;
            message->value.as_int64 = number;
        }
        break;
    }
    case nlohmann::json::value_t::number_float:
        message->kind = kNativeDouble;
        message->value.as_double = value.get<double>();
        break;
    case nlohmann::json::value_t::string:
        message->kind = kNativeString;
        message->value.as_string = copyText(value.get<std::string>());
        break;
    case nlohmann::json::value_t::array: {
        message->kind = kNativeArray;
        message->value.as_array.length = static_cast<intptr_t>(value.size());
        message->value.as_array.values = allocElements<NativeMessage *>(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) message->value.as_array.values[i] = buildMessage(value[i]);
        break;
    }
    case nlohmann::json::value_t::object:
        // Tested first, so it wins when an object has both forms. The value stays zeroed:
        // freeMessage then finds a null pointer or a length of 0 even if the number is that of a
        // kind with a buffer.
        if (value.contains("$kind") && value["$kind"].is_number_integer()) {
            message->kind = value["$kind"].get<int32_t>();
        } else if (value.contains("$int32_list") && value["$int32_list"].is_array()) {
            const auto &items = value["$int32_list"];
            auto *ints = allocElements<int32_t>(items.size());
            // An element that is no number becomes 0 and keeps its place: [1, "x", 3] gives 1, 0,
            // 3.
            for (std::size_t i = 0; i < items.size(); ++i) ints[i] = items[i].is_number() ? items[i].get<int32_t>() : 0;
            message->kind = kNativeTypedData;
            message->value.as_typed_data = {kTypedInt32, static_cast<intptr_t>(items.size()),
                                            reinterpret_cast<const uint8_t *>(ints)};
        }
        break;
    default: break;
    }
    return message;
}

// Frees the whole tree, children before the array that points to them. Null is accepted.
void freeMessage(NativeMessage *message) {
    if (!message) return;
    switch (message->kind) {
    case kNativeString: std::free(const_cast<char *>(message->value.as_string)); break;
    case kNativeArray:
        for (intptr_t i = 0; i < message->value.as_array.length; ++i) freeMessage(message->value.as_array.values[i]);
        std::free(message->value.as_array.values);
        break;
    case kNativeTypedData: std::free(const_cast<uint8_t *>(message->value.as_typed_data.values)); break;
    default: break;
    }
    std::free(message);
}

}  // namespace core
