// The values that cross App's core bridge: errors, results, session stream items and the
// meta data that labels each call. Plain value types, usable on any thread.
#pragma once

#include <QString>
#include <QUuid>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "contract/wire_buffers.h"
#include "platform/runtime/native_message.h"

namespace bridge {

// Every session operation is addressed by the bundle's version-4 UUID.
using SessionId = QUuid;

// The error a failed core operation raises: what the core library sent, or one of App's
// own codes ("EXECUTE_SYNC", "EXECUTE_SYNC_ABORT") for sync calls.
struct FfiException {
    QString code;
    QString message;
    runtime::Value details;

    // FfiException(code, message, details): the form App shows and logs.
    QString toString() const;
};

// Why a bridge call did not give its value. `Ffi` carries an FfiException; `StreamClosed`
// is an async call answered with the end-of-stream message; `Type` is a value of the
// wrong kind; `Plain` is any other failure (unknown reply actions, missing entries, a
// bridge that is not bound).
struct BridgeError {
    enum class Kind { Ffi, Plain, Type, StreamClosed };

    Kind kind = Kind::Plain;
    QString message;  // the error text; for Ffi the FfiException's message
    QString code;     // Ffi only
    runtime::Value details;  // Ffi only

    static BridgeError ffi(QString code, QString message, runtime::Value details = {});
    static BridgeError plain(QString message);
    static BridgeError type(QString message);
    static BridgeError streamClosed();

    bool isFfi() const { return kind == Kind::Ffi; }
    FfiException exception() const { return {code, message, details}; }
    // The FfiException's text form for Ffi errors, else the message.
    QString toString() const;
};

template <class T> using Result = std::expected<T, BridgeError>;

// Gives back a buffer of the core library's allocators that no entry took over. The
// allocators use the system allocator (calloc), so the memory goes back with free; a
// string list frees the texts it holds.
void freeUnsent(wire_uint_8_list *list) noexcept;
void freeUnsent(wire_StringList *list) noexcept;
void freeUnsent(wire_int_32_list *list) noexcept;

// One argument buffer (P is its pointer type), App's until an entry takes it over with
// `hand()`; freed when no entry does, so a call that fails before its entry loses nothing.
template <class P> class WireBuffer {
public:
    WireBuffer() = default;
    WireBuffer(std::nullptr_t) {}  // a null argument of type String or null
    explicit WireBuffer(P buffer) : m_buffer(buffer) {}
    WireBuffer(WireBuffer &&other) noexcept : m_buffer(std::exchange(other.m_buffer, nullptr)) {}
    WireBuffer &operator=(WireBuffer &&other) noexcept {
        if (this != &other) {
            reset();
            m_buffer = std::exchange(other.m_buffer, nullptr);
        }
        return *this;
    }
    WireBuffer(const WireBuffer &) = delete;
    WireBuffer &operator=(const WireBuffer &) = delete;
    ~WireBuffer() { reset(); }

    P get() const { return m_buffer; }
    P operator->() const { return m_buffer; }
    explicit operator bool() const { return m_buffer != nullptr; }
    // The entry takes the buffer over: App never frees or reads it again.
    P hand() { return std::exchange(m_buffer, nullptr); }

private:
    void reset() {
        if (m_buffer) freeUnsent(std::exchange(m_buffer, nullptr));
    }

    P m_buffer = nullptr;
};

// An argument buffer the core library allocated, or why it could not be made.
template <class P> using Encoded = std::expected<WireBuffer<P>, QString>;

// Labels one call: the operation's name and its argument names in order. Never sent to
// the core library; the entry's name is "wire_" followed by the name.
struct TaskMeta {
    std::string_view debugName;
    std::span<const std::string_view> argNames;
};

// The item of a session's event stream.
class EventToUI {
public:
    static constexpr int kEventTag = 0;
    static constexpr int kRgbaTag = 1;
    static constexpr int kTextureTag = 2;

    // One session event as JSON text, or exactly "close" when the session's stream ends.
    struct Event {
        QString field0;
        bool operator==(const Event &) const = default;
    };
    // A new RGBA frame of display field0 is ready.
    struct Rgba {
        uint64_t field0 = 0;
        bool operator==(const Rgba &) const = default;
    };
    // Display field0 is rendered into a texture from now on: GPU when field1 is true.
    struct Texture {
        uint64_t field0 = 0;
        bool field1 = false;
        bool operator==(const Texture &) const = default;
    };

    EventToUI(Event e) : m_value(std::move(e)) {}
    EventToUI(Rgba r) : m_value(r) {}
    EventToUI(Texture t) : m_value(t) {}

    int tag() const { return static_cast<int>(m_value.index()); }
    template <class V> const V *get() const { return std::get_if<V>(&m_value); }
    // EventToUI.rgba(field0: 1) and the like.
    QString toString() const;
    bool operator==(const EventToUI &) const = default;

private:
    std::variant<Event, Rgba, Texture> m_value;
};

// Debug text of a value received from the core library ([7], null, texts unquoted).
QString valueText(const runtime::Value &value);

}  // namespace bridge
