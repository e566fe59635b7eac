#include "app/utils/ui_timer.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <coroutine>

namespace {

class QtUiTimer : public UiTimer {
public:
    QtUiTimer() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // The callback may stop or restart this timer, or destroy its owner.
            auto fire = m_onFire;
            if (fire) fire();
        });
    }
    void start(int intervalMs, bool repeat, std::function<void()> onFire) override {
        m_timer.stop();
        m_onFire = std::move(onFire);
        m_timer.setSingleShot(!repeat);
        m_timer.start(intervalMs);
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    std::function<void()> m_onFire;
};

}  // namespace

// One waiting delay; whichever comes first, its timer or the end of its timers, resumes
// the waiter, and only once.
struct UiTimers::Wait {
    std::coroutine_handle<> waiter;
    bool over = false;
    bool fired = false;

    void finish(bool byTimer) {
        if (over) return;
        over = true;
        fired = byTimer;
        waiter.resume();
    }
};

UiTimers::~UiTimers() {
    m_ended = true;
    // A waiter resumed here may start another delay on these timers: that one ends at once.
    while (!m_waits.empty()) {
        const std::shared_ptr<Wait> wait = m_waits.back();
        m_waits.pop_back();
        wait->finish(false);
    }
}

std::unique_ptr<UiTimer> QtUiTimers::make() { return std::make_unique<QtUiTimer>(); }

QCoro::Task<bool> delay(UiTimers &timers, int ms) {
    // No virtual call on timers that are ending: their derived part is gone.
    if (timers.m_ended) co_return false;
    // Only references: GCC 12 may destroy an awaiter temporary twice.
    struct Fired {
        UiTimer &timer;
        const std::shared_ptr<UiTimers::Wait> &wait;
        int ms;
        bool await_ready() const { return false; }
        void await_suspend(std::coroutine_handle<> handle) {
            wait->waiter = handle;
            // Resumed from the event loop, not from inside the timer's own callback. By
            // then the timers may have ended and resumed the waiter already.
            timer.start(ms, false, [wait = wait] {
                QMetaObject::invokeMethod(QCoreApplication::instance(), [wait] { wait->finish(true); }, Qt::QueuedConnection);
            });
        }
        bool await_resume() const { return wait->fired; }
    };
    auto wait = std::make_shared<UiTimers::Wait>();
    std::unique_ptr<UiTimer> timer = timers.make();
    timers.m_waits.push_back(wait);
    const bool fired = co_await Fired{*timer, wait, ms};
    // Resumed by its end, the timers took the wait off their list already, and may be
    // nothing but memory being freed.
    if (fired) std::erase(timers.m_waits, wait);
    co_return fired;
}
