// The UI runtime's native message object: the only shape in which native code (the
// core library) hands values to App. Native code builds these in its own memory and
// gives them to the post function; the runtime turns them into owned `Value`s at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

extern "C" {

enum NativeMessageKind : int32_t {
    kNativeNull = 0,
    kNativeBool = 1,
    kNativeInt32 = 2,
    kNativeInt64 = 3,
    kNativeDouble = 4,
    kNativeString = 5,
    kNativeArray = 6,
    kNativeTypedData = 7,
    kNativeExternalTypedData = 8,
};

enum NativeTypedDataKind : int32_t {
    kTypedUint8 = 0,
    kTypedInt32 = 1,
    kTypedInt64 = 2,
    kTypedFloat64 = 3,
};

// Called once when App no longer views external typed data; `peer` is whatever the
// sender attached to find its own buffer again.
typedef void (*NativeReleaseCallback)(void *data, void *peer);

struct NativeMessage {
    int32_t kind;  // a NativeMessageKind
    union {
        bool as_bool;
        int32_t as_int32;
        int64_t as_int64;
        double as_double;
        const char *as_string;  // UTF-8, zero-terminated
        struct {
            intptr_t length;
            NativeMessage **values;
        } as_array;
        struct {
            int32_t type;     // a NativeTypedDataKind
            intptr_t length;  // in elements
            const uint8_t *values;
        } as_typed_data;
        struct {
            int32_t type;
            intptr_t length;
            uint8_t *data;
            void *peer;
            NativeReleaseCallback callback;
        } as_external_typed_data;
    } value;
};

// (port number, message) -> true when queued. Any thread may call it.
typedef bool (*NativePostFn)(int64_t port, NativeMessage *message);
}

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
