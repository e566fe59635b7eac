// The host's side of the shell's state: what StateGlobal asks of the window frames.
#pragma once

#include "app/models/state_model.h"

class HostBinding;

// Puts the window into fullscreen or back through the host's window control; not awaited,
// and a failure is only logged.
StateGlobal::WindowFullscreenRequest hostFullscreenRequest(const HostBinding &host);
