// The UI runtime's side of the native message object (contract/native_message.h): the
// runtime turns each message posted to it into an owned `Value` at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "contract/native_message.h"

namespace runtime {

// Bytes copied out of a typed-data message.
struct TypedData {
    NativeTypedDataKind type = kTypedUint8;
    std::vector<uint8_t> bytes;
    bool operator==(const TypedData &) const = default;
};

// External typed data viewed in the sender's memory. The release callback runs when the
// last copy of the view is dropped, exactly once.
class ExternalData {
public:
    ExternalData(NativeTypedDataKind type, std::span<const uint8_t> bytes, void *peer, NativeReleaseCallback release);
    ~ExternalData();
    ExternalData(const ExternalData &) = delete;
    ExternalData &operator=(const ExternalData &) = delete;

    NativeTypedDataKind type() const { return m_type; }
    std::span<const uint8_t> bytes() const { return m_bytes; }

private:
    NativeTypedDataKind m_type;
    std::span<const uint8_t> m_bytes;
    void *m_peer;
    NativeReleaseCallback m_release;
};

struct Value;
using Array = std::vector<Value>;

// App's own copy of a native message.
struct Value {
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, Array, TypedData,
                 std::shared_ptr<const ExternalData>>
        v;

    bool isNull() const { return std::holds_alternative<std::monostate>(v); }
    template <class T> bool is() const { return std::holds_alternative<T>(v); }
    template <class T> const T &as() const { return std::get<T>(v); }
};

// Deep copy of a native message; external typed data is taken over, not copied.
// Kinds the runtime does not know become null.
Value takeMessage(const NativeMessage &message);

// Debug text of a value, in the runtime's list form: [1, E1, boom, null] (texts unquoted).
std::string describe(const Value &value);

}  // namespace runtime
