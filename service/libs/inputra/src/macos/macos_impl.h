// Keyboard injection on macOS: turns a Key into a virtual key code (through the
// current keyboard layout where the key is named by a character) and posts marked
// key events. One per process, used under its holder's lock; not thread-safe itself.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/macos/event_services.h"
#include "service/libs/inputra/src/key.h"

namespace inputra {

inline constexpr std::uint16_t kNoKeyCode = 65535;
// Marks the events this injector posts, so the event taps can tell them from the user's.
inline constexpr std::int64_t kInjectedEventMark = 100;

// The US-ANSI key code of the key that carries `character`: lower-case letters, digits
// and eleven punctuation characters; kNoKeyCode for every other character.
std::uint16_t ansi_keycode_of_char(char32_t character);

class Injector {
public:
    Injector();
    ~Injector();
    Injector(const Injector &) = delete;
    Injector &operator=(const Injector &) = delete;

    // Posts a key-up event for the key. A key without a code posts nothing.
    void key_up(const Key &key);
    // kNoKeyCode when the key has none; may build and keep the current layout's map.
    std::uint16_t key_to_keycode(const Key &key);

    std::uint32_t double_click_interval() const { return double_click_interval_; }

private:
    std::uint16_t layout_keycode(char32_t character);
    void post(platform::macos::EventRef event, std::uint16_t code);

    platform::macos::EventSourceRef event_source_ = nullptr;
    std::uint32_t double_click_interval_ = 0;
    std::uint64_t modifier_flags_ = 0;
    bool ignore_flags_ = false;
    // Input-source identifier -> character -> key code; one map per source ever met.
    std::map<std::string, std::map<char32_t, std::uint16_t>> layout_maps_;
};

}  // namespace inputra
