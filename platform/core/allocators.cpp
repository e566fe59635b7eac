// Stand-in for the native core library that the host loads beside App. It exports the
// entries App binds by name; what each operation does here is the least App relies on.
#include <cstdlib>
#include <cstring>

#include "platform/core/calls.h"
#include "platform/core/library.h"
#include "platform/core/messages.h"
#include "platform/core/buffers.h"

namespace {

template <class T> T *allocArray(int32_t count) {
    if (count <= 0) return nullptr;
    return static_cast<T *>(std::calloc(static_cast<std::size_t>(count), sizeof(T)));
}

}  // namespace

namespace core {

void freeBytes(wire_uint_8_list *list) {
    if (!list) return;
    std::free(list->ptr);
    std::free(list);
}

void freeStrings(wire_StringList *list) {
    if (!list) return;
    for (int32_t i = 0; i < list->len; ++i) freeBytes(list->ptr[i]);
    std::free(list->ptr);
    std::free(list);
}

void freeInts(wire_int_32_list *list) {
    if (!list) return;
    std::free(list->ptr);
    std::free(list);
}

NativePostFn postFunction() { return Library::process().postFunction(); }

}  // namespace core

CORE_EXPORT wire_uint_8_list *new_uint_8_list_0(int32_t len) {
    auto *list = static_cast<wire_uint_8_list *>(std::calloc(1, sizeof(wire_uint_8_list)));
    list->ptr = allocArray<uint8_t>(len);
    list->len = len < 0 ? 0 : len;
    return list;
}

CORE_EXPORT wire_StringList *new_StringList_0(int32_t len) {
    auto *list = static_cast<wire_StringList *>(std::calloc(1, sizeof(wire_StringList)));
    list->ptr = allocArray<wire_uint_8_list *>(len);
    list->len = len < 0 ? 0 : len;
    return list;
}

CORE_EXPORT wire_int_32_list *new_int_32_list_0(int32_t len) {
    auto *list = static_cast<wire_int_32_list *>(std::calloc(1, sizeof(wire_int_32_list)));
    list->ptr = allocArray<int32_t>(len);
    list->len = len < 0 ? 0 : len;
    return list;
}

CORE_EXPORT void free_WireSyncReturn(WireSyncReturn result) {
    core::freeMessage(result);
    try {
        core::noteSyncReturnFreed();
    } catch (...) {
        // Only the test counter misses this one; nothing may unwind into App.
    }
}

CORE_EXPORT void store_ui_post_cobject(NativePostFn post) { core::Library::process().setPostFunction(post); }

// A frame is there only when a test set one; it stays unchanged until replaced.
CORE_EXPORT const uint8_t *session_get_rgba(const char *session_id, int32_t display) {
    try {
        const std::string id = session_id ? session_id : "";
        core::journalCall("session_get_rgba", nlohmann::json::array({id, display}));
        return core::frameData(id, display);
    } catch (...) {
        return nullptr;  // no frame: nothing may unwind into App
    }
}
