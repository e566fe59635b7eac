// The remote computer at the far end of a session, in place of a real peer reached over
// the network: it greets the session (peer information, connection, permissions, a
// cursor), then sends a test pattern on each display, one frame in flight per display,
// through the RGBA buffer or the pixel-buffer texture App registered. Its files are
// peer_files.h's (a real folder). It leaves out video coding, audio, clipboard and
// everything a peer does with the input it gets: input calls are only kept for tests to read. In tests it moves only when
// stepped; a description with "clock": "own" makes it send frames at its own rate, and
// one with "features" (an object) offers those features in its peer information.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/control.h"

struct HarbinetPixelbufferTexture;

namespace core {

// A screen session shows the screen pattern; a camera session the camera pattern.
enum class PatternKind { Screen, Camera };

// What a test asks the next frame of a display to be: a whole frame, an announced frame
// of no bytes, or one whose bytes fall short of the display's size.
enum class FrameShape { Full, Empty, Short };

// The pattern a display shows for a frame counter, as BGRA bytes of width x height:
// a fixed gradient, a white bar moving right by a step per frame (so a frozen or torn
// image shows), and the counter's low 32 bits as a row of red (1) and black (0) cells
// in the top-left corner. A camera session's pattern is another picture: seven vertical
// colour bars with a white band moving down by a step per frame, and the same counter.
struct TestPattern {
    static constexpr int32_t kBarWidth = 64;
    static constexpr int32_t kBarStep = 16;
    static constexpr int32_t kCellSize = 8;
    static constexpr int kCounterBits = 32;

    static constexpr int kColourBars = 7;
    static constexpr int32_t kCameraWidth = 1280;
    static constexpr int32_t kCameraHeight = 720;

    static std::vector<uint8_t> render(int32_t display, int64_t counter, int32_t width, int32_t height,
                                       PatternKind kind = PatternKind::Screen);
    // Redraws `pixels`, which hold the pattern of `previous` (or anything, when previous is
    // empty), into the pattern of `counter`, touching only the bar and the counter unless
    // a whole redraw is needed.
    static void draw(uint8_t *pixels, int32_t display, std::optional<int64_t> previous, int64_t counter, int32_t width,
                     int32_t height, PatternKind kind = PatternKind::Screen);
    static int32_t barLeft(int64_t counter, int32_t width);
    // The top row of the camera pattern's band (the same rule as barLeft, down the height).
    static int32_t barTop(int64_t counter, int32_t height) { return barLeft(counter, height); }
};

class SimulatedPeers {
public:
    SimulatedPeers();
    ~SimulatedPeers();

    void reset();
    // The session's stream opened (display list given: only those are streamed); a peer
    // described by `description` greets it and sends a first frame on each display. A
    // camera session gets the camera pattern, 1280x720 unless the description sizes it.
    void open(const std::string &sessionId, const std::string &peerId, const nlohmann::json &description,
              const std::optional<std::vector<int32_t>> &displays, bool camera = false);
    void close(const std::string &sessionId);
    bool isOpen(const std::string &sessionId) const;

    // The frame App may view between its announcement and its hand-back.
    const uint8_t *frameData(const std::string &sessionId, int32_t display) const;
    std::optional<std::size_t> frameSize(const std::string &sessionId, int32_t display) const;
    void handBack(const std::string &sessionId, int32_t display);
    void registerTexture(const std::string &sessionId, int32_t display, uint64_t address);
    void switchDisplays(const std::string &sessionId, const std::vector<int32_t> &displays);

    bool frame(const std::string &sessionId, int32_t display, FrameShape shape = FrameShape::Full);
    int frames(const std::string &sessionId);
    bool event(const std::string &sessionId);
    bool inFlight(const std::string &sessionId, int32_t display) const;
    std::optional<int64_t> counter(const std::string &sessionId, int32_t display) const;
    int strayHandBacks(const std::string &sessionId) const;
    // Whether a 9-digit text: the IDs a simulated peer answers without a description.
    static bool isPeerId(const std::string &id);

    struct State;

private:
    std::shared_ptr<State> m_state;  // shared with the clock thread, which may outlive this object
};

// The test surface of the simulated peer (see control.h for the rest).
namespace control {
// Sends the next frame of a display; false when one is still in flight (or, on a
// texture, App's buffer is busy), the session is not open or the display not streamed.
// A texture always gets a whole frame: the shape only changes what the buffer announces.
CORE_API bool peerFrame(const std::string &sessionId, int32_t display, FrameShape shape = FrameShape::Full);
// A frame on every streamed display that has none in flight; the number sent.
CORE_API int peerFrames(const std::string &sessionId);
// Sends the next of the description's "events"; false when none is left.
CORE_API bool peerEvent(const std::string &sessionId);
CORE_API bool peerFrameInFlight(const std::string &sessionId, int32_t display);
// The counter of the display's last frame sent, none before the first.
CORE_API std::optional<int64_t> peerFrameCounter(const std::string &sessionId, int32_t display);
// Hand-backs of a display that had no frame in flight.
CORE_API int peerStrayHandBacks(const std::string &sessionId);
CORE_API std::vector<uint8_t> peerPattern(int32_t display, int64_t counter, int32_t width, int32_t height,
                                          PatternKind kind = PatternKind::Screen);
// The key, mouse and pointer calls made for the session, in order.
CORE_API std::vector<Call> peerInput(const std::string &sessionId);
}  // namespace control

}  // namespace core
