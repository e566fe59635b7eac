// The hardware keyboard's lock keys as they are at the moment of asking, which the UI
// toolkit does not report. One definition per platform; CMake picks the file.
#pragma once

struct KeyboardLocks {
    bool caps = false;
    bool num = false;
    bool scroll = false;
};

KeyboardLocks readKeyboardLocks();
