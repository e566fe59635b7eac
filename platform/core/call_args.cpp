/*
 * Collects the arguments of one operation call in their declared order and lets them be read back
 * by name. Each add call appends one value, so the value at index i belongs to the operation's
 * argument i; adding out of order would pair values with wrong names. A failed check records a
 * problem text, and the value is still added.
 */
#include <fmt/format.h>

#include "platform/core/operation_call.h"

namespace core {
namespace {

using json = nlohmann::json;

constexpr int32_t kSessionIdBytes = 16;

}  // namespace

std::string_view CallArgs::nextName() const { return m_operation->args[m_values.size()].name; }

void CallArgs::addString(wire_uint_8_list *value) {
    if (!value) m_problem = fmt::format("text {} is a null pointer", nextName());
    m_values.push_back(takeString(value));
}

void CallArgs::addOptionalString(wire_uint_8_list *value) { m_values.push_back(takeString(value)); }
void CallArgs::addBool(bool value) { m_values.push_back(value); }
void CallArgs::addSigned(int64_t value) { m_values.push_back(value); }
void CallArgs::addUnsigned(uint64_t value) { m_values.push_back(value); }
void CallArgs::addBytes(wire_uint_8_list *value) { m_values.push_back(takeBytes(value)); }
void CallArgs::addStrings(wire_StringList *value) { m_values.push_back(takeStrings(value)); }
void CallArgs::addInts(wire_int_32_list *value) { m_values.push_back(takeInts(value)); }

void CallArgs::addSessionId(wire_uint_8_list *value) {
    const int32_t count = value ? value->len : -1;
    // A null pointer counts as -1 bytes and fails here too. The text is built before the push,
    // while nextName() still names this argument.
    if (count != kSessionIdBytes)
        m_problem = fmt::format("session id {} is {} bytes, not {}", nextName(), count, kSessionIdBytes);
    m_values.push_back(takeSessionId(value));
}

const json &CallArgs::operator[](std::string_view name) const {
    static const json kAbsent;  // immutable: what a missing argument reads as
    for (std::size_t i = 0; i < m_values.size(); ++i)
        if (m_operation->args[i].name == name) return m_values[i];
    return kAbsent;
}

std::string CallArgs::text(std::string_view name) const {
    const json &v = (*this)[name];
    return v.is_string() ? v.get<std::string>() : std::string();
}

}  // namespace core
