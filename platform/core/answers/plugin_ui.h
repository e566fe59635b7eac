// The test surface of the plug-in UI answers: "native_ui" events as a plug-in in the core
// would send them, whose native functions are one trap that counts its calls (App must
// never call them).
#pragma once

#include <nlohmann/json.hpp>

#include "platform/core/control.h"

namespace core::control {
// Posts {"name": "native_ui", ...fields} to every open global stream; "cb" and
// "on_tap_cb" are the trap's address unless the fields give them.
CORE_API void emitNativeUi(const nlohmann::json &fields);
// How often the trap was called since the process started.
CORE_API int nativeUiTrapCalls();
}  // namespace core::control
