// The calls the core stand-in recorded, read by tests that link it.
#pragma once

#include "platform/core/control.h"

#include <string>
#include <vector>

// Every recorded call of one operation, oldest first.
inline std::vector<core::control::Call> journalCalls(const std::string &operation) {
    std::vector<core::control::Call> found;
    for (auto &call : core::control::journal())
        if (call.operation == operation) found.push_back(std::move(call));
    return found;
}
