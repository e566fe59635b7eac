/*
 * Turns a key into a macOS key code and posts a key-up event for it. Named keys use a fixed table
 * and raw keys pass through unchanged, while layout keys are looked up in a character map of the
 * current keyboard layout, with a fixed ANSI table as fallback. Maps are built on first use and
 * kept by input source id, so a layout that was seen before is not translated again. One event
 * source, made with the injector, serves its events until the injector is destroyed.
 */
#include "service/libs/inputra/src/macos/macos_impl.h"

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include "service/libs/zub_common/src/log.h"

namespace inputra {
namespace mac = platform::macos;
namespace {

constexpr std::string_view kLogTarget = "inputra::macos::macos_impl";
// Milliseconds, kept when the system reports no interval or one that is not positive.
constexpr std::uint32_t kDefaultDoubleClickInterval = 500;
constexpr std::uint16_t kF11 = 103;
// Codes 0 to 127 are tried when a layout map is built.
constexpr std::uint16_t kLayoutKeyCodes = 128;
// Bit 31 only: the no-dead-keys bit stays clear, so a dead key alone gives no
// character and stays out of the map.
constexpr std::uint32_t kTranslateOptions = 0x80000000u;
constexpr std::size_t kMaxTranslatedUnits = 4;
constexpr std::size_t kSourceIdBuffer = 255;

// Several names may share one code: Command, Meta, Super and Windows all give 55. The switch has
// no default label, so a compiler's switch warning can point out a new NamedKey that was not given
// a case.
std::uint16_t named_keycode(NamedKey key) {
    switch (key) {
    case NamedKey::Alt: case NamedKey::Option: return 58;
    case NamedKey::Backspace: return 51;
    case NamedKey::CapsLock: return 57;
    case NamedKey::Command: case NamedKey::Meta: case NamedKey::Super: case NamedKey::Windows: return 55;
    case NamedKey::Control: return 59;
    case NamedKey::Delete: return 117;
    case NamedKey::DownArrow: return 125;
    case NamedKey::End: return 119;
    case NamedKey::Escape: return 53;
    case NamedKey::F1: return 122;
    case NamedKey::F2: return 120;
    case NamedKey::F3: return 99;
    case NamedKey::F4: return 118;
    case NamedKey::F5: return 96;
    case NamedKey::F6: return 97;
    case NamedKey::F7: return 98;
    case NamedKey::F8: return 100;
    case NamedKey::F9: return 101;
    case NamedKey::F10: return 109;
    case NamedKey::F11: return kF11;
    case NamedKey::F12: return 111;
    case NamedKey::Home: return 115;
    case NamedKey::LeftArrow: return 123;
    case NamedKey::PageDown: return 121;
    case NamedKey::PageUp: return 116;
    case NamedKey::Return: return 36;
    case NamedKey::RightArrow: return 124;
    case NamedKey::Shift: return 56;
    case NamedKey::Space: return 49;
    case NamedKey::Tab: return 48;
    case NamedKey::UpArrow: return 126;
    case NamedKey::Numpad0: return 82;
    case NamedKey::Numpad1: return 83;
    case NamedKey::Numpad2: return 84;
    case NamedKey::Numpad3: return 85;
    case NamedKey::Numpad4: return 86;
    case NamedKey::Numpad5: return 87;
    case NamedKey::Numpad6: return 88;
    case NamedKey::Numpad7: return 89;
    case NamedKey::Numpad8: return 91;
    case NamedKey::Numpad9: return 92;
    case NamedKey::Clear: case NamedKey::NumLock: return 71;
    case NamedKey::Snapshot: return 105;
    case NamedKey::Help: return 114;
    case NamedKey::VolumeUp: return 72;
    case NamedKey::VolumeDown: return 73;
    case NamedKey::Mute: return 74;
    case NamedKey::RWin: return 54;
    case NamedKey::Multiply: return 67;
    case NamedKey::Add: return 69;
    case NamedKey::Subtract: return 78;
    case NamedKey::Decimal: return 65;
    case NamedKey::Divide: return 75;
    case NamedKey::Equals: return 81;
    case NamedKey::NumpadEnter: return 76;
    case NamedKey::RightShift: return 60;
    case NamedKey::RightControl: return 62;
    case NamedKey::RightAlt: return 61;
    // These keys have no code here, so key_up posts nothing for them.
    case NamedKey::Cancel: case NamedKey::Pause: case NamedKey::Kana: case NamedKey::Hangul:
    case NamedKey::Junja: case NamedKey::Final: case NamedKey::Hanja: case NamedKey::Kanji:
    case NamedKey::Convert: case NamedKey::Select: case NamedKey::Print: case NamedKey::Execute:
    case NamedKey::Insert: case NamedKey::Sleep: case NamedKey::Separator: case NamedKey::Scroll:
    case NamedKey::Apps: return kNoKeyCode;
    }
    // Reached only by a value outside the enum.
    return kNoKeyCode;
}

// Characters whose keys the layout would put on the keypad (it repeats them, and the
// higher code wins), so the main keys come from the fixed table instead.
bool bypasses_layout(char32_t c) {
    return c == U'-' || c == U'=' || c == U'.' || c == U'/' || (c >= U'0' && c <= U'9');
}

// The first character of a whole, valid UTF-16 text; none when it is empty or broken.
std::optional<char32_t> first_character(std::span<const char16_t> units) {
    // The scan goes on after the first character is found, because a broken surrogate further on
    // makes the text invalid as a whole.
    std::optional<char32_t> first;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate needs a low one right behind it. The bounds test comes first, so a
            // pair cut off at the end is not read past.
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
            // Joins the pair and steps over its second half: D83D DE00 gives 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
        if (!first) first = c;
    }
    return first;
}

// Which character each key code gives with no modifier; a later key code with the
// same character replaces the earlier one.
std::map<char32_t, std::uint16_t> build_layout_map(const std::uint8_t *layout) {
    std::map<char32_t, std::uint16_t> map;
    const std::uint32_t keyboard_type = mac::current_keyboard_type();
    for (std::uint16_t code = 0; code < kLayoutKeyCodes; ++code) {
        // A fresh dead-key state for every key: carried over, a dead key would merge
        // into the next key's output and file that key under the dead key's character.
        std::uint32_t dead_key_state = 0;
        std::array<char16_t, kMaxTranslatedUnits> units{};
        // Starts at 0, so a key for which no length is written gives an empty text and gets no
        // entry.
        std::size_t length = 0;
        mac::translate_key(layout, code, mac::kKeyActionDisplay, 0, keyboard_type, kTranslateOptions,
                           &dead_key_state, units.size(), &length, units.data());
        // The length is capped at the buffer's size, so the span stays within the four units.
        if (const auto c = first_character(std::span(units).first(std::min(length, units.size()))))
            map[*c] = code;
    }
    return map;
}

}  // namespace

// Gives the key's position on a US ANSI keyboard, whatever layout is active. The character must
// match exactly: 'a' gives 0, while 'A' gives kNoKeyCode.
std::uint16_t ansi_keycode_of_char(char32_t character) {
    switch (character) {
    case U'a': return 0;   case U's': return 1;   case U'd': return 2;   case U'f': return 3;
    case U'h': return 4;   case U'g': return 5;   case U'z': return 6;   case U'x': return 7;
    case U'c': return 8;   case U'v': return 9;   case U'b': return 11;  case U'q': return 12;
    case U'w': return 13;  case U'e': return 14;  case U'r': return 15;  case U'y': return 16;
    case U't': return 17;  case U'1': return 18;  case U'2': return 19;  case U'3': return 20;
    case U'4': return 21;  case U'6': return 22;  case U'5': return 23;  case U'=': return 24;
    case U'9': return 25;  case U'7': return 26;  case U'-': return 27;  case U'8': return 28;
    case U'0': return 29;  case U']': return 30;  case U'o': return 31;  case U'u': return 32;
    case U'[': return 33;  case U'i': return 34;  case U'p': return 35;  case U'l': return 37;
    case U'j': return 38;  case U'\'': return 39; case U'k': return 40;  case U';': return 41;
    case U'\\': return 42; case U',': return 43;  case U'/': return 44;  case U'n': return 45;
    case U'm': return 46;  case U'.': return 47;  case U'`': return 50;
    default: return kNoKeyCode;
    }
}

Injector::Injector() : double_click_interval_(kDefaultDoubleClickInterval) {
    if (const auto seconds = mac::double_click_interval(); seconds && *seconds > 0) {
        // Whole milliseconds, cut and not rounded: 0.5 seconds become 500, and 0.2509 become 250.
        const double ms = std::trunc(*seconds * 1000.0);
        constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
        // Compared before the cast, because converting a double that does not fit the integer type
        // is undefined. Anything too large, infinity included, ends at the maximum.
        double_click_interval_ = ms >= static_cast<double>(kMax) ? kMax : static_cast<std::uint32_t>(ms);
        zub_common::log_info(kLogTarget, "double click interval: {}ms", double_click_interval_);
    }
    // The result may be null; key_up tests it at each call and then posts nothing.
    event_source_ = mac::create_event_source(mac::kCombinedSessionState);
}

Injector::~Injector() { mac::release(event_source_); }

// Resolves the key, creates its release event and hands that event to post, which also releases
// it. Without a code, an event source or an event it does nothing and reports nothing.
void Injector::key_up(const Key &key) {
    const std::uint16_t code = key_to_keycode(key);
    // 65535 is no key: posting it would release whatever the system makes of it.
    if (code == kNoKeyCode || !event_source_) return;
    // The last argument is false for a key going up.
    const mac::EventRef event = mac::create_keyboard_event(event_source_, code, false);
    if (!event) return;
    post(event, code);
}

void Injector::post(mac::EventRef event, std::uint16_t code) {
    // With no modifier, an F11 event keeps the flags it was created with.
    if (!ignore_flags_ && !(modifier_flags_ == 0 && code == kF11)) mac::set_event_flags(event, modifier_flags_);
    // Stamps the event so that whoever reads this field can tell it from real keyboard input. Like
    // the flags, it has to be set before the event is posted.
    mac::set_event_integer_field(event, mac::kSourceUserDataField, kInjectedEventMark);
    mac::post_event(mac::kHidEventTap, event);
    // The event is owned by this method from the call on, so the caller must not use or release it
    // afterwards.
    mac::release(event);
}

// A raw code is returned as it is, even 65535, which key_up then treats as no key. Resolving a
// layout key may add a map to the cache.
std::uint16_t Injector::key_to_keycode(const Key &key) {
    if (const auto *named = std::get_if<NamedKey>(&key)) return named_keycode(*named);
    if (const auto *raw = std::get_if<RawKey>(&key)) return raw->code;
    return layout_keycode(std::get<LayoutKey>(key).character);
}

// Finds the key that types the character on the layout in use now. The current input source is
// asked for at each call, so a switch of layout between two events is noticed.
std::uint16_t Injector::layout_keycode(char32_t character) {
    // '5' gives 23, the key in the main row, and not 87, the one on the keypad.
    if (bypasses_layout(character)) return ansi_keycode_of_char(character);

    mac::InputSourceRef source = nullptr;
    // The candidates are tried in order, because an input source may carry no layout data of its
    // own, as input methods often do not. The first one with data is used.
    for (const auto copy : {mac::copy_current_keyboard_input_source, mac::copy_current_keyboard_layout_input_source,
                            mac::copy_current_ascii_capable_keyboard_layout_input_source}) {
        source = copy();
        // Leaves the loop with the source still held; the paths below each have to release it.
        if (source && mac::input_source_layout_data(source)) break;
        mac::release(source);
        // Cleared so that, when the last candidate fails too, the test after the loop finds no
        // source and not one already released.
        source = nullptr;
    }
    if (!source) return ansi_keycode_of_char(character);

    // The layout data and the id belong to the source, so it has to stay held until the id is
    // copied and any new map is built.
    const std::uint8_t *layout = mac::data_bytes(mac::input_source_layout_data(source));
    std::array<char, kSourceIdBuffer> id{};
    const mac::StringRef id_string = mac::input_source_id(source);
    // Without layout bytes there is nothing to translate, and without an id no key to file a map
    // under, so the ANSI table answers instead.
    if (!layout || !id_string || !mac::string_to_utf8(id_string, id.data(), id.size())) {
        mac::release(source);
        return ansi_keycode_of_char(character);
    }

    auto found = layout_maps_.find(id.data());
    if (found == layout_maps_.end()) {
        zub_common::log_info(kLogTarget, "Create keyboard map for {}", id.data());
        // A map holds plain characters and codes, with no pointer into the layout, so it can
        // outlive the source it was built from.
        found = layout_maps_.emplace(id.data(), build_layout_map(layout)).first;
    }
    mac::release(source);
    // The map knows only what keys type without a modifier. Other characters get a second chance
    // in the ANSI table and may still end as kNoKeyCode.
    const auto code = found->second.find(character);
    return code == found->second.end() ? ansi_keycode_of_char(character) : code->second;
}

}  // namespace inputra
