#include "app/desktop/whiteboard/screen_compositing.h"

// The window server composites every window.
bool screenComposites() { return true; }
