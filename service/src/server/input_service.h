// The input service: the table of keys recorded as held down, and their release, so
// that no key stays pressed on the Mac. The service's start-up owns the one of the process;
// the table may be used from any thread, the releases run on the main dispatch queue.
#pragma once

#include <atomic>
#include <chrono>
#include <compare>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "platform/macos/event_services.h"
#include "service/libs/inputra/src/key.h"
#include "service/libs/inputra/src/macos/macos_impl.h"

namespace server {

// A raw key: its kind says how to read the code (kMacVirtualKeyKind: a macOS virtual key code).
struct RawCode {
    std::uint16_t kind = 0;
    std::uint16_t code = 0;
    auto operator<=>(const RawCode &) const = default;
};

// A key number; 1 to 75 are the numbers of control_key_map.
struct KeyNumber {
    std::uint64_t number = 0;
    auto operator<=>(const KeyNumber &) const = default;
};

using HeldKey = std::variant<RawCode, KeyNumber>;

inline constexpr std::uint16_t kMacVirtualKeyKind = 4;
// A key held this long is taken as stuck and released.
inline constexpr std::chrono::milliseconds kHeldKeyTimeout{360'000};
// Key numbers above this one name no key.
inline constexpr std::uint64_t kMaxKeyNumber = 9998;

// The process's one injector, behind the lock that every use of it takes; made on first use.
struct SharedInjector {
    std::mutex lock;
    std::optional<inputra::Injector> injector;
    // The caller holds `lock`.
    inputra::Injector &get() {
        if (!injector) injector.emplace();
        return *injector;
    }
};

// The control-key numbers 1 to 75 and their keys; fixed.
const std::map<std::uint32_t, inputra::Key> &control_key_map();

// Where raw keys are posted: an event source and an event-tap location.
struct VirtualInput {
    platform::macos::EventSourceRef source = nullptr;
    std::uint32_t tap = platform::macos::kHidEventTap;
};

class InputService {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `injector` must outlive the service, and the service every release it queued.
    InputService(SharedInjector &injector, Clock clock);

    // Records the key as held since now, replacing an earlier time.
    void mark_key_down(const HeldKey &key);
    void mark_key_up(const HeldKey &key);
    // Releases every held key when `force`, else those held for kHeldKeyTimeout or
    // longer: each leaves the table now and is released later on the main queue.
    void release_held_keys(bool force);

    std::vector<HeldKey> held_keys() const;
    // Nothing in the service sets it, so raw keys are not posted unless this is called.
    void set_virtual_input(std::optional<VirtualInput> input);

    // Run by the close handling on the main thread before the process exits: the first
    // call releases every held key and waits until the releases are posted; later calls
    // return at once.
    void fix_key_down_timeout_at_exit();

private:
    static void release_on_main_queue(void *context);
    void release(const HeldKey &key);

    // The keys whose release is queued, in the queue's order: the queued work takes the
    // next one, and any the queue never runs are freed with the service.
    std::mutex queued_lock_;
    std::deque<HeldKey> queued_;
    std::atomic<bool> released_at_exit_{false};

    SharedInjector &injector_;
    Clock clock_;
    mutable std::mutex held_lock_;
    std::map<HeldKey, std::chrono::steady_clock::time_point> held_;
    std::mutex virtual_input_lock_;
    std::optional<VirtualInput> virtual_input_;
};


}  // namespace server
