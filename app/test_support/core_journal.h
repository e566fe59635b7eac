// The calls the core stand-in recorded, read by tests that link it.
#pragma once

#include "platform/core/control.h"

#include <cstddef>
#include <string>
#include <vector>

// The recorded calls of one operation, oldest first, since the journal held `from` calls.
inline std::vector<core::control::Call> journalCalls(const std::string &operation, std::size_t from = 0) {
    std::vector<core::control::Call> calls = core::control::journal();
    std::vector<core::control::Call> found;
    for (std::size_t i = from; i < calls.size(); ++i)
        if (calls[i].operation == operation) found.push_back(std::move(calls[i]));
    return found;
}
