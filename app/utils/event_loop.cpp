/*
 * Runs a loop's periodic tick on a QTimer of the creating thread's event loop.
 */
#include "app/utils/event_loop.h"

#include <QTimer>

namespace {

class QtLoopTimer : public LoopTimer {
public:
    void start(std::chrono::milliseconds period, std::function<void()> onTick) override {
        // Without this, a second start would leave the earlier callback connected beside the new
        // one.
        QObject::disconnect(&m_timer, nullptr, nullptr, nullptr);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(onTick));
        m_timer.start(period);
    }
    void cancel() override { m_timer.stop(); }

private:
    QTimer m_timer;
};

}  // namespace

std::unique_ptr<LoopTimer> makeQtLoopTimer() { return std::make_unique<QtLoopTimer>(); }
