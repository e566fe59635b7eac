// The window's event hub, one per window process.
#pragma once

#include "app/models/native_model.h"

// Made on first use and owned by the application object, so it goes with the window.
PlatformFFI &platformFFI();
