#include "service/src/server/input_service.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/macos/stand_in.h"
#include "service/test_support/log_capture.h"

namespace server {
namespace {

namespace stand_in = platform::macos::stand_in;
using namespace std::chrono_literals;

class InputServiceTest : public testing::Test {
protected:
    void SetUp() override {
        stand_in::reset();
        // Made on first use, which logs; the cases look only at the releases' lines.
        const std::lock_guard guard(injector_.lock);
        injector_.get();
        log_.clear();
    }

    std::vector<std::uint16_t> posted_codes() const {
        std::vector<std::uint16_t> codes;
        for (const auto &event : stand_in::posted_events()) codes.push_back(event.key_code);
        return codes;
    }

    std::chrono::steady_clock::time_point now_{};  // the service's clock; tests move it
    // Declared before the service, which keeps a reference to it: members are destroyed in reverse
    // order, so the injector goes last.
    SharedInjector injector_;
    InputService service_{injector_, [this] { return now_; }};
    zub_common::testing::LogCapture log_;
};

TEST_F(InputServiceTest, ForcedReleaseEmptiesTheTableAndPostsOnlyKnownKeys) {
    struct Case {
        const char *why;
        HeldKey key;
        std::vector<std::uint16_t> posted;
        std::string log;
    };
    // Each row gives a key, the codes its release posts and the log it leaves. Sleep, number 60,
    // posts nothing yet is logged, because the log line follows the injector call whatever came of
    // it. Numbers without a key and the raw key leave no line at all.
    const Case cases[] = {
        {"a control key", KeyNumber{29}, {56}, "debug Fixed Shift timeout\n"},
        {"the second number for Alt", KeyNumber{45}, {58}, "debug Fixed Alt timeout\n"},
        {"a control key whose key has no code", KeyNumber{60}, {}, "debug Fixed Sleep timeout\n"},
        {"a number beyond the map", KeyNumber{76}, {}, ""},
        {"the highest number that may name a key", KeyNumber{9998}, {}, ""},
        {"above it", KeyNumber{10000}, {}, ""},
        {"a raw key while no virtual input is set", RawCode{kMacVirtualKeyKind, 56}, {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        stand_in::reset();
        log_.clear();
        service_.mark_key_down(c.key);
        service_.release_held_keys(true);
        EXPECT_TRUE(service_.held_keys().empty());
        EXPECT_TRUE(stand_in::posted_events().empty());  // releases wait for the main queue
        // One piece of work runs in every row, even where nothing is posted: whether a key is
        // known is decided on the main queue, not when it is queued.
        EXPECT_EQ(platform::macos::run_main_queue(), 1u);
        EXPECT_EQ(posted_codes(), c.posted);
        EXPECT_EQ(log_.brief(), c.log);
    }
}

TEST_F(InputServiceTest, ReleasesWithoutForceOnlyAfterTheTimeout) {
    const HeldKey kept = KeyNumber{29};       // Shift
    const HeldKey released = KeyNumber{4};    // Control
    const HeldKey remarked = KeyNumber{27};   // Return
    service_.mark_key_down(released);
    service_.mark_key_down(remarked);
    now_ += 1s;
    service_.mark_key_down(kept);
    now_ += 200s;
    service_.mark_key_down(remarked);  // marking again restarts its time
    now_ += 159s;
    // Control: 360 s; Shift: 359 s; Return: 159 s since it was marked again.
    service_.release_held_keys(false);
    // The table is ordered by key number, so Return (27) comes before Shift (29) although Shift
    // was marked earlier.
    EXPECT_EQ(service_.held_keys(), (std::vector<HeldKey>{remarked, kept}));
    platform::macos::run_main_queue();
    EXPECT_EQ(posted_codes(), std::vector<std::uint16_t>{59});

    now_ += 999ms;  // Shift: 359.999 s, still below the timeout in whole milliseconds
    service_.release_held_keys(false);
    EXPECT_EQ(service_.held_keys().size(), 2u);
    // Brings Shift to exactly 360 s, which is no longer below the limit, while Return is only at
    // 160 s and stays.
    now_ += 1ms;
    service_.release_held_keys(false);
    EXPECT_EQ(service_.held_keys(), std::vector<HeldKey>{remarked});
}

TEST_F(InputServiceTest, EmptyTableSubmitsNothing) {
    // Force makes no difference on an empty table: the call returns before it dispatches anything.
    // The second half reaches the same state by marking a key down and up again.
    service_.release_held_keys(true);
    EXPECT_EQ(stand_in::queued_main_work(), 0u);
    service_.mark_key_down(KeyNumber{29});
    service_.mark_key_up(KeyNumber{29});
    service_.release_held_keys(true);
    EXPECT_EQ(stand_in::queued_main_work(), 0u);
}

TEST_F(InputServiceTest, RawKeysGoToTheVirtualInputWhenItIsSet) {
    const platform::macos::EventSourceRef source = platform::macos::create_event_source(0);
    service_.set_virtual_input(VirtualInput{source, 1});
    service_.mark_key_down(RawCode{kMacVirtualKeyKind, 56});
    // Kind 3 sorts before kind 4, so this key is released first; its refusal must not stop the
    // valid one queued behind it. Both callbacks run, but only code 56 is posted.
    service_.mark_key_down(RawCode{3, 57});  // not a macOS key code: the facility refuses it
    service_.release_held_keys(true);
    EXPECT_EQ(platform::macos::run_main_queue(), 2u);
    const auto posted = stand_in::posted_events();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].key_code, 56);
    EXPECT_EQ(posted[0].tap, 1u);
    EXPECT_EQ(posted[0].type, stand_in::EventType::KeyUp);
    // The test created the source, so it releases it, and only after the queue has run, because
    // the posting uses it.
    platform::macos::release(source);
}

TEST_F(InputServiceTest, ControlKeyMapHoldsTheSeventyFiveNumbers) {
    const auto &map = control_key_map();
    EXPECT_EQ(map.size(), 75u);
    using inputra::NamedKey;
    // Spot checks at both ends and at places where a shifted list would show: F10 comes before F2,
    // and Alt appears twice, as 1 and 45.
    const std::pair<std::uint32_t, NamedKey> spots[] = {
        {1, NamedKey::Alt}, {10, NamedKey::F10}, {13, NamedKey::F2}, {23, NamedKey::Meta}, {29, NamedKey::Shift},
        {33, NamedKey::Numpad0}, {45, NamedKey::Alt}, {46, NamedKey::Pause}, {64, NamedKey::RWin},
        {75, NamedKey::RightAlt},
    };
    for (const auto &[number, key] : spots) EXPECT_EQ(map.at(number), inputra::Key{key}) << number;
    EXPECT_FALSE(map.contains(0));
    EXPECT_FALSE(map.contains(76));
}

// The close handling's release must be posted before the call returns, because the
// process exits right after it.
TEST_F(InputServiceTest, ReleaseAtExitPostsBeforeReturningAndRunsOnce) {
    service_.mark_key_down(KeyNumber{29});
    service_.fix_key_down_timeout_at_exit();
    EXPECT_TRUE(service_.held_keys().empty());
    EXPECT_EQ(stand_in::queued_main_work(), 0u);
    EXPECT_EQ(posted_codes(), std::vector<std::uint16_t>{56});
    // Searches rather than compares, since the log also holds the line for the released Shift key.
    EXPECT_NE(log_.brief().find("info fix_key_down_timeout_at_exit\n"), std::string::npos);

    service_.mark_key_down(KeyNumber{4});
    service_.fix_key_down_timeout_at_exit();
    // The second call returns before it touches the table, so Control stays held and the one event
    // posted is still Shift's.
    EXPECT_EQ(service_.held_keys().size(), 1u);
    EXPECT_EQ(posted_codes().size(), 1u);
}

// Releases the queue drops are not run: nothing is posted, and nothing of them outlives the
// service (the sanitizer build would report it).
TEST_F(InputServiceTest, ReleasesThatTheQueueDropsPostNothing) {
    {
        // Local objects rather than the fixture's, so that the service is destroyed inside the
        // test while the queue is still there to be checked.
        SharedInjector injector;
        InputService service(injector, [this] { return now_; });
        service.mark_key_down(KeyNumber{29});
        service.mark_key_down(KeyNumber{4});
        service.release_held_keys(true);
        EXPECT_EQ(stand_in::queued_main_work(), 2u);
        stand_in::reset();  // the queue is dropped with its work
    }
    // Callbacks carry a plain pointer to the service, which is gone by now; zero shows that none
    // was left to use it.
    EXPECT_EQ(platform::macos::run_main_queue(), 0u);
    EXPECT_TRUE(stand_in::posted_events().empty());
}

}  // namespace
}  // namespace server
