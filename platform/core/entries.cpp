// Entries of the operations the bridge and the event hub need, written by hand until the
// operation table's generator writes every entry. Each takes over its argument buffers
// and answers in its call kind through calls.h.
#include "platform/core/calls.h"
#include "platform/core/control.h"

using nlohmann::json;

CORE_EXPORT void wire_start_global_event_stream(int64_t port, wire_uint_8_list *app_type) {
    json name = core::takeString(app_type);
    // Copied before the next statement moves the name into the arguments. The type test is needed
    // because get<std::string>() throws on JSON that is not a string; such a name opens the stream
    // under the empty key.
    const std::string key = name.is_string() ? name.get<std::string>() : std::string();
    core::openStream(port, "start_global_event_stream", json::array({std::move(name)}), key);
}

CORE_EXPORT void wire_session_start(int64_t port, wire_uint_8_list *session_id, wire_uint_8_list *id) {
    json session = core::takeSessionId(session_id);
    // The key has to be taken while the session still holds its text, since the array below moves
    // it out. A session id that did not come out as a string gives the empty key.
    const std::string key = session.is_string() ? session.get<std::string>() : std::string();
    core::openStream(port, "session_start", json::array({std::move(session), core::takeString(id)}), key);
}

CORE_EXPORT void wire_main_start_ipc_url_server(int64_t port) {
    core::answerAsync(port, "main_start_ipc_url_server", json::array(), nullptr);
}

CORE_EXPORT void wire_cm_init(int64_t port) { core::answerAsync(port, "cm_init", json::array(), nullptr); }

CORE_EXPORT void wire_main_device_id(int64_t port, wire_uint_8_list *id) {
    core::answerAsync(port, "main_device_id", json::array({core::takeString(id)}), nullptr);
}

CORE_EXPORT void wire_main_device_name(int64_t port, wire_uint_8_list *name) {
    core::answerAsync(port, "main_device_name", json::array({core::takeString(name)}), nullptr);
}

CORE_EXPORT void wire_main_set_home_dir(int64_t port, wire_uint_8_list *home) {
    core::answerAsync(port, "main_set_home_dir", json::array({core::takeString(home)}), nullptr);
}

CORE_EXPORT void wire_main_init(int64_t port, wire_uint_8_list *app_dir, wire_uint_8_list *custom_client_config) {
    // The elements of a braced list are evaluated left to right, so the two buffers are taken in
    // wire order.
    json args = json::array({core::takeString(app_dir), core::takeString(custom_client_config)});
    core::answerAsync(port, "main_init", std::move(args), nullptr);
}

CORE_EXPORT WireSyncReturn wire_session_get_rgba_size(wire_uint_8_list *session_id, uintptr_t display) {
    json session = core::takeSessionId(session_id);
    // Looked up before the session is moved into the arguments below. A session that is no string
    // answers 0 without a lookup. The display index is narrowed to 32 bits for the lookup, while
    // the arguments keep the full value.
    const std::size_t size =
        session.is_string() ? core::frameSize(session.get<std::string>(), static_cast<int32_t>(display)) : 0;
    return core::answerSync("session_get_rgba_size", json::array({std::move(session), display}), size);
}

CORE_EXPORT WireSyncReturn wire_session_next_rgba(wire_uint_8_list *session_id, uintptr_t display) {
    // Noted on each call, before the arguments are read and whatever the session id turns out to
    // be.
    core::noteFrameReturned();
    return core::answerSync("session_next_rgba", json::array({core::takeSessionId(session_id), display}), nullptr);
}

CORE_EXPORT WireSyncReturn wire_session_register_gpu_texture(wire_uint_8_list *session_id, uintptr_t display,
                                                             uintptr_t ptr) {
    // The pointer travels as a plain integer among the arguments; nothing here dereferences it.
    json args = json::array({core::takeSessionId(session_id), display, ptr});
    return core::answerSync("session_register_gpu_texture", std::move(args), nullptr);
}

CORE_EXPORT WireSyncReturn wire_session_register_pixelbuffer_texture(wire_uint_8_list *session_id,
                                                                     uintptr_t display, uintptr_t ptr) {
    json args = json::array({core::takeSessionId(session_id), display, ptr});
    return core::answerSync("session_register_pixelbuffer_texture", std::move(args), nullptr);
}

// The stand-in knows no translations: every name comes back as it is.
CORE_EXPORT WireSyncReturn wire_translate(wire_uint_8_list *name, wire_uint_8_list *locale) {
    json text = core::takeString(name);
    // The text is copied into the arguments, not moved, because it is also the answer: "Close"
    // with the locale "de" goes out as both arguments and comes back as "Close".
    json args = json::array({text, core::takeString(locale)});
    return core::answerSync("translate", std::move(args), std::move(text));
}
