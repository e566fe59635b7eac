// Timers of the shell's views and the session models (count-downs, toasts, stored panel
// positions, the waiting-for-image wait), made through a source the window hands down, so
// tests can drive them by hand. UI thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

class UiTimer {
public:
    virtual ~UiTimer() = default;
    // Restarts the timer; a running one is stopped first.
    virtual void start(int intervalMs, bool repeat, std::function<void()> onFire) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

class UiTimers {
public:
    UiTimers() = default;
    UiTimers(const UiTimers &) = delete;
    UiTimers &operator=(const UiTimers &) = delete;
    // Ends every delay still waiting on these timers (see `delay`).
    virtual ~UiTimers();
    virtual std::unique_ptr<UiTimer> make() = 0;

    // One delay waiting on these timers (defined beside `delay`).
    struct Wait;

private:
    friend QCoro::Task<bool> delay(UiTimers &timers, int ms);
    std::vector<std::shared_ptr<Wait>> m_waits;
    bool m_ended = false;
};

// The window's real timers, on its Qt event loop.
class QtUiTimers : public UiTimers {
public:
    std::unique_ptr<UiTimer> make() override;
};

// Resumes on the event loop after the timer of `ms` fired, with true. When the timers end
// first (they end with their window), the wait ends at once with false, and so does every
// delay started on them from then on: a waiter left suspended would keep its whole chain
// of coroutine frames for ever. A waiter given false touches nothing of its window, whose
// objects are going or gone, and returns; a chain above it that awaits more than this one
// step learns the same from it.
QCoro::Task<bool> delay(UiTimers &timers, int ms);
