// The keys that the injector presses and releases, as the IPC messages name them.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace inputra {

// The declaration order is part of the IPC format (F10 to F12 stand between F1 and F2).
enum class NamedKey : std::uint8_t {
    Alt, Backspace, CapsLock, Command, Control, Delete, DownArrow, End, Escape,
    F1, F10, F11, F12, F2, F3, F4, F5, F6, F7, F8, F9,
    Home, LeftArrow, Meta, Option, PageDown, PageUp, Return, RightArrow, Shift, Space, Super, Tab,
    UpArrow, Windows,
    Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
    Cancel, Clear, Pause, Kana, Hangul, Junja, Final, Hanja, Kanji, Convert, Select, Print,
    Execute, Snapshot, Insert, Help, Sleep, Separator, VolumeUp, VolumeDown, Mute, Scroll,
    NumLock, RWin, Apps, Multiply, Add, Subtract, Decimal, Divide, Equals, NumpadEnter,
    RightShift, RightControl, RightAlt,
};
inline constexpr std::size_t kNamedKeyCount = 80;

// A key named by the character it produces on the current keyboard layout.
struct LayoutKey {
    char32_t character = 0;
    auto operator<=>(const LayoutKey &) const = default;
};

// A platform key code, used without translation.
struct RawKey {
    std::uint16_t code = 0;
    auto operator<=>(const RawKey &) const = default;
};

// 82 values: the 80 named keys, then Layout (index 80) and Raw (index 81).
using Key = std::variant<NamedKey, LayoutKey, RawKey>;
inline constexpr std::size_t kLayoutKeyIndex = kNamedKeyCount;
inline constexpr std::size_t kRawKeyIndex = kNamedKeyCount + 1;

// The key's position among the 82 values.
std::size_t key_index(const Key &key);

// The name of a named key ("Shift", "F11"); the IPC messages and the logs spell it so.
std::string_view key_name(NamedKey key);
std::optional<NamedKey> named_key_from_name(std::string_view name);

// The key as the logs show it: "Shift", "Layout('a')", "Raw(29)".
std::string describe_key(const Key &key);

// UTF-8 form of one character; a value that is no Unicode scalar becomes U+FFFD, so
// what is written is always valid text.
std::string utf8_of_char(char32_t character);

}  // namespace inputra
