/*
 * Keeps a table of held keys with the time each was marked, and sends key releases for them. A
 * release moves in two stages: the calling thread takes the key out of the table and queues it,
 * then a callback on the main queue takes the next queued key and posts its key-up. Numbered keys
 * go through the shared injector, raw codes through the virtual input if one is set. The table,
 * the queue, the injector and the virtual input each have their own lock.
 */
#include "service/src/server/input_service.h"

#include <atomic>
#include <memory>
#include <string>

#include "service/libs/zub_common/src/log.h"

namespace server {
namespace {

namespace mac = platform::macos;
using inputra::Key;
using inputra::NamedKey;

constexpr std::string_view kLogTarget = "rizarureved::server::input_service";

// The input-event simulation facility: posts a raw key's release, which it knows
// only for macOS virtual key codes.
bool simulate_raw_key_up(const RawCode &raw, const VirtualInput &input) {
    if (raw.kind != kMacVirtualKeyKind) return false;
    const mac::EventRef event = mac::create_keyboard_event(input.source, raw.code, false);
    if (!event) return false;
    mac::post_event(input.tap, event);
    mac::release(event);
    return true;
}

}  // namespace

const std::map<std::uint32_t, Key> &control_key_map() {
    static const std::map<std::uint32_t, Key> map = [] {
        using K = NamedKey;
        constexpr K keys[] = {
            K::Alt, K::Backspace, K::CapsLock, K::Control, K::Delete, K::DownArrow, K::End, K::Escape,
            K::F1, K::F10, K::F11, K::F12, K::F2, K::F3, K::F4, K::F5, K::F6, K::F7, K::F8, K::F9,
            K::Home, K::LeftArrow, K::Meta, K::Option, K::PageDown, K::PageUp, K::Return, K::RightArrow,
            K::Shift, K::Space, K::Tab, K::UpArrow,
            K::Numpad0, K::Numpad1, K::Numpad2, K::Numpad3, K::Numpad4, K::Numpad5, K::Numpad6,
            K::Numpad7, K::Numpad8, K::Numpad9,
            K::Cancel, K::Clear, K::Alt, K::Pause, K::Kana, K::Hangul, K::Junja, K::Final, K::Hanja,
            K::Kanji, K::Convert, K::Select, K::Print, K::Execute, K::Snapshot, K::Insert, K::Help,
            K::Sleep, K::Separator, K::Scroll, K::NumLock, K::RWin, K::Apps, K::Multiply, K::Add,
            K::Subtract, K::Decimal, K::Divide, K::Equals, K::NumpadEnter, K::RightShift,
            K::RightControl, K::RightAlt,
        };
        static_assert(std::size(keys) == 75);
        std::map<std::uint32_t, Key> out;
        // Numbers start at 1, so a key's number is its position plus one: Shift is at index 28 and
        // gets 29. Inserting or moving an entry renumbers those after it, and the size check above
        // does not notice a swap.
        for (std::uint32_t i = 0; i < std::size(keys); ++i) out.emplace(i + 1, keys[i]);
        return out;
    }();
    return map;
}

InputService::InputService(SharedInjector &injector, Clock clock) : injector_(injector), clock_(std::move(clock)) {}

void InputService::mark_key_down(const HeldKey &key) {
    const std::lock_guard guard(held_lock_);
    held_[key] = clock_();
}

void InputService::mark_key_up(const HeldKey &key) {
    const std::lock_guard guard(held_lock_);
    held_.erase(key);
}

std::vector<HeldKey> InputService::held_keys() const {
    const std::lock_guard guard(held_lock_);
    std::vector<HeldKey> keys;
    // The keys come out in the map's order: raw codes before key numbers, since the variant
    // compares its alternative index first, and ascending within each.
    for (const auto &entry : held_) keys.push_back(entry.first);
    return keys;
}

void InputService::set_virtual_input(std::optional<VirtualInput> input) {
    const std::lock_guard guard(virtual_input_lock_);
    virtual_input_ = input;
}

void InputService::release_held_keys(bool force) {
    std::vector<std::pair<HeldKey, std::chrono::steady_clock::time_point>> entries;
    {
        const std::lock_guard guard(held_lock_);
        if (held_.empty()) return;
        entries.assign(held_.begin(), held_.end());
    }
    // Past the copy the table lock is taken only per removal, so a thread marking keys
    // never waits behind the submissions.
    const auto now = clock_();
    for (const auto &[key, since] : entries) {
        // The cast drops fractions of a millisecond: 359.9995 s counts as 359999 ms and stays,
        // while exactly 360000 ms is released.
        if (!force && std::chrono::duration_cast<std::chrono::milliseconds>(now - since) < kHeldKeyTimeout) continue;
        mark_key_up(key);
        {
            const std::lock_guard guard(queued_lock_);
            // The key must be queued before its callback is dispatched, or the main thread could
            // run the callback first, find nothing and leave this key waiting.
            queued_.push_back(key);
        }
        mac::dispatch_async_main(this, &InputService::release_on_main_queue);
    }
}

void InputService::release_on_main_queue(void *context) {
    auto *service = static_cast<InputService *>(context);
    std::optional<HeldKey> key;
    {
        const std::lock_guard guard(service->queued_lock_);
        if (service->queued_.empty()) return;
        // A callback takes the front key, not necessarily the one it was dispatched for; with one
        // callback per key the counts still match. The lock ends before the release, so threads
        // queueing keys do not wait for the posting.
        key = std::move(service->queued_.front());
        service->queued_.pop_front();
    }
    service->release(*key);
}

void InputService::release(const HeldKey &key) {
    if (const auto *number = std::get_if<KeyNumber>(&key)) {
        // Checked before the cast to 32 bits, which would otherwise turn 4294967325 into 29 and
        // release Shift. Numbers from 76 to 9998 pass here and are dropped by the lookup.
        if (number->number > kMaxKeyNumber) return;
        const auto found = control_key_map().find(static_cast<std::uint32_t>(number->number));
        if (found == control_key_map().end()) return;
        {
            const std::lock_guard guard(injector_.lock);
            injector_.get().key_up(found->second);
        }
        zub_common::log_debug(kLogTarget, "Fixed {} timeout", inputra::describe_key(found->second));
        return;
    }
    // Held across the posting, so the virtual input cannot be replaced while its source is in use.
    const std::lock_guard guard(virtual_input_lock_);
    if (virtual_input_) simulate_raw_key_up(std::get<RawCode>(key), *virtual_input_);  // a failure is dropped
}

void InputService::fix_key_down_timeout_at_exit() {
    // The exchange lets exactly one caller through, even when two arrive together.
    if (released_at_exit_.exchange(true)) return;
    release_held_keys(true);
    // The process exits right after this; releases left queued behind the exit would
    // leave their keys pressed, so the main queue runs them here, on the main thread.
    mac::run_main_queue();
    zub_common::log_info(kLogTarget, "fix_key_down_timeout_at_exit");
}

}  // namespace server
