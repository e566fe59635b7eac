// The core route's polling clock for tests: account requests sent through the core
// stand-in pause between their status asks on these timers, which move on by one pause
// whenever the stand-in holds an outcome not yet polled, and with the test's clock. A
// poll then always finds what it waited for, no test waits on real time, and the
// test's own timers move only when the test moves them.
#pragma once

#include "app/account/http_service.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/fake_ui_timers.h"
#include "platform/core/control.h"

#include <QTimer>

#include <cstdint>

class CorePollClock {
public:
    // `follow`: the test's own clock, whose every move the polls see as well, so a
    // request's deadline on it ends the request's polling too (null: none).
    explicit CorePollClock(FakeUiTimers *follow = nullptr) : m_followed(follow) {
        // Looked at on the pump's beat: the outcome arrives from the stand-in's own thread.
        QObject::connect(&m_stepper, &QTimer::timeout, [this] { step(); });
        m_stepper.start(kPumpTickMs);
    }
    CorePollClock(const CorePollClock &) = delete;
    CorePollClock &operator=(const CorePollClock &) = delete;

    void follow(FakeUiTimers *clock) {
        m_followed = clock;
        m_seen = clock ? clock->now() : 0;
    }

    // Moves the polls on until none waits. A request's chain that waits here when its test
    // ends would stay suspended for ever (a leak, and a frame that still names the test's
    // objects); woken, it finds its window gone, or its answer there, and ends.
    void drain() {
        for (int turn = 0; turn < kDrainTurns && timers.activeCount() > 0; ++turn) {
            timers.advance(kCorePollMs);
            drainPosted();
        }
    }

    FakeUiTimers timers;

private:
    static constexpr int kDrainTurns = 1000;

    void step() {
        if (m_followed && m_followed->now() > m_seen) {
            timers.advance(m_followed->now() - m_seen);
            m_seen = m_followed->now();
        }
        if (core::control::httpOutcomesWaiting() > 0) timers.advance(kCorePollMs);
    }

    FakeUiTimers *m_followed;
    std::int64_t m_seen = m_followed ? m_followed->now() : 0;
    QTimer m_stepper;
};
