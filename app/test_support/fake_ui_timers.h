// Timers for view tests: nothing fires until the test advances the clock.
#pragma once

#include "app/utils/ui_timer.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

class FakeUiTimers : public UiTimers {
public:
    struct Clock;

    class Timer : public UiTimer {
    public:
        explicit Timer(std::shared_ptr<Clock> clock) : m_clock(std::move(clock)) { m_clock->timers.push_back(this); }
        ~Timer() override { std::erase(m_clock->timers, this); }
        void start(int intervalMs, bool repeat, std::function<void()> onFire) override {
            m_interval = intervalMs;
            m_repeat = repeat;
            m_onFire = std::move(onFire);
            m_due = m_clock->now + intervalMs;
            m_active = true;
        }
        void stop() override { m_active = false; }
        bool isActive() const override { return m_active; }

    private:
        friend class FakeUiTimers;
        std::shared_ptr<Clock> m_clock;
        std::int64_t m_due = 0;
        int m_interval = 0;
        bool m_repeat = false;
        bool m_active = false;
        std::function<void()> m_onFire;
    };

    struct Clock {
        std::int64_t now = 0;
        std::vector<Timer *> timers;
    };

    std::unique_ptr<UiTimer> make() override { return std::make_unique<Timer>(m_clock); }

    // Fires every timer that falls due, in time order, as the clock moves on.
    void advance(std::int64_t ms) {
        const std::int64_t target = m_clock->now + ms;
        for (;;) {
            Timer *next = nullptr;
            for (Timer *t : m_clock->timers)
                if (t->m_active && t->m_due <= target && (!next || t->m_due < next->m_due)) next = t;
            if (!next) break;
            m_clock->now = next->m_due;
            if (next->m_repeat) next->m_due += std::max(next->m_interval, 1);
            else next->m_active = false;
            auto fire = next->m_onFire;
            fire();
        }
        m_clock->now = target;
    }
    std::int64_t now() const { return m_clock->now; }
    // When the next active timer falls due; -1 when none is active.
    std::int64_t nextDue() const {
        std::int64_t due = -1;
        for (const Timer *t : m_clock->timers)
            if (t->m_active && (due < 0 || t->m_due < due)) due = t->m_due;
        return due;
    }
    // Whether an active timer falls due at that time: a wait started once an answer came in.
    bool dueAt(std::int64_t at) const {
        return std::ranges::any_of(m_clock->timers, [at](const Timer *t) { return t->m_active && t->m_due == at; });
    }
    int activeCount() const {
        return static_cast<int>(std::ranges::count_if(m_clock->timers, [](Timer *t) { return t->isActive(); }));
    }

private:
    std::shared_ptr<Clock> m_clock = std::make_shared<Clock>();
};
