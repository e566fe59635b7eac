// Waiting points of the account code: a wait of some milliseconds and a deadline on the
// window's timers (UiTimers, so tests move time by hand), and one outcome several
// coroutines wait for. UI thread only.
#pragma once

#include "app/utils/ui_timer.h"

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// `co_await TimerWait(timers, ms)` resumes when the timer fires.
class TimerWait {
public:
    TimerWait(UiTimers &timers, int ms) : m_timer(timers.make()), m_ms(ms) {}
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> handle) { m_timer->start(m_ms, false, [handle] { handle.resume(); }); }
    void await_resume() const {}

private:
    std::unique_ptr<UiTimer> m_timer;
    int m_ms;
};

// Passed once its time is up, when `onPassed` runs; a deadline of 0 ms or less never
// passes. Destroying it stops the timer.
class Deadline {
public:
    Deadline(UiTimers &timers, int ms, std::function<void()> onPassed = {}) : m_passed(std::make_shared<bool>(false)) {
        if (ms <= 0) return;
        m_timer = timers.make();
        m_timer->start(ms, false, [passed = m_passed, onPassed = std::move(onPassed)] {
            *passed = true;
            if (onPassed) onPassed();
        });
    }
    bool passed() const { return *m_passed; }

private:
    std::shared_ptr<bool> m_passed;
    std::unique_ptr<UiTimer> m_timer;
};

// A value some callers wait for together; set once.
template <class T>
class SharedOutcome {
public:
    // The first value stays; later ones are dropped.
    void set(T value) {
        if (m_value) return;
        m_value = std::move(value);
        auto waiting = std::move(m_waiting);
        for (auto handle : waiting) handle.resume();
    }
    bool ready() const { return m_value.has_value(); }
    auto operator co_await() {
        struct Awaiter {
            SharedOutcome &outcome;
            bool await_ready() const { return outcome.ready(); }
            void await_suspend(std::coroutine_handle<> handle) { outcome.m_waiting.push_back(handle); }
            T await_resume() const { return *outcome.m_value; }
        };
        return Awaiter{*this};
    }

private:
    std::optional<T> m_value;
    std::vector<std::coroutine_handle<>> m_waiting;
};

