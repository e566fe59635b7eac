/*
 * Converts keys to an index, a name and a log text, and encodes characters as UTF-8. One table,
 * indexed by the NamedKey value, serves both the lookup of a name and the search for a key by its
 * name, so the two directions agree as long as the table follows the enum's order.
 */
#include "service/libs/inputra/src/key.h"

#include <fmt/format.h>

namespace inputra {
namespace {

constexpr std::array<std::string_view, kNamedKeyCount> kNames = {
    "Alt", "Backspace", "CapsLock", "Command", "Control", "Delete", "DownArrow", "End", "Escape",
    "F1", "F10", "F11", "F12", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9",
    "Home", "LeftArrow", "Meta", "Option", "PageDown", "PageUp", "Return", "RightArrow", "Shift",
    "Space", "Super", "Tab", "UpArrow", "Windows",
    "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7",
    "Numpad8", "Numpad9",
    "Cancel", "Clear", "Pause", "Kana", "Hangul", "Junja", "Final", "Hanja", "Kanji", "Convert",
    "Select", "Print", "Execute", "Snapshot", "Insert", "Help", "Sleep", "Separator", "VolumeUp",
    "VolumeDown", "Mute", "Scroll", "NumLock", "RWin", "Apps", "Multiply", "Add", "Subtract",
    "Decimal", "Divide", "Equals", "NumpadEnter", "RightShift", "RightControl", "RightAlt",
};
// Ties the count to the last enumerator but does not compare the names: a key added to the enum
// needs its name at the same place in the table.
static_assert(static_cast<std::size_t>(NamedKey::RightAlt) + 1 == kNamedKeyCount);

constexpr char32_t kReplacementCharacter = 0xFFFD;

}  // namespace

std::size_t key_index(const Key &key) {
    if (const auto *named = std::get_if<NamedKey>(&key)) return static_cast<std::size_t>(*named);
    // Every layout key shares one index and every raw key another, whatever character or code they
    // hold.
    return std::holds_alternative<LayoutKey>(key) ? kLayoutKeyIndex : kRawKeyIndex;
}

std::string_view key_name(NamedKey key) { return kNames[static_cast<std::size_t>(key)]; }

std::optional<NamedKey> named_key_from_name(std::string_view name) {
    // The match is exact, including case: "Shift" is found, "shift" is not.
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == name) return static_cast<NamedKey>(i);
    return std::nullopt;
}

std::string describe_key(const Key &key) {
    if (const auto *named = std::get_if<NamedKey>(&key)) return std::string(key_name(*named));
    if (const auto *layout = std::get_if<LayoutKey>(&key))
        return fmt::format("Layout('{}')", utf8_of_char(layout->character));
    return fmt::format("Raw({})", std::get<RawKey>(key).code);
}

std::string utf8_of_char(char32_t character) {
    // Surrogates and values above 0x10FFFF are replaced before the length is chosen, so they leave
    // as the three bytes EF BF BD.
    if (character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) character = kReplacementCharacter;
    std::string out;
    if (character < 0x80) {
        out += static_cast<char>(character);
    } else if (character < 0x800) {
        // U+00E9 gives C3 A9: the upper bits go into the lead byte, the low six into the second.
        out += static_cast<char>(0xC0 | (character >> 6));
        out += static_cast<char>(0x80 | (character & 0x3F));
    } else if (character < 0x10000) {
        // U+20AC gives E2 82 AC.
        out += static_cast<char>(0xE0 | (character >> 12));
        out += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (character & 0x3F));
    } else {
        // U+1F600 gives F0 9F 98 80.
        out += static_cast<char>(0xF0 | (character >> 18));
        out += static_cast<char>(0x80 | ((character >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (character & 0x3F));
    }
    return out;
}

}  // namespace inputra
