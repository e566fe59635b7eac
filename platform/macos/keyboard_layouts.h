// Keyboard layouts that the macOS stand-in serves as its input sources' layout data:
// what each key code produces with no modifier held, and the layout's dead keys.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform::macos {

struct DeadKey {
    std::uint16_t key_code = 0;
    char32_t spacing = 0;  // what comes out before the next key's character
};

struct KeyboardLayout {
    std::string_view id;                 // the input-source identifier
    std::array<char32_t, 128> base{};    // per key code; 0 where the key produces nothing
    std::span<const DeadKey> dead_keys;
};

// "com.apple.keylayout.US": no dead keys; the keypad repeats digits and operators.
const KeyboardLayout &us_layout();
// "com.apple.keylayout.German": QWERTZ with the dead keys "^" (code 10) and "´" (code 24).
const KeyboardLayout &german_layout();

}  // namespace platform::macos
