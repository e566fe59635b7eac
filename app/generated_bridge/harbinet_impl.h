// Making the window's facade: the one factory and the rule that a window has one bridge.
#pragma once

#include <QString>
#include <expected>
#include <memory>

#include "app/generated_bridge/bridge_generated.h"
#include "app/generated_bridge/wire.h"
#include "platform/runtime/native_message.h"

namespace bridge {

// Builds the wire layer over `symbols` (nothing is looked up yet), the platform layer,
// refuses a second live instance, then hands `post` to the core library through
// `store_ui_post_cobject`. The instance rule holds until the returned facade is gone.
std::expected<std::unique_ptr<HarbinetImpl>, QString> createHarbinetImpl(SymbolLookup symbols, NativePostFn post);

// A facade that binds nothing: every call fails at once with an error naming its
// operation and `reason`. Stands in for the facade before the window bound the core.
std::unique_ptr<HarbinetImpl> unboundHarbinetImpl(QString reason);

}  // namespace bridge
