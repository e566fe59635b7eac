// The toolbar flags of one remote tab, shared by its page and its toolbar: collapsed,
// hidden and pinned. The toolbar reads and writes them; until it exists they only hold
// their start values. One per tab; UI thread only.
#pragma once

#include "app/models/reactive.h"

struct ToolbarState {
    ReactiveBool collapse{false};
    ReactiveBool hide{false};
    // Set once the session's two toolbar options have been read.
    ReactiveBool initialised{false};
    bool reading = false;
    // One value for all sessions of the device.
    ReactiveBool pin{false};
};
