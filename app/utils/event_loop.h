// A queue that hands events to their handlers one at a time, strictly in arrival order,
// in batches started by a 100 ms tick. Owned by one page (the file transfer's overwrite
// questions); UI thread only.
#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

// The loop's periodic tick; tests drive it by hand.
class LoopTimer {
public:
    virtual ~LoopTimer() = default;
    virtual void start(std::chrono::milliseconds period, std::function<void()> onTick) = 0;
    virtual void cancel() = 0;
};

// A QTimer on the calling thread's event loop.
std::unique_ptr<LoopTimer> makeQtLoopTimer();

template <class EventType, class Data>
class BaseEvent {
public:
    using Callback = std::function<QCoro::Task<>(Data)>;

    BaseEvent(EventType type, Data data) : type(type), data(std::move(data)) {}
    virtual ~BaseEvent() = default;

    // The handler for a type; empty when the type has none.
    virtual Callback findCallback(EventType eventType) = 0;

    QCoro::Task<> consume() {
        Callback callback = findCallback(type);
        if (!callback) co_return;
        co_await callback(data);
    }

    EventType type;
    Data data;
};

template <class EventType, class Data>
class BaseEventLoop {
public:
    using Event = BaseEvent<EventType, Data>;
    using TimerFactory = std::function<std::unique_ptr<LoopTimer>()>;
    static constexpr std::chrono::milliseconds kTickPeriod{100};

    explicit BaseEventLoop(TimerFactory makeTimer = makeQtLoopTimer) : m_makeTimer(std::move(makeTimer)) {}
    BaseEventLoop(const BaseEventLoop &) = delete;
    BaseEventLoop &operator=(const BaseEventLoop &) = delete;
    // A batch still waiting on a handler finds the loop gone and runs nothing more.
    virtual ~BaseEventLoop() { *m_alive = false; }

    QCoro::Task<> onReady() {
        m_closed = false;
        startTimer();
        co_return;
    }

    // Handled at the next tick, or in the batch that is running.
    void pushEvent(std::unique_ptr<Event> event) { m_queue.push_back(std::move(event)); }

    // Queued events stay queued. A batch that is running stops after its current event
    // and starts no new tick: its owner is going away.
    QCoro::Task<> close() {
        m_closed = true;
        if (m_timer) m_timer->cancel();
        co_return;
    }

    std::size_t queuedEvents() const { return m_queue.size(); }

protected:
    virtual QCoro::Task<> onBatchStart() { co_return; }
    virtual QCoro::Task<> onPreConsume(Event &) { co_return; }
    virtual QCoro::Task<> onAfterConsume(Event &) { co_return; }
    // Hooks that remember something for a batch (an answer for all files) forget it here.
    virtual QCoro::Task<> onEventsClear() { co_return; }

private:
    void startTimer() {
        if (!m_timer) m_timer = m_makeTimer();
        m_timer->start(kTickPeriod, [this] { onTick(); });
    }

    void onTick() {
        if (m_queue.empty()) return;
        // No tick may start a second batch while this one awaits its handlers.
        m_timer->cancel();
        auto batch = runBatch();
        Q_UNUSED(batch);
    }

    QCoro::Task<> runBatch() {
        const std::shared_ptr<bool> alive = m_alive;
        co_await onBatchStart();
        if (!*alive) co_return;
        while (!m_queue.empty() && !m_closed) {
            std::unique_ptr<Event> event = std::move(m_queue.front());
            m_queue.pop_front();
            co_await onPreConsume(*event);
            if (!*alive) co_return;
            co_await event->consume();
            if (!*alive) co_return;
            co_await onAfterConsume(*event);
            if (!*alive) co_return;
        }
        co_await onEventsClear();
        if (!*alive || m_closed) co_return;
        startTimer();
    }

    TimerFactory m_makeTimer;
    std::unique_ptr<LoopTimer> m_timer;
    std::deque<std::unique_ptr<Event>> m_queue;
    bool m_closed = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// A mutable holder of one value, so a fixed configuration can refer to something set
// later (the state object of a page).
template <class T>
struct SimpleWrapper {
    T value{};
};
