#include "app/utils/ui_timer.h"

#include "app/test_support/event_pump.h"
#include "app/test_support/fake_ui_timers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Waits twice on the timers, as a chain of steps does: each wait's result is kept, and a
// wait cut short ends the chain.
QCoro::Task<> waitTwice(UiTimers &timers, int ms, std::shared_ptr<std::vector<bool>> results) {
    for (int i = 0; i < 2; ++i) {
        const bool fired = co_await delay(timers, ms);
        results->push_back(fired);
        if (!fired) co_return;
    }
}

constexpr int kWaitMs = 100;

TEST(Delay, FiresWhenItsTimerFiredAndTheLoopTurned) {
    FakeUiTimers timers;
    auto results = std::make_shared<std::vector<bool>>();
    auto waiting = waitTwice(timers, kWaitMs, results);
    timers.advance(kWaitMs - 1);
    drainPosted();
    EXPECT_TRUE(results->empty());
    timers.advance(1);
    EXPECT_TRUE(results->empty()) << "resumed from inside the timer's callback";
    drainPosted();
    EXPECT_EQ(*results, std::vector<bool>{true});
    timers.advance(kWaitMs);
    drainPosted();
    EXPECT_EQ(*results, (std::vector<bool>{true, true}));
    EXPECT_TRUE(waiting.isReady());
    EXPECT_EQ(timers.activeCount(), 0);
}

// A window ends with a wait still pending: its timers' end resumes the waiter at once with
// false, instead of leaving the chain's frames suspended for ever; a delay started on the
// ending timers ends at once too, and the resumption the timer had posted finds it over.
TEST(Delay, AWaitStillPendingWhenItsTimersEndIsCutShort) {
    struct Case {
        const char *name;
        std::function<std::unique_ptr<UiTimers>()> make;
        bool firedBeforeTheEnd;  // the fake timer fired, its resumption is posted
        bool chainWaitsAgain;
    };
    const Case cases[] = {
        {"fake timers", [] { return std::make_unique<FakeUiTimers>(); }, false, false},
        {"fake timers, fired", [] { return std::make_unique<FakeUiTimers>(); }, true, false},
        {"the window's timers", [] { return std::make_unique<QtUiTimers>(); }, false, false},
        {"a chain that waits again", [] { return std::make_unique<FakeUiTimers>(); }, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<UiTimers> timers = c.make();
        auto results = std::make_shared<std::vector<bool>>();
        QCoro::Task<> waiting = c.chainWaitsAgain ? [](UiTimers &t, std::shared_ptr<std::vector<bool>> r) -> QCoro::Task<> {
            // Ignores the first result, as no caller should: the next wait ends at once.
            co_await delay(t, kWaitMs);
            r->push_back(co_await delay(t, kWaitMs));
        }(*timers, results)
                                                  : waitTwice(*timers, kWaitMs, results);
        if (c.firedBeforeTheEnd) static_cast<FakeUiTimers &>(*timers).advance(kWaitMs);
        EXPECT_TRUE(results->empty());
        timers.reset();
        EXPECT_EQ(*results, std::vector<bool>{false});
        EXPECT_TRUE(waiting.isReady());
        drainPosted();
        EXPECT_EQ(*results, std::vector<bool>{false});
    }
}

}  // namespace
