/*
 * Runs the injector against a simulated platform layer and compares key codes, posted events and
 * log text with expected values. Tests set the layout, input sources or refusals, build an
 * Injector and call it; the fixture resets the simulation before a test and counts its live
 * objects afterwards, so a leak fails the test that caused it. Settings that the constructor may
 * read have to be made before the Injector is built, while the current layout may also change
 * under a living one, which is how the map cache is exercised.
 */
#include "service/libs/inputra/src/macos/macos_impl.h"

#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

#include "platform/macos/stand_in.h"
#include "service/test_support/log_capture.h"

namespace inputra {
namespace {

namespace stand_in = platform::macos::stand_in;
using platform::macos::german_layout;
using platform::macos::us_layout;

class InjectorTest : public ::testing::Test {
protected:
    void SetUp() override { stand_in::reset(); }
    // Injectors have to be locals of the test body. GoogleTest calls TearDown while the fixture's
    // members are still alive, so an Injector held as a member would not yet have released its
    // objects when they are counted here.
    void TearDown() override {
        // Every input source, event and event source the injector took is given back.
        EXPECT_EQ(stand_in::live_objects(), 0u);
    }

    std::vector<std::uint16_t> posted_codes() const {
        std::vector<std::uint16_t> codes;
        for (const auto &event : stand_in::posted_events()) codes.push_back(event.key_code);
        return codes;
    }

    // As a fixture member it exists before SetUp and until after TearDown, so it is in place for
    // every Injector a test body builds.
    zub_common::testing::LogCapture log_;
};

// The German rows tell the two lookups apart: z is 16 and y is 6 there, the reverse of the US
// codes, while '5' and '/' keep their codes on both layouts. RawKey passes its number through
// unchanged, even 65535, which equals kNoKeyCode.
TEST_F(InjectorTest, KeyCodesFollowTheTablesAndTheCurrentLayout) {
    struct Case { const char *why; const platform::macos::KeyboardLayout *layout; Key key; std::uint16_t code; };
    const Case cases[] = {
        {"shared code", &us_layout(), NamedKey::Option, 58},
        {"shared code", &us_layout(), NamedKey::Windows, 55},
        {"own code", &us_layout(), NamedKey::F10, 109},
        {"no code", &us_layout(), NamedKey::Sleep, kNoKeyCode},
        {"raw low edge", &us_layout(), RawKey{0}, 0},
        {"raw high edge", &us_layout(), RawKey{65535}, 65535},
        // Digits and - = . / never ask the layout: it would give the keypad's key.
        {"digit", &us_layout(), LayoutKey{U'5'}, 23},
        {"slash", &us_layout(), LayoutKey{U'/'}, 44},
        {"digit whatever the layout", &german_layout(), LayoutKey{U'5'}, 23},
        {"slash whatever the layout", &german_layout(), LayoutKey{U'/'}, 44},
        {"from the layout", &us_layout(), LayoutKey{U'a'}, 0},
        {"Escape (53) and Clear (71) both give ESC: the higher wins", &us_layout(), LayoutKey{0x1B}, 71},
        {"comma on 43 and the keypad's 65: the higher wins", &german_layout(), LayoutKey{U','}, 65},
        {"QWERTZ", &german_layout(), LayoutKey{U'z'}, 16},
        {"QWERTZ", &german_layout(), LayoutKey{U'y'}, 6},
        {"only on this layout", &german_layout(), LayoutKey{U'ü'}, 33},
        {"no key gives upper case unmodified, nor has the fixed table", &us_layout(), LayoutKey{U'A'}, kNoKeyCode},
        // A dead key gives no character alone, and must not lend its character to the
        // next key (25, the 9 key) either.
        {"dead key", &german_layout(), LayoutKey{U'´'}, kNoKeyCode},
        {"dead key", &german_layout(), LayoutKey{U'^'}, kNoKeyCode},
        {"not on the layout, in the fixed table", &german_layout(), LayoutKey{U'['}, 33},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.why << ": " << describe_key(c.key) << " on " << c.layout->id);
        stand_in::set_current_layout(*c.layout);
        // A new injector for each row starts with no layout maps, so no row can be answered from a
        // map that an earlier one built.
        Injector injector;
        EXPECT_EQ(injector.key_to_keycode(c.key), c.code);
    }
}

// The sources are given in the order keyboard, layout, ASCII. German is the one layout with data
// here, so the code of z shows which path answered: 16 means a German map was used, 6 means the
// fixed table.
TEST_F(InjectorTest, TakesTheFirstSourceWithLayoutDataElseTheFixedTable) {
    const stand_in::InputSource no_data{"com.apple.inputmethod.Kotoeri", nullptr};
    const stand_in::InputSource german{std::string(german_layout().id), &german_layout()};
    struct Case { const char *why; std::optional<stand_in::InputSource> keyboard, layout, ascii; std::uint16_t z; };
    const Case cases[] = {
        {"an input method without layout data is passed over", no_data, german, std::nullopt, 16},
        {"the last source is the fall-back", std::nullopt, no_data, german, 16},
        {"no source at all: the fixed table", std::nullopt, std::nullopt, std::nullopt, 6},
        {"no source with layout data: the fixed table", no_data, no_data, no_data, 6},
        {"an ID that does not fit 254 bytes: the fixed table",
         stand_in::InputSource{std::string(255, 'x'), &german_layout()}, std::nullopt, std::nullopt, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        stand_in::set_current_sources(c.keyboard, c.layout, c.ascii);
        Injector injector;
        EXPECT_EQ(injector.key_to_keycode(LayoutKey{U'z'}), c.z);
    }
}

// The maps are keyed by the source's identifier and not by its layout data, so a lookup under a
// known identifier reuses the old map even if the data behind it has changed.
TEST_F(InjectorTest, BuildsEachSourceMapOnceAndKeepsIt) {
    Injector injector;
    // Drops what the constructor logged, such as the double-click interval, so that the final
    // comparison sees map building alone.
    log_.clear();
    EXPECT_EQ(injector.key_to_keycode(LayoutKey{U'z'}), 6);
    EXPECT_EQ(injector.key_to_keycode(LayoutKey{U'y'}), 16);
    // Same ID with another layout behind it: the map built first stays.
    stand_in::set_current_sources(stand_in::InputSource{std::string(us_layout().id), &german_layout()}, std::nullopt,
                                  std::nullopt);
    // Still 6, although the German data now behind the US identifier would give 16.
    EXPECT_EQ(injector.key_to_keycode(LayoutKey{U'z'}), 6);
    stand_in::set_current_layout(german_layout());
    EXPECT_EQ(injector.key_to_keycode(LayoutKey{U'z'}), 16);
    // Two lines for four lookups: y and the second US lookup of z built nothing.
    EXPECT_EQ(log_.brief(),
              "info Create keyboard map for com.apple.keylayout.US\n"
              "info Create keyboard map for com.apple.keylayout.German\n");
}

// The events are compared whole and in order, so an extra event, a missing mark or leftover flags
// fail the test. Shift and the raw key must go out with flags 0, whereas F11 must still have those
// the event was created with.
TEST_F(InjectorTest, KeyUpPostsOneMarkedEventWithTheRightFlags) {
    Injector injector;
    injector.key_up(NamedKey::Shift);
    injector.key_up(NamedKey::F11);
    injector.key_up(RawKey{29});
    using stand_in::EventType;
    // The 100 is kInjectedEventMark written out as a number, so changing the constant makes this
    // test fail.
    const std::map<std::uint32_t, std::int64_t> marked{{42, 100}};
    const std::vector<stand_in::PostedEvent> expected = {
        {EventType::KeyUp, 56, 0, marked, 0},
        {EventType::KeyUp, 103, stand_in::kCreatedEventFlags, marked, 0},  // F11 keeps its own flags
        {EventType::KeyUp, 29, 0, marked, 0},
    };
    EXPECT_EQ(stand_in::posted_events(), expected);
}

// Covers three separate reasons for silence: a key without a code, a refused event source and a
// refused event. Each refusal is set before its Injector is built, so it holds for the constructor
// as well as for key_up.
TEST_F(InjectorTest, KeyUpPostsNothingWithoutACodeOrAnEvent) {
    {
        Injector injector;
        // RawKey{kNoKeyCode} is a raw key whose own number is 65535; key_up cannot tell that from
        // "no code", so it posts nothing.
        for (const Key key : {Key{NamedKey::Sleep}, Key{LayoutKey{U'A'}}, Key{RawKey{kNoKeyCode}}}) injector.key_up(key);
    }
    stand_in::set_event_source_refused(true);
    {
        Injector injector;
        injector.key_up(NamedKey::Shift);
    }
    // Lifted again so that the last case can fail on event creation alone.
    stand_in::set_event_source_refused(false);
    stand_in::set_event_creation_refused(true);
    {
        Injector injector;
        injector.key_up(NamedKey::Shift);
    }
    EXPECT_TRUE(stand_in::posted_events().empty());
}

// Nine characters go in and seven codes come out. The z after ^ must still give its own 16, and
// the comma after ´ its 65, so a dead key neither posts nor changes the key that follows it.
TEST_F(InjectorTest, TypedTextWithADeadKeyPostsTheLayoutsKeys) {
    stand_in::set_current_layout(german_layout());
    Injector injector;
    for (const char32_t c : std::u32string(U"süß^zä´,y")) injector.key_up(LayoutKey{c});
    // s ü ß z ä , y on the German table; the dead keys ^ and ´ give no character alone.
    EXPECT_EQ(posted_codes(), (std::vector<std::uint16_t>{1, 33, 27, 16, 39, 65, 6}));
}

// Seconds become whole milliseconds: 0.2509 gives 250.9 and is cut to 250. A zero, negative or
// absent reading gives 500 without a log line, and 1e10 seconds, too many milliseconds for 32
// bits, gives the largest 32-bit value.
TEST_F(InjectorTest, ReadsTheDoubleClickIntervalOnce) {
    struct Case { std::optional<double> seconds; std::uint32_t ms; bool logged; };
    const Case cases[] = {
        {0.5, 500, true}, {0.2509, 250, true},  // truncated toward zero
        {0.0, 500, false}, {-1.0, 500, false}, {std::nullopt, 500, false},
        {1e10, std::numeric_limits<std::uint32_t>::max(), true},  // saturates
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds.value_or(-99));
        // Cleared before the Injector is built because the line under test comes from its
        // constructor; double_click_interval() merely returns a field.
        log_.clear();
        stand_in::set_double_click_interval(c.seconds);
        Injector injector;
        EXPECT_EQ(injector.double_click_interval(), c.ms);
        EXPECT_EQ(log_.brief(), c.logged ? fmt::format("info double click interval: {}ms\n", c.ms) : "");
    }
}

}  // namespace
}  // namespace inputra
