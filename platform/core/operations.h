// What the core stand-in knows of each operation: its name, call kind, result type and
// arguments in wire order. The rows themselves are generated from the operation table.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "platform/core/operation_count.h"

namespace core {

enum class CallKind { Async, Sync, Stream };

enum class ArgType { String, OptionalString, Bool, I32, U32, U64, Usize, Bytes, StringList, Int32List, SessionId };

enum class ResultType {
    String,
    OptionalString,
    Bool,
    OptionalBool,
    I32,
    OptionalI32,
    Usize,
    I64,
    F64,
    StringList,
    OptionalInt32List,
    Nothing,
    EventToUI,  // items of the session streams
};

struct ArgInfo {
    std::string_view name;
    ArgType type;
};

struct OperationInfo {
    std::string_view name;
    CallKind kind;
    ResultType result;
    std::span<const ArgInfo> args;
};

extern const std::array<OperationInfo, kOperationCount> kOperations;

// Null for a name that is no operation.
const OperationInfo *findOperation(std::string_view name);

}  // namespace core
