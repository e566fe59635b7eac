#include "app/utils/ui_timer.h"

#include "app/test_support/event_pump.h"
#include "app/test_support/fake_ui_timers.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Waits twice on the timers, counting each wait that ended.
QCoro::Task<> waitTwice(UiTimers &timers, int ms, std::shared_ptr<int> ended) {
    co_await delay(timers, ms);
    ++*ended;
    co_await delay(timers, ms);
    ++*ended;
}

constexpr int kWaitMs = 100;

TEST(Delay, EndsWhenItsTimerFiredAndTheLoopTurned) {
    FakeUiTimers timers;
    auto ended = std::make_shared<int>(0);
    auto waiting = waitTwice(timers, kWaitMs, ended);
    timers.advance(kWaitMs - 1);
    drainPosted();
    EXPECT_EQ(*ended, 0);
    timers.advance(1);
    EXPECT_EQ(*ended, 0) << "resumed from inside the timer's callback";
    drainPosted();
    EXPECT_EQ(*ended, 1);
    timers.advance(kWaitMs);
    drainPosted();
    EXPECT_EQ(*ended, 2);
    EXPECT_EQ(timers.activeCount(), 0);
}

// A window ends with waits still pending: its timers' end finishes them, and whatever the
// resumed chain waits for next on them, instead of leaving the frames suspended for ever.
TEST(Delay, WaitsStillPendingEndWithTheirTimers) {
    struct Case {
        const char *name;
        std::function<std::unique_ptr<UiTimers>()> make;
        // Fires the fake timer before the end, so its resumption is already posted.
        bool firedBeforeTheEnd;
    };
    const Case cases[] = {
        {"fake timers", [] { return std::make_unique<FakeUiTimers>(); }, false},
        {"fake timers, fired", [] { return std::make_unique<FakeUiTimers>(); }, true},
        {"the window's timers", [] { return std::make_unique<QtUiTimers>(); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<UiTimers> timers = c.make();
        auto ended = std::make_shared<int>(0);
        auto waiting = waitTwice(*timers, kWaitMs, ended);
        if (c.firedBeforeTheEnd) static_cast<FakeUiTimers &>(*timers).advance(kWaitMs);
        EXPECT_EQ(*ended, 0);
        timers.reset();
        EXPECT_EQ(*ended, 2);
        EXPECT_TRUE(waiting.isReady());
        // The resumption the timer posted finds the wait over.
        drainPosted();
        EXPECT_EQ(*ended, 2);
    }
}

}  // namespace
