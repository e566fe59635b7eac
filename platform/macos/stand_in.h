// The control surface of the macOS stand-in, for tests and tools: it chooses what the
// "system" answers and shows every event that was posted.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/macos/keyboard_layouts.h"

namespace platform::macos::stand_in {

enum class EventType { KeyDown, KeyUp };

struct PostedEvent {
    EventType type = EventType::KeyUp;
    std::uint16_t key_code = 0;
    std::uint64_t flags = 0;
    std::map<std::uint32_t, std::int64_t> fields;
    std::uint32_t tap = 0;
    bool operator==(const PostedEvent &) const = default;
};

// The flags a new keyboard event carries before anyone sets them (non-coalesced, as
// the system marks created events).
inline constexpr std::uint64_t kCreatedEventFlags = 0x100;

struct InputSource {
    std::string id;
    const KeyboardLayout *layout = nullptr;  // null: the source has no Unicode layout data
};

// Back to the start state: the US layout for all three current sources, a 0.5 s
// double-click interval, nothing posted, nothing queued, nothing refused.
void reset();

std::vector<PostedEvent> posted_events();
void set_current_sources(std::optional<InputSource> keyboard, std::optional<InputSource> layout,
                         std::optional<InputSource> ascii_capable);
// Makes one layout the answer of all three current sources.
void set_current_layout(const KeyboardLayout &layout);
void set_double_click_interval(std::optional<double> seconds);
void set_event_source_refused(bool refused);
void set_event_creation_refused(bool refused);

// System objects not yet released: a leak shows here.
std::size_t live_objects();
std::size_t queued_main_work();

}  // namespace platform::macos::stand_in
