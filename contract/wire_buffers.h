// Argument buffers as the core library lays them out: App fills the elements behind
// the first field, the core library owns and frees each buffer once an entry is called.
#pragma once

#include <cstdint>

#include "contract/native_message.h"

extern "C" {

struct wire_uint_8_list {
    uint8_t *ptr;
    int32_t len;
};

struct wire_StringList {
    wire_uint_8_list **ptr;
    int32_t len;
};

struct wire_int_32_list {
    int32_t *ptr;
    int32_t len;
};

// A sync result: an array message [value, ok].
typedef NativeMessage *WireSyncReturn;
}
