// The macOS event services that the service's input code calls: keyboard events, the
// current keyboard input source and its layout, the double-click interval, the main
// dispatch queue. One call here for each system call, named after what it does; the
// comment names the call it stands for. The system's object rules hold: "create" and
// "copy" give an object the caller releases, getters give one the caller does not own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform::macos {

// A reference-counted system object (CFTypeRef).
struct SystemObject;
using EventSourceRef = SystemObject *;
using EventRef = SystemObject *;
using InputSourceRef = SystemObject *;
using DataRef = SystemObject *;
using StringRef = SystemObject *;

inline constexpr std::int32_t kCombinedSessionState = 0;  // kCGEventSourceStateCombinedSessionState
inline constexpr std::uint32_t kHidEventTap = 0;          // kCGHIDEventTap
inline constexpr std::uint32_t kSourceUserDataField = 42; // kCGEventSourceUserData
inline constexpr std::uint16_t kKeyActionDisplay = 3;     // kUCKeyActionDisplay
inline constexpr std::uint32_t kNoDeadKeysMask = 1;       // kUCKeyTranslateNoDeadKeysMask

void retain(SystemObject *object);   // CFRetain
void release(SystemObject *object);  // CFRelease; null is ignored

EventSourceRef create_event_source(std::int32_t state);  // CGEventSourceCreate; null when refused
// CGEventCreateKeyboardEvent; null on failure.
EventRef create_keyboard_event(EventSourceRef source, std::uint16_t key_code, bool key_down);
void set_event_flags(EventRef event, std::uint64_t flags);                                    // CGEventSetFlags
void set_event_integer_field(EventRef event, std::uint32_t field, std::int64_t value);        // CGEventSetIntegerValueField
void post_event(std::uint32_t tap, EventRef event);                                           // CGEventPost

InputSourceRef copy_current_keyboard_input_source();                        // TISCopyCurrentKeyboardInputSource
InputSourceRef copy_current_keyboard_layout_input_source();                 // TISCopyCurrentKeyboardLayoutInputSource
InputSourceRef copy_current_ascii_capable_keyboard_layout_input_source();   // TISCopyCurrentASCIICapableKeyboardLayoutInputSource
DataRef input_source_layout_data(InputSourceRef source);  // TISGetInputSourceProperty(kTISPropertyUnicodeKeyLayoutData)
StringRef input_source_id(InputSourceRef source);         // TISGetInputSourceProperty(kTISPropertyInputSourceID)
const std::uint8_t *data_bytes(DataRef data);             // CFDataGetBytePtr
// CFStringGetCString with UTF-8: false when the text and its terminator do not fit.
bool string_to_utf8(StringRef string, char *buffer, std::size_t size);

std::uint32_t current_keyboard_type();  // LMGetKbdType
// UCKeyTranslate: translates one key code with the layout bytes; `dead_key_state` is
// the caller's. Returns a status (0 for success).
std::int32_t translate_key(const std::uint8_t *layout, std::uint16_t key_code, std::uint16_t action,
                           std::uint32_t modifier_state, std::uint32_t keyboard_type, std::uint32_t options,
                           std::uint32_t *dead_key_state, std::size_t max_length, std::size_t *actual_length,
                           char16_t *units);

// [NSEvent doubleClickInterval] in seconds; none when the class NSEvent is not there.
std::optional<double> double_click_interval();

using DispatchWork = void (*)(void *context);
void dispatch_async_main(void *context, DispatchWork work);  // dispatch_async_f on the main queue
// Runs the main queue's pending work on the calling thread, which must be the main
// thread; work queued meanwhile runs too. Returns how many items ran.
std::size_t run_main_queue();

}  // namespace platform::macos
