// Timers of the shell's views and the session models (count-downs, toasts, stored panel
// positions, the waiting-for-image wait), made through a source the window hands down, so
// tests can drive them by hand. UI thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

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
    virtual ~UiTimers() = default;
    virtual std::unique_ptr<UiTimer> make() = 0;
};

// The window's real timers, on its Qt event loop.
class QtUiTimers : public UiTimers {
public:
    std::unique_ptr<UiTimer> make() override;
};

// Resumes on the event loop after the timer of `ms` fired.
QCoro::Task<> delay(UiTimers &timers, int ms);
