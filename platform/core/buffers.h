// The core stand-in's side of the argument buffers (contract/wire_buffers.h).
#pragma once

#include "contract/wire_buffers.h"

namespace core {

// Frees an argument buffer the core library took over.
void freeBytes(wire_uint_8_list *list);
void freeStrings(wire_StringList *list);
void freeInts(wire_int_32_list *list);

// The post function the UI runtime handed over, or null before it did.
NativePostFn postFunction();

}  // namespace core
