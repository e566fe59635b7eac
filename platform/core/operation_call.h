// What a generated wire_* entry does: read its arguments out of the wire buffers (the
// core takes them over, so each is freed here), then answer through the call kind's
// runner of calls.h, which journals the call and lets a canned test reply win.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/core/calls.h"
#include "platform/core/operations.h"
#include "contract/wire_buffers.h"

namespace core {

// One call's arguments in wire order, readable by name. A session id that is not 16
// bytes, or a null text, is kept as a problem: the call then fails instead of being
// answered for a session that does not exist.
class CallArgs {
public:
    explicit CallArgs(const OperationInfo &operation) : m_operation(&operation) {}

    void addString(wire_uint_8_list *value);
    void addOptionalString(wire_uint_8_list *value);
    void addBool(bool value);
    void addSigned(int64_t value);
    void addUnsigned(uint64_t value);
    void addBytes(wire_uint_8_list *value);
    void addStrings(wire_StringList *value);
    void addInts(wire_int_32_list *value);
    void addSessionId(wire_uint_8_list *value);

    const OperationInfo &operation() const { return *m_operation; }
    std::string name() const { return std::string(m_operation->name); }
    const nlohmann::json &values() const { return m_values; }
    const std::string &problem() const { return m_problem; }

    // The argument by name; null when the operation has none of that name.
    const nlohmann::json &operator[](std::string_view name) const;
    std::string text(std::string_view name) const;

private:
    std::string_view nextName() const;

    const OperationInfo *m_operation;
    nlohmann::json m_values = nlohmann::json::array();
    std::string m_problem;
};

void answerAsync(int64_t port, CallArgs args);
WireSyncReturn answerSync(CallArgs args);
void openStream(int64_t port, CallArgs args);

// What a call answers when reading or answering it threw: [message, false] for a sync
// call (null only when even that cannot be built), an error on the port otherwise.
WireSyncReturn failedSync(const OperationInfo &operation, const char *what) noexcept;
void failedAsync(const OperationInfo &operation, int64_t port, const char *what) noexcept;

// Nothing may unwind through a C entry into App: every wire_* entry runs its body
// under one of these, and an exception becomes that call's error answer.
template <class Body> WireSyncReturn guardSync(const OperationInfo &operation, Body body) noexcept {
    try {
        return body();
    } catch (const std::exception &e) {
        return failedSync(operation, e.what());
    } catch (...) {
        return failedSync(operation, "an unknown exception");
    }
}

template <class Body> void guardAsync(const OperationInfo &operation, int64_t port, Body body) noexcept {
    try {
        body();
    } catch (const std::exception &e) {
        failedAsync(operation, port, e.what());
    } catch (...) {
        failedAsync(operation, port, "an unknown exception");
    }
}

}  // namespace core
