// The physical key of a toolkit key event as its USB HID usage. Qt reports the platform's
// native scan code; on X11 and Wayland that is the evdev key code plus 8. One table per
// platform; CMake picks the file.
#pragma once

#include <cstdint>

// The keyboard page's usage of the key (the page in the high 16 bits: the letter A is
// 0x00070004); 0 for a code the table does not know.
std::uint32_t hidUsageOfScanCode(std::uint32_t nativeScanCode);

inline constexpr std::uint32_t kHidKeyboardPage = 0x00070000;
