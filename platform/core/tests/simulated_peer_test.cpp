/*
 * Drives a simulated peer through the wire_ calls and checks what is posted back. A test describes
 * the peer through core::control, starts a session and reads the posted items: first the greeting
 * events, then a notice for each frame. A notice only names its display; the pixels are fetched
 * separately, and the buffer has to be handed back before that display gets another frame. With a
 * registered FakeTexture the peer draws straight into App's memory instead. The fixture keeps a
 * mark of how many items a test has consumed, so each wait must name the right number of new ones.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "contract/auto_connect_pass.h"
#include "platform/core/control.h"
#include "platform/core/simulated_peer.h"
#include "platform/core/stand_in.h"
#include "platform/core/tests/core_test_support.h"
#include "contract/pixelbuffer_texture.h"

extern "C" {
// C linkage carries no parameter types, so a signature here that differs from the definition would
// still link and then pass its arguments wrongly.
void wire_session_start_with_displays(int64_t port, wire_uint_8_list *sessionId, wire_uint_8_list *id, wire_int_32_list *displays);
// ptr is the address of a HarbinetPixelbufferTexture passed as an integer; 0 withdraws the texture
// registered for that display.
WireSyncReturn wire_session_register_pixelbuffer_texture(wire_uint_8_list *sessionId, uintptr_t display, uintptr_t ptr);
void wire_session_send_mouse(int64_t port, wire_uint_8_list *sessionId, wire_uint_8_list *msg);
void wire_session_input_string(int64_t port, wire_uint_8_list *sessionId, wire_uint_8_list *value);
void wire_main_get_option(int64_t port, wire_uint_8_list *key);
wire_int_32_list *new_int_32_list_0(int32_t len);
}

namespace {

using json = nlohmann::json;
using core::FrameShape;
using namespace coretest;
namespace control = core::control;

// Nine digits, because an ID of another length gets no simulated peer and therefore no greeting.
const std::string kPeer = "123456789";

// The event a posted stream item carries, or null when it is no event.
json eventOf(const Posted &item) {
    // An event reads "[0, [0, {...}]]". A frame notice such as "[0, [1, 2]]" has another number in
    // the inner list and fails this test.
    constexpr std::string_view prefix = "[0, [0, ";
    if (!item.text.starts_with(prefix) || !item.text.ends_with("]]")) return nullptr;
    // Cuts the 8 characters of the prefix and the 2 closing brackets: "[0, [0, {}]]" has 12
    // characters and leaves "{}". Prefix and ending share no character, so the length cannot go
    // below zero.
    const std::string body = item.text.substr(prefix.size(), item.text.size() - prefix.size() - 2);
    // Parses without exceptions: a body that is no JSON, as in "[0, [0, close]]", gives a
    // discarded value, which is neither null nor an object. Callers therefore test is_object().
    return json::parse(body, nullptr, false);
}

// Items that are no event keep their raw text, so one comparison can check the order of events and
// frame notices together.
std::vector<std::string> namesOf(const std::vector<Posted> &items) {
    std::vector<std::string> names;
    for (const Posted &item : items) {
        const json event = eventOf(item);
        names.push_back(event.is_object() ? event.value("name", "?") : item.text);
    }
    return names;
}

class SimulatedPeer : public CoreStandIn {
protected:
    // Adds and starts a session on the peer; the greeting and first frames are then posted.
    std::vector<Posted> start(const json &description, std::size_t displays) {
        // The peer is described before the session starts, since the greeting is made from this
        // description.
        control::addSimulatedPeer(kPeer, description);
        syncResult(wire_session_add_sync(bytes(kSessionBytes), bytes(kPeer), false, false, false, false, false, bytes(""), false,
                                         bytes(""), false, nullptr));
        wire_session_start(kPort, bytes(kSessionBytes), bytes(kPeer));
        // One first frame per display follows the greeting: three displays make 6 + 3 = 9 items.
        return waitFor(kGreeting + displays);
    }
    // Here count is a total since the posted items were last cleared, while next() counts from the
    // mark. The mark is set to count itself, so surplus items show up in the following next().
    std::vector<Posted> waitFor(std::size_t count) {
        m_seen = count;
        return posted(count);
    }
    // What was posted after everything seen so far, once `count` more items arrived.
    std::vector<Posted> next(std::size_t count) {
        // After start() with one display the mark is 7, so next(1) waits for 8 items in all.
        const auto all = posted(m_seen + count);
        // If fewer items came back than the mark says, min() keeps the iterator inside the list
        // and the result is empty.
        std::vector<Posted> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(m_seen, all.size())), all.end());
        // The mark moves past everything that has arrived, not just past count. An unexpected
        // extra item is thus part of this result, where a check of the size finds it.
        m_seen = all.size();
        return fresh;
    }
    std::size_t rgbaSize(int display) {
        const std::string reply = syncResult(wire_session_get_rgba_size(bytes(kSessionBytes), static_cast<uintptr_t>(display)));
        // One character precedes the number in the reply. stoul() reads the digits after it and
        // stops at the first other character; it throws when there are none.
        return std::stoul(reply.substr(1));
    }
    // Ends App's use of the display's current frame and so makes room for the next one. Calling it
    // with no frame out is counted by the peer as a stray hand-back.
    void handBack(int display) { syncResult(wire_session_next_rgba(bytes(kSessionBytes), static_cast<uintptr_t>(display))); }
    // Copies the pixels, so that a test can still compare them after the buffer has gone back to
    // the peer. A null pointer, as for an empty frame, gives an empty vector.
    std::vector<uint8_t> frameBytes(int display) {
        const std::size_t size = rgbaSize(display);
        const uint8_t *data = session_get_rgba(kSessionText.c_str(), display);
        return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
    }

    // The events sent before any frame: peer_info, connection_ready, permission, cursor_data,
    // cursor_id and cursor_position. A change to the greeting has to be followed here, or the
    // waits and indexes of the other tests shift.
    static constexpr std::size_t kGreeting = 6;
    // How many posted items the test has consumed. Each test runs on a new fixture object, so it
    // begins at 0.
    std::size_t m_seen = 0;
};

TEST_F(SimulatedPeer, GreetsWithItsDescriptionThenAFirstFrameOnEachDisplay) {
    const json description{{"hostname", "studio"}, {"platform", "Linux"}, {"version", "1.3.9"},
                           {"displays", json::array({json::array({640, 480}), json::array({320, 200}), json::array({3840, 2160})})},
                           {"permissions", {{"keyboard", "false"}}}};
    const auto got = start(description, 3);
    ASSERT_EQ(got.size(), kGreeting + 3);
    // The last three entries are raw frame notices, one for each display in order; they may only
    // come after the whole greeting.
    EXPECT_EQ(namesOf(got), (std::vector<std::string>{"peer_info", "connection_ready", "permission", "cursor_data", "cursor_id",
                                                      "cursor_position", "[0, [1, 0]]", "[0, [1, 1]]", "[0, [1, 2]]"}));
    const json info = eventOf(got[0]);
    EXPECT_EQ(info["hostname"], "studio");
    EXPECT_EQ(info["platform"], "Linux");
    EXPECT_EQ(info["version"], "1.3.9");
    // The displays travel as JSON text inside a string field, hence the second parse.
    const json displays = json::parse(info["displays"].get<std::string>());
    ASSERT_EQ(displays.size(), 3u);
    // Display 0 is 640 wide, so display 1 begins at x = 640.
    EXPECT_EQ(displays[1]["x"], 640) << "displays lie side by side";
    EXPECT_EQ(displays[2]["width"], 3840);
    EXPECT_EQ(displays[2]["height"], 2160);
    EXPECT_EQ(eventOf(got[2])["keyboard"], "false");
    // The description does not mention the clipboard, so it stays allowed. Permissions arrive as
    // the strings "true" and "false", not as booleans.
    EXPECT_EQ(eventOf(got[2])["clipboard"], "true");
    const json cursor = eventOf(got[3]);
    // The cursor's colors are again JSON text: a list with one number per byte, four bytes to a
    // pixel.
    EXPECT_EQ(json::parse(cursor["colors"].get<std::string>()).size(), std::stoul(cursor["width"].get<std::string>()) *
                                                                          std::stoul(cursor["height"].get<std::string>()) * 4);
    // The largest display accepted: 3840 * 2160 * 4 = 33177600 bytes for one frame.
    EXPECT_EQ(rgbaSize(2), 3840u * 2160u * 4u);
}

// A customer's small edition lets in the support agent's connection only: through the relay
// and with the build's pass value; anything else is asked for a password. One session per
// test: a stream started twice on one session may still carry the first start's events.
class SupportDevice : public SimulatedPeer {
protected:
    // Returns only the first item after the start, which is enough to tell a greeting from a
    // password prompt. at() throws when nothing came, so the test fails instead of reading past
    // the end.
    json firstEvent(bool relay, const std::string &password) {
        control::addSimulatedPeer(kPeer, json{{"support_device", true}});
        syncResult(wire_session_add_sync(bytes(kSessionBytes), bytes(kPeer), false, false, false, false, false, bytes(""), relay,
                                         bytes(password), false, nullptr));
        wire_session_start(kPort, bytes(kSessionBytes), bytes(kPeer));
        return eventOf(next(1).at(0));
    }
};

// Differs from the greeted case below only in the password; the relay is used in both.
TEST_F(SupportDevice, AnotherPasswordIsAskedForThePassword) {
    const json first = firstEvent(true, "not-the-pass");
    EXPECT_EQ(first.value("name", ""), "msgbox");
    EXPECT_EQ(first.value("type", ""), "input-password");
}

// Here the password is the right one and only the relay is missing, which shows that both
// conditions are needed.
TEST_F(SupportDevice, ThePassWithoutTheRelayIsAskedForThePassword) {
    const json first = firstEvent(false, autoConnectPass());
    EXPECT_EQ(first.value("name", ""), "msgbox");
    EXPECT_EQ(first.value("type", ""), "input-password");
}

TEST_F(SupportDevice, ThePassThroughTheRelayIsGreeted) {
    EXPECT_EQ(firstEvent(true, autoConnectPass()).value("name", ""), "peer_info");
}

// The sizes are read from the greeting, so the cases check what App is told about the displays,
// not just how many frames come.
TEST_F(SimulatedPeer, DescriptionsOutsideTheLimitsFallBackToWhatIsSound) {
    const struct {
        const char *label;
        json description;
        // The widths and heights expected in the greeting, in order; their number also tells
        // start() how many first frames to wait for.
        std::vector<std::pair<int, int>> displays;
    } cases[] = {
        {"no description: one full-HD display", json::object(), {{1920, 1080}}},
        {"a display larger than 4K is left out",
         json{{"displays", json::array({json::array({4000, 2160}), json::array({800, 600})})}}, {{800, 600}}},
        {"at most three displays",
         json{{"displays", json::array({json::array({8, 8}), json::array({8, 9}), json::array({8, 10}), json::array({8, 11})})}},
         {{8, 8}, {8, 9}, {8, 10}}},
        {"the single width and height form", json{{"width", 4}, {"height", 2}}, {{4, 2}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Each case opens the same session on the same port: without forgetting the
        // earlier cases' streams, every item would be posted once per case so far, and
        // the tail of one case would reach the next.
        control::reset();
        control::resetAnswers();
        clearPosted();
        // The mark left by the previous case does no harm after clearPosted(), because start()
        // sets it to a new total instead of adding to it.
        const auto got = start(c.description, c.displays.size());
        const json displays = json::parse(eventOf(got[0])["displays"].get<std::string>());
        ASSERT_EQ(displays.size(), c.displays.size());
        for (std::size_t i = 0; i < displays.size(); ++i) {
            EXPECT_EQ(displays[i]["width"], c.displays[i].first);
            EXPECT_EQ(displays[i]["height"], c.displays[i].second);
        }
    }
}

TEST_F(SimulatedPeer, EachFrameShowsThePatternOfItsCounter) {
    constexpr int kWidth = 300;
    constexpr int kHeight = 20;
    start(json{{"displays", json::array({json::array({kWidth, kHeight})})}}, 1);
    std::vector<uint8_t> previous;
    // Long enough for the bar to run off the right edge and start again at the left.
    const int64_t frames = (kWidth / core::TestPattern::kBarStep) + 5;
    for (int64_t counter = 0; counter < frames; ++counter) {
        SCOPED_TRACE(counter);
        // Frame 0 already came with start(), so each round checks the current frame first and asks
        // for the next one at its end.
        ASSERT_EQ(control::peerFrameCounter(kSessionText, 0), counter);
        const std::vector<uint8_t> shown = frameBytes(0);
        // The expected picture is computed from the counter alone, so remains of an earlier bar or
        // counter in the peer's buffer would make the two differ.
        ASSERT_EQ(shown, control::peerPattern(0, counter, kWidth, kHeight)) << "only the bar and counter are redrawn, never stale";
        EXPECT_NE(shown, previous);
        previous = shown;
        // Must come before peerFrame(), which refuses while the last frame is still out. Waiting
        // for the notice afterwards keeps the mark in step.
        handBack(0);
        ASSERT_TRUE(control::peerFrame(kSessionText, 0));
        next(1);
    }
    // The counter's cells: bit 0 of counter 5 is red, bit 1 black.
    const auto five = control::peerPattern(0, 5, kWidth, kHeight);
    const auto cell = core::TestPattern::kCellSize;
    EXPECT_EQ(five[2], 0xff);
    // The second cell begins kCellSize pixels into the first row, at 4 bytes per pixel; the 2
    // added picks the same red byte as above.
    EXPECT_EQ(five[static_cast<std::size_t>(cell) * 4 + 2], 0x00);
    EXPECT_NE(control::peerPattern(1, 5, kWidth, kHeight), five) << "displays are told apart";
}

TEST_F(SimulatedPeer, OneFrameInFlightPerDisplay) {
    start(json{{"displays", json::array({json::array({8, 4}), json::array({6, 2}), json::array({4, 4})})}}, 3);
    for (int d = 0; d < 3; ++d) EXPECT_FALSE(control::peerFrame(kSessionText, d)) << "frame 0 of display " << d << " is still out";
    handBack(1);
    EXPECT_FALSE(control::peerFrameInFlight(kSessionText, 1));
    EXPECT_TRUE(control::peerFrameInFlight(kSessionText, 0));
    // peerFrames() returns how many displays were given a frame. Displays 0 and 2 still hold their
    // frame 0 and are passed over.
    EXPECT_EQ(control::peerFrames(kSessionText), 1) << "only the display handed back gets a frame";
    EXPECT_EQ(next(1)[0].text, "[0, [1, 1]]");
    EXPECT_EQ(control::peerFrameCounter(kSessionText, 1), 1);
    EXPECT_EQ(control::peerFrameCounter(kSessionText, 0), 0);

    // Frames that App must drop: announced with no bytes, or with too few.
    handBack(2);
    // An empty frame is announced like any other and counts as out, so it has to be handed back
    // too, although there is nothing to read.
    ASSERT_TRUE(control::peerFrame(kSessionText, 2, FrameShape::Empty));
    next(1);
    EXPECT_EQ(rgbaSize(2), 0u);
    EXPECT_EQ(session_get_rgba(kSessionText.c_str(), 2), nullptr);
    handBack(2);
    ASSERT_TRUE(control::peerFrame(kSessionText, 2, FrameShape::Short));
    next(1);
    // A full 4 by 4 frame has 64 bytes; the short one has 60, one pixel less.
    EXPECT_EQ(rgbaSize(2), 4u * 4u * 4u - 4u);
    handBack(2);
    EXPECT_EQ(rgbaSize(2), 0u) << "nothing to view once handed back";
    // Every hand-back so far matched a frame that was out, the empty and the short one included.
    EXPECT_EQ(control::peerStrayHandBacks(kSessionText), 0);
    handBack(2);
    EXPECT_EQ(control::peerStrayHandBacks(kSessionText), 1) << "a hand-back with no frame out is counted";
    EXPECT_FALSE(control::peerFrame(kSessionText, 3)) << "no such display";
}

TEST_F(SimulatedPeer, CloseEndsTheStreamAndTheFrames) {
    start(json{{"width", 4}, {"height", 2}}, 1);
    // With frame 0 handed back, the refusal of a frame further down can only come from the close,
    // not from a frame still in flight.
    handBack(0);
    // Another port than the stream's, so that the answer to the close call can be told from the
    // stream's own last items.
    wire_session_close(kPort + 1, bytes(kSessionBytes));
    const auto got = next(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, "[0, [0, close]]");
    EXPECT_EQ(got[1].text, "[2]");
    EXPECT_EQ(got[2].port, kPort + 1);
    EXPECT_FALSE(control::peerFrame(kSessionText, 0));
    EXPECT_FALSE(control::peerEvent(kSessionText));
    EXPECT_EQ(session_get_rgba(kSessionText.c_str(), 0), nullptr);
    wire_main_get_option(kPort + 2, bytes("approve-mode"));  // a marker: nothing of the session came before it
    EXPECT_EQ(next(1)[0].port, kPort + 2);
}

TEST_F(SimulatedPeer, ScriptedEventsComeOneByOneAndInputIsKept) {
    const json events = json::array({json{{"name", "msgbox"}, {"type", "error"}, {"title", "T"}, {"text", "x"}, {"link", ""}},
                                     json{{"name", "switch_display"}, {"display", "0"}}});
    start(json{{"width", 4}, {"height", 2}, {"events", events}}, 1);
    // Each call posts the next scripted event and returns true; once both are out it returns false
    // and posts nothing.
    ASSERT_TRUE(control::peerEvent(kSessionText));
    EXPECT_EQ(eventOf(next(1)[0]), events[0]);
    ASSERT_TRUE(control::peerEvent(kSessionText));
    EXPECT_EQ(eventOf(next(1)[0]), events[1]);
    EXPECT_FALSE(control::peerEvent(kSessionText));

    wire_session_send_mouse(kPort + 1, bytes(kSessionBytes), bytes(R"({"type":"down","buttons":"left"})"));
    wire_session_input_string(kPort + 1, bytes(kSessionBytes), bytes("hi"));
    wire_main_get_option(kPort + 1, bytes("approve-mode"));
    const auto input = control::peerInput(kSessionText);
    // Three calls were made, but only the two that carry input to the session are kept; reading an
    // option is none.
    ASSERT_EQ(input.size(), 2u);
    EXPECT_EQ(input[0].operation, "session_send_mouse");
    // args[0] is the session's ID, so the message itself is the second argument.
    EXPECT_EQ(input[0].args[1], R"({"type":"down","buttons":"left"})");
    EXPECT_EQ(input[1].args, json::array({kSessionText, "hi"}));
}

TEST_F(SimulatedPeer, StartWithDisplaysStreamsOnlyThose) {
    control::addSimulatedPeer(kPeer, json{{"displays", json::array({json::array({4, 2}), json::array({4, 2}), json::array({4, 2})})}});
    // Asks for displays 0 and 2 of three. Leaving out the middle one shows that a display keeps
    // its own number in the notices and is not renumbered.
    wire_int_32_list *displays = new_int_32_list_0(2);
    displays->ptr[0] = 0;
    displays->ptr[1] = 2;
    wire_session_start_with_displays(kPort, bytes(kSessionBytes), bytes(kPeer), displays);
    // Two first frames instead of three: 6 + 2 = 8 items.
    const auto got = waitFor(kGreeting + 2);
    EXPECT_EQ(got[kGreeting].text, "[0, [1, 0]]");
    EXPECT_EQ(got[kGreeting + 1].text, "[0, [1, 2]]");
    // Display 1 exists on the peer but was not asked for, so it gets no frame on demand either.
    EXPECT_FALSE(control::peerFrame(kSessionText, 1));
}

// App's side of a pixel-buffer texture: two buffers, one shown while the other is drawn.
struct FakeTexture {
    FakeTexture() {
        // The peer compares this size with its own idea of the record; a texture with another size
        // is not drawn into.
        base.size = sizeof base;
        base.acquire = &FakeTexture::acquire;
        base.present = &FakeTexture::present;
    }
    // Must stay the first member: acquire() and present() get a pointer to base and cast it back
    // to the whole FakeTexture.
    HarbinetPixelbufferTexture base{};
    std::vector<uint8_t> buffers[2];
    // Index of the buffer to draw into next; the other one, 1 - back, is the one on show.
    int back = 0;
    bool pending = false;  // presented, not yet shown
    int presented = 0;

    // Gives out the back buffer, sized for the frame: 200 by 9 needs 7200 bytes. While a presented
    // frame waits to be shown it returns null, and the peer then sends no frame.
    static uint8_t *acquire(HarbinetPixelbufferTexture *self, int32_t width, int32_t height) {
        auto *t = reinterpret_cast<FakeTexture *>(self);
        if (t->pending) return nullptr;
        t->buffers[t->back].resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
        return t->buffers[t->back].data();
    }
    static void present(HarbinetPixelbufferTexture *self) {
        auto *t = reinterpret_cast<FakeTexture *>(self);
        t->pending = true;
        ++t->presented;
    }
    // Swaps the buffers and returns the one just drawn: with back at 0, back becomes 1 and
    // buffers[0] is shown. Only this call clears pending and so lets the next acquire() succeed.
    const std::vector<uint8_t> &show() {
        pending = false;
        back = 1 - back;
        return buffers[1 - back];
    }
};

TEST_F(SimulatedPeer, DrawsIntoARegisteredTextureWhenTexturesAreOn) {
    constexpr int kWidth = 200;
    constexpr int kHeight = 9;
    start(json{{"displays", json::array({json::array({kWidth, kHeight})})}, {"texture", true}}, 1);
    // No texture is registered yet, so frame 0 came through the ordinary buffer and has to go back
    // before counter 1 can be drawn.
    handBack(0);
    FakeTexture texture;
    syncResult(wire_session_register_pixelbuffer_texture(bytes(kSessionBytes), 0, reinterpret_cast<uintptr_t>(&texture.base)));
    // Twelve frames use both buffers in turn. From the third on, the buffer being drawn still
    // holds the picture from two counters earlier, so a redraw that assumed the previous frame
    // would show here.
    for (int64_t counter = 1; counter <= 12; ++counter) {
        SCOPED_TRACE(counter);
        ASSERT_TRUE(control::peerFrame(kSessionText, 0));
        EXPECT_FALSE(control::peerFrame(kSessionText, 0)) << "the last frame is not shown yet";
        EXPECT_EQ(texture.show(), control::peerPattern(0, counter, kWidth, kHeight));
    }
    EXPECT_EQ(texture.presented, 12);
    // Twelve frames led to a single kind of notice at the switch to the texture; App hears of
    // later frames through present().
    EXPECT_EQ(next(1)[0].text, "[0, [2, 0, false]]") << "told once that the display now goes to its texture";

    syncResult(wire_session_register_pixelbuffer_texture(bytes(kSessionBytes), 0, 0));
    ASSERT_TRUE(control::peerFrame(kSessionText, 0));
    EXPECT_EQ(next(1)[0].text, "[0, [1, 0]]") << "withdrawn: frames come through the buffer again";
    // The counter runs on across the change of path: 12 frames went to the texture, so the next is
    // number 13.
    EXPECT_EQ(frameBytes(0), control::peerPattern(0, 13, kWidth, kHeight));
}

TEST_F(SimulatedPeer, TexturesRegisteredBeforeTheStreamOpensAreUsedWhenTheirRecordFits) {
    FakeTexture fits;
    FakeTexture foreign;
    foreign.base.size = 4;  // a record of some other layout
    control::addSimulatedPeer(kPeer, json{{"displays", json::array({json::array({16, 4}), json::array({16, 4})})}, {"texture", true}});
    // Registered before the session starts, so that even the first frame, counter 0, can go into
    // the texture.
    syncResult(wire_session_register_pixelbuffer_texture(bytes(kSessionBytes), 0, reinterpret_cast<uintptr_t>(&fits.base)));
    syncResult(wire_session_register_pixelbuffer_texture(bytes(kSessionBytes), 1, reinterpret_cast<uintptr_t>(&foreign.base)));
    wire_session_start(kPort, bytes(kSessionBytes), bytes(kPeer));
    const auto got = waitFor(kGreeting + 2);
    EXPECT_EQ(got[kGreeting].text, "[0, [2, 0, false]]");
    // Display 1 falls back to the ordinary buffer because its record has the wrong size, and its
    // present() is never called.
    EXPECT_EQ(got[kGreeting + 1].text, "[0, [1, 1]]");
    EXPECT_EQ(fits.show(), control::peerPattern(0, 0, 16, 4));
    EXPECT_EQ(foreign.presented, 0);
}

TEST_F(SimulatedPeer, ScenarioDescribesThePeersOfAWholeRun) {
    // The entry "*" stands for peers not named one by one, which is why the ID started below needs
    // no addSimulatedPeer(). No value returned means that the scenario was accepted.
    ASSERT_EQ(control::loadScenario(json{{"simulated_peers", {{"*", {{"hostname", "any"}, {"width", 4}, {"height", 2}}}}}}), std::nullopt);
    wire_session_start(kPort, bytes(kSessionBytes), bytes("987654321"));
    EXPECT_EQ(eventOf(waitFor(kGreeting + 1)[0])["hostname"], "any");
    // A peer's description has to be an object; the number 3 is reported as an error.
    EXPECT_NE(control::loadScenario(json{{"simulated_peers", {{"*", 3}}}}), std::nullopt);
}

TEST_F(SimulatedPeer, OnlyNineDigitIdsHaveAPeer) {
    wire_session_start(kPort, bytes(kSessionBytes), bytes("12345"));
    // A marker on another port: as it is the first item to arrive, the start before it posted
    // nothing.
    wire_main_get_option(kPort + 1, bytes("approve-mode"));
    EXPECT_EQ(waitFor(1)[0].port, kPort + 1) << "no greeting for an ID that is no peer's";
}

}  // namespace
