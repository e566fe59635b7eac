/*
 * Tells callers that this build injects no real input events.
 */
#include "service/libs/inputra/src/inputra.h"

namespace inputra {

bool injectsRealEvents() { return false; }

}  // namespace inputra
