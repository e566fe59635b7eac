/*
 * Releases argument buffers that no core entry took over, and builds bridge errors and their text
 * forms. WireBuffer reaches the freeUnsent overloads from its destructor and move assignment, and
 * the overload for string lists calls the byte list one for its texts. An Ffi error is printed
 * through FfiException, whose details are rendered by valueText.
 */
#include "app/generated_bridge/bridge_types.h"

#include <cstdlib>

namespace bridge {

void freeUnsent(wire_uint_8_list *list) noexcept {
    if (!list) return;
    std::free(list->ptr);
    std::free(list);
}

void freeUnsent(wire_StringList *list) noexcept {
    if (!list) return;
    // A null slot is skipped by the other overload, so a list filled only partway can be freed.
    for (int32_t i = 0; i < list->len; ++i) freeUnsent(list->ptr[i]);
    std::free(list->ptr);
    std::free(list);
}

void freeUnsent(wire_int_32_list *list) noexcept {
    if (!list) return;
    std::free(list->ptr);
    std::free(list);
}

QString valueText(const runtime::Value &value) { return QString::fromStdString(runtime::describe(value)); }

QString FfiException::toString() const {
    // The three texts go in with one arg call, so a %2 inside the message is not taken for a
    // placeholder.
    return QStringLiteral("FfiException(%1, %2, %3)").arg(code, message, valueText(details));
}

BridgeError BridgeError::ffi(QString code, QString message, runtime::Value details) {
    return {Kind::Ffi, std::move(message), std::move(code), std::move(details)};
}

BridgeError BridgeError::plain(QString message) { return {Kind::Plain, std::move(message), {}, {}}; }

BridgeError BridgeError::type(QString message) { return {Kind::Type, std::move(message), {}, {}}; }

BridgeError BridgeError::streamClosed() {
    return {Kind::StreamClosed, QStringLiteral("the core library closed the stream"), {}, {}};
}

QString BridgeError::toString() const { return isFfi() ? exception().toString() : message; }

QString EventToUI::toString() const {
    if (const auto *e = get<Event>()) return QStringLiteral("EventToUI.event(field0: %1)").arg(e->field0);
    if (const auto *r = get<Rgba>()) return QStringLiteral("EventToUI.rgba(field0: %1)").arg(r->field0);
    const auto *t = get<Texture>();
    return QStringLiteral("EventToUI.texture(field0: %1, field1: %2)")
        .arg(t->field0)
        .arg(t->field1 ? QStringLiteral("true") : QStringLiteral("false"));
}

}  // namespace bridge
