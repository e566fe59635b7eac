/*
 * Plays remote devices inside the process: each open session has scripted displays, a greeting, a
 * queue of events and numbered test frames that App receives as if from a real peer. A description
 * is read into a script, the script becomes a session in a map, and frames then go out on request
 * or from one background clock thread. One mutex guards the sessions, but drawing and emitting
 * happen with it released, so flags on each display keep two frames from overlapping. An RGBA
 * frame must be handed back before its display sends another; a texture frame need not be.
 */
#include "platform/core/simulated_peer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "contract/pixelbuffer_texture.h"

namespace core {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The tag is the first element of each emitted array: [0, event text], [1, display] for an RGBA
// frame, [2, display, false] for a texture.
constexpr int kEventTag = 0;
constexpr int kRgbaTag = 1;
constexpr int kTextureTag = 2;
constexpr std::size_t kPeerIdDigits = 9;
constexpr int kBytesPerPixel = 4;
constexpr std::size_t kShortBy = 4;  // how many bytes a short frame lacks

constexpr int32_t kMaxWidth = 3840;
constexpr int32_t kMaxHeight = 2160;
// With three displays the tints are 0x40, 0x80 and 0xc0; a fourth would wrap the byte to 0.
constexpr std::size_t kMaxDisplays = 3;
constexpr int32_t kDefaultWidth = 1920;
constexpr int32_t kDefaultHeight = 1080;
constexpr double kDefaultFps = 30;
constexpr double kMaxFps = 240;
constexpr uint8_t kDisplayTint = 0x40;  // red channel step per display index

// The peer's cursor: a small white square with a black rim, hot spot at its corner.
constexpr int kCursorSize = 8;
// Both cursor_data and cursor_id carry this id, which is how the second event selects the picture
// sent by the first.
constexpr const char *kCursorId = "1";
constexpr int kCursorStartX = 100;
constexpr int kCursorStartY = 100;

// Names are compared whole with the journal's operation names, so an operation missing here does
// not show up in peerInput.
const char *const kInputOperations[] = {"session_send_mouse",       "session_send_pointer",
                                        "session_input_key",        "session_handle_ui_key_event",
                                        "session_handle_ui_raw_key_event", "session_input_string",
                                        "session_enter_or_leave",   "session_lock_screen",
                                        "session_ctrl_alt_del"};

// A frame first sets drawing, then on the RGBA path inFlight until the hand-back. A display with
// either flag set refuses a new frame, which leaves the drawing thread alone with the pixel buffer
// while the mutex is free.
struct Display {
    int32_t width = kDefaultWidth;
    int32_t height = kDefaultHeight;
    bool streamed = true;
    // Empty until the first frame, which gets number 0. It advances only when a frame really went
    // out, so a failed attempt leaves no gap.
    std::optional<int64_t> counter;  // of the last frame sent
    bool inFlight = false;           // an RGBA frame was announced and not yet handed back
    bool drawing = false;            // the peer is drawing a frame now
    std::size_t announced = 0;       // the byte size App is told for the frame in flight
    std::vector<uint8_t> rgba;
    std::optional<int64_t> rgbaHolds;  // the counter whose pattern `rgba` holds
    HarbinetPixelbufferTexture *texture = nullptr;
    bool textureAnnounced = false;
    std::map<const uint8_t *, int64_t> textureHolds;  // App's buffers and the counter each shows

    // Widening before the multiplication keeps the product out of 32-bit arithmetic; 1920x1080
    // gives 8294400.
    std::size_t bytes() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kBytesPerPixel; }
};

// Held through a shared pointer, so a frame being drawn keeps its session alive even if close or
// reset removes it from the map meanwhile.
struct Session {
    std::string peerId;
    std::vector<Display> displays;
    std::deque<json> events;
    // When set, the clock thread sends frames and the scripted events go out at opening; otherwise
    // both wait for frame, frames and event.
    bool ownClock = false;
    bool useTexture = false;
    // App asked for several displays at once (session_switch_display).
    bool sideBySide = false;
    PatternKind pattern = PatternKind::Screen;
    Clock::duration period{};
    Clock::time_point nextTick;
    // Counts hand-backs for a display that had no frame in flight or does not exist.
    int strayHandBacks = 0;
};

struct Script {
    json description;
    std::vector<std::pair<int32_t, int32_t>> displays;
    double fps = kDefaultFps;
    bool ownClock = false;
    bool useTexture = false;
};

void warn(const std::string &text) { std::fprintf(stderr, "core: simulated peer: %s\n", text.c_str()); }

// Reads a description, keeping what is sound and saying what was not.
Script readScript(const json &description) {
    Script script;
    script.description = description.is_object() ? description : json::object();
    const json &d = script.description;
    if (d.contains("displays") && d["displays"].is_array()) {
        for (const json &size : d["displays"]) {
            const bool pair = size.is_array() && size.size() == 2 && size[0].is_number_integer() && size[1].is_number_integer();
            if (!pair) {
                warn("a display is not [width, height]: " + size.dump());
                continue;
            }
            const auto width = size[0].get<int64_t>();
            const auto height = size[1].get<int64_t>();
            if (width < 1 || height < 1 || width > kMaxWidth || height > kMaxHeight) {
                warn("display " + size.dump() + " is outside 1x1 to 3840x2160");
                continue;
            }
            script.displays.emplace_back(static_cast<int32_t>(width), static_cast<int32_t>(height));
        }
        if (script.displays.size() > kMaxDisplays) {
            warn("only the first 3 displays are used");
            script.displays.resize(kMaxDisplays);
        }
    } else if (d.contains("width") || d.contains("height")) {
        const auto width = std::clamp<int64_t>(d.value("width", int64_t{kDefaultWidth}), 1, kMaxWidth);
        const auto height = std::clamp<int64_t>(d.value("height", int64_t{kDefaultHeight}), 1, kMaxHeight);
        script.displays.emplace_back(static_cast<int32_t>(width), static_cast<int32_t>(height));
    }
    // Also reached when each listed display was rejected, so a script has at least one display.
    if (script.displays.empty()) script.displays.emplace_back(kDefaultWidth, kDefaultHeight);
    if (d.contains("fps")) {
        // A value that is not a number becomes 0, which fails the range test below and so gets the
        // same warning as a bad number.
        const double fps = d["fps"].is_number() ? d["fps"].get<double>() : 0;
        if (fps > 0 && fps <= kMaxFps) script.fps = fps;
        else warn("fps " + d["fps"].dump() + " is not in (0, 240]; using 30");
    }
    script.ownClock = d.value("clock", "") == "own";
    script.useTexture = d.value("texture", false) == true;
    return script;
}

// Places the displays side by side from left to right with their tops aligned: widths 1920 and
// 1280 give x 0 and 1920.
json displayList(const Session &session) {
    json list = json::array();
    int32_t left = 0;
    for (const Display &display : session.displays) {
        list.push_back(json{{"x", left}, {"y", 0}, {"width", display.width}, {"height", display.height}, {"cursor_embedded", 0},
                            {"original_width", display.width}, {"original_height", display.height}});
        left += display.width;
    }
    return list;
}

// Builds the opening events in the order they are emitted. Lists and objects inside an event are
// dumped to text, so the receiver has to parse them a second time.
std::vector<json> greeting(const Session &session, const json &d, const std::string &peerId) {
    json permissions{{"name", "permission"}, {"keyboard", "true"}, {"clipboard", "true"}, {"audio", "true"},
                     {"file", "true"},        {"restart", "true"},  {"recording", "true"}, {"block_input", "true"}};
    // Overrides are merged over the defaults as text, so a JSON false becomes "false". The key
    // "name" is skipped because replacing it would turn this into another event.
    if (d.contains("permissions") && d["permissions"].is_object())
        for (const auto &[key, value] : d["permissions"].items())
            if (key != "name") permissions[key] = value.is_string() ? value.get<std::string>() : value.dump();
    json colors = json::array();
    for (int y = 0; y < kCursorSize; ++y)
        for (int x = 0; x < kCursorSize; ++x) {
            // Pixels on the outer edge of the 8x8 square are black and the rest white, four
            // numbers per pixel with alpha last, 256 numbers in all.
            const bool rim = x == 0 || y == 0 || x == kCursorSize - 1 || y == kCursorSize - 1;
            const int level = rim ? 0 : 0xff;
            colors.insert(colors.end(), {level, level, level, 0xff});
        }
    return {
        json{{"name", "peer_info"},
             {"version", d.value("version", "1.4.0")},
             {"username", d.value("username", "")},
             {"hostname", d.value("hostname", peerId)},
             {"platform", d.value("platform", "Mac OS")},
             {"sas_enabled", false},
             {"displays", displayList(session).dump()},
             {"current_display", "0"},
             {"features", (d.contains("features") && d["features"].is_object() ? d["features"] : json::object()).dump()},
             {"resolutions", json::array().dump()},
             {"platform_additions",
              (d.contains("platform_additions") && d["platform_additions"].is_object() ? d["platform_additions"] : json::object())
                  .dump()}},
        json{{"name", "connection_ready"}, {"secure", "true"}, {"direct", "true"}, {"stream_type", ""}},
        permissions,
        json{{"name", "cursor_data"},
             {"id", kCursorId},
             {"hotx", "0"},
             {"hoty", "0"},
             {"width", std::to_string(kCursorSize)},
             {"height", std::to_string(kCursorSize)},
             {"colors", colors.dump()}},
        json{{"name", "cursor_id"}, {"id", kCursorId}},
        json{{"name", "cursor_position"}, {"x", std::to_string(kCursorStartX)}, {"y", std::to_string(kCursorStartY)}},
    };
}

// The event travels as text inside the array. Callers release the mutex first, since a listener
// that called back into this class on the same thread would deadlock.
void emitEvent(const std::string &sessionId, const json &event) {
    control::emitSession(sessionId, json::array({kEventTag, event.dump()}));
}

// Paints the half-open column range [from, to) of one row in blue, green, red, alpha order; the
// caller keeps the range inside the row.
void fillPixels(uint8_t *row, int32_t from, int32_t to, uint8_t b, uint8_t g, uint8_t r) {
    for (int32_t x = from; x < to; ++x) {
        uint8_t *p = row + static_cast<std::size_t>(x) * kBytesPerPixel;
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = 0xff;
    }
}

// Paints only columns from up to but not including to, over the full height, so the same function
// draws the whole picture or just repairs where the bar stood. A pixel depends on nothing but its
// place and display: on display 1, x 300 and y 20 give blue 44, green 20 and red 0x80.
void fillBackground(uint8_t *pixels, int32_t display, int32_t from, int32_t to, int32_t width, int32_t height) {
    const auto tint = static_cast<uint8_t>(kDisplayTint * (display + 1));
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *row = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * kBytesPerPixel;
        for (int32_t x = from; x < to; ++x) {
            uint8_t *p = row + static_cast<std::size_t>(x) * kBytesPerPixel;
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = tint;
            p[3] = 0xff;
        }
    }
}

// The camera pattern's colour bars, as blue, green, red.
constexpr uint8_t kBarLevel = 0xc0;
// In order: grey, yellow, cyan, green, magenta, red and blue, all at the same level.
constexpr std::array<std::array<uint8_t, 3>, TestPattern::kColourBars> kBarColours{{
    {kBarLevel, kBarLevel, kBarLevel}, {0, kBarLevel, kBarLevel}, {kBarLevel, kBarLevel, 0}, {0, kBarLevel, 0},
    {kBarLevel, 0, kBarLevel},         {0, 0, kBarLevel},         {kBarLevel, 0, 0},
}};

void fillColourBars(uint8_t *pixels, int32_t fromRow, int32_t toRow, int32_t width) {
    for (int32_t y = fromRow; y < toRow; ++y) {
        uint8_t *row = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * kBytesPerPixel;
        for (int32_t x = 0; x < width; ++x) {
            // Since x is below width, the index stays below kColourBars, and a width that does not
            // divide evenly just makes some bars a pixel wider.
            const auto &colour = kBarColours[static_cast<std::size_t>(x) * TestPattern::kColourBars / static_cast<std::size_t>(width)];
            fillPixels(row, x, x + 1, colour[0], colour[1], colour[2]);
        }
    }
}

// Writes the counter's low 32 bits as square cells along the top edge, lowest bit leftmost, red
// for 1 and black for 0. Counter 5 starts red, black, red, then stays black. Cells past the right
// edge are cut, so a narrow display shows only the low bits.
void drawCounter(uint8_t *pixels, int64_t counter, int32_t width, int32_t height) {
    const auto bits = static_cast<uint32_t>(counter);
    for (int32_t y = 0; y < std::min(TestPattern::kCellSize, height); ++y) {
        uint8_t *row = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * kBytesPerPixel;
        for (int bit = 0; bit < TestPattern::kCounterBits; ++bit) {
            const int32_t from = bit * TestPattern::kCellSize;
            if (from >= width) break;
            const uint8_t red = (bits >> bit) & 1u ? 0xff : 0;
            fillPixels(row, from, std::min(from + TestPattern::kCellSize, width), 0, 0, red);
        }
    }
}

// Like the screen pattern, but a white band moves over the rows in front of colour bars. With a
// previous counter only the rows of the old band are repainted.
void drawCamera(uint8_t *pixels, std::optional<int64_t> previous, int64_t counter, int32_t width, int32_t height) {
    const int32_t band = std::min(TestPattern::kBarWidth, height);
    if (previous) {
        const int32_t old = TestPattern::barTop(*previous, height);
        fillColourBars(pixels, old, old + band, width);
    } else {
        fillColourBars(pixels, 0, height, width);
    }
    const int32_t top = TestPattern::barTop(counter, height);
    for (int32_t y = top; y < top + band; ++y)
        fillPixels(pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * kBytesPerPixel, 0, width, 0xff, 0xff,
                   0xff);
    // Comes last because the band may cover the cells. Each cell is painted for 0 as well as 1, so
    // the old number needs no clearing.
    drawCounter(pixels, counter, width, height);
}

}  // namespace

// Gives a left edge at which the whole bar fits, for a counter of 0 or more. With width 10, a bar
// of 4 and a step of 3 there are 7 positions, and counter 4 gives 12 % 7 = 5, columns 5 to 8. The
// first remainder keeps the product small for large counters. A display no wider than the bar has
// one position, 0.
int32_t TestPattern::barLeft(int64_t counter, int32_t width) {
    const int32_t bar = std::min(kBarWidth, width);
    const int64_t positions = width - bar + 1;
    return static_cast<int32_t>((counter % positions * kBarStep) % positions);
}

// When previous is given, the buffer must already hold exactly that counter's pattern for the same
// display, size and kind: only the old bar is repaired, and anything else in the buffer stays.
// Without it the whole background is painted first.
void TestPattern::draw(uint8_t *pixels, int32_t display, std::optional<int64_t> previous, int64_t counter, int32_t width,
                       int32_t height, PatternKind kind) {
    if (kind == PatternKind::Camera) return drawCamera(pixels, previous, counter, width, height);
    const int32_t bar = std::min(kBarWidth, width);
    if (previous) {
        const int32_t old = barLeft(*previous, width);
        fillBackground(pixels, display, old, old + bar, width, height);
    } else {
        fillBackground(pixels, display, 0, width, width, height);
    }
    const int32_t left = barLeft(counter, width);
    for (int32_t y = 0; y < height; ++y)
        fillPixels(pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * kBytesPerPixel, left, left + bar, 0xff,
                   0xff, 0xff);
    drawCounter(pixels, counter, width, height);
}

// Draws from scratch into a new buffer. The pixels match those of a frame that was updated step by
// step, because both paths end with the same background, bar and cells. A size below 1 gives an
// empty vector.
std::vector<uint8_t> TestPattern::render(int32_t display, int64_t counter, int32_t width, int32_t height, PatternKind kind) {
    if (width < 1 || height < 1) return {};
    std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kBytesPerPixel);
    draw(pixels.data(), display, std::nullopt, counter, width, height, kind);
    return pixels;
}

struct SimulatedPeers::State {
    mutable std::mutex mutex;
    // Cuts the clock's wait short when a session opens or a reset happens.
    std::condition_variable wake;
    std::map<std::string, std::shared_ptr<Session>> sessions;
    // Textures App registered before the session's stream opened, by session and display.
    std::map<std::string, std::map<int32_t, HarbinetPixelbufferTexture *>> earlyTextures;
    // Changed only under the mutex, together with the decision to start or end the thread, so that
    // a later open knows whether it has to start one.
    bool clockRunning = false;
    uint64_t generation = 0;  // bumped by reset, so the clock forgets what it was doing

    std::shared_ptr<Session> find(const std::string &sessionId) const {
        const auto it = sessions.find(sessionId);
        return it == sessions.end() ? nullptr : it->second;
    }
};

namespace {

// The size is tested first, so the two function pointers are read only from a record at least as
// large as the layout used here.
bool usable(const HarbinetPixelbufferTexture &texture) {
    return texture.size >= sizeof(HarbinetPixelbufferTexture) && texture.acquire && texture.present;
}

// Sends the display's next frame; false when it cannot go now. Draws outside the lock,
// guarded by the display's drawing flag, so hand-backs of other displays never wait.
bool sendFrame(SimulatedPeers::State &state, const std::string &sessionId, int32_t index, FrameShape shape) {
    std::unique_lock lock(state.mutex);
    const std::shared_ptr<Session> session = state.find(sessionId);
    if (!session || index < 0 || static_cast<std::size_t>(index) >= session->displays.size()) return false;
    Display &display = session->displays[static_cast<std::size_t>(index)];
    if (!display.streamed || display.inFlight || display.drawing) return false;
    const int64_t counter = display.counter ? *display.counter + 1 : 0;
    if (session->useTexture && display.texture && !usable(*display.texture)) {
        warn("a pixel-buffer texture record of another layout is not used");
        // Forgetting the record gives one warning per registration instead of one per frame, and
        // this frame falls back to RGBA.
        display.texture = nullptr;
    }
    // Displays that App switched to side by side are each drawn into their own texture, as
    // the core does for one session shown in several panes: the RGBA path holds only one
    // decoded image per session.
    HarbinetPixelbufferTexture *const texture = session->useTexture || session->sideBySide ? display.texture : nullptr;
    const bool onTexture = texture != nullptr;
    // Back on the RGBA path, a later texture frame is announced again.
    if (!onTexture) display.textureAnnounced = false;
    // Claims the display before the lock is released; another caller arriving during the drawing
    // gets false at the check above.
    display.drawing = true;
    const bool announceTexture = onTexture && !display.textureAnnounced;
    // Marked under the lock but emitted after it, so App hears of the texture once, before its
    // first acquire, and not again if that acquire fails.
    if (announceTexture) display.textureAnnounced = true;
    lock.unlock();

    if (announceTexture) control::emitSession(sessionId, json::array({kTextureTag, index, false}));
    bool sent = true;
    if (onTexture) {
        uint8_t *pixels = texture->acquire(texture, display.width, display.height);
        if (pixels) {
            lock.lock();
            // App may rotate several buffers, so each remembers its own counter. With buffers A
            // and B, frame 2 lands in A, which still shows frame 0: the bar to remove is that of
            // 0, not of 1. A buffer not seen before is painted in full.
            const auto it = display.textureHolds.find(pixels);
            const std::optional<int64_t> holds = it == display.textureHolds.end() ? std::nullopt : std::optional(it->second);
            lock.unlock();
            TestPattern::draw(pixels, index, holds, counter, display.width, display.height, session->pattern);
            texture->present(texture);
            lock.lock();
            display.textureHolds[pixels] = counter;
            lock.unlock();
        }
        // With no buffer the frame counts as not sent, and the next attempt uses the same counter.
        sent = pixels != nullptr;
    } else if (shape != FrameShape::Empty) {
        // Needs no lock: drawing keeps other frames out, and frameData returns null until inFlight
        // is set. An Empty frame skips this, so rgbaHolds can lag behind the display's counter,
        // and the next drawing repairs the bar from what the buffer really holds.
        TestPattern::draw(display.rgba.data(), index, display.rgbaHolds, counter, display.width, display.height,
                          session->pattern);
        display.rgbaHolds = counter;
    }

    lock.lock();
    display.drawing = false;
    if (!sent) return false;
    display.counter = counter;
    if (!onTexture) {
        // Set before the event is emitted, so that a listener asking for the frame at once finds
        // it.
        display.inFlight = true;
        // Only the reported size changes; the buffer stays whole. For 1920x1080, Full reports
        // 8294400, Short 8294396 and Empty 0.
        display.announced = shape == FrameShape::Full ? display.bytes() : shape == FrameShape::Short ? display.bytes() - kShortBy : 0;
    }
    lock.unlock();
    if (!onTexture) control::emitSession(sessionId, json::array({kRgbaTag, index}));
    return true;
}

// Returns how many displays took a frame. The mutex is not held across the loop because sendFrame
// locks it itself; a session closed in between just makes the remaining calls return false.
int sendFrames(SimulatedPeers::State &state, const std::string &sessionId) {
    std::size_t count = 0;
    {
        std::lock_guard lock(state.mutex);
        const auto session = state.find(sessionId);
        if (session) count = session->displays.size();
    }
    int sent = 0;
    for (std::size_t i = 0; i < count; ++i) sent += sendFrame(state, sessionId, static_cast<int32_t>(i), FrameShape::Full) ? 1 : 0;
    return sent;
}

// Sends frames of the sessions that run on their own clock, each at its rate; a display
// whose last frame is still in flight skips that tick, as a real peer drops frames.
void runClock(const std::shared_ptr<SimulatedPeers::State> &state) {
    std::unique_lock lock(state->mutex);
    const uint64_t generation = state->generation;
    while (state->generation == generation) {
        std::optional<Clock::time_point> due;
        std::vector<std::string> ready;
        const auto now = Clock::now();
        for (auto &[id, session] : state->sessions) {
            if (!session->ownClock) continue;
            if (session->nextTick <= now) {
                ready.push_back(id);
                // A slightly late tick keeps the rate, a very late one drops what it missed. With
                // a 33 ms period and a tick due at 0, running at 10 makes the next due at 33, but
                // running at 100 makes it 100 instead of catching up on 33, 66 and 99.
                session->nextTick = std::max(session->nextTick + session->period, now);
            }
            if (!due || session->nextTick < *due) due = session->nextTick;
        }
        // No session uses the clock any more, so the thread ends. The flag is cleared under the
        // same lock, and the next open that needs a clock starts a new thread.
        if (!due) {
            state->clockRunning = false;
            return;
        }
        lock.unlock();
        for (const std::string &id : ready) sendFrames(*state, id);
        lock.lock();
        // After a reset the running flag may already belong to a newer clock thread, so this one
        // leaves without touching it.
        if (state->generation != generation) break;
        // Waking early does no harm: the loop works out afresh which sessions are due.
        state->wake.wait_until(lock, *due);
    }
}

}  // namespace

// The state is shared with the detached clock thread, which may still be finishing a frame when
// this object is gone.
SimulatedPeers::SimulatedPeers() : m_state(std::make_shared<State>()) {}

SimulatedPeers::~SimulatedPeers() { reset(); }

// Raising the generation makes a running clock thread leave at its next check; nobody waits for it
// here. Clearing the flag lets an open right after the reset start its own thread.
void SimulatedPeers::reset() {
    std::lock_guard lock(m_state->mutex);
    m_state->sessions.clear();
    m_state->earlyTextures.clear();
    ++m_state->generation;
    m_state->clockRunning = false;
    m_state->wake.notify_all();
}

// Accepts exactly nine ASCII digits: "123456789" passes, "12345678" and "123 456 789" do not.
bool SimulatedPeers::isPeerId(const std::string &id) {
    return id.size() == kPeerIdDigits && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void SimulatedPeers::open(const std::string &sessionId, const std::string &peerId, const json &description,
                          const std::optional<std::vector<int32_t>> &displays, bool camera) {
    json sized = description.is_object() ? description : json::object();
    // A camera's picture unless the description gives the size.
    if (camera && !sized.contains("displays") && !sized.contains("width") && !sized.contains("height"))
        sized["displays"] = json::array({json::array({TestPattern::kCameraWidth, TestPattern::kCameraHeight})});
    const Script script = readScript(sized);
    auto session = std::make_shared<Session>();
    session->peerId = peerId;
    session->pattern = camera ? PatternKind::Camera : PatternKind::Screen;
    for (const auto &[width, height] : script.displays) {
        Display display;
        display.width = width;
        display.height = height;
        // Allocated once at the display's full size and not resized later, so the pointer from
        // frameData stays put while the session lives.
        display.rgba.resize(display.bytes());
        session->displays.push_back(std::move(display));
    }
    if (displays)
        for (std::size_t i = 0; i < session->displays.size(); ++i)
            session->displays[i].streamed = std::find(displays->begin(), displays->end(), static_cast<int32_t>(i)) != displays->end();
    if (script.description.contains("events") && script.description["events"].is_array())
        for (const json &event : script.description["events"]) {
            if (event.is_object() && event.contains("name")) session->events.push_back(event);
            else warn("an event is not an object with a name: " + event.dump());
        }
    session->ownClock = script.ownClock;
    session->useTexture = script.useTexture;
    // The rate was checked to be above 0, so the division holds; 30 frames per second gives about
    // 33.3 ms.
    session->period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / script.fps));
    // The first tick comes one period later because open sends the first frames itself.
    session->nextTick = Clock::now() + session->period;

    const std::vector<json> hello = greeting(*session, script.description, peerId);
    std::deque<json> extra;
    bool startClock = false;
    {
        std::lock_guard lock(m_state->mutex);
        // Takes the whole queue, so event finds nothing left for a session on its own clock.
        if (session->ownClock) extra.swap(session->events);
        // Adopts the textures registered ahead of the stream. Those for displays the script does
        // not have are dropped with the entry.
        if (const auto early = m_state->earlyTextures.find(sessionId); early != m_state->earlyTextures.end()) {
            for (const auto &[index, texture] : early->second)
                if (index >= 0 && static_cast<std::size_t>(index) < session->displays.size())
                    session->displays[static_cast<std::size_t>(index)].texture = texture;
            m_state->earlyTextures.erase(early);
        }
        // Opening an id again replaces its session, so frame counters and stray hand-backs start
        // over.
        m_state->sessions.insert_or_assign(sessionId, session);
        if (session->ownClock && !m_state->clockRunning) {
            // Claimed under the lock, so two sessions opening at once do not both start a thread.
            m_state->clockRunning = true;
            startClock = true;
        }
        m_state->wake.notify_all();
    }
    // The greeting goes out before this call's first frames, so App knows the displays' sizes by
    // the time it is offered pixels.
    for (const json &event : hello) emitEvent(sessionId, event);
    for (const json &event : extra) emitEvent(sessionId, event);
    sendFrames(*m_state, sessionId);
    if (startClock) std::thread([state = m_state] { runClock(state); }).detach();
}

// A frame already being drawn finishes on its own reference to the session, and a later hand-back
// for the closed id is ignored.
void SimulatedPeers::close(const std::string &sessionId) {
    std::lock_guard lock(m_state->mutex);
    m_state->sessions.erase(sessionId);
    m_state->earlyTextures.erase(sessionId);
}

bool SimulatedPeers::isOpen(const std::string &sessionId) const {
    std::lock_guard lock(m_state->mutex);
    return m_state->find(sessionId) != nullptr;
}

// The pointer is meant for use until handBack, after which the next frame is drawn into the same
// buffer. Null when nothing is in flight or the announced size is 0.
const uint8_t *SimulatedPeers::frameData(const std::string &sessionId, int32_t index) const {
    std::lock_guard lock(m_state->mutex);
    const auto session = m_state->find(sessionId);
    if (!session || index < 0 || static_cast<std::size_t>(index) >= session->displays.size()) return nullptr;
    const Display &display = session->displays[static_cast<std::size_t>(index)];
    return display.inFlight && display.announced > 0 ? display.rgba.data() : nullptr;
}

// Tells an unknown session, which gives no value, from an unknown display or one with no frame in
// flight, which give 0.
std::optional<std::size_t> SimulatedPeers::frameSize(const std::string &sessionId, int32_t index) const {
    std::lock_guard lock(m_state->mutex);
    const auto session = m_state->find(sessionId);
    if (!session) return std::nullopt;
    if (index < 0 || static_cast<std::size_t>(index) >= session->displays.size()) return 0;
    const Display &display = session->displays[static_cast<std::size_t>(index)];
    return display.inFlight ? display.announced : 0;
}

void SimulatedPeers::handBack(const std::string &sessionId, int32_t index) {
    std::lock_guard lock(m_state->mutex);
    const auto session = m_state->find(sessionId);
    if (!session) return;
    if (index < 0 || static_cast<std::size_t>(index) >= session->displays.size() || !session->displays[static_cast<std::size_t>(index)].inFlight) {
        // Handing the same frame back twice counts here the second time, because the first call
        // already cleared inFlight.
        ++session->strayHandBacks;
        return;
    }
    session->displays[static_cast<std::size_t>(index)].inFlight = false;
}

// Address 0 unregisters the display's texture, also when it was registered before the session
// opened.
void SimulatedPeers::registerTexture(const std::string &sessionId, int32_t index, uint64_t address) {
    // Read only when the peer draws: App may register records before it fills them.
    auto *texture = reinterpret_cast<HarbinetPixelbufferTexture *>(static_cast<uintptr_t>(address));
    std::lock_guard lock(m_state->mutex);
    const auto session = m_state->find(sessionId);
    if (!session) {
        // App makes a session's textures before it opens the session's stream.
        if (texture) m_state->earlyTextures[sessionId][index] = texture;
        else if (const auto early = m_state->earlyTextures.find(sessionId); early != m_state->earlyTextures.end()) early->second.erase(index);
        return;
    }
    if (index < 0 || static_cast<std::size_t>(index) >= session->displays.size()) return;
    Display &display = session->displays[static_cast<std::size_t>(index)];
    // A frame being drawn into the old texture finishes first: App frees it only later.
    display.texture = texture;
    display.textureAnnounced = false;
    // A new texture may get buffers at the old addresses; a leftover entry would make the next
    // drawing repair only the bar on a buffer that holds something else.
    display.textureHolds.clear();
}

// The list replaces the earlier choice: {0, 2} streams displays 0 and 2 and turns side by side on,
// {1} turns it off again, and an empty list stops all displays.
void SimulatedPeers::switchDisplays(const std::string &sessionId, const std::vector<int32_t> &displays) {
    std::lock_guard lock(m_state->mutex);
    const auto session = m_state->find(sessionId);
    if (!session) return;
    for (std::size_t i = 0; i < session->displays.size(); ++i)
        session->displays[i].streamed = std::find(displays.begin(), displays.end(), static_cast<int32_t>(i)) != displays.end();
    session->sideBySide = displays.size() > 1;
}

bool SimulatedPeers::frame(const std::string &sessionId, int32_t display, FrameShape shape) {
    return sendFrame(*m_state, sessionId, display, shape);
}

int SimulatedPeers::frames(const std::string &sessionId) { return sendFrames(*m_state, sessionId); }

// Emits the oldest scripted event, one per call, and returns false when none is left or the
// session is unknown.
bool SimulatedPeers::event(const std::string &sessionId) {
    json next;
    {
        std::lock_guard lock(m_state->mutex);
        const auto session = m_state->find(sessionId);
        if (!session || session->events.empty()) return false;
        next = std::move(session->events.front());
        session->events.pop_front();
    }
    emitEvent(sessionId, next);
    return true;
}

bool SimulatedPeers::inFlight(const std::string &sessionId, int32_t index) const {
    std::lock_guard lock(m_state->mutex);
    const auto session = m_state->find(sessionId);
    return session && index >= 0 && static_cast<std::size_t>(index) < session->displays.size() &&
           session->displays[static_cast<std::size_t>(index)].inFlight;
}

// The number of the last frame sent, not how many: after three frames it is 2, and before the
// first there is no value.
std::optional<int64_t> SimulatedPeers::counter(const std::string &sessionId, int32_t index) const {
    std::lock_guard lock(m_state->mutex);
    const auto session = m_state->find(sessionId);
    if (!session || index < 0 || static_cast<std::size_t>(index) >= session->displays.size()) return std::nullopt;
    return session->displays[static_cast<std::size_t>(index)].counter;
}

int SimulatedPeers::strayHandBacks(const std::string &sessionId) const {
    std::lock_guard lock(m_state->mutex);
    const auto session = m_state->find(sessionId);
    return session ? session->strayHandBacks : 0;
}

namespace control {

// Computes the picture a frame with this counter should show, for comparison with the pixels App
// received.
std::vector<uint8_t> peerPattern(int32_t display, int64_t counter, int32_t width, int32_t height, PatternKind kind) {
    return TestPattern::render(display, counter, width, height, kind);
}

// Picks the journal's calls that are input operations and whose first argument is this session's
// id, in journal order. Calls without an argument list are passed over.
std::vector<Call> peerInput(const std::string &sessionId) {
    std::vector<Call> input;
    for (Call &call : journal()) {
        const bool isInput = std::any_of(std::begin(kInputOperations), std::end(kInputOperations),
                                         [&](const char *name) { return call.operation == name; });
        if (isInput && call.args.is_array() && !call.args.empty() && call.args[0] == sessionId) input.push_back(std::move(call));
    }
    return input;
}

}  // namespace control

}  // namespace core
