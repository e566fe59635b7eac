// The native message object: the only shape in which native code (the core library)
// hands values to App. Native code builds these in its own memory and gives them to
// the post function the UI runtime handed over.
#pragma once

#include <cstdint>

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
