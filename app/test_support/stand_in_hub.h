// A window's event hub bound to the core stand-in as start-up binds it, for tests.
#pragma once

#include "app/consts/window_identity.h"
#include "app/models/native_model.h"

#include <QString>

#include <memory>

// The host's answers the hub asks for at init: a documents folder and a device.
HubHost testHubHost();

// Sets this window's role, then makes and initialises its hub for the app type.
std::unique_ptr<PlatformFFI> hubOnStandIn(DesktopType role, const QString &appType);
