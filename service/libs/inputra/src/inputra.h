// Keyboard and mouse injection for the service.
#pragma once

namespace inputra {

// Whether this build injects real input events (false where only a stand-in records them).
bool injectsRealEvents();

}  // namespace inputra
