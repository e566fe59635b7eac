// Native message objects as the core stand-in builds them: made from JSON with malloc,
// freed with free, so a message the runtime refused can be dropped by the sender.
#pragma once

#include <nlohmann/json.hpp>

#include "contract/native_message.h"

namespace core {

// JSON to a native message. Integers that fit 32 bits become Int32, others Int64.
// Two object forms reach kinds JSON has no word for: {"$int32_list": [1, 2]} makes
// typed data of 32-bit integers, {"$kind": 42} a message of that (unknown) kind. Any
// other object becomes null.
NativeMessage *buildMessage(const nlohmann::json &value);
void freeMessage(NativeMessage *message);

}  // namespace core
