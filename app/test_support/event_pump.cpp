#include "app/test_support/event_pump.h"

#include <QCoreApplication>
#include <QTimer>

bool pumpUntil(const std::function<bool()> &done) {
    // Each turn waits for the next event; the tick is the event when nothing else comes.
    // The bound counts ticks, not turns: on a loaded machine sockets and posted steps make
    // thousands of short turns before another thread (a local server) gets to answer.
    QTimer tick;
    int ticks = 0;
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(kPumpTickMs);
    // Asked once per turn: `done` may be a step that succeeds only once (a stand-in's next frame).
    while (ticks < kMaxPumpTicks) {
        if (done()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return done();
}

void drainPosted() { QCoreApplication::processEvents(); }

bool finish(QCoro::Task<> task) {
    auto done = std::make_shared<bool>(false);
    auto run = [](QCoro::Task<> pending, std::shared_ptr<bool> flag) -> QCoro::Task<> {
        co_await std::move(pending);
        *flag = true;
    };
    auto started = run(std::move(task), done);
    Q_UNUSED(started);
    return pumpUntil([&] { return *done; });
}

void await(QCoro::Task<> task) { EXPECT_TRUE(finish(std::move(task))) << "the task did not end"; }
