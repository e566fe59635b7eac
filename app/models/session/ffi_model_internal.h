// What the files of FfiModel's definitions share: an event's members, the window kind and
// the bundle's registry.
#pragma once

#include "app/consts/window_identity.h"
#include "app/models/session/ffi_model.h"
#include "app/models/session/model.h"
#include "app/models/session/peer_info.h"

#include <QString>

#include <algorithm>
#include <initializer_list>

namespace ffi_model_internal {

inline QString text(const SessionEvent &map, const char *key, const QString &fallback = {}) {
    return textMember(map, key).value_or(fallback);
}

inline bool isTrue(const SessionEvent &map, const char *key) { return text(map, key) == QLatin1String("true"); }

inline bool inWindow(std::initializer_list<DesktopType> kinds) {
    const auto type = thisDesktopType();
    return type && std::ranges::find(kinds, *type) != kinds.end();
}

// None once the bundle is gone.
inline DependencyRegistry *registryOf(FFI *bundle) { return bundle ? bundle->context().registry : nullptr; }

}  // namespace ffi_model_internal
