// Stand-in for the macOS event services on a machine without them. It keeps the
// "system" state in one place, as the window server does for a real process: posted
// events are recorded rather than delivered, input sources and layouts come from the
// tables of keyboard_layouts, and the main queue runs only when run_main_queue is
// called. It leaves out modifier levels (layouts answer for no modifier held), mouse
// events, composed accented letters and everything else the service does not call.
#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/macos/event_services.h"
#include "platform/macos/stand_in.h"

namespace platform::macos {

// The virtual destructor lets release delete any kind through this base and makes the dynamic_cast
// checks below possible. The count starts at 1, the reference the creating caller must release.
struct SystemObject {
    virtual ~SystemObject() = default;
    int references = 1;
};

namespace {

struct EventSourceObject : SystemObject {};

struct EventObject : SystemObject {
    stand_in::PostedEvent event;
};

struct StringObject : SystemObject {
    std::string text;
};

struct DataObject : SystemObject {
    const KeyboardLayout *layout = nullptr;
};

// Owns its properties, which getters hand out unretained.
struct InputSourceObject : SystemObject {
    // Held by value, so the pointers the getters return end with this object. Releasing one would
    // take its count from 1 to 0 and delete memory that was never allocated on its own.
    StringObject id;
    std::optional<DataObject> layout_data;
};

constexpr std::int32_t kParameterError = -50;  // paramErr
constexpr std::uint32_t kStandInKeyboardType = 40;

struct Machine {
    std::mutex lock;
    std::vector<stand_in::PostedEvent> posted;
    // Slot 0 is the keyboard source, 1 the layout source, 2 the ASCII-capable one; an empty slot
    // makes its copy call return null.
    std::array<std::optional<stand_in::InputSource>, 3> current;
    std::optional<double> double_click_interval;
    bool event_source_refused = false;
    bool event_creation_refused = false;
    std::size_t live_objects = 0;
    std::deque<std::pair<void *, DispatchWork>> main_queue;

    // Takes no lock itself; stand_in::reset holds it. live_objects is left as it is: objects a
    // caller still holds outlive a reset, and releasing them after the count was zeroed would wrap
    // it below 0.
    void reset() {
        posted.clear();
        const stand_in::InputSource us{std::string(us_layout().id), &us_layout()};
        current = {us, us, us};
        double_click_interval = 0.5;
        event_source_refused = false;
        event_creation_refused = false;
        main_queue.clear();
    }

    Machine() { reset(); }
};

// The system's state is process-wide on a Mac too; this stands in for it.
Machine &machine() {
    static Machine m;
    return m;
}

// Pairs with the decrement in release, so each object callers will release must pass through here.
// The mutex is not recursive: callers read the machine in an inner block and let go of the lock
// first.
template <class T> T *track(T *object) {
    const std::lock_guard guard(machine().lock);
    ++machine().live_objects;
    return object;
}

InputSourceRef copy_source(std::size_t slot) {
    std::optional<stand_in::InputSource> source;
    {
        const std::lock_guard guard(machine().lock);
        source = machine().current[slot];
    }
    if (!source) return nullptr;
    auto *object = new InputSourceObject;
    object->id.text = source->id;
    if (source->layout) object->layout_data.emplace().layout = source->layout;
    return track(object);
}

void append_utf16(char32_t character, std::u16string &out) {
    if (character < 0x10000) {
        out += static_cast<char16_t>(character);
    } else {
        // Above 0xFFFF the character becomes a surrogate pair: 0x1F600 less 0x10000 is 0xF600,
        // whose upper bits 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
        character -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (character >> 10));
        out += static_cast<char16_t>(0xDC00 + (character & 0x3FF));
    }
}

const DeadKey *dead_key_of(const KeyboardLayout &layout, std::uint16_t key_code) {
    for (const DeadKey &dead : layout.dead_keys)
        if (dead.key_code == key_code) return &dead;
    return nullptr;
}

}  // namespace

void retain(SystemObject *object) {
    if (object) ++object->references;
}

void release(SystemObject *object) {
    if (!object || --object->references > 0) return;
    delete object;
    const std::lock_guard guard(machine().lock);
    --machine().live_objects;
}

EventSourceRef create_event_source(std::int32_t) {
    {
        const std::lock_guard guard(machine().lock);
        if (machine().event_source_refused) return nullptr;
    }
    return track(new EventSourceObject);
}

EventRef create_keyboard_event(EventSourceRef, std::uint16_t key_code, bool key_down) {
    {
        const std::lock_guard guard(machine().lock);
        if (machine().event_creation_refused) return nullptr;
    }
    auto *object = new EventObject;
    object->event.type = key_down ? stand_in::EventType::KeyDown : stand_in::EventType::KeyUp;
    object->event.key_code = key_code;
    object->event.flags = stand_in::kCreatedEventFlags;
    return track(object);
}

// Replaces the whole value, so passing 0 also clears the 0x100 set at creation. Null or another
// kind of object fails the cast and is ignored.
void set_event_flags(EventRef event, std::uint64_t flags) {
    if (auto *e = dynamic_cast<EventObject *>(event)) e->event.flags = flags;
}

void set_event_integer_field(EventRef event, std::uint32_t field, std::int64_t value) {
    if (auto *e = dynamic_cast<EventObject *>(event)) e->event.fields[field] = value;
}

void post_event(std::uint32_t tap, EventRef event) {
    auto *e = dynamic_cast<EventObject *>(event);
    if (!e) return;
    // Records a copy, so the caller may change, post again or release the event afterwards; the
    // tap is set on the record alone.
    stand_in::PostedEvent posted = e->event;
    posted.tap = tap;
    const std::lock_guard guard(machine().lock);
    machine().posted.push_back(std::move(posted));
}

InputSourceRef copy_current_keyboard_input_source() { return copy_source(0); }
InputSourceRef copy_current_keyboard_layout_input_source() { return copy_source(1); }
InputSourceRef copy_current_ascii_capable_keyboard_layout_input_source() { return copy_source(2); }

DataRef input_source_layout_data(InputSourceRef source) {
    auto *s = dynamic_cast<InputSourceObject *>(source);
    return s && s->layout_data ? &*s->layout_data : nullptr;
}

StringRef input_source_id(InputSourceRef source) {
    auto *s = dynamic_cast<InputSourceObject *>(source);
    return s ? &s->id : nullptr;
}

const std::uint8_t *data_bytes(DataRef data) {
    // This stand-in's layout bytes are the layout table itself.
    auto *d = dynamic_cast<DataObject *>(data);
    return d ? reinterpret_cast<const std::uint8_t *>(d->layout) : nullptr;
}

bool string_to_utf8(StringRef string, char *buffer, std::size_t size) {
    auto *s = dynamic_cast<StringObject *>(string);
    // The + 1 is the terminator: "com.apple.keylayout.US" has 22 bytes and needs a size of 23. On
    // failure the buffer is left untouched.
    if (!s || !buffer || s->text.size() + 1 > size) return false;
    std::memcpy(buffer, s->text.c_str(), s->text.size() + 1);
    return true;
}

std::uint32_t current_keyboard_type() { return kStandInKeyboardType; }

// Action, modifier state and keyboard type are ignored. Between calls *dead_key_state holds 0 or
// the pending dead key's position in dead_keys plus 1. On the German layout code 24 stores 2 and
// gives no units; code 0 then gives "´a" and stores 0 again.
std::int32_t translate_key(const std::uint8_t *layout_bytes, std::uint16_t key_code, std::uint16_t,
                           std::uint32_t, std::uint32_t, std::uint32_t options, std::uint32_t *dead_key_state,
                           std::size_t max_length, std::size_t *actual_length, char16_t *units) {
    if (!layout_bytes || !dead_key_state || !actual_length || !units) return kParameterError;
    const auto &layout = *reinterpret_cast<const KeyboardLayout *>(layout_bytes);
    *actual_length = 0;
    const char32_t base = key_code < layout.base.size() ? layout.base[key_code] : 0;
    const DeadKey *dead = dead_key_of(layout, key_code);

    std::u16string out;
    // A state beyond this layout's dead keys, such as one kept from another layout, is not used as
    // an index.
    if (*dead_key_state != 0 && *dead_key_state <= layout.dead_keys.size()) {
        // A pending dead key comes out before this key's character (the stand-in
        // composes no accented letters).
        append_utf16(layout.dead_keys[*dead_key_state - 1].spacing, out);
        *dead_key_state = 0;
        // Space only brings out the pending character, so code 24 then 49 gives "´" alone. A
        // second dead key counts as a plain character here: 24 twice gives "´´".
        if (base != 0 && base != U' ') append_utf16(base, out);
    } else if (dead && !(options & kNoDeadKeysMask)) {
        *dead_key_state = static_cast<std::uint32_t>(dead - layout.dead_keys.data()) + 1;
        return 0;
    } else if (base != 0) {
        // With kNoDeadKeysMask a dead key lands here too, so German code 10 gives "^" at once and
        // sets no state.
        append_utf16(base, out);
    }
    // Output that does not fit is cut, and *actual_length reports what was copied: "´a" with
    // max_length 1 gives 1 unit.
    const std::size_t n = std::min(out.size(), max_length);
    std::copy_n(out.begin(), n, units);
    *actual_length = n;
    return 0;
}

std::optional<double> double_click_interval() {
    const std::lock_guard guard(machine().lock);
    return machine().double_click_interval;
}

// Only the pointer is kept, so what context points at must last until the work has run. A reset
// drops queued items without running them.
void dispatch_async_main(void *context, DispatchWork work) {
    const std::lock_guard guard(machine().lock);
    machine().main_queue.emplace_back(context, work);
}

std::size_t run_main_queue() {
    std::size_t ran = 0;
    for (;;) {
        std::pair<void *, DispatchWork> item;
        {
            // The item is taken out under the lock but run without it, so work may queue more or
            // call these services without deadlock. Work that always queues itself again keeps the
            // loop from ending.
            const std::lock_guard guard(machine().lock);
            if (machine().main_queue.empty()) return ran;
            item = machine().main_queue.front();
            machine().main_queue.pop_front();
        }
        item.second(item.first);
        ++ran;
    }
}

namespace stand_in {

void reset() {
    const std::lock_guard guard(machine().lock);
    machine().reset();
}

std::vector<PostedEvent> posted_events() {
    const std::lock_guard guard(machine().lock);
    return machine().posted;
}

void set_current_sources(std::optional<InputSource> keyboard, std::optional<InputSource> layout,
                         std::optional<InputSource> ascii_capable) {
    const std::lock_guard guard(machine().lock);
    machine().current = {std::move(keyboard), std::move(layout), std::move(ascii_capable)};
}

void set_current_layout(const KeyboardLayout &layout) {
    // Keeps the layout's address, so the layout must outlive the machine's slots and each source
    // object made from them.
    const InputSource source{std::string(layout.id), &layout};
    set_current_sources(source, source, source);
}

void set_double_click_interval(std::optional<double> seconds) {
    const std::lock_guard guard(machine().lock);
    machine().double_click_interval = seconds;
}

void set_event_source_refused(bool refused) {
    const std::lock_guard guard(machine().lock);
    machine().event_source_refused = refused;
}

void set_event_creation_refused(bool refused) {
    const std::lock_guard guard(machine().lock);
    machine().event_creation_refused = refused;
}

std::size_t live_objects() {
    const std::lock_guard guard(machine().lock);
    return machine().live_objects;
}

std::size_t queued_main_work() {
    const std::lock_guard guard(machine().lock);
    return machine().main_queue.size();
}

}  // namespace stand_in
}  // namespace platform::macos
