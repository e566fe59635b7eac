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

std::unique_ptr<UiTimer> QtUiTimers::make() { return std::make_unique<QtUiTimer>(); }

QCoro::Task<> delay(UiTimers &timers, int ms) {
    struct Fired {
        UiTimer &timer;
        int ms;
        bool await_ready() const { return false; }
        void await_suspend(std::coroutine_handle<> handle) {
            // Resumed from the event loop, not from inside the timer's own callback.
            timer.start(ms, false, [handle] {
                QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
            });
        }
        void await_resume() const {}
    };
    std::unique_ptr<UiTimer> timer = timers.make();
    co_await Fired{*timer, ms};
}
