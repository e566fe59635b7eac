// Whether this device's screen composites its windows, so that the clear parts of a
// see-through window show what lies under it. Without it (an X server with a plain window
// manager) they show black. One definition per platform.
#pragma once

bool screenComposites();
