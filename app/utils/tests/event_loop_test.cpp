/*
 * Runs an event loop against a timer that the test ticks by hand, and compares the order of its
 * hooks and handlers as lines of text. Pushed events wait in the loop's queue until a tick starts
 * a batch; each event then passes the pre hook, its handler and the after hook, and a clear hook
 * ends the batch. Hooks and handlers write to one shared log, which the fixture owns and which
 * must outlive the loop. A gate in that log holds a handler suspended, so a test can push, close
 * or destroy the loop in the middle of a batch.
 */
#include "app/utils/event_loop.h"

#include <QCoreApplication>
#include <QObject>
#include <QCoro/QCoroSignal>
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

namespace {

// The loop's timer, ticked by the test.
class ManualTimer : public LoopTimer {
public:
    void start(std::chrono::milliseconds every, std::function<void()> onTick) override {
        period = every;
        callback = std::move(onTick);
        active = true;
        ++starts;
    }
    void cancel() override { active = false; }
    // Does nothing once cancelled, so a test can tick during a batch or after close and see that
    // nothing starts.
    void tick() {
        if (active) callback();
    }

    bool active = false;
    int starts = 0;
    std::chrono::milliseconds period{};
    std::function<void()> callback;
};

// Lets a handler wait, as it would for the user's answer.
class Gate : public QObject {
    Q_OBJECT
signals:
    void opened();
};

enum class Kind { record, ask, unknown };

struct Log {
    QStringList lines;
    Gate gate;
};

class RecordedEvent : public BaseEvent<Kind, QString> {
public:
    RecordedEvent(Kind kind, QString data, Log &log) : BaseEvent(kind, std::move(data)), m_log(log) {}
    Callback findCallback(Kind kind) override {
        // The handlers capture the log and not the event. The captured pointer lives in the lambda
        // object, not in the coroutine frame, so the callback must stay alive until a waiting
        // handler has finished.
        Log *log = &m_log;
        switch (kind) {
        case Kind::record:
            return [log](QString data) -> QCoro::Task<> {
                log->lines << "handle " + data;
                co_return;
            };
        case Kind::ask:
            return [log](QString data) -> QCoro::Task<> {
                log->lines << "ask " + data;
                // Suspends until the signal is emitted after this point; an earlier emission would
                // be missed, so the tests tick first and open the gate afterwards.
                co_await qCoro(&log->gate, &Gate::opened);
                log->lines << "answered " + data;
            };
        case Kind::unknown: break;
        }
        // An empty callback tells the loop that this kind has no handler.
        return {};
    }

private:
    Log &m_log;
};

class RecordingLoop : public BaseEventLoop<Kind, QString> {
public:
    // The factory hands the timer to the loop and leaves a plain pointer in the caller's variable.
    // That pointer stays null until the loop asks for its timer, and it does not keep the timer
    // alive.
    RecordingLoop(Log &log, ManualTimer *&timer)
        : BaseEventLoop([&timer] {
              auto made = std::make_unique<ManualTimer>();
              timer = made.get();
              return made;
          }),
          m_log(log) {}

    void push(Kind kind, const QString &data) { pushEvent(std::make_unique<RecordedEvent>(kind, data, m_log)); }

protected:
    QCoro::Task<> onBatchStart() override {
        m_log.lines << "batch start";
        co_return;
    }
    QCoro::Task<> onPreConsume(Event &event) override {
        m_log.lines << "pre " + event.data;
        co_return;
    }
    QCoro::Task<> onAfterConsume(Event &event) override {
        m_log.lines << "after " + event.data;
        co_return;
    }
    QCoro::Task<> onEventsClear() override {
        m_log.lines << "clear";
        co_return;
    }

private:
    Log &m_log;
};

// Members are destroyed in reverse order, so the loop goes before the log and the timer pointer it
// refers to.
struct LoopFixture : ::testing::Test {
    Log log;
    ManualTimer *timer = nullptr;
    std::unique_ptr<RecordingLoop> loop = std::make_unique<RecordingLoop>(log, timer);

    void ready() {
        // A QCoro task starts running when called, so the timer can be checked right after the
        // call.
        auto started = loop->onReady();
        Q_UNUSED(started);
        ASSERT_NE(timer, nullptr);
    }
};

TEST_F(LoopFixture, HandlesQueuedEventsInOrderInOneBatch) {
    ready();
    EXPECT_EQ(timer->period, std::chrono::milliseconds(100));
    timer->tick();  // an empty queue starts nothing
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_TRUE(timer->active);

    loop->push(Kind::record, "a");
    loop->push(Kind::unknown, "b");  // no handler: consumed without effect, the batch goes on
    loop->push(Kind::record, "c");
    EXPECT_TRUE(log.lines.isEmpty()) << "nothing runs before the next tick";
    timer->tick();

    EXPECT_EQ(log.lines, (QStringList{"batch start", "pre a", "handle a", "after a", "pre b", "after b", "pre c",
                                      "handle c", "after c", "clear"}));
    EXPECT_EQ(loop->queuedEvents(), 0u);
    EXPECT_TRUE(timer->active) << "the tick starts again after the batch";
    // One start comes from onReady and one follows the batch; the tick on the empty queue adds
    // none.
    EXPECT_EQ(timer->starts, 2);
}

TEST_F(LoopFixture, EventPushedWhileAHandlerWaitsJoinsTheSameBatch) {
    ready();
    loop->push(Kind::ask, "first");
    timer->tick();
    EXPECT_FALSE(timer->active) << "no tick runs during a batch";
    loop->push(Kind::record, "second");
    timer->tick();  // cancelled: must not start a second batch
    emit log.gate.opened();
    QCoreApplication::processEvents();  // the waiting handler resumes from the event loop

    // A single "batch start" and a single "clear" show that the second event joined the running
    // batch.
    EXPECT_EQ(log.lines, (QStringList{"batch start", "pre first", "ask first", "answered first", "after first",
                                      "pre second", "handle second", "after second", "clear"}));
}

TEST_F(LoopFixture, HandlesNothingBeforeReadyOrAfterClose) {
    loop->push(Kind::record, "early");
    EXPECT_EQ(timer, nullptr) << "no timer before onReady";
    ready();
    auto closed = loop->close();
    Q_UNUSED(closed);
    timer->tick();
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_EQ(loop->queuedEvents(), 1u) << "queued events stay queued";
}

TEST_F(LoopFixture, CloseDuringABatchStopsAfterTheCurrentEvent) {
    ready();
    loop->push(Kind::ask, "first");
    loop->push(Kind::record, "second");
    timer->tick();
    auto closed = loop->close();
    Q_UNUSED(closed);
    emit log.gate.opened();
    QCoreApplication::processEvents();  // the waiting handler resumes from the event loop

    // The after hook of the current event still runs, and so does the clear hook; "second" stays
    // in the queue.
    EXPECT_EQ(log.lines, (QStringList{"batch start", "pre first", "ask first", "answered first", "after first",
                                      "clear"}));
    EXPECT_EQ(loop->queuedEvents(), 1u);
    EXPECT_FALSE(timer->active) << "a closed loop starts no new tick";
}

TEST_F(LoopFixture, NoHookRunsAfterTheLoopIsGone) {
    ready();
    loop->push(Kind::ask, "first");
    loop->push(Kind::record, "second");
    timer->tick();
    loop.reset();
    emit log.gate.opened();
    QCoreApplication::processEvents();  // the waiting handler resumes from the event loop

    // The suspended handler still finishes, since it needs just the log, but neither "after first"
    // nor "clear" follows.
    EXPECT_EQ(log.lines, (QStringList{"batch start", "pre first", "ask first", "answered first"}));
}

}  // namespace

#include "event_loop_test.moc"
